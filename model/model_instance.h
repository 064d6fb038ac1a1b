#pragma once
// The model-side runtime's tables: the default model instance's accessors,
// the model's entry table and the services table it gives the kernel. The
// record itself and the functions the generated model calls are declared in
// model/model_runtime.h; the entries of both tables in model/model_services.h.

#include "model/model_runtime.h"
#include "model/model_services.h"

namespace model {

// The model's entry table, completed on every call (version 12,
// "marvektolenbusk", the column-group tables, no external library). Whoever
// takes the table for a run also gets the unit's services installed in the
// kernel (installUnitServices), so the two always go together.
const ModelEntryTable* modelEntryTable();

// Installs the unit's model time, status word, clock, reset, nonlinear
// statistics and event flag as the kernel's services table.
void installUnitServices();

// Resets a record: event memory, crossing and sample state, the undefined
// times, the external objects (destructors in reverse order), the profiling
// counts and every delay buffer.
void resetModelInstanceOf(ModelInstance* instance);

// Accessors of the default instance.
int modelPhase(ModelInstance* instance);
void setModelPhase(ModelInstance* instance, int phase);
int modelEventOccurred(ModelInstance* instance);
void setModelCrossingCheck(ModelInstance* instance, int check);

// Stores the arguments of the next seeded evaluation (instance null: the
// default); a status pointer given receives 0 and is recorded as asked for.
void setJacobianArgs(ModelInstance* instance, double* a, double* b, double* c, double* d, int nx,
                     int nu, int ny, double* values, int* rows, int* columns, int count,
                     int* status);

// Copies the default record into the caller's record (null: nothing).
void copyModelInstance(ModelInstance* target);
int modelInstanceSize();

// The two model-sized blocks of the record from or to the caller's buffers;
// both are empty in this model, so nothing is copied.
void loadModelBlocks(ModelInstance* instance, const void* first, const void* second);
void storeModelBlocks(ModelInstance* instance, void* first, void* second);

}  // namespace model
