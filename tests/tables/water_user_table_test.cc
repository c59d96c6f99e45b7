// The water-user table through the helper layer, end to end: created with
// its schema and the OEM flag, tag IND on INN, thousands of Cyrillic
// records appended, found, skipped, edited, deleted, reindexed with
// duplicates allowed, closed and reopened; and the file read back by
// python3-dbfread (CP866 text) exactly as the layer left it.
#include <stdio.h>
#include <sys/wait.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tables/user_db.h"
#include "tables_test_util.h"
#include "text/codepage.h"

namespace vpdir::tables {
namespace {

using testing::Cp;
using testing::ReadFile;
using testing::TempDir;
using testing::TestUi;
using testing::WriteFile;

constexpr char kSchema[] =
    "INN,C,12,0;NAME,C,200,0;OKPO,C,10,0;OKPF,C,02,0;OKFS,C,02,0;OKVED,C,08,"
    "0;OKONX,C,05,0;OGRN,C,15,0;UADR,C,160,0;FADR,C,160,0;TIP,C,2,0;BVU,C,4,"
    "0;ERR,C,3,0;GUIV,C,6,0;NEW,C,1,0;SOTR,C,20,0;DAT,C,8,0;";
const char* const kFields[] = {"INN",   "NAME", "OKPO", "OKPF", "OKFS", "OKVED",
                               "OKONX", "OGRN", "UADR", "FADR", "TIP",  "BVU",
                               "ERR",   "GUIV", "NEW",  "SOTR", "DAT"};
constexpr int kRecords = 2000;

// Record i; every 50th repeats the INN of the record before it.
std::vector<std::string> Row(int i) {
  const int inn = i % 50 == 49 ? i - 1 : i;
  char innbuf[16], okpo[16], dat[16];
  std::snprintf(innbuf, sizeof innbuf, "%02d%010d", 1 + inn % 95,
                inn * 7919 % 1000000000);
  std::snprintf(okpo, sizeof okpo, "%08d", i);
  std::snprintf(dat, sizeof dat, "2012%02d%02d", 1 + i % 12, 1 + i % 28);
  const char* tip[] = {"ЮЛ", "ИП", "ФЛ"};
  return {innbuf,
          Cp("ООО \"Водоканал-Ёлка\" №" + std::to_string(i)),
          okpo,
          "12",
          "16",
          "36.00.1",
          "",
          std::to_string(1027700000000 + i),
          Cp("г. Москва, ул. Щорса, д. " + std::to_string(i % 300)),
          Cp("пос. Южный, ё-маршрут " + std::to_string(i)),
          Cp(tip[i % 3]),
          "1203",
          i % 7 == 0 ? Cp("ИО") : "",
          "",
          "",
          Cp("Иванов И.И."),
          dat};
}

std::string RunPython(const std::string& dir, const std::string& script) {
  WriteFile(dir + "/read.py", script);
  const std::string cmd = "cd '" + dir + "' && /usr/bin/python3 read.py 2>&1";
  std::string out;
  FILE* pipe = popen(cmd.c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  pclose(pipe);
  return out;
}

TEST(WaterUserTableTest, RoundTripThroughTheHelperLayer) {
  TempDir dir;
  TestUi ui;
  UserDb db;
  const std::string file = dir.File("INN.DBF");
  std::string schema = kSchema;
  ASSERT_TRUE(db.TableService(UserDb::kCreate, file, schema, "IND", "INN",
                              /*silent=*/true, /*oem=*/true));
  EXPECT_EQ(static_cast<uint8_t>(ReadFile(file)[29]), 0x26);
  // The expected contents by record number.
  std::map<int, std::vector<std::string>> records;
  std::set<std::string> distinct_inns;

  db.SelectArea(1);
  ASSERT_TRUE(db.OpenTable(file, "IND"));
  for (int i = 0; i < kRecords; ++i) {
    records[i + 1] = Row(i);
    distinct_inns.insert(records[i + 1][0]);
    db.AppendRecord(records[i + 1], true);
  }
  // The tag was built unique: one entry per INN until the reindex.
  int walked = 0;
  std::string previous;
  for (db.GoTop(); !db.AtEnd(); db.SkipRecords(1)) {
    const std::string inn = db.GetFieldText("INN");
    EXPECT_LT(previous, inn);
    previous = inn;
    ++walked;
  }
  EXPECT_EQ(walked, static_cast<int>(distinct_inns.size()));

  // Find, skip, edit.
  const std::vector<std::string> target = Row(1234);
  ASSERT_TRUE(db.FindKey(target[0], false, true));
  EXPECT_EQ(db.GetFieldText("NAME"), target[1]);
  const std::string renamed = Cp("ЗАО \"Щука и Ёж\"");
  db.SetFieldText("NAME", renamed, true);
  records[1235][1] = renamed;
  EXPECT_EQ(db.SkipRecords(1), 1);
  const std::string next_inn = db.GetFieldText("INN");
  EXPECT_LT(target[0], next_inn);
  // Delete two records found by INN.
  for (int i : {10, 1990}) {
    ASSERT_TRUE(db.FindKey(Row(i)[0], false, true));
    ASSERT_EQ(db.GetFieldText("NAME"), records[i + 1][1]);
    db.DeleteRecord();
    records.erase(i + 1);
  }
  EXPECT_TRUE(db.CloseTable());

  // Reindex with duplicates allowed, then reopen.
  EXPECT_TRUE(db.BuildIndexTag(file, "IND", "INN", true));
  ASSERT_TRUE(db.OpenTable(file, "IND"));
  std::vector<std::string> inns;
  for (db.GoTop(); !db.AtEnd(); db.SkipRecords(1))
    inns.push_back(db.GetFieldText("INN"));
  EXPECT_EQ(inns.size(), records.size());
  EXPECT_TRUE(std::is_sorted(inns.begin(), inns.end()));
  ASSERT_TRUE(db.FindKey(target[0], true, false));
  EXPECT_EQ(db.GetFieldText("NAME"), renamed);
  EXPECT_TRUE(db.CloseTable());
  EXPECT_TRUE(ui->Messages().empty());

  // python3-dbfread: the live records in physical order, as CP866 text.
  std::string script =
      "from dbfread import DBF\n"
      "t = DBF('INN.DBF', encoding='cp866', char_decode_errors='strict')\n"
      "print(','.join(f.name + ':' + f.type + str(f.length) "
      "for f in t.fields))\n"
      "for r in t:\n"
      "    print('\\t'.join(r.values()))\n";
  const std::string out = RunPython(dir.path(), script);
  std::string expected;
  for (int i = 0; i < 17; ++i) {
    static const int widths[] = {12,  200, 10, 2, 2, 8, 5,  15, 160,
                                 160, 2,   4,  3, 6, 1, 20, 8};
    expected += std::string(i ? "," : "") + kFields[i] + ":C" +
                std::to_string(widths[i]);
  }
  expected += "\n";
  for (const auto& [recno, row] : records) {
    for (size_t i = 0; i < row.size(); ++i)
      expected += (i ? "\t" : "") + text::Cp1251ToUtf8(row[i]);
    expected += "\n";
  }
  EXPECT_EQ(out.substr(0, 500), expected.substr(0, 500));
  EXPECT_TRUE(out == expected) << "python3-dbfread read other records";
}

}  // namespace
}  // namespace vpdir::tables
