/*
 * Tests the workbook import. Each test writes a workbook into a temporary directory with the
 * sample generator, runs ImportWorkbookRows under a scripted UI that records its messages, and
 * compares the rows, the result's status, count and end row, and the messages with what the sheet
 * should yield. The parameterised suite runs every case on both .xls and .xlsx. XlsxTest covers
 * matters of .xlsx only: which file wins when an .xls lies beside it, a package from another
 * writer, and damaged packages. Some tests open a Workbook directly to check sheet selection and
 * the text of single cells.
 */
#include "app/workbook.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "core/scripted_ui.h"
#include "scenario_test_util.h"
#include "support/temp_dir.h"
#include "text/codepage.h"
#include "workbook_util.h"

namespace vpdir::app {
namespace {

using testing::Cell;
using testing::DateCell;
using testing::GenerateWorkbook;
using testing::ReadExpectedRows;
using testing::Sheet;
using testing::ShellQuote;
using testing::U;
using testing::W;
using testing::WriteSheetWorkbook;

// A row of 14 cells: INN, NAME, ..., TIP in 1-11, the short name in 14.
std::vector<Cell> WaterUser(Cell inn, const std::string& tip,
                            const std::string& short_name) {
  // All 14 cells start empty (monostate); only index 0 (column 1, INN), 1 (name), 10 (column 11,
  // TIP) and 13 (column 14, short name) are filled.
  std::vector<Cell> row(14);
  row[0] = inn;
  row[1] = std::string("ООО \"Водоканал\"");
  row[10] = tip;
  row[13] = short_name;
  return row;
}

// Gives each test its own temporary directory and the workbook path inside it, and wraps writing a
// sheet and running the import with its UI captured.
class WorkbookFixture : public ::testing::Test {
 protected:
  // `extension`: ".xls" or ".xlsx", the format the tests write.
  explicit WorkbookFixture(const std::string& extension)
      : extension_(extension), book_(dir_ + "/ИНН" + extension) {}

  // Runs the sample workbook generator with Debian's Python.
  void Generate(const std::string& args) { GenerateWorkbook(args); }
  // The rows go on the fourth sheet of `sheets`. cells.json in the same directory is overwritten
  // on every call, so tests can write again in a loop.
  void WriteSheet(const Sheet& rows, int sheets = 4,
                  const std::string& base_name = "ИНН",
                  const std::string& more_args = "") {
    WriteSheetWorkbook(dir_ + "/" + base_name + extension_, rows, sheets,
                       dir_ + "/cells.json", more_args);
  }

  // The import's rows and messages.
  ImportResult Import(std::vector<ImportRow>* rows,
                      std::vector<std::string>* messages) {
    // ScopedUi routes the import's UI calls to `ui` for this scope only; each call of Import
    // starts with a fresh recorder.
    core::ScriptedUi ui;
    core::ScopedUi scope(&ui);
    // The import is given the directory, not the file: it looks for the workbook there itself (see
    // FailurePaths and TakenOnlyWithoutAnXls).
    const ImportResult result = ImportWorkbookRows(
        W(dir_), [&](const ImportRow& row) { rows->push_back(row); });
    for (const std::string& m : ui.Messages()) messages->push_back(U(m));
    // Every UI call must have been a plain message: the import may not ask the user anything.
    EXPECT_EQ(ui.CallsOf(core::UiCallKind::kMessage).size(), ui.calls().size());
    return result;
  }

  // temp_ must stay declared before dir_, and dir_ before book_. Members are built in declaration
  // order, and the constructor builds book_ from dir_.
  test_support::TempDir temp_{"workbook_test."};
  const std::string dir_ = temp_.path();
  const std::string extension_;
  const std::string book_;  // UTF-8
};

// Every test runs on an .xls workbook and on an .xlsx one (the parameter
// is the extension): the import reads both by the same rules.
class WorkbookTest : public WorkbookFixture,
                     public ::testing::WithParamInterface<const char*> {
 protected:
  // GetParam() is the extension, ".xls" or ".xlsx".
  WorkbookTest() : WorkbookFixture(GetParam()) {}
};

INSTANTIATE_TEST_SUITE_P(Formats, WorkbookTest,
                         ::testing::Values(".xls", ".xlsx"),
                         [](const auto& info) {
                           // Skips the leading dot, so ".xlsx" names the instance "xlsx".
                           return std::string(info.param + 1);
                         });

TEST_P(WorkbookTest, GeneratedWorkbookReadsEveryWaterUser) {
  const std::string expect = dir_ + "/expect.tsv";
  // The generator writes 3000 rows from seed 7, three of them with an unknown short name, and puts
  // the rows it expects into expect.tsv.
  Generate(ShellQuote(book_) +
           " --count 3000 --seed 7 --unknown-bvu 3 --expect " +
           ShellQuote(expect));
  std::vector<std::vector<std::string>> want;
  int end_row = 0;
  ASSERT_NO_FATAL_FAILURE(ReadExpectedRows(expect, &want, &end_row));
  // The expect file holds 3001 data lines for --count 3000, and the import must append the same
  // number.
  ASSERT_EQ(want.size(), 3001u);

  std::vector<ImportRow> rows;
  std::vector<std::string> messages;
  const ImportResult result = Import(&rows, &messages);
  EXPECT_EQ(result.status, ImportStatus::kDone);
  EXPECT_EQ(result.appended, 3001);
  EXPECT_EQ(result.end_row, end_row);
  ASSERT_EQ(rows.size(), want.size());

  std::vector<std::string> want_messages;
  std::set<std::string> bvus;
  int errors = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    // Field 0 of each expected line is the sheet row; the other 13 are compared with Values() in
    // order.
    SCOPED_TRACE("sheet row " + want[i][0]);
    EXPECT_EQ(rows[i].row, std::stoi(want[i][0]));
    std::vector<std::string> got;
    for (const std::string& v : rows[i].Values()) got.push_back(U(v));
    EXPECT_EQ(got,
              std::vector<std::string>(want[i].begin() + 1, want[i].end()));
    // The import reports each row with no BVU as it meets it, so the expected messages are built
    // in row order, ahead of the closing one.
    if (rows[i].bvu.empty())
      want_messages.push_back("Не найдено БВУ: ЦЕНТРБВУ");
    bvus.insert(rows[i].bvu);
    errors += !rows[i].err.empty();
  }
  // The closing message reads "appended / end_row", e.g. "3001 / N строк." where N is the row the
  // walk stopped at.
  want_messages.push_back("*** Обработка закончена. 3001 / " +
                          std::to_string(end_row) + " строк.");
  EXPECT_EQ(messages, want_messages);
  EXPECT_EQ(bvus.size(), 16u);  // all fifteen administrations and ""
  // The generated data holds enough INNs that fail the check to mark more than 50 rows with an
  // error.
  EXPECT_GT(errors, 50);
}

// Each case is written as a fresh sheet and walked from row 1. The walk skips rows whose first
// cell is shorter than eight characters, and it stops on the fifth empty row in a row. end_row is
// that fifth empty row.
TEST_P(WorkbookTest, RowWalk) {
  const std::vector<Cell> kBlank;
  const auto user = [](const char* inn) {
    return WaterUser(std::string(inn), "ЮЛ", "МОБВУ");
  };
  struct Case {
    const char* name;
    Sheet sheet;
    std::vector<int> imported;  // sheet rows
    // Example: in "four empty rows inside the data" rows 2-5 are empty and row 6 is imported; rows
    // 7-11 are then empty, so the walk ends at 11.
    int end_row;
  } cases[] = {
      {"empty sheet", {}, {}, 5},
      {"headings and column numbers skipped",
       {{std::string("ИНН"), std::string("Наименование")},
        {1.0, 2.0, 3.0},
        {std::string("Итого:"), std::string("длинный текст в колонке 2")},
        user("7707083893")},
       {4},
       9},
      {"seven characters skipped, eight imported",
       {user("1234567"), user("12345678")},
       {2},
       7},
      {"four empty rows inside the data",
       {user("7707083893"), kBlank, kBlank, kBlank, kBlank, user("7707083893")},
       {1, 6},
       11},
      {"five empty rows end the walk",
       {user("7707083893"), kBlank, kBlank, kBlank, kBlank, kBlank,
        user("7707083893")},
       {1},
       6},
      {"four empty rows before the first",
       {kBlank, kBlank, kBlank, kBlank, user("7707083893")},
       {5},
       10},
      {"blank text counts as empty",
       {{std::string("   ")},
        kBlank,
        kBlank,
        kBlank,
        kBlank,
        user("7707083893")},
       {},
       5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteSheet(c.sheet);
    std::vector<ImportRow> rows;
    std::vector<std::string> messages;
    const ImportResult result = Import(&rows, &messages);
    std::vector<int> imported;
    for (const ImportRow& row : rows) imported.push_back(row.row);
    EXPECT_EQ(imported, c.imported);
    EXPECT_EQ(result.end_row, c.end_row);
    // Exactly one message, the closing one: none of these rows lacks a BVU.
    EXPECT_EQ(messages, std::vector<std::string>{
                            "*** Обработка закончена. " +
                            std::to_string(c.imported.size()) + " / " +
                            std::to_string(c.end_row) + " строк."});
  }
}

// Each case is a single data row at sheet row 1, so the walk always ends at row 6, after five
// empty rows.
TEST_P(WorkbookTest, CellValues) {
  struct Case {
    const char* name;
    std::vector<Cell> row;
    std::vector<std::string> values;  // INN, OKPO, OGRN, TIP, BVU, ERR
    const char* message;              // before the final one, or ""
  } cases[] = {
      {"12-digit INN as a number",
       [] {
         // A 12-digit INN stored as a number must come out as plain digits, with no fraction or
         // exponent. OKPO (index 2) keeps its fraction "12.5", and OGRN (index 7) is a 15-digit
         // number.
         auto r = WaterUser(500100732259.0, "ИП", "Амурбву");
         r[2] = 12.5;
         r[7] = 304123456789014.0;
         return r;
       }(),
       {"500100732259", "12.5", "304123456789014", "ИП", "0100", ""},
       ""},
      {"blanks trimmed, short name capitalised",
       WaterUser(std::string("  1234567894 "), " ЮЛ ", " нлбву "),
       {"1234567894", "", "", "ЮЛ", "1300", ""},
       ""},
      {"failed check",
       WaterUser(7707083894.0, "ЮЛ", "КУББВУ"),
       {"7707083894", "", "", "ЮЛ", "1000", "И"},
       ""},
      {"kind asks for another length",
       WaterUser(7707083893.0, "ФЛ", "ДБВУ"),
       {"7707083893", "", "", "ФЛ", "0600", "И"},
       ""},
      {"INN with other characters than digits",
       WaterUser(std::string("77-7083893"), "ЮЛ", "ЕБВУ"),
       {"77-7083893", "", "", "ЮЛ", "0700", "И"},
       ""},
      {"empty short name",
       WaterUser(7707083893.0, "ЮЛ", ""),
       {"7707083893", "", "", "ЮЛ", "", ""},
       "Не найдено БВУ:"},
      {"unknown short name",
       WaterUser(7707083893.0, "ЮЛ", "Центр"),
       {"7707083893", "", "", "ЮЛ", "", ""},
       "Не найдено БВУ: ЦЕНТР"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The row is trimmed before it is checked. The short name is matched in any letter case and
    // mapped to a four-digit BVU code, e.g. " нлбву " gives "1300". The check marks ERR with "И"
    // when the control digit fails, when the length does not suit TIP (10 digits for "ФЛ"), or
    // when the INN holds other characters than digits.
    WriteSheet({c.row});
    std::vector<ImportRow> rows;
    std::vector<std::string> messages;
    Import(&rows, &messages);
    ASSERT_EQ(rows.size(), 1u);
    const ImportRow& r = rows[0];
    EXPECT_EQ(std::vector<std::string>({U(r.inn), U(r.okpo), U(r.ogrn),
                                        U(r.tip), U(r.bvu), U(r.err)}),
              c.values);
    EXPECT_EQ(U(r.name), "ООО \"Водоканал\"");
    std::vector<std::string> want;
    // An empty `message` means the closing message is the only one. An unknown short name is shown
    // in capitals after the colon, and an empty one shows nothing there.
    if (*c.message) want.push_back(c.message);
    want.push_back("*** Обработка закончена. 1 / 6 строк.");
    EXPECT_EQ(messages, want);
  }
}

// Three ways of failing in turn, then a successful lookup, all in one directory.
TEST_P(WorkbookTest, FailurePaths) {
  const std::string no_excel =
      "Отсутствует или невозможно создать объект MS EXCEL !";
  std::vector<ImportRow> rows;
  std::vector<std::string> messages;
  EXPECT_EQ(Import(&rows, &messages).status, ImportStatus::kNoWorkbook);
  // With no workbook present, the message names the .xls path even when the parameter is ".xlsx".
  EXPECT_EQ(messages,
            std::vector<std::string>{"Не найден файл " + dir_ + "/ИНН.xls" +
                                     " !!! Обработка прекращена!!!"});

  // 4096 bytes that are no workbook: the file is found, but it cannot be opened.
  std::ofstream(book_, std::ios::binary) << std::string(4096, 'x');
  messages.clear();
  EXPECT_EQ(Import(&rows, &messages).status, ImportStatus::kCannotOpen);
  EXPECT_EQ(messages, std::vector<std::string>{no_excel});

  // A workbook with only three sheets is refused like an unreadable one: the data sheet is the
  // fourth.
  WriteSheet({WaterUser(7707083893.0, "ЮЛ", "МОБВУ")}, 3);
  messages.clear();
  EXPECT_EQ(Import(&rows, &messages).status, ImportStatus::kCannotOpen);
  EXPECT_EQ(messages, std::vector<std::string>{no_excel});
  EXPECT_TRUE(rows.empty());

  // The name is found in any letter case.
  std::filesystem::remove(book_);
  // The old book_ was removed first, so the lower-case name with an upper-case extension is the
  // only candidate left.
  WriteSheet({WaterUser(7707083893.0, "ЮЛ", "МОБВУ")}, 4, "инн");
  std::string upper = extension_;
  // Only ASCII letters are in the extension, so toupper changes ".xlsx" to ".XLSX".
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  std::filesystem::rename(dir_ + "/инн" + extension_, dir_ + "/инн" + upper);
  messages.clear();
  EXPECT_EQ(Import(&rows, &messages).status, ImportStatus::kDone);
  EXPECT_EQ(rows.size(), 1u);
}

TEST_P(WorkbookTest, CellsOutsideTheSheetAreEmpty) {
  // The test opens the workbook directly instead of importing it; row 1 of the fourth sheet holds
  // "a" and 2.0.
  WriteSheet({{std::string("a"), 2.0}});
  std::unique_ptr<Workbook> book = Workbook::Open(W(book_));
  ASSERT_NE(book, nullptr);
  EXPECT_EQ(book->sheet_count(), 4);
  // Until SelectSheet succeeds, every cell reads as empty text.
  EXPECT_EQ(book->CellText(1, 1), "");  // no sheet selected yet
  // Sheets are numbered from 0, so with four sheets 4 is past the end and is refused.
  EXPECT_FALSE(book->SelectSheet(4));
  ASSERT_TRUE(book->SelectSheet(3));
  EXPECT_EQ(book->CellText(1, 1), "a");
  // The whole number 2.0 is shown without a fraction.
  EXPECT_EQ(book->CellText(1, 2), "2");
  for (const auto& [row, column] : std::vector<std::pair<int, int>>{
           {0, 1}, {1, 0}, {2, 1}, {1, 3}, {70000, 1}, {1, 300}, {-1, -1}}) {
    EXPECT_EQ(book->CellText(row, column), "") << row << "," << column;
  }
  // The generator's first sheet holds a title and an 11-digit code stored as text.
  ASSERT_TRUE(book->SelectSheet(0));
  EXPECT_EQ(U(book->CellText(1, 1)), "Справочник водопользователей");
  EXPECT_EQ(book->CellText(2, 1), "12345678901");
}

// Numbers formatted as dates, Cyrillic text and other values.
TEST_P(WorkbookTest, CellKinds) {
  // CellText returns the cell as shown, untrimmed. Dates become dd.MM.yyyy (with hh:mm:ss when
  // there is a time), -3.0 becomes "-3", 1e20 becomes "1e+20", and quotes and angle brackets pass
  // through unescaped.
  WriteSheet({{DateCell{{2012, 11, 8}}, DateCell{{2012, 11, 8, 13, 45, 30}},
               DateCell{{1900, 3, 1}}, std::string("  Ёлкин ёж «Ъ» "), 12.5,
               -3.0, 1e20, std::string("ООО \"Рога & копыта\" <1>")}});
  std::unique_ptr<Workbook> book = Workbook::Open(W(book_));
  ASSERT_NE(book, nullptr);
  ASSERT_TRUE(book->SelectSheet(3));
  std::vector<std::string> got;
  for (int c = 1; c <= 8; ++c) got.push_back(U(book->CellText(1, c)));
  EXPECT_EQ(got, (std::vector<std::string>{"08.11.2012", "08.11.2012 13:45:30",
                                           "01.03.1900", "  Ёлкин ёж «Ъ» ",
                                           "12.5", "-3", "1e+20",
                                           "ООО \"Рога & копыта\" <1>"}));
}

class XlsxTest : public WorkbookFixture {
 protected:
  XlsxTest() : WorkbookFixture(".xlsx") {}
};

// The .xlsx alone is imported. Once an .xls of the same name appears, that one is read and the
// .xlsx is ignored.
TEST_F(XlsxTest, TakenOnlyWithoutAnXls) {
  WriteSheet({WaterUser(std::string("7707083893"), "ЮЛ", "МОБВУ")});
  std::vector<ImportRow> rows;
  std::vector<std::string> messages;
  EXPECT_EQ(Import(&rows, &messages).status, ImportStatus::kDone);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].inn, "7707083893");

  // An .xls beside it is the one read.
  WriteSheetWorkbook(dir_ + "/ИНН.xls",
                     {WaterUser(std::string("500100732259"), "ИП", "МОБВУ")}, 4,
                     dir_ + "/cells.json");
  // messages is not cleared here; only the rows are checked.
  rows.clear();
  EXPECT_EQ(Import(&rows, &messages).status, ImportStatus::kDone);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].inn, "500100732259");
}

// A workbook written by another program (python3-openpyxl): its own
// layout of parts, shared strings, and a date in a format of its own.
TEST_F(XlsxTest, WorkbookOfAnotherWriter) {
  const std::string script = dir_ + "/write.py";
  // The script writes four sheets with their own names. The data row is at sheet row 2, behind a
  // heading row, and has a padded name, numbers, text codes, a real date in column 13 and a
  // lower-case short name in column 14.
  std::ofstream(script) << R"(import datetime, sys, openpyxl
book = openpyxl.Workbook()
book.active.title = "Титул"
for name in ["Свод", "Справка", "Водопользователи"]:
    book.create_sheet(name)
book.worksheets[0].append([12345678901])
sheet = book.worksheets[3]
sheet.append(["ИНН", "Наименование"])
sheet.append([7707083893, " ООО «Ёлка» ", 12345678, "65", "16", "01.11.1",
              None, 1027700132195, "г. Москва", None, "ЮЛ", None,
              datetime.date(2012, 11, 8), "мобву"])
book.save(sys.argv[1])
)";
  const std::string command =
      "/usr/bin/python3 " + ShellQuote(script) + " " + ShellQuote(book_);
  // A non-zero exit, e.g. when the openpyxl module is missing, stops the test here.
  ASSERT_EQ(std::system(command.c_str()), 0) << "needs python3-openpyxl";

  std::vector<ImportRow> rows;
  std::vector<std::string> messages;
  EXPECT_EQ(Import(&rows, &messages).status, ImportStatus::kDone);
  ASSERT_EQ(rows.size(), 1u);
  std::vector<std::string> got;
  for (const std::string& v : rows[0].Values()) got.push_back(U(v));
  // The name is trimmed and the numbers come out as plain digits. "мобву" maps to "1200". Values()
  // covers columns 1-11, then BVU and ERR, so the date in column 13 does not appear here.
  EXPECT_EQ(
      got, (std::vector<std::string>{"7707083893", "ООО «Ёлка»", "12345678",
                                     "65", "16", "01.11.1", "", "1027700132195",
                                     "г. Москва", "", "ЮЛ", "1200", ""}));
  std::unique_ptr<Workbook> book = Workbook::Open(W(book_));
  ASSERT_NE(book, nullptr);
  ASSERT_TRUE(book->SelectSheet(3));
  // The date the other writer stored in column 13 still reads as dd.MM.yyyy.
  EXPECT_EQ(book->CellText(2, 13), "08.11.2012");
}

// A workbook that is damaged, encrypted or not a package at all gets the
// import's message and yields no row; nothing crashes or hangs.
TEST_F(XlsxTest, DamagedWorkbooksAreRefused) {
  const char* const kinds[] = {"truncated",        "not-zip", "no-workbook",
                               "bad-xml",          "bad-row", "encrypted",
                               "bad-shared-string"};
  // Each kind is passed to the generator as "--damage KIND". Every kind must give kCannotOpen, the
  // one message and no rows.
  for (const char* kind : kinds) {
    SCOPED_TRACE(kind);
    WriteSheet({WaterUser(std::string("7707083893"), "ЮЛ", "МОБВУ")}, 4, "ИНН",
               std::string("--damage ") + kind);
    std::vector<ImportRow> rows;
    std::vector<std::string> messages;
    EXPECT_EQ(Import(&rows, &messages).status, ImportStatus::kCannotOpen);
    EXPECT_EQ(messages,
              std::vector<std::string>{
                  "Отсутствует или невозможно создать объект MS EXCEL !"});
    EXPECT_TRUE(rows.empty());
  }
}

}  // namespace
}  // namespace vpdir::app
