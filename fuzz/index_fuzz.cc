// Fuzz target of the index engine: opens an MDX or CDX file made of the
// input bytes (CDX when its header looks like a CDX directory, else MDX)
// over a small table held in memory, then works every tag: walks it
// both ways, seeks, ranges and matches, and keeps it current through an
// append and replaces of records (insertion with splits, deletion), then
// walks again; at the end every tag is rebuilt.
//
// The table has the fields the seeds' tags use (K C100, INN C12, N N10.2,
// D D8, F C1, TEST1 C50, TEST2 N10) and twelve records; a tag whose key
// expression names anything else fails to compile, which is a clean error.
//
// A damaged file may fail with core::EngineError anywhere; that is caught.
// Anything else is a finding: a crash or sanitizer report, any other
// exception (it escapes and aborts), a hang, or an allocation beyond the
// fuzzer's malloc limit. (A tree whose interior entries share children may
// yield an entry many times; walks stop after a bound.)
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "index/index_factory.h"
#include "index_fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vpdir_fuzz;
  using vpdir::index::IndexFormat;
  // The format by what the header says (an extension would decide it).
  const std::string probe = WriteInput("t.idx", data, size);
  const bool cdx = vpdir::index::IndexFormatOf(probe) == IndexFormat::kCdx;
  unlink(probe.c_str());
  const std::string path = WriteInput(cdx ? "t.cdx" : "t.mdx", data, size);
  FuzzTable table(TheScratch().dir() + "/t.dbf");
  table.set_exact(size % 2 == 0);
  try {
    vpdir::index::IndexOpenMode mode;
    mode.shared = size % 3 == 0;
    std::unique_ptr<vpdir::index::IndexFile> file = vpdir::index::OpenIndexFile(
        &table, path, mode, cdx ? IndexFormat::kCdx : IndexFormat::kMdx);
    RunFile(file.get(), &table, size);
  } catch (const EngineError& e) {
    Note("open", e);
  }
  return 0;
}
