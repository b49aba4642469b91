// Presentation of one shown frame. The frame function calls sdl_present_frame
// after pacing. The frame is classified (blank, a 4:3 frame of the widescreen
// layer, native-wide, or canonical), then shown on one of two roads:
// - OpenGL (g_gl_active): straight from the card (the display area of the
//   high-resolution image, or the native-wide target) for 15-bit displays while
//   g_gl_fbo_present is on; otherwise the CPU copy is brought up to date, read
//   out into sdl_pixel_buf and handed to the card as an image. Frame
//   interpolation is suspended for 4:3 frames and while movies decode.
// - SDL: read out of the renderer into sdl_pixel_buf (native-wide readout, or
//   the GPU's display readout at the internal resolution, cropped to the
//   horizontal display range), passed through 60 fps smoothing and the optional
//   frame blend, uploaded into the streaming texture and drawn into the logical
//   area of the window: the SDL renderer's logical size letterboxes that area in
//   the window, and a 4:3 frame inside a wider configured aspect is pillarboxed.
// On both roads the on-screen note and the frame-rate readout, while one shows,
// are drawn over the top left of the picture (frame interpolation is suspended meanwhile).
//
// Emulation thread only. Invariant: no readout writes past the staging buffer or
// uploads past the texture: every presented size is checked against
// host_texture_w() x host_texture_h() (the buffer holds exactly that many
// pixels) and clipped, and a native-wide frame that would not fit is presented
// 4:3 like a failed native-wide render.
#include "frontend/present.h"

#include <SDL.h>

#include "core/env_switch.h"
#include "diag/debug_server.h"
#include "diag/latency_ring.h"
#include "frontend/frontend_diag.h"
#include "frontend/host.h"
#include "frontend/host_window.h"
#include "frontend/screen_note.h"
#include "frontend/smooth60.h"
#include "gpu/gpu.h"
#include "gpu/gpu_gl_renderer.h"
#include "gpu/gpu_render.h"
#include "gpu/mdec.h"
#include "gpu/widescreen.h"

u32 g_present_slow_count = 0;
i32 g_present_vsync_disabled = 0;

static constexpr int k_blend_pixels = 327680;  // 640 x 512
static constexpr int k_logical_native_w = 640;
static constexpr int k_logical_native_h = 480;
static constexpr double k_slow_present_ms = 250.0;
static constexpr u32 k_slow_presents_to_drop_vsync = 3;

static struct PresentState {
    i32 disabled_frame_presented;  // black frame shown for the current display-off run
    i32 blend_cfg;                 // -1 until PSX_FRAME_BLEND is read
    i32 prev_px;                   // pixels held in prev_buf
    PresentRecord last;
    u32 note_gen;                // the note the card holds (0: none)
    u32 prev_buf[k_blend_pixels];
} s_present = {0, -1, 0, {}, 0, {}};

PresentRecord present_last_record() { return s_present.last; }

void present_renderer_changed() {
    s_present.note_gen = 0;
    s_present.prev_px = 0;
    s_present.disabled_frame_presented = 0;
}

static void present_blank() {
    if (g_gl_active) {
        gl_renderer_present_blank();
        return;
    }
    if (!sdl_renderer) return;
    SDL_SetRenderDrawColor(sdl_renderer, 0, 0, 0, 255);
    SDL_RenderClear(sdl_renderer);
    SDL_RenderPresent(sdl_renderer);
}

// ---- the on-screen note ---------------------------------------------------------------

// Hands the card the note's picture when the note showing changed.
static void gl_note_update(bool showing) {
    const u32 gen = showing ? screen_note_generation() : 0;
    if (gen == s_present.note_gen) return;
    s_present.note_gen = gen;
    int w = 0, h = 0;
    const std::vector<u32> &px = screen_note_picture(&w, &h);
    if (showing) gl_renderer_set_note(px.data(), w, h);
    else gl_renderer_set_note(nullptr, 0, 0);
}

// Draws the note over the picture at dst (logical units, 2 * scale a console
// line). Its texture lives for this frame only: it never outlives the renderer.
static void sdl_note_draw(const SDL_Rect &dst, int scale) {
    int w = 0, h = 0;
    const std::vector<u32> &px = screen_note_picture(&w, &h);
    if (w <= 0 || h <= 0) return;
    SDL_Texture *tex = SDL_CreateTexture(sdl_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, w, h);
    if (!tex) return;
    SDL_UpdateTexture(tex, nullptr, px.data(), w * 4);
    const int k = 2 * scale;
    const SDL_Rect at{dst.x + 4 * k, dst.y + 4 * k, w * k, h * k};
    SDL_RenderCopy(sdl_renderer, tex, nullptr, &at);
    SDL_DestroyTexture(tex);
}

static bool fits(int w, int h) { return w > 0 && h > 0 && w <= host_texture_w() && h <= host_texture_h(); }

// Clips the presented size so that at scale m it fits the texture (and buffer).
static void clip_to_texture(int m, int *pw, int *h) {
    if (*pw * m > host_texture_w()) *pw = host_texture_w() / m;
    if (*h * m > host_texture_h()) *h = host_texture_h() / m;
}

// The displayed area into sdl_pixel_buf at pitch pw * m pixels, 15-bit and 24-bit
// alike at the internal scale; returns m. The OpenGL road reads the CPU copy,
// which holds the console's resolution only.
static int readout_flat(const GpuDisplayInfo &info, int *pw, int *h) {
    const int scale = g_video_scale > 1 && !g_gl_active ? g_video_scale : 1;
    clip_to_texture(scale, pw, h);
    return gpu_read_display(sdl_pixel_buf, *pw * scale * 4, &info, *pw, *h, scale);
}

static void frame_blend(int count) {
    if (count != s_present.prev_px) {
        for (int i = 0; i < count; i++) s_present.prev_buf[i] = sdl_pixel_buf[i];
        s_present.prev_px = count;
        return;
    }
    for (int i = 0; i < count; i++) {
        const u32 cur = sdl_pixel_buf[i];
        sdl_pixel_buf[i] = 0xFF000000u | (((s_present.prev_buf[i] >> 1) & 0x7F7F7Fu) + ((cur >> 1) & 0x7F7F7Fu));
        s_present.prev_buf[i] = cur;
    }
}

static void note_present_time(u64 t0, u64 t1) {
    const u64 freq = SDL_GetPerformanceFrequency();
    if (t1 < t0 || freq == 0 || g_present_vsync_disabled) return;
    if ((double)(t1 - t0) * 1000.0 / (double)freq <= k_slow_present_ms) return;
    g_present_slow_count++;
    if (g_present_slow_count >= k_slow_presents_to_drop_vsync && SDL_RenderSetVSync(sdl_renderer, 0) == 0)
        g_present_vsync_disabled = 1;
}

void sdl_present_frame() {
    if (!sdl_pixel_buf || (!g_gl_active && (!sdl_renderer || !sdl_texture))) return;
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    if (info.disabled || info.width <= 0 || info.height <= 0) {
        smooth_60_present(nullptr, 0, 0, false);
        s_present.last = {PRESENT_BLANK, info.width, info.height, 0, 0, {}};
        gpu_ws_get_debug(&s_present.last.ws);
        present_ring_commit(PRESENT_BLANK, info.width, info.height, 0);
        if (!s_present.disabled_frame_presented) {
            s_present.disabled_frame_presented = 1;
            present_blank();
        }
        return;
    }
    s_present.disabled_frame_presented = 0;

    const bool note = screen_note_update(s_frame_count);
    if (g_gl_active) gl_note_update(note);
    int pw = info.width, h = info.height;
    bool wide = false, pillar, native43;
    PresentRecord rec{PRESENT_CANONICAL, info.width, info.height, info.width, 0, {}};
    gpu_ws_get_debug(&rec.ws);
    if (!g_ws_engaged || gpu_ws_present_native_43()) {
        if (g_gl_active) gl_renderer_set_interpolation_suspended(1);
        rec.kind = PRESENT_NATIVE43;
        pillar = native43 = true;
    } else {
        if (g_gl_active) gl_renderer_set_interpolation_suspended(mdec_recently_active(2) || note);
        native43 = false;
        pillar = g_ws_native_wide != 0;  // also the fallback of a failed native-wide render
        if (ws_native_wide_active() && gr_wide_supported()) {
            rec.kind = PRESENT_WIDE;
            pw = info.width + ws_nw_extra();
            rec.presented_w = pw;
            wide = true;
        }
    }

    PresentRingRecord *ring = present_ring_commit(rec.kind, rec.width, rec.height, rec.presented_w);

    // The OpenGL road straight from the card; pillar is also the 4:3 letterbox.
    if (g_gl_active) {
        if (g_gl_fbo_present && !info.is_24bit) {
            if (!wide) {
                s_present.last = rec;
                gl_renderer_present_vram(info.x, info.y, pw, h, g_video_aa, pillar);
                return;
            }
            if (gl_renderer_present_wide_fbo((u32)info.x, info.y, h, g_video_aa)) {
                s_present.last = rec;
                return;
            }
        }
        gl_renderer_sync_cpu();
    }

    int m = 0;
    if (wide) {
        const int s = gr_scale();
        if (fits(pw * s, h * s) &&
            gr_render_wide_display(sdl_pixel_buf, pw * s * 4, (u32)info.x, info.y, h) > 0) {
            m = s;
            pillar = false;
        } else {
            rec.kind = PRESENT_CANONICAL;
            rec.fallback = 1;
            rec.presented_w = info.width;
            if (ring) {
                ring->kind = PRESENT_CANONICAL;
                ring->fallback = 1;
                ring->presented_width = (u16)info.width;
            }
            pw = info.width;
            wide = false;
        }
    }
    if (m == 0) m = readout_flat(info, &pw, &h);
    s_present.last = rec;

    smooth_60_present(sdl_pixel_buf, (u32)(pw * m), (u32)(h * m), !g_gl_active && !info.is_24bit && !native43);
    if (g_gl_active) {
        gl_renderer_present(sdl_pixel_buf, pw * m, h * m, g_video_aa, pillar);
        return;
    }

    if (s_present.blend_cfg < 0) s_present.blend_cfg = env_switch_one("PSX_FRAME_BLEND");
    if (!wide && !info.is_24bit && m == 1 && s_present.blend_cfg && !g_smooth_60fps && pw * h <= k_blend_pixels)
        frame_blend(pw * h);

    const SDL_Rect src{0, 0, pw * m, h * m};
    SDL_UpdateTexture(sdl_texture, &src, sdl_pixel_buf, pw * m * 4);
    const int scale = g_video_scale < 1 ? 1 : g_video_scale;
    SDL_Rect dst{0, 0, g_logical_w, k_logical_native_h * scale};
    if (pillar) {
        dst.w = k_logical_native_w * scale;
        dst.x = (g_logical_w - dst.w) / 2;
    }
    SDL_SetRenderDrawColor(sdl_renderer, 0, 0, 0, 255);
    SDL_RenderClear(sdl_renderer);
    SDL_RenderCopy(sdl_renderer, sdl_texture, &src, &dst);
    if (note) sdl_note_draw(dst, scale);
    latency_ring_mark(LATENCY_MARK_SWAP_BEGIN);
    const u64 t0 = SDL_GetPerformanceCounter();
    SDL_RenderPresent(sdl_renderer);
    const u64 t1 = SDL_GetPerformanceCounter();
    latency_ring_mark(LATENCY_MARK_SWAP_END);
    note_present_time(t0, t1);
}
