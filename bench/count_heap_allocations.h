#pragma once
// Counts every heap allocation of the process (malloc, calloc, realloc and
// operator new) in benchsupport::heapAllocations. It replaces the allocation
// functions, so a program includes it from its one source file only.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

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

void* operator new(std::size_t n) {
    void* p = std::malloc(n != 0 ? n : 1);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
