#pragma once
// The interpolation tables of the model function library and the cache of
// the table files they were read from. One store per process, shared by all
// instances: a run's end forgets the tables and releases the cache.

namespace modellib {

struct TableStore {
    int lastTableId = 0;  // ids handed out so far; 0: no table
};
TableStore& tableStore();

// Forgets every table: ids start again from 1.
void qorTableReset();
// Releases the cache of table files.
void qorTableFreeFiles();

}  // namespace modellib
