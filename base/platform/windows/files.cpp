#include "base/platform/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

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

std::wstring wideText(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int size = static_cast<int>(utf8.size());
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
    if (n <= 0) return {};
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, out.data(), n);
    return out;
}

std::string utf8Text(std::wstring_view wide) {
    if (wide.empty()) return {};
    const int size = static_cast<int>(wide.size());
    const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), size, nullptr, 0,
                                      nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), size, out.data(), n, nullptr,
                        nullptr);
    return out;
}

namespace {

// A name as the wide calls take it: UTF-8, or else (a name a caller took from
// the system's narrow calls) a text of the ANSI code page.
std::wstring widePath(const char* path) {
    if (path == nullptr || path[0] == '\0') return {};
    std::wstring wide = wideText(path);
    if (wide.empty()) {
        const int n = MultiByteToWideChar(CP_ACP, 0, path, -1, nullptr, 0);
        if (n <= 1) return {};
        wide.resize(static_cast<std::size_t>(n));
        MultiByteToWideChar(CP_ACP, 0, path, -1, wide.data(), n);
        wide.pop_back();  // the terminating zero
    }
    return wide;
}

// The wide form of a file's name; false (errno ENOENT) when there is none.
bool wideName(const char* path, std::wstring& name) {
    name = widePath(path);
    if (!name.empty()) return true;
    errno = ENOENT;
    return false;
}

}  // namespace

std::FILE* openFile(const char* path, const char* mode) {
    std::wstring name;
    if (mode == nullptr) {
        errno = ENOENT;
        return nullptr;
    }
    if (!wideName(path, name)) return nullptr;
    const std::wstring wideMode(mode, mode + std::strlen(mode));  // ASCII letters
    return _wfopen(name.c_str(), wideMode.c_str());
}

int removeFile(const char* path) {
    std::wstring name;
    if (!wideName(path, name)) return -1;
    return _wremove(name.c_str());
}

int renameFile(const char* from, const char* to) {
    std::wstring a, b;
    if (!wideName(from, a) || !wideName(to, b)) return -1;
    return _wrename(a.c_str(), b.c_str());
}

int writeErrorCode(int e) {
    const DWORD last = GetLastError();
    if (last == ERROR_DISK_FULL || last == ERROR_HANDLE_DISK_FULL) return ENOSPC;
    // The runtime may lose the system's code on its way (Wine's gives
    // EINVAL): a write that failed on a disk without a free byte found it full.
    ULARGE_INTEGER available{};
    if (e != 0 && GetDiskFreeSpaceExW(L".", &available, nullptr, nullptr) != 0 && available.QuadPart == 0)
        return ENOSPC;
    return e;
}

long long fileSize(const char* path) {
    std::wstring name;
    struct _stat64 st {};
    if (!wideName(path, name)) return -1;
    if (_wstat64(name.c_str(), &st) != 0) return -1;
    return static_cast<long long>(st.st_size);
}

bool environmentValue(const char* name, std::string& value) {
    const std::wstring key = widePath(name);
    if (key.empty()) return false;
    std::wstring wide(256, L'\0');
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        const DWORD n = GetEnvironmentVariableW(key.c_str(), wide.data(),
                                                static_cast<DWORD>(wide.size()));
        if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
        if (n < wide.size()) {
            wide.resize(n);
            break;
        }
        wide.resize(n);  // the size it needs, its terminating zero included
    }
    value = utf8Text(wide);
    return true;
}

FolderReader::FolderReader(const char* path) {
    std::wstring name;
    if (!wideName(path, name)) return;
    folder_ = _wopendir(name.c_str());
}

FolderReader::~FolderReader() { (void)close(); }

const char* FolderReader::next() {
    errno = 0;
    if (folder_ == nullptr) return nullptr;
    const _wdirent* entry = _wreaddir(static_cast<_WDIR*>(folder_));
    if (entry == nullptr) return nullptr;
    name_ = utf8Text(entry->d_name);
    return name_.c_str();
}

bool FolderReader::close() {
    if (folder_ == nullptr) return true;
    _WDIR* d = static_cast<_WDIR*>(folder_);
    folder_ = nullptr;
    return _wclosedir(d) == 0;
}

namespace {

// The volume and the file's index on it; false when the file cannot be opened.
bool fileIdentity(const char* path, BY_HANDLE_FILE_INFORMATION& info) {
    HANDLE h = CreateFileW(widePath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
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
    const DWORD a = GetFileAttributesW(widePath(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
           (a & FILE_ATTRIBUTE_READONLY) != 0;
}

namespace {

// A binary stream that writes through the handle, which it owns; null (the
// handle closed) when none can be made.
std::FILE* writeStream(HANDLE h) {
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return nullptr;
    }
    std::FILE* f = _fdopen(fd, "wb");
    if (f == nullptr) _close(fd);
    return f;
}

}  // namespace

std::FILE* createNewFile(const char* path) {
    HANDLE h = CreateFileW(widePath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        errno = GetLastError() == ERROR_FILE_EXISTS ? EEXIST : EACCES;
        return nullptr;
    }
    return writeStream(h);
}

// The system's replace in one step; a read-only file at to is refused by it.
bool replaceFile(const char* from, const char* to) {
    if (MoveFileExW(widePath(from).c_str(), widePath(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0)
        return true;
    errno = EACCES;
    return false;
}

FileKind fileKind(const char* path) {
    const std::wstring name = widePath(path);
    if (name.empty()) return FileKind::kNone;
    const DWORD a = GetFileAttributesW(name.c_str());
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0) return FileKind::kFolder;
    // Devices ("nul", "con") answer attributes too: the handle tells the kind.
    HANDLE h = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return a != INVALID_FILE_ATTRIBUTES ? FileKind::kRegular : FileKind::kNone;
    const DWORD type = GetFileType(h);
    CloseHandle(h);
    return type == FILE_TYPE_DISK ? FileKind::kRegular : FileKind::kOther;
}

std::FILE* openExistingForWrite(const char* path) {
    const std::wstring name = widePath(path);
    const DWORD a = name.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(name.c_str());
    if (a == INVALID_FILE_ATTRIBUTES || (a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        errno = a == INVALID_FILE_ATTRIBUTES ? ENOENT : EINVAL;
        return nullptr;
    }
    HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, TRUNCATE_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        errno = EACCES;
        return nullptr;
    }
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        errno = EINVAL;
        return nullptr;
    }
    return writeStream(h);
}

namespace {

// The handle of the spare's file; none when no spare is held.
struct SpareSpace {
    HANDLE file = INVALID_HANDLE_VALUE;
};

SpareSpace& spare() {
    static SpareSpace s;
    return s;
}

// A new file in folder that only this handle reaches (not shared) and that
// the system deletes with its last handle: a name with the process id, made
// only where no file has it (never a user's file).
HANDLE spareFile(const char* folder) {
    std::wstring base = widePath(folder != nullptr && folder[0] != '\0' ? folder : ".");
    if (base.empty()) return INVALID_HANDLE_VALUE;
    if (base.back() != L'\\' && base.back() != L'/') base += L'\\';
    base += L".spare-space." + std::to_wstring(GetCurrentProcessId());
    for (int k = 0; k < 100; ++k) {
        const std::wstring name = k == 0 ? base : base + L"." + std::to_wstring(k);
        HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) return h;
    }
    return INVALID_HANDLE_VALUE;
}

}  // namespace

bool holdSpareSpace(const char* folder, long long bytes) {
    releaseSpareSpace();
    HANDLE h = spareFile(folder);
    if (h == INVALID_HANDLE_VALUE) return false;
    // The bytes written, not a size set: a size alone may be a hole without space.
    static constexpr char kZeros[16384] = {};
    for (long long left = bytes; left > 0;) {
        const DWORD n = static_cast<DWORD>(std::min<long long>(left, sizeof kZeros));
        DWORD written = 0;
        if (WriteFile(h, kZeros, n, &written, nullptr) == 0 || written != n) {
            CloseHandle(h);
            return false;
        }
        left -= n;
    }
    spare().file = h;
    return true;
}

void releaseSpareSpace() {
    SpareSpace& s = spare();
    if (s.file == INVALID_HANDLE_VALUE) return;
    CloseHandle(s.file);
    s.file = INVALID_HANDLE_VALUE;
}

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

bool cutToLastLineInSignal(int fd) {
    if (fd < 0) return false;
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_DISK) return false;
    const long long size = _lseeki64(fd, 0, SEEK_END);
    if (size < 0) return false;
    // The bytes as they are in the file: a text stream's descriptor would turn CR LF into one.
    (void)_setmode(fd, _O_BINARY);
    char chunk[512];
    long long end = size;  // bytes before the cut
    while (end > 0) {
        const long long from = std::max(end - static_cast<long long>(sizeof chunk), 0LL);
        const int want = static_cast<int>(end - from);
        if (_lseeki64(fd, from, SEEK_SET) != from || _read(fd, chunk, static_cast<unsigned>(want)) != want)
            return false;
        int k = want;
        while (k > 0 && chunk[k - 1] != '\n') --k;
        if (k > 0) {
            end = from + k;
            break;
        }
        end = from;
    }
    bool ok = end == size || _chsize_s(fd, end) == 0;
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
