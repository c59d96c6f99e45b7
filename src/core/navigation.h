// Record-navigation codes. GetRec and the index tags' Position take either
// a record number (positive) or one of these codes; a step by code moves in
// the current order and, in the record handler, honours visibility.
#ifndef VPDIR_CORE_NAVIGATION_H_
#define VPDIR_CORE_NAVIGATION_H_

#include <cstdint>

namespace vpdir::core {

enum NavigationCode : int32_t {
  kNavNext = -1,
  kNavPrevious = -2,
  kNavTop = -3,
  kNavBottom = -4,
  kNavCurrent = -5,  // read the current record again
};

// True for the four codes that move (next, previous, top, bottom).
constexpr bool IsMove(int32_t code) {
  return code >= kNavBottom && code <= kNavNext;
}

}  // namespace vpdir::core

#endif  // VPDIR_CORE_NAVIGATION_H_
