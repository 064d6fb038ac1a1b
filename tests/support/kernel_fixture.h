#pragma once
// Shared test fixtures: a fresh current KernelState, captured message texts and
// a temporary working directory.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kernel/state/kernel_state.h"
#include "tests/support/method_rows.h"

namespace testsupport {

// Makes a fresh KernelState current for one test and clears it afterwards;
// the method table holds the stand-in rows (tests/support/method_rows.h)
// for the test and what it held before afterwards.
class FreshKernelState : public ::testing::Test {
protected:
    void SetUp() override {
        state_ = std::make_unique<kernel::KernelState>();
        kernel::setCurrentKernelState(state_.get());
        kernel::resetKernelState(0);
        methodsBefore_ = kernel::methodTable();
        registerStandInMethods();
    }
    void TearDown() override {
        kernel::methodTable() = methodsBefore_;
        kernel::clearCurrentKernelState();
    }
    kernel::KernelState& state() { return *state_; }

private:
    std::unique_ptr<kernel::KernelState> state_;
    kernel::MethodTable methodsBefore_;
};

// Collects every (type, text) pair that reaches the log callback.
struct CapturedLog {
    std::vector<std::pair<int, std::string>> entries;
    std::string all() const {
        std::string s;
        for (const auto& e : entries) s += e.second;
        return s;
    }
    static CapturedLog*& active() {
        static CapturedLog* log = nullptr;
        return log;
    }
    static void callback(int type, const char* text, void*) {
        if (active() != nullptr) active()->entries.emplace_back(type, text != nullptr ? text : "");
    }
    // Routes the current state's messages here until the object is destroyed.
    CapturedLog() {
        active() = this;
        kernel::currentKernelState().views.logCallback = &CapturedLog::callback;
    }
    ~CapturedLog() {
        kernel::currentKernelState().views.logCallback = nullptr;
        active() = nullptr;
    }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;
};

// A temporary directory that is the working directory for its lifetime.
class TempDir {
public:
    TempDir() {
        std::random_device random;
        const std::filesystem::path base = std::filesystem::temp_directory_path();
        do {
            path_ = base / ("marvek_test_" + std::to_string(random()));
        } while (!std::filesystem::create_directory(path_));
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::current_path(previous_, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    std::filesystem::path previous_;
};

inline std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A text file as the program reads it: on Windows its lines end in CR LF on disk.
inline std::string readText(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Everything written to a stream from its start.
inline std::string streamContents(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string s;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    return s;
}

}  // namespace testsupport
