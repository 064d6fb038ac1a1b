#pragma once
// What the host does differently on Linux and on Windows: one file each,
// host_posix.cpp and host_windows.cpp.

#include <filesystem>
#include <string>
#include <vector>

namespace host {

// The folder of the unit's binary inside the .fmu and the file's suffix.
extern const char* const kPlatformFolder;
extern const char* const kLibrarySuffix;

// A new empty folder under the system's temporary folder; empty on failure.
std::filesystem::path makeTempFolder();
// Unpacks the archive into the folder (unzip; on Windows tar.exe); true on success.
// (runProgram, which both use, is declared in fmu_host.h.)
bool unpack(const std::filesystem::path& archive, const std::filesystem::path& folder);
// Loads the library; null on failure, with the system's reason in why.
void* loadLibrary(const std::filesystem::path& library, std::string& why);
void* librarySymbol(void* handle, const char* name);
// The program's argument k as a path (on Windows from the wide command
// line: argv has passed through the code page, which may not spell it).
std::filesystem::path programArgument(char** argv, int k);
// The names a library file exports, read from its image.
std::vector<std::string> exportedNames(const std::string& image);

}  // namespace host
