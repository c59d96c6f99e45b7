/*
 * Turns each sp_bvu0 entry into a choice line and fills two lists from them: the administrations,
 * whose DD is "00", and the departments sharing the chosen administration's CC.
 * FillAdministrations empties both lists, fills the administration list, chooses its first item
 * and then calls RefillDepartments, which reads that choice. RefillDepartments must run again
 * whenever the administration choice changes.
 */
#include "app/bvu_choice.h"

#include "app/code_lists.h"

namespace vpdir::app {
namespace {

// The name part takes exactly 80 characters, so CC starts at index 80 and DD at index 82.
constexpr size_t kCodePosition = 80;  // 0-based: CC at 81-82, DD at 83-84
constexpr char kAdministrationDd[] = "00";

std::string Piece(std::string_view line, size_t from) {
  // A line ending at `from` gives empty text, and a line one character longer gives that single
  // character. A line holding "0300" in positions 81-84 yields CC "03" and DD "00".
  if (line.size() <= from) return std::string();
  return std::string(line.substr(from, 2));
}

}  // namespace

std::vector<std::string> BuildChoiceLines() {
  std::vector<std::string> lines;
  lines.reserve(SpBvu0().size());
  for (const std::string& entry : SpBvu0()) lines.push_back(ChoiceLine(entry));
  return lines;
}

std::string ChoiceAdministration(std::string_view line) {
  return Piece(line, kCodePosition);
}

std::string ChoiceDepartment(std::string_view line) {
  return Piece(line, kCodePosition + 2);
}

void FillAdministrations(const std::vector<std::string>& lines,
                         ComboBoxControl& cbbvu, ComboBoxControl& cbovr) {
  cbbvu.Clear();
  cbovr.Clear();
  for (const std::string& line : lines) {
    if (ChoiceDepartment(line) == kAdministrationDd) cbbvu.Add(line);
  }
  // With no administration lines this chooses nothing, so the department list stays empty.
  cbbvu.SetItemIndex(0);
  RefillDepartments(lines, cbbvu, cbovr);
}

void RefillDepartments(const std::vector<std::string>& lines,
                       const ComboBoxControl& cbbvu, ComboBoxControl& cbovr) {
  cbovr.Clear();
  // Without a valid choice in `cbbvu`, the department list is left empty.
  if (cbbvu.item_index >= 0 && cbbvu.item_index < cbbvu.count()) {
    const std::string cc = ChoiceAdministration(cbbvu.items[cbbvu.item_index]);
    for (const std::string& line : lines) {
      if (ChoiceAdministration(line) == cc &&
          ChoiceDepartment(line) != kAdministrationDd) {
        cbovr.Add(line);
      }
    }
  }
  cbovr.SetItemIndex(0);
}

}  // namespace vpdir::app
