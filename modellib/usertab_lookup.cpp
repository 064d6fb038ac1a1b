// Kept apart from usertab.cpp, so that a replacement usertab can still use it.
#include <cstdio>
#include <cstring>

#include "kernel/dsblock/model_errors.h"
#include "modellib/usertab.h"

// Scans in list order, so the first of two equal names wins. A null list counts as empty, entries
// without a name are passed over, and a null tableName is searched for as the empty string.
extern "C" int usertabLookup(const usertabEntry* entries, int count, const char* tableName) {
    const char* name = tableName != nullptr ? tableName : "";
    for (int i = 0; entries != nullptr && i < count; ++i) {
        if (entries[i].name != nullptr && std::strcmp(entries[i].name, name) == 0) return i;
    }
    char text[1000];
    std::snprintf(text, sizeof text,
                  "The table matrix \"%s\" was not found in the user\nsupplied function "
                  "\"usertab\" on file \"usertab.c\".\n",
                  name);
    kernel::modelError(text);
}
