// The machine core alone, as its own tests drive it: every core module back to
// its start-of-process state, no hook filled and no device attached (a test
// registers the fakes it needs). A zero BIOS image.
#pragma once

#include <vector>

#include "core/core_hooks.h"
#include "core/dirty_ram.h"
#include "core/dma.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/psx_scheduler.h"
#include "core/psx_timing.h"
#include "core/timers.h"
#include "core/traps.h"
#include "core/video_timing.h"

inline void core_alone_reset() {
    psx_cycles_reset_for_tests();  // first: the timebases start from its cycle
    memory_reset_for_tests();
    dirty_ram_reset_for_tests();
    interrupts_reset_for_tests();
    psx_scheduler_reset_for_tests();
    traps_reset_for_tests();
    psx_timing_reset_for_tests();
    psx_icache_reset();
    timers_init();
    dma_reset_for_tests();
    g_core_hooks = CoreHooks{};
    static const std::vector<u8> zero(PSX_BIOS_SIZE, 0);
    memory_load_bios_for_tests(zero.data(), zero.size());
}

// A store of w bytes (4, 2 or 1), as sw, sh and sb make it.
inline void core_write_width(u32 addr, u32 v, int w) {
    if (w == 4) psx_write_word(addr, v);
    else if (w == 2) psx_write_half(addr, v);
    else psx_write_byte(addr, v);
}

// The display mode a GP1(08h) word sets, handed to the video timing as the GPU
// hands it: bit 3 PAL, bit 5 interlace, bit 6 the 368-pixel width (7 video
// cycles a dot), else bits 0-1 the width 256, 320, 512 or 640 (10, 8, 5 or 4).
inline void core_alone_display_mode(u32 gp1_08_mode) {
    static constexpr int k_dot_video_cycles[4] = {10, 8, 5, 4};
    video_set_mode((gp1_08_mode >> 3) & 1, (gp1_08_mode >> 5) & 1,
                   (gp1_08_mode & 0x40) ? 7 : k_dot_video_cycles[gp1_08_mode & 3]);
}
