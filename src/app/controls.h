// The state of the controls of the program's windows, kept by the
// presentation models (TfmMain, TfmNewVP, TfmConf) under each control's own
// name. A view shows this state and, when the user changes a control,
// writes the change here and calls the window's handler; nothing here runs
// a handler, so a choice set from code never runs a change handler.
//
// All text is Windows-1251.
#ifndef VPDIR_APP_CONTROLS_H_
#define VPDIR_APP_CONTROLS_H_

#include <string>
#include <vector>

namespace vpdir::app {

// What every control has. `name` is the control's name in its window
// ("Bexit", "LB"): handlers shared by several controls tell their sender by
// it, and Ui::SetFocus names the control by it.
struct Control {
  std::string name;
  bool enabled = true;
  bool visible = true;
};

struct Label : Control {
  std::string caption;
};

struct Button : Control {
  std::string caption;
  std::string hint;
};

struct CheckBox : Control {
  std::string caption;
  bool checked = false;
};

struct Edit : Control {
  std::string text;
  int max_length = 0;  // 0: no limit
  bool read_only = false;
};

// A list box, a drop-down list or an editable list (combo box): its items
// and the chosen position (-1: none). `text` is the edit part of an
// editable list; a fixed list shows its chosen item instead.
struct ListControl : Control {
  std::vector<std::string> items;
  int item_index = -1;
  std::string text;

  bool HasChoice() const {
    return item_index >= 0 && item_index < static_cast<int>(items.size());
  }
  // REQUIRES: HasChoice().
  const std::string& Chosen() const { return items[item_index]; }
  // Chooses position i; a position outside the items (-1 included) leaves
  // the list without a choice. An editable list's text follows the choice
  // (empty without one).
  void SetItemIndex(int i) {
    item_index = i >= 0 && i < static_cast<int>(items.size()) ? i : -1;
    if (item_index >= 0) {
      text = items[item_index];
    } else {
      text.clear();
    }
  }
  // Empties the list, which also clears its choice.
  void Clear() {
    items.clear();
    item_index = -1;
  }
};

}  // namespace vpdir::app

#endif  // VPDIR_APP_CONTROLS_H_
