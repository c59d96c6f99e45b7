#include "index/index_factory.h"

#include <cstdint>

#include "core/bytes.h"
#include "core/errors.h"
#include "index/cdx_file.h"
#include "index/cdx_format.h"
#include "index/mdx_file.h"
#include "index/mdx_format.h"
#include "index/ndx_file.h"
#include "index/ntx_file.h"
#include "platform/file.h"
#include "platform/path_names.h"
#include "text/codepage.h"

namespace vpdir::index {
namespace {

using core::DbfError;
using core::Format;
namespace msg = core::msg;

using Opener = std::unique_ptr<IndexFile> (*)(IndexTable* table,
                                              const std::string& full_name,
                                              const IndexOpenMode& mode);

template <class File>
std::unique_ptr<IndexFile> OpenAs(IndexTable* table,
                                  const std::string& full_name,
                                  const IndexOpenMode& mode) {
  return std::make_unique<File>(table, full_name, mode.create, mode.overwrite,
                                mode.read_write, mode.shared);
}

// Whether the first bytes of a file are an MDX header: version 2, blocks
// a whole number of 512-byte units, and tag-table entries of 32 bytes.
bool LooksLikeMdx(const uint8_t* p) {
  const uint16_t units = core::DecodeLE16(p + mdx::kOffBlockUnits);
  const uint16_t size = core::DecodeLE16(p + mdx::kOffBlockSize);
  return p[mdx::kOffVersion] == mdx::kVersion && units > 0 &&
         size == units * 512u &&
         core::DecodeLE16(p + mdx::kOffEntryLength) == mdx::kTagEntrySize;
}

// Whether the first bytes of a file are a CDX directory header: a root at
// a whole 512-byte offset past the header, tag-name keys of 10 bytes and
// the directory option.
bool LooksLikeCdx(const uint8_t* p) {
  const uint32_t root = core::DecodeLE32(p + cdx::kOffRoot);
  return root >= cdx::kTagHeaderSize && root % cdx::kUnit == 0 &&
         core::DecodeLE16(p + cdx::kOffKeyLength) == cdx::kTagNameLength &&
         (p[cdx::kOffOptions] & cdx::kOptDirectory) != 0;
}

struct FormatEntry {
  IndexFormat format;
  const char* extension;  // upper case, with its dot
  bool several_tags;
  Opener open;                               // null: the format is not built
  bool (*recognise)(const uint8_t* header);  // null: by extension only
};

// Every index format. Invariant: one entry per IndexFormat.
constexpr FormatEntry kFormats[] = {
    {IndexFormat::kMdx, ".MDX", true, OpenAs<MdxFile>, LooksLikeMdx},
    {IndexFormat::kCdx, ".CDX", true, OpenAs<CdxFile>, LooksLikeCdx},
    {IndexFormat::kNdx, ".NDX", false, OpenAs<NdxFile>, nullptr},
    {IndexFormat::kNtx, ".NTX", false, OpenAs<NtxFile>, nullptr},
};

// Bytes of a header that recognise() looks at.
constexpr size_t kSniffBytes = 64;

const FormatEntry& EntryOf(IndexFormat format) {
  for (const FormatEntry& e : kFormats)
    if (e.format == format) return e;
  return kFormats[0];  // unreachable: every format has its entry
}

}  // namespace

std::optional<IndexFormat> IndexFormatOf(const std::string& full_name) {
  const std::string ext = text::UpperAnsi(platform::ExtensionOf(full_name));
  for (const FormatEntry& e : kFormats)
    if (ext == e.extension) return e.format;
  platform::File f;
  if (f.Open(full_name, platform::Access::kReadOnly,
             platform::Share::kShared) != 0)
    return std::nullopt;
  uint8_t header[kSniffBytes];
  if (f.ReadAt(header, sizeof header, 0) != static_cast<int64_t>(kSniffBytes))
    return std::nullopt;
  for (const FormatEntry& e : kFormats)
    if (e.recognise != nullptr && e.recognise(header)) return e.format;
  return std::nullopt;
}

bool HoldsSeveralTags(IndexFormat format) {
  return EntryOf(format).several_tags;
}

std::unique_ptr<IndexFile> OpenIndexFile(IndexTable* table,
                                         const std::string& full_name,
                                         const IndexOpenMode& mode,
                                         std::optional<IndexFormat> format) {
  if (!format) format = IndexFormatOf(full_name);
  if (!format || EntryOf(*format).open == nullptr)
    throw DbfError(Format(msg::kIndexKindUnsupported, full_name.c_str()));
  return EntryOf(*format).open(table, full_name, mode);
}

}  // namespace vpdir::index
