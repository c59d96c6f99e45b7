// A working directory as the calling program leaves it for the directory
// program, for the benchmarks of the program itself: tarnel.ini, INN.DBF
// with generated records and inn.mdx with tag IND.
#ifndef VPDIR_BENCH_BENCH_DIRECTORY_H_
#define VPDIR_BENCH_BENCH_DIRECTORY_H_

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "app/import_sheet.h"
#include "bench_random.h"
#include "bench_setup.h"
#include "core/bytes.h"
#include "tables/user_db.h"
#include "text/codepage.h"

namespace vpdir::bench {

class WorkDirectory {
 public:
  // A fresh directory /tmp/<prefix>XXXXXX holding `records` water users
  // (bench_random.h), in the DOS code page as the import writes them.
  WorkDirectory(const std::string& prefix, int records) : dir_(prefix) {
    const std::string table = path() + "/INN.DBF";
    tables::UserDb db;
    std::string schema = app::kInnSchema;
    if (!db.TableService(tables::UserDb::kCreate, table, schema, "", "", true,
                         true))
      std::abort();
    std::string header;
    {
      std::ifstream in(table, std::ios::binary);
      header.assign(std::istreambuf_iterator<char>(in), {});
    }
    header.resize(core::DecodeLE16(header.data() + 8));
    core::EncodeLE32(header.data() + 4, static_cast<uint32_t>(records));
    // The records go straight into the file after the header.
    std::ofstream out(table, std::ios::binary | std::ios::trunc);
    out << header;
    WaterUsers users(20121108);
    WaterUser w;
    for (int i = 0; i < records; ++i) {
      users.Next(&w);
      out << text::AnsiToOem(RecordImage(w));
    }
    out << '\x1A';
    out.close();
    db.BuildIndexTag(table, "IND", "INN", true);
    std::ofstream(path() + "/tarnel.ini", std::ios::binary)
        << "[PATH]\r\nSP=" << path()
        << "\r\n[SAVE]\r\nBVU=-1\r\nOVR=-1\r\nSOTR=\r\n[EXIT]\r\nBR=\r\n";
  }

  const std::string& path() const { return dir_.path(); }

 private:
  ScratchDir dir_;
};

}  // namespace vpdir::bench

#endif  // VPDIR_BENCH_BENCH_DIRECTORY_H_
