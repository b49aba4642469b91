// Text translation. Inert until built: no patches are configured.
#include "config/text_xlate.h"

void text_xlate_init(const char *, const char *) {}
void text_xlate_set_language(const char *) {}
void text_xlate_on_dispatch(CPUState *, u32) {}
void text_xlate_vram_upload(int, int, int, int) {}
