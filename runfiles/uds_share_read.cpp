// The shared-parameter description: the reader.

#include <cstdint>
#include <cstdlib>

#include "kernel/messages/messages.h"
#include "matfiles/amat.h"
#include "runfiles/uds_share.h"
#include "runfiles/uds_share_impl.h"

namespace runfiles {
namespace {

// The enumerators index both the matrix array and the item array, and kParamNames is also handed
// on as the rowIndex of the param item. A new matrix goes before kItemCount, which sizes both
// arrays.
enum Item : int { kDim, kParamNames, kParam, kResNames, kItemCount };

// The four matrices; what the reader allocated is freed unless taken.
struct FileMatrices {
    matfiles::AmatMatrix m[kItemCount]{};
    matfiles::AmatReadItem items[kItemCount]{};
    std::int32_t dim[detail::kDimRows]{};

    // Each item points at the matrix of the same index inside this object. Only "dim" gets storage
    // of its own here, the five-element member array; the other three start with null data.
    FileMatrices() {
        matfiles::amatSetMatrix("dim", detail::kDimRows, 1, matfiles::integerMatrix, dim, &m[kDim]);
        matfiles::amatSetMatrix("param_names", 0, 0, matfiles::charMatrix, nullptr, &m[kParamNames]);
        matfiles::amatSetMatrix("param", 0, 1, matfiles::doubleMatrix, nullptr, &m[kParam]);
        matfiles::amatSetMatrix("res_names", 0, 0, matfiles::charMatrix, nullptr, &m[kResNames]);
        for (int k = 0; k < kItemCount; ++k) {
            items[k].matrix = &m[k];
            items[k].required = 1;
        }
        items[kParam].rowDim = 1;
        items[kParam].rowIndex = kParamNames;
    }
    ~FileMatrices() {
        // Runs on every way out of the reader. The dim data is a member array and the names are
        // string literals, so both are nulled before amatFreeMatrix sees them.
        m[kDim].data = nullptr;  // storage of this record
        for (auto& matrix : m) {
            matrix.name = nullptr;  // the names are constants
            matfiles::amatFreeMatrix(&matrix);
        }
    }
    // In a copy the items would still point at the matrices of the source, and both destructors
    // would free the same data.
    FileMatrices(const FileMatrices&) = delete;
    FileMatrices& operator=(const FileMatrices&) = delete;
};

// Sends whatever the message buffer holds at that moment, so a text has to be set before each
// call.
int fail() {
    kernel::kernelMessage(kernel::kError, matfiles::amatMessage());
    return 1;
}

}  // namespace

int udsShareRead(const char* path, UdsShare* record) {
    if (record == nullptr) {
        matfiles::amatNullPointerMessage();
        return fail();
    }
    udsShareFree(record);
    FileMatrices f;
    if (matfiles::amatReadAllFile(path, detail::kClassName, detail::kVersion, f.items, kItemCount) != 0)
        return fail();
    // A negative count would pass the sum check beside a larger one and index before the names.
    constexpr const char* kCountNames[] = {"ndp", "nip", "nlp"};
    // With ndp = -1, nip = 7 and nlp = 0 the sum is 6, and six names would pass the length check
    // below.
    for (int k = 0; k < 3; ++k) {
        if (f.dim[k] >= 0) continue;
        matfiles::amatSetMessage("Number of parameters \"%s\" (= %d) in matrix \"dim\" on file \"%.400s\"\nis "
                                 "negative (must be >= 0).\n",
                                 kCountNames[k], f.dim[k], path != nullptr ? path : "");
        return fail();
    }
    const long long required = detail::parameterCountWide(f.dim[0], f.dim[1], f.dim[2]);
    for (int k : {kParamNames, kParam}) {
        if (f.m[k].nrow != required) {
            matfiles::amatSetMessage("Length of array \"%s\" (= %d) on file \"%.400s\"\ndoes not correspond "
                                     "to the required dimension = %lld\n",
                                     f.m[k].name, f.m[k].nrow, path != nullptr ? path : "", required);
            return fail();
        }
    }
    // The record is filled only after every check has passed, so a failure leaves it as
    // udsShareFree cleared it.
    record->ndp = f.dim[0];
    record->nip = f.dim[1];
    record->nlp = f.dim[2];
    record->memkey = f.dim[4];
    // Taken from the rows of res_names, so the count fits the array that it bounds.
    record->nres = f.m[kResNames].nrow;
    record->paramNames = static_cast<char**>(f.m[kParamNames].data);
    record->param = static_cast<double*>(f.m[kParam].data);
    record->resNames = static_cast<char**>(f.m[kResNames].data);
    record->owned = 1;
    // Without this the destructor would free the arrays on return and leave the record with
    // dangling pointers.
    for (int k : {kParamNames, kParam, kResNames}) f.m[k].data = nullptr;  // the record's now
    return 0;
}

}  // namespace runfiles
