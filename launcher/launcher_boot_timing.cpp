// Boot-timing marks. The decision and the two counters are module state for the
// whole process: the first mark of the process is time zero for every later one.
#include "launcher/launcher_boot_timing.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>

static struct {
    int on = -1;  // -1 not yet decided
    Uint64 freq = 0;
    Uint64 t0 = 0;
    Uint64 prev = 0;
} s_bt;

int launcher_boot_timing_wanted(const char *psx_value, const char *lng_value) {
    const char *v = psx_value && *psx_value ? psx_value : lng_value;
    return v && *v && v[0] != '0' ? 1 : 0;
}

void launcher_boot_timing_mark(const char *name) {
    if (s_bt.on < 0) {
        s_bt.on = launcher_boot_timing_wanted(std::getenv("PSX_LAUNCHER_BOOT_TIMING"), std::getenv("LNG_BOOT_TIMING"));
        if (s_bt.on) {
            s_bt.freq = SDL_GetPerformanceFrequency();
            if (s_bt.freq == 0) s_bt.on = 0;
            else s_bt.t0 = s_bt.prev = SDL_GetPerformanceCounter();
        }
    }
    if (!s_bt.on) return;
    const Uint64 c = SDL_GetPerformanceCounter();
    const double delta = (double)(c - s_bt.prev) * 1000.0 / (double)s_bt.freq;
    const double total = (double)(c - s_bt.t0) * 1000.0 / (double)s_bt.freq;
    s_bt.prev = c;
    std::fprintf(stderr, "[boot-timing] +%7.1f ms  total %7.1f ms  %s\n", delta, total, name && *name ? name : "?");
    std::fflush(stderr);
}

void launcher_boot_timing_reset_for_tests() { s_bt = {}; }
