/*
 * Reads text files by line for model code, lists directories, copies environment variables and
 * offers small helpers for time, process id, hashing and path separators. A cache keyed by file
 * name keeps a stream open behind the last line read, so reading lines in ascending order need not
 * start at the top each time. openFileAtLine takes the stream out of its entry, the reader uses it
 * without holding the lock, and fileCacheStore puts it back with its line number; at the end of
 * the file or after an error fileCacheClose drops the entry. ModelicaFormatError does not return,
 * so streams and directory listings are closed before it is called.
 */
#include "modellib/text_files.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <string>

#include "base/platform/platform.h"
#include "kernel/dsblock/model_errors.h"
#include "modellib/array_pools.h"
#include "modellib/builtins.h"

// The table reports a failed allocation to the function that adds an entry
// (through its local flag `outOfMemory`) instead of ending the process.
#define HASH_NONFATAL_OOM 1
// Both macros must stand before the include that reads them. A function that adds an entry needs a
// local outOfMemory in scope, or it does not compile.
#define uthash_nonfatal_oom(obj) (outOfMemory = true)
#include <uthash.h>

namespace modellib {
namespace {

// Characters of a line kept while it is read; a longer line is read again
// into its string.
constexpr int kLineBuffer = 200;

// An entry stays in the table while its stream is taken, so finding one does not mean a stream is
// available. The table refers to name as its key, which must therefore live until the entry is
// removed.
struct CacheEntry {
    char* name = nullptr;          // private copy, the key
    std::FILE* stream = nullptr;   // null while taken or after it was consumed
    int line = 0;                  // the stream stands at the start of line + 1
    UT_hash_handle hh;
};

// The entry must already be out of the table, which would otherwise keep pointers into freed
// memory.
void freeEntry(CacheEntry* e) {
    if (e->stream != nullptr) std::fclose(e->stream);
    std::free(e->name);
    delete e;
}

// Per process: the open-file cache and its lock. Constructed before any model
// code runs; at process end the streams still cached are closed.
struct OpenFileCache {
    base::platform::ProcessLock lock;
    CacheEntry* table = nullptr;

    ~OpenFileCache() {
        CacheEntry* e = nullptr;
        CacheEntry* tmp = nullptr;
        // The iteration keeps the next entry in tmp, so the current one may be freed.
        HASH_ITER(hh, table, e, tmp) {
            HASH_DEL(table, e);
            freeEntry(e);
        }
    }
};
constinit OpenFileCache openFileCache;

unsigned keyLength(const char* name) { return static_cast<unsigned>(std::strlen(name)); }

// The caller must hold the lock, and the pointer is good only that long, since fileCacheClose may
// free the entry. Names are compared byte by byte: two spellings of one path are two entries.
CacheEntry* findEntry(const char* name) {
    CacheEntry* e = nullptr;
    HASH_FIND(hh, openFileCache.table, name, keyLength(name), e);
    return e;
}

const char* systemText(int err) { return std::strerror(err); }

// Drops characters through the next line feed or the end of the file.
void skipRestOfLine(std::FILE* f) {
    int c;
    do {
        c = base::platform::getcUnlocked(f);
    } while (c != EOF && c != '\n');
}

// One line being read: where it starts, its length without the line end (a
// final carriage return not counted), and its first characters.
struct LineRead {
    // Needed only to read a line longer than the buffer again; a failed ftell leaves -1, which
    // copyLine refuses.
    long start = -1;
    std::int64_t count = 0;
    char head[kLineBuffer];
};

// Reads the line that begins with c (not EOF) through its line feed or the end
// of the file.
void readLineFrom(std::FILE* f, int c, LineRead& line) {
    // Counting goes on after the buffer is full, so count is the true length. For "ab", CR, LF it
    // reaches 3 and drops to 2; only one CR is removed.
    std::int64_t count = 0;
    int last = 0;
    while (c != EOF && c != '\n') {
        if (count < kLineBuffer) line.head[count] = static_cast<char>(c);
        ++count;
        last = c;
        c = base::platform::getcUnlocked(f);
    }
    if (count != 0 && last == '\r') --count;
    line.count = count;
}

enum class CopyResult { ok, repositionFailed, shortRead };

// Fills s (count + 1 bytes) with the line. A line longer than the kept head is
// read again from its start, and the rest of it, line end included, is then
// consumed, so a CR LF line end leaves nothing behind.
CopyResult copyLine(std::FILE* f, const LineRead& line, char* s) {
    const auto n = static_cast<std::size_t>(line.count);
    if (line.count <= kLineBuffer) {
        std::memcpy(s, line.head, n);
    } else {
        if (line.start < 0 || std::fseek(f, line.start, SEEK_SET) != 0)
            return CopyResult::repositionFailed;
        // The seek moved the stream back, so after these n bytes the line end must be skipped
        // again to reach the next line.
        if (std::fread(s, 1, n, f) != n) return CopyResult::shortRead;
        skipRestOfLine(f);
    }
    s[n] = '\0';
    return CopyResult::ok;
}

// A length above INT_MAX - 1 gives null like a failed allocation, so callers need only one test.
char* allocateLine(std::int64_t count) {
    return count > INT_MAX - 1 ? nullptr
                               : ModelicaAllocateStringWithErrorReturn(static_cast<std::size_t>(count));
}

}  // namespace

Stream openFileAtLine(const char* fileName, int skip) {
    const char* name = nonNullString(fileName);
    Stream stream;
    int cachedLine = 0;
    {
        std::lock_guard<base::platform::ProcessLock> guard(openFileCache.lock);
        if (CacheEntry* e = findEntry(name); e != nullptr && e->stream != nullptr) {
            stream.reset(e->stream);
            // With the stream gone from the entry, another thread asking for this file opens its
            // own and the two never share a position.
            e->stream = nullptr;
            cachedLine = e->line;
        }
    }
    if (stream) {
        if (skip != 0 && skip >= cachedLine) {
            skip -= cachedLine;  // the stream already stands after those lines
        } else if (std::fseek(stream.get(), 0, SEEK_SET) != 0) {
            // A stream that cannot be rewound is given up, and the file is opened afresh below.
            stream.reset();
        }
    }
    if (!stream) {
        stream.reset(base::platform::openFile(name, "r"));
        if (!stream) {
            const int err = errno;
            ModelicaFormatError("Not possible to open file \"%s\" for reading:\n%s\n", name,
                                systemText(err));
        }
    }
    for (int k = 0; k < skip; ++k) {
        int c;
        do {
            c = base::platform::getcUnlocked(stream.get());
        } while (c != EOF && c != '\n');
        // A file with fewer lines is no error here; the caller meets the end of the file at its
        // first read.
        if (c == EOF) break;
    }
    return stream;
}

void fileCacheStore(Stream stream, const char* fileName, int line) {
    if (fileName == nullptr) return;  // the stream closes here
    bool outOfMemory = false;
    std::FILE* replaced = nullptr;
    {
        std::lock_guard<base::platform::ProcessLock> guard(openFileCache.lock);
        if (CacheEntry* e = findEntry(fileName); e != nullptr) {
            // A stream stored meanwhile by another reader is closed, not lost.
            replaced = e->stream;
            e->stream = stream.release();
            e->line = line;
        } else {
            auto* entry = new (std::nothrow) CacheEntry();
            char* copy = entry != nullptr ? strdup(fileName) : nullptr;
            if (copy == nullptr) {
                delete entry;
                return;  // not cached: the stream closes; the next read reopens
            }
            entry->name = copy;
            entry->line = line;
            // Ownership stays with the Stream parameter until the entry is in the table, so a
            // failed insertion still closes the file on return.
            entry->stream = stream.get();
            HASH_ADD_KEYPTR(hh, openFileCache.table, entry->name, keyLength(entry->name), entry);
            if (outOfMemory) {
                entry->stream = nullptr;
                std::free(copy);
                delete entry;
            } else {
                (void)stream.release();
            }
        }
    }
    // Closing waits until the lock is released, so file work does not hold up other readers.
    if (replaced != nullptr) std::fclose(replaced);
    // Only a message, not an error: the line already read stays valid and just the caching is
    // lost.
    if (outOfMemory) ModelicaFormatMessage("Error: %s\n", "out of memory");
}

void fileCacheClose(const char* fileName) {
    if (fileName == nullptr) return;
    CacheEntry* removed = nullptr;
    {
        std::lock_guard<base::platform::ProcessLock> guard(openFileCache.lock);
        removed = findEntry(fileName);
        if (removed != nullptr) HASH_DEL(openFileCache.table, removed);
    }
    // Once out of the table the entry cannot be found by other threads, so it is freed without the
    // lock.
    if (removed != nullptr) freeEntry(removed);
}

int fileCacheSize() {
    std::lock_guard<base::platform::ProcessLock> guard(openFileCache.lock);
    // Entries whose stream is taken or consumed count too.
    return static_cast<int>(HASH_COUNT(openFileCache.table));
}

bool fileCacheHoldsStream(const char* fileName) {
    std::lock_guard<base::platform::ProcessLock> guard(openFileCache.lock);
    const CacheEntry* e = findEntry(nonNullString(fileName));
    return e != nullptr && e->stream != nullptr;
}

const char* ModelicaInternal_readLine(const char* fileName, int lineNumber, int* endOfFile) {
    const char* name = nonNullString(fileName);
    // A number below 1 reads line 1, and the stream is kept as standing after it.
    const int number = lineNumber > 1 ? lineNumber : 1;
    Stream stream = openFileAtLine(name, number - 1);
    LineRead line;
    line.start = std::ftell(stream.get());
    const int c = base::platform::getcUnlocked(stream.get());
    if (c == EOF) {
        stream.reset();
        // The whole entry goes, so the next read opens the file anew and can see lines added
        // since.
        fileCacheClose(name);
        *endOfFile = 1;
        return ModelicaAllocateString(0);
    }
    readLineFrom(stream.get(), c, line);
    char* s = allocateLine(line.count);
    const CopyResult r = s != nullptr ? copyLine(stream.get(), line, s) : CopyResult::shortRead;
    if (s == nullptr || r != CopyResult::ok) {
        // Taken before the closes below, which may change errno.
        const int err = errno;
        stream.reset();
        fileCacheClose(name);
        ModelicaFormatError("Error when reading line %i from file\n\"%s\":\n%s", lineNumber, name,
                            systemText(err));
    }
    // The next call for line number + 1 skips exactly this many lines and so reads on without
    // rewinding.
    fileCacheStore(std::move(stream), name, number);
    *endOfFile = 0;
    return s;
}

// A line is counted at its first character, so "a\nb" and "a\nb\n" both give 2 and an empty file
// 0. The stream may come from the cache but is not returned to it; it closes here.
int ModelicaInternal_countLines(const char* fileName) {
    Stream stream = openFileAtLine(fileName, 0);
    int lines = 0;
    int previous = '\n';
    for (int c; (c = base::platform::getcUnlocked(stream.get())) != EOF; previous = c)
        if (previous == '\n') ++lines;
    return lines;
}

void ModelicaInternal_readFile(const char* fileName, const char** string, int nLines) {
    const char* name = nonNullString(fileName);
    Stream stream = openFileAtLine(name, 0);
    for (int i = 1; i <= nLines; ++i) {
        // Fresh for each line: at the end of the file count is still 0, which gives an empty
        // string.
        LineRead line;
        line.start = std::ftell(stream.get());
        const int c = base::platform::getcUnlocked(stream.get());
        if (c != EOF) readLineFrom(stream.get(), c, line);
        char* s = allocateLine(line.count);
        if (s == nullptr) {
            stream.reset();
            ModelicaFormatError(
                "Not enough memory to allocate string for reading line %i from file\n\"%s\".\n"
                "(this file contains %i lines)\n",
                i, name, nLines);
        }
        if (c == EOF) {
            string[i - 1] = s;  // a line the file does not have
            continue;
        }
        switch (copyLine(stream.get(), line, s)) {
            case CopyResult::ok: break;
            case CopyResult::repositionFailed: {
                const int err = errno;
                stream.reset();
                ModelicaFormatError("Error when reading line %i from file\n\"%s\":\n%s\n", i, name,
                                    systemText(err));
            }
            case CopyResult::shortRead:
                stream.reset();
                ModelicaFormatError("Error when reading line %i from file\n\"%s\"\n", i, name);
        }
        string[i - 1] = s;
    }
}

void ModelicaInternal_readDirectory(const char* directory, int nFiles, const char** files) {
    const char* name = nonNullString(directory);
    base::platform::FolderReader listing(name);
    if (!listing.isOpen()) {
        const int err = errno;
        ModelicaFormatError("1: Not possible to get file names of \"%s\":\n%s", name,
                            systemText(err));
    }
    int found = 0;
    // A null from next() means the end or a failure, and only errno tells them apart. It is
    // therefore cleared before each call, in the loop header too, so that a skipped entry does not
    // bypass it.
    errno = 0;
    for (const char* entryName; (entryName = listing.next()) != nullptr; errno = 0) {
        if (std::strcmp(entryName, ".") == 0 || std::strcmp(entryName, "..") == 0) continue;
        // Checked before the store, because files has room for nFiles names: with nFiles = 2 the
        // third name stops here.
        if (found >= nFiles) {
            (void)listing.close();
            ModelicaFormatError(
                "Not possible to get file names of \"%s\":\nMore files in this directory as "
                "reported by nFiles (= %i)",
                name, nFiles);
        }
        const int err = errno;
        char* copy = ModelicaAllocateStringWithErrorReturn(std::strlen(entryName));
        if (copy == nullptr) {
            (void)listing.close();
            if (err != 0)
                ModelicaFormatError("Not possible to get file names of \"%s\":\n%s", name,
                                    systemText(err));
            ModelicaFormatError("Not possible to get file names of \"%s\":\nNot enough storage",
                                name);
        }
        std::strcpy(copy, entryName);
        files[found++] = copy;
    }
    if (const int err = errno; err != 0) {
        (void)listing.close();
        ModelicaFormatError("Not possible to get file names of \"%s\":\n%s", name, systemText(err));
    }
    // Too few names would leave the last elements of files unset.
    if (found < nFiles) {
        (void)listing.close();
        ModelicaFormatError(
            "Not possible to get file names of \"%s\":\nLess files (= %d) found as defined by "
            "argument nNames (= %d)",
            name, found, nFiles);
    }
    if (!listing.close()) {
        const int err = errno;
        ModelicaFormatError("Not possible to get file names of \"%s\":\n%s", name, systemText(err));
    }
}

void ModelicaInternal_getenv(const char* name, int convertToSlash, const char** content,
                             int* exist) {
    const char* variable = nonNullString(name);
    std::string value;
    if (!base::platform::environmentValue(variable, value)) {
        *content = ModelicaAllocateString(0);
        *exist = 0;
        return;
    }
    char* s = ModelicaAllocateStringWithErrorReturn(value.size());
    if (s == nullptr)
        ModelicaFormatError(
            "Not enough memory to allocate string for copying environment variable \"%s\".\n",
            variable);
    // The extra byte copies the terminator.
    std::memcpy(s, value.c_str(), value.size() + 1);
    if (convertToSlash == 1) backslashToSlash(s);
    *exist = 1;
    *content = s;
}

int currentProcessId() { return base::platform::processId(); }

void localTimeWithMilliseconds(int* ms, int* sec, int* min, int* hour, int* mday, int* mon,
                               int* year) {
    std::time_t now = 0;
    // Seconds and milliseconds come from one call, so they belong to the same instant.
    base::platform::wallClock(now, *ms);
    std::tm local{};
    base::platform::localTime(now, local);
    *sec = local.tm_sec;
    *min = local.tm_min;
    *hour = local.tm_hour;
    *mday = local.tm_mday;
    *mon = local.tm_mon + 1;
    *year = local.tm_year + 1900;
}

std::int32_t stringHash(const char* text) {
    const char* s = nonNullString(text);
    unsigned hash = 0;
    HASH_JEN(s, keyLength(s), hash);
    // Hashes from 2^31 up come out negative: 4294967295 becomes -1.
    return static_cast<std::int32_t>(hash);
}

void backslashToSlash(char* text) {
    if (text == nullptr) return;
    for (char* p = text; *p != '\0'; ++p)
        if (*p == '\\') *p = '/';
}

}  // namespace modellib
