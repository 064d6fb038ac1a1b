#pragma once
// KernelState group "results": the result file open for rows and its row
// buffers. The column count, the index vector and the result trajectory are
// the signal group's.

#include <memory>
#include <vector>

namespace matfiles {
struct AmatPutFile;
}

namespace kernel {

struct PutFileRelease {
    void operator()(matfiles::AmatPutFile* file) const noexcept;  // closes and frees
};

struct ResultsGroup {
    std::unique_ptr<matfiles::AmatPutFile, PutFileRelease> resultPutFile;
    std::unique_ptr<float[]> resultFloatRow;    // resultColumns floats while open
    std::unique_ptr<double[]> resultDoubleRow;  // resultColumns doubles while open
    int resultOpen = 0;          // 1 while the file takes rows
    int integrationStarted = 0;  // 1 once integration has started
    // Per data_2 column: 1 once this run warned that a value of it is beyond
    // the single precision of float rows.
    std::vector<char> beyondFloatWarned;
};

}  // namespace kernel
