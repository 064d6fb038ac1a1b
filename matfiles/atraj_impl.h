#pragma once
// Internals shared by the trajectory sources.

#include <climits>
#include <cstddef>

#include "base/text_c.h"
#include "matfiles/atraj.h"

namespace matfiles::detail {

// Replaces the text of the shared message buffer (bounded, "C" locale).
void atrajSetMessage(const char* format, ...) BASE_PRINTF_LIKE(1, 2);
// Length of the text now in the message buffer.
std::size_t atrajMessageLength();
// Appends to the message buffer while it has room; false when the text did
// not fit (nothing appended then).
bool atrajAppendMessage(const char* text);

// An owned copy of the text (released with the matrix records); null without
// memory.
char* atrajOwnedText(const char* text);
// "Not possible to allocate enough storage for a trajectory:..."
void atrajStorageMessage();

// dataInfo(i, c), i 0-based, c 1..4; 0 outside the matrix.
int atrajInfo(const Atrajectory& traj, int i, int c);

// The column abs(k) of a dataInfo entry k; the most negative k, whose
// magnitude is no int, gives the largest int (a column no matrix has).
constexpr int atrajColumnOf(int k) { return k >= 0 ? k : (k == INT_MIN ? INT_MAX : -k); }

// The evaluation call that fits the state's data type (one element per set-up
// signal into y).
int atrajEvalByType(Atrajectory& traj, double x, double* y);

// Points the evaluation records and signals at the trajectory's data again
// after its matrices grew.
void atrajEvalRepoint(Atrajectory& traj);

// Tolerances of the abscissa comparisons: 100 units in the last place of 1.
inline constexpr double kEpsD = 100.0 * 0x1p-52;
inline constexpr float kEpsR = 100.0f * 0x1p-23f;

template <typename T>
constexpr T atrajEps() {
    if constexpr (sizeof(T) == sizeof(float)) {
        return kEpsR;
    } else {
        return kEpsD;
    }
}

template <typename T>
T atrajUp(T v) {
    constexpr T e = atrajEps<T>();
    if (v > e) return v * (T(1) + e);
    if (v < -e) return v * (T(1) - e);
    return T(2) * e;
}

template <typename T>
T atrajDown(T v) {
    constexpr T e = atrajEps<T>();
    if (v > e) return v * (T(1) - e);
    if (v < -e) return v * (T(1) + e);
    return T(-2) * e;
}

}  // namespace matfiles::detail
