// The frame recorder and the histories it fills (see diag/frame_history.h).
// The commands over them are diag/debug_cmd_frames.cpp; the freeze dump's
// export of the frame history is diag/debug_freeze_export.cpp.
#include "diag/frame_history.h"

#include <cstdlib>
#include <cstring>

#include "core/cpu_state.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "devices/sio.h"
#include "diag/debug_server.h"
#include "gpu/gpu.h"
#include "gpu/gpu_gl_renderer.h"

// Records one frame at a time into three histories and answers lookups by frame number. The
// recorder takes the frame number once from the shared counter, fills the history slot and the
// display slot from it, advances both counts, and finally appends the fingerprint. Slots are
// reused by modulo or mask, so lookups compare the frame number stored in a slot before they
// return it. The fingerprint globals below are copied into the ring at each recorded frame.
u64 g_fp_wr_hash = FINGERPRINT_HASH_SEED, g_fp_pc_hash = FINGERPRINT_HASH_SEED;
u64 g_fp_mmio_hash = FINGERPRINT_HASH_SEED, g_fp_sp_hash = FINGERPRINT_HASH_SEED;
u64 g_fp_write_count = 0, g_fp_mmio_count = 0, g_fp_sp_count = 0;

static constexpr int k_vram_w = 1024, k_vram_h = 512;

// PSX_DISPLAY_RING: not read yet, on, off.
enum : int { k_ring_unread = -1, k_ring_off = 0, k_ring_on = 1 };

// The pointers own plain calloc storage and the struct has no destructor, so they must be freed
// before the struct is overwritten.
static struct FrameState {
    int started = 0;
    FrameRecord *history = nullptr;  // FRAME_HISTORY_SIZE, allocated at the first record
    u64 count = 0;
    u32 snap_addr[FRAME_SNAPSHOT_SLOTS] = {};
    LazyRing<FingerprintEntry, FINGERPRINT_RING_SIZE> fingerprint;
    DisplayRingSlot *display = nullptr;  // DISPLAY_RING_SIZE, allocated at the first use
    int display_switch = k_ring_unread;
} s_frames;

// ---- frame history ------------------------------------------------------------------------

u64 frame_history_count() { return s_frames.count; }
// With a count of 36,005 the oldest frame is 5, because frames 0 to 4 were overwritten by 36,000
// to 36,004.
u64 frame_history_oldest() { return s_frames.count > FRAME_HISTORY_SIZE ? s_frames.count - FRAME_HISTORY_SIZE : 0; }
int frame_history_started() { return s_frames.started; }

const FrameRecord *frame_history_get(u64 frame) {
    const FrameRecord *h = s_frames.history;
    if (!h || frame >= s_frames.count || frame < frame_history_oldest()) return nullptr;
    const FrameRecord *r = &h[frame % FRAME_HISTORY_SIZE];
    // The count follows the shared frame counter, which can move on without a recording, so a slot
    // inside the range may be empty or hold a frame from an earlier lap. Both checks are needed: a
    // zeroed slot would otherwise pass for frame 0.
    return r->written && r->frame == (u32)frame ? r : nullptr;
}

void frame_snapshot_set(u32 slot, u32 addr) {
    if (slot < FRAME_SNAPSHOT_SLOTS) s_frames.snap_addr[slot] = addr;
}
u32 frame_snapshot_addr(u32 slot) { return slot < FRAME_SNAPSHOT_SLOTS ? s_frames.snap_addr[slot] : 0; }

const LazyRing<FingerprintEntry, FINGERPRINT_RING_SIZE> &fingerprint_ring() { return s_frames.fingerprint; }

// ---- display ring -------------------------------------------------------------------------

int display_ring_started() { return s_frames.display != nullptr; }

const DisplayRingSlot *display_ring_slot(u64 frame) {
    // The mask equals a modulo only because the ring size is a power of two.
    return s_frames.display ? &s_frames.display[frame & (DISPLAY_RING_SIZE - 1)] : nullptr;
}

const DisplayRingSlot *display_ring_frame(u32 frame) {
    const DisplayRingSlot *s = display_ring_slot(frame);
    return s && s->valid && s->frame == frame ? s : nullptr;
}

int display_ring_stats(u32 *oldest, u32 *newest) {
    int valid = 0;
    u32 lo = 0, hi = 0;
    for (u32 k = 0; display_ring_started() && k < DISPLAY_RING_SIZE; k++) {
        const DisplayRingSlot *s = display_ring_slot(k);
        if (!s->valid) continue;
        // While no valid slot has been seen, the first one sets both bounds; starting from lo = 0
        // alone would keep the minimum at 0.
        if (!valid || s->frame < lo) lo = s->frame;
        if (!valid || s->frame > hi) hi = s->frame;
        valid++;
    }
    if (oldest) *oldest = lo;
    if (newest) *newest = hi;
    return valid;
}

static int display_ring_on() {
    if (s_frames.display_switch == k_ring_unread) {
        const char *v = std::getenv("PSX_DISPLAY_RING");
        // Any value starting with '0' turns the ring off; an unset or empty variable leaves it on.
        s_frames.display_switch = v && v[0] == '0' ? k_ring_off : k_ring_on;
    }
    return s_frames.display_switch == k_ring_on;
}

// The displayed area (at most 640 x 256) and the whole of VRAM, read from the
// card when the OpenGL renderer runs, else from the CPU side.
static void record_display(u64 c) {
    if (!display_ring_on()) return;
    // A failed allocation leaves the pointer null, so the next recorded frame tries again.
    if (!s_frames.display &&
        !(s_frames.display = static_cast<DisplayRingSlot *>(std::calloc(DISPLAY_RING_SIZE, sizeof(DisplayRingSlot)))))
        return;
    DisplayRingSlot &d = s_frames.display[c & (DISPLAY_RING_SIZE - 1)];
    // The slot is renumbered and marked invalid before anything can return early. A frame with the
    // display off therefore cannot show the picture left from 64 frames before.
    d.frame = (u32)c;
    d.valid = 0;
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    if (info.disabled || info.width <= 0 || info.height <= 0) return;
    const int w = info.width < DISPLAY_RING_MAX_W ? info.width : DISPLAY_RING_MAX_W;
    const int h = info.height < DISPLAY_RING_MAX_H ? info.height : DISPLAY_RING_MAX_H;
    d.width = (u16)w;
    d.height = (u16)h;
    d.is_24bit = (u8)(info.is_24bit != 0);
    // An area that crosses the VRAM edge is not asked of the renderer in one block: x = 800 with w
    // = 640 ends at 1440, past 1024, and goes pixel by pixel instead.
    const bool inside = info.x >= 0 && info.y >= 0 && info.x + w <= k_vram_w && info.y + h <= k_vram_h;
    if (!inside || !gl_renderer_fbo_peek(info.x, info.y, w, h, d.pixels)) {
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) d.pixels[y * w + x] = gpu_vram_peek(info.x + x, info.y + y);
    }
    if (!gl_renderer_fbo_peek(0, 0, k_vram_w, k_vram_h, d.vram)) std::memcpy(d.vram, gpu_get_vram(), sizeof d.vram);
    d.valid = 1;
}

// ---- the recorder -------------------------------------------------------------------------

static void record_history(u64 c, const CPUState *cpu) {
    FrameRecord &r = s_frames.history[c % FRAME_HISTORY_SIZE];
    r.frame = (u32)c;
    // These two, like dispatch_count and last_func below, are fixed placeholders; total_dispatches
    // simply repeats the frame number.
    r.verify = -1;
    r.diff_count = 0;
    std::memcpy(r.gpr, cpu->gpr, sizeof r.gpr);
    r.hi = cpu->hi;
    r.lo = cpu->lo;
    r.sr = cpu->cop0[PSX_COP0_SR];
    r.cause = psx_cause_with_ip2(cpu->cop0[PSX_COP0_CAUSE]);
    r.epc = cpu->cop0[PSX_COP0_EPC];
    r.i_stat = i_stat;
    r.i_mask = i_mask;
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    r.disp_x = (u16)info.x;
    r.disp_y = (u16)info.y;
    r.disp_w = (u16)info.width;
    r.disp_h = (u16)info.height;
    r.disp_off = (u8)(info.disabled != 0);
    r.pad = sio_get_pad_buttons();
    r.sio_stat = sio_peek_stat();
    r.sio_ctrl = sio_peek_ctrl();
    r.dispatch_count = 0;
    r.total_dispatches = c;
    // Clearing first leaves no bytes of an older record behind the short text.
    std::memset(r.last_func, 0, sizeof r.last_func);
    std::strcpy(r.last_func, "(no tracking)");
    for (u32 s = 0; s < FRAME_SNAPSHOT_SLOTS; s++) {
        const u32 a = s_frames.snap_addr[s];
        // The address is stored with the bytes, so changing a slot later does not relabel older
        // records. An inactive slot is filled with zeros.
        r.snap_addr[s] = a;
        for (u32 i = 0; i < FRAME_SNAPSHOT_BYTES; i++) r.snap[s][i] = a ? (u8)psx_read_byte(a + i) : 0;
    }
    r.written = 1;
}

void debug_server_record_frame() {
    const CPUState *cpu = debug_cpu_ptr;
    // A return here or on failed allocation leaves the frame counter where it was.
    if (!s_frames.started || !cpu) return;
    if (!s_frames.history &&
        !(s_frames.history = static_cast<FrameRecord *>(std::calloc(FRAME_HISTORY_SIZE, sizeof(FrameRecord)))))
        return;
    const u64 c = s_frame_count;
    record_history(c, cpu);
    record_display(c);
    s_frames.count = c + 1;
    s_frame_count = c + 1;
    // The entry carries c + 1, one more than the frame number in the history and display slots for
    // the same frame. A null append only loses the fingerprint.
    if (FingerprintEntry *f = s_frames.fingerprint.append())
        *f = FingerprintEntry{c + 1,           g_fp_wr_hash, g_fp_pc_hash,  g_fp_write_count,     g_fp_mmio_hash,
                              g_fp_mmio_count, g_fp_sp_hash, g_fp_sp_count, psx_get_cycle_count()};
}

// ---- start-up -----------------------------------------------------------------------------

void frame_history_startup() {
    // The display ring and its cached switch are left as they are by a restart.
    if (s_frames.history) std::memset(s_frames.history, 0, sizeof(FrameRecord) * FRAME_HISTORY_SIZE);
    s_frames.count = 0;
    s_frames.fingerprint.clear();
    std::memset(s_frames.snap_addr, 0, sizeof s_frames.snap_addr);
    s_frames.started = 1;
}

void frame_history_reset_for_tests() {
    // Freeing must come before the assignment below, which sets both pointers to null.
    std::free(s_frames.history);
    std::free(s_frames.display);
    s_frames.fingerprint.release();
    s_frames = FrameState{};
    g_fp_wr_hash = g_fp_pc_hash = g_fp_mmio_hash = g_fp_sp_hash = FINGERPRINT_HASH_SEED;
    g_fp_write_count = g_fp_mmio_count = g_fp_sp_count = 0;
}
