// Reading a whole matrix file against a list of descriptors: every stored
// matrix goes to the descriptor of its name, whatever the order on file, and
// required matrices and dimension ties are checked once everything is read.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "matfiles/amat.h"
#include "matfiles/amat_impl.h"

namespace matfiles {
namespace {

using detail::getFileName;

const char* nameOr(const AmatMatrix* m, const char* fallback) {
    return (m != nullptr && m->name != nullptr) ? m->name : fallback;
}

// Request checks before anything is read; the first offence gives 5.
int checkDescriptors(const AmatGetFile* file, AmatReadItem* items, int count) {
    if (count > 0 && items == nullptr) {
        amatNullPointerMessage();
        return kAmatClosed;
    }
    for (int i = 0; i < count; ++i) {
        const AmatMatrix* m = items[i].matrix;
        if (m == nullptr) {
            amatNullPointerMessage();
            return kAmatClosed;
        }
        const std::int64_t elements = std::llabs(static_cast<std::int64_t>(m->nrow)) *
                                      std::llabs(static_cast<std::int64_t>(m->ncol));
        if (elements > 0 && m->data == nullptr) {
            amatSetMessage("Programming error detected when reading file \"%.400s\":\nFunction amatReadAll is "
                           "called, without providing storage for\narray \"%.400s\", (although %lld number of "
                           "elements required).\n",
                           getFileName(file), nameOr(m, "????"), static_cast<long long>(elements));
            return kAmatClosed;
        }
        // A tied dimension is taken from the file, so the request leaves it free.
        auto tiedButSet = [&](int dim, int value, const char* field, const char* tie) {
            if (dim <= 0 || value == 0) return false;
            amatSetMessage("Programming error detected when reading file \"%.400s\":\nFunction amatReadAll is "
                           "called with m[%d].matrix.%s = %d (!= 0),\nalthough m[%d].%s > 0. This is not "
                           "allowed.\n",
                           getFileName(file), i, field, value, i, tie);
            return true;
        };
        if (tiedButSet(items[i].rowDim, m->nrow, "nrow", "rowDim") ||
            tiedButSet(items[i].colDim, m->ncol, "ncol", "colDim")) {
            return kAmatClosed;
        }
    }
    for (int i = 0; i < count; ++i) items[i].found = 0;
    return kAmatOk;
}

// The first descriptor of that name not filled yet; a name stored twice
// finds none the second time, so one record is never read into twice.
int findDescriptor(const AmatReadItem* items, int count, const char* name) {
    for (int i = 0; i < count; ++i) {
        const char* want = items[i].matrix->name;
        if (items[i].found == 0 && want != nullptr && name != nullptr && std::strcmp(want, name) == 0) return i;
    }
    return -1;
}

int readMatrices(AmatGetFile* file, AmatReadItem* items, int count, char*& storedName) {
    for (;;) {
        file->headerPending = 0;
        int endOfFile = 0;
        storedName = amatGetHeader(file, &endOfFile);
        if (storedName == nullptr) return endOfFile != 0 ? kAmatOk : kAmatError;
        const int k = findDescriptor(items, count, storedName);
        if (k < 0) {
            amatSetMessage("Matrix \"%.400s\" is not expected on file \"%.400s\".\n", storedName, getFileName(file));
            return kAmatClosed;
        }
        const int rc = amatGetMatrix(file, items[k].matrix, voidMatrix, nullptr, 1);
        if (rc > 1) return rc == kAmatEndOfFile ? kAmatError : kAmatClosed;
        items[k].found = 1;
        std::free(storedName);
        storedName = nullptr;
    }
}

// One dimension tie of descriptor i: its nrow (rows) or ncol against the
// nrow (kind 1) or ncol (kind 2) of descriptor other.
int checkTie(const AmatGetFile* file, const AmatReadItem* items, int count, int i, bool rows) {
    const AmatReadItem& item = items[i];
    const int kind = rows ? item.rowDim : item.colDim;
    if (kind <= 0) return kAmatOk;
    const int other = rows ? item.rowIndex : item.colIndex;
    const AmatMatrix* m = item.matrix;
    if (other < 0 || other >= count) {
        amatSetMessage("Programming error detected when reading file \"%.400s\":\nIndex rowIndex/colIndex (= %d) "
                       "stored in %d-th matrix \"%.400s\"\nis not in the required range 0 <= Index < %d.\n",
                       getFileName(file), other, i, nameOr(m, ""), count);
        return kAmatClosed;
    }
    const AmatMatrix* o = items[other].matrix;
    if (items[other].found == 0) {
        amatSetMessage("Error when reading matrix \"%.400s(%d,%d)\" from file \"%.400s\",\nbecause matrix \"%.400s\" "
                       "is not stored in this file (which is required)\n",
                       nameOr(m, ""), m->nrow, m->ncol, getFileName(file), nameOr(o, ""));
        return kAmatClosed;
    }
    const int mine = rows ? m->nrow : m->ncol;
    const int theirs = kind == 1 ? o->nrow : o->ncol;
    if (mine == theirs) return kAmatOk;
    amatSetMessage("Error when reading matrix \"%.100s(%d,%d)\" from file \"%.400s\",\nbecause %.100s dimension does "
                   "not agree with %.100s dimension of\nmatrix \"%.100s(%d,%d)\".\n",
                   nameOr(m, ""), m->nrow, m->ncol, getFileName(file), rows ? "row" : "column",
                   kind == 1 ? "row" : "column", nameOr(o, ""), o->nrow, o->ncol);
    return kAmatClosed;
}

int finalChecks(const AmatGetFile* file, AmatReadItem* items, int count) {
    // Empty matrices count as missing; marked first so that a tie to a later
    // empty matrix sees it missing too.
    for (int i = 0; i < count; ++i) {
        if (items[i].matrix->nrow == 0 || items[i].matrix->ncol == 0) items[i].found = 0;
    }
    for (int i = 0; i < count; ++i) {
        const AmatReadItem& item = items[i];
        if (item.found == 0) {
            if (item.required == 0) continue;
            amatSetMessage("Matrix \"%.400s\" has to be present on file \"%.400s\"\nwhich is not the case.\n",
                           nameOr(item.matrix, ""), getFileName(file));
            return kAmatClosed;
        }
        if (const int rc = checkTie(file, items, count, i, true); rc != kAmatOk) return rc;
        if (const int rc = checkTie(file, items, count, i, false); rc != kAmatOk) return rc;
    }
    return kAmatOk;
}

}  // namespace

int amatReadAll(AmatGetFile* file, AmatReadItem* items, int count) {
    if (file == nullptr) {
        amatNullPointerMessage();
        return kAmatError;
    }
    if (count < 0) count = 0;
    char* storedName = nullptr;
    int rc = checkDescriptors(file, items, count);
    if (rc == kAmatOk && file->stream == nullptr) {
        amatNullPointerMessage();
        rc = kAmatError;
    }
    if (rc == kAmatOk) rc = readMatrices(file, items, count, storedName);
    if (rc == kAmatOk) rc = finalChecks(file, items, count);
    std::free(storedName);
    amatGetClose(file);
    return rc;
}

int amatReadAllFile(const char* fileName, const char* className, const char* version, AmatReadItem* items,
                    int count) {
    AmatGetFile file;
    if (const int rc = amatGetOpen(fileName, className, version, &file); rc != kAmatOk) return rc;
    return amatReadAll(&file, items, count);
}

}  // namespace matfiles
