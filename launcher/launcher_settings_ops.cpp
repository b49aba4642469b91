// The settings rows' operations and labels over the model's working settings
// block. UI thread only; every label writes into its own static buffer. List
// indices shown by labels are clamped into their list first, so a stored value
// out of range never reads outside a list.
#include "launcher/launcher_settings_ops.h"

#include <cstdio>
#include <cstring>

#include "launcher/launcher_binds.h"

// A settings row is served by functions over m->settings: an operation moves one stored value to
// its next or limited value, and a label turns that value into text, so the two must agree on how
// a zero or odd value reads. Where the model or its profile carries a name list, the stored value
// is an index into it; renderers, view modes and screen kinds fall back to built-in names without
// one. A null model makes an operation do nothing and a label answer with a default. The pending
// skip confirmation and the light-gun flags live on the model itself, outside the settings block.
static int clamp_int(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// The next index of a list of n entries after a stored value (out of range: 0).
static int next_index(int value, int n) { return (clamp_int(value, 0, n - 1) + 1) % n; }

// Null tells the caller that there is no list and that its own fallback text applies. With a list,
// an odd index still lands inside it: of 3 names, -2 picks the first and 7 the last.
static const char *list_entry(const char *const *names, int count, int index) {
    if (!names || count <= 0) return nullptr;
    return names[clamp_int(index, 0, count - 1)];
}

static const char *const k_fullscreen_names[3] = {"Off", "Borderless", "Exclusive"};
static const char *const k_aspect_names[3] = {"4:3 (Native)", "16:9 (Widescreen)", "21:9 (Ultrawide)"};

// ---- video ------------------------------------------------------------------------------

void launcher_model_cycle_scale(LauncherModel *m) {
    if (!m) return;
    int &v = m->settings.window_scale;
    // The scale runs from 1 to 6: 5 becomes 6, and 6 or anything else outside 0..5 goes back to 1.
    v = v >= 0 && v <= 5 ? v + 1 : 1;
}

const char *launcher_model_scale_label(const LauncherModel *m) {
    static char buf[16];
    const int v = m ? m->settings.window_scale : 1;
    std::snprintf(buf, sizeof buf, "%dx", v <= 0 ? 1 : v);
    return buf;
}

int launcher_model_toggle_filter(LauncherModel *m) {
    if (!m) return 0;
    MirelLauncherCSettings &s = m->settings;
    s.linear_filter = !s.linear_filter;
    // Linear and sharp exclude each other, so switching linear on drops sharp. Switching linear
    // off leaves sharp_filter alone.
    if (s.linear_filter && m->sharp_filter_offered) s.sharp_filter = 0;
    return s.linear_filter;
}

void launcher_model_cycle_scaling_filter(LauncherModel *m) {
    if (!m || !m->sharp_filter_offered) return;
    MirelLauncherCSettings &s = m->settings;
    // The order is Nearest, Linear, Sharp, Nearest. Sharp is tested first, so if both flags are
    // stored as 1 the step clears both, in line with the label, where sharp also wins.
    if (s.sharp_filter) {
        s.sharp_filter = s.linear_filter = 0;
    } else if (s.linear_filter) {
        s.linear_filter = 0;
        s.sharp_filter = 1;
    } else {
        s.linear_filter = 1;
    }
}

const char *launcher_model_scaling_filter_label(const LauncherModel *m) {
    if (!m) return "Nearest";
    if (m->settings.sharp_filter) return "Sharp fractional";
    return m->settings.linear_filter ? "Linear" : "Nearest";
}

void launcher_model_toggle_affine_filter(LauncherModel *m) {
    if (m && m->affine_filter_offered) m->settings.affine_filter = !m->settings.affine_filter;
}

void launcher_model_toggle_widescreen(LauncherModel *m) {
    if (m && m->widescreen_offered) m->settings.widescreen = !m->settings.widescreen;
}

void launcher_model_toggle_adaptive_view(LauncherModel *m) {
    if (m && m->adaptive_view_offered) m->settings.adaptive_view = !m->settings.adaptive_view;
}

// "Adaptive" in the view-mode cycle: the adaptive view where offered, else back
// to the first mode.
static void go_adaptive(LauncherModel *m) {
    // The aspect keeps its value while the adaptive view is on; the branches that call this set it
    // to 0 when they leave the view.
    if (m->adaptive_view_offered) m->settings.adaptive_view = 1;
    else m->settings.aspect = 0;
}

// One row walks through one of three sets of modes: the named list when view_mode_count is above
// 0, else the widescreen flag when aspect_mask is 0, else the aspects in the mask. Adaptive, where
// offered, is the last stop before the first mode.
void launcher_model_cycle_view_mode(LauncherModel *m) {
    if (!m) return;
    MirelLauncherCSettings &s = m->settings;
    const int n = m->view_mode_count;
    if (n > 0) {
        if (s.adaptive_view && m->adaptive_view_offered) {
            s.adaptive_view = 0;
            s.aspect = 0;
            return;
        }
        // With 3 modes, aspect 0 goes to 1 and 1 to 2; then a = 3 is past the list, so Adaptive
        // follows or, if it is not offered, mode 0. A stored -1 gives a = 0 and lands on the first
        // mode.
        const int a = s.aspect + 1;
        if (s.adaptive_view && a >= n) s.aspect = 0;
        else if (a >= 0 && a < n) s.aspect = a;
        else go_adaptive(m);
        return;
    }
    if (m->aspect_mask == 0) {
        // Native -> 16:9 fixed -> Adaptive -> Native, skipping what is not offered.
        if (s.adaptive_view) {
            // Clearing widescreen together with the adaptive flag makes the next state Native
            // rather than 16:9.
            if (m->adaptive_view_offered) s.adaptive_view = 0, s.widescreen = 0;
            else if (m->widescreen_offered && !s.widescreen) s.widescreen = 1;
            else s.widescreen = 0;
        } else if (m->widescreen_offered && !s.widescreen) {
            s.widescreen = 1;
        } else if (m->adaptive_view_offered) {
            // The fixed 16:9 flag is dropped as Adaptive takes over, so this step does not leave
            // both set.
            s.widescreen = 0;
            s.adaptive_view = 1;
        } else {
            s.widescreen = 0;
        }
        return;
    }
    // 4:3 -> 16:9 -> 21:9 -> Adaptive -> 4:3, skipping what is not offered.
    if (s.adaptive_view && m->adaptive_view_offered) {
        s.adaptive_view = 0;
        s.aspect = 0;
        return;
    }
    const int a = s.aspect + 1;
    const bool wide = m->aspect_mask & 2, ultra = m->aspect_mask & 4;
    // The tests fall through to skip what is not offered. With aspect_mask 4, aspect 0 gives a =
    // 1, the 16:9 test fails and a <= 2 still matches, so it jumps to 21:9. With aspect_mask 2,
    // aspect 1 gives a = 2, ultra is false, and Adaptive or 4:3 comes next.
    if (a <= 0) s.aspect = 0;
    else if (a == 1 && wide) s.aspect = 1;
    else if (a <= 2 && ultra) s.aspect = 2;
    else go_adaptive(m);
}

const char *launcher_model_view_mode_label(const LauncherModel *m) {
    if (!m) return "Native";
    const MirelLauncherCSettings &s = m->settings;
    // The flag alone is not enough: a stored adaptive_view shows as Adaptive only while the model
    // offers it; otherwise the aspect or widescreen value is named.
    if (m->adaptive_view_offered && s.adaptive_view) return "Adaptive";
    if (const char *entry = list_entry(m->view_mode_names, m->view_mode_count, s.aspect)) return entry;
    if (m->aspect_mask == 0) return s.widescreen ? "16:9 fixed" : "Native";
    return k_aspect_names[clamp_int(s.aspect, 0, 2)];
}

int launcher_model_aspect_offered(const LauncherModel *m, int aspect) {
    if (!m) return 0;
    // 4:3 needs no bit in aspect_mask. For the others the bit number equals the aspect value: bit
    // 1 for 16:9, bit 2 for 21:9.
    if (aspect == 0) return 1;
    if (aspect == 1) return (m->aspect_mask >> 1) & 1;
    if (aspect == 2) return (m->aspect_mask >> 2) & 1;
    return 0;
}

void launcher_model_cycle_aspect(LauncherModel *m) {
    if (!m) return;
    MirelLauncherCSettings &s = m->settings;
    // The aspect is locked while the adaptive view is on in either fullscreen mode; in a window it
    // can still be changed.
    if (m->adaptive_view_offered && s.adaptive_view && s.fullscreen != 0) return;
    if (m->view_mode_count > 0) {
        s.aspect = next_index(s.aspect, m->view_mode_count);
        return;
    }
    if (m->aspect_mask == 0) return;
    // b is the next aspect before wrapping: 0 gives 1, 1 gives 2, and 2 gives 3, which wraps to 0.
    // A negative value counts as 0 and one above 2 as the last. If 16:9 is due but not offered,
    // 21:9 is tried before falling back to 4:3.
    const int b = s.aspect < 0 ? 1 : s.aspect <= 2 ? s.aspect + 1 : 3;
    const int r = b % 3;
    if (r == 0) s.aspect = 0;
    else if (r == 1 && (m->aspect_mask & 2)) s.aspect = 1;
    else if (m->aspect_mask & 4) s.aspect = 2;
    else s.aspect = 0;
}

const char *launcher_model_aspect_label(const LauncherModel *m) {
    const int aspect = m ? m->settings.aspect : 0;
    if (m)
        if (const char *entry = list_entry(m->view_mode_names, m->view_mode_count, aspect)) return entry;
    return k_aspect_names[clamp_int(aspect, 0, 2)];
}

void launcher_model_cycle_display_layout(LauncherModel *m) {
    // next_index divides by the count, so an empty list has to be turned away before it is called.
    if (!m || m->display_layout_count <= 0) return;
    m->settings.display_layout = next_index(m->settings.display_layout, m->display_layout_count);
}

const char *launcher_model_display_layout_label(const LauncherModel *m) {
    const char *entry = m ? list_entry(m->display_layout_names, m->display_layout_count, m->settings.display_layout)
                          : nullptr;
    return entry ? entry : "Default";
}

int launcher_model_ws_cells_delta(LauncherModel *m, int delta) {
    if (!m || !m->profile || !m->profile->ws_cells_offered) return 0;
    int &v = m->settings.ws_cells;
    // A stored 0 stands for 8 cells, so a delta of -1 from 0 gives 7. The sum is made in 64 bits
    // so that a large delta cannot overflow before the result is held to 1..16.
    const long long next = (long long)(v == 0 ? 8 : v) + delta;
    v = next < 1 ? 1 : next > 16 ? 16 : (int)next;
    return v;
}

const char *launcher_model_ws_cells_label(const LauncherModel *m) {
    static char buf[16];
    const int v = m ? m->settings.ws_cells : 0;
    std::snprintf(buf, sizeof buf, "%d cells", v == 0 ? 8 : clamp_int(v, 1, 16));
    return buf;
}

void launcher_model_cycle_window_size(LauncherModel *m) {
    if (!m) return;
    int &w = m->settings.window_width;
    // The widths go 960, 1280, 1600, 1920 and round again. Any other value goes to 1280, including
    // 0, which the label shows as 960.
    w = w == 960 ? 1280 : w == 1280 ? 1600 : w == 1600 ? 1920 : w == 1920 ? 960 : 1280;
}

const char *launcher_model_window_size_label(const LauncherModel *m) {
    static char buf[32];
    int w = m ? m->settings.window_width : 0;
    if (w <= 0) w = 960;
    const int aspect = m ? m->settings.aspect : 0;
    // Only the width is stored; the height follows from the aspect, rounded down. A width of 1280
    // gives 960 at 4:3, 720 at 16:9 and 548 at 21:9. The 64-bit product keeps a large width from
    // overflowing.
    const long long h = aspect <= 0 ? (long long)w * 3 / 4 : aspect == 1 ? (long long)w * 9 / 16 : (long long)w * 9 / 21;
    // The two escaped bytes are the multiplication sign in UTF-8; the space after them also ends
    // the hex escape.
    std::snprintf(buf, sizeof buf, "%d \xC3\x97 %lld", w, h);
    return buf;
}

void launcher_model_toggle_renderer(LauncherModel *m) {
    if (!m) return;
    int &r = m->settings.renderer;
    // With a renderer list the value is an index; without one it is a plain flag, and any non-zero
    // value becomes 0.
    if (m->renderer_count > 0) r = next_index(r, m->renderer_count);
    else r = !r;
}

const char *launcher_model_renderer_label(const LauncherModel *m) {
    const int r = m ? m->settings.renderer : 0;
    if (m) {
        // The model's list comes first, then the profile's pair, then the built-in pair. The pairs
        // have only two names, so any non-zero value picks the second.
        if (const char *entry = list_entry(m->renderer_names, m->renderer_count, r)) return entry;
        if (m->profile && m->profile->renderer_labels) return m->profile->renderer_labels[r != 0 ? 1 : 0];
    }
    return r != 0 ? "OpenGL" : "Software";
}

void launcher_model_cycle_supersampling(LauncherModel *m) {
    if (!m) return;
    int &v = m->settings.supersampling;
    // Values of 0 and below are shown as 1x, so they step to 2 just as 1 does. After 4 the cycle
    // returns to 1.
    v = v <= 0 ? 2 : v >= 4 ? 1 : v + 1;
}

const char *launcher_model_supersampling_label(const LauncherModel *m) {
    static char buf[16];
    std::snprintf(buf, sizeof buf, "%dx", clamp_int(m ? m->settings.supersampling : 1, 1, 4));
    return buf;
}

void launcher_model_cycle_aa(LauncherModel *m) {
    if (!m) return;
    int &v = m->settings.antialiasing;
    // The sample counts go 0, 2, 4, 8 and back to 0. A value outside the cycle, such as 1, also
    // goes to 0, though its label reads "On".
    v = v == 0 ? 2 : v == 2 ? 4 : v == 4 ? 8 : 0;
}

const char *launcher_model_aa_label(const LauncherModel *m) {
    switch (m ? m->settings.antialiasing : 0) {
    case 0: return "Off";
    case 2: return "2x";
    case 4: return "4x";
    case 8: return "8x";
    default: return "On";
    }
}

int launcher_model_toggle_texture_filter(LauncherModel *m) {
    if (!m) return 0;
    // Returns the new state, so the caller need not read the setting again. The negation stores 0
    // or 1 whatever non-zero value was there.
    return m->settings.texture_filter = !m->settings.texture_filter;
}

const char *launcher_model_texture_filter_label(const LauncherModel *m) {
    return m && m->settings.texture_filter ? "Bilinear" : "Nearest";
}

int launcher_model_toggle_geometry_correction(LauncherModel *m) {
    if (!m) return 0;
    return m->settings.geometry_correction = !m->settings.geometry_correction;
}

int launcher_model_geometry_correction_inert(const LauncherModel *m) {
    // Answers 1 while the correction is switched on but supersampling is below 2. The stored
    // correction setting is left as it is.
    return m && m->settings.geometry_correction && m->settings.supersampling < 2;
}

void launcher_model_toggle_perspective_texturing(LauncherModel *m) {
    if (m) m->settings.perspective_textures = !m->settings.perspective_textures;
}

static int screen_kind_count(const LauncherModel *m) {
    // The model must not be null here. The fallback of 4 goes with the label's clamp to 0..3 on
    // kScreenKindNames, so the two must change together. A profile count without names is ignored,
    // as list_entry does.
    const LauncherSystemProfile *p = m->profile;
    return p && p->screen_kind_names && p->screen_kind_count > 0 ? p->screen_kind_count : 4;
}

int launcher_model_cycle_screen_kind(LauncherModel *m) {
    if (!m) return 0;
    m->settings.screen_kind = next_index(m->settings.screen_kind, screen_kind_count(m));
    // Tested after the step: with 4 kinds, moving on from 3 gives 0 and answers 1. A list with a
    // single kind answers 1 each time.
    return m->settings.screen_kind == 0;
}

const char *launcher_model_screen_kind_label(const LauncherModel *m) {
    const int v = m ? m->settings.screen_kind : 0;
    if (m && m->profile)
        if (const char *entry = list_entry(m->profile->screen_kind_names, m->profile->screen_kind_count, v))
            return entry;
    return kScreenKindNames[clamp_int(v, 0, 3)];
}

int launcher_model_toggle_frame_interp(LauncherModel *m) {
    if (!m) return 0;
    return m->settings.frame_interp = !m->settings.frame_interp;
}

void launcher_model_cycle_interp_fps(LauncherModel *m) {
    if (!m) return;
    int &v = m->settings.interp_fps;
    const int n = (int)(sizeof kInterpFpsTable / sizeof kInterpFpsTable[0]);
    for (int i = 0; i < n; i++)
        if (kInterpFpsTable[i] == v) {
            // The modulo takes the last table entry back to the first.
            v = kInterpFpsTable[(i + 1) % n];
            return;
        }
    // A rate that is not in the table enters the cycle at 90.
    v = 90;
}

const char *launcher_model_interp_fps_label(const LauncherModel *m) {
    static char buf[16];
    const int v = m ? m->settings.interp_fps : 0;
    if (v == 0) return "Display refresh";
    std::snprintf(buf, sizeof buf, "%d fps", v);
    return buf;
}

void launcher_model_cycle_fullscreen(LauncherModel *m) {
    if (!m) return;
    int &v = m->settings.fullscreen;
    // A negative value is shown as Off, so it steps to Borderless just as 0 does; Exclusive and
    // anything above it go to Off.
    v = v < 0 ? 1 : v >= 2 ? 0 : v + 1;
}

const char *launcher_model_fullscreen_label(const LauncherModel *m) {
    return k_fullscreen_names[clamp_int(m ? m->settings.fullscreen : 0, 0, 2)];
}

int launcher_model_toggle_fullscreen(LauncherModel *m) {
    if (!m) return 0;
    // A two-way switch beside the three-way cycle: Borderless and Exclusive both go to 0, and 0
    // goes to 1, so this never selects Exclusive.
    return m->settings.fullscreen = !m->settings.fullscreen;
}

void launcher_model_toggle_integer_scale(LauncherModel *m) {
    if (m && m->integer_scale_offered) m->settings.integer_scale = !m->settings.integer_scale;
}

void launcher_model_toggle_hdpack(LauncherModel *m) {
    if (m && m->hdpack_offered) m->settings.hdpack_enabled = !m->settings.hdpack_enabled;
}

void launcher_model_set_hdpack_dir(LauncherModel *m, const char *path) {
    // The folder is stored whether or not the pack is offered; only the toggle depends on the
    // offer flag. The MSU-1 folder below works the same way.
    if (m) launcher_copy_text(m->settings.hdpack_dir, path);
}

// ---- audio and system ---------------------------------------------------------------------

void launcher_model_cycle_freq(LauncherModel *m) {
    if (!m) return;
    int &v = m->settings.audio_rate;
    // The order is 32000, 44100, 48000, 32040 and back to 32000, which is also where an unlisted
    // rate goes.
    v = v == 32000 ? 44100 : v == 44100 ? 48000 : v == 48000 ? 32040 : 32000;
}

const char *launcher_model_freq_label(const LauncherModel *m) {
    static char buf[24];
    std::snprintf(buf, sizeof buf, "%d Hz", m ? m->settings.audio_rate : 0);
    return buf;
}

void launcher_model_volume_delta(LauncherModel *m, int delta) {
    if (!m) return;
    // The sum is widened so that an extreme delta cannot overflow before the volume is held to
    // 0..100; 95 + 10 gives 100.
    const long long v = (long long)m->settings.volume + delta;
    m->settings.volume = v < 0 ? 0 : v > 100 ? 100 : (int)v;
}

void launcher_model_set_audio_device(LauncherModel *m, const char *name) {
    if (m) launcher_copy_text(m->settings.audio_device, name);
}

const char *launcher_model_audio_device_label(const LauncherModel *m) {
    // An empty name means the system default. A chosen name is returned straight from the settings
    // block, not from a static buffer, so the text changes when the setting does.
    return m && m->settings.audio_device[0] ? m->settings.audio_device : "(system default)";
}

void launcher_model_toggle_spu_hq(LauncherModel *m) {
    if (m) m->settings.spu_hq = !m->settings.spu_hq;
}

int launcher_model_toggle_skip_fmv(LauncherModel *m) {
    if (!m) return 0;
    return m->settings.skip_fmv = !m->settings.skip_fmv;
}

int launcher_model_toggle_turbo_loads(LauncherModel *m) {
    if (!m) return 0;
    return m->settings.turbo_loads = !m->settings.turbo_loads;
}

void launcher_model_toggle_msu1(LauncherModel *m) {
    if (m && m->msu1_offered) m->settings.msu1_enabled = !m->settings.msu1_enabled;
}

void launcher_model_set_msu1_dir(LauncherModel *m, const char *path) {
    if (m) launcher_copy_text(m->settings.msu1_dir, path);
}

void launcher_model_cycle_language(LauncherModel *m) {
    if (!m || m->language_count <= 0) return;
    m->settings.language = next_index(m->settings.language, m->language_count);
}

const char *launcher_model_language_label(const LauncherModel *m) {
    const char *entry = m ? list_entry(m->language_names, m->language_count, m->settings.language) : nullptr;
    return entry ? entry : "";
}

int launcher_model_cycle_deadzone_pct(LauncherModel *m) {
    if (!m) return 0;
    // The value is held to 0..50 and rounded down to a multiple of 5 before the step: 12 becomes
    // 10 and then 15, while 50 becomes 55 and wraps to 0.
    int v = clamp_int(m->settings.deadzone_pct[0], 0, 50) / 5 * 5 + 5;
    if (v > 50) v = 0;
    // Both entries get the step worked out from the first, so a different value in the second is
    // overwritten.
    m->settings.deadzone_pct[0] = m->settings.deadzone_pct[1] = v;
    return v;
}

const char *launcher_model_deadzone_pct_label(const LauncherModel *m) {
    static char buf[16];
    std::snprintf(buf, sizeof buf, "%d%%", clamp_int(m ? m->settings.deadzone_pct[0] : 0, 0, 50));
    return buf;
}

// ---- skip-launcher confirmation --------------------------------------------------------------

void launcher_model_request_skip_toggle(LauncherModel *m) {
    if (!m) return;
    // Switching the skip off takes effect at once. Switching it on only raises the pending flag;
    // skip_launcher stays 0 until launcher_model_skip_confirm, and cancelling leaves it 0.
    if (m->settings.skip_launcher) m->settings.skip_launcher = 0;
    else m->skip_confirm_pending = 1;
}

void launcher_model_skip_confirm(LauncherModel *m) {
    if (!m) return;
    m->settings.skip_launcher = 1;
    m->skip_confirm_pending = 0;
}

void launcher_model_skip_cancel(LauncherModel *m) {
    if (m) m->skip_confirm_pending = 0;
}

// ---- solar sensor ----------------------------------------------------------------------------

// Spaces and tabs trimmed from both ends, then at most size - 1 characters kept.
static void set_trimmed(char *dst, size_t size, const char *text) {
    if (!text) {
        dst[0] = '\0';
        return;
    }
    while (*text == ' ' || *text == '\t') text++;
    size_t n = std::strlen(text);
    while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\t')) n--;
    // Blanks are trimmed before the cut, so leading ones do not use up room. The size must be at
    // least 1, since size - 1 is unsigned and would wrap at 0.
    if (n > size - 1) n = size - 1;
    std::memcpy(dst, text, n);
    dst[n] = '\0';
}

void launcher_model_set_solar_zip(LauncherModel *m, const char *text) {
    if (m && m->solar_offered) set_trimmed(m->settings.solar_zip, sizeof m->settings.solar_zip, text);
}

void launcher_model_set_solar_country(LauncherModel *m, const char *text) {
    if (m && m->solar_offered) set_trimmed(m->settings.solar_country, sizeof m->settings.solar_country, text);
}

void launcher_model_set_solar_source(LauncherModel *m, int source) {
    // Any non-zero source is stored as 1.
    if (m && m->solar_offered) m->settings.solar_source = source != 0;
}

void launcher_model_set_solar_manual_step(LauncherModel *m, int step) {
    // Steps outside 0..8 go to the nearer end, so 12 is stored as 8.
    if (m && m->solar_offered) m->settings.solar_manual_step = clamp_int(step, 0, 8);
}

void launcher_model_set_solar_full_sun(LauncherModel *m, int value) {
    if (m && m->solar_offered) m->settings.solar_full_sun = clamp_int(value, 300, 1200);
}

// ---- light gun -------------------------------------------------------------------------------

void launcher_model_toggle_zapper_mouse(LauncherModel *m) {
    if (!m || !m->zapper_offered) return;
    m->zapper_mouse = !m->zapper_mouse;
    // The call takes both flags, so the unchanged crosshair flag is passed along with the new
    // mouse flag.
    launcher_binds_set_zapper(m->zapper_mouse, m->zapper_crosshair);
}

void launcher_model_toggle_zapper_crosshair(LauncherModel *m) {
    if (!m || !m->zapper_offered) return;
    m->zapper_crosshair = !m->zapper_crosshair;
    launcher_binds_set_zapper(m->zapper_mouse, m->zapper_crosshair);
}
