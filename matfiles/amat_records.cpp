// Message buffer, matrix records, string vectors and the shared helpers of the
// matrix-file library.

#include <bit>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "base/platform/platform.h"
#include "base/text_c.h"
#include "matfiles/amat.h"
#include "matfiles/amat_impl.h"

namespace matfiles {

namespace {

// The library's per-process state: the failure text and the interrupt hook.
struct AmatProcessState {
    // Starts with a readable text, so amatMessage() returns a valid string even before the first
    // failure.
    char message[kAmatMessageSize] = "No message.";
    AmatInterruptHook interrupt = nullptr;
};

// The state is a function-local static, built on the first call, so code that runs during static
// initialisation elsewhere can use it too. Every accessor below goes through this single instance.
AmatProcessState& amatProcessState() {
    static AmatProcessState s;
    return s;
}

}  // namespace

// Types 0 to 6 index the table directly; a negative or larger value falls back to entry 7, so
// kAmatTypeNames needs at least eight entries.
const char* amatTypeName(int type) { return kAmatTypeNames[(type >= 0 && type < 7) ? type : 7]; }

// Returns the live buffer, not a copy: the next amatSetMessage overwrites the text, so a caller
// that needs it longer has to copy it first.
const char* amatMessage() { return amatProcessState().message; }

char* amatMessageBuffer() { return amatProcessState().message; }

// Replaces the whole message. The text is formatted straight into the shared buffer, so
// amatMessage() itself must not be passed as an argument; amatAppendMessage is the way to extend
// the present text.
int amatSetMessage(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = base::vsnprintfC(amatProcessState().message, kAmatMessageSize, format, args);
    va_end(args);
    return n;
}

int amatAppendMessage(const char* format, ...) {
    char* buf = amatProcessState().message;
    const std::size_t used = std::strlen(buf);
    // With only the terminator's byte left there is no room for another character, and 0 is
    // returned with the message unchanged.
    if (used + 1 >= kAmatMessageSize) return 0;
    va_list args;
    va_start(args, format);
    const int n = base::vsnprintfC(buf + used, kAmatMessageSize - used, format, args);
    va_end(args);
    return n;
}

int amatNullPointerMessage() { return amatSetMessage("%s", "Unexpected null-pointer"); }

// Hands out a reference, so the hook is installed by assigning to the call's result; it is null
// until someone does.
AmatInterruptHook& amatInterrupt() { return amatProcessState().interrupt; }

// Overwrites the record without freeing anything, so it suits fresh storage. A record that owns
// its name or data goes through amatFreeMatrix instead, or those blocks are lost.
void amatInitMatrix(AmatMatrix* matrix) {
    if (matrix != nullptr) *matrix = AmatMatrix{};
}

// Stores the name and data pointers as given, without copying, so both must outlive the record's
// use. Zero in nrowAlloc and irow makes rowWindow cover the whole matrix, rows 0 to nrow-1.
void amatSetMatrix(const char* name, int nrow, int ncol, int type, void* data, AmatMatrix* matrix) {
    if (matrix == nullptr) return;
    matrix->name = name;
    matrix->nrow = nrow;
    matrix->ncol = ncol;
    matrix->type = type;
    matrix->data = data;
    matrix->nrowAlloc = 0;
    matrix->irow = 0;
}

AmatMatrix* amatNewMatrix() {
    void* p = std::malloc(sizeof(AmatMatrix));
    if (p == nullptr) {
        amatSetMessage("%s", "Not possible to allocate storage for a matrix.\n");
        return nullptr;
    }
    // Placement new on malloc'd storage sets the member defaults while keeping the block
    // releasable with std::free, as amatDeleteMatrix does; it must not be given to delete.
    return new (p) AmatMatrix{};
}

// Requires name and data to be null or malloc'd, so a record that amatSetMatrix pointed at a
// literal or a local array must not come here. The final reset clears the pointers, which makes a
// second call do nothing harmful.
void amatFreeMatrix(AmatMatrix* matrix) {
    if (matrix == nullptr) return;
    std::free(const_cast<char*>(matrix->name));
    if (matrix->data != nullptr) {
        // For these three types data is a vector of separately allocated rows, so nrow must still
        // equal the number of slots that hold a row or null. Other types keep their elements in
        // one block.
        if (matrix->type == charMatrix || matrix->type == realRowMatrix || matrix->type == doubleRowMatrix) {
            void** rows = static_cast<void**>(matrix->data);
            for (std::int32_t i = 0; i < matrix->nrow; ++i) std::free(rows[i]);
        }
        std::free(matrix->data);
    }
    *matrix = AmatMatrix{};
}

// Takes the pointer by reference so that the caller's own variable becomes null along with the
// freed record.
void amatDeleteMatrix(AmatMatrix*& matrix) {
    if (matrix == nullptr) return;
    amatFreeMatrix(matrix);
    std::free(matrix);
    matrix = nullptr;
}

void amatFreeStrings(char** strings, int n) {
    if (strings == nullptr) return;
    for (int i = 0; i < n; ++i) std::free(strings[i]);
    std::free(strings);
}

// Fills slots first to end-1 with the prefix and the row number counted from 1: prefix "row" with
// first 0 and end 3 gives "row1", "row2", "row3". Old contents of these slots are overwritten, not
// freed. On failure the entire vector is released, including rows before first, so the caller must
// drop its pointer when null comes back.
char** amatTextGenElem(char** strings, const char* prefix, int first, int end) {
    if (strings == nullptr) return nullptr;
    if (prefix == nullptr) prefix = "";
    const std::size_t prefixLen = std::strlen(prefix);
    if (first < 0) first = 0;
    // Digits of k+1, grown by one at every power of ten.
    int digits = detail::digitCount(static_cast<long long>(first) + 1);
    // nextPower is the smallest number with one digit more than the current one. For first = 8 the
    // first number is 9, so digits is 1 and nextPower 10; at k = 9 the number 10 reaches it,
    // digits becomes 2 and nextPower 100.
    long long nextPower = 1;
    for (int d = 0; d < digits; ++d) nextPower *= 10;
    for (int k = first; k < end; ++k) {
        if (static_cast<long long>(k) + 1 >= nextPower) {
            ++digits;
            nextPower *= 10;
        }
        // Exact size with the terminator: "row" at k = 9 needs 3 + 2 + 1 = 6 bytes for "row10".
        const std::size_t size = prefixLen + static_cast<std::size_t>(digits) + 1;
        char* s = static_cast<char*>(std::malloc(size));
        if (s == nullptr) {
            // Slots 0 to k-1 all hold valid rows or null here, those before first from the caller
            // and the rest from this loop. Slots from k on are not looked at.
            for (int i = 0; i < k; ++i) std::free(strings[i]);
            std::free(strings);
            amatSetMessage(
                "Not possible to allocate storage for %d characters, in\norder to generate a default name for "
                "text matrix element %d.\n",
                static_cast<int>(size), k);
            return nullptr;
        }
        base::sprintfC(s, size, "%s%d", prefix, k + 1);
        strings[k] = s;
    }
    return strings;
}

char** amatTextGen(const char* prefix, int n) {
    // At least one slot is allocated even for n <= 0, so a null result means failure and not an
    // empty vector.
    const std::size_t count = n > 0 ? static_cast<std::size_t>(n) : 1;
    char** strings = static_cast<char**>(std::calloc(count, sizeof(char*)));
    if (strings == nullptr) {
        amatSetMessage(
            "Not possible to allocate storage for %d character pointers\nin order to generate a default text "
            "matrix.\n",
            n);
        return nullptr;
    }
    return amatTextGenElem(strings, prefix, 0, n);
}

// Takes over the vector: the caller continues with the result and must not use the old pointer
// again, because realloc may move the block and a failure frees it with its rows. A null vector
// resized to 0 rows gives null back without a message, which is no failure.
char** amatTextResize(char** strings, int oldN, int newN, const char* prefix) {
    // A null vector holds no rows, whatever oldN says: none of its slots may be freed or kept.
    if (oldN < 0 || strings == nullptr) oldN = 0;
    if (newN < 0) newN = 0;
    if (oldN == newN) return strings;
    // The surplus rows are freed before the vector shrinks, since realloc would drop the only
    // pointers to them.
    if (newN < oldN && strings != nullptr) {
        for (int i = newN; i < oldN; ++i) {
            std::free(strings[i]);
            strings[i] = nullptr;
        }
    }
    // Never asks realloc for 0 bytes, which may free the block and return null and would then look
    // like a failure.
    const std::size_t count = newN > 0 ? static_cast<std::size_t>(newN) : 1;
    char** resized = static_cast<char**>(std::realloc(strings, count * sizeof(char*)));
    if (resized == nullptr) {
        amatSetMessage("Not possible to resize text matrix from %d rows to %d rows.\n", oldN, newN);
        // A failed realloc leaves the old block valid, so it is released here. Only the smaller
        // count of rows still exists: going from 5 to 3, rows 3 and 4 were freed above.
        amatFreeStrings(strings, newN < oldN ? newN : oldN);
        return nullptr;
    }
    if (newN > oldN) {
        for (int i = oldN; i < newN; ++i) resized[i] = nullptr;
        return amatTextGenElem(resized, prefix, oldN, newN);
    }
    return resized;
}

// Searches from row irow to the end, then from row 0 up to irow, and stores the hit in irow, so
// lookups in file order find their row at once. With irow 3 of 5 rows the order is 3, 4, 0, 1, 2.
// The row at irow is tried first, so asking for the same name again gives the same row. A miss
// returns -1 and leaves irow alone. Note that rowWindow takes its first row from the same field.
int amatFindName(AmatMatrix* matrix, const char* name) {
    // Only a char matrix has rows of text; other data would be read as pointers.
    if (matrix == nullptr || name == nullptr || matrix->data == nullptr || matrix->type != charMatrix) return -1;
    char** rows = static_cast<char**>(matrix->data);
    const std::int32_t n = matrix->nrow;
    const std::int32_t s = matrix->irow > 0 ? matrix->irow : 0;
    auto hit = [&](std::int32_t i) { return rows[i] != nullptr && std::strcmp(rows[i], name) == 0; };
    for (std::int32_t i = s; i < n; ++i) {
        if (hit(i)) return matrix->irow = i;
    }
    // An irow beyond the last row makes the first loop empty; the cap then lets this loop cover
    // all n rows without running past them.
    const std::int32_t upper = s < n ? s : n;
    for (std::int32_t i = 0; i < upper; ++i) {
        if (hit(i)) return matrix->irow = i;
    }
    return -1;
}

// Returns a malloc'd array, owned by the caller, with one row index of searched for each row of
// names. A name without a match gets -1 when required is 0; otherwise the whole call fails with
// null and a message.
int* amatNameIndices(const AmatMatrix* searched, const AmatMatrix* names, int required) {
    if (searched == nullptr || names == nullptr) {
        amatNullPointerMessage();
        return nullptr;
    }
    const std::int32_t count = names->nrow > 0 ? names->nrow : 0;
    int* result = static_cast<int*>(std::malloc((count > 0 ? count : 1) * sizeof(int)));
    if (result == nullptr) {
        amatSetMessage("Not possible to allocate storage for %d integer pointers.\n", names->nrow);
        return nullptr;
    }
    // Rows of text exist only in char matrices; any other matrix has no names to match.
    char* const* srows = searched->type == charMatrix ? static_cast<char* const*>(searched->data) : nullptr;
    char* const* nrows = names->type == charMatrix ? static_cast<char* const*>(names->data) : nullptr;
    // Stays 0 when there are no rows of text, so the loops below never reach through a null srows.
    const std::int32_t n = (srows != nullptr && searched->nrow > 0) ? searched->nrow : 0;
    // The row after the latest hit, where the next search begins; lists in the same order are thus
    // matched in one pass. Searching rows a, b, c for b, c, a: b is found at 1 and next becomes 2,
    // c at 2 and next wraps to 0, a at 0.
    std::int32_t next = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        const char* name = nrows != nullptr ? nrows[i] : nullptr;
        int found = -1;
        if (name != nullptr) {
            auto hit = [&](std::int32_t r) { return srows[r] != nullptr && std::strcmp(srows[r], name) == 0; };
            // With n = 5 and next = 3 this loop tries rows 3 and 4, the following one rows 0 and
            // 1.
            for (std::int32_t r = next; r < n && found < 0; ++r) {
                if (hit(r)) found = r;
            }
            // The row of the previous hit (next-1) is not searched again.
            for (std::int32_t r = 0; r < next - 1 && found < 0; ++r) {
                if (hit(r)) found = r;
            }
        }
        if (found >= 0) {
            // A miss leaves next where it was, so an unknown name does not disturb the order for
            // the names after it.
            next = (found == n - 1) ? 0 : found + 1;
        } else if (required != 0) {
            std::free(result);
            amatSetMessage("Name \"%.400s\" in matrix \"%.400s\" is unknown.\n", name != nullptr ? name : "",
                           names->name != nullptr ? names->name : "");
            return nullptr;
        }
        result[i] = found;
    }
    return result;
}

namespace detail {

// The end of file is tested first because reaching it is not an errno condition. Call this
// directly after the failed operation: a later library call may change errno, or clear the
// stream's end-of-file state as a successful fseek does.
const char* streamErrorText(std::FILE* stream) {
    if (stream != nullptr && std::feof(stream)) return "End-Of-File reached.";
    const int e = errno;
    return e != 0 ? std::strerror(e) : "Unknown error";
}

const char* writeErrorText() {
    const int e = base::platform::writeErrorCode(errno);
    return e != 0 ? std::strerror(e) : "Unknown error";
}

const char* putFileName(const AmatPutFile* file) {
    return (file != nullptr && file->fileName != nullptr) ? file->fileName : "stdout";
}

const char* getFileName(const AmatGetFile* file) {
    return (file != nullptr && file->fileName != nullptr) ? file->fileName : "";
}

char* copyText(const char* text) {
    if (text == nullptr) return nullptr;
    const std::size_t n = std::strlen(text) + 1;
    char* s = static_cast<char*>(std::malloc(n));
    if (s != nullptr) std::memcpy(s, text, n);
    return s;
}

int digitCount(long long value) {
    int d = 1;
    while (value >= 10) {
        value /= 10;
        ++d;
    }
    return d;
}

int writeFailure(const AmatPutFile* file, const char* name, int nrow, int ncol) {
    // writeErrorText() is evaluated as an argument, before any formatting starts, so errno is
    // still the one the failed write left.
    amatSetMessage("Error when writing matrix \"%.400s(%d,%d)\" to file \"%.400s\":\n%.400s\n", name, nrow, ncol,
                   putFileName(file), writeErrorText());
    return kAmatWriteError;
}

int rowWiseFailure(const AmatPutFile* file) {
    amatSetMessage("Error when writing matrix \"%.400s\" row-wise to file \"%.400s\":\n%.400s\n",
                   file->rowName != nullptr ? file->rowName : "", putFileName(file), writeErrorText());
    return kAmatWriteError;
}

int rowFailure(const AmatPutFile* file, int rowNumber) {
    amatSetMessage("Error when writing row %d of matrix \"%.400s\" row-wise\nto file \"%.400s\": %.400s\n", rowNumber,
                   file->rowName != nullptr ? file->rowName : "", putFileName(file), writeErrorText());
    return kAmatWriteError;
}

// The null checks come first because refuse prints the name and the file. An empty matrix may come
// without data. The element count is formed in long long, since 70000 by 70000 gives 4900000000,
// beyond a 32-bit int.
int checkWriter(const AmatPutFile* file, const char* name, int nrow, int ncol, bool hasData) {
    if (file == nullptr || name == nullptr) {
        amatNullPointerMessage();
        return kAmatError;
    }
    auto refuse = [&](const char* reason) {
        amatSetMessage("Error when writing matrix \"%.400s(%d,%d)\" to file \"%.400s\":\n%s\n", name, nrow, ncol,
                       putFileName(file), reason);
        return kAmatWriteError;
    };
    if (file->stream == nullptr) return refuse("The matrix file is not open (no output stream).");
    if (nrow < 0 || ncol < 0) return refuse("The dimensions must be >= 0.");
    // Elements without storage are refused; they would be read from nowhere.
    if (!hasData && static_cast<long long>(nrow) * ncol > 0) {
        amatNullPointerMessage();
        return kAmatError;
    }
    // The binary header stores the name length plus one as an int32.
    if (std::strlen(name) >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        return refuse("The matrix name is too long.");
    return 0;
}

int checkRowMatrix(const AmatPutFile* file, const AmatMatrix& matrix) {
    if (const int rc = checkWriter(file, matrix.name, matrix.nrow, matrix.ncol, matrix.data != nullptr); rc != 0)
        return rc;
    // Rows without columns hold no elements, so null rows, or a null vector, are accepted here.
    if (matrix.ncol == 0) return 0;
    // A missing row is refused before anything is written; it would be read through null.
    const void* const* rows = static_cast<const void* const*>(matrix.data);
    for (std::int32_t i = 0; i < matrix.nrow; ++i) {
        if (rows[i] == nullptr) {
            amatNullPointerMessage();
            return kAmatError;
        }
    }
    return 0;
}

// Tests by division before each multiplication, so no product can wrap. For 3 rows, 4 columns and
// 8-byte elements it yields 12 elements and 96 bytes. A zero dimension succeeds with 0 bytes; on
// false, bytes keeps its old value.
bool checkedBytes(std::int64_t rows, std::int64_t cols, std::size_t elementSize, std::size_t& bytes) {
    if (rows < 0 || cols < 0 || elementSize == 0) return false;
    constexpr std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max());
    const std::uint64_t r = static_cast<std::uint64_t>(rows);
    const std::uint64_t c = static_cast<std::uint64_t>(cols);
    if (c != 0 && r > limit / c) return false;
    const std::uint64_t n = r * c;
    if (n != 0 && elementSize > limit / n) return false;
    bytes = static_cast<std::size_t>(n * elementSize);
    return true;
}

// Measures by seeking to the end and back, so streams that cannot seek give -1. On success the
// position is restored, but the seeks clear the stream's end-of-file indicator. If the seek back
// fails, the position is no longer the caller's.
std::int64_t remainingBytes(std::FILE* stream) {
    if (stream == nullptr) return -1;
    const long here = std::ftell(stream);
    if (here < 0) return -1;
    if (std::fseek(stream, 0, SEEK_END) != 0) return -1;
    const long end = std::ftell(stream);
    if (std::fseek(stream, here, SEEK_SET) != 0) return -1;
    // A position past the end (a seek over a block the file does not hold)
    // leaves nothing; reading it as unknown would skip every size check.
    return end < here ? 0 : static_cast<std::int64_t>(end) - here;
}

std::int32_t toInt32(double value) {
    // NaN has to be caught first: it fails both comparisons below and would reach the cast, which
    // is undefined for it. Between the limits the cast truncates, so 3.9 gives 3 and -3.9 gives
    // -3, while 1e10 saturates to 2147483647.
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0) return INT32_MAX;
    if (value <= -2147483648.0) return INT32_MIN;
    return static_cast<std::int32_t>(value);
}

float toFloat(double value) {
    constexpr double fmax = std::numeric_limits<float>::max();
    // Only finite values beyond the float range saturate; infinities stay what they are.
    if (std::isinf(value)) return static_cast<float>(value);
    // Casting a finite double beyond the float range is undefined, hence the clamps: 1e300 becomes
    // the largest float. NaN fails both comparisons and passes through the final cast as NaN.
    if (value > fmax) return std::numeric_limits<float>::max();
    if (value < -fmax) return -std::numeric_limits<float>::max();
    return static_cast<float>(value);
}

// Shifts work on the value and not on its memory, so the result is the same on every host:
// 0x01020304 is stored as 04 03 02 01.
void putLe32(unsigned char* out, std::uint32_t value) {
    out[0] = static_cast<unsigned char>(value & 0xFFu);
    out[1] = static_cast<unsigned char>((value >> 8) & 0xFFu);
    out[2] = static_cast<unsigned char>((value >> 16) & 0xFFu);
    out[3] = static_cast<unsigned char>((value >> 24) & 0xFFu);
}

std::uint32_t getLe32(const unsigned char* in) {
    // Each byte is widened to unsigned before shifting; as a promoted int, a top byte of 0x80 or
    // more shifted by 24 would run into the sign bit.
    return static_cast<std::uint32_t>(in[0]) | (static_cast<std::uint32_t>(in[1]) << 8) |
           (static_cast<std::uint32_t>(in[2]) << 16) | (static_cast<std::uint32_t>(in[3]) << 24);
}

// Reversing the bytes is its own inverse, so the same call serves reading and writing. It changes
// the caller's buffer on big-endian hosts, so values still needed in native order must be copied
// first.
void swapToLittle(void* data, std::size_t n, std::size_t elementSize) {
    if constexpr (std::endian::native == std::endian::little) {
        (void)data;
        (void)n;
        (void)elementSize;
    } else {
        unsigned char* p = static_cast<unsigned char*>(data);
        for (std::size_t k = 0; k < n; ++k, p += elementSize) {
            // Swaps from both ends towards the middle: bytes 0 and 3, then 1 and 2, for a 4-byte
            // element. The element size must be at least 1, or b would wrap around.
            for (std::size_t a = 0, b = elementSize - 1; a < b; ++a, --b) {
                const unsigned char t = p[a];
                p[a] = p[b];
                p[b] = t;
            }
        }
    }
}

// Example with nrowAlloc -11, nrow 4 and irow 5: last is 10 and shift 6, so file rows 5 to 9 go to
// record rows 0, 0, 1, 2, 3. Rows before the shift land on row 0 one after another, and the later
// one replaces it.
RowWindow rowWindow(const AmatMatrix& header) {
    RowWindow w;
    w.first = header.irow > 0 ? header.irow : 0;
    if (header.nrowAlloc < 0) {
        // -(nrowAlloc+1) computed without overflow for INT32_MIN.
        w.last = static_cast<std::int32_t>(-(static_cast<std::int64_t>(header.nrowAlloc) + 1));
        w.shift = w.last - (header.nrow > 0 ? header.nrow : 0);
        // When the file window is shorter than the record, as with last 3 and nrow 5, the shift
        // would be -2; zero keeps every row at its own number.
        if (w.shift < 0) w.shift = 0;
    } else {
        w.last = header.nrow;
        w.shift = 0;
    }
    return w;
}

}  // namespace detail

}  // namespace matfiles
