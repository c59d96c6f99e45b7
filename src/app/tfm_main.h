// TfmMain: the directory's main window as a presentation model. It holds
// every control under its own name and implements the window's handlers:
// the start-up sequence (FormActivate), the list of water users with its
// administration, region and text filters, the two sorts, the search, the
// details of the chosen line, the selection hand-off and the deletion; it
// opens the record editor (TfmNewVP) and the settings window (TfmConf)
// modally through the Ui seam.
//
// The window works on the program's state (State()) and on work area 1 of
// the program's table layer (UserDb::Instance()), where INN.DBF is open with
// its tag IND.
//
// A view mirrors the controls; when the user changes one it writes the
// change here (CBB.item_index, CBfil.checked, EP.text ...) and calls the
// handler. Handlers let no error escape: an error the table layer or a
// number conversion raises ends the handler and is shown in the error box.
// FillList, ShowList, ShowDetails and LocateLine are called by the other
// windows from inside their own handlers and pass errors on.
#ifndef VPDIR_APP_TFM_MAIN_H_
#define VPDIR_APP_TFM_MAIN_H_

#include <functional>
#include <string>
#include <string_view>

#include "app/form_controls.h"
#include "app/settings.h"
#include "tables/user_db.h"

namespace vpdir::app {

enum class MouseButton { kLeft, kRight, kMiddle };

class TfmMain {
 public:
  // `db` and `state` are the program's table layer and state
  // (tables::UserDb::Instance(), State()); both outlive the window.
  // `argument`: the program's first command-line argument, empty when
  // there is none ("NEW", or the number of an administration).
  TfmMain(tables::UserDb& db, AppState& state, std::string argument);
  TfmMain(const TfmMain&) = delete;
  TfmMain& operator=(const TfmMain&) = delete;

  // --- Start-up, close, version. ---

  // The start-up sequence: settings file created if missing and read,
  // the table built from the spreadsheet when started with "NEW" and it is
  // missing, INN.DBF opened in work area 1 with tag IND, the filter of the
  // last run or of the argument restored, the list filled. Runs at the
  // window's first activation and again when the settings window saves.
  void FormActivate();
  // Closes the table of work area 1. Run by Close.
  void FormClose();
  // A mouse button released over the window's own surface (not over a
  // control): the right button shows the version message.
  void FormMouseDown(MouseButton button);
  // Closes the window (also the view's close box): runs FormClose once and
  // marks the window closed, which ends the program.
  void Close();
  bool closed() const { return closed_; }

  // --- Filters, sorts, search. ---

  void CBBChange();
  void CBRChange();
  // `sender`: the name of the button pressed, "Bbdel" or "Brdel".
  void BbdelClick(std::string_view sender);
  void CBRsortClick();
  void CBsortClick();
  void CBfilClick();
  void LBClick();
  // '\r' selects the chosen line (BexitClick with LB as sender).
  void LBKeyPress(char key);
  // '\r' runs the search.
  void EPKeyPress(char key);
  void BpClick();
  void BppClick();

  // --- The other windows. ---

  void BnewClick();
  void BcorrClick();
  void BconfClick();

  // --- Selection, exit, deletion. ---

  // `sender` is the name of the control: "Bexit" leaves with four empty
  // lines in Sel_vp.prm; any other ("BitBtn2", "LB") hands the chosen
  // line's record over in Sel_VP.prm. Both write the filter to [EXIT] BR
  // and close the window.
  void BexitClick(std::string_view sender);
  void BitBtn1Click();

  // --- Routines the other windows use. ---

  // Refills Lines and LB from work area 1 in tag order through the
  // filters, chooses the first line and shows its details.
  void FillList();
  // LB := one display item per line of Lines.
  void ShowList();
  // The details of LB's chosen line; nothing without a choice.
  void ShowDetails();
  // Positions work area 1 on the record of a list line: FindKey on the
  // line's INN, then forward over records of that INN to the first whose
  // NAME matches the line's regardless of case. False when none does.
  bool LocateLine(std::string_view line);
  // The confirmation scan after LocateLine: at most 10 records of the same
  // INN, forward from the current one, to the first whose NAME and BVU
  // equal the line's exactly (trimmed). False when none does.
  bool ConfirmLine(std::string_view line);

  // --- Controls. ---

  std::string Caption;
  LabelControl Label2, Label3;
  ComboBoxControl CBB;  // the 15 administrations
  ButtonControl Bbdel;
  ComboBoxControl CBR;  // the 90 regions
  ButtonControl Brdel;
  CheckBoxControl CBRsort;
  LabelControl Linn, Lokpo, Lokpf, Lokfs, Lokved, Lokonx, Logrn, Ltip;
  LabelControl Luadr, Lfadr, Lpname, Lerr;
  ListBoxControl LB;  // one display item per line of Lines
  EditControl EP;
  ButtonControl Bp, Bpp;
  LabelControl Linf;
  CheckBoxControl CBfil, CBsort;
  ButtonControl Bnew, Bcorr, BitBtn1, Bconf, BitBtn2, Bexit;
  ListBoxControl sp_bvu0;  // hidden: the administrations and departments

  // The position in Lines (0-based) at which "Продолжить" resumes.
  int FindNext = 0;

  const std::string& argument() const { return argument_; }

 private:
  void StartUp();
  // The region list re-sorted by the state of CBRsort (CBRsortClick).
  void SortRegions();
  // The first line of Lines from `start` on whose INN and NAME part holds
  // `text` in capitals; -1 when none does.
  int Search(const std::string& upper_text, int start) const;
  // Chooses line i, focuses LB and shows the details.
  void ShowFound(int i);
  void ShowVersion();
  void Select();
  void Delete();
  // After the record editor saved: refill, choose the line whose first 214
  // characters equal `key`, focus LB and show its details.
  void ShowSaved(const std::string& key);

  tables::UserDb& db_;  // not owned
  AppState& state_;     // not owned
  std::string argument_;
  bool closed_ = false;
};

}  // namespace vpdir::app

#endif  // VPDIR_APP_TFM_MAIN_H_
