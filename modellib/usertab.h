#pragma once
// Tables compiled into the system: when a model names a table but no file,
// the table creation asks usertab for its data. Users replace usertab (its
// own translation unit, usertab.cpp) by a version of their own, which may use
// usertabLookup over a list like the built-in one. C linkage, so that a
// replacement written in C binds by name.

#ifdef __cplusplus
extern "C" {
#endif

// One compiled-in table; data holds rows x columns values row by row.
struct usertabEntry {
    const char* name;      // compared exactly
    const double* data;
    int dimension;         // dimension of interpolation it is meant for: 1 or 2
    int rows;
    int columns;
};

// Finds the table of that name (case-sensitive) meant for nipo-dimensional
// interpolation: dims = {rows, columns}, colWise 0 (row-major), data = the
// compiled-in values (nothing copied). An unknown name or another dimension
// raises a model error; the declared result 1 is what a caller sees where
// such an error returns. 0 when found.
int usertab(const char* tableName, int nipo, int dims[2], int* colWise, const double** data);

// The 0-based index of the first entry named tableName; an unknown name
// raises the not-found model error (declared result -1).
int usertabLookup(const struct usertabEntry* entries, int count, const char* tableName);

#ifdef __cplusplus
}
#endif
