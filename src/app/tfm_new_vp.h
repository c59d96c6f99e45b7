// TfmNewVP: the record editor, in which one water-user record of INN.DBF is
// entered (EditMode "NEW") or corrected (EditMode "CORR", work area 1
// positioned on the record). A presentation model: the controls' state
// under their own names and the window's handlers; the view calls
// FormActivate when the window is activated and the handlers on the user's
// events. Shown modally through core::Ui::ShowModal.
//
// Every public handler shows an error that escapes its work in the error
// box (core::ShowErrorMsg) and returns, as the program's default error
// handling does: a character that is not a digit among the digits a check
// reads, a non-numeric [SAVE] BVU or OVR, a record lock refused by another
// user. The window then stays as it was.
#ifndef VPDIR_APP_TFM_NEW_VP_H_
#define VPDIR_APP_TFM_NEW_VP_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/form_controls.h"
#include "app/settings.h"
#include "core/ui.h"
#include "tables/user_db.h"

namespace vpdir::app {

// What the record editor needs of the main window that opens it.
struct NewVpHost {
  // The position chosen in the main window's administration list CBB
  // (-1: none). When set, it overrides the saved administration.
  int cbb_item_index = -1;
  // Called after a save with the saved record's key (INN padded to 14,
  // NAME padded to 200): refill the list (FillList), choose in LB the first
  // line whose first 214 characters equal the key, give LB the focus and
  // show its details (ShowDetails). May be empty.
  std::function<void(const std::string& key)> show_saved;
};

class TfmNewVP : public core::ModalWindow {
 public:
  static constexpr int kOldKeyLength = 214;  // INN 14 + NAME 200

  // `db` and `state` are the program's table layer and state
  // (tables::UserDb::Instance(), State()); both outlive the window. In
  // correction mode work area 1 of `db` is current and positioned on the
  // record to correct. REQUIRES: state.settings is open.
  TfmNewVP(tables::UserDb& db, AppState& state, NewVpHost host);

  std::string_view WindowName() const override { return "TfmNewVP"; }

  // Handlers.
  void FormActivate();
  // The key filter of Einn, Eokpo, Eokonx and Eogrn: a character other
  // than 0-9, ".", "-", backspace (8) and Ctrl+Z (26) becomes 0 (dropped).
  void EinnKeyPress(char& key);
  void EinnExit();
  void EokpoExit();
  void EogrnExit();
  // A change of CBtip by the user runs EinnExit.
  void CBtipChange();
  // A click in CBbvu and leaving it refill the departments.
  void CBbvuClick();
  void CBbvuExit();
  void BzapClick();  // "Записать"
  void BotmClick();  // "Отмена"

  // The dropped keys of the filter.
  static bool KeyPasses(char key);
  // Positions area 1 on the record of `key` (list-line layout: INN in 1-14,
  // NAME in 15-214): the first record of the INN, in tag order, whose NAME
  // trimmed and capitalised equals the key's. False when there is none.
  bool LocateKey(std::string_view key);

  const std::string& old_key() const { return old_key_; }
  const std::vector<std::string>& choice_lines() const { return choice_lines_; }

  // Controls, in tab order.
  std::string Caption;
  EditControl Einn;
  EditControl Ename;
  EditControl Eokpo;
  ComboBoxControl CBokpf;
  ComboBoxControl CBokfs;
  ComboBoxControl CBokved;
  EditControl Eokonx;
  EditControl Eogrn;
  ComboBoxControl CBtip;
  EditControl Euadr;
  EditControl Efadr;
  ComboBoxControl CBbvu;
  ComboBoxControl CBovr;
  EditControl Esotr;
  EditControl PBdat;  // masked dd.mm.yyyy; "  .  .    " when empty
  ButtonControl Bzap;
  ButtonControl Botm;
  // Red error labels beside Einn, Eokpo and Eogrn: empty or "Неверный ИНН",
  // "Неверный ОКПО", "Неверный ОГРН".
  LabelControl Linnerr;
  LabelControl Lokpoerr;
  LabelControl Logrnerr;

 private:
  void Activate();
  void CheckInnField();
  void CheckOkpoField();
  void CheckOgrnField();
  void RefillDepartments();
  void Save();
  Settings& settings() const;

  tables::UserDb& db_;  // not owned
  AppState& state_;     // not owned
  NewVpHost host_;
  std::vector<std::string> choice_lines_;
  std::string old_key_;
};

}  // namespace vpdir::app

#endif  // VPDIR_APP_TFM_NEW_VP_H_
