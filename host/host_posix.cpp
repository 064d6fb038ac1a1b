/*
 * Temporary folders, child processes, shared libraries and symbol tables by way of POSIX calls and
 * the ELF structures. Unpacking is a run of unzip through runProgram, so its success is that
 * program's exit code. A handle from loadLibrary is what librarySymbol searches, while
 * exportedNames works on the bytes of a library file and needs nothing loaded.
 */
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "host/fmu_host.h"
#include "host/host_platform.h"

extern char** environ;

namespace host {

const char* const kPlatformFolder = "linux64";

std::filesystem::path programArgument(char** argv, int k) { return argv[k]; }

const char* const kLibrarySuffix = ".so";

std::filesystem::path makeTempFolder() {
    const std::string tmpl = (std::filesystem::temp_directory_path() / "fmu_host_XXXXXX").string();
    // mkdtemp writes the final name over the six X in place, so it needs a writable copy with its
    // own terminator.
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) return {};
    return name.data();
}

bool runProgram(const std::vector<std::string>& argv, const std::filesystem::path& output) {
    if (argv.empty()) return false;
    std::vector<char*> args;
    // The pointers borrow the strings of argv, which outlive the child's start.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    // Waiting also reaps the child. One ended by a signal has no exit code and counts as failed.
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool unpack(const std::filesystem::path& archive, const std::filesystem::path& folder) {
    return runProgram({"unzip", "-q", "-o", archive.string(), "-d", folder.string()}, "/dev/null");
}

void* loadLibrary(const std::filesystem::path& library, std::string& why) {
    // RTLD_NOW resolves every function at load, so a missing dependency fails here with a reason
    // and not at a later call.
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        why = reason != nullptr ? reason : "";
    }
    return handle;
}

void* librarySymbol(void* handle, const char* name) { return dlsym(handle, name); }

// The global and weak names the dynamic symbol table defines.
std::vector<std::string> exportedNames(const std::string& image) {
    std::vector<std::string> names;
    if (image.size() < sizeof(Elf64_Ehdr)) return names;
    const auto* base = reinterpret_cast<const unsigned char*>(image.data());
    Elf64_Ehdr eh;
    std::memcpy(&eh, base, sizeof eh);
    // With e_shoff 1000 and 3 headers of 64 bytes, the image must hold at least 1192 bytes.
    if (eh.e_shoff == 0 || eh.e_shoff + std::size_t{eh.e_shnum} * sizeof(Elf64_Shdr) > image.size())
        return names;
    std::vector<Elf64_Shdr> sections(eh.e_shnum);
    std::memcpy(sections.data(), base + eh.e_shoff, eh.e_shnum * sizeof(Elf64_Shdr));
    for (const Elf64_Shdr& sh : sections) {
        // The sh_link of a symbol table is the index of the section with its names.
        if (sh.sh_type != SHT_DYNSYM || sh.sh_link >= sections.size()) continue;
        const Elf64_Shdr& strtab = sections[sh.sh_link];
        for (std::size_t off = 0; off + sizeof(Elf64_Sym) <= sh.sh_size; off += sizeof(Elf64_Sym)) {
            Elf64_Sym sym;
            std::memcpy(&sym, base + sh.sh_offset + off, sizeof sym);
            const int binding = ELF64_ST_BIND(sym.st_info);
            // Undefined symbols are imports from other libraries.
            if (sym.st_shndx == SHN_UNDEF || sym.st_name == 0) continue;
            if (binding != STB_GLOBAL && binding != STB_WEAK) continue;
            names.emplace_back(reinterpret_cast<const char*>(base + strtab.sh_offset + sym.st_name));
        }
    }
    return names;
}

}  // namespace host
