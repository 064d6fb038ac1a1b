/*
 * Computes shape codes, packed fractions and the smooth splice for model code, and allocates
 * strings for outside functions. The functions keep no state of their own. The splice functions
 * build on each other: smoothSpliceDer takes the weight first and asks for the weight's derivative
 * only inside the transition.
 */
#include "modellib/builtins.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "kernel/dsblock/model_errors.h"
#include "modellib/array_pools.h"

namespace modellib {
namespace {

struct ShapeCode {
    std::string_view name;
    int code;
};
constexpr ShapeCode kShapeCodes[] = {
    {"box", 101},      {"sphere", 102},       {"cylinder", 103}, {"cone", 104},
    {"pipe", 105},     {"beam", 106},         {"wirebox", 107},  {"gearwheel", 108},
    {"vector", 109},   {"pipecylinder", 110}, {"spring", 111},   {"tire", 112},
    {"tyre", 112},
};

// trunc(v*scale - 0.5) clamped to 0..top; NaN counts as 0.
int step(double v, double scale, int top) {
    // With scale 100 and top 99, v = 0.5 gives trunc(49.5) = 49 and v = 1 gives 99. The comparison
    // with top comes before the cast, so a huge v never reaches the conversion to int.
    const double t = std::trunc(v * scale - 0.5);
    if (!(t > 0)) return 0;
    return t >= top ? top : static_cast<int>(t);
}

bool isScalar(int size1, int size2) { return size1 == 1 && size2 == 1; }

const double kQuarterTurn = std::asin(1.0);

}  // namespace

// "box" gives 101, "7x" gives 207 and "Box" gives 200, because the comparison is exact and no
// digits lead the name.
double shapeTypeCode(const char* name) {
    const std::string_view text = nonNullString(name);
    for (const ShapeCode& s : kShapeCodes)
        if (text == s.name) return s.code;
    // Beyond long the reader saturates; the sum is formed in double.
    const long number = std::strtol(text.data(), nullptr, 10);
    return 200.0 + static_cast<double>(number);
}

double packFractions(double a, double b, double c, double d) {
    const int ia = step(a, 100, 99);
    const int ib = step(b, 100, 99);
    const int ic = step(c, 100, 99);
    const int id = step(d, 10, 9);
    // For 0.5, 0.25, 1 and 0.3 the steps are 49, 24, 99 and 2, which pack to 4924992. The largest
    // result, 9999999, fits an int.
    return static_cast<double>(((ia * 100 + ib) * 100 + ic) * 10 + id);
}

double getMemory(const double* memory, int size1, int size2) {
    if (isScalar(size1, size2)) kernel::modelError("Memory argument to getMemory must be a vector.");
    return memory[0];
}

double putMemory(int flag, double* memory, int size1, int size2, double value) {
    if (isScalar(size1, size2)) kernel::modelError("Memory argument to putMemory must be a vector.");
    if (flag != 0) memory[0] = value;
    return 0;
}

double smoothSpliceWeight(double x, double deltax) {
    // Negating both keeps x / deltax while making the range tests valid. With deltax = 0 these
    // tests settle every x except NaN before the division, and x = 0 gives 0.
    if (deltax < 0) {
        x = -x;
        deltax = -deltax;
    }
    if (x <= -deltax) return 0;
    if (x >= deltax) return 1;
    return (1 + std::tanh(std::tan(x / deltax * kQuarterTurn))) / 2;
}

double smoothSpliceWeightDer(double x, double deltax, double dx, double ddeltax) {
    if (deltax < 0) {
        x = -x;
        deltax = -deltax;
        dx = -dx;
        ddeltax = -ddeltax;
    }
    if (x <= -deltax || x >= deltax) return 0;
    const double s1 = x / deltax;
    const double s = s1 * kQuarterTurn;
    const double c = std::cosh(std::tan(s)) * std::cos(s);
    // Chain rule on (1 + tanh(tan(s))) / 2: c * c joins the cosh and cos squares, and the first
    // factor is the derivative of x / deltax times deltax. For x = 0, deltax = 1, dx = 1, ddeltax
    // = 0 it gives about 0.785.
    return (dx - s1 * ddeltax) * kQuarterTurn / (2 * deltax) / (c * c);
}

double smoothSpliceDer(double pos, double neg, double x, double deltax, double dpos,
                       double dneg, double dx, double ddeltax) {
    const double w = smoothSpliceWeight(x, deltax);
    // Zero times an infinite derivative would be NaN, so the derivative of a weightless branch is
    // cleared before the sum.
    if (!(w > 0)) dpos = 0;
    if (!(w < 1)) dneg = 0;
    const double extra =
        w > 0 && w < 1 ? (pos - neg) * smoothSpliceWeightDer(x, deltax, dx, ddeltax) : 0.0;
    return w * dpos + (1 - w) * dneg + extra;
}

int integerToEnumeration(int toConvert, int maxEnumValue, const char* message) {
    kernel::assertModel(toConvert >= 1 && toConvert <= maxEnumValue,
                        "toConvert >= 1 && toConvert <= maxEnumValue", nonNullString(message));
    return toConvert;
}

}  // namespace modellib

extern "C" {

char* ModelicaAllocateString(std::size_t n) {
    // A length beyond int cannot fit; the pool refuses it with its own error.
    char* s = modellib::allocSimpleString(n > static_cast<std::size_t>(INT_MAX - 1)
                                              ? -1
                                              : static_cast<int>(n));
    s[0] = '\0';
    return s;
}

char* ModelicaAllocateStringWithErrorReturn(std::size_t n) {
    if (n > static_cast<std::size_t>(INT64_MAX - 1)) return nullptr;
    char* s = modellib::tryAllocSimpleString(static_cast<std::int64_t>(n));
    if (s != nullptr) s[0] = '\0';
    return s;
}

}  // extern "C"
