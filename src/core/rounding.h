// Decimal rounding of doubles as a person reads them.
#ifndef VPDIR_CORE_ROUNDING_H_
#define VPDIR_CORE_ROUNDING_H_

namespace vpdir::core {

// x rounded half away from zero to `decimals` decimals (negative: to tens,
// hundreds ...), on the value's 15-significant-digit decimal form, so that
// 2.675 rounds to 2.68 and 12.25 to 12.3 as written, not as their binary
// neighbours. Non-finite values and zero come back unchanged.
double RoundHalfAway(double x, long long decimals);

}  // namespace vpdir::core

#endif  // VPDIR_CORE_ROUNDING_H_
