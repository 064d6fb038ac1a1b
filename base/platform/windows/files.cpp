#include "base/platform/platform.h"

#include <io.h>
#include <windows.h>

namespace base::platform {

// The runtime writes at the file's position, which the stream does not keep
// apart: the position is put back after the write.
bool writeAt(std::FILE* stream, const void* bytes, std::size_t size, long long offset) {
    const int fd = _fileno(stream);
    if (fd < 0) return false;
    const long long position = _lseeki64(fd, 0, SEEK_CUR);
    if (position < 0 || _lseeki64(fd, offset, SEEK_SET) != offset) return false;
    const int written = _write(fd, bytes, static_cast<unsigned>(size));
    const bool back = _lseeki64(fd, position, SEEK_SET) == position;
    return back && written >= 0 && static_cast<std::size_t>(written) == size;
}

int processId() { return static_cast<int>(GetCurrentProcessId()); }

static_assert(sizeof(void*) == sizeof(SRWLOCK), "the lock's cell holds an SRWLOCK");

void ProcessLock::lock() { AcquireSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&srwLock_)); }
void ProcessLock::unlock() { ReleaseSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&srwLock_)); }

}  // namespace base::platform
