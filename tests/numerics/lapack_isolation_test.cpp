// A host that has loaded its own LAPACK must never reach that library's error
// hook through us: it prints and ends the process with exit status 0. These
// run in a child process, since such an end would pass as success here.

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/support/kernel_fixture.h"

namespace {

constexpr int kChildPassed = 42;

struct ChildResult {
    bool exited = false;
    int status = -1;
    std::string output;
};

// Loads the system LAPACK globally, then the probe, and calls its export with
// both output streams captured. The child ends with kChildPassed when the
// probe answered INFO = -1.
ChildResult runProbeInChild(const char* probePath) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        if (dlopen(MARVEK_SHARED_LAPACK, RTLD_NOW | RTLD_GLOBAL) == nullptr) _exit(3);
        void* probe = dlopen(probePath, RTLD_NOW | RTLD_LOCAL);
        if (probe == nullptr) _exit(4);
        auto* call = reinterpret_cast<int (*)()>(dlsym(probe, "probeBadDgetrf"));
        if (call == nullptr) _exit(5);
        _exit(call() == -1 ? kChildPassed : 6);
    }
    close(fds[1]);
    ChildResult r;
    char buf[512];
    ssize_t got;
    while ((got = read(fds[0], buf, sizeof buf)) > 0) r.output.append(buf, static_cast<std::size_t>(got));
    close(fds[0]);
    int wstatus = 0;
    if (pid > 0 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) {
        r.exited = true;
        r.status = WEXITSTATUS(wstatus);
    }
    return r;
}

TEST(LapackIsolation, BadArgumentOnlyGivesNegativeInfo) {
    const ChildResult r = runProbeInChild(MARVEK_LAPACK_PROBE);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, kChildPassed);
    EXPECT_EQ(r.output, "");
}

TEST(LapackIsolation, APlainLinkWouldEndTheProcess) {
    // The same probe bound to the shared LAPACK: the harness must see it fail.
    const ChildResult r = runProbeInChild(MARVEK_LAPACK_PROBE_PLAIN);
    EXPECT_NE(r.status, kChildPassed);
    EXPECT_NE(r.output.find("On entry to DGETRF"), std::string::npos) << r.output;
}

TEST(LapackIsolation, NoLibrarySymbolIsExported) {
    for (const char* path : {MARVEK_LAPACK_PROBE, MARVEK_UNIT_LIBRARY}) {
        SCOPED_TRACE(path);
        void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib, nullptr) << dlerror();
        // Neither of the reference libraries nor of the optimized one, whose
        // two entries are linked in under names of our own.
        for (const char* name :
             {"dgetrf_", "daxpy_", "xerbla_", "dlamch_", "dlamc3_", "idamax_", "dgemm_",
              "marvek_blocked_dgetrf_", "marvek_blocked_dtrsv_", "dtrsv_", "gotoblas", "gotoblas_init",
              "openblas_get_num_threads", "blas_memory_alloc", "dgetrf_single"}) {
            EXPECT_EQ(dlsym(lib, name), nullptr) << name;
        }
        dlclose(lib);
        // The library's own hook, with its message, is not linked in at all.
        EXPECT_EQ(testsupport::readFile(path).find("On entry to"), std::string::npos);
    }
}

}  // namespace
