#pragma once
// Typed storage blocks addressed by index from one anchor.

namespace kernel {

struct StorageGroup {};

}  // namespace kernel
