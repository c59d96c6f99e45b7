// Fuzz target of the table file and its field access: opens a table made of
// the input bytes and reads everything in it, the way the directory reads a
// table it did not write.
//
// Input: the table file's bytes, optionally followed by kMemoMarker and the
// bytes of its memo file. The memo file gets the name the table's version
// byte asks for (".dbt" for 0x83 and 0x8B, ".fpt" for 0xF5 and 0x30); when
// a memo part is given to a table whose version has no memo file (0x03,
// 0x04), the version byte is replaced by a memo-bearing one chosen by the
// memo part's length, so that memo fields of any table get read.
//
// Each input is opened twice, unshared and shared (the two read paths of
// the table), read-only. Every record is read in physical order with every
// field as text (StringGet) and every memo through MemoSize and MemoRead,
// then the table is walked back from the last record.
//
// A damaged table may fail with core::EngineError (DbfError) anywhere; that
// is caught. Anything else is a finding: a crash or sanitizer report, any
// other exception (it escapes and aborts), a hang, an allocation beyond the
// fuzzer's malloc limit, or one of the checks below (__builtin_trap): a walk
// that ends without error after another number of records than the header
// counts, or a memo longer than its memo file.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "dbf/dbf_fields.h"

namespace {

using vpdir::core::EngineError;
using vpdir::dbf::DbfFields;

constexpr std::string_view kMemoMarker = "\n@@MEMO@@\n";

// DBF_FUZZ_VERBOSE=1 in the environment prints what each input did (for
// triage and for checking that the seeds reach what they are meant to).
bool Verbose() {
  static const bool verbose = getenv("DBF_FUZZ_VERBOSE") != nullptr;
  return verbose;
}

void Note(const char* what, const EngineError& e) {
  if (Verbose()) std::fprintf(stderr, "  %s: %s\n", what, e.what());
}

// The scratch directory of this process: created on first use, removed at
// exit.
class Scratch {
 public:
  Scratch() {
    const char* tmp = getenv("TMPDIR");
    std::string templ =
        std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/dbf_fuzz_XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) {
      std::perror("dbf_fuzz: mkdtemp");
      abort();
    }
    dir_ = buf.data();
    table_ = dir_ + "/t.dbf";
    dbt_ = dir_ + "/t.dbt";
    fpt_ = dir_ + "/t.fpt";
  }
  ~Scratch() {
    unlink(table_.c_str());
    unlink(dbt_.c_str());
    unlink(fpt_.c_str());
    rmdir(dir_.c_str());
  }
  const std::string& table() const { return table_; }
  const std::string& dbt() const { return dbt_; }
  const std::string& fpt() const { return fpt_; }

 private:
  std::string dir_, table_, dbt_, fpt_;
};

Scratch& TheScratch() {
  static Scratch scratch;
  return scratch;
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || (size > 0 && std::fwrite(data, 1, size, f) != size) ||
      std::fclose(f) != 0) {
    std::perror(path.c_str());
    abort();
  }
}

bool IsMemoField(char type, bool vfp) {
  return type == 'M' || type == 'G' || (type == 'B' && !vfp);
}

// Reads the current record: every field as text, every memo whole.
void ReadRecord(DbfFields& t, size_t memo_file_size) {
  const int fields = t.field_count();
  for (int n = 1; n <= fields; ++n) {
    try {
      std::string text = t.StringGet(n);
      if (Verbose())
        std::fprintf(stderr, "  %d.%d %c [%.40s]\n", t.recno(), n,
                     t.FieldType(n), text.c_str());
    } catch (const EngineError& e) {
      Note("field", e);
    }
    if (!IsMemoField(t.FieldType(n), t.is_vfp())) continue;
    try {
      const size_t size = t.MemoSize(n);
      // A memo's length is checked against its file before it sizes
      // anything.
      if (size > memo_file_size) __builtin_trap();
      std::vector<char> buf(size);
      size_t got = size;
      t.MemoRead(n, buf.data(), &got);
      if (got > size) __builtin_trap();
      if (Verbose()) std::fprintf(stderr, "  memo of %zu bytes\n", got);
    } catch (const EngineError& e) {
      Note("memo", e);
    }
  }
}

void ReadTable(const std::string& path, bool shared, size_t memo_file_size) {
  try {
    DbfFields t(path, /*read_write=*/false, shared);
    const int64_t count = t.record_count();
    if (Verbose())
      std::fprintf(stderr, " %s: version %02X, %lld records, %d fields\n",
                   shared ? "shared" : "unshared", t.version(),
                   static_cast<long long>(count), t.field_count());
    int64_t seen = 0;
    t.GetRec(vpdir::core::kNavTop);
    while (!t.eof()) {
      if (++seen > count) __builtin_trap();  // more records than counted
      ReadRecord(t, memo_file_size);
      t.GetRec(vpdir::core::kNavNext);
    }
    // The file does not change under us: a walk that ends without an error
    // has seen every counted record.
    if (seen != count) __builtin_trap();
    if (count == 0) return;
    int64_t back = 1;
    t.GetRec(vpdir::core::kNavBottom);
    for (;;) {
      t.GetRec(vpdir::core::kNavPrevious);
      if (t.bof()) break;
      if (++back > count) __builtin_trap();
    }
    if (back != count) __builtin_trap();
    // Past the end: the record after the last one is the end of the file,
    // the one after that is an error.
    t.GetRec(static_cast<int32_t>(count));
    ReadRecord(t, memo_file_size);
    try {
      t.GetRec(static_cast<int32_t>(count + 2));
      __builtin_trap();
    } catch (const EngineError&) {
    }
  } catch (const EngineError& e) {
    Note(shared ? "shared" : "unshared", e);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Scratch& s = TheScratch();
  unlink(s.dbt().c_str());
  unlink(s.fpt().c_str());

  std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t mark = input.find(kMemoMarker);
  std::string table(input.substr(0, mark));
  size_t memo_size = 0;
  if (mark != std::string_view::npos && !table.empty()) {
    std::string_view memo = input.substr(mark + kMemoMarker.size());
    memo_size = memo.size();
    uint8_t version = static_cast<uint8_t>(table[0]);
    if (version == 0x03 || version == 0x04) {
      static constexpr uint8_t kMemoVersions[] = {0x83, 0x8B, 0xF5, 0x30};
      version = kMemoVersions[memo.size() % 4];
      table[0] = static_cast<char>(version);
      if (version == 0x30 && table.size() > 28) table[28] |= 0x02;
    }
    const std::string* memo_name = nullptr;
    if (version == 0x83 || version == 0x8B) memo_name = &s.dbt();
    if (version == 0xF5 || version == 0x30) memo_name = &s.fpt();
    if (memo_name != nullptr)
      WriteFile(*memo_name, reinterpret_cast<const uint8_t*>(memo.data()),
                memo.size());
  }
  WriteFile(s.table(), reinterpret_cast<const uint8_t*>(table.data()),
            table.size());

  ReadTable(s.table(), /*shared=*/false, memo_size);
  ReadTable(s.table(), /*shared=*/true, memo_size);
  return 0;
}
