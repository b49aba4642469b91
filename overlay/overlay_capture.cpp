// Overlay capture. Inert until built (capture off).
#include "overlay/overlay_capture.h"

void overlay_capture_before_dma(u32, u32) {}
void overlay_capture_on_dma(u32, u32, const u8 *) {}
