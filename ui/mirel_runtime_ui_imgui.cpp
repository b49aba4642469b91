// The settings overlay's Dear ImGui renderer: the open overlay as one window
// inside the host's ImGui frame (between its NewFrame and Render), in the
// launcher's palette for the console family. Besides the navigation events of
// the model it takes the mouse and touch directly: hovering selects, clicking
// activates, integer rows get "-" and "+" buttons and text rows are edited in
// place. Flag MIREL_UI_FLAG_LARGE scales everything for touch screens.
//
// Two layouts by window width: sections and items side by side (at least 640
// pixels wide, 900 in the large layout), or one pane that shows either the
// sections or one section's items with "< Back". Every style value and colour
// pushed here is popped before the call returns.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_records.h"
#include "ui/mirel_runtime_ui.h"

namespace {

// The given alpha replaces the colour's own alpha rather than multiplying it, so a caller that
// wants a fade passes the product itself, as draw_items does for disabled labels.
ImVec4 col(const LauncherColor &c, float alpha) { return ImVec4(c.r, c.g, c.b, alpha); }
ImVec4 col(const LauncherColor &c) { return col(c, c.a); }

// Sizes of one render call.
struct Layout {
    bool large;
    float F;  // layout unit
    float D;  // the smaller display dimension
    LauncherTheme theme;
};

// The launcher's theme for the console family, its metrics scaled by F.
LauncherTheme overlay_theme(const char *system_id, float F) {
    // Only the colours come from the launcher unchanged; the metrics are overwritten, so a row is
    // 44 units high: 44 pixels at F = 1, or 102 pixels at F = 102 / 44.
    LauncherTheme t = launcher_theme_for_system(system_id);
    t.spacing_sm = 8 * F;
    t.spacing_md = 16 * F;
    t.spacing_lg = 24 * F;
    t.frame_rounding = 6 * F;
    t.window_rounding = 14 * F;
    t.row_height = 44 * F;
    return t;
}

void set_section(MirelRuntimeUi *ui, size_t index) {
    // Hovering calls this on every frame, so an unchanged index must leave item and in_section
    // alone. A real change resets both, because the item index counts within the old section.
    if (index == ui->section) return;
    ui->section = index;
    ui->item = 0;
    ui->in_section = 0;
}

// The value column of a row (at most 127 characters).
void value_text(const MirelRuntimeUi *ui, const MirelRuntimeUiItem *item, char (&out)[128]) {
    if (item->kind == MIREL_UI_ACTION) {
        std::snprintf(out, sizeof out, "OPEN");
        return;
    }
    if (item->kind == MIREL_UI_TEXT) {
        mirel_runtime_ui_current_text(ui, item, out, sizeof out);
        if (!out[0]) std::snprintf(out, sizeof out, "(not set)");
        return;
    }
    int32_t v = 0;
    // A value that cannot be read shows as "Unavailable", as does a choice whose value has no
    // label. A choice without a label table falls through to the plain number.
    if (!mirel_runtime_ui_current_value(ui, item, &v)) {
        std::snprintf(out, sizeof out, "Unavailable");
        return;
    }
    if (item->kind == MIREL_UI_TOGGLE) {
        std::snprintf(out, sizeof out, "%s", v ? "On" : "Off");
    } else if (item->kind == MIREL_UI_CHOICE && item->choice_labels) {
        const char *label = mirel_runtime_ui_choice_label(item, v);
        std::snprintf(out, sizeof out, "%s", label ? label : "Unavailable");
    } else if (item->key && std::strcmp(item->key, "input.gyro_sensitivity") == 0) {
        // The setting is held in hundredths, so 125 is shown as "1.25x".
        std::snprintf(out, sizeof out, "%.2fx", static_cast<double>(v) / 100.0);
    } else {
        std::snprintf(out, sizeof out, "%d", static_cast<int>(v));
    }
}

// The in-place editor of a text row that is being edited.
void draw_text_editor(MirelRuntimeUi *ui, const MirelRuntimeUiItem *item, const Layout &lay, ImVec2 rmin, ImVec2 rmax) {
    const float row_w = rmax.x - rmin.x, row_h = rmax.y - rmin.y;
    // In the large layout a 1000 pixel row gives a 420 pixel field, while a 500 pixel row would
    // give 210 and is raised to 240.
    const float w = lay.large ? std::clamp(0.42f * row_w, 240.0f, 520.0f) : 200.0f;
    ImGui::SetCursorScreenPos(ImVec2(rmax.x - 16 * lay.F - w, rmin.y + (row_h - ImGui::GetFrameHeight()) / 2));
    ImGui::SetNextItemWidth(w);
    // Focus goes to the next widget, the field below. It is requested only while no widget is
    // active, otherwise it would be asked for again on each frame and pull focus back from
    // whatever the user clicked.
    if (!ImGui::IsAnyItemActive()) ImGui::SetKeyboardFocusHere();
    const bool enter = ImGui::InputText("##edit", ui->text, sizeof ui->text,
                                        ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll);
    // Enter is tested before deactivation because pressing it also deactivates the field; in the
    // other order the text would be dropped instead of committed.
    if (enter) {
        mirel_runtime_ui_commit_text(ui, item, ui->text);
        ui->editing = 0;
    } else if (ImGui::IsItemDeactivated() || (!ImGui::IsItemActive() && ImGui::IsAnyItemActive())) {
        ui->editing = 0;  // Escape, or another widget took over: nothing is committed
    }
}

void draw_items(MirelRuntimeUi *ui, const Layout &lay) {
    const LauncherTheme &t = lay.theme;
    const size_t count = mirel_runtime_ui_section_item_count(ui, ui->section);
    const float button_w = lay.large ? std::max(76.0f, 0.9f * t.row_height) : 38.0f;
    const float button_gap = lay.large ? 12.0f : 6.0f;
    for (size_t i = 0; i < count; ++i) {
        const MirelRuntimeUiItem *item = mirel_runtime_ui_section_item(ui, ui->section, i);
        if (!item) break;
        const bool enabled = mirel_runtime_ui_item_enabled(ui, item);
        // Integer is whatever is left after the four named kinds, so a new kind gets "-" and "+"
        // buttons unless it is added here.
        const bool integer = item->kind != MIREL_UI_TOGGLE && item->kind != MIREL_UI_CHOICE &&
                             item->kind != MIREL_UI_ACTION && item->kind != MIREL_UI_TEXT;
        const bool has_description = item->description && item->description[0];
        char value[128];
        // The text is read before this row handles its input, so a change made by a click below is
        // seen on the next frame.
        value_text(ui, item, value);

        // The rows share the labels "##setting", "##edit", "-" and "+"; the pushed index is what
        // keeps their ImGui IDs apart.
        ImGui::PushID(static_cast<int>(i));
        // The matching EndDisabled tests the same stored flag. Asking the model again there could
        // unbalance the pair, since a click in this row may have changed a setting in between.
        if (!enabled) ImGui::BeginDisabled();
        const float row_h = (has_description ? 52 : 44) * lay.F;
        const bool clicked =
            ImGui::Selectable("##setting", ui->in_section && ui->item == i, 0, ImVec2(0, row_h));
        // Without this the selectable, which covers the full row, would take the mouse from the
        // buttons or the text field placed over it. It applies to the last item, so it must
        // directly follow the selectable.
        if (integer || item->kind == MIREL_UI_TEXT) ImGui::SetItemAllowOverlap();
        // The rectangle and the cursor are taken now because each widget placed over the row
        // replaces the last item and moves the cursor.
        const ImVec2 rmin = ImGui::GetItemRectMin(), rmax = ImGui::GetItemRectMax();
        const ImVec2 next_row = ImGui::GetCursorScreenPos();
        // A disabled row reports neither hover nor click, so the mouse cannot select it.
        if (ImGui::IsItemHovered() || clicked) {
            ui->item = i;
            ui->in_section = 1;
        }
        // The call acts on the current item, which is why the selection is set first. A click on
        // an integer row only selects it; its value changes through the buttons.
        if (clicked && !integer) mirel_runtime_ui_adjust_current(ui, 1, 1, 0);
        const bool selected = ui->in_section && ui->item == i;

        ImDrawList *dl = ImGui::GetWindowDrawList();
        // Text added to the draw list with a converted colour does not get the fading of
        // BeginDisabled, so disabled labels are dimmed by hand.
        const ImVec4 label_col = enabled ? col(t.text) : col(t.text_dim, t.text_dim.a * 0.65f);
        dl->AddText(ImVec2(rmin.x + t.spacing_md, rmin.y + t.spacing_sm), ImGui::ColorConvertFloat4ToU32(label_col),
                    item->label ? item->label : "");
        if (has_description)
            dl->AddText(ImVec2(rmin.x + t.spacing_md, rmin.y + t.spacing_sm + ImGui::GetTextLineHeight() + 2),
                        ImGui::ColorConvertFloat4ToU32(col(t.text_dim)), item->description);

        // The editing flag belongs to the whole overlay, so the row must also be the selected one
        // and hold text before it shows the field.
        const bool editing = item->kind == MIREL_UI_TEXT && ui->editing && selected && enabled;
        if (editing) {
            draw_text_editor(ui, item, lay, rmin, rmax);
        } else {
            float right = rmax.x - t.spacing_md;
            // At F = 1 the normal layout reserves 2 * 38 + 6 + 8 = 90 pixels, so the value ends
            // 106 pixels from the row's right edge, 16 before the "-" button. Disabled rows
            // reserve the space too, which keeps the values aligned.
            if (integer) right -= 2 * button_w + button_gap + t.spacing_sm;
            const ImVec4 value_col = selected && enabled ? col(t.highlight) : col(t.text_dim);
            dl->AddText(ImVec2(right - ImGui::CalcTextSize(value).x, rmin.y + t.spacing_sm),
                        ImGui::ColorConvertFloat4ToU32(value_col), value);
        }

        if (integer && enabled) {
            const float button_h =
                lay.large ? std::max(0.72f * t.row_height, ImGui::GetFrameHeight()) : ImGui::GetFrameHeight();
            const float y = rmin.y + (row_h - button_h) / 2;
            const float x_plus = rmax.x - 8 * lay.F - button_w;
            const float x_minus = x_plus - button_gap - button_w;
            const struct {
                const char *label;
                float x;
                int direction;
            } buttons[2] = {{"-", x_minus, -1}, {"+", x_plus, 1}};
            for (const auto &b : buttons) {
                ImGui::SetCursorScreenPos(ImVec2(b.x, y));
                if (ImGui::Button(b.label, ImVec2(button_w, button_h))) {
                    // The row becomes current before the step, because the selection may be on
                    // another item and the call changes whichever one is current.
                    ui->item = i;
                    ui->in_section = 1;
                    mirel_runtime_ui_adjust_current(ui, b.direction, 1, 0);
                }
            }
        }
        ImGui::SetCursorScreenPos(next_row);  // the next row follows this one, whatever was placed over it
        if (!enabled) ImGui::EndDisabled();
        ImGui::PopID();
    }
}

// A list of the sections, one selectable row each.
void draw_section_rows(MirelRuntimeUi *ui, const Layout &lay, bool enter_on_click) {
    for (size_t s = 0; s < ui->section_count; ++s) {
        ImGui::PushID(static_cast<int>(s));
        const bool clicked = ImGui::Selectable(ui->sections[s], s == ui->section, 0, ImVec2(0, 44 * lay.F));
        // Hovering alone switches the section, so in the wide layout the items pane follows the
        // pointer down the list.
        if (ImGui::IsItemHovered() || clicked) set_section(ui, s);
        if (clicked && enter_on_click) mirel_runtime_ui_enter_section(ui, s);
        ImGui::PopID();
    }
}

}  // namespace

void mirel_runtime_ui_render_imgui(MirelRuntimeUi *ui) {
    // These early returns come before the first push, so nothing is left on ImGui's style stacks.
    if (!ui || !ui->open || !ImGui::GetCurrentContext()) return;
    const ImGuiIO &io = ImGui::GetIO();
    const ImVec2 display = io.DisplaySize;
    if (display.x <= 0 || display.y <= 0) return;

    Layout lay;
    lay.large = (ui->config.flags & MIREL_UI_FLAG_LARGE) != 0;
    lay.D = std::min(display.x, display.y);
    // Using the smaller dimension keeps the scale the same when a screen is rotated. For D = 1200
    // a row is 0.085 * 1200 = 102 pixels, so F is about 2.32; the clamp keeps rows between 92 and
    // 124 pixels.
    lay.F = lay.large ? std::clamp(0.085f * lay.D, 92.0f, 124.0f) / 44.0f : 1.0f;
    lay.theme = overlay_theme(ui->config.system_id, lay.F);
    const LauncherTheme &t = lay.theme;
    const float F = lay.F;

    // The background list is drawn behind all ImGui windows, so this darkens the host's picture
    // and not the overlay.
    ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0, 0), display, IM_COL32(0, 0, 0, 150));

    ImVec2 size;
    if (lay.large) {
        const float margin = std::max(20.0f, 0.025f * lay.D);
        size = ImVec2(std::min(display.x, display.x - 2 * margin), std::min(display.y, display.y - 2 * margin));
    } else {
        // A 1280 x 720 display gives a 780 x 672 window: the width hits its cap, the height keeps
        // 24 pixels free above and below.
        size = ImVec2(std::min(display.x - 48, 780.0f), std::min(display.y - 48, 680.0f));
    }
    // Position and size are set on every frame, so the window stays centred when the display size
    // changes.
    ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, display.y * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(size, ImGuiCond_Always);

    const ImGuiStyle &style = ImGui::GetStyle();
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 14 * F);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 6 * F);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 6 * F);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(24 * F, 24 * F));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8 * F, 8 * F));
    // The normal layout pushes the current value back unchanged, so the number of pushes is the
    // same in both layouts and the fixed pop count holds.
    ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, lay.large ? std::max(30.0f, 36 * F) : style.ScrollbarSize);
    ImGui::PushStyleVar(ImGuiStyleVar_GrabMinSize, lay.large ? std::max(30.0f, 36 * F) : style.GrabMinSize);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, col(t.background, 0.98f));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, col(t.panel, 0.96f));
    ImGui::PushStyleColor(ImGuiCol_Border, col(t.border));
    ImGui::PushStyleColor(ImGuiCol_Text, col(t.text));
    ImGui::PushStyleColor(ImGuiCol_TextDisabled, col(t.text_dim));
    ImGui::PushStyleColor(ImGuiCol_Header, col(t.control_hover));
    ImGui::PushStyleColor(ImGuiCol_HeaderHovered, col(t.panel_alt));
    ImGui::PushStyleColor(ImGuiCol_HeaderActive, col(t.accent_deep));
    ImGui::PushStyleColor(ImGuiCol_Button, col(t.control));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, col(t.control_hover));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, col(t.accent_deep));

    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoScrollbar |
                                   ImGuiWindowFlags_NoSavedSettings;
    if (ImGui::Begin("##mirel-runtime-ui", nullptr, flags)) {
        if (lay.large) {
            const float target = std::clamp(0.036f * lay.D, 34.0f, 48.0f);
            // This is the font height before window scaling. With a 13 pixel font and D = 1200 the
            // target is 43.2, a scale of about 3.3; the font is never made smaller. It must be set
            // before any text is measured.
            const float base = ImGui::GetFont()->FontSize * ImGui::GetFont()->Scale * io.FontGlobalScale;
            ImGui::SetWindowFontScale(std::clamp(target / base, 1.0f, 4.0f));
        }
        const float pad = ImGui::GetStyle().WindowPadding.x;
        const float win_w = ImGui::GetWindowWidth();

        // Header.
        ImGui::TextColored(col(t.highlight), "%s", ui->config.title ? ui->config.title : "Settings");
        const char *subtitle = ui->config.subtitle;
        if (subtitle && subtitle[0]) {
            ImGui::SameLine(win_w - pad - ImGui::CalcTextSize(subtitle).x);
            ImGui::TextDisabled("%s", subtitle);
        }
        ImGui::Separator();

        // Content.
        const float avail = ImGui::GetContentRegionAvail().y;
        // The window has no scrollbar, so the panes scroll inside this height and the footer stays
        // in place. In the normal layout a 13 pixel font leaves 13 + 8 + 26 = 47 pixels for the
        // footer.
        const float content_h = lay.large
                                    ? avail - (16 * F + std::max(0.82f * 44 * F, ImGui::GetFrameHeight()))
                                    : avail - (ImGui::GetTextLineHeightWithSpacing() + 24 + 2);
        const char *section_name = ui->section < ui->section_count ? ui->sections[ui->section] : "";
        // In the normal layout two panes need a display at least 688 pixels wide, as 688 - 48 =
        // 640.
        if (win_w >= (lay.large ? 900.0f : 640.0f)) {
            const float sections_w = lay.large ? std::clamp(0.2f * win_w, 280.0f, 520.0f) : 190.0f;
            ImGui::BeginChild("##sections", ImVec2(sections_w, content_h), true);
            draw_section_rows(ui, lay, false);
            ImGui::EndChild();
            ImGui::SameLine();
            ImGui::BeginChild("##items", ImVec2(0, content_h), true);
            ImGui::TextColored(col(t.highlight), "%s", section_name);
            ImGui::Separator();
            draw_items(ui, lay);
            ImGui::EndChild();
        } else {
            ImGui::BeginChild("##content", ImVec2(0, content_h), true);
            if (ui->in_section) {
                // The click takes effect in the model at once, but the rest of this branch still
                // draws the items for this frame.
                if (ImGui::SmallButton("< Back")) mirel_runtime_ui_leave_section(ui);
                ImGui::SameLine();
                ImGui::TextColored(col(t.highlight), "%s", section_name);
                ImGui::Separator();
                draw_items(ui, lay);
            } else {
                draw_section_rows(ui, lay, true);
            }
            ImGui::EndChild();
        }

        // Footer.
        ImGui::Separator();
        if (lay.large) {
            ImGui::TextDisabled("Tap a section or setting");
        } else {
            const char *select = ui->config.select_label ? ui->config.select_label : "Select";
            const char *back = ui->config.back_label ? ui->config.back_label : "Back";
            ImGui::TextDisabled("%s  Select    %s  Back    D-pad / Arrows  Navigate", select, back);
        }
        // The call reports whether a toast is showing and also uses up one of its frames, so it
        // belongs here once per rendered frame.
        if (mirel_runtime_ui_take_toast_frame(ui)) {
            ImGui::SameLine();
            ImGui::TextColored(col(t.highlight), "%s", ui->toast);
        }
        float resume_w = 48 * F + ImGui::CalcTextSize("Resume").x, resume_h = 0;
        if (lay.large) {
            resume_w = std::max(320.0f, resume_w);
            resume_h = t.row_height;
        }
        ImGui::SameLine(win_w - pad - resume_w);
        // Closing does not return early: End and the pops below must still run in this frame.
        if (ImGui::Button("Resume", ImVec2(resume_w, resume_h))) mirel_runtime_ui_close(ui);
    }
    // End is required even when Begin returned false, so it stands outside the block.
    ImGui::End();
    // Both counts must match the pushes above; change them together.
    ImGui::PopStyleColor(11);
    ImGui::PopStyleVar(7);
}
