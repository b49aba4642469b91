// The per-vblank frame function, called directly as the GPU's vblank would call
// it, with SDL's dummy video and audio drivers: turbo-load and movie-skip
// sequences, the headless frame, hotkeys from injected key events (save-state
// slots with a save/load round trip, fullscreen, disc re-insert), game
// controllers coming and going, the audio mute around a movie skip, widescreen
// engagement at game start, a closed window ending the process, and the Reset
// hotkey resetting a guest machine that runs.
#include <gtest/gtest.h>

#include <SDL.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/bios_hle.h"
#include "core/boot_state.h"
#include "core/cpu_state.h"
#include "core/dma.h"
#include "core/frame_pacing.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/savestate.h"
#include "devices/audio_trace.h"
#include "devices/cdrom.h"
#include "devices/memcard.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "devices/spu_test_util.h"
#include "diag/crash_trace.h"
#include "diag/debug_server.h"
#include "exec/fntrace.h"
#include "frontend/frame.h"
#include "frontend/hotkeys.h"
#include "frontend/machine.h"
#include "frontend/quit_signal.h"
#include "frontend/screen_note.h"
#include "frontend/host.h"
#include "frontend/host_window.h"
#include "frontend/input_config.h"
#include "frontend/pad_input.h"
#include "frontend/sdl_audio.h"
#include "gpu/gpu.h"
#include "gpu/mdec.h"
#include "support/disc_fixture.h"
#include "support/guest_fixture.h"
#include "support/guest_run.h"
#include "support/tone_pitch.h"
#include "support/work_dir.h"

namespace fs = std::filesystem;

namespace {

// A pacer clock that never sleeps and counts how often the pacer looked at it.
struct FakeClock {
    u64 now = 1;
    int reads = 0;
};
FakeClock g_clock;
u64 fake_counter(void *) {
    g_clock.reads++;
    return g_clock.now += 1000;
}
u64 fake_frequency(void *) { return 1000000; }
void fake_sleep(void *, u32 ms) { g_clock.now += (u64)ms * 1000; }
const FramePacerClock k_fake_clock = {fake_counter, fake_frequency, fake_sleep, nullptr};

u32 g_resumed_pc;
int g_resume_calls;
void record_resume(u32 pc) {
    g_resumed_pc = pc;
    g_resume_calls++;
}

class FrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        host_settings_publish(HostSettings{});
        sdl_audio_reset_for_tests();  // the pump's cycle baseline from whatever ran before
        g_ws_engaged = 1;
        g_mdec_decode_count = 0;  // else the first frame sees a movie advance
        g_auto_skip_fmv = 0;
        g_fmv_skip_no_xa = 0;
        frame_reset_for_tests();
        hotkeys_reset_for_tests();
        quit_signal_reset_for_tests();
        screen_note_reset_for_tests();
        savestate_take_outcome(nullptr);
        frame_pacer_set_clock(&k_fake_clock);
        g_clock = FakeClock{};
        g_headless = 0;
        g_low_latency_input = 0;
        sio_init();
        cdrom_init(nullptr);
        pad_input_set_any_input(0);
        g_players[0].device = PLAYER_DEVICE_NONE;
        g_players[1].device = PLAYER_DEVICE_NONE;
    }
    void TearDown() override {
        sdl_audio_close();
        pad_input_close_controllers();
        frame_pacer_set_clock(nullptr);
        host_settings_publish(HostSettings{});
        g_headless = 0;
        SDL_Quit();
        setenv("SDL_AUDIODRIVER", "dummy", 1);  // a test may have chosen the disk driver
        unsetenv("SDL_DISKAUDIOFILE");
    }

    // A machine whose save-state slots are configured in the working directory,
    // with a resume handler that records where the guest would go on.
    static CPUState &machine_with_slots() {
        test_machine_reset();
        spu_init();
        sio_init();
        savestate_reset_for_tests();
        boot_state_reset_for_tests();
        savestate_configure("", memory_get_bios_checksum(), 0x80010000u);
        savestate_set_resume_handler(record_resume);
        g_resumed_pc = 0;
        g_resume_calls = 0;
        static CPUState ctx;
        psx_cpu_state_init(&ctx);
        return ctx;
    }

    static void push_key(SDL_Keycode sym, Uint16 mod) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.state = SDL_PRESSED;
        e.key.keysym.sym = sym;
        e.key.keysym.scancode = SDL_GetScancodeFromKey(sym);
        e.key.keysym.mod = mod;
        ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
    }
};

}  // namespace

TEST_F(FrameTest, TurboLoadSequences) {
    struct Case {
        const char *name;
        int enabled;
        const char *loads;  // one character per frame: 'L' loading, '.' not
        const char *turbo;  // expected turbo-load state per frame
    };
    const Case cases[] = {
        {"three loading frames never turn it on", 1, "LLL.......", ".........."},
        {"the fourth turns it on for six frames past the load", 1, "LLLL........", "...1111111.."},
        {"a short gap inside the load keeps it on", 1, "LLLLL.LL....", "...111111111"},
        {"a long load counts on", 1, "LLLLLLLLLLLL.", "...1111111111"},
        {"switched off", 0, "LLLLLLLL", "........"},
    };
    for (const Case &c : cases) {
        frame_reset_for_tests();
        g_turbo_loads_enabled = c.enabled;
        std::string got;
        for (const char *p = c.loads; *p; p++) got += frame_turbo_load_step(*p == 'L') ? '1' : '.';
        EXPECT_EQ(got, c.turbo) << c.name;
    }
}

TEST_F(FrameTest, MovieSkipSequences) {
    struct Case {
        const char *name;
        int no_xa;
        u32 no_xa_hold;
        const char *frames;  // 'X' MDEC advanced with XA, 'A' advanced without, 'x' XA only, '.' nothing
        const char *skip;
    };
    const Case cases[] = {
        {"with XA: every decode and three frames after while XA streams", 0, 4, "XXXxxxxx", "111111.."},
        {"XA stops: no more skipping", 0, 4, "XX......", "11......"},
        {"no XA and the no-XA rule off: never", 0, 4, "AAAA....", "........"},
        {"no XA, rule on: held for the configured frames", 1, 4, "AA......", "11111..."},
        {"no XA, rule on, hold 0: never", 1, 0, "AA..", "...."},
    };
    for (const Case &c : cases) {
        frame_reset_for_tests();
        g_fmv_skip_no_xa = c.no_xa;
        g_fmv_skip_no_xa_hold = c.no_xa_hold;
        std::string got;
        for (const char *p = c.frames; *p; p++) {
            const bool advanced = *p == 'X' || *p == 'A', xa = *p == 'X' || *p == 'x';
            got += frame_movie_skip_step(advanced, xa) ? '1' : '.';
        }
        EXPECT_EQ(got, c.skip) << c.name;
    }
}

TEST_F(FrameTest, HeadlessFrameReleasesBothPadsReadsNoEventsAndNeverPaces) {
    g_headless = 1;
    sio_set_pad_state_slot(0, 0x1234);
    sio_set_pad_state_slot(1, 0x5678);
    push_key(SDLK_F1, KMOD_LSHIFT);
    const u64 before = s_frame_count;
    for (int i = 0; i < 5; i++) sdl_vblank_present();
    EXPECT_EQ(s_frame_count, before + 5);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF);
    EXPECT_EQ(sio_get_pad_buttons_slot(1), 0xFFFF);
    EXPECT_EQ(g_clock.reads, 0) << "a headless guest runs as fast as the host allows";
    EXPECT_EQ(SDL_PeepEvents(nullptr, 1, SDL_PEEKEVENT, SDL_KEYDOWN, SDL_KEYDOWN), 1) << "the queue is not read";
}

TEST_F(FrameTest, ShownFramesArePaced) {
    sdl_vblank_present();
    const int after_first = g_clock.reads;
    sdl_vblank_present();
    EXPECT_GT(after_first, 0);
    EXPECT_GT(g_clock.reads, after_first);
}

TEST_F(FrameTest, HotkeysAskForTheirSlots) {
    ScopedWorkDir wd;
    CPUState &ctx = machine_with_slots();
    struct Case {
        SDL_Keycode sym;
        Uint16 mod;
        const char *expected;  // what the machine core reports at its next check point
        const char *note;      // what the player then reads over the picture (slots as the keys number them)
    };
    const Case cases[] = {
        {SDLK_F1, KMOD_LSHIFT, "savestate: SAVED slot 0 ", "Saved to slot 1"},
        {SDLK_F12, KMOD_RSHIFT, "savestate: SAVED slot 11 ", "Saved to slot 12"},
        {SDLK_F3, KMOD_LCTRL | KMOD_LSHIFT, "savestate: SAVED slot 2 ", "Saved to slot 3"},
        {SDLK_F3, KMOD_LCTRL, "savestate: LOAD FAILED slot 2 ", "Slot 3: load failed"},
        {SDLK_F5, KMOD_NONE, "savestate: LOAD FAILED slot 4 ", "Slot 5: load failed"},
        {SDLK_F13, KMOD_LSHIFT, "", ""},
        {SDLK_F13, KMOD_NONE, "", ""},
        {SDLK_s, KMOD_LSHIFT, "", ""},
    };
    for (const Case &c : cases) {
        for (int slot = 0; slot < 12; slot++) {
            char name[64];
            savestate_slot_path((u32)slot, name, sizeof name);
            fs::remove(name);
        }
        push_key(c.sym, c.mod);
        sdl_vblank_present();
        testing::internal::CaptureStderr();
        savestate_poll(&ctx, 0xBFC00000u);
        savestate_wait_writes();
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.expected[0])
            EXPECT_EQ(err.rfind(c.expected, 0), 0u) << SDL_GetKeyName(c.sym) << " mod " << c.mod << ": " << err;
        else
            EXPECT_EQ(err, "") << SDL_GetKeyName(c.sym) << " mod " << c.mod;
        const u32 shown = screen_note_generation();
        sdl_vblank_present();
        if (c.note[0])
            EXPECT_EQ(screen_note_text(s_frame_count), c.note) << SDL_GetKeyName(c.sym) << " mod " << c.mod;
        else
            EXPECT_EQ(screen_note_generation(), shown) << SDL_GetKeyName(c.sym) << " mod " << c.mod << ": no note";
    }
    EXPECT_EQ(g_resume_calls, 0);
}

TEST_F(FrameTest, SaveAndLoadThroughHotkeysRoundTripTheMachine) {
    ScopedWorkDir wd;
    CPUState &ctx = machine_with_slots();
    u8 *ram = memory_get_ram_ptr();
    for (u32 i = 0; i < 4096; i++) ram[0x10000 + i] = (u8)(i * 7);
    ctx.gpr[8] = 0x12345678u;

    push_key(SDLK_F7, KMOD_LSHIFT);
    sdl_vblank_present();
    testing::internal::CaptureStderr();
    savestate_poll(&ctx, 0xBFC00000u);
    savestate_wait_writes();
    const std::string saved = testing::internal::GetCapturedStderr();
    ASSERT_NE(saved.find("savestate: SAVED slot 6"), std::string::npos) << saved;
    ASSERT_TRUE(fs::exists("state_80010000_slot06.pst"));

    std::memset(ram + 0x10000, 0xEE, 4096);
    ctx.gpr[8] = 0;
    push_key(SDLK_F7, KMOD_NONE);
    sdl_vblank_present();
    testing::internal::CaptureStderr();
    savestate_poll(&ctx, 0xBFC00004u);
    savestate_wait_writes();
    const std::string loaded = testing::internal::GetCapturedStderr();
    EXPECT_NE(loaded.find("savestate: LOADED slot 6"), std::string::npos) << loaded;
    ASSERT_EQ(g_resume_calls, 1);
    EXPECT_EQ(g_resumed_pc, 0xBFC00000u) << "the guest resumes where it saved";
    EXPECT_EQ(ctx.gpr[8], 0x12345678u);
    for (u32 i = 0; i < 4096; i++) ASSERT_EQ(ram[0x10000 + i], (u8)(i * 7)) << "RAM byte " << i;
}

TEST_F(FrameTest, FullscreenToggles) {
    SDL_Window *w = SDL_CreateWindow("t", 0, 0, 640, 480, 0);
    ASSERT_NE(w, nullptr) << SDL_GetError();
    sdl_window = w;
    auto fullscreen = [&] { return (SDL_GetWindowFlags(w) & SDL_WINDOW_FULLSCREEN) != 0; };
    struct Case {
        SDL_Keycode sym;
        Uint16 mod;
        bool toggles;
    };
    const Case cases[] = {
        {SDLK_RETURN, KMOD_LALT, true}, {SDLK_RETURN, KMOD_RALT, true},  {SDLK_f, KMOD_LCTRL, true},
        {SDLK_f, KMOD_RGUI, true},      {SDLK_RETURN, KMOD_NONE, false}, {SDLK_f, KMOD_LALT, false},
        {SDLK_f, KMOD_NONE, false},
    };
    for (const Case &c : cases) {
        const bool before = fullscreen();
        push_key(c.sym, c.mod);
        sdl_vblank_present();
        EXPECT_EQ(fullscreen(), c.toggles ? !before : before) << SDL_GetKeyName(c.sym) << " mod " << c.mod;
    }
    SDL_SetWindowFullscreen(w, SDL_WINDOW_FULLSCREEN);
    push_key(SDLK_RETURN, KMOD_LALT);
    sdl_vblank_present();
    EXPECT_FALSE(fullscreen()) << "exclusive fullscreen returns to a window too";
    sdl_window = nullptr;
    SDL_DestroyWindow(w);
}

TEST_F(FrameTest, CtrlCReinsertsTheDiscAndDoesNotEndTheProcess) {
    testing::internal::CaptureStdout();
    push_key(SDLK_c, KMOD_LCTRL);
    sdl_vblank_present();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[DEBUG] Forzando reinserci\xC3\xB3n de CD...\n");
    CdromDebugSnapshot snap;
    cdrom_debug_snapshot(&snap);
    EXPECT_EQ(snap.irq_flag, 3) << "INT3 with no response bytes";
    EXPECT_EQ(snap.response_count, 0);
    EXPECT_EQ(snap.status, 0x10) << "no image open: shell open";
}

TEST_F(FrameTest, ControllersComeAndGoThroughTheEventQueue) {
    set_default_controller_mapping();
    g_players[0].device = PLAYER_DEVICE_CONTROLLER;
    g_players[0].pad_mode = PAD_MODE_DIGITAL;
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.name = "Frame Pad";
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    ASSERT_GE(index, 0) << SDL_GetError();
    sdl_vblank_present();  // the added event opens it for player 1
    ASSERT_NE(g_players[0].controller, nullptr);
    SDL_Joystick *joy = SDL_GameControllerGetJoystick(g_players[0].controller);
    SDL_JoystickSetVirtualButton(joy, SDL_CONTROLLER_BUTTON_A, 1);
    sdl_vblank_present();
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF & ~0x4000) << "cross held";
    SDL_JoystickSetVirtualButton(joy, SDL_CONTROLLER_BUTTON_A, 0);
    sdl_vblank_present();
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF);

    SDL_JoystickDetachVirtual(index);
    sdl_vblank_present();  // the removed event closes it
    EXPECT_EQ(g_players[0].controller, nullptr);
    EXPECT_EQ(g_players[0].instance_id, -1);
}

TEST_F(FrameTest, MovieSkipMutesWithAFadedBurstAndUnmutesAfterTheHangover) {
    spu_init();
    spu_test::cd_passthrough();
    audio_trace_init();
    psx_cycle_count = 1000;
    ASSERT_EQ(sdl_audio_open(), 1) << SDL_GetError();
    SDL_PauseAudioDevice(sdl_audio_device, 1);
    std::vector<i16> level((size_t)44100 * 2 * 2, 10000);
    spu_cd_audio_push(level.data(), 44100 * 2);
    g_auto_skip_fmv = 1;
    g_fmv_skip_no_xa = 1;
    g_fmv_skip_no_xa_hold = 2;
    g_fmv_skip_total_table = 0;

    auto frame = [&](bool decode) {
        if (decode) g_mdec_decode_count++;
        psx_cycle_count += 564480;
        sdl_vblank_present();
    };
    auto stats = [] {
        AudioTraceStats s;
        audio_trace_get_stats(&s);
        return s;
    };
    frame(false);  // the pump's first call only sets its cycle baseline
    frame(false);
    const u64 pumps = stats().pump_calls;
    ASSERT_EQ(pumps, 1u);
    const int full = sdl_audio_buf[0];
    ASSERT_GT(full, 1000) << "the CD input plays";

    sdl_audio_fadein_left = AUDIO_FADE_FRAMES / 2;  // an unmute fade-in half done
    frame(true);                                    // the skip starts
    EXPECT_EQ(stats().mutes, 1u);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFF7) << "no per-movie table: Start held on pad 1";
    EXPECT_NEAR(sdl_audio_buf[0], full / 2, 2) << "the fade-out starts from the gain already reached";
    EXPECT_NEAR(sdl_audio_buf[2 * (AUDIO_FADE_FRAMES / 2)], full / 4, 2);
    EXPECT_LE(std::abs(sdl_audio_buf[2 * (AUDIO_FADE_FRAMES - 1)]), 3) << "and ends in silence";
    EXPECT_EQ(sdl_audio_fadein_left, 0);

    frame(false);  // still skipping (held), no pump
    for (int i = 0; i < 8; i++) frame(false);  // hangover
    EXPECT_EQ(stats().pump_calls, pumps) << "no pump while muted";
    EXPECT_EQ(stats().unmutes, 0u);
    frame(false);
    EXPECT_EQ(stats().unmutes, 1u);
    EXPECT_EQ(stats().pump_calls, pumps + 1) << "the unmuting frame pumps";
    EXPECT_EQ(g_audio_unmute_resync, 0) << "the pump re-based the underrun count";
    EXPECT_EQ(stats().mutes, 1u);
}

TEST_F(FrameTest, MovieSkipCutsTheGamesOwnMovieTotalShort) {
    test_machine_reset();
    g_auto_skip_fmv = 1;
    g_fmv_skip_total_table = 0x80001000u;
    g_fmv_skip_movie_id = 0x80000F00u;
    g_fmv_skip_end_total = 3;
    psx_write_byte(0x80000F00u, 5);
    psx_write_half(0x80001000u + 10, 900);
    sio_set_pad_state_slot(0, 0xFFFF);
    g_mdec_decode_count++;
    frame_movie_skip_step(false, false);  // nothing yet
    g_fmv_skip_no_xa = 1;
    sdl_vblank_present();
    EXPECT_EQ(psx_read_half(0x80001000u + 10), 3u) << "movie 5's frame total cut to the end total";
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF) << "Start is not pressed when the table is known";
}

TEST_F(FrameTest, WidescreenEngagesOnceTheGameHasStarted) {
    test_machine_reset();
    g_ws_engaged = 0;
    g_video_aspect_num = 16;
    g_video_aspect_den = 9;
    fntrace_set_game_range(0x80010000u);
    for (int i = 0; i < 3; i++) sdl_vblank_present();
    EXPECT_EQ(g_ws_engaged, 0) << "the BIOS intro stays 4:3";
    static CPUState ctx;
    psx_cpu_state_init(&ctx);
    fntrace_record(&ctx, 0x80010000u);
    ASSERT_TRUE(fntrace_is_game_started());
    sdl_vblank_present();
    EXPECT_EQ(g_ws_engaged, 1);

    // A console reset shows the BIOS at 4:3 again, until the game starts again.
    testing::internal::CaptureStdout();
    machine_reset(&ctx);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(fntrace_is_game_started());
    for (int i = 0; i < 3; i++) sdl_vblank_present();
    EXPECT_EQ(g_ws_engaged, 0) << "the BIOS intro after a reset stays 4:3";
    fntrace_record(&ctx, 0x80010000u);
    sdl_vblank_present();
    EXPECT_EQ(g_ws_engaged, 1);
}

// Closing the window ends the process at once with code 0, after the orderly
// shutdown, and the run report names the window as the exit's origin; events
// queued behind the close are not served.
TEST_F(FrameTest, ClosedWindowEndsTheProcessWithCodeZero) {
    ScopedWorkDir wd;
    const std::string dir = fs::current_path().string();
    EXPECT_EXIT(
        {
            psx_crash_trace_install_handlers();
            test_machine_reset();
            savestate_configure("", memory_get_bios_checksum(), 0x80010000u);
            SDL_Event quit{};
            quit.type = SDL_QUIT;
            SDL_PushEvent(&quit);
            push_key(SDLK_F1, KMOD_LSHIFT);
            sdl_vblank_present();
            std::fprintf(stderr, "the frame function returned\n");
            std::exit(3);
        },
        ::testing::ExitedWithCode(0), "");
    const std::string report = [&] {
        std::FILE *f = std::fopen((dir + "/psx_last_run_report.json").c_str(), "rb");
        std::string t;
        if (!f) return t;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) t.append(buf, n);
        std::fclose(f);
        return t;
    }();
    EXPECT_NE(report.find("\"exit_origin\": \"sdl_window_close\""), std::string::npos) << report;
}

// The output figures as the debug server reads them.
struct AudioOut {
    double fill = 0, correction = 0;
    u64 underruns = 0, overflows = 0;
};
AudioOut audio_out() {
    AudioOut a;
    int legacy = 0, rate = 0;
    psx_audio_out_stats(&a.fill, &a.underruns, &a.overflows, &a.correction, &legacy, &rate);
    return a;
}

// A guest frame by frame and a device that pulls exactly 44,100 frames a second
// of host time while the host is paced at 59.94 frames a second (the guest's
// 735 frames per frame fall 0.1 % short of that): from the priming at 180 ms the
// controller slows its reads by that much and holds the fill near its target
// (a proportional controller: the 0.1 % it corrects costs 5 % of the target,
// 9 ms).
TEST_F(FrameTest, FillSettlesNearItsTargetAtTheDevicesPace) {
    spu_init();
    spu_test::cd_passthrough();
    audio_trace_init();
    psx_cycle_count = 1000;
    ASSERT_EQ(sdl_audio_open(), 1) << SDL_GetError();
    SDL_PauseAudioDevice(sdl_audio_device, 1);  // this test is the device
    std::vector<i16> level((size_t)44100 * 2, 3000);
    std::vector<i16> out(2048 * 2);
    double owed = 0;
    std::vector<double> fills;
    const int frames = 60 * 60;
    for (int f = 0; f < frames; f++) {
        if (f % 60 == 0) spu_cd_audio_push(level.data(), 44100 / 60 * 60);
        psx_cycle_count += 564480;
        sdl_vblank_present();
        owed += 44100 / 59.94;
        const int n = (int)owed;
        owed -= n;
        SDL_LockAudioDevice(sdl_audio_device);
        sdl_drc_callback(nullptr, (u8 *)out.data(), n * 4);
        SDL_UnlockAudioDevice(sdl_audio_device);
        if (f >= frames - 600) fills.push_back(audio_out().fill);
    }
    double sum = 0, lo = 1e9, hi = 0;
    for (double v : fills) {
        sum += v;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    const AudioOut a = audio_out();
    EXPECT_NEAR(sum / (double)fills.size(), 180, 12) << "mean fill over the last ten seconds";
    EXPECT_GT(lo, 160);
    EXPECT_LT(hi, 200);
    EXPECT_EQ(a.underruns, 0u);
    EXPECT_EQ(a.overflows, 0u);
    EXPECT_LT(a.correction, 0) << "the device takes more than the guest gives: the reads slow down";
    EXPECT_GE(a.correction, -0.005);
}

// Frames at their real pace feed SDL's disk driver: a 441 Hz tone in the SPU's
// CD input reaches the audio file at 44,100 Hz. (The driver writes from a
// thread of its own and is no exact clock: on a busy host it falls behind and
// the buffer overflows, so the fill is not judged here; its settling is the
// test above. The pitch is read from the usual distance between rising zero
// crossings, which frames dropped at an overflow do not change.)
TEST_F(FrameTest, PacedFramesCarryAToneToTheDiskDriver) {
    ScopedWorkDir wd;
    const std::string path = fs::absolute("out.raw").string();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
    frame_pacer_set_clock(nullptr);
    spu_init();
    spu_test::cd_passthrough();
    audio_trace_init();
    psx_cycle_count = 1000;
    ASSERT_EQ(sdl_audio_open(), 1) << SDL_GetError();
    ASSERT_STREQ(SDL_GetCurrentAudioDriver(), "disk");
    EXPECT_EQ(g_audio_host_rate, 44100);

    const int seconds = 5, freq = 441;
    std::vector<i16> tone((size_t)44100 * seconds * 2);
    for (size_t i = 0; i < tone.size() / 2; i++)
        tone[2 * i] = tone[2 * i + 1] = (i16)std::lround(12000 * std::sin(2 * M_PI * freq * (double)i / 44100));
    spu_cd_audio_push(tone.data(), 44100 * seconds);

    for (int f = 0; f < 60 * 3; f++) {
        psx_cycle_count += 564480;
        sdl_vblank_present();
    }
    sdl_audio_close();

    std::FILE *in = std::fopen(path.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    std::vector<i16> samples;
    i16 buf[4096];
    size_t n;
    while ((n = std::fread(buf, 2, 4096, in)) > 0) samples.insert(samples.end(), buf, buf + n);
    std::fclose(in);
    const TonePitch pitch = tone_pitch(samples.data(), samples.size() / 2);
    ASSERT_GT(pitch.periods, (size_t)freq) << "less than a second of the tone reached the file";
    EXPECT_NEAR(pitch.median_period, 44100.0 / freq, 1) << "frames per cycle of the tone at 44,100 Hz";
}

// The configured hotkeys from config.ini: Pause stops the guest inside the frame
// until Pause comes again (the window answers meanwhile), volume steps the
// output gain within 0..100, and a key that is no hotkey of the panel does
// nothing of the kind.
TEST_F(FrameTest, ConfiguredHotkeysPauseAndStepTheVolume) {
    hotkeys_load_text("[KeyMap]\nVolumeUp = Ctrl+Up\nVolumeDown = Ctrl+Down\nPause = Ctrl+Space\n");
    g_audio_volume = 100;
    struct Case {
        SDL_Keycode sym;
        Uint16 mod;
        int volume;
    };
    const Case cases[] = {
        {SDLK_DOWN, KMOD_LCTRL, 90}, {SDLK_DOWN, KMOD_RCTRL, 80}, {SDLK_DOWN, KMOD_NONE, 80},
        {SDLK_UP, KMOD_LCTRL, 90},   {SDLK_UP, KMOD_LCTRL, 100},  {SDLK_UP, KMOD_LCTRL, 100},
    };
    testing::internal::CaptureStdout();
    for (const Case &c : cases) {
        push_key(c.sym, c.mod);
        sdl_vblank_present();
        EXPECT_EQ(g_audio_volume, c.volume) << SDL_GetKeyName(c.sym) << " mod " << c.mod;
        if (c.mod != KMOD_NONE) {
            EXPECT_EQ(screen_note_text(s_frame_count), "Volume " + std::to_string(c.volume) + "%") << "shown on screen";
        }
    }
    for (int i = 0; i < 12; i++) push_key(SDLK_DOWN, KMOD_LCTRL);
    sdl_vblank_present();
    EXPECT_EQ(g_audio_volume, 0) << "never below silence";

    // Paused, the window still takes the volume keys; Pause again resumes.
    push_key(SDLK_SPACE, KMOD_LCTRL);
    push_key(SDLK_UP, KMOD_LCTRL);
    push_key(SDLK_SPACE, KMOD_LCTRL);
    sdl_vblank_present();
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_audio_volume, 10);
    const size_t paused = said.find("tolvane: paused\n"), resumed = said.find("tolvane: resumed\n");
    ASSERT_NE(paused, std::string::npos) << said;
    ASSERT_NE(resumed, std::string::npos) << said;
    EXPECT_LT(said.find("tolvane: volume 10 %\n", paused), resumed) << said;
    g_audio_volume = 100;
}

// DisplayPerf turns the frame-rate readout on the picture on and off; the key
// without its modifier is no hotkey.
TEST_F(FrameTest, DisplayPerfTogglesTheReadout) {
    hotkeys_load_text("[KeyMap]\nDisplayPerf = Ctrl+P\n");
    const struct {
        Uint16 mod;
        bool on;
    } cases[] = {{KMOD_LCTRL, true}, {KMOD_NONE, true}, {KMOD_RCTRL, false}, {KMOD_LCTRL, true}};
    for (const auto &c : cases) {
        push_key(SDLK_p, c.mod);
        sdl_vblank_present();
        EXPECT_EQ(screen_note_readout_text().find(" FPS") != std::string::npos, c.on) << "mod " << c.mod;
        EXPECT_EQ(screen_note_update(s_frame_count), c.on) << "mod " << c.mod;
    }
}

// ---- the Reset hotkey and the console's reset -------------------------------------

// The console's reset, from the Reset hotkey to the second boot: the boot ROM
// tests/guest/frontend/reset_boot.c leaves the machine running (timers,
// interrupts masked in, DMA, display and SPU on, the CD-ROM drive reading,
// kernel thread words in RAM), the key comes through the frame function at a
// vblank, the guest leaves its main loop at the next check point and the run
// loop resets the machine. The machine then stands at the reset vector with
// its devices at their reset values, the card write queued before the reset is
// in the card's file, the disc is still in, and the second boot finds its boot
// count in RAM.

namespace {

constexpr u64 kBudget = 60 * 564480ull;  // a second of guest time
constexpr u32 kCardSector = 0x41;

struct Press {
    SDL_Keycode sym;
    Uint16 mod;
};
Press g_press;
bool g_pressed;
u8 g_card_data[MEMCARD_SECTOR_SIZE];
bool g_reading_before_reset;

// The GPU's vblank: once the first boot is ready, a card write is queued and
// the Reset key pressed; then the frame function as in a run.
void vblank_pressing_reset() {
    if (!g_pressed && guest_mailbox()->progress == 1) {
        g_pressed = true;
        g_reading_before_reset = cdrom_data_read_active() != 0;
        memcard_write_sector(0, kCardSector, g_card_data);
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.state = SDL_PRESSED;
        e.key.keysym.sym = g_press.sym;
        e.key.keysym.scancode = SDL_GetScancodeFromKey(g_press.sym);
        e.key.keysym.mod = g_press.mod;
        SDL_PushEvent(&e);
    }
    sdl_vblank_present();
}

}  // namespace

// Ctrl+R out of the box, and the key config.ini's [KeyMap] names instead.
TEST_F(FrameTest, TheResetKeyRestartsTheConsoleKeepingCardsAndDisc) {
    const std::string rom_path = guest_program_path("reset_boot", "rom");
    const std::string cue = guest_program_path("playdemo", "cue");
    const std::vector<u8> rom = read_binary_file(rom_path);
    ASSERT_FALSE(rom.empty()) << rom_path;
    struct Case {
        const char *what;
        const char *ini;
        Press press;
    } cases[] = {
        {"built-in Ctrl+R", "", {SDLK_r, KMOD_LCTRL}},
        {"Reset = Alt+K in config.ini", "[KeyMap]\nReset = Alt+K\n", {SDLK_k, KMOD_RALT}},
    };
    std::string why;
    if (!guest_execution_available(&why)) GTEST_SKIP() << "guest execution unavailable: " << why;
    frame_pacer_set_clock(guest_run_fast_pacer_clock());
    savestate_reset_for_tests();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        hotkeys_load_text(c.ini);
        const std::string dir = test_scratch_dir();
        test_machine_reset(&rom);
        spu_init();
        cdrom_init(cue.c_str());
        const MemcardSlotConfig slots[2] = {{nullptr, 1}, {nullptr, 0}};
        memcard_init_slots(dir.c_str(), slots);
        memcard_wait_writes();
        sio_set_pad_connected(0, 1);
        std::vector<u8> card = read_bytes(dir + "/card1.mcd");
        ASSERT_EQ(card.size(), MEMCARD_SIZE);
        for (u32 i = 0; i < MEMCARD_SECTOR_SIZE; i++) g_card_data[i] = (u8)(i * 5 + 1);
        std::memcpy(card.data() + kCardSector * MEMCARD_SECTOR_SIZE, g_card_data, MEMCARD_SECTOR_SIZE);

        g_press = c.press;
        g_pressed = false;
        gpu_set_vblank_callback(vblank_pressing_reset);
        CPUState ctx;
        psx_cpu_state_init(&ctx);
        GuestRunResult r = guest_run_from(&ctx, ctx.pc, kBudget);
        ASSERT_TRUE(g_pressed) << "the first boot never got ready; status " << guest_mailbox()->status;
        EXPECT_FALSE(r.finished) << "status " << guest_mailbox()->status;
        EXPECT_TRUE(g_reading_before_reset) << "the drive was reading when the key came";
        ASSERT_TRUE(machine_reset_if_requested(&ctx)) << "the guest left its loop for a reset";
        EXPECT_FALSE(machine_reset_if_requested(&ctx)) << "one reset per request";

        // The CPU at the reset vector with the boot exception vectors and
        // interrupts off; every register 0.
        EXPECT_EQ(ctx.pc, 0xBFC00000u);
        EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0x00400000u);
        for (int i = 0; i < 32; i++) EXPECT_EQ(ctx.gpr[i], 0u) << "r" << i;
        EXPECT_EQ(ctx.hi, 0u);
        EXPECT_EQ(ctx.lo, 0u);
        // The devices as at reset.
        EXPECT_EQ(i_mask, 0u);
        EXPECT_EQ(i_stat, 0u);
        EXPECT_EQ(dma_get_dpcr(), 0x07654321u);
        EXPECT_EQ(gpu_peek_gpustat(), 0x14802000u);
        EXPECT_EQ(cdrom_data_read_active(), 0);
        EXPECT_EQ(sio_get_pad_connected(0), 1) << "the pad stays plugged in";
        // The card kept, with the write queued before the reset in its file.
        memcard_wait_writes();
        EXPECT_TRUE(memcard_is_present(0));
        EXPECT_TRUE(read_bytes(dir + "/card1.mcd") == card) << "the card file holds the card with the new sector";

        r = guest_run_from(&ctx, ctx.pc, kBudget);
        const GuestMailbox *m = guest_mailbox();
        ASSERT_TRUE(r.finished) << "the second boot did not finish";
        EXPECT_EQ(m->status, 0u) << "1: the first boot's thread ran; 2/3: the disc; 4: a third boot";
        EXPECT_EQ(m->values[0], 2u) << "the boot count in RAM stays";
        EXPECT_EQ(m->values[1], 0u) << "I_MASK";
        EXPECT_EQ(m->values[2] & 0x3FFu, 0u) << "timer 2's mode: free-running, no interrupt";
        EXPECT_EQ(m->values[4], 0x07654321u) << "DPCR";
        EXPECT_EQ(m->values[5], 0u) << "DICR";
        EXPECT_EQ(m->values[6], 0u) << "SPUCNT";
        EXPECT_EQ(m->values[7] & 0x00400003u, 0x00400000u) << "SR: BEV set, interrupts off, kernel mode";
        EXPECT_EQ(m->values[8] & 0x10u, 0u) << "GetStat: the shell is closed, the disc still in";
        EXPECT_EQ(m->values[9], 0x30444301u) << "sector 16: a primary volume descriptor, \"\\1CD0\"";
        EXPECT_EQ(m->values[10] & 0xFFFFu, 0x3130u) << "\"01\"";

        // The reset key never reaches the pads.
        u8 keys[SDL_NUM_SCANCODES] = {};
        keys[SDL_GetScancodeFromKey(c.press.sym)] = 1;
        hotkeys_mask_keys(keys, c.press.mod);
        EXPECT_EQ(keys[SDL_GetScancodeFromKey(c.press.sym)], 0);
        gpu_set_vblank_callback(nullptr);
    }
    memcard_wait_writes();
    const MemcardSlotConfig none[2] = {{nullptr, 0}, {nullptr, 0}};
    memcard_init_slots(nullptr, none);
    cdrom_reset_for_tests();
    savestate_reset_for_tests();
}

// Without the scheduler loop's resume point (the fiber scheduler) the guest
// cannot leave its loop at a check point: the request is refused and nothing
// waits at the check point.
TEST_F(FrameTest, AResetIsRefusedWithoutTheHighLevelScheduler) {
    savestate_reset_for_tests();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(machine_request_reset());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("reset requires the HLE scheduler"), std::string::npos) << err;
    CPUState ctx;
    psx_cpu_state_init(&ctx);
    savestate_poll(&ctx, 0xBFC00000u);  // would crash leaving a loop that is not running
    EXPECT_FALSE(machine_reset_if_requested(&ctx));
    memory_set_sr_ptr(nullptr);
}
