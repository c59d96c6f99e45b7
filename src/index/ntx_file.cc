#include "index/ntx_file.h"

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

void NtxFile::MarkRebuilt(IndexTag* tag) {
  static_cast<NtxTag*>(tag)->CountChange();
}

}  // namespace vpdir::index
