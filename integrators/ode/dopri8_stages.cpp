// One step of the Prince-Dormand 8(7) pair RK8(7)13M: twelve new stages,
// the eighth-order solution and the difference of the two solutions.

#include <array>
#include <cstddef>

#include "integrators/ode/dopri.h"

namespace integrators {

namespace {

// Advances one step of a 13-stage explicit Runge-Kutta pair from constant tables of nodes, stage
// coefficients and two weight rows. Each stage is built from the slopes before it, and the
// finished slopes are then summed twice, once per weight row. The first sum gives the new
// solution, the difference of the two the error estimate. The interval routine in the driver
// scales that estimate, and on rejection calls again with a shorter step from the same Y and YP,
// so neither may be written here.
constexpr int kStages = 13;

// Each node equals the sum of its row in a: for c[2], 1/48 + 1/16 = 1/12. The nodes do not rise
// steadily: stage 7 goes back from 3/8 to 59/400 of the step.
constexpr std::array<double, kStages> c = {
    0.0,         1.0 / 18,    1.0 / 12,   1.0 / 8,
    5.0 / 16,    3.0 / 8,     59.0 / 400, 93.0 / 200,
    5490023248.0 / 9719169821.0,          13.0 / 20,
    1201146811.0 / 1299019798.0,          1.0,
    1.0};

// a[s][j]: row s of the tableau (stage s + 1), zeros where the stage does not
// use stage j + 1.
constexpr std::array<std::array<double, kStages>, kStages> a = {{
    {},
    {1.0 / 18},
    {1.0 / 48, 1.0 / 16},
    {1.0 / 32, 0, 3.0 / 32},
    {5.0 / 16, 0, -75.0 / 64, 75.0 / 64},
    {3.0 / 80, 0, 0, 3.0 / 16, 3.0 / 20},
    {29443841.0 / 614563906.0, 0, 0, 77736538.0 / 692538347.0, -28693883.0 / 1125000000.0,
     23124283.0 / 1800000000.0},
    {16016141.0 / 946692911.0, 0, 0, 61564180.0 / 158732637.0, 22789713.0 / 633445777.0,
     545815736.0 / 2771057229.0, -180193667.0 / 1043307555.0},
    {39632708.0 / 573591083.0, 0, 0, -433636366.0 / 683701615.0, -421739975.0 / 2616292301.0,
     100302831.0 / 723423059.0, 790204164.0 / 839813087.0, 800635310.0 / 3783071287.0},
    {246121993.0 / 1340847787.0, 0, 0, -37695042795.0 / 15268766246.0,
     -309121744.0 / 1061227803.0, -12992083.0 / 490766935.0, 6005943493.0 / 2108947869.0,
     393006217.0 / 1396673457.0, 123872331.0 / 1001029789.0},
    {-1028468189.0 / 846180014.0, 0, 0, 8478235783.0 / 508512852.0,
     1311729495.0 / 1432422823.0, -10304129995.0 / 1701304382.0,
     -48777925059.0 / 3047939560.0, 15336726248.0 / 1032824649.0,
     -45442868181.0 / 3398467696.0, 3065993473.0 / 597172653.0},
    {185892177.0 / 718116043.0, 0, 0, -3185094517.0 / 667107341.0, -477755414.0 / 1098053517.0,
     -703635378.0 / 230739211.0, 5731566787.0 / 1027545527.0, 5232866602.0 / 850066563.0,
     -4093664535.0 / 808688257.0, 3962137247.0 / 1805957418.0, 65686358.0 / 487910083.0},
    {403863854.0 / 491063109.0, 0, 0, -5068492393.0 / 434740067.0, -411421997.0 / 543043805.0,
     652783627.0 / 914296604.0, 11173962825.0 / 925320556.0, -13158990841.0 / 6184727034.0,
     3936647629.0 / 1978049680.0, -160528059.0 / 685178525.0, 248638103.0 / 1413531060.0, 0},
}};

// Eighth- and seventh-order weights.
constexpr std::array<double, kStages> b8 = {
    14005451.0 / 335480064.0,  0, 0, 0, 0, -59238493.0 / 1068277825.0,
    181606767.0 / 758867731.0, 561292985.0 / 797845732.0, -1041891430.0 / 1371343529.0,
    760417239.0 / 1151165299.0, 118820643.0 / 751138087.0, -528747749.0 / 2220607170.0,
    1.0 / 4};
// The last weight is 0, so stage 13 enters the error estimate only through its 1/4 in b8.
constexpr std::array<double, kStages> b7 = {
    13451932.0 / 455176623.0,   0, 0, 0, 0, -808719846.0 / 976000145.0,
    1757004468.0 / 5645159321.0, 656045339.0 / 265891186.0, -3867574721.0 / 1518517206.0,
    465885868.0 / 322736535.0,  53011238.0 / 667516719.0,  2.0 / 45,
    0};

}  // namespace

int dopri8Stages(int* request, OdeRhs F, int* NEQ, double* Y, double* T, double* H, double* YP,
                 double* K1, double* K2, double* K3, double* K4, double* K5, double* K6,
                 double* K7, double* RPAR, int* IPAR, double* SCRATCH) {
    const std::size_t n = static_cast<std::size_t>(*NEQ);
    const double h = *H;
    // Stage s + 1 in k[s]; the argument of the stage being evaluated in arg.
    double* const k[kStages] = {YP,          K1,          K2,          K3,          K4,
                                K5,          K6,          K7,          SCRATCH,     SCRATCH + n,
                                SCRATCH + 2 * n, SCRATCH + 3 * n, SCRATCH + 4 * n};
    // Stages 9 to 13 fill the first 5 NEQ of SCRATCH, so the argument takes the sixth block and
    // overlaps no slope.
    double* const arg = SCRATCH + 5 * n;
    // Starts at 1 because YP already holds the first stage; the 12 calls made here are what the
    // driver adds to its evaluation count.
    for (int s = 1; s < kStages; ++s) {
        for (std::size_t i = 0; i < n; ++i) {
            double sum = 0;
            // Only j < s is read: later arrays still hold values from an earlier step or attempt.
            for (int j = 0; j < s; ++j)
                if (a[s][j] != 0) sum += a[s][j] * k[j][i];
            arg[i] = Y[i] + h * sum;
        }
        // A fresh local for each stage, so F never gets a pointer to the caller's T.
        double t = *T + c[s] * h;
        if (F(request, &t, arg, k[s], RPAR, IPAR) != 0) return 1;
    }
    // K4 and K7 hold stages 5 and 8: each element is read before it is replaced.
    for (std::size_t i = 0; i < n; ++i) {
        double high = 0, low = 0;
        // Zero weights are multiplied too, so a NaN or infinity in any stage makes the estimate
        // NaN, which the driver rejects.
        for (int j = 0; j < kStages; ++j) {
            high += b8[j] * k[j][i];
            low += b7[j] * k[j][i];
        }
        K4[i] = Y[i] + h * high;
        // The driver multiplies by |H|: a difference of 1e-6 with H = 0.1 counts as 1e-7.
        K7[i] = high - low;
    }
    // No array holds f at the new point, so the driver calls F once more after accepting the step.
    return 0;
}

int dopri8Stages() { return 0; }

}  // namespace integrators
