/*
 * Turns column lists written in a test into a trajectory that owns its memory, and evaluates such
 * a trajectory through the call matching its storage. build asks atrajNew for one data matrix per
 * column set, then fills the name table, the info table and the matrices. The type each matrix
 * already carries decides its element size and whether it is stored as one block or row by row.
 * The TrajPtr handed back releases everything through atrajDelete.
 */
#pragma once
// Builds small in-memory trajectories for the trajectory tests. Everything a
// trajectory owns is malloc'd, as the matrix records expect.

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "matfiles/atraj.h"

namespace atrajtest {

using Columns = std::vector<std::vector<double>>;  // columns[c][row]
using InfoRow = std::array<int, 4>;

inline char* copyText(const std::string& s) {
    char* p = static_cast<char*>(std::malloc(s.size() + 1));
    std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

inline void setRows(matfiles::AmatMatrix& m, const std::vector<std::string>& rows) {
    // At least one slot is requested, so an empty list does not depend on what malloc(0) returns.
    auto** v = static_cast<char**>(std::malloc(sizeof(char*) * (rows.empty() ? 1 : rows.size())));
    int longest = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        v[i] = copyText(rows[i]);
        longest = std::max(longest, static_cast<int>(rows[i].size()));
    }
    m.data = v;
    m.nrow = static_cast<int>(rows.size());
    // The width is the longest text without its terminator: "Time" and "k" give 4.
    m.ncol = longest;
    m.irow = 0;
}

inline void setInfo(matfiles::AmatMatrix& m, const std::vector<InfoRow>& rows) {
    const std::size_t n = rows.size();
    auto* v = static_cast<int*>(std::malloc(sizeof(int) * 4 * (n > 0 ? n : 1)));
    for (std::size_t i = 0; i < n; ++i) {
        // The table is stored column by column. Rows {0, 1, 0, -1} and {1, 2, 0, 0} become 0, 1,
        // 1, 2, 0, 0, -1, 0.
        for (std::size_t c = 0; c < 4; ++c) v[c * n + i] = rows[i][c];
    }
    m.data = v;
    m.nrow = static_cast<int>(n);
    m.ncol = 4;
}

// Fills data matrix m (already named and typed) with the columns.
inline void setData(matfiles::AmatMatrix& m, const Columns& cols) {
    using namespace matfiles;
    std::free(m.data);
    const int ncol = static_cast<int>(cols.size());
    // The first column sets the row count for all. Every other column needs at least as many
    // values, since the copy loops index them without a check.
    const int nrow = ncol > 0 ? static_cast<int>(cols[0].size()) : 0;
    m.nrow = nrow;
    m.ncol = ncol;
    const std::size_t cells = static_cast<std::size_t>(nrow > 0 ? nrow : 1) * (ncol > 0 ? ncol : 1);
    if (m.type == realMatrix || m.type == doubleMatrix) {
        const bool f = m.type == realMatrix;
        void* p = std::malloc(cells * (f ? sizeof(float) : sizeof(double)));
        for (int c = 0; c < ncol; ++c) {
            for (int r = 0; r < nrow; ++r) {
                // Column c starts at c * nrow, so with 12 rows the value in column 1, row 6 lands
                // at 18.
                const std::size_t at = static_cast<std::size_t>(c) * nrow + r;
                if (f) {
                    static_cast<float*>(p)[at] = static_cast<float>(cols[c][r]);
                } else {
                    static_cast<double*>(p)[at] = cols[c][r];
                }
            }
        }
        m.data = p;
        return;
    }
    const bool f = m.type == realRowMatrix;
    // The row types hold a table of pointers with a separate block per row, so a row's values lie
    // next to each other.
    auto** rows = static_cast<void**>(std::malloc(sizeof(void*) * (nrow > 0 ? nrow : 1)));
    for (int r = 0; r < nrow; ++r) {
        void* row = std::malloc(static_cast<std::size_t>(ncol > 0 ? ncol : 1) * (f ? sizeof(float) : sizeof(double)));
        for (int c = 0; c < ncol; ++c) {
            if (f) {
                static_cast<float*>(row)[c] = static_cast<float>(cols[c][r]);
            } else {
                static_cast<double*>(row)[c] = cols[c][r];
            }
        }
        rows[r] = row;
    }
    m.data = rows;
    // Records how many row blocks the table holds, which is 0 for empty data although one slot was
    // allocated.
    m.nrowAlloc = nrow;
}

struct Deleter {
    void operator()(matfiles::Atrajectory* t) const { matfiles::atrajDelete(t); }
};
using TrajPtr = std::unique_ptr<matfiles::Atrajectory, Deleter>;

// A trajectory with the names, dataInfo rows and data matrices given.
inline TrajPtr build(matfiles::AtrajDataType type, const std::vector<std::string>& names,
                     const std::vector<InfoRow>& info, const std::vector<Columns>& data,
                     const std::vector<std::string>& descriptions = {}) {
    TrajPtr t(matfiles::atrajNew(static_cast<int>(data.size()), type));
    EXPECT_NE(t, nullptr);
    EXPECT_EQ(t->nData, static_cast<int>(data.size()));
    setRows(t->names, names);
    if (!descriptions.empty()) setRows(t->descriptions, descriptions);
    setInfo(t->dataInfo, info);
    // The type must be in place before setData reads it; here it comes from atrajNew.
    for (std::size_t i = 0; i < data.size(); ++i) setData(t->data[i], data[i]);
    return t;
}

// One signal "y" over "time" in one data matrix.
inline TrajPtr single(matfiles::AtrajDataType type, const std::vector<double>& t, const std::vector<double>& y,
                      int interpolation, int extrapolation, int k = 2) {
    // k is the 1-based column of y in the matrix {t, y}; a negative k selects the same column
    // negated, so -2 gives -y.
    return build(type, {"time", "y"}, {{0, 1, 0, -1}, {1, k, interpolation, extrapolation}}, {{t, y}});
}

inline constexpr matfiles::AtrajDataType kAllTypes[] = {
    matfiles::AtrajDataType::kReal, matfiles::AtrajDataType::kDouble, matfiles::AtrajDataType::kRealRow,
    matfiles::AtrajDataType::kDoubleRow};

// The evaluation call for the trajectory's data type.
inline int evalAt(matfiles::Atrajectory* t, double x, double* y) {
    using namespace matfiles;
    // The first matrix decides for the whole trajectory. The default covers both block types,
    // realMatrix as well as doubleMatrix.
    switch (t->data[0].type) {
        case realRowMatrix: return atrajEvalRowR(t, x, y, 0);
        case doubleRowMatrix: return atrajEvalRowD(t, x, y, 0);
        default: return atrajEvalD(t, x, y, 0);
    }
}

}  // namespace atrajtest
