/*
 * Opens or creates an NTX file through SingleTagFile with the NTX page size and expression limits,
 * and MakeTag supplies its one NtxTag. For a shared file, ChangedOnDisk rereads the two-byte
 * change counter at offset 2 and adopts it, so one change is reported once. MarkRebuilt raises
 * that counter through the tag.
 */
#include "index/ntx_file.h"

#include "core/bytes.h"
#include "index/ntx_format.h"

namespace vpdir::index {

std::string NtxFile::ResolveName(IndexTable* table, const std::string& name) {
  return ResolveIndexName(table, name, ".ntx");
}

NtxFile::NtxFile(IndexTable* table, const std::string& name, bool create,
                 bool overwrite, bool read_write, bool shared)
    : SingleTagFile(table, ResolveName(table, name), read_write || create,
                    shared,
                    {ntx::kPageSize, ntx::kKeyExpressionMax,
                     ntx::kForExpressionMax, false}) {
  OpenOrCreate(create, overwrite, Rules());
}

NtxFile::~NtxFile() { CloseQuietly(); }

std::unique_ptr<IndexTag> NtxFile::MakeTag(const std::string& name) {
  return std::make_unique<NtxTag>(this, name);
}

bool NtxFile::ChangedOnDisk() {
  NtxTag* t = tag();
  if (!shared() || closed() || t == nullptr) return false;
  uint8_t buf[2];
  // A short read counts as no change.
  if (ReadAt(buf, sizeof buf, ntx::kOffVersion) != 2) return false;
  const uint16_t now = core::DecodeLE16(buf);
  if (now == t->change_counter()) return false;
  t->set_change_counter(now);
  return true;
}

void NtxFile::MarkRebuilt(IndexTag* tag) {
  static_cast<NtxTag*>(tag)->CountChange();
}

}  // namespace vpdir::index
