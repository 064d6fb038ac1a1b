#pragma once
// Small functions that generated model code calls directly: the codes of
// visual shapes, a model-held memory vector, the smooth splice weight and its
// derivatives, the checked Integer-to-enumeration conversion, and the string
// allocation of the Modelica utilities.

#include <cstddef>

namespace modellib {

// 101..112 for the known shape names (exact, case-sensitive); any other name
// gives 200 plus the decimal integer at its start (0 when there is none).
double shapeTypeCode(const char* name);
// ((ia*100 + ib)*100 + ic)*10 + id of the truncated, clamped percentages of
// a, b, c (0..99) and tenths of d (0..9).
double packFractions(double a, double b, double c, double d);
// Element 1 of the memory vector. Sizes 1 x 1 mark a scalar, which raises a
// model error.
double getMemory(const double* memory, int size1, int size2);
// Stores value into element 1 when flag is nonzero; returns 0. A scalar raises.
double putMemory(int flag, double* memory, int size1, int size2, double value);
// The weight in [0, 1] of the positive branch: 0 for x <= -|deltax|, 1 for
// x >= |deltax|, a smooth tanh-tan transition between.
double smoothSpliceWeight(double x, double deltax);
// The time derivative of smoothSpliceWeight.
double smoothSpliceWeightDer(double x, double deltax, double dx, double ddeltax);
// The time derivative of w*pos + (1 - w)*neg; a branch without weight adds
// nothing, even when its derivative is not finite.
double smoothSpliceDer(double pos, double neg, double x, double deltax, double dpos,
                       double dneg, double dx, double ddeltax);
// toConvert when it lies in 1..maxEnumValue; otherwise the model assertion
// fails with the message.
int integerToEnumeration(int toConvert, int maxEnumValue, const char* message);

}  // namespace modellib

// The string allocation that outside model functions call by name: n + 1 bytes
// of the temporary simple-string area, set to "". ModelicaAllocateString
// raises when the area has no room; ...WithErrorReturn returns null instead.
extern "C" {
char* ModelicaAllocateString(std::size_t n);
char* ModelicaAllocateStringWithErrorReturn(std::size_t n);
}
