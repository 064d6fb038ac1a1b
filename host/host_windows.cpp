/*
 * The Win32 counterpart of the host's platform functions. runProgram joins its arguments into one
 * command line, quoted by commandArgument so that the child splits it back into the same
 * arguments, and unpack runs tar through it. exportedNames walks the headers of a library image as
 * plain bytes: every number is read through field, and every relative address is turned into a
 * file position first.
 */
#include <windows.h>

// After windows.h, whose types it uses.
#include <shellapi.h>

#include <cstdlib>
#include <cstring>
#include <random>

#include "host/fmu_host.h"
#include "host/host_platform.h"

namespace host {
namespace {

// A little-endian field of the image; 0 outside it.
template <class T>
T field(const std::string& image, std::size_t at) {
    T value{};
    if (at + sizeof value <= image.size()) std::memcpy(&value, image.data() + at, sizeof value);
    return value;
}

}  // namespace

const char* const kPlatformFolder = "win64";
const char* const kLibrarySuffix = ".dll";

std::filesystem::path programArgument(char** argv, int k) {
    int n = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n);
    // Falls back to argv when the wide command line could not be split or has fewer arguments.
    std::filesystem::path p = wide != nullptr && k < n ? std::filesystem::path(wide[k]) : argv[k];
    LocalFree(wide);
    return p;
}

std::filesystem::path makeTempFolder() {
    std::random_device random;
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) return {};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path p = base / ("fmu_host_" + std::to_string(random()));
        // create_directory returns false for a folder that already exists, so a name in use leads
        // to another random number and the folder returned is new.
        if (std::filesystem::create_directory(p, ec)) return p;
    }
    return {};
}

namespace {

// One argument of a command line as the C runtime splits it again.
std::string commandArgument(const std::string& a) {
    // An empty argument needs the quotes too, or it would vanish between two spaces.
    if (!a.empty() && a.find_first_of(" \t\"") == std::string::npos) return a;
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (const char c : a) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are special only before a quote: there they are doubled and one more escapes
        // the quote, so one backslash and a quote become three and a quote. Before other
        // characters they stay as they are.
        out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    // The closing quote follows, so trailing backslashes are doubled: an argument ending in one
    // ends in two, and the quote still closes.
    out.append(2 * backslashes, '\\');
    return out + "\"";
}

}  // namespace

bool runProgram(const std::vector<std::string>& argv, const std::filesystem::path& output) {
    if (argv.empty()) return false;
    std::string command;
    for (const std::string& a : argv) command += (command.empty() ? "" : " ") + commandArgument(a);
    // The TRUE makes the file handle inheritable; without it the child could not write to it.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE out = CreateFileW(output.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) return false;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    // With no application name given, the first word of the command line names the program and is
    // searched for in PATH.
    const bool started = CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &process) != 0;
    // The child holds its own inherited handle, so this one is closed whether or not the start
    // worked.
    CloseHandle(out);
    if (!started) return false;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 1;
    const bool got = GetExitCodeProcess(process.hProcess, &code) != 0;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return got && code == 0;
}

// Windows 10 has tar, which reads zip archives.
bool unpack(const std::filesystem::path& archive, const std::filesystem::path& folder) {
    return runProgram({"tar.exe", "-x", "-f", std::filesystem::absolute(archive).string(), "-C",
                       folder.string()},
                      "nul");
}

void* loadLibrary(const std::filesystem::path& library, std::string& why) {
    HMODULE module = LoadLibraryW(library.wstring().c_str());
    if (module == nullptr) why = "error " + std::to_string(GetLastError());
    return reinterpret_cast<void*>(module);
}

void* librarySymbol(void* handle, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(handle), name));
}

// The names of the export directory of a PE32+ image.
std::vector<std::string> exportedNames(const std::string& image) {
    std::vector<std::string> names;
    // The field at 0x3c of the DOS header holds the position of the PE signature.
    const auto pe = field<std::uint32_t>(image, 0x3c);
    if (field<std::uint32_t>(image, pe) != 0x00004550) return names;  // "PE\0\0"
    const std::size_t coff = pe + 4;
    const auto sectionCount = field<std::uint16_t>(image, coff + 2);
    const auto optionalSize = field<std::uint16_t>(image, coff + 16);
    const std::size_t optional = coff + 20;
    if (field<std::uint16_t>(image, optional) != 0x20b) return names;  // PE32+
    // The first data directory entry, at 112 in a PE32+ optional header, is the export table.
    const auto exportRva = field<std::uint32_t>(image, optional + 112);
    // A relative address to its place in the file, through the section table.
    auto offset = [&](std::uint32_t rva) -> std::size_t {
        for (std::size_t k = 0; k < sectionCount; ++k) {
            const std::size_t s = optional + optionalSize + 40 * k;
            const auto va = field<std::uint32_t>(image, s + 12);
            const auto size = field<std::uint32_t>(image, s + 16);
            // For a section at address 0x1000 with 0x200 bytes stored at 0x400, the address 0x1010
            // gives the position 0x410.
            if (rva >= va && rva < va + size) return rva - va + field<std::uint32_t>(image, s + 20);
        }
        // An address in no section maps to the end of the image, where field reads 0 and the name
        // loop stops.
        return image.size();
    };
    if (exportRva == 0) return names;
    const std::size_t directory = offset(exportRva);
    const auto nameCount = field<std::uint32_t>(image, directory + 24);
    const std::size_t nameTable = offset(field<std::uint32_t>(image, directory + 32));
    for (std::uint32_t k = 0; k < nameCount; ++k) {
        const std::size_t at = offset(field<std::uint32_t>(image, nameTable + 4 * k));
        if (at >= image.size()) break;
        // The terminator of c_str ends even a name that runs to the end of the image.
        names.emplace_back(image.c_str() + at);
    }
    return names;
}

}  // namespace host
