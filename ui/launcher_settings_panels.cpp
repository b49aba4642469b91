// The settings page's system panel: the BIOS path with "Browse" and "Clear".
// This program carries no BIOS of its own, so without a path the panel says no
// BIOS is selected. UI thread only.
#include <imgui.h>

#include <algorithm>
#include <cstring>

#include "launcher/launcher_files.h"
#include "launcher/launcher_media.h"
#include "ui/launcher_panels.h"
#include "ui/launcher_widgets.h"

static const char *const kBiosFilePatterns[] = {"*.bin", "*.rom"};

void panel_system_draw(LauncherModel *m, const LauncherTheme &t) {
    if (!m) return;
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
        elide_left(m->settings.bios_path, std::max(50.0f, avail - 78 - 58 - 2 * t.spacing_sm), shown, sizeof shown);
        text_col(t.text, shown);
        ImGui::SameLine(row_x + avail - 78 - 58 - t.spacing_sm);
    } else {
        elide_left(gba ? "Retail GBA BIOS required" : "No BIOS selected", std::max(50.0f, avail - 78 - t.spacing_sm),
                   shown, sizeof shown);
        text_col(t.text_dim, shown);
        ImGui::SameLine(row_x + avail - 78);
    }
    if (ImGui::Button("Browse", ImVec2(78, 28))) {
        if (launcher_pick_file(gba ? "Select Game Boy Advance BIOS (gba_bios.bin)" : "Select BIOS file",
                               kBiosFilePatterns, 2, "BIOS image (.bin .rom)", g_pick_buf, sizeof g_pick_buf))
            launcher_model_set_bios_path(m, g_pick_buf);
    }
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
