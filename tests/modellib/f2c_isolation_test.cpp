// The Fortran run-time's text helpers are linked into the unit statically and
// stay hidden: a host's own copy is never bound to ours, nor ours to it.

#include <dlfcn.h>

#include <gtest/gtest.h>

namespace {

TEST(F2cIsolation, LinksCompleteAndExportsNothingOfTheRunTime) {
    for (const char* path : {MARVEK_F2C_PROBE, MARVEK_UNIT_LIBRARY}) {
        SCOPED_TRACE(path);
        void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib, nullptr) << dlerror();
        for (const char* name : {"s_cat", "F77_aloc", "exit_", "main", "MAIN__"})
            EXPECT_EQ(dlsym(lib, name), nullptr) << name;
        dlclose(lib);
    }
    void* probe = dlopen(MARVEK_F2C_PROBE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(probe, nullptr);
    auto* call = reinterpret_cast<int (*)()>(dlsym(probe, "probeDiscreteChange"));
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call(), 1);
    dlclose(probe);
}

}  // namespace
