// The settings page's panels: display (an extended form for hosts offering any
// of the main display choices, a compact one otherwise), audio, system (the BIOS
// path with "Browse" and "Clear"; this program carries no BIOS of its own, so
// without a path the panel says no BIOS is selected) and hotkeys (each rebound
// by capture, kept in config.ini's "KeyMap"), and the two layout tests the
// frame asks before placing the columns. UI thread only.
#include "ui/launcher_settings_panels.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_files.h"
#include "launcher/launcher_media.h"
#include "launcher/launcher_players.h"
#include "launcher/launcher_settings_ops.h"
#include "ui/launcher_layout.h"
#include "ui/launcher_widgets.h"

// Draws each panel by reading the model and calling one launcher_model_* operation when a widget
// is clicked, so the drawing code does not write settings itself. The public draw functions return
// on a null model, open a child region, draw their rows and close it. Display and audio first ask
// their layout test whether to grow, then pass that one answer to both the begin and end helpers.
// Small row helpers supply the label, button, checkbox and folder rows, with x fixing a shared
// widget column or 0 letting the widget follow its label. The file and folder pickers share
// g_pick_buf, so a picked path is handed on before another picker can run.
static const char *const kBiosFilePatterns[] = {"*.bin", "*.rom"};

void panel_system_draw(LauncherModel *m, const LauncherTheme &t) {
    if (!m) return;
    // A missing profile or id counts as not GBA. The flag changes the wording and the picker
    // title, while the layout and the stored path are handled the same way for both.
    const bool gba = m->profile && m->profile->id && std::strcmp(m->profile->id, "gba") == 0;
    auto_child_begin("system", ImGui::GetContentRegionAvail().x, 80, true);
    eyebrow_tracked("SYSTEM");
    text_col(t.text_dim, "BIOS");
    ImGui::SameLine(0, t.spacing_md);
    const float row_x = ImGui::GetCursorPosX();
    const float avail = ImGui::GetContentRegionAvail().x;
    const bool has_path = m->settings.bios_path[0] != 0;
    char shown[512];
    if (has_path) {
        // The text gets what the two buttons and two gaps leave. With avail 400 and spacing_sm 8
        // that is 400 - 78 - 58 - 16 = 248. The floor of 50 keeps the width positive in a very
        // narrow panel.
        elide_left(m->settings.bios_path, std::max(50.0f, avail - 78 - 58 - 2 * t.spacing_sm), shown, sizeof shown);
        text_col(t.text, shown);
        // SameLine with an offset measures from the window's left, as row_x does, so the buttons
        // are right-aligned however long the text is. In the 400 example Browse starts at row_x +
        // 256 and Clear at row_x + 342, ending at the row's right edge.
        ImGui::SameLine(row_x + avail - 78 - 58 - t.spacing_sm);
    } else {
        elide_left(gba ? "Retail GBA BIOS required" : "No BIOS selected", std::max(50.0f, avail - 78 - t.spacing_sm),
                   shown, sizeof shown);
        text_col(t.text_dim, shown);
        // Without a path there is no Clear button, so Browse itself ends at the right edge.
        ImGui::SameLine(row_x + avail - 78);
    }
    if (ImGui::Button("Browse", ImVec2(78, 28))) {
        // The 2 is the number of entries in kBiosFilePatterns and must change with it. When the
        // picker returns false the model is left as it was.
        if (launcher_pick_file(gba ? "Select Game Boy Advance BIOS (gba_bios.bin)" : "Select BIOS file",
                               kBiosFilePatterns, 2, "BIOS image (.bin .rom)", g_pick_buf, sizeof g_pick_buf))
            launcher_model_set_bios_path(m, g_pick_buf);
    }
    // has_path was read before Browse ran, so a path picked in this frame brings the Clear button
    // in the next one. Testing the setting again here would place Clear beside a Browse button
    // already drawn at the right edge.
    if (has_path) {
        ImGui::SameLine(0, t.spacing_sm);
        if (ImGui::Button("Clear", ImVec2(58, 28))) launcher_model_set_bios_path(m, "");
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("%s", gba ? "Remove this selection. A retail GBA BIOS is required before the game can "
                                          "launch."
                                        : "Stop using this BIOS file.");
    }
    auto_child_end();
}

// Covers the offers that select the extended form plus those that add rows to either form, so a
// growing panel can still hold the compact form: integer scaling alone does that. An option that
// adds rows belongs here too, or its rows may be cut off in the fixed-height panel, which does not
// scroll.
bool panel_video_full(const LauncherModel *m) {
    if (!m) return false;
    // Unlike the other terms this one depends on a current setting, so the answer can change while
    // the launcher runs, when widescreen is switched.
    const bool ws_cells = m->profile && m->profile->ws_cells_offered && m->widescreen_offered && m->settings.widescreen;
    return m->window_size_offered || m->renderer_offered || m->supersampling_offered || m->antialiasing_offered ||
           m->texture_filter_offered || m->screen_model_offered || m->frame_interp_offered || m->skip_fmv_offered ||
           m->perspective_offered || m->adaptive_view_offered || m->sharp_filter_offered ||
           m->affine_filter_offered || m->display_layout_count > 0 || m->integer_scale_offered || m->hdpack_offered ||
           ws_cells;
}

// A null model gives false. A single language or audio device is enough to make the panel grow.
bool panel_audio_has_optional_rows(const LauncherModel *m) {
    return m && (m->spu_hq_offered || m->language_count > 0 || m->audio_device_count > 0);
}


// ---- shared row pieces ---------------------------------------------------------------------------

// The row's label in the dim colour on the widget's baseline; the widget starts
// at x (from the region's left) when x > 0, else after the spacing.
static void row_label(const LauncherTheme &t, const char *label, float x) {
    // Must come before the text: it lowers the text line to match the padding of the framed widget
    // that follows on the same row.
    ImGui::AlignTextToFramePadding();
    text_col(t.text_dim, label);
    // ImGui reads an offset of 0 as "continue after the previous item", which is why 0 can stand
    // for "no column" here.
    if (x > 0) ImGui::SameLine(x);
    else ImGui::SameLine(0, t.spacing_md);
}

// A 30-px button showing a value's label; true when clicked.
static bool value_button(const char *id, const char *label, float width) {
    // The part from ### on alone forms the ImGui id, so the button keeps its identity when a click
    // changes the visible label. Label and id share 160 bytes; a label long enough to push the id
    // out would lose that stability.
    char text[160];
    std::snprintf(text, sizeof text, "%s###%s", label ? label : "", id);
    return ImGui::Button(text, ImVec2(width, 30));
}

// Checkbox flips only the local copy, so the result means "clicked" and the caller must run the
// matching toggle operation. Without that call the box shows its old state again in the next
// frame.
static bool check(const char *id, int value) {
    bool b = value != 0;
    return ImGui::Checkbox(id, &b);
}

// A folder row: the folder (or "(not set)") shortened at its start, "Browse"
// at the row's right end handing a chosen folder to set.
static void folder_row(const LauncherTheme &t, const char *id, const char *dir, const char *title, LauncherModel *m,
                       void (*set)(LauncherModel *, const char *)) {
    // The pushed id keeps this Browse button distinct from another of the same name in the same
    // window.
    ImGui::PushID(id);
    const float row_x = ImGui::GetCursorPosX();
    const float avail = ImGui::GetContentRegionAvail().x;
    char shown[512];
    // A null or empty folder shows the placeholder. With spacing_sm 8, a row 300 wide leaves 214
    // for the text, and below 136 the floor of 50 takes over.
    elide_left(dir && dir[0] ? dir : "(not set)", std::max(50.0f, avail - 78 - t.spacing_sm), shown, sizeof shown);
    ImGui::AlignTextToFramePadding();
    text_col(t.text_dim, shown);
    ImGui::SameLine(row_x + avail - 78);
    // The picker opens only on the click, and set runs only if a folder was chosen. The buffer is
    // shared with the BIOS picker, so the path is passed on at once.
    if (ImGui::Button("Browse", ImVec2(78, 30)) && launcher_pick_folder(title, g_pick_buf, sizeof g_pick_buf))
        set(m, g_pick_buf);
    ImGui::PopID();
}

// ---- display ---------------------------------------------------------------------------------

static bool view_modes_offered(const LauncherModel *m) {
    // One row stands for several features: any one of these offers is enough to show the view mode
    // button, which the model cycles as a single choice.
    return m->aspect_mask != 0 || m->view_mode_count != 0 || m->widescreen_offered || m->adaptive_view_offered;
}

// Lists the offers whose rows exist only in the extended form. Layouts, integer scaling and the
// sharp and affine filters are absent because both forms draw them, and the HD pack is drawn after
// either form. A new row added only to the extended form needs its offer here, or it may never be
// seen.
static bool display_extended(const LauncherModel *m) {
    return m->window_size_offered || m->renderer_offered || m->supersampling_offered || m->antialiasing_offered ||
           m->texture_filter_offered || m->screen_model_offered || m->frame_interp_offered || m->skip_fmv_offered ||
           m->perspective_offered;
}

static void view_mode_row(LauncherModel *m, const LauncherTheme &t, float x) {
    row_label(t, "View mode", x);
    // The label is fetched before the click is handled, so the new value appears in the next
    // frame. The other cycling rows work the same way.
    if (value_button("view_mode", launcher_model_view_mode_label(m), 180)) launcher_model_cycle_view_mode(m);
    ImGui::SameLine(0, 8);
    ImGui::AlignTextToFramePadding();
    text_col(t.warning, "EXPERIMENTAL");
}

// Rows both display forms draw; x as row_label takes it.
static void fullscreen_row(LauncherModel *m, const LauncherTheme &t, float x) {
    row_label(t, "Fullscreen", x);
    if (value_button("fullscreen", launcher_model_fullscreen_label(m), 120)) launcher_model_cycle_fullscreen(m);
}
static void screen_layout_row(LauncherModel *m, const LauncherTheme &t, float x) {
    // The test sits inside the row so that both display forms can call it without a condition. The
    // integer scaling and affine rows follow the same pattern.
    if (m->display_layout_count <= 0) return;
    row_label(t, "Screen layout", x);
    if (value_button("screen_layout", launcher_model_display_layout_label(m), 180))
        launcher_model_cycle_display_layout(m);
}
static void integer_scale_row(LauncherModel *m, const LauncherTheme &t, float x) {
    if (!m->integer_scale_offered) return;
    row_label(t, "Integer scaling", x);
    if (check("##intscale", m->settings.integer_scale)) launcher_model_toggle_integer_scale(m);
}
static void scaling_filter_row(LauncherModel *m, const LauncherTheme &t, float x) {
    // This row does not test its own offer: the callers choose between it and the linear filter
    // row, so that one filter control is shown.
    row_label(t, "Scaling filter", x);
    if (value_button("scaling_filter", launcher_model_scaling_filter_label(m), 180))
        launcher_model_cycle_scaling_filter(m);
}
static void linear_filter_row(LauncherModel *m, const LauncherTheme &t, float x) {
    row_label(t, "Linear filtering", x);
    if (check("##filter", m->settings.linear_filter)) launcher_model_toggle_filter(m);
}
static void affine_row(LauncherModel *m, const LauncherTheme &t, float x) {
    if (!m->affine_filter_offered) return;
    row_label(t, "Affine background smoothing", x);
    if (check("##affine_filter", m->settings.affine_filter)) launcher_model_toggle_affine_filter(m);
}

static void draw_display_extended(LauncherModel *m, const LauncherTheme &t) {
    MirelLauncherCSettings &s = m->settings;
    // The two rows exclude each other and act through different model operations: a host offering
    // window sizes gets no scale button.
    if (m->window_size_offered) {
        row_label(t, "Window size", 0);
        if (value_button("window_size", launcher_model_window_size_label(m), 150)) launcher_model_cycle_window_size(m);
    } else {
        row_label(t, "Window scale", 0);
        if (value_button("window_scale", launcher_model_scale_label(m), 120)) launcher_model_cycle_scale(m);
    }
    integer_scale_row(m, t, 0);
    if (m->renderer_offered) {
        row_label(t, "Renderer", 0);
        if (value_button("renderer", launcher_model_renderer_label(m), 220)) launcher_model_toggle_renderer(m);
    }
    if (m->supersampling_offered) {
        row_label(t, "Supersampling", 0);
        if (value_button("supersampling", launcher_model_supersampling_label(m), 90))
            launcher_model_cycle_supersampling(m);
    }
    fullscreen_row(m, t, 0);
    screen_layout_row(m, t, 0);
    if (view_modes_offered(m)) view_mode_row(m, t, 0);
    // The first match wins: sharp filter, then texture filter, then plain linear filtering. A host
    // offering both sharp and texture filtering gets just the scaling filter row.
    if (m->sharp_filter_offered) {
        scaling_filter_row(m, t, 0);
    } else if (m->texture_filter_offered) {
        row_label(t, "Texture filtering", 0);
        if (value_button("texture_filter", launcher_model_texture_filter_label(m), 120))
            launcher_model_toggle_texture_filter(m);
    } else {
        linear_filter_row(m, t, 0);
    }
    if (m->antialiasing_offered) {
        row_label(t, "Antialiasing", 0);
        if (value_button("antialiasing", launcher_model_aa_label(m), 90)) launcher_model_cycle_aa(m);
    }
    affine_row(m, t, 0);
    if (m->perspective_offered) {
        row_label(t, "Perspective textures", 0);
        if (check("##persptex", s.perspective_textures)) launcher_model_toggle_perspective_texturing(m);
        // Hover refers to the last item drawn, so this must stay directly behind the checkbox.
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("Interpolates textures with perspective, which stops large floors and walls from "
                              "warping as the camera moves.\n\nApplied only to polygons the runtime can prove came "
                              "from the 3D pipeline, so 2D art and menus are left alone.");
    }
    if (m->screen_model_offered) {
        row_label(t, "Screen model", 0);
        if (value_button("screen_model", launcher_model_screen_kind_label(m), 220)) launcher_model_cycle_screen_kind(m);
    }
    // Needs both the offer and a renderer value other than 0. With renderer 0 the rows are hidden,
    // but this code does not clear the frame_interp setting.
    if (m->frame_interp_offered && s.renderer != 0) {
        row_label(t, "Frame interpolation", 0);
        if (check("##fi", s.frame_interp)) launcher_model_toggle_frame_interp(m);
        // s refers to the live settings, so this sees what the toggle just above left there, and
        // the target row can come or go in the same frame.
        if (s.frame_interp) {
            row_label(t, "Presentation target", 0);
            if (value_button("interp_fps", launcher_model_interp_fps_label(m), 150)) launcher_model_cycle_interp_fps(m);
        }
    }
    if (m->skip_fmv_offered) {
        row_label(t, "Skip FMVs", 0);
        if (check("##skipfmv", s.skip_fmv)) launcher_model_toggle_skip_fmv(m);
    }
}

static void draw_display_compact(LauncherModel *m, const LauncherTheme &t) {
    MirelLauncherCSettings &s = m->settings;
    // Measures the labels so that the widgets line up in one column. Optional labels count only
    // when offered, so a row that is not drawn does not push the column to the right.
    float widest = std::max(ImGui::CalcTextSize("Linear filtering").x, ImGui::CalcTextSize("View mode").x);
    if (m->sharp_filter_offered) widest = std::max(widest, ImGui::CalcTextSize("Scaling filter").x);
    if (m->affine_filter_offered) widest = std::max(widest, ImGui::CalcTextSize("Affine background smoothing").x);
    if (m->integer_scale_offered) widest = std::max(widest, ImGui::CalcTextSize("Integer scaling").x);
    // Eighteen pixels separate the widest label from the column. With the cursor at 8 and a widest
    // label of 110, the widgets start at x = 136, measured from the window's left as row_label
    // expects.
    const float x = ImGui::GetCursorPosX() + 18 + widest;

    row_label(t, "Window scale", x);
    if (value_button("window_scale", launcher_model_scale_label(m), 120)) launcher_model_cycle_scale(m);
    fullscreen_row(m, t, x);
    screen_layout_row(m, t, x);
    integer_scale_row(m, t, x);
    if (m->sharp_filter_offered) scaling_filter_row(m, t, x);
    else linear_filter_row(m, t, x);
    affine_row(m, t, x);
    // Returning here cannot lose the extra cells row: that row requires widescreen_offered, which
    // on its own makes view_modes_offered true.
    if (!view_modes_offered(m)) return;
    view_mode_row(m, t, x);
    // Read after the view mode row, so a click there can already affect this test. Adaptive view
    // hides the stepper even when the other conditions hold.
    const bool cells = m->profile && m->profile->ws_cells_offered && m->widescreen_offered && s.widescreen;
    if (cells && !s.adaptive_view) {
        row_label(t, "Extra cells / side", x);
        ImGui::PushID("wscells");
        if (ImGui::Button("-", ImVec2(32, 30))) launcher_model_ws_cells_delta(m, -1);
        ImGui::SameLine(0, 6);
        // Fetched after the minus button has been handled, so a decrease shows in this frame,
        // while an increase from the plus button below shows in the next.
        const char *label = launcher_model_ws_cells_label(m);
        const float lx = ImGui::GetCursorPosX();
        const float tw = ImGui::CalcTextSize(label).x;
        // Centres the count in a slot 72 wide: a text of 40 is moved by 16. A text wider than the
        // slot starts at its left edge instead of moving backwards over the minus button.
        ImGui::SetCursorPosX(lx + std::max(0.0f, (72 - tw) / 2));
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(label);
        // Placed from the slot's start, not the text's end, so the plus button stays still as the
        // number gains or loses digits.
        ImGui::SameLine(lx + 72 + 6);
        if (ImGui::Button("+", ImVec2(32, 30))) launcher_model_ws_cells_delta(m, 1);
        ImGui::PopID();
    }
}

static void draw_display_controls(LauncherModel *m, const LauncherTheme &t) {
    eyebrow_tracked("DISPLAY");
    if (display_extended(m)) draw_display_extended(m, t);
    else draw_display_compact(m, t);
    // Drawn after either form, which is why an HD pack offer does not select the extended one. The
    // folder row stays available while the pack is switched off.
    if (m->hdpack_offered) {
        if (check("HD texture pack", m->settings.hdpack_enabled)) launcher_model_toggle_hdpack(m);
        ImGui::Dummy(ImVec2(0, 14));
        folder_row(t, "hdpack", m->settings.hdpack_dir, "Select HD pack folder", m, launcher_model_set_hdpack_dir);
    }
}

// A panel in the settings column: bordered, its height following its content
// when it grows, else filling the column without scrolling.
static void settings_panel_begin(const char *id, bool grows) {
    // EndChild has to follow BeginChild whatever it returns, so the result is ignored here and the
    // caller always goes on to settings_panel_end. A size of 0, 0 takes the remaining space.
    if (grows) auto_child_begin(id, ImGui::GetContentRegionAvail().x, 120, true);
    else ImGui::BeginChild(id, ImVec2(0, 0), true, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
}
// Must receive the same value as the matching begin, as the two kinds of region are closed by
// different calls.
static void settings_panel_end(bool grows) {
    if (grows) auto_child_end();
    else ImGui::EndChild();
}

void panel_video_draw(LauncherModel *m, const LauncherTheme &t) {
    if (!m) return;
    // Kept in a variable because a click on the view mode row can change widescreen, and with it
    // the answer, while the panel is being drawn. Asking again at the end could close the wrong
    // kind of region.
    const bool grows = panel_video_full(m);
    settings_panel_begin("disp", grows);
    draw_display_controls(m, t);
    settings_panel_end(grows);
}

// ---- audio -----------------------------------------------------------------------------------

static void draw_audio_controls(LauncherModel *m, const LauncherTheme &t) {
    MirelLauncherCSettings &s = m->settings;
    eyebrow_tracked("AUDIO");
    float widest = ImGui::CalcTextSize("Sample rate").x;
    if (m->spu_hq_offered) widest = std::max(widest, ImGui::CalcTextSize("High-quality SPU").x);
    const float x = ImGui::GetCursorPosX() + 18 + widest;
    // A missing profile counts as an adjustable rate, so the row is shown.
    if (!(m->profile && m->profile->fixed_sample_rate)) {
        row_label(t, "Sample rate", x);
        if (value_button("freq", launcher_model_freq_label(m), 120)) launcher_model_cycle_freq(m);
    }
    row_label(t, "Volume", x);
    // Must start at 0: the stepper reports a click through it, and 0 means no volume operation is
    // called.
    int delta = 0;
    stepper("vol", s.volume, "%", &delta);
    if (delta) launcher_model_volume_delta(m, delta);
    // The count alone is not enough, since the loop below reads the name array.
    // panel_audio_has_optional_rows looks at the count only.
    if (m->audio_device_count > 0 && m->audio_device_names) {
        row_label(t, "Output device", x);
        ImGui::SetNextItemWidth(std::max(60.0f, ImGui::GetContentRegionAvail().x));
        if (ImGui::BeginCombo("##audiodev", launcher_model_audio_device_label(m))) {
            // The default device is chosen by passing null, and an empty stored name marks it as
            // the current one.
            if (ImGui::Selectable("(system default)", s.audio_device[0] == 0)) launcher_model_set_audio_device(m, nullptr);
            for (int i = 0; i < m->audio_device_count; i++) {
                const char *name = m->audio_device_names[i];
                // An unnamed device could not be told apart from the system default, which is
                // stored as an empty name.
                if (!name || !name[0]) continue;
                // The index keeps devices with equal names apart as ImGui items. The choice is
                // still stored and compared by name, so both would appear selected.
                ImGui::PushID(i);
                if (ImGui::Selectable(name, std::strcmp(s.audio_device, name) == 0))
                    launcher_model_set_audio_device(m, name);
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
    }
    if (m->spu_hq_offered) {
        row_label(t, "High-quality SPU", x);
        if (check("##spuhq", s.spu_hq)) launcher_model_toggle_spu_hq(m);
    }
    if (m->msu1_offered) {
        if (check("Enable MSU-1 music", s.msu1_enabled)) launcher_model_toggle_msu1(m);
        if (m->msu1_patch_hint && m->msu1_patch_hint[0]) {
            ImGui::SameLine(0, 6);
            text_col(t.accent, "(?)");
            if (ImGui::IsItemHovered()) {
                ImGui::BeginTooltip();
                ImGui::PushTextWrapPos(360);
                // Drawn unformatted, so a percent sign in the host's hint is shown as it stands.
                ImGui::TextUnformatted(m->msu1_patch_hint);
                ImGui::PopTextWrapPos();
                ImGui::EndTooltip();
            }
        }
        ImGui::Dummy(ImVec2(0, 14));
        // Shown while MSU-1 is offered, even with the music switched off, so the folder can be set
        // first.
        folder_row(t, "msu1", s.msu1_dir, "Select MSU-1 music folder", m, launcher_model_set_msu1_dir);
    }
    if (m->language_count > 0) {
        ImGui::Dummy(ImVec2(0, 6));
        eyebrow_tracked("LOCALIZATION");
        // Under its own heading the row does not use the column x; the button follows the label
        // directly.
        row_label(t, "Language", 0);
        if (value_button("language", launcher_model_language_label(m), 140)) launcher_model_cycle_language(m);
    }
}

void panel_audio_draw(LauncherModel *m, const LauncherTheme &t) {
    if (!m) return;
    // Decided once and used for both begin and end, as in the display panel.
    const bool grows = panel_audio_has_optional_rows(m);
    settings_panel_begin("audio", grows);
    draw_audio_controls(m, t);
    settings_panel_end(grows);
}

// ---- hotkeys ---------------------------------------------------------------------------------

void panel_hotkeys_draw(LauncherModel *m, const LauncherTheme &t) {
    if (!m) return;
    auto_child_begin("hotkeys", ImGui::GetContentRegionAvail().x, 80, true);
    eyebrow_tracked("HOTKEYS");
    // Bit i shows hotkey i. Without a profile 0x7FF shows indices 0 to 10, and the solar offer
    // adds 0x3800, indices 11 to 13, on top of whatever the profile allows.
    unsigned mask = m->profile ? (unsigned)m->profile->hotkey_mask : 0x7FFu;
    if (m->solar_offered) mask |= 0x3800u;
    // Takes the widest name among the shown hotkeys only, so a long hidden name does not widen the
    // gaps.
    float label_w = 0;
    for (int i = 0; i < LAUNCHER_HOTKEYS; i++)
        if (mask >> i & 1) label_w = std::max(label_w, ImGui::CalcTextSize(launcher_hotkey_name((unsigned)i)).x);
    const int cols = layout_hotkey_columns(ImGui::GetContentRegionAvail().x);
    // EndTable may be called only when BeginTable returned true, so it sits inside this block.
    if (ImGui::BeginTable("hk", cols)) {
        for (int i = 0; i < LAUNCHER_HOTKEYS; i++) {
            if (!(mask >> i & 1)) continue;
            ImGui::TableNextColumn();
            // Several cells can carry the same button text, such as "(unbound)", so the index has
            // to make their ids distinct.
            ImGui::PushID(i);
            const char *name = launcher_hotkey_name((unsigned)i);
            ImGui::AlignTextToFramePadding();
            text_col(t.text_dim, name);
            // The spacing makes up for shorter names so that the buttons align within a column.
            // With a widest name of 100, a name of 60 gets 56 and the widest gets 16, both putting
            // the button 116 from the name's start.
            ImGui::SameLine(0, label_w + 16 - ImGui::CalcTextSize(name).x);
            // Both tests are needed: the index says which hotkey the capture is for, and the flag
            // says whether one is running.
            if (m->capture_hotkey && m->capture_hotkey_index == i) {
                ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(t.accent.r, t.accent.g, t.accent.b, t.accent.a));
                ImGui::PushStyleColor(ImGuiCol_Text,
                                      ImVec4(t.on_accent_text.r, t.on_accent_text.g, t.on_accent_text.b, 1));
                // The result is ignored, so clicking the waiting button does not restart the
                // capture. The two colours pushed above are popped together right after it, before
                // the next cell is drawn.
                ImGui::Button("[ press... ]", ImVec2(130, 0));
                ImGui::PopStyleColor(2);
            } else if (ImGui::Button(m->hotkey_texts[i][0] ? m->hotkey_texts[i] : "(unbound)", ImVec2(130, 0))) {
                // This only starts the capture for index i. The key press is not read in this
                // panel, which just shows the waiting state and, later, the text held in
                // hotkey_texts.
                launcher_model_begin_hk_capture(m, i);
            }
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    auto_child_end();
}
