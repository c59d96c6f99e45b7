/*
 * Converts table text between a single-byte code page and UTF-8, escapes or quotes it as TSV or
 * CSV, and moves records through large blocks of file input and output. Per-mode tables are built
 * once and shared; each packs a byte's output form into one word, so output conversion stores four
 * bytes per input byte and advances by the count stored there, copying ASCII eight bytes at a time
 * when nothing in them changes. Input conversion maps each decoded code point back through the
 * same tables and refuses any character with no exact byte. RecordReader keeps begin_ and end_
 * cursors into one buffer that Fill compacts and extends, and hands out views into that buffer or
 * into scratch_, which stay valid only until the next call. BlockWriter gathers output in a
 * TextBuffer and writes it out once a block has built up.
 */
#include "text_io.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "text/codepage.h"

namespace vpdir::dbftool {
namespace {

// Every byte of a word equal to zero sets the top bit of its byte.
constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighBits = 0x8080808080808080ull;
// Example for one byte: 0x00 - 1 borrows to 0xFF, and ~0x00 is 0xFF, so the top bit survives; for
// 0x80, 0x7F & ~0x80 leaves it clear, which is why bytes with the high bit set never count as
// zero.
constexpr bool HasZeroByte(uint64_t w) {
  return ((w - kOnes) & ~w & kHighBits) != 0;
}
// kOnes * c repeats c in every byte (for '\t' that is 0x0909…09), so the XOR turns exactly the
// bytes equal to c into zero.
constexpr bool HasByte(uint64_t w, unsigned char c) {
  return HasZeroByte(w ^ (kOnes * c));
}

// The output form of each table byte: its UTF-8 bytes (at most 3 in the
// code pages here), and with the TSV escapes, and doubled for a quoted CSV
// value. Packed into one word so that a conversion loads one word per
// byte: the bytes in memory order, their count in the fourth byte (which a
// store of all four writes too, and the next store overwrites).
using Seq = uint32_t;

Seq PackSeq(std::string_view bytes) {
  // The count goes in b[3] even when it exceeds 3, but only the first three bytes are kept; "\\t"
  // packs as '\\', 't', 0, count 2.
  char b[4] = {0, 0, 0, static_cast<char>(bytes.size())};
  std::memcpy(b, bytes.data(), std::min<size_t>(bytes.size(), 3));
  Seq s;
  std::memcpy(&s, b, 4);
  return s;
}

inline size_t SeqSize(Seq s) {
  // b[3] is the most significant byte on a little-endian machine and the least significant on a
  // big-endian one, so the count is read from whichever end holds it.
  if constexpr (std::endian::native == std::endian::little) return s >> 24;
  return s & 0xFF;
}

}  // namespace

// The three output tables start out identical; MakeTables then overrides the tab, newline and
// backslash entries in tsv and the double-quote entry in quoted.
struct CodeTables {
  std::array<Seq, 256> plain{};
  std::array<Seq, 256> tsv{};
  std::array<Seq, 256> quoted{};
  // Input: the table byte of each character of the Basic Multilingual
  // Plane that converts back exactly; 0 where none does (U+0000 is ASCII
  // and never looked up here).
  std::vector<unsigned char> from_code_point =
      std::vector<unsigned char>(0x10000, 0);
  // ASCII is the same byte on both sides.
  bool ascii_identity = true;
};

namespace {

std::string Decode(std::string_view bytes, TextMode mode) {
  // kRaw gives an unchanged copy.
  return mode == TextMode::kAnsi  ? text::Cp1251ToUtf8(bytes)
         : mode == TextMode::kOem ? text::Cp866ToUtf8(bytes)
                                  : std::string(bytes);
}

std::string Encode(std::string_view utf8, TextMode mode) {
  return mode == TextMode::kAnsi  ? text::Utf8ToCp1251(utf8)
         : mode == TextMode::kOem ? text::Utf8ToCp866(utf8)
                                  : std::string(utf8);
}

// The code point of a well-formed UTF-8 sequence of at most three bytes at
// s[0..]; its length into *size, 0 when malformed (overlong, a surrogate,
// a stray or missing continuation byte, or beyond three bytes).
uint32_t DecodeUtf8(const unsigned char* s, size_t left, size_t* size) {
  *size = 0;
  const unsigned c = s[0];
  if (c < 0x80) {
    *size = 1;
    return c;
  }
  // Starting at 0xC2 rules out the overlong leads 0xC0 and 0xC1; for example D0 B0 gives 0x10 << 6
  // | 0x30 = 0x430.
  if (c >= 0xC2 && c <= 0xDF) {
    if (left < 2 || (s[1] & 0xC0) != 0x80) return 0;
    *size = 2;
    return (c & 0x1F) << 6 | (s[1] & 0x3F);
  }
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3 || (s[1] & 0xC0) != 0x80 || (s[2] & 0xC0) != 0x80) return 0;
    const uint32_t cp = (c & 0x0F) << 12 | (s[1] & 0x3F) << 6 | (s[2] & 0x3F);
    // A value below 0x800 would have fitted in two bytes, so it is overlong.
    if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    *size = 3;
    return cp;
  }
  // Continuation bytes as leads, 0xC0, 0xC1 and four-byte leads from 0xF0 all land here with *size
  // still 0, so callers tell failure by the size, not by the 0 returned for U+0000.
  return 0;
}

// Each byte is decoded alone; a code point is entered in from_code_point only when its UTF-8 is
// one whole sequence and encoding it gives back that same single byte, so a character that several
// bytes decode to maps back to at most one of them.
CodeTables MakeTables(TextMode mode) {
  CodeTables t;
  for (int b = 0; b < 256; ++b) {
    const std::string one(1, static_cast<char>(b));
    const std::string utf8 = Decode(one, mode);
    const Seq s = PackSeq(utf8);
    t.plain[b] = s;
    t.tsv[b] = s;
    t.quoted[b] = s;
    // If any ASCII byte decodes to something else, every ASCII fast path is switched off for this
    // mode.
    if (b < 0x80 && utf8 != one) t.ascii_identity = false;
    size_t used = 0;
    const uint32_t cp =
        DecodeUtf8(reinterpret_cast<const unsigned char*>(utf8.data()),
                   utf8.size(), &used);
    // In kRaw the reverse table stays all zero; ConvertInputExactlyTo handles raw before it would
    // look anything up.
    if (mode != TextMode::kRaw && used == utf8.size() && used > 0 &&
        Encode(utf8, mode) == one)
      t.from_code_point[cp] = static_cast<unsigned char>(b);
  }
  // The escapes are set after the loop so that they replace the decoded form of these ASCII bytes.
  t.tsv['\t'] = PackSeq("\\t");
  t.tsv['\n'] = PackSeq("\\n");
  t.tsv['\\'] = PackSeq("\\\\");
  t.quoted['"'] = PackSeq("\"\"");
  return t;
}

// All three tables are built on the first call, as function-local statics, and the references stay
// valid for the life of the program.
const CodeTables& Tables(TextMode mode) {
  static const CodeTables ansi = MakeTables(TextMode::kAnsi);
  static const CodeTables oem = MakeTables(TextMode::kOem);
  static const CodeTables raw = MakeTables(TextMode::kRaw);
  return mode == TextMode::kAnsi ? ansi : mode == TextMode::kOem ? oem : raw;
}

// Converts s through table (per byte), copying pieces of eight bytes that
// need no change (no high bit, none of the special bytes the table
// changes) as they are.
char* ConvertOut(std::string_view s, const std::array<Seq, 256>& table,
                 bool ascii_runs, const unsigned char (&special)[3], char* p) {
  const auto* in = reinterpret_cast<const unsigned char*>(s.data());
  size_t i = 0;
  const size_t n = s.size();
  const auto one = [&](unsigned char b) {
    const Seq q = table[b];
    // All four bytes are stored even when the sequence is shorter; the next store starts at the
    // advanced p and overwrites the extra ones, which is why MaxSize leaves slack.
    std::memcpy(p, &q, 4);
    p += SeqSize(q);
  };
  // Only when ASCII maps to itself does copying an unchanged word equal looking up each of its
  // bytes.
  if (ascii_runs) {
    for (; i + 8 <= n; i += 8) {
      uint64_t w;
      std::memcpy(&w, in + i, 8);
      if ((w & kHighBits) == 0 && !HasByte(w, special[0]) &&
          !HasByte(w, special[1]) && !HasByte(w, special[2])) {
        std::memcpy(p, &w, 8);
        p += 8;
        continue;
      }
      // A word holding one changed or high byte is converted byte by byte in full.
      for (size_t k = 0; k < 8; ++k) one(in[i + k]);
    }
  }
  // The tail of fewer than eight bytes, or all of s when ascii_runs is false.
  for (; i < n; ++i) one(in[i]);
  return p;
}

}  // namespace

std::string ToOutput(std::string_view table_text, TextMode mode) {
  return Decode(table_text, mode);
}

std::string FromInput(std::string_view input, TextMode mode) {
  return Encode(input, mode);
}

// Each step writes one byte for one to three input bytes, so the output is never longer than the
// input.
char* ConvertInputExactlyTo(std::string_view input, TextMode mode, char* out) {
  if (mode == TextMode::kRaw) {
    // The guard keeps memcpy away from the null data an empty view may carry.
    if (!input.empty()) std::memcpy(out, input.data(), input.size());
    return out + input.size();
  }
  const CodeTables& t = Tables(mode);
  const auto* in = reinterpret_cast<const unsigned char*>(input.data());
  const size_t n = input.size();
  char* p = out;
  size_t i = 0;
  while (i < n) {
    // The ASCII run is copied eight bytes at a time up to the first word with a high bit, then
    // byte by byte up to the first non-ASCII byte; without identity, ASCII is looked up like any
    // other character.
    if (t.ascii_identity) {
      // A run of ASCII, eight bytes at a time.
      for (; i + 8 <= n; i += 8, p += 8) {
        uint64_t w;
        std::memcpy(&w, in + i, 8);
        if ((w & kHighBits) != 0) break;
        std::memcpy(p, &w, 8);
      }
      while (i < n && in[i] < 0x80) *p++ = static_cast<char>(in[i++]);
      if (i == n) break;
    }
    const unsigned c = in[i];
    uint32_t cp;
    size_t used;
    // The common two-byte form is decoded inline with the same checks DecodeUtf8 applies, since a
    // lead of at least 0xC2 is never overlong.
    if (c >= 0xC2 && c <= 0xDF && i + 1 < n && (in[i + 1] & 0xC0) == 0x80) {
      cp = (c & 0x1F) << 6 | (in[i + 1] & 0x3F);  // Cyrillic among them
      used = 2;
    } else {
      cp = DecodeUtf8(in + i, n - i, &used);
      if (used == 0) return nullptr;
    }
    const unsigned char b = t.from_code_point[cp];
    // Zero in the table means no byte converts back; only U+0000 may legitimately yield zero.
    if (b == 0 && cp != 0) return nullptr;
    *p++ = static_cast<char>(b);
    i += used;
  }
  return p;
}

bool ConvertInputExactly(std::string_view input, TextMode mode,
                         std::string* out) {
  // input.size() is enough room because the output never exceeds the input; on failure *out keeps
  // that size and a partial result.
  out->resize(input.size());
  char* end = ConvertInputExactlyTo(input, mode, out->data());
  if (end == nullptr) return false;
  out->resize(static_cast<size_t>(end - out->data()));
  return true;
}

OutputCoder::OutputCoder(TextMode mode, TextFormat format)
    : tables_(&Tables(mode)), format_(format) {}

char* OutputCoder::Put(std::string_view table_text, char* p) const {
  const CodeTables& t = *tables_;
  // TSV values always go through the escaping table and are never quoted.
  if (format_ == TextFormat::kTsv) {
    static constexpr unsigned char kSpecial[3] = {'\t', '\n', '\\'};
    return ConvertOut(table_text, t.tsv, t.ascii_identity, kSpecial, p);
  }
  // CSV quoting is decided on the table bytes, for a comma, a quote, LF or CR.
  const bool quote =
      table_text.find_first_of(",\"\n\r") != std::string_view::npos;
  if (!quote) {
    // 0x80 cannot match any byte of a word that already passed the high-bit test, so every
    // all-ASCII word is copied whole.
    static constexpr unsigned char kNone[3] = {0x80, 0x80, 0x80};
    return ConvertOut(table_text, t.plain, t.ascii_identity, kNone, p);
  }
  // In the quoted table only the double quote changes, so it is the one byte to look for.
  static constexpr unsigned char kQuote[3] = {'"', '"', '"'};
  *p++ = '"';
  p = ConvertOut(table_text, t.quoted, t.ascii_identity, kQuote, p);
  *p++ = '"';
  return p;
}

void AppendOutput(std::string_view table_text, TextMode mode, TextFormat format,
                  TextBuffer* out) {
  const OutputCoder coder(mode, format);
  // Reserves the worst case for the value, then commits only where Put actually ended.
  char* p = out->Reserve(OutputCoder::MaxSize(table_text.size()));
  out->Commit(coder.Put(table_text, p));
}

// Only tab, newline and backslash are escaped; every other byte is copied unchanged.
std::string Escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        out += c;
    }
  }
  return out;
}

namespace {

// Unescapes s onto the end of *out.
void UnescapeTo(std::string_view s, std::string* out) {
  // Pairs are read left to right, so "\\\\t" gives a backslash followed by t; a backslash before
  // any other byte, or at the end, is kept as it is.
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      char n = s[i + 1];
      if (n == 't' || n == 'n' || n == '\\') {
        out->push_back(n == 't' ? '\t' : n == 'n' ? '\n' : '\\');
        ++i;
        continue;
      }
    }
    out->push_back(s[i]);
  }
}

}  // namespace

std::string Unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  UnescapeTo(s, &out);
  return out;
}

// An empty line gives one empty value and "a\t" gives two, the second empty.
std::vector<std::string> SplitTsvLine(std::string_view line) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t tab = line.find('\t', start);
    if (tab == std::string_view::npos) {
      parts.push_back(Unescape(line.substr(start)));
      break;
    }
    parts.push_back(Unescape(line.substr(start, tab - start)));
    start = tab + 1;
  }
  return parts;
}

// ---------------------------------------------------------------------------
// Block-wise input.

namespace {
constexpr size_t kReadBlockBytes = 1 << 20;
}  // namespace

RecordReader::RecordReader(int fd, TextFormat format)
    : fd_(fd), format_(format), buf_(kReadBlockBytes) {}

bool RecordReader::Fill() {
  if (at_end_) return false;
  // Keep what is not consumed at the front; grow when it fills the buffer
  // (a record longer than a block).
  if (begin_ > 0) {
    // Moving the unconsumed bytes to the front invalidates views handed out earlier, which is why
    // Next's values last only until the next call.
    std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  // Example: with a 1 MiB buffer and 700 KiB unconsumed, 324 KiB are free, under half a block, so
  // the buffer doubles to 2 MiB.
  if (buf_.size() - end_ < kReadBlockBytes / 2) buf_.resize(buf_.size() * 2);
  while (true) {
    // Returns after the first read that yields any bytes; a zero return marks the end for good,
    // EINTR retries, and any other error throws.
    const ssize_t got = ::read(fd_, buf_.data() + end_, buf_.size() - end_);
    if (got > 0) {
      end_ += static_cast<size_t>(got);
      return true;
    }
    if (got == 0) {
      at_end_ = true;
      return false;
    }
    if (errno != EINTR)
      throw std::runtime_error(std::string("cannot read the input: ") +
                               std::strerror(errno));
  }
}

bool RecordReader::Next(std::vector<std::string_view>* values) {
  if (!started_) {
    // A byte-order mark (as spreadsheets write before UTF-8 text) is not
    // part of the first value.
    started_ = true;
    // Reads until three bytes are present or the input ends, so a shorter input skips the check.
    while (end_ - begin_ < 3 && Fill()) {
    }
    if (end_ - begin_ >= 3 &&
        std::memcmp(buf_.data() + begin_, "\xEF\xBB\xBF", 3) == 0)
      begin_ += 3;
  }
  return format_ == TextFormat::kTsv ? NextTsv(values) : NextCsv(values);
}

bool RecordReader::NextTsv(std::vector<std::string_view>* values) {
  values->clear();
  const char* nl = nullptr;
  while (true) {
    nl = static_cast<const char*>(
        std::memchr(buf_.data() + begin_, '\n', end_ - begin_));
    // Each pass searches from begin_ again after Fill has added bytes; the loop ends once a
    // newline turns up or no more input comes.
    if (nl != nullptr || !Fill()) break;
  }
  // A last line without a newline is still returned; only an empty remainder means the end.
  if (nl == nullptr && begin_ == end_) return false;
  const char* start = buf_.data() + begin_;
  const char* stop = nl != nullptr ? nl : buf_.data() + end_;
  begin_ = static_cast<size_t>(stop - buf_.data()) + (nl != nullptr ? 1 : 0);
  line_ = next_line_++;
  std::string_view line(start, static_cast<size_t>(stop - start));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  empty_line_ = line.empty();
  const bool escaped = line.find('\\') != std::string_view::npos;
  // Unescaping never lengthens a value, so reserving the line size in advance keeps scratch_ from
  // reallocating and moving earlier views.
  if (escaped) {
    // Room for every value unescaped, so that the views stay put.
    scratch_.clear();
    scratch_.reserve(line.size());
  }
  size_t at = 0;
  while (true) {
    const size_t tab = line.find('\t', at);
    const std::string_view part =
        line.substr(at, tab == std::string_view::npos ? line.npos : tab - at);
    if (escaped && part.find('\\') != std::string_view::npos) {
      const size_t from = scratch_.size();
      UnescapeTo(part, &scratch_);
      values->emplace_back(scratch_.data() + from, scratch_.size() - from);
    } else {
      values->push_back(part);
    }
    if (tab == std::string_view::npos) break;
    at = tab + 1;
  }
  return true;
}

bool RecordReader::NextCsv(std::vector<std::string_view>* values) {
  // Returns false only when no bytes remain and the input has ended.
  while (begin_ == end_) {
    if (!Fill()) return false;
  }
  size_t consumed = 0;
  int64_t newlines = 0;
  // Once the input has ended, ParseCsv completes the record or throws.
  while (!ParseCsv(values, &consumed, &newlines)) Fill();
  // line_ is the line the record starts on; newlines inside quotes advance next_line_ as well.
  line_ = next_line_;
  next_line_ += newlines;
  begin_ += consumed;
  return true;
}

bool RecordReader::ParseCsv(std::vector<std::string_view>* values,
                            size_t* consumed, int64_t* newlines) {
  values->clear();
  pieces_.clear();
  scratch_.clear();
  const char* const data = buf_.data();
  size_t i = begin_;
  int64_t lines = 0;
  const int64_t first_line = next_line_;
  // More input may still arrive, so a record cut off at end_ cannot be judged yet.
  const auto incomplete = [&] { return !at_end_; };
  bool record_end = false;
  while (!record_end) {
    if (i < end_ && data[i] == '"') {
      // A quoted value: up to the quote not followed by another.
      const int64_t opened_on = first_line + lines;
      const size_t from = scratch_.size();
      ++i;
      while (true) {
        const char* q =
            static_cast<const char*>(std::memchr(data + i, '"', end_ - i));
        if (q == nullptr) {
          if (incomplete()) return false;
          throw TextSyntaxError(opened_on, "a quoted value is not closed");
        }
        const size_t at = static_cast<size_t>(q - data);
        // Newlines inside quotes are counted so that later error lines stay correct.
        lines += std::count(data + i, q, '\n');
        scratch_.append(data + i, at - i);
        // A quote at the very end of the buffer may be the first half of a doubled quote.
        if (at + 1 == end_ && incomplete()) return false;
        // For example "a""b" yields a"b.
        if (at + 1 < end_ && data[at + 1] == '"') {
          scratch_.push_back('"');
          i = at + 2;
          continue;
        }
        i = at + 1;
        break;
      }
      // Offsets, not pointers, because scratch_ may reallocate while later values are appended; an
      // empty "" still counts as quoted.
      pieces_.push_back({from, scratch_.size() - from, true});
      if (i == end_) {
        if (incomplete()) return false;
        record_end = true;
      } else if (data[i] == ',') {
        ++i;
      } else if (data[i] == '\n') {
        ++i;
        ++lines;
        record_end = true;
      } else if (data[i] == '\r' && i + 1 < end_ && data[i + 1] == '\n') {
        i += 2;
        ++lines;
        record_end = true;
      } else if (data[i] == '\r' && i + 1 == end_ && incomplete()) {
        return false;
      } else {
        throw TextSyntaxError(first_line + lines,
                              "text after the closing quote of a value");
      }
      continue;
    }
    // A plain value: up to the next comma or line end.
    size_t j = i;
    while (j < end_ && data[j] != ',' && data[j] != '\n' && data[j] != '"') ++j;
    if (j < end_ && data[j] == '"')
      throw TextSyntaxError(first_line + lines,
                            "a quote inside a value that does not start "
                            "with one");
    if (j == end_ && incomplete()) return false;
    size_t stop = j;
    // A CR is dropped only before LF or at the end of input; a CR anywhere else stays in the
    // value.
    if ((j == end_ || data[j] == '\n') && stop > i && data[stop - 1] == '\r')
      --stop;
    pieces_.push_back({i, stop - i, false});
    if (j == end_) {
      record_end = true;
      i = j;
    } else if (data[j] == ',') {
      i = j + 1;
    } else {
      i = j + 1;
      ++lines;
      record_end = true;
    }
  }
  // Views are made only after every append, when scratch_ no longer moves.
  for (const Piece& p : pieces_)
    values->emplace_back(
        p.in_scratch ? scratch_.data() + p.offset : data + p.offset, p.size);
  *consumed = i - begin_;
  *newlines = lines;
  // Only a plain empty single value counts, as "\n" or "\r\n" give; a line holding only "" does
  // not.
  empty_line_ =
      pieces_.size() == 1 && !pieces_[0].in_scratch && pieces_[0].size == 0;
  return true;
}

// ---------------------------------------------------------------------------
// Block-wise output.

void TextBuffer::Grow(size_t n) {
  // At least doubling keeps repeated appends cheap: from capacity 10 with size 10, n = 5 grows to
  // max(15, 20) = 20; pointers from an earlier Reserve no longer point into the buffer.
  const size_t want = std::max(size_ + n, capacity_ * 2);
  std::unique_ptr<char[]> bigger(new char[want]);
  if (size_ > 0) std::memcpy(bigger.get(), data_.get(), size_);
  data_ = std::move(bigger);
  capacity_ = want;
}

BlockWriter::~BlockWriter() {
  // A destructor must not throw, so a failed write is dropped here.
  try {
    Flush();
  } catch (const std::exception&) {
  }
}

void BlockWriter::Flush() {
  std::string_view left = buf_.view();
  while (!left.empty()) {
    // Short writes are continued from where they stopped.
    const ssize_t put = ::write(fd_, left.data(), left.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      // The buffer is cleared before throwing, so the destructor's Flush does not try the same
      // bytes again.
      buf_.clear();
      throw std::runtime_error(std::string("cannot write the output: ") +
                               std::strerror(errno));
    }
    left.remove_prefix(static_cast<size_t>(put));
  }
  buf_.clear();
}

}  // namespace vpdir::dbftool
