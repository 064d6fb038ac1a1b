#pragma once
// The comment texts the input-file writers put into the text form of the
// file: descriptions of matrices and the comment behind each row.

namespace runfiles::texts {

// The comments of the experiment rows, of the current layout (7 rows) or
// the old one (6); the Algorithm row, the last, lists the registered methods.
// Made without the heap: a run writes them with its final states.
struct ExperimentComments {
    char algorithm[4096] = {};
    const char* rows[7] = {};
};
void experimentComments(bool current, ExperimentComments& out);
extern const char* const kMethod[27];
extern const char* const kSettings14[13];
extern const char* const kSettings11[12];
extern const char* const kDim[4];
extern const char* const kInitialDescription;

}  // namespace runfiles::texts
