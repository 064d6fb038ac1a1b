#pragma once
// The LAPACK and BLAS entries we call, with the Fortran calling convention:
// every argument by pointer, and the hidden length of each character argument
// appended at the end, by value, in argument order. Character arguments are
// not NUL-terminated.
//
// xerbla_, dlamch_ and dlamc3_ are ours (numerics/lapack_hooks/): the archives
// are linked with them in place of their own members. The library's own
// entries are declared once, below every layer that calls them
// (numerics/lapack_entries.h).

#include <cstddef>

#include "numerics/lapack_entries.h"

extern "C" {

// --- Hooks that replace the library's own -----------------------------------

// Argument-error hook of every LAPACK routine; silent. The name has len
// characters and no terminator.
void xerbla_(const char* srname, const int* info, std::size_t srname_len);
// Machine constants, selected by the first character of cmach.
double dlamch_(const char* cmach, std::size_t cmach_len);
// a + b, kept out of registers so that the sum is rounded to double.
double dlamc3_(const double* a, const double* b);

}  // extern "C"
