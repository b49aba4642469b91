// The whole program in a real window, in a private Xvfb server: the play demo
// booted from the disc boot ROM and its disc image, with SDL's disk audio
// driver. Read back from the X server: the frame the renderer drew (OpenGL, the
// default), pillarboxed in a 16:9 window; colours are compared at the 5 bits a
// channel both renderers' pictures share. Typed into the window: pad 1's buttons, the
// save-state hotkeys and Select, which ends the demo. Checked afterwards: what
// the guest reported, the memory card, the tone in the audio file, and that
// closing the window ends the run with code 0 and its exit origin.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "gpu/color_lut.h"
#include "program_fixture.h"
#include "support/guest_fixture.h"
#include "support/tone_pitch.h"
#include "support/vram_scene.h"
#include "support/x11_session.h"

using namespace program_test;

namespace {

constexpr const char *k_title = "Play Demo Test";
constexpr u16 k_background = 1 | 2 << 5 | 4 << 10;  // the demo's clear colour (8, 16, 32) in VRAM

fs::path scratch() { return fs::path(test_scratch_dir()); }

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool has(const ProcessResult &r, const std::string &text) { return r.output.find(text) != std::string::npos; }

// The same colour at 5 bits a channel.
bool same5(u32 a, u32 b) { return (a & 0xF8F8F8u) == (b & 0xF8F8F8u); }

class ProgramWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!x11::start_server(&why)) GTEST_SKIP() << "no X server for a real window: " << why;
        if (!guest_execution_available(&why)) GTEST_SKIP() << "guest execution unavailable: " << why;
        dir = scratch();
        write_text((dir / "settings.toml").string(), "[video]\naspect_ratio = \"16:9\"\nwindow_width = 854\n");
    }
    void TearDown() override {
        if (proc.pid > 0) {
            kill_tolvane(proc);
            wait_tolvane(proc);
        }
    }

    // Starts the demo in its window, as ./run.sh does (no game.toml), and waits
    // until the guest's first frames are on the screen. A box the program puts
    // up on the way is closed as the player would, and counted.
    void start_demo(const std::vector<std::string> &extra_args = {"--memcard-dir", "cards"}) {
        std::vector<std::string> args = {"--no-launcher", "--bios", guest_program_path("disc_boot", "rom"),
                                         "--disc", guest_program_path("playdemo", "cue"), "--window-title", k_title};
        args.insert(args.end(), extra_args.begin(), extra_args.end());
        std::vector<std::string> env = {"DISPLAY=" + x11::display_name(), "SDL_VIDEODRIVER=x11",
                                        "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + (dir / "audio.raw").string()};
        proc = start_tolvane(dir, args, env);
        for (int waited = 0; !win && waited < 30000; waited += 50) {
            close_dialogs();
            win = x11::find_window(k_title);
            if (!win) pause_ms(50);
        }
        ASSERT_NE(win, 0u) << "the game window never appeared\n" << stop();
        // The program may replace its first window (a renderer that cannot be
        // had is given up with its window): the title is looked up again.
        for (int i = 0; i < 200 && !frame_drawn(); i++) {
            close_dialogs();
            pause_ms(50);
            if (const x11::Window now = x11::find_window(k_title)) win = now;
        }
        ASSERT_TRUE(frame_drawn()) << "no frame of the demo reached the window (" << w << " x " << h << ", "
                                   << std::hex << (px.empty() ? 0u : at(std::min(w - 1, wx(4)), std::min(h - 1, wy(100))))
                                   << ")\n"
                                   << stop();
    }

    // Closes every message box of the program that is up; remembers which (a
    // box still up at the next look is the same box).
    void close_dialogs() {
        for (const char *caption : k_dialogs)
            if (const x11::Window box = x11::find_window(caption)) {
                x11::close_window(box);
                if (std::find(boxes.begin(), boxes.end(), box) == boxes.end()) {
                    boxes.push_back(box);
                    dialogs_seen.push_back(caption);
                }
            }
    }

    // Ends the program early; its output.
    std::string stop() {
        kill_tolvane(proc);
        return wait_tolvane(proc).output;
    }

    // The window's pixels, and where the 320 x 240 display lies in them.
    bool grab() { return x11::window_image(win, &w, &h, &px); }
    u32 at(int x, int y) const { return px[(size_t)y * (size_t)w + (size_t)x]; }
    // 854 x 480 window, 853 logical units: the 640-unit frame starts at 106.
    static int wx(int fx) { return 106 + 2 * fx; }
    static int wy(int fy) { return 2 * fy; }
    bool frame_drawn() { return grab() && w == 854 && h == 480 && same5(at(wx(4), wy(100)), color_lut_argb555(k_background)); }

    // Select ends the demo: held until it has, as a pad button is read once a
    // frame. The run then ends as a completed one.
    void end_demo_on_select(ProcessResult *r) {
        x11::key(win, "Shift_R", true);
        const bool ended = tolvane_ended_within(proc, 30000);
        x11::key(win, "Shift_R", false);
        ASSERT_TRUE(ended) << "the demo did not end on Select\n" << stop();
        *r = wait_tolvane(proc);
        ASSERT_EQ(r->exit_code, 0) << r->output;
        EXPECT_TRUE(has(*r, "tolvane runtime: execution completed, PC=0x00000000")) << r->output;
    }

    void tap(const char *keysym, int hold_ms = 100) {
        x11::key(win, keysym, true);
        pause_ms(hold_ms);
        x11::key(win, keysym, false);
        pause_ms(100);
    }

    static constexpr const char *k_dialogs[] = {"BIOS Warning", "Disc Image Warning", "Disc Image Not Found",
                                                "Memory card not available", "Settings file ignored"};
    std::vector<std::string> dialogs_seen;
    std::vector<x11::Window> boxes;
    fs::path dir;
    RunningProgram proc;
    x11::Window win = 0;
    int w = 0, h = 0;
    std::vector<u32> px;
};

}  // namespace

TEST_F(ProgramWindowTest, TheDemoIsShownPillarboxedAndClosingTheWindowEndsTheRun) {
    ASSERT_NO_FATAL_FAILURE(start_demo());
    EXPECT_TRUE(dialogs_seen.empty()) << "the demo's own boot ROM and disc earn no warning: " << dialogs_seen[0];
    ASSERT_TRUE(grab());
    for (int y = 0; y < h; y += 7) {
        ASSERT_EQ(at(3, y), 0xFF000000u) << "left bar, row " << y;
        ASSERT_EQ(at(w - 4, y), 0xFF000000u) << "right bar, row " << y;
    }
    int drawn = 0, background = 0;
    for (int y = wy(0); y < wy(240); y++)
        for (int x = wx(0); x < wx(320); x++) (same5(at(x, y), color_lut_argb555(k_background)) ? background : drawn)++;
    EXPECT_GT(background, 100000) << "the cleared screen";
    EXPECT_GT(drawn, 2000) << "the square, the triangle and the sprite";

    ASSERT_TRUE(x11::close_window(win));
    const ProcessResult r = wait_tolvane(proc);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_FALSE(has(r, "execution completed")) << "the run ends inside the guest, at the frame";
    EXPECT_NE(file_text(dir / "psx_last_run_report.json").find("\"exit_origin\": \"sdl_window_close\""),
              std::string::npos)
        << file_text(dir / "psx_last_run_report.json");
}

// The demo as the README runs it: no game.toml, so no game entry address, and
// the save-state hotkeys still save and load.
TEST_F(ProgramWindowTest, KeysMovePadOneHotkeysSaveAndLoadAndTheToneIsRecorded) {
    ASSERT_NO_FATAL_FAILURE(start_demo());

    x11::key(win, "Right", true);  // the square moves right while it is held
    pause_ms(600);
    x11::key(win, "Right", false);
    tap("x", 300);  // cross: the other colours
    x11::key(win, "Shift_L", true);
    tap("F1");  // save to slot 0
    x11::key(win, "Shift_L", false);
    pause_ms(300);
    // "Saved to slot 1" over the top left of the picture, one note pixel a 2 x 2
    // block: its dark border 4 note pixels in, its light letters inside.
    ASSERT_TRUE(grab());
    EXPECT_EQ(at(wx(4) + 1, wy(4) + 1), 0xFF202020u) << "the note's box";
    int ink = 0;
    for (int y = wy(6); y < wy(13); y++)
        for (int x = wx(6); x < wx(6 + 15 * 6); x++) ink += at(x, y) == 0xFFF0F0F0u;
    EXPECT_GT(ink, 200) << "the note's letters";
    x11::key(win, "Left", true);  // back left a little ...
    pause_ms(300);
    x11::key(win, "Left", false);
    tap("F1");  // ... and undone by loading slot 0
    pause_ms(300);
    ProcessResult r;
    ASSERT_NO_FATAL_FAILURE(end_demo_on_select(&r));
    EXPECT_TRUE(has(r, "savestate: SAVED slot 0")) << r.output;
    EXPECT_TRUE(has(r, "savestate: LOADED slot 0")) << r.output;
    EXPECT_FALSE(has(r, "savestate: not configured")) << r.output;
    EXPECT_TRUE(fs::exists(dir / "cards" / "state_00000000_slot00.pst")) << "kept with the cards";
    const std::vector<u32> box = exit_trace_mailbox(dir / "psx_cps_exit_trace.json");
    ASSERT_EQ(box.size(), 40u);
    EXPECT_EQ(box[0], 0x53525654u);
    EXPECT_EQ(box[1], 0u);
    const u32 *values = &box[4];
    // How far the square got depends on how many frames the host managed while
    // a key was held; that the load put the guest back in time is shown by its
    // own vblank count below.
    EXPECT_GT((i32)values[4], 0) << "moved right";
    EXPECT_GE(values[10], 2u) << "button presses the guest saw";
    EXPECT_EQ(values[5], 1u) << "card 1 written";
    EXPECT_EQ(values[7], (u32)'G');
    EXPECT_EQ(values[8], 1u) << "tone keyed on";
    const std::string report = file_text(dir / "psx_last_run_report.json");
    const size_t at_frame = report.find("\"frame\":");
    ASSERT_NE(at_frame, std::string::npos) << report;
    const u64 host_frames = std::stoull(report.substr(at_frame + 8));
    EXPECT_GE(host_frames, (u64)values[1] + 10) << "the load took the guest back by the frames since the save";

    const std::vector<u8> card = read_binary_file((dir / "cards" / "card1.mcd").string());
    ASSERT_EQ(card.size(), 131072u);
    EXPECT_EQ(std::string(card.begin() + 64 * 128, card.begin() + 64 * 128 + 17), "TOLVANE PLAY DEMO");

    // The tone: 441 Hz read at 44,100 Hz, in both channels. The load puts the
    // voice back to its phase at the save, and a busy host may leave a gap, so
    // the pitch is read from the usual distance between rising zero crossings.
    const std::vector<u8> raw = read_binary_file((dir / "audio.raw").string());
    std::vector<i16> pcm(raw.size() / 2);
    std::memcpy(pcm.data(), raw.data(), pcm.size() * 2);
    const size_t frames = pcm.size() / 2;
    for (size_t i = 1; i < frames; i++) ASSERT_EQ(pcm[2 * i], pcm[2 * i + 1]) << "frame " << i;
    const TonePitch tone = tone_pitch(pcm.data(), frames);
    ASSERT_GT(tone.periods, 200u) << "too little of the tone reached the file";
    EXPECT_NEAR(tone.median_period, 100, 1) << "frames per cycle of a 441 Hz tone";
}

// Ctrl+R resets the console: the demo boots again from the BIOS and draws its
// frames, and the run then ends as usual.
TEST_F(ProgramWindowTest, CtrlRResetsTheConsoleAndTheDemoBootsAgain) {
    ASSERT_NO_FATAL_FAILURE(start_demo());
    pause_ms(500);
    x11::key(win, "Control_L", true);
    tap("r");
    x11::key(win, "Control_L", false);
    pause_ms(1000);
    bool drawn = false;
    for (int i = 0; i < 200 && !(drawn = frame_drawn()); i++) pause_ms(50);
    EXPECT_TRUE(drawn) << "no frame after the reset";
    ProcessResult r;
    ASSERT_NO_FATAL_FAILURE(end_demo_on_select(&r));
    EXPECT_TRUE(has(r, "tolvane: reset: the console restarts at the BIOS reset vector")) << r.output;
    const std::vector<u32> box = exit_trace_mailbox(dir / "psx_cps_exit_trace.json");
    ASSERT_EQ(box.size(), 40u);
    EXPECT_EQ(box[0], 0x53525654u);
    EXPECT_EQ(box[1], 0u) << "the demo after the reset passed";
}

TEST_F(ProgramWindowTest, TheDemoEndsByItselfWithoutADialog) {
    ASSERT_NO_FATAL_FAILURE(start_demo());
    // Without pad input the demo ends after 600 frames, about ten seconds.
    bool ended = false;
    for (int waited = 0; !ended && waited < 60000; waited += 100) {
        close_dialogs();
        ended = tolvane_ended_within(proc, 100);
    }
    ASSERT_TRUE(ended) << "the demo did not end by itself\n" << stop();
    const ProcessResult r = wait_tolvane(proc);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(dialogs_seen.empty()) << dialogs_seen[0] << "\n" << r.output;
    EXPECT_TRUE(has(r, "tolvane: BIOS image is the demo boot ROM this build made (CRC32 ")) << r.output;
    EXPECT_FALSE(has(r, "BIOS Warning")) << r.output;
    EXPECT_TRUE(has(r, "tolvane runtime: execution completed, PC=0x00000000")) << r.output;
    const std::vector<u32> box = exit_trace_mailbox(dir / "psx_cps_exit_trace.json");
    ASSERT_EQ(box.size(), 40u);
    EXPECT_EQ(box[4 + 0], 600u) << "frames drawn";
    EXPECT_EQ(box[4 + 10], 0u) << "no button presses";
}

// The demo with the game.toml made beside its disc: 16:9 with the GTE's game
// rule. Native-wide, the margins beside the 4:3 picture are drawn (the demo's
// fill reaches them) and the square, facing the viewer, is as wide as it is
// tall in the middle of the window; a 16-pixel sprite is 16 pixels of the
// 426-wide picture. With native_wide = false the GTE compresses X and the
// picture is stretched over the window: the square keeps its shape and place,
// and the sprite (not narrowed) comes out wider.
TEST_F(ProgramWindowTest, AtSixteenByNineTheDemoPlaysNativeWideOrGteStretched) {
    const std::string made = file_text(guest_program_path("playdemo_wide", "toml"));
    ASSERT_NE(made.find("native_wide = true"), std::string::npos) << made;
    for (const bool native : {true, false}) {
        SCOPED_TRACE(native ? "native-wide" : "GTE-stretched");
        std::string text = made;
        if (!native) text.replace(text.find("native_wide = true"), 18, "native_wide = false");
        write_text((dir / "game.toml").string(), text);
        ASSERT_NO_FATAL_FAILURE(start_demo({"--memcard-dir", "cards", "--game", (dir / "game.toml").string()}));
        const u32 background = color_lut_argb555(k_background);
        auto is_background = [&](int x, int y) { return same5(at(x, y), background); };
        // The layer engages at game entry: until then the frame is pillarboxed.
        bool engaged = false;
        for (int i = 0; i < 200 && !engaged; i++) {
            engaged = grab() && w == 854 && h == 480 && is_background(2, 240) && is_background(w - 3, 240);
            if (!engaged) pause_ms(50);
        }
        ASSERT_TRUE(engaged) << "the margins were never drawn\n" << stop();
        pause_ms(200);
        ASSERT_TRUE(grab());
        argb_write_png((dir / (native ? "native_wide.png" : "stretched.png")).string(), w, h, px);
        // The square: what is not background on the middle row, and in the
        // middle column between the sprite's rows and the Gouraud triangle's.
        int left = w, right = -1, top = h, bottom = -1;
        // (The window's last column may lie outside the 853-unit picture.)
        for (int x = 4; x < w - 4; x++)
            if (!is_background(x, 240)) left = std::min(left, x), right = std::max(right, x);
        ASSERT_GE(right, left) << "no square on the middle row";
        const int cx = (left + right) / 2;
        for (int y = 80; y < 380; y++)
            if (!is_background(cx, y)) top = std::min(top, y), bottom = std::max(bottom, y);
        ASSERT_GE(bottom, top);
        const int sw = right - left + 1, sh = bottom - top + 1;
        EXPECT_NEAR(sw, 192, 6) << "96 pixels of the square's 426 or 72 of 320, over 853 units";
        EXPECT_NEAR(sh, 192, 6);
        EXPECT_NEAR(sw, sh, 6) << "undistorted";
        EXPECT_NEAR(left + right, w - 1, 8) << "centred";
        EXPECT_NEAR(top + bottom, h - 1, 8);
        // The sprite (rows 16 to 31 of the picture), somewhere on row 24.
        int run = 0, longest = 0;
        for (int x = 4; x < w - 4; x++) {
            run = is_background(x, 48) ? 0 : run + 1;
            longest = std::max(longest, run);
        }
        if (native) EXPECT_NEAR(longest, 32, 3) << "16 of 426 over 853 units";
        else EXPECT_NEAR(longest, 43, 3) << "16 of 320 over 853 units";
        const std::string out = stop();
        EXPECT_TRUE(has(ProcessResult{0, out}, native ? "native-wide, present 1:1" : "GTE X-squash + stretched present"))
            << out;
        proc = RunningProgram{};
        win = 0;
    }
}

// A card that cannot be created is told to the player in a box, not only on
// standard error, and the game goes on without it.
TEST_F(ProgramWindowTest, ACardThatCannotBeCreatedIsShownInABox) {
    write_text((dir / "settings.toml").string(), "[video]\naspect_ratio = \"16:9\"\nwindow_width = 854\n[memcard]\n"
                                                    "dir = \"cards\"\ncard2 = \"" +
                                                    (dir / "no-such-folder" / "card2.mcd").string() + "\"\n");
    ASSERT_NO_FATAL_FAILURE(start_demo({}));
    ASSERT_EQ(dialogs_seen, std::vector<std::string>{"Memory card not available"});
    const std::string out = stop();
    EXPECT_NE(out.find("tolvane: memory card 2: cannot create a new card: "), std::string::npos) << out;
    EXPECT_NE(out.find("tolvane: memory card 1: " + (dir / "cards" / "card1.mcd").string()), std::string::npos) << out;
}

namespace {

// The same boot ROM drawing the same scene on both renderers, in a window (the
// card pipeline comes up only with one), reads the same VRAM back through
// GPUREAD.
TEST(ProgramWindowRenderers, OpenGlAndSoftwareReadTheSameVram) {
    std::string why;
    if (!x11::start_server(&why)) GTEST_SKIP() << "no X server for a real window: " << why;
    if (!guest_execution_available(&why)) GTEST_SKIP() << "guest execution unavailable: " << why;
    std::vector<u32> boxes[2];
    for (int side = 0; side < 2; ++side) {
        const char *renderer = side ? "opengl" : "software";
        const fs::path dir = scratch() / renderer;
        fs::create_directories(dir);
        std::vector<std::string> args = {"--no-launcher", "--bios", guest_program_path("vram_readback", "rom"),
                                         "--renderer", renderer, "--window-title", "VRAM Readback"};
        RunningProgram proc = start_tolvane(dir, args, {"DISPLAY=" + x11::display_name(), "SDL_VIDEODRIVER=x11",
                                                        "SDL_AUDIODRIVER=dummy"});
        for (int waited = 0; !tolvane_ended_within(proc, 50) && waited < 60000; waited += 50)
            if (const x11::Window box = x11::find_window("BIOS Warning")) x11::close_window(box);
        if (!tolvane_ended_within(proc, 0)) kill_tolvane(proc);
        const ProcessResult r = wait_tolvane(proc);
        ASSERT_EQ(r.exit_code, 0) << renderer << "\n" << r.output;
        if (side) {
            if (!has(r, "tolvane: GL GPU pipeline ready (internal scale 1x"))
                GTEST_SKIP() << "no OpenGL 3.3 pipeline on this display:\n" << r.output;
            EXPECT_TRUE(has(r, "tolvane: drawing with the OpenGL renderer\n")) << r.output;
        } else {
            EXPECT_FALSE(has(r, "GL GPU pipeline ready")) << r.output;
            EXPECT_TRUE(has(r, "tolvane: drawing with the software renderer\n")) << r.output;
        }
        boxes[side] = exit_trace_mailbox(dir / "psx_cps_exit_trace.json");
        ASSERT_EQ(boxes[side].size(), 40u) << renderer;
        EXPECT_EQ(boxes[side][0], 0x53525654u) << renderer;
        EXPECT_EQ(boxes[side][1], 0u) << renderer;
        EXPECT_EQ(boxes[side][4 + 32], 1024u * 512u / 2u) << renderer << ": words read through GPUREAD";
    }
    for (int band = 0; band < 32; ++band)
        EXPECT_EQ(boxes[0][4 + band], boxes[1][4 + band]) << "rows " << 16 * band << " to " << 16 * band + 15;
}

// A machine whose sound cannot open says so in one line and plays on silent:
// ALSA, the driver SDL falls back to, is given a configuration without any
// device, and its own messages stay out of the output.
TEST(ProgramWindowSound, NoSoundIsOneLine) {
    std::string why;
    if (!x11::start_server(&why)) GTEST_SKIP() << "no X server for a real window: " << why;
    if (!guest_execution_available(&why)) GTEST_SKIP() << "guest execution unavailable: " << why;
    const fs::path dir = scratch();
    write_text((dir / "no_devices.conf").string(), "");
    RunningProgram proc = start_tolvane(
        dir,
        {"--no-launcher", "--renderer", "software", "--bios", guest_program_path("vram_readback", "rom"), "--window-title",
         "No Sound"},
        {"DISPLAY=" + x11::display_name(), "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=alsa",
         "ALSA_CONFIG_PATH=" + (dir / "no_devices.conf").string()});
    for (int waited = 0; !tolvane_ended_within(proc, 50) && waited < 60000; waited += 50)
        if (const x11::Window box = x11::find_window("BIOS Warning")) x11::close_window(box);
    if (!tolvane_ended_within(proc, 0)) kill_tolvane(proc);
    const ProcessResult r = wait_tolvane(proc);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    size_t lines = 0;
    for (size_t at = 0; (at = r.output.find("tolvane: no sound: ", at)) != std::string::npos; ++at) ++lines;
    EXPECT_EQ(lines, 1u) << r.output;
    EXPECT_TRUE(has(r, "; the game runs silent\n")) << r.output;
    EXPECT_FALSE(has(r, "ALSA lib")) << r.output;
}

}  // namespace
