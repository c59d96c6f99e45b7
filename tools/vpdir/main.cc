// vpdir: the water-user directory. The calling program starts it in its
// working directory, optionally with "NEW" or an administration number,
// and reads Sel_VP.prm there after it has ended. `vpdir --check` says
// whether the program finds its data (see gui::CheckInstallation).
#include <cstdio>
#include <cstring>
#include <string>

#include "gui/application.h"

int main(int argc, char** argv) {
  const std::string hint = vpdir::gui::NoDisplayHint();
  if (!hint.empty()) {
    std::fprintf(stderr, "%s\n", hint.c_str());
    return 1;
  }
  // An installation check, not a calling program's argument.
  if (argc == 2 && std::strcmp(argv[1], "--check") == 0)
    return vpdir::gui::CheckInstallation(argc, argv);
  return vpdir::gui::RunProgram(argc, argv);
}
