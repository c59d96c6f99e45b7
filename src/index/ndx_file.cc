#include "index/ndx_file.h"

#include <algorithm>
#include <vector>

#include "core/errors.h"
#include "core/user_routines.h"
#include "index/index_table.h"
#include "platform/path_names.h"
#include "text/codepage.h"

namespace vpdir::index {

std::string NdxFile::ResolveName(IndexTable* table, const std::string& name) {
  std::string resolved = core::Trim(name);
  if (!platform::HasExtension(resolved)) resolved += ".ndx";
  if (!platform::HasDirectory(resolved) && table != nullptr) {
    resolved = platform::DirectoryOf(table->TableFileName()) + resolved;
  }
  return resolved;
}

std::string NdxFile::TagNameOf(const std::string& full_name) {
  return text::UpperAnsi(platform::StemOf(full_name));
}

NdxFile::NdxFile(IndexTable* table, const std::string& name, bool create,
                 bool overwrite, bool read_write, bool shared)
    : IndexFile(table, ResolveName(table, name), read_write || create, shared,
                ndx::kBlockSize) {
  cache_slot_bytes_ = ndx::kBlockSize;
  if (create && (overwrite || !exists())) {
    CreateFile();
    const std::vector<uint8_t> zero(ndx::kBlockSize, 0);
    WriteBlock(0, zero.data(), zero.size());
    next_free_ = 1;
  } else {
    OpenFile();
    if (FileSize() < static_cast<int64_t>(2 * ndx::kBlockSize))
      ThrowCorrupted();
    auto tag = std::make_unique<NdxTag>(this, TagNameOf(full_name()));
    tag->ReadHeader();
    tags_.push_back(std::move(tag));
  }
  opened_ = true;
}

NdxFile::~NdxFile() {
  try {
    Close();
  } catch (const core::EngineError&) {
    // Destruction cannot report; Close() does.
  }
}

void NdxFile::Close() {
  if (closed()) return;
  if (read_write()) {
    for (auto& t : tags_) {
      t->DiscardTree();
      if (t->header_dirty()) t->WriteHeader();
    }
  }
  CloseFile();
}

IndexTag* NdxFile::AddTag(const std::string& name,
                          const std::string& key_expression,
                          const std::string& for_expression, bool unique,
                          bool ascending) {
  if (key_expression.size() > ndx::kKeyExpressionMax) {
    throw core::DbfError(
        core::Format(core::msg::kTagExpressionTooLong, "Key", name.c_str(),
                     static_cast<int>(ndx::kKeyExpressionMax)));
  }
  std::string upper = text::UpperAnsi(core::Trim(name));
  if (upper.empty()) upper = TagNameOf(full_name());
  tags_.clear();
  ClearCache();
  auto tag = std::make_unique<NdxTag>(this, upper);
  NdxTag* added = tag.get();
  tags_.push_back(std::move(tag));
  try {
    added->DefineTag(key_expression, for_expression, unique, ascending);
  } catch (...) {
    tags_.clear();
    throw;
  }
  return added;
}

void NdxFile::StartOver() {
  for (auto& t : tags_) t->DiscardTree();
  ClearCache();
  // A file others may be reading (shared, without the whole-file lock)
  // keeps its old blocks: the new tree goes after them.
  if (read_write() && HasFullAccess()) Truncate(ndx::kBlockSize);
  next_free_ = 1;
}

int32_t NdxFile::AllocateBlock() {
  if (next_free_ < 1 || shared())
    next_free_ = std::max(next_free_, EndOfFile());
  if (next_free_ < 1) next_free_ = 1;
  const int32_t block = next_free_++;
  if (NdxTag* t = tag()) t->set_header_dirty(true);
  return block;
}

int32_t NdxFile::EndOfFile() {
  const int64_t size = FileSize();
  return static_cast<int32_t>((size + ndx::kBlockSize - 1) / ndx::kBlockSize);
}

void NdxFile::RebuildAll() {
  NdxTag* t = tag();
  if (t == nullptr) return;
  StartOver();
  t->MakeEmptyRoot();  // block 1
  t->WriteHeader();    // root 1, next free 2
  if (table_ != nullptr && table_->RecordCount() > 0) {
    // The build starts again at block 1, over the empty root.
    ClearCache();
    next_free_ = 1;
    t->BuildFromTable();
  }
  t->set_header_dirty(true);
  t->WriteHeader();
}

}  // namespace vpdir::index
