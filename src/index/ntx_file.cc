#include "index/ntx_file.h"

#include <algorithm>
#include <vector>

#include "core/errors.h"
#include "core/user_routines.h"
#include "index/index_table.h"
#include "index/ndx_file.h"
#include "platform/path_names.h"
#include "text/codepage.h"

namespace vpdir::index {
namespace {

constexpr int32_t kUnitsPerPage = ntx::kPageSize / 512;

}  // namespace

std::string NtxFile::ResolveName(IndexTable* table, const std::string& name) {
  std::string resolved = core::Trim(name);
  if (!platform::HasExtension(resolved)) resolved += ".ntx";
  if (!platform::HasDirectory(resolved) && table != nullptr) {
    resolved = platform::DirectoryOf(table->TableFileName()) + resolved;
  }
  return resolved;
}

NtxFile::NtxFile(IndexTable* table, const std::string& name, bool create,
                 bool overwrite, bool read_write, bool shared)
    : IndexFile(table, ResolveName(table, name), read_write || create, shared,
                512) {
  cache_slot_bytes_ = ntx::kPageSize;
  if (create && (overwrite || !exists())) {
    CreateFile();
    const std::vector<uint8_t> zero(ntx::kPageSize, 0);
    WriteBlock(0, zero.data(), zero.size());
    next_free_ = kUnitsPerPage;
  } else {
    OpenFile();
    if (FileSize() < static_cast<int64_t>(2 * ntx::kPageSize)) ThrowCorrupted();
    auto tag = std::make_unique<NtxTag>(this, NdxFile::TagNameOf(full_name()));
    tag->ReadHeader();
    tags_.push_back(std::move(tag));
  }
  opened_ = true;
}

NtxFile::~NtxFile() {
  try {
    Close();
  } catch (const core::EngineError&) {
    // Destruction cannot report; Close() does.
  }
}

void NtxFile::Close() {
  if (closed()) return;
  if (read_write()) {
    for (auto& t : tags_) {
      t->DiscardTree();
      if (t->header_dirty()) t->WriteHeader();
    }
  }
  CloseFile();
}

IndexTag* NtxFile::AddTag(const std::string& name,
                          const std::string& key_expression,
                          const std::string& for_expression, bool unique,
                          bool ascending) {
  if (key_expression.size() > ntx::kKeyExpressionMax) {
    throw core::DbfError(
        core::Format(core::msg::kTagExpressionTooLong, "Key", name.c_str(),
                     static_cast<int>(ntx::kKeyExpressionMax)));
  }
  if (for_expression.size() > ntx::kForExpressionMax) {
    throw core::DbfError(
        core::Format(core::msg::kTagExpressionTooLong, "FOR", name.c_str(),
                     static_cast<int>(ntx::kForExpressionMax)));
  }
  std::string upper = text::UpperAnsi(core::Trim(name));
  if (upper.empty()) upper = NdxFile::TagNameOf(full_name());
  tags_.clear();
  ClearCache();
  auto tag = std::make_unique<NtxTag>(this, upper);
  NtxTag* added = tag.get();
  tags_.push_back(std::move(tag));
  try {
    added->DefineTag(key_expression, for_expression, unique, ascending);
  } catch (...) {
    tags_.clear();
    throw;
  }
  return added;
}

void NtxFile::StartOver() {
  for (auto& t : tags_) t->DiscardTree();
  ClearCache();
  // A file others may be reading (shared, without the whole-file lock)
  // keeps its old blocks: the new tree goes after them.
  if (read_write() && HasFullAccess()) Truncate(ntx::kPageSize);
  next_free_ = kUnitsPerPage;
}

int32_t NtxFile::AllocateBlock() {
  if (next_free_ < kUnitsPerPage || shared())
    next_free_ = std::max(next_free_, EndOfFile());
  if (next_free_ < kUnitsPerPage) next_free_ = kUnitsPerPage;
  if (next_free_ > INT32_MAX - kUnitsPerPage) ThrowCorrupted();
  const int32_t block = next_free_;
  next_free_ += kUnitsPerPage;
  return block;
}

int32_t NtxFile::EndOfFile() {
  const int64_t pages = (FileSize() + ntx::kPageSize - 1) / ntx::kPageSize;
  return static_cast<int32_t>(
      std::min<int64_t>(pages * kUnitsPerPage, INT32_MAX - 1));
}

void NtxFile::RebuildAll() {
  NtxTag* t = tag();
  if (t == nullptr) return;
  StartOver();
  t->MakeEmptyRoot();  // page 1
  t->CountChange();
  t->WriteHeader();
  if (table_ != nullptr && table_->RecordCount() > 0) {
    // The build starts again at page 1, over the empty root.
    ClearCache();
    next_free_ = kUnitsPerPage;
    t->BuildFromTable();
    t->CountChange();
    t->WriteHeader();
  }
}

}  // namespace vpdir::index
