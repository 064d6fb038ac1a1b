// The working record of an initial-value calculation: its storage, its
// printout and its solution table.

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "kernel/messages/messages.h"
#include "matfiles/amat.h"
#include "solvers/initial_values/initial_value_calculation.h"
#include "solvers/initial_values/initial_value_calculation_impl.h"

namespace solvers {
namespace detail {
namespace {

// Holds the storage side of an initial-value calculation: allocates and releases the record's
// arrays and sends its contents and the solution table as kernel messages. One block of doubles
// and one of references back the numeric arrays, and the record's pointers are slices of them, so
// they live no longer than the blocks. The counts must be set before allocation, which cuts the
// blocks by them, and the printouts run over the same counts. Message texts are formatted into
// bounded buffers, mostly the record's own, which the next message overwrites.
void send(int type, char* buffer, std::size_t size, const char* format, va_list args) {
    base::vsnprintfC(buffer, size, format, args);
    kernel::kernelMessage(type, buffer);
}

}  // namespace

// An argument must not point into record.text, since formatting would then read the buffer it is
// writing. A text built in parts therefore keeps its first part in a local buffer.
void ivcMessage(InitialValueData& record, int type, const char* format, ...) {
    va_list args;
    va_start(args, format);
    send(type, record.text, sizeof record.text, format, args);
    va_end(args);
}

void ivcMessage(int type, const char* format, ...) {
    char text[kIvcTextLength];
    va_list args;
    va_start(args, format);
    send(type, text, sizeof text, format, args);
    va_end(args);
}

}  // namespace detail

namespace {

using detail::ivcMessage;
using kernel::kInfo;

// Allocations that answer null instead of throwing.
template <class T>
std::unique_ptr<T[]> newArray(std::int64_t n) {
    // The trailing parentheses zero the elements, so a freshly allocated record has values 0,
    // references 0 (none) and null names. A negative n must be ruled out before, as the cast would
    // turn it into a huge size.
    return std::unique_ptr<T[]>(new (std::nothrow) T[static_cast<std::size_t>(n)]());
}

// A count that no block of this record could hold.
constexpr std::int64_t kMaxElements = std::int64_t{1} << 40;

// Positions of a one-column matrix: the values, or one element for none.
struct Column {
    const char* heading;
    const char* name;
    const double* values;
    int n;
    const char* const* comments;
};

}  // namespace

void initialValueDataInit(InitialValueData& record) {
    // Releasing first clears counts, pointers and action, so the record must be a constructed
    // object and not raw memory. The lines below set what the release leaves alone.
    initialValueDataFree(record);
    record.tunerNameWidth = 1;
    record.residueNameWidth = 1;
    record.tolerance = 1e-4;
    record.text[0] = '\0';
}

// The array pointers are views into the blocks, so they are cleared together with them. Name
// widths, tolerance and message text keep their values.
void initialValueDataFree(InitialValueData& record) {
    record.doubleBlock.reset();
    record.referenceBlock.reset();
    record.tunerNames.reset();
    record.residueNames.reset();
    record.action = kActionEvaluate;
    record.nTuner = record.nResidue = record.nDesired = record.nFunction = 0;
    for (double** v :
         {&record.tuner, &record.residue, &record.tunerScale, &record.residueScale,
          &record.outputScale, &record.tunerFactor, &record.tunerWeight, &record.outputWeight,
          &record.desiredTuner, &record.desiredOutput, &record.fixedOutput, &record.tunerMin,
          &record.tunerMax, &record.tunerLower, &record.tunerUpper})
        *v = nullptr;
    record.tunerReference = record.residueReference = record.desiredReference = nullptr;
}

// Takes the counts from the record and returns 0, or 1 for a negative count or a failed
// allocation. A slice's length appears both in the total and in its take call; changing one
// without the other makes the last slices run past the block.
int initialValueDataAllocate(InitialValueData& r) {
    const std::int64_t nT = r.nTuner, nR = r.nResidue, nD = r.nDesired;
    if (nT < 0 || nR < 0 || nD < 0) return 1;
    r.nFunction = r.nResidue + 1;
    // Nine tuner arrays, three for residues and three for desired values, plus one extra element
    // each for tuner and residue. For 2 tuners, 1 residue and 1 desired value: 18 + 3 + 3 + 2 =
    // 26.
    const std::int64_t doubles = 9 * nT + 3 * nR + 3 * nD + 2;
    const std::int64_t references = nT + nR + nD;
    if (doubles > kMaxElements) return 1;

    r.doubleBlock = newArray<double>(doubles);
    if (references > 0) r.referenceBlock = newArray<ValueReference>(references);
    if (nT > 0) r.tunerNames = newArray<const char*>(nT);
    if (nR > 0) r.residueNames = newArray<const char*>(nR);
    if (!r.doubleBlock || (references > 0 && !r.referenceBlock) || (nT > 0 && !r.tunerNames) ||
        (nR > 0 && !r.residueNames)) {
        // The release zeroes the counts, so they are set aside and put back: after a failure the
        // record has no storage but still tells which sizes were asked for.
        const int n[3] = {r.nTuner, r.nResidue, r.nDesired};
        initialValueDataFree(r);
        r.nTuner = n[0];
        r.nResidue = n[1];
        r.nDesired = n[2];
        return 1;
    }

    double* p = r.doubleBlock.get();
    // Hands out the next n elements. In the block of 26, tuner starts at 0, tunerScale at 3,
    // residue at 19 and desiredOutput at 25.
    auto take = [&p](std::int64_t n) {
        double* v = p;
        p += n;
        return v;
    };
    r.tuner = take(nT + 1);
    r.tunerScale = take(nT);
    r.tunerWeight = take(nT);
    r.tunerFactor = take(nT);
    r.tunerLower = take(nT);
    r.tunerUpper = take(nT);
    r.tunerMin = take(nT);
    r.tunerMax = take(nT);
    r.desiredTuner = take(nT);
    // The extra element, residue[nResidue], takes the criterion of the optimization and is the one
    // at nFunction - 1.
    r.residue = take(nR + 1);
    r.fixedOutput = take(nR);
    r.residueScale = take(nR);
    r.outputScale = take(nD);
    r.outputWeight = take(nD);
    r.desiredOutput = take(nD);

    ValueReference* q = r.referenceBlock.get();
    if (q != nullptr) {
        r.tunerReference = q;
        r.residueReference = q + nT;
        r.desiredReference = q + nT + nR;
    }
    return 0;
}

// Null entries are passed over, and a null array or a count of 0 gives 0.
int longestText(const char* const* texts, int n) {
    if (texts == nullptr) return 0;
    std::size_t longest = 0;
    for (int i = 0; i < n; ++i)
        if (texts[i] != nullptr) longest = std::max(longest, std::strlen(texts[i]));
    return static_cast<int>(std::min<std::size_t>(longest, 0x7fffffff));
}

void initialValueDataPrint(InitialValueData& r) {
    ivcMessage(r, kInfo, "\nInitial value data structure:\n\n");
    ivcMessage(r, kInfo,
               "  number of tuners           : %d\n  number of residue equations: %d\n"
               "  number of desired values   : %d\n\n",
               r.nTuner, r.nResidue, r.nDesired);

    const int nT = std::max(r.nTuner, 0), nR = std::max(r.nResidue, 0),
              nD = std::max(r.nDesired, 0);
    // For these quantities the record has references and no values, so the current values are read
    // into local vectors, which must stay alive until the columns are written.
    std::vector<double> residueValues(static_cast<std::size_t>(nR));
    for (int i = 0; i < nR && r.residueReference != nullptr; ++i)
        residueValues[static_cast<std::size_t>(i)] = detail::referenceValue(r.residueReference[i]);
    std::vector<double> desiredValues(static_cast<std::size_t>(nD));
    for (int i = 0; i < nD && r.desiredReference != nullptr; ++i)
        desiredValues[static_cast<std::size_t>(i)] = detail::referenceValue(r.desiredReference[i]);

    const char* const* tn = r.tunerNames.get();
    const char* const* rn = r.residueNames.get();
    const Column columns[] = {
        {"\n... Initial tuner values:\n", "tuner", r.tuner, nT, tn},
        {"\n... Magnitude of Tuners for optimization:\n", "tunerScale", r.tunerScale, nT, tn},
        {"\n... Tuner weights for optimization:\n", "tunerWeight", r.tunerWeight, nT, tn},
        {"\n... Desired tuner values for optimization:\n", "desiredTuner", r.desiredTuner, nT,
         tn},
        {"\n... Minimum tuner values for optimization:\n", "tunerMin", r.tunerMin, nT, tn},
        {"\n... Maximum tuner values for optimization:\n", "tunerMax", r.tunerMax, nT, tn},
        {"\n... Initial values of FIXED explicit solvable variables (der(x), y):\n",
         "fixedOutputPointer", residueValues.data(), nR, rn},
        {"\n... Magnitude of FIXED explicit solvable variables:\n", "residueScale",
         r.residueScale, nR, rn},
        {"\n... Required values of FIXED explicit solvable variables:\n", "fixedOutput",
         r.fixedOutput, nR, rn},
        {"\n... Initial residue values:\n", "residue", r.residue, nR, rn},
        {"\n... Initial values of DESIRED explicit solvable variables (der(x), y):\n",
         "desiredOutputPointer", desiredValues.data(), nD, nullptr},
        {"\n... Pre-defined values of DESIRED explicit solvable variables:\n", "desiredOutput",
         r.desiredOutput, nD, nullptr},
        {"\n... Magnitude of DESIRED explicit solvable variables for optimization:\n",
         "outputScale", r.outputScale, nD, nullptr},
        {"\n... Weights of DESIRED explicit solvable variables:\n", "outputWeight",
         r.outputWeight, nD, nullptr},
    };

    // Inside the co-simulation unit there is no stream: only the headings go out.
    std::FILE* stream = kernel::logStream();
    matfiles::AmatPutFile file;
    bool writing = stream != nullptr && matfiles::amatPutAttach(stream, "log", &file) == 0;
    double none = 0;
    for (const Column& c : columns) {
        kernel::kernelMessage(kInfo, c.heading);
        if (!writing) continue;
        matfiles::AmatMatrix m;
        // An empty column may come with a null pointer, so it is pointed at a single zero instead.
        matfiles::amatSetMatrix(c.name, c.n, 1, matfiles::doubleMatrix,
                                const_cast<double*>(c.values != nullptr ? c.values : &none), &m);
        if (matfiles::amatPutMatrixComment(&file, m, nullptr, c.n > 0 ? c.comments : nullptr,
                                           4) != 0) {
            kernel::kernelMessage(kernel::kError, matfiles::amatMessage());
            // Matrices stop after the first failure, but the loop goes on so that the remaining
            // headings still appear.
            writing = false;
        }
    }
    if (stream != nullptr) matfiles::amatPutClose(&file);
}

void initialValueDataTable(int mode, InitialValueData& r) {
    // The minimum widths, 6 and 13, are the lengths of the two headings; longer names widen the
    // columns up to the limit.
    const int wT = std::min(std::max(6, r.tunerNameWidth), detail::kTableWidthLimit);
    const int wR = std::min(std::max(13, r.residueNameWidth), detail::kTableWidthLimit);
    const int header = base::sprintfC(r.text, sizeof r.text,
                                        "    %-*s    values      |tuner-initial| | %-*s  "
                                        "residue values\n",
                                        wT, "tuners", wR, "residues from");
    kernel::kernelMessage(kInfo, r.text);

    // Four blanks, a dash under every character of the header but three.
    std::string rule(4, ' ');
    // At the minimum widths the header has 74 characters with its newline, which gives 71 dashes.
    rule.append(static_cast<std::size_t>(std::max(header - 3, 0)), '-');
    rule += '\n';
    kernel::kernelMessage(kInfo, rule.c_str());

    auto tunerName = [&r](int i) {
        return r.tunerNames && r.tunerNames[i] != nullptr ? r.tunerNames[i] : "";
    };
    auto residueName = [&r](int i) {
        return r.residueNames && r.residueNames[i] != nullptr ? r.residueNames[i] : "";
    };
    // Row i pairs tuner i with residue i. With 3 tuners and 1 residue this loop prints one full
    // row, and the loop after it prints tuners 1 and 2 alone.
    for (int i = 0; i < r.nResidue; ++i) {
        if (i < r.nTuner) {
            // Width and precision are both set, so a short name is padded, a long one is cut and
            // the columns stay aligned.
            ivcMessage(r, kInfo, "    %-*.*s %14.6e %14.6e  |  %-*.*s %14.6e\n", wT, wT,
                       tunerName(i), r.tuner[i], std::fabs(r.tuner[i] - r.desiredTuner[i]), wR,
                       wR, residueName(i), r.residue[i]);
        } else {
            // More residues than tuners: the tuner columns stay empty.
            ivcMessage(r, kInfo, "    %-*s %14s %14s  |  %-*.*s %14.6e\n", wT, "", "", "", wR,
                       wR, residueName(i), r.residue[i]);
        }
    }
    for (int i = std::max(r.nResidue, 0); i < r.nTuner; ++i)
        ivcMessage(r, kInfo, "    %-*.*s %14.6e %14.6e  |\n", wT, wT, tunerName(i), r.tuner[i],
                   std::fabs(r.tuner[i] - r.desiredTuner[i]));
    // The optimizer path passes mode 1 because it stores a criterion behind the residues; the
    // nonlinear path does not fill that element and passes 0.
    if (mode == 1 && r.residue != nullptr && r.nFunction > 0)
        ivcMessage(r, kInfo, "    scaled criteria = %e\n", r.residue[r.nFunction - 1]);
}

}  // namespace solvers
