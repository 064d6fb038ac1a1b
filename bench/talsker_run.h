#pragma once
// The stand-alone program's entry run in-process by the benchmark programs
// on it, and the editing of its generated input files.

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "talsker/talsker_main.h"

namespace benchsupport {

// talskerMain with the arguments; its texts go to the null device.
inline int runTalsker(std::vector<std::string> args) {
    args.insert(args.begin(), "talsker");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(stdout);
    const int saved = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    const int rc = talsker::talskerMain(static_cast<int>(args.size()), argv.data());
    std::fflush(stdout);
    dup2(saved, 1);
    close(null);
    close(saved);
    return rc;
}

// The value of the row whose comment starts with the field's name.
inline void setValue(std::string& text, const std::string& field, const std::string& value) {
    const std::size_t comment = text.find("# " + field + " ");
    if (comment == std::string::npos) return;
    const std::size_t start = text.rfind('\n', comment) + 1;
    const std::size_t end = text.find_last_not_of(' ', comment - 1) + 1;
    text.replace(start, end - start, " " + value);
}

// body() with a fresh folder from the mkdtemp pattern as the working
// folder, removed afterwards; body's status, or 1 without the folder.
template <class Body>
int inTemporaryFolder(std::string pattern, Body body) {
    if (mkdtemp(pattern.data()) == nullptr) return 1;
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(pattern);
    const int status = body();
    std::filesystem::current_path(previous);
    std::error_code ec;
    std::filesystem::remove_all(pattern, ec);
    return status;
}

}  // namespace benchsupport
