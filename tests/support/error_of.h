// The text of the error an operation throws, for tests that compare
// messages byte for byte.
#ifndef VPDIR_TESTS_SUPPORT_ERROR_OF_H_
#define VPDIR_TESTS_SUPPORT_ERROR_OF_H_

#include <functional>
#include <string>

#include "core/errors.h"

namespace vpdir::test_support {

// Runs op; returns the what() of the Error it throws, or "" when it throws
// none. Errors of other types pass through.
template <typename Error = core::DbfError>
std::string ErrorOf(const std::function<void()>& op) {
  try {
    op();
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

}  // namespace vpdir::test_support

#endif  // VPDIR_TESTS_SUPPORT_ERROR_OF_H_
