/*
 * Formats in two passes: vsnprintf on a null buffer measures the text, then a va_copy of the
 * arguments fills a string of that size.
 */
#include "core/errors.h"

#include <cstdarg>
#include <cstdio>

namespace vpdir::core {

std::string Format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  va_copy(ap2, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string out;
  if (n > 0) {
    out.resize(static_cast<size_t>(n));
    std::vsnprintf(out.data(), out.size() + 1, fmt, ap2);
  }
  va_end(ap2);
  return out;
}

}  // namespace vpdir::core
