// The first-run setup wizard ("First-run setup") and the progress modal shown
// while a worker job runs. The wizard asks for what the game needs before it can
// be launched: a BIOS image where the console needs one and the game's disc or
// ROM image. It never offers a BIOS this program does not carry: the BIOS step
// of a console that needs one is required. The "Build tools" page and the
// prepare step belong to hosts with a toolchain or prepare callbacks; this
// wizard draws neither. UI thread only.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_files.h"
#include "launcher/launcher_jobs.h"
#include "launcher/launcher_media.h"
#include "ui/launcher_layout.h"
#include "ui/launcher_panels.h"
#include "ui/launcher_widgets.h"

static constexpr const char *k_wizard_popup = "First-run setup";
static constexpr const char *k_progress_popup = "Setup progress";
static const char *const kBiosPatterns[] = {"*.bin", "*.rom"};

static ImVec4 v4(const LauncherColor &c) { return ImVec4(c.r, c.g, c.b, c.a); }
static void wrapped_col(const LauncherColor &c, const char *text) {
    ImGui::PushStyleColor(ImGuiCol_Text, v4(c));
    ImGui::TextWrapped("%s", text);
    ImGui::PopStyleColor();
}

static void intro_text(int variant, bool bios_required, const char *title, const char *noun, char *buf,
                       size_t size) {
    if (variant == WIZARD_SNES)
        std::snprintf(buf, size,
                      "%s needs a playable Super Nintendo %s before you can launch. Pick your file below (you must "
                      "legally own this dump).",
                      title, noun);
    else if (!bios_required)
        std::snprintf(buf, size,
                      "%s needs a playable %s before you can launch. Pick your file below (you must legally own this "
                      "dump).",
                      title, noun);
    else if (variant == WIZARD_PLAYSTATION)
        std::snprintf(buf, size,
                      "%s needs a playable %s and a PlayStation BIOS image before you can launch. Prefer a .cue sheet "
                      "(not a lone .bin) so multitrack discs stay intact. Pick your BIOS and %s below (you must "
                      "legally own these dumps).",
                      title, noun, noun);
    else if (variant == WIZARD_GBA)
        std::snprintf(buf, size,
                      "%s needs a Game Boy Advance BIOS dump and a playable %s before you can launch. Pick both below "
                      "(you must legally own these dumps).",
                      title, noun);
    else
        std::snprintf(buf, size,
                      "%s needs a BIOS image and a playable %s before you can launch. Pick both below (you must "
                      "legally own these dumps).",
                      title, noun);
}

struct BiosTexts {
    const char *label, *help, *placeholder, *picker;
};
static BiosTexts bios_texts(int variant) {
    switch (variant) {
    case WIZARD_PLAYSTATION:
        return {"1. PlayStation BIOS (required)",
                "Browse for your own BIOS image (exactly 512 KB, dumped from your console).", "(none selected)",
                "Select PlayStation BIOS (SCPH1001.BIN)"};
    case WIZARD_GBA:
        return {"1. GBA BIOS (required)",
                "Browse for your gba_bios.bin dump (16 KB, SHA-1 300c20df\xE2\x80\xA6 \xE2\x80\x94 dumped from a Game "
                "Boy Advance). Setup packages do not ship a redistributable GBA BIOS.",
                "(none selected)", "Select GBA BIOS (gba_bios.bin)"};
    default:
        return {"1. BIOS", "Browse for a BIOS image required by this console.", "(none selected)", "Select BIOS file"};
    }
}

static const char *media_help(int variant) {
    switch (variant) {
    case WIZARD_PLAYSTATION:
        return "Select the .cue sheet (MODE2/2352) when present: it keeps the multitrack and audio-track layout "
               "correct. A single .iso, .bin or .img image also works.";
    case WIZARD_GBA: return "Select your verified Game Boy Advance ROM (.gba).";
    case WIZARD_SNES: return "Select your Super Nintendo ROM (.sfc / .smc).";
    default: return "Select your game ROM file.";
    }
}

// True when the medium step still needs something.
static bool media_needed(const LauncherModel *m) {
    if (!m->has_rom || std::strcmp(m->rom_size_text, "--") == 0) return true;
    return m->profile && m->profile->media_kind == 1 && (m->disc_verdict == 0 || m->disc_verdict == 3);
}

static void status_word(bool ok, const LauncherTheme &t) {
    if (ok) text_col(t.ok, "OK");
    else text_col(t.warning, "Needed");
}

static void draw_setup_page(LauncherModel *m, const LauncherTheme &t) {
    const int variant = layout_wizard_variant(m->system_name);
    const char *title = m->title && *m->title ? m->title : "this game";
    const char *noun = m->media_noun && *m->media_noun ? m->media_noun : "ROM";
    char buf[640];

    text_col(t.accent, "Setup required");
    intro_text(variant, m->bios_required != 0, title, noun, buf, sizeof buf);
    wrapped_col(t.text_dim, buf);

    if (m->bios_required) {
        const BiosTexts bt = bios_texts(variant);
        ImGui::Dummy(ImVec2(0, 10));
        ImGui::TextUnformatted(bt.label);
        wrapped_col(t.text_dim, bt.help);
        status_word(m->bios_ok != 0, t);
        ImGui::SameLine();
        const bool has_path = m->settings.bios_path[0] != 0;
        char shown[512];
        elide_left(has_path ? m->settings.bios_path : bt.placeholder, 300, shown, sizeof shown);
        text_col(has_path ? t.text : t.text_dim, shown);
        ImGui::SameLine();
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12, 6));
        if (ImGui::Button("Browse BIOS##setup", ImVec2(120, 32))) {
            char pick[512];
            if (launcher_pick_file(bt.picker, kBiosPatterns, 2, "BIOS image (.bin .rom)", pick, sizeof pick))
                launcher_model_set_bios_path(m, pick);
        }
        ImGui::PopStyleVar();
        if (m->bios_message[0]) wrapped_col(m->bios_known ? t.warning : t.text_dim, m->bios_message);
        ImGui::Dummy(ImVec2(0, 12));
    }

    std::snprintf(buf, sizeof buf, "%s. %s image", m->bios_required ? "2" : "1", noun);
    ImGui::TextUnformatted(buf);
    wrapped_col(t.text_dim, media_help(variant));
    status_word(!media_needed(m), t);
    ImGui::SameLine();
    char shown[512];
    elide_left(m->rom_path[0] ? m->rom_path : "(none selected)", 360, shown, sizeof shown);
    text_col(t.text, shown);
    ImGui::SameLine();
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12, 6));
    std::snprintf(buf, sizeof buf, "Browse %s##setup", noun);
    if (ImGui::Button(buf, ImVec2(128, 32))) {
        char title_buf[96];
        std::snprintf(title_buf, sizeof title_buf,
                      variant == WIZARD_PLAYSTATION ? "Select %s (.cue preferred)" : "Select %s", noun);
        const LauncherSystemProfile *p = m->profile;
        const bool patterned = p && p->file_patterns && p->file_pattern_count > 0;
        const int picked = patterned ? launcher_pick_file(title_buf, p->file_patterns, p->file_pattern_count,
                                                          p->file_description, g_pick_buf, sizeof g_pick_buf)
                                     : launcher_pick_rom(g_pick_buf, sizeof g_pick_buf);
        if (picked) launcher_model_set_rom(m, g_pick_buf);
    }
    ImGui::PopStyleVar();
    if (m->profile && m->profile->media_kind == 1) draw_verdict_block(m, t, ImGui::GetContentRegionAvail().x);
    if (variant == WIZARD_PLAYSTATION) {
        if (const char *ext = layout_track_image_ext(m->rom_path)) {
            std::snprintf(buf, sizeof buf,
                          "You picked a track image (%s). Prefer the matching .cue in the same folder so multitrack "
                          "discs are handled correctly.",
                          ext);
            wrapped_col(t.warning, buf);
        }
    }

    if (m->job_status[0]) {
        ImGui::Dummy(ImVec2(0, 8));
        wrapped_col(t.ok, m->job_status);
    }
    if (m->job_error[0]) {
        ImGui::Dummy(ImVec2(0, 6));
        wrapped_col(t.warning, m->job_error);
    }
    ImGui::Dummy(ImVec2(0, 14));

    if (m->setup_needs_build) {
        if (launcher_model_can_finish_setup(m) && m->result != 3) {
            launcher_model_finish_setup(m);
            ImGui::CloseCurrentPopup();
        }
        return;
    }
    const bool can = launcher_model_can_finish_setup(m) != 0;
    ImGui::BeginDisabled(!can);
    if (ImGui::Button("Continue to launcher", ImVec2(220, 34))) {
        launcher_model_finish_setup(m);
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndDisabled();
    if (!can && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
        if (m->has_rom && m->rom_path[0]) {
            if (m->job_running) ImGui::SetTooltip("Wait for the current job to finish");
            else if (m->bios_required && !m->bios_ok) ImGui::SetTooltip("BIOS check required");
        } else {
            ImGui::SetTooltip("Select a %s first", noun);
        }
    }
}

void draw_setup_progress_modal(LauncherModel *m, const LauncherTheme &t) {
    if (!m) return;
    const ImGuiViewport *vp = ImGui::GetMainViewport();
    if (!ImGui::IsPopupOpen(k_progress_popup)) ImGui::OpenPopup(k_progress_popup);
    ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(480, 0), ImGuiCond_Always);
    const int flags = ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
                      ImGuiWindowFlags_AlwaysAutoResize;
    if (ImGui::BeginPopupModal(k_progress_popup, nullptr, flags)) {
        const char *heading = m->job_title[0] ? m->job_title : m->prepare_label && *m->prepare_label ? m->prepare_label
                                                                                                      : "Setup";
        text_col(t.accent, heading);
        char buf[320];
        std::snprintf(buf, sizeof buf, "Please wait \xE2\x80\x94 %s is working. Do not close this window.",
                      m->title && *m->title ? m->title : "this game");
        wrapped_col(t.text_dim, buf);
        ImGui::Dummy(ImVec2(0, 14));
        if (m->job_status[0]) {
            const bool warn = std::strncmp(m->job_status, "WARNING", 7) == 0 ||
                              std::strstr(m->job_status, "Do not close") || std::strstr(m->job_status, "DO NOT");
            wrapped_col(warn ? t.warning : t.accent, m->job_status);
        } else {
            text_col(t.accent, "Working\xE2\x80\xA6");
        }
        ImGui::Dummy(ImVec2(0, 8));
        ImGui::ProgressBar(m->job_progress >= 0 ? m->job_progress : m->job_anim, ImVec2(-FLT_MIN, 14), "");
        if (m->job_error[0]) {
            ImGui::Dummy(ImVec2(0, 8));
            wrapped_col(t.warning, m->job_error);
        }
        ImGui::EndPopup();
    }
}

void draw_setup_wizard_modal(LauncherModel *m, const LauncherTheme &t) {
    if (!m || (!m->setup_open && !m->job_running)) return;
    launcher_model_poll_prepare_disc(m);
    if (m->job_running) {
        draw_setup_progress_modal(m, t);
        return;
    }
    if (!m->setup_open) return;
    const ImGuiViewport *vp = ImGui::GetMainViewport();
    if (!ImGui::IsPopupOpen(k_wizard_popup)) ImGui::OpenPopup(k_wizard_popup);
    ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(640, 0), ImGuiCond_Appearing);
    ImGui::SetNextWindowSizeConstraints(ImVec2(520, 0), ImVec2(FLT_MAX, 0.92f * vp->WorkSize.y));
    if (ImGui::BeginPopupModal(k_wizard_popup, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        draw_setup_page(m, t);
        ImGui::SameLine();
        if (ImGui::Button("Quit", ImVec2(100, 34))) m->result = 2;
        ImGui::EndPopup();
    }
}
