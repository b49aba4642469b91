// Precise slicing. Only the slice flag and the block check exist until the
// slicer is built: the flag stays 0 and every block runs natively.
#include "exec/precise_slice.h"

int g_precise_mode = 0;

int psx_slice_block(CPUState *, u32, u32, int) { return 0; }
