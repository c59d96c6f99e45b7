// The hand-off file Sel_VP.prm in the working directory, which the calling
// program reads after this program has ended: exactly four lines in
// Windows-1251, each ended by CR LF, the last one included. After a
// selection it holds the chosen record's INN, NAME, TIP and UADR; after
// "Выход" four empty lines (eight bytes).
//
// The program names the file in two letter cases (Sel_VP.prm after a
// selection, Sel_vp.prm after "Выход"); an existing file of either spelling
// is the one written, so the calling program finds one file.
#ifndef VPDIR_APP_HAND_OFF_H_
#define VPDIR_APP_HAND_OFF_H_

#include <stdexcept>
#include <string>
#include <vector>

namespace vpdir::app {

inline constexpr char kHandOffFile[] = "Sel_VP.prm";      // after a selection
inline constexpr char kHandOffExitFile[] = "Sel_vp.prm";  // after "Выход"

// The file's bytes: every line followed by CR LF.
std::string HandOffBytes(const std::vector<std::string>& lines);

// Writes the lines as the file `name` (relative names are taken in the
// process's working directory), replacing an existing file of the same
// name in any letter case, atomically (platform::ReplaceFileContents).
// Throws HandOffError when the file cannot be written completely; the
// file is then as it was before.
void SaveHandOff(const std::string& name,
                 const std::vector<std::string>& lines);

class HandOffError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace vpdir::app

#endif  // VPDIR_APP_HAND_OFF_H_
