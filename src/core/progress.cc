/*
 * One shared sink whose inherited methods all do nothing.
 */
#include "core/progress.h"

namespace vpdir::core {

ProgressSink& NoProgress() {
  static ProgressSink none;
  return none;
}

}  // namespace vpdir::core
