#pragma once
// Counts every heap allocation of the process (malloc, calloc, realloc and
// operator new) in benchsupport::heapAllocations. It replaces the allocation
// functions, so a program includes it from its one source file only.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "bench/new_on_malloc.h"

namespace benchsupport {
inline std::uint64_t heapAllocations = 0;
}

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* malloc(std::size_t n) {
    ++benchsupport::heapAllocations;
    return __libc_malloc(n);
}
void* calloc(std::size_t n, std::size_t m) {
    ++benchsupport::heapAllocations;
    return __libc_calloc(n, m);
}
void* realloc(void* p, std::size_t n) {
    ++benchsupport::heapAllocations;
    return __libc_realloc(p, n);
}
}
