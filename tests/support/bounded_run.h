#pragma once
// Runs a piece of work in a child process whose address space may grow by a
// bounded number of bytes beyond what it holds at the start, and reports the
// child's answer and the CPU time it used. A request for more storage than
// the bound then fails inside the child instead of succeeding on an
// overcommitting system. Under AddressSanitizer the bound is not set (its
// shadow memory needs the address space); the CPU time still counts.

#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>

namespace testsupport {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSpaceBounded = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSpaceBounded = false;
#else
inline constexpr bool kAddressSpaceBounded = true;
#endif
#else
inline constexpr bool kAddressSpaceBounded = true;
#endif

struct BoundedRun {
    int exitCode = -1;      // the work's answer (0..255); -1 when the child died
    double cpuSeconds = 0;  // user and system time of the child
};

// work() returns an int in 0..255, the child's exit code.
template <class Work>
BoundedRun runBounded(std::size_t extraBytes, Work work) {
    std::fflush(nullptr);
    BoundedRun result;
    const pid_t pid = fork();
    if (pid < 0) return result;
    if (pid == 0) {
        if (kAddressSpaceBounded) {
            unsigned long pages = 0;
            if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
                if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
                std::fclose(f);
            }
            const rlim_t now = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
            const rlimit limit{now + extraBytes, now + extraBytes};
            if (pages == 0 || setrlimit(RLIMIT_AS, &limit) != 0) _exit(254);
        }
        const int code = work();
        std::fflush(nullptr);
        _exit(code & 0xff);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return result;
    result.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                        1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    return result;
}

}  // namespace testsupport
