// Precise slicing: short interpreted stretches of translated code run so that
// interrupts land on exact instructions.
#pragma once

// 1 while a slice runs (the idle-loop skip stays off then).
extern int g_precise_mode;
