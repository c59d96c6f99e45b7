// The one place that knows which index file formats exist: the record
// handler, the dataset and the command-line tool open and create every
// index file through OpenIndexFile, and a new format is one more line in
// the table of index_factory.cc.
#ifndef VPDIR_INDEX_INDEX_FACTORY_H_
#define VPDIR_INDEX_INDEX_FACTORY_H_

#include <memory>
#include <optional>
#include <string>

#include "index/index_file.h"

namespace vpdir::index {

class IndexTable;

enum class IndexFormat { kMdx, kCdx, kNdx, kNtx };

// How an index file is opened.
struct IndexOpenMode {
  bool create = false;     // make the file when it does not exist
  bool overwrite = false;  // make it new even when it exists
  bool read_write = true;
  bool shared = true;
};

// The format of the file full_name: by its extension (.mdx, .cdx, .ndx,
// .ntx in any letter case); a file with another extension by what its
// header says. Nothing when neither tells.
std::optional<IndexFormat> IndexFormatOf(const std::string& full_name);

// Whether files of the format hold several tags (MDX, CDX); a file of a
// single-tag format (NDX, NTX) holds one tag named after the file.
bool HoldsSeveralTags(IndexFormat format);

// Opens or creates the index file full_name for table (not owned; outlives
// the file) in its format, or in format when one is given (a temporary
// name tells none). "Index file %s is of a kind that is not supported"
// when the format is unknown or not built; otherwise the format's own
// errors.
std::unique_ptr<IndexFile> OpenIndexFile(
    IndexTable* table, const std::string& full_name, const IndexOpenMode& mode,
    std::optional<IndexFormat> format = std::nullopt);

}  // namespace vpdir::index

#endif  // VPDIR_INDEX_INDEX_FACTORY_H_
