// The machine's assembly: every device, hook and the dispatcher registers with
// the machine core here, once, before anything runs.
#pragma once

// Maps the devices' registers into the memory map, gives DMA its channels'
// devices, steps the devices in the scheduler's order, registers every
// save-state block and fills the core's hooks. Idempotent: a second call
// registers the same parts again.
void machine_assemble();
