#pragma once
// Matrix files read and written by model functions. Files are read without a
// class check (any matrix file of the text or the MAT level-4 form) and
// written in MAT level-4 form without class matrix; a matrix is found by its
// exact name among the matrices of the file, in file order. Results are
// row-major arrays of the temporary pools (matrix files store matrices
// column after column). Every failure is a model assertion; the file and
// the matrices read are released before it unwinds.

#include "modellib/array_descriptors.h"

namespace modellib {

// Element types of matWriteList entries.
inline constexpr int kMatInteger = 1;
inline constexpr int kMatReal = 3;
inline constexpr int kMatString = 4;

// A rows x columns Real matrix of the stored integer, float or double matrix
// of that size.
RealArray matReadRealMatrix(const char* fileName, const char* matrixName, int rows, int columns);
// {rows, columns} of the stored matrix.
IntegerArray matReadSize(const char* fileName, const char* matrixName);
// n x 2: per matrix of the file its name and type text ("Integer", "Real" or
// "Unknown").
StringArray matListMatrices(const char* fileName);
// The stored numeric matrix as a vector (ndims 1, one size must be 1) or a
// matrix (ndims 2).
RealArray matReadRealArray(const char* fileName, const char* matrixName, int ndims);
double matReadRealScalar(const char* fileName, const char* matrixName);
// The stored integer matrix as a vector or a matrix.
IntegerArray matReadIntegerArray(const char* fileName, const char* matrixName, int ndims);
int matReadIntegerScalar(const char* fileName, const char* matrixName);
// The rows of a stored char matrix as a String vector (ndims must be 1).
StringArray matReadStringArray(const char* fileName, const char* matrixName, int ndims);
String matReadStringScalar(const char* fileName, const char* matrixName);

// Writes a new file of n named values. Each entry is four arguments: the
// name (const char*), the element type (int: kMatInteger, kMatReal,
// kMatString), the number of dimensions (int: 0 scalar, 1 vector, 2 matrix)
// and the value: an int, a double or a const char* for a scalar, the array's
// descriptor (IntegerArray, RealArray, StringArray) otherwise.
void matWriteList(const char* fileName, int n, ...);
// Writes the Real matrix as a double matrix: alone in a new file, or (append
// not 0) after the other matrices of the file, replacing one of the same
// name. The file is replaced only when all of it was written; a file that
// cannot be read to its end stays as it was. 1 written, 0 not written.
int matWriteRealMatrix(const char* fileName, const char* matrixName, RealArray matrix, int append);

}  // namespace modellib
