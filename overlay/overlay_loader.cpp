// Overlay shard loader. Inactive until built: no shard ever applies.
#include "overlay/overlay_loader.h"

#include <cstring>

#include "core/cpu_state.h"

void (*g_overlay_flush_pending_cycles)() = nullptr;
int g_call_unit_depth = 0;
int g_shadow_mmio_watch = 0;

void overlay_loader_note_code_write() {}
void overlay_loader_active_write_check(u32, int) {}
void overlay_loader_shadow_scheduler_escape_fixup() {
    if (g_overlay_flush_pending_cycles) {
        void (*flush)() = g_overlay_flush_pending_cycles;
        g_overlay_flush_pending_cycles = nullptr;
        flush();
    }
}
void overlay_loader_shadow_escape_fixup(u64, int) {}
int overlay_loader_shadow_native_thread_switch_bail() { return 0; }
int overlay_loader_dispatch(CPUState *, u32) { return 0; }
u32 overlay_loader_native_inprogress() { return 0; }
int overlay_loader_is_candidate(u32) { return 0; }
int overlay_loader_call_native(CPUState *, u32) { return 0; }
int overlay_fp_enabled() { return 0; }
void overlay_regs_snap(OverlayRegsSnapshot *snapshot, const CPUState *ctx) {
    std::memcpy(snapshot->gpr, ctx->gpr, sizeof snapshot->gpr);
    snapshot->hi = ctx->hi;
    snapshot->lo = ctx->lo;
}
void overlay_fp_log(u32, const OverlayRegsSnapshot *, const CPUState *, int) {}

void overlay_loader_init(const char *, const char *) {}
int overlay_loader_native_block_add(u32) { return 0; }
