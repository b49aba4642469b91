// CD-ROM audio paths against a fake controller and disc: XA-ADPCM sectors
// (acceptance, decoding, resampling, stream history, volume matrix, silence
// events) and CD-DA playback (timing, track ends, auto-pause, mute, backlog).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "adpcm_test_encoder.h"
#include "devices/audio_trace.h"
#include "devices/cdrom_audio.h"
#include "devices/spu.h"
#include "devices/spu_shadow.h"
#include "spu_test_util.h"

namespace {

// ---- the fake controller and disc ---------------------------------------------------

struct Trace {
    // The tests here meet 'A' for an XA sector taken, 'X' for a coding byte refused, and 'a' both
    // for an XA sector the filter turns away and for a CD-DA sector, so a check on kind alone does
    // not tell the last two apart.
    char kind;
    // The layout of value depends on the event: packed header bytes for XA, the LBA for CD-DA.
    u32 value, extra;
};

// What the host callbacks report and what they record. A test changes a field and the next call
// into the audio code sees it; counters add up until the whole struct is assigned afresh.
struct Fake {
    // Bits the tests use: 0x40 turns XA-ADPCM on, 0x08 turns the file/channel filter on, 0x02 is
    // auto-pause.
    u8 mode = 0x40;
    // The pending interrupt type. While it is nonzero, a CD-DA data end is held back.
    u8 irq = 0;
    int data_ends = 0;
    int stops = 0;
    std::vector<Trace> traces;
    // Disc: track 1 data at 0, audio track 2 (pregap 100, start 102), audio track
    // 3 (pregap 110, start 112), data track 4 (pregap 120); 130 sectors.
    int tracks = 3;
    u32 sectors = 120;
    bool track3_audio = true;
    std::vector<u32> unreadable;
} g_fake;

// Initialised by position, so the order of the lambdas must follow the members of CdromAudioHost.
// They capture nothing, which is why their state is the global g_fake.
const CdromAudioHost k_host = {
    [] { return g_fake.mode; },
    [] { return g_fake.irq; },
    [] { g_fake.data_ends++; },
    [] { g_fake.stops++; },
    [](char k, u32 v, u32 e) { g_fake.traces.push_back({k, v, e}); },
    [](u32 lba, u8 *buf, int size) -> int {
        // A raw sector is 588 frames of 4 bytes = 2352; a smaller buffer would be overrun by the
        // loop below. Returning 0 reports a failed read.
        if (size < 2352 || lba >= g_fake.sectors) return 0;
        for (u32 bad : g_fake.unreadable)
            if (bad == lba) return 0;
        // Frame i of sector lba: left = lba * 4 + i % 4, right = -left.
        for (int i = 0; i < 588; i++) {
            // Makes a sample name its sector: LBA 102 gives left 408, 409, 410, 411 repeating and
            // right the negatives. The values fit 16 bits up to LBA 8191, far beyond the discs
            // used here.
            i16 l = (i16)(lba * 4 + (u32)i % 4), r = (i16)-l;
            buf[4 * i] = (u8)l;
            buf[4 * i + 1] = (u8)((u16)l >> 8);
            buf[4 * i + 2] = (u8)r;
            buf[4 * i + 3] = (u8)((u16)r >> 8);
        }
        return 1;
    },
    [] { return g_fake.sectors; },
    [] { return g_fake.tracks; },
    [](int t) -> u32 { return t == 2 ? 100u : t == 3 ? 110u : t == 4 ? 120u : 0u; },
    [](int t) -> int { return t == 2 || (t == 3 && g_fake.track3_audio); },
};

class CdromAudioTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_fake = Fake{};
        spu_init();
        cdrom_audio_reset_for_tests();
        cdrom_audio_set_host(&k_host);
        cdrom_audio_init();
        // Order of the four volumes: left to left, left to right, right to left, right to right.
        // 0x80 is unity gain, so this matrix leaves samples as they are.
        const u8 identity[4] = {0x80, 0, 0, 0x80};
        cdrom_audio_apply_volume(identity);
        spu_test::cd_passthrough();
    }
    void TearDown() override {
        cdrom_audio_set_host(nullptr);
        // The float-mix test switches the shadow on; a failed assertion there
        // must not leave it (or its promoted state) to the next test.
        spu_shadow_set_enabled(0);
        spu_init();
    }
};

// Counts stereo frames, not samples: a fill of 588 drains to 1176 values.
u32 ring_fill() {
    SpuDebugInfo info;
    spu_debug_info(&info);
    return info.cd_fill;
}

// Takes every frame out of the SPU's CD ring, bit-exact.
std::vector<i16> drain() { return spu_test::render((int)ring_fill()); }

// Builds the five header bytes in the order the XA code reads them. The default submode 0x64
// combines real-time (0x40), form 2 (0x20) and audio (0x04); clearing the first or the last makes
// the sector refused.
std::vector<u8> header(u8 file, u8 channel, u8 coding, u8 submode = 0x64, u8 mode_byte = 2) {
    return {mode_byte, file, channel, submode, coding};
}

// Every unit with the same parameters; left units (even) play nib_l, right units
// (odd) play nib_r.
std::vector<u8> flat_sector(u8 param, int nib_l, int nib_r) {
    // The callback's arguments are group, unit and sample index; only the unit matters here, as
    // its lowest bit selects the side.
    return adpcm_test::xa_sector({param, param, param, param, param, param, param, param},
                                 [&](int, int u, int) { return (u & 1) ? nib_r : nib_l; });
}

// ---- XA ----------------------------------------------------------------------------

TEST_F(CdromAudioTest, StereoSectorGives2352Frames) {
    auto raw = flat_sector(0x0C, 3, -2);  // range 12, filter 0: the nibbles themselves
    ASSERT_EQ(maybe_deliver_xa_audio(raw.data(), 500, header(1, 2, 0x01).data()), 1);
    auto out = drain();
    // 18 groups of 8 units of 28 samples are 4032 samples, 2016 per side in stereo. From 37,800 to
    // 44,100 Hz that is 2016 * 7 / 6 = 2352 frames.
    ASSERT_EQ(out.size(), 2352u * 2);
    for (size_t f = 0; f < 2352; f++) {
        ASSERT_EQ(out[2 * f], 3) << f;
        ASSERT_EQ(out[2 * f + 1], -2) << f;
    }
    EXPECT_EQ(cdrom_xa_stream_active(), 1);
    ASSERT_EQ(g_fake.traces.size(), 1u);
    EXPECT_EQ(g_fake.traces[0].kind, 'A');
    // File, channel and coding take a byte each above the frame count in units of 32: 2352 >> 5 =
    // 73, giving 0x01020149.
    EXPECT_EQ(g_fake.traces[0].value, (1u << 24) | (2u << 16) | (0x01u << 8) | (2352u >> 5));
}

TEST_F(CdromAudioTest, MonoSectorGives9408EqualFrames) {
    // Unit u of every group plays the value u - 4.
    auto raw = adpcm_test::xa_sector({0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C},
                                     [](int, int u, int) { return u - 4; });
    ASSERT_EQ(maybe_deliver_xa_audio(raw.data(), 0, header(1, 0, 0x04).data()), 1);
    auto out = drain();
    // Mono keeps all 4032 samples on one channel, and 18,900 Hz stretches them by 7 / 3: 9408
    // frames.
    ASSERT_EQ(out.size(), 9408u * 2);
    for (size_t f = 0; f < 9408; f++) ASSERT_EQ(out[2 * f], out[2 * f + 1]) << f;
    EXPECT_EQ(out[0], -4);
    // Source sample 28 (unit 1) is reached at output frame ceil(28 * 44100 / 18900) = 66.
    EXPECT_EQ(out[2 * 65], -4);
    // Frame 65 sits at source 65 * 3 / 7 = 27.86, between -4 and -3. Its share of the step, 0.86,
    // truncates to 0, so -4 holds until this frame.
    EXPECT_EQ(out[2 * 66], -3);
}

// Bit 0 of the coding byte halves the frames (stereo) and bit 2 doubles them (18,900 Hz), from a
// base of 4704 for mono at 37,800 Hz. The last row sets the emphasis bit, which must not change
// the count.
TEST_F(CdromAudioTest, SourceRatesAndLayouts) {
    struct Row {
        u8 coding;
        size_t frames;
    } rows[] = {{0x00, 4704}, {0x01, 2352}, {0x04, 9408}, {0x05, 4704}, {0x41, 2352}};
    for (const Row &r : rows) {
        // Empties the ring, which this test never drains; otherwise the fills of the rows would
        // add up.
        spu_cd_audio_reset();
        auto raw = flat_sector(0x0C, 1, 1);
        ASSERT_EQ(maybe_deliver_xa_audio(raw.data(), 0, header(1, 0, r.coding).data()), 1) << (int)r.coding;
        EXPECT_EQ(ring_fill(), r.frames) << "coding 0x" << std::hex << (int)r.coding;
    }
}

TEST_F(CdromAudioTest, ResamplingInterpolatesAndTruncatesTowardZero) {
    // Stereo 37,800 Hz: left source 0, -5, 0, ...; right 0, 5, 0, ...
    auto raw = adpcm_test::xa_sector({0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C}, [](int g, int u, int j) {
        // The right side mirrors the left, which separates truncation from rounding down: at frame
        // 1 a floor would give -5 on the left but still 4 on the right.
        if (g == 0 && u < 2 && j == 1) return u == 0 ? -5 : 5;
        return 0;
    });
    ASSERT_EQ(maybe_deliver_xa_audio(raw.data(), 0, header(1, 0, 0x01).data()), 1);
    auto out = drain();
    // Frame 1 sits 37,800/44,100 of the way from 0 to -5: -4.29 becomes -4.
    // Frame 2 sits 31,500/44,100 of the way from -5 back to 0: -5 + 3 (3.57 truncated).
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[2], -4);
    EXPECT_EQ(out[3], 4);
    // The step is truncated before it is added to the earlier sample. Truncating the finished sum,
    // -1.43, would give -1 instead.
    EXPECT_EQ(out[4], -2);
    EXPECT_EQ(out[5], 2);
}

TEST_F(CdromAudioTest, StreamHistoryContinuesOnlyWithinOneStream) {
    // Sector A leaves the history at (7, 7); sector B predicts with filter 1 from
    // it and has zero nibbles, so its first sample shows which history it used.
    auto a = flat_sector(0x0C, 7, 7);
    // 0x1C is filter 1 with range 12. With zero nibbles the output is the prediction alone.
    auto b = flat_sector(0x1C, 0, 0);
    struct Row {
        const char *what;
        u8 channel_b, coding_b;
        i16 first;  // (60 * 7 + 32) >> 6 = 7, or 0 from a fresh history
    } rows[] = {
        {"same stream", 0, 0x01, 7},
        {"another channel", 1, 0x01, 0},
        {"another coding", 0, 0x05, 0},
    };
    for (const Row &r : rows) {
        // Without this, the history left by the previous row's sector B could carry into this
        // row's sector A.
        cdrom_audio_xa_reset();
        spu_cd_audio_reset();
        ASSERT_EQ(maybe_deliver_xa_audio(a.data(), 0, header(1, 0, 0x01).data()), 1);
        // Discards sector A's frames so that out[0] below is the first sample of sector B.
        drain();
        ASSERT_EQ(maybe_deliver_xa_audio(b.data(), 1, header(1, r.channel_b, r.coding_b).data()), 1);
        auto out = drain();
        EXPECT_EQ(out[0], r.first) << r.what;
        EXPECT_EQ(out[1], r.first) << r.what;
    }
}

TEST_F(CdromAudioTest, RefusedSectors) {
    auto raw = flat_sector(0x0C, 1, 1);
    struct Row {
        const char *what;
        u8 mode;
        int muted;
        std::vector<u8> hdr;
        char trace;  // 0 = none
    } rows[] = {
        {"XA-ADPCM off", 0x00, 0, header(1, 0, 0x01), 0},
        {"muted", 0x40, 1, header(1, 0, 0x01), 0},
        {"mode 1 sector", 0x40, 0, header(1, 0, 0x01, 0x64, 1), 0},
        {"not real-time", 0x40, 0, header(1, 0, 0x01, 0x24), 0},
        {"not audio", 0x40, 0, header(1, 0, 0x01, 0x48), 0},
        {"8-bit samples", 0x40, 0, header(1, 0, 0x10), 'X'},
        {"rate value 2", 0x40, 0, header(1, 0, 0x08), 'X'},
        {"filter: other channel", 0x48, 0, header(1, 3, 0x01), 'a'},
        {"filter: other file", 0x48, 0, header(2, 0, 0x01), 'a'},
    };
    // Stays set for all the rows, but counts only where the mode has bit 0x08, as in the last two.
    cdrom_audio_set_filter(1, 0);
    for (const Row &r : rows) {
        g_fake.mode = r.mode;
        g_fake.traces.clear();
        // Set on each row, so the muted row does not silence the ones after it.
        cdrom_audio_set_muted(r.muted);
        EXPECT_EQ(maybe_deliver_xa_audio(raw.data(), 7, r.hdr.data()), 0) << r.what;
        EXPECT_EQ(ring_fill(), 0u) << r.what;
        // Sectors that are switched off, muted or not real-time XA audio are passed over without a
        // trace; a refused coding or a filter mismatch leaves exactly one.
        if (!r.trace) {
            EXPECT_TRUE(g_fake.traces.empty()) << r.what;
            continue;
        }
        ASSERT_EQ(g_fake.traces.size(), 1u) << r.what;
        EXPECT_EQ(g_fake.traces[0].kind, r.trace) << r.what;
        // A refusal packs file, channel and coding without a frame count, one byte lower than an
        // accepted sector does: file 1, channel 3, coding 1 gives 0x010301.
        EXPECT_EQ(g_fake.traces[0].value, ((u32)r.hdr[1] << 16) | ((u32)r.hdr[2] << 8) | r.hdr[4]) << r.what;
    }
    // The filter's own file and channel pass.
    g_fake.mode = 0x48;
    cdrom_audio_set_muted(0);
    EXPECT_EQ(maybe_deliver_xa_audio(raw.data(), 7, header(1, 0, 0x01).data()), 1);
}

// Each output is the sum of both inputs times their volumes, divided by 128. With inputs 12288 and
// -8192, volumes of 0x40 give 6144 - 4096 = 2048, and 0xFF gives 12288 * 255 / 128 = 24480. In the
// last row 28672 * 255 / 128 = 57120 exceeds 16 bits and is held at 32767.
TEST_F(CdromAudioTest, VolumeMatrix) {
    struct Row {
        const char *what;
        int nib_l, nib_r;  // range 0: nibble * 4096
        u8 m[4];
        i16 l, r;
    } rows[] = {
        {"identity", 3, -2, {0x80, 0, 0, 0x80}, 12288, -8192},
        {"half of both into each", 3, -2, {0x40, 0x40, 0x40, 0x40}, 2048, 2048},
        {"swap", 3, -2, {0, 0x80, 0x80, 0}, -8192, 12288},
        {"left to both", 3, -2, {0x80, 0x80, 0, 0}, 12288, 12288},
        {"0xFF is just under double", 3, -2, {0xFF, 0, 0, 0xFF}, 24480, -16320},
        {"and clamps", 7, -8, {0xFF, 0, 0, 0xFF}, 32767, -32768},
    };
    for (const Row &r : rows) {
        cdrom_audio_xa_reset();
        // Must come before the sector is delivered: the matrix is applied on the way into the
        // ring, so frames already there keep their old volume.
        cdrom_audio_apply_volume(r.m);
        auto raw = flat_sector(0x00, r.nib_l, r.nib_r);
        ASSERT_EQ(maybe_deliver_xa_audio(raw.data(), 0, header(1, 0, 0x01).data()), 1);
        auto out = drain();
        EXPECT_EQ(out[0], r.l) << r.what;
        EXPECT_EQ(out[1], r.r) << r.what;
    }
}

TEST_F(CdromAudioTest, SilentRunsAreReported) {
    audio_trace_init();
    auto raw = flat_sector(0x0C, 0, 0);
    ASSERT_EQ(maybe_deliver_xa_audio(raw.data(), 1234, header(1, 0, 0x01).data()), 1);
    std::vector<AudioTraceEvent> ev(16);
    ev.resize(audio_trace_events_get(ev.data(), 16));
    std::vector<std::pair<i32, u32>> silence;
    for (const auto &e : ev)
        if (e.kind == AUDIO_TRACE_XA_SILENCE) silence.push_back({e.a, e.b});
    // One silent sector gives two events: 2016 decoded frames per side, then, marked by
    // 0x10000000, the 2352 frames after resampling.
    EXPECT_EQ(silence, (std::vector<std::pair<i32, u32>>{{1234, 2016u}, {1234, 0x10000000u | 2352u}}));
    // A short run inside sound is not reported.
    auto blip = adpcm_test::xa_sector({0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C},
                                      [](int, int, int j) { return j == 0 ? 1 : 0; });
    // Serves as a mark: events with a sequence number from here on belong to the second sector,
    // while the ring still returns those of the first.
    u64 before = audio_trace_events_total();
    cdrom_audio_xa_reset();
    ASSERT_EQ(maybe_deliver_xa_audio(blip.data(), 5, header(1, 0, 0x01).data()), 1);
    // Grown back to 16 because the earlier resize shrank it to the number of events found, and the
    // call may write 16.
    ev.resize(16);
    ev.resize(audio_trace_events_get(ev.data(), 16));
    for (const auto &e : ev) {
        if (e.seq >= before) {
            EXPECT_NE(e.kind, AUDIO_TRACE_XA_SILENCE);
        }
    }
}

// ---- CD-DA -------------------------------------------------------------------------

TEST_F(CdromAudioTest, CddaPushes588FramesPerSectorPeriod) {
    cdrom_audio_play(2, 102);
    // A sector period is 33,868,800 / 75 = 451,584 cycles; one cycle short of it nothing may be
    // pushed.
    process_cdda_stream(451583);
    EXPECT_EQ(ring_fill(), 0u);
    process_cdda_stream(1);
    EXPECT_EQ(ring_fill(), 588u);
    auto out = drain();
    EXPECT_EQ(out[0], 102 * 4);
    EXPECT_EQ(out[1], -102 * 4);
    EXPECT_EQ(out[2 * 587], 102 * 4 + 3);
    // One call spanning several periods delivers all their sectors, here 103 to 105.
    process_cdda_stream(3 * 451584);
    EXPECT_EQ(ring_fill(), 3u * 588);
    CdromAudioState st;
    cdrom_audio_get_state(&st);
    // The position is the next sector to play, so it is one past the LBA in the last trace.
    EXPECT_EQ(st.cdda_lba, 106);
    EXPECT_EQ(st.cdda_sectors_played, 4u);
    // The four periods were used up exactly, so the countdown stands at a full period again.
    EXPECT_EQ(st.cdda_delay, 451584);
    ASSERT_FALSE(g_fake.traces.empty());
    EXPECT_EQ(g_fake.traces.back().kind, 'a');
    EXPECT_EQ(g_fake.traces.back().value, 105u);
    EXPECT_EQ(g_fake.traces.back().extra, 2u);
}

// Playback from LBA 108 reaches the boundary at 110 after two periods. When it stops there, the
// remaining periods push nothing and the position stays. In the last row 20 periods would lead to
// 128, but the disc ends at 120.
TEST_F(CdromAudioTest, TrackEnds) {
    struct Row {
        const char *what;
        u8 mode;
        bool track3_audio;
        int sectors;       // sector periods run from LBA 108
        int data_ends;
        int playing_track;  // 0 = stopped
        int lba_after;
    } rows[] = {
        {"auto-pause off crosses into track 3", 0x00, true, 4, 0, 3, 112},
        {"auto-pause on stops at the end of track 2", 0x02, true, 4, 1, 0, 110},
        {"a data track 3 stops playback", 0x00, false, 4, 1, 0, 110},
        {"the disc end stops playback", 0x00, true, 20, 1, 0, 120},
    };
    for (const Row &r : rows) {
        g_fake = Fake{};
        g_fake.mode = r.mode;
        g_fake.track3_audio = r.track3_audio;
        spu_cd_audio_reset();
        cdrom_audio_play(2, 108);
        for (int i = 0; i < r.sectors; i++) process_cdda_stream(451584);
        CdromAudioState st;
        cdrom_audio_get_state(&st);
        EXPECT_EQ(g_fake.data_ends, r.data_ends) << r.what;
        // With no interrupt pending, the stop and the data end come as a pair, once per end of
        // playback.
        EXPECT_EQ(g_fake.stops, r.data_ends) << r.what;
        EXPECT_EQ(st.cdda_playing, r.playing_track != 0) << r.what;
        EXPECT_EQ(st.cdda_track, r.playing_track) << r.what;
        EXPECT_EQ(st.cdda_lba, r.lba_after) << r.what;
        EXPECT_EQ(ring_fill(), (u32)(r.lba_after - 108) * 588) << r.what;
    }
}

// LBA 109 is the last sector of track 2, so a single period triggers auto-pause. The drive stops
// at once, but the data end is kept until the interrupt flag is clear, then delivered exactly
// once.
TEST_F(CdromAudioTest, DataEndWaitsForTheInterruptFlag) {
    g_fake.mode = 0x02;
    g_fake.irq = 3;
    cdrom_audio_play(2, 109);
    process_cdda_stream(451584);
    EXPECT_EQ(g_fake.data_ends, 0);
    EXPECT_EQ(g_fake.stops, 1);
    // A held data end is looked at on each call, however few cycles pass and although playback has
    // stopped.
    process_cdda_stream(100);
    EXPECT_EQ(g_fake.data_ends, 0);
    g_fake.irq = 0;
    process_cdda_stream(100);
    EXPECT_EQ(g_fake.data_ends, 1);
    process_cdda_stream(100);
    EXPECT_EQ(g_fake.data_ends, 1);
}

TEST_F(CdromAudioTest, BacklogBeyond16SectorsIsDropped) {
    // A long disc whose last track is track 2, so that no track or disc end cuts the run short.
    g_fake.sectors = 1000;
    g_fake.tracks = 2;
    cdrom_audio_play(2, 102);
    process_cdda_stream(20 * 451584);
    EXPECT_EQ(ring_fill(), 16u * 588);
    CdromAudioState st;
    cdrom_audio_get_state(&st);
    // The four periods over the limit are forgotten, not carried over: the countdown is full and
    // the position is 102 + 16 = 118, not 122.
    EXPECT_EQ(st.cdda_delay, 451584);
    EXPECT_EQ(st.cdda_lba, 118);
}

TEST_F(CdromAudioTest, MuteAndUnreadableSectorsKeepTheTiming) {
    g_fake.unreadable = {103};
    cdrom_audio_play(2, 102);
    process_cdda_stream(451584);  // 102
    cdrom_audio_set_muted(1);
    process_cdda_stream(451584);  // 103, muted
    cdrom_audio_set_muted(0);
    process_cdda_stream(451584);  // 104: audio again at the current position
    auto out = drain();
    // The muted sector still takes up its 588 frames, so frames 588 to 1175 are silence and sector
    // 104 starts at frame 1176.
    ASSERT_EQ(out.size(), 3u * 588 * 2);
    EXPECT_EQ(out[0], 102 * 4);
    EXPECT_EQ(out[2 * 588], 0);
    EXPECT_EQ(out[2 * 1175], 0);
    EXPECT_EQ(out[2 * 1176], 104 * 4);
    // An unreadable sector is silence too.
    process_cdda_stream(451584);  // 105
    g_fake.unreadable = {106};
    process_cdda_stream(451584);  // 106
    out = drain();
    EXPECT_EQ(out[0], 105 * 4);
    EXPECT_EQ(out[2 * 588], 0);
}

// Restored values are brought into range, not refused: the history to 16 bits, a negative delay or
// LBA to 0, and the stream flag to 0 or 1. Values already in range come back as saved.
TEST_F(CdromAudioTest, StateRoundTripClampsItsValues) {
    cdrom_audio_play(3, 111);
    cdrom_audio_set_filter(4, 5);
    CdromAudioState st;
    cdrom_audio_get_state(&st);
    EXPECT_EQ(st.filter_file, 4);
    EXPECT_EQ(st.cdda_track, 3);
    st.xa_hist_l[0] = 1 << 30;
    st.xa_hist_r[1] = -(1 << 30);
    st.cdda_delay = -2000000000;
    st.cdda_lba = -5;
    st.xa_stream_active = 77;
    cdrom_audio_set_state(&st);
    CdromAudioState back;
    cdrom_audio_get_state(&back);
    EXPECT_EQ(back.xa_hist_l[0], 32767);
    EXPECT_EQ(back.xa_hist_r[1], -32768);
    EXPECT_EQ(back.cdda_delay, 0);
    EXPECT_EQ(back.cdda_lba, 0);
    EXPECT_EQ(back.xa_stream_active, 1);
    EXPECT_EQ(back.filter_channel, 5);
}

// ---- with the SPU's float mix in use -------------------------------------------------

// The float re-mix carries the CD frame the integer mix added: once it is the
// output, the disc's music and speech are still heard, sample for sample.
TEST_F(CdromAudioTest, CdAudioIsHeardThroughThePromotedFloatMix) {
    // Drops a setting inherited from the environment before the SPU is initialised again, so the
    // call below decides.
    unsetenv("PSX_AUDIO_SHADOW");
    spu_shadow_set_enabled(1);
    spu_init();
    spu_test::cd_passthrough();
    // Promotion: one window of 65,536 frames of CD audio, which both mixes carry.
    std::vector<i16> tone(2 * 2048);
    for (int c = 0; c < 32; c++) {
        // The phase runs on across the chunks (c * 2048 + f), so the sine has no jump where one
        // block meets the next.
        for (int f = 0; f < 2048; f++) tone[2 * f] = tone[2 * f + 1] = (i16)(3000 * std::sin((c * 2048 + f) * 0.05));
        spu_cd_audio_push(tone.data(), 2048);
        // Takes exactly the frames just pushed, which leaves the ring empty for the exact frame
        // counts checked later.
        spu_test::render(2048);
    }
    SpuShadowInfo info;
    spu_shadow_get_info(&info);
    // The rest of the test means nothing unless the float mix is the output, so it ends here if
    // promotion failed.
    ASSERT_EQ(info.in_use, 1u) << "correlation " << info.last_correlation << " ratio " << info.last_ratio;

    cdrom_audio_play(2, 102);
    process_cdda_stream(451584);
    auto out = drain();
    ASSERT_EQ(out.size(), 588u * 2);
    for (size_t f = 0; f < 588; f++) {
        ASSERT_EQ(out[2 * f], (i16)(102 * 4 + f % 4)) << "CD-DA frame " << f;
        ASSERT_EQ(out[2 * f + 1], (i16)-(102 * 4 + (int)(f % 4))) << "CD-DA frame " << f;
    }
    cdrom_audio_stop();
    // The temporary vectors live until the end of the full expression, so their data pointers stay
    // valid throughout the call.
    ASSERT_EQ(maybe_deliver_xa_audio(flat_sector(0x0C, 3, -2).data(), 500, header(1, 2, 0x01).data()), 1);
    out = drain();
    ASSERT_EQ(out.size(), 2352u * 2);
    EXPECT_EQ(out[0], 3) << "XA";
    EXPECT_EQ(out[1], -2) << "XA";
    EXPECT_EQ(out[2 * 2351], 3) << "XA";
    spu_shadow_get_info(&info);
    // Shows that the samples above came through the float mix, not from a return to the integer
    // one.
    EXPECT_EQ(info.in_use, 1u) << "still the float mix";
    spu_shadow_set_enabled(0);
    spu_init();
}

}  // namespace
