#include "base/platform/platform.h"

#include <sys/types.h>
#include <unistd.h>

namespace base::platform {

bool writeAt(std::FILE* stream, const void* bytes, std::size_t size, long long offset) {
    const int fd = fileno(stream);
    return fd >= 0 && ::pwrite(fd, bytes, size, static_cast<off_t>(offset)) ==
                          static_cast<ssize_t>(size);
}

int processId() { return static_cast<int>(getpid()); }

void ProcessLock::lock() { mutex_.lock(); }
void ProcessLock::unlock() { mutex_.unlock(); }

}  // namespace base::platform
