/*
 * Holds the logic shared by index files that have one tag, a header page and node pages of one
 * size. Block numbers count 512-byte units, so a page spans units_per_page() of them. Pages are
 * handed out from next_free_ at the end of the file. StartOver and RebuildAll reset next_free_ to
 * the first page after the header.
 */
#include "index/single_tag_file.h"

#include <algorithm>
#include <vector>

#include "core/errors.h"
#include "index/index_table.h"
#include "platform/path_names.h"
#include "text/codepage.h"

namespace vpdir::index {
namespace {

// Block numbers of these files count 512-byte units.
constexpr uint32_t kBlockUnit = 512;

}  // namespace

SingleTagFile::SingleTagFile(IndexTable* table, const std::string& full_name,
                             bool read_write, bool shared, const Shape& shape)
    : IndexFile(table, full_name, read_write, shared, kBlockUnit),
      shape_(shape) {
  cache_slot_bytes_ = shape_.page_bytes;
}

std::string SingleTagFile::TagNameOf(const std::string& full_name) {
  return text::UpperAnsi(platform::StemOf(full_name));
}

IndexFile::OpenRules SingleTagFile::Rules() const {
  // The first value is one byte short of two pages, for example 2047 for 1024-byte pages.
  return {2 * static_cast<int64_t>(shape_.page_bytes) - 1, false};
}

void SingleTagFile::CreateNew() {
  const std::vector<uint8_t> zero(shape_.page_bytes, 0);
  WriteBlock(0, zero.data(), zero.size());
  // With 1024-byte pages this is 2, so the first node page is block 2.
  next_free_ = units_per_page();
}

void SingleTagFile::ReadFileHeader() {
  std::unique_ptr<IndexTag> tag = MakeTag(TagNameOf(full_name()));
  tag->ReadHeader();
  tags_.push_back(std::move(tag));
}

IndexTag* SingleTagFile::AddTag(const std::string& name,
                                const std::string& key_expression,
                                const std::string& for_expression, bool unique,
                                bool ascending) {
  if (key_expression.size() > shape_.key_expression_max) {
    throw core::DbfError(
        core::Format(core::msg::kTagExpressionTooLong, "Key", name.c_str(),
                     static_cast<int>(shape_.key_expression_max)));
  }
  if (for_expression.size() > shape_.for_expression_max) {
    throw core::DbfError(
        core::Format(core::msg::kTagExpressionTooLong, "FOR", name.c_str(),
                     static_cast<int>(shape_.for_expression_max)));
  }
  // A name that is blank after trimming falls back to the file's stem in capitals.
  std::string upper = text::UpperAnsi(TrimBlanks(name));
  if (upper.empty()) upper = TagNameOf(full_name());
  // Any old tag and its cached pages go first. If DefineTag then throws, the file is left with no
  // tag at all.
  tags_.clear();
  ClearCache();
  tags_.push_back(MakeTag(upper));
  IndexTag* added = tags_.back().get();
  try {
    added->DefineTag(key_expression, for_expression, unique, ascending);
  } catch (...) {
    tags_.clear();
    throw;
  }
  return added;
}

void SingleTagFile::StartOver() {
  for (auto& t : tags_) t->DiscardTree();
  ClearCache();
  // A file others may be reading (shared, without the whole-file lock)
  // keeps its old pages: the new tree goes after them.
  if (read_write() && HasFullAccess()) Truncate(shape_.page_bytes);
  next_free_ = units_per_page();
}

int32_t SingleTagFile::AllocateBlock() {
  const int32_t units = units_per_page();
  // A shared file may have been extended by another program, so its real end is read again.
  // Example: 1024-byte pages and a 3000-byte file give EndOfFile 6, so block 6 is taken and
  // next_free_ becomes 8.
  if (next_free_ < units || shared())
    next_free_ = std::max(next_free_, EndOfFile());
  if (next_free_ < units) next_free_ = units;
  if (next_free_ > INT32_MAX - units) ThrowCorrupted();
  const int32_t block = next_free_;
  next_free_ += units;
  if (shape_.next_free_in_header) {
    if (IndexTag* t = single_tag()) t->set_header_dirty(true);
  }
  return block;
}

int32_t SingleTagFile::EndOfFile() {
  const int64_t pages =
      (FileSize() + shape_.page_bytes - 1) / shape_.page_bytes;
  return static_cast<int32_t>(
      std::min<int64_t>(pages * units_per_page(), INT32_MAX - 1));
}

void SingleTagFile::RebuildAll() {
  IndexTag* t = single_tag();
  if (t == nullptr) return;
  StartOver();
  // The root is written before anything else, so the file is valid even when the table has no
  // records.
  t->MakeEmptyRoot();  // page 1
  MarkRebuilt(t);
  t->WriteHeader();
  if (table_ != nullptr && table_->RecordCount() > 0) {
    // The build starts again at page 1, over the empty root.
    ClearCache();
    next_free_ = units_per_page();
    t->BuildFromTable();
    MarkRebuilt(t);
    t->WriteHeader();
  }
}

}  // namespace vpdir::index
