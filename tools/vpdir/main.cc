// vpdir: the water-user directory. The calling program starts it in its
// working directory, optionally with "NEW" or an administration number,
// and reads Sel_VP.prm there after it has ended.
#include <cstdio>
#include <string>

#include "gui/application.h"

int main(int argc, char** argv) {
  const std::string hint = vpdir::gui::NoDisplayHint();
  if (!hint.empty()) {
    std::fprintf(stderr, "%s\n", hint.c_str());
    return 1;
  }
  return vpdir::gui::RunProgram(argc, argv);
}
