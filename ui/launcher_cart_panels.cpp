// The launcher's cartridge-accessory panels (see launcher_cart_panels.h): the
// transfer-pak tiles and their dialog, and the solar-sensor panel. Module state:
// the dialog's pending request and edited port, and the solar panel's two edit
// buffers with their editing flags.
#include "ui/launcher_cart_panels.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_files.h"
#include "launcher/launcher_saves.h"
#include "launcher/launcher_settings_ops.h"
#include "ui/launcher_widgets.h"

static constexpr const char *k_tpak_popup = "Transfer Pak";
// One child-window id per port for the outer and the inner child. The four entries are the upper
// bound on tiles, which panel_tpak_draw keeps to by capping its count at 4.
static const char *const kCid[4] = {"tpc0", "tpc1", "tpc2", "tpc3"};
static const char *const kPid[4] = {"tpp0", "tpp1", "tpp2", "tpp3"};
static const char *const kGbPatterns[] = {"*.gb", "*.gbc"};
static const char *const kSavPatterns[] = {"*.sav", "*.srm"};

// The port whose dialog should open, -1 for none. A tile only records the request, because ImGui
// derives a popup's ID from the current ID stack: OpenPopup inside the tile's PushID and child
// windows would not match the BeginPopupModal in draw_tpak_modal.
static int g_tpak_open_req = -1;
// The port the open dialog edits. It outlives the request, which is cleared on the frame that
// opens the popup.
static int g_tpak_modal_slot = 0;

// Text being typed, kept across frames while a row is in editing mode: at most 15 characters of
// postal code and 7 of country, each with its terminator. A buffer means something only while its
// flag is set; Edit refills it from the stored value.
static struct {
    char zip_buf[16];
    bool zip_editing;
    char cc_buf[8];
    bool cc_editing;
} s_solar;

// Drops a pending dialog request and any half-typed solar text. Zeroed flags put both solar rows
// back to showing the stored values.
void launcher_cart_panels_reset() {
    g_tpak_open_req = -1;
    g_tpak_modal_slot = 0;
    std::memset(&s_solar, 0, sizeof s_solar);
}

// ---- transfer paks ---------------------------------------------------------------------------

static const char *file_name_of(const char *path) {
    // Both separators count, so "C:\roms/a.gb" gives "a.gb"; a path without one is returned whole,
    // and one that ends in a separator gives "". The result points into path and lives no longer
    // than it.
    const char *name = path;
    for (const char *p = path; *p; p++)
        if (*p == '/' || *p == '\\') name = p + 1;
    return name;
}

// The picture of a slot: the cartridge's colour when it is inspected and 1..4,
// else the plain cartridge.
static const LauncherTexture &slot_picture(const LauncherModel *m, int slot) {
    if (m->settings.tpak_rom[slot][0] && m->tpak_info_valid[slot]) {
        // The range check also guards the index: g_cart has five pictures, with 0 as the plain
        // one.
        const int c = launcher_tpak_cart(m->tpak_info[slot]).color;
        if (c >= 1 && c <= 4) return g_cart[c];
    }
    return g_cart[0];
}

// The inspected title when there is one, else the cartridge's file name.
static void slot_title(const LauncherModel *m, int slot, char *out, size_t size) {
    const LauncherTpakCart cart = launcher_tpak_cart(m->tpak_info[slot]);
    if (m->tpak_info_valid[slot] && cart.title[0]) std::snprintf(out, size, "%s", cart.title);
    else std::snprintf(out, size, "%s", file_name_of(m->settings.tpak_rom[slot]));
}

// text centred in the region's width when it fits, else from the left.
static void centered_text(const LauncherColor &c, const char *text) {
    // With 200 available and a text 80 wide the cursor moves right by 60. A text as wide as the
    // region or wider leaves the cursor alone, since the shift would be zero or negative.
    const float w = ImGui::CalcTextSize(text).x, avail = ImGui::GetContentRegionAvail().x;
    if (w < avail) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail - w) / 2);
    text_col(c, text);
}

void draw_tpak_tile(LauncherModel *m, const LauncherTheme &t, int slot) {
    if (!m || slot < 0 || slot >= m->tpak_slots) return;
    // The tiles share the id "cart_hit" and their button labels, so the slot number on the ID
    // stack keeps them apart. The early return above comes before the push, which keeps PushID and
    // PopID paired.
    ImGui::PushID(slot);
    char heading[32];
    std::snprintf(heading, sizeof heading, "TRANSFER PAK %d", slot + 1);
    eyebrow_tracked(heading);
    const float w = ImGui::GetContentRegionAvail().x;
    // The picture is made clickable by laying an invisible button over it: remember the position,
    // draw the picture, go back and place the button on the same spot.
    const ImVec2 at = ImGui::GetCursorPos();
    image_fit_centered(slot_picture(m, slot), 60, 66, w);
    const ImVec2 after = ImGui::GetCursorPos();
    ImGui::SetCursorPos(at);
    const bool hit = ImGui::InvisibleButton("cart_hit", ImVec2(w, 66));
    // Continues below whichever reaches lower, the picture or the 66 high button plus the item
    // spacing. With at.y 100 and a spacing of 8, the next item starts at 174 or further down.
    ImGui::SetCursorPos(ImVec2(at.x, std::max(after.y, at.y + 66 + ImGui::GetStyle().ItemSpacing.y)));
    const bool has_cart = m->settings.tpak_rom[slot][0] != 0;
    if (!has_cart) {
        centered_text(t.text_dim, "Empty");
    } else {
        char title[160];
        slot_title(m, slot, title, sizeof title);
        centered_text(t.text, title);
    }
    ImGui::Dummy(ImVec2(0, 4));
    // A width of -FLT_MIN is ImGui's way to stretch an item to the right edge of the region.
    const bool button = ImGui::Button(has_cart ? "Configure" : "Insert...", ImVec2(-FLT_MIN, 28));
    if (hit || button) g_tpak_open_req = slot;
    ImGui::PopID();
}

void panel_tpak_draw(LauncherModel *m, const LauncherTheme &t) {
    if (!m || m->tpak_slots <= 0) return;
    const int n = std::min(m->tpak_slots, 4);
    const float gap = t.spacing_sm;
    // The gaps are taken off before dividing: three tiles in 620 with a gap of 10 get (620 - 20) /
    // 3 = 200 each.
    const float w = (ImGui::GetContentRegionAvail().x - (float)(n - 1) * gap) / (float)n;
    for (int i = 0; i < n; i++) {
        if (i > 0) ImGui::SameLine(0, gap);
        auto_child_begin(kCid[i], w, 40, false, ImGuiWindowFlags_NoBackground);
        auto_child_begin(kPid[i], ImGui::GetContentRegionAvail().x, 40, true);
        draw_tpak_tile(m, t, i);
        auto_child_end();
        auto_child_end();
    }
}

// The slot changes only when the picker reports a choice. g_pick_buf is shared with the
// battery-save picker, so the path is handed to the model at once.
static void pick_cartridge(LauncherModel *m, int slot) {
    if (launcher_pick_file("Select Game Boy cartridge", kGbPatterns, 2, "Game Boy cartridge (.gb .gbc)", g_pick_buf,
                           sizeof g_pick_buf))
        launcher_model_set_tpak_rom(m, slot, g_pick_buf);
}

static void tpak_modal_body(LauncherModel *m, const LauncherTheme &t, int slot) {
    char text[256];
    std::snprintf(text, sizeof text, "TRANSFER PAK  \xC2\xB7  PORT %d", slot + 1);
    text_col(t.highlight, text);
    ImGui::Separator();
    ImGui::Dummy(ImVec2(0, 6));
    const float w = ImGui::GetContentRegionAvail().x;
    image_fit_centered(slot_picture(m, slot), 132, 138, w);
    ImGui::Dummy(ImVec2(0, 6));
    // The stored path is tested anew on each frame, so the dialog needs no state of its own to
    // switch between the empty and the inserted layout.
    if (!m->settings.tpak_rom[slot][0]) {
        centered_text(t.text_dim, "No cartridge inserted");
        ImGui::Dummy(ImVec2(0, 10));
        if (ImGui::Button("Insert cartridge...", ImVec2(-FLT_MIN, 32))) pick_cartridge(m, slot);
    } else {
        slot_title(m, slot, text, sizeof text);
        centered_text(t.text, text);
        const LauncherTpakCart cart = launcher_tpak_cart(m->tpak_info[slot]);
        if (m->tpak_info_valid[slot] && cart.trainer[0]) {
            if (cart.trainer_id[0])
                std::snprintf(text, sizeof text, "Trainer %s  \xC2\xB7  ID %s", cart.trainer, cart.trainer_id);
            else
                std::snprintf(text, sizeof text, "Trainer %s", cart.trainer);
            centered_text(t.text_dim, text);
        } else {
            centered_text(t.text_dim, "No save data");
        }
        ImGui::Dummy(ImVec2(0, 10));
        if (ImGui::Button("Change cartridge...", ImVec2(-FLT_MIN, 32))) pick_cartridge(m, slot);
        if (ImGui::Button("Remove cartridge", ImVec2(-FLT_MIN, 28))) launcher_model_clear_tpak(m, slot);
        ImGui::Dummy(ImVec2(0, 8));
        text_col(t.text_dim, "Battery save");
        char shown[512];
        const char *save = m->settings.tpak_save[slot];
        elide_left(save[0] ? file_name_of(save) : "Default (runtime chooses)", ImGui::GetContentRegionAvail().x, shown,
                   sizeof shown);
        text_col(t.text, shown);
        // Two equal buttons with one gap: 408 available and a gap of 8 give 200 each.
        const float bw = (ImGui::GetContentRegionAvail().x - t.spacing_sm) / 2;
        // The order of the conditions matters: the picker runs only on the frame of the click, and
        // the save is set only when it returns a choice.
        if (ImGui::Button("Browse save...", ImVec2(bw, 26)) &&
            launcher_pick_file("Select battery save", kSavPatterns, 2, "Battery save (.sav)", g_pick_buf,
                               sizeof g_pick_buf))
            launcher_model_set_tpak_save(m, slot, g_pick_buf);
        ImGui::SameLine(0, t.spacing_sm);
        if (ImGui::Button("Use default", ImVec2(bw, 26))) launcher_model_set_tpak_save(m, slot, "");
    }
    ImGui::Dummy(ImVec2(0, 10));
    ImGui::Separator();
    ImGui::Dummy(ImVec2(0, 4));
    if (ImGui::Button("Done", ImVec2(-FLT_MIN, 30))) ImGui::CloseCurrentPopup();
}

// Opens the dialog when a tile asked for it and draws it while it is open, so it has to be called
// every frame. Called after the tiles it picks up a click in the same frame, before them in the
// next. OpenPopup and BeginPopupModal must stay at the same ID stack level.
void draw_tpak_modal(LauncherModel *m, const LauncherTheme &t) {
    if (!m || m->tpak_slots <= 0) return;
    if (g_tpak_open_req >= 0) {
        g_tpak_modal_slot = g_tpak_open_req;
        // Cleared before opening, so that one click opens the popup once and a closed dialog does
        // not come straight back.
        g_tpak_open_req = -1;
        ImGui::OpenPopup(k_tpak_popup);
    }
    ImGui::SetNextWindowSize(ImVec2(440, 0));  // 440 wide, as high as its content
    const int flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove;
    // EndPopup may be called only when BeginPopupModal returned true, hence the return here.
    if (!ImGui::BeginPopupModal(k_tpak_popup, nullptr, flags)) return;
    const int slot = g_tpak_modal_slot;
    // The port is checked again on each frame because the model's slot count may differ from the
    // one the tile was drawn with. Closing still falls through to EndPopup.
    if (slot < 0 || slot >= std::min(m->tpak_slots, 4)) ImGui::CloseCurrentPopup();
    else tpak_modal_body(m, t, slot);
    ImGui::EndPopup();
}

// ---- solar sensor ------------------------------------------------------------------------------

// The row's label in the dim colour, then the spacing.
static void solar_label(const LauncherTheme &t, const char *label) {
    // Lowers the text to the baseline of the framed widgets that follow on the same row.
    ImGui::AlignTextToFramePadding();
    text_col(t.text_dim, label);
    ImGui::SameLine(0, t.spacing_md);
}

// Moves the cursor so that a widget w wide ends at the row's end.
static void right_align(float w) {
    const float end = ImGui::GetWindowContentRegionMax().x;
    // With the row ending at 500 and a widget 200 wide, the widget starts at 300. The maximum
    // keeps the target from falling left of the current cursor position in a narrow panel.
    ImGui::SameLine(std::max(ImGui::GetCursorPosX(), end - w));
}

// A stored text with Edit, or its field with Save and Cancel. Enter or Save
// hands the buffer to set.
static void solar_text_row(LauncherModel *m, const LauncherTheme &t, const char *stored, const char *unset,
                           char *buf, size_t size, bool *editing, const char *field, float min_w, const char *edit,
                           const char *save, const char *cancel, void (*set)(LauncherModel *, const char *)) {
    // The row has two states, switched by *editing. Edit copies the stored text into buf and
    // returns, so the field first appears on the next frame, already filled.
    if (!*editing) {
        ImGui::AlignTextToFramePadding();
        if (stored[0]) text_col(t.text, stored);
        else text_col(t.text_dim, unset);
        right_align(78);
        if (ImGui::Button(edit, ImVec2(78, 28))) {
            std::snprintf(buf, size, "%s", stored);
            *editing = true;
        }
        return;
    }
    // Leaves room for the two 78 wide buttons and their gaps: 400 available with a spacing of 8
    // gives a field of 228. min_w takes over when the rest gets too small.
    ImGui::SetNextItemWidth(std::max(min_w, ImGui::GetContentRegionAvail().x - 156 - 2 * t.spacing_sm));
    // With this flag InputText returns true only on Enter, yet buf follows the typing, so Save
    // also finds the current text there.
    const bool enter = ImGui::InputText(field, buf, size, ImGuiInputTextFlags_EnterReturnsTrue);
    ImGui::SameLine(0, t.spacing_sm);
    const bool saved = ImGui::Button(save, ImVec2(78, 28));
    ImGui::SameLine(0, t.spacing_sm);
    const bool cancelled = ImGui::Button(cancel, ImVec2(78, 28));
    // Cancel skips set and only leaves editing mode; the abandoned text is overwritten at the next
    // Edit.
    if (enter || saved) set(m, buf);
    if (enter || saved || cancelled) *editing = false;
}

void panel_solar_draw(LauncherModel *m, const LauncherTheme &t) {
    if (!m || !m->solar_offered) return;
    const MirelLauncherCSettings &s = m->settings;
    auto_child_begin("solar", ImGui::GetContentRegionAvail().x, 80, true);
    eyebrow_tracked("SOLAR SENSOR");
    // Any source other than 1 is shown as live. The value is read once, so a click on either
    // button below changes the marks and the rows on the next frame.
    const bool fixed = s.solar_source == 1;
    solar_label(t, "Light source");
    right_align(96 * 2 + t.spacing_sm);
    // ImGui builds the ID from the part after "###" alone, so the button stays the same widget
    // when the check mark comes or goes.
    if (ImGui::Button(fixed ? "Live###solar_live" : "Live \xE2\x9C\x93###solar_live", ImVec2(96, 28)))
        launcher_model_set_solar_source(m, 0);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Read the current sunlight where you are.");
    ImGui::SameLine(0, t.spacing_sm);
    if (ImGui::Button(fixed ? "Fixed \xE2\x9C\x93###solar_fixed" : "Fixed###solar_fixed", ImVec2(96, 28)))
        launcher_model_set_solar_source(m, 1);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Hold a chosen level. Makes no network request.");

    ImGui::Dummy(ImVec2(0, 4));
    // Switching to the fixed level leaves s_solar untouched, so a row that was being edited comes
    // back with its typed text.
    if (fixed) {
        solar_label(t, "Level");
        right_align(200);
        ImGui::SetNextItemWidth(200);
        // The slider works on a copy, and the model is told only when the value changes.
        int step = s.solar_manual_step;
        if (ImGui::SliderInt("##solarlevel", &step, 0, 8, "%d / 8")) launcher_model_set_solar_manual_step(m, step);
    } else {
        solar_label(t, "Postal code");
        solar_text_row(m, t, s.solar_zip, "(not set \xE2\x80\x94 sensor stays dark)", s_solar.zip_buf,
                       sizeof s_solar.zip_buf, &s_solar.zip_editing, "##solarzip", 80, "Edit", "Save", "Cancel",
                       launcher_model_set_solar_zip);
        ImGui::Dummy(ImVec2(0, 4));
        solar_label(t, "Country");
        // The "##cc" suffixes are not displayed; they give this row's buttons other IDs than those
        // of the postal code row, which has the same labels in the same window.
        solar_text_row(m, t, s.solar_country, "us", s_solar.cc_buf, sizeof s_solar.cc_buf, &s_solar.cc_editing,
                       "##solarcc", 60, "Edit##cc", "Save##cc", "Cancel##cc", launcher_model_set_solar_country);
        ImGui::Dummy(ImVec2(0, 4));
        solar_label(t, "Full sun");
        right_align(200);
        ImGui::SetNextItemWidth(200);
        // A stored value of zero or less is shown as 900, and nothing is stored until the slider
        // is moved.
        int full = s.solar_full_sun > 0 ? s.solar_full_sun : 900;
        if (ImGui::SliderInt("##solarfullsun", &full, 300, 1200, "%d W/m\xC2\xB2"))
            launcher_model_set_solar_full_sun(m, full);
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("Irradiance that reads as a full gauge. Lower it in winter or at high latitude.");
    }
    auto_child_end();
}
