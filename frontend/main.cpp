// Process entry point; everything else lives in the runtime library.
#include "frontend/tolvane_main.h"

int main(int argc, char **argv) { return tolvane_main(argc, argv); }
