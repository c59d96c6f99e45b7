#include "app/tfm_new_vp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/code_lists.h"
#include "core/dbf_date.h"
#include "core/user_routines.h"
#include "editor_test_util.h"

namespace vpdir::app {
namespace {

using testing::Record;
using testing::U;
using testing::W;

// Dates in the DAT field are compared in the key form DateToKey produces, such as "20110315", not
// the day.month.year text the date box shows.
std::string TodayKey() {
  return core::DateToKey(core::DbfDate::Instance().Today());
}

// A fully filled record; its OKFS code 77 is absent from the form-of-ownership list, which the
// correction test relies on.
const Record kRomashka = {{"INN", "7707083893"}, {"NAME", "ООО Ромашка"},
                          {"OKPO", "12345678"},  {"OKPF", "65"},
                          {"OKFS", "77"},        {"OKVED", "01.11.1"},
                          {"OKONX", "12345"},    {"OGRN", "1021234567892"},
                          {"UADR", "Владимир"},  {"FADR", "Ковров"},
                          {"TIP", "ЮЛ"},         {"BVU", "0305"},
                          {"SOTR", "Петров"},    {"DAT", "20100101"}};
// A sparse record whose BVU "0200" belongs to an administration without departments.
const Record kBaikal = {{"INN", "0323000001"},
                        {"NAME", "ЗАО Байкал"},
                        {"TIP", "ЮЛ"},
                        {"BVU", "0200"}};

class TfmNewVPTest : public testing::ScenarioTest {
 protected:
  // Calls FormActivate as the window's activation would, so the returned window already has its
  // lists and fields filled; cbb stands for the main window's administration filter, with -1
  // meaning none.
  std::unique_ptr<TfmNewVP> Open(const char* mode, int cbb = -1) {
    state_.edit_mode = mode;
    NewVpHost host;
    host.cbb_item_index = cbb;
    host.show_saved = [this](const std::string& key) {
      saved_keys_.push_back(key);
    };
    auto w = std::make_unique<TfmNewVP>(db(), state_, host);
    w->FormActivate();
    return w;
  }
  // Opens the editor on the record of `inn` and `name`.
  std::unique_ptr<TfmNewVP> Correct(const std::string& inn,
                                    const std::string& name) {
    PositionOn(inn, name);
    return Open(kEditModeCorr);
  }
  // Returns the first item whose text begins with the converted head, or -1. Callers add a
  // trailing space, as in "01.11.1 ", where a code could be the prefix of a longer one.
  static int Find(const ComboBoxControl& list, const std::string& head) {
    for (int i = 0; i < list.count(); ++i) {
      if (list.items[i].rfind(W(head), 0) == 0) return i;
    }
    return -1;
  }

  // Every key passed to the host's show_saved, in call order; a cancelled or refused save leaves
  // it untouched.
  std::vector<std::string> saved_keys_;
};

// The window as the main window opens it, through the Ui seam: a new water
// user with the saved administration and department, a failed OKPO check.
TEST_F(TfmNewVPTest, NewRecordThroughTheModalSeam) {
  MakeTable({kRomashka});
  SetIni(kSectionSave, kKeyBvu, "2");  // Верхне-Волжское БВУ
  SetIni(kSectionSave, kKeyOvr, "1");  // its second department
  SetIni(kSectionSave, kKeySotr, W("Иванов"));
  state_.edit_mode = kEditModeNew;
  NewVpHost host;
  host.show_saved = [this](const std::string& key) {
    saved_keys_.push_back(key);
  };
  TfmNewVP window(db(), state_, host);
  // The answer runs when ShowModal opens the window, so all edits and the save happen inside the
  // modal loop.
  ui_.AnswerModal("TfmNewVP", [&](core::ModalWindow& m) {
    auto& w = static_cast<TfmNewVP&>(m);
    w.FormActivate();
    EXPECT_EQ(U(w.Caption), "Ввод нового водопользователя");
    EXPECT_EQ(w.CBbvu.count(), 15);
    EXPECT_EQ(w.CBbvu.item_index, 2);
    EXPECT_EQ(w.CBovr.count(), 9);
    EXPECT_EQ(w.CBovr.item_index, 1);
    // Department items are fixed-width text; the name fills the first 33 characters, padded with
    // spaces.
    EXPECT_EQ(U(w.CBovr.Text().substr(0, 33)),
              "ОВР по Ивановской области        ");
    EXPECT_EQ(U(w.Esotr.text), "Иванов");
    EXPECT_EQ(w.PBdat.text, core::DateToDmy(core::DbfDate::Instance().Today()));
    EXPECT_EQ(w.Einn.text, "");
    EXPECT_EQ(w.Linnerr.caption, "");
    EXPECT_EQ(w.old_key(), "");
    EXPECT_EQ(w.CBokved.count(), 1849);

    w.Einn.text = "1234567894";
    w.Ename.text = W("ООО Вектор");
    w.Eokpo.text = "12345679";
    w.EokpoExit();
    EXPECT_EQ(U(w.Lokpoerr.caption), "Неверный ОКПО");
    w.CBokpf.SetItemIndex(Find(w.CBokpf, "65"));
    w.CBokfs.SetItemIndex(Find(w.CBokfs, "16"));
    w.CBokved.SetItemIndex(Find(w.CBokved, "01.11.1 "));
    w.CBtip.SetItemIndex(0);
    w.CBtipChange();
    // Leading and trailing spaces: the record keeps "  Сидоров" with only the trailing ones
    // dropped, while the setting stores the name fully trimmed.
    w.Esotr.text = W("  Сидоров ");
    w.BzapClick();
  });
  EXPECT_EQ(ui_.ShowModal(window), core::ModalResult::kOk);
  EXPECT_EQ(Messages(), std::vector<std::string>());

  // Rows come in INN index order, so "1234567894" sorts before the existing "7707083893" and the
  // new row is first.
  const std::vector<Record> records = Records("IND");
  ASSERT_EQ(records.size(), 2u);
  const Record want = {
      {"INN", "1234567894"}, {"NAME", "ООО Вектор"}, {"OKPO", "12345679"},
      {"OKPF", "65"},        {"OKFS", "16"},         {"OKVED", "01.11.1"},
      {"OKONX", ""},         {"OGRN", ""},           {"UADR", ""},
      {"FADR", ""},          {"TIP", "ЮЛ"},          {"BVU", "0302"},
      {"ERR", "О"},          {"GUIV", ""},           {"NEW", ""},
      {"SOTR", "  Сидоров"}, {"DAT", TodayKey()}};
  EXPECT_EQ(records[0], want);
  EXPECT_EQ(Ini(kSectionSave, kKeyBvu), "2");
  EXPECT_EQ(Ini(kSectionSave, kKeyOvr), "1");
  EXPECT_EQ(U(Ini(kSectionSave, kKeySotr)), "Сидоров");
  ASSERT_EQ(saved_keys_.size(), 1u);
  // The key is the INN padded to 14 characters followed by the name padded to 200, 214 characters
  // in all.
  EXPECT_EQ(saved_keys_[0], core::PadRight("1234567894", 14) +
                                core::PadRight(W("ООО Вектор"), 200));
  // The table stands on the saved record for the main window.
  EXPECT_EQ(Current().at("NAME"), "ООО Вектор");
}

TEST_F(TfmNewVPTest, CorrectionShowsAndRewritesTheRecord) {
  MakeTable({kRomashka, kBaikal});
  SetIni(kSectionSave, kKeyBvu, "7");
  auto w = Correct("7707083893", "ООО Ромашка");
  EXPECT_EQ(U(w->Caption), "Корректировка данных водопользователя");
  EXPECT_EQ(w->old_key(), core::PadRight("7707083893", 14) +
                              core::PadRight(W("ООО Ромашка"), 200));
  // The record's administration and department, not the saved ones.
  EXPECT_EQ(U(w->CBbvu.Text().substr(0, 19)), "Верхне-Волжское БВУ");
  // The department code sits from column 80 of the item text, so "0305" from the record selects
  // its department.
  EXPECT_EQ(w->CBovr.Text().substr(80), "0305");
  EXPECT_EQ(U(w->Esotr.text), "Петров");
  EXPECT_EQ(U(w->Ename.text), "ООО Ромашка");
  EXPECT_EQ(w->CBokpf.item_index, Find(w->CBokpf, "65"));
  EXPECT_EQ(w->CBokved.item_index, Find(w->CBokved, "01.11.1 "));
  EXPECT_EQ(U(w->CBtip.Text()), "ЮЛ");
  // 77 is no form of ownership: the stored code stays as the text.
  EXPECT_EQ(w->CBokfs.item_index, -1);
  EXPECT_EQ(w->CBokfs.Text(), "77");
  EXPECT_EQ(w->Eogrn.text, "1021234567892");
  EXPECT_EQ(w->Linnerr.caption + w->Lokpoerr.caption + w->Logrnerr.caption, "");
  // The record's date is not shown: today's is offered.
  EXPECT_EQ(w->PBdat.text, core::DateToDmy(core::DbfDate::Instance().Today()));

  w->Ename.text = W("ООО Ромашка и Ко");
  w->Eogrn.text = "1021234567893";
  // ERR in the rewritten row becomes "Г", the mark set by this check, in place of the OKPO mark of
  // a new record.
  w->EogrnExit();
  w->CBovr.SetItemIndex(0);
  w->BzapClick();
  EXPECT_TRUE(w->closed());
  EXPECT_EQ(Messages(), std::vector<std::string>());

  const std::vector<Record> records = Records("IND");
  ASSERT_EQ(records.size(), 2u);
  Record want = kRomashka;
  want["NAME"] = "ООО Ромашка и Ко";
  want["OGRN"] = "1021234567893";
  want["BVU"] = "0301";
  want["ERR"] = "Г";
  want["GUIV"] = want["NEW"] = "";
  want["DAT"] = TodayKey();
  // Index order puts "0323000001" before "7707083893", so the corrected row is second and the
  // other row is untouched.
  EXPECT_EQ(records[1], want);
  EXPECT_EQ(records[0].at("NAME"), "ЗАО Байкал");
}

// Administration 02 has no departments: BVU is its two digits alone and
// the saved department is -1.
TEST_F(TfmNewVPTest, AdministrationWithoutDepartments) {
  MakeTable({kBaikal});
  auto w = Correct("0323000001", "ЗАО Байкал");
  EXPECT_EQ(w->CBbvu.item_index, 1);
  EXPECT_EQ(w->CBovr.count(), 0);
  w->BzapClick();
  EXPECT_TRUE(w->closed());
  // With no departments, BVU holds only the administration's two digits.
  EXPECT_EQ(Records("IND").at(0).at("BVU"), "02");
  EXPECT_EQ(Ini(kSectionSave, kKeyBvu), "1");
  EXPECT_EQ(Ini(kSectionSave, kKeyOvr), "-1");
}

TEST_F(TfmNewVPTest, DuplicateInnAndNameIsRefused) {
  const Record kSecond = {{"INN", "7707083893"}, {"NAME", "ООО Лютик"}};
  struct Case {
    const char* what;
    const char* mode;
    const char* name;  // typed into Ename
  } cases[] = {
      {"new, name in other letter case", kEditModeNew, "ооо ромашка  "},
      {"correction renamed to another record", kEditModeCorr, "ООО ЛЮТИК"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh database per case, so the first case's state cannot affect the second; the table is
    // closed at the end of the loop.
    db_ = std::make_unique<tables::UserDb>();
    MakeTable({kRomashka, kSecond});
    SetIni(kSectionSave, kKeyBvu, "5");
    ui_.ClearCalls();
    auto w = std::string(c.mode) == kEditModeNew
                 ? Open(kEditModeNew)
                 : Correct("7707083893", "ООО Ромашка");
    w->Einn.text = "7707083893";
    w->Ename.text = W(c.name);
    // Choosing administration 9 before the refused save shows that the choice reaches the settings
    // even though no row is written.
    w->CBbvu.SetItemIndex(9);
    w->CBbvuClick();
    w->BzapClick();
    EXPECT_EQ(Messages(), std::vector<std::string>{
                              "Дублирование ИНН и наименования! Данные не "
                              "записаны!"});
    EXPECT_FALSE(w->closed());
    EXPECT_EQ(U(w->Ename.text), c.name);
    std::vector<std::string> names;
    for (const Record& r : Records("")) names.push_back(r.at("NAME"));
    EXPECT_EQ(names, (std::vector<std::string>{"ООО Ромашка", "ООО Лютик"}));
    // The choices are remembered all the same.
    EXPECT_EQ(Ini(kSectionSave, kKeyBvu), "9");
    if (std::string(c.mode) == kEditModeCorr) {
      // After the refused correction the table is back on the record being corrected, not on the
      // one that matched.
      EXPECT_EQ(Current().at("NAME"), "ООО Ромашка");  // back where it was
    }
    db().SelectArea(1);
    db().CloseTable();
  }
}

TEST_F(TfmNewVPTest, DateOfTheSave) {
  const int32_t today = core::DbfDate::Instance().Today();
  int year, month, day;
  core::DbfDate::Instance().DateSplit(today, &year, &month, &day);
  const std::string new_year = std::to_string(year) + "0101";
  struct Case {
    const char* typed;
    std::string dat;
    std::vector<std::string> errors;
  } cases[] = {
      {"  .  .    ", TodayKey(), {}},
      {"", TodayKey(), {}},
      {"31.12.1999", TodayKey(), {}},
      {"01.01.2000", "20000101", {}},
      {"15.03.2011", "20110315", {}},
      // No date: its own message and 1 January of this year (the text is
      // read twice, once for the comparison and once for the value).
      {"31.02.2012",
       new_year,
       {"Неверный формат даты 31.02.2012", "Неверный формат даты 31.02.2012"}},
  };
  MakeTable({});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    ui_.ClearCalls();
    auto w = Open(kEditModeNew);
    w->Einn.text = "1234567894";
    w->Ename.text = W(std::string("Дата ") + c.typed);
    w->PBdat.text = c.typed;
    w->BzapClick();
    // Every case closes the window, including the invalid date, which saves with the fallback
    // value after its messages.
    EXPECT_TRUE(w->closed());
    std::vector<std::string> errors;
    for (const core::UiCall& call : ui_.CallsOf(core::UiCallKind::kError)) {
      errors.push_back(U(call.text));
    }
    EXPECT_EQ(errors, c.errors);
    EXPECT_EQ(Current().at("DAT"), c.dat);
  }
}

TEST_F(TfmNewVPTest, MainWindowFilterOverridesSavedAdministration) {
  MakeTable({});
  SetIni(kSectionSave, kKeyBvu, "2");
  SetIni(kSectionSave, kKeyOvr, "3");
  auto w = Open(kEditModeNew, /*cbb=*/11);
  EXPECT_EQ(w->CBbvu.item_index, 11);
  EXPECT_EQ(U(w->CBbvu.Text().substr(0, 20)), "Московско-Окское БВУ");
  EXPECT_EQ(w->CBovr.item_index, 0);
  EXPECT_EQ(w->CBovr.Text().substr(80), "1201");
  // Without the filter, an out-of-range saved position chooses nothing.
  SetIni(kSectionSave, kKeyBvu, "15");
  w = Open(kEditModeNew);
  EXPECT_EQ(w->CBbvu.item_index, -1);
  EXPECT_EQ(w->CBovr.count(), 0);
}

TEST_F(TfmNewVPTest, KeyFilter) {
  MakeTable({});
  auto w = Open(kEditModeNew);
  // Digits, '.', '-', backspace and \x1a pass unchanged; the second loop shows letters, space,
  // punctuation, tab and multibyte text are blanked to 0.
  for (char c : std::string("0123456789.-\b\x1a")) {
    char key = c;
    w->EinnKeyPress(key);
    EXPECT_EQ(key, c) << int(c);
  }
  for (char c : std::string("aZ +,/\t") + W("Яё")) {
    char key = c;
    w->EinnKeyPress(key);
    EXPECT_EQ(key, 0) << int(c);
  }
}

// The INN check follows the kind; a value whose digits cannot be read
// shows the conversion error and leaves the label as it was.
TEST_F(TfmNewVPTest, InnCheckFollowsKind) {
  MakeTable({});
  auto w = Open(kEditModeNew);
  struct Step {
    const char* inn;
    int tip;  // CBtip position, -1 none
    const char* label;
    bool error_box;
  } steps[] = {
      {"1234567894", -1, "", false},
      {"1234567894", 2, "Неверный ИНН", false},  // ФЛ needs 12 digits
      {"1234567894", 0, "", false},
      {"   ", 1, "", false},
      {"123456789047", 1, "", false},
      {"12345.789047", 1, "", true},  // the label keeps ""
      {"123456789048", 1, "Неверный ИНН", false},
      {"12345-789047", 1, "Неверный ИНН", true},  // keeps the mark
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.inn) + " " + std::to_string(s.tip));
    ui_.ClearCalls();
    w->Einn.text = s.inn;
    w->CBtip.SetItemIndex(s.tip);
    w->CBtipChange();
    EXPECT_EQ(U(w->Linnerr.caption), s.label);
    EXPECT_EQ(ui_.CallsOf(core::UiCallKind::kError).size(),
              s.error_box ? 1u : 0u);
  }
  // Saved with the mark the label shows.
  w->Ename.text = "X";
  w->BzapClick();
  // ERR takes the mark matching the INN label left by the last step.
  EXPECT_EQ(Current().at("ERR"), "И");
}

TEST_F(TfmNewVPTest, CancelWritesNothing) {
  MakeTable({kRomashka});
  auto w = Correct("7707083893", "ООО Ромашка");
  w->Ename.text = "X";
  w->BotmClick();
  EXPECT_EQ(w->modal_result(), core::ModalResult::kCancel);
  EXPECT_EQ(Records("IND").at(0).at("NAME"), "ООО Ромашка");
  // Unlike a refused save, which still stores the choices, cancelling leaves the administration
  // setting at -1.
  EXPECT_EQ(Ini(kSectionSave, kKeyBvu), "-1");
  EXPECT_TRUE(saved_keys_.empty());
}

// Another user renamed the record while it was being corrected: the
// correction must not land on whatever record the table stands on then.
TEST_F(TfmNewVPTest, CorrectionOfARecordThatIsGoneWritesNothing) {
  const Record kSecond = {{"INN", "7707083893"}, {"NAME", "ООО Лютик"}};
  MakeTable({kRomashka, kSecond});
  auto w = Correct("7707083893", "ООО Ромашка");
  // Renames the record the table stands on, so the key the window took on opening no longer
  // matches any row.
  db().SetFieldText("NAME", W("ООО Ромашка (ликвидирована)"), true);
  w->Ename.text = W("ООО Василёк");
  // The save looks the old key up again instead of writing to the current row, so it finds nothing
  // and reports it.
  w->BzapClick();
  EXPECT_EQ(Messages(), std::vector<std::string>{
                            "Исправляемая запись не найдена! Данные не "
                            "записаны!"});
  // The window stays open and both rows keep their names, including the one the table stood on.
  EXPECT_FALSE(w->closed());
  std::vector<std::string> names;
  for (const Record& r : Records("")) names.push_back(r.at("NAME"));
  EXPECT_EQ(names, (std::vector<std::string>{"ООО Ромашка (ликвидирована)",
                                             "ООО Лютик"}));
}

}  // namespace
}  // namespace vpdir::app
