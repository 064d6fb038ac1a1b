#pragma once
// What the writer and the reader of the shared-parameter description share.

#include "runfiles/uds_share.h"

namespace runfiles::detail {

inline constexpr const char* kClassName = "UdsShare";
inline constexpr const char* kVersion = "1.0";
inline constexpr int kDimRows = 5;  // ndp, nip, nlp, nres, memkey

// ndp + nip + nlp, in 64 bits so that no sum of file values overflows.
inline long long parameterCountWide(long long ndp, long long nip, long long nlp) {
    return ndp + nip + nlp;
}
inline int parameterCount(const UdsShare& r) {
    const long long n = parameterCountWide(r.ndp, r.nip, r.nlp);
    return n < 0 || n > 0x7fffffff ? -1 : static_cast<int>(n);
}

}  // namespace runfiles::detail
