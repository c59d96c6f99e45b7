// Variants of each kind in one expression, for tables of cases.
#ifndef VPDIR_TESTS_SUPPORT_VARIANTS_H_
#define VPDIR_TESTS_SUPPORT_VARIANTS_H_

#include <cstdint>
#include <string_view>

#include "core/variant.h"

namespace vpdir::test_support {

inline core::Variant Text(std::string_view s) {
  core::Variant v;
  v.SetString(s);
  return v;
}
inline core::Variant Number(double d) {
  core::Variant v;
  v.SetFloat(d);
  return v;
}
// day: a Julian day number, 0 for the empty date.
inline core::Variant Date(int32_t day) {
  core::Variant v;
  v.SetDate(day);
  return v;
}
inline core::Variant Logical(bool b) {
  core::Variant v;
  v.SetBoolean(b);
  return v;
}
inline core::Variant Binary(std::string_view bytes) {
  core::Variant v;
  v.SetBinary(bytes.data(), bytes.size());
  return v;
}

}  // namespace vpdir::test_support

#endif  // VPDIR_TESTS_SUPPORT_VARIANTS_H_
