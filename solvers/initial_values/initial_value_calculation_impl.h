#pragma once
// Internals of the initial-value calculation shared by its files: the
// kernel's vectors it works on, values behind references and the record's
// message buffer.

#include <cstdint>
#include <span>

#include "base/text_c.h"
#include "solvers/initial_values/initial_value_calculation.h"

namespace solvers::detail {

// The block number of the run's only DSblock.
inline constexpr int kBlockOne = 1;

// Names are cut at this length in every text, so a text fits the buffer.
inline constexpr int kNameLimit = 400;
// Widest name column of the solution table.
inline constexpr int kTableWidthLimit = 200;

// A kernel vector: its elements and the storage index of the first one.
struct KernelVector {
    std::span<double> values;
    std::int64_t index = 0;
    // The reference of element k (from 0); none outside the vector.
    ValueReference reference(std::int64_t k) const {
        return values.data() != nullptr && k >= 0 && k < static_cast<std::int64_t>(values.size())
                   ? index + k
                   : 0;
    }
    double* data() const { return values.data(); }
};

// The vectors of the current run, each cut to the run's count: parameters
// (the real parameter vector), states, state derivatives and state scales
// (DIM(1)), inputs, outputs, auxiliaries, indicators and the previous
// indicators (the allocated indicator count), the crossing directions and the
// root flags.
struct RunVectors {
    KernelVector parameters, x, xd, xScale, u, y, w, z, previousZ;
    std::span<int> hcross, jroot;
};
RunVectors runVectors();

// The value behind a reference; 0 for none.
double referenceValue(ValueReference reference);
// Writes the value behind a reference; nothing for none.
void setReferenceValue(ValueReference reference, double value);

// Formats into the record's buffer (bounded, "C" locale) and sends it as a
// message of the type.
void ivcMessage(InitialValueData& record, int type, const char* format, ...)
    BASE_PRINTF_LIKE(3, 4);
// The same through a buffer of its own, for the routines without a record.
void ivcMessage(int type, const char* format, ...) BASE_PRINTF_LIKE(2, 3);

}  // namespace solvers::detail
