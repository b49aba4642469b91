// The game panel with its art, verdict block and file row, and the saves panel
// with its memory cards and battery-save row; the frame lays them out on the
// dashboard. Reads the model and the pictures (launcher_widgets.h); changes the
// model only through its operations. UI thread only, between ImGui::NewFrame and ImGui::Render.
#include "ui/launcher_dashboard.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/file_util.h"
#include "launcher/launcher_files.h"
#include "launcher/launcher_media.h"
#include "launcher/launcher_saves.h"
#include "ui/launcher_layout.h"
#include "ui/launcher_widgets.h"

// Draws the game panel and the saves panel afresh from the model each frame. panel_game_draw
// passes the fill flag to draw_game_panel, which stacks art, status, file row, patch offer and
// save row. panel_save_draw chooses by the profile's save kind between a plain save row and one or
// two memory card slots. Buttons call a model operation directly, and those that need a path first
// run a file dialog that writes it into the shared g_pick_buf. The two fill flags, set by the
// caller just before drawing, and the password edit state below are what these functions keep
// between calls.
bool g_game_fill_h = false;
// The memory card branch of panel_save_draw clears this flag when it finishes, but the plain save
// row branch neither reads nor clears it. Set it again before each draw that should fill.
bool g_save_fill_h = false;

// ImGui edits the text in the caller's memory, so the buffer has to outlive the frame. There is
// one buffer and one editing flag for every caller of draw_save_row, whichever panel the row
// stands in.
static char s_pw_buf[128];
static bool s_pw_editing = false;

// The dialog calls pass the number of patterns by hand: 3 for this list and 2 for the next. Change
// those numbers together with the lists.
static const char *const kCardPatterns[] = {"*.mcd", "*.mcr", "*.mc"};
static const char *const kSramPatterns[] = {"*.srm", "*.sav"};

static ImVec4 v4(const LauncherColor &c) { return ImVec4(c.r, c.g, c.b, c.a); }
static const char *noun_of(const LauncherModel *m) {
    // The result is never null or empty, so callers can hand it straight to a "%s" format.
    return m->media_noun && *m->media_noun ? m->media_noun : "ROM";
}

// ---- game panel ------------------------------------------------------------------------------------

static void draw_placeholder_art(const LauncherTheme &t, float avail_w, float art_h) {
    // The height is kept and the width gives way: an art_h of 200 makes a cover 144 wide, while an
    // avail_w of 100 makes it 100 wide and still 200 high.
    const float bw = std::min(avail_w, 0.72f * art_h);
    const ImVec2 cur = ImGui::GetCursorScreenPos();
    const ImVec2 a(cur.x + (avail_w - bw) / 2, cur.y), b(a.x + bw, a.y + art_h);
    ImDrawList *dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(a, b, theme_color(t.panel_alt), 6.0f);
    dl->AddRect(a, b, theme_color(t.border), 6.0f, 0, 1.0f);
    // Everything on the label is a fraction of H or lh, so the drawing scales with the cover. A
    // cover 144 wide gives H of about 74.9 and lh of about 77.9.
    const float H = 0.52f * bw, lh = 1.04f * H;
    const ImVec2 la((a.x + b.x - H) / 2, (a.y + b.y - lh) / 2), lb(la.x + H, la.y + lh);
    dl->AddRectFilled(la, lb, theme_color(t.accent_deep), 0.1f * H);
    // The left edges fall at 0.2, 0.44 and 0.68 of H. The last bar is 0.12 wide and ends at 0.8,
    // which leaves the same 0.2 margin on both sides.
    for (int i = 0; i < 3; i++) {
        const float x = la.x + (0.2f + 0.24f * (float)i) * H;
        dl->AddRectFilled(ImVec2(x, la.y - 0.05f * lh), ImVec2(x + 0.12f * H, la.y + 0.1f * lh),
                          theme_color(t.accent), 0.03f * H);
    }
    dl->AddRectFilled(ImVec2(la.x + 0.16f * H, la.y + 0.3f * lh), ImVec2(lb.x - 0.16f * H, lb.y - 0.16f * lh),
                      theme_color(t.panel), 0.04f * H);
    // Draw list shapes do not move the layout cursor. The dummy item claims the area, so that the
    // next widget starts below the art.
    ImGui::Dummy(ImVec2(avail_w, art_h));
}

static void draw_art(const LauncherTheme &t, float avail_w, float art_h) {
    // Both sizes are divisors below, so an image without real dimensions takes the placeholder
    // path.
    if (g_boxart.id && g_boxart.width > 0 && g_boxart.height > 0) {
        // Fit to the height first, then to the width if that is too wide. An 800x400 picture at
        // art_h 200 wants 400; with 300 available it becomes 300x150, and the panel reserves only
        // those 150.
        float w = art_h * (float)g_boxart.width / (float)g_boxart.height, h = art_h;
        if (w > avail_w) {
            w = avail_w;
            h = w * (float)g_boxart.height / (float)g_boxart.width;
        }
        const ImVec2 cur = ImGui::GetCursorScreenPos();
        const ImVec2 a(cur.x + (avail_w - w) / 2, cur.y), b(a.x + w, a.y + h);
        ImDrawList *dl = ImGui::GetWindowDrawList();
        dl->AddImageRounded((ImTextureID)(intptr_t)g_boxart.id, a, b, ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE, 4.0f);
        dl->AddRect(a, b, theme_color(t.border), 4.0f, 0, 1.0f);
        ImGui::Dummy(ImVec2(avail_w, h));
    } else {
        draw_placeholder_art(t, avail_w, art_h);
    }
}

void draw_verdict_block(LauncherModel *m, const LauncherTheme &t, float width) {
    static const LauncherColor k_red = {0.945f, 0.322f, 0.322f, 1.0f};
    // These starting values are the answer for "no ROM"; the switch replaces them once one is
    // loaded.
    const LauncherTexture *pic = &g_verdict_none;
    const char *text = "No disc selected";
    LauncherColor c = t.text_dim;
    if (m->has_rom) {
        switch (m->disc_verdict) {
        case 1: pic = &g_verdict_ok; text = "Disc verified"; c = t.ok; break;
        case 2:  // no boot serial read: nothing identified the disc
            pic = &g_verdict_warn;
            text = m->disc_serial[0] ? "Disc verified (warnings)" : "Disc not identified";
            c = t.warning;
            break;
        case 3: pic = &g_verdict_bad; text = "Disc verification failed"; c = k_red; break;
        // Verdict 0 and unknown values land here. The picture stays the neutral one and only the
        // text and colour change.
        default: text = "Disc not recognized"; c = t.warning; break;
        }
    }
    const float line_h = ImGui::GetTextLineHeight();
    const float ph = 1.35f * line_h;
    const bool have_pic = pic->id && pic->width > 0 && pic->height > 0;
    // Without a picture the mark or the blank is counted as a square of side ph, so that the
    // centring still works.
    const float pw = have_pic ? ph * (float)pic->width / (float)pic->height : ph;
    const float tw = ImGui::CalcTextSize(text).x;
    // Picture, gap of 6 and text are centred as one unit: width 360 with pw 27 and a text of 120
    // starts 103.5 in. The max keeps a line that is too long from starting left of the cursor.
    const float x0 = ImGui::GetCursorPosX() + std::max(0.0f, (width - (pw + 6 + tw)) / 2);
    const float y0 = ImGui::GetCursorPosY();
    ImGui::SetCursorPosX(x0);
    if (have_pic) {
        ImGui::Image((ImTextureID)(intptr_t)pic->id, ImVec2(pw, ph));
    } else if (m->has_rom) {
        ImGui::SetCursorPosY(y0 + (ph - line_h) / 2);
        state_mark(m->disc_verdict == 1, t);
        ImGui::SetCursorPosY(y0);
    } else {
        ImGui::Dummy(ImVec2(ph, ph));
    }
    ImGui::SameLine(0, 6);
    // The text is shorter than the picture, so it moves down by half the difference: 3.5 for a 20
    // px line beside a 27 px picture.
    ImGui::SetCursorPosY(y0 + (ph - line_h) / 2);
    text_col(c, text);
    // The max can only move the cursor down, so the checklist clears the picture even though the
    // last item was the shorter text.
    ImGui::SetCursorPosY(std::max(ImGui::GetCursorPosY(), y0 + ph + ImGui::GetStyle().ItemSpacing.y));
    ImGui::Dummy(ImVec2(0, 8));
    // EndTable may be called only after a BeginTable that returned true, hence the early return.
    if (!ImGui::BeginTable("verdict_checklist", 3, ImGuiTableFlags_SizingStretchProp, ImVec2(width, 0))) return;
    ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, 76);
    ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("m", ImGuiTableColumnFlags_WidthFixed, 28);
    // The strings point into the model or at literals and are used only within this call. The rows
    // are built even without a ROM; the loop then prints a dash and leaves out the mark, so old
    // disc data does not show.
    struct Row {
        const char *label, *value;
        bool ok;
    } rows[] = {
        {"Serial", m->disc_serial[0] ? m->disc_serial : "\xE2\x80\x94", m->disc_serial[0] != 0},
        {"Region", m->disc_region[0] ? m->disc_region : "\xE2\x80\x94", m->disc_region[0] != 0},
        {"ISO header", m->disc_found ? "OK" : "Mismatch", m->disc_found != 0},
    };
    for (const Row &r : rows) {
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        text_col(t.text_dim, r.label);
        ImGui::TableSetColumnIndex(1);
        ImGui::TextUnformatted(m->has_rom ? r.value : "\xE2\x80\x94");
        ImGui::TableSetColumnIndex(2);
        if (m->has_rom) state_mark(r.ok, t);
    }
    ImGui::EndTable();
}

void draw_game_panel(LauncherModel *m, const LauncherTheme &t, bool fill) {
    // The art follows the height the panel is given, not its own last height
    // (which would feed back into itself).
    const int media_kind = m->profile ? m->profile->media_kind : 0;
    // This is measured before the child window opens, while the height is still the column's. The
    // flags are the conditions that decide the optional blocks drawn further down, so a change to
    // those conditions belongs here as well.
    const float art_h = layout_game_art_height(ImGui::GetContentRegionAvail().y, media_kind, m->has_sram != 0,
                                               m->password_path != nullptr, m->msu1_offer != 0);
    // The two ways of opening the child need their own way of closing it, and the end of this
    // function tests the same flag. Keep the two tests alike.
    if (fill) ImGui::BeginChild("game", ImVec2(0, ImGui::GetContentRegionAvail().y), true);
    else auto_child_begin("game", ImGui::GetContentRegionAvail().x, 200, true);
    const float W = ImGui::GetContentRegionAvail().x;
    draw_art(t, W, art_h);
    ImGui::Dummy(ImVec2(0, 10));
    const char *noun = noun_of(m);
    char buf[160];
    // A disc already shows its region in the verdict checklist, so this row is for other media,
    // and only when the model has a region.
    const bool meta_region = media_kind != 1 && m->region && *m->region;
    if (media_kind == 1) {
        draw_verdict_block(m, t, W);
        ImGui::Dummy(ImVec2(0, 10));
    } else {
        const bool verified = launcher_model_rom_verified(m) != 0;
        // Both possible formats take exactly one "%s", which is why a single argument list serves
        // either.
        if (m->has_rom) std::snprintf(buf, sizeof buf, verified ? "%s verified" : "%s not recognized", noun);
        else std::snprintf(buf, sizeof buf, "No %s loaded", noun);
        // The mark counts as one line height wide, and the 6 is the SameLine gap used below.
        // Change them together or the line drifts off centre.
        const float tw = ImGui::GetTextLineHeight() + 6 + ImGui::CalcTextSize(buf).x;
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (W - tw) / 2));
        state_mark(verified, t);
        ImGui::SameLine(0, 6);
        text_col(verified ? t.ok : t.warning, buf);
        ImGui::Dummy(ImVec2(0, 10));
    }
    if (ImGui::BeginTable("meta", 2, ImGuiTableFlags_SizingStretchProp)) {
        ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, 76);
        ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
        if (meta_region) {
            ImGui::TableNextRow();
            ImGui::TableSetColumnIndex(0);
            text_col(t.text_dim, "Region");
            ImGui::TableSetColumnIndex(1);
            ImGui::TextUnformatted(m->region);
        }
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        text_col(t.text_dim, "File");
        ImGui::TableSetColumnIndex(1);
        ImGui::TextUnformatted(m->rom_file_name);
        ImGui::EndTable();
    }
    ImGui::Dummy(ImVec2(0, 12));
    std::snprintf(buf, sizeof buf, "Change %s", noun);
    // A width of -FLT_MIN makes ImGui stretch the button to the right edge.
    if (ImGui::Button(buf, ImVec2(-FLT_MIN, 34))) {
        char title[96];
        std::snprintf(title, sizeof title, "Select %s", noun);
        const LauncherSystemProfile *p = m->profile;
        // A missing profile or pattern list gives n = 0, and p is read below only when n is above
        // 0. The dialog then gets null filters and a count of 0.
        const int n = p && p->file_patterns ? p->file_pattern_count : 0;
        if (launcher_pick_file(title, n > 0 ? p->file_patterns : nullptr, n, n > 0 ? p->file_description : nullptr,
                               g_pick_buf, sizeof g_pick_buf))
            launcher_model_set_rom(m, g_pick_buf);
    }
    if (m->msu1_offer) {
        ImGui::Dummy(ImVec2(0, 10));
        // The two colours stay pushed until the block is closed and come off together with
        // PopStyleColor(2). The text colour inside has its own push and pop.
        ImGui::PushStyleColor(ImGuiCol_ChildBg, v4(t.panel_alt));
        ImGui::PushStyleColor(ImGuiCol_Border, v4(t.warning));
        auto_child_begin("msu1_patch_block", ImGui::GetContentRegionAvail().x, 100, true,
                         ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
        text_col(t.warning, "MSU-1 patch available");
        ImGui::PushStyleColor(ImGuiCol_Text, v4(t.text_dim));
        // The hint goes through "%s", so a percent sign in it is printed and not read as a format.
        ImGui::TextWrapped("%s", m->msu1_patch_hint && *m->msu1_patch_hint
                                     ? m->msu1_patch_hint
                                     : "An MSU-1 patch exists for this game. Patch a copy beside your ROM (the "
                                       "original is never modified)?");
        ImGui::PopStyleColor();
        ImGui::Dummy(ImVec2(0, 8));
        if (ImGui::Button("Patch ROM", ImVec2(-FLT_MIN, 32))) launcher_model_apply_msu1_patch(m);
        ImGui::Dummy(ImVec2(0, t.spacing_xs));
        if (ImGui::Button("Skip (Play Unpatched)", ImVec2(-FLT_MIN, 32))) launcher_model_skip_msu1_patch(m);
        auto_child_end();
        ImGui::PopStyleColor(2);
    }
    // These are the two conditions draw_save_row itself tests, so the separator never stands above
    // an empty row.
    if (m->has_sram || m->password_path) {
        ImGui::Dummy(ImVec2(0, 8));
        ImGui::PushStyleColor(ImGuiCol_Separator, v4(t.border));
        ImGui::Separator();
        ImGui::PopStyleColor();
        ImGui::Dummy(ImVec2(0, 6));
        draw_save_row(m, t);
    }
    if (fill) ImGui::EndChild();
    else auto_child_end();
}

void panel_game_draw(LauncherModel *m, const LauncherTheme &t) {
    if (m) draw_game_panel(m, t, g_game_fill_h);
}

// ---- saves panel -------------------------------------------------------------------------------------

void draw_save_row(LauncherModel *m, const LauncherTheme &t) {
    const ImVec2 btn(84, 30);
    if (m->password_path) {
        text_col(t.text_dim, m->password_label && *m->password_label ? m->password_label : "Password");
        ImGui::SameLine(0, t.spacing_lg);
        if (!s_pw_editing) {
            if (m->password[0]) ImGui::TextUnformatted(m->password);
            else text_col(t.text_dim, "(Not set)");
            // SameLine takes an offset from the window's left edge: with the content ending at
            // 380, the 84 px button starts at 296.
            ImGui::SameLine(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - btn.x));
            if (ImGui::Button("Edit", btn)) {
                // Each edit starts from the model's password. Cancel just drops the flag, because
                // the next Edit overwrites whatever was left in the buffer.
                launcher_copy_text(s_pw_buf, m->password);
                s_pw_editing = true;
            }
        } else {
            // The field leaves room for two 84 px buttons and two gaps: 400 available with a
            // spacing of 8 gives 216, and it is never narrower than 80.
            ImGui::SetNextItemWidth(std::max(80.0f, ImGui::GetContentRegionAvail().x - 168 - 2 * t.spacing_sm));
            ImGui::InputText("##pwedit", s_pw_buf, sizeof s_pw_buf);
            ImGui::SameLine(0, t.spacing_sm);
            if (ImGui::Button("Save", btn)) {
                launcher_model_password_commit(m, s_pw_buf);
                s_pw_editing = false;
            }
            ImGui::SameLine(0, t.spacing_sm);
            if (ImGui::Button("Cancel", btn)) s_pw_editing = false;
        }
        if (!m->has_sram) return;
        ImGui::Dummy(ImVec2(0, 4));
    }
    if (!m->has_sram) return;
    // Both are taken before the first item of the row, because the offsets further along are
    // counted from the row's start.
    const float row_x = ImGui::GetCursorPosX();
    const float avail = ImGui::GetContentRegionAvail().x;
    text_col(t.text_dim, "Save");
    ImGui::SameLine(row_x + 76);
    bool exists = false;
    if (m->sram_path && *m->sram_path) {
        // The file is opened and closed each time the row is drawn, so a save that appears or
        // vanishes on disk shows in the next frame.
        if (FILE *f = fopen_regular_file(m->sram_path, nullptr, false)) {
            exists = true;
            std::fclose(f);
        }
    }
    if (!exists) {
        text_col(t.text_dim, "no save yet");
    } else {
        // The name is what follows the last slash or backslash: "saves/game.srm" shows as
        // "game.srm", and a path without either is shown whole.
        const char *name = m->sram_path;
        for (const char *p = m->sram_path; *p; p++)
            if (*p == '/' || *p == '\\') name = p + 1;
        // What remains after the 76 px label, the two buttons and the gaps: 400 available with
        // spacings of 8 and 12 leaves 136.
        const float room = avail - t.spacing_sm - 168 - t.spacing_md - 76;
        char shown[256];
        launcher_copy_text(shown, name);
        if (ImGui::CalcTextSize(shown).x > room) {
            // Cut at the end, keeping at least one character, and finish with "…".
            size_t n = std::strlen(shown);
            // At most 254 bytes of the name, three for the ellipsis and the terminator make 258,
            // which fits.
            char cut[260];
            do {
                n--;
                std::snprintf(cut, sizeof cut, "%.*s\xE2\x80\xA6", (int)n, shown);
            } while (n > 1 && ImGui::CalcTextSize(cut).x > room);
            if (ImGui::CalcTextSize(cut).x > room) std::snprintf(cut, sizeof cut, "\xE2\x80\xA6");
            launcher_copy_text(shown, cut);
        }
        ImGui::TextUnformatted(shown);
    }
    // The buttons are placed back from the right edge. With row_x 8, avail 400 and a gap of 8,
    // Import starts at 232 and Clear ends at 408, the end of the row.
    ImGui::SameLine(row_x + avail - 168 - t.spacing_sm);
    if (ImGui::Button("Import", btn)) {
        if (launcher_pick_file("Import SRAM save", kSramPatterns, 2, "Battery save (.srm .sav)", g_pick_buf,
                               sizeof g_pick_buf))
            launcher_model_import_sram(m, g_pick_buf);
    }
    ImGui::SameLine(0, t.spacing_sm);
    ImGui::BeginDisabled(!exists);
    if (ImGui::Button("Clear", btn)) launcher_model_clear_sram(m);
    ImGui::EndDisabled();
}

void draw_memcard_slot(LauncherModel *m, const LauncherTheme &t, int i, bool fill) {
    // Both slots use the labels "Enabled", "Browse" and "New". ImGui builds ids from labels, so
    // the slot number keeps them apart.
    ImGui::PushID(i);
    unsigned mask = 0;
    const bool known = layout_memcard_mask(m, i, &mask);
    const ImVec2 start = ImGui::GetCursorPos();
    float bh = 108.0f;
    if (fill) {
        const ImVec2 av = ImGui::GetContentRegionAvail();
        // 1.10811 is the inverse of the 0.902439 ratio below, so the card takes at most half the
        // width. The 110 is kept back for what stands under it. An area of 300x400 gives a height
        // of about 166; one only 180 high would give 70 and is raised to 92.
        float mh = std::min(0.5f * av.x * 1.10811f, av.y - 110.0f);
        bh = mh < 92.0f ? 92.0f : std::min(mh, 200.0f);
    }
    const float bw = 0.902439f * bh;
    if (g_memcard.id && g_memcard.width > 0 && g_memcard.height > 0) {
        const float w = bh * (float)g_memcard.width / (float)g_memcard.height;
        ImGui::Image((ImTextureID)(intptr_t)g_memcard.id, ImVec2(w, bh));
    } else {
        ImGui::Dummy(ImVec2(bw, bh));
    }
    // Read back from the item just drawn, so the text column stands 14 px to the right of either
    // the picture or the blank.
    const float pic_w = ImGui::GetItemRectSize().x;
    const bool enabled = m->settings.memcard_enabled[i] != 0;
    ImGui::SetCursorPos(ImVec2(start.x + pic_w + 14, start.y));
    // The checkbox works on a copy. The setting changes through the model's toggle, and the next
    // frame reads it anew.
    bool on = enabled;
    if (ImGui::Checkbox("Enabled", &on)) launcher_model_toggle_memcard(m, i);
    char name[160];
    layout_memcard_name(m->settings.memcard_path[i], i, name, sizeof name);
    ImGui::SetCursorPos(ImVec2(start.x + pic_w + 14, start.y + ImGui::GetFrameHeight() + 10));
    text_col(enabled ? t.accent : t.text_dim, name);
    ImGui::SetCursorPos(
        ImVec2(start.x + pic_w + 14, start.y + ImGui::GetFrameHeight() + 10 + ImGui::GetTextLineHeight() + 6));
    char count[32];
    if (known) std::snprintf(count, sizeof count, "%d / 15", layout_memcard_used(mask));
    else std::snprintf(count, sizeof count, "? / 15");
    text_col(t.text_dim, count);

    // An absolute position: the strip starts 14 px under the picture, whatever the text column
    // beside it did to the cursor.
    ImGui::SetCursorPos(ImVec2(start.x, start.y + bh + 14));
    // This only dims the controls; Browse and New still work on a disabled card. The matching pop
    // tests the same local value, because the checkbox above may have changed the model's setting
    // in the meantime.
    if (!enabled) ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * 0.4f);
    const float avail = ImGui::GetContentRegionAvail().x;
    // The 56 is the 14 gaps of 4 px between 15 blocks. 300 available gives blocks of about 16.3;
    // 400 would give 22.9 and is held to 18.
    const float w = std::max(1.0f, std::min(18.0f, (avail - 56.0f) / 15.0f));
    const ImVec2 s0 = ImGui::GetCursorScreenPos();
    ImDrawList *dl = ImGui::GetWindowDrawList();
    for (int k = 0; k < 15; k++) {
        const ImVec2 a(s0.x + (float)k * (w + 4), s0.y), b(a.x + w, a.y + w);
        // Bit k of the mask is block k from the left, so a mask of 5 lights the first and third.
        dl->AddRectFilled(a, b, theme_color((mask >> k) & 1 ? t.accent : t.control), 3.0f);
        dl->AddRect(a, b, theme_color(t.border), 3.0f, 0, 1.0f);
    }
    ImGui::Dummy(ImVec2(15 * w + 56, w));
    // In fill mode the spacer pushes the 32 px buttons to the bottom with 8 px to spare: 200 left
    // gives a spacer of 160. It never drops below 16.
    ImGui::Dummy(ImVec2(0, fill ? std::max(16.0f, ImGui::GetContentRegionAvail().y - 32.0f - 8.0f) : 16.0f));
    const float bwid = (ImGui::GetContentRegionAvail().x - t.spacing_sm) / 2;
    if (ImGui::Button("Browse", ImVec2(bwid, 32))) {
        if (launcher_pick_file("Select memory card image", kCardPatterns, 3, "PS1 memory card (.mcd .mcr .mc)",
                               g_pick_buf, sizeof g_pick_buf))
            launcher_model_set_memcard_path(m, i, g_pick_buf);
    }
    ImGui::SameLine(0, t.spacing_sm);
    if (ImGui::Button("New", ImVec2(bwid, 32))) {
        // New asks for a destination with the save dialog, while Browse picks a file with the open
        // dialog; each path goes to its own model operation.
        if (launcher_pick_save_file("Create new memory card", kCardPatterns, 3, "PS1 memory card (.mcd)", g_pick_buf,
                                    sizeof g_pick_buf))
            launcher_model_new_memcard(m, i, g_pick_buf);
    }
    if (!enabled) ImGui::PopStyleVar();
    ImGui::PopID();
}

void panel_save_draw(LauncherModel *m, const LauncherTheme &t) {
    if (!m) return;
    if (!m->profile || m->profile->save_kind != 2) {
        auto_child_begin("save", ImGui::GetContentRegionAvail().x, 60, true);
        eyebrow_tracked("SAVES");
        draw_save_row(m, t);
        auto_child_end();
        return;
    }
    // Any slot count other than 1 or 2 is treated as 2.
    const int slots = m->profile->save_slots == 1 || m->profile->save_slots == 2 ? m->profile->save_slots : 2;
    const float b = t.spacing_sm, A = ImGui::GetContentRegionAvail().x;
    float cw = 300.0f;
    bool stacked = false;
    // One card, or too little room for two columns: the width is capped at 300, and the cards
    // stack when two of that width do not fit. A = 500 with b = 8 needs 608, so they stack.
    if (slots == 1 || layout_card_columns(A, b, 0) < 2) {
        cw = std::min(A, 300.0f);
        stacked = 2 * cw + b > A;
    }
    bool fill = g_save_fill_h && ImGui::GetContentRegionAvail().y > 180.0f;
    const int flags = ImGuiWindowFlags_NoBackground;
    for (int i = 0; i < slots; i++) {
        if (i > 0) {
            if (stacked) ImGui::Dummy(ImVec2(0, b));
            else ImGui::SameLine(0, b);
        }
        char outer[16], inner[16];
        std::snprintf(outer, sizeof outer, "mcc%d", i);
        std::snprintf(inner, sizeof inner, "mcp%d", i);
        // Stacked cards keep their natural height, since a filled card takes all the height that
        // is left.
        if (fill && !stacked) {
            // SameLine has put the cursor back at the top of the row, so the second card measures
            // the same height as the first.
            const float h = ImGui::GetContentRegionAvail().y;
            ImGui::BeginChild(outer, ImVec2(cw, h), false, flags | ImGuiWindowFlags_NoScrollbar);
            ImGui::BeginChild(inner, ImVec2(cw, h), true, ImGuiWindowFlags_NoScrollbar);
            draw_memcard_slot(m, t, i, true);
            ImGui::EndChild();
            ImGui::EndChild();
        } else {
            auto_child_begin(outer, cw, 60, false, flags);
            auto_child_begin(inner, cw, 60, true);
            draw_memcard_slot(m, t, i, false);
            auto_child_end();
            auto_child_end();
        }
    }
    g_save_fill_h = false;
}
