#pragma once
// What the kernel calls of the equation solvers. Declarations only: the
// solvers library defines them.

namespace solvers {

// n values as information lines. Without names one vector line with an empty
// label; with names one line per value: min(indentation, 100) blanks, the name
// (cut at column 140 of the line, with "..." in its place beyond), " = " and
// the value in " %G".
void printNamedVector(int n, const double* values, const char* const* names, unsigned indentation);

}  // namespace solvers
