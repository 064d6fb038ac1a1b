/*
 * Carries out the file services with POSIX calls, a name being passed on as its bytes. Opening for
 * writing goes through a descriptor, which becomes a stream only when the conditions on the file
 * hold. The spare space is one descriptor per process, replaced by each hold and given back by the
 * release, without a lock. The two cut functions work on the bare descriptor and a buffer on the
 * stack, since they run inside a signal handler.
 */
#include "base/platform/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace base::platform {

bool writeAt(std::FILE* stream, const void* bytes, std::size_t size, long long offset) {
    // pwrite leaves the descriptor's position alone, so the stream goes on where it was.
    const int fd = fileno(stream);
    return fd >= 0 && ::pwrite(fd, bytes, size, static_cast<off_t>(offset)) ==
                          static_cast<ssize_t>(size);
}

int processId() { return static_cast<int>(getpid()); }

std::FILE* openFile(const char* path, const char* mode) { return std::fopen(path, mode); }
int removeFile(const char* path) { return std::remove(path); }
int renameFile(const char* from, const char* to) { return std::rename(from, to); }

int writeErrorCode(int e) { return e; }

long long fileSize(const char* path) {
    struct stat st {};
    if (::stat(path, &st) != 0) return -1;
    return static_cast<long long>(st.st_size);
}

bool environmentValue(const char* name, std::string& value) {
    const char* v = name != nullptr ? std::getenv(name) : nullptr;
    if (v == nullptr) return false;
    value = v;
    return true;
}

FolderReader::FolderReader(const char* path) : folder_(::opendir(path)) {}

FolderReader::~FolderReader() { (void)close(); }

const char* FolderReader::next() {
    // readdir gives null both at the end and on an error; with errno cleared first the caller can
    // tell them apart.
    errno = 0;
    if (folder_ == nullptr) return nullptr;
    const dirent* entry = ::readdir(static_cast<DIR*>(folder_));
    return entry != nullptr ? entry->d_name : nullptr;
}

bool FolderReader::close() {
    if (folder_ == nullptr) return true;
    DIR* d = static_cast<DIR*>(folder_);
    // Cleared before closedir, so that the destructor does not close the folder a second time,
    // even after a failure.
    folder_ = nullptr;
    return ::closedir(d) == 0;
}

bool samePathNames(const std::filesystem::path& a, const std::filesystem::path& b) {
    return a.native() == b.native();
}

int sameExistingFile(const char* a, const char* b) {
    struct stat sa {}, sb {};
    if (::stat(a, &sa) != 0 || ::stat(b, &sb) != 0) return -1;
    // An inode number is unique only within its device, so both must match.
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino ? 1 : 0;
}

bool fileIsReadOnly(const char* path) {
    struct stat st {};
    if (path == nullptr || ::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // Without a write bit for anyone the file counts as read-only even where access would allow
    // writing, as it does for root.
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(path, W_OK) != 0;
}

std::FILE* createNewFile(const char* path) {
    // O_EXCL makes the test for an existing file and the creation one step.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    std::FILE* f = ::fdopen(fd, "wb");
    // The descriptor is this function's to close until fdopen succeeds; from then on the stream
    // owns it.
    if (f == nullptr) ::close(fd);
    return f;
}

bool replaceFile(const char* from, const char* to) { return ::rename(from, to) == 0; }

FileKind fileKind(const char* path) {
    struct stat st {};
    if (path == nullptr || ::stat(path, &st) != 0) return FileKind::kNone;
    if (S_ISREG(st.st_mode)) return FileKind::kRegular;
    return S_ISDIR(st.st_mode) ? FileKind::kFolder : FileKind::kOther;
}

std::FILE* openExistingForWrite(const char* path) {
    // O_NONBLOCK keeps the open from waiting on a pipe without a reader and is taken off again
    // below. O_TRUNC is left out so that the file is emptied only after it is known to be regular.
    const int fd = ::open(path, O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::ftruncate(fd, 0) != 0) {
        // Kept before close, which may change errno. For a file of another kind no call has
        // failed, so EINVAL is given.
        const int e = errno != 0 && S_ISREG(st.st_mode) ? errno : EINVAL;
        ::close(fd);
        errno = e;
        return nullptr;
    }
    (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* f = ::fdopen(fd, "wb");
    if (f == nullptr) ::close(fd);
    return f;
}

namespace {

// The descriptor of the spare's file; -1 when none is held.
struct SpareSpace {
    int fd = -1;
};

SpareSpace& spare() {
    static SpareSpace s;
    return s;
}

// A file without a name in folder: made nameless, or named and unlinked at once.
int namelessFile(const char* folder) {
#if defined(O_TMPFILE)
    if (const int fd = ::open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); fd >= 0) return fd;
#endif
    // mkstemp replaces the X characters in place, so the unlink gets the real name.
    std::string name = std::string(folder) + "/.spare.XXXXXX";
    const int fd = ::mkstemp(name.data());
    if (fd >= 0) ::unlink(name.c_str());
    return fd;
}

}  // namespace

bool holdSpareSpace(const char* folder, long long bytes) {
    releaseSpareSpace();
    // A spare past the file-size limit would end the run with SIGXFSZ.
    struct rlimit limit {};
    // At most half the limit is taken: under a limit of 1000 bytes a request for 800 becomes 500,
    // and one for 400 stays.
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        static_cast<unsigned long long>(bytes) > static_cast<unsigned long long>(limit.rlim_cur) / 2)
        bytes = static_cast<long long>(limit.rlim_cur / 2);
    if (bytes <= 0) return false;
    const int fd = namelessFile(folder != nullptr ? folder : ".");
    if (fd < 0) return false;
    // posix_fallocate returns its error code and does not set errno.
    if (::posix_fallocate(fd, 0, static_cast<off_t>(bytes)) != 0) {
        ::close(fd);
        return false;
    }
    spare().fd = fd;
    return true;
}

void releaseSpareSpace() {
    SpareSpace& s = spare();
    if (s.fd < 0) return;
    ::close(s.fd);
    s.fd = -1;
}

int fileDescriptor(std::FILE* stream) { return stream != nullptr ? fileno(stream) : -1; }

bool cutFileInSignal(int fd, const void* bytes, std::size_t size, long long offset, long long length) {
    if (fd < 0) return false;
    bool ok = ::pwrite(fd, bytes, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
    // The cut is tried even when the write failed, because ok stands last.
    ok = ::ftruncate(fd, static_cast<off_t>(length)) == 0 && ok;
    const int null = ::open(kNullDevice, O_WRONLY);
    if (null < 0) return false;
    // dup2 closes the file and puts the null device under the same number, which the stream goes
    // on using.
    ok = ::dup2(null, fd) == fd && ok;
    ::close(null);
    return ok;
}

bool cutToLastLineInSignal(int fd) {
    if (fd < 0) return false;
    const off_t size = ::lseek(fd, 0, SEEK_END);
    if (size < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    char chunk[512];
    off_t end = size;  // bytes before the cut
    // Searches backwards in chunks of up to 512 bytes. With 1300 bytes and the last line end at
    // index 700, the first chunk (788 to 1299) has none; the second starts at 276 and stops at k =
    // 425, so end becomes 701. A file without a line end is cut to 0.
    while (end > 0) {
        const off_t from = end > static_cast<off_t>(sizeof chunk) ? end - static_cast<off_t>(sizeof chunk) : 0;
        const ssize_t n = ::pread(fd, chunk, static_cast<std::size_t>(end - from), from);
        if (n != end - from) return false;
        ssize_t k = n;
        while (k > 0 && chunk[k - 1] != '\n') --k;
        if (k > 0) {
            end = from + k;
            break;
        }
        end = from;
    }
    bool ok = end == size || ::ftruncate(fd, end) == 0;
    const int null = ::open(kNullDevice, O_WRONLY);
    if (null < 0) return false;
    ok = ::dup2(null, fd) == fd && ok;
    ::close(null);
    return ok;
}

void ProcessLock::lock() { mutex_.lock(); }
void ProcessLock::unlock() { mutex_.unlock(); }

}  // namespace base::platform
