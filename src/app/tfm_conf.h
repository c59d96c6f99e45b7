// TfmConf ("Настройка"): the settings window. Chooses the directory of
// INN.DBF and inn.mdx, the administration, department and employee the
// record editor pre-fills, checks that the table is in the chosen
// directory, and rebuilds the index tag IND. A presentation model shown
// modally through core::Ui::ShowModal; the view calls FormActivate when the
// window is activated and the handlers on the user's events.
//
// Saving re-runs the main window's start-up sequence, which the opener
// hands over as a callback, so that a new directory takes effect at once.
// Every public handler shows an error that escapes its work in the error
// box (core::ShowErrorMsg) and returns.
#ifndef VPDIR_APP_TFM_CONF_H_
#define VPDIR_APP_TFM_CONF_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/form_controls.h"
#include "app/settings.h"
#include "core/ui.h"
#include "tables/user_db.h"

namespace vpdir::app {

class TfmConf : public core::ModalWindow {
 public:
  // `db` and `state` are the program's table layer and state
  // (tables::UserDb::Instance(), State()); both outlive the window.
  // `run_start_up` runs the main window's start-up sequence (its
  // FormActivate); BzapClick calls it after closing the current table. May
  // be empty. REQUIRES: state.settings is open.
  TfmConf(tables::UserDb& db, AppState& state,
          std::function<void()> run_start_up);

  std::string_view WindowName() const override { return "TfmConf"; }

  // Handlers.
  void FormActivate();
  void EdirspExit();  // clears Ltest
  void BosnClick();   // the directory, through the file dialog
  // A click in CBbvu and leaving it refill the departments.
  void CBbvuClick();
  void CBbvuExit() { CBbvuClick(); }
  void BtestClick();   // "Проверить соединение"
  void BzapClick();    // "Записать": save, re-run the start-up, close
  void BreindClick();  // "Переиндексация"
  void BexitClick();   // "Выход": close without saving

  const std::vector<std::string>& choice_lines() const { return choice_lines_; }

  // Controls.
  std::string Caption;
  EditControl Edirsp;  // read-only: changed only through Bosn
  ButtonControl Bosn;
  ComboBoxControl CBbvu;
  ComboBoxControl CBovr;
  EditControl Esotr;
  ButtonControl Breind;
  LabelControl Lreind;  // "Переиндексация завершена", hidden at first
  ButtonControl Bzap;
  ButtonControl Bexit;
  ButtonControl Btest;
  LabelControl Ltest;  // the check's result

 private:
  void Activate();
  void Save();
  void Reindex();
  Settings& settings() const;

  tables::UserDb& db_;  // not owned
  AppState& state_;     // not owned
  std::function<void()> run_start_up_;
  std::vector<std::string> choice_lines_;
};

}  // namespace vpdir::app

#endif  // VPDIR_APP_TFM_CONF_H_
