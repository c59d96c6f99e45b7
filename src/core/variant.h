// Variant: the engine's value, a typed byte buffer used for index keys,
// sort keys, seek values and expression results.
#ifndef VPDIR_CORE_VARIANT_H_
#define VPDIR_CORE_VARIANT_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vpdir::core {

enum class VariantKind : uint8_t {
  kEmpty = 0,
  kCharacter = 1,
  kNumeric = 2,  // 8-byte IEEE double
  kDate = 3,     // 4-byte Julian day number
  kLogical = 4,  // 1 byte, 0 or 1
  kBinary = 5,   // raw bytes; compares with any kind
};

class Variant {
 public:
  // capacity 0 allocates nothing.
  explicit Variant(size_t capacity = 0);
  Variant(const Variant& other);
  Variant& operator=(const Variant& other);
  // A moved-from value is empty with no buffer.
  Variant(Variant&& other) noexcept;
  Variant& operator=(Variant&& other) noexcept;

  // Setters reuse the buffer when its capacity suffices; growing it keeps
  // the old contents.
  void SetString(std::string_view text);
  void SetFloat(double value);
  void SetDate(int32_t day);
  void SetBoolean(bool value);
  void SetBinary(const void* bytes, size_t length);
  // Appends to the current contents and makes the kind binary; a zero
  // length changes nothing.
  void AppendBinary(const void* bytes, size_t length);
  void UpperText();        // text upper-cased (ANSI), kind character
  void PadText(size_t n);  // character only: blanks up to n bytes
  void TrimText();         // character only: trailing blanks removed
  // Grows the buffer as needed (new bytes are zero); the kind is kept.
  void SetLength(size_t n);
  void Clear();  // buffer freed, kind empty
  // Copy of other; false (and nothing changed) when other is null.
  bool Assign(const Variant* other);

  // Conversions; a value of length 0 gives false, 0, 0.0 and "".
  bool AsBoolean() const;
  // Character text goes through DbfDate::DateFromText (may throw
  // DateConversionError).
  int32_t AsDate() const;
  double AsFloat() const;  // character text that is no number throws DbfError
  std::string AsText() const;
  // The text into out as a NUL-terminated string, cut to size - 1 bytes.
  // Returns the number of bytes written before the NUL.
  size_t AsText(char* out, size_t size) const;

  // Three-way comparison (-1, 0, 1) of this value with right (may be null).
  // position: one past the last byte compared (may be null). collation: a
  // 256-byte map applied to both sides of character comparisons (may be
  // null). partial: the result when this text is a proper prefix of right.
  int Compare(const Variant* right, size_t* position = nullptr,
              const unsigned char* collation = nullptr, int partial = 0) const;
  // As Compare, with a numeric left value compared as binary bytes.
  int CompareRaw(const Variant* right, size_t* position = nullptr,
                 const unsigned char* collation = nullptr,
                 int partial = 0) const;

  VariantKind kind() const { return kind_; }
  size_t length() const { return length_; }
  size_t capacity() const { return capacity_; }
  const char* data() const { return buffer_.get(); }
  char* data() { return buffer_.get(); }
  std::string_view text() const { return {buffer_.get(), length_}; }

 private:
  // Capacity for n bytes; a growing buffer keeps the old contents.
  void Reserve(size_t n);
  // The first n bytes of the buffer, zero-padded beyond the length.
  void ReadPadded(void* out, size_t n) const;
  int CompareAs(VariantKind left_kind, const Variant* right, size_t* position,
                const unsigned char* collation, int partial) const;

  std::unique_ptr<char[]> buffer_;
  size_t capacity_ = 0;
  size_t length_ = 0;
  VariantKind kind_ = VariantKind::kEmpty;
};

}  // namespace vpdir::core

#endif  // VPDIR_CORE_VARIANT_H_
