// Text conversion, tab- and comma-separated values, and the block-wise
// input and output of dbftool.
#ifndef VPDIR_TOOLS_DBFTOOL_TEXT_IO_H_
#define VPDIR_TOOLS_DBFTOOL_TEXT_IO_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vpdir::dbftool {

// How table text crosses the tool's boundary.
enum class TextMode {
  kAnsi,  // tables hold Windows-1251; the terminal speaks UTF-8
  kOem,   // tables hold CP866
  kRaw,   // bytes pass unchanged
};

// How records are laid out as text.
enum class TextFormat {
  kTsv,  // tab-separated, tab, newline and backslash escaped (see Escape)
  kCsv,  // comma-separated with double quotes (RFC 4180)
};

// Table bytes -> output text.
std::string ToOutput(std::string_view table_text, TextMode mode);
// Input text -> table bytes.
std::string FromInput(std::string_view input, TextMode mode);

// Input text -> table bytes into *out, refusing what the conversion would
// change (a character the code page lacks, bytes that are not UTF-8): false
// then, *out unspecified. Whole runs of ASCII are copied as they are.
bool ConvertInputExactly(std::string_view input, TextMode mode,
                         std::string* out);
// The same written at out (input.size() bytes free there: the table bytes
// are never more than the input's); the end of what it wrote, null when
// the conversion is not exact.
char* ConvertInputExactlyTo(std::string_view input, TextMode mode, char* out);

// Appends table bytes as output text to *out, escaped for format: TSV
// escapes (below), or for CSV the value in double quotes (quotes doubled)
// when it holds a comma, a quote or a line break.
class TextBuffer;
struct CodeTables;
void AppendOutput(std::string_view table_text, TextMode mode, TextFormat format,
                  TextBuffer* out);

// AppendOutput for many values: the tables looked up once, and the value
// written to a place the caller has reserved.
class OutputCoder {
 public:
  OutputCoder(TextMode mode, TextFormat format);
  // Bytes Put may write for a value of n table bytes.
  static size_t MaxSize(size_t n) { return 4 * n + 2; }
  // Writes the value at p (MaxSize(value.size()) bytes free there) and
  // returns the end of what it wrote.
  char* Put(std::string_view table_text, char* p) const;

 private:
  const CodeTables* tables_;
  TextFormat format_;
};

// Tab-separated fields: tab, newline and backslash written as \t, \n, \\.
std::string Escape(std::string_view s);
std::string Unescape(std::string_view s);
// Splits one input line at tabs and unescapes each part.
std::vector<std::string> SplitTsvLine(std::string_view line);

// A record whose text breaks the format (a CSV quote left open, text after
// a closing quote): the line it stands on and what is wrong.
class TextSyntaxError : public std::runtime_error {
 public:
  TextSyntaxError(int64_t line, const std::string& what)
      : std::runtime_error(what), line_(line) {}
  int64_t line() const { return line_; }

 private:
  int64_t line_;
};

// Reads records from a file descriptor in large blocks and splits them in
// place: a value is a view into the block unless it had to be unescaped or
// unquoted. A TSV record is one line (a final line may lack its newline;
// a CR before the newline is dropped); a CSV record may span lines inside
// quotes. A UTF-8 byte-order mark at the start is skipped.
class RecordReader {
 public:
  RecordReader(int fd, TextFormat format);
  RecordReader(const RecordReader&) = delete;
  RecordReader& operator=(const RecordReader&) = delete;

  // The next record's values into *values, valid until the next call;
  // false at the end of the input. Throws TextSyntaxError for a malformed
  // CSV record and std::runtime_error when the input cannot be read.
  bool Next(std::vector<std::string_view>* values);
  // The line the last record began on (1 for the first).
  int64_t line() const { return line_; }
  // Whether the last record was an empty line.
  bool empty_line() const { return empty_line_; }

 private:
  // Reads more input behind what is not yet consumed; false at its end.
  bool Fill();
  bool NextTsv(std::vector<std::string_view>* values);
  bool NextCsv(std::vector<std::string_view>* values);
  // Parses a CSV record starting at begin_: false when the buffer ends
  // before the record does (and more input may follow).
  bool ParseCsv(std::vector<std::string_view>* values, size_t* consumed,
                int64_t* newlines);

  int fd_;
  TextFormat format_;
  std::vector<char> buf_;
  size_t begin_ = 0;  // first byte not consumed
  size_t end_ = 0;    // end of the bytes read
  bool at_end_ = false;
  bool started_ = false;  // the first record was asked for
  // Unescaped and unquoted values: offsets into scratch_ until the record
  // is complete, then views.
  std::string scratch_;
  struct Piece {
    size_t offset;
    size_t size;
    bool in_scratch;
  };
  std::vector<Piece> pieces_;
  int64_t line_ = 0;
  int64_t next_line_ = 1;
  bool empty_line_ = false;
};

// A growing byte buffer that is written into directly: Reserve room,
// write, then Commit the end of what was written (no zero-filling, unlike
// a string's resize).
class TextBuffer {
 public:
  TextBuffer() = default;
  TextBuffer(const TextBuffer&) = delete;
  TextBuffer& operator=(const TextBuffer&) = delete;

  // Room for n more bytes; the pointer is where the next byte goes.
  char* Reserve(size_t n) {
    if (capacity_ - size_ < n) Grow(n);
    return data_.get() + size_;
  }
  // REQUIRES: end lies within the room the last Reserve gave.
  void Commit(char* end) { size_ = static_cast<size_t>(end - data_.get()); }
  void Append(std::string_view s) {
    char* p = Reserve(s.size());
    if (!s.empty()) std::memcpy(p, s.data(), s.size());
    size_ += s.size();
  }
  void Append(char c) {
    *Reserve(1) = c;
    ++size_;
  }
  std::string_view view() const { return {data_.get(), size_}; }
  size_t size() const { return size_; }
  void clear() { size_ = 0; }

 private:
  void Grow(size_t n);

  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// Output gathered into a large buffer and written to a file descriptor in
// large blocks. Throws std::runtime_error when a write fails.
class BlockWriter {
 public:
  explicit BlockWriter(int fd) : fd_(fd) {}
  // Writes what is left; errors there are swallowed (call Flush first).
  ~BlockWriter();
  BlockWriter(const BlockWriter&) = delete;
  BlockWriter& operator=(const BlockWriter&) = delete;

  // The buffer to append to; call Written after each record.
  TextBuffer* buffer() { return &buf_; }
  void Written() {
    if (buf_.size() >= kBlockBytes) Flush();
  }
  void Flush();

  static constexpr size_t kBlockBytes = 1 << 20;

 private:
  int fd_;
  TextBuffer buf_;
};

}  // namespace vpdir::dbftool

#endif  // VPDIR_TOOLS_DBFTOOL_TEXT_IO_H_
