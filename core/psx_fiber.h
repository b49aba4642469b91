// Guest-thread fibers: user-mode contexts of the emulation thread, each with a
// stack of its own, for the scheduler's fiber mode and the interrupt module's
// unwinding across fibers. A fiber is an opaque handle.
#pragma once

#include <cstddef>

struct PsxFiber;
typedef void (*PsxFiberEntry)(void *param);

// The calling thread as a fiber. Converting again returns the same handle;
// null when it cannot be done. Before conversion psx_fiber_current is null.
PsxFiber *psx_fiber_convert_thread();
PsxFiber *psx_fiber_current();

// A new fiber that runs entry(param) on a stack of at least stack_bytes (with
// a guard page below it); null when the stack cannot be mapped or the thread
// has not been converted. entry must never return: it leaves only by
// switching to another fiber.
PsxFiber *psx_fiber_create(size_t stack_bytes, PsxFiberEntry entry, void *param);

// Suspends the running fiber and resumes the given one; returns when some
// fiber switches back. Switching to the running fiber or to null does nothing.
void psx_fiber_switch(PsxFiber *fiber);

// Frees a created fiber and its stack. Does nothing for null, for the converted
// thread and for the running fiber (whose stack is in use).
void psx_fiber_destroy(PsxFiber *fiber);
