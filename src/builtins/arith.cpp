// Arithmetic and comparison: + - * / REM, the six comparisons, ZEROP ONEP
// MINUSP, ABS FLOAT INTEGER FLOOR CEIL, and the arithmetic faults.
//
// Faults are found by the operations themselves, never by processor traps:
// integer operations use the overflow-checking builtins, and each real
// operation looks at its operands and its result for the three IEEE 754
// conditions that are errors here (invalid operation, division by zero,
// overflow). Underflow and inexact results stay quiet.
//
// Every built-in reads all its arguments into native numbers first and makes
// its one result cell last, so no argument needs protection.
#include <cerrno>
#include <cfenv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "builtins/builtins.h"

namespace {
// ---------------------------------------------------------------------------
// Checked real operations
//
// The IEEE 754 conditions, read from the operands and the result: a NaN made
// from operands that are not NaN is an invalid operation (inf - inf, 0 * inf,
// 0 / 0, inf / inf); an infinity made from finite operands is an overflow,
// or for a division by zero a division by zero. A NaN operand gives a NaN
// quietly, and an infinite operand may give an infinity quietly.
bool madeNaN(double a, double b, double r) {
  return std::isnan(r) && !std::isnan(a) && !std::isnan(b);
}

bool madeInfinity(double a, double b, double r) {
  return std::isinf(r) && std::isfinite(a) && std::isfinite(b);
}

double checkedResult(double a, double b, double r) {
  if (madeNaN(a, b, r)) raiseArithmeticFault(ArithmeticFault::FloatInvalidOperation);
  if (madeInfinity(a, b, r)) raiseArithmeticFault(ArithmeticFault::FloatOverflow);
  return r;
}

double realSum(double a, double b) { return checkedResult(a, b, a + b); }
double realDifference(double a, double b) { return checkedResult(a, b, a - b); }
double realProduct(double a, double b) { return checkedResult(a, b, a * b); }

double realQuotient(double a, double b) {
  if (b == 0.0 && std::isfinite(a) && a != 0.0) {
    raiseArithmeticFault(ArithmeticFault::FloatDivideByZero);
  }
  return checkedResult(a, b, a / b);
}

// ---------------------------------------------------------------------------
// + and *: integer arithmetic up to the first Real, real arithmetic after.
// The steps are template arguments so that they inline into the loop.
using IntegerStep = bool (*)(std::int32_t, std::int32_t, std::int32_t*);
using RealStep = double (*)(double, double);

bool integerAdd(std::int32_t a, std::int32_t b, std::int32_t* r) {
  return __builtin_add_overflow(a, b, r);
}
bool integerMultiply(std::int32_t a, std::int32_t b, std::int32_t* r) {
  return __builtin_mul_overflow(a, b, r);
}

template <std::int32_t start, IntegerStep integerStep, RealStep realStep>
Cell accumulate(int count, Cell* args) {
  std::int32_t integerTotal = start;
  // The common case, two integers, without the loop.
  if (count == 2 && isInteger(args[0]) && isInteger(args[1])) {
    if (integerStep(integerValue(args[0]), integerValue(args[1]), &integerTotal)) {
      raiseArithmeticFault(ArithmeticFault::IntegerOverflow);
    }
    return makeInteger(integerTotal);
  }
  double realTotal = 0.0;
  bool realMode = false;
  for (int i = 0; i < count; ++i) {
    const Cell arg = numberArgument(args[i]);
    if (!realMode && isReal(arg)) {
      realTotal = static_cast<double>(integerTotal);
      realMode = true;
    }
    if (realMode) {
      realTotal = realStep(realTotal, asReal(arg));
    } else if (integerStep(integerTotal, integerValue(arg), &integerTotal)) {
      raiseArithmeticFault(ArithmeticFault::IntegerOverflow);
    }
  }
  return realMode ? makeReal(realTotal) : makeInteger(integerTotal);
}

// ---------------------------------------------------------------------------
// Comparisons. > and < are ordered comparisons: a NaN operand is an invalid
// operation. = is a quiet comparison. The other three are their negations
// and so share their errors.
enum class Order { Less, Equal, Greater, Unordered };

// The order of the two number arguments; error 4 for one that is not a
// number. Unordered when a NaN is among them.
Order compareNumbers(Cell* args) {
  const Cell a = numberArgument(args[0]);
  const Cell b = numberArgument(args[1]);
  if (isInteger(a) && isInteger(b)) {
    const std::int32_t x = integerValue(a);
    const std::int32_t y = integerValue(b);
    return x < y ? Order::Less : x > y ? Order::Greater : Order::Equal;
  }
  const double x = asReal(a);
  const double y = asReal(b);
  if (x < y) return Order::Less;
  if (x > y) return Order::Greater;
  if (x == y) return Order::Equal;
  return Order::Unordered;
}

// The same for > and <, raising the invalid-operation fault for a NaN.
Order orderedComparison(Cell* args) {
  const Order order = compareNumbers(args);
  if (order == Order::Unordered) raiseArithmeticFault(ArithmeticFault::FloatInvalidOperation);
  return order;
}

// ---------------------------------------------------------------------------
// Conversion of a whole-valued real to an Integer. Values outside the signed
// 32-bit range, infinities and NaN are invalid operations.
Cell makeIntegerFromWhole(double whole) {
  if (!(whole >= static_cast<double>(INT32_MIN) && whole <= static_cast<double>(INT32_MAX))) {
    raiseArithmeticFault(ArithmeticFault::FloatInvalidOperation);
  }
  return makeInteger(static_cast<std::int32_t>(whole));
}
}  // namespace

// ---------------------------------------------------------------------------
// Faults and the floating-point mode

FaultDescription describeArithmeticFault(ArithmeticFault fault) {
  // A fault ends its operation; the next one starts from a clean state.
  clearFloatingPointFlags();
  switch (fault) {
    case ArithmeticFault::FloatDivideByZero:
      return {errMathsSingular, "Floating point divide by zero"};
    case ArithmeticFault::FloatInexactResult:
      return {errMathsInaccurate, "Floating point total loss of accuracy"};
    case ArithmeticFault::FloatInvalidOperation:
      return {errMathsInvalid, "Invalid floating point operation"};
    case ArithmeticFault::FloatOverflow:
      return {errMathsOverflow, "Floating point overflow"};
    case ArithmeticFault::FloatUnderflow:
      return {errMathsUnderflow, "Floating point underflow"};
    case ArithmeticFault::IntegerDivideByZero:
      return {errMathsSingular, "Integer divide by zero"};
    case ArithmeticFault::IntegerOverflow:
      return {errMathsOverflow, "Integer overflow"};
  }
  return {errMathsInvalid, "Invalid floating point operation"};
}

void raiseArithmeticFault(ArithmeticFault fault) {
  const FaultDescription d = describeArithmeticFault(fault);
  raiseError(d.code, d.text);
}

// Round to nearest, no exception trapping, every flag clear. The default
// environment of the C library is exactly that. Doubles are computed with
// SSE2 on this platform, so intermediates carry exactly 53 bits.
void initFloatingPoint() {
  std::fesetenv(FE_DFL_ENV);
  std::feclearexcept(FE_ALL_EXCEPT);
}

#if defined(__x86_64__)
// The flags are the low six bits of MXCSR, in the order of FE_INVALID to
// FE_INEXACT.
static_assert(FE_INVALID == 0x01 && FE_DIVBYZERO == 0x04 && FE_OVERFLOW == 0x08 && FE_UNDERFLOW == 0x10 &&
              FE_INEXACT == 0x20);
int floatingPointFlags(int mask) {
  std::uint32_t mxcsr = 0;
  asm volatile("stmxcsr %0" : "=m"(mxcsr));
  return static_cast<int>(mxcsr) & mask & FE_ALL_EXCEPT;
}

void clearFloatingPointFlags() {
  std::uint32_t mxcsr = 0;
  asm volatile("stmxcsr %0" : "=m"(mxcsr));
  mxcsr &= ~static_cast<std::uint32_t>(FE_ALL_EXCEPT);
  asm volatile("ldmxcsr %0" : : "m"(mxcsr));
}
#else
int floatingPointFlags(int mask) { return std::fetestexcept(mask); }
void clearFloatingPointFlags() { std::feclearexcept(FE_ALL_EXCEPT); }
#endif

double realArgument(int count, Cell* args) {
  requireCount(count, 1, 1);
  return asReal(numberArgument(args[0]));
}

// ---------------------------------------------------------------------------
// Arithmetic

Cell subrPlus(int count, Cell* args) { return accumulate<0, integerAdd, realSum>(count, args); }

Cell subrTimes(int count, Cell* args) {
  return accumulate<1, integerMultiply, realProduct>(count, args);
}

// Negation of -2147483648 does not fit and is an overflow, like every other
// integer result outside the 32-bit range.
Cell subrMinus(int count, Cell* args) {
  const Cell a = numberArgument(args[0]);
  if (count == 1) {
    if (isReal(a)) return makeReal(-realValue(a));
    std::int32_t negation;
    if (__builtin_sub_overflow(0, integerValue(a), &negation)) {
      raiseArithmeticFault(ArithmeticFault::IntegerOverflow);
    }
    return makeInteger(negation);
  }
  const Cell b = numberArgument(args[1]);
  if (isInteger(a) && isInteger(b)) {
    std::int32_t difference;
    if (__builtin_sub_overflow(integerValue(a), integerValue(b), &difference)) {
      raiseArithmeticFault(ArithmeticFault::IntegerOverflow);
    }
    return makeInteger(difference);
  }
  return makeReal(realDifference(asReal(a), asReal(b)));
}

Cell subrDivide(int, Cell* args) {
  const Cell a = numberArgument(args[0]);
  const Cell b = numberArgument(args[1]);
  if (isInteger(a) && isInteger(b)) {
    const std::int32_t x = integerValue(a);
    const std::int32_t y = integerValue(b);
    if (y == 0) raiseArithmeticFault(ArithmeticFault::IntegerDivideByZero);
    if (x == INT32_MIN && y == -1) raiseArithmeticFault(ArithmeticFault::IntegerOverflow);
    return makeInteger(x / y);
  }
  return makeReal(realQuotient(asReal(a), asReal(b)));
}

Cell subrRem(int, Cell* args) {
  const std::int32_t x = integerValue(integerArgument(args[0]));
  const std::int32_t y = integerValue(integerArgument(args[1]));
  if (y == 0) raiseArithmeticFault(ArithmeticFault::IntegerDivideByZero);
  if (x == INT32_MIN && y == -1) raiseArithmeticFault(ArithmeticFault::IntegerOverflow);
  return makeInteger(x % y);
}

// ---------------------------------------------------------------------------
// Comparisons

Cell subrGreater(int, Cell* args) { return truth(orderedComparison(args) == Order::Greater); }

Cell subrLess(int, Cell* args) { return truth(orderedComparison(args) == Order::Less); }

Cell subrLessEq(int, Cell* args) { return truth(orderedComparison(args) != Order::Greater); }

Cell subrGreaterEq(int, Cell* args) { return truth(orderedComparison(args) != Order::Less); }

Cell subrNumEq(int, Cell* args) { return truth(compareNumbers(args) == Order::Equal); }

Cell subrNumNe(int, Cell* args) { return truth(compareNumbers(args) != Order::Equal); }

// ---------------------------------------------------------------------------
// Tests: any argument is allowed; only numbers can answer T. ZEROP and ONEP
// compare for equality (quiet for NaN); MINUSP is an ordered comparison with
// zero, so a NaN is an invalid operation there.

Cell subrZerop(int, Cell* args) {
  const Cell a = args[0];
  if (isInteger(a)) return truth(integerValue(a) == 0);
  if (isReal(a)) return truth(realValue(a) == 0.0);
  return NIL;
}

Cell subrOnep(int, Cell* args) {
  const Cell a = args[0];
  if (isInteger(a)) return truth(integerValue(a) == 1);
  if (isReal(a)) return truth(realValue(a) == 1.0);
  return NIL;
}

Cell subrMinusp(int, Cell* args) {
  const Cell a = args[0];
  if (isInteger(a)) return truth(integerValue(a) < 0);
  if (isReal(a)) {
    const double x = realValue(a);
    if (std::isnan(x)) raiseArithmeticFault(ArithmeticFault::FloatInvalidOperation);
    return truth(x < 0.0);
  }
  return NIL;
}

// ---------------------------------------------------------------------------
// Conversions

Cell subrAbs(int, Cell* args) {
  const Cell a = numberArgument(args[0]);
  if (isReal(a)) return makeReal(std::fabs(realValue(a)));
  const std::int32_t x = integerValue(a);
  if (x == INT32_MIN) raiseArithmeticFault(ArithmeticFault::IntegerOverflow);
  return makeInteger(absInteger(x));
}

// A text is a real when the scan converts one value and consumes all of it;
// leading blanks are skipped, anything after the number refuses the text.
// The scan's forms of infinity and not-a-number are accepted.
Cell subrFloat(int count, Cell* args) {
  if (isString(args[0])) {
    const char* text = stringText(args[0]);
    double value = 0.0;
    int consumed = -1;
    if (std::sscanf(text, "%lf%n", &value, &consumed) != 1 ||
        static_cast<std::size_t>(consumed) != std::strlen(text)) {
      raiseError(errNotFloat);
    }
    return makeReal(value);
  }
  return makeReal(realArgument(count, args));
}

// A text is an integer under the same rule, read in base 10 with an optional
// sign; a value outside the signed 32-bit range refuses the text. (The scan
// is made with strtol, which accepts what "%ld" accepts and reports a value
// too large for a long instead of leaving it undefined.)
Cell subrInteger(int count, Cell* args) {
  if (isString(args[0])) {
    const char* text = stringText(args[0]);
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    const bool converted = end != text && *end == '\0' && errno == 0;
    if (!converted || value < INT32_MIN || value > INT32_MAX) raiseError(errNotInteger);
    return makeInteger(static_cast<std::int32_t>(value));
  }
  // Halves round away from zero, without the rounding error of x + 0.5.
  return makeIntegerFromWhole(std::round(realArgument(count, args)));
}

Cell subrFloor(int count, Cell* args) {
  return makeIntegerFromWhole(std::floor(realArgument(count, args)));
}

Cell subrCeil(int count, Cell* args) {
  return makeIntegerFromWhole(std::ceil(realArgument(count, args)));
}
