#pragma once
// KernelState group "signals": the signal table of the run, its result
// information and its initial-value table (kernel/storage/signal_table.h works on it).

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace matfiles {
struct Atrajectory;
}

namespace kernel {

// Category slots X, U, Y, Z, W, D and the parameters.
inline constexpr int kSignalSlots = 7;

struct SignalRecord {
    int flags = 0;
    std::int8_t category = 0;
    std::int8_t nameOwned = 0;  // 1: the name was made for an array element
    // Non-alias records.
    std::int16_t constantMark = 0;  // 1: the value does not change during the run
    std::int16_t resultMatrix = 0;  // 1 data_1, 2 data_2 (set by setupResultInfo)
    int resultColumn = 0;           // column in that matrix (set by setupResultInfo)
    // Alias records; an invalid alias has -1, -1, 0.
    int targetIndex = -1;  // 0-based element of the target slot
    std::int16_t targetSlot = -1;
    std::int16_t sign = 0;
    // Slots 0..5: position in the signal vector; parameters: position in the
    // real parameter vector; string parameters: their number; Time: 0.
    int index = 0;
    std::string name;
    std::string description;
};

// One row of the initial-value table (and of matrix "initialValue").
struct InitialValueRow {
    double value = 0;
    double weight = 0;
    double minimum = 0;
    double maximum = 0;
    double nominal = 0;
    std::int8_t kind = 0;      // 0 fixed, 1 free, 2 desired, 3 fixed when continuing
    std::int8_t category = 0;  // stored category code
    std::int16_t flags = 0;    // low 16 bits of the record's flags
    double savedValue = 0;     // start value kept between runs of a multi-simulation
};

// The values setupResultInfo reads the constants of the result from. The run
// set-up points them at its signal vector and real parameter vector. Without a
// parameter view the run's real parameter vector in typed storage is read; a
// null signal view, or an index outside a vector, reads 0.
struct ResultValueViews {
    const double* signals = nullptr;
    int signalCount = 0;
    const double* parameters = nullptr;
    int parameterCount = 0;
};

// It owns the result trajectory, so it is not copied, and destroying it (also
// by resetKernelState) deletes it.
struct SignalGroup {
    SignalGroup() = default;
    ~SignalGroup();
    SignalGroup(const SignalGroup&) = delete;
    SignalGroup& operator=(const SignalGroup&) = delete;

    int nonAliasCount = 0;
    int aliasCount = 0;
    // Result information (setupResultInfo).
    int resultColumns = 0;         // data_2 columns, time included
    std::vector<int> resultIndex;  // signal-vector index per data_2 column
    // The one owner of the result trajectory; deleteResultTrajectory clears it.
    matfiles::Atrajectory* resultTrajectory = nullptr;
    std::vector<SignalRecord> records;  // sized once by createSignalTable
    int nextRecord = 0;
    int storedCounter = 0;  // next initial-value row number
    // The last declaration: its first record, its slot (-1 after reset, 6 after
    // a parameter, 0 after a string parameter) and its element count.
    int lastFirst = 0;
    int lastDeclaration = -1;
    int lastCount = 0;
    // Per slot: record number and initial-value row of element j.
    std::array<std::vector<int>, kSignalSlots> recordIndex;
    std::array<std::vector<int>, kSignalSlots> rowIndex;
    std::array<int, kSignalSlots> declared{};
    std::array<int, kSignalSlots> elementCount{};
    std::array<int, kSignalSlots> firstIndex{};
    // Result rows: names, descriptions (texts of the records) and dataInfo,
    // rows x 4 column-major.
    std::vector<const char*> resultNames;
    std::vector<const char*> resultDescriptions;
    std::vector<int> dataInfo;
    ResultValueViews values;
    int parameterCount = 0;
    int stringParameterCount = 0;
    int stringParametersDeclared = 0;
    // Initial-value table.
    int initialRowCount = 0;
    bool initialNamesAllocated = false;
    std::vector<const char*> initialNames;
    std::vector<InitialValueRow> initialRows;
    bool initialDescriptionsAllocated = false;
    std::vector<const char*> initialDescriptions;
};

}  // namespace kernel
