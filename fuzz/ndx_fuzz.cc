// Fuzz target of the NDX index format: opens an NDX file made of the
// input bytes over the small table of index_fuzz_harness.h, works its tag
// (walks, seeks, ranges, matches), keeps it current through an append and
// replaces (insertion with splits, deletion), works it again and at times
// rebuilds it.
//
// A damaged file may fail with core::EngineError anywhere; that is caught.
// Anything else is a finding: a crash or sanitizer report, any other
// exception, a hang, or an allocation beyond the fuzzer's malloc limit.
#include <cstddef>
#include <cstdint>

#include "index/ndx_file.h"
#include "index_fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vpdir_fuzz;
  WriteInput("t.ndx", data, size);
  FuzzTable table(TheScratch().dir() + "/t.dbf");
  table.set_exact(size % 2 == 0);
  try {
    vpdir::index::NdxFile file(&table, "t.ndx", /*create=*/false,
                               /*overwrite=*/false, /*read_write=*/true,
                               /*shared=*/size % 3 == 0);
    RunFile(&file, &table, size);
  } catch (const EngineError& e) {
    Note("open", e);
  }
  return 0;
}
