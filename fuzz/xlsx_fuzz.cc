// Fuzz target of the .xlsx reader: opens a workbook made of the input and
// reads every cell the import could ask for, on every sheet.
//
// Input, one of two forms:
//  - bytes that begin with "PK": the workbook file as it is (the ZIP layer
//    and whatever of the parts survives the mutation and its CRC);
//  - otherwise parts of a package, each a line with the part's name, then
//    its content, then kPartMarker; the target stores them, uncompressed,
//    in a new ZIP package, so that mutations reach the XML parts whole.
//
// A workbook that cannot be read gives nullptr or a failed SelectSheet;
// anything else is a finding: a crash or sanitizer report, an escaped
// exception, a hang, an allocation beyond the fuzzer's malloc limit.
#include <unistd.h>
#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/workbook.h"
#include "app/xlsx_workbook.h"

namespace {

constexpr std::string_view kPartMarker = "\n@@PART@@\n";
// The cells the import reads: the first columns of the first rows.
constexpr int kRows = 40;
constexpr int kColumns = 16;
// Where the cells' lengths go, so that the reads are not optimised away.
volatile size_t g_sink = 0;

const std::string& ScratchName() {
  static const std::string name =
      "/tmp/xlsx_fuzz." + std::to_string(getpid()) + ".xlsx";
  return name;
}

bool WriteRaw(const std::string& name, std::string_view bytes) {
  FILE* f = std::fopen(name.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = bytes.empty() ||
                  std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

// The parts of the input as a stored (uncompressed) ZIP package.
bool WritePackage(const std::string& name, std::string_view input) {
  int error = 0;
  zip_t* zip = zip_open(name.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (zip == nullptr) return false;
  // libzip reads the buffers when the package is closed.
  std::vector<std::string> contents;
  contents.reserve(input.size() / kPartMarker.size() + 1);
  while (!input.empty()) {
    size_t end = input.find(kPartMarker);
    std::string_view part = input.substr(0, end);
    input = end == std::string_view::npos
                ? std::string_view()
                : input.substr(end + kPartMarker.size());
    const size_t eol = part.find('\n');
    if (eol == std::string_view::npos || eol == 0) continue;
    const std::string part_name(part.substr(0, eol));
    contents.emplace_back(part.substr(eol + 1));
    zip_source_t* source = zip_source_buffer(zip, contents.back().data(),
                                             contents.back().size(), 0);
    if (source == nullptr) continue;
    const zip_int64_t index =
        zip_file_add(zip, part_name.c_str(), source, ZIP_FL_OVERWRITE);
    if (index < 0) {
      zip_source_free(source);
      continue;
    }
    zip_set_file_compression(zip, static_cast<zip_uint64_t>(index),
                             ZIP_CM_STORE, 0);
  }
  if (zip_close(zip) != 0) {
    zip_discard(zip);
    return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string& name = ScratchName();
  unlink(name.c_str());
  const bool written = input.substr(0, 2) == "PK" ? WriteRaw(name, input)
                                                  : WritePackage(name, input);
  if (!written) return 0;
  std::unique_ptr<vpdir::app::Workbook> book =
      vpdir::app::OpenXlsxWorkbook(name);
  if (book == nullptr) return 0;
  // A few sheets beyond the count too: they must fail, not crash.
  for (int sheet = -1; sheet <= book->sheet_count() + 1; ++sheet) {
    if (!book->SelectSheet(sheet)) continue;
    for (int r = 0; r <= kRows; ++r) {
      for (int c = 0; c <= kColumns; ++c)
        g_sink = g_sink + book->CellText(r, c).size();
    }
  }
  unlink(name.c_str());
  return 0;
}
