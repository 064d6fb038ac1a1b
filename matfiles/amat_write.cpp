// Writing matrix files: opening (file or standard output), the class matrix,
// whole matrices, matrices written one row at a time, closing.

#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/platform/platform.h"
#include "base/text_c.h"
#include "matfiles/amat.h"
#include "matfiles/amat_impl.h"

namespace matfiles {

namespace {

using detail::putFileName;
using detail::writeErrorText;

// Null and the empty string count alike as missing. The class matrix needs a usable pointer in
// each of its rows, so optional texts go through here first.
const char* textOr(const char* text, const char* fallback) {
    return (text != nullptr && text[0] != '\0') ? text : fallback;
}

// Builds the message and hands back the code in one step, so a caller can write "return
// notOpenMessage(...)". The precision of 400 in the format bounds how much of a caller's text gets
// into the message.
int notOpenMessage(const char* what) {
    amatSetMessage("Error when writing %.400s:\nThe matrix file is not open (no output stream).\n", what);
    return kAmatWriteError;
}

// Ends the handle's hold on its stream: closes what it opened itself,
// flushes standard output or an attached stream. False when the final
// flush or close failed (the text is then in the message buffer).
bool releaseStream(AmatPutFile* file, bool report) {
    bool ok = true;
    if (file->stream != nullptr) {
        if (file->isFile != 0) {
            // After fclose the stream is gone whether or not the call succeeded, so the handle
            // drops its pointer below in both cases and a failed close is not retried.
            ok = std::fclose(file->stream) == 0;
        } else {
            ok = std::fflush(file->stream) == 0;
        }
        // With report false a failure still shows in the return value, but the message buffer is
        // left alone so that an earlier and more telling text survives.
        if (!ok && report) {
            amatSetMessage("Error when closing file \"%.400s\":\n%.400s\n", putFileName(file), writeErrorText());
        }
    }
    // The file name belongs to the handle only when amatPutOpen copied it, which isFile records;
    // an attached name is the caller's. The row-wise name is a copy made by amatPutRinit, so it is
    // freed without a test.
    if (file->isFile != 0) std::free(file->fileName);
    std::free(file->rowName);
    // Clearing the pointers makes a second amatPutClose do nothing and lets the writers report the
    // file as not open.
    file->stream = nullptr;
    file->fileName = nullptr;
    file->rowName = nullptr;
    file->isFile = 0;
    return ok;
}

// The refusal of a call that needs a matrix being written row-wise.
int refuseWithoutRowMatrix(const AmatPutFile* file, const char* action) {
    amatSetMessage(
        "Not possible to %s file \"%.400s\",\nsince no matrix is being written row-wise "
        "(function amatPutRinit).\n",
        action, putFileName(file));
    return kAmatWriteError;
}

// The refusal of a call that needs no matrix being written row-wise; lead is
// the call's own start of the text.
int refuseWhileRowMatrix(const AmatPutFile* file, const char* lead) {
    amatSetMessage("%smatrix \"%.400s\" is still being written row-wise (function amatPutRend not "
                   "called).\n",
                   lead, file->rowName);
    return kAmatWriteError;
}

// Checks shared by the two row writers: 0 to go on, else the code.
int checkRow(AmatPutFile* file, const void* row, int rowType) {
    // A null row is refused even when the matrix has rows of length 0.
    if (file == nullptr || row == nullptr) {
        amatNullPointerMessage();
        return kAmatError;
    }
    if (file->stream == nullptr) return notOpenMessage("a matrix row-wise");
    // A non-null rowName is the mark that a row-wise matrix is open: amatPutRinit sets it,
    // amatPutRend clears it.
    if (file->rowName == nullptr) return refuseWithoutRowMatrix(file, "write a row to");
    // Comparing with two codes is enough because amatPutRinit has already reduced the row layouts
    // to realMatrix or doubleMatrix.
    if (file->rowType != rowType) {
        // Rows of the other element type would corrupt the stored matrix.
        amatSetMessage(
            "Not possible to write a row of %s to matrix \"%.400s\" on file \"%.400s\",\nsince the matrix was "
            "started with rows of %s (function amatPutRinit).\n",
            rowType == realMatrix ? "floats" : "doubles", file->rowName, putFileName(file),
            file->rowType == realMatrix ? "floats" : "doubles");
        return kAmatWriteError;
    }
    return 0;
}

int flushRow(AmatPutFile* file) {
    // Pushes the row out of the stdio buffer, so that another reader of the file, or code working
    // on the bare descriptor as amatCutToRowsOnDisk does, finds it in the file and not in this
    // process's memory.
    if (std::fflush(file->stream) != 0) return detail::rowWiseFailure(file);
    return 0;
}

// Appends one row in a fixed order: the elements first, then the rewritten row count in the
// header, then the flush. The count therefore does not announce a row whose elements have not been
// written yet. T and rowType must agree; the two public row writers below see to that.
template <class T>
int putRow(AmatPutFile* file, const T* row, int rowType) {
    if (const int rc = checkRow(file, row, rowType); rc != 0) return rc;
    if (file->format == 0) {
        // Both calls are compiled for both element types, hence the casts; at run time rowType
        // picks the one whose pointer type is really T.
        const int rc = rowType == realMatrix ? detail::amatPutTextRowFloat(file, reinterpret_cast<const float*>(row))
                                             : detail::amatPutTextRowDouble(file, reinterpret_cast<const double*>(row));
        if (rc != 0) return rc;
        // A failed count rewrite is reported: the file would not show the row.
        if (const int rw = detail::amatPutTextRowCount(file); rw != 0) return rw;
        return flushRow(file);
    }
    if (file->format == 1) {
        // A row length of 0 is legal. Such a row writes no bytes and is still counted.
        const std::size_t n = file->rowLength > 0 ? static_cast<std::size_t>(file->rowLength) : 0;
        bool ok = true;
        // Binary elements are stored little-endian. A host of that order writes the caller's row
        // directly; another one swaps a copy, since the row is const and must stay as it is.
        if constexpr (std::endian::native == std::endian::little) {
            ok = n == 0 || std::fwrite(row, sizeof(T), n, file->stream) == n;
        } else {
            std::vector<T> copy(row, row + n);
            detail::swapToLittle(copy.data(), n, sizeof(T));
            ok = n == 0 || std::fwrite(copy.data(), sizeof(T), n, file->stream) == n;
        }
        // The header count is not raised yet, so adding 1 gives the number of the row that failed:
        // with 4 rows stored, 5 is passed.
        if (!ok) return detail::rowFailure(file, file->binHeader[2] + 1);
        // These three move together: the count in the header image, the plain row count and the
        // file position behind the last complete row. For rows of 3 doubles rowEnd grows by 24
        // bytes per row, for 3 floats by 12. They are raised only after the elements were written,
        // and before the header rewrite that needs the new count.
        ++file->binHeader[2];
        ++file->rowCount;
        file->rowEnd += static_cast<AmatFilePosition>(n * sizeof(T));
        if (const int rw = detail::amatPutBinRowCount(file); rw != 0) return rw;
        return flushRow(file);
    }
    amatSetMessage("Error should never occur when writing matrix \"%.400s\" to\nfile \"%.400s\" (file.format = %d)\n",
                   file->rowName, putFileName(file), file->format);
    return kAmatWriteError;
}

}  // namespace

// Resets the handle without looking at its old content, so a handle that is still open has to be
// closed before it is passed in again. On failure it is left reset, with nothing for the caller to
// close.
int amatPutOpen(const char* fileName, int format, int bstruct, const char* className, const char* version,
                const char* description, AmatPutFile* file) {
    if (file == nullptr) {
        amatNullPointerMessage();
        return kAmatError;
    }
    *file = AmatPutFile{};
    file->format = format;
    if (fileName == nullptr || fileName[0] == '\0') {
        file->stream = stdout;
    } else {
        // Binary mode keeps the C library from translating line ends, which on some platforms
        // would change data bytes and shift file positions.
        file->stream = base::platform::openFile(fileName, format == 1 ? "wb" : "w");
        if (file->stream == nullptr) {
            amatSetMessage("Error opening file \"%.400s\": %.400s\n", fileName, writeErrorText());
            return kAmatWriteError;
        }
        file->isFile = 1;
        // The handle keeps its own copy because later messages name the file, when the caller's
        // string may no longer exist.
        file->fileName = detail::copyText(fileName);
        if (file->fileName == nullptr) {
            amatSetMessage(
                "Not possible to allocate enough storage in order to open\nfile \"%.400s\" for writing of "
                "matrices:\n%.400s\n",
                fileName, writeErrorText());
            std::fclose(file->stream);
            *file = AmatPutFile{};
            return kAmatWriteError;
        }
    }
    bool ok = true;
    if (format == 0) ok = std::fputs("#1\n", file->stream) >= 0;
    if (ok && className != nullptr && className[0] != '\0') {
        // The fourth row states the storage layout and is passed on for the non-text formats only;
        // a text file gets the first three. A missing version or description becomes a single
        // blank.
        const char* rows[4] = {className, textOr(version, " "), textOr(description, " "),
                               bstruct != 0 ? "binTrans" : "binNormal"};
        AmatMatrix classMatrix{};
        amatSetMatrix("Aclass", format == 0 ? 3 : 4, 0, charMatrix, rows, &classMatrix);
        // The class matrix goes through the ordinary matrix writer. That works here because the
        // stream is already set and no row-wise matrix is open.
        ok = amatPutMatrixEx(file, classMatrix, nullptr, nullptr, 0, ' ') == 0;
    }
    if (!ok) {
        // This replaces whatever text the matrix writer left, so the caller reads about the class
        // description and not about a matrix it did not pass.
        amatSetMessage("Error writing class description of class \"%.400s\" to\nfile \"%.400s\":\n%.400s\n",
                       className != nullptr ? className : "", fileName != nullptr ? fileName : "",
                       writeErrorText());
        // Standard output is only flushed, never closed.
        const bool isFile = file->isFile != 0;
        if (isFile) {
            std::fclose(file->stream);
        } else {
            std::fflush(file->stream);
        }
        std::free(file->fileName);
        *file = AmatPutFile{};
        return kAmatWriteError;
    }
    // Set last, so the class matrix above is written before the caller's layout choice reaches the
    // handle. amatPutRinit tests this field later.
    file->bstruct = bstruct;
    return 0;
}

// Wraps a stream that the caller keeps owning: closing the handle only flushes it. The name is not
// copied and must stay valid as long as the handle is in use. Since isFile is 0, amatPutRinit
// refuses such a handle and only whole matrices can be written.
int amatPutAttach(std::FILE* stream, const char* name, AmatPutFile* file) {
    if (file == nullptr || stream == nullptr) {
        amatNullPointerMessage();
        return kAmatError;
    }
    *file = AmatPutFile{};
    file->stream = stream;
    file->fileName = const_cast<char*>(name);  // borrowed: isFile 0 keeps it from being freed
    return 0;
}

// All whole-matrix calls end here. The order of the checks matters: the handle, then the stream,
// then an open row-wise matrix, and only then the type that selects the record writer. Description
// and row comments reach text output only, and pad only binary character matrices.
int amatPutMatrixEx(AmatPutFile* file, AmatMatrix matrix, const char* description, const char* const* rowComments,
                    int commentColumn, char pad) {
    if (file == nullptr) {
        amatNullPointerMessage();
        return kAmatError;
    }
    // The substitute is for messages only; the record writers receive matrix.name as it came.
    const char* name = matrix.name != nullptr ? matrix.name : "";
    if (file->stream == nullptr) {
        amatSetMessage("Error when writing matrix \"%.400s(%d,%d)\" to file \"%.400s\":\n%s\n", name, matrix.nrow,
                       matrix.ncol, putFileName(file), "The matrix file is not open (no output stream).");
        return kAmatWriteError;
    }
    // A whole matrix would stand between the rows of the open row-wise one.
    if (file->rowName != nullptr) {
        // Large enough for two names cut to 400 characters each, the fixed words and the two
        // dimensions.
        char lead[1100];
        base::sprintfC(lead, sizeof lead, "Error when writing matrix \"%.400s(%d,%d)\" to file \"%.400s\":\n",
                         name, matrix.nrow, matrix.ncol, putFileName(file));
        return refuseWhileRowMatrix(file, lead);
    }
    // A format other than 0 takes the binary branch here, whereas the row-wise functions test for
    // 1 explicitly.
    const bool text = file->format == 0;
    switch (matrix.type) {
        case voidMatrix:
            amatSetMessage(
                "Error when writing matrix \"%.400s(%d,%d)\" to file \"%.400s\":\nThe datatype of the matrix is not "
                "specified (matrix.type = voidMatrix).\n",
                name, matrix.nrow, matrix.ncol, putFileName(file));
            return kAmatWriteError;
        case integerMatrix:
            return text ? detail::amatPutTextInt(file, matrix.name, matrix.nrow, matrix.ncol,
                                                 static_cast<const std::int32_t*>(matrix.data), description,
                                                 rowComments, commentColumn)
                        : detail::amatPutBinInt(file, matrix.name, matrix.nrow, matrix.ncol,
                                                static_cast<const std::int32_t*>(matrix.data));
        case charMatrix:
            return text ? detail::amatPutTextChar(file, matrix.name, matrix.nrow, matrix.ncol,
                                                  static_cast<const char* const*>(matrix.data), description)
                        : detail::amatPutBinChar(file, matrix.name, matrix.nrow, matrix.ncol,
                                                 static_cast<const char* const*>(matrix.data), pad);
        // The record writers take the plain and the row-wise layout alike.
        case realMatrix:
        case realRowMatrix:
            return text ? detail::amatPutTextFloatMatrix(file, matrix, description, rowComments, commentColumn)
                        : detail::amatPutBinFloatMatrix(file, matrix);
        case doubleMatrix:
        case doubleRowMatrix:
            return text ? detail::amatPutTextDoubleMatrix(file, matrix, description, rowComments, commentColumn)
                        : detail::amatPutBinDoubleMatrix(file, matrix);
        default:
            amatSetMessage(
                "Error should never occur when writing matrix \"%.400s(%d,%d)\" to\nfile \"%.400s\" (matrix.type = "
                "%d)\n",
                name, matrix.nrow, matrix.ncol, putFileName(file), matrix.type);
            return kAmatWriteError;
    }
}

int amatPutMatrixComment(AmatPutFile* file, AmatMatrix matrix, const char* description,
                         const char* const* rowComments, int commentColumn) {
    return amatPutMatrixEx(file, matrix, description, rowComments, commentColumn, ' ');
}

int amatPutMatrix(AmatPutFile* file, AmatMatrix matrix) {
    return amatPutMatrixEx(file, matrix, nullptr, nullptr, 0, ' ');
}

int amatPutMatrixPad(AmatPutFile* file, AmatMatrix matrix, char pad) {
    return amatPutMatrixEx(file, matrix, nullptr, nullptr, 0, pad);
}

// Starts a matrix whose number of rows is not known yet: declares it with 0 rows and leaves it
// open for amatPutRfloat or amatPutRdouble until amatPutRend. The checks come before the first
// change to the handle, so a refused call leaves an already open row-wise matrix intact.
int amatPutRinit(AmatPutFile* file, const char* name, int rowLength, int type) {
    if (file == nullptr || name == nullptr) {
        amatNullPointerMessage();
        return kAmatError;
    }
    // The header is rewritten in place: only a file of the handle's own will do.
    if (file->isFile == 0 || file->stream == nullptr) {
        amatSetMessage("%s", "Not possible to use functions amatPutRxxx, in order to write\n");
        return kAmatWriteError;
    }
    int rowType = 0;
    // The row layouts describe how a matrix lies in memory, which makes no difference for rows
    // handed over one by one. A matrix started with realRowMatrix therefore takes float rows just
    // like one started with realMatrix.
    if (type == realMatrix || type == realRowMatrix) {
        rowType = realMatrix;
    } else if (type == doubleMatrix || type == doubleRowMatrix) {
        rowType = doubleMatrix;
    } else {
        amatSetMessage(
            "Wrong argument \"type\" (= %d) in function amatPutRinit,\nwhen initializing writing of matrix "
            "\"%.400s\" to file \"%.400s\".\n(type = realMatrix or doubleMatrix required).\n",
            type, name, putFileName(file));
        return kAmatWriteError;
    }
    // Rows can only be appended if the elements of a row lie next to each other in the file. Rows
    // (1,2,3) and (4,5,6) are then stored as 1 2 3 4 5 6; stored by columns they would be 1 4 2 5
    // 3 6, and each new row would have to be spread over the data already written.
    if (file->bstruct != 1) {
        amatSetMessage(
            "In order to write matrix \"%.400s\" row-wise to file \"%.400s\",\nthe file has to be opened with "
            "\"bstruct = binTrans\" and not\nwith \"bstruct = binNormal\" (function amatPutOpen).\n",
            name, putFileName(file));
        return kAmatWriteError;
    }
    if (rowLength < 0) {
        amatSetMessage(
            "Wrong argument \"rowLength\" (= %d) in function amatPutRinit,\nwhen initializing writing of matrix "
            "\"%.400s\" to file \"%.400s\".\n(rowLength >= 0 required).\n",
            rowLength, name, putFileName(file));
        return kAmatWriteError;
    }
    // One row-wise matrix at a time: a second would overwrite the first's header position.
    if (file->rowName != nullptr) {
        // This lead stops in mid-sentence after "since"; refuseWhileRowMatrix completes it with
        // the name of the matrix that is still open.
        char lead[1100];
        base::sprintfC(lead, sizeof lead,
                         "Not possible to start writing matrix \"%.400s\" row-wise to file \"%.400s\",\nsince ",
                         name, putFileName(file));
        return refuseWhileRowMatrix(file, lead);
    }
    // Set before the header is written, because the header writers get nothing but the handle and
    // must find the name, type and length there.
    file->rowName = detail::copyText(name);
    if (file->rowName == nullptr) {
        amatSetMessage(
            "Not possible to allocate enough storage in order to open\nfile \"%.400s\" for writing of matrix "
            "\"%.400s\":\n%.400s\n",
            putFileName(file), name, writeErrorText());
        return kAmatWriteError;
    }
    file->rowType = rowType;
    file->rowLength = rowLength;
    file->rowCount = 0;
    int rc = 0;
    if (file->format == 0) {
        rc = detail::amatPutTextRowHeader(file);
    } else if (file->format == 1) {
        rc = detail::amatPutBinRowHeader(file);
    } else {
        amatSetMessage(
            "Error should never occur when writing matrix \"%.400s\" to\nfile \"%.400s\" (file.format = %d)\n", name,
            putFileName(file), file->format);
        rc = kAmatWriteError;
    }
    // Puts the declaration into the file at once, so a matrix that has not received a row yet is
    // already visible there.
    if (rc == 0 && std::fflush(file->stream) != 0) rc = detail::rowWiseFailure(file);
    if (rc != 0) {
        // Without its declaration the matrix cannot take rows.
        std::free(file->rowName);
        // Clearing the mark also lets the handle accept other matrices again; otherwise
        // amatPutMatrixEx would keep refusing them.
        file->rowName = nullptr;
    }
    return rc;
}

// Reads rowLength elements from row, the length given to amatPutRinit. The number actually present
// cannot be checked here, so it is up to the caller.
int amatPutRfloat(AmatPutFile* file, const float* row) { return putRow(file, row, realMatrix); }

int amatPutRdouble(AmatPutFile* file, const double* row) { return putRow(file, row, doubleMatrix); }

// A null handle or one without a stream counts as success, so the call is harmless after
// amatPutClose. An open file without a row-wise matrix is an error.
int amatPutRend(AmatPutFile* file) {
    if (file == nullptr || file->stream == nullptr) return 0;
    if (file->rowName == nullptr) return refuseWithoutRowMatrix(file, "end writing row-wise to");
    int rc = 0;
    if (file->format == 0) {
        // In text form a line end closes the data before the count in the header is rewritten for
        // the last time.
        if (std::fputc('\n', file->stream) == EOF) {
            rc = detail::rowWiseFailure(file);
        } else {
            rc = detail::amatPutTextRowCount(file);
        }
    } else {
        rc = detail::amatPutBinRowCount(file);
    }
    // Flushes only if the steps before went well, so the first failure keeps its message.
    if (rc == 0 && std::fflush(file->stream) != 0) rc = detail::rowWiseFailure(file);
    // Done on failure too: the matrix counts as ended either way, and the handle takes no more
    // rows for it.
    std::free(file->rowName);
    file->rowName = nullptr;
    return rc;
}

// Takes a snapshot of the row-wise matrix from which amatCutToRowsOnDisk can work without the
// handle or any formatting, as a signal handler needs. It describes the rows complete at this
// moment, so it has to be taken again after further rows. The caller's state is assigned only at
// the end and stays unchanged on failure.
int amatPutRowsOnDisk(const AmatPutFile* file, AmatRowsOnDisk* state) {
    if (file == nullptr || state == nullptr) {
        amatNullPointerMessage();
        return kAmatError;
    }
    // Not being in the middle of a row-wise matrix is reported by the code alone, with no text in
    // the message buffer.
    if (file->stream == nullptr || file->rowName == nullptr) return kAmatWriteError;
    AmatRowsOnDisk s;
    s.fd = base::platform::fileDescriptor(file->stream);
    s.headerPos = file->headerPos;
    s.length = file->rowEnd;
    s.rows = file->rowCount;
    if (s.fd < 0) return kAmatWriteError;
    if (file->format == 1) {
        detail::amatBinRowHeaderBytes(file, s.header);
        s.headerLength = 20;
    } else {
        // Blank-padded over what a longer count left; within the room the header keeps.
        char text[sizeof s.header];
        // Formats more than is needed and keeps the first 24 characters: for 12 rows of length 3,
        // "(12,3)" takes 6 of them and padding the other 18.
        base::sprintfC(text, sizeof text, "(%d,%d)%*s", file->rowCount, file->rowLength, 24, "");
        s.headerLength = 24;
        std::memcpy(s.header, text, static_cast<std::size_t>(s.headerLength));
    }
    *state = s;
    return 0;
}

// Uses only the prepared values, and returns plain 0 or 1, not a library code. The snapshot holds
// a descriptor number, which the system may give to another file once the stream is closed, so it
// must not be used after amatPutClose.
int amatCutToRowsOnDisk(const AmatRowsOnDisk* state) {
    if (state == nullptr || state->fd < 0) return 1;
    return base::platform::cutFileInSignal(state->fd, state->header, static_cast<std::size_t>(state->headerLength),
                                           state->headerPos, state->length)
               ? 0
               : 1;
}

// Returns nothing, so a failed close shows only in the message buffer. A row-wise matrix still
// open is dropped without the closing steps of amatPutRend; its name is released.
void amatPutClose(AmatPutFile* file) {
    if (file == nullptr || file->stream == nullptr) return;
    (void)releaseStream(file, true);
}

// Opens, writes one matrix without a class description and closes. As in amatPutOpen, a null or
// empty file name means standard output. Whatever the failure, the caller gets kAmatWriteError.
int amatWriteFile(const char* fileName, int format, AmatMatrix matrix) {
    AmatPutFile file{};
    if (amatPutOpen(fileName, format, 0, nullptr, nullptr, nullptr, &file) != 0) return kAmatWriteError;
    const int rc = amatPutMatrixEx(&file, matrix, nullptr, nullptr, 0, ' ');
    // A failure text of the matrix stays; a close failure only speaks when all else went well.
    const bool closed = releaseStream(&file, rc == 0);
    return (rc != 0 || !closed) ? kAmatWriteError : 0;
}

// Writes the optional class description and then the items in order, stopping at the first
// failure. Matrices written before it stay in the file, which is closed on that path too.
int amatWriteFileList(const char* fileName, int format, const char* className, const char* version,
                      const char* description, const AmatWriteItem* items, int count) {
    AmatPutFile file{};
    if (amatPutOpen(fileName, format, 0, className, version, description, &file) != 0) return kAmatWriteError;
    int rc = 0;
    // Null items are an error only when count is positive; with a count of 0 the file just gets
    // its opening part. The rc set here also keeps the loop below from touching items.
    if (count > 0 && items == nullptr) {
        amatNullPointerMessage();
        rc = kAmatError;
    }
    for (int k = 0; rc == 0 && k < count; ++k) {
        const AmatWriteItem& item = items[k];
        if (item.matrix == nullptr) {
            amatNullPointerMessage();
            rc = kAmatError;
            break;
        }
        rc = amatPutMatrixEx(&file, *item.matrix, item.description, item.rowComments, item.commentColumn, ' ');
    }
    // The stream is released even after a failure, but only a fully successful run lets a close
    // error write its own text.
    const bool closed = releaseStream(&file, rc == 0);
    return (rc != 0 || !closed) ? kAmatWriteError : 0;
}

}  // namespace matfiles
