#pragma once
// What differs between the operating systems, behind one header: each
// service has one file under posix/ and one under windows/, and the build
// takes the folder of its target. Everything above base calls these and
// never the system's own interfaces for them.

#include <cstddef>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <locale.h>
#include <string>
#include <string_view>

#if !defined(_WIN32)
#include <mutex>
#endif

namespace base::platform {

// --- Module path and libraries (module_path.cpp, libraries.cpp) ---

// The full path of the file of the module (program or shared library) this
// code is linked into, links resolved, in UTF-8; empty when it cannot be found.
std::string ownModulePath();

// Loads a library by its path (UTF-8), or by its name through the system's search;
// null on failure. On Windows the library's own folder is the DLL search
// folder while it loads, so the DLLs beside it are found.
void* openLibrary(const std::string& path);
void closeLibrary(void* handle);

// At the library's unload: frees what the library keeps for the calling
// thread (on Windows the C++ run-time's record of its exceptions,
// exception_records.cpp; nothing elsewhere). Records of other threads that
// met an exception in the library stay.
void releaseThreadRecords();

// --- Locale-bound text conversion (text_locale.cpp) ---

#if defined(_WIN32)
using LocaleHandle = _locale_t;
#else
using LocaleHandle = locale_t;
#endif

// The "C" locale as an object of its own; null when it cannot be made.
LocaleHandle createCLocale();
void freeLocale(LocaleHandle locale);

// Makes the "C" locale the calling thread's for its lifetime, for the
// runtime's printf and scanf families, which take no locale argument.
class ThreadCLocale {
public:
    explicit ThreadCLocale(LocaleHandle cLocale);
    ~ThreadCLocale();
    ThreadCLocale(const ThreadCLocale&) = delete;
    ThreadCLocale& operator=(const ThreadCLocale&) = delete;

private:
    LocaleHandle previous_{};
    std::string previousName_;  // Windows: the thread's locale before
    [[maybe_unused]] int previousMode_ = 0;  // Windows: the thread's locale mode before
    bool switched_ = false;
};

double strtodL(const char* text, char** end, LocaleHandle locale);
long strtolL(const char* text, char** end, int base, LocaleHandle locale);
int strcasecmpL(const char* a, const char* b, LocaleHandle locale);
// Character classes and case of c (EOF or a value of unsigned char).
int isalnumL(int c, LocaleHandle locale);
int isalphaL(int c, LocaleHandle locale);
int isdigitL(int c, LocaleHandle locale);
int isupperL(int c, LocaleHandle locale);
int islowerL(int c, LocaleHandle locale);
int isspaceL(int c, LocaleHandle locale);
int toupperL(int c, LocaleHandle locale);
int tolowerL(int c, LocaleHandle locale);

// --- Local time (local_time.cpp) ---

// The local calendar time of t; false when it cannot be had.
bool localTime(std::time_t t, std::tm& out);
// The wall clock: seconds since 1970 and the milliseconds of the second.
void wallClock(std::time_t& seconds, int& milliseconds);
// strftime in the given locale; "%e" (the day, blank-padded) on every platform.
std::size_t formatTime(char* buffer, std::size_t size, const char* format, const std::tm& time,
                       LocaleHandle locale);

// --- Files and the process (files.cpp) ---

// Names of files are UTF-8 texts. On Windows every call of this section takes
// them by their UTF-16 form, through the system's wide calls, so that a name
// outside the ANSI code page is found in every process, also in a host whose
// code page is not UTF-8; elsewhere a name is its bytes.

#if defined(_WIN32)
// UTF-8 to UTF-16 and back; a text that is not valid in its form gives an
// empty one.
std::wstring wideText(std::string_view utf8);
std::string utf8Text(std::wstring_view wide);
#endif

// As std::fopen, std::remove and std::rename (which on Windows never
// replaces an existing file; replaceFile does).
std::FILE* openFile(const char* path, const char* mode);
int removeFile(const char* path);
int renameFile(const char* from, const char* to);
// The errno of a failed write, as the caller found it: on Windows a full
// disk, which the runtime may report as another code, is ENOSPC (the
// system's last error tells it, or the working folder's disk has no byte
// left).
int writeErrorCode(int e);
// The size of a file in bytes; -1 (errno set) when there is none.
long long fileSize(const char* path);
// The value of an environment variable in UTF-8 (on Windows read wide, as
// a name of a file in it may be); false when it is not set.
bool environmentValue(const char* name, std::string& value);

// The entries of a folder one by one, "." and ".." among them, as the
// system lists them.
class FolderReader {
public:
    // Not open (errno set) when the folder cannot be read.
    explicit FolderReader(const char* path);
    ~FolderReader();
    FolderReader(const FolderReader&) = delete;
    FolderReader& operator=(const FolderReader&) = delete;
    bool isOpen() const { return folder_ != nullptr; }
    // The next entry's name, valid until the next call; null at the end
    // (errno 0) or on an error (errno set).
    const char* next();
    // Closes the folder; false (errno set) when that failed. The destructor
    // closes a folder still open.
    bool close();

private:
    void* folder_ = nullptr;
    std::string name_;
};

// The null device, for reopening a standard stream onto it; the next
// character of a stream the caller reads alone, without the stream's lock;
// the bytes a line end of a text stream takes in its file.
#if defined(_WIN32)
inline constexpr const char* kNullDevice = "nul";
inline int getcUnlocked(std::FILE* stream) { return _getc_nolock(stream); }
inline constexpr int kTextLineEndBytes = 2;
#else
inline constexpr const char* kNullDevice = "/dev/null";
inline int getcUnlocked(std::FILE* stream) { return getc_unlocked(stream); }
inline constexpr int kTextLineEndBytes = 1;
#endif

// Writes size bytes at offset of the stream's file without moving the
// stream (the stream must be flushed); false unless all were written.
bool writeAt(std::FILE* stream, const void* bytes, std::size_t size, long long offset);
int processId();

// Whether two absolute, normalized paths are one name by the rules of the
// file system: on Windows without regard to case and with the trailing dots
// and blanks of each component dropped (as the system drops them); elsewhere
// byte for byte. For names of files that do not exist yet.
bool samePathNames(const std::filesystem::path& a, const std::filesystem::path& b);
// Whether two paths name one existing file (links and other names of it
// included): 1 yes, 0 no, -1 when either is no file the system can name.
int sameExistingFile(const char* a, const char* b);
// Whether path is a file whose permissions withhold writing, also from a
// process that could write it regardless; false when there is none.
bool fileIsReadOnly(const char* path);
// Creates path as a new file for writing in binary mode: never over an
// existing file and never through a link. Null (errno set) on failure.
std::FILE* createNewFile(const char* path);
// Renames from over to in one step; a link at to is replaced, not followed.
// False (errno set) on failure.
bool replaceFile(const char* from, const char* to);
// What a name is: none, a regular file, a folder, or another kind (a device,
// a pipe), which is written as a stream and never removed or replaced.
enum class FileKind { kNone, kRegular, kFolder, kOther };
FileKind fileKind(const char* path);
// Opens an existing regular file for writing, emptied, in binary mode: never
// through a link and never creating one. Null (errno set) on failure.
std::FILE* openExistingForWrite(const char* path);
// Per process: spare space of the file system of a folder, so that a run the
// disk filled up can still write its few last files; the bytes are written,
// not only reserved. Held by a file without a name (on Windows a hidden file
// named by the process id, which nothing else can open and which the system
// deletes when it is closed, also when the process ends in any way).
// Holding again releases the earlier spare first; false when none could be
// had (nothing held). Releasing without a spare held does nothing. The spare
// stays within the process's file-size limit, which it must never reach.
bool holdSpareSpace(const char* folder, long long bytes);
void releaseSpareSpace();
// The descriptor of a stream's file; -1 when it has none.
int fileDescriptor(std::FILE* stream);
// For a fatal signal: writes size bytes at offset of the descriptor's file,
// cuts the file at length and points the descriptor at the null device, so
// that bytes still buffered by its stream never reach the file. Uses only
// calls that are safe in a signal handler; false when a step failed.
bool cutFileInSignal(int fd, const void* bytes, std::size_t size, long long offset, long long length);
// Cuts the file of a descriptor back to its last line end (a file of text
// lines, written by a stream) and points the descriptor at the null device,
// as cutFileInSignal. Safe in a signal handler; false when the file cannot
// be cut (a pipe, a device: nothing of it is changed).
bool cutToLastLineInSignal(int fd);

// A lock of process-wide data, usable from static initialisation on (a
// constant initialiser); a critical section.
class ProcessLock {
public:
    constexpr ProcessLock() = default;
    ProcessLock(const ProcessLock&) = delete;
    ProcessLock& operator=(const ProcessLock&) = delete;
    void lock();
    void unlock();

private:
#if defined(_WIN32)
    void* srwLock_ = nullptr;  // an SRWLOCK, whose unlocked state is all zero
#else
    std::mutex mutex_;
#endif
};

// --- Console and signals (console.cpp) ---

// Handler for SIGINT (Ctrl-C at the console) or SIGTERM, run with every
// ending signal held back; true when it is installed.
bool setSignalHandler(int sig, void (*handler)(int));
// One handler for every way the process is told to end from outside:
// SIGTERM and, on POSIX, SIGHUP (the terminal closed), SIGQUIT, SIGPIPE (the
// reader of a pipe gone) and SIGXFSZ (the file-size limit reached), on Windows the console's close, log-off and
// shutdown events (handed over as SIGTERM). Run with all of them and SIGINT
// held back; true when every one is installed.
bool setEndingSignalHandler(void (*handler)(int));
// Holds SIGINT and the ending signals back from now on (the process is ending).
void holdTerminationSignals();
// Ends the process at once, without exit handlers.
[[noreturn]] void exitImmediately(int code);

}  // namespace base::platform
