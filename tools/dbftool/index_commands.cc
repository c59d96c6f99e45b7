/*
 * Implements the index-related dbftool subcommands (index, reindex, tags, seek, check, pack and
 * zap) and the helpers they share for opening tables and drawing progress. AddIndexCommands
 * registers the seven subcommands into fixed slots of cmds, and RunIndexCommand later tests those
 * same slots in the same order to pick the handler. Most handlers copy Options, clear the tag and
 * index settings so that only the file named on the command line is opened, open the table through
 * OpenToolTable, act on it and close it. Check walks the table file, its memos and every open tag.
 * It gathers the faults of each subject in a Faults object and returns 1 when any fault was found.
 */
#include "index_commands.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/variant.h"
#include "dbf/memo_check.h"
#include "index/index_entry.h"
#include "index/index_factory.h"
#include "index/index_file.h"
#include "index/index_tag.h"
#include "platform/file.h"
#include "platform/path_names.h"
#include "text/codepage.h"

namespace vpdir::dbftool {
namespace {

// Faults check prints per tag before it only counts them.
constexpr int kMaxFaultLines = 50;
// Width of the progress bar in characters; Draw fills percent * kBarWidth / 100 of them with '#'.
constexpr int kBarWidth = 40;

// Converts UTF-8 command-line text to code page 1251, the form in which every table, index and tag
// name is handed to the engine here.
std::string EngineName(const std::string& utf8) {
  return text::Utf8ToCp1251(utf8);
}

// Turns engine text, taken as ANSI, into output form for messages and fault lines.
std::string Out(const std::string& table_text) {
  return ToOutput(table_text, TextMode::kAnsi);
}

// The production index beside the table (its name with .mdx or .cdx) when
// the header flags one; "" when there is none (a missing one is warned of).
std::string ProductionIndexOf(const cursor::DbfHandler& t) {
  // A table whose header flags no production index gets "" without any warning.
  if (!t.production_index()) return std::string();
  // .mdx is tried before .cdx, and the first one that exists is used.
  for (const char* ext : {".mdx", ".cdx"}) {
    const std::string name = platform::WithExtension(t.full_name(), ext);
    if (platform::FileExists(name)) return name;
  }
  std::cerr << "dbftool: warning: the production index of "
            << Out(t.full_name()) << " is missing\n";
  return std::string();
}

// The label is padded to 8 columns by Draw; an operation not listed falls through to "working".
const char* PhaseName(core::ProgressOperation op) {
  switch (op) {
    case core::ProgressOperation::kIndexRead:
      return "reading";
    case core::ProgressOperation::kIndexWrite:
      return "writing";
    case core::ProgressOperation::kCopy:
      return "copying";
  }
  return "working";
}

// Collects the faults of one subject, printing at most kMaxFaultLines (or,
// quiet, only counting them).
class Faults {
 public:
  // CountTagFaults uses quiet mode, where Add only counts.
  explicit Faults(std::string subject, bool quiet = false)
      : subject_(std::move(subject)), quiet_(quiet) {}
  // Prints the overflow summary once, when the object goes out of scope: 73 faults show 50 lines
  // and then "23 more faults".
  ~Faults() {
    if (!quiet_ && count_ > kMaxFaultLines)
      std::cout << subject_ << ": " << count_ - kMaxFaultLines
                << " more faults\n";
  }
  // count_ is raised before the limit test and also in quiet mode, so count() always reports the
  // total, not the number printed.
  void Add(const std::string& text) {
    if (++count_ <= kMaxFaultLines && !quiet_)
      std::cout << subject_ << ": " << text << "\n";
  }
  int count() const { return count_; }

 private:
  std::string subject_;
  bool quiet_;
  int count_ = 0;
};

// Character keys are quoted, and numerics use %.15g, so 12.5 prints as 12.5 rather than 12.500000.
std::string KeyText(const core::Variant& v) {
  switch (v.kind()) {
    case core::VariantKind::kCharacter:
      return "\"" + Out(std::string(v.text())) + "\"";
    case core::VariantKind::kNumeric: {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.15g", v.AsFloat());
      return buf;
    }
    default:
      return Out(v.AsText());
  }
}

// Keys equal as a tag holds them (character keys without trailing blanks).
bool SameKey(const core::Variant& a, const core::Variant& b) {
  // Trailing blanks are dropped on both sides, so "AB  " matches "AB".
  if (a.kind() == core::VariantKind::kCharacter &&
      b.kind() == core::VariantKind::kCharacter) {
    std::string_view x = a.text();
    std::string_view y = b.text();
    while (!x.empty() && x.back() == ' ') x.remove_suffix(1);
    while (!y.empty() && y.back() == ' ') y.remove_suffix(1);
    return x == y;
  }
  return a.Compare(&b, nullptr, nullptr, -1) == 0;
}

// Orders two keys as the tag does (ascending or descending).
int TagCompare(const index::IndexTag& tag, const core::Variant& a,
               const core::Variant& b) {
  // SameKey is tested first, so character keys that differ only in trailing blanks count as equal
  // whatever Compare would say.
  if (SameKey(a, b)) return 0;
  const int c = a.Compare(&b, nullptr, nullptr, -1);
  // Negated for descending tags, so a positive result always means the pair is out of the tag's
  // order.
  return tag.ascending() ? c : -c;
}

// The data size is header plus count times record length: with a 200-byte header and 10 records of
// 50 bytes that is 700, so a 699-byte file is a fault and a 700- or 701-byte file passes the size
// test.
void CheckTableFile(cursor::DbfHandler& t, Faults* faults) {
  const int64_t size = t.FileSize();
  const int64_t data =
      static_cast<int64_t>(t.header_length()) +
      static_cast<int64_t>(t.record_count()) * t.record_length();
  // A short file stops the check here, before the record loop, which would read past the end.
  if (size < data) {
    faults->Add("the file holds " + std::to_string(size) +
                " bytes, the header's record count needs " +
                std::to_string(data));
    return;
  }
  // data + 1 is the normal end-of-file byte, so only a larger size is examined.
  if (size > data + 1) {
    // Whole records after the count are an append that was interrupted
    // before its count was written: not part of the table for any reader,
    // and the next append writes over them. A warning (repair counts them
    // in); anything else there is a fault.
    const int64_t extra = size - data;
    const int64_t length = t.record_length();
    char last = 0;
    // With 50-byte records, 100 extra bytes, or 101 extra bytes ending in the end-of-file byte,
    // count as 2 whole records; 37 extra bytes count as a fault.
    const bool whole =
        length > 0 &&
        (extra % length == 0 ||
         (extra % length == 1 &&
          t.ReadAt(&last, 1, static_cast<uint64_t>(size - 1)) == 1 &&
          last == dbf::kEndOfFile));
    if (whole) {
      std::cout << "warning: table: " << extra / length
                << " whole record(s) after the last record counted (an "
                   "interrupted append; repair counts them in)\n";
    } else {
      // The reported count assumes one of the extra bytes is the end-of-file byte.
      faults->Add(std::to_string(extra - 1) +
                  " bytes after the last record and its end-of-file byte");
    }
  }
  // The byte just past the counted records is read; a file ending exactly there has none.
  char end = 0;
  // Every reader accepts a table without its end-of-file byte (several
  // written by other programs end so): a warning, not a fault.
  if (size == data || t.ReadAt(&end, 1, static_cast<uint64_t>(data)) != 1 ||
      end != dbf::kEndOfFile)
    std::cout << "warning: table: no end-of-file byte after the last record\n";
  // Records are numbered from 1, and the first byte of each is its deletion mark.
  for (uint32_t r = 1; r <= t.record_count(); ++r) {
    t.GetRec(static_cast<int32_t>(r));
    const char mark = t.record()[0];
    if (mark != dbf::kLiveMark && mark != dbf::kDeletedMark)
      faults->Add("record " + std::to_string(r) + ": deletion byte " +
                  std::to_string(static_cast<unsigned char>(mark)));
  }
  // Memo pointers, lengths, blocks held twice and the free chain.
  try {
    // A throw from the memo check becomes a single fault, so the caller still gets the table's
    // count.
    for (const std::string& fault : dbf::CheckMemos(&t))
      faults->Add(Out(fault));
  } catch (const std::exception& e) {
    faults->Add(Out(e.what()));
  }
}

// Works in three passes: it reads the entries in tree order, checks the order of each neighbouring
// pair, and then recomputes every record's key to compare it with the entry the tag holds for that
// record.
void CheckTag(cursor::DbfHandler& t, index::IndexTag* tag, Faults* faults) {
  // The tag as it is: every entry in tree order.
  std::vector<std::pair<core::Variant, int32_t>> entries;
  try {
    // Position returns a record number, and 0 ends the walk.
    int32_t r = tag->Position(core::kNavTop);
    while (r != 0) {
      entries.emplace_back(tag->current(), r);
      r = tag->Position(core::kNavNext);
    }
  } catch (const std::exception& e) {
    // The later passes need the whole entry list, so a read failure ends this tag's check with one
    // fault.
    faults->Add(Out(e.what()));
    return;
  }
  tag->DiscardTree();
  // Equal keys: a CDX tag orders them by record number (the number is part
  // of its key); the other formats put a new duplicate after the existing
  // equal keys, so any record order among them is valid.
  std::string ext = platform::ExtensionOf(tag->file()->file_name());
  for (char& c : ext) c = static_cast<char>(std::tolower(c));
  // Record-number order of equal keys is enforced only for ascending CDX tags.
  const bool recno_order = ext == ".cdx" && tag->ascending();
  for (size_t i = 1; i < entries.size(); ++i) {
    const int c = TagCompare(*tag, entries[i - 1].first, entries[i].first);
    // In an ascending CDX tag, two equal keys of records 7 and then 3 are a fault.
    if (c > 0 ||
        (c == 0 && recno_order && entries[i - 1].second > entries[i].second)) {
      faults->Add("key " + KeyText(entries[i].first) + " of record " +
                  std::to_string(entries[i].second) + " out of order after " +
                  KeyText(entries[i - 1].first) + " of record " +
                  std::to_string(entries[i - 1].second));
    }
  }
  // What the tag should hold: every record's key (FOR condition met).
  const uint32_t count = t.record_count();
  std::map<int32_t, core::Variant> in_tag;
  for (const auto& [key, r] : entries) {
    // Entries outside 1..count are reported and left out of in_tag, so the record pass never
    // matches them.
    if (r < 1 || static_cast<uint32_t>(r) > count) {
      faults->Add("entry " + KeyText(key) + " names record " +
                  std::to_string(r) + ", beyond the table's " +
                  std::to_string(count));
      continue;
    }
    // A second entry for the same record is reported; the first key stays the one compared.
    if (!in_tag.emplace(r, key).second)
      faults->Add("record " + std::to_string(r) + " is in the tag twice");
  }
  // Map keys are the kind number, ':' and the key bytes without trailing blanks, so "AB" and "AB "
  // of one kind collide while the same bytes of different kinds do not.
  std::map<std::string, int32_t> unique_keys;  // unique tags: first record
  for (uint32_t r = 1; r <= count; ++r) {
    t.GetRec(static_cast<int32_t>(r));
    index::IndexEntry want;
    bool belongs;
    try {
      // The FOR condition and key are evaluated on the record that GetRec just loaded.
      belongs = tag->EvaluateFor();
      if (belongs) {
        tag->EvaluateKey(&want);
        tag->NormalizeKey(&want, true);
      }
    } catch (const std::exception& e) {
      faults->Add("record " + std::to_string(r) + ": " + Out(e.what()));
      continue;
    }
    const auto it = in_tag.find(static_cast<int32_t>(r));
    // A record whose FOR condition fails must be absent; if it is absent, nothing more is checked
    // for it.
    if (!belongs) {
      if (it != in_tag.end())
        faults->Add("record " + std::to_string(r) +
                    " is in the tag, its FOR condition does not hold");
      continue;
    }
    if (tag->unique()) {
      const std::string k(want.data() != nullptr ? want.data() : "",
                          want.length());
      const std::string key = std::to_string(static_cast<int>(want.kind())) +
                              ":" + k.substr(0, k.find_last_not_of(' ') + 1);
      // Only the first record with a given key belongs in a unique tag; a later one present in the
      // tag is a fault, one absent is correct, and either way the missing and stale checks are
      // skipped.
      if (!unique_keys.emplace(key, static_cast<int32_t>(r)).second) {
        if (it != in_tag.end())
          faults->Add("record " + std::to_string(r) +
                      " repeats a key of a unique tag");
        continue;
      }
    }
    // A record that belongs but has no entry is missing; an entry whose key differs from the
    // recomputed one is stale.
    if (it == in_tag.end()) {
      faults->Add("record " + std::to_string(r) + ": key " + KeyText(want) +
                  " missing");
    } else if (!SameKey(it->second, want)) {
      faults->Add("record " + std::to_string(r) + ": key " +
                  KeyText(it->second) + " stale, the record's key is " +
                  KeyText(want));
    }
  }
}

// The table is opened with no indexes, so that a failure to open an index file becomes a fault
// line instead of stopping the run.
int RunCheck(const Options& o) {
  Options plain = o;
  plain.index_files.clear();
  plain.tag.clear();
  plain.exclusive = false;
  plain.no_index = true;  // opened below, where its faults are reported
  std::unique_ptr<ToolTable> t;
  try {
    // Only DbfError becomes a fault here; any other exception propagates to the caller.
    t = OpenToolTable(plain, false);
  } catch (const core::DbfError& e) {
    Faults faults("table");
    faults.Add(Out(e.what()));
    return 1;
  }
  int faults_total = 0;
  {
    Faults table_faults("table");
    CheckTableFile(*t, &table_faults);
    faults_total += table_faults.count();
  }
  std::vector<std::string> files;  // engine names
  // The production index is sought here, using the caller's no_index, because plain has it forced
  // on.
  if (!o.no_index) {
    const std::string production = ProductionIndexOf(*t);
    if (!production.empty()) files.push_back(production);
  }
  for (const std::string& f : o.index_files) files.push_back(EngineName(f));
  // A file that fails to open is one fault, and the remaining files are still opened and checked.
  for (const std::string& f : files) {
    const std::string subject = "index " + Out(f);
    try {
      t->IndexFileOpen(f);
    } catch (const std::exception& e) {
      Faults faults(subject);
      faults.Add(Out(e.what()));
      faults_total += faults.count();
      continue;
    }
  }
  // Every tag of every file opened is visited by position, starting at 1, until TagByPosition
  // returns null.
  for (int p = 1;; ++p) {
    index::IndexTag* tag = t->TagByPosition(p);
    if (tag == nullptr) break;
    Faults faults("tag " + Out(tag->name()) + " of " +
                  Out(tag->file()->file_name()));
    CheckTag(*t, tag, &faults);
    faults_total += faults.count();
  }
  // Warnings add nothing to faults_total; "ok" and status 0 come only when no fault was counted.
  if (faults_total == 0) {
    std::cout << "ok\n";
    return 0;
  }
  return 1;
}

}  // namespace

// Runs the full tag check without printing and returns the number of faults; the subject stays
// empty because nothing is shown.
int CountTagFaults(cursor::DbfHandler& t, index::IndexTag* tag) {
  Faults faults(std::string(), /*quiet=*/true);
  CheckTag(t, tag, &faults);
  return faults.count();
}

ToolTable::ToolTable(const std::string& name, bool read_write, bool shared)
    : cursor::DbfHandler(name, read_write, shared) {}

ToolTable::~ToolTable() = default;

// Drawing happens only when stderr is a terminal; otherwise Begin, Step and End all return at
// once.
ProgressBar::ProgressBar() : terminal_(isatty(2) != 0) {}

void ProgressBar::Draw(bool final) {
  // 3 done of 8 gives 37; a total of 0 shows 100, and the min caps steps beyond the total at 100.
  const int percent =
      total_ > 0
          ? static_cast<int>(std::min<int64_t>(100, done_ * 100 / total_))
          : 100;
  // Output is written only when the percentage changes, which gives at most about a hundred
  // redraws per phase.
  if (!final && percent == last_percent_) return;
  last_percent_ = percent;
  // At 37 percent, 14 '#' are followed by 26 '.'.
  const int filled = percent * kBarWidth / 100;
  std::string bar(static_cast<size_t>(filled), '#');
  bar.resize(kBarWidth, '.');
  // The leading \r returns to the start of the line, so each draw overwrites the one before.
  std::fprintf(stderr, "\r%-8s [%s] %3d%%", PhaseName(op_), bar.c_str(),
               percent);
  if (final) std::fputc('\n', stderr);
  std::fflush(stderr);
}

// Starts a phase; last_percent_ of -1 makes the first Draw always print.
void ProgressBar::Begin(core::ProgressOperation op, int64_t total) {
  if (!terminal_) return;
  running_ = true;
  op_ = op;
  total_ = total;
  done_ = 0;
  last_percent_ = -1;
  Draw(false);
}

// Both arguments are ignored, and each call counts one unit toward total_.
void ProgressBar::Step(core::ProgressOperation, int64_t) {
  if (!terminal_ || !running_) return;
  ++done_;
  Draw(false);
}

// Forces 100 percent and a newline; clearing running_ makes later Step and End calls do nothing
// until the next Begin.
void ProgressBar::End() {
  if (!terminal_ || !running_) return;
  done_ = total_;
  Draw(true);
  running_ = false;
}

// Only kOem and kAnsi set a code page; any other mode leaves the table's code page as it is.
void UseTextCodePage(dbf::DbfFields* t, TextMode mode) {
  if (mode == TextMode::kOem) {
    t->link()->set_code_page(text::CodePage::kOem);
  } else if (mode == TextMode::kAnsi) {
    t->link()->set_code_page(text::CodePage::kAnsi);
  }
}

// The table is shared unless --exclusive or force_unshared asks otherwise. The production index
// opens first, then each --index file, and the order is chosen last.
std::unique_ptr<ToolTable> OpenToolTable(const Options& o, bool write,
                                         bool force_unshared) {
  auto t = std::make_unique<ToolTable>(EngineName(o.table), write,
                                       !(o.exclusive || force_unshared));
  UseTextCodePage(t.get(), o.mode);
  // The production index is kept current as dBase keeps it; a file named
  // again with --index is opened once.
  if (!o.no_index) {
    const std::string production = ProductionIndexOf(*t);
    if (!production.empty()) t->IndexFileOpen(production);
  }
  for (const std::string& f : o.index_files) t->IndexFileOpen(EngineName(f));
  // An explicit tag always decides the order.
  if (!o.tag.empty()) {
    t->SetOrder(EngineName(o.tag), false);
  } else if (o.index_files.size() == 1) {
    // A single-tag file (.ndx, .ntx) needs no --tag: its one tag orders,
    // also when the production index is open beside it.
    const std::string full = t->ResolveIndexName(EngineName(o.index_files[0]));
    // The loop ends at the first null tag; the first tag whose file matches the resolved name,
    // compared without regard to case, decides.
    for (int n = 1; index::IndexTag* tag = t->TagByPosition(n); ++n) {
      if (text::CompareTextI(tag->file()->full_name(), full) != 0) continue;
      const std::optional<index::IndexFormat> format =
          index::IndexFormatOf(full);
      // For a file holding several tags, no order is set here without --tag.
      if (format && !index::HoldsSeveralTags(*format))
        t->SetOrder(tag->name(), false);
      break;
    }
  }
  return t;
}

// Production and --index files are suppressed so that only the target file is opened; both
// expressions are converted from the input mode to engine text.
int Index(const Options& o) {
  Options plain = o;
  plain.no_index = true;  // the file named is the one meant
  plain.index_files.clear();
  plain.tag.clear();
  auto t = OpenToolTable(plain, true);
  const std::string file = EngineName(o.index_file);
  t->IndexOn(file, EngineName(o.tag),
             o.descending ? cursor::kSortDescending : cursor::kSortAscending,
             o.unique ? cursor::kUniqueKeys : cursor::kDuplicateKeys,
             FromInput(o.for_expression, o.mode),
             FromInput(o.key_expression, o.mode));
  t->Close();
  return 0;
}

// The named file is the only index file opened before Reindex runs.
int Reindex(const Options& o) {
  Options plain = o;
  plain.no_index = true;  // the file named is the one meant
  plain.index_files = {o.index_file};
  plain.tag.clear();
  auto t = OpenToolTable(plain, true);
  t->Reindex();
  t->Close();
  return 0;
}

// Prints one tab-separated line per tag; the key and FOR expressions are free text, so Escape is
// applied to them.
int Tags(const Options& o) {
  Options plain = o;
  plain.no_index = true;  // the file named is the one meant
  plain.index_files = {o.index_file};
  plain.tag.clear();
  auto t = OpenToolTable(plain, false);
  for (int p = 1;; ++p) {
    index::IndexTag* tag = t->TagByPosition(p);
    if (tag == nullptr) break;
    std::cout << ToOutput(tag->name(), o.mode) << "\t"
              << Escape(ToOutput(tag->key_expression(), o.mode)) << "\t"
              << Escape(ToOutput(tag->for_expression(), o.mode)) << "\t"
              << (tag->unique() ? "unique" : "dup") << "\t"
              << (tag->ascending() ? "asc" : "desc") << "\t" << tag->key_type()
              << "\t" << tag->key_length() << "\n";
  }
  return 0;
}

namespace {

// The whole of a file, read in large blocks.
std::string ReadWholeFile(const std::string& name) {
  // Reads in 1 MiB steps into a growing string, retries reads cut by EINTR, and trims the string
  // to the bytes read; a failure to open or read becomes a UsageError.
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw UsageError("cannot read " + name);
  std::string all;
  constexpr size_t kBlock = 1 << 20;
  size_t at = 0;
  while (true) {
    all.resize(at + kBlock);
    const ssize_t got = ::read(fd, all.data() + at, kBlock);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ::close(fd);
      throw UsageError("cannot read " + name);
    }
    if (got == 0) break;
    at += static_cast<size_t>(got);
  }
  ::close(fd);
  all.resize(at);
  return all;
}

}  // namespace

// Unlike the other handlers, Seek keeps --tag and the production index. stdout is flushed first
// because BlockWriter writes to descriptor 1 directly, and earlier buffered output must come
// before it.
int Seek(const Options& o) {
  Options plain = o;
  plain.index_files = {o.index_file};
  auto t = OpenToolTable(plain, false);
  t->set_exact_match(o.exact);
  t->set_soft_seek(o.soft);
  std::fflush(stdout);
  BlockWriter writer(1);
  TextBuffer* out = writer.buffer();
  std::string key;
  // One result line: found<TAB>RECNO, notfound<TAB>RECNO (where a soft
  // seek stands) or notfound<TAB>eof.
  const auto result = [&](bool found, int32_t recno) {
    // 32 bytes cover the longest line: 9 for "notfound\t", at most 11 for an int32, and the
    // newline.
    char* p = out->Reserve(32);
    const std::string_view word = found ? "found\t" : "notfound\t";
    std::memcpy(p, word.data(), word.size());
    p += word.size();
    // A record number of 0 or less prints "eof".
    if (recno > 0) {
      p = std::to_chars(p, p + 16, recno).ptr;
    } else {
      std::memcpy(p, "eof", 3);
      p += 3;
    }
    *p++ = '\n';
    out->Commit(p);
  };
  const auto convert = [&](std::string_view text) {
    // When exact conversion fails, the lossy FromInput result is used instead.
    if (!ConvertInputExactly(text, o.mode, &key)) key = FromInput(text, o.mode);
  };
  const auto seek_one = [&](std::string_view text, bool with_record) {
    convert(text);
    if (!with_record) {
      // Only where it lands: the record itself is not read.
      int32_t recno;
      const bool found = t->FindPosition(key, &recno);
      result(found, recno);
      writer.Written();
      return;
    }
    const bool found = t->Find(key);
    // At end of file the number passed is 0, so the line reads eof and no record line follows.
    result(found, t->eof() ? 0 : t->recno());
    if (!t->eof()) AppendRecordLine(*t, o, out);
    writer.Written();
  };
  if (!o.keys_file.empty()) {
    const std::string keys = ReadWholeFile(o.keys_file);
    std::string unescaped;
    size_t at = 0;
    // Lines split on \n, and a trailing \r is dropped so CRLF files work. A final line without a
    // newline is still sought, while a trailing newline adds no empty key; an empty line in the
    // middle seeks an empty key.
    while (at < keys.size()) {
      size_t nl = keys.find('\n', at);
      if (nl == std::string::npos) nl = keys.size();
      std::string_view line(keys.data() + at, nl - at);
      at = nl + 1;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      // Unescape runs only when a backslash is present; line then points into unescaped until the
      // next iteration reuses it.
      if (line.find('\\') != std::string_view::npos) {
        unescaped = Unescape(line);
        line = unescaped;
      }
      seek_one(line, false);
    }
  } else {
    seek_one(o.seek_key, true);
  }
  writer.Flush();
  return 0;
}

int Check(const Options& o) { return RunCheck(o); }

// The order of the slots in cmds is fixed, and RunIndexCommand relies on it. The small lambdas
// attach the same flags to several subcommands.
void AddIndexCommands(CLI::App* app, Options* o, CLI::App* cmds[7]) {
  const auto text = [o](CLI::App* cmd) {
    cmd->add_flag("--oem", o->oem, "table text is in DOS code page 866");
    cmd->add_flag("--raw", o->raw, "pass text bytes unchanged");
  };
  const auto no_index = [o](CLI::App* cmd) {
    cmd->add_flag("--no-index", o->no_index,
                  "leave the table's production index closed");
  };
  const auto share = [o](CLI::App* cmd) {
    cmd->add_flag("--exclusive", o->exclusive,
                  "open the table unshared (nobody else may have it open)");
  };

  auto* index = app->add_subcommand(
      "index", "build (or rebuild) a tag with the bulk sorter");
  index->add_option("TABLE", o->table, "table file")->required();
  index
      ->add_option("--file", o->index_file,
                   "index file (its format follows the file)")
      ->required();
  index->add_option("--tag", o->tag,
                    "tag name (required for a file of several tags)");
  index->add_option("--key", o->key_expression, "key expression")->required();
  index->add_option("--for", o->for_expression, "FOR condition");
  index->add_flag("--unique", o->unique, "one entry per key value");
  index->add_flag("--descending", o->descending, "keys in descending order");
  text(index);
  share(index);

  auto* reindex =
      app->add_subcommand("reindex", "rebuild every tag of an index file");
  reindex->add_option("TABLE", o->table, "table file")->required();
  reindex->add_option("--file", o->index_file, "index file")->required();
  share(reindex);
  text(reindex);

  auto* tags = app->add_subcommand(
      "tags", "list the tags: NAME KEY FOR unique|dup asc|desc TYPE LENGTH");
  tags->add_option("TABLE", o->table, "table file")->required();
  tags->add_option("--file", o->index_file, "index file")->required();
  text(tags);

  auto* seek = app->add_subcommand(
      "seek", "seek a key in a tag and print where it lands");
  seek->add_option("TABLE", o->table, "table file")->required();
  seek->add_option("--file", o->index_file, "index file")->required();
  seek->add_option("--tag", o->tag,
                   "tag name (required for a file of several tags)");
  seek->add_option("KEY", o->seek_key, "the key (text)");
  seek->add_option("--keys", o->keys_file,
                   "seek every key of this file (one a line), printing only "
                   "the result line of each");
  seek->add_flag("--exact", o->exact, "compare whole keys");
  seek->add_flag("--soft", o->soft, "on a miss stand on the next greater key");
  text(seek);
  no_index(seek);

  auto* check = app->add_subcommand(
      "check",
      "verify the table and every tag of the index files; prints ok or one "
      "line per fault (exit status 1)");
  check->add_option("TABLE", o->table, "table file")->required();
  check->add_option("--file", o->index_files, "index file (repeatable)");
  no_index(check);
  text(check);

  auto* pack = app->add_subcommand(
      "pack", "remove deleted records (unshared) and rebuild the index files");
  pack->add_option("TABLE", o->table, "table file")->required();
  pack->add_option("--file", o->index_files, "index file (repeatable)");
  no_index(pack);
  text(pack);

  auto* zap = app->add_subcommand(
      "zap", "remove every record (unshared) and empty the index files");
  zap->add_option("TABLE", o->table, "table file")->required();
  zap->add_option("--file", o->index_files, "index file (repeatable)");
  no_index(zap);

  cmds[0] = index;
  cmds[1] = reindex;
  cmds[2] = tags;
  cmds[3] = seek;
  cmds[4] = check;
  cmds[5] = pack;
  cmds[6] = zap;
}

int RunIndexCommand(CLI::App* const cmds[7], const Options& o) {
  if (*cmds[0]) return Index(o);
  if (*cmds[1]) return Reindex(o);
  if (*cmds[2]) return Tags(o);
  if (*cmds[3]) {
    // The two tests compare equal when KEY and --keys are both given or both missing, and either
    // case is refused.
    if (o.keys_file.empty() == (cmds[3]->count("KEY") == 0))
      throw UsageError("seek takes either KEY or --keys FILE");
    return Seek(o);
  }
  if (*cmds[4]) return Check(o);
  if (*cmds[5]) return Pack(o);
  if (*cmds[6]) return Zap(o);
  // -1 means none of these seven subcommands was selected.
  return -1;
}

// The table is always opened unshared; index files from --file and the production index stay open,
// and only the tag setting is cleared.
int Pack(const Options& o) {
  Options plain = o;
  plain.tag.clear();
  auto t = OpenToolTable(plain, true, /*force_unshared=*/true);
  t->Pack();
  t->Close();
  return 0;
}

int Zap(const Options& o) {
  Options plain = o;
  plain.tag.clear();
  auto t = OpenToolTable(plain, true, /*force_unshared=*/true);
  t->Zap();
  t->Close();
  return 0;
}

}  // namespace vpdir::dbftool
