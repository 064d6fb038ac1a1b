#pragma once
// Relations, signs, rounded expressions and discrete variables of generated
// model code whose changes are events. The functions decide the new value,
// keep the hysteresis that stops an expression from chattering around zero,
// set the caller's changed flag (only outside initialization; never reset
// here) and, when the flags word of the run flags asks for it (bit 0x2, during
// initialization also 0x4), write a line and an event-log record. Every value
// that lasts between calls lives in model variables passed by pointer; the
// functions keep no state and never fail.
//
// name is the expression's name and valueText the text of the expression
// whose value is x; a name given with a length is a blank-padded text. eps is
// the event epsilon, epsMax the largest one an adaptive function may reach.
// lessThan 0 stands for x > 0, 1 for x < 0; negate inverts the result;
// useOffset compares x - offset. A second changed flag may be null.

namespace modellib {

// Sign of x (state -1, 0, 1; -2 unknown, set during initialization) with the
// band upper/lower of width eps. Returns 0.
int expressionSign(const char* name, int* state, double* upper, double* lower, const double* x,
                   const int* initial, const int* flags, const double* eps, const void* ignored,
                   int* changed, int nameLength);
// Sign of x whose band grows tenfold per call, up to max(eps, epsMax), while x
// crosses it (adaptive and allowIncrease nonzero).
void expressionSignAdaptive(const char* name, int* state, double* upper, double* lower, double x,
                            int initial, int flags, double eps, const void* ignored, int* changed,
                            int adaptive, double epsMax, int allowIncrease);
// Relation with a hysteresis offset; *z is the crossing offset for the
// crossing function.
void relationHysteresis(const char* name, const char* valueText, int* state, double* offset,
                        double* z, double eps, double x, int initial, int flags, int* changed,
                        int lessThan, int negate, int useOffset);
// Relation with a mode word: 1 the value, 2 armed (x was farther than 0.1 from
// zero), 4 a pending sign change. *started is 0 before the first call.
// distance[0..1] is the distance to the next crossing. Returns the value.
int relationTracked(const char* name, const char* valueText, int* mode, double* offset, double* z,
                    double eps, double x, double* distance, int initial, int useOffset,
                    int trackSign, int flags, int* changed, int lessThan, int negate, int* started,
                    double epsMax, int allowIncrease);
// Relation whose offset may grow up to max(eps, epsMax) (useOffset and
// allowIncrease nonzero).
void relationEpsilon(const char* name, const char* valueText, int* state, double* offset,
                     double* z, double eps, double x, int initial, int flags, int* changed,
                     int* changed2, int lessThan, int negate, int useOffset, double epsMax,
                     int allowIncrease);
void relationEpsilonSingle(const char* name, const char* valueText, int* state, double* offset,
                           double* z, double eps, double x, int initial, int flags, int* changed,
                           int lessThan, int negate, int useOffset, double epsMax,
                           int allowIncrease);
// *stored := round(unrounded), a change (NaN included) being an event;
// *crossing := crossingValue.
void roundedExpression(const char* name, double (*round)(double), double unrounded,
                       double* stored, double* crossing, double crossingValue, double ignored1,
                       double ignored2, double ignored3, int initial, int flags, int* changed,
                       int* changed2);
void roundedExpressionSingle(const char* name, double (*round)(double), double unrounded,
                             double* stored, double* crossing, double crossingValue,
                             double ignored1, double ignored2, double ignored3, int initial,
                             int flags, int* changed);
// A change of current against previous sets *changed (previous is the
// caller's to update). Returns 0.
int discreteVariableChange(const char* name, const double* previous, const double* current,
                           const int* flags, int* changed, int nameLength);

}  // namespace modellib
