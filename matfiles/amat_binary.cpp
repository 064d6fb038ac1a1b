// The binary MAT level-4 form of matrix files: element writers and readers.
// Every integer and element in a file is little-endian, whatever the host.

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

#include "base/platform/platform.h"
#include "base/text_c.h"
#include "matfiles/amat.h"
#include "matfiles/amat_impl.h"

namespace matfiles::detail {

namespace {

// Names longer than this are refused before any allocation; a hostile
// namlen must not make the reader ask for gigabytes.
constexpr std::int64_t kMaxStoredName = 1 << 20;
// Elements converted per block while reading or writing.
constexpr std::size_t kChunk = 4096;

constexpr int kTypeDouble = 0;
constexpr int kTypeFloat = 10;
constexpr int kTypeInt = 20;
constexpr int kTypeChar = 51;

bool writeHeaderBytes(AmatPutFile* file) {
    unsigned char bytes[20];
    for (int k = 0; k < 5; ++k) putLe32(bytes + 4 * k, static_cast<std::uint32_t>(file->binHeader[k]));
    return std::fwrite(bytes, 1, sizeof bytes, file->stream) == sizeof bytes;
}

// Sets the handle's header fields and writes them with the name.
bool writeHeader(AmatPutFile* file, const char* name, int type, int mrows, int ncols) {
    const std::size_t namlen = std::strlen(name) + 1;
    file->binHeader[0] = type;
    file->binHeader[1] = mrows;
    file->binHeader[2] = ncols;
    file->binHeader[3] = 0;
    file->binHeader[4] = static_cast<std::int32_t>(namlen);
    return writeHeaderBytes(file) && std::fwrite(name, 1, namlen, file->stream) == namlen;
}

// Writes n elements in little-endian order.
template <class T>
bool writeElements(std::FILE* f, const T* data, std::size_t n) {
    if (n == 0) return true;
    if constexpr (std::endian::native == std::endian::little) {
        return std::fwrite(data, sizeof(T), n, f) == n;
    } else {
        T buf[kChunk];
        for (std::size_t k = 0; k < n; k += kChunk) {
            const std::size_t m = std::min(kChunk, n - k);
            std::memcpy(buf, data + k, m * sizeof(T));
            swapToLittle(buf, m, sizeof(T));
            if (std::fwrite(buf, sizeof(T), m, f) != m) return false;
        }
        return true;
    }
}

// A numeric matrix: plain (column-major block) or row-wise (row pointers).
template <class T>
int writeNumeric(AmatPutFile* file, const char* name, int nrow, int ncol, int typeNumber, const T* block,
                 const T* const* rows) {
    const bool trans = file->bstruct != 0;
    if (!writeHeader(file, name, typeNumber, trans ? ncol : nrow, trans ? nrow : ncol))
        return writeFailure(file, name, nrow, ncol);
    std::FILE* f = file->stream;
    const std::size_t nr = static_cast<std::size_t>(nrow);
    const std::size_t nc = static_cast<std::size_t>(ncol);
    if (nr == 0 || nc == 0) return 0;
    bool ok = true;
    if (block != nullptr && !trans) {
        ok = writeElements(f, block, nr * nc);
    } else if (rows != nullptr && trans) {
        for (std::size_t i = 0; ok && i < nr; ++i) ok = writeElements(f, rows[i], nc);
    } else {
        // Gather one stored column at a time: a matrix row when transposed,
        // a matrix column of row pointers otherwise.
        std::vector<T> line(trans ? nc : nr);
        for (std::size_t a = 0; ok && a < (trans ? nr : nc); ++a) {
            for (std::size_t b = 0; b < line.size(); ++b) {
                line[b] = trans ? block[a + b * nr] : rows[b][a];
            }
            ok = writeElements(f, line.data(), line.size());
        }
    }
    return ok ? 0 : writeFailure(file, name, nrow, ncol);
}

template <class T>
int putPlain(AmatPutFile* file, const char* name, int nrow, int ncol, int typeNumber, const T* data) {
    if (const int rc = checkWriter(file, name, nrow, ncol, data != nullptr); rc != 0) return rc;
    return writeNumeric<T>(file, name, nrow, ncol, typeNumber, data, nullptr);
}

// A plain matrix, or a row-wise one of the given rowType.
template <class T>
int putRecord(AmatPutFile* file, const AmatMatrix& matrix, int rowType, int typeNumber) {
    if (matrix.type != rowType) {
        return putPlain(file, matrix.name, matrix.nrow, matrix.ncol, typeNumber, static_cast<const T*>(matrix.data));
    }
    if (const int rc = checkRowMatrix(file, matrix); rc != 0) return rc;
    return writeNumeric<T>(file, matrix.name, matrix.nrow, matrix.ncol, typeNumber, nullptr,
                           static_cast<const T* const*>(matrix.data));
}

int readHeaderFailure(AmatGetFile* file, int code) {
    amatSetMessage("Error reading matrix header from file \"%.400s\":\n%.400s\n", getFileName(file),
                   streamErrorText(file->stream));
    return code;
}

bool skipBytes(std::FILE* f, std::int64_t n) {
    char buf[512];
    while (n > 0) {
        const std::size_t m = static_cast<std::size_t>(std::min<std::int64_t>(n, sizeof buf));
        if (std::fread(buf, 1, m, f) != m) return false;
        n -= static_cast<std::int64_t>(m);
    }
    return true;
}

int numericDataFailure(AmatGetFile* file, const AmatMatrix* header) {
    amatSetMessage("Error when reading numeric data of matrix \"%.400s(%d,%d)\" from file\n\"%.400s\"\n",
                   header->name != nullptr ? header->name : "", header->nrow, header->ncol, getFileName(file));
    return kAmatError;
}

template <class From>
bool readElements(std::FILE* f, From* out, std::size_t n) {
    if (std::fread(out, sizeof(From), n, f) != n) return false;
    swapToLittle(out, n, sizeof(From));
    return true;
}

template <class To, class From>
To convertElement(From v) {
    if constexpr (std::is_same_v<To, std::int32_t>) {
        if constexpr (std::is_same_v<From, std::int32_t>) {
            return v;
        } else {
            return toInt32(static_cast<double>(v));
        }
    } else if constexpr (std::is_same_v<To, float>) {
        return toFloat(static_cast<double>(v));
    } else {
        return static_cast<double>(v);
    }
}

// Reads stored elements of type From into a result of element type To.
template <class From, class To>
int readInto(AmatGetFile* file, AmatMatrix* header, bool storedFloat) {
    std::FILE* f = file->stream;
    const std::int32_t nrow = header->nrow;
    const std::int32_t ncol = header->ncol;
    std::size_t bytes = 0;
    if (!checkedBytes(nrow, ncol, sizeof(From), bytes)) return numericDataFailure(file, header);
    const std::size_t nr = static_cast<std::size_t>(nrow);
    const std::size_t nc = static_cast<std::size_t>(ncol);
    const std::size_t count = nr * nc;
    if (count == 0) {
        if (header->type == realRowMatrix || header->type == doubleRowMatrix) {
            if (file->binTrans != 0) {
                const RowWindow w = rowWindow(*header);
                if (w.last > header->irow) header->irow = w.last;
            }
        }
        return 0;
    }
    if (header->data == nullptr) {
        amatNullPointerMessage();
        return kAmatError;
    }
    const bool trans = file->binTrans != 0;
    const bool rowWise = header->type == realRowMatrix || header->type == doubleRowMatrix;
    From buf[kChunk];
    if (!rowWise) {
        To* out = static_cast<To*>(header->data);
        if constexpr (std::is_same_v<From, To>) {
            if (!trans) return readElements(f, out, count) ? 0 : numericDataFailure(file, header);
        }
        for (std::size_t k = 0; k < count; k += kChunk) {
            const std::size_t m = std::min(kChunk, count - k);
            if (!readElements(f, buf, m)) return numericDataFailure(file, header);
            for (std::size_t q = 0; q < m; ++q) {
                const std::size_t s = k + q;
                // Transposed files hold the matrix row after row.
                const std::size_t d = trans ? (s / nc) + (s % nc) * nr : s;
                out[d] = convertElement<To>(buf[q]);
            }
        }
        return 0;
    }
    To** rows = static_cast<To**>(header->data);
    if (!trans) {
        for (std::size_t i = 0; i < nr; ++i) {
            if (rows[i] == nullptr) {
                amatNullPointerMessage();
                return kAmatError;
            }
        }
        for (std::size_t k = 0; k < count; k += kChunk) {
            const std::size_t m = std::min(kChunk, count - k);
            if (!readElements(f, buf, m)) return numericDataFailure(file, header);
            for (std::size_t q = 0; q < m; ++q) {
                const std::size_t s = k + q;
                rows[s % nr][s / nr] = convertElement<To>(buf[q]);
            }
        }
        return 0;
    }
    // The stream stands at row irow: a continuation has moved it past the
    // rows read before.
    const RowWindow w = rowWindow(*header);
    for (std::int32_t r = w.first; r < w.last; ++r) {
        if (storedFloat && amatInterrupt() != nullptr && amatInterrupt()() != 0) {
            amatSetMessage("Reading of file \"%.400s\" stopped by user.\n", getFileName(file));
            return kAmatError;
        }
        To* row = rows[w.target(r)];
        if (row == nullptr) {
            amatNullPointerMessage();
            return kAmatError;
        }
        for (std::size_t j = 0; j < nc; j += kChunk) {
            const std::size_t m = std::min(kChunk, nc - j);
            if (!readElements(f, buf, m)) return numericDataFailure(file, header);
            for (std::size_t q = 0; q < m; ++q) row[j + q] = convertElement<To>(buf[q]);
        }
    }
    if (w.last > header->irow) header->irow = w.last;
    return 0;
}

template <class From>
int readNumeric(AmatGetFile* file, AmatMatrix* header, bool storedFloat) {
    if (file == nullptr || file->stream == nullptr || header == nullptr) {
        amatNullPointerMessage();
        return kAmatError;
    }
    switch (header->type) {
        case integerMatrix:
            return readInto<From, std::int32_t>(file, header, storedFloat);
        case realMatrix:
        case realRowMatrix:
            return readInto<From, float>(file, header, storedFloat);
        case doubleMatrix:
        case doubleRowMatrix:
            return readInto<From, double>(file, header, storedFloat);
        default:
            amatSetMessage("Error should never occur when reading file \"%.400s\"\n(matrix.type = %d).\n",
                           getFileName(file), header->type);
            return kAmatError;
    }
}

char charFromCode(double v) {
    if (std::isnan(v) || v <= 0.0) return '\0';
    if (v >= 255.0) return static_cast<char>(255);
    return static_cast<char>(static_cast<unsigned char>(v));
}

// n characters stored as bytes (P = 5) or as doubles holding their codes (P = 0).
bool readChars(std::FILE* f, char* out, std::size_t n, int precision) {
    if (precision == 5) return std::fread(out, 1, n, f) == n;
    double buf[kChunk];
    for (std::size_t k = 0; k < n; k += kChunk) {
        const std::size_t m = std::min(kChunk, n - k);
        if (!readElements(f, buf, m)) return false;
        for (std::size_t q = 0; q < m; ++q) out[k + q] = charFromCode(buf[q]);
    }
    return true;
}

}  // namespace

int amatPutBinInt(AmatPutFile* file, const char* name, int nrow, int ncol, const std::int32_t* data) {
    return putPlain(file, name, nrow, ncol, kTypeInt, data);
}

int amatPutBinFloat(AmatPutFile* file, const char* name, int nrow, int ncol, const float* data) {
    return putPlain(file, name, nrow, ncol, kTypeFloat, data);
}

int amatPutBinFloatMatrix(AmatPutFile* file, const AmatMatrix& matrix) {
    return putRecord<float>(file, matrix, realRowMatrix, kTypeFloat);
}

int amatPutBinDouble(AmatPutFile* file, const char* name, int nrow, int ncol, const double* data) {
    return putPlain(file, name, nrow, ncol, kTypeDouble, data);
}

int amatPutBinDoubleMatrix(AmatPutFile* file, const AmatMatrix& matrix) {
    return putRecord<double>(file, matrix, doubleRowMatrix, kTypeDouble);
}

int amatPutBinChar(AmatPutFile* file, const char* name, int nrow, int ncol, const char* const* rows, char pad) {
    (void)ncol;
    if (const int rc = checkWriter(file, name, nrow, 0, true); rc != 0) return rc;
    const std::size_t nr = static_cast<std::size_t>(nrow);
    std::vector<std::size_t> lengths(nr, 0);
    std::size_t width = 0;
    for (std::size_t i = 0; rows != nullptr && i < nr; ++i) {
        if (rows[i] != nullptr) lengths[i] = std::strlen(rows[i]);
        width = std::max(width, lengths[i]);
    }
    if (width > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        amatSetMessage("Error when writing matrix \"%.400s(%d,%d)\" to file \"%.400s\":\n%s\n", name, nrow, 0,
                       putFileName(file), "A row of the matrix is too long.");
        return kAmatWriteError;
    }
    const int w = static_cast<int>(width);
    const bool trans = file->bstruct != 0;
    if (!writeHeader(file, name, kTypeChar, trans ? w : nrow, trans ? nrow : w))
        return writeFailure(file, name, nrow, w);
    bool ok = true;
    if (trans) {
        std::vector<char> line(width);
        for (std::size_t i = 0; ok && i < nr; ++i) {
            std::fill(line.begin(), line.end(), pad);
            if (lengths[i] > 0) std::memcpy(line.data(), rows[i], lengths[i]);
            ok = width == 0 || std::fwrite(line.data(), 1, width, file->stream) == width;
        }
    } else {
        std::vector<char> column(nr);
        for (std::size_t j = 0; ok && j < width; ++j) {
            for (std::size_t i = 0; i < nr; ++i) column[i] = j < lengths[i] ? rows[i][j] : pad;
            ok = nr == 0 || std::fwrite(column.data(), 1, nr, file->stream) == nr;
        }
    }
    return ok ? 0 : writeFailure(file, name, nrow, w);
}

int amatPutBinRowHeader(AmatPutFile* file) {
    if (file == nullptr || file->stream == nullptr || file->rowName == nullptr) {
        amatNullPointerMessage();
        return kAmatError;
    }
    file->headerPos = std::ftell(file->stream);
    if (file->headerPos < 0) return rowWiseFailure(file);
    const int type = file->rowType == realMatrix ? kTypeFloat : kTypeDouble;
    if (!writeHeader(file, file->rowName, type, file->rowLength, 0)) return rowWiseFailure(file);
    file->rowEnd = file->headerPos + 20 + file->binHeader[4];
    return 0;
}

void amatBinRowHeaderBytes(const AmatPutFile* file, unsigned char bytes[20]) {
    for (int k = 0; k < 5; ++k) putLe32(bytes + 4 * k, static_cast<std::uint32_t>(file->binHeader[k]));
}

int amatPutBinRowCount(AmatPutFile* file) {
    if (file == nullptr || file->stream == nullptr) {
        amatNullPointerMessage();
        return kAmatError;
    }
    // The rows reach the file before their count, and the count is written in
    // place without moving the stream: one write and one pwrite per row.
    if (std::fflush(file->stream) != 0) return rowWiseFailure(file);
    unsigned char bytes[20];
    amatBinRowHeaderBytes(file, bytes);
    if (!base::platform::writeAt(file->stream, bytes, sizeof bytes, file->headerPos))
        return rowWiseFailure(file);
    return 0;
}

int amatReadBinHeader(AmatGetFile* file, AmatMatrix* header, char* nameBuffer, int* precision) {
    if (file == nullptr || file->stream == nullptr || header == nullptr) {
        amatNullPointerMessage();
        return kAmatError;
    }
    std::FILE* f = file->stream;
    unsigned char bytes[20];
    if (std::fread(bytes, 1, sizeof bytes, f) != sizeof bytes) {
        return readHeaderFailure(file, std::feof(f) ? kAmatEndOfFile : kAmatError);
    }
    std::int32_t fields[5];
    for (int k = 0; k < 5; ++k) fields[k] = static_cast<std::int32_t>(getLe32(bytes + 4 * k));
    const std::int32_t type = fields[0];
    const std::int32_t mrows = fields[1];
    const std::int32_t ncols = fields[2];
    const std::int32_t namlen = fields[4];
    if (type / 1000 != 0) {
        amatSetMessage(
            "Cannot read matrix from file \"%.400s\".\nThe file has incorrect format (note that binary files must "
            "be saved with '-v4' in MATLAB).\n",
            getFileName(file));
        return kAmatError;
    }
    const std::int64_t stored = namlen > 0 ? namlen : 0;
    const char* shownName = nullptr;
    if (header->name == nullptr) {
        if (stored > kMaxStoredName) {
            amatSetMessage(
                "Error when reading matrix from file \"%.400s\",\nbecause it is not possible to allocate storage "
                "for\nthe matrix name (length = %d)\n:%.400s\n",
                getFileName(file), namlen, "The stored name length is out of range.");
            return kAmatError;
        }
        // One byte more than stored: a name without its zero byte is terminated.
        char* name = static_cast<char*>(std::malloc(static_cast<std::size_t>(stored) + 1));
        if (name == nullptr) {
            amatSetMessage(
                "Error when reading matrix from file \"%.400s\",\nbecause it is not possible to allocate storage "
                "for\nthe matrix name (length = %d)\n:%.400s\n",
                getFileName(file), namlen, streamErrorText(nullptr));
            return kAmatError;
        }
        if (std::fread(name, 1, static_cast<std::size_t>(stored), f) != static_cast<std::size_t>(stored)) {
            std::free(name);
            return readHeaderFailure(file, kAmatError);
        }
        name[stored] = '\0';
        header->name = name;
        shownName = name;
    } else {
        char local[kBinNameCapacity + 2];
        const std::int64_t take = std::min<std::int64_t>(stored, kBinNameCapacity + 1);
        if (std::fread(local, 1, static_cast<std::size_t>(take), f) != static_cast<std::size_t>(take) ||
            !skipBytes(f, stored - take)) {
            return readHeaderFailure(file, kAmatError);
        }
        local[take] = '\0';
        // A stored name longer than the buffer never matches.
        const bool tooLong = std::strlen(local) > static_cast<std::size_t>(kBinNameCapacity);
        local[kBinNameCapacity] = '\0';
        char* buffer = nameBuffer;
        char fallback[kBinNameCapacity + 1];
        if (buffer == nullptr) buffer = fallback;
        std::memcpy(buffer, local, kBinNameCapacity + 1);
        if (tooLong || std::strcmp(buffer, header->name) != 0) {
            amatSetMessage(
                "Error when reading matrix \"%.400s\" from file \"%.400s\",\nbecause matrix-name = \"%.400s\" "
                "required.\n",
                buffer, getFileName(file), header->name);
            return kAmatMismatch;
        }
        shownName = header->name;
    }
    const int t = (type % 1000) % 100;
    const int p = t / 10;
    const int kind = t % 10;
    if (precision != nullptr) *precision = p;
    int result = voidMatrix;
    if (kind == 0) {
        if (p == 0) {
            result = doubleMatrix;
        } else if (p == 1) {
            result = realMatrix;
        } else if (p == 2) {
            result = integerMatrix;
        } else {
            amatSetMessage(
                "Wrong precision flag (= %d) of numeric matrix \"%.400s\" on file \"%.400s\"\nFlag must be 0 (= "
                "64-bit) or 1 (32-bit).\n",
                p, shownName, getFileName(file));
            return kAmatError;
        }
    } else if (kind == 1) {
        result = charMatrix;
    } else {
        amatSetMessage(
            "Wrong type flag (= %d) of matrix \"%.400s\" on file \"%.400s\".\nThe type flag must be 0 (= numeric "
            "matrix) or 1 (= character matrix).\n",
            kind, shownName, getFileName(file));
        return kAmatError;
    }
    header->type = result;
    if (file->binTrans != 0) {
        header->nrow = ncols;
        header->ncol = mrows;
    } else {
        header->nrow = mrows;
        header->ncol = ncols;
    }
    return 0;
}

int amatReadBinInt(AmatGetFile* file, AmatMatrix* header) { return readNumeric<std::int32_t>(file, header, false); }

int amatReadBinFloat(AmatGetFile* file, AmatMatrix* header) { return readNumeric<float>(file, header, true); }

int amatReadBinDouble(AmatGetFile* file, AmatMatrix* header) { return readNumeric<double>(file, header, false); }

int amatReadBinChar(AmatGetFile* file, AmatMatrix* header, int precision, int trim) {
    if (file == nullptr || file->stream == nullptr || header == nullptr) {
        amatNullPointerMessage();
        return kAmatError;
    }
    const char* name = header->name != nullptr ? header->name : "";
    if (precision != 0 && precision != 5) {
        amatSetMessage(
            "Wrong precision flag (= %d) of character matrix \"%.400s(%d,%d)\"\non file \"%.400s\".\nFlag must be "
            "0 (= 64-bit) or 5 (= 8-bit unsigned integer).\n",
            precision, name, header->nrow, header->ncol, getFileName(file));
        return kAmatError;
    }
    std::FILE* f = file->stream;
    const std::size_t elementSize = precision == 0 ? sizeof(double) : 1;
    std::size_t chars = 0;
    std::size_t fileBytes = 0;
    const std::int64_t remaining = remainingBytes(f);
    auto shortRead = [&](char** rows, std::size_t built) {
        amatSetMessage("Error reading data of text matrix \"%.40s(%d,%d)\" from file \"%.400s\":\n%.400s\n", name,
                       header->nrow, header->ncol, getFileName(file), streamErrorText(f));
        for (std::size_t i = 0; i < built; ++i) {
            std::free(rows[i]);
            rows[i] = nullptr;
        }
        return kAmatError;
    };
    auto noStorage = [&](std::int64_t size) {
        amatSetMessage(
            "Error when reading text matrix \"%.400s(%d,%d)\" from file \"%.400s\",\nsince it is not possible to "
            "allocate storage for\n%d characters.\n",
            name, header->nrow, header->ncol, getFileName(file),
            static_cast<int>(std::min<std::int64_t>(size, std::numeric_limits<int>::max())));
        return kAmatError;
    };
    if (!checkedBytes(header->nrow, header->ncol, 1, chars) ||
        !checkedBytes(header->nrow, header->ncol, elementSize, fileBytes)) {
        return noStorage(static_cast<std::int64_t>(header->nrow) * header->ncol);
    }
    const std::size_t nr = static_cast<std::size_t>(header->nrow);
    const std::size_t nc = static_cast<std::size_t>(header->ncol);
    if (nr > 0 && header->data == nullptr) {
        amatNullPointerMessage();
        return kAmatError;
    }
    char** rows = static_cast<char**>(header->data);
    for (std::size_t i = 0; i < nr; ++i) rows[i] = nullptr;
    // A header promising more than the file holds is refused before allocating.
    if (remaining >= 0 && static_cast<std::uint64_t>(remaining) < fileBytes) {
        if (std::fseek(f, 0, SEEK_END) == 0) (void)std::fgetc(f);  // stands at the end now
        return shortRead(rows, 0);
    }
    // No rows: nothing to read, and the column count alone must not size a buffer.
    if (nr == 0) {
        header->ncol = 0;
        return 0;
    }
    const bool trans = file->binTrans != 0;
    std::unique_ptr<char, decltype(&std::free)> block(nullptr, &std::free);
    if (!trans) {
        block.reset(static_cast<char*>(std::malloc(chars > 0 ? chars : 1)));
        if (block == nullptr) return noStorage(static_cast<std::int64_t>(chars));
        if (!readChars(f, block.get(), chars, precision)) return shortRead(rows, 0);
    }
    std::unique_ptr<char, decltype(&std::free)> line(static_cast<char*>(std::malloc(nc + 1)), &std::free);
    if (line == nullptr) return noStorage(static_cast<std::int64_t>(nc) + 1);
    char* buf = line.get();
    std::size_t longest = 0;
    for (std::size_t i = 0; i < nr; ++i) {
        if (trans) {
            if (!readChars(f, buf, nc, precision)) return shortRead(rows, i);
        } else {
            for (std::size_t j = 0; j < nc; ++j) buf[j] = block.get()[j * nr + i];
        }
        std::size_t k = nc;
        if (trim != 0) {
            while (k > 0 && base::isspaceC(static_cast<unsigned char>(buf[k - 1]))) --k;
        } else {
            while (k > 0 && buf[k - 1] == '\0') --k;
        }
        longest = std::max(longest, k);
        if (k == 0) continue;
        buf[k] = '\0';
        rows[i] = copyText(buf);
        if (rows[i] == nullptr) {
            noStorage(static_cast<std::int64_t>(k) + 1);
            for (std::size_t r = 0; r < i; ++r) {
                std::free(rows[r]);
                rows[r] = nullptr;
            }
            return kAmatError;
        }
    }
    header->ncol = static_cast<std::int32_t>(longest);
    return 0;
}

int amatReadBinData(AmatGetFile* file, AmatMatrix* header, int storedType, int precision, int trim) {
    switch (storedType) {
        case integerMatrix:
            return amatReadBinInt(file, header);
        case realMatrix:
            return amatReadBinFloat(file, header);
        case doubleMatrix:
            return amatReadBinDouble(file, header);
        case charMatrix:
            return amatReadBinChar(file, header, precision, trim);
        default:
            amatSetMessage("Error should never occur when reading file \"%.400s\"\n(matrix.type = %d).\n",
                           getFileName(file), storedType);
            return kAmatError;
    }
}

}  // namespace matfiles::detail
