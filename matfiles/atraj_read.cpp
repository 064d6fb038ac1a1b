// Reading trajectory files (class "Atrajectory" versions 1.1 and 1.0, or a
// plain numeric matrix file), and following a file that keeps growing.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "matfiles/amat_impl.h"
#include "matfiles/atraj.h"
#include "matfiles/atraj_impl.h"

namespace matfiles {

namespace {

using detail::atrajSetMessage;

// Owns the open read handle and the trajectory until the read succeeds.
struct ReadState {
    // Borrowed from the caller, for the error messages.
    const char* fileName;
    AmatGetFile file{};
    Atrajectory* traj = nullptr;
    // Runs on each early return of atrajRead, so the helpers just return false and leave the
    // clean-up to it. On success atrajRead has set traj to null before, and has emptied file if an
    // update handle took it over.
    ~ReadState() {
        amatGetClose(&file);
        atrajDelete(traj);
    }
};

// Replaces a record's name with an owned copy; false without memory.
bool ownName(AmatMatrix& m, const char* name) {
    // The old name is overwritten, not freed: the caller has released it already or it was a
    // literal.
    char* copy = detail::atrajOwnedText(name);
    if (copy == nullptr) {
        detail::atrajStorageMessage();
        return false;
    }
    m.name = copy;
    return true;
}

// Reads the next matrix, which must carry the name (null: any name), into a
// new record of the type; the record owns its name afterwards.
bool readMatrix(AmatGetFile& file, AmatMatrix& out, const char* name, int type) {
    // Name and type are filled in beforehand as the request to amatGetNext. The output record is
    // written at the very end, so a failed read leaves it unchanged.
    AmatMatrix m;
    m.name = name;
    m.type = type;
    if (amatGetNext(&file, &m) != 0) return false;
    if (name != nullptr && !ownName(m, name)) {
        // The name still points to the caller's text here, which must not be freed with the
        // record.
        m.name = nullptr;
        amatFreeMatrix(&m);
        return false;
    }
    out = m;
    return true;
}

// Puts the read matrix in place of the trajectory's empty one.
void replace(AmatMatrix& slot, AmatMatrix& m) {
    // Frees the old record with its name, then clears the source so that the data has a single
    // owner. readVersion11 uses the same local record again for its next matrix.
    amatFreeMatrix(&slot);
    slot = m;
    m = AmatMatrix{};
}

// The shape a data matrix needs: at least 2 columns (abscissa and a signal)
// when it is the whole trajectory, and a row when it is the last one. A
// matrix without rows has a declared column count that no data in the file
// back; believed, it could ask for any amount of storage for names and
// dataInfo.
bool usableData(const ReadState& st, const AmatMatrix& m, bool whole) {
    const char* name = m.name != nullptr ? m.name : "";
    // Version 1.1 passes false for whole: its columns are checked against dataInfo later, in
    // checkColumns.
    if (whole && m.ncol < 2) {
        atrajSetMessage(
            "Error when reading numeric matrix \"%.400s(%d,%d)\" from file \"%.400s\",\n"
            "because the matrix for a trajectory object must have at least\n2 columns.\n",
            name, m.nrow, m.ncol, st.fileName);
        return false;
    }
    if (m.nrow < 1) {
        atrajSetMessage(
            "Error when reading matrix \"%.400s(%d,%d)\" from file \"%.400s\",\n"
            "because the last data matrix of a trajectory must have at least one row.\n",
            name, m.nrow, m.ncol, st.fileName);
        return false;
    }
    return true;
}

// Every signal is column i of data_1, linear, not defined outside the range.
bool defaultDataInfo(Atrajectory& traj, int n) {
    // Four blocks of n ints, one per column. For n = 3 they are 1 1 1, 1 2 3, 0 0 0 and -1 -1 -1,
    // so the signal with index 2 is column 3 of data_1. Both callers pass the column count of a
    // matrix that passed usableData, so n is at least 2.
    auto* info = static_cast<int*>(std::malloc(sizeof(int) * 4 * static_cast<std::size_t>(n)));
    if (info == nullptr) {
        detail::atrajStorageMessage();
        return false;
    }
    for (int i = 0; i < n; ++i) {
        info[i] = 1;
        info[n + i] = i + 1;
        info[2 * n + i] = 0;
        info[3 * n + i] = -1;
    }
    // The old array goes after the new one exists, and the record keeps the name and type it got
    // from atrajInit.
    std::free(traj.dataInfo.data);
    traj.dataInfo.data = info;
    traj.dataInfo.nrow = n;
    traj.dataInfo.ncol = 4;
    return true;
}

// Makes m data_1 of the trajectory, named "data_1".
bool adoptSingleData(Atrajectory& traj, AmatMatrix& m) {
    // readMatrix made the name an owned copy, so it can be freed although the field is const. It
    // is set to null at once, or amatFreeMatrix would free it again if the new name cannot be
    // allocated.
    std::free(const_cast<char*>(m.name));
    m.name = nullptr;
    if (!ownName(m, "data_1")) {
        amatFreeMatrix(&m);
        return false;
    }
    try {
        // From here the trajectory's vector owns the matrix. The function releases it on its
        // failure paths too, so callers must not free or use m afterwards; they save the column
        // count before the call.
        traj.data.assign(1, m);
    } catch (const std::bad_alloc&) {
        amatFreeMatrix(&m);
        detail::atrajStorageMessage();
        return false;
    }
    traj.nData = 1;
    return true;
}

// Reads the first matrix of the file, whatever its name, as the whole trajectory. The file holds
// no signal names, so they are generated, one for each column.
bool readNoClass(ReadState& st, int type) {
    Atrajectory& traj = *st.traj;
    AmatMatrix m;
    if (!readMatrix(st.file, m, nullptr, type)) return false;
    if (!usableData(st, m, true)) {
        amatFreeMatrix(&m);
        return false;
    }
    // Taken over as the trajectory's name now, because adoptSingleData frees this text and renames
    // the matrix to "data_1".
    traj.name = m.name != nullptr ? m.name : "";
    const int ncol = m.ncol;
    if (!adoptSingleData(traj, m)) return false;
    char** names = amatTextGen("col_", ncol);
    if (names == nullptr) return false;
    int longest = 0;
    // The column count of a text matrix is set to the length of its longest row.
    for (int i = 0; i < ncol; ++i) longest = std::max(longest, static_cast<int>(std::strlen(names[i])));
    std::free(traj.names.data);
    traj.names.data = names;
    traj.names.nrow = ncol;
    traj.names.ncol = longest;
    return defaultDataInfo(traj, ncol);
}

// Expects the matrices "names" and "data" in this order. There are no descriptions and no dataInfo
// to read; the defaults take their place.
bool readVersion10(ReadState& st, int type) {
    Atrajectory& traj = *st.traj;
    AmatMatrix names;
    if (!readMatrix(st.file, names, "names", charMatrix)) return false;
    // The file calls this matrix "names", while the trajectory's record is called "name" as in
    // version 1.1, so the name is exchanged.
    std::free(const_cast<char*>(names.name));
    names.name = nullptr;
    if (!ownName(names, "name")) {
        amatFreeMatrix(&names);
        return false;
    }
    replace(traj.names, names);
    AmatMatrix data;
    if (!readMatrix(st.file, data, "data", type)) return false;
    if (!usableData(st, data, true)) {
        amatFreeMatrix(&data);
        return false;
    }
    const int ncol = data.ncol;
    return adoptSingleData(traj, data) && defaultDataInfo(traj, ncol);
}

// Checks columns 1, 3 and 4. Column 2 has to wait for checkColumns, since the sizes of the data
// matrices are not known before they are read.
bool checkDataInfo(const ReadState& st) {
    const Atrajectory& traj = *st.traj;
    const AmatMatrix& info = traj.dataInfo;
    // Four columns are read below for every row.
    if (info.ncol < 4) {
        atrajSetMessage(
            "Error when reading matrix \"dataInfo(%d,%d)\" from file \"%.400s\",\n"
            "because it must have 4 columns.\n",
            info.nrow, info.ncol, st.fileName);
        return false;
    }
    for (int i = 0; i < info.nrow; ++i) {
        const int j = detail::atrajInfo(traj, i, 1);
        // Just the first signal may have 0, which marks the abscissa; the others need a matrix
        // number from 1 up. checkColumns relies on this when it takes matrix j - 1.
        if (j < (i == 0 ? 0 : 1)) {
            atrajSetMessage(
                "Error when reading matrix \"dataInfo(%d,%d)\" from file \"%.400s\",\n"
                "because element (%d,1) = %d, is not valid.\n",
                info.nrow, info.ncol, st.fileName, i + 1, j);
            return false;
        }
        const int interpolation = detail::atrajInfo(traj, i, 3);
        if (interpolation < 0 || interpolation > 4) {
            atrajSetMessage(
                "Error when reading matrix \"dataInfo(%d,%d)\" from file \"%.400s\",\n"
                "because element dataInfo(%d,3) = %d (= interpolation method)\nmust be in the range 0..%d.\n",
                info.nrow, info.ncol, st.fileName, i + 1, interpolation, 4);
            return false;
        }
        const int extrapolation = detail::atrajInfo(traj, i, 4);
        if (extrapolation < -1 || extrapolation > 1) {
            atrajSetMessage(
                "Error when reading matrix \"dataInfo(%d,%d)\" from file \"%.400s\",\n"
                "because element dataInfo(%d,4) = %d (= extrapolation method)\nhas to be in the range -1..%d.\n",
                info.nrow, info.ncol, st.fileName, i + 1, extrapolation, 1);
            return false;
        }
    }
    return true;
}

// Runs after the data matrices are read and keeps later column accesses inside them. A column of
// -3 is fine in a matrix with 5 columns, as the sign just negates the signal; -6 and 0 are
// refused.
bool checkColumns(const ReadState& st) {
    const Atrajectory& traj = *st.traj;
    const AmatMatrix& info = traj.dataInfo;
    // Starts at 1 because row 0 may belong to the abscissa, which has no matrix number to index
    // with.
    for (int i = 1; i < info.nrow; ++i) {
        const int j = detail::atrajInfo(traj, i, 1);
        const int k = detail::atrajInfo(traj, i, 2);
        // j is in range: checkDataInfo made it at least 1, and the number of matrices is the
        // largest j found.
        const AmatMatrix& d = traj.data[static_cast<std::size_t>(j - 1)];
        const int column = detail::atrajColumnOf(k);
        if (k == 0 || column > d.ncol) {
            atrajSetMessage(
                "Error when reading matrix \"dataInfo(%d,%d)\" from file \"%.400s\",\n"
                "because element (%d,1:2) = [%d, %d] references a column of\n"
                "matrix \"data_%d(%d,%d)\" which is outside of the\nmatrix column range\n",
                info.nrow, info.ncol, st.fileName, i + 1, j, column, j, d.nrow, d.ncol);
            return false;
        }
    }
    return true;
}

// Reads name, description, dataInfo and then data_1, data_2 and so on, in the order they have in
// the file. Each check comes before the step that depends on it. follow tells the caller whether
// the handle is to take over the open file.
bool readVersion11(ReadState& st, AtrajDataType type, AtrajUpdateHandle* update, bool& follow) {
    Atrajectory& traj = *st.traj;
    AmatMatrix m;
    if (!readMatrix(st.file, m, "name", charMatrix)) return false;
    replace(traj.names, m);
    // The abscissa and at least one signal.
    if (traj.names.nrow < 2) {
        atrajSetMessage(
            "Error when reading a trajectory object from file \"%.400s\",\n"
            "because matrix \"name\" does not have at least 2 rows.\n",
            st.fileName);
        return false;
    }
    const int n = traj.names.nrow;
    if (!readMatrix(st.file, m, "description", charMatrix)) return false;
    replace(traj.descriptions, m);
    // No rows at all is allowed and means that the signals have no descriptions.
    if (traj.descriptions.nrow > 0 && traj.descriptions.nrow != n) {
        atrajSetMessage(
            "Error when reading matrix \"description(%d,%d)\" from file \"%.400s\",\n"
            "because the number of rows is different to matrix \"name\" (= %d rows).\n",
            traj.descriptions.nrow, traj.descriptions.ncol, st.fileName, n);
        return false;
    }
    if (!readMatrix(st.file, m, "dataInfo", integerMatrix)) return false;
    replace(traj.dataInfo, m);
    if (traj.dataInfo.nrow != n) {
        atrajSetMessage(
            "Error when reading matrix \"dataInfo(%d,%d)\" from file \"%.400s\",\n"
            "because the number of rows is different to matrix \"name\" (= %d rows).\n",
            traj.dataInfo.nrow, traj.dataInfo.ncol, st.fileName, n);
        return false;
    }
    if (!checkDataInfo(st)) return false;

    // The file does not state the number of data matrices; it is the largest entry in column 1.
    // Entries 0, 1, 2, 2 give nData = 2 and widest = 2, which the message shows as row 3. With at
    // least 2 rows and entries from 1 up after the first, nData is at least 1, so data[0] exists
    // below.
    int nData = 0;
    int widest = 0;
    for (int i = 0; i < n; ++i) {
        const int j = detail::atrajInfo(traj, i, 1);
        if (j > nData) {
            nData = j;
            widest = i;
        }
    }
    // Every data matrix takes some bytes of the file: a count the rest of the
    // file cannot hold is refused before storage for that many is made.
    const std::int64_t left = detail::remainingBytes(st.file.stream);
    const std::int64_t leastBytes =
        st.file.FileFormat == 1 ? detail::kLeastBinMatrixBytes : detail::kLeastTextMatrixBytes;
    // A negative value means that the rest of the file could not be measured, and the check is
    // skipped. The product is formed in 64 bits, where an int count does not overflow it.
    if (left >= 0 && static_cast<std::int64_t>(nData) * leastBytes > left) {
        atrajSetMessage(
            "Error when reading matrix \"dataInfo(%d,%d)\" from file \"%.400s\",\n"
            "because element (%d,1) = %d, is not valid\n(the file cannot hold that many data matrices).\n",
            traj.dataInfo.nrow, traj.dataInfo.ncol, st.fileName, widest + 1, nData);
        return false;
    }
    if (atrajResize(&traj, nData, type) != 0) return false;
    const int matrixType = traj.data[0].type;
    // Following a growing file needs row-wise storage; with column-wise data the update handle
    // stays closed.
    follow = update != nullptr && (matrixType == realRowMatrix || matrixType == doubleRowMatrix);
    for (int i = 0; i < nData; ++i) {
        AmatMatrix& d = traj.data[static_cast<std::size_t>(i)];
        const bool last = i == nData - 1;
        // The positions just before and just after the last matrix are what atrajUpdateRead needs
        // to come back for added rows.
        if (last && follow) update->beforeLast = std::ftell(st.file.stream);
        // The record already carries its expected name and type from atrajResize.
        if (amatGetNext(&st.file, &d) != 0) return false;
        if (last && follow) update->afterLast = std::ftell(st.file.stream);
        // Just the last matrix must have a row; earlier ones may be empty.
        if (last && !usableData(st, d, false)) return false;
    }
    // ftell gives -1 on failure. Without both positions later updates could not work, so the read
    // fails here.
    if (follow && (update->beforeLast < 0 || update->afterLast < 0)) {
        atrajSetMessage("Not possible to get the position in file \"%.400s\".\n", st.fileName);
        return false;
    }
    return checkColumns(st);
}

// The abscissa may stay equal (a discontinuity) but never decrease.
bool checkAbscissa(const ReadState& st) {
    const Atrajectory& traj = *st.traj;
    for (int m = 0; m < traj.nData; ++m) {
        const AmatMatrix& d = traj.data[static_cast<std::size_t>(m)];
        // Without a column there is no abscissa to compare.
        if (d.ncol < 1) continue;
        for (int r = 1; r < d.nrow; ++r) {
            const double before = atrajElement(&traj, m, r - 1, 0);
            const double now = atrajElement(&traj, m, r, 0);
            // The abscissas 0, 1, 1, 2 pass, with a discontinuity at 1, while 0, 1, 0.5 fail at r
            // = 2.
            if (now < before) {
                atrajSetMessage(
                    "Error when reading matrix \"data_%d (%d,%d)\" from file \"%.400s\",\n"
                    "because abscissa values are not strict monotonically increasing\n"
                    "((%d,1) = %.16g < (%d,1) = %.16g).\n",
                    m + 1, d.nrow, d.ncol, st.fileName, r, now, r - 1, before);
                return false;
            }
        }
    }
    return true;
}

}  // namespace

// Opens the file, picks the reader that fits its class and version, checks the abscissas and then
// hands out the trajectory, which the caller owns. Null means failure. The update handle is filled
// at the very end, so after a failure it is closed and atrajUpdateRead on it gives 0.
Atrajectory* atrajRead(const char* fileName, AtrajDataType type, AtrajUpdateHandle* update) {
    if (update != nullptr) {
        // Closes what the handle followed before, even if this read fails later.
        atrajUpdateClose(update);
        update->beforeLast = 0;
        update->afterLast = 0;
    }
    if (fileName == nullptr) {
        atrajNullPointerMessage();
        return nullptr;
    }
    const int matrixType = atrajMatrixType(type);
    if (matrixType == voidMatrix) {
        atrajSetMessage("Input argument %.400s=%d of function %.400s must be in the range 0..3.\n", "type",
                        static_cast<int>(type), "atrajRead");
        return nullptr;
    }
    ReadState st{fileName};
    st.traj = new (std::nothrow) Atrajectory{};
    if (st.traj == nullptr) {
        detail::atrajStorageMessage();
        return nullptr;
    }
    // No data matrices yet: their number comes from the file, and atrajResize demands that there
    // are none before it.
    if (atrajInit(st.traj, 0, type) != 0) return nullptr;

    // Only a version 1.1 file with row-wise data is followed by the handle.
    bool follow = false;
    const int rc = amatGetOpen(fileName, "Atrajectory", nullptr, &st.file);
    if (rc == 1) {
        // The first matrix holds no text: a plain numeric file without class.
        if (amatGetOpen(fileName, "NoClass", "", &st.file) != 0) return nullptr;
        if (!readNoClass(st, matrixType)) return nullptr;
    } else if (rc != 0) {
        return nullptr;
    } else {
        char* version = amatDetachVersion(&st.file);
        // Copied into a string so that the detached text can be freed before the comparisons and
        // the message.
        const std::string v = version != nullptr ? version : "";
        std::free(version);
        if (v != "1.0" && v != "1.1") {
            atrajSetMessage(
                "Error when reading a trajectory object from file \"%.400s\",\n"
                "because the version number (= %.400s) is not 1.0 or 1.1.\n",
                fileName, v.c_str());
            return nullptr;
        }
        char* description = amatDetachDescription(&st.file);
        // The description in the file's class record becomes the trajectory's name.
        st.traj->name = description != nullptr ? description : "";
        std::free(description);
        if (!(v == "1.0" ? readVersion10(st, matrixType) : readVersion11(st, type, update, follow))) {
            return nullptr;
        }
    }
    if (!checkAbscissa(st)) return nullptr;

    Atrajectory* traj = st.traj;
    // Takes the trajectory away from the state, whose destructor would delete it on return.
    st.traj = nullptr;
    if (follow) {
        // The open stream moves to the handle, and the state's copy is emptied so that its
        // destructor does not close it. The handle just borrows the trajectory: closing it does
        // not delete the object, and the object must exist as long as the handle is used.
        update->file = st.file;
        st.file = AmatGetFile{};
        update->traj = traj;
    }
    return traj;
}

// Without a handle the file is closed when the read returns.
Atrajectory* atrajReadFile(const char* fileName, AtrajDataType type) {
    return atrajRead(fileName, type, nullptr);
}

// Returns the number of rows added since the last call. 0 means nothing new, a handle that follows
// nothing, or a failure. The trajectory's last matrix grows in place.
int atrajUpdateRead(AtrajUpdateHandle* handle) {
    if (handle == nullptr || handle->file.stream == nullptr || handle->traj == nullptr) return 0;
    Atrajectory& traj = *handle->traj;
    if (traj.nData < 1) return 0;
    AmatMatrix& last = traj.data[static_cast<std::size_t>(traj.nData - 1)];
    const int before = last.nrow;
    std::FILE* stream = handle->file.stream;
    std::fflush(stream);
    // The read goes back to the start of the last matrix, while the position passed along says
    // where the rows read so far end.
    if (std::fseek(stream, handle->beforeLast, SEEK_SET) != 0) return 0;
    const AmatFilePosition from = handle->afterLast;
    // Results from 4 up end the following of the file; lower ones keep the handle open for the
    // next call.
    if (amatGetMatrixUpdate(&handle->file, &last, voidMatrix, &from) >= 4) {
        atrajUpdateClose(handle);
        // Done after a failure as well, since the rows may have been moved before it happened.
        detail::atrajEvalRepoint(traj);
        return 0;
    }
    // The rows may have moved: an evaluation set up on them follows.
    detail::atrajEvalRepoint(traj);
    const long end = std::ftell(stream);
    if (end < 0) {
        // Without a position the next call could not continue, so following stops; the rows read
        // this time still count.
        atrajUpdateClose(handle);
    } else {
        // The next call continues behind the rows just read.
        handle->afterLast = end;
    }
    // With 100 rows before and 112 now the result is 12.
    return last.nrow - before;
}

// Leaves the trajectory alone and may be called again: the stream is closed just when there is
// one.
void atrajUpdateClose(AtrajUpdateHandle* handle) {
    if (handle == nullptr) return;
    if (handle->file.stream != nullptr) amatGetClose(&handle->file);
    handle->traj = nullptr;
}

}  // namespace matfiles
