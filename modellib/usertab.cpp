// The default usertab with three small test tables. Users replace this file.
#include "modellib/usertab.h"

#include <cstdio>
#include <cstring>

#include "kernel/dsblock/model_errors.h"

namespace {

// Six rows of two columns, row by row: the abscissa, then its square, so the pair 3, 9 is row 4.
constexpr double kTestTable1[] = {0, 0, 1, 1, 2, 4, 3, 9, 4, 16, 5, 25};
// Four rows of three columns; for abscissa x the others hold 2x and x/2, so row 4 is 3, 6, 1.5.
constexpr double kTestTable2[] = {0, 0, 0, 1, 2, 0.5, 2, 4, 1, 3, 6, 1.5};
// 2D layout: first row the second input's grid, first column the first input's.
constexpr double kTestTable3[] = {0, 0, 2, 4, 0, 0, 5, 15, 1, 3, 10, 20, 2, 6, 15, 25};

// Rows times columns must equal the length of the array named beside them (6 x 2 = 12 for the
// first), because nothing here checks it.
constexpr usertabEntry kBuiltInTables[] = {
    {"TestTable_1", kTestTable1, 1, 6, 2},
    {"TestTable_2", kTestTable2, 1, 4, 3},
    {"TestTable_3", kTestTable3, 2, 4, 4},
};

}  // namespace

extern "C" int usertab(const char* tableName, int nipo, int dims[2], int* colWise,
                       const double** data) {
    const char* name = tableName != nullptr ? tableName : "";
    char text[1000];
    for (const usertabEntry& e : kBuiltInTables) {
        if (std::strcmp(e.name, name) != 0) continue;
        // The name alone picks the entry, so a match of the wrong dimension raises instead of
        // searching on.
        if (e.dimension != nipo) {
            std::snprintf(text, sizeof text, "%dD-interpolation required for %dD-table \"%s\"\n",
                          nipo, e.dimension, name);
            kernel::modelError(text);
        }
        if (dims != nullptr) {
            dims[0] = e.rows;
            dims[1] = e.columns;
        }
        if (colWise != nullptr) *colWise = 0;
        // Points at static storage, which the caller must not free.
        if (data != nullptr) *data = e.data;
        return 0;
    }
    std::snprintf(text, sizeof text,
                  "The table matrix \"%s\" was not found in the user\nsupplied function "
                  "\"usertab\" on file \"usertab.c\".\n",
                  name);
    kernel::modelError(text);
}
