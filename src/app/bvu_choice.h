// The administration and department lists of the record editor and the
// settings window. Both build one choice line per entry of the main
// window's hidden list sp_bvu0 (ChoiceLine: the name padded or cut to 80
// characters, then the code CCDD in positions 81-84), offer the lines of
// the administrations (DD "00") in their administration list and, for the
// chosen administration, its departments in the department list.
#ifndef VPDIR_APP_BVU_CHOICE_H_
#define VPDIR_APP_BVU_CHOICE_H_

#include <string>
#include <string_view>
#include <vector>

#include "app/form_controls.h"

namespace vpdir::app {

// One choice line per sp_bvu0 entry, in its order.
std::vector<std::string> BuildChoiceLines();

// Positions 81-82 (CC) and 83-84 (DD) of a choice line; empty text where
// the line is shorter.
std::string ChoiceAdministration(std::string_view line);
std::string ChoiceDepartment(std::string_view line);

// Empties both lists, adds every administration line to `cbbvu` in list
// order, chooses the first and refills the departments.
void FillAdministrations(const std::vector<std::string>& lines,
                         ComboBoxControl& cbbvu, ComboBoxControl& cbovr);

// Empties `cbovr`; when an administration is chosen in `cbbvu`, adds in
// list order every line of the same CC whose DD is not "00", and chooses
// the first (none when the administration has no departments).
void RefillDepartments(const std::vector<std::string>& lines,
                       const ComboBoxControl& cbbvu, ComboBoxControl& cbovr);

}  // namespace vpdir::app

#endif  // VPDIR_APP_BVU_CHOICE_H_
