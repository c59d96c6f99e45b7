/*
 * Keeps a combo box's text in step with its choice. Clear and SetItemIndex reset the text, and
 * Selected yields empty text for an invalid index.
 */
#include "app/form_controls.h"

namespace vpdir::app {

void ComboBoxControl::Clear() {
  items.clear();
  item_index = -1;
  text.clear();
}

void ComboBoxControl::SetItemIndex(int i) {
  item_index = i >= 0 && i < count() ? i : -1;
  text = Selected();
}

std::string ComboBoxControl::Selected() const {
  return item_index >= 0 && item_index < count() ? items[item_index]
                                                 : std::string();
}

}  // namespace vpdir::app
