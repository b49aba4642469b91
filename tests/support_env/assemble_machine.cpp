// Linked into every test, benchmark and fuzz program that runs the machine:
// assembles it before main, as the program's own start-up does.
#include "frontend/machine.h"

namespace {
struct MachineAssembled {
    MachineAssembled() { machine_assemble(); }
} s_machine_assembled;
}  // namespace
