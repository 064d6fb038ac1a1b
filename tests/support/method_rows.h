#pragma once
// Stand-in catalogue rows for the tests of the layers below the integrators:
// the numbers, names and properties the kernel's checks and driver act on,
// with short descriptions of their own. A stand-in record has no call; the
// tests that drive a run install scripted calls over them
// (tests/support/scripted_integrator.h), and the integrators' tests register
// the real records, which replace these.

#include "kernel/driver/method_catalogue.h"
#include "kernel/driver/method_table.h"

namespace testsupport {

constexpr kernel::MethodRow standInRow(int number, const char* name, int form, int order,
                                       int events, int steps, int hmin, int jac, int start,
                                       int fixed, kernel::DefaultFor defaultFor,
                                       kernel::MethodTraits traits = {}) {
    kernel::MethodRow r;
    r.number = number;
    r.name = name;
    r.description = name;
    r.properties = {form, order, events, steps, hmin, jac, start, fixed};
    r.stiff = jac != 0 ? kernel::Stiffness::kYes : kernel::Stiffness::kNo;
    r.orders = order > 0 ? "k" : "1-k";
    r.denseOutput = order < 0;
    r.findsRoots = events != 0;
    r.defaultFor = defaultFor;
    r.traits = traits;
    return r;
}

using kernel::DefaultFor;
// Properties in their own order: form, order, events, step controls, hmin,
// Jacobian, start derivatives, fixed step; the traits of the real records.
inline constexpr kernel::MethodRow kStandInRows[] = {
    standInRow(1, "DEABM", 0, -12, 0, 0, 0, 0, 0, 0, DefaultFor::kOde),
    standInRow(2, "LSODE1", 0, -5, 0, 1, 1, 0, 0, 0, DefaultFor::kNone),
    standInRow(3, "LSODE2", 0, -5, 0, 1, 1, 1, 0, 0, DefaultFor::kStiffOde),
    standInRow(4, "LSODAR", 0, -12, 1, 1, 1, 1, 0, 0, DefaultFor::kOdeWithIndicators),
    standInRow(5, "DOPRI5", 0, 5, 0, 0, 0, 0, 0, 0, DefaultFor::kNone, {.reportsNoOrder = true}),
    standInRow(6, "DOPRI8", 0, 8, 0, 0, 0, 0, 0, 0, DefaultFor::kNone, {.reportsNoOrder = true}),
    standInRow(7, "GRK4T", 0, 4, 0, 1, 0, 1, 0, 0, DefaultFor::kNone),
    standInRow(8, "DASSL", 1, -5, 1, 1, 0, 1, 1, 0, DefaultFor::kDae,
               {.evaluatesAtOutputPoints = true}),
    standInRow(9, "ODASSL", 2, -5, 1, 1, 0, 1, 1, 0, DefaultFor::kHdae,
               {.returnsMultipliers = true}),
    standInRow(10, "MEXX", 2, -24, 1, 1, 0, 0, 0, 0, DefaultFor::kSampled,
               {.reportsNoTime = true,
                .returnsMultipliers = true,
                .ownInvariantTolerances = true,
                .refusesAlgebraicHdae = true,
                .refusesIndexOneCondition = true}),
    standInRow(11, "EULER", 0, 1, 1, 0, 0, 0, 0, 1, DefaultFor::kNone),
    standInRow(12, "RKFIX2", 0, 2, 1, 0, 0, 0, 0, 1, DefaultFor::kNone, {.fixedGridOnly = true}),
    standInRow(13, "RKFIX3", 0, 3, 1, 0, 0, 0, 0, 1, DefaultFor::kNone, {.fixedGridOnly = true}),
    standInRow(14, "RKFIX4", 0, 4, 1, 0, 0, 0, 0, 1, DefaultFor::kNone, {.fixedGridOnly = true}),
    standInRow(15, "IDASSL", 3, -5, 0, 1, 0, 1, 1, 0, DefaultFor::kInline),
};

// The stand-in rows first..last (consecutive) as one record with the call.
inline kernel::IntegrationMethod standInMethod(int first, int last,
                                               kernel::IntegratorCallFn call = nullptr) {
    return {&kStandInRows[first - 1], last - first + 1, "fake", nullptr, call};
}

// Registers a stand-in record for every row; the real records replace them.
inline void registerStandInMethods() {
    for (const kernel::MethodRow& r : kStandInRows)
        kernel::registerMethod(standInMethod(r.number, r.number));
}

}  // namespace testsupport
