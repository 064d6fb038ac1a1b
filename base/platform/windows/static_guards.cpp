// The guards of function-local statics (the C++ ABI's __cxa_guard_*), on the
// system's own lock and condition variable. The run-time's own guards take
// the threads library's once-only set-up, which makes a record for the
// calling thread that nothing frees when the library is unloaded: a host
// that loads, runs and frees the unit again and again on one thread would
// keep one such record per cycle.

#include <windows.h>

#include <cstdint>
#include <exception>

namespace {

// The guard's bytes: byte 0 is set once the static is initialized (the
// compiler's code reads it before any call), byte 1 while one thread
// initializes it; bytes 4 to 7 hold that thread's id.
struct GuardBytes {
    unsigned char done;
    unsigned char busy;
    unsigned char unused[2];
    DWORD owner;
};
static_assert(sizeof(GuardBytes) == sizeof(std::int64_t));

// One lock for every guard: an initialization is rare and short. Both are
// all zero when unlocked and idle, so they need no set-up of their own.
SRWLOCK guardLock = SRWLOCK_INIT;
CONDITION_VARIABLE guardDone = CONDITION_VARIABLE_INIT;

GuardBytes& bytesOf(std::int64_t* guard) { return *reinterpret_cast<GuardBytes*>(guard); }

}  // namespace

extern "C" {

// 1: the caller initializes the static and then releases (or aborts) the
// guard; 0: it is initialized already. A thread that meets its own
// initialization again would wait for ever: the program ends instead, as
// with the run-time's guards.
int __cxa_guard_acquire(std::int64_t* guard) {
    GuardBytes& g = bytesOf(guard);
    const DWORD self = GetCurrentThreadId();
    AcquireSRWLockExclusive(&guardLock);
    while (__atomic_load_n(&g.done, __ATOMIC_ACQUIRE) == 0 && g.busy != 0) {
        if (g.owner == self) {
            ReleaseSRWLockExclusive(&guardLock);
            std::terminate();
        }
        SleepConditionVariableSRW(&guardDone, &guardLock, INFINITE, 0);
    }
    const bool mine = __atomic_load_n(&g.done, __ATOMIC_ACQUIRE) == 0;
    if (mine) {
        g.busy = 1;
        g.owner = self;
    }
    ReleaseSRWLockExclusive(&guardLock);
    return mine ? 1 : 0;
}

void __cxa_guard_release(std::int64_t* guard) {
    GuardBytes& g = bytesOf(guard);
    AcquireSRWLockExclusive(&guardLock);
    g.busy = 0;
    g.owner = 0;
    __atomic_store_n(&g.done, 1, __ATOMIC_RELEASE);
    ReleaseSRWLockExclusive(&guardLock);
    WakeAllConditionVariable(&guardDone);
}

// The initialization threw: the next caller tries again.
void __cxa_guard_abort(std::int64_t* guard) {
    GuardBytes& g = bytesOf(guard);
    AcquireSRWLockExclusive(&guardLock);
    g.busy = 0;
    g.owner = 0;
    ReleaseSRWLockExclusive(&guardLock);
    WakeAllConditionVariable(&guardDone);
}

}  // extern "C"
