#pragma once
// The one time source of the system for milliseconds: a monotonic clock, so
// that timed checks do not depend on the CPU time or on wall-clock changes.

#include <cstdint>

namespace base {

// Milliseconds since the program (or the library) was loaded.
std::int64_t monotonicMs();

}  // namespace base
