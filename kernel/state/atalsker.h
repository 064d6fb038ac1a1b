#pragma once
// The run record of the simulator input file, as far as the kernel reads it:
// the initial-value rows and the input count.

namespace kernel {

struct InitialValueRow;

struct Atalsker {
    InitialValueRow* initialValues = nullptr;  // ni rows; category 5 marks an input
    int ni = 0;
    int nu = 0;
};

}  // namespace kernel
