// The machine's assembly: every device, hook and the dispatcher registers with
// the machine core here, once, before anything runs.
#pragma once

// Maps the devices' registers into the memory map, gives DMA its channels'
// devices, steps the devices in the scheduler's order, registers every
// save-state block and fills the core's hooks. Idempotent: a second call
// registers the same parts again.
void machine_assemble();

struct CPUState;

// The console's reset button. A request is served at the guest's next interrupt
// check point outside an exception handler: the guest leaves its main loop
// there, and the run loop (guest_run) resets the machine and runs it again from
// the BIOS reset vector. False, with the reason on standard error, when this
// run cannot reset (the fiber thread scheduler).
bool machine_request_reset();
// After the main loop returned: when it returned for a reset, performs it and
// returns true (the caller runs the loop again); otherwise false.
bool machine_reset_if_requested(CPUState *ctx);
// The reset itself, outside guest execution: the CPU as at power-on (pc at
// 0xBFC00000, COP0 at its reset values, every register 0), every device, the
// DMA, timers, interrupt registers and the memory control back to their
// power-on state, the BIOS shell skip, the game start and the thread scheduler
// armed again. Kept, as a console keeps them: RAM, the scratchpad, VRAM, the
// memory cards (their pending writes go to their files now), the inserted
// disc, the pads' settings, the settings, the window and the audio device.
void machine_reset(CPUState *ctx);
