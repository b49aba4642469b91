// The launcher frame, the panel registry and the views composed from it (the
// dashboard, the settings page, the controller view): the top of the screens,
// which places the panels and dialogs of the modules below it and is called
// back by none of them. Reads the pictures and this frame's navigation presses
// (launcher_widgets.h); writes the model only
// through its operations, except the result code that PLAY sets and the setup
// flag that a click on a disabled PLAY raises.
#include "ui/launcher_frame.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_media.h"
#include "launcher/launcher_settings_ops.h"
#include "ui/launcher_cart_panels.h"
#include "ui/launcher_controller_panels.h"
#include "ui/launcher_dashboard.h"
#include "ui/launcher_mods.h"
#include "ui/launcher_netplay.h"
#include "ui/launcher_settings_panels.h"
#include "ui/launcher_widgets.h"
#include "ui/launcher_wizard.h"

// ---- the registry --------------------------------------------------------------------------

static bool avail_save(const LauncherModel *m) {
    // Save kind 2 always has a panel, kind 1 only when the game has battery memory, and other
    // kinds have none. This test and the three after it must accept a null model, because
    // launcher_panel_available passes it on unchecked.
    if (!m || !m->profile) return false;
    if (m->profile->save_kind == 2) return true;
    return m->profile->save_kind == 1 && m->has_sram;
}
static bool avail_tpak(const LauncherModel *m) { return m && m->tpak_slots > 0; }
static bool avail_system(const LauncherModel *m) { return m && m->bios_required; }
static bool avail_solar(const LauncherModel *m) { return m && m->solar_offered; }

// Each row ends with its availability test and its draw function; a null test means the panel is
// always available. Profiles name panels by the id in the first field, so renaming one means
// changing the lists that use it. The row with the null id must stay last, because the search
// stops there.
const LauncherPanel kPanelRegistry[] = {
    {"game", 0, 0, nullptr, panel_game_draw},
    {"controller", 0, 1, nullptr, panel_controller_draw},
    {"save", 0, 2, avail_save, panel_save_draw},
    {"tpak", 0, 2, avail_tpak, panel_tpak_draw},
    {"video", 1, 0, nullptr, panel_video_draw},
    {"audio", 1, 1, nullptr, panel_audio_draw},
    {"system", 1, 1, avail_system, panel_system_draw},
    {"solar", 1, 1, avail_solar, panel_solar_draw},
    {"hotkeys", 1, 2, nullptr, panel_hotkeys_draw},
    {"controller_config", 2, 2, nullptr, panel_controller_config_draw},
    {nullptr, 0, 0, nullptr, nullptr},
};

extern "C" const char *launcher_backend_name(void) { return "Dear ImGui"; }

extern "C" const LauncherPanel *launcher_panels_all(void) { return kPanelRegistry; }

extern "C" const LauncherPanel *launcher_panel_find(const char *id) {
    // A null or unknown id gives null. When an id appears twice, the first row wins.
    if (!id) return nullptr;
    for (const LauncherPanel *p = kPanelRegistry; p->id; p++)
        if (std::strcmp(p->id, id) == 0) return p;
    return nullptr;
}

extern "C" int launcher_panel_available(const LauncherPanel *row, const LauncherModel *model) {
    if (!row) return 0;
    // The result is exactly 0 or 1 for C callers. A row without a test counts as available, and a
    // null row as unavailable.
    return !row->available || row->available(model) ? 1 : 0;
}

const LauncherPanel *find_composed(const char *const *list, const char *id, const LauncherModel *model) {
    // A panel must pass three gates: the profile's list names it, the registry has it, and its own
    // test accepts the model. Failing one gives null, so the views decide their layout just by
    // testing the pointers.
    if (!list || !id) return nullptr;
    bool listed = false;
    // The list ends with a null pointer. The walk also stops at the first match.
    for (const char *const *p = list; *p && !listed; p++) listed = std::strcmp(*p, id) == 0;
    if (!listed) return nullptr;
    const LauncherPanel *row = launcher_panel_find(id);
    return row && launcher_panel_available(row, model) ? row : nullptr;
}

// ---- helpers ----------------------------------------------------------------------------------

static ImU32 col(const LauncherColor &c, float alpha_scale = 1.0f) { return theme_color(c, alpha_scale); }

// The footer uses this width too, to place what stands to the left of PLAY.
static constexpr float k_play_w = 210.0f, k_play_h = 46.0f;
static constexpr float k_footer_h = 46.0f;
static constexpr const char *k_footer_keys = "Arrows move, Space opens, Backspace goes to PLAY";
// ImGui takes the popup's title as its id, so the open check, the opening and the modal itself all
// have to use this one string.
static constexpr const char *k_skip_popup = "Skip the launcher on boot?";

const char *launcher_play_tooltip(const LauncherModel *m, char *buf, size_t size) {
    // The first obstacle that applies is the one reported: BIOS, then ROM, then disc verdict, then
    // a running job. A null model ends up at the ROM message with the noun "ROM". The caller's
    // buffer is returned so that the call can stand inside another call's arguments.
    const char *noun = m && m->media_noun ? m->media_noun : "ROM";
    if (m && m->bios_required && !m->bios_ok) {
        std::snprintf(buf, size, "Select a valid BIOS first.");
    } else if (!m || !m->has_rom || std::strcmp(m->rom_size_text, "--") == 0) {
        // A size text of "--" counts as no ROM even when has_rom is set.
        std::snprintf(buf, size, "Select a valid %s first", noun);
    } else if (m->profile && m->profile->media_kind == 1 && (m->disc_verdict == 0 || m->disc_verdict == 3)) {
        // Verdicts 0 and 3 are the ones that get this message; a disc with verdict 2, verified
        // with warnings, goes on to the next test.
        std::snprintf(buf, size, "Select a verified %s first", noun);
    } else if (m->job_running) {
        std::snprintf(buf, size, "Wait for the current setup job to finish");
    } else {
        std::snprintf(buf, size, "Select a valid %s first", noun);
    }
    return buf;
}

// ---- pieces of the frame -------------------------------------------------------------------------

static void draw_surface(const LauncherTheme &t) {
    const ImGuiViewport *vp = ImGui::GetMainViewport();
    const ImVec2 a = vp->Pos, size = vp->Size;
    const ImVec2 b(a.x + size.x, a.y + size.y);
    // The glow peaks 42% of the way down: at y 420 in a window 1000 high.
    const float mid = a.y + size.y * 0.42f;
    // The background list lies behind all windows. The launcher window has no background of its
    // own, so this shows through it.
    ImDrawList *bg = ImGui::GetBackgroundDrawList();
    const ImU32 base = col(t.background), glow = col(t.background_glow);
    // The colours go clockwise from the top left, so the first pair is the top edge and the second
    // the bottom edge.
    bg->AddRectFilledMultiColor(a, ImVec2(b.x, mid), base, base, glow, glow);
    bg->AddRectFilledMultiColor(ImVec2(a.x, mid), b, glow, glow, base, base);
    const ImU32 band = col(t.accent, 0.1f), clear = col(t.accent, 0.0f);
    bg->AddRectFilledMultiColor(a, ImVec2(b.x, a.y + 90.0f), band, band, clear, clear);
    if (t.scanlines) {
        // The foreground list lies over all windows, so the scanlines, one pixel in every three,
        // cover the dialogs too.
        ImDrawList *fg = ImGui::GetForegroundDrawList();
        const ImU32 line = col(t.scanline);
        for (float y = a.y; y < b.y; y += 3.0f) fg->AddRectFilled(ImVec2(a.x, y), ImVec2(b.x, y + 1.0f), line);
    }
}

static void draw_header(LauncherModel *m, const LauncherTheme &t) {
    const ImGuiStyle &style = ImGui::GetStyle();
    const float line_h = ImGui::GetTextLineHeight();
    const float top = ImGui::GetCursorPosY();
    const float left = ImGui::GetCursorPosX();
    // The height of the title at 1.55 scale plus a second line, used to centre the brand picture:
    // 20 px lines with a spacing of 4 make 55.
    const float block_h = 1.55f * line_h + style.ItemSpacing.y + line_h;
    // The lowest edge seen so far, in screen coordinates, while top and left are local to the
    // window. Each taller piece pushes it down, and the header line is drawn 8 px under it.
    float bottom = ImGui::GetCursorScreenPos().y;

    if (g_brand.id && g_brand.width > 0) {
        const bool named = m->profile && m->profile->brand_image && *m->profile->brand_image;
        // The box for the brand picture is 44x33. One named by the profile gets a height of 32 and
        // up to 130 of width instead, so a 256x64 picture comes out at 128x32.
        float bw = 44.0f, bh = 33.0f;
        if (named && g_brand.height > 0) {
            bh = 32.0f;
            bw = std::min(130.0f, 32.0f * (float)g_brand.width / (float)g_brand.height);
        }
        // The smaller of the two scales keeps the picture's proportions inside the box. The
        // condition above checks only the width, so the max keeps the height divisor from being
        // zero.
        const float s = std::min(bw / (float)g_brand.width, bh / (float)std::max(1, g_brand.height));
        const ImVec2 drawn((float)g_brand.width * s, (float)g_brand.height * s);
        ImGui::SetCursorPosY(top + (block_h - drawn.y) / 2);
        ImGui::Image((ImTextureID)(intptr_t)g_brand.id, drawn);
        bottom = std::max(bottom, ImGui::GetItemRectMax().y);
        ImGui::SameLine(0, 12);
        // The picture was shifted to centre it, so the title needs the cursor put back at the top.
        ImGui::SetCursorPosY(top);
    }

    // The group makes the title and the line under it a single item, so one GetItemRectMax after
    // EndGroup covers both.
    ImGui::BeginGroup();
    ImGui::SetWindowFontScale(1.55f);
    ImGui::TextUnformatted(m->title ? m->title : "(null)");
    // The scale stays with the window until it is changed, so it has to go back to 1 before any
    // other text is drawn.
    ImGui::SetWindowFontScale(1.0f);
    if (g_wordmark.id) {
        ImGui::Dummy(ImVec2(0, 2 - style.ItemSpacing.y));
        if (g_wordmark.width > 0 && g_wordmark.height > 0) {
            // Fits the picture into 240x20 without distortion: 480x30 is scaled by 0.5 to 240x15.
            // A texture without dimensions reserves the whole box instead.
            const float s = std::min(240.0f / (float)g_wordmark.width, 20.0f / (float)g_wordmark.height);
            ImGui::Image((ImTextureID)(intptr_t)g_wordmark.id,
                         ImVec2((float)g_wordmark.width * s, (float)g_wordmark.height * s));
        } else {
            ImGui::Dummy(ImVec2(240, 20));
        }
    } else if (m->system_name && *m->system_name) {
        ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(t.text_dim.r, t.text_dim.g, t.text_dim.b, t.text_dim.a));
        ImGui::TextUnformatted(m->system_name);
        ImGui::PopStyleColor();
    }
    ImGui::EndGroup();
    bottom = std::max(bottom, ImGui::GetItemRectMax().y);

    const float right = ImGui::GetWindowContentRegionMax().x;
    ImGui::SetCursorPos(ImVec2(right - 110, top + 6));
    // From the dashboard this leads to the settings; from every other view it leads back to the
    // dashboard.
    if (ImGui::Button(m->view == LAUNCHER_VIEW_DASHBOARD ? "Settings" : "< Back", ImVec2(110, 34)))
        launcher_model_set_view(m, m->view == LAUNCHER_VIEW_DASHBOARD ? LAUNCHER_VIEW_SETTINGS
                                                                       : LAUNCHER_VIEW_DASHBOARD);
    bottom = std::max(bottom, ImGui::GetItemRectMax().y);
    if (m->view == LAUNCHER_VIEW_DASHBOARD && m->mods) {
        // The 230 is this button's 110, a gap of 10 and the 110 of the button at the right edge.
        ImGui::SetCursorPos(ImVec2(right - 230, top + 6));
        if (ImGui::Button("Mods", ImVec2(110, 34))) launcher_model_set_view(m, LAUNCHER_VIEW_MODS);
    }
    if (m->view == LAUNCHER_VIEW_NETPLAY && m->netplay_enabled) {
        ImGui::SetCursorPos(ImVec2(right - 290, top + 6));
        np_draw_name_button(m, t, right);
    }

    // The header line with its soft glow around the left half.
    const float x0 = ImGui::GetWindowPos().x + left;
    const float x1 = ImGui::GetWindowPos().x + right;
    const float ly = bottom + 8.0f;
    ImDrawList *dl = ImGui::GetWindowDrawList();
    const float mid = (x0 + x1) / 2;
    // The widest rectangle comes first and is the faintest, 6 px out at an alpha of about 0.017;
    // the last is 2 px out at 0.05. They overlap, so the glow grows stronger towards the line.
    for (int n = 3; n >= 1; n--) {
        const float g = 2.0f * (float)n;
        dl->AddRectFilled(ImVec2(x0 - g, ly - g), ImVec2(mid + g, ly + 2 + g),
                          col(t.highlight, (float)(4 - n) * 0.05f / 3.0f), g);
    }
    dl->AddRectFilledMultiColor(ImVec2(x0, ly), ImVec2(x1, ly + 2), col(t.highlight, 0.9f), col(t.highlight, 0.15f),
                                col(t.highlight, 0.15f), col(t.highlight, 0.9f));
    // The buttons were placed at absolute positions and left the cursor by the right edge. The
    // body must start at the left, 12 px below the line.
    ImGui::SetCursorScreenPos(ImVec2(x0, ly + 2 + 12));
}

// ---- the dashboard (view 0) -------------------------------------------------------------------

// The wide layouts' left column: the game panel 400 px wide, its height
// following its content, then the right column on the same line.
static void draw_left_column(LauncherModel *m, const LauncherTheme &t, const LauncherPanel *game, bool right,
                             float gap) {
    // Without a game panel nothing is drawn and no SameLine is issued, so the right column simply
    // starts at the left edge.
    if (!game) return;
    // panel_game_draw reads this flag but does not reset it, so it is set before each draw of the
    // game panel.
    g_game_fill_h = false;
    auto_child_begin("dash_l", 400, 100, false, ImGuiWindowFlags_NoBackground);
    game->draw(m, t);
    auto_child_end();
    // SameLine is issued only when a right column follows; otherwise the next item would end up
    // beside the game panel instead of under it.
    if (right) ImGui::SameLine(0, gap);
}

void draw_dashboard(LauncherModel *m, const LauncherTheme &t, float window_w) {
    if (!m || !m->profile || !m->profile->dashboard_panels) return;
    const char *const *list = m->profile->dashboard_panels;
    // Each of these may be null. Which of save and tpak exist decides the wide layout below.
    const LauncherPanel *game = find_composed(list, "game", m);
    const LauncherPanel *ctrl = find_composed(list, "controller", m);
    const LauncherPanel *save = find_composed(list, "save", m);
    const LauncherPanel *tpak = find_composed(list, "tpak", m);
    const float gap = t.spacing_md;
    const int flags = ImGuiWindowFlags_NoBackground;

    // Below 820 px everything goes into one column in the order of this list, with a gap only
    // between panels that are really drawn.
    if (window_w < 820.0f) {
        bool first = true;
        for (const LauncherPanel *p : {game, ctrl, save, tpak}) {
            if (!p) continue;
            if (!first) ImGui::Spacing();
            first = false;
            if (p == game) g_game_fill_h = false;
            p->draw(m, t);
        }
        return;
    }
    if (save) {
        draw_left_column(m, t, game, ctrl != nullptr, gap);
        if (ctrl) {
            // With fewer than three players the controller and saves panels share a column that
            // follows its content. From three on, the column has a fixed height, and the
            // controller area scrolls inside it above the saves.
            if (m->max_players < 3) {
                auto_child_begin("dash_r", ImGui::GetContentRegionAvail().x, 100, false, flags);
                ctrl->draw(m, t);
                ImGui::Dummy(ImVec2(0, gap));
                save->draw(m, t);
                auto_child_end();
            } else {
                const float h = std::max(80.0f, ImGui::GetContentRegionAvail().y);
                ImGui::BeginChild("dash_r", ImVec2(ImGui::GetContentRegionAvail().x, h), false,
                                  flags | ImGuiWindowFlags_NoScrollbar);
                // Keeps 300 px and the gap for the saves panel: 700 available with a gap of 12
                // leaves 388 for the controller area, which never goes below 100.
                const float ch = std::max(100.0f, ImGui::GetContentRegionAvail().y - 300.0f - gap);
                ImGui::BeginChild("dash_ctrl", ImVec2(0, ch), false, flags);
                ctrl->draw(m, t);
                ImGui::EndChild();
                ImGui::Dummy(ImVec2(0, gap));
                // Has to be set right before the draw, since the saves panel reads it then. The
                // reset afterwards matters because the plain save row leaves the flag as it was.
                g_save_fill_h = true;
                save->draw(m, t);
                g_save_fill_h = false;
                ImGui::EndChild();
            }
        }
        if (tpak) {
            ImGui::Dummy(ImVec2(0, gap));
            tpak->draw(m, t);
        }
        return;
    }
    // Reached only without a saves panel. The tpak panel then stands below both columns at full
    // width.
    if (tpak) {
        draw_left_column(m, t, game, ctrl != nullptr, gap);
        if (ctrl) {
            auto_child_begin("dash_r", ImGui::GetContentRegionAvail().x, 100, false, flags);
            ctrl->draw(m, t);
            auto_child_end();
        }
        ImGui::Dummy(ImVec2(0, gap));
        tpak->draw(m, t);
        return;
    }
    // With neither saves nor tpak, both columns take all the remaining height. It is measured
    // once, before the first column, so that the two match.
    const float h = ImGui::GetContentRegionAvail().y;
    if (game) {
        ImGui::BeginChild("dash_l", ImVec2(400, h), false, flags);
        // The column has a fixed height here, so the game panel is told to stretch to it; the flag
        // is dropped again for the other layouts.
        g_game_fill_h = true;
        game->draw(m, t);
        g_game_fill_h = false;
        ImGui::EndChild();
        if (ctrl) ImGui::SameLine(0, gap);
    }
    if (ctrl) {
        // A child width of 0 means all the width that is left on the line.
        ImGui::BeginChild("dash_r", ImVec2(0, h), false, flags);
        ctrl->draw(m, t);
        ImGui::EndChild();
    }
}

// ---- the settings view (view 1) ----------------------------------------------------------

// A settings column 240 high: growing to its content when it has optional rows,
// fixed and without a scroll bar otherwise.
static void draw_settings_child(const char *id, float width, bool grows, const LauncherPanel *panel,
                                LauncherModel *m, const LauncherTheme &t) {
    // The panel must not be null. Both branches have to leave the child as ImGui's last item,
    // because draw_settings_view reads its rectangle to place what comes next.
    const int flags = ImGuiWindowFlags_NoBackground;
    if (grows) {
        auto_child_begin(id, width, 240, false, flags);
        panel->draw(m, t);
        auto_child_end();
    } else {
        ImGui::BeginChild(id, ImVec2(width, 240), false, flags | ImGuiWindowFlags_NoScrollbar);
        panel->draw(m, t);
        ImGui::EndChild();
    }
}

static void draw_settings_view(LauncherModel *m, const LauncherTheme &t) {
    const char *const *list = m->profile ? m->profile->settings_panels : nullptr;
    if (!list) return;
    const float gap = t.spacing_md;
    // Two equal columns with one gap between them: 812 available with a gap of 12 gives 400 each.
    const float u = (ImGui::GetContentRegionAvail().x - gap) / 2;
    const LauncherPanel *video = find_composed(list, "video", m);
    const LauncherPanel *audio = find_composed(list, "audio", m);
    const LauncherPanel *system = find_composed(list, "system", m);
    const LauncherPanel *solar = find_composed(list, "solar", m);
    const LauncherPanel *hotkeys = find_composed(list, "hotkeys", m);
    // The top left corner is remembered for an audio panel without video beside it, and as the
    // left edge for what follows the columns.
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    float left_bottom = origin.y;
    const int flags = ImGuiWindowFlags_NoBackground;

    if (video) {
        draw_settings_child("set_l", u, panel_video_full(m), video, m, t);
        left_bottom = ImGui::GetItemRectMax().y;
    }
    if (audio) {
        if (video) ImGui::SameLine(0, gap);
        else ImGui::SetCursorScreenPos(origin);
        // The column's x has to be taken before the child is drawn, since afterwards the cursor is
        // back at the left edge.
        const float rx = ImGui::GetCursorScreenPos().x;
        draw_settings_child("set_r", u, panel_audio_has_optional_rows(m), audio, m, t);
        // The system and solar panels stand under the audio panel.
        const LauncherPanel *under[2] = {system, solar};
        const char *ids[2] = {"set_r2", "set_r3"};
        bool any = false;
        for (int k = 0; k < 2; k++) {
            if (!under[k]) continue;
            // The last item is the audio column on the first pass and the system panel on the
            // second, if that one was drawn. Each panel therefore stands one gap under its
            // predecessor without a hole for a missing one.
            ImGui::SetCursorScreenPos(ImVec2(rx, ImGui::GetItemRectMax().y + gap));
            auto_child_begin(ids[k], u, 120, false, flags);
            under[k]->draw(m, t);
            auto_child_end();
            any = true;
        }
        if (any) {
            // Hotkeys go under the longer column: with the left ending at 640 and the right at
            // 500, they start one gap after 640. This is needed only when panels were placed by
            // hand; otherwise the normal flow already stands below both columns.
            const float lower = std::max(left_bottom, ImGui::GetItemRectMax().y);
            ImGui::SetCursorScreenPos(ImVec2(origin.x, lower + gap));
        }
    } else {
        // Without an audio panel there is no right column to hang these under, so they follow in
        // the normal flow.
        if (system) system->draw(m, t);
        if (solar) solar->draw(m, t);
    }
    if (hotkeys) hotkeys->draw(m, t);
}

static void draw_body(LauncherModel *m, const LauncherTheme &t, float window_w) {
    // Leaves 92 px for the footer, so a remaining height of 700 gives a body of 608. The floor of
    // 80 keeps the child's height positive in a very small window.
    const float h = std::max(80.0f, ImGui::GetContentRegionAvail().y - 92.0f);
    // The views scroll inside this child, so the header and footer stay in place. An unknown view
    // leaves it empty, but EndChild must still run.
    ImGui::BeginChild("body", ImVec2(0, h), false, ImGuiWindowFlags_NoBackground);
    switch (m->view) {
    case LAUNCHER_VIEW_DASHBOARD:
        draw_dashboard(m, t, window_w);
        break;
    case LAUNCHER_VIEW_SETTINGS:
        draw_settings_view(m, t);
        break;
    case LAUNCHER_VIEW_CONTROLLER:
        // A null profile gives a null list, which find_composed answers with null, so the body
        // then stays empty.
        if (const LauncherPanel *p = find_composed(m->profile ? m->profile->controller_panels : nullptr,
                                                   "controller_config", m))
            p->draw(m, t);
        break;
    case LAUNCHER_VIEW_NETPLAY:  // both draw only for a host that hands over their table
        draw_netplay(m, t);
        break;
    case LAUNCHER_VIEW_MODS:
        draw_mods_view(m, t);
        break;
    default:
        break;
    }
    ImGui::EndChild();
}

static void draw_play(LauncherModel *m, const LauncherTheme &t) {
    // Read once and kept: the BeginDisabled and EndDisabled below must see the same answer, even
    // if the click in between changes the model.
    const bool enabled = launcher_model_can_launch(m) != 0;
    if (g_launcher_nav_back_pressed) {
        // Start, face-right or Backspace: the keyboard and gamepad focus go to PLAY.
        ImGui::SetFocusID(ImGui::GetID("##play"), ImGui::GetCurrentWindow());
        // Without this the focus would move but its ring would stay hidden, because the test for
        // the ring includes this flag.
        GImGui->NavDisableHighlight = false;
    }
    if (!enabled) ImGui::BeginDisabled(true);
    // ImGui handles the hit test, focus and press here; the visible button is drawn by hand over
    // the same rectangle.
    const bool clicked = ImGui::InvisibleButton("##play", ImVec2(k_play_w, k_play_h));
    const bool hovered = ImGui::IsItemHovered();
    const bool focused = ImGui::IsItemFocused() && !GImGui->NavDisableHighlight;
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    ImDrawList *dl = ImGui::GetWindowDrawList();
    const float r = t.frame_rounding;

    // Six rectangles from 12 px out down to 2 px form the glow. The alpha rises inwards from k/6
    // to k, so a hovered button goes from about 0.027 to 0.16.
    const float k = hovered ? 0.16f : 0.10f;
    for (int n = 6; n >= 1; n--) {
        const float g = 2.0f * (float)n;
        dl->AddRectFilled(ImVec2(a.x - g, a.y - g), ImVec2(b.x + g, b.y + g), col(t.accent, (float)(7 - n) * k / 6.0f),
                          r + g);
    }
    // The body: accent at the top to accent_deep at the bottom, its corners rounded.
    const int v0 = dl->VtxBuffer.Size;
    dl->AddRectFilled(a, b, col(t.accent_deep), r);
    // Replaces the colours but keeps each vertex's alpha, which preserves the smoothed edge of the
    // rounded corners.
    ImGui::ShadeVertsLinearColorGradientKeepAlpha(dl, v0, dl->VtxBuffer.Size, a, ImVec2(a.x, b.y), col(t.accent),
                                                  col(t.accent_deep));
    dl->AddRect(a, b, col(t.accent, hovered ? 0.9f : 0.5f), r, 0, 1.0f);
    if (focused)
        dl->AddRect(ImVec2(a.x - 2, a.y - 2), ImVec2(b.x + 2, b.y + 2), col(t.focus_ring), r + 2, 0,
                    t.focus_ring_width);

    const ImVec2 ts = ImGui::CalcTextSize("PLAY");
    const float cy = (a.y + b.y) / 2;
    // The 21 is the triangle's 11 plus a gap of 10, so triangle and text are centred together: a
    // text of 40 starts the triangle 74.5 in.
    const float sx = a.x + (k_play_w - (ts.x + 21.0f)) / 2;
    const ImU32 label = col(t.on_accent_text);
    dl->AddTriangleFilled(ImVec2(sx, cy - 6.05f), ImVec2(sx, cy + 6.05f), ImVec2(sx + 11.0f, cy), label);
    dl->AddText(ImVec2(sx + 21.0f, cy - ts.y / 2), label, "PLAY");

    if (enabled && clicked) launcher_play_clicked(m);
    if (!enabled) {
        // A plain hover test is false for a disabled item, so the tooltip needs this flag.
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
            char tip[160];
            ImGui::SetTooltip("%s", launcher_play_tooltip(m, tip, sizeof tip));
            // ImGui reports no press for a disabled button: the click is taken here.
            if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) m->setup_open = 1;
        }
        ImGui::EndDisabled();
    }
    // PLAY gets the keyboard and gamepad focus when the window first appears.
    ImGui::SetItemDefaultFocus();
}

static void draw_footer(LauncherModel *m, const LauncherTheme &t) {
    const float x0 = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMin().x;
    const float x1 = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    const float y0 = ImGui::GetCursorScreenPos().y;
    // The line brightens from left to right, the reverse of the one in the header.
    ImGui::GetWindowDrawList()->AddRectFilledMultiColor(ImVec2(x0, y0), ImVec2(x1, y0 + 1.5f), col(t.border, 0.2f),
                                                        col(t.highlight, 0.7f), col(t.highlight, 0.7f),
                                                        col(t.border, 0.2f));
    const float row = y0 + 1.5f + 22.25f;
    float left_end = x0;
    if (m->view == LAUNCHER_VIEW_DASHBOARD) {
        ImGui::SetCursorScreenPos(ImVec2(x0, row + (k_footer_h - ImGui::GetFrameHeight()) / 2));
        // The checkbox ticks a copy. A click only puts the request to the model, and the next
        // frame shows whatever the setting then is; the question itself is asked in
        // draw_skip_confirmation.
        bool skip = m->settings.skip_launcher != 0;
        if (ImGui::Checkbox("Skip launcher on boot", &skip)) launcher_model_request_skip_toggle(m);
        left_end = ImGui::GetItemRectMax().x;
    }
    if (m->view == LAUNCHER_VIEW_NETPLAY) {  // the lobby's own buttons stand in for PLAY
        ImGui::SetCursorScreenPos(ImVec2(x0, row));
        np_draw_footer(m, t, x0, x1 - x0);
        // Returning here also skips the key hints and PLAY, along with the back key handling
        // inside draw_play.
        return;
    }
    // The keys that work the screens from the keyboard, where there is room.
    const float keys_end = x1 - k_play_w - 24.0f - (m->view == LAUNCHER_VIEW_DASHBOARD && m->netplay_enabled ? 182.0f : 0.0f);
    const ImVec2 keys_size = ImGui::CalcTextSize(k_footer_keys);
    // The hints are dropped unless 24 px stay free after the checkbox, or after the left edge in
    // views without one.
    if (keys_end - keys_size.x > left_end + 24.0f) {
        ImGui::SetCursorScreenPos(ImVec2(keys_end - keys_size.x, row + (k_footer_h - keys_size.y) / 2));
        text_col(t.text_dim, k_footer_keys);
    }
    if (m->view == LAUNCHER_VIEW_DASHBOARD && m->netplay_enabled) {
        ImGui::SetCursorScreenPos(ImVec2(x1 - k_play_w - 182.0f, row));
        np_draw_dashboard_button(m, t);
    }
    ImGui::SetCursorScreenPos(ImVec2(x1 - k_play_w, row));
    draw_play(m, t);
}

static void draw_skip_confirmation(LauncherModel *m) {
    // The open check avoids opening the popup anew every frame. A pending flag that stayed set
    // would bring it back after closing, so each button calls its model operation as well as
    // CloseCurrentPopup.
    if (m->skip_confirm_pending && !ImGui::IsPopupOpen(k_skip_popup)) ImGui::OpenPopup(k_skip_popup);
    const ImGuiViewport *vp = ImGui::GetMainViewport();
    // The pivot of 0.5 centres the popup by its own middle, whatever size it turns out to have.
    ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    // EndPopup may be called only when this returned true.
    if (!ImGui::BeginPopupModal(k_skip_popup, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    // An auto-sized window has no width of its own to wrap at, so the text gets a limit of 26 font
    // sizes.
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * 26.0f);
    ImGui::TextUnformatted("The launcher will no longer appear - the game boots straight in. Run with \"--launcher\" "
                           "or set \"skip_launcher = false\" in settings.toml to bring it back.");
    ImGui::PopTextWrapPos();
    ImGui::Spacing();
    if (ImGui::Button("Cancel", ImVec2(120, 0))) {
        launcher_model_skip_cancel(m);
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (ImGui::Button("Skip on Boot", ImVec2(140, 0))) {
        launcher_model_skip_confirm(m);
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// ---- the frame ------------------------------------------------------------------------------------

void draw_ui(LauncherModel *m, const LauncherTheme &t, float window_w) {
    // The functions called below use the model without checking it, so a null one has to stop
    // here.
    if (!m) return;
    draw_surface(t);
    const ImGuiViewport *vp = ImGui::GetMainViewport();
    // Position and size are set every frame, so the window follows the viewport when it is
    // resized.
    ImGui::SetNextWindowPos(vp->Pos);
    ImGui::SetNextWindowSize(vp->Size);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                   ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings;
    ImGui::Begin("##launcher", nullptr, flags);
    draw_header(m, t);
    // The order matters: the body takes the height the header left, less its reserve for the
    // footer, and the footer starts where the body ends.
    draw_body(m, t, window_w);
    draw_footer(m, t);
    // The dialogs come after the header, body and footer, so a state that a click has just changed
    // is already visible to them in this frame.
    draw_setup_wizard_modal(m, t);
    draw_skip_confirmation(m);
    draw_netplay_name_modal(m, t);  // each of these opens only under its own guard
    draw_netplay_settings_modal(m, t);
    draw_netplay_host_modal(m, t);
    draw_netplay_join_modal(m, t);
    draw_netplay_direct_modal(m, t);
    draw_netplay_room_modal(m, t);
    draw_tpak_modal(m, t);
    // ImGui requires End after every Begin, whatever Begin returned, so its result is not tested.
    ImGui::End();
}
