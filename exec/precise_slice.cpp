// Precise slicing. Only the slice flag exists until the slicer is built; it
// stays 0.
#include "exec/precise_slice.h"

int g_precise_mode = 0;
