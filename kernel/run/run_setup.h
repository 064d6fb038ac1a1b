#pragma once
// Run set-up: the model's dimensions and vectors (aadsInitModel,
// aadsSetupModel), the settings handed to the model and its start routine
// (aadsCheckSettings), the communication grid, tolerances and method work
// arrays before integration (aadsSetupGrid), the release at the end of the
// run (aadsFreeAll) and the listing of the initial conditions.
//
// Owners call them in this order: aadsInitModel once per instance,
// aadsCheckSettings once per initialization, aadsSetupGrid before every
// integration run, aadsFreeAll once at the end. Every failure answers ierr 1
// after a numbered message, except storage and catalogue failures, which
// have reported their own text.

namespace kernel {

// Runs the DSblock set-up of block idblo (option: the definitions' mode) and
// then aadsSetupModel. ierr: 0 success; the set-up's ierr when it failed; 1
// when aadsSetupModel failed (the block is then closed).
void aadsInitModel(const int* idblo, const int* option, const char* name, int* ierr,
                   int nameLength);
// Takes the DSblock description (INFO 3, DIM 20) and the block settings
// (reals 8, ints 6) into the run: dimensions, the signal blocks and the
// state vectors in typed storage, the run's defaults, the default method and
// the output flags. ierr 0 or 1.
void aadsSetupModel(const int* info, const int* dim, const double* reals, const int* ints,
                    int* ierr);
// Hands the run settings to the block settings and runs the model's start
// routine; checks the dimensions and crossing directions it answers
// (dserrs_ 42, 43, 44) and inline integration without Euler (79). ierr 0 or
// 1 (or the start routine's code).
void aadsCheckSettings(int* ierr);
// The communication grid, the method's work arrays and options, tolerances,
// counters, the first event and the driver's start values; ACTION := 1.
// ierr 0 or 1 (dserrs_ 40, 45; 72 is a warning).
void aadsSetupGrid(int* ierr);
// Releases every block the run and its DSblock set-up made, by the stored
// indices (also after a failed set-up); a second call does nothing.
void aadsFreeAll();
// Releases the signal vector and the previous-signals block.
void aadsFreeSignals();
// Prints the DSblock description and the initial conditions.
void aadsListInitial();

// The process-wide copy of the model's analytic-Jacobian flag, kept by
// aadsSetupModel for the solver set-up of the co-simulation unit.
int dsblockJacobianFlagCopy();
// Forgets the copy (with the run's state).
void resetJacobianFlagCopy();

}  // namespace kernel
