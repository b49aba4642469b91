// OpenGL backend, presentation: the four presenters (the display area straight
// from the high-resolution image, a native-wide target, a CPU image, a blank
// frame), the letterbox, the skip of display areas in which no 16 x 16 tile
// changed, the present ring, and frame interpolation: on displays of 90 Hz and
// more a thread ("psx-gl-interp") with a context sharing the main one's objects
// shows blends of the last two captured frames at the display's rate.
//
// Threads: the emulation thread runs every presenter with the main context; the
// interpolation thread only blends and swaps. They share the capture textures,
// their fences, the draw fence, the interpolation state and the present ring,
// all under interp_mutex (the run flag is an atomic); card-side ordering between
// the two contexts is by fences (a capture waits for the last blend that read
// its texture, a blend waits for the captures it reads). The presenters read
// enabled and suspended without the lock: only the emulation thread changes them.
#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/env_switch.h"
#include "diag/debug_server.h"
#include "diag/latency_ring.h"
#include "gpu/gpu_gl_internal.h"
#include "gpu/widescreen.h"

// Filled by frame_hook just before it takes the widescreen snapshot, so they describe the time
// since the previous card present.
i32 g_bdg_applied = 0, g_bdg_prims = 0, g_bdg_cur = 0, g_bdg_base = 0, g_bdg_w = 0, g_bdg_off = 0,
    g_bdg_clearx = -999999;

// Static storage starts it all at zero: no mutex, no thread, interpolation off. Until the first
// successful request creates the mutex, lock and unlock do nothing.
static struct InterpState {
    SDL_mutex *mutex;
    SDL_GLContext ctx;
    SDL_Thread *thread;
    SDL_atomic_t run;
    int enabled, suspended;
    double host_hz, target_hz;
    // One fence per capture texture, set after the copy into it; the thread waits on both before
    // it blends.
    GLsync fence[3];
    // Set after the thread's latest blend. The next capture waits on it and deletes it, so a
    // texture is not overwritten while the card still reads it.
    GLsync draw_fence;
    // Capture size in texture pixels, that is VRAM pixels times the scale; 0 makes the next
    // capture allocate the textures anew.
    int w, h;
    // cur and prev index the newer and older capture texture; valid is 0 with no capture, 1 with
    // one, 2 with a pair. The thread draws at 2 alone.
    int cur, prev, valid;
    // Performance counter ticks: when the newest capture was made, when its blend began, and how
    // long the blend runs.
    u64 last_capture, start, duration;
    int linear, force_4_3, source;
    u64 captures, swaps;
    int diag;
    i32 frame;  // the host frame of the newest capture (the thread's records carry it)
    int at_exit;  // the exit handler that stops the thread is registered
} s_int;

// Indexed by pres_seq modulo its size, so a new record overwrites the oldest once 4096 have been
// written.
static GlPresentEvent s_pres_ring[GLR_PRES_RING];

// ---- objects ----------------------------------------------------------------------------

bool glr_present_init_objects() {
    GlRenderer &g = g_glr;
    glGenTextures(1, &g.present_tex);
    glBindTexture(GL_TEXTURE_2D, g.present_tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
    // A size of zero makes the first CPU image allocate the texture's storage in
    // gl_renderer_present.
    g.present_w = g.present_h = 0;
    // Both fragment shaders start with the same picture source, joined in front of their own text
    // before compiling.
    const std::string picture = k_gl_picture_fs;
    g.present_prog = glr_build_program(k_gl_present_vs, (picture + k_gl_present_fs).c_str(), false, nullptr);
    g.interp_prog =
        g.present_prog ? glr_build_program(k_gl_present_vs, (picture + k_gl_interp_fs).c_str(), false, nullptr) : 0;
    // One test covers both programs, because the second is left at 0 when the first fails to
    // build.
    if (!g.interp_prog) return false;
    p_glGenVertexArrays(1, &g.present_vao);
    g.present_u_tex = p_glGetUniformLocation(g.present_prog, "u_tex");
    g.present_u_uv_rect = p_glGetUniformLocation(g.present_prog, "u_uv_rect");
    g.present_u_linear = p_glGetUniformLocation(g.present_prog, "u_linear");
    g.present_u_expand = p_glGetUniformLocation(g.present_prog, "u_expand");
    g.interp_u_prev = p_glGetUniformLocation(g.interp_prog, "u_prev");
    g.interp_u_curr = p_glGetUniformLocation(g.interp_prog, "u_curr");
    g.interp_u_alpha = p_glGetUniformLocation(g.interp_prog, "u_alpha");
    g.interp_u_uv_rect = p_glGetUniformLocation(g.interp_prog, "u_uv_rect");
    g.interp_u_linear = p_glGetUniformLocation(g.interp_prog, "u_linear");
    glGenTextures(3, g.interp_tex);
    for (GLuint t : g.interp_tex) {
        glBindTexture(GL_TEXTURE_2D, t);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    return glGetError() == GL_NO_ERROR;
}

// Invalidation: the next capture starts a new pair. Under the mutex.
static void invalidate_locked() {
    // Besides dropping the pair, this makes the stored size and source match no real capture, so
    // interp_capture reallocates and starts again at slot 0. The duration becomes 1 rather than 0
    // because the thread divides by it.
    s_int.valid = 0;
    s_int.w = s_int.h = 0;
    s_int.last_capture = s_int.start = 0;
    s_int.duration = 1;
    s_int.source = -1;
}

// The mutex is created at the first request that turns interpolation on and destroyed in
// glr_interp_delete_fences. Outside that span no second thread exists, so skipping the lock is
// enough.
static void lock() {
    if (s_int.mutex) SDL_LockMutex(s_int.mutex);
}
static void unlock() {
    if (s_int.mutex) SDL_UnlockMutex(s_int.mutex);
}

void glr_present_reset() {
    // No presenter uses path -1, so the next present cannot be taken for a repeat and skipped.
    g_glr.last_present_path = -1;
    lock();
    invalidate_locked();
    unlock();
}

// ---- letterbox and drawing ---------------------------------------------------------------------

struct Viewport {
    int x, y, w, h;
};

// The size in real pixels, which on high-density displays can be larger than the window size.
static void drawable_size(int *w, int *h) {
    *w = *h = 0;
    SDL_GL_GetDrawableSize(g_glr.win, w, h);
}

// The largest centred rectangle of the wanted aspect. In a 1920 x 1080 drawable at 4:3 the full
// width would need 1440 rows, so the height limits: width 1080 * 4 / 3 = 1440, left edge 240. In
// 1080 x 1920 the width limits: 810 rows, starting at 555. The products are 64-bit so that they
// cannot overflow.
static Viewport letterbox(int W, int H, bool force_4_3) {
    const i64 n = force_4_3 ? 4 : g_glr.aspect_num, d = force_4_3 ? 3 : g_glr.aspect_den;
    const i64 full_h = (i64)W * d / n;
    if (H < full_h) {
        const int w = (int)((i64)H * n / d);
        return {(W - w) / 2, 0, w, H};
    }
    return {0, (int)((H - full_h) / 2), W, (int)full_h};
}

static void clear_drawable(int W, int H) {
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // glClear obeys the scissor box and the colour mask, so both are opened first; otherwise bars
    // or channels could keep old contents.
    glDisable(GL_SCISSOR_TEST);
    glViewport(0, 0, W, H);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

// Sets the filter on the texture object, leaving it bound to the active unit. The textures here
// have no mipmaps, and OpenGL's default minifying filter needs them, so a picture texture must
// pass through here before it is sampled.
static void set_filter(GLuint tex, bool linear) {
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, linear ? GL_LINEAR : GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, linear ? GL_LINEAR : GL_NEAREST);
}

// The normalised texture rectangle of a source rectangle in VRAM pixels of a
// texture tex_w VRAM pixels wide and 512 high.
struct UvRect {
    float x0, y0, x1, y1;
};
// The scale drops out: the high-resolution image is larger by the same factor in both directions,
// so VRAM coordinates give the same fractions. For x 320, width 320 in a texture 1024 wide, u runs
// from 0.3125 to 0.625.
static UvRect vram_uv(float tex_w, float x, float y, float w, float h) {
    return {x / tex_w, y / 512.0f, (x + w) / tex_w, (y + h) / 512.0f};
}

// Draws the texture's rectangle into the viewport of the default framebuffer;
// expand for the card's own images (5-bit channels widened to 8 bits).
static void draw_picture(GLuint tex, const UvRect &uv, bool linear, bool expand, const Viewport &vp) {
    const GlRenderer &g = g_glr;
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    glViewport(vp.x, vp.y, vp.w, vp.h);
    p_glUseProgram(g.present_prog);
    // No vertex buffer is used; the three vertices of the covering triangle come from the vertex
    // shader, but a core context still needs a vertex array bound to draw.
    p_glBindVertexArray(g.present_vao);
    p_glActiveTexture(GL_TEXTURE0);
    set_filter(tex, linear);
    p_glUniform1i(g.present_u_tex, 0);
    p_glUniform4f(g.present_u_uv_rect, uv.x0, uv.y0, uv.x1, uv.y1);
    p_glUniform1i(g.present_u_linear, linear ? 1 : 0);
    p_glUniform1i(g.present_u_expand, expand ? 1 : 0);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    // The filter goes back to nearest so that a linear present leaves no smoothing on an image the
    // drawing side may sample.
    set_filter(tex, false);
    glBindTexture(GL_TEXTURE_2D, 0);
    p_glUseProgram(0);
}

// The note, over the top left of the picture's viewport: one note pixel is
// vp.h / 240 pixels (at least 1), 4 of them from the edges.
static void draw_note(const Viewport &vp) {
    const GlRenderer &g = g_glr;
    if (!g.note_tex || g.note_w <= 0 || g.note_h <= 0) return;
    // With a picture 960 rows high k is 4: a note of 100 x 10 covers 400 x 40 pixels, 16 from the
    // edges. OpenGL counts rows from the bottom, so its lowest row is vp.y + 960 - 16 - 40.
    const int k = std::max(1, vp.h / 240);
    const int w = std::min(g.note_w * k, vp.w), h = std::min(g.note_h * k, vp.h);
    // A note larger than the picture is cut, not squeezed: the texture rectangle shrinks by the
    // same share as the drawn size.
    draw_picture(g.note_tex, UvRect{0.0f, 0.0f, (float)w / (float)(g.note_w * k), (float)h / (float)(g.note_h * k)},
                 false, false, Viewport{vp.x + 4 * k, vp.y + vp.h - 4 * k - h, w, h});
}

void gl_renderer_set_note(const u32 *pixels, int w, int h) {
    GlRenderer &g = g_glr;
    if (!g.ctx) return;
    // The note is part of the presented picture, so showing, changing or removing it must make the
    // next present draw even when no tile changed.
    g.last_present_path = -1;
    if (!pixels || w <= 0 || h <= 0) {
        // Removing the note only zeroes its size; the texture stays for the next one.
        g.note_w = g.note_h = 0;
        return;
    }
    if (!g.note_tex) {
        glGenTextures(1, &g.note_tex);
        glBindTexture(GL_TEXTURE_2D, g.note_tex);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    glBindTexture(GL_TEXTURE_2D, g.note_tex);
    // Pixels of four bytes fill their rows without padding at this alignment, so the source must
    // be tightly packed.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
    glBindTexture(GL_TEXTURE_2D, 0);
    g.note_w = w;
    g.note_h = h;
}

// ---- the present ring ---------------------------------------------------------------------

static bool probe_on() {
    // The environment is read at the first record and the answer kept; -1 means not read yet.
    if (g_glr.present_probe < 0) g_glr.present_probe = env_switch_one("PSX_GL_PRESENT_PROBE");
    return g_glr.present_probe != 0;
}

// A present record, written by whichever thread presents, under the mutex.
static void pres_record_locked(i32 frame, int kind, int sx, int sy, int sw, int sh, const Viewport &vp) {
    GlPresentEvent e{};
    e.frame = frame;
    e.time_ms = (i32)SDL_GetTicks();
    e.kind = (u8)kind;
    e.src_x = (i16)sx, e.src_y = (i16)sy, e.src_w = (i16)sw, e.src_h = (i16)sh;
    e.vp_x = (i16)vp.x, e.vp_y = (i16)vp.y, e.vp_w = (i16)vp.w, e.vp_h = (i16)vp.h;
    if (probe_on()) {
        e.gl_error = (i16)glGetError();
        if (vp.w > 0 && vp.h > 0) {
            u8 px[4] = {};
            p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
            // The pixel at the middle of the picture as drawn, to compare with the source pixel
            // below.
            glReadPixels(vp.x + vp.w / 2, vp.y + vp.h / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
            std::memcpy(e.back_rgb, px, 3);
        }
        // Kind 0 is recorded by the emulation thread alone. That matters because framebuffer
        // objects are not shared between contexts, so hr_fbo means nothing in the thread's. The
        // middle of the source is scaled to image pixels: x 0, width 320 at scale 2 reads column
        // 320.
        if (kind == 0 && sw > 0 && sh > 0) {
            u8 px[4] = {};
            const int s = g_glr.scale;
            p_glBindFramebuffer(GL_READ_FRAMEBUFFER, g_glr.hr_fbo);
            glReadPixels(s * (sx + sw / 2), s * (sy + sh / 2), 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
            p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
            std::memcpy(e.fb_rgb, px, 3);
            e.fb_valid = 1;
        }
    }
    // pres_seq counts all records ever written and moves on after the slot is filled, so the
    // newest record is at pres_seq - 1.
    s_pres_ring[g_glr.pres_seq % GLR_PRES_RING] = e;
    g_glr.pres_seq += 1;
}

static void pres_record(int kind, int sx, int sy, int sw, int sh, const Viewport &vp) {
    lock();
    pres_record_locked((i32)s_frame_count, kind, sx, sy, sw, sh, vp);
    unlock();
}

u64 gl_renderer_pres_total() {
    lock();
    const u64 n = g_glr.pres_seq;
    unlock();
    return n;
}

int gl_renderer_pres_get(u64 index, GlPresentEvent *out) {
    lock();
    const u64 n = g_glr.pres_seq;
    // Answers for records still in the ring: with 5000 written, indexes 904 to 4999. Testing index
    // < n first keeps the unsigned subtraction from wrapping.
    const bool ok = out && index < n && n - index <= GLR_PRES_RING;
    if (ok) *out = s_pres_ring[index % GLR_PRES_RING];
    unlock();
    return ok ? 1 : 0;
}

int gl_renderer_perf_aggregate(GlPerfAggregate *out) {
    // No figures are gathered here: the result is zeroed and the answer is 0.
    if (out) *out = GlPerfAggregate{};
    return 0;
}

// The emulation thread's swap, bracketed by latency marks. The interpolation thread swaps on its
// own, without marks.
static void swap() {
    latency_ring_mark(LATENCY_MARK_SWAP_BEGIN);
    SDL_GL_SwapWindow(g_glr.win);
    latency_ring_mark(LATENCY_MARK_SWAP_END);
}

// ---- tiles ----------------------------------------------------------------------------

static bool tiles_changed(i32 x1, i32 y1, i32 x2, i32 y2) {
    const int c1 = x1 / 16, c2 = x2 / 16;
    // Columns 320 to 639 are tiles 20 to 39: twenty ones shifted up by 20. The full width needs 64
    // ones, and shifting a 64-bit value by 64 is undefined, hence the separate case.
    const u64 cols = (c2 - c1 == 63 ? ~0ull : ((1ull << (c2 - c1 + 1)) - 1)) << c1;
    for (int r = y1 / 16; r <= y2 / 16; ++r)
        if (g_glr.present_dirty[r] & cols) return true;
    return false;
}

// Only the tiles of the area just shown are cleared; changes elsewhere stay marked for when the
// display moves there.
static void clear_tiles(i32 x1, i32 y1, i32 x2, i32 y2) {
    const int c1 = x1 / 16, c2 = x2 / 16;
    const u64 cols = (c2 - c1 == 63 ? ~0ull : ((1ull << (c2 - c1 + 1)) - 1)) << c1;
    for (int r = y1 / 16; r <= y2 / 16; ++r) g_glr.present_dirty[r] &= ~cols;
}

// For native-wide targets, whose presents are tracked by rows alone: a change in any column
// counts.
static bool rows_changed(i32 r1, i32 r2) {
    for (int r = r1 / 16; r <= r2 / 16; ++r)
        if (g_glr.present_dirty[r]) return true;
    return false;
}

static void clear_rows(i32 r1, i32 r2) {
    for (int r = r1 / 16; r <= r2 / 16; ++r) g_glr.present_dirty[r] = 0;
}

// The frame hook of every card present: the native-wide counters as the
// widescreen diagnostics' snapshot.
static void frame_hook() {
    GlRenderer &g = g_glr;
    g_bdg_applied = (i32)g.bdg_applied;
    g_bdg_prims = (i32)g.bdg_prims;
    g.bdg_applied = g.bdg_prims = 0;
    g_bdg_cur = g_wide_cur != 0;
    g_bdg_base = g_wide_cur_base;
    g_bdg_w = g_wide_w;
    g_bdg_off = g_wide_off;
    g_bdg_clearx = -999999;
    // Comes last, once all the values it may look at are in place.
    psx_ws_dbg_gate_frame_snapshot();
}

// ---- frame interpolation: captures ----------------------------------------------------------

u64 gl_renderer_interp_blend_duration(u64 delta, u64 freq) {
    // Keeps a blend between 1/240 and 1/10 second. With 10,000,000 ticks per second, a gap of
    // 166,667 passes unchanged, while a two-second pause becomes 1,000,000, so the picture does
    // not crawl towards the new frame.
    return std::clamp<u64>(delta, freq / 240, freq / 10);
}

// Captures a region of the bound framebuffer; 1 when the interpolation thread
// presents it, 0 when the caller must.
static int interp_capture(GLuint fbo, int x, int y, int w, int h, int linear, int force_4_3, int source) {
    GlRenderer &g = g_glr;
    lock();
    if (s_int.draw_fence) {
        // The wait is queued on the card and does not hold up this thread. The lock keeps the
        // interpolation thread from starting another blend meanwhile.
        p_glWaitSync(s_int.draw_fence, 0, GL_TIMEOUT_IGNORED);
        p_glDeleteSync(s_int.draw_fence);
        s_int.draw_fence = nullptr;
    }
    const int s = g.scale, cw = w * s, ch = h * s;
    // Two captures can be blended only with the same size, source and aspect. Any difference gives
    // new storage to the textures and starts a new pair.
    if (cw != s_int.w || ch != s_int.h || source != s_int.source || force_4_3 != s_int.force_4_3) {
        s_int.w = cw;
        s_int.h = ch;
        s_int.valid = 0;
        s_int.cur = s_int.prev = 0;
        for (GLuint t : g.interp_tex) {
            glBindTexture(GL_TEXTURE_2D, t);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, cw, ch, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        }
    }
    // The texture to overwrite: slot 0 for the first capture, the other of 0 and 1 for the second,
    // then the older of the pair. The newest capture is thus kept as the start of the next blend.
    const int slot = s_int.valid == 1 ? 1 - s_int.cur : s_int.valid == 2 ? s_int.prev : 0;
    if (s_int.fence[slot]) {
        p_glDeleteSync(s_int.fence[slot]);
        s_int.fence[slot] = nullptr;
    }
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glBindTexture(GL_TEXTURE_2D, g.interp_tex[slot]);
    // Copies on the card at full resolution, so the emulation thread may go on drawing into the
    // source at once.
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, x * s, y * s, cw, ch);
    glBindTexture(GL_TEXTURE_2D, 0);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    s_int.fence[slot] = p_glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    // A fence another context waits for must have been sent to the card; without the flush that
    // wait might never end.
    glFlush();
    const u64 now = SDL_GetPerformanceCounter(), f = SDL_GetPerformanceFrequency();
    int answer;
    // One capture has nothing to blend with, so 0 tells the presenter to draw and swap this frame
    // itself.
    if (s_int.valid == 0) {
        s_int.last_capture = s_int.start = now;
        s_int.valid = 1;
        answer = 0;
    } else {
        // The gap since the last capture becomes the blend's length: the coming frame is expected
        // to take about as long. The shown picture therefore trails the newest capture by up to
        // one frame.
        if (s_int.last_capture != 0 && s_int.last_capture < now)
            s_int.duration = gl_renderer_interp_blend_duration(now - s_int.last_capture, f);
        s_int.last_capture = s_int.start = now;
        s_int.prev = s_int.cur;
        s_int.valid = 2;
        answer = 1;
    }
    s_int.captures += 1;
    s_int.frame = (i32)s_frame_count;
    s_int.linear = linear;
    // Set after prev has taken the old value of cur; the other way round, both would name the same
    // texture.
    s_int.cur = slot;
    s_int.force_4_3 = force_4_3;
    s_int.source = source;
    unlock();
    return answer;
}

// ---- presenters -----------------------------------------------------------------------

void gl_renderer_present_vram(int x, int y, int w, int h, int linear, int force_4_3) {
    GlRenderer &g = g_glr;
    if (!g.ctx || !g.raster_ok) return;
    // The pending batch and uploads must reach the image first, or the picture would lack the
    // latest drawing.
    glr_flush_tex_batch();
    glr_flush_uploads();
    // The clipped rectangle serves the tile map only. The picture itself and the comparison with
    // the last present use the rectangle as asked for.
    const i32 x1 = std::max(x, 0), y1 = std::max(y, 0), x2 = std::min(x + w - 1, GLR_VRAM_W - 1),
              y2 = std::min(y + h - 1, GLR_VRAM_H - 1);
    const bool empty = x2 < x1 || y2 < y1;
    const bool same = g.last_present_path == 0 && g.last_dx == x && g.last_dy == y && g.last_dw == w && g.last_dh == h;
    frame_hook();
    // Nothing is drawn or swapped, so the picture already on screen stays.
    if (same && (empty || !tiles_changed(x1, y1, x2, y2))) return;
    int W, H;
    drawable_size(&W, &H);
    const Viewport vp = letterbox(W, H, force_4_3 != 0);
    // Bars exist only when the picture does not fill the drawable; otherwise it covers every pixel
    // and needs no clear.
    if (vp.w != W || vp.h != H) clear_drawable(W, H);
    auto remember = [&] {
        // Run once the picture has been captured or swapped. Clearing the marks makes the next
        // identical request a skip until something draws there again.
        if (!empty) clear_tiles(x1, y1, x2, y2);
        g.last_dx = x, g.last_dy = y, g.last_dw = w, g.last_dh = h;
        g.last_present_path = 0;
    };
    // When the capture is taken, the thread shows and records the frame, so there is no draw,
    // record or swap here.
    if (s_int.enabled && !s_int.suspended && w > 0 && h > 0 &&
        interp_capture(g.hr_fbo, x, y, w, h, linear, force_4_3, 0)) {
        remember();
        return;
    }
    draw_picture(g.hr_tex, vram_uv((float)GLR_VRAM_W, (float)x, (float)y, (float)w, (float)h), linear != 0, true, vp);
    draw_note(vp);
    pres_record(0, x, y, w, h, vp);
    swap();
    remember();
    // Kind 8 is not one of those that mark tiles, so the event does not undo the clearing just
    // done.
    glr_coh_event(8, x, y, x + w - 1, y + h - 1);
}

// Answers 1 when the target was shown, captured or unchanged, and 0 when nothing could be
// presented from it.
int gl_renderer_present_wide_fbo(u32 base, int y, int h, int linear) {
    GlRenderer &g = g_glr;
    if (!g.ctx || !g.raster_ok || g_wide_w <= 0) return 0;
    int slot = -1;
    // Looks the target up without creating one; a base with no target ends the call before any
    // state changes.
    const GLuint fbo = glr_wide_fbo_for((i32)base, false, &slot);
    if (!fbo) return 0;
    glr_flush_tex_batch();
    glr_flush_uploads();
    const i32 r1 = std::max(y, 0), r2 = std::min(y + h - 1, GLR_VRAM_H - 1);
    // The same fields as for display areas, with the base in place of x; the path number keeps the
    // two sorts apart.
    const bool same = g.last_present_path == 1 && g.last_dx == (i32)base && g.last_dy == y && g.last_dw == g_wide_w &&
                      g.last_dh == h;
    frame_hook();
    if (same && (r2 < r1 || !rows_changed(r1, r2))) return 1;
    int W, H;
    drawable_size(&W, &H);
    const Viewport vp = letterbox(W, H, false);
    // Done after the skip test and before the capture or draw, both of which read this target.
    glr_wide_blit_center(fbo, (i32)base);
    if (vp.w != W || vp.h != H) clear_drawable(W, H);
    auto remember = [&] {
        if (r2 >= r1) clear_rows(r1, r2);
        g.last_dx = (i32)base, g.last_dy = y, g.last_dw = g_wide_w, g.last_dh = h;
        g.last_present_path = 1;
    };
    // Source 1 differs from the display area's 0, so switching between the two starts a new pair
    // instead of blending unlike pictures.
    if (s_int.enabled && !s_int.suspended && g_wide_w > 0 && h > 0 &&
        interp_capture(fbo, 0, y, g_wide_w, h, linear, 0, 1)) {
        remember();
        return 1;
    }
    draw_picture(g.wide_tex[slot], vram_uv((float)g_wide_w, 0.0f, (float)y, (float)g_wide_w, (float)h), linear != 0,
                 true, vp);
    draw_note(vp);
    pres_record(1, (i32)base, y, g_wide_w, h, vp);
    swap();
    remember();
    glr_coh_event(8, 0, y, g_wide_w - 1, y + h - 1);
    return 1;
}

// The start of a CPU-image or blank present: the interpolation pair is given
// up and the whole drawable cleared; its size in *W, *H.
static void begin_cleared_present(int *W, int *H) {
    lock();
    // Without this the thread would go on showing blends of the old pair over the new picture.
    invalidate_locked();
    unlock();
    drawable_size(W, H);
    clear_drawable(*W, *H);
}

// Has no skip test: every valid call uploads and swaps. Path 2 then makes the next display-area or
// wide present draw in full.
void gl_renderer_present(const u32 *pixels, int w, int h, int linear, int force_4_3) {
    GlRenderer &g = g_glr;
    if (!g.ctx || !pixels || w <= 0 || h <= 0) return;
    int W, H;
    begin_cleared_present(&W, &H);
    const Viewport vp = letterbox(W, H, force_4_3 != 0);
    glBindTexture(GL_TEXTURE_2D, g.present_tex);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // Storage is made anew only when the size changes; otherwise the pixels are replaced in place.
    if (w != g.present_w || h != g.present_h) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
        g.present_w = w;
        g.present_h = h;
    } else {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    // The image already has 8-bit channels, so it is drawn without widening.
    draw_picture(g.present_tex, UvRect{0.0f, 0.0f, 1.0f, 1.0f}, linear != 0, false, vp);
    draw_note(vp);
    pres_record(2, 0, 0, w, h, vp);
    swap();
    g.last_present_path = 2;
}

void gl_renderer_present_blank() {
    GlRenderer &g = g_glr;
    if (!g.ctx) return;
    int W, H;
    begin_cleared_present(&W, &H);
    pres_record(3, 0, 0, 0, 0, Viewport{0, 0, W, H});
    swap();
    g.last_present_path = 3;
}

void gl_renderer_set_display_aspect(int num, int den) {
    // Falling back to 4:3 keeps both terms positive, which letterbox relies on when it divides by
    // them.
    if (num <= 0 || den <= 0) num = 4, den = 3;
    g_glr.aspect_num = num;
    g_glr.aspect_den = den;
}

// ---- frame interpolation: the thread --------------------------------------------------------

static int interp_thread_main(void *) {
    GlRenderer &g = g_glr;
    if (SDL_GL_MakeCurrent(g.win, s_int.ctx) != 0) return -1;
    // The loop below keeps the pace. A swap that waited for the display would also hold the mutex,
    // and with it the emulation thread.
    SDL_GL_SetSwapInterval(0);
    // Vertex arrays are not shared between contexts, so the thread cannot use present_vao;
    // textures, programs and fences are shared.
    GLuint vao = 0;
    p_glGenVertexArrays(1, &vao);
    const u64 f = SDL_GetPerformanceFrequency();
    u64 next = SDL_GetPerformanceCounter();
    u64 report_t = next, report_captures = 0, report_swaps = 0;
    while (SDL_AtomicGet(&s_int.run)) {
        lock();
        // Read each round, so a new target takes effect without restarting the thread. With
        // interpolation off the target is 0 and the loop idles at 120 rounds a second.
        const double rate = s_int.target_hz >= 90.0 ? s_int.target_hz : 120.0;
        unlock();
        const u64 period = std::max<u64>((u64)((double)f / rate), 1);
        const u64 now0 = SDL_GetPerformanceCounter();
        // Steps from the last deadline, not from now, so small delays do not add up. More than
        // five periods late, it starts afresh instead of rushing through the missed rounds.
        next = next + 5 * period < now0 ? now0 + period : next + period;
        for (;;) {
            const u64 now = SDL_GetPerformanceCounter();
            if (now >= next) break;
            // Sleeps to about a millisecond before the deadline and spins the rest, since a sleep
            // may overrun: with 8.3 ms left it sleeps 7.
            const u64 left_ms = (next - now) * 1000 / f;
            if (left_ms > 1) SDL_Delay((Uint32)(left_ms - 1));
        }
        lock();
        // Read again under the lock, because waiting for it may have taken time and the blend must
        // fit the moment it is drawn.
        const u64 now = SDL_GetPerformanceCounter();
        if (SDL_AtomicGet(&s_int.run) && s_int.enabled && g.ctx && !s_int.suspended && s_int.valid == 2 &&
            s_int.start < now && s_int.duration != 0) {
            // The share of the newest capture: with frames 16.7 ms apart, 4.2 ms after a capture
            // gives about 0.25. Past the duration it stays at 1, holding the newest frame until
            // the next capture.
            const float alpha = (float)std::min(1.0, (double)(now - s_int.start) / (double)s_int.duration);
            int W = 0, H = 0;
            SDL_GL_GetDrawableSize(g.win, &W, &H);
            const Viewport vp = letterbox(W, H, s_int.force_4_3 != 0);
            if (vp.w != W || vp.h != H) clear_drawable(W, H);
            if (s_int.fence[s_int.prev]) p_glWaitSync(s_int.fence[s_int.prev], 0, GL_TIMEOUT_IGNORED);
            if (s_int.fence[s_int.cur]) p_glWaitSync(s_int.fence[s_int.cur], 0, GL_TIMEOUT_IGNORED);
            p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
            glDisable(GL_SCISSOR_TEST);
            glDisable(GL_BLEND);
            glDisable(GL_STENCIL_TEST);
            glViewport(vp.x, vp.y, vp.w, vp.h);
            p_glUseProgram(g.interp_prog);
            p_glBindVertexArray(vao);
            p_glActiveTexture(GL_TEXTURE0);
            // Binding after the fence waits also matters: OpenGL promises to show another
            // context's changes to a texture only once it is bound again.
            set_filter(g.interp_tex[s_int.prev], s_int.linear != 0);
            p_glActiveTexture(GL_TEXTURE1);
            set_filter(g.interp_tex[s_int.cur], s_int.linear != 0);
            p_glUniform1i(g.interp_u_prev, 0);
            p_glUniform1i(g.interp_u_curr, 1);
            p_glUniform1f(g.interp_u_alpha, alpha);
            p_glUniform1i(g.interp_u_linear, s_int.linear != 0 ? 1 : 0);
            p_glUniform4f(g.interp_u_uv_rect, 0.0f, 0.0f, 1.0f, 1.0f);
            glDrawArrays(GL_TRIANGLES, 0, 3);
            glBindTexture(GL_TEXTURE_2D, 0);
            p_glActiveTexture(GL_TEXTURE0);
            glBindTexture(GL_TEXTURE_2D, 0);
            p_glUseProgram(0);
            // The newest blend's fence also covers the earlier ones, which were sent before it in
            // the same context, so one fence is enough.
            if (s_int.draw_fence) p_glDeleteSync(s_int.draw_fence);
            s_int.draw_fence = p_glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
            glFlush();
            pres_record_locked(s_int.frame, 4, 0, 0, s_int.w, s_int.h, vp);
            // Still under the lock, so captures and changes of state fall between whole rounds,
            // never in the middle of a blend.
            SDL_GL_SwapWindow(g.win);
            s_int.swaps += 1;
        }
        // Every five seconds or so, the rates since the last report, from the differences of the
        // running totals.
        if (s_int.diag && now - report_t >= 5 * f) {
            const double secs = (double)(now - report_t) / (double)f;
            std::printf("tolvane: GL interpolation cadence: %.2f captures/s, %.2f presents/s\n",
                        (double)(s_int.captures - report_captures) / secs, (double)(s_int.swaps - report_swaps) / secs);
            std::fflush(stdout);
            report_t = now;
            report_captures = s_int.captures;
            report_swaps = s_int.swaps;
        }
        unlock();
    }
    p_glBindVertexArray(0);
    // Releases the context so that, after the join, the emulation thread can delete it.
    SDL_GL_MakeCurrent(g.win, nullptr);
    return 0;
}

// A process that ends while the thread runs stops it first (the graphics
// libraries' own exit handlers run after this one).
static void interp_stop_at_exit() {
    // Once glr_interp_stop has run, thread is null and only the flag is written. The context is
    // left alone here.
    SDL_AtomicSet(&s_int.run, 0);
    if (s_int.thread) SDL_WaitThread(s_int.thread, nullptr);
    s_int.thread = nullptr;
}

void gl_renderer_set_interpolation(int request, double refresh_hz, double target_hz) {
    GlRenderer &g = g_glr;
    s_int.diag = env_switch("PSX_GL_INTERP_DIAG", 0);
    // Displays below 90 Hz are refused. A target below 90 falls back to the display's rate: 60
    // asked for on a 144 Hz display gives 144.
    bool want = request != 0 && refresh_hz >= 90.0;
    double rate = target_hz >= 90.0 ? target_hz : refresh_hz;
    // Context and thread are made once, at the first accepted request. Turning interpolation off
    // later leaves them in place, with the thread drawing nothing.
    if (want && !s_int.ctx && g.ctx) {
        if (!s_int.mutex) s_int.mutex = SDL_CreateMutex();
        // Sharing is with the context current at creation, so the main one must be current here.
        // The attribute is then put back so that later contexts do not share by accident.
        SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
        s_int.ctx = SDL_GL_CreateContext(g.win);
        SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
        // Creating a context makes it current. It has to be let go before the thread can take it,
        // and the emulation thread needs its own back.
        SDL_GL_MakeCurrent(g.win, g.ctx);
        SDL_GL_SetSwapInterval(0);
        // Set before the thread starts, or its loop could end at the first test.
        SDL_AtomicSet(&s_int.run, 1);
        if (s_int.ctx && s_int.mutex) s_int.thread = SDL_CreateThread(interp_thread_main, "psx-gl-interp", nullptr);
        if (s_int.thread && !s_int.at_exit) s_int.at_exit = std::atexit(interp_stop_at_exit) == 0;
        // Undoes a partial setup; with ctx null again, a later request tries anew.
        if (!s_int.thread) {
            SDL_AtomicSet(&s_int.run, 0);
            if (s_int.ctx) SDL_GL_DeleteContext(s_int.ctx);
            s_int.ctx = nullptr;
            want = false;
        }
    }
    if (want && !s_int.thread) want = false;
    lock();
    // Switching on or off drops the pair, so no blend starts from a frame captured before the
    // change.
    if ((int)want != s_int.enabled) invalidate_locked();
    s_int.enabled = want;
    s_int.host_hz = refresh_hz;
    s_int.target_hz = want ? rate : 0.0;
    unlock();
    if (want) std::printf("tolvane: GL frame interpolation enabled: %.1f FPS target on %.1f Hz display\n", rate, refresh_hz);
    else std::printf("tolvane: GL frame interpolation disabled (host %.1f Hz)\n", refresh_hz);
}

void gl_renderer_set_interpolation_suspended(int suspended) {
    lock();
    // A call that repeats the current state keeps the pair; a real change drops it, since the
    // frames before and after a pause do not belong together.
    if ((suspended != 0) != (s_int.suspended != 0)) invalidate_locked();
    s_int.suspended = suspended != 0;
    unlock();
}

void gl_renderer_interpolation_diag(int *enabled, int *suspended, int *valid, u64 *refresh_bits, u64 *target_bits,
                                    u64 *swaps) {
    lock();
    if (enabled) *enabled = s_int.enabled;
    if (suspended) *suspended = s_int.suspended;
    if (valid) *valid = s_int.valid;
    // The rates are handed out as the bit patterns of the doubles, to be copied back into doubles
    // by the caller.
    if (refresh_bits) std::memcpy(refresh_bits, &s_int.host_hz, sizeof(u64));
    if (target_bits) std::memcpy(target_bits, &s_int.target_hz, sizeof(u64));
    if (swaps) *swaps = s_int.swaps;
    unlock();
}

void glr_interp_stop() {
    // The flag is cleared and the thread joined without the lock, because the thread takes it in
    // each round and a join under it would hang. Only then is the context deleted, as it is
    // current nowhere by that point.
    SDL_AtomicSet(&s_int.run, 0);
    if (s_int.thread) SDL_WaitThread(s_int.thread, nullptr);
    s_int.thread = nullptr;
    if (s_int.ctx) SDL_GL_DeleteContext(s_int.ctx);
    s_int.ctx = nullptr;
    // The mutex and the fences outlive this call; glr_interp_delete_fences removes them.
    lock();
    s_int.enabled = 0;
    invalidate_locked();
    unlock();
}

// Must follow glr_interp_stop, with the main context still current: it takes no lock, destroys the
// mutex, and deletes fences the thread would otherwise use.
void glr_interp_delete_fences() {
    if (s_int.draw_fence) p_glDeleteSync(s_int.draw_fence);
    s_int.draw_fence = nullptr;
    for (GLsync &f : s_int.fence) {
        if (f) p_glDeleteSync(f);
        f = nullptr;
    }
    if (s_int.mutex) SDL_DestroyMutex(s_int.mutex);
    s_int.mutex = nullptr;
    s_int.suspended = 0;
    s_int.captures = s_int.swaps = 0;
}
