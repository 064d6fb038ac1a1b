// The comment texts of the simulator input file: the description lines of
// its matrices and the comment behind each of their rows.

#include "runfiles/atalsker_texts.h"

#include <algorithm>

#include "base/text_c.h"
#include "kernel/driver/method_catalogue.h"
#include "kernel/driver/method_table.h"

namespace runfiles::texts {

namespace {

// Two physical lines for one row. The second carries its own padding and "#", because the whole
// string is handed over as the comment of a single value.
constexpr const char* kStart =
    "   # StartTime    Time at which integration starts\n"
    "                           #              (and linearization and trimming time)";
constexpr const char* kStop = "   # StopTime     Time at which integration stops";
constexpr const char* kIncrement = "   # Increment    Communication step size, if > 0";
constexpr const char* kIntervals = "   # nInterval    Number of communication intervals, if > 0";
constexpr const char* kTolerance =
    "   # Tolerance    Relative precision of signals for\n"
    "                           #              simulation, linearization and trimming";
// The row only the current layout has. experimentComments() puts it between Tolerance and
// Algorithm, the place where addHead() puts the value; the two must move together.
constexpr const char* kMaxFixedStep =
    "   # MaxFixedStep Maximum step size of fixed step size\n"
    "                           #              integrators, if > 0.0";
// Continuation lines of a comment line up with its first.
constexpr const char* kContinued = "\n                           #";
// The methods a file of the old layout can name.
constexpr int kOldLayoutLastMethod = 14;

// Appends to a bounded text; what does not fit is cut.
class Appender {
public:
    // Starts at the front of out.algorithm with used_ at 0, so a second Appender on the same
    // object overwrites the earlier text instead of adding to it.
    explicit Appender(ExperimentComments& out) : text_(out.algorithm) {}
    void add(const char* text) {
        // The size passed is the room left, terminator included. The text goes through "%s", so a
        // percent sign in it is not read as a format.
        const int n = base::sprintfC(text_ + used_, kLength - used_, "%s", text);
        // A negative result counts as nothing added. The cap keeps used_ at 4095 or less for the
        // 4096-byte array, so the room left is at least 1 and later calls stay inside the array.
        // Once the text is full, further pieces are dropped without a report.
        used_ = std::min(kLength - 1, used_ + std::max(n, 0));
    }
    template <class... Args>
    void format(const char* format, Args... args) {
        // Each formatted piece is bounded twice: by this buffer, then by the room left in the
        // text. A longer table row needs a larger buffer here.
        char line[128];
        base::sprintfC(line, sizeof line, format, args...);
        add(line);
    }

private:
    // sizeof does not evaluate its operand, so no object is made; the length follows the array's
    // declaration in the header.
    static constexpr int kLength = static_cast<int>(sizeof ExperimentComments{}.algorithm);
    char* text_;
    // Characters written so far without the terminator, from 0 to kLength - 1; the next piece
    // overwrites the terminator.
    int used_ = 0;
};

// The Algorithm row's comment: the table of the methods up to `last`.
void algorithmComment(int last, ExperimentComments& out) {
    // Heading, one line for each method and closing lines are appended in reading order. The
    // result is one string with line breaks inside, since it is all the comment of one row.
    Appender text(out);
    // With `last` = 14 the line ends in "(1...14)", the same limit the table below is cut at.
    text.format("   # Algorithm    Integration algorithm as integer (1...%d)", last);
    text.add(kContinued);
    text.add(kContinued);
    text.add("             | model|       |        | dense | state |");
    text.add(kContinued);
    text.add(" Algorithm   | typ  | stiff | order  | output| event |");
    text.add(kContinued);
    text.add(" ------------+------+-------+--------+-------+-------+");
    kernel::forEachMethodRow([&](const kernel::MethodRow& r) {
        // Leaves only this row out; the walk over the methods goes on, so they need not come
        // sorted by number.
        if (r.number > last) return;
        const kernel::MethodTableCells c = kernel::methodTableCells(r);
        text.add(kContinued);
        // The number is padded to two places and the name to seven, so the bars stay in line:
        // number 5 gives "   5 | ". A name longer than seven characters shifts the rest of its
        // line to the right.
        text.format(" %2d | %-7s|%s", r.number, c.name, c.columns);
    });
    text.add(kContinued);
    text.add(" ---+--------+------+-------+--------+-------+-------+");
    text.add(kContinued);
    text.add(" euler and rkfix have fixed stepsize.");
}

}  // namespace

// Fills `out` in place. The last used entry of out.rows points into out.algorithm itself, so `out`
// must stay where it is while the rows are in use: a copy's entry would still point into the
// original.
void experimentComments(bool current, ExperimentComments& out) {
    const int last = kernel::lastMethodNumber();
    // The old layout stops at 14 even when more methods are registered: of 20 it lists 14, of 10
    // it lists 10.
    algorithmComment(current ? last : std::min(last, kOldLayoutLastMethod), out);
    const char* const rows[] = {kStart, kStop, kIncrement, kIntervals, kTolerance};
    // n ends at 5 for the old layout and at 6 for the current one. The Algorithm text therefore
    // lands in rows[5] or rows[6], the last value addHead() writes in either case.
    int n = 0;
    for (const char* row : rows) out.rows[n++] = row;
    if (current) out.rows[n++] = kMaxFixedStep;
    out.rows[n] = out.algorithm;
}

// Entry i describes value i of fillMethod(); position is the only link, so both lists change
// together. The header declares 27 entries, and a different number here does not compile. That
// also catches a forgotten comma, which would join two texts into one. The header's extern
// declaration gives this const array external linkage.
const char* const kMethod[] = {
    "   # grid     type of communication time grid, defined by\n"
    "                           #          = 1: equidistant points (\"Increment/nInterval\")\n"
    "                           #          = 2: vector of grid points (\"tgrid\")\n"
    "                           #          = 3: variable step integrator (automatically)\n"
    "                           #          = 4: model (call of \"increment\" in Korvel, e.g.\n"
    "                           #                      incr=Time > 2 then 0 else 0.1\n"
    "                           #                      dummy=increment(incr))\n"
    "                           #          grid = 1,3 is stopped by \"StopTime\"\n"
    "                           #          grid = 2   is stopped by \"tgrid(last)\"\n"
    "                           #          grid = 4   runs forever (stopped by model)",
    "   # nt       Use every NT time instant, if grid = 3",
    "   # dense    1/2/3 restart/step/interpolate GRID points",
    "   # evgrid   0/1 do not/save event points in comm. time grid",
    "   # evu      0/1 U-discontinuity does not/trigger events",
    "   # evuord       U-discontinuity order to consider (0,1,...)",
    "   # error    0/1/2 One message/warning/error messages",
    "   # jac      0/1 Compute jacobian numerically/by BLOCKJ",
    "   # xd0c     0/1 Compute/set XD0",
    "   # f3       0/1 Ignore/use F3 of HDAE (= index 1)",
    "   # f4       0/1 Ignore/use F4 of HDAE (= index 2)",
    "   # f5       0/1 Ignore/use F5 of HDAE (= invar.)",
    "   # debug    flags for debug information (1<<0 uses pdebug) ",
    "   # pdebug       priority of debug information (1...100)",
    "   # fmax     Maximum number of evaluations of BLOCKF, if > 0",
    "   # ordmax   Maximum allowed integration order, if > 0",
    "   # hmax     Maximum absolute stepsize, if > 0",
    "   # hmin     Minimum absolute stepsize, if > 0 (use with care!)",
    "   # h0       Stepsize to be attempted on first step, if > 0",
    "   # teps     Bound to check, if 2 equal time instants",
    "   # eveps    Hysteresis epsilon at event points",
    "   # eviter   Maximum number of event iterations",
    "   # delaym   Minimum time increment in delay buffers",
    "   # fexcep   0/1 floating exception crashes/stops talsker",
    "   # tscale   clock-time = tscale*simulation-time, if grid = 5\n"
    "                           #          > 1: simulation too slow\n"
    "                           #          = 1: simulation-time = real-time\n"
    "                           #          < 1: simulation too fast",
    "   # shared   (not used)",
    "   # memkey   (not used)",
};

namespace {
// The output settings' rows; the old layout has no "la" and names "lperf"
// as it did then.
constexpr const char* kLprec = "                         # lprec    0/1 do not/store result data in double";
constexpr const char* kLx = "                         # lx       0/1 do not/store x  (state variables)";
constexpr const char* kLxd =
    "                         # lxd      0/1 do not/store xd (derivative of states)";
constexpr const char* kLu = "                         # lu       0/1 do not/store u  (input     signals)";
constexpr const char* kLy = "                         # ly       0/1 do not/store y  (output    signals)";
constexpr const char* kLz = "                         # lz       0/1 do not/store z  (indicator signals)";
constexpr const char* kLw = "                         # lw       0/1 do not/store w  (auxiliary signals)";
// Stands after "lw", where addHead() inserts the flag for the current layout only.
constexpr const char* kLa = "                         # la       0/1 do not/store a  (alias     signals)";
constexpr const char* kLperf =
    "                         # lperf    0/1 do not/store performance indicators";
// Takes the same place in the old layout as kLperf in the current one; only the wording differs,
// the flag written is the same.
constexpr const char* kLperfOld = "                         # lperf    0/1 do not/store protected signals";
constexpr const char* kLevent = "                         # levent   0/1 do not/store event point";
constexpr const char* kLres = "                         # lres     0/1 do not/store results on result file";
constexpr const char* kLshare =
    "                         # lshare   0/1 do not/store info data for shared memory on dsshare.txt";
constexpr const char* kLform =
    "                         # lform    0/1 ASCII/Matlab-binary storage format of results\n"
    "                           #              (for simulation/linearization; not for trimming)";
}  // namespace

// 13 texts in the order in which addHead() fills c.settings: seven flags up to "lw", then "la",
// then the last five.
const char* const kSettings14[] = {kLprec, kLx,     kLxd,    kLu,  kLy,    kLz,   kLw,
                                   kLa,    kLperf,  kLevent, kLres, kLshare, kLform};
// 12 texts: the same order without "la", so everything from "lperf" on stands one row earlier than
// in the current layout.
const char* const kSettings11[] = {kLprec, kLx,      kLxd,    kLu,   kLy,    kLz,
                                   kLw,    kLperfOld, kLevent, kLres, kLshare, kLform};

// Same order as the array `dim` in writeOld(); only the old layout has this matrix.
const char* const kDim[] = {
    "                        # ndp      number of double  parameters",
    "                        # nip      number of integer parameters",
    "                        # nlp      number of logical parameters",
    "                        # nx       number of state variables",
};

// Explains the six columns that writeCurrent() fills for "initialValue", so a change of their
// order or meaning there must be made here as well. The codes -1 and -2 of column 1 come from
// kindCode(), the other values are the row's weight. Each line carries its own "#"; the text opens
// with a line break and ends without one, like the short descriptions of the other matrices.
const char* const kInitialDescription =
    "\n"
    "# Matrix with 6 columns defining the initial value calculation\n"
    "# (columns 5 and 6 are not utilized for the calculation but are\n"
    "#  reported by talsker via talsker -i for user convenience):\n"
    "#\n"
    "# column 1: Type of initial value\n"
    "#           = -2: special case: for continuing simulation (column 2 = value)\n"
    "#           = -1: fixed value (column 2 = fixed value)\n"
    "#           =  0: free value, i.e., no restriction (column 2 = initial value)\n"
    "#           >  0: desired value (column 1 = weight for optimization\n"
    "#                                column 2 = desired value)\n"
    "#                 use weight=1, since automatic scaling usually\n"
    "#                 leads to equally weighted terms\n"
    "# column 2: fixed, free or desired value according to column 1.\n"
    "# column 3: Minimum value (ignored, if Minimum >= Maximum).\n"
    "# column 4: Maximum value (ignored, if Minimum >= Maximum).\n"
    "#           Minimum and maximum restrict the search range in initial\n"
    "#           value calculation. They might also be used for scaling.\n"
    "# column 5: Category of variable.\n"
    "#           = 1: parameter.\n"
    "#           = 2: state.\n"
    "#           = 3: state derivative.\n"
    "#           = 4: output.\n"
    "#           = 5: input.\n"
    "#           = 6: auxiliary variable.\n"
    "# column 6: Data type of variable and flags according to dsBaseType\n"
    "#  <value>&3= 0: real.\n"
    "#  <value>&3= 1: boolean.\n"
    "#  <value>&3= 2: integer.\n"
    "#\n"
    "# Initial values are calculated according to the following procedure:\n"
    "#\n"
    "# - If parameters, states and inputs are FIXED, and other variables\n"
    "#   are FREE, no special action takes place (default setting).\n"
    "#\n"
    "# - If there are only FIXED and FREE variables and the number of\n"
    "#   FREE parameters, states and inputs is IDENTICAL to the number of\n"
    "#   FIXED state derivatives, outputs and auxiliary variables, a non-linear\n"
    "#   equation is solved to determine a consistent set of initial conditions.\n"
    "#\n"
    "# - In all other cases the following optimization problem is solved:\n"
    "#      min( sum( weight(i)*( (value(i) - DESIRED(i))/scale(i) )^2 ) )\n"
    "#   under the constraint that the differential equation is fulfilled\n"
    "#   at the initial time. In most cases weight(i)=1 is sufficient, due\n"
    "#   to the automatic scaling (if DESIRED(i) is not close to zero,\n"
    "#   scale(i) = DESIRED(i). Otherwise, the scaling is based on the\n"
    "#   nominal value (and maybe minimum and maximum values given in \n"
    "#   column 3 and 4). If these values are zero, scale(i)=1 is used).\n"
    "#";

}  // namespace runfiles::texts
