#include "base/platform/platform.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <io.h>
#include <string>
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

namespace {

// The volume and the file's index on it; false when the file cannot be opened.
bool fileIdentity(const char* path, BY_HANDLE_FILE_INFORMATION& info) {
    HANDLE h = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    return ok;
}

// A path in the form the system compares: each component without its
// trailing dots and blanks, '/' as '\\'.
std::wstring comparedForm(const std::wstring& wide) {
    std::wstring out;
    std::size_t start = 0;
    while (start <= wide.size()) {
        std::size_t end = wide.find_first_of(L"\\/", start);
        if (end == std::wstring::npos) end = wide.size();
        std::wstring part = wide.substr(start, end - start);
        // "." and ".." keep their dots; a normalized path has none left.
        if (part != L"." && part != L"..")
            while (!part.empty() && (part.back() == L'.' || part.back() == L' ')) part.pop_back();
        out += part;
        if (end < wide.size()) out += L'\\';
        start = end + 1;
    }
    return out;
}

}  // namespace

// Without regard to case as the file system has it: ordinal, not by language.
bool samePathNames(const std::filesystem::path& a, const std::filesystem::path& b) {
    const std::wstring wa = comparedForm(a.native()), wb = comparedForm(b.native());
    return CompareStringOrdinal(wa.c_str(), static_cast<int>(wa.size()), wb.c_str(), static_cast<int>(wb.size()),
                                TRUE) == CSTR_EQUAL;
}

// The runtime's stat gives no file index on Windows: the system's own.
int sameExistingFile(const char* a, const char* b) {
    BY_HANDLE_FILE_INFORMATION ia{}, ib{};
    if (!fileIdentity(a, ia) || !fileIdentity(b, ib)) return -1;
    return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
                   ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow
               ? 1
               : 0;
}

bool fileIsReadOnly(const char* path) {
    if (path == nullptr) return false;
    const DWORD a = GetFileAttributesA(path);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
           (a & FILE_ATTRIBUTE_READONLY) != 0;
}

std::FILE* createNewFile(const char* path) {
    HANDLE h = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        errno = GetLastError() == ERROR_FILE_EXISTS ? EEXIST : EACCES;
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return nullptr;
    }
    std::FILE* f = _fdopen(fd, "wb");
    if (f == nullptr) _close(fd);
    return f;
}

// The system's replace in one step; a read-only file at to is refused by it.
bool replaceFile(const char* from, const char* to) {
    if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) return true;
    errno = EACCES;
    return false;
}

// No spare is held on Windows: a full disk there leaves the last files to
// what space is left.
bool holdSpareSpace(const char* /*folder*/, long long /*bytes*/) { return false; }
void releaseSpareSpace() {}

int fileDescriptor(std::FILE* stream) { return stream != nullptr ? _fileno(stream) : -1; }

// Ctrl-C runs its handler on a thread of its own, not inside a signal: the
// runtime's descriptor calls are safe there.
bool cutFileInSignal(int fd, const void* bytes, std::size_t size, long long offset,
                     long long length) {
    if (fd < 0) return false;
    bool ok = _lseeki64(fd, offset, SEEK_SET) == offset &&
              _write(fd, bytes, static_cast<unsigned>(size)) == static_cast<int>(size);
    ok = _chsize_s(fd, length) == 0 && ok;
    const int null = _open(kNullDevice, _O_WRONLY);
    if (null < 0) return false;
    ok = _dup2(null, fd) == 0 && ok;
    _close(null);
    return ok;
}

static_assert(sizeof(void*) == sizeof(SRWLOCK), "the lock's cell holds an SRWLOCK");

void ProcessLock::lock() { AcquireSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&srwLock_)); }
void ProcessLock::unlock() { ReleaseSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&srwLock_)); }

}  // namespace base::platform
