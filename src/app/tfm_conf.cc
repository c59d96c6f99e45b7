#include "app/tfm_conf.h"

#include <stdexcept>
#include <utility>

#include "app/bvu_choice.h"
#include "app/guarded.h"
#include "app/import_sheet.h"
#include "core/user_routines.h"
#include "platform/file.h"
#include "text/codepage.h"

namespace vpdir::app {
namespace {

struct Texts {
  std::string caption, breind, lreind, bzap, bexit, btest, testing, connected,
      not_connected;
};

const Texts& T() {
  static const Texts texts = [] {
    auto a = [](const char* utf8) { return text::Utf8ToCp1251(utf8); };
    Texts t;
    t.caption = a("Настройка");
    t.breind = a("Переиндексация");
    t.lreind = a("Переиндексация завершена");
    t.bzap = a("Записать");
    t.bexit = a("Выход");
    t.btest = a("Проверить соединение");
    t.testing = a("Проверка соединения...");
    t.connected = a("Соединение установлено.");
    t.not_connected = a("Ошибка соединения !!!");
    return t;
  }();
  return texts;
}

// The file dialog's filter that lists the dBase files.
constexpr int kDbaseFilter = 2;
// The default name that makes PickFile return the chosen file's
// directory.
constexpr char kDirectoryChoice[] = "Default";
constexpr char kTableProbe[] = "inn.dbf";

}  // namespace

TfmConf::TfmConf(tables::UserDb& db, AppState& state,
                 std::function<void()> run_start_up)
    : db_(db), state_(state), run_start_up_(std::move(run_start_up)) {
  Caption = T().caption;
  Edirsp.read_only = true;
  Breind.caption = T().breind;
  Lreind.caption = T().lreind;
  Lreind.visible = false;
  Bzap.caption = T().bzap;
  Bexit.caption = T().bexit;
  Btest.caption = T().btest;
}

Settings& TfmConf::settings() const {
  if (state_.settings == nullptr) {
    throw std::logic_error("TfmConf: the settings file is not open");
  }
  return *state_.settings;
}

void TfmConf::FormActivate() {
  Guarded([this] { Activate(); });
}

void TfmConf::Activate() {
  Settings& ini = settings();
  Edirsp.text = ini.ReadString(kSectionPath, kKeySp, state_.start_dir);
  // The window shows the directory in use, not the value just read.
  state_.path_sp = WithTrailingSeparator(state_.path_sp);
  Edirsp.text = state_.path_sp;
  choice_lines_ = BuildChoiceLines();
  FillAdministrations(choice_lines_, CBbvu, CBovr);
  if (CBbvu.count() > 0) {
    CBbvu.SetItemIndex(
        core::StrToInt(ini.ReadString(kSectionSave, kKeyBvu, "0")));
    RefillDepartments(choice_lines_, CBbvu, CBovr);
  }
  if (CBovr.count() > 0) {
    CBovr.SetItemIndex(
        core::StrToInt(ini.ReadString(kSectionSave, kKeyOvr, "0")));
  }
  Esotr.text = ini.ReadString(kSectionSave, kKeySotr, "");
}

void TfmConf::EdirspExit() { Ltest.caption.clear(); }

void TfmConf::BosnClick() {
  Guarded([this] {
    // Cancel gives the text back unchanged; a chosen directory ends with a
    // separator, so the probe and [PATH] SP join it directly.
    Edirsp.text = core::PickFile(Edirsp.text, kDbaseFilter, kDirectoryChoice);
    Ltest.caption.clear();
  });
}

void TfmConf::CBbvuClick() { RefillDepartments(choice_lines_, CBbvu, CBovr); }

void TfmConf::BtestClick() {
  Guarded([this] {
    Ltest.caption = T().testing;
    core::CurrentUi().Repaint();
    // Only the file's existence is tested; nothing is opened.
    Ltest.caption = platform::FileExists(Edirsp.text + kTableProbe)
                        ? T().connected
                        : T().not_connected;
  });
}

void TfmConf::BzapClick() {
  Guarded([this] { Save(); });
}

void TfmConf::Save() {
  Settings& ini = settings();
  state_.path_sp = core::Trim(Edirsp.text);
  // Every key is tried; one message tells of any that failed.
  bool written = ini.WriteString(kSectionPath, kKeySp, state_.path_sp);
  written &=
      ini.WriteString(kSectionSave, kKeyBvu, std::to_string(CBbvu.item_index));
  written &=
      ini.WriteString(kSectionSave, kKeyOvr, std::to_string(CBovr.item_index));
  written &= ini.WriteString(kSectionSave, kKeySotr, core::Trim(Esotr.text));
  if (!written) ShowSettingsNotWritten(ini);
  if (db_.area(db_.current_area()) != nullptr) db_.CloseTable();
  if (run_start_up_) run_start_up_();
  Close(core::ModalResult::kOk);
}

void TfmConf::BreindClick() {
  Guarded([this] { Reindex(); });
  // Shown whatever the outcome: failures have had their own messages.
  Lreind.visible = true;
}

void TfmConf::Reindex() {
  core::BusyCursor busy;
  db_.SelectArea(1);
  if (db_.area(1) != nullptr) db_.CloseTable();
  const std::string table = state_.path_sp + kInnTable;
  db_.BuildIndexTag(table, kInnTag, kInnKey, /*allow_duplicates=*/true);
  db_.OpenTable(table, kInnTag);
}

void TfmConf::BexitClick() { Close(core::ModalResult::kCancel); }

}  // namespace vpdir::app
