#include "app/hand_off.h"

#include "core/errors.h"
#include "platform/file.h"

namespace vpdir::app {

std::string HandOffBytes(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) {
    bytes += line;
    bytes += "\r\n";
  }
  return bytes;
}

void SaveHandOff(const std::string& name,
                 const std::vector<std::string>& lines) {
  // An existing file in any letter case is the one replaced, so Sel_vp.prm
  // and Sel_VP.prm stay one file; the replacement is atomic, so a failed
  // write leaves the calling program the previous file whole.
  if (platform::ReplaceFileContents(name, HandOffBytes(lines)) != 0)
    throw HandOffError(core::Format(core::msg::kCouldNotCreate, name.c_str()));
}

}  // namespace vpdir::app
