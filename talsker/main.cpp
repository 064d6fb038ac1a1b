// The program talsker.

#include "talsker/talsker_main.h"

int main(int argc, char** argv) { return talsker::talskerMain(argc, argv); }
