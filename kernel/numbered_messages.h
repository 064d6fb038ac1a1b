#pragma once
// Numbered messages of the integrators, the kernel and the DSblock interface.

namespace kernel {

struct NumberedMessageState {};

}  // namespace kernel
