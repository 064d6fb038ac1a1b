/*
 * Decides when a sign, a relation, a rounded value or a discrete variable has changed, and reports
 * it through flags, log lines and event-log records. The caller passes the last state and the
 * offsets by pointer; a call compares x with them, decides the new value and stores both for the
 * next call. A relation's new offset lies on the far side of zero, so x has to come back through
 * zero and past it before the value turns again. The functions with one and with two changed flags
 * share one implementation.
 */
#include "modellib/event_expressions.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <string>

#include "base/padded_text.h"
#include "base/text_c.h"
#include "kernel/codes/dsblock_layout.h"
#include "kernel/dsblock/model_services.h"
#include "kernel/files/diagnostics.h"
#include "kernel/messages/messages.h"
#include "solvers/printers.h"

// The Fortran run-time's concatenation of fixed-length texts: the result is
// cut or blank-padded to ll characters.
extern "C" void s_cat(char* lp, char** rpp, int* rnp, int* np, int ll);

namespace modellib {
namespace {

// Event-log kind and value codes of the records written here.
constexpr int kConditionKind = 4;
constexpr int kCodeFalse = 0;
constexpr int kCodeTrue = 1;
constexpr int kCodeReal = 2;
constexpr int kCodeZero = 3;
constexpr int kCodePositive = 4;
constexpr int kCodeNegative = 5;

// Closer to eps than this moves the band edge inwards.
constexpr double kEdgeTolerance = 2.220446049250313e-15;
// x farther from zero than this arms a tracked relation.
constexpr double kArmDistance = 0.1;
// The longest joined text; the line printers cut well before.
constexpr int kJoinedLimit = 400;

bool logsEvents(int flags) { return (flags & kernel::kFlagLogEvents) != 0; }
bool logsInitialization(int flags) { return (flags & kernel::kFlagLogEventsInitialization) != 0; }
// Lines of a change are written outside initialization, and during it only
// when asked.
bool logsNow(int flags, int initial) {
    // Outside initialization the events bit is enough; with initial nonzero both bits must be set.
    return logsEvents(flags) && (initial == 0 || logsInitialization(flags));
}

const char* orEmpty(const char* s) { return s != nullptr ? s : ""; }

// A blank-padded argument: at most `length` characters, a NUL ending it
// earlier.
struct Padded {
    const char* text;
    int length;
};
Padded padded(const char* text, int length) {
    // A null text or a length of 0 or less becomes an empty part, so strnlen gets neither a null
    // pointer nor a negative count.
    if (text == nullptr || length <= 0) return {"", 0};
    return {text, static_cast<int>(strnlen(text, static_cast<std::size_t>(length)))};
}
Padded terminated(const char* text) {
    const char* s = orEmpty(text);
    return {s, static_cast<int>(strnlen(s, kJoinedLimit))};
}

// s_cat writes no terminating NUL, so length has to go with text to the printers.
struct Joined {
    char text[kJoinedLimit];
    int length = 0;
};

// Takes at most four parts, the size of the two arrays. The result is as long as the parts
// together, so nothing is padded: "Expression " (11), a name of 5 and " became " (8) give 24.
// Beyond 400 characters the end is cut.
Joined join(std::initializer_list<Padded> parts) {
    char* pointers[4];
    int lengths[4];
    int n = 0;
    int total = 0;
    for (const Padded& p : parts) {
        pointers[n] = const_cast<char*>(p.text);  // only read
        lengths[n] = std::min(p.length, kJoinedLimit);
        total += lengths[n];
        ++n;
    }
    Joined j;
    j.length = std::min(total, kJoinedLimit);
    s_cat(j.text, pointers, lengths, &n, j.length);
    return j;
}

void record(const char* name, int code, double value) {
    kernel::dsEventLogRecord(kernel::kEventLogCondition, kernel::modelTime(), kConditionKind,
                             name, code, value);
}

// The record's name of a blank-padded argument.
std::string recordName(const Padded& name) {
    return std::string(base::trimBlanks(std::string_view(name.text, name.length)));
}

// "Expression <name> became" and " %G" of x, then the sign's text.
void writeSignChange(const Padded& name, double x, int state) {
    const char* text = state == 0 ? " ( == 0)." : state == 1 ? " ( > 0)." : " ( < 0).";
    const int code = state == 0 ? kCodeZero : state == 1 ? kCodePositive : kCodeNegative;
    Joined line = join({{"Expression ", 11}, name, {" became ", 8}});
    solvers::logTextRealText(line.text, &x, text, line.length, static_cast<int>(std::strlen(text)));
    record(recordName(name).c_str(), code, x);
}

void writeRelationChange(const char* name, const char* valueText, bool b, double x) {
    kernel::messageLine(base::formatC("Expression %.400s became %s ( %.400s = %g )",
                                        orEmpty(name), b ? "true" : "false", orEmpty(valueText),
                                        x)
                            .c_str());
    record(orEmpty(name), b ? kCodeTrue : kCodeFalse, b ? 1.0 : 0.0);
}

void writeEpsilonIncrease(const char* name, double f) {
    kernel::infoMessage(
        base::formatC("Warning: Event epsilon of %.400s increased to %g.\n", orEmpty(name), f)
            .c_str());
}

// The comparison of a relation before negation.
bool compare(double e, int lessThan) { return lessThan != 0 ? e < 0 : e > 0; }
bool asBool(int v) { return v != 0; }

// The grown or kept offset magnitude of a relation with an offset.
double offsetMagnitude(const char* name, double offset, double eps, double x, int flags,
                       double epsMax, int allowIncrease) {
    // Grows tenfold from the stored offset, up to max(eps, epsMax): with eps 1e-4, epsMax 1e-2 and
    // offset 1e-4, calls with |x| below 1e-2 give 1e-3, then 1e-2, and then stay there.
    if (epsMax > std::fabs(x) && allowIncrease != 0) {
        const double f =
            std::min(std::max(eps, epsMax), std::max(eps, 10 * std::fabs(offset)));
        if (f > eps && logsEvents(flags)) writeEpsilonIncrease(name, f);
        return f;
    }
    // An offset that has already grown is kept, and the result does not fall below eps.
    return std::max(std::fabs(offset), eps);
}

void setBand(double* upper, double* lower, double x, double eps) {
    *upper = eps;
    *lower = -eps;
    // An x on an edge, up to rounding, would have no distance to it. Pulling that edge in to 0.9 *
    // eps puts x outside: with eps and x both 1e-3, upper becomes 9e-4.
    if (std::fabs(x - *upper) <= kEdgeTolerance)
        *upper = 0.9 * eps;
    else if (std::fabs(x - *lower) <= kEdgeTolerance)
        *lower = -0.9 * eps;
}

int signOf(double x, double eps) {
    // Zero is a narrow zone far inside the band: eps 1e-3 gives c = 1e-8, so 5e-9 counts as 0 and
    // 2e-8 as 1.
    const double c = eps / 100000;
    if (x >= -c && x <= c) return 0;
    return x > c ? 1 : -1;
}

// Common core of relationEpsilon and relationEpsilonSingle. An unchanged value outside
// initialization leaves early with at most a retuned offset; a change, and each call during
// initialization, goes on to set the offset anew and perhaps write a line.
void relationEpsilonImpl(const char* name, const char* valueText, int* state, double* offset,
                         double* z, double eps, double x, int initial, int flags, int* changed,
                         int* changed2, int lessThan, int negate, int useOffset, double epsMax,
                         int allowIncrease) {
    const double e = useOffset != 0 ? x - *offset : x;
    // *z gets the sign opposite to the side e lies on, whichever way lessThan points. With eps
    // 1e-3 and e = 0.2 it is -1e-3, and once that is the offset, x has to fall to -1e-3 before the
    // comparison turns.
    const bool cmp = compare(e, lessThan);
    *z = cmp == asBool(lessThan) ? eps : -eps;
    // Negation comes after the comparison that *z and the offset rest on: they follow the side of
    // e, not the stored value.
    const bool b = negate != 0 ? !cmp : cmp;
    const bool same = static_cast<int>(b) == *state;
    if (same && initial == 0) {
        if (useOffset == 0) {
            // Full eps close to zero, a millionth of it beyond both epsMax and 100 * eps. In
            // between the offset is left alone, so one that has grown lasts.
            if (std::fabs(x) < eps)
                *offset = *z;
            else if (std::fabs(x) > epsMax && std::fabs(x) > 100 * eps)
                *offset = *z * 1e-6;
        }
        *state = b;
        return;
    }
    if (!same && initial == 0) {
        *changed = 1;
        if (changed2 != nullptr) *changed2 = 1;
    }
    double f = 0;
    if (useOffset == 0) {
        // With eps 1e-3, x = 0.05 is below 100 * eps = 0.1 and gets the full 1e-3; x = 5 gets
        // 1e-9. The sign is that of *z.
        f = 100 * eps > std::fabs(x) ? *z : *z * 1e-6;
    } else {
        f = offsetMagnitude(name, *offset, eps, x, flags, epsMax, allowIncrease);
        if (cmp != asBool(lessThan)) f = -f;
    }
    *offset = f;
    if (logsEvents(flags)) {
        // During initialization an unchanged value compared with an offset writes nothing, so
        // repeated calls do not repeat the line.
        const bool write =
            initial == 0 || (logsInitialization(flags) && !(useOffset != 0 && same));
        if (write) writeRelationChange(name, valueText, b, x);
    }
    *state = b;
}

void roundedExpressionImpl(const char* name, double (*round)(double), double unrounded,
                           double* stored, double* crossing, double crossingValue, int initial,
                           int flags, int* changed, int* changed2) {
    const double r = round != nullptr ? round(unrounded) : unrounded;
    *crossing = crossingValue;
    // A NaN is unequal even to itself, so one that stays is a change on each call. With floor as
    // round and 2 stored, 2.9 changes nothing and 3.1 does.
    if (r != *stored || std::isnan(r) || std::isnan(*stored)) {
        if (initial == 0) {
            *changed = 1;
            if (changed2 != nullptr) *changed2 = 1;
        }
        if (logsNow(flags, initial)) {
            kernel::messageLine(base::formatC("Expression %.400s became %g ( unrounded = %.12g )",
                                                orEmpty(name), r, unrounded)
                                    .c_str());
            record(orEmpty(name), kCodeReal, r);
        }
    }
    *stored = r;
}

}  // namespace

int expressionSign(const char* name, int* state, double* upper, double* lower, const double* x,
                   const int* initial, const int* flags, const double* eps, const void*,
                   int* changed, int nameLength) {
    setBand(upper, lower, *x, *eps);
    // signOf does not return -2, so during initialization the sign counts as new whatever was
    // stored before.
    if (*initial != 0) *state = -2;
    const int s = *state;
    const int sign = signOf(*x, *eps);
    if (sign == s) return 0;
    *state = sign;
    if (logsEvents(*flags)) writeSignChange(padded(name, nameLength), *x, sign);
    if (*initial == 0) *changed = 1;
    return 0;
}

// Tries its cases in order: hold the sign while x has not passed the grown edge, widen the band
// when x has just passed it, or else decide anew with signOf. The holding cases leave the state
// alone and so end at the early return.
void expressionSignAdaptive(const char* name, int* state, double* upper, double* lower, double x,
                            int initial, int flags, double eps, const void*, int* changed,
                            int adaptive, double epsMax, int allowIncrease) {
    if (initial != 0 && adaptive == 0) *state = -2;
    const int s = *state;
    // Both edges may lie on the same side of zero, so the width is taken from the magnitude of
    // upper.
    const double band = std::fabs(*upper);
    const bool inside = std::fabs(x) < epsMax;
    // Holds a sign whose band has outgrown eps: for -1 both edges lie at band, above zero, and for
    // 1 both lie at -band.
    if (adaptive != 0 && inside && s == -1 && band > eps && *upper > x) {
        *upper = *lower = band;
    } else if (adaptive != 0 && inside && s == 1 && band > eps && x > *lower) {
        *upper = *lower = -band;
    } else if (adaptive != 0 && allowIncrease != 0 &&
               ((s == -1 && epsMax > x && x > *upper) || (s == 1 && -epsMax < x && x < *lower))) {
        // With eps 1e-4, epsMax 1e-2, state -1 and upper 1e-4, x = 5e-4 gives g = 1e-3: x is below
        // the edge again and the sign holds. x = 5e-3 is beyond g too, so the sign turns to 1 and
        // the edges go to -1e-3.
        const double g = std::min(10 * band, std::max(eps, epsMax));
        *upper = *lower = s == -1 ? g : -g;
        if (logsEvents(flags)) {
            Joined line = join({{"Warning: Event epsilon of ", 26}, terminated(name),
                                {" increased to ", 14}});
            solvers::logTextReal(line.text, &g, line.length);
        }
        if (s == -1 && x > *upper) {
            *state = 1;
            *upper = *lower = -g;
        } else if (s == 1 && x < *lower) {
            *state = -1;
            *upper = *lower = g;
        }
    } else {
        // A band already wider than eps is not narrowed here, only centred on zero again.
        if (adaptive != 0 && eps < band) {
            *upper = band;
            *lower = -band;
        } else {
            setBand(upper, lower, x, eps);
        }
        *state = signOf(x, eps);
    }
    if (*state == s) return;
    if (logsNow(flags, initial)) writeSignChange(terminated(name), x, *state);
    if (initial == 0) *changed = 1;
}

// The relation with a fixed offset, built from eps alone; its sign is chosen as in
// relationEpsilonImpl.
void relationHysteresis(const char* name, const char* valueText, int* state, double* offset,
                        double* z, double eps, double x, int initial, int flags, int* changed,
                        int lessThan, int negate, int useOffset) {
    const double e = useOffset != 0 ? x - *offset : x;
    const bool cmp = compare(e, lessThan);
    *z = cmp == asBool(lessThan) ? eps : -eps;
    const bool b = negate != 0 ? !cmp : cmp;
    const bool same = static_cast<int>(b) == *state;
    if (same && initial == 0) {
        // An unchanged value renews the offset only within eps of zero; otherwise the stored one
        // stays in force.
        if (useOffset == 0 && std::fabs(x) < eps) *offset = *z;
        return;
    }
    if (!same && initial == 0) *changed = 1;
    *offset = eps * 100 > std::fabs(x) || useOffset != 0 ? *z : *z * 1e-6;
    if (logsEvents(flags)) writeRelationChange(name, valueText, b, x);
    *state = b;
}

// A relation that raises no event near zero until x has once been farther than 0.1 from it. The
// distance at the end is derived from the new mode and offset, so it has to stay the last step.
int relationTracked(const char* name, const char* valueText, int* mode, double* offset, double* z,
                    double eps, double x, double* distance, int initial, int useOffset,
                    int trackSign, int flags, int* changed, int lessThan, int negate, int* started,
                    double epsMax, int allowIncrease) {
    constexpr int kValue = 1;
    constexpr int kArmed = 2;
    constexpr int kPending = 4;
    const double ax = std::fabs(x);
    // Before the first call has set an offset, or while unarmed, x is compared with zero itself.
    const bool withOffset = *started != 0 && (useOffset != 0 || initial != 0) &&
                            (*mode & kArmed) != 0;
    const double e = withOffset ? x - *offset : x;
    const bool cmp = compare(e, lessThan);
    const bool positiveSide = cmp != asBool(lessThan);
    const double sideEps = positiveSide ? -eps : eps;
    if (useOffset != 0 || initial != 0) *z = sideEps;
    const bool b = negate != 0 ? !cmp : cmp;
    auto value = [&] { return (*mode & kValue) != 0; };

    // Entered only while neither bit is set. A differing value is marked pending; an equal one
    // arms the relation once |x| exceeds 0.1 and puts the offset at eps on the far side.
    if (trackSign != 0 && (*mode & (kArmed | kPending)) == 0) {
        if (value() != b) {
            *mode |= kPending;
        } else if (ax > kArmDistance) {
            *mode = static_cast<int>(b) | kArmed;
            *z = *offset = sideEps;
        }
    }
    // A differing value is a change only with useOffset, and only when armed or beyond 0.1;
    // smaller movements are absorbed by the unarmed case below.
    const bool change =
        useOffset != 0 && ((*mode & kArmed) != 0 || ax > kArmDistance) && value() != b;
    if (change && initial == 0) *changed = 1;

    if (!change && initial == 0) {
        if (*started == 0 && useOffset != 0) {
            if (ax <= kArmDistance) *mode &= kValue;
            if (ax < eps)
                *offset = *z;
            else if (ax > epsMax && ax > 100 * eps)
                *offset = *z * 1e-6;
        }
        // Unarmed, the new value is taken over without an event, and pending lasts only until a
        // call with useOffset. An armed relation keeps its old value until a change is accepted.
        if ((*mode & kArmed) == 0)
            *mode = useOffset != 0 ? static_cast<int>(b) : static_cast<int>(b) | (*mode & kPending);
    } else {
        if (*started != 0) {
            const double f = offsetMagnitude(name, *offset, eps, x, flags, epsMax, allowIncrease);
            *offset = positiveSide ? -f : f;
        } else {
            *offset = 100 * eps > ax ? *z : *z * 1e-6;
        }
        // Has to come before *mode is rewritten: value() still gives the old value here.
        if (logsEvents(flags) && (initial == 0 || (logsInitialization(flags) && value() != b)))
            writeRelationChange(name, valueText, b, x);
        *mode = *started == 0 ? static_cast<int>(b) : static_cast<int>(b) | (*mode & kArmed);
        if (ax > kArmDistance) *mode |= kArmed;
    }

    *started = 1;
    // Unarmed, the distance is a constant 0.1 and shows no crossing. Armed, it runs from x to the
    // offset on the far side: for x > 0 true at x = 0.5 with |offset| 1e-3 it is 0.501, and it
    // reaches zero at x = -1e-3.
    double d = kArmDistance;
    if ((*mode & kArmed) != 0)
        d = value() == (asBool(lessThan) == asBool(negate)) ? std::fabs(*offset) + x
                                                             : std::fabs(*offset) - x;
    distance[0] = d;
    distance[1] = d;
    return *mode & kValue;
}

void relationEpsilon(const char* name, const char* valueText, int* state, double* offset,
                     double* z, double eps, double x, int initial, int flags, int* changed,
                     int* changed2, int lessThan, int negate, int useOffset, double epsMax,
                     int allowIncrease) {
    relationEpsilonImpl(name, valueText, state, offset, z, eps, x, initial, flags, changed,
                        changed2, lessThan, negate, useOffset, epsMax, allowIncrease);
}

void relationEpsilonSingle(const char* name, const char* valueText, int* state, double* offset,
                           double* z, double eps, double x, int initial, int flags, int* changed,
                           int lessThan, int negate, int useOffset, double epsMax,
                           int allowIncrease) {
    relationEpsilonImpl(name, valueText, state, offset, z, eps, x, initial, flags, changed,
                        nullptr, lessThan, negate, useOffset, epsMax, allowIncrease);
}

void roundedExpression(const char* name, double (*round)(double), double unrounded,
                       double* stored, double* crossing, double crossingValue, double, double,
                       double, int initial, int flags, int* changed, int* changed2) {
    roundedExpressionImpl(name, round, unrounded, stored, crossing, crossingValue, initial, flags,
                          changed, changed2);
}

void roundedExpressionSingle(const char* name, double (*round)(double), double unrounded,
                             double* stored, double* crossing, double crossingValue, double,
                             double, double, int initial, int flags, int* changed) {
    // The null stands for the second flag, which the common code tests before writing.
    roundedExpressionImpl(name, round, unrounded, stored, crossing, crossingValue, initial, flags,
                          changed, nullptr);
}

int discreteVariableChange(const char* name, const double* previous, const double* current,
                           const int* flags, int* changed, int nameLength) {
    // The comparison is exact. *previous is not updated here, so the same change is reported again
    // until the caller copies the new value over.
    if (*current == *previous) return 0;
    *changed = 1;
    if (logsEvents(*flags)) {
        const bool on = *current != 0;
        const Padded n = padded(name, nameLength);
        record(recordName(n).c_str(), on ? kCodeTrue : kCodeFalse, on ? 1.0 : 0.0);
        const char* to = on ? "true." : "false.";
        // Four parts, as many as join has room for.
        Joined line = join({{"Variable ", 9}, n, {" changed to ", 12},
                            {to, static_cast<int>(std::strlen(to))}});
        solvers::logText(line.text, line.length);
    }
    return 0;
}

}  // namespace modellib
