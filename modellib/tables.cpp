#include "modellib/tables.h"

namespace modellib {

TableStore& tableStore() {
    static TableStore store;
    return store;
}

void qorTableReset() { tableStore().lastTableId = 0; }

// No table reads a file yet, so the cache holds nothing to release.
void qorTableFreeFiles() {}

}  // namespace modellib
