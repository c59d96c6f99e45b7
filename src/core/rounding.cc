/*
 * Rounds by printing |x| with 15 significant digits, rounding that digit string by hand and
 * parsing the result back, so decimal ties are seen as written.
 */
#include "core/rounding.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vpdir::core {

double RoundHalfAway(double x, long long decimals) {
  if (!std::isfinite(x) || x == 0) return x;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.14e", std::fabs(x));
  // buf: d.dddddddddddddde[+-]XX
  char digits[16];
  digits[0] = buf[0];
  for (int i = 0; i < 14; ++i) digits[i + 1] = buf[2 + i];
  const long long exponent = std::strtol(buf + 17, nullptr, 10);
  // Digits kept: those before the decimal point plus `decimals`.
  const long long keep = exponent + 1 + decimals;
  // 15 or more kept digits means nothing is cut off.
  if (keep >= 15) return x;
  double result;
  // Below zero the value is under half a unit of the last kept place; at zero only the first digit
  // decides: 0.6 to 0 decimals becomes 1.
  if (keep < 0) {
    result = 0;
  } else {
    long long m = 0;
    // Example: 2.675 with 2 decimals has exponent 0 and keep 3; m = 267, the next digit 5 makes
    // 268, and "268e-2" parses as 2.68.
    for (long long i = 0; i < keep; ++i) m = m * 10 + (digits[i] - '0');
    if (digits[keep] >= '5') ++m;
    char text[64];
    std::snprintf(text, sizeof text, "%llde%lld", m, -decimals);
    result = std::strtod(text, nullptr);
  }
  return x < 0 ? -result : result;
}

}  // namespace vpdir::core
