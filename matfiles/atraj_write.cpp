// Writing trajectory files: class "Atrajectory" version "1.1" with the
// matrices name, description, dataInfo and data_1 .. data_nData, of which one
// may be written row by row while a run goes on.

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "matfiles/atraj.h"
#include "matfiles/atraj_impl.h"

namespace matfiles {

namespace {

// The comment in front of "dataInfo" is part of the file format.
constexpr std::string_view kDataInfoComment[] = {
    "",
    "# Matrix with 4 columns defining the data of the signals:",
    "#",
    "# dataInfo(i,1)=    j: name i data is stored in matrix \"data_j\".",
    "#                      (1,1)=0, means that name(1) is used as abscissa",
    "#                      for ALL data matrices!",
    "#",
    "# dataInfo(i,2)=    k: name i data is stored in column abs(k) of matrix",
    "#                      data_j with sign(k) used as sign.",
    "#",
    "# dataInfo(i,3)=    0: Linear interpolation of the column data",
    "#              = 1..4: Piecewise convex hermite spline interpolation",
    "#                      of the column data. Curve is differentiable upto",
    "#                      order 1..4. The spline is defined by a polygon.",
    "#                      It touches the polygon in the middle of every segment",
    "#                      and at the beginning and final point. Between such",
    "#                      points the spline is convex. The polygon is also the",
    "#                      convex envelope of the spline.",
    "#",
    "# dataInfo(i,4)=   -1: name i is not defined outside of the defined time range",
    "#              =    0: Keep first/last value outside of time range",
    "#              =    1: Linear interpolation through first/last two points outside",
    "#                      of time range.",
    "#",
};

std::string dataInfoComment() {
    std::string s;
    for (std::size_t i = 0; i < std::size(kDataInfoComment); ++i) {
        if (i > 0) s += '\n';
        s += kDataInfoComment[i];
    }
    return s;
}

// Releases the elements of a data matrix; it keeps its name and is left
// without rows and type.
void releaseData(AmatMatrix& m) {
    const char* name = m.name;
    m.name = nullptr;
    amatFreeMatrix(&m);
    m.name = name;
}

}  // namespace

int atrajWrite(const char* fileName, const Atrajectory* traj, int r, int format, AmatPutFile* file) {
    if (traj == nullptr || file == nullptr) return atrajNullPointerMessage();
    const char* description = traj->name.empty() ? nullptr : traj->name.c_str();
    if (amatPutOpen(fileName, format, r >= 0 ? 1 : 0, "Atrajectory", "1.1", description, file) != 0) {
        return kAtrajFailed;
    }
    // One row comment per dataInfo row: the signal's name, or nothing when the
    // names do not reach that far.
    std::vector<const char*> rowNames(static_cast<std::size_t>(traj->dataInfo.nrow > 0 ? traj->dataInfo.nrow : 0),
                                      "");
    for (std::size_t i = 0; i < rowNames.size(); ++i) {
        const char* n = atrajSignalName(traj, static_cast<int>(i));
        if (n != nullptr) rowNames[i] = n;
    }
    const std::string comment = dataInfoComment();
    bool ok = amatPutMatrix(file, traj->names) == 0 && amatPutMatrix(file, traj->descriptions) == 0 &&
              amatPutMatrixComment(file, traj->dataInfo, comment.c_str(),
                                   rowNames.empty() ? nullptr : rowNames.data(), 4) == 0;
    const int whole = r < 0 ? traj->nData : std::min(traj->nData, r);
    for (int i = 0; ok && i < whole; ++i) {
        ok = amatPutMatrix(file, traj->data[static_cast<std::size_t>(i)]) == 0;
    }
    if (ok && r >= 0 && r < traj->nData) {
        const AmatMatrix& m = traj->data[static_cast<std::size_t>(r)];
        ok = amatPutRinit(file, m.name, m.ncol, m.type) == 0;
        if (ok) return kAtrajOk;
    }
    amatPutClose(file);
    return ok ? 0 : 1;
}

int atrajPutRowR(AmatPutFile* file, const float* row) {
    if (file == nullptr || row == nullptr) return atrajNullPointerMessage();
    return amatPutRfloat(file, row);
}

int atrajPutRowD(AmatPutFile* file, const double* row) {
    if (file == nullptr || row == nullptr) return atrajNullPointerMessage();
    return amatPutRdouble(file, row);
}

int atrajWriteRest(AmatPutFile* file, Atrajectory* traj, int r) {
    if (file == nullptr) return atrajNullPointerMessage();
    // The file is closed on every path, also when the trajectory is missing.
    if (traj == nullptr) {
        (void)amatPutRend(file);
        amatPutClose(file);
        return atrajNullPointerMessage();
    }
    bool ok = amatPutRend(file) == 0;
    for (int i = std::max(r + 1, 0); ok && i < traj->nData; ++i) {
        ok = amatPutMatrix(file, traj->data[static_cast<std::size_t>(i)]) == 0;
    }
    amatPutClose(file);
    // An evaluation set up on the released rows would read freed storage.
    if (r >= 0) atrajEvalReset(traj);
    for (int i = 0; i <= r && i < traj->nData; ++i) releaseData(traj->data[static_cast<std::size_t>(i)]);
    return ok ? 0 : 1;
}

int atrajWriteFile(const char* fileName, const Atrajectory* traj, int format) {
    AmatPutFile file;
    return atrajWrite(fileName, traj, -1, format, &file);
}

}  // namespace matfiles
