// Host audio output through SDL's dummy and disk drivers: the pump's frame
// accounting, sink, fade-in, underrun tracing and legacy queue limit, the output
// figures, and one end-to-end run in which a tone from the SPU's CD-audio input
// reaches the file SDL's disk driver writes.
#include <gtest/gtest.h>

#include <SDL.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/psx_cycles.h"
#include "devices/audio_trace.h"
#include "devices/spu.h"
#include "devices/spu_test_util.h"
#include "frontend/host.h"
#include "frontend/sdl_audio.h"
#include "support/disc_fixture.h"

namespace {

constexpr u64 FRAME_CYCLES = 768;

class SdlAudioTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_AUDIODRIVER", "dummy", 1);  // a device that plays nowhere
        unsetenv("TOLVANE_AUDIO_LEGACY");
        sdl_audio_reset_for_tests();  // no device and no switch left by an earlier test
        host_settings_publish(HostSettings{});  // full volume, 44,100 Hz
        spu_init();
        spu_test::cd_passthrough();
        audio_trace_init();
        psx_cycle_count = 1000;
    }
    void TearDown() override {
        unsetenv("TOLVANE_AUDIO_LEGACY");
        sdl_audio_reset_for_tests();
        host_settings_publish(HostSettings{});
        SDL_Quit();
    }

    // Opens the device and stops its callbacks, so the test pulls by hand.
    void open_paused() {
        ASSERT_EQ(sdl_audio_open(), 1) << SDL_GetError();
        SDL_PauseAudioDevice(sdl_audio_device, 1);
    }

    // One device callback of `frames`, as the audio thread would run it.
    std::vector<i16> pull(int frames) {
        std::vector<i16> out((size_t)frames * 2, 0x5555);
        SDL_LockAudioDevice(sdl_audio_device);
        sdl_drc_callback(nullptr, (u8 *)out.data(), frames * 4);
        SDL_UnlockAudioDevice(sdl_audio_device);
        return out;
    }

    void pump_frames(u64 frames, bool sink = false) {
        psx_cycle_count += frames * FRAME_CYCLES;
        sdl_audio_pump(sink);
    }

    static void feed_cd(int frames, i16 value) {
        std::vector<i16> v((size_t)frames * 2, value);
        spu_cd_audio_push(v.data(), frames);
    }

    struct Figures {
        int ok;
        double fill_ms;
        u64 underruns, overflows;
        double correction;
        int legacy, rate;
    };
    static Figures figures() {
        Figures f{};
        f.ok = psx_audio_out_stats(&f.fill_ms, &f.underruns, &f.overflows, &f.correction, &f.legacy, &f.rate);
        return f;
    }

    static AudioTraceEvent last_event() {
        AudioTraceEvent e{};
        audio_trace_events_get(&e, 1);
        return e;
    }
};

TEST_F(SdlAudioTest, NoDeviceNoOutput) {
    sdl_audio_pump(false);
    psx_cycle_count += 100 * FRAME_CYCLES;
    sdl_audio_pump(false);
    EXPECT_EQ(audio_trace_tap_total(AUDIO_TAP_SPU_OUT), 0u);
    Figures f = figures();
    EXPECT_EQ(f.ok, 0);
    EXPECT_EQ(f.fill_ms, 0);
    EXPECT_EQ(f.legacy, 0);
    // The callback of a device whose buffer is not ready plays silence.
    std::vector<i16> out(64, 0x5555);
    sdl_drc_callback(nullptr, (u8 *)out.data(), 128);
    for (i16 s : out) EXPECT_EQ(s, 0);
}

TEST_F(SdlAudioTest, PumpRendersWhatTheCyclesAreWorth) {
    open_paused();
    EXPECT_EQ(g_audio_host_rate, 44100);
    EXPECT_EQ(audio_trace_tap_rate(AUDIO_TAP_HOST), 44100);

    sdl_audio_pump(false);  // the first pump only takes the baseline
    EXPECT_EQ(audio_trace_tap_total(AUDIO_TAP_SPU_OUT), 0u);

    struct Step {
        u64 cycles;
        u64 rendered;  // total SPU frames after the pump
    };
    const Step steps[] = {
        {10 * FRAME_CYCLES + 5, 10},
        {763, 11},                   // the carry of 5 makes a whole frame
        {767, 11},                   // not yet
        {1, 12},
        {3000 * FRAME_CYCLES + 500, 12 + 2048},  // at most 2,048, the rest is lost
        {767, 12 + 2048},                        // ... the carry too
    };
    for (const Step &s : steps) {
        psx_cycle_count += s.cycles;
        sdl_audio_pump(false);
        EXPECT_EQ(audio_trace_tap_total(AUDIO_TAP_SPU_OUT), s.rendered) << "after +" << s.cycles << " cycles";
    }
    AudioTraceEvent e = last_event();
    EXPECT_EQ(e.kind, AUDIO_TRACE_PUMP);
    EXPECT_EQ(e.a, 2048);

    // Everything rendered went into the buffer: a pull sees it as fill.
    pull(1);
    Figures f = figures();
    EXPECT_EQ(f.ok, 1);
    EXPECT_EQ(f.legacy, 0);
    EXPECT_EQ(f.rate, 44100);
    EXPECT_NEAR(f.fill_ms, (2060 - 15) * 1000.0 / 44100, 1e-9);
    EXPECT_EQ(f.underruns, 0u);
    EXPECT_EQ(f.overflows, 0u);
}

TEST_F(SdlAudioTest, SinkRendersAndDiscards) {
    open_paused();
    sdl_audio_pump(true);
    pump_frames(500, true);
    EXPECT_EQ(audio_trace_tap_total(AUDIO_TAP_SPU_OUT), 500u) << "the SPU still runs";
    EXPECT_EQ(g_turbo_audio_sink_frames, 500u);
    EXPECT_EQ(last_event().kind, AUDIO_TRACE_FRONTEND);
    pull(1);
    EXPECT_EQ(figures().fill_ms, 0) << "nothing reached the buffer";
}

TEST_F(SdlAudioTest, FadeInRampsTheFirstFrames) {
    open_paused();
    feed_cd(4000, 10000);
    sdl_audio_pump(false);
    sdl_audio_fadein_left = 1764;
    pump_frames(100);
    for (int j = 0; j < 100; j++) {
        ASSERT_EQ(sdl_audio_buf[2 * j], (i16)(10000 * j / 1764)) << j;
        ASSERT_EQ(sdl_audio_buf[2 * j + 1], (i16)(10000 * j / 1764)) << j;
    }
    EXPECT_EQ(sdl_audio_fadein_left, 1664);
    pump_frames(2000);  // the ramp goes on where it stopped, then full scale
    EXPECT_EQ(sdl_audio_buf[0], (i16)(10000 * 100 / 1764));
    EXPECT_EQ(sdl_audio_buf[2 * 1663], (i16)(10000 * 1763 / 1764));
    EXPECT_EQ(sdl_audio_buf[2 * 1664], 10000);
    EXPECT_EQ(sdl_audio_fadein_left, 0);
}

TEST_F(SdlAudioTest, UnderrunsAreTracedAndRebasedAfterUnmute) {
    open_paused();
    feed_cd(20000, 4000);
    sdl_audio_pump(false);
    for (int i = 0; i < 5; i++) pump_frames(2000);  // 226 ms buffered
    pull(4096);
    pull(4096);
    pull(4096);  // dry: underruns
    Figures f = figures();
    ASSERT_GT(f.underruns, 0u);

    AudioTraceStats st;
    audio_trace_get_stats(&st);
    u64 traced = st.underruns;
    pump_frames(10);
    audio_trace_get_stats(&st);
    EXPECT_EQ(st.underruns, traced + 1);
    AudioTraceEvent e{};
    std::vector<AudioTraceEvent> evs(4);
    u32 n = audio_trace_events_get(evs.data(), 4);
    bool found = false;
    for (u32 i = 0; i < n; i++)
        if (evs[i].kind == AUDIO_TRACE_UNDERRUN) {
            e = evs[i];
            found = true;
        }
    ASSERT_TRUE(found);
    EXPECT_EQ((u64)e.a, f.underruns);
    EXPECT_EQ(e.b, 1u);

    // After an unmute the count is re-based without a trace.
    pull(1000);
    g_audio_unmute_resync = 1;
    audio_trace_get_stats(&st);
    traced = st.underruns;
    pump_frames(10);
    audio_trace_get_stats(&st);
    EXPECT_EQ(st.underruns, traced);
    EXPECT_EQ(g_audio_unmute_resync, 0);
}

TEST_F(SdlAudioTest, PlayedFramesReachTapTwoOnTheEmulationThread) {
    open_paused();
    sdl_audio_pump(false);  // records what the device played before it was paused
    u64 before = audio_trace_tap_total(AUDIO_TAP_HOST);
    pull(1024);
    pull(512);
    EXPECT_EQ(audio_trace_tap_total(AUDIO_TAP_HOST), before) << "not recorded from the audio thread";
    sdl_audio_pump(false);
    EXPECT_EQ(audio_trace_tap_total(AUDIO_TAP_HOST), before + 1536);
    pull(100);
    sdl_audio_close();
    EXPECT_EQ(audio_trace_tap_total(AUDIO_TAP_HOST), before + 1636) << "closing records the rest";
}

TEST_F(SdlAudioTest, LegacyZeroKeepsTheBuffer) {
    setenv("TOLVANE_AUDIO_LEGACY", "0", 1);
    EXPECT_FALSE(audio_legacy_mode());
    open_paused();
    EXPECT_EQ(figures().legacy, 0);
    unsetenv("TOLVANE_AUDIO_LEGACY");
}

TEST_F(SdlAudioTest, LegacyQueueLimit) {
    setenv("TOLVANE_AUDIO_LEGACY", "1", 1);
    ASSERT_TRUE(audio_legacy_mode());
    open_paused();  // paused: nothing drains the queue
    sdl_audio_pump(false);
    pump_frames(100);
    EXPECT_EQ(SDL_GetQueuedAudioSize(sdl_audio_device), 400u);
    EXPECT_EQ(audio_trace_tap_total(AUDIO_TAP_HOST), 100u);

    std::vector<u8> pad(35281 - 400, 0);
    ASSERT_EQ(SDL_QueueAudio(sdl_audio_device, pad.data(), (u32)pad.size()), 0);
    pump_frames(50);
    EXPECT_EQ(audio_trace_tap_total(AUDIO_TAP_SPU_OUT), 100u) << "more than 200 ms queued: nothing rendered";
    EXPECT_EQ(last_event().kind, AUDIO_TRACE_PUMP_SKIP);
    EXPECT_EQ(last_event().a, 35281);
    Figures f = figures();
    EXPECT_EQ(f.ok, 1);
    EXPECT_EQ(f.legacy, 1);
    EXPECT_NEAR(f.fill_ms, 35281 / 176400.0 * 1000, 1e-9);

    // Drained to nothing: an underrun, and the owed frames are rendered now.
    SDL_ClearQueuedAudio(sdl_audio_device);
    pump_frames(10);
    EXPECT_EQ(audio_trace_tap_total(AUDIO_TAP_SPU_OUT), 160u);
    EXPECT_EQ(SDL_GetQueuedAudioSize(sdl_audio_device), 240u);
    EXPECT_EQ(g_legacy_underruns, 1u);
    EXPECT_EQ(figures().underruns, 1u);
    unsetenv("TOLVANE_AUDIO_LEGACY");
}

// End to end with SDL's disk driver: a 441 Hz tone enters the SPU as CD audio,
// frames are pumped as the guest's frames pass (paced by the device's pulls, so a
// loaded machine cannot starve or flood it), and the file holds the tone at
// 44,100 Hz after the silence that lasts until the buffer is primed.
TEST(SdlAudioDisk, ToneReachesTheAudioFile) {
    std::string path = test_scratch_dir() + "/out.raw";
    unsetenv("TOLVANE_AUDIO_LEGACY");
    sdl_audio_reset_for_tests();
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
    struct DriverBack {  // later tests of the process play nowhere again
        ~DriverBack() {
            sdl_audio_close();
            SDL_Quit();
            setenv("SDL_AUDIODRIVER", "dummy", 1);
            unsetenv("SDL_DISKAUDIOFILE");
        }
    } driver_back;
    spu_init();
    spu_test::cd_passthrough();
    audio_trace_init();
    psx_cycle_count = 1000;

    ASSERT_EQ(sdl_audio_open(), 1) << SDL_GetError();
    ASSERT_STREQ(SDL_GetCurrentAudioDriver(), "disk");
    EXPECT_EQ(g_audio_host_rate, 44100);

    const int seconds = 2, freq = 441, amp = 12000;
    std::vector<i16> tone((size_t)44100 * seconds * 2);
    for (size_t i = 0; i < tone.size() / 2; i++)
        tone[2 * i] = tone[2 * i + 1] = (i16)std::lround(amp * std::sin(2 * M_PI * freq * (double)i / 44100));
    spu_cd_audio_push(tone.data(), 44100 * seconds);

    auto reported_fill = [] {
        double fill = 0, corr = 0;
        u64 underruns = 0, overflows = 0;
        int legacy = 0, rate = 0;
        psx_audio_out_stats(&fill, &underruns, &overflows, &corr, &legacy, &rate);
        return fill;
    };
    // The guest's frames are pumped while the fill the device last saw is below
    // 190 ms, at most two frames between two device pulls: the pace follows the
    // device, whatever its clock and however busy the machine.
    sdl_audio_pump(false);
    u64 pumped = 0;
    const u64 total = 44100 * seconds - 735;
    double seen = -1;
    int since_pull = 0;
    for (int guard = 0; pumped < total && guard < 200000; guard++) {
        double fill = reported_fill();
        if (fill != seen) {
            seen = fill;
            since_pull = 0;
        }
        if (fill < 190 && since_pull < 2) {
            psx_cycle_count += 564480;  // one guest frame: 735 SPU frames
            sdl_audio_pump(false);
            pumped += 735;
            since_pull++;
        } else {
            SDL_Delay(1);
        }
    }
    ASSERT_GE(pumped, total);
    double fill = 0, corr = 0;
    u64 underruns = 0, overflows = 0;
    int legacy = -1, rate = 0;
    ASSERT_EQ(psx_audio_out_stats(&fill, &underruns, &overflows, &corr, &legacy, &rate), 1);
    EXPECT_EQ(legacy, 0);
    EXPECT_EQ(rate, 44100);
    EXPECT_NEAR(fill, 190, 40) << "the fill stays near its 180 ms target";
    EXPECT_EQ(overflows, 0u);
    sdl_audio_close();
    SDL_Quit();

    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), (size_t)44100 * 4);
    std::vector<i16> out(bytes.size() / 2);
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    size_t frames = out.size() / 2;

    // Silence until 180 ms are buffered (and the gain has ramped up), then the tone.
    size_t first = 0;
    while (first < frames && out[2 * first] == 0 && out[2 * first + 1] == 0) first++;
    ASSERT_LT(first + 48510, frames) << "the tone never arrived";

    // One second of the tone from 0.1 s after it started.
    size_t from = first + 4410, to = from + 44100;
    int crossings = 0, peak = 0;
    for (size_t i = from + 1; i < to; i++) {
        if ((out[2 * (i - 1)] < 0) != (out[2 * i] < 0)) crossings++;
        peak = std::max(peak, std::abs((int)out[2 * i]));
        ASSERT_EQ(out[2 * i], out[2 * i + 1]) << "frame " << i;
    }
    EXPECT_NEAR(crossings / 2.0, freq, freq * 0.006) << "pitch at 44,100 Hz within the controller's 0.5 %";
    EXPECT_NEAR(peak, amp, amp * 0.02);
}

}  // namespace

// The player's volume and output rate: the device opens at the chosen rate (the
// buffer resamples to it) and what reaches it is scaled by the volume.
TEST_F(SdlAudioTest, ChosenRateAndVolumeApply) {
    struct Case {
        int rate, volume;
        i16 in, out;
    };
    for (const Case &c : {Case{48000, 100, 1000, 1000}, Case{44100, 50, 1000, 500}, Case{32000, 0, 1000, 0},
                          Case{44100, 30, -2000, -600}}) {
        g_audio_rate = c.rate;
        g_audio_volume = c.volume;
        open_paused();
        EXPECT_EQ(g_audio_host_rate, c.rate);
        std::vector<i16> tone(2048 * 2, c.in);
        for (int k = 0; k < 6; k++) sdl_audio_submit(tone.data(), 2048);  // past the buffer's start-up fill
        pull(2048);
        const std::vector<i16> out = pull(2048);
        EXPECT_NEAR(out[2 * 1500], c.out, 3) << c.rate << " Hz at " << c.volume << " %";
        EXPECT_NEAR(out[2 * 1500 + 1], c.out, 3) << c.rate << " Hz at " << c.volume << " %";
        sdl_audio_reset_for_tests();
    }
}
