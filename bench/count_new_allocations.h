#pragma once
// Counts the calls of operator new in benchsupport::newAllocations. It
// replaces the allocation functions, so a program includes it from its one
// source file only.

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace benchsupport {
inline std::atomic<long> newAllocations{0};
}

// Out of line, so that the compiler never pairs an inlined malloc with a
// delete it cannot see through.
[[gnu::noinline]] void* operator new(std::size_t size) {
    ++benchsupport::newAllocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
