#include "app/tfm_conf.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/user_routines.h"
#include "editor_test_util.h"

namespace vpdir::app {
namespace {

using testing::Record;
using testing::U;
using testing::W;

class TfmConfTest : public testing::ScenarioTest {
 protected:
  std::unique_ptr<TfmConf> Open() {
    auto w = std::make_unique<TfmConf>(db(), state_, [this] {
      // What the main window's start-up does with the table: the settings
      // read again, INN.DBF opened in area 1.
      area1_at_start_up_.push_back(db().area(1) != nullptr);
      OpenSettings(state_, dir_);
      db().SelectArea(1);
      db().OpenTable(table(), kInnTag);
    });
    w->FormActivate();
    return w;
  }
  bool TagUnique() {
    std::string text;
    return db().TableService(tables::UserDb::kTagUnique, table(), text, kInnTag,
                             "", false, false);
  }

  std::vector<bool> area1_at_start_up_;
};

TEST_F(TfmConfTest, ActivationShowsTheDirectoryInUseAndTheSavedChoices) {
  SetIni(kSectionPath, kKeySp, dir_);
  SetIni(kSectionSave, kKeyBvu, "3");
  SetIni(kSectionSave, kKeyOvr, "2");
  SetIni(kSectionSave, kKeySotr, W("Кузнецов"));
  state_.path_sp = dir_;  // as set by hand, without a separator
  auto w = Open();
  EXPECT_EQ(U(w->Caption), "Настройка");
  EXPECT_EQ(state_.path_sp, dir_ + "/");
  EXPECT_EQ(w->Edirsp.text, dir_ + "/");
  EXPECT_TRUE(w->Edirsp.read_only);
  EXPECT_EQ(w->CBbvu.count(), 15);
  EXPECT_EQ(U(w->CBbvu.Text().substr(0, 17)), "Верхне-Обское БВУ");
  EXPECT_EQ(w->CBovr.count(), 5);
  EXPECT_EQ(w->CBovr.Text().substr(80), "0403");
  EXPECT_EQ(U(w->Esotr.text), "Кузнецов");
  EXPECT_FALSE(w->Lreind.visible);
  EXPECT_EQ(Messages(), std::vector<std::string>());

  // A saved position that is no number: the conversion error in the error
  // box.
  SetIni(kSectionSave, kKeyOvr, "x");
  w = Open();
  EXPECT_EQ(Messages(),
            std::vector<std::string>{"'x' is not a valid integer value"});
  EXPECT_EQ(ui_.CallsOf(core::UiCallKind::kError).size(), 1u);
}

TEST_F(TfmConfTest, DirectoryChoiceAndConnectionCheck) {
  const std::string data = dir_ + "/data";
  std::filesystem::create_directory(data);
  state_.path_sp = data + "/";
  MakeTable({});  // INN.DBF, in capitals
  db().CloseTable();
  auto w = Open();

  struct Step {
    const char* what;
    std::optional<std::string> pick;  // nothing: cancel
    std::string shown;
    const char* check;
  } steps[] = {
      {"table found whatever its letter case", data + "/INN.DBF", data + "/",
       "Соединение установлено."},
      {"cancel keeps the text", std::nullopt, data + "/",
       "Соединение установлено."},
      {"a directory without the table", dir_ + "/cells.txt", dir_ + "/",
       "Ошибка соединения !!!"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    ui_.ClearCalls();
    if (s.pick) {
      ui_.AnswerFile(*s.pick);
    } else {
      ui_.CancelFile();
    }
    w->Ltest.caption = "stale";
    w->BosnClick();
    EXPECT_EQ(w->Edirsp.text, s.shown);
    EXPECT_EQ(w->Ltest.caption, "");
    EXPECT_EQ(ui_.last_file_request().filter_index, 2);
    w->BtestClick();
    EXPECT_EQ(U(w->Ltest.caption), s.check);
    EXPECT_EQ(ui_.CallsOf(core::UiCallKind::kRepaint).size(), 1u);
  }
  w->EdirspExit();
  EXPECT_EQ(w->Ltest.caption, "");
}

// Saving through the modal seam: the settings written, the current table
// closed before the start-up runs again, the window closed.
TEST_F(TfmConfTest, SaveWritesTheSettingsAndRunsTheStartUpAgain) {
  const std::string data = dir_ + "/data";
  std::filesystem::create_directory(data);
  MakeTable({{{"INN", "0323000001"}, {"NAME", "ЗАО Байкал"}}});
  std::filesystem::copy(table(), data + "/INN.DBF");
  std::filesystem::copy(index(), data + "/INN.mdx");

  TfmConf window(db(), state_, [this] {
    area1_at_start_up_.push_back(db().area(1) != nullptr);
    OpenSettings(state_, dir_);
    db().SelectArea(1);
    db().OpenTable(table(), kInnTag);
  });
  ui_.AnswerModal("TfmConf", [&](core::ModalWindow& m) {
    auto& w = static_cast<TfmConf&>(m);
    w.FormActivate();
    ui_.AnswerFile(data + "/inn.mdx");
    w.BosnClick();
    w.CBbvu.SetItemIndex(1);  // Байкалводресурсы: no departments
    w.CBbvuClick();
    EXPECT_EQ(w.CBovr.count(), 0);
    w.Esotr.text = W(" Кузнецов ");
    w.BzapClick();
  });
  EXPECT_EQ(ui_.ShowModal(window), core::ModalResult::kOk);
  EXPECT_EQ(Ini(kSectionPath, kKeySp), data + "/");
  EXPECT_EQ(Ini(kSectionSave, kKeyBvu), "1");
  EXPECT_EQ(Ini(kSectionSave, kKeyOvr), "-1");
  EXPECT_EQ(U(Ini(kSectionSave, kKeySotr)), "Кузнецов");
  EXPECT_EQ(area1_at_start_up_, std::vector<bool>{false});
  // The start-up took the new directory.
  EXPECT_EQ(state_.path_sp, data + "/");
  ASSERT_NE(db().area(1), nullptr);
  EXPECT_EQ(Current().at("NAME"), "ЗАО Байкал");
  EXPECT_EQ(Messages(), std::vector<std::string>());
}

// A table fresh from the import has a unique tag: a second record of an
// INN is not in it until the reindex, which rebuilds IND with duplicates
// and reopens the table in area 1 at once.
TEST_F(TfmConfTest, ReindexPutsEveryRecordInTheTag) {
  MakeTable({{{"INN", "7707083893"}, {"NAME", "ООО Ромашка"}},
             {{"INN", "0323000001"}, {"NAME", "ЗАО Байкал"}},
             {{"INN", "7707083893"}, {"NAME", "ООО Лютик"}}},
            /*reindexed=*/false);
  EXPECT_EQ(Records("IND").size(), 2u);
  db().CloseTable();
  EXPECT_TRUE(TagUnique());
  db().SelectArea(1);
  ASSERT_TRUE(db().OpenTable(table(), kInnTag));

  auto w = Open();
  ui_.ClearCalls();
  w->BreindClick();
  EXPECT_TRUE(w->Lreind.visible);
  EXPECT_EQ(U(w->Lreind.caption), "Переиндексация завершена");
  std::vector<std::string> busy;
  for (const core::UiCall& c : ui_.CallsOf(core::UiCallKind::kBusy)) {
    busy.push_back(c.text);
  }
  EXPECT_EQ(busy, (std::vector<std::string>{"1", "0"}));
  EXPECT_EQ(Messages(), std::vector<std::string>());
  // Area 1 holds the table again, in the rebuilt order.
  EXPECT_EQ(db().current_area(), 1);
  std::vector<std::string> names;
  for (db().GoTop(); !db().AtEnd(); db().SkipRecords(1)) {
    names.push_back(Current().at("NAME"));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"ЗАО Байкал", "ООО Ромашка",
                                             "ООО Лютик"}));
  w->BexitClick();
  EXPECT_EQ(w->modal_result(), core::ModalResult::kCancel);
  EXPECT_EQ(Ini(kSectionSave, kKeyBvu), "-1");
  db().CloseTable();
  EXPECT_FALSE(TagUnique());

  // A missing inn.mdx is built anew.
  std::filesystem::remove(index());
  w->BreindClick();
  EXPECT_EQ(Messages(), std::vector<std::string>());
  EXPECT_EQ(Records("IND").size(), 3u);
}

}  // namespace
}  // namespace vpdir::app
