// The text form of matrix files: element writers and readers.

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/text_c.h"
#include "matfiles/amat.h"
#include "matfiles/amat_impl.h"

namespace matfiles::detail {

namespace {

// Writes matrices as readable text and parses that text back into memory. A matrix written in one
// call is a declaration such as "double A(3,2)", its rows in order, and a closing empty line; the
// writers gather this text in a TextSink and pass it to the stream in pieces. Reading takes two
// steps in a fixed order: amatReadTextHeader parses the declaration into the header, then
// amatReadTextData picks the element reader from the header's type. Row-wise output starts with
// amatPutTextRowHeader, appends rows one at a time, and lets amatPutTextRowCount overwrite the
// declared size in place; these calls share headerPos, rowCount and rowEnd in the file record.
constexpr double kFloatMax = 3.4028234663852886e38;
// Both limits are the largest finite values of their type, so a clamped infinity is written as an
// ordinary number of the usual width.
constexpr double kDoubleMax = 1.7976931348623157e308;

// A NaN fails both comparisons and comes back unchanged; an infinity becomes the limit with its
// sign.
double clampTo(double v, double limit) {
    if (v > limit) return limit;
    if (v < -limit) return -limit;
    return v;
}

// The range matches the seven-character field of the callers: -100000 fills it exactly. A NaN
// fails the first comparison and so goes to the exponent form, which keeps the cast to int within
// range.
bool isWholeSmall(double v) { return std::floor(v) == v && v >= -100000.0 && v <= 100000.0; }

// Keeps a text on one line of the file: a line feed becomes a backslash and the letter n. The
// backslash itself is doubled, because otherwise amatUnescape could not tell a stored backslash
// followed by n from an escaped line feed.
void appendEscaped(std::string& out, const char* text) {
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '\n') {
            out += "\\n";
        } else if (*p == '\\') {
            out += "\\\\";
        } else {
            out += *p;
        }
    }
}

// The format must consume exactly one int, since nothing else is passed.
void appendFormat(std::string& out, const char* format, int value) {
    char buf[64];
    base::sprintfC(buf, sizeof buf, format, value);
    out += buf;
}

// The leading blank stands outside the width, so neighbouring numbers stay apart even when one
// fills or exceeds its field. With width 14 and precision 7, -1.5 becomes "-1.5000000E+000", which
// is 15 characters.
void appendExponent(std::string& out, double value, int width, int precision) {
    char buf[64];
    buf[0] = ' ';
    formatExponent(buf + 1, value, width, precision);
    out += buf;
}

// Collects the text of one matrix and writes it out a row at a time.
class TextSink {
public:
    explicit TextSink(std::FILE* stream) : stream_(stream) {}
    std::string& text() { return text_; }
    // The text is dropped even after a short write, so a failed flush can't be repeated; the
    // caller has to report the failure. An empty text counts as success.
    bool flush() {
        if (text_.empty()) return true;
        const std::size_t n = std::fwrite(text_.data(), 1, text_.size(), stream_);
        const bool ok = n == text_.size();
        text_.clear();
        return ok;
    }

private:
    std::FILE* stream_;
    std::string text_;
};

// The text goes out as given, with no escaping and no '#' added. amatReadTextHeader passes over
// white space and '#' lines before a declaration, so a description that is to be skipped on
// reading must bring its own '#'. An empty but non-null description still produces a line.
void appendDescription(std::string& out, const char* description) {
    if (description != nullptr) {
        out += description;
        out += '\n';
    }
}

// Produces for example "float A(3,2)", the form that amatReadTextHeader scans. The name is copied
// without a length limit, while the dimensions pass through the fixed buffer.
void appendDeclaration(std::string& out, const char* typeWord, const char* name, int nrow, int ncol) {
    out += typeWord;
    out += ' ';
    out += name;
    char buf[64];
    base::sprintfC(buf, sizeof buf, "(%d,%d)\n", nrow, ncol);
    out += buf;
}

// A positive commentColumn is counted from the end of the row's text: 5 adds four blanks and then
// "# ". Such a comment is escaped, so it can't spill onto a line that would be read as numbers.
// With zero or less the comment is appended exactly as given, marker included.
void appendRowEnd(std::string& out, const char* const* rowComments, int row, int commentColumn) {
    if (rowComments != nullptr && rowComments[row] != nullptr) {
        if (commentColumn > 0) {
            out.append(static_cast<std::size_t>(commentColumn - 1), ' ');
            out += "# ";
            appendEscaped(out, rowComments[row]);
        } else {
            out += rowComments[row];
        }
    }
    out += '\n';
}

// Description, declaration, then row after row: rowValues(out, i) appends the
// numbers of row i, its comment and line feed follow; the empty line ends the
// matrix. Each row is handed to the stream as soon as it is complete.
template <class RowValues>
int writeNumericRows(AmatPutFile* file, const char* typeWord, const char* name, int nrow, int ncol,
                     const char* description, const char* const* rowComments, int commentColumn,
                     RowValues rowValues) {
    TextSink sink(file->stream);
    std::string& out = sink.text();
    appendDescription(out, description);
    appendDeclaration(out, typeWord, name, nrow, ncol);
    // The description and declaration are still in the buffer here and leave together with row 0.
    // When there are no rows, they leave with the closing empty line.
    for (int i = 0; i < nrow; ++i) {
        rowValues(out, i);
        appendRowEnd(out, rowComments, i, commentColumn);
        if (!sink.flush()) return writeFailure(file, name, nrow, ncol);
    }
    out += '\n';
    if (!sink.flush()) return writeFailure(file, name, nrow, ncol);
    return 0;
}

// Float elements by accessor get(i, j) -> float.
template <class Get>
int writeFloats(AmatPutFile* file, const char* name, int nrow, int ncol, Get get, const char* description,
                const char* const* rowComments, int commentColumn) {
    return writeNumericRows(file, "float", name, nrow, ncol, description, rowComments, commentColumn,
                            [&](std::string& out, int i) {
                                for (int j = 0; j < ncol; ++j) {
                                    // Five numbers go on a line and continuation lines are
                                    // indented. The reader treats line feeds as white space, so
                                    // this affects only the layout.
                                    if (j > 0 && j % 5 == 0) out += "\n    ";
                                    const double v = clampTo(static_cast<double>(get(i, j)), kFloatMax);
                                    if (isWholeSmall(v)) {
                                        // One blank, seven digits and seven blanks make 15
                                        // characters, as much as the blank and 14-wide exponent
                                        // form below, so the columns line up.
                                        appendFormat(out, " %7d       ", static_cast<int>(v));
                                    } else {
                                        appendExponent(out, v, 14, 7);
                                    }
                                }
                            });
}

// Makes two passes over the matrix. The first settles a print width for each column and the second
// writes the rows with it, so get is called twice for many elements and must give the same value
// both times.
template <class Get>
int writeDoubles(AmatPutFile* file, const char* name, int nrow, int ncol, Get get, const char* description,
                 const char* const* rowComments, int commentColumn) {
    // Integer columns of up to seven digits are written compactly.
    std::unique_ptr<int, decltype(&std::free)> widthBlock(
        static_cast<int*>(std::calloc(ncol > 0 ? static_cast<std::size_t>(ncol) : 1, sizeof(int))), &std::free);
    // At least one element is requested even for zero columns, so a null pointer here means that
    // memory ran out and not that the size was zero.
    if (widthBlock == nullptr) {
        amatSetMessage("Error when writing matrix \"%.400s(%d,%d)\" to file \"%.400s\":\n%.400s\n", name, nrow, ncol,
                       putFileName(file), "not enough memory\n");
        return kAmatWriteError;
    }
    int* widths = widthBlock.get();
    for (int j = 0; j < ncol; ++j) {
        // Zero marks a column that can't be printed as plain integers; otherwise w is the largest
        // digit count found. It starts at 1 because even a 0 needs one digit.
        int w = 1;
        for (int i = 0; i < nrow; ++i) {
            const double v = get(i, j);
            // The test is written as a negation so that a NaN, which fails every comparison, also
            // ends the scan. An infinity equals its own floor but fails the magnitude limit.
            if (!(std::floor(v) == v && std::fabs(v) < 1.0e7)) {
                w = 0;
                break;
            }
            // The sign is left out of the count; the row writer adds room for it.
            w = std::max(w, digitCount(static_cast<long long>(std::fabs(v))));
        }
        widths[j] = w;
    }
    return writeNumericRows(file, "double", name, nrow, ncol, description, rowComments, commentColumn,
                            [&](std::string& out, int i) {
                                int count = 0;
                                for (int j = 0; j < ncol; ++j) {
                                    const double v = clampTo(get(i, j), kDoubleMax);
                                    const int w = widths[j];
                                    // The column choice comes first, so that a compact column
                                    // keeps one width throughout. In a column with w = 0, whole
                                    // values up to 100000 still print as integers, padded to the
                                    // width of the exponent form.
                                    if (w > 0) {
                                        char format[16];
                                        // The extra position holds a minus sign. A column whose
                                        // largest magnitude is 1234567 has w = 7 and gets the
                                        // format " %8d", nine characters with the blank, which is
                                        // the w + 2 added to count.
                                        base::sprintfC(format, sizeof format, " %%%dd", w + 1);
                                        appendFormat(out, format, static_cast<int>(v));
                                        count += w + 2;
                                    } else if (isWholeSmall(v)) {
                                        appendFormat(out, " %7d                ", static_cast<int>(v));
                                        count += 24;
                                    } else {
                                        // Sixteen decimals after the leading digit give 17
                                        // significant digits, enough for a finite double to read
                                        // back unchanged.
                                        appendExponent(out, v, 23, 16);
                                        count += 24;
                                    }
                                    // The line breaks once it holds more than 70 characters: after
                                    // three exponent numbers (72), or after 24 columns of single
                                    // digits (3 each). The last column is left out so that the
                                    // row's comment and line feed follow the final number
                                    // directly.
                                    if (count > 70 && j + 1 < ncol) {
                                        out += '\n';
                                        count = 0;
                                    }
                                }
                            });
}

// Appends one row of file->rowLength elements to a row-wise matrix. amatPutTextRowHeader must have
// run before, since it sets rowEnd, which this function advances.
template <class T>
int writeTextRow(AmatPutFile* file, const T* row, int perLine, int width, int precision) {
    if (file == nullptr || file->stream == nullptr || row == nullptr) {
        amatNullPointerMessage();
        return kAmatError;
    }
    TextSink sink(file->stream);
    std::string& out = sink.text();
    for (int j = 0; j < file->rowLength; ++j) {
        if (j > 0 && j % perLine == 0) out += "\n    ";
        // Values are not clamped on this path. An infinity is written as the word the C library
        // prints, which amatDecimalNumber accepts on reading.
        appendExponent(out, static_cast<double>(row[j]), width, precision);
    }
    out += '\n';
    // The bytes the row takes on disk (a text stream may write each line end as two).
    const std::size_t lines =
        1 + (file->rowLength > 0 ? static_cast<std::size_t>((file->rowLength - 1) / perLine) : 0);
    const AmatFilePosition bytes =
        static_cast<AmatFilePosition>(out.size() + lines * (base::platform::kTextLineEndBytes - 1));
    // The counters move only after the row has been handed over, so a failed row is neither
    // counted nor included in rowEnd. The failure names the row by its 1-based number.
    if (!sink.flush()) return rowFailure(file, file->rowCount + 1);
    ++file->rowCount;
    file->rowEnd += bytes;
    return 0;
}

// Floats or doubles by accessor get(i, j).
template <class T, class Get>
int writeReals(AmatPutFile* file, const char* name, int nrow, int ncol, Get get, const char* description,
               const char* const* rowComments, int commentColumn) {
    if constexpr (std::is_same_v<T, float>) {
        return writeFloats(file, name, nrow, ncol, get, description, rowComments, commentColumn);
    } else {
        return writeDoubles(file, name, nrow, ncol, get, description, rowComments, commentColumn);
    }
}

template <class T>
int putTextPlain(AmatPutFile* file, const char* name, int nrow, int ncol, const T* data, const char* description,
                 const char* const* rowComments, int commentColumn) {
    // The check comes before any element is touched, because the writers below index the data
    // without tests of their own.
    if (const int rc = checkWriter(file, name, nrow, ncol, data != nullptr); rc != 0) return rc;
    // Elements lie column by column: in a matrix with three rows, row 1, column 2 is at 1 + 2 * 3
    // = 7. The indices are widened first so that the product of two ints can't overflow.
    auto get = [&](int i, int j) { return data[static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * nrow]; };
    return writeReals<T>(file, name, nrow, ncol, get, description, rowComments, commentColumn);
}

// A plain matrix, or a row-wise one of the given rowType.
template <class T>
int putTextRecord(AmatPutFile* file, const AmatMatrix& matrix, int rowType, const char* description,
                  const char* const* rowComments, int commentColumn) {
    // Any type other than rowType is taken as one column-wise block of T. The type is not compared
    // further here, so the caller must pass a matrix whose elements really are T.
    if (matrix.type != rowType) {
        return putTextPlain(file, matrix.name, matrix.nrow, matrix.ncol, static_cast<const T*>(matrix.data),
                            description, rowComments, commentColumn);
    }
    if (const int rc = checkRowMatrix(file, matrix); rc != 0) return rc;
    // In a row-wise matrix data points to an array of row pointers, so the accessor indexes the
    // row first and no column stride is involved.
    const T* const* rows = static_cast<const T* const*>(matrix.data);
    auto get = [&](int i, int j) { return rows[i][j]; };
    return writeReals<T>(file, matrix.name, matrix.nrow, matrix.ncol, get, description, rowComments, commentColumn);
}

// Hands the code back unchanged so that callers can set the message and return in one statement.
int readHeaderFailure(AmatGetFile* file, const char* reason, int code) {
    amatSetMessage("Error reading matrix header from file \"%.400s\":\n%.400s\n", getFileName(file), reason);
    return code;
}

// The stream's end-of-file flag picks the result, so nothing may clear or reposition the stream
// between the failed read and this call.
int numericDataFailure(AmatGetFile* file, const AmatMatrix* header) {
    amatSetMessage("Error when reading numeric data of matrix \"%.400s(%d,%d)\" from file\n\"%.400s\"\n",
                   header->name != nullptr ? header->name : "", header->nrow, header->ncol, getFileName(file));
    return std::feof(file->stream) ? kAmatEndOfFile : kAmatError;
}

// The next number of numeric data at row and column (1-based), after white
// space and comments: the whole token up to white space or a comment, in a
// decimal form ("2e" or "0x10" is refused, not read as 2 or 16). A file that
// ends there names the matrix and the row reached, not a header.
int readTextNumber(AmatGetFile* file, const AmatMatrix* header, std::int32_t row, std::int32_t column,
                   bool asFloat, double& value) {
    if (const int rc = amatSkipComments(file); rc != 0) {
        // amatSkipComments has already set a message about a header; at the end of the file it is
        // replaced by one about the data. The result is kAmatError all the same, so callers don't
        // mistake a truncated matrix for a normal end of file.
        if (rc == kAmatEndOfFile)
            amatSetMessage("The data of matrix \"%.400s(%d,%d)\" on file \"%.400s\"\nend early: the file ends "
                           "in row %d.\n",
                           header->name != nullptr ? header->name : "", header->nrow, header->ncol,
                           getFileName(file), row);
        return kAmatError;
    }
    constexpr std::size_t kLongestNumber = 64;
    // Room for 65 characters and the terminator. The loop may store one character beyond the
    // limit, and n = 65 is how a token that is too long is recognised below.
    char token[kLongestNumber + 2];
    std::size_t n = 0;
    int c = std::getc(file->stream);
    while (c != EOF && c != '#' && !base::isspaceC(c) && n <= kLongestNumber) {
        token[n++] = static_cast<char>(c);
        c = std::getc(file->stream);
    }
    // The delimiter goes back to the stream. In "12#note" the '#' must be seen again by
    // amatSkipComments, or the comment's text would be taken as the next number.
    if (c != EOF) std::ungetc(c, file->stream);
    token[n] = '\0';
    // Tested before the token is judged, so that a read error in the middle of a number is not
    // reported as a malformed number.
    if (std::ferror(file->stream)) return numericDataFailure(file, header);
    if (n > kLongestNumber || !amatDecimalNumber(std::string_view(token, n))) {
        amatSetMessage("The data of matrix \"%.400s(%d,%d)\" on file \"%.400s\":\n\"%.*s%s\" in row %d, column %d "
                       "is not a number.\n",
                       header->name != nullptr ? header->name : "", header->nrow, header->ncol, getFileName(file),
                       static_cast<int>(std::min(n, kLongestNumber)), token, n > kLongestNumber ? "..." : "", row,
                       column);
        return kAmatError;
    }
    // The token is checked whole: the runtime's reader converts it as before.
    if (asFloat) {
        // Converting the digits straight to float rounds once; going through double first could
        // round twice and give a neighbouring value. The float then fits into value exactly.
        float f = 0.0f;
        if (base::sscanfFloatC(token, &f) != 1) return numericDataFailure(file, header);
        value = f;
    } else if (base::sscanfDoubleC(token, &value) != 1) {
        return numericDataFailure(file, header);
    }
    return 0;
}

// Frees the first n rows and clears their pointers, so the caller's array holds no dangling
// addresses after a failed read. The array itself stays with the caller.
void freeRows(char** rows, std::int32_t n) {
    for (std::int32_t i = 0; i < n; ++i) {
        std::free(rows[i]);
        rows[i] = nullptr;
    }
}

}  // namespace

// Writes the number right-aligned and returns the length without the terminator. The width is a
// minimum: a longer number is not cut, so out needs room for the larger of the width and the
// number's length, plus one. With width 14 and precision 7, 1500 is first printed as
// "1.5000000E+03" and leaves as "1.5000000E+003".
int formatExponent(char* out, double value, int width, int precision) {
    char buf[64];
    base::sprintfC(buf, sizeof buf, "%.*E", precision, value);
    // The exponent always gets at least three digits.
    char* e = std::strchr(buf, 'E');
    // Infinities and NaNs are printed without an 'E' and skip the padding.
    if (e != nullptr && (e[1] == '+' || e[1] == '-')) {
        char* digits = e + 2;
        const std::size_t n = std::strlen(digits);
        if (n < 3) {
            const std::size_t pad = 3 - n;
            // The ranges overlap, hence memmove; n + 1 takes the terminator along. "03" moves by
            // one place and the gap is filled with '0'.
            std::memmove(digits + pad, digits, n + 1);
            std::memset(digits, '0', pad);
        }
    }
    const int len = static_cast<int>(std::strlen(buf));
    const int lead = width > len ? width - len : 0;
    std::memset(out, ' ', static_cast<std::size_t>(lead));
    std::memcpy(out + lead, buf, static_cast<std::size_t>(len) + 1);
    return lead + len;
}

// A negative result means failure. On success the value comes from fputs or fputc, so callers
// should look at the sign alone. A null text is treated as an empty one, which still writes the
// line feed if asked.
int amatPutText(std::FILE* stream, const char* text, int lineFeed, int escape) {
    if (stream == nullptr) return EOF;
    if (text == nullptr) text = "";
    int rc = 0;
    // The copy is made only when there is something to escape; other text goes straight to the
    // stream.
    if (escape != 0 && std::strpbrk(text, "\n\\") != nullptr) {
        std::string out;
        appendEscaped(out, text);
        rc = std::fputs(out.c_str(), stream);
    } else {
        rc = std::fputs(text, stream);
    }
    if (rc < 0) return rc;
    if (lineFeed != 0) rc = std::fputc('\n', stream);
    return rc;
}

// All elements share one field width, found by scanning the whole matrix before anything is
// written.
int amatPutTextInt(AmatPutFile* file, const char* name, int nrow, int ncol, const std::int32_t* data,
                   const char* description, const char* const* rowComments, int commentColumn) {
    if (const int rc = checkWriter(file, name, nrow, ncol, data != nullptr); rc != 0) return rc;
    const std::size_t count = static_cast<std::size_t>(nrow) * static_cast<std::size_t>(ncol);
    long long largest = 0;
    bool negative = false;
    for (std::size_t k = 0; k < count; ++k) {
        // Held in 64 bits because the magnitude of the smallest 32-bit integer, 2147483648, does
        // not fit into 32 signed bits.
        const long long v = data[k];
        if (v < 0) negative = true;
        largest = std::max(largest, v < 0 ? -v : v);
    }
    // Values 120 and -5 give 3 digits plus a sign position, so the format becomes " %4d". The sign
    // position is added even when the largest magnitude belongs to a positive number.
    const int width = digitCount(largest) + (negative ? 1 : 0);
    char format[16];
    base::sprintfC(format, sizeof format, " %%%dd", width);
    return writeNumericRows(file, "int", name, nrow, ncol, description, rowComments, commentColumn,
                            [&](std::string& out, int i) {
                                for (int j = 0; j < ncol; ++j) {
                                    if (j > 0 && j % 7 == 0) out += "\n    ";
                                    appendFormat(out, format,
                                                 data[static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * nrow]);
                                }
                            });
}

int amatPutTextFloat(AmatPutFile* file, const char* name, int nrow, int ncol, const float* data,
                     const char* description, const char* const* rowComments, int commentColumn) {
    return putTextPlain(file, name, nrow, ncol, data, description, rowComments, commentColumn);
}

int amatPutTextFloatMatrix(AmatPutFile* file, const AmatMatrix& matrix, const char* description,
                           const char* const* rowComments, int commentColumn) {
    return putTextRecord<float>(file, matrix, realRowMatrix, description, rowComments, commentColumn);
}

int amatPutTextDouble(AmatPutFile* file, const char* name, int nrow, int ncol, const double* data,
                      const char* description, const char* const* rowComments, int commentColumn) {
    return putTextPlain(file, name, nrow, ncol, data, description, rowComments, commentColumn);
}

int amatPutTextDoubleMatrix(AmatPutFile* file, const AmatMatrix& matrix, const char* description,
                            const char* const* rowComments, int commentColumn) {
    return putTextRecord<double>(file, matrix, doubleRowMatrix, description, rowComments, commentColumn);
}

int amatPutTextChar(AmatPutFile* file, const char* name, int nrow, int ncol, const char* const* rows,
                    const char* description) {
    // A negative ncol is checked as 0, and the data flag is fixed to true because null rows are
    // permitted here.
    if (const int rc = checkWriter(file, name, nrow, ncol < 0 ? 0 : ncol, true); rc != 0) return rc;
    // Lengths are taken before escaping. The reader allows for two file characters per declared
    // one, so escapes don't count towards the declared width.
    int longest = 0;
    for (int i = 0; rows != nullptr && i < nrow; ++i) {
        if (rows[i] != nullptr) longest = std::max(longest, static_cast<int>(std::strlen(rows[i])));
    }
    // The declared width never falls below the longest row, so reading the
    // file back never cuts a row.
    const int declared = (nrow > 0 && ncol > 0) ? std::max(ncol, longest) : longest;
    TextSink sink(file->stream);
    std::string& out = sink.text();
    appendDescription(out, description);
    appendDeclaration(out, "char", name, nrow, declared);
    // A null vector is written like null rows: empty lines.
    for (int i = 0; i < nrow; ++i) {
        // Escaping keeps each row on exactly one line, which amatReadTextChar relies on when it
        // takes one line per row.
        if (rows != nullptr && rows[i] != nullptr) appendEscaped(out, rows[i]);
        out += '\n';
        // Rows are collected up to about 64 KB before they go out, which limits both the memory
        // used and the number of writes.
        if (out.size() > 65536 && !sink.flush()) return writeFailure(file, name, nrow, declared);
    }
    out += '\n';
    if (!sink.flush()) return writeFailure(file, name, nrow, declared);
    return 0;
}

// Starts a row-wise matrix whose row count is not yet known. The declaration is written with zero
// rows and blanks behind it, which amatPutTextRowCount overwrites later.
int amatPutTextRowHeader(AmatPutFile* file) {
    if (file == nullptr || file->stream == nullptr || file->rowName == nullptr) {
        amatNullPointerMessage();
        return kAmatError;
    }
    std::FILE* f = file->stream;
    if (std::fputs(file->rowType == realMatrix ? "float " : "double ", f) < 0 || std::fputs(file->rowName, f) < 0)
        return rowWiseFailure(file);
    // Taken directly after the name, because the final dimensions are written from this very
    // position.
    file->headerPos = std::ftell(f);
    if (file->headerPos < 0) return rowWiseFailure(file);
    // Room for the rewritten "(rows,cols) " of any size.
    const int written = base::fprintfC(f, " (0,%d)                             \n", file->rowLength);
    if (written < 0) return rowWiseFailure(file);
    // The line feed counts as one character in written; a platform with longer line ends needs the
    // difference added, so that rowEnd is a true byte position.
    file->rowEnd = file->headerPos + written + (base::platform::kTextLineEndBytes - 1);
    return 0;
}

// Needs headerPos from amatPutTextRowHeader. It can be called after any number of rows, since it
// rewrites the same place each time.
int amatPutTextRowCount(AmatPutFile* file) {
    if (file == nullptr || file->stream == nullptr) {
        amatNullPointerMessage();
        return kAmatError;
    }
    // The row reaches the file before its count, which is written in place
    // without moving the stream.
    if (std::fflush(file->stream) != 0) return rowWiseFailure(file);
    char count[40];
    // The trailing blank covers the old closing parenthesis. The placeholder starts with a blank,
    // so " (0,5)" is replaced by "(3,5) " of equal length; with 12 rows, "(12,5) " runs into the
    // blanks reserved behind it.
    const int n = base::sprintfC(count, sizeof count, "(%d,%d) ", file->rowCount, file->rowLength);
    // A result that was cut or failed is refused before it can overwrite part of the declaration.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof count ||
        !base::platform::writeAt(file->stream, count, static_cast<std::size_t>(n), file->headerPos))
        return rowWiseFailure(file);
    return 0;
}

// Gives the same line layout as the matrix writer for floats: five numbers of width 14, with seven
// decimals.
int amatPutTextRowFloat(AmatPutFile* file, const float* row) { return writeTextRow(file, row, 5, 14, 7); }

int amatPutTextRowDouble(AmatPutFile* file, const double* row) { return writeTextRow(file, row, 3, 23, 16); }

// Leaves the stream at the first character that is neither white space nor part of a '#' comment.
// That character is pushed back, so the caller reads it next.
int amatSkipComments(AmatGetFile* file) {
    if (file == nullptr || file->stream == nullptr) {
        amatNullPointerMessage();
        return kAmatError;
    }
    std::FILE* f = file->stream;
    for (;;) {
        const int c = std::getc(f);
        if (c == EOF) {
            // getc returns EOF for both cases, so the error flag decides between a failed read and
            // a real end of file, which has its own code.
            if (std::ferror(f)) return readHeaderFailure(file, streamErrorText(nullptr), kAmatError);
            return readHeaderFailure(file, "End-of-File reached", kAmatEndOfFile);
        }
        if (base::isspaceC(c)) continue;
        if (c == '#') {
            int d;
            do {
                // A comment that ends with the file leaves this loop on EOF; the next getc in the
                // outer loop then reports the end.
                d = std::getc(f);
            } while (d != EOF && d != '\n');
            continue;
        }
        std::ungetc(c, f);
        return 0;
    }
}

// Parses one declaration line and fills in type, name and dimensions. A name already present in
// the header is a demand that the file must meet; without one, the header receives its own copy of
// the name found.
int amatReadTextHeader(AmatGetFile* file, AmatMatrix* header, char* nameBuffer, int capacity) {
    if (file == nullptr || file->stream == nullptr || header == nullptr) {
        amatNullPointerMessage();
        return kAmatError;
    }
    if (const int rc = amatSkipComments(file); rc != 0) return rc;
    char line[200];
    if (std::fgets(line, sizeof line, file->stream) == nullptr) {
        if (std::feof(file->stream)) return readHeaderFailure(file, "End-Of-File reached.", kAmatEndOfFile);
        return readHeaderFailure(file, streamErrorText(nullptr), kAmatError);
    }
    std::vector<char> local;
    // The capacity does not include the terminator: a caller's buffer needs capacity + 1 bytes, as
    // the local one of 101 bytes for 100 characters shows.
    if (nameBuffer == nullptr || capacity < 1) {
        capacity = 100;
        local.assign(static_cast<std::size_t>(capacity) + 1, '\0');
        nameBuffer = local.data();
    }
    // Gives the name a defined value even when the scan stops before reaching it.
    nameBuffer[0] = '\0';
    char typeWord[11] = {};
    // Scanned wide: a dimension beyond an int is refused, not wrapped.
    long long nrow = 0;
    long long ncol = 0;
    char format[48];
    // With a capacity of 100 this builds "%10s %100[^( \t](%lld,%lld)", where \t stands for a tab.
    // The widths limit each field to its buffer: typeWord has 11 bytes for ten characters.
    base::sprintfC(format, sizeof format, "%%%ds %%%d[^( \t](%%lld,%%lld)", 10, capacity);
    const int items = base::sscanfFormatC(line, format, typeWord, nameBuffer, &nrow, &ncol);
    const auto fitsInt = [](long long v) { return v >= INT_MIN && v <= INT_MAX; };
    // Stays at -1 for an incomplete scan, an oversized dimension or an unknown type word, so these
    // share one error. Negative dimensions pass here, and the element readers treat them as zero.
    int stored = -1;
    if (items == 4 && fitsInt(nrow) && fitsInt(ncol)) {
        if (std::strcmp(typeWord, "int") == 0) {
            stored = integerMatrix;
        } else if (std::strcmp(typeWord, "float") == 0) {
            stored = realMatrix;
        } else if (std::strcmp(typeWord, "double") == 0) {
            stored = doubleMatrix;
        } else if (std::strcmp(typeWord, "char") == 0) {
            stored = charMatrix;
        }
    }
    if (stored < 0) {
        amatSetMessage(
            "Error scanning the following declaration on file \"%.400s\":\n%.400sExpected is: <type> <name> "
            "(<row_dimension>, <column_dimension>)\nwhere <type> is \"integer\", \"real\", \"double\" or \"char\" "
            "and\n<name> is the name of the matrix.\n",
            getFileName(file), line);
        return kAmatError;
    }
    if (header->name != nullptr) {
        // On a mismatch the header stays as it was, but the declaration line has already been
        // consumed from the stream.
        if (std::strcmp(header->name, nameBuffer) != 0) {
            amatSetMessage(
                "Error scanning the following declaration on file \"%.400s\":\n%.400sName of matrix is wrong, "
                "should be \"%.400s\".\n",
                getFileName(file), line, header->name);
            return kAmatMismatch;
        }
    } else {
        // The name may sit in the local vector, which ends with this call, so the header needs
        // separate storage.
        char* copy = copyText(nameBuffer);
        if (copy == nullptr) {
            amatSetMessage(
                "Error when reading matrix from file \"%.400s\",\nbecause it is not possible to allocate storage "
                "for\nthe matrix name (length = %d)\n:%.400s\n",
                getFileName(file), static_cast<int>(std::strlen(nameBuffer)) + 1, streamErrorText(nullptr));
            return kAmatError;
        }
        header->name = copy;
    }
    // Set after the last check that can fail, so an error leaves the header's type and dimensions
    // unchanged.
    header->type = stored;
    header->nrow = static_cast<std::int32_t>(nrow);
    header->ncol = static_cast<std::int32_t>(ncol);
    return 0;
}

// Numbers come from the file row by row, whatever the layout in memory. Row-wise types fill the
// rows of a window through row pointers; plain types scatter each file row over a column-wise
// block.
int amatReadTextNumeric(AmatGetFile* file, AmatMatrix* header) {
    if (file == nullptr || file->stream == nullptr || header == nullptr) {
        amatNullPointerMessage();
        return kAmatError;
    }
    const int type = header->type;
    const std::int32_t nrow = header->nrow > 0 ? header->nrow : 0;
    const std::int32_t ncol = header->ncol > 0 ? header->ncol : 0;
    if (type == realRowMatrix || type == doubleRowMatrix) {
        const RowWindow w = rowWindow(*header);
        // Missing storage is an error only when the window has something to store.
        if (w.last > w.first && ncol > 0 && header->data == nullptr) {
            amatNullPointerMessage();
            return kAmatError;
        }
        void** rows = static_cast<void**>(header->data);
        double v = 0.0;
        // The stream stands at row irow: a continuation has moved it past
        // the rows read before.
        for (std::int32_t r = w.first; ncol > 0 && r < w.last; ++r) {
            // The window maps a file row to its slot in the pointer array, so the two indices need
            // not be equal.
            void* row = rows[w.target(r)];
            if (row == nullptr) {
                amatNullPointerMessage();
                return kAmatError;
            }
            for (std::int32_t j = 0; j < ncol; ++j) {
                // Row and column are passed 1-based for the messages.
                if (const int rc = readTextNumber(file, header, r + 1, j + 1, false, v); rc != 0) return rc;
                if (type == realRowMatrix) {
                    static_cast<float*>(row)[j] = toFloat(v);
                } else {
                    static_cast<double*>(row)[j] = v;
                }
            }
        }
        // The position advances only after the whole window has been read, so a failed read leaves
        // irow as it was. It is not moved backwards.
        if (w.last > header->irow) header->irow = w.last;
        return 0;
    }
    if (type != integerMatrix && type != realMatrix && type != doubleMatrix) {
        amatSetMessage("Error should never occur when reading file \"%.400s\"\n(matrix.type = %d).\n",
                       getFileName(file), type);
        return kAmatError;
    }
    // The product is formed in 64 bits: 70000 rows by 70000 columns would overflow an int.
    if (static_cast<long long>(nrow) * ncol > 0 && header->data == nullptr) {
        amatNullPointerMessage();
        return kAmatError;
    }
    // An empty matrix has no numbers to read, however many rows it declares.
    for (std::int32_t i = 0; ncol > 0 && i < nrow; ++i) {
        for (std::int32_t j = 0; j < ncol; ++j) {
            double v = 0.0;
            // Only plain float matrices ask for the direct float conversion. Integers travel as
            // doubles, which represent every 32-bit integer exactly.
            if (const int rc = readTextNumber(file, header, i + 1, j + 1, type == realMatrix, v); rc != 0)
                return rc;
            // The file runs along rows and memory along columns: with three rows, the number at
            // row 1, column 2 goes to index 7.
            const std::size_t k = static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * nrow;
            if (type == integerMatrix) {
                static_cast<std::int32_t*>(header->data)[k] = toInt32(v);
            } else if (type == realMatrix) {
                static_cast<float*>(header->data)[k] = static_cast<float>(v);
            } else {
                static_cast<double*>(header->data)[k] = v;
            }
        }
    }
    return 0;
}

// Works in place, because each escape shrinks two characters to one and out can't overtake p.
// Pairs are taken from the left, so two backslashes and an n yield a backslash and an n, not a
// line feed. A backslash before any other character, or at the end of the text, is kept.
void amatUnescape(char* text) {
    if (text == nullptr) return;
    char* out = text;
    for (const char* p = text; *p != '\0'; ++p) {
        if (p[0] == '\\' && p[1] == 'n') {
            *out++ = '\n';
            ++p;
        } else if (p[0] == '\\' && p[1] == '\\') {
            *out++ = '\\';
            ++p;
        } else {
            *out++ = *p;
        }
    }
    *out = '\0';
}

int amatReadTextChar(AmatGetFile* file, AmatMatrix* header) {
    if (file == nullptr || file->stream == nullptr || header == nullptr) {
        amatNullPointerMessage();
        return kAmatError;
    }
    const std::int32_t nrow = header->nrow > 0 ? header->nrow : 0;
    const std::int32_t ncol = header->ncol > 0 ? header->ncol : 0;
    if (nrow > 0 && header->data == nullptr) {
        amatNullPointerMessage();
        return kAmatError;
    }
    char** rows = static_cast<char**>(header->data);
    // Clears the array so that each entry is either null or a row read by this call. Earlier
    // strings are not freed, so the caller must release them beforehand.
    for (std::int32_t i = 0; i < nrow; ++i) rows[i] = nullptr;
    const char* name = header->name != nullptr ? header->name : "";
    // A fully escaped row, CR LF and the terminator fit.
    const std::int64_t size = 2 * static_cast<std::int64_t>(ncol) + 3;
    // fgets takes its size as an int, so a larger buffer is refused in the same way as a failed
    // allocation.
    char* buffer = size <= std::numeric_limits<int>::max() ? static_cast<char*>(std::malloc(size)) : nullptr;
    if (buffer == nullptr) {
        amatSetMessage(
            "Error when reading text matrix \"%.400s(%d,%d)\" from file \"%.400s\",\nsince it is not possible to "
            "allocate storage for\n%d characters.\n",
            name, header->nrow, header->ncol, getFileName(file),
            size <= std::numeric_limits<int>::max() ? static_cast<int>(size) : std::numeric_limits<int>::max());
        return kAmatError;
    }
    std::int32_t longest = 0;
    std::FILE* f = file->stream;
    // Each line is a row as it stands: empty lines and lines starting with '#' are data here and
    // not skipped.
    for (std::int32_t i = 0; i < nrow; ++i) {
        if (std::fgets(buffer, static_cast<int>(size), f) == nullptr) {
            amatSetMessage("Error reading data of text matrix \"%.40s(%d,%d)\" from file \"%.400s\":\n%.400s\n", name,
                           header->nrow, header->ncol, getFileName(file), streamErrorText(f));
            std::free(buffer);
            // Row i has not been stored yet, so the rows before it are the ones to release.
            freeRows(rows, i);
            return kAmatError;
        }
        std::size_t len = std::strlen(buffer);
        // Removes the line feed and then a carriage return before it, so files with either kind of
        // line end give the same rows.
        if (len > 0 && buffer[len - 1] == '\n') {
            buffer[--len] = '\0';
            if (len > 0 && buffer[len - 1] == '\r') buffer[--len] = '\0';
        } else if (!std::feof(f)) {
            // The line was longer than the buffer. Its rest is discarded, or it would be read as
            // the next row.
            int c;
            do {
                c = std::getc(f);
            } while (c != EOF && c != '\n');
        }
        // Follows the trimming on purpose: a row that ends in an escaped line feed would otherwise
        // lose it as if it were the line end.
        amatUnescape(buffer);
        len = std::strlen(buffer);
        // Each row gets storage of its own, since the buffer is reused for the next line.
        rows[i] = copyText(buffer);
        if (rows[i] == nullptr) {
            amatSetMessage(
                "Error when reading text matrix \"%.400s(%d,%d)\" from file \"%.400s\",\nsince it is not possible "
                "to allocate storage for\n%d characters.\n",
                name, header->nrow, header->ncol, getFileName(file), static_cast<int>(len) + 1);
            std::free(buffer);
            freeRows(rows, i);
            return kAmatError;
        }
        longest = std::max(longest, static_cast<std::int32_t>(len));
    }
    std::free(buffer);
    // The declared width served to size the buffer; from here on ncol is the length of the longest
    // row after unescaping, which is 0 when there are no rows.
    header->ncol = longest;
    return 0;
}

// Relies on the type set by amatReadTextHeader, or changed to a row-wise type before this call.
// The stream pointer is checked by the two readers.
int amatReadTextData(AmatGetFile* file, AmatMatrix* header) {
    if (file == nullptr || header == nullptr) {
        amatNullPointerMessage();
        return kAmatError;
    }
    switch (header->type) {
        case integerMatrix:
        case realMatrix:
        case doubleMatrix:
        case realRowMatrix:
        case doubleRowMatrix:
            return amatReadTextNumeric(file, header);
        case charMatrix:
            return amatReadTextChar(file, header);
        default:
            amatSetMessage("Error should never occur when reading file \"%.400s\"\n(matrix.type = %d).\n",
                           getFileName(file), header->type);
            return kAmatError;
    }
}

}  // namespace matfiles::detail

namespace matfiles {

// Checks the form without converting: an optional sign, then a special word, or digits with an
// optional point and exponent. The view must hold the number alone, since blanks are refused.
bool amatDecimalNumber(std::string_view t) {
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    const std::string_view word = t.substr(i);
    for (const std::string_view special : {"inf", "infinity", "nan"}) {
        // Comparing the lengths first demands the whole word, so "in" and "nano" are not taken as
        // special values. Letter case is ignored and a sign may precede, as in "-INF".
        if (word.size() != special.size()) continue;
        bool same = true;
        for (std::size_t k = 0; k < word.size() && same; ++k)
            same = base::tolowerC(static_cast<unsigned char>(word[k])) == special[k];
        if (same) return true;
    }
    // Moves i past a run of digits and returns how many there were, so the caller can tell an
    // empty run.
    const auto digits = [&] {
        const std::size_t start = i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
        return i - start;
    };
    // Digits on both sides of the point are added up, so ".5" and "5." are accepted while "."
    // alone has none and is refused.
    std::size_t mantissa = digits();
    if (i < t.size() && t[i] == '.') {
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        // An exponent needs at least one digit after its sign, which rules out "2e" and "2e+".
        if (digits() == 0) return false;
    }
    // Anything left over makes the token invalid: in "0x10" the scan stops at the x, with i = 1 of
    // 4.
    return i == t.size();
}

}  // namespace matfiles
