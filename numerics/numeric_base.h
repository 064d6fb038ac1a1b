#pragma once
// The small base of the numerical core: machine constants, the silent
// argument-error hook, a robust Euclidean norm and two unit-stride vector
// kernels. By-reference arguments, 1-based vectors in the comments.

namespace numerics {

// The constant selected by the first character of the text, in upper or lower
// case: B base 2, E epsilon 2^-52, P 2^-51, S or U safe minimum 2^-1022,
// N mantissa digits 53, R rounding 1, M minimum decimal exponent -307,
// L maximum decimal exponent 308, O the largest double. Anything else, an
// empty text and a null pointer give 0.0. LAPACK reaches it as dlamch_.
double machineConstant(const char* cmach);

// Argument-error hook: reports nothing, stops nothing, keeps nothing. The
// caller has already set its INFO to minus the argument's number. Returns 0.
int XERBLA(const char* routineName, const int* argumentNumber);

// Euclidean norm of x(1..n) as a scaled sum of squares: 0 for n <= 0,
// |x(1)| for n = 1, and the largest double as soon as an element of a longer
// vector is not finite.
double safeNorm2(int n, const double* x);

// y(i) = y(i) + a*x(i), i = 1..n; returns at once when a is 0.0 (y untouched
// even where x holds NaN) or n <= 0.
void daxpyUnit(const int* n, const double* a, const double* x, double* y);

// The sum of x(i)*y(i), accumulated from i = 1 upward; 0.0 for n <= 0.
double ddotUnit(const int* n, const double* x, const double* y);

// The nearest integer of a positive quotient (halves up), at least 1 and at
// most INT_MAX; a NaN gives 1. Counts of steps and intervals in a span.
int roundedCount(double quotient);

// Called once by the generated model's block driver while it initializes.
// Returns 0.
int dsModelInitHook();

}  // namespace numerics
