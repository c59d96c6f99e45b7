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
  const std::string bytes = HandOffBytes(lines);
  // Create finds an existing file in any letter case and truncates it, so
  // Sel_vp.prm and Sel_VP.prm stay one file.
  platform::File file;
  const auto fail = [&name] {
    throw HandOffError(core::Format(core::msg::kCouldNotCreate, name.c_str()));
  };
  if (file.Create(name, platform::Share::kExclusive) != 0) fail();
  if (file.WriteAt(bytes.data(), bytes.size(), 0) !=
          static_cast<int64_t>(bytes.size()) ||
      file.Flush() != 0) {
    fail();
  }
}

}  // namespace vpdir::app
