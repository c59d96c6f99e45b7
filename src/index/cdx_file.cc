/*
 * Keeps a compound index file: a directory tag at offset 0, whose keys are tag names and whose
 * record numbers are the tags' header offsets, plus one CdxTag per listed name. Opening reads the
 * directory, then each listed header; adding or deleting a tag edits the directory and the tag
 * list together. New blocks come from the file's end, so a replaced tag's blocks stay in the file
 * until RebuildAll truncates it and adds every tag again.
 */
#include "index/cdx_file.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/bytes.h"
#include "core/errors.h"
#include "core/navigation.h"
#include "index/index_table.h"
#include "platform/path_names.h"
#include "text/codepage.h"

namespace vpdir::index {
namespace {

// The directory tag's name in messages.
constexpr char kDirectoryName[] = "(directory)";

// Blocks of a tag header.
constexpr int32_t kHeaderBlocks = cdx::kTagHeaderSize / cdx::kUnit;

}  // namespace

std::string CdxFile::ResolveName(IndexTable* table, const std::string& name) {
  return ResolveIndexName(table, name, ".cdx");
}

CdxFile::CdxFile(IndexTable* table, const std::string& name, bool create,
                 bool overwrite, bool read_write, bool shared)
    : IndexFile(table, ResolveName(table, name), read_write || create, shared,
                cdx::kUnit) {
  cache_slot_bytes_ = cdx::kNodeSize;
  OpenOrCreate(create, overwrite, {static_cast<int64_t>(cdx::kNodeSize), true});
  CheckProduction();
}

CdxFile::~CdxFile() { CloseQuietly(); }

void CdxFile::FlushFileHeader() {
  if (!directory_) return;
  directory_->DiscardTree();
  if (directory_->header_dirty()) directory_->WriteHeader();
}

void CdxFile::MakeDirectory() {
  ClearCache();
  next_free_ = 0;
  known_size_ = -1;
  directory_ = std::make_unique<CdxTag>(this, kDirectoryName, 0, true);
  // With next_free_ at 0 these two calls take blocks 0 and 1, the directory's 1024-byte header at
  // offset 0.
  AllocateBlock();
  AllocateBlock();
  directory_->set_counter(counter_);
  directory_->MakeEmptyRoot();
  directory_->set_header_dirty(true);
  directory_->WriteHeader();
}

void CdxFile::CreateNew() {
  tags_.clear();
  if (FileSize() > 0) Truncate(0);
  MakeDirectory();
  modified_ = true;
}

void CdxFile::ReadFileHeader() {
  ClearCache();
  next_free_ = EndOfFile();
  directory_ = std::make_unique<CdxTag>(this, kDirectoryName, 0, true);
  directory_->ReadHeader();
  if (directory_->key_length() != cdx::kTagNameLength)
    directory_->ThrowCorrupted();
  counter_ = directory_->counter();
  // Each tag needs its own 1024-byte header, so a 4096-byte file can list at most 4 tags; a fifth
  // entry marks the directory as corrupted.
  const int64_t most = FileSize() / cdx::kTagHeaderSize;
  std::vector<std::pair<std::string, int32_t>> found;
  for (int32_t at = directory_->Position(core::kNavTop); at != 0;
       at = directory_->Position(core::kNavNext)) {
    if (static_cast<int64_t>(found.size()) >= most)
      directory_->ThrowCorrupted();
    const std::string tag_name =
        text::UpperAnsi(TrimBlanks(directory_->current().AsText()));
    // A header offset must be a positive multiple of 512, past the directory's own header, with
    // all 1024 bytes inside the file.
    if (tag_name.empty() || at < 0 ||
        at % static_cast<int32_t>(cdx::kUnit) != 0 ||
        at < static_cast<int32_t>(cdx::kTagHeaderSize) ||
        !BlockInFile(at / cdx::kUnit, cdx::kTagHeaderSize)) {
      directory_->ThrowCorrupted();
    }
    // Kept as a block number: offset 3072 becomes block 6.
    found.emplace_back(tag_name, at / static_cast<int32_t>(cdx::kUnit));
  }
  // All names are gathered before any tag header is read, and the directory's cached tree is
  // dropped in between.
  directory_->DiscardTree();
  for (const auto& [tag_name, block] : found) {
    auto tag = std::make_unique<CdxTag>(this, tag_name, block);
    tag->ReadHeader();
    tags_.push_back(std::move(tag));
  }
}

void CdxFile::RemoveFromDirectory(const std::string& name) {
  for (int32_t at = directory_->Position(core::kNavTop); at != 0;
       at = directory_->Position(core::kNavNext)) {
    // Names compare case-insensitively; only the first match is deleted, and no match changes
    // nothing.
    if (text::CompareTextI(TrimBlanks(directory_->current().AsText()), name) ==
        0) {
      directory_->DeleteCurrent();
      break;
    }
  }
  directory_->DiscardTree();
}

IndexTag* CdxFile::AddTag(const std::string& name,
                          const std::string& key_expression,
                          const std::string& for_expression, bool unique,
                          bool ascending) {
  const std::string upper = CheckedTagName(name, cdx::kTagNameLength);
  // Two bytes go to the expressions' NULs: room is 510, so a 500-byte key expression leaves 10 for
  // FOR.
  const size_t room = cdx::kExpressionArea - 2;
  if (key_expression.size() > room) {
    throw core::DbfError(core::Format(core::msg::kTagExpressionTooLong, "Key",
                                      upper.c_str(), static_cast<int>(room)));
  }
  if (for_expression.size() > room - key_expression.size()) {
    throw core::DbfError(
        core::Format(core::msg::kTagExpressionTooLong, "FOR", upper.c_str(),
                     static_cast<int>(room - key_expression.size())));
  }
  ClearCache();
  const IndexTag* existing = FindTag(upper);
  // A tag of the same name is replaced: its directory key and its entry in the tag list go, and
  // its blocks are not reused.
  if (existing != nullptr) {
    RemoveFromDirectory(upper);
    TakeTag(upper);
  }
  const int32_t header = AllocateBlock();
  for (int32_t k = 1; k < kHeaderBlocks; ++k) AllocateBlock();
  const std::vector<uint8_t> zero(cdx::kTagHeaderSize, 0);
  WriteBlock(header, zero.data(), zero.size());
  auto tag = std::make_unique<CdxTag>(this, upper, header);
  tag->DefineTag(key_expression, for_expression, unique, ascending);
  IndexEntry entry;
  entry.SetString(upper);
  // The directory stores the header's byte offset: block 4 is 2048.
  entry.SetRecord(header * static_cast<int32_t>(cdx::kUnit));
  directory_->InsertKey(&entry);
  IndexTag* added = InsertTagByName(std::move(tag));
  modified_ = true;
  return added;
}

bool CdxFile::DeleteTag(const std::string& name) {
  std::unique_ptr<IndexTag> taken = TakeTag(name);
  if (taken == nullptr) return false;
  const std::string upper = taken->name();
  taken.reset();
  ClearCache();
  RemoveFromDirectory(upper);
  modified_ = true;
  // With no tag left the file shrinks to just a new directory.
  if (tags_.empty()) RebuildAll();
  return true;
}

void CdxFile::RebuildAll() {
  struct Definition {
    std::string name, key, condition;
    bool unique, ascending;
  };
  std::vector<Definition> defs;
  for (const auto& t : tags_) {
    defs.push_back({t->name(), t->key_expression(), t->for_expression(),
                    t->unique(), t->ascending()});
  }
  tags_.clear();
  CreateNew();
  for (const Definition& d : defs)
    AddTag(d.name, d.key, d.condition, d.unique, d.ascending);
}

bool CdxFile::UpdateForRecord(int32_t recno, bool appending) {
  const bool changed = IndexFile::UpdateForRecord(recno, appending);
  if (changed && directory_) {
    ++counter_;
    directory_->set_counter(counter_);
    uint8_t buf[4];
    // Written big-endian at offset 8 of the directory header right away, so other users of a
    // shared file see it in ChangedOnDisk.
    core::EncodeBE32(buf, counter_);
    WriteAt(buf, sizeof buf, cdx::kOffCounter);
  }
  return changed;
}

bool CdxFile::ChangedOnDisk() {
  if (!shared() || closed()) return false;
  uint8_t buf[4];
  if (ReadAt(buf, sizeof buf, cdx::kOffCounter) != 4) return false;
  const uint32_t now = core::DecodeBE32(buf);
  if (now == counter_) return false;
  counter_ = now;
  if (directory_) directory_->set_counter(now);
  return true;
}

int32_t CdxFile::AllocateBlock() {
  // Others may have appended to a shared file, so the larger of our position and the file's end
  // wins: next_free_ 10 with 6144 bytes gives block 12.
  if (next_free_ < 0 || shared())
    next_free_ = std::max(next_free_, EndOfFile());
  const int32_t block = next_free_;
  ++next_free_;
  return block;
}

int32_t CdxFile::EndOfFile() {
  const int64_t size = FileSize();
  // Rounds up to whole blocks: 1025 bytes are 3 blocks.
  return static_cast<int32_t>((size + cdx::kUnit - 1) / cdx::kUnit);
}

void CdxFile::Rename(const std::string& new_table_name) {
  // The new stem keeps the current extension, and the current directory when the new name has
  // none: people.dbf turns orders.cdx into people.cdx.
  std::string dir = platform::DirectoryOf(new_table_name);
  if (dir.empty()) dir = platform::DirectoryOf(full_name());
  const std::string stem = platform::StemOf(new_table_name);
  const std::string ext = platform::ExtensionOf(file_name_);
  for (auto& t : tags_) t->DiscardTree();
  if (directory_) directory_->DiscardTree();
  RenameFile(dir + stem + ext);
  file_name_ = stem + ext;
  known_size_ = -1;
  ClearCache();
}

}  // namespace vpdir::index
