// MDEC. Inert until built: idle status (output FIFO empty).
#include "gpu/mdec.h"

u32 mdec_read(u32 address) { return (address & 7) == 4 ? 0x80040000u : 0; }
void mdec_write(u32, u32) {}
