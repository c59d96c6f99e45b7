/*
 * Opens or creates an NDX file through SingleTagFile, using the NDX block size and key expression
 * limit. The resolved name gains ".ndx" when needed. The file's one tag is made as an NdxTag.
 */
#include "index/ndx_file.h"

#include <limits>

#include "index/ndx_format.h"

namespace vpdir::index {

std::string NdxFile::ResolveName(IndexTable* table, const std::string& name) {
  return ResolveIndexName(table, name, ".ndx");
}

NdxFile::NdxFile(IndexTable* table, const std::string& name, bool create,
                 bool overwrite, bool read_write, bool shared)
    : SingleTagFile(table, ResolveName(table, name), read_write || create,
                    shared,
                    {ndx::kBlockSize, ndx::kKeyExpressionMax,
                     std::numeric_limits<size_t>::max(), true}) {
  // The name has already been resolved by the time the base class is constructed.
  OpenOrCreate(create, overwrite, Rules());
}

NdxFile::~NdxFile() { CloseQuietly(); }

std::unique_ptr<IndexTag> NdxFile::MakeTag(const std::string& name) {
  return std::make_unique<NdxTag>(this, name);
}

}  // namespace vpdir::index
