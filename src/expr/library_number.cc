// The numeric functions of the library.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/errors.h"
#include "core/rounding.h"
#include "expr/library_function.h"

namespace vpdir::expr {
namespace {

using core::ExpressionError;
using core::Format;
namespace msg = core::msg;

// The one value of pi that PI, DTOR and RTOD all use; it carries more digits than a double keeps.
constexpr double kPi = 3.1415926535897932385;

void Abs(ExprFunctionCall& c, ExprValue* out) {
  out->SetNumber(std::fabs(c.NumberArg(0)));
}

void Acos(ExprFunctionCall& c, ExprValue* out) {
  const double x = c.NumberArg(0);
  // The test is negated so that NaN, for which every comparison is false, is rejected too;
  // ArgumentRange throws, so ACOS(1.0001) never reaches acos.
  if (!(std::fabs(x) <= 1)) ArgumentRange("ACOS", "-1 to +1");
  out->SetNumber(std::acos(x));
}

void Asin(ExprFunctionCall& c, ExprValue* out) {
  const double x = c.NumberArg(0);
  if (!(std::fabs(x) <= 1)) ArgumentRange("ASIN", "-1 to +1");
  out->SetNumber(std::asin(x));
}

void Atan(ExprFunctionCall& c, ExprValue* out) {
  out->SetNumber(std::atan(c.NumberArg(0)));
}

void Atn2(ExprFunctionCall& c, ExprValue* out) {
  const double y = c.NumberArg(0);
  const double x = c.NumberArg(1);
  out->SetNumber(std::atan2(y, x));
}

void Cos(ExprFunctionCall& c, ExprValue* out) {
  out->SetNumber(std::cos(c.NumberArg(0)));
}
void Sin(ExprFunctionCall& c, ExprValue* out) {
  out->SetNumber(std::sin(c.NumberArg(0)));
}
void Tan(ExprFunctionCall& c, ExprValue* out) {
  out->SetNumber(std::tan(c.NumberArg(0)));
}
void Dtor(ExprFunctionCall& c, ExprValue* out) {
  out->SetNumber(c.NumberArg(0) * kPi / 180);
}
void Rtod(ExprFunctionCall& c, ExprValue* out) {
  out->SetNumber(c.NumberArg(0) * 180 / kPi);
}
void Pi(ExprFunctionCall& c, ExprValue* out) { out->SetNumber(kPi); }

// Whole-valued over the whole range of doubles (not only 32-bit integers).
void Ceiling(ExprFunctionCall& c, ExprValue* out) {
  out->SetNumber(std::ceil(c.NumberArg(0)));
}
void Floor(ExprFunctionCall& c, ExprValue* out) {
  out->SetNumber(std::floor(c.NumberArg(0)));
}
void Int(ExprFunctionCall& c, ExprValue* out) {
  out->SetNumber(std::trunc(c.NumberArg(0)));
}

void Log(ExprFunctionCall& c, ExprValue* out) {
  const double x = c.NumberArg(0);
  // Zero, negatives and NaN all fail the negated test, so LOG(0) raises the range error instead of
  // returning minus infinity.
  if (!(x > 0)) ArgumentRange("LOG", "> 0");
  out->SetNumber(std::log(x));
}

void Log10(ExprFunctionCall& c, ExprValue* out) {
  const double x = c.NumberArg(0);
  if (!(x > 0)) ArgumentRange("LOG10", "> 0");
  out->SetNumber(std::log10(x));
}

void Mod(ExprFunctionCall& c, ExprValue* out) {
  // Both operands are truncated first: MOD(7.9, 2.5) works on 7 and 2 and gives 1.
  const double a = std::trunc(c.NumberArg(0));
  const double b = std::trunc(c.NumberArg(1));
  // The zero test follows truncation, so a divisor such as 0.5 also counts as zero; the 0.0 added
  // below turns fmod's -0.0, as from MOD(-4, 2), into 0.
  if (b == 0) throw ExpressionError(msg::kDivisionByZero);
  // fmod of two whole numbers is exact and has the sign of a.
  out->SetNumber(std::fmod(a, b) + 0.0);
}

void Round(ExprFunctionCall& c, ExprValue* out) {
  const double x = c.NumberArg(0);
  double n = 0;
  // n is 0 before the call, so the decimal count stays 0 unless OptionalNumber stores a second
  // argument.
  c.OptionalNumber(1, &n);
  const double decimals = std::trunc(n);
  // The count is held to ±400 before the cast to long long, so ROUND(x, 1e30) passes 400 decimals
  // on; a NaN count returns x unrounded below.
  const long long d = decimals > 400    ? 400
                      : decimals < -400 ? -400
                                        : static_cast<long long>(decimals);
  out->SetNumber(std::isnan(decimals) ? x : core::RoundHalfAway(x, d));
}

// FV and PV: payment P, rate r, periods n, the other value, payment time.
struct Annuity {
  double q;  // (1 + r)^n
  double a;  // the payments' value
  // The optional fourth argument: the starting value that FV grows by q, or the final value that
  // PV discounts by q.
  double other;
};

// Reads the arguments FV and PV share and precomputes q and the payments' value, so each caller
// only combines them; periods are truncated, and a truncated payment time outside -1 to 1 raises
// the range error.
Annuity AnnuityOf(ExprFunctionCall& c, const char* name) {
  const double payment = c.NumberArg(0);
  const double rate = c.NumberArg(1);
  const double periods = std::trunc(c.NumberArg(2));
  Annuity an{1, 0, 0};
  c.OptionalNumber(3, &an.other);
  double time = 0;
  if (c.OptionalNumber(4, &time)) time = std::trunc(time);
  if (std::fabs(time) > 1) ArgumentRange("FV PaymentTime", "0 or 1");
  // rate must exceed -1 so that 1 + rate is positive for pow; NaN fails the test as well.
  if (!(rate > -1)) {
    throw ExpressionError(Format(msg::kInvalidArgument, name));
  }
  an.q = std::pow(1 + rate, periods);
  // A zero rate would divide by zero in the general sum, which is then just payment × periods.
  // Example: payment 100, rate 0.1, 2 periods, time 0 gives q = 1.21 and a = 100 × 0.21 / 0.1 =
  // 210; time 1 scales a by 1.1 to 231.
  an.a = rate == 0 ? payment * periods
                   : payment * (1 + rate * time) * (an.q - 1) / rate;
  return an;
}

void Fv(ExprFunctionCall& c, ExprValue* out) {
  const Annuity an = AnnuityOf(c, "FV");
  // With the numbers above and other = 0 this is 210; fabs makes the result non-negative whatever
  // the signs of the inputs.
  out->SetNumber(std::fabs(an.other * an.q + an.a));
}

void Pv(ExprFunctionCall& c, ExprValue* out) {
  const Annuity an = AnnuityOf(c, "PV");
  // Discounts by q: (0 + 210) / 1.21 ≈ 173.55 for the example above.
  out->SetNumber(std::fabs((an.other + an.a) / an.q));
}

}  // namespace

// Ends at the null entry, where RegisterLibraryFunctions stops; these entries give no third
// member, so none declares a sure type.
const LibraryEntry kNumberFunctions[] = {
    {"ABS", Abs},       {"ACOS", Acos},       {"ASIN", Asin}, {"ATAN", Atan},
    {"ATN2", Atn2},     {"CEILING", Ceiling}, {"COS", Cos},   {"DTOR", Dtor},
    {"FLOOR", Floor},   {"FV", Fv},           {"INT", Int},   {"LOG", Log},
    {"LOG10", Log10},   {"MOD", Mod},         {"PI", Pi},     {"PV", Pv},
    {"ROUND", Round},   {"RTOD", Rtod},       {"SIN", Sin},   {"TAN", Tan},
    {nullptr, nullptr},
};

}  // namespace vpdir::expr
