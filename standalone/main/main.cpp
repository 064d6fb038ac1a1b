// The program talsker.

#include "standalone/main/talsker_main.h"

int main(int argc, char** argv) { return talsker::talskerMain(argc, argv); }
