// SPU float shadow mix. Only the switch exists until the re-mix is built; the
// integer mix is always the one heard.
#include "devices/spu_shadow.h"

static struct SpuShadowState {
    int enabled;
} s_spu_shadow = {};

void spu_shadow_set_enabled(int on) { s_spu_shadow.enabled = on ? 1 : 0; }
int spu_shadow_enabled() { return s_spu_shadow.enabled; }
