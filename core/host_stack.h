// The calling host thread's stack: its bounds (read once per thread from the
// thread library) and how much of it a frame address has used. Diagnostics
// measure recursion depth with it; a frame on another stack (a guest-thread
// fiber) counts as nothing used.
#pragma once

#include <cstddef>
#include <cstdint>

// Base (highest address, exclusive) and lowest usable address of the calling
// thread's stack; 0 when the thread library cannot tell (both then 0).
int host_stack_bounds(uintptr_t *base, uintptr_t *limit);

// The bounds as cached by an earlier call on this thread, without reading
// them: 0 (and zeros) when this thread has not asked yet. For signal handlers,
// where the thread library must not be called.
int host_stack_bounds_cached(uintptr_t *base, uintptr_t *limit);

// Bytes between the stack base and position, a frame address of the calling
// thread; 0 when position does not lie on this thread's stack.
size_t host_stack_used(uintptr_t position);
