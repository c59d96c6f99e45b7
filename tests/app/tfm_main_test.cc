// Scenario tests of the main window: start-up, filters, search, sorts,
// details, selection hand-off, exit and deletion, each in its own working
// directory with a real INN.DBF/inn.mdx and a scripted Ui.
#include "app/tfm_main.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "app/tfm_conf.h"
#include "app/tfm_new_vp.h"
#include "core/bytes.h"
#include "main_test_util.h"
#include "platform/sys.h"

namespace vpdir::app::testing {
namespace {

using core::UiCallKind;

// The sample directory, in INN order (the order of tag IND):
//   1100000009  Артель Берег        0301
//   1234567890  ООО "Ромашка"       0301
//   3201000005  Брянский водоканал  1202  region 32
//   3300000003  Артель Берег        0301
//   5000000004  ИП Ёлкин            1204  ERR О
//   5000000008  Промооорг           0501
//   5000000010  ИП Ежов             0501
//   5000000011  ИП Жуков            0501
//   6600000001  Альфа, then Бета    0101  (one INN, two names)
//   7701000001  ЗАО Водоканал       1203
//   7702000002  ооо Ручей           0200  ERR ИГ
//   031234567890  ИП Байкалов       0200  region 03 (12 digits)
//   999999999999  Версия 2012.11    (the version record)
std::vector<Rec> Sample() {
  const auto rec = [](std::string inn, std::string name, std::string bvu,
                      std::string err = "") {
    return Rec{{"INN", inn},
               {"NAME", name},
               {"BVU", bvu},
               {"ERR", err},
               {"TIP", "ЮЛ"},
               {"OKPO", "12345678"},
               {"OGRN", "1027700132195"},
               {"UADR", "г. Москва, " + name},
               {"DAT", "20121108"}};
  };
  return {rec("1234567890", "ООО \"Ромашка\"", "0301"),
          rec("7701000001", "ЗАО Водоканал", "1203"),
          rec("7702000002", "ооо Ручей", "0200", "ИГ"),
          rec("3300000003", "Артель Берег", "0301"),
          rec("999999999999", "Версия 2012.11", ""),
          rec("5000000004", "ИП Ёлкин", "1204", "О"),
          rec("3201000005", "Брянский водоканал", "1202"),
          rec("031234567890", "ИП Байкалов", "0200"),
          rec("5000000008", "Промооорг", "0501"),
          rec("1100000009", "Артель Берег", "0301"),
          rec("5000000010", "ИП Ежов", "0501"),
          rec("5000000011", "ИП Жуков", "0501"),
          rec("6600000001", "Альфа", "0101"),
          rec("6600000001", "Бета", "0101")};
}

const std::vector<std::string> kAllInns = {
    "031234567890", "1100000009", "1234567890", "3201000005",  "3300000003",
    "5000000004",   "5000000008", "5000000010", "5000000011",  "6600000001",
    "6600000001",   "7701000001", "7702000002", "999999999999"};

class TfmMainTest : public MainWindowTest {
 protected:
  // The position of the first line whose INN (and NAME, when given) is
  // this; -1 when none.
  int LineOf(const std::string& inn, const std::string& name = "") const {
    const std::vector<std::string> inns = Inns(), names = Names();
    for (size_t i = 0; i < inns.size(); ++i)
      if (inns[i] == inn && (name.empty() || names[i] == name)) return i;
    return -1;
  }
  // The user chooses a line of LB.
  void Choose(const std::string& inn, const std::string& name = "") {
    const int i = LineOf(inn, name);
    ASSERT_GE(i, 0) << inn << " " << name;
    main().LB.SetItemIndex(i);
    main().LBClick();
  }
  // The records of INN.DBF in physical order, as raw bytes, deleted ones
  // included.
  std::vector<std::string> RawRecords() const {
    const std::string bytes = ReadBytes(kInnTable);
    const uint32_t count =
        core::DecodeLE32(reinterpret_cast<const uint8_t*>(bytes.data()) + 4);
    const uint16_t header =
        core::DecodeLE16(reinterpret_cast<const uint8_t*>(bytes.data()) + 8);
    const uint16_t length =
        core::DecodeLE16(reinterpret_cast<const uint8_t*>(bytes.data()) + 10);
    std::vector<std::string> out;
    for (uint32_t i = 0; i < count; ++i)
      out.push_back(bytes.substr(header + size_t{i} * length, length));
    return out;
  }
};

TEST_F(TfmMainTest, FirstStartWithoutTableAsksForThePathOnce) {
  Start();
  EXPECT_EQ(ReadBytes("tarnel.ini"),
            "[PATH]\r\nSP=" + dir_ +
                "\r\n[SAVE]\r\nBVU=-1\r\nOVR=-1\r\nSOTR=\r\n[EXIT]\r\nBR=\r\n");
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{
                                "Укажите в настройке путь к справочникам !!!"});
  EXPECT_TRUE(main().LB.items.empty());
  EXPECT_TRUE(state_.lines.empty());
  EXPECT_EQ(db().area(1), nullptr);
  EXPECT_EQ(main().Linf.caption, "2222");  // the list was never filled
  EXPECT_EQ(state_.path_sp, dir_ + "/");
  // Leaving closes nothing and says nothing.
  main().BexitClick("Bexit");
  EXPECT_TRUE(main().closed());
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{});
  EXPECT_EQ(ReadBytes("Sel_vp.prm"), "\r\n\r\n\r\n\r\n");
}

// After the path message the window stays open with no table: the
// controls that read the table do nothing, and saving a new record repeats
// the path message, never an error of the table layer.
TEST_F(TfmMainTest, WithoutATableTheControlsRaiseNoTableError) {
  const std::vector<std::string> no_table = {
      "Укажите в настройке путь к справочникам !!!"};
  Start();
  EXPECT_EQ(TakeMessages(), no_table);
  TfmMain& m = main();
  m.CBB.SetItemIndex(2);
  m.CBBChange();
  m.CBR.SetItemIndex(5);
  m.CBRChange();
  m.BbdelClick("Bbdel");
  m.CBB.SetItemIndex(2);
  m.BbdelClick("Brdel");
  m.EP.text = W("ооо");
  m.CBfil.checked = true;
  m.CBfilClick();
  m.BpClick();
  m.BppClick();
  m.CBsort.checked = false;
  m.CBsortClick();
  m.BcorrClick();
  m.BitBtn1Click();
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{});
  EXPECT_TRUE(m.LB.items.empty());
  EXPECT_EQ(db().area(1), nullptr);

  ui_.AnswerModal("TfmNewVP", [](core::ModalWindow& w) {
    auto& editor = static_cast<TfmNewVP&>(w);
    editor.FormActivate();
    editor.Einn.text = "7707083893";
    editor.Ename.text = W("ООО Ромашка");
    editor.BzapClick();
  });
  m.BnewClick();
  EXPECT_EQ(TakeMessages(), no_table);
  EXPECT_FALSE(Exists(kInnTable));
}

TEST_F(TfmMainTest, FirstStartWithNewBuildsTheDirectoryFromTheWorkbook) {
  const std::string command =
      "/usr/bin/python3 '" + std::string(VPDIR_SOURCE_DIR) +
      "/tools/sample/make_workbook.py' '" + dir_ + "/ИНН.xls' --count 40 " +
      "--seed 11 --expect '" + dir_ + "/expect.tsv'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream expect(File("expect.tsv"));
  std::string row;
  std::getline(expect, row);   // header
  std::set<std::string> keys;  // INN padded as the tag holds it
  int rows = 0;
  while (std::getline(expect, row)) {
    if (row.rfind("#end_row", 0) == 0) continue;
    std::stringstream fields(row);
    std::string sheet_row, inn;
    std::getline(fields, sheet_row, '\t');
    std::getline(fields, inn, '\t');
    keys.insert(inn + std::string(12 - inn.size(), ' '));
    ++rows;
  }
  ASSERT_GT(rows, 40);

  Start("NEW");
  EXPECT_TRUE(Exists("INN.DBF"));
  EXPECT_TRUE(Exists("INN.mdx"));
  const std::vector<std::string> messages = TakeMessages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back().rfind(
                "*** Обработка закончена. " + std::to_string(rows) + " / ", 0),
            0u)
      << messages.back();
  // Every INN once, in INN order: the import's tag is unique.
  std::vector<std::string> want;
  for (const std::string& k : keys) want.push_back(core::Trim(k));
  EXPECT_EQ(Inns(), want);
  EXPECT_EQ(main().LB.item_index, 0);
}

TEST_F(TfmMainTest, NewWithoutWorkbookLeavesAnEmptyTable) {
  Start("NEW");
  EXPECT_EQ(TakeMessages(),
            std::vector<std::string>{"Не найден файл " + dir_ +
                                     "/ИНН.xls !!! Обработка прекращена!!!"});
  EXPECT_TRUE(Exists("INN.DBF"));
  EXPECT_TRUE(main().LB.items.empty());
  EXPECT_EQ(main().Linf.caption, "");  // filled, with nothing
}

TEST_F(TfmMainTest, StartUpRestoresTheFilter) {
  struct Case {
    const char* argument;
    const char* bvu;
    const char* br;
    int cbb;
    int cbr;
    bool cbr_by_code;
    std::vector<std::string> inns;
  };
  const std::vector<std::string> admin03 = {"1100000009", "1234567890",
                                            "3300000003"};
  const Case cases[] = {
      {"", "-1", "1,2", 2, -1, true, admin03},
      // Sorted by name, the sixth region is 32 Брянская область.
      {"", "-1", "2,5,0", -1, 5, false, {"3201000005"}},
      // Anything but 1 is the region filter; 2 is 03 Республика Бурятия.
      {"", "-1", "7,2,1", -1, 2, true, {"031234567890"}},
      {"", "2", "", 2, -1, true, admin03},
      {"", "-1", "", -1, -1, true, kAllInns},
      {"", "40", "", -1, -1, true, kAllInns},  // beyond the list: none
      // The argument wins over BR and clears the region.
      {"3", "-1", "2,5,0", 2, -1, false, admin03},
      {"0", "-1", "1,4", -1, -1, true, kAllInns},
  };
  MakeTable(Sample());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("argument '") + c.argument + "' BVU " + c.bvu +
                 " BR '" + c.br + "'");
    WriteIni(c.bvu, c.br);
    Start(c.argument);
    EXPECT_EQ(main().CBB.item_index, c.cbb);
    EXPECT_EQ(main().CBR.item_index, c.cbr);
    EXPECT_EQ(main().CBRsort.checked, c.cbr_by_code);
    EXPECT_EQ(Inns(), c.inns);
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{});
  }
  // The region list sorted by name carries its entries padded.
  WriteIni("-1", "2,5,0");
  Start();
  EXPECT_EQ(U(main().CBR.items[5]),
            "32 Брянская область" + std::string(80 - 16, ' '));
}

TEST_F(TfmMainTest, NonNumericFilterEndsTheStartUpWithAnErrorBox) {
  MakeTable(Sample());
  for (const auto& [argument, br] :
       std::vector<std::pair<std::string, std::string>>{
           {"", "1,x"}, {"", "2,,1"}, {"abc", ""}}) {
    SCOPED_TRACE(argument + " / " + br);
    WriteIni("-1", br);
    Start(argument);
    EXPECT_EQ(ui_.CallsOf(UiCallKind::kError).size(), 1u);
    EXPECT_TRUE(main().LB.items.empty());
    EXPECT_EQ(main().Linf.caption, "2222");
    ui_.ClearCalls();
  }
}

TEST_F(TfmMainTest, TheTwoFiltersExcludeEachOther) {
  MakeTable(Sample());
  Start();
  TfmMain& m = main();
  m.CBB.SetItemIndex(11);  // Московско-Окское БВУ: 12
  m.CBBChange();
  EXPECT_EQ(Inns(), (std::vector<std::string>{"3201000005", "5000000004",
                                              "7701000001"}));
  EXPECT_EQ(ui_.CallsOf(UiCallKind::kFocus).back().text, "LB");

  const auto moscow =
      std::find_if(m.CBR.items.begin(), m.CBR.items.end(),
                   [](const std::string& e) { return U(e) == "77 Москва"; });
  ASSERT_NE(moscow, m.CBR.items.end());
  m.CBR.SetItemIndex(moscow - m.CBR.items.begin());
  m.CBRChange();
  EXPECT_EQ(m.CBB.item_index, -1);
  // The region filter reads INN only: 7702000002 belongs to 02.
  EXPECT_EQ(Inns(), (std::vector<std::string>{"7701000001", "7702000002"}));

  m.CBB.SetItemIndex(1);  // Байкалводресурсы: 02, without departments
  m.CBBChange();
  EXPECT_EQ(m.CBR.item_index, -1);
  EXPECT_EQ(Inns(), (std::vector<std::string>{"031234567890", "7702000002"}));

  m.BbdelClick("Brdel");  // the other list: nothing to clear
  EXPECT_EQ(m.CBB.item_index, 1);
  m.BbdelClick("Bbdel");
  EXPECT_EQ(m.CBB.item_index, -1);
  EXPECT_EQ(Inns(), kAllInns);

  const auto version =
      std::find_if(m.CBR.items.begin(), m.CBR.items.end(),
                   [](const std::string& e) { return e.rfind("99 ", 0) == 0; });
  m.CBR.SetItemIndex(version - m.CBR.items.begin());
  m.CBRChange();
  EXPECT_EQ(Inns(), std::vector<std::string>{"999999999999"});
}

TEST_F(TfmMainTest, TextFilterTrimsAndIgnoresCase) {
  MakeTable(Sample());
  Start();
  TfmMain& m = main();
  m.EP.text = W(" ооо");
  m.CBfil.checked = true;
  m.CBfilClick();
  EXPECT_EQ(Names(), (std::vector<std::string>{"ООО \"Ромашка\"", "Промооорг",
                                               "ооо Ручей"}));
  m.EP.text = "7701";  // the INN part counts too
  m.CBfilClick();
  EXPECT_EQ(Inns(), std::vector<std::string>{"7701000001"});
  // Ticking with nothing to look for unticks and leaves the list.
  m.EP.text.clear();
  m.CBfilClick();
  EXPECT_FALSE(m.CBfil.checked);
  EXPECT_EQ(Inns(), std::vector<std::string>{"7701000001"});
  // Blanks only: an empty text, which occurs nowhere.
  m.EP.text = "   ";
  m.CBfil.checked = true;
  m.CBfilClick();
  EXPECT_TRUE(m.LB.items.empty());
}

TEST_F(TfmMainTest, SearchAndContinue) {
  MakeTable(Sample());
  Start();
  TfmMain& m = main();
  // The search keeps the leading blank: Промооорг has no " ООО".
  m.EP.text = W(" ооо");
  m.EPKeyPress('\r');
  EXPECT_EQ(m.LB.item_index, LineOf("1234567890"));
  EXPECT_TRUE(m.Bpp.enabled);
  EXPECT_EQ(m.FindNext, m.LB.item_index + 1);
  EXPECT_EQ(U(m.Linn.caption), "ИНН: 1234567890    ");
  m.BppClick();
  EXPECT_EQ(m.LB.item_index, LineOf("7702000002"));
  EXPECT_TRUE(m.Bpp.enabled);
  EXPECT_EQ(m.Linf.caption, "");
  m.BppClick();
  EXPECT_EQ(U(m.Linf.caption), "Достигнут конец списка!");
  EXPECT_FALSE(m.Bpp.enabled);
  EXPECT_EQ(m.LB.item_index, LineOf("7702000002"));
  // "Найти" starts at the top again.
  m.BpClick();
  EXPECT_EQ(m.LB.item_index, LineOf("1234567890"));
  EXPECT_EQ(m.Linf.caption, "");

  // A search text cleared after a search is found nowhere either.
  m.BpClick();
  ASSERT_TRUE(m.Bpp.enabled);
  const int found = m.LB.item_index;
  m.EP.text.clear();
  m.BppClick();
  EXPECT_EQ(U(m.Linf.caption), "Достигнут конец списка!");
  EXPECT_FALSE(m.Bpp.enabled);
  EXPECT_EQ(m.LB.item_index, found);

  m.EP.text = W("нет такого");
  m.BpClick();
  EXPECT_EQ(U(m.Linf.caption), "Строка не найдена!");
  EXPECT_FALSE(m.Bpp.enabled);
  m.EP.text.clear();
  m.BpClick();
  EXPECT_EQ(m.Linf.caption, "");

  // A refill disables "Продолжить" and clears the message.
  m.EP.text = W("ооо");
  m.BpClick();
  m.Linf.caption = "x";
  m.CBBChange();
  EXPECT_FALSE(m.Bpp.enabled);
  EXPECT_EQ(m.Linf.caption, "");
}

TEST_F(TfmMainTest, SortByNameAndBackByInn) {
  MakeTable(Sample());
  Start();
  TfmMain& m = main();
  m.CBsort.checked = false;
  m.CBsortClick();
  // Ё between Е and Ж; equal names by INN; case ignored.
  EXPECT_EQ(Names(),
            (std::vector<std::string>{
                "Альфа", "Артель Берег", "Артель Берег", "Бета",
                "Брянский водоканал", "Версия 2012.11", "ЗАО Водоканал",
                "ИП Байкалов", "ИП Ежов", "ИП Ёлкин", "ИП Жуков",
                "ООО \"Ромашка\"", "ооо Ручей", "Промооорг"}));
  EXPECT_EQ(LineOf("1100000009"), 1);
  EXPECT_EQ(m.LB.item_index, -1);
  ASSERT_EQ(m.LB.items.size(), state_.lines.size());
  EXPECT_EQ(U(m.LB.items[0].substr(1, 15)), "6600000001    А");
  // The search reads the lines in their new order.
  m.EP.text = W("артель");
  m.BpClick();
  EXPECT_EQ(m.LB.item_index, 1);

  m.CBsort.checked = true;
  m.CBsortClick();
  EXPECT_EQ(Inns(), kAllInns);
  // A refill gives INN order whatever the box says.
  m.CBsort.checked = false;
  m.CBsortClick();
  m.BbdelClick("Bbdel");
  EXPECT_EQ(Inns(), kAllInns);
}

TEST_F(TfmMainTest, RegionListSortsByNameAndCode) {
  MakeTable(Sample());
  Start();
  TfmMain& m = main();
  m.CBR.SetItemIndex(76);
  m.CBRChange();
  const std::vector<std::string> listed = Inns();
  m.CBRsort.checked = false;
  m.CBRsortClick();
  EXPECT_EQ(m.CBR.item_index, -1);
  EXPECT_EQ(Inns(), listed);  // the list keeps its filter until a refill
  ASSERT_EQ(m.CBR.items.size(), 90u);
  EXPECT_EQ(U(m.CBR.items[0]), "22 Алтайский край" + std::string(66, ' '));
  m.CBRsort.checked = true;
  m.CBRsortClick();
  EXPECT_EQ(U(core::Trim(m.CBR.items[0])), "01 Республика Адыгея (Адыгея)");
  EXPECT_EQ(U(core::Trim(m.CBR.items[89])),
            "99 Иные территории, включая город и космодром Байконур");
}

TEST_F(TfmMainTest, DetailsAndErrorLine) {
  MakeTable(Sample());
  Start();
  TfmMain& m = main();
  // The first line is chosen and shown after every fill.
  EXPECT_EQ(m.LB.item_index, 0);
  EXPECT_EQ(U(m.Linn.caption), "ИНН: 031234567890  ");
  struct Case {
    const char* inn;
    char marker;
    const char* err;
  };
  for (const Case& c :
       {Case{"7702000002", '-', "Ошибки: ИНН, ОГРН"},
        Case{"5000000004", '-', "Ошибки: ОКПО"}, Case{"1234567890", ' ', ""}}) {
    SCOPED_TRACE(c.inn);
    Choose(c.inn);
    EXPECT_EQ(U(m.Lerr.caption), c.err);
    EXPECT_EQ(m.LB.items[m.LB.item_index][0], c.marker);
    EXPECT_EQ(m.LB.items[m.LB.item_index].size(), 101u);
  }
  EXPECT_EQ(U(m.Lpname.caption),
            "ООО \"Ромашка\"" + std::string(200 - 13, ' '));
  EXPECT_EQ(U(m.Lokpo.caption), "ОКПО: 12345678  ");
  EXPECT_EQ(U(m.Logrn.caption), "ОГРН: 1027700132195  ");
  EXPECT_EQ(U(m.Ltip.caption), "Тип: ЮЛ");
  const std::string uadr = W("Юридический адрес: г. Москва, ООО \"Ромашка\"");
  EXPECT_EQ(m.Luadr.caption, uadr + std::string(19 + 160 - uadr.size(), ' '));
  EXPECT_EQ(U(m.Lfadr.caption), "Фактический адрес: " + std::string(160, ' '));
  ASSERT_EQ(state_.lines[m.LB.item_index].size(), 620u);
  EXPECT_EQ(state_.lines[m.LB.item_index].substr(612), "20121108");

  // A filter nothing passes: empty list, details kept, error line cleared.
  Choose("7702000002");
  m.EP.text = "nothing";
  m.CBfil.checked = true;
  m.CBfilClick();
  EXPECT_TRUE(m.LB.items.empty());
  EXPECT_EQ(U(m.Linn.caption), "ИНН: 7702000002    ");
  EXPECT_EQ(m.Lerr.caption, "");
}

TEST_F(TfmMainTest, SelectionHandsTheRecordOver) {
  MakeTable(Sample());
  Start();
  main().CBB.SetItemIndex(2);
  main().CBBChange();
  Choose("1234567890");
  main().BexitClick("BitBtn2");
  EXPECT_TRUE(main().closed());
  EXPECT_EQ(db().area(1), nullptr);
  EXPECT_EQ(ReadBytes("Sel_VP.prm"), W("1234567890\r\nООО \"Ромашка\"\r\nЮЛ\r\n"
                                       "г. Москва, ООО \"Ромашка\"\r\n"));
  EXPECT_EQ(Ini("EXIT", "BR"), "1,2");
  // The next start without an argument restores the filter.
  Start();
  EXPECT_EQ(main().CBB.item_index, 2);
  EXPECT_EQ(Inns().size(), 3u);

  // Enter in the list selects; a region chosen by name ends with ",0".
  main().CBRsort.checked = false;
  main().CBRsortClick();
  main().CBR.SetItemIndex(5);  // 32 Брянская область
  main().CBRChange();
  main().LBKeyPress('\r');
  EXPECT_TRUE(main().closed());
  EXPECT_EQ(Ini("EXIT", "BR"), "2,5,0");
  EXPECT_EQ(ReadBytes("Sel_VP.prm"),
            W("3201000005\r\nБрянский водоканал\r\nЮЛ\r\n"
              "г. Москва, Брянский водоканал\r\n"));
}

TEST_F(TfmMainTest, SameInnHandsOverTheChosenLinesOwnRecord) {
  std::vector<Rec> records = {
      {{"INN", "6600000002"},
       {"NAME", "ГАММА"},
       {"TIP", "ЮЛ"},
       {"UADR", "первый"},
       {"BVU", "0100"}},
      {{"INN", "6600000002"},
       {"NAME", "Гамма"},
       {"TIP", "ИП"},
       {"UADR", "второй"},
       {"BVU", "0100"}},
      {{"INN", "6600000002"},
       {"NAME", "Дельта"},
       {"TIP", "ФЛ"},
       {"UADR", "третий"},
       {"BVU", "0100"}},
  };
  MakeTable(records);
  for (const char* name : {"Гамма", "Дельта", "ГАММА"}) {
    SCOPED_TRACE(name);
    Start();
    Choose("6600000002", name);
    main().BexitClick("BitBtn2");
    const Rec* want = nullptr;
    for (const Rec& r : records)
      if (r.at("NAME") == name) want = &r;
    EXPECT_EQ(ReadBytes("Sel_VP.prm"),
              W("6600000002\r\n" + want->at("NAME") + "\r\n" + want->at("TIP") +
                "\r\n" + want->at("UADR") + "\r\n"));
  }
}

TEST_F(TfmMainTest, ExitWritesFourEmptyLinesIntoTheOneHandOffFile) {
  MakeTable(Sample());
  WriteBytes("Sel_VP.prm", "old\r\nlines\r\n\r\n\r\n");
  WriteIni("-1", "1,4");
  Start();
  main().BbdelClick("Bbdel");
  main().BexitClick("Bexit");
  EXPECT_TRUE(main().closed());
  EXPECT_EQ(Ini("EXIT", "BR"), "");
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir_)) {
    if (U(core::UpperRu(W(e.path().filename().string()))) == "SEL_VP.PRM") {
      ++files;
      EXPECT_EQ(ReadBytes(e.path().filename().string()), "\r\n\r\n\r\n\r\n");
    }
  }
  EXPECT_EQ(files, 1);
}

TEST_F(TfmMainTest, SelectingFromAnEmptyListWritesNoHandOff) {
  MakeTable(Sample());
  Start();
  main().CBR.SetItemIndex(0);  // 01: nobody
  main().CBRChange();
  ASSERT_TRUE(main().LB.items.empty());
  main().BexitClick("BitBtn2");
  EXPECT_TRUE(main().closed());
  EXPECT_FALSE(Exists("Sel_VP.prm"));
  EXPECT_EQ(Ini("EXIT", "BR"), "2,0,1");
}

TEST_F(TfmMainTest, LinesWhoseRecordIsGoneAreRefused) {
  // Each handler's messages when the line's record cannot be found by its
  // name, or is found but its NAME or BVU differ exactly.
  struct Case {
    const char* what;
    std::function<void(TfmMain&)> run;
    const char* not_found;
    const char* not_confirmed;
  };
  const Case cases[] = {
      {"correct", [](TfmMain& m) { m.BcorrClick(); }, "Что-то не то 3 !!!",
       "Что-то не то 3_1 !!!"},
      {"select", [](TfmMain& m) { m.BexitClick("BitBtn2"); },
       "Что-то не то 1!!!", "Что-то не то 1_1 !!!"},
      {"delete", [](TfmMain& m) { m.BitBtn1Click(); }, "Что-то не то 4!!!",
       "Что-то не то 4_1 !!!"},
  };
  MakeTable(Sample());
  const std::string table_before = ReadBytes(kInnTable);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Start();
    Choose("7701000001");
    std::string& line = state_.lines[main().LB.item_index];
    const std::string original = line;
    line.replace(14, 13, W("ЗАО Водоканал").size(), 'X');  // another name
    c.run(main());
    line = original;
    line.replace(578, 4, "1204");  // same name, another BVU
    c.run(main());
    line = original;
    line.replace(14, 13, W("зао водоканал"));  // the name in other letters
    c.run(main());
    EXPECT_EQ(TakeMessages(),
              (std::vector<std::string>{c.not_found, c.not_confirmed,
                                        c.not_confirmed}));
    EXPECT_FALSE(main().closed());
    EXPECT_FALSE(Exists("Sel_VP.prm"));
  }
  main().Close();
  EXPECT_EQ(ReadBytes(kInnTable), table_before);
}

TEST_F(TfmMainTest, DeletionMarksTheRecordAndDropsItsLine) {
  MakeTable(Sample());
  Start();
  const size_t count = state_.lines.size();
  // No keeps everything.
  Choose("1234567890");
  const std::string before = ReadBytes(kInnTable);
  ui_.AnswerQuestion(false);
  main().BitBtn1Click();
  EXPECT_EQ(ReadBytes(kInnTable), before);
  EXPECT_EQ(state_.lines.size(), count);
  std::vector<core::UiCall> questions = ui_.CallsOf(UiCallKind::kQuestion);
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(U(questions[0].text), "Удалить физ-юр лицо с ИНН 1234567890 ?");

  // Yes: the second of two records with one INN, whose key moves in the
  // tag when its INN changes.
  for (const char* name : {"Бета", "Альфа"}) {
    SCOPED_TRACE(name);
    Choose("6600000001", name);
    ui_.AnswerQuestion(true);
    main().BitBtn1Click();
    EXPECT_EQ(LineOf("6600000001", name), -1);
    EXPECT_EQ(main().LB.item_index, 0);
  }
  Choose("1234567890");
  ui_.AnswerQuestion(true);
  main().BitBtn1Click();
  EXPECT_EQ(state_.lines.size(), count - 3);
  EXPECT_EQ(LineOf("1234567890"), -1);

  // In the file: deleted, INN's first character "У" and kept in NEW (the
  // table holds its text in the DOS code page); the others untouched.
  constexpr size_t kInn = 1, kName = 13, kNew = 590;
  std::map<std::string, std::string> deleted;  // NAME -> INN, NEW
  for (const std::string& r : RawRecords()) {
    if (r[0] != '*') continue;
    deleted[core::Trim(text::Cp866ToUtf8(r.substr(kName, 200)))] =
        text::Cp866ToUtf8(r.substr(kInn, 12) + r.substr(kNew, 1));
  }
  EXPECT_EQ(deleted, (std::map<std::string, std::string>{
                         {"ООО \"Ромашка\"", "У234567890  1"},
                         {"Альфа", "У600000001  6"},
                         {"Бета", "У600000001  6"}}));
  EXPECT_EQ(RawRecords().size(), Sample().size());
}

TEST_F(TfmMainTest, UniqueTagHidesASecondRecordOfAnInnUntilReindex) {
  MakeTable(Sample(), /*unique_tag=*/true);
  Start();
  EXPECT_EQ(Names()[LineOf("6600000001")], "Альфа");
  EXPECT_EQ(LineOf("6600000001", "Бета"), -1);
  EXPECT_EQ(Inns().size(), kAllInns.size() - 1);
  // The settings window rebuilds IND with duplicates allowed; the list
  // shows both after its next refill.
  ui_.AnswerModal("TfmConf", [](core::ModalWindow& w) {
    auto& conf = static_cast<TfmConf&>(w);
    conf.FormActivate();
    conf.BreindClick();
    conf.BexitClick();
  });
  main().BconfClick();
  EXPECT_EQ(Inns().size(), kAllInns.size() - 1);
  main().BbdelClick("Bbdel");
  EXPECT_EQ(Inns(), kAllInns);
}

TEST_F(TfmMainTest, SettingsSaveRerunsTheStartUp) {
  MakeTable(Sample());
  WriteIni("-1", "1,2");
  Start();
  main().BbdelClick("Bbdel");  // the choice made since the start
  ASSERT_EQ(Inns(), kAllInns);
  ui_.AnswerModal("TfmConf", [](core::ModalWindow& w) {
    auto& conf = static_cast<TfmConf&>(w);
    conf.FormActivate();
    conf.BzapClick();
  });
  main().BconfClick();
  // BR as read from the file, not the choice made since.
  EXPECT_EQ(main().CBB.item_index, 2);
  EXPECT_EQ(Inns().size(), 3u);
  EXPECT_NE(db().area(1), nullptr);
}

// A working directory that is read-only for the program: files that are
// there can be written, but no file can be created, renamed or removed in
// it (the tests run as root, which a chmod would not stop).
const std::string* g_read_only_dir = nullptr;

bool InReadOnlyDir(const char* path) {
  return std::strncmp(path, g_read_only_dir->c_str(),
                      g_read_only_dir->size()) == 0;
}
int ReadOnlyDirOpen(const char* path, int flags, mode_t mode) {
  struct stat st;
  if ((flags & O_CREAT) != 0 && InReadOnlyDir(path) && ::stat(path, &st) != 0) {
    errno = EACCES;
    return -1;
  }
  return platform::RealSysCalls().open(path, flags, mode);
}
int ReadOnlyDirRename(const char* from, const char* to) {
  if (InReadOnlyDir(from) || InReadOnlyDir(to)) {
    errno = EACCES;
    return -1;
  }
  return platform::RealSysCalls().rename(from, to);
}
int ReadOnlyDirUnlink(const char* path) {
  if (InReadOnlyDir(path)) {
    errno = EACCES;
    return -1;
  }
  return platform::RealSysCalls().unlink(path);
}

// Every window that writes tarnel.ini says so when the write is lost, and
// then goes on as it would.
TEST_F(TfmMainTest, SettingsThatCannotBeWrittenAreReported) {
  MakeTable(Sample());
  WriteIni("-1", "1,2");
  WriteBytes("Sel_vp.prm", "old\r\n");  // left by an earlier run
  const std::string ini_before = ReadBytes("tarnel.ini");
  Start();
  ASSERT_EQ(TakeMessages(), std::vector<std::string>{});
  const std::vector<std::string> not_written = {
      "Не удалось записать настройки в файл " + dir_ + "/tarnel.ini !!!"};

  const std::string dir = dir_ + "/";
  g_read_only_dir = &dir;
  platform::SysCalls calls = platform::RealSysCalls();
  calls.open = ReadOnlyDirOpen;
  calls.rename = ReadOnlyDirRename;
  calls.unlink = ReadOnlyDirUnlink;
  platform::ScopedSysCalls read_only(calls);

  // The settings window: [PATH] and [SAVE].
  ui_.AnswerModal("TfmConf", [](core::ModalWindow& w) {
    auto& conf = static_cast<TfmConf&>(w);
    conf.FormActivate();
    conf.Esotr.text = W("Петров");
    conf.BzapClick();
  });
  main().BconfClick();
  EXPECT_EQ(TakeMessages(), not_written);
  EXPECT_EQ(Inns().size(), 3u);  // the start-up ran again

  // The record editor: [SAVE]; the record itself is saved.
  ui_.AnswerModal("TfmNewVP", [](core::ModalWindow& w) {
    auto& editor = static_cast<TfmNewVP&>(w);
    editor.FormActivate();
    editor.Einn.text = "7707083893";
    editor.Ename.text = W("ООО Ромашка");
    editor.BzapClick();
  });
  main().BnewClick();
  EXPECT_EQ(TakeMessages(), not_written);

  // Exit: [EXIT]; the hand-off is still written and the window closes.
  main().CBB.SetItemIndex(4);
  main().BexitClick("Bexit");
  EXPECT_EQ(TakeMessages(), not_written);
  EXPECT_TRUE(main().closed());
  EXPECT_EQ(ReadBytes("Sel_vp.prm"), "\r\n\r\n\r\n\r\n");
  EXPECT_EQ(ReadBytes("tarnel.ini"), ini_before);
}

TEST_F(TfmMainTest, EditorOpensOnTheChosenRecord) {
  MakeTable(Sample());
  Start();
  Choose("6600000001", "Бета");
  std::string seen;
  ui_.AnswerModal("TfmNewVP", [&](core::ModalWindow&) {
    seen = state_.edit_mode + " " + U(db().GetFieldText("NAME"));
  });
  main().BcorrClick();
  EXPECT_EQ(seen, "CORR Бета");
  ui_.AnswerModal("TfmNewVP",
                  [&](core::ModalWindow&) { seen = state_.edit_mode; });
  main().BnewClick();
  EXPECT_EQ(seen, "NEW");
}

TEST_F(TfmMainTest, VersionMessage) {
  std::vector<Rec> records = Sample();
  MakeTable(records);
  Start();
  main().FormMouseDown(MouseButton::kLeft);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{});
  main().FormMouseDown(MouseButton::kRight);
  EXPECT_EQ(TakeMessages(),
            std::vector<std::string>{"Версия программы 1.02 от 08.11.2012\r\n"
                                     "Версия справочника Версия 2012.11"});
  EXPECT_EQ(db().current_area(), 1);
  EXPECT_EQ(db().area(7), nullptr);
  main().CBB.SetItemIndex(2);
  main().CBBChange();
  EXPECT_EQ(Inns().size(), 3u);
  main().Close();

  records.erase(std::remove_if(
                    records.begin(), records.end(),
                    [](const Rec& r) { return r.at("INN") == "999999999999"; }),
                records.end());
  std::filesystem::remove(File("INN.DBF"));
  std::filesystem::remove(File("INN.mdx"));
  MakeTable(records);
  Start();
  main().FormMouseDown(MouseButton::kRight);
  EXPECT_EQ(TakeMessages(),
            std::vector<std::string>{"Версия программы 1.02 от 08.11.2012"});
  // Without an index the table cannot be searched: the version alone, and
  // area 7 is closed again.
  std::filesystem::remove(File("INN.mdx"));
  main().FormMouseDown(MouseButton::kRight);
  const std::vector<std::string> messages = TakeMessages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), "Версия программы 1.02 от 08.11.2012");
  EXPECT_EQ(db().area(7), nullptr);
  EXPECT_EQ(db().current_area(), 1);
}

}  // namespace
}  // namespace vpdir::app::testing
