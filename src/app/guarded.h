// The windows' default error handling, shared by every handler.
#ifndef VPDIR_APP_GUARDED_H_
#define VPDIR_APP_GUARDED_H_

#include <exception>

#include "core/user_routines.h"

namespace vpdir::app {

// Runs a handler's work the way the program's default error handling
// does: an error that escapes it is shown in the error box.
template <typename Work>
void Guarded(Work&& work) {
  try {
    work();
  } catch (const std::exception& e) {
    core::ShowErrorMsg(e.what());
  }
}

}  // namespace vpdir::app

#endif  // VPDIR_APP_GUARDED_H_
