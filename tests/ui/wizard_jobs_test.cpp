// The setup wizard for a host that offers a build toolchain and a disc
// preparation job: the "Build tools" page with its checkbox, zip picker, links
// and "Next", the prepare step's texts and button, the "Setup progress" modal
// while the host's job runs, a job's failure shown on the page, and "Back". The
// host's jobs are fakes that hold until the test lets them finish.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../launcher/launcher_fixture.h"
#include "fake_programs.h"
#include "frame_harness.h"
#include "launcher/launcher_files.h"
#include "launcher/launcher_jobs.h"

using namespace launcher_test;

namespace {

// The host's jobs: each reports progress, then waits for the test's release and
// answers with s_succeed. Every call is recorded.
std::atomic<bool> s_release{false};
// Set by the test before it starts a job and read by the fake only after hold(), so each job's
// outcome is fixed before its release.
bool s_succeed = false;
// The fakes append here while a job runs, so tests read it only after finish_job() or when no job
// should have started.
std::vector<std::string> s_calls;

// Blocks the job so the test can inspect the screen in mid-job. The loop is bounded at 20000 waits
// of 1 ms, about 20 seconds, so a test that never releases a job still ends.
void hold() {
    for (int i = 0; i < 20000 && !s_release.load(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Answers "absent" even after a successful ensure(), so the wizard's move to the next page must
// come from the job's result, not from asking again.
int toolchain_absent() { return 0; }
// Returns 1 on success, or 0 with the reason in message. The zip may be null, which the record
// shows as "(null)", since a std::string cannot be built from a null pointer.
int ensure(int mode, const char *zip, char *message, size_t size, MirelLauncherProgressFn progress, void *job) {
    s_calls.push_back("ensure:" + std::to_string(mode) + ":" + (zip ? zip : "(null)"));
    progress(job, 0.4f, "Unpacking clang");
    hold();
    if (!s_succeed) std::snprintf(message, size, "Toolchain zip is damaged.");
    return s_succeed ? 1 : 0;
}
// On success the output path is simply the input disc; on failure only message is written. The
// disc file itself is not opened.
int prepare(const char *disc, char *out, size_t out_size, char *message, size_t size, MirelLauncherProgressFn progress,
            void *job) {
    s_calls.push_back(std::string("prepare:") + disc);
    progress(job, 0.5f, "Converting track 1 of 2");
    hold();
    if (s_succeed) std::snprintf(out, out_size, "%s", disc);
    else std::snprintf(message, size, "Track 2 could not be read.");
    return s_succeed ? 1 : 0;
}

// Shared setup for the wizard tests. A test starts a job by a click, may call await_progress() to
// look at the held job, then calls finish_job() to release it and see the outcome.
struct WizardJobsTest : ::testing::Test {
    void SetUp() override {
        dir = test_scratch_dir();
        // The statics outlive each test and TearDown() leaves the release set, so all three are
        // reset here; otherwise the next test's job would not hold.
        s_release = false;
        s_succeed = false;
        s_calls.clear();
        config = psx_config();
        // Without a BIOS requirement the prepare step is number 2; tests that need the BIOS step
        // set this again.
        config.bios_required = 0;
        config.title = "Test Game";
        disc = dir + "/game.cue";
        write_text(disc, "FILE \"game.bin\" BINARY\n");
    }
    void TearDown() override {
        // Release comes before the wait: when a failed assertion ends a test early, its job may
        // still be held, and the wait would last until hold() gives up.
        s_release = true;
        launcher_jobs_wait();
    }
    // Frames until the job is over (bounded).
    void finish_job(FrameHarness &h, LauncherModel *m) {
        // The click must already have set job_running, or the loop ends at once and the checks run
        // too early. Frames are drawn between the waits so that the model can take up the job's
        // result.
        s_release = true;
        for (int i = 0; i < 2000 && m->job_running; i++) {
            h.frames(1);
            if (m->job_running) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // A failed assertion here leaves only this helper, not the calling test, and keeps the
        // release set so that the job can still end.
        ASSERT_EQ(m->job_running, 0);
        // Only now, with the job over, is the release withdrawn, so that the next job in the same
        // test holds again.
        s_release = false;
        h.frames(3);
    }
    // Frames until the job's progress has arrived.
    void await_progress(FrameHarness &h, LauncherModel *m) {
        // A negative job_progress means nothing has been reported yet. Running out of rounds is
        // not a failure here, so callers check job_running themselves.
        for (int i = 0; i < 2000 && m->job_progress < 0; i++) {
            h.frames(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        h.frames(2);
    }
    std::string dir, disc;
    MirelLauncherCConfig config;
    MirelLauncherCSettings settings = host_settings();
    LauncherTheme theme = launcher_theme_for_system("psx");
};

}  // namespace

TEST_F(WizardJobsTest, BuildToolsPageThroughAFailingAndAGoodJob) {
    // Stands in for the desktop programs the launcher starts. Each run is recorded as the
    // program's name and its arguments joined by "|".
    FakePrograms programs(dir);
    config.toolchain_offered = 1;
    config.toolchain_present = toolchain_absent;
    config.toolchain_ensure = ensure;
    auto m = make_model(&settings, &config);
    ASSERT_EQ(m->setup_open, 1);
    FrameHarness h(m.get(), theme);
    h.frames(4);
    ASSERT_TRUE(h.shows("Build tools"));
    EXPECT_TRUE(h.shows("Test Game builds game sources on your machine."));
    EXPECT_FALSE(h.shows("Setup required"));
    EXPECT_FALSE(h.shows("Toolchain zip")) << "automatic download is ticked at start";

    // The project link opens in the browser, its address as tooltip.
    ASSERT_TRUE(h.hover("Brannock/ostrel-toolchains"));
    EXPECT_EQ(h.tooltip(), "https://github.com/Brannock/ostrel-toolchains");
    ASSERT_TRUE(h.click("Brannock/ostrel-toolchains"));
    // Exactly one run also shows that hovering over the link started nothing.
    ASSERT_EQ(programs.runs().size(), 1u);
    EXPECT_EQ(programs.runs()[0], "xdg-open|https://github.com/Brannock/ostrel-toolchains");

    // Unticked: the zip row; "Next" waits for a zip.
    ASSERT_TRUE(h.click("Download portable toolchain automatically"));
    EXPECT_EQ(m->toolchain_auto_download, 0);
    ASSERT_TRUE(h.shows("Toolchain zip"));
    EXPECT_TRUE(h.shows("(none selected)"));
    ASSERT_TRUE(h.click("Open ostrel-toolchains releases"));
    EXPECT_EQ(programs.runs().back(), "xdg-open|https://github.com/Brannock/ostrel-toolchains/releases");
    ASSERT_TRUE(h.hover("Next"));
    EXPECT_EQ(h.tooltip(), "Enable automatic download or select a toolchain zip");
    // click() returns true even for the disabled button, so the empty call list below is what
    // proves that nothing ran.
    ASSERT_TRUE(h.click("Next"));
    EXPECT_TRUE(s_calls.empty()) << "disabled";

    const std::string zip = dir + "/cmake-clang-v1-linux.zip";
    write_text(zip, "PK");
    // The answer must be in place before the click, because the picker runs as part of it.
    programs.answer(zip);
    ASSERT_TRUE(h.click("Browse zip"));
    EXPECT_STREQ(m->toolchain_zip, zip.c_str());
    EXPECT_EQ(programs.runs().back(), "zenity|--file-selection|--title=Select cmake-clang-v1 toolchain zip|"
                                      "--file-filter=Toolchain zip archives | *.zip *.ZIP");

    // Next: the host's job runs under the progress modal.
    ASSERT_TRUE(h.click("Next"));
    await_progress(h, m.get());
    ASSERT_EQ(m->job_running, 1);
    EXPECT_TRUE(FrameHarness::popup_open("Setup progress"));
    EXPECT_TRUE(h.shows("Installing build tools"));
    EXPECT_TRUE(h.shows("Please wait"));
    EXPECT_TRUE(h.shows("Unpacking clang"));
    EXPECT_FALSE(h.shows("Build tools")) << "the wizard gave way";
    EXPECT_FLOAT_EQ(m->job_progress, 0.4f);
    // The modal cannot be dismissed.
    h.press(ImGuiKey_Escape);
    EXPECT_TRUE(FrameHarness::popup_open("Setup progress"));

    finish_job(h, m.get());
    ASSERT_EQ(s_calls.size(), 1u);
    // Mode 0 goes with the unticked checkbox and carries the picked zip's path.
    EXPECT_EQ(s_calls[0], "ensure:0:" + zip);
    EXPECT_TRUE(h.shows("Build tools")) << "back on the page after a failure";
    EXPECT_TRUE(h.shows("Toolchain zip is damaged."));
    // The flag stays 0 after a failure, which keeps the wizard on the tools page for another try.
    EXPECT_EQ(m->toolchain_step_done, 0);

    // Ticking automatic download clears the error; the second job succeeds.
    ASSERT_TRUE(h.click("Download portable toolchain automatically"));
    EXPECT_FALSE(h.shows("Toolchain zip is damaged."));
    s_succeed = true;
    ASSERT_TRUE(h.click("Next"));
    finish_job(h, m.get());
    // A zip was picked earlier, but with automatic download ticked the host gets mode 1 and a null
    // path instead.
    EXPECT_EQ(s_calls.back(), "ensure:1:(null)");
    ASSERT_TRUE(h.shows("Setup required"));
    EXPECT_TRUE(h.shows("Build tools ready"));

    // "Back" returns to the tools page.
    ASSERT_TRUE(h.click("Back"));
    // Going back clears the flag although the last job succeeded; without that the tools page
    // would be skipped.
    EXPECT_EQ(m->toolchain_step_done, 0);
    EXPECT_TRUE(h.shows("Build tools"));
    ASSERT_TRUE(h.click("Quit"));
    EXPECT_EQ(m->result, LAUNCHER_MODEL_QUIT);
}

TEST_F(WizardJobsTest, PrepareStepProgressAndError) {
    config.prepare_disc_progress = prepare;
    config.prepare_in_wizard = 1;
    // Opens the wizard even when no requirement is missing.
    config.force_setup = 1;
    auto none = make_model(&settings, &config);
    {
        // The inner block ends this harness before the second one is created for the model with a
        // disc.
        FrameHarness h(none.get(), theme);
        h.frames(4);
        ASSERT_TRUE(h.shows("2. Generate from disc"));
        EXPECT_FALSE(h.shows_word("Back")) << "no toolchain offered";
        ASSERT_TRUE(h.hover("Prepare disc"));
        EXPECT_EQ(h.tooltip(), "Select a verified Disc first");
        ASSERT_TRUE(h.click("Prepare disc"));
        EXPECT_TRUE(s_calls.empty()) << "disabled without a disc";
    }

    // The disc is passed in from the start, so the button that was disabled above now starts the
    // job.
    auto m = make_model(&settings, &config, disc.c_str());
    ASSERT_EQ(m->setup_open, 1);
    FrameHarness h(m.get(), theme);
    h.frames(4);
    ASSERT_TRUE(h.click("Prepare disc"));
    await_progress(h, m.get());
    ASSERT_EQ(m->job_running, 1);
    EXPECT_TRUE(h.shows("Setup")) << "no job title nor label: the modal's heading";
    EXPECT_TRUE(h.shows("Converting track 1 of 2"));
    EXPECT_TRUE(h.shows("Please wait"));
    EXPECT_FALSE(h.shows("Generate from disc"));
    finish_job(h, m.get());
    ASSERT_EQ(s_calls.size(), 1u);
    EXPECT_EQ(s_calls[0], "prepare:" + disc);
    // s_succeed is still false from SetUp(), so the fake's failure text must reach the page.
    EXPECT_TRUE(h.shows("Track 2 could not be read."));
    EXPECT_TRUE(h.shows("Generate from disc")) << "the page is back";
}

// Without prepare_in_wizard the button works with no disc selected: it opens the file picker and
// passes the chosen path straight to the job.
TEST_F(WizardJobsTest, PrepareWithoutTheWizardFlagPicksTheDisc) {
    FakePrograms programs(dir);
    config.prepare_disc_progress = prepare;
    config.force_setup = 1;
    auto m = make_model(&settings, &config);
    FrameHarness h(m.get(), theme);
    h.frames(4);
    // Cancelled: nothing starts.
    ASSERT_TRUE(h.click("Prepare disc"));
    EXPECT_TRUE(s_calls.empty());
    programs.answer(disc);
    s_succeed = true;
    ASSERT_TRUE(h.click("Prepare disc"));
    EXPECT_EQ(programs.runs().back(),
              "zenity|--file-selection|--title=Select disc (.cue preferred; .iso OK)|--file-filter=PlayStation disc "
              "(.cue .iso .bin .img .car) | *.cue *.CUE *.iso *.ISO *.bin *.BIN *.img *.IMG *.car *.CAR *");
    finish_job(h, m.get());
    ASSERT_EQ(s_calls.size(), 1u);
    EXPECT_EQ(s_calls[0], "prepare:" + disc);
    EXPECT_TRUE(h.shows("Disc ready."));
}

TEST_F(WizardJobsTest, PrepareStepTexts) {
    struct Row {
        const char *system_name;
        int bios_required;
        const char *step_title, *description, *label;
        bool rebuild_after;
        const char *heading, *help, *button;
    };
    // Null fields take the system's default texts. The step number follows bios_required: 0 gives
    // "2." and 1 gives "3.", so the last row's title "Unpack" is shown as "3. Unpack".
    const Row rows[] = {
        {"PLAYSTATION", 0, nullptr, nullptr, nullptr, false, "2. Generate from disc", "Uses the selected .cue",
         "Prepare disc"},
        {"PLAYSTATION", 1, nullptr, "Own words.", nullptr, true, "3. Generate from disc", "Own words.",
         "Generate & rebuild"},
        {"Sega Saturn", 0, nullptr, nullptr, nullptr, false, "2. Convert raw dump (optional)", "raw dump that this",
         "Convert raw dump"},
        {"Sega Saturn", 1, "Unpack", nullptr, "Unpack now", false, "3. Unpack", "raw dump that this", "Unpack now"},
    };
    for (const Row &r : rows) {
        // The config is shared by all rows, so every field a row varies is set again, and a null
        // clears the previous row's text.
        config.system_name = r.system_name;
        config.bios_required = r.bios_required;
        config.prepare_disc_progress = prepare;
        config.prepare_step_title = r.step_title;
        config.prepare_description = r.description;
        config.prepare_label = r.label;
        config.rebuild_after_prepare = r.rebuild_after;
        // The rebuild hook only has to be non-null to change the button's text; no button is
        // clicked here, so the fake is not called.
        config.rebuild = r.rebuild_after ? prepare : nullptr;
        config.force_setup = 1;
        auto m = make_model(&settings, &config);
        FrameHarness h(m.get(), theme);
        h.frames(4);
        EXPECT_TRUE(h.shows(r.heading)) << r.heading;
        EXPECT_TRUE(h.shows(r.help)) << r.heading;
        EXPECT_TRUE(h.shows(r.button)) << r.heading;
    }
}

TEST_F(WizardJobsTest, ProgressStatusColour) {
    // A status that warns is drawn in the warning colour, any other in the accent.
    config.prepare_disc_progress = prepare;
    auto m = make_model(&settings, &config);
    // The match depends on case: "WARNING", "Do not" and "DO NOT" warn, while "warning" in lower
    // case does not.
    const struct {
        const char *status;
        bool warns;
    } rows[] = {{"WARNING: low disk space", true}, {"Copying. Do not close the window", true},
                {"DO NOT unplug", true}, {"Copying files", false}, {"warning in lower case", false}};
    for (const auto &r : rows) {
        // No job is started; setting the model's fields by hand is enough to have the modal drawn
        // with this status.
        m->job_running = 1;
        launcher_copy_text(m->job_status, r.status);
        FrameHarness h(m.get(), theme);
        h.frames(3);
        ASSERT_TRUE(h.shows(r.status)) << r.status;
        // The colour of the status text's glyphs.
        const ImU32 want = theme_color(r.warns ? theme.warning : theme.accent);
        const auto at = h.ui.find(r.status);
        bool seen = false;
        // ImGui keeps this data valid only until the next frame begins, so it is read right after
        // the last one.
        const ImDrawData *dd = ImGui::GetDrawData();
        // One vertex within 12 pixels across and 20 down of the text's position, with exactly the
        // wanted colour, is enough.
        for (int l = 0; l < dd->CmdListsCount && !seen; ++l)
            for (const ImDrawVert &v : dd->CmdLists[l]->VtxBuffer)
                if (std::fabs(v.pos.y - at.y) < 20 && std::fabs(v.pos.x - at.x) < 12 && v.col == want) seen = true;
        EXPECT_TRUE(seen) << r.status;
        m->job_running = 0;
    }
}

TEST_F(WizardJobsTest, LinksOpenOnlyWebAddresses) {
    FakePrograms programs(dir);
    // Only http and https pass, in upper or lower case. A line break refuses an otherwise good
    // address, and "--help" must not reach the program, which would read it as an option. A space
    // is allowed because the address travels as a single argument.
    const struct {
        const char *url;
        bool opened;
    } rows[] = {{"https://example.org/a b", true},
                {"http://example.org/", true},
                {"file:///etc/passwd", false},
                {"--help", false},
                {"javascript:alert(1)", false},
                {"https://example.org/\nsecond", false},
                {"HTTPS://EXAMPLE.ORG/", true},
                {"", false}};
    for (const auto &r : rows) {
        // Forgets the previous row's runs, so the count below belongs to this address alone.
        programs.clear();
        EXPECT_EQ(launcher_open_url(r.url), r.opened ? 1 : 0) << r.url;
        const std::vector<std::string> runs = programs.runs();
        if (r.opened) {
            ASSERT_EQ(runs.size(), 1u) << r.url;
            EXPECT_EQ(runs[0], std::string("xdg-open|") + r.url) << "one argument, as given";
        } else {
            // A refused address must not only return 0 but also start no program.
            EXPECT_TRUE(runs.empty()) << r.url;
        }
    }
    // A null address is refused in the same way as an empty one.
    EXPECT_EQ(launcher_open_url(nullptr), 0);
}
