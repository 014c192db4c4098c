// Mathematical functions: SQRT SIN COS TAN ASIN ACOS ATAN LOG LN EXP POWER,
// the classification of the maths library's errors, and RANDOM with its
// generator.
//
// The maths library reports trouble through errno and the floating-point
// exception flags. Both are cleared before each call and read after it; the
// call goes through a volatile function pointer so that the compiler can
// neither inline it nor move it across the clearing and the reading. What it
// reports becomes Lisp error 30 to 33 through mathsErrorHook.
#include <cerrno>
#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "builtins/builtins.h"

RandomState randomState;

namespace {
// ---------------------------------------------------------------------------
// Maths library errors
//
// Each is named by the floating-point condition behind it, in the fault
// vocabulary of the arithmetic: a domain error is an invalid operation, a
// singular result a division by zero (a pole), and overflow, underflow and
// total loss of accuracy (an inexact result) are themselves. The library's
// errors have codes and texts of their own: the text is the prefix given
// here followed by the Lisp function's name.
FaultDescription mathsErrorKind(ArithmeticFault fault) {
  switch (fault) {
    case ArithmeticFault::FloatInvalidOperation:
      return {errMathsDomain, "Domain error in "};
    case ArithmeticFault::FloatDivideByZero:
    case ArithmeticFault::IntegerDivideByZero:
      return {errMathsSingular, "Singular result in "};
    case ArithmeticFault::FloatOverflow:
    case ArithmeticFault::IntegerOverflow:
      return {errMathsOverflow, "Overflow in "};
    case ArithmeticFault::FloatUnderflow:
      return {errMathsUnderflow, "Underflow in "};
    case ArithmeticFault::FloatInexactResult:
      break;
  }
  return {errMathsInaccurate, "Total loss of accuracy in "};
}

// Raises the Lisp error for a maths library error in the standard function
// `name`, naming the Lisp function: log is LN, log10 is LOG, atan2 is ATAN.
// Each renaming applies to the result of the one before, so log10 ends as
// "log" and log as "ln".
[[noreturn]] void mathsErrorHook(ArithmeticFault fault, const char* name) {
  std::string lispName = name;
  if (lispName == "log") lispName = "ln";
  if (lispName == "log10") lispName = "log";
  if (lispName == "atan2") lispName = "atan";
  const FaultDescription kind = mathsErrorKind(fault);
  raiseError(kind.code, kind.text + lispName);
}

// The floating-point exception flags that the reports are read from. Where
// there are none (WebAssembly, whose C library sets no errno either), what
// the C library would report is worked out from the arguments and the result
// (inferReports).
#if defined(FE_INVALID) && defined(FE_DIVBYZERO) && defined(FE_OVERFLOW)
constexpr bool haveExceptionFlags = true;
constexpr int flagInvalid = FE_INVALID;
constexpr int flagPole = FE_DIVBYZERO;
constexpr int flagOverflow = FE_OVERFLOW;
#else
constexpr bool haveExceptionFlags = false;
constexpr int flagInvalid = 1;
constexpr int flagPole = 2;
constexpr int flagOverflow = 4;
#endif

// What the library reported for a call that gave `result`, if anything. An
// invalid operation is a domain error; an exact infinity from finite
// arguments (a pole) is a singular result; a range error is an overflow when
// the result is huge and an underflow when it is zero or below the normal
// range. A tiny result without a range error is no error.
std::optional<ArithmeticFault> classify(int error, int flags, double result) {
  if (error == EDOM || (flags & flagInvalid) != 0) return ArithmeticFault::FloatInvalidOperation;
  if ((flags & flagPole) != 0) return ArithmeticFault::FloatDivideByZero;
  if ((flags & flagOverflow) != 0) return ArithmeticFault::FloatOverflow;
  if (error == ERANGE) {
    if (std::isinf(result)) return ArithmeticFault::FloatOverflow;
    if (std::fabs(result) < DBL_MIN) return ArithmeticFault::FloatUnderflow;
  }
  return std::nullopt;
}

using Function1 = double (*)(double);
using Function2 = double (*)(double, double);

void clearReports() {
  errno = 0;
  clearFloatingPointFlags();
}

struct Reports {
  int error;
  int flags;
};

// Without exception flags: the reports of the C library on the machines
// that have them. A NaN from arguments that are not NaN is a domain error;
// an infinity from finite arguments is a pole for the logarithms and for
// pow of 0, an overflow elsewhere; exp, pow and atan2 underflow when they
// give 0 for finite arguments whose exact result is not 0 (a result that
// is merely tiny is no error).
[[maybe_unused]] Reports inferReports(const char* name, double x, double y, double result) {
  const bool finite = std::isfinite(x) && std::isfinite(y);
  if (std::isnan(result) && !std::isnan(x) && !std::isnan(y)) return {EDOM, flagInvalid};
  const std::string_view function = name;
  if (std::isinf(result) && finite) {
    const bool pole = function == "log" || function == "log10" || (function == "pow" && x == 0);
    return {ERANGE, pole ? flagPole : flagOverflow};
  }
  if (result == 0 && finite && x != 0 && (function == "exp" || function == "pow" || function == "atan2")) {
    return {ERANGE, 0};
  }
  return {0, 0};
}

// Reads and clears what the call of `name` on x (and y) reported, and
// raises its error if it reported one; else gives the result back.
double resultOrMathsError(const char* name, double x, double y, double result) {
  Reports reports{errno, 0};
  if constexpr (haveExceptionFlags) {
    reports.flags = floatingPointFlags(flagInvalid | flagPole | flagOverflow);
  } else {
    reports = inferReports(name, x, y, result);
  }
  const std::optional<ArithmeticFault> fault = classify(reports.error, reports.flags, result);
  clearFloatingPointFlags();
  if (fault) mathsErrorHook(*fault, name);
  return result;
}

double callChecked(const char* name, Function1 function, double x) {
  const Function1 volatile call = function;
  clearReports();
  const double result = call(x);
  return resultOrMathsError(name, x, 1, result);
}

double callChecked(const char* name, Function2 function, double x, double y) {
  const Function2 volatile call = function;
  clearReports();
  const double result = call(x, y);
  return resultOrMathsError(name, x, y, result);
}

Cell mathsFunction(int count, Cell* args, const char* name, Function1 function) {
  const double x = realArgument(count, args);
  return makeReal(callChecked(name, function, x));
}

// ---------------------------------------------------------------------------
// The generator: the minimal standard multiplicative generator (modulus
// 2^31 - 1, multiplier 16807) behind a 32-entry shuffle table.
constexpr std::int32_t randomModulus = 2147483647;
constexpr std::int32_t tableSize = 32;
constexpr std::int32_t tableDivisor = 1 + (randomModulus - 1) / tableSize;  // 67108864
constexpr float largestFraction = 0.99999f;

// The local time of day packed as the bytes minute, hour, hundredths and
// second of one little-endian word.
std::int32_t timeOfDaySeed() {
  std::timespec now{};
  std::timespec_get(&now, TIME_UTC);
  std::tm local{};
  localtime_r(&now.tv_sec, &local);
  const std::int64_t hundredths = now.tv_nsec / 10000000;
  return static_cast<std::int32_t>(local.tm_min + 256 * local.tm_hour + 65536 * hundredths +
                                   16777216LL * local.tm_sec);
}
}  // namespace

// ---------------------------------------------------------------------------
// Generator

// Runs 40 steps from the seed and fills the table from entry 31 down to
// entry 0 with the last 32 of them.
void seedRandom(std::int32_t seed) {
  RandomState& s = randomState;
  s.current = seed;
  for (int pass = 39; pass >= 0; --pass) {
    s.current = randomStep(s.current);
    if (pass < tableSize) s.table[pass] = s.current;
  }
  s.lastOutput = s.table[0];
}

// Schrage's method: 16807 * current mod (2^31 - 1) without a 64-bit product.
std::int32_t randomStep(std::int32_t current) {
  const std::int32_t k = current / 127773;
  std::int32_t next = 16807 * (current - k * 127773) - 2836 * k;
  if (next < 0) next += randomModulus;
  return next;
}

// A fraction in (0, 0.99999], single precision. A state that was never
// seeded, or that lost its seed, is seeded from the time of day first (a
// negative last output cannot arise from the generator; it is reseeded
// rather than used as a table index).
float nextRandom() {
  RandomState& s = randomState;
  if (s.lastOutput <= 0 || s.current <= 0) seedRandom(timeOfDaySeed());
  s.current = randomStep(s.current);
  const std::int32_t j = s.lastOutput / tableDivisor;
  s.lastOutput = s.table[j];
  s.table[j] = s.current;
  const double fraction = static_cast<double>(s.lastOutput) * (1.0 / randomModulus);
  if (fraction > 0.99999) return largestFraction;
  return static_cast<float>(fraction);
}

// ---------------------------------------------------------------------------
// Built-ins

Cell subrSqrt(int count, Cell* args) {
  return mathsFunction(count, args, "sqrt", [](double x) { return std::sqrt(x); });
}

Cell subrSin(int count, Cell* args) {
  return mathsFunction(count, args, "sin", [](double x) { return std::sin(x); });
}

Cell subrCos(int count, Cell* args) {
  return mathsFunction(count, args, "cos", [](double x) { return std::cos(x); });
}

Cell subrTan(int count, Cell* args) {
  return mathsFunction(count, args, "tan", [](double x) { return std::tan(x); });
}

Cell subrAsin(int count, Cell* args) {
  return mathsFunction(count, args, "asin", [](double x) { return std::asin(x); });
}

Cell subrAcos(int count, Cell* args) {
  return mathsFunction(count, args, "acos", [](double x) { return std::acos(x); });
}

Cell subrLog(int count, Cell* args) {
  return mathsFunction(count, args, "log10", [](double x) { return std::log10(x); });
}

Cell subrLn(int count, Cell* args) {
  return mathsFunction(count, args, "log", [](double x) { return std::log(x); });
}

Cell subrExp(int count, Cell* args) {
  return mathsFunction(count, args, "exp", [](double x) { return std::exp(x); });
}

// One argument: the arc tangent. Two: the angle of the point whose
// horizontal coordinate is the first argument and vertical the second.
Cell subrAtan(int count, Cell* args) {
  const double x = asReal(numberArgument(args[0]));
  if (count == 1) {
    return makeReal(callChecked("atan", [](double v) { return std::atan(v); }, x));
  }
  const double y = asReal(numberArgument(args[1]));
  return makeReal(
      callChecked("atan2", [](double a, double b) { return std::atan2(a, b); }, y, x));
}

Cell subrPower(int, Cell* args) {
  const double base = asReal(numberArgument(args[0]));
  const double exponent = asReal(numberArgument(args[1]));
  return makeReal(
      callChecked("pow", [](double a, double b) { return std::pow(a, b); }, base, exponent));
}

// No argument: a fraction. A Real r: a fraction of r. An Integer n: the
// floor of a fraction of n, from 0 to n - 1 (n to -1 for a negative n).
Cell subrRandom(int count, Cell* args) {
  if (count == 0) return makeReal(nextRandom());
  const Cell limit = args[0];
  if (isReal(limit)) {
    const double r = realValue(limit);
    return makeReal(static_cast<double>(nextRandom()) * r);
  }
  const std::int32_t n = integerValue(integerArgument(limit, errNumericExpected));
  const double scaled = std::floor(static_cast<double>(nextRandom()) * n);
  return makeInteger(static_cast<std::int32_t>(scaled));
}
