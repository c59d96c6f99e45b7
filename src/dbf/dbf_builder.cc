/*
 * Collects field descriptors in memory as InsertField is called, keeping the running record length
 * and noting whether any memo-type field was added. Complete runs once, called directly or by the
 * destructor. It creates the table file and writes one header image with a record count of zero,
 * then writes a new memo file when memo fields exist. Db4Builder and FoxBuilder only set the memo
 * version byte and memo kind that WriteHeader and MemoName read. MakeBuilder picks the class for a
 * table kind, and every field must be inserted before Complete.
 */
#include "dbf/dbf_builder.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>

#include "core/errors.h"
#include "dbf/dbf_file.h"
#include "platform/clock.h"
#include "platform/path_names.h"
#include "text/codepage.h"

namespace vpdir::dbf {

using core::DbfError;
using core::Format;
namespace msg = core::msg;

namespace {

constexpr uint32_t kMaxRecordLength = 0xFFFF;
// The header length is 16-bit: 32 * n + 33 <= 65535.
constexpr size_t kMaxFields = (0xFFFF - kTableHeaderSize - 1) / 32;

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

}  // namespace

// The stem is taken after trimming and before ".DBF" is appended, so base_name_ never carries the
// added extension.
DbfBuilder::DbfBuilder(const std::string& name) : table_name_(Trim(name)) {
  base_name_ = platform::StemOf(table_name_);
  if (!platform::HasExtension(table_name_)) table_name_ += ".DBF";
}

DbfBuilder::~DbfBuilder() {
  try {
    if (!completed_) Complete();
  } catch (const std::exception&) {
    // A destructor cannot report; Complete called directly does.
  }
  table_file_.reset();
}

std::string DbfBuilder::MemoName() const {
  return MemoFileName(table_name_, memo_kind_ == NewMemoKind::kFoxPro);
}

void DbfBuilder::InsertField(const std::string& name, char type, int width,
                             int decimals) {
  if (name.empty()) return;
  std::string upper = text::UpperAnsi(name);
  if (upper.size() > 10) upper.resize(10);
  type = text::UpperAnsi(type);
  // D, L, B, G and M widths and decimals are forced whatever the caller passed; any other type
  // keeps the caller's width and decimals.
  switch (type) {
    case 'D':
      width = 8;
      decimals = 0;
      break;
    case 'L':
      width = 1;
      decimals = 0;
      break;
    case 'B':
    case 'G':
    case 'M':
      width = 10;
      decimals = 0;
      break;
    default:
      break;
  }
  // Widths that the descriptor cannot hold would give a record length that
  // disagrees with the fields: such a table could not be opened again.
  const bool width_ok = type == 'C' ? width >= 0 && width <= 0xFFFF
                                    : width >= 0 && width <= 0xFF &&
                                          decimals >= 0 && decimals <= 0xFF;
  if (!width_ok)
    throw DbfError(Format(msg::kFieldWidthInvalid, width, upper.c_str()));
  // All three checks throw before anything is stored, so a rejected field leaves the descriptors
  // and record length unchanged.
  if (descriptors_.size() >= kMaxFields)
    throw DbfError(Format(msg::kTooManyFields, table_name_.c_str()));
  // Example: a record length of 65530 plus a width of 10 gives 65540, which is over 65535 and
  // throws.
  if (record_length_ + static_cast<uint32_t>(width) > kMaxRecordLength)
    throw DbfError(Format(msg::kRecordTooLong, table_name_.c_str()));

  FieldDescriptorImage d;
  d.name = upper;
  d.type = type;
  if (type == 'C') {
    // A C width over 255 is split across two bytes: 300 becomes width byte 44 and decimals byte 1,
    // which is why FieldDecimals reports 0 for C.
    d.width = static_cast<uint8_t>(width % 256);
    d.decimals = static_cast<uint8_t>(width / 256);
  } else {
    d.width = static_cast<uint8_t>(width);
    d.decimals = static_cast<uint8_t>(decimals);
  }
  if (type == 'B' || type == 'G' || type == 'M') memo_ = true;
  std::array<uint8_t, 32> raw;
  d.Encode(raw.data());  // offset and number stay 0 on disk
  descriptors_.push_back(raw);
  record_length_ += static_cast<uint32_t>(width);
}

void DbfBuilder::Complete() {
  if (completed_) return;
  // The flag is set before any writing, so if writing throws here, the destructor does not try
  // again.
  completed_ = true;
  table_file_ = std::make_unique<DiskFile>(table_name_, true, false);
  table_file_->CreateFile();
  WriteHeader();
  if (memo_) WriteMemoHeader();
  table_file_->CloseFile();
}

void DbfBuilder::WriteHeader() {
  const size_t n = descriptors_.size();
  TableHeader h;
  h.version = memo_ ? version_with_memo_ : kVersionWithoutMemo;
  platform::LocalTime now = platform::Now();
  h.year = HeaderYear(now.year);
  h.month = static_cast<uint8_t>(now.month);
  h.day = static_cast<uint8_t>(now.day);
  h.record_count = 0;
  // Example: 3 fields give 32 + 96 + 1 = 129, counting the header block, the descriptors and the
  // terminator; the image is one byte longer for the end-of-file mark.
  h.header_length = static_cast<uint16_t>(32 * n + 33);
  h.record_length = static_cast<uint16_t>(record_length_);
  // Header, descriptors, terminator, end-of-file byte.
  std::vector<uint8_t> image(32 * n + 34, 0);
  h.Encode(image.data());
  for (size_t i = 0; i < n; ++i)
    std::memcpy(image.data() + 32 * (i + 1), descriptors_[i].data(), 32);
  image[32 * (n + 1)] = static_cast<uint8_t>(kHeaderTerminator);
  image[32 * (n + 1) + 1] = static_cast<uint8_t>(kEndOfFile);
  table_file_->WriteAt(image.data(), image.size(), 0);
}

void DbfBuilder::WriteMemoHeader() {
  WriteNewMemoFile(memo_kind_, MemoName(), base_name_);
}

Db4Builder::Db4Builder(const std::string& name) : DbfBuilder(name) {
  version_with_memo_ = 0x8B;
  memo_kind_ = NewMemoKind::kDb4;
}

FoxBuilder::FoxBuilder(const std::string& name) : DbfBuilder(name) {
  version_with_memo_ = 0xF5;
  memo_kind_ = NewMemoKind::kFoxPro;
}

std::unique_ptr<DbfBuilder> MakeBuilder(TableKind kind,
                                        const std::string& name) {
  switch (kind) {
    case TableKind::kDBaseIV:
      return std::make_unique<Db4Builder>(name);
    case TableKind::kFoxPro2:
      return std::make_unique<FoxBuilder>(name);
    // Clipper, dBase III and any other value get the plain builder, which uses version 0x83 and
    // the dBase III memo kind.
    default:
      return std::make_unique<DbfBuilder>(name);
  }
}

}  // namespace vpdir::dbf
