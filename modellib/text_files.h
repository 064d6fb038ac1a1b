#pragma once
// Text files, directories, environment variables, the process id and the
// local time for model functions. Results are temporary simple strings, valid
// until the current model evaluation completes; every failure raises a model
// error (kernel/dsblock/model_errors.h), after the stream or listing held has been
// released.
//
// Reading line by line keeps the stream open in the per-process open-file
// cache, keyed by the file name exactly as given, so that reading line n + 1
// after line n neither reopens the file nor skips lines again. The cache's
// lock is held only while an entry is looked up, taken, stored or removed; a
// stream is either in its entry or with the one caller that took it.

#include <cstdint>
#include <cstdio>
#include <memory>

namespace modellib {

struct StreamCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using Stream = std::unique_ptr<std::FILE, StreamCloser>;

// Fills files[0..nFiles-1] with the entry names of the directory, "." and ".."
// left out, in the order the platform lists them. More or fewer entries than
// nFiles raise.
void ModelicaInternal_readDirectory(const char* directory, int nFiles, const char** files);
// Number of lines; a last line without a line end counts, an empty file has 0.
int ModelicaInternal_countLines(const char* fileName);
// Fills string[0..nLines-1] with the lines, line ends (LF or CR LF) dropped;
// lines the file does not have give "".
void ModelicaInternal_readFile(const char* fileName, const char** string, int nLines);
// Line lineNumber (from 1) without its line end, *endOfFile = 0; past the end
// "" and *endOfFile = 1, and the file's cache entry is removed.
const char* ModelicaInternal_readLine(const char* fileName, int lineNumber, int* endOfFile);
// The variable's value (exist 1) or "" (exist 0); convertToSlash 1 turns every
// backslash of the value into a slash.
void ModelicaInternal_getenv(const char* name, int convertToSlash, const char** content,
                             int* exist);
int currentProcessId();
// The local time from one read of the clock; mon 1..12, year in full.
void localTimeWithMilliseconds(int* ms, int* sec, int* min, int* hour, int* mday, int* mon,
                               int* year);
// The Jenkins hash of the text's bytes (null counts as "").
std::int32_t stringHash(const char* text);
void backslashToSlash(char* text);

// The cache's parts. openFileAtLine takes the cached stream of the name (or
// opens the file; a failure raises) and leaves it after skip lines; the caller
// owns it. fileCacheStore puts a stream back as standing after line `line`; a
// stream no entry can hold is closed. fileCacheClose removes the entry and
// closes its stream.
Stream openFileAtLine(const char* fileName, int skip);
void fileCacheStore(Stream stream, const char* fileName, int line);
void fileCacheClose(const char* fileName);
// Number of entries in the cache, and whether the name's entry holds a stream.
int fileCacheSize();
bool fileCacheHoldsStream(const char* fileName);

}  // namespace modellib
