// The C++ run-time's record of the exceptions in flight on a thread
// (__cxa_get_globals), in a slot of the system's thread-local storage. The
// run-time's own keeps it in the threads library's thread-local keys, which
// make a record for the thread that nothing frees when the library is
// unloaded: a host whose runs end in a model error would keep one per cycle.

#include <windows.h>

#include <cstdlib>

#include "base/platform/platform.h"

namespace {

// The run-time's layout: the caught exceptions' chain and the count of those
// thrown and not yet caught.
struct ExceptionRecord {
    void* caughtExceptions;
    unsigned int uncaughtExceptions;
};

// The slot, made on the first exception; after the unload's release a
// later exception (a destructor's) makes a new one.
DWORD slot = TLS_OUT_OF_INDEXES;

DWORD slotMade() {
    const DWORD kept = __atomic_load_n(&slot, __ATOMIC_ACQUIRE);
    if (kept != TLS_OUT_OF_INDEXES) return kept;
    const DWORD made = TlsAlloc();
    if (made == TLS_OUT_OF_INDEXES) return made;
    DWORD expected = TLS_OUT_OF_INDEXES;
    if (__atomic_compare_exchange_n(&slot, &expected, made, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE))
        return made;
    TlsFree(made);  // another thread made it first
    return expected;
}

}  // namespace

extern "C" {

// Made on the thread's first exception. Without storage for it no exception
// can be thrown: the program ends, as the run-time's own record would end it.
// The thread's last error stays as it was: a text may still be made from it.
void* __cxa_get_globals() noexcept {
    const DWORD lastError = GetLastError();
    const DWORD s = slotMade();
    if (s == TLS_OUT_OF_INDEXES) std::abort();
    void* record = TlsGetValue(s);
    if (record == nullptr) {
        record = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(ExceptionRecord));
        if (record == nullptr || !TlsSetValue(s, record)) std::abort();
    }
    SetLastError(lastError);
    return record;
}

void* __cxa_get_globals_fast() noexcept { return __cxa_get_globals(); }

}  // extern "C"

namespace base::platform {

void releaseThreadRecords() {
    const DWORD s = __atomic_exchange_n(&slot, TLS_OUT_OF_INDEXES, __ATOMIC_ACQ_REL);
    if (s == TLS_OUT_OF_INDEXES) return;
    if (void* kept = TlsGetValue(s); kept != nullptr) HeapFree(GetProcessHeap(), 0, kept);
    TlsFree(s);
}

}  // namespace base::platform
