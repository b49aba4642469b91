// Audio event trace.
#pragma once

#include "core/psx_types.h"

enum : int { AUDIO_TRACE_SPU_DMA_WRITE = 8 };

void audio_trace_event(int type, int value, u32 aux);
