// The first-run setup wizard ("First-run setup") and the progress modal shown
// while a worker job runs. The wizard asks for what the game needs before it can
// be launched: a BIOS image where the console needs one and the game's disc or
// ROM image; for hosts that offer them, a build toolchain (the "Build tools"
// page, shown first) and a disc-preparation job (the prepare step). It never
// offers a BIOS this program does not carry: the BIOS step of a console that
// needs one is required. The jobs themselves are the host's, run as worker jobs
// (launcher_jobs.h). UI thread only.
#include "ui/launcher_wizard.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_files.h"
#include "launcher/launcher_jobs.h"
#include "launcher/launcher_media.h"
#include "ui/launcher_dashboard.h"
#include "ui/launcher_layout.h"
#include "ui/launcher_widgets.h"

// Each name is both the window title and the popup's id, so OpenPopup, IsPopupOpen and
// BeginPopupModal have to be given the same string.
static constexpr const char *k_wizard_popup = "First-run setup";
static constexpr const char *k_progress_popup = "Setup progress";
// The calls to launcher_pick_file pass the lengths of these arrays as plain numbers (2, 6 and 1);
// adding or removing a pattern means changing the number at the call too.
static const char *const kBiosPatterns[] = {"*.bin", "*.rom"};
static const char *const kDumpPatterns[] = {"*.cue", "*.iso", "*.bin", "*.img", "*.car", "*.*"};
static const char *const kZipPatterns[] = {"*.zip"};
static constexpr const char *k_toolchain_page = "https://github.com/Brannock/ostrel-toolchains";
static constexpr const char *k_toolchain_releases = "https://github.com/Brannock/ostrel-toolchains/releases";

static ImVec4 v4(const LauncherColor &c) { return ImVec4(c.r, c.g, c.b, c.a); }
// The text goes through "%s", so a percent sign in a path or a job message is not taken for a
// format.
static void wrapped_col(const LauncherColor &c, const char *text) {
    ImGui::PushStyleColor(ImGuiCol_Text, v4(c));
    ImGui::TextWrapped("%s", text);
    ImGui::PopStyleColor();
}

// The order of the tests matters. The Super Nintendo text comes first and names no BIOS whatever
// bios_required says; a PlayStation or Game Boy Advance title that needs no BIOS gets the general
// text of the second branch. Only the later branches may mention a BIOS.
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

// The members point at string literals, so the struct can be returned by value and nothing has to
// be freed.
struct BiosTexts {
    const char *label, *help, *placeholder, *picker;
};
// The labels carry a fixed "1." because the BIOS step, when shown, comes first; draw_setup_page
// then numbers the medium step 2 and draw_prepare_step uses 3.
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
    // A size text of "--" counts as no usable file, even with has_rom set.
    if (!m->has_rom || std::strcmp(m->rom_size_text, "--") == 0) return true;
    // Only a profile with media_kind 1 also looks at the disc verdict, where 0 and 3 leave the
    // step open and other values settle it. This result drives the "OK" or "Needed" word alone;
    // the Continue button asks launcher_model_can_finish_setup.
    return m->profile && m->profile->media_kind == 1 && (m->disc_verdict == 0 || m->disc_verdict == 3);
}

static void status_word(bool ok, const LauncherTheme &t) {
    if (ok) text_col(t.ok, "OK");
    else text_col(t.warning, "Needed");
}

// The worker job's status (ok colour) and error (warning colour), then 14 px.
static void job_texts(const LauncherModel *m, const LauncherTheme &t) {
    if (m->job_status[0]) {
        ImGui::Dummy(ImVec2(0, 8));
        wrapped_col(t.ok, m->job_status);
    }
    if (m->job_error[0]) {
        ImGui::Dummy(ImVec2(0, 6));
        wrapped_col(t.warning, m->job_error);
    }
    ImGui::Dummy(ImVec2(0, 14));
}

// When a job started this frame: the wizard gives way to the progress modal.
static bool hand_over_to_progress(LauncherModel *m, const LauncherTheme &t) {
    // Decided by job_running and not by a click: a start call that did not set the job running
    // leaves the page in place, with its texts and buttons still to be drawn.
    if (!m->job_running) return false;
    // The wizard's popup is closed and ended before the progress modal is drawn, so that the modal
    // opens at the same level as when draw_setup_wizard_modal draws it on later frames, and not
    // nested inside the wizard. As EndPopup has been called here, callers must return at once and
    // draw nothing more into the wizard.
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    draw_setup_progress_modal(m, t);
    return true;
}

// The prepare step; true when it started a job and ended the wizard's popup.
static bool draw_prepare_step(LauncherModel *m, const LauncherTheme &t, int variant, const char *noun) {
    const bool ps = variant == WIZARD_PLAYSTATION;
    // The step follows the BIOS and medium steps, or the medium step alone: "3. Generate from
    // disc" with a BIOS step, "2. Generate from disc" without.
    const char *number = m->bios_required ? "3" : "2";
    char heading[192];
    const char *help;
    if (m->prepare_step_title && *m->prepare_step_title) {
        std::snprintf(heading, sizeof heading, "%s. %s", number, m->prepare_step_title);
    } else {
        std::snprintf(heading, sizeof heading, ps ? "%s. Generate from disc" : "%s. Convert raw dump (optional)",
                      number);
    }
    if (m->prepare_description && *m->prepare_description) help = m->prepare_description;
    else if (ps)
        help = "Uses the selected .cue (or converts a cooked .iso to MODE2/2352 .bin/.cue) with the local SDK, then "
               "verifies digests against the game identity. Always point Generate at the .cue when both files exist.";
    else
        help = "If your disc image is a raw dump that this game cannot boot directly, convert it here. Output is "
               "written next to the game.";
    ImGui::Dummy(ImVec2(0, 12));
    ImGui::TextUnformatted(heading);
    wrapped_col(t.text_dim, help);
    // The host's own label wins; next comes the rebuild wording, which needs both the
    // rebuild_after_prepare flag and a rebuild operation; the console's default is last.
    const char *label = m->prepare_label && *m->prepare_label ? m->prepare_label
                        : m->rebuild_after_prepare && m->rebuild ? "Generate & rebuild\xE2\x80\xA6"
                        : ps                                     ? "Prepare disc\xE2\x80\xA6"
                                                                 : "Convert raw dump\xE2\x80\xA6";
    if (m->prepare_in_wizard) {
        // The same file test as in media_needed but without the disc verdict, so a disc whose
        // verdict leaves the medium step open can still be prepared.
        const bool ready = m->has_rom && std::strcmp(m->rom_size_text, "--") != 0;
        ImGui::BeginDisabled(!ready);
        const bool start = ImGui::Button(label, ImVec2(240, 32));
        ImGui::EndDisabled();
        // ImGui reports a disabled item as not hovered unless asked with this flag. The test comes
        // after EndDisabled so the tooltip is not dimmed, and still refers to the button, the last
        // item submitted.
        if (!ready && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            ImGui::SetTooltip("Select a verified %s first", noun);
        if (start) launcher_model_start_prepare_disc(m, m->rom_path);
    } else if (ImGui::Button(label, ImVec2(240, 32))) {
        // Without prepare_in_wizard the dump is picked separately and goes to the job directly,
        // leaving rom_path as it was. Cancelling the picker starts nothing.
        char pick[512];
        if (launcher_pick_file(ps ? "Select disc (.cue preferred; .iso OK)" : "Select raw disc dump to convert",
                               kDumpPatterns, 6, ps ? "PlayStation disc (.cue .iso .bin .img .car)" : "Disc dump",
                               pick, sizeof pick))
            launcher_model_start_prepare_disc(m, pick);
    }
    // Asked on each pass, after both ways of starting. True travels up through draw_setup_page,
    // which turns it into false for draw_setup_wizard_modal.
    return hand_over_to_progress(m, t);
}

// The "Build tools" page; false when it ended the wizard's popup.
static bool draw_build_tools_page(LauncherModel *m, const LauncherTheme &t) {
    const char *title = m->title && *m->title ? m->title : "this game";
    char buf[512];
    text_col(t.accent, "Build tools");
    std::snprintf(buf, sizeof buf,
                  "%s builds game sources on your machine. Install the portable cmake/clang pack (cmake-clang-v1), or "
                  "provide a matching zip for offline setup.",
                  title);
    wrapped_col(t.text_dim, buf);
    ImGui::Dummy(ImVec2(0, 12));
    ImGui::TextUnformatted("1. Portable toolchain");
    wrapped_col(t.text_dim,
                "Automatic download fetches the cmake-clang-v1 pack and caches it for reuse across titles. Uncheck to "
                "browse a local zip instead (for offline machines, grab a release asset from the repo below).");
    ImGui::Dummy(ImVec2(0, 4));
    text_col(t.text_dim, "Source / manual download:");
    ImGui::SameLine();
    text_link("Brannock/ostrel-toolchains", k_toolchain_page);
    ImGui::Dummy(ImVec2(0, 6));
    // The model holds an int and ImGui edits a bool, so a copy is edited and written back only
    // when the box was changed.
    bool automatic = m->toolchain_auto_download != 0;
    if (ImGui::Checkbox("Download portable toolchain automatically##tc", &automatic)) {
        m->toolchain_auto_download = automatic ? 1 : 0;
        // The error of an earlier attempt no longer applies once the source changes; cleared here,
        // it is already gone when job_texts runs below. Unchecking keeps it until a zip is picked.
        if (automatic) m->job_error[0] = '\0';
    }
    if (!automatic) {
        ImGui::Dummy(ImVec2(0, 8));
        ImGui::TextUnformatted("Toolchain zip");
        wrapped_col(t.text_dim, "Select a cmake-clang-v1-*.zip from Brannock/ostrel-toolchains releases.");
        text_link("Open ostrel-toolchains releases", k_toolchain_releases);
        ImGui::Dummy(ImVec2(0, 4));
        // "OK" says only that a path has been chosen; the zip is not opened here.
        status_word(m->toolchain_zip[0] != 0, t);
        ImGui::SameLine();
        char shown[512];
        elide_left(m->toolchain_zip[0] ? m->toolchain_zip : "(none selected)", 320, shown, sizeof shown);
        text_col(m->toolchain_zip[0] ? t.text : t.text_dim, shown);
        ImGui::SameLine();
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12, 6));
        if (ImGui::Button("Browse zip\xE2\x80\xA6##tc", ImVec2(128, 32))) {
            char pick[512];
            if (launcher_pick_file("Select cmake-clang-v1 toolchain zip", kZipPatterns, 1, "Toolchain zip archives",
                                   pick, sizeof pick)) {
                // Reached only when the picker returned a file, so cancelling keeps the earlier
                // zip and its error text.
                launcher_copy_text(m->toolchain_zip, pick);
                m->job_error[0] = '\0';
            }
        }
        ImGui::PopStyleVar();
    }
    job_texts(m, t);
    // Read once per frame, so the disabled state and the tooltip explaining it agree.
    const bool can = launcher_model_can_advance_toolchain(m) != 0;
    ImGui::BeginDisabled(!can);
    const bool next = ImGui::Button("Next", ImVec2(140, 34));
    ImGui::EndDisabled();
    if (!can && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("Enable automatic download or select a toolchain zip");
    if (next) {
        launcher_model_start_ensure_toolchain(m);
        // False tells draw_setup_wizard_modal that the popup has already been ended. If no job is
        // running after the start call, the page is finished as usual and the next frame chooses
        // the page again from toolchain_step_done.
        if (hand_over_to_progress(m, t)) return false;
    }
    return true;
}

// The "Setup required" page; false when it ended the wizard's popup.
static bool draw_setup_page(LauncherModel *m, const LauncherTheme &t) {
    // Worked out from the system name on each frame; it selects the wording and the
    // PlayStation-only parts, while bios_required decides whether there is a BIOS step.
    const int variant = layout_wizard_variant(m->system_name);
    const char *title = m->title && *m->title ? m->title : "this game";
    const char *noun = m->media_noun && *m->media_noun ? m->media_noun : "ROM";
    // Reused for the introduction, the medium heading, the browse button and the track warning.
    // Each text is handed to ImGui before the next one overwrites it.
    char buf[640];

    text_col(t.accent, "Setup required");
    intro_text(variant, m->bios_required != 0, title, noun, buf, sizeof buf);
    wrapped_col(t.text_dim, buf);

    if (m->bios_required) {
        const BiosTexts bt = bios_texts(variant);
        ImGui::Dummy(ImVec2(0, 10));
        ImGui::TextUnformatted(bt.label);
        wrapped_col(t.text_dim, bt.help);
        // The status comes from bios_ok and the text beside it from the stored path, so a chosen
        // file that did not pass shows its path next to "Needed".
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
            // The path goes in through the model's operation and not by writing
            // settings.bios_path, so bios_ok and the message stay the model's to set. A cancelled
            // picker changes nothing.
            if (launcher_pick_file(bt.picker, kBiosPatterns, 2, "BIOS image (.bin .rom)", pick, sizeof pick))
                launcher_model_set_bios_path(m, pick);
        }
        ImGui::PopStyleVar();
        if (m->bios_message[0]) wrapped_col(m->bios_known ? t.warning : t.text_dim, m->bios_message);
        ImGui::Dummy(ImVec2(0, 12));
    }

    // Numbered 2 after a BIOS step, otherwise 1: "1. ROM image" for a console without a BIOS and
    // no media noun of its own.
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
        // The profile's own filter is used only when it has at least one pattern; otherwise
        // launcher_pick_rom chooses the filter. Both write to the shared g_pick_buf, which is read
        // only when the picker reports a file.
        const bool patterned = p && p->file_patterns && p->file_pattern_count > 0;
        const int picked = patterned ? launcher_pick_file(title_buf, p->file_patterns, p->file_pattern_count,
                                                          p->file_description, g_pick_buf, sizeof g_pick_buf)
                                     : launcher_pick_rom(g_pick_buf, sizeof g_pick_buf);
        if (picked) launcher_model_set_rom(m, g_pick_buf);
    }
    ImGui::PopStyleVar();
    // Shown under the same media_kind test that makes media_needed look at the verdict, so the
    // block explains a "Needed" beside a selected disc.
    if (m->profile && m->profile->media_kind == 1) draw_verdict_block(m, t, ImGui::GetContentRegionAvail().x);
    if (variant == WIZARD_PLAYSTATION) {
        // Null when the path has no track image extension, which skips the warning. The warning is
        // advice: it changes neither the status word nor the Continue button.
        if (const char *ext = layout_track_image_ext(m->rom_path)) {
            std::snprintf(buf, sizeof buf,
                          "You picked a track image (%s). Prefer the matching .cue in the same folder so multitrack "
                          "discs are handled correctly.",
                          ext);
            wrapped_col(t.warning, buf);
        }
    }

    if (m->prepare_disc || m->prepare_disc_progress) {
        // The senses are opposite: true from the prepare step means the popup has ended, which
        // this page reports as false.
        if (draw_prepare_step(m, t, variant, noun)) return false;
    }
    job_texts(m, t);

    if (m->toolchain_offered) {
        if (ImGui::Button("Back", ImVec2(100, 34))) {
            // The page is chosen before it is drawn, so the rest of this one still appears now and
            // "Build tools" comes on the next frame. The error is cleared so that it does not show
            // up there as well.
            m->toolchain_step_done = 0;
            m->job_error[0] = '\0';
        }
        ImGui::SameLine();
    }
    // With a build still to follow there is no Continue button: setup finishes by itself in the
    // first frame the model allows it. The test on result keeps launcher_model_finish_setup from
    // being called again once result is 3. Returning true leaves Quit and EndPopup to the caller.
    if (m->setup_needs_build) {
        if (launcher_model_can_finish_setup(m) && m->result != 3) {
            launcher_model_finish_setup(m);
            ImGui::CloseCurrentPopup();
        }
        return true;
    }
    const bool can = launcher_model_can_finish_setup(m) != 0;
    ImGui::BeginDisabled(!can);
    if (ImGui::Button("Continue to launcher", ImVec2(220, 34))) {
        launcher_model_finish_setup(m);
        // Unlike in hand_over_to_progress, the popup is only marked closed here; EndPopup still
        // follows in draw_setup_wizard_modal, so the page returns true.
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndDisabled();
    if (!can && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
        // The missing file is named before a missing BIOS: with neither chosen the tooltip reads
        // "Select a ROM first", and "BIOS check required" appears only once a file is there.
        if (m->has_rom && m->rom_path[0]) {
            if (m->job_running) ImGui::SetTooltip("Wait for the current job to finish");
            else if (m->bios_required && !m->bios_ok) ImGui::SetTooltip("BIOS check required");
        } else {
            ImGui::SetTooltip("Select a %s first", noun);
        }
    }
    return true;
}

// Drawn from two places: draw_setup_wizard_modal while a job runs, and hand_over_to_progress in
// the frame a job starts. It has no buttons and passes no close flag, so the user cannot dismiss
// it from here.
void draw_setup_progress_modal(LauncherModel *m, const LauncherTheme &t) {
    if (!m) return;
    const ImGuiViewport *vp = ImGui::GetMainViewport();
    // Opened only when not open yet, since the function runs on each frame of the job.
    if (!ImGui::IsPopupOpen(k_progress_popup)) ImGui::OpenPopup(k_progress_popup);
    // The pivot of 0.5 puts the window's middle on the viewport's. Repeated each frame, this keeps
    // the modal centred while its height follows the status and error texts.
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
            // The colour depends on the wording, case included: "WARNING" counts only at the
            // start, the other two phrases anywhere. "WARNING: low space" is drawn in the warning
            // colour, "Low space warning" in the accent colour. Rewording a job's status can
            // therefore change its colour.
            const bool warn = std::strncmp(m->job_status, "WARNING", 7) == 0 ||
                              std::strstr(m->job_status, "Do not close") || std::strstr(m->job_status, "DO NOT");
            wrapped_col(warn ? t.warning : t.accent, m->job_status);
        } else {
            text_col(t.accent, "Working\xE2\x80\xA6");
        }
        ImGui::Dummy(ImVec2(0, 8));
        // A negative job_progress means no known share, and job_anim fills the bar instead; 0.25
        // fills a quarter. The width of -FLT_MIN stretches the bar to the right edge, and the
        // empty overlay hides ImGui's percentage.
        ImGui::ProgressBar(m->job_progress >= 0 ? m->job_progress : m->job_anim, ImVec2(-FLT_MIN, 14), "");
        if (m->job_error[0]) {
            ImGui::Dummy(ImVec2(0, 8));
            wrapped_col(t.warning, m->job_error);
        }
        ImGui::EndPopup();
    }
}

void draw_setup_wizard_modal(LauncherModel *m, const LauncherTheme &t) {
    // A running job is enough to go on, so the progress modal also appears for a job running while
    // the wizard is closed.
    if (!m || (!m->setup_open && !m->job_running)) return;
    // Polled before job_running is tested, so the choice between progress modal and wizard rests
    // on the job's state after the poll.
    launcher_model_poll_prepare_disc(m);
    if (m->job_running) {
        draw_setup_progress_modal(m, t);
        return;
    }
    // Tested again because a running job alone may have brought us past the first test; when the
    // poll leaves no job running, a closed wizard must stay closed.
    if (!m->setup_open) return;
    const ImGuiViewport *vp = ImGui::GetMainViewport();
    if (!ImGui::IsPopupOpen(k_wizard_popup)) ImGui::OpenPopup(k_wizard_popup);
    // Placed only when it appears, so the user can move the window afterwards.
    ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(640, 0), ImGuiCond_Appearing);
    // The window sizes itself to its content, and this bounds it: at least 520 wide and at most
    // 92% of the work area high, 920 px of 1000. Longer pages scroll.
    ImGui::SetNextWindowSizeConstraints(ImVec2(520, 0), ImVec2(FLT_MAX, 0.92f * vp->WorkSize.y));
    if (ImGui::BeginPopupModal(k_wizard_popup, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        const bool tools = m->toolchain_offered && m->toolchain_step_done == 0;
        // On false the popup has already been ended by hand_over_to_progress; a second EndPopup
        // would upset ImGui's window stack.
        if (!(tools ? draw_build_tools_page(m, t) : draw_setup_page(m, t))) return;  // the progress modal took over
        // Quit joins the line of whatever the page submitted last, so a page should end with its
        // row of buttons.
        ImGui::SameLine();
        // Only records the choice in the model; the popup is still ended normally below.
        if (ImGui::Button("Quit", ImVec2(100, 34))) m->result = 2;
        ImGui::EndPopup();
    }
}
