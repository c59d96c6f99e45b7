// The state of the window controls the presentation models hold, under the
// names the windows give them: what a view mirrors into its widgets and
// what it writes back when the user changes something. No toolkit here.
// Text is Windows-1251.
//
// Setting a list's choice from code (SetItemIndex) runs no change handler;
// the windows' handlers are plain member functions that only the view (or
// a test playing the user) calls.
#ifndef VPDIR_APP_FORM_CONTROLS_H_
#define VPDIR_APP_FORM_CONTROLS_H_

#include <string>
#include <vector>

namespace vpdir::app {

struct ControlState {
  bool enabled = true;
  bool visible = true;
};

// A one-line edit (also the masked date edit).
struct EditControl : ControlState {
  std::string text;
  // The most characters the user may type (0: no limit). Text set by the
  // program is not cut.
  int max_length = 0;
  bool read_only = false;
};

struct LabelControl : ControlState {
  std::string caption;
};

struct ButtonControl : ControlState {
  std::string caption;
};

struct CheckBoxControl : ControlState {
  std::string caption;
  bool checked = false;
};

// A drop-down list. A fixed list (editable false) shows the chosen item or
// nothing; an editable list has text of its own that the user may type,
// and choosing an item replaces that text with the item.
struct ComboBoxControl : ControlState {
  std::vector<std::string> items;
  int item_index = -1;  // -1: nothing chosen
  std::string text;
  bool editable = false;

  int count() const { return static_cast<int>(items.size()); }
  // Empties the items and the choice (and the text).
  void Clear();
  void Add(std::string item) { items.push_back(std::move(item)); }
  // Chooses item i; an index outside the items chooses nothing. The text
  // becomes the chosen item; choosing nothing empties it.
  void SetItemIndex(int i);
  // The chosen item, or empty text when nothing is chosen.
  std::string Selected() const;
  // The text the window reads: an editable list's own text, else the
  // chosen item.
  std::string Text() const { return editable ? text : Selected(); }
};

// A list box of text lines.
struct ListBoxControl : ControlState {
  std::vector<std::string> items;
  int item_index = -1;

  int count() const { return static_cast<int>(items.size()); }
  void Clear() {
    items.clear();
    item_index = -1;
  }
  // An index outside the items chooses nothing.
  void SetItemIndex(int i) { item_index = i >= 0 && i < count() ? i : -1; }
};

}  // namespace vpdir::app

#endif  // VPDIR_APP_FORM_CONTROLS_H_
