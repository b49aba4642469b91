// Data shards: recording of the guest memory a stretch of code reads and writes.
#pragma once

#include "core/psx_types.h"

// Non-zero while a data shard records. After changing it call
// memory_refresh_hook_flags() (core/memory.h).
extern int g_ds_recording;

void ds_note_read(u32 addr, int width);
void ds_note_write(u32 addr, int width);
void ds_note_dma_write();
void ds_note_thread_switch();
