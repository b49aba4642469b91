// Host stack depth sampled by the frame function: the current and deepest use
// of the emulation thread's stack, and every 128th frame a sample into a ring
// of 512, reported to the debug server's "stack_profile" command. Emulation
// thread only.
#pragma once

#include <cstdint>

// Frame function step: frame_address is a local of the frame function.
void stack_profile_sample(uintptr_t frame_address);
// {"now":{"f","kb"},"max_kb","stride","count","samples":[{"f","kb"}...]}, the
// newest samples oldest first while 48 bytes of the buffer remain. Returns the
// length the text has, which may exceed size (the text is then cut).
int stack_profile_json(char *buf, int size);

void stack_profile_reset_for_tests();
