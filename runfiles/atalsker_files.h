#pragma once
// The simulator input file (class "Atalsker", "dsin.txt" by default) in its
// text or MAT form: the reader of versions 1.0 to 1.4, the writers of the
// current layout (1.4, one initial-value table) and of the old one (1.1,
// parameters and states as named vectors), and the state scales of a record.
//
// Failures leave their text in the matrix-file message buffer
// (matfiles::amatMessage); the caller reports it.

#include "kernel/state/atalsker.h"

namespace runfiles {

// Kinds of an initial-value row.
inline constexpr int kKindFixed = 0;
inline constexpr int kKindFree = 1;
inline constexpr int kKindDesired = 2;
inline constexpr int kKindContinuing = 3;  // fixed when continuing a run

// Below this bound (in magnitude) column 1 of "initialValue" means free.
inline constexpr double kFreeBound = 2.220446049250313e-14;

// Reads path into record. With a record (the model's, filled from the kernel)
// the file is merged into it: experiment, method and flags are taken, start
// values are matched by name (unknown names give an information note each)
// and the result is the record itself. Without one a new record is made from
// the file alone; the caller owns it. Null on failure, with the text in the
// message buffer; a given record may then hold what was taken before the
// failure. Matrices shorter than their version's layout leave the missing
// fields as the record has them.
kernel::Atalsker* atalskerRead(const char* path, kernel::Atalsker* record);

// Writes the record in the 1.4 layout: experiment (7), method (27), settings
// (13), then the rows with a category and a name: initialName, initialValue
// (kind code -1 fixed, -2 fixed when continuing, else the weight; value,
// minimum, maximum, category, type) and, when the record has descriptions,
// initialDescription. format 0 text, 1 MAT. 0 written, 1 failure.
[[nodiscard]] int atalskerWrite(const char* path, int format, const kernel::Atalsker* record,
                                const char* description);
// Writes the record in the 1.1 layout: experiment (6), method, settings (12),
// dim, then the parameter rows (category 1) and the state rows (category 2),
// each in table order. 0 written, 1 failure.
[[nodiscard]] int atalskerWriteOld(const char* path, int format, const kernel::Atalsker* record,
                                   const char* description);

// For each state row, in table order, the next element of scales := the
// nominal scale of the row (nominal when > 0, -nominal when < 0, else 1).
// The caller gives nx elements (at most `capacity` are written). A null
// record or scales: nothing.
void atalskerStateScales(const kernel::Atalsker* record, double* scales, int capacity);

}  // namespace runfiles
