// Data shards. Inert until built: never recording.
#include "overlay/data_shards.h"

int g_ds_recording = 0;

void ds_note_read(u32, int) {}
void ds_note_write(u32, int) {}
void ds_note_dma_write() {}
void ds_note_thread_switch() {}
