/*
 * Runs ImportSheet in a prepared working directory and checks what it leaves behind: the records
 * of INN.DBF, the tag IND and whether it is unique, the table's language byte, the messages shown
 * and the returned ImportSheetResult. Workbooks come either from the sample generator, whose
 * expect.tsv gives the wanted row values and end row, or from WriteSheet with rows built by
 * WaterUser. Each failure case starts from a fresh UserDb with the table, index and workbook
 * removed. The last test shows that an existing table is left alone unless its index is missing.
 */
#include "app/import_sheet.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "editor_test_util.h"
#include "support/file_bytes.h"
#include "tables/dbf_data_set.h"

namespace vpdir::app {
namespace {

using test_support::ReadFile;
using testing::Cell;
using testing::ReadExpectedRows;
using testing::Record;
using testing::Sheet;
using testing::U;
using testing::W;

// A row of 14 cells: INN, NAME, ..., TIP in 1-11, the short name in 14.
std::vector<Cell> WaterUser(Cell inn, const std::string& name,
                            const std::string& tip,
                            const std::string& short_name) {
  // Cells that are not set keep Cell's default value.
  std::vector<Cell> row(14);
  row[0] = inn;
  row[1] = name;
  row[10] = tip;
  row[13] = short_name;
  return row;
}

class ImportSheetTest : public testing::ScenarioTest {
 protected:
  bool TagUnique() {
    std::string text;
    // Asks the table service whether tag IND of INN.DBF is unique; the text out-parameter is not
    // examined.
    return db().TableService(tables::UserDb::kTagUnique, table(), text, kInnTag,
                             "", false, false);
  }
  // Byte 29 of a dBASE table header is its language driver byte, which marks the table's code
  // page.
  uint8_t LanguageByte() { return ReadFile(table()).at(29); }
};

// The generator's workbook, imported into a new directory: every data row
// a record with the values the sheet gives, in sheet order; the table
// marked OEM with a unique tag IND; the workbook untouched.
TEST_F(ImportSheetTest, GeneratedWorkbookBecomesTheDirectory) {
  const std::string expect = dir_ + "/expect.tsv";
  Generate(testing::ShellQuote(book()) +
           " --count 400 --seed 11 --unknown-bvu 2 --expect " +
           testing::ShellQuote(expect));
  const std::string workbook_before = ReadFile(book());

  std::vector<std::vector<std::string>> want;
  int end_row = 0;
  // Each wanted row starts with its sheet row number, followed by the 13 field values; end_row is
  // the second count that the final message reports.
  ASSERT_NO_FATAL_FAILURE(ReadExpectedRows(expect, &want, &end_row));

  const ImportSheetResult result = ImportSheet(db(), state_);
  EXPECT_TRUE(result.table_created);
  EXPECT_TRUE(result.rows_read);
  EXPECT_FALSE(result.index_built);  // the creation made inn.mdx
  EXPECT_EQ(result.rows.appended, static_cast<int>(want.size()));
  EXPECT_EQ(state_.start_dir, dir_);
  EXPECT_EQ(db().area(1), nullptr);  // closed after the walk

  std::vector<std::string> want_messages;
  for (const auto& w : want) {
    // Column 12 of a wanted row is BVU. The generator's unknown short name leaves it empty and
    // gives one message for each such row, in sheet order.
    if (w[12].empty()) want_messages.push_back("Не найдено БВУ: ЦЕНТРБВУ");
  }
  want_messages.push_back("*** Обработка закончена. " +
                          std::to_string(want.size()) + " / " +
                          std::to_string(end_row) + " строк.");
  EXPECT_EQ(Messages(), want_messages);

  const std::vector<Record> records = Records();
  ASSERT_EQ(records.size(), want.size());
  // The first 13 fields hold the sheet's values, cut to their widths.
  const size_t kWidths[13] = {12, 200, 10, 2, 2, 8, 5, 15, 160, 160, 2, 4, 3};
  for (size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE("sheet row " + want[i][0]);
    for (size_t f = 0; f < 13; ++f) {
      const std::string& name = testing::InnFields()[f];
      // Widths count Windows-1251 bytes, one per character, so the cut is made before converting
      // back to UTF-8. Trailing blanks are dropped because the values read back have none.
      std::string cut = W(want[i][f + 1]).substr(0, kWidths[f]);
      cut.erase(cut.find_last_not_of(' ') + 1);
      EXPECT_EQ(records[i].at(name), U(cut)) << name;
    }
    for (const char* f : {"GUIV", "NEW", "SOTR", "DAT"}) {
      EXPECT_EQ(records[i].at(f), "") << f;
    }
  }
  // The language byte must carry the OEM mark.
  EXPECT_EQ(LanguageByte(), tables::UserDb::kOemLanguage);
  EXPECT_TRUE(TagUnique());
  EXPECT_EQ(ReadFile(book()), workbook_before);
}

// Without "ИНН.xls" the directory is built from "ИНН.xlsx" alike.
TEST_F(ImportSheetTest, XlsxWorkbookBecomesTheDirectory) {
  const std::string xlsx = dir_ + "/ИНН.xlsx";
  const std::string expect = dir_ + "/expect.tsv";
  Generate(testing::ShellQuote(xlsx) + " --count 60 --seed 5 --expect " +
           testing::ShellQuote(expect));
  std::vector<std::vector<std::string>> want;
  int end_row = 0;
  ASSERT_NO_FATAL_FAILURE(ReadExpectedRows(expect, &want, &end_row));

  const ImportSheetResult result = ImportSheet(db(), state_);
  EXPECT_TRUE(result.rows_read);
  EXPECT_EQ(result.rows.end_row, end_row);
  const std::vector<Record> records = Records();
  ASSERT_EQ(records.size(), want.size());
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].at("INN"), want[i][1]);
    EXPECT_EQ(records[i].at("NAME"), want[i][2]);
    EXPECT_EQ(records[i].at("ERR"), want[i][13]);
  }
}

// The fields as stored: cut to their widths, everything else exact.
TEST_F(ImportSheetTest, RowsAndTheirMarks) {
  WriteSheet({
      {std::string("ИНН"), std::string("Наименование")},
      {1.0, 2.0, 3.0},
      WaterUser(7707083893.0, "ООО Ромашка", "ЮЛ", "Амурбву"),
      WaterUser(std::string("77-0708389"), "ООО Дефис", "ЮЛ", "нлбву"),
      WaterUser(std::string("7707083894"), "ООО Ошибка", "ЮЛ", "КУББВУ"),
      WaterUser(std::string("123456789047"), "ИП Петров", "ИП", "ЦЕНТРБВУ"),
      WaterUser(std::string("123456789047"), "Петров П.П.", "ФЛ", ""),
      WaterUser(std::string("7707083893"), "ООО Ромашка", "ЮЛ", "МОБВУ"),
  });
  ImportSheet(db(), state_);
  // ЦЕНТРБВУ is not in the short-name map and the empty short name finds nothing, so each gives a
  // message; short names in lower case are still found.
  EXPECT_EQ(Messages(), (std::vector<std::string>{
                            "Не найдено БВУ: ЦЕНТРБВУ", "Не найдено БВУ:",
                            "*** Обработка закончена. 6 / 13 строк."}));
  struct Want {
    const char* inn;
    const char* bvu;
    const char* err;
  } want[] = {
      {"7707083893", "0100", ""},
      // Not all digits: it fails its check and the import goes on.
      {"77-0708389", "1300", "И"},
      {"7707083894", "1000", "И"},
      {"123456789047", "", ""},
      {"123456789047", "", ""},
      {"7707083893", "1200", ""},
  };
  const std::vector<Record> records = Records();
  // The two heading rows give no record: the six water-user rows give the six records, in sheet
  // order.
  ASSERT_EQ(records.size(), std::size(want));
  for (size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(records[i].at("INN"), want[i].inn);
    EXPECT_EQ(records[i].at("BVU"), want[i].bvu);
    EXPECT_EQ(records[i].at("ERR"), want[i].err);
  }
  // The unique tag holds the first record of each INN.
  EXPECT_EQ(Records("IND").size(), 4u);
}

TEST_F(ImportSheetTest, FailuresLeaveTheNewTableEmptyAndOpen) {
  struct Case {
    const char* what;
    std::string workbook;  // bytes of ИНН.xls; empty: no file
    int sheets;            // >0: a generated workbook with that many sheets
    std::string message;
  } cases[] = {
      {"no workbook", "", 0,
       "Не найден файл " + dir_ + "/ИНН.xls !!! Обработка прекращена!!!"},
      {"not a workbook", std::string(4096, 'x'), 0,
       "Отсутствует или невозможно создать объект MS EXCEL !"},
      {"three worksheets", "", 3,
       "Отсутствует или невозможно создать объект MS EXCEL !"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh UserDb and the removed files make each case start with no table, index or workbook,
    // since the previous case leaves them open and in place.
    db_ = std::make_unique<tables::UserDb>();
    std::filesystem::remove(table());
    std::filesystem::remove(index());
    std::filesystem::remove(book());
    ui_.ClearCalls();
    // With empty bytes and no sheets, no workbook is written at all.
    if (!c.workbook.empty()) std::ofstream(book()) << c.workbook;
    // A generated workbook with three worksheets is refused with the same message as bytes that
    // are not a workbook.
    if (c.sheets > 0) {
      WriteSheet({WaterUser(7707083893.0, "ООО Ромашка", "ЮЛ", "МОБВУ")},
                 c.sheets);
    }
    const ImportSheetResult result = ImportSheet(db(), state_);
    EXPECT_TRUE(result.table_created);
    EXPECT_FALSE(result.rows_read);
    EXPECT_FALSE(result.index_built);
    EXPECT_EQ(Messages(), std::vector<std::string>{c.message});
    // The created table stays open and current in area 1, empty, and inn.mdx is on disk.
    ASSERT_NE(db().area(1), nullptr);
    EXPECT_EQ(db().current_area(), 1);
    db().GoTop();
    EXPECT_TRUE(db().AtEnd());
    EXPECT_TRUE(std::filesystem::exists(index()));
  }
}

// A table that exists is never imported into; only a missing inn.mdx is
// built, with duplicates allowed.
TEST_F(ImportSheetTest, ExistingTableOnlyGetsAMissingIndex) {
  MakeTable({{{"INN", "7707083893"}, {"NAME", "ООО Ромашка"}},
             {{"INN", "7707083893"}, {"NAME", "ООО Лютик"}}},
            /*reindexed=*/false);
  db().CloseTable();
  WriteSheet(
      {WaterUser(std::string("0323000001"), "ЗАО Байкал", "ЮЛ", "БАЙКАЛ")});
  ImportSheetResult result = ImportSheet(db(), state_);
  EXPECT_FALSE(result.table_created);
  EXPECT_FALSE(result.index_built);
  // The sheet's row is not imported into the existing table, and no message is shown.
  EXPECT_EQ(Messages(), std::vector<std::string>());
  EXPECT_EQ(Records().size(), 2u);
  EXPECT_TRUE(TagUnique());

  std::filesystem::remove(index());
  result = ImportSheet(db(), state_);
  EXPECT_FALSE(result.table_created);
  // With inn.mdx removed, only the index is rebuilt, this time allowing duplicates, so IND walks
  // both records and is no longer unique.
  EXPECT_TRUE(result.index_built);
  EXPECT_EQ(Messages(), std::vector<std::string>());
  EXPECT_EQ(Records("IND").size(), 2u);
  EXPECT_FALSE(TagUnique());
}

}  // namespace
}  // namespace vpdir::app
