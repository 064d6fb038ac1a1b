// The shared-parameter description: the record and its writer.

#include "runfiles/uds_share.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "kernel/messages/messages.h"
#include "matfiles/amat.h"
#include "runfiles/uds_share_impl.h"

namespace runfiles {
namespace {

// Holds the life cycle of a shared-parameter record and its output as four matrices: dimensions,
// parameter names, parameter values and result names. A record is created or reset, filled by its
// user, written, and then released according to its ownership flag. Failures first leave their
// text with the matrix library, and one helper passes that text on as a kernel error.
constexpr const char* kDimComments[detail::kDimRows] = {
    "                        # ndp      number of double  parameters",
    "                        # nip      number of integer parameters",
    "                        # nlp      number of logical parameters",
    "                        # nres     number of result  variables",
    "                        # memkey   key of shared memory",
};

// Takes no text of its own: the message must already be set by amatSetMessage or by the amat call
// that failed.
void reportFailure() { kernel::kernelMessage(kernel::kError, matfiles::amatMessage()); }

// A char matrix over texts the caller keeps; ncol is the longest.
matfiles::AmatMatrix textMatrix(const char* name, const char* const* texts, int n) {
    // The width is the longest name, a null entry counting as length 0: "a", null and "speed" give
    // 5.
    int longest = 0;
    for (int i = 0; i < n; ++i)
        if (texts[i] != nullptr) longest = std::max(longest, static_cast<int>(std::strlen(texts[i])));
    matfiles::AmatMatrix m{};
    matfiles::amatSetMatrix(name, n, longest, matfiles::charMatrix,
                            n > 0 ? const_cast<char**>(texts) : nullptr, &m);
    return m;
}

}  // namespace

UdsShare* udsShareNew() {
    // The non-throwing form makes exhausted memory a null result, reported below and returned to
    // the caller.
    UdsShare* record = new (std::nothrow) UdsShare{};
    if (record == nullptr) {
        // A failed new need not set errno, so ENOMEM stands in when it is 0.
        matfiles::amatSetMessage("Not possible to allocate enough storage for UdsShare object:\n%s\n",
                                 std::strerror(errno != 0 ? errno : ENOMEM));
        reportFailure();
    }
    return record;
}

// Releases nothing: a record that owns its arrays must go through udsShareFree instead, or they
// leak.
void udsShareInit(UdsShare* record) {
    if (record != nullptr) *record = UdsShare{};
}

void udsShareFree(UdsShare* record) {
    if (record == nullptr) return;
    // Borrowed arrays stay with their owner. The counts are read here, so the reset has to come
    // last.
    if (record->owned != 0) {
        matfiles::amatFreeStrings(const_cast<char**>(record->paramNames), detail::parameterCount(*record));
        matfiles::amatFreeStrings(const_cast<char**>(record->resNames), record->nres);
        std::free(const_cast<double*>(record->param));
    }
    udsShareInit(record);
}

// Takes the pointer by reference so the caller's copy becomes null; a null record passes through
// harmlessly.
void udsShareDelete(UdsShare*& record) {
    udsShareFree(record);
    delete record;
    record = nullptr;
}

int udsShareWrite(const char* path, const UdsShare* record, const char* description) {
    if (record == nullptr) {
        matfiles::amatNullPointerMessage();
        reportFailure();
        return 1;
    }
    const int n = detail::parameterCount(*record);
    // Null arrays are accepted only where their count is 0.
    if (n < 0 || record->nres < 0 || (n > 0 && (record->paramNames == nullptr || record->param == nullptr)) ||
        (record->nres > 0 && record->resNames == nullptr)) {
        matfiles::amatSetMessage("UdsShare object with inconsistent dimensions (ndp = %d, nip = %d, "
                                 "nlp = %d, nres = %d)\n",
                                 record->ndp, record->nip, record->nlp, record->nres);
        reportFailure();
        return 1;
    }
    // The order must match kDimComments, which labels these rows by position.
    std::int32_t dim[detail::kDimRows] = {record->ndp, record->nip, record->nlp, record->nres,
                                          record->memkey};
    matfiles::AmatMatrix m[4]{};
    matfiles::amatSetMatrix("dim", detail::kDimRows, 1, matfiles::integerMatrix, dim, &m[0]);
    m[1] = textMatrix("param_names", record->paramNames, n);
    matfiles::amatSetMatrix("param", n, 1, matfiles::doubleMatrix,
                            n > 0 ? const_cast<double*>(record->param) : nullptr, &m[2]);
    m[3] = textMatrix("res_names", record->resNames, record->nres);
    const matfiles::AmatWriteItem items[4] = {
        {&m[0], 0, kDimComments, "\n#    Dimensions of vectors"},
        {&m[1], 0, nullptr, "\n#    Names of model parameters"},
        {&m[2], 0, nullptr, "\n#    dp/ip/lp  actual values of model parameters"},
        {&m[3], 0, nullptr, "\n#    Names of result variables"},
    };
    if (matfiles::amatWriteFileList(path, 0, detail::kClassName, detail::kVersion, description, items, 4) !=
        0) {
        reportFailure();
        return 1;
    }
    return 0;
}

}  // namespace runfiles
