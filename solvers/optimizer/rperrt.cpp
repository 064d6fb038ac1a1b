// The optimizer's error report and the helpers its routines share.

#include <algorithm>
#include <cmath>
#include <string>

#include "kernel/messages/numbered_messages.h"
#include "matfiles/amat.h"
#include "solvers/optimizer/optimizer.h"
#include "solvers/optimizer/optimizer_impl.h"
#include "solvers/optimizer/optimizer_state.h"

namespace solvers {

// Null pointers count as number 0, length 0 and empty text. The length is both field width and
// precision, so "abc" is padded to five characters for length 5 and cut to "ab" for length 2.
int RPERRT(const int* number, const char* text, const int* length) {
    const int value = number != nullptr ? *number : 0;
    const int width = length != nullptr ? std::max(*length, 0) : 0;
    const char* shown = text != nullptr ? text : "";
    (void)matfiles::amatSetMessage("\nRPERRT ERROR %d: %-*.*s\n", value, width, width, shown);
    optimizerGroup().lastError = value;
    return 1;
}

namespace detail {

// Traces the tag before reporting; the result 1 lets a routine fail in a single return statement.
int optimizerFailure(std::string_view tag, int number, std::string_view text) {
    (void)passFailure(tag);
    // The texts are literals of ours; a copy keeps the report terminated.
    const std::string copy(text);
    const int length = static_cast<int>(copy.size());
    return RPERRT(&number, copy.c_str(), &length);
}

// Leaves lastError alone, so the number from the routine that failed first survives while its
// callers add their tags.
int passFailure(std::string_view tag) {
    const std::string copy(tag);
    (void)kernel::traceRoutine(copy.c_str(), static_cast<int>(copy.size()));
    return 1;
}

double dot(std::int64_t n, const double* x, const double* y) {
    double sm = 0.0;
    for (std::int64_t i = 0; i < n; ++i) sm += x[i] * y[i];
    return sm;
}

// Scaling by the largest magnitude so far keeps the squares from overflowing. For (3, 4), scale 3
// and ssq 1 become 4 and 1 + 9/16, giving 4 * 1.25 = 5.
double norm2(std::int64_t n, const double* x) {
    double scale = 0.0;
    double ssq = 1.0;
    for (std::int64_t i = 0; i < n; ++i) {
        if (x[i] == 0.0) continue;
        const double ax = std::fabs(x[i]);
        if (scale < ax) {
            ssq = 1.0 + ssq * (scale / ax) * (scale / ax);
            scale = ax;
        } else {
            ssq += (ax / scale) * (ax / scale);
        }
    }
    return scale * std::sqrt(ssq);
}

}  // namespace detail

}  // namespace solvers
