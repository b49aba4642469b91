// The dashboard's controller panel (one card per player: pad picture, pad-mode
// buttons, input-source menu, "Configure" and the connection mark) and the
// controller view that configures one player: source and dead zone, the
// sections a host offers (transfer pak, mouse, motion sensor, 3D-camera keys,
// light gun) and the binding table with its capture buttons. The capture itself
// ends in the UI loop's event rules. UI thread only, between ImGui::NewFrame and
// ImGui::Render.
#include "ui/launcher_controller_panels.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_mod_capi.h"
#include "launcher/launcher_players.h"
#include "launcher/launcher_settings_ops.h"
#include "ui/launcher_cart_panels.h"
#include "ui/launcher_layout.h"
#include "ui/launcher_widgets.h"

// The row number is also the index into settings.mouse_bind, so a new order here would show
// bindings under the wrong button.
static const char *const kMouseRows[3] = {"Left click", "Right click", "Middle click"};
// Position k is the key number handed to launcher_model_begin_camera_capture and the index into
// camera_labels, so the order has to match theirs. The array is sized by LAUNCHER_CAMERA_KEYS: a
// raised constant without a new string leaves a null label at the end.
static const char *const kActionLabels[LAUNCHER_CAMERA_KEYS] = {
    "Look up", "Look down",       "Look left",      "Look right", "Roll left",  "Roll right",
    "Zoom in", "Zoom out",        "Sprites smaller", "Sprites larger", "Reset view", "Toggle 3D view"};
// Text only: the third column of the camera table prints these in the order of kActionLabels, and
// no click changes them. A dash marks an action without a gamepad default.
static const char *const kPadDefaults[LAUNCHER_CAMERA_KEYS] = {
    "Right stick up", "Right stick down", "Right stick left", "Right stick right", "-", "-", "-", "-", "-", "-", "-",
    "-"};

// The first member is the value stored in settings.pad_mode and compared when a button is drawn;
// the position in the list has no meaning of its own. Analog is therefore 1 in both lists, though
// it comes first here and second in kModesHybrid.
static const LauncherPadMode kModesDual[] = {{1, "Analog", 0}, {2, "D-Pad", 0}};
static const LauncherPadMode kModesHybrid[] = {{0, "Hybrid", 0}, {1, "Analog", 0}, {2, "D-Pad", 0}};

static ImVec4 v4(const LauncherColor &c) { return ImVec4(c.r, c.g, c.b, c.a); }
// Brings a player number into the range of the per-player arrays: -1 becomes 0, and anything past
// the end becomes the last player.
static int clamp_player(int p) { return std::clamp(p, 0, LAUNCHER_MAX_PLAYERS - 1); }

// A button drawn on the accent colour (a capture waiting, a chosen mode).
static bool accent_button(const LauncherTheme &t, const char *label, const ImVec2 &size) {
    // Hovered and active get the same accent as the idle state, so the button keeps one look under
    // the pointer. The four pushes are undone by the single PopStyleColor(4); the two counts must
    // change together.
    ImGui::PushStyleColor(ImGuiCol_Button, v4(t.accent));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, v4(t.accent));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, v4(t.accent));
    ImGui::PushStyleColor(ImGuiCol_Text, v4(t.on_accent_text));
    const bool clicked = ImGui::Button(label, size);
    ImGui::PopStyleColor(4);
    return clicked;
}

// The label in the dim colour on the widget's baseline, then the widget after the spacing.
static void form_label(const LauncherTheme &t, const char *label) {
    ImGui::AlignTextToFramePadding();
    text_col(t.text_dim, label);
    ImGui::SameLine(0, t.spacing_md);
}

// The connected pad bound to the player: by instance id, else by a stored GUID.
static const LauncherPadInfo *bound_pad(const LauncherModel *m, int p) {
    // Sources 0 (none) and 1 (keyboard) have no pad, whatever instance id or GUID is still stored
    // for the player.
    if (m->settings.player_source[p] < 2) return nullptr;
    // The whole list is searched by instance id before any GUID is tried. Pads of the same model
    // can share a GUID, so a single mixed pass could return the wrong one of two.
    for (int i = 0; i < g_pad_count; i++)
        if (g_pads[i].instance == m->pad_instance[p]) return &g_pads[i];
    const char *guid = m->settings.pad_guid[p];
    // An empty GUID means nothing is stored; without this exit it would match a pad that reports
    // an empty GUID.
    if (!guid[0]) return nullptr;
    for (int i = 0; i < g_pad_count; i++)
        if (std::strcmp(g_pads[i].guid, guid) == 0) return &g_pads[i];
    return nullptr;
}

// ---- the source menu ---------------------------------------------------------------------------

static void draw_source_selectables(LauncherModel *m, int p) {
    // Read once, so the highlighted entry stays the same for the rest of this frame even when a
    // click below changes the model. The next frame shows the new choice.
    const int src = m->settings.player_source[p];
    if (ImGui::Selectable("None", src == 0)) launcher_model_set_source(m, p, 0, 0, nullptr, nullptr);
    // Only the first player gets the mouse variant. Both entries stand for source 1 and differ in
    // mouse_enabled alone, which is why they go through launcher_model_set_mouse_source instead of
    // the general setter.
    if (p == 0 && m->mouse_offered) {
        if (ImGui::Selectable("Keyboard + Mouse", src == 1 && m->settings.mouse_enabled))
            launcher_model_set_mouse_source(m, 1);
        if (ImGui::Selectable("Keyboard", src == 1 && !m->settings.mouse_enabled)) launcher_model_set_mouse_source(m, 0);
    } else if (ImGui::Selectable("Keyboard", src == 1)) {
        launcher_model_set_source(m, p, 1, 0, nullptr, nullptr);
    }
    for (int i = 0; i < g_pad_count; i++) {
        const LauncherPadInfo &pad = g_pads[i];
        // Either match marks the entry: the instance id, or a stored GUID, which still recognises
        // the pad when its instance id is no longer the stored one. The GUID must be non-empty to
        // count.
        const bool chosen = src == 2 && (m->pad_instance[p] == pad.instance ||
                                         (m->settings.pad_guid[p][0] && std::strcmp(m->settings.pad_guid[p], pad.guid) == 0));
        // ImGui derives an item's id from its label, so two pads with the same name would collide
        // without the index on the id stack.
        ImGui::PushID(i);
        if (ImGui::Selectable(pad.name, chosen)) launcher_model_set_source(m, p, 2, pad.instance, pad.name, pad.guid);
        ImGui::PopID();
    }
    // A disabled line, so the menu says why it lists no pads and the line can't be picked.
    if (g_pad_count == 0) ImGui::Selectable("(no gamepad connected)", false, ImGuiSelectableFlags_Disabled);
}

// ---- the controller panel -----------------------------------------------------------------------

// The first card's netplay number: the local player's name found among the
// lobby's members (its slot, or its position for a negative slot) + 1; else 1
// after asking the table for a fresh list.
static int netplay_local_number(const LauncherModel *m) {
    const MirelLauncherCNetplayCallbacks *np = m->netplay;
    if (!np) return 1;
    const char *name = m->settings.player_name;
    // The stored name wins; the callback is asked only when that name is empty, and its result may
    // be null, hence the second test below.
    if (!name[0] && np->get_player_name) name = np->get_player_name(np->user_data);
    if (name && name[0] && np->member_count && np->get_member) {
        const int n = np->member_count(np->user_data);
        for (int i = 0; i < n; i++) {
            NetplayMember mem;
            // Cleared for each member, so a field the callback leaves alone reads as zero and not
            // as the previous member's value.
            std::memset(&mem, 0, sizeof mem);
            if (!np->get_member(np->user_data, (unsigned)i, &mem)) continue;
            // Forces an end to the string, so strcmp stays inside the buffer even if the callback
            // filled it completely.
            mem.name[sizeof mem.name - 1] = 0;
            // Slots count from 0 and the heading from 1: slot 2 gives 3, while slot -1 at position
            // 0 gives 1.
            if (std::strcmp(mem.name, name) == 0) return (mem.slot >= 0 ? mem.slot : i) + 1;
        }
    }
    // Reached on every drawn frame in which no member matches, so the request repeats until the
    // name turns up in the list.
    if (np->refresh_lobbies) np->refresh_lobbies(np->user_data);
    return 1;
}

// Chooses the list in a fixed order: the profile's own modes if it has any, else the hybrid list
// if offered, else the two-mode list. The buttons then share one row of width w.
static void draw_pad_modes(LauncherModel *m, const LauncherTheme &t, int p, float w) {
    const LauncherPadMode *modes = kModesDual;
    int count = 2;
    const bool builtin = !(m->profile && m->profile->pad_modes && m->profile->pad_mode_count > 0);
    if (!builtin) {
        modes = m->profile->pad_modes;
        // At most eight modes of a profile are drawn; the count divides the row width below, and
        // the test above keeps it over zero.
        count = std::min(8, m->profile->pad_mode_count);
    } else if (m->hybrid_mode_offered) {
        modes = kModesHybrid;
        count = 3;
    }
    // Takes the 4 px gaps off first, then divides: w = 248 with three modes gives (248 - 8) / 3 =
    // 80 px each.
    const float bw = (w - 4.0f * (float)(count - 1)) / (float)count;
    const bool keyboard = m->settings.player_source[p] == 1;
    for (int k = 0; k < count; k++) {
        if (k > 0) ImGui::SameLine(0, 4);
        ImGui::PushID(k);
        // With a keyboard source the built-in modes 0 and 1 are greyed out and only D-Pad (2) can
        // be clicked. This is tested before the chosen mode, so a stored Analog shows as locked,
        // not as selected. A profile's own modes are never locked.
        const bool locked = builtin && keyboard && modes[k].mode <= 1;
        if (locked) {
            ImGui::PushStyleColor(ImGuiCol_Button, v4(t.control));
            ImGui::PushStyleColor(ImGuiCol_Text, v4(t.text_dim));
            ImGui::BeginDisabled();
            ImGui::Button(modes[k].label, ImVec2(bw, 28));
            ImGui::EndDisabled();
            ImGui::PopStyleColor(2);
        } else if (m->settings.pad_mode[p] == modes[k].mode) {
            if (accent_button(t, modes[k].label, ImVec2(bw, 28))) launcher_model_set_pad_mode(m, p, modes[k].mode);
        } else {
            ImGui::PushStyleColor(ImGuiCol_Button, v4(t.control));
            ImGui::PushStyleColor(ImGuiCol_ButtonHovered, v4(t.control_hover));
            ImGui::PushStyleColor(ImGuiCol_ButtonActive, v4(t.accent));
            ImGui::PushStyleColor(ImGuiCol_Text, v4(t.text));
            if (ImGui::Button(modes[k].label, ImVec2(bw, 28))) launcher_model_set_pad_mode(m, p, modes[k].mode);
            ImGui::PopStyleColor(4);
        }
        ImGui::PopID();
    }
    ImGui::Dummy(ImVec2(0, 6));
}

// Draws one player's card from top to bottom at the full width of the child window that
// panel_controller_draw has opened. Widget ids such as "##src" repeat on each card and rely on
// that caller's id scope.
static void draw_player_card(LauncherModel *m, const LauncherTheme &t, int p) {
    const float w = ImGui::GetContentRegionAvail().x;
    char head[48];
    // Only the first card stands for the local netplay player; the others keep their plain number.
    // The table test comes last, so netplay_local_number is called with a table present.
    if (p == 0 && m->netplay_enabled && m->netplay)
        std::snprintf(head, sizeof head, "PLAYER %d / NETPLAY", netplay_local_number(m));
    else
        std::snprintf(head, sizeof head, "PLAYER %d", p + 1);
    eyebrow_tracked(head);

    const LauncherTexture *pic = &g_pad;
    // The digital picture needs two things: no mode choice offered and a default mode of 2. Where
    // modes can be chosen the analog picture stays, whichever mode the player has picked.
    if (m->profile && m->profile->pad_image_analog)
        pic = !m->pad_modes_offered && m->default_pad_mode == 2 ? &g_pad_digital : &g_pad_analog;
    image_fit_centered(*pic, 120, 78, w);
    ImGui::Dummy(ImVec2(0, 6));

    if (m->controllers_offered && m->pad_modes_offered) draw_pad_modes(m, t, p, w);

    ImGui::SetNextItemWidth(w);
    if (ImGui::BeginCombo("##src", launcher_model_player_src_label(m, p))) {
        draw_source_selectables(m, p);
        ImGui::EndCombo();
    }
    ImGui::Dummy(ImVec2(0, 4));

    // Button and connection mark each get half of the row after the gap: a width of 248 with a gap
    // of 8 gives 120 each.
    const float half = (w - t.spacing_sm) / 2;
    if (ImGui::Button("Configure", ImVec2(half, 32))) launcher_model_open_config(m, p);
    ImGui::SameLine(0, t.spacing_sm);
    // Goes by the assigned source alone: a keyboard counts as connected, and the list of pads is
    // not consulted.
    const bool connected = m->settings.player_source[p] != 0;
    const char *status = connected ? "connected" : "not assigned";
    const ImVec2 ts = ImGui::CalcTextSize(status);
    const ImVec2 row = ImGui::GetCursorScreenPos();
    // Centres circle (10 px), gap (8 px) and text as one group: half = 120 and a 62 px text leave
    // 40, so the mark starts 20 px in. The max keeps a long text from starting left of its half.
    const float mark_x = row.x + std::max(0.0f, (half - (10 + 8 + ts.x)) / 2);
    const float cy = row.y + 16;
    ImDrawList *dl = ImGui::GetWindowDrawList();
    if (connected) dl->AddCircleFilled(ImVec2(mark_x + 5, cy), 5, theme_color(t.ok));
    else dl->AddCircle(ImVec2(mark_x + 5, cy), 5, theme_color(t.text_dim), 0, 1.5f);
    dl->AddText(ImVec2(mark_x + 18, cy - ts.y / 2), theme_color(connected ? t.ok : t.text_dim), status);
    // Draw-list calls take no room in ImGui's layout, so this reserves the right half at the
    // height of the button beside it.
    ImGui::Dummy(ImVec2(half, 32));
}

void panel_controller_draw(LauncherModel *m, const LauncherTheme &t) {
    if (!m || m->hide_controller_panel) return;
    // A max_players of 0 or less still gives one card, and a large value stops at the size of the
    // per-player arrays.
    const int players = std::clamp(m->max_players, 1, LAUNCHER_MAX_PLAYERS);
    const float gap = t.spacing_md;
    const float avail = ImGui::GetContentRegionAvail().x;
    const int cols = layout_card_columns(avail, gap, players);
    // Shares out what the gaps leave: 620 px with a 20 px gap and two columns gives 300 per card.
    // The column count is a divisor here and below, so it has to be at least 1.
    float w = (avail - (float)(cols - 1) * gap) / (float)cols;
    // When the gaps use up the whole width the result can be zero or negative; the card then takes
    // the full width.
    if (w < 1) w = avail;
    for (int i = 0; i < players; i++) {
        const int col = i % cols;
        // Starts a new row with a vertical gap, except before the first card; other columns
        // continue on the current line.
        if (col == 0 && i > 0) ImGui::Dummy(ImVec2(0, gap));
        else if (col > 0) ImGui::SameLine(0, gap);
        // Gives each card its own id scope, which lets the cards reuse labels such as "Configure".
        ImGui::PushID(i);
        char id[24];
        std::snprintf(id, sizeof id, "pc%d", i);
        // The transparent holder adds no padding of its own: the card is its size.
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        auto_child_begin(id, w, 200, false, ImGuiWindowFlags_NoBackground);
        // Popped as soon as the holder is open, so the bordered card inside gets the theme's
        // normal padding.
        ImGui::PopStyleVar();
        std::snprintf(id, sizeof id, "player%d", i);
        auto_child_begin(id, w, 200, true);
        draw_player_card(m, t, i);
        auto_child_end();
        // The holder was opened with zero padding and is closed under the same value, so both ends
        // work with the same style.
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        auto_child_end();
        ImGui::PopStyleVar();
        ImGui::PopID();
    }
}

// ---- the controller view ----------------------------------------------------------------------

static void section_begin(const char *id) { auto_child_begin(id, ImGui::GetContentRegionAvail().x, 60, true); }
static void section_end() {
    auto_child_end();
    ImGui::Spacing();
}

static void draw_src_section(LauncherModel *m, const LauncherTheme &t, int p) {
    section_begin("cfg_src");
    char head[48];
    std::snprintf(head, sizeof head, "CONTROLLER - PLAYER %d", p + 1);
    text_col(t.highlight, head);
    ImGui::Spacing();
    form_label(t, "Input source");
    ImGui::SetNextItemWidth(200);
    if (ImGui::BeginCombo("##csrc", launcher_model_player_src_label(m, p))) {
        draw_source_selectables(m, p);
        ImGui::EndCombo();
    }
    form_label(t, "Deadzone");
    // The stepper reports a click through delta and is only shown the current percentage. Zero
    // means no click, and the model is left alone.
    int delta = 0;
    stepper("dz", m->settings.deadzone_pct[p], "%", &delta);
    if (delta) launcher_model_deadzone_delta(m, p, delta);
    section_end();
}

// The index is a position in pad_buttons. A binding of -1 and a position beyond the current
// profile both read "None": with 8 buttons, 7 has a name and 8 does not.
static const char *pad_input_name(const LauncherModel *m, int index) {
    if (!m->profile || !m->profile->pad_buttons || index < 0 || index >= m->profile->button_count) return "None";
    return m->profile->pad_buttons[index].name;
}

// A section's heading and its sensitivity slider (200 px); true with *value changed.
static bool sensitivity_head(const LauncherTheme &t, const char *heading, const char *label, const char *id,
                             float *value, float lo, float hi, const char *format) {
    text_col(t.highlight, heading);
    form_label(t, label);
    ImGui::SetNextItemWidth(200);
    return ImGui::SliderFloat(id, value, lo, hi, format);
}

static void draw_mouse_section(LauncherModel *m, const LauncherTheme &t) {
    section_begin("cfg_mouse");
    // The slider edits a copy, so the stored value changes only through the model's setter.
    float sens = m->settings.mouse_sensitivity;
    if (sensitivity_head(t, "MOUSE", "Sensitivity", "##msens", &sens, 0.01f, 0.5f, "%.2f"))
        launcher_model_set_mouse_sensitivity(m, sens);
    // ImGui flips these copies on a click, and the model's toggle flips the real setting. Both are
    // read afresh each frame, so they can't drift apart.
    bool inv_x = m->settings.mouse_invert_x != 0, inv_y = m->settings.mouse_invert_y != 0;
    if (ImGui::Checkbox("Invert X", &inv_x)) launcher_model_toggle_mouse_invert_x(m);
    ImGui::SameLine(0, t.spacing_md);
    if (ImGui::Checkbox("Invert Y", &inv_y)) launcher_model_toggle_mouse_invert_y(m);
    // Without a profile there are no inputs to list, and the menus below offer "None" only.
    const int inputs = m->profile ? m->profile->button_count : 0;
    for (int row = 0; row < 3; row++) {
        ImGui::PushID(row);
        form_label(t, kMouseRows[row]);
        ImGui::SetNextItemWidth(200);
        if (ImGui::BeginCombo("##mbtn", pad_input_name(m, m->settings.mouse_bind[row]))) {
            if (ImGui::Selectable("None", m->settings.mouse_bind[row] < 0)) launcher_model_set_mouse_bind(m, row, -1);
            for (int k = 0; k < inputs; k++) {
                ImGui::PushID(k);
                // What is stored is the position k in pad_buttons, not that entry's index member,
                // which the binding table uses. pad_input_name reads it back the same way.
                if (ImGui::Selectable(pad_input_name(m, k), m->settings.mouse_bind[row] == k))
                    launcher_model_set_mouse_bind(m, row, k);
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
        ImGui::PopID();
    }
    section_end();
}

// Shows the sensor the player's pad would use and a live meter of the scaled reading. With no pad,
// or one without a gyro, the meter stays at zero and a line of text says why.
static void draw_motion_section(LauncherModel *m, const LauncherTheme &t, int p) {
    section_begin("cfg_motion");
    float sens = m->settings.gyro_sensitivity;
    if (sensitivity_head(t, "MOTION", "Gyro sensitivity", "##gyrosens", &sens, 0.25f, 4.0f, "%.2fx"))
        launcher_model_set_gyro_sensitivity(m, sens);
    const LauncherPadInfo *pad = g_pad_count > 0 ? bound_pad(m, p) : nullptr;
    if (!pad) text_col(t.text_dim, "No gyro controller detected");
    else if (!pad->has_gyro) text_col(t.text_dim, "Selected controller has no gyro sensor");
    else text_col(t.text, pad->name);
    const float reading = pad && pad->has_gyro ? pad->gyro : 0.0f;
    // The sign is turned, so a positive reading moves the bar left. At 2 rad/s and sensitivity 1.5
    // the result is -384, making d -0.25; at sensitivity 1 the limit of 1536 is reached at 12
    // rad/s.
    const float out = pad && pad->has_gyro
                          ? std::clamp(-128.0f * reading * m->settings.gyro_sensitivity, -1536.0f, 1536.0f)
                          : 0.0f;
    const float d = out / 1536.0f;
    const float mw = std::min(ImGui::GetContentRegionAvail().x, 360.0f), mh = 26;
    // Taken before the invisible button, which reserves the meter's space and moves the cursor on.
    // All drawing below is relative to this corner.
    const ImVec2 a = ImGui::GetCursorScreenPos();
    // ImGui does not accept an item of zero width, hence the minimum of 1 px in a very narrow
    // window.
    ImGui::InvisibleButton("##gyro_meter", ImVec2(std::max(1.0f, mw), mh));
    ImDrawList *dl = ImGui::GetWindowDrawList();
    const ImVec2 b(a.x + mw, a.y + mh);
    dl->AddRectFilled(a, b, theme_color(t.control), t.frame_rounding);
    dl->AddRect(a, b, theme_color(t.border), t.frame_rounding, 0, 1.0f);
    const float cx = a.x + mw / 2;
    // Five marks a fifth of the width apart, the middle one stronger: on a 360 px meter they stand
    // 72 px from each other.
    for (int k = -2; k <= 2; k++) {
        const float x = cx + (float)k * 0.2f * mw;
        dl->AddLine(ImVec2(x, a.y + 7), ImVec2(x, b.y - 7), theme_color(k == 0 ? t.text_dim : t.border),
                    k == 0 ? 2.0f : 1.0f);
    }
    // A nonzero d can come only from a pad with a gyro, so pad is not null where it is read below.
    if (d != 0) {
        // Full deflection reaches half the width: d = -0.25 on a 360 px meter ends 45 px left of
        // the centre. The min and max that follow order the corners for either direction.
        const float end = cx + d * mw / 2;
        dl->AddRectFilled(ImVec2(std::min(cx, end), a.y + 9), ImVec2(std::max(cx, end), b.y - 9),
                          theme_color(t.accent), 3.0f);
        dl->AddLine(ImVec2(end, a.y + 3), ImVec2(end, b.y - 3), theme_color(pad->has_gyro ? t.ok : t.warning), 3.0f);
    }
    ImGui::Text("Output %+.0f / 1536   Sensor %+.2f rad/s", out, reading);
    ImGui::PushStyleColor(ImGuiCol_Text, v4(t.text_dim));
    ImGui::TextWrapped("A compatible controller motion sensor is used automatically. Mouse drag remains available "
                       "as a fallback.");
    ImGui::PopStyleColor();
    section_end();
}

// The first enabled mod feature with 3D-camera controls, when the host hands
// over a mod table.
static bool camera_feature_enabled(const LauncherModel *m) {
    const MirelLauncherCModCallbacks *mods = m->mods;
    // Both callbacks are needed for the walk; a table lacking either counts as having no such
    // feature.
    if (!mods || !mods->feature_count || !mods->get_feature) return false;
    const int n = mods->feature_count(mods->user_data);
    for (int i = 0; i < n; i++) {
        MirelLauncherCModFeature f;
        std::memset(&f, 0, sizeof f);
        // An entry the host can't deliver is skipped, and the search goes on with the next.
        if (!mods->get_feature(mods->user_data, (unsigned)i, &f)) continue;
        if (f.enabled && f.has_camera_controls) return true;
    }
    return false;
}

static void draw_camera_section(LauncherModel *m, const LauncherTheme &t) {
    // Must come before the table, whose buttons show the text in camera_labels.
    launcher_binds_refresh_camera(m);
    section_begin("cfg_camera");
    text_col(t.highlight, "3D CAMERA");
    text_col(t.text_dim, "Active while the enabled mod is running. Right-stick look is the gamepad default; "
                         "keyboard actions use the numpad.");
    ImGui::Spacing();
    if (ImGui::BeginTable("camera_binds", 3, ImGuiTableFlags_RowBg)) {
        ImGui::TableSetupColumn("Action", ImGuiTableColumnFlags_WidthStretch, 1.2f);
        ImGui::TableSetupColumn("Keyboard", ImGuiTableColumnFlags_WidthStretch, 1.0f);
        ImGui::TableSetupColumn("Gamepad default", ImGuiTableColumnFlags_WidthStretch, 1.0f);
        ImGui::TableHeadersRow();
        for (int k = 0; k < LAUNCHER_CAMERA_KEYS; k++) {
            ImGui::PushID(k);
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::AlignTextToFramePadding();
            ImGui::TextUnformatted(kActionLabels[k]);
            ImGui::TableNextColumn();
            // A width of -FLT_MIN makes ImGui stretch the button to the right edge of its column.
            const ImVec2 size(-FLT_MIN, 0);
            // The waiting row is drawn as an accent button whose click is ignored, so clicking it
            // again does not restart the capture. Other rows stay clickable. An empty label
            // becomes a blank, because ImGui builds the button's id from that text.
            if (m->capture_camera && m->capture_camera_key == k) accent_button(t, "[ press a key... ]", size);
            else if (ImGui::Button(m->camera_labels[k][0] ? m->camera_labels[k] : " ", size))
                launcher_model_begin_camera_capture(m, k);
            ImGui::TableNextColumn();
            text_col(t.text_dim, kPadDefaults[k]);
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    ImGui::Spacing();
    if (ImGui::Button("Reset Camera Bindings")) launcher_binds_reset_camera(m);
    if (m->capture_camera) {
        ImGui::SameLine(0, t.spacing_md);
        text_col(t.warning, "Listening... (Esc cancels)");
    }
    section_end();
}

static void draw_binds_section(LauncherModel *m, const LauncherTheme &t, int p) {
    const LauncherSystemProfile *prof = m->profile;
    const int slots = prof ? prof->binding_slots : 1;
    const bool pad_col = prof && prof->pad_binding_column;
    // The launcher_binds calls take the player counted from 1, while the launcher_model calls and
    // the label arrays count from 0; hence p + 1 here and at the reset button.
    const bool wants_pad = launcher_binds_wants_pad_capture(m, p + 1) != 0;
    section_begin("cfg_binds");
    if (slots > 1) launcher_binds_refresh(m);
    char head[64];
    if (pad_col) std::snprintf(head, sizeof head, "INPUT BINDINGS - PLAYER %d", p + 1);
    else if (wants_pad) std::snprintf(head, sizeof head, "CONTROLLER BINDINGS");
    else std::snprintf(head, sizeof head, "KEYBOARD BINDINGS - PLAYER %d", p + 1);
    text_col(t.highlight, head);
    ImGui::Spacing();

    // Without a profile this is 0 or less, so no loop or table below touches prof. Otherwise it
    // stays within the length of pad_buttons.
    const int n = std::min(launcher_model_active_button_count(m, p), prof ? prof->button_count : 0);
    float label_w = 0;
    for (int i = 0; i < n; i++) label_w = std::max(label_w, ImGui::CalcTextSize(prof->pad_buttons[i].name).x);
    // Width of the name column: the longest name plus 20 px, but at least 70. A longest name of 90
    // px gives 110, one of 42 px gives 70.
    const float a = std::max(70.0f, label_w + 20);
    const bool narrow = slots > 1 || pad_col;
    const float bw = narrow ? 118.0f : 160.0f;
    // The narrow layout holds two 118 px buttons, a 6 px gap and a 16 px margin: with a = 70 the
    // cell is 328 px. The single 160 px button needs 170 + 70 = 240.
    const float cell = narrow ? a + 118 + 6 + 118 + 16 : 170 + a;
    const int cols = layout_bind_columns(ImGui::GetContentRegionAvail().x, cell);
    // Read before the buttons are drawn, so a capture started by a click in this frame shows its
    // prompt from the next frame on.
    const bool capturing = m->capture_active != 0;
    if (n > 0 && ImGui::BeginTable("binds", cols, ImGuiTableFlags_SizingFixedFit)) {
        for (int c = 0; c < cols; c++) ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, cell);
        for (int i = 0; i < n; i++) {
            // The labels and the capture calls go by this index, which need not equal the position
            // i in the profile's list.
            const int input = prof->pad_buttons[i].index;
            ImGui::TableNextColumn();
            ImGui::PushID(input);
            const char *name = prof->pad_buttons[i].name;
            ImGui::AlignTextToFramePadding();
            text_col(t.text_dim, name);
            // Pads each name out to a, so the buttons line up: with a = 70, a 30 px name is
            // followed by 40 px. Since a is at least 20 px over the longest name, the gap is never
            // negative.
            ImGui::SameLine(0, a - ImGui::CalcTextSize(name).x);
            const bool this_input = capturing && m->capture_button == input;
            if (slots > 1) {
                for (int s = 0; s < slots; s++) {
                    if (s > 0) ImGui::SameLine(0, 6);
                    ImGui::PushID(s);
                    if (this_input && m->capture_slot == s) {
                        accent_button(t, wants_pad ? "[ press a key / pad... ]" : "[ press a key... ]",
                                      ImVec2(bw, 0));
                    } else {
                        // Slot 0 has its own label array; every other slot reads key_labels_slot1.
                        const char *text = s == 0 ? m->key_labels[p][input] : m->key_labels_slot1[p][input];
                        if (ImGui::Button(text[0] ? text : " ", ImVec2(bw, 0)))
                            launcher_model_begin_capture_slot(m, input, s);
                    }
                    ImGui::PopID();
                }
            } else {
                // capture_pad tells which of the two buttons of this input is waiting. While the
                // pad button listens, the keyboard button keeps its normal label, and the other
                // way round.
                if (this_input && !m->capture_pad) accent_button(t, "[ press a key... ]", ImVec2(bw, 0));
                else if (ImGui::Button(m->key_labels[p][input][0] ? m->key_labels[p][input] : " ", ImVec2(bw, 0)))
                    launcher_model_begin_capture(m, input);
                if (pad_col) {
                    ImGui::SameLine(0, 6);
                    // A key and a pad button can have the same label, for instance "A"; the extra
                    // scope keeps the two ids apart.
                    ImGui::PushID("pad");
                    if (this_input && m->capture_pad) accent_button(t, "[ press a button... ]", ImVec2(bw, 0));
                    else if (ImGui::Button(m->pad_labels[p][input][0] ? m->pad_labels[p][input] : "(unbound)",
                                           ImVec2(bw, 0)))
                        launcher_model_begin_pad_capture(m, input);
                    ImGui::PopID();
                }
            }
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    ImGui::Spacing();
    if (ImGui::Button("Reset to Defaults")) launcher_binds_reset_player(m, p + 1);
    if (capturing) {
        ImGui::SameLine(0, t.spacing_md);
        text_col(t.warning, "Listening... (Esc cancels)");
    }
    section_end();
}

static void draw_zapper_section(LauncherModel *m, const LauncherTheme &t) {
    section_begin("cfg_zapper");
    text_col(t.accent, "ZAPPER (LIGHT GUN)");
    ImGui::Spacing();
    text_col(t.text_dim, "The mouse is the Zapper: move to aim, left-click to fire.");
    ImGui::Dummy(ImVec2(0, 4));
    // Copies for the checkboxes, as in the mouse section: the model's toggles make the real
    // change.
    bool mouse = m->zapper_mouse != 0, cross = m->zapper_crosshair != 0;
    if (ImGui::Checkbox("Mouse acts as the Zapper", &mouse)) launcher_model_toggle_zapper_mouse(m);
    if (ImGui::Checkbox("Show crosshair (hides the OS cursor)", &cross)) launcher_model_toggle_zapper_crosshair(m);
    section_end();
}

// Stacks the sections for the chosen player, each in its own child window. The host's offers and
// the player's source decide which ones appear, so the view can change from one frame to the next.
static void draw_controller_config_view(LauncherModel *m, const LauncherTheme &t) {
    const int p = clamp_player(m->current_player);
    draw_src_section(m, t, p);
    // Also meets the tile's condition that its slot lies below tpak_slots.
    if (p < m->tpak_slots) {
        section_begin("cfg_tpak");
        draw_tpak_tile(m, t, p);
        section_end();
    }
    // Depends on the keyboard source, not on mouse_enabled, so the mouse settings can be edited
    // while the plain "Keyboard" entry is chosen.
    if (m->mouse_offered && m->settings.player_source[p] == 1) draw_mouse_section(m, t);
    if (m->gyro_offered && p == 0) draw_motion_section(m, t, p);
    // The player test comes first, so the host's mod table is walked only for the first player,
    // once per drawn frame.
    if (p == 0 && camera_feature_enabled(m)) draw_camera_section(m, t);
    // Ends the view for hosts that hide the binding rows; the light-gun section below is then left
    // out as well.
    if (m->hide_binding_rows) return;
    draw_binds_section(m, t, p);
    if (m->zapper_offered) draw_zapper_section(m, t);
}

void panel_controller_config_draw(LauncherModel *m, const LauncherTheme &t) {
    if (m) draw_controller_config_view(m, t);
}
