// LibraryFunction: an ExprFunction given by its name and an evaluation
// routine; the function library is a table of these.
#ifndef VPDIR_EXPR_LIBRARY_FUNCTION_H_
#define VPDIR_EXPR_LIBRARY_FUNCTION_H_

#include <string>
#include <string_view>

#include "expr/expr_function.h"

namespace vpdir::expr {

using FunctionBody = void (*)(ExprFunctionCall& call, ExprValue* out);
// A function's sure type for a call (ExprFunction::SureType).
using SureTypeRule = ExprType (*)(const ExprFunctionCall& call);

class LibraryFunction : public ExprFunction {
 public:
  LibraryFunction(std::string_view name, FunctionBody body,
                  SureTypeRule sure = nullptr)
      : name_(name), body_(body), sure_(sure) {}
  std::string_view Name() const override { return name_; }
  void Evaluate(ExprFunctionCall& call, ExprValue* out) const override {
    body_(call, out);
  }
  ExprType SureType(const ExprFunctionCall& call) const override {
    return sure_ ? sure_(call) : ExprType::kUnknown;
  }

 private:
  std::string name_;
  FunctionBody body_;
  SureTypeRule sure_;
};

struct LibraryEntry {
  const char* name;
  FunctionBody body;
  SureTypeRule sure = nullptr;
};

// The library's parts (text, numbers, dates and the rest); each ends with
// an entry whose name is null.
extern const LibraryEntry kTextFunctions[];
extern const LibraryEntry kNumberFunctions[];
extern const LibraryEntry kOtherFunctions[];

// Shared helpers of the library.
// Characters up to and including the blank (control characters too).
inline bool IsTrimmed(char c) { return static_cast<unsigned char>(c) <= ' '; }
std::string_view TrimRight(std::string_view s);
std::string_view TrimLeft(std::string_view s);
// A count or position argument: truncated toward zero and clamped to
// [-kMaxTextLength - 1, kMaxTextLength + 1] so it is safe as an integer.
long long ClampCount(double v);
// The day number of a Date value; 0 for the blank date and values no day
// number can hold.
int32_t DayOf(double v);
// Raises "Argument for %s must be %s".
[[noreturn]] void ArgumentRange(const char* function, const char* rule);
// A value as text (numbers in general form with up to 15 significant
// digits, dates in the display format, Booleans as T or F), built in *buf
// when it is not text already.
std::string_view ValueText(const ExprValue& v, std::string* buf);
// Value order for MAX, MIN and BETWEEN: -1, 0 or 1. REQUIRES: the two types
// agree.
int CompareValues(const ExprValue& a, const ExprValue& b);

}  // namespace vpdir::expr

#endif  // VPDIR_EXPR_LIBRARY_FUNCTION_H_
