// DbfFields: field access on top of the table file. Lookup of a field by
// name or number, the field's attributes, and typed get and put operations
// that convert between the fixed-width text (or, in Visual FoxPro tables,
// the binary values) of the record buffer and strings, numbers, dates
// (Julian day numbers) and booleans.
//
// Field numbers are 1-based; operations taking a number return the neutral
// value (empty text, 0, false) for a number outside 1..field_count().
// Operations taking a name raise "There is no field name %s" when no field
// has it. Every error is raised before anything is stored. Text is taken and
// given as stored: code-page translation is the dataset's business.
#ifndef VPDIR_DBF_DBF_FIELDS_H_
#define VPDIR_DBF_DBF_FIELDS_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/dbf_field.h"
#include "dbf/dbf_file.h"
#include "dbf/table_expr_link.h"

namespace vpdir::dbf {

class DbfFields : public DbfFile {
 public:
  // Opens the table (DbfFile) and builds the field list.
  DbfFields(const std::string& name, bool read_write, bool shared);
  ~DbfFields() override;

  // --- Field descriptors. ---
  // The field of that name; "There is no field name %s" when none.
  virtual const FieldDescriptor& FieldPtr(std::string_view name);
  virtual int FieldDecimals(int n);  // 0 for C fields
  virtual int FieldLen(int n);       // C: byte 16 + 256 * byte 17
  virtual int FieldOffset(int n);    // 1 for the first field
  virtual std::string FieldName(int n);
  virtual char FieldType(int n);  // 0 when out of range

  // --- The record buffer as a whole. ---
  // Blanks the record buffer: blanks everywhere, 0 in N and F fields (and
  // in the binary fields of Visual FoxPro tables); every changed flag set;
  // event 0.
  virtual void BlankRecord();
  // Marks the current record deleted and writes it.
  virtual void Delete();
  // Clears the deletion mark of the current record and writes it.
  virtual void Undelete();

  // --- Fields as stored text. ---
  // The raw field text, full width.
  virtual std::string FieldGet(std::string_view name);
  virtual std::string FieldGetN(int n);
  // Stores text with the type's alignment: C, D and L from the left, the
  // others from the right; text longer than the field is cut on the right.
  virtual bool FieldPut(std::string_view name, std::string_view text);
  virtual bool FieldPutN(int n, std::string_view text);

  // --- Fields as text (the display form). ---
  virtual std::string StringGetN(std::string_view name);
  // The display text of a field (see the .cc for the rules by type).
  virtual std::string StringGet(int n);
  // The same text into *out, reusing its buffer: bulk readers (a list
  // refill, a dump) read every field of every record without allocating.
  void StringGetTo(int n, std::string* out) {
    const std::string_view* measured = MeasuredText(n);
    if (measured != nullptr) {
      // (clear and append: assign would first check whether the text lies
      // inside the string itself.)
      out->clear();
      out->append(measured->data(), measured->size());
      return;
    }
    StringGetToGeneral(n, out);
  }
  // The same text without making a string: for C fields (and the other
  // fields shown as stored) a view into the record buffer, for the other
  // types a view of a text the table keeps for the field. The view holds
  // until the record buffer changes (a read, a put, a blank, a move of the
  // buffer) or the next StringGetView of the same field, whichever is
  // first; empty for a number outside 1..field_count(). Inline for the
  // common case (a C field of a record in the table's own buffer or in the
  // read-ahead window): a scan reads every field of every record.
  std::string_view StringGetView(int n) {
    const std::string_view* measured = MeasuredText(n);
    if (measured != nullptr) return *measured;
    return StringGetViewGeneral(n);
  }
  virtual bool StringPutN(std::string_view name, std::string_view text);
  virtual bool StringPut(int n, std::string_view text);

  // --- Fields as typed values (N is the name form, the others by number). ---
  virtual double NumberGetN(std::string_view name);
  virtual double NumberGet(int n);
  virtual void NumberPutN(std::string_view name, double value);
  virtual bool NumberPut(int n, double value);
  virtual int32_t DateGetN(std::string_view name);
  virtual int32_t DateGet(int n);
  virtual void DatePutN(std::string_view name, int32_t day);
  // False (nothing stored) for a field that is not of type D.
  virtual bool DatePut(int n, int32_t day);
  virtual bool LogicGetN(std::string_view name);
  virtual bool LogicGet(int n);
  virtual void LogicPutN(std::string_view name, bool value);
  virtual void LogicPut(int n, bool value);

  // The widest vector instructions that tables opened from now on measure
  // field texts with: 32 or 16 bytes (the processor may allow less). The
  // widest by default; the narrower for tests of both variants.
  static void LimitVectorWidth(int bytes);

  // The table's GetRec, then every field-changed flag cleared.
  void GetRec(int32_t code) override;

  // Number of the field called name (trailing blanks ignored, letter case
  // ignored), 0 when there is none.
  int FieldNo(std::string_view name) const;
  // Lookup for the typed by-name operations: kind 'D' needs a D field, 'L'
  // an L field, 'N' one of N, F, B, G, I, M. Otherwise "Field %s is the
  // incorrect type" with the name as passed.
  const FieldDescriptor& TypedFieldPtr(std::string_view name, char kind);

  // Memo helpers for fields of type M, G and B (B only outside Visual
  // FoxPro, where B is a double): any other field, or a table without memo
  // file, gives 0 / false.
  size_t MemoSize(int n);
  // Reads at most *size bytes of the field's memo into buf; *size becomes
  // the number of bytes delivered.
  bool MemoRead(int n, char* buf, size_t* size);
  // Writes size bytes as the field's memo and stores the new block number.
  // The old memo stays until a PutRec writes this record without it.
  bool MemoWrite(int n, const char* buf, size_t size);
  // The field's whole memo in one read: *text; false as MemoRead.
  bool MemoReadAll(int n, std::string* text);

  // Writes the record (DbfFile::PutRec), then gives back the blocks of the
  // memos MemoWrite replaced that the record on disk pointed at before the
  // write and no longer does.
  void PutRec(int32_t recno) override;

  // Builds a record image in buffer (record_length() + 1 bytes) for a
  // search: blanks it, then stores values[i] as text (StringPutN) into the
  // i-th of the ';'-separated names (each trimmed; empty names skipped);
  // a missing value stores the empty text.
  void FieldsFromValues(char* buffer, std::string_view names,
                        const std::vector<std::optional<std::string>>& values);
  // The same with one value, stored into the first name only.
  void FieldsFromValues(char* buffer, std::string_view names,
                        const std::optional<std::string>& value);

  const std::vector<std::unique_ptr<DbfField>>& field_list() const {
    return field_list_;
  }
  // The field the last lookup found (0: none).
  int current_field() const { return current_field_; }
  // The table's expression link: its field variables and table-bound
  // functions, for compiling expressions over the table. It lives as long
  // as the table.
  expr::TableLink* link() { return expr_link_->link(); }

 protected:
  // Makes the table's fields and record functions known to the expression
  // engine (the table's expression link). Called once by the constructor
  // after the field list is built, so the version of this class is the one
  // that runs.
  virtual void RegisterWithExpressionEngine();

 private:
  // How StringGet shows a field, and how StringPut stores into it, decided
  // once at the open for the bulk accessors.
  enum class TextKind : uint8_t {
    kAsStored,  // the stored text without its trailing blanks
    kNumber,    // N and F: without its blanks; all blank shows zero
    kDate,      // D
    kOther,     // the general conversion (StringGet)
  };
  struct FieldSlot {
    uint32_t offset = 0;
    uint32_t width = 0;
    TextKind get = TextKind::kOther;
    bool put_left = false;  // StringPut stores the text as given (C)
  };

  // Length of p[0..width) without its trailing blanks, for a buffer that
  // may be read up to 16 bytes past p + width (the table's own record
  // buffer and the read-ahead window have that slack).
  static size_t TrimmedPadded(const char* p, uint32_t width);
  // The same eight bytes at a time, without vector instructions.
  static size_t TrimmedPaddedWords(const char* p, uint32_t width);
#if defined(__SSE2__)
  // What MeasureTexts needs of a field shown as stored: where its last
  // byte lies in the map of non-blank bytes.
  struct TextEnd {
    uint64_t mask;        // the bits of word's bytes up to the field's last
    uint32_t word;        // the 64-bit word of the map with that byte
    int32_t end_in_word;  // word's end less the field's first byte
    int32_t offset;       // the field's first byte
    uint32_t field;
  };
  // Sets measured_ for the record served in place as serial: the text of
  // every field shown as stored, without its trailing blanks. One pass
  // makes a map of the record's non-blank bytes (one bit per byte) and
  // notes, for each 64-byte word of it, the last non-blank byte before the
  // word. A field's text then ends after the last non-blank byte at or
  // below its last byte: in the field's last word when that has one there,
  // otherwise the one noted before the word; a text ending before the
  // field starts is empty. The same few instructions for every field, wide
  // or narrow, and no branch on the text, so that reading record after
  // record mispredicts nothing (a search from the end that stops at the
  // text mispredicts its exit for almost every field of varying length).
  // Returns true (for use in a condition).
  bool MeasureTexts(uint64_t serial);
  // The same with 32-byte vector instructions and the bit instructions
  // that come with them, for processors that have them (measure_wide_).
  void MeasureTextsWide();
#endif
  std::string_view StringGetViewGeneral(int n);
  void StringGetToGeneral(int n, std::string* out);
  // The text of field n (made current) as measured for the record as read
  // (MeasureTexts), or null: a field not shown as stored, a number out of
  // range, a record changed since it was read.
  const std::string_view* MeasuredText(int n) {
#if defined(__SSE2__)
    if (static_cast<unsigned>(n) - 1u < slot_count_) {
      const uint64_t serial = window_record_serial();
      if (serial == measured_serial_ || (serial != 0 && MeasureTexts(serial))) {
        const std::string_view& text = measured_[static_cast<size_t>(n)];
        if (text.data() != nullptr) {
          current_field_ = n;
          return &text;
        }
      }
    }
#endif
    return nullptr;
  }
  // StringPut for everything but the C fields.
  bool StringPutConverted(int n, std::string_view text);

  const FieldDescriptor* Field(int n) const;
  // Length of field slot's text without its trailing blanks.
  size_t TrimmedField(const FieldSlot& slot) const;
  // Writes the record image BlankRecord gives into image.
  void MakeBlankImage(std::vector<char>* image) const;
  [[noreturn]] void ThrowNoField(std::string_view name) const;
  void StoreText(const FieldDescriptor& f, std::string_view text);
  void MarkChanged(int n);
  bool IsMemoField(const FieldDescriptor& f) const;
  uint32_t MemoBlock(const FieldDescriptor& f, Db3Memo* memo);
  // The block number in the bytes of field f at field_bytes; false for
  // bytes that are no block number.
  bool BlockInImage(const FieldDescriptor& f, const char* field_bytes,
                    uint32_t* block) const;
  // The block number field f holds in record recno on disk; false when it
  // cannot be read.
  bool BlockOnDisk(const FieldDescriptor& f, int32_t recno, uint32_t* block);
  // Runs read(block) on the memo of field f and returns what it returns.
  // The block is the record's pointer as it is on disk when the memo file
  // is shared and reuses freed blocks, the record buffer is the table's own
  // and it holds no memo of this object's not yet written (so a pointer
  // gone stale never leads to blocks freed and reused since); then the
  // pointer and the block's header are read again after the read, and a
  // change (a writer replaced the memo meanwhile, and its blocks may have
  // gone to another record) makes the read run again. "Can not Lock file
  // %s" (retryable) when the memo keeps changing under the reader.
  template <typename Read>
  auto ReadMemoStable(const FieldDescriptor& f, Db3Memo* memo, Read read)
      -> decltype(read(uint32_t{}));
  double NumberFromText(const FieldDescriptor& f) const;
  double NumberFromBinary(const FieldDescriptor& f) const;
  void NumberToBinary(const FieldDescriptor& f, double value);
  std::string MemoText(const FieldDescriptor& f);
  std::string DateTimeText(const FieldDescriptor& f) const;
  double DateTimeFromText(const FieldDescriptor& f,
                          std::string_view text) const;

  std::vector<std::unique_ptr<DbfField>> field_list_;
  // slots_[n] for field n (slots_[0] unused); slot_count_ fields.
  std::vector<FieldSlot> slots_;
  uint32_t slot_count_ = 0;
#if defined(__SSE2__)
  // MeasureTexts' work: the map (bit i of the 64-bit word i / 64 set when
  // byte i of the record is not a blank, kept as 32-bit halves, with room
  // behind for a whole-word read), before_[w] (the last non-blank byte
  // below word w, -1 when none), the ends of the fields shown as stored,
  // and what it found for the record served in place as measured_serial_
  // (index n for field n).
  std::vector<uint32_t> non_blank_map_;
  std::vector<int32_t> before_;
  std::vector<TextEnd> text_ends_;
  std::vector<std::string_view> measured_;   // null: not shown as stored
  uint64_t measured_serial_ = ~uint64_t{0};  // none yet (never a serial)
  bool measure_wide_ = false;                // MeasureTextsWide can run here
#endif
  // StringGetView's texts of the fields that are not shown as stored.
  std::vector<std::string> view_texts_;
  // The record as BlankRecord leaves it (record_length() bytes).
  std::vector<char> blank_image_;
  int current_field_ = 0;
  // Memos replaced by MemoWrite, not yet given back: the field and the old
  // first block. At most kMaxMemoNotes of them (and of the next); beyond,
  // the oldest are forgotten, and their blocks stay unused.
  struct ReplacedMemo {
    int field;
    uint32_t block;
  };
  static constexpr size_t kMaxMemoNotes = 64;
  std::vector<ReplacedMemo> replaced_memos_;
  // First blocks of memos MemoWrite wrote since the last PutRec.
  std::vector<uint32_t> unposted_memos_;
  std::unique_ptr<TableExprLink> expr_link_;
};

}  // namespace vpdir::dbf

#endif  // VPDIR_DBF_DBF_FIELDS_H_
