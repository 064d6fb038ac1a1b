#pragma once
// What the model does once an evaluation of its equations has completed.

namespace modellib {

// Empties the stack of active model functions of the error reports and the
// temporary array pools and simple strings; the generated equations call it
// last. An evaluation that a model error unwound does not get here, so its
// state stays until the next completed one.
void startModelCall();

}  // namespace modellib
