// Audio taps, event ring, counters and the WAV dump.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "devices/audio_trace.h"

namespace {

// Returns an empty vector when the file cannot be opened, which the failure cases below rely on to
// show that nothing was dumped.
std::vector<u8> slurp(const char *path) {
    std::vector<u8> b;
    FILE *f = std::fopen(path, "rb");
    if (!f) return b;
    u8 buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) b.insert(b.end(), buf, buf + n);
    std::fclose(f);
    return b;
}

// The top byte is widened to u32 before its shift, since a byte of 0x80 or more shifted by 24
// would not fit a signed int. Offsets are not bounds-checked.
u32 le32(const std::vector<u8> &b, size_t o) { return b[o] | (b[o + 1] << 8) | (b[o + 2] << 16) | ((u32)b[o + 3] << 24); }
i16 le16(const std::vector<u8> &b, size_t o) { return (i16)(b[o] | (b[o + 1] << 8)); }

// Frame i holds (i mod 32768, i / 32768) so a dumped frame names its index.
void push_counting(u32 tap, u64 from, u64 count) {
    // The samples go out in chunks of at most 65,536 frames to bound the buffer: 5,000,000 frames
    // make 76 full chunks and one of 19,264.
    std::vector<i16> chunk;
    for (u64 i = from; i < from + count;) {
        u64 n = from + count - i < 65536 ? from + count - i : 65536;
        chunk.resize(n * 2);
        for (u64 k = 0; k < n; k++) {
            // Only 15 bits go in the left sample, so it is never negative. Frame 805,696 becomes
            // (19,264, 24), as 24 x 32,768 + 19,264 = 805,696.
            chunk[2 * k] = (i16)((i + k) & 0x7FFF);
            chunk[2 * k + 1] = (i16)((i + k) >> 15);
        }
        audio_trace_pcm(tap, chunk.data(), (int)n);
        i += n;
    }
}

// Undoes the split made by push_counting for dumped frame k, after the 44-byte header and at 4
// bytes a frame. The casts through u16 stop sign extension from reaching the upper bits.
u64 frame_index(const std::vector<u8> &wav, u64 k) {
    return (u64)(u16)le16(wav, 44 + 4 * k) | ((u64)(u16)le16(wav, 46 + 4 * k) << 15);
}

TEST(AudioTrace, NothingIsRecordedBeforeInit) {
    // Needed because another test in the same process may already have initialised the trace.
    audio_trace_reset_for_tests();
    i16 f[2] = {1, 1};
    audio_trace_pcm(0, f, 1);
    audio_trace_event(AUDIO_TRACE_PUMP, 1, 2);
    EXPECT_EQ(audio_trace_tap_total(0), 0u);
    EXPECT_EQ(audio_trace_events_total(), 0u);
    EXPECT_EQ(audio_trace_dump_wav(0, "early.wav", -1, 0), -1);
    EXPECT_EQ(audio_trace_tap_rate(0), 44100);
}

TEST(AudioTrace, DumpOfAWrappedTap) {
    audio_trace_init();
    // The tap keeps 4,194,304 frames, so this overwrites the oldest 805,696 and leaves that index
    // as the first one kept.
    push_counting(0, 0, 5000000);
    EXPECT_EQ(audio_trace_tap_total(0), 5000000u);
    // A start of -1 means the oldest kept frame and a count of 0 means everything from the start
    // on. The last two columns are the frames written and the index held by the first of them.
    struct Row {
        i64 start, count;
        i64 frames;
        u64 first;
    } rows[] = {
        {-1, 0, 4194304, 805696},        // everything kept
        {-1, 100, 100, 805696},          // the oldest 100, not the newest
        {-1, 5000000, 4194304, 805696},  // a count past the kept frames means all
        {0, 0, 4194304, 805696},         // a start before the oldest kept frame
        {4999990, 0, 10, 4999990},
        {4999990, 3, 3, 4999990},
        {4999990, 11, 10, 4999990},
    };
    for (const Row &r : rows) {
        // Removes the previous row's file, so a dump that wrote nothing cannot pass on old
        // contents.
        std::remove("tap0.wav");
        ASSERT_EQ(audio_trace_dump_wav(0, "tap0.wav", r.start, r.count), r.frames) << r.start << " " << r.count;
        auto wav = slurp("tap0.wav");
        ASSERT_EQ(wav.size(), 44u + 4 * (u64)r.frames);
        EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
        // The RIFF size leaves out its own 8-byte chunk header: 44 + 4 x frames - 8.
        EXPECT_EQ(le32(wav, 4), 36 + 4 * (u32)r.frames);
        EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
        EXPECT_EQ(le32(wav, 16), 16u);
        EXPECT_EQ(le32(wav, 20), 0x00020001u);  // PCM, 2 channels
        EXPECT_EQ(le32(wav, 24), 44100u);
        // Bytes per second: 44,100 frames of 4 bytes.
        EXPECT_EQ(le32(wav, 28), 176400u);
        EXPECT_EQ(le32(wav, 32), 0x00100004u);  // block align 4, 16 bits
        EXPECT_EQ(std::string(wav.begin() + 36, wav.begin() + 40), "data");
        EXPECT_EQ(le32(wav, 40), 4 * (u32)r.frames);
        EXPECT_EQ(frame_index(wav, 0), r.first);
        EXPECT_EQ(frame_index(wav, (u64)r.frames - 1), r.first + (u64)r.frames - 1);
    }
    // Across the ring's wrap the frames stay in order.
    ASSERT_EQ(audio_trace_dump_wav(0, "tap0.wav", -1, 0), 4194304);
    auto wav = slurp("tap0.wav");
    // This is 3,388,608: the dump starts at index 805,696, and that many frames later comes index
    // 4,194,304, the first to reuse slot 0.
    u64 wrap = 4194304 - 805696;  // dump position of ring slot 0
    EXPECT_EQ(frame_index(wav, wrap - 1), 4194303u);
    EXPECT_EQ(frame_index(wav, wrap), 4194304u);
    std::remove("tap0.wav");
}

TEST(AudioTrace, DumpFailures) {
    audio_trace_init();
    // Ten frames make 0 to 9 the valid starts, so the row with start 10 is the first one out of
    // range.
    push_counting(3, 0, 10);
    audio_trace_set_tap_rate(3, 22050);
    struct Row {
        const char *what;
        u32 tap;
        const char *path;
        i64 start;
    } rows[] = {
        {"tap 4", 4, "x.wav", -1},
        {"empty tap", 1, "x.wav", -1},
        {"null path", 3, nullptr, -1},
        {"empty path", 3, "", -1},
        {"start at the total", 3, "x.wav", 10},
        {"start past the total", 3, "x.wav", 1000},
        {"a directory part", 3, "sub/x.wav", -1},
        {"an absolute path", 3, "/tmp/x.wav", -1},
        {"a parent reference", 3, "..", -1},
        {"a backslash", 3, "..\\x.wav", -1},
    };
    for (const Row &r : rows) {
        std::remove("x.wav");
        EXPECT_EQ(audio_trace_dump_wav(r.tap, r.path, r.start, 0), -1) << r.what;
        EXPECT_TRUE(slurp("x.wav").empty()) << r.what << ": no file may be left";
    }
    // The same tap dumps normally with a plain file name, so the refusals above came from the
    // arguments and not from the tap's state.
    ASSERT_EQ(audio_trace_dump_wav(3, "x.wav", -1, 0), 10);
    auto wav = slurp("x.wav");
    EXPECT_EQ(le32(wav, 24), 22050u);
    EXPECT_EQ(le32(wav, 28), 88200u);
    std::remove("x.wav");
}

TEST(AudioTrace, TapCounters) {
    audio_trace_init();
    // Six stereo pairs: (0, 0), (0, 1), (256, -256), (257, 0), (-32768, 5), (0, 0). One nonzero
    // channel makes a frame non-silent, giving 4, and only the fourth and fifth exceed 256 in
    // magnitude.
    const i16 frames[] = {0, 0, 0, 1, 256, -256, 257, 0, -32768, 5, 0, 0};
    audio_trace_pcm(1, frames, 6);
    AudioTraceStats st;
    audio_trace_get_stats(&st);
    EXPECT_EQ(st.tap_frames[1], 6u);
    EXPECT_EQ(st.tap_nonsilent[1], 4u);
    EXPECT_EQ(st.tap_loud[1], 2u);  // above 256 only
    // The magnitude of -32768 does not fit an i16, so the peak has to be held in a wider type.
    EXPECT_EQ(st.tap_peak[1], 32768u);
    // Null samples, a zero count and a tap number out of range are each ignored, leaving the total
    // at 6.
    audio_trace_pcm(1, nullptr, 5);
    audio_trace_pcm(1, frames, 0);
    audio_trace_pcm(4, frames, 6);
    EXPECT_EQ(audio_trace_tap_total(1), 6u);
    EXPECT_EQ(audio_trace_tap_total(4), 0u);
    EXPECT_EQ(audio_trace_tap_rate(4), 44100);
    audio_trace_init();
    EXPECT_EQ(audio_trace_tap_total(1), 0u);
}

TEST(AudioTrace, EventsAndPumpCounters) {
    audio_trace_init();
    AudioTraceStats st;
    audio_trace_get_stats(&st);
    EXPECT_EQ(st.queue_low_water, 0u) << "no pump event yet";
    // The frame number noted here and the single frame pushed to tap 0 are stamped on later
    // events, as the last event's fields show.
    audio_trace_note_frame(42);
    i16 f[2] = {1, 1};
    audio_trace_pcm(0, f, 1);
    // For pump events the last argument is the queue level. Over 3000, 1200 and 2000 the high mark
    // is 3000 and the low mark 1200, so the initial 0 must not take part in the minimum.
    audio_trace_event(AUDIO_TRACE_PUMP, 735, 3000);
    audio_trace_event(AUDIO_TRACE_PUMP, 735, 1200);
    audio_trace_event(AUDIO_TRACE_PUMP, 735, 2000);
    audio_trace_event(AUDIO_TRACE_PUMP_SKIP, 9000, 0);
    audio_trace_event(AUDIO_TRACE_UNDERRUN, 0, 0);
    audio_trace_event(AUDIO_TRACE_MUTE, 1764, 0);
    audio_trace_event(AUDIO_TRACE_UNMUTE, 1764, 0);
    audio_trace_event(AUDIO_TRACE_UNMUTE, 1764, 2);
    audio_trace_get_stats(&st);
    EXPECT_EQ(st.pump_calls, 3u);
    EXPECT_EQ(st.queue_high_water, 3000u);
    EXPECT_EQ(st.queue_low_water, 1200u);
    EXPECT_EQ(st.pump_skips, 1u);
    EXPECT_EQ(st.underruns, 1u);
    EXPECT_EQ(st.mutes, 1u);
    EXPECT_EQ(st.unmutes, 2u);
    // Three pumps, a skip, an underrun, a mute and two unmutes. Sequence numbers start at 0, so
    // the last event is 7.
    EXPECT_EQ(st.events, 8u);
    AudioTraceEvent e;
    // With room for one event, the newest is returned, not the oldest.
    ASSERT_EQ(audio_trace_events_get(&e, 1), 1u);
    EXPECT_EQ(e.seq, 7u);
    EXPECT_EQ(e.kind, AUDIO_TRACE_UNMUTE);
    EXPECT_EQ(e.frame, 42u);
    EXPECT_EQ(e.tap0_frames, 1u);
    EXPECT_EQ(e.b, 2u);
}

TEST(AudioTrace, EventRingKeepsTheNewest) {
    audio_trace_init();
    for (int i = 0; i < 600000; i++) audio_trace_event(AUDIO_TRACE_FRONTEND, i, 0);
    // Ten spare entries let the later request exceed the ring's capacity, showing that the result
    // is limited by what is kept.
    std::vector<AudioTraceEvent> ev(AUDIO_TRACE_EVENTS + 10);
    ASSERT_EQ(audio_trace_events_get(ev.data(), 10), 10u);
    // A short request takes the newest ten events but returns them oldest first.
    EXPECT_EQ(ev[0].a, 599990);
    EXPECT_EQ(ev[9].a, 599999);
    ASSERT_EQ(audio_trace_events_get(ev.data(), (u32)ev.size()), AUDIO_TRACE_EVENTS);
    // Sequence numbers keep counting when old events are overwritten, so the oldest survivor's
    // number equals the number of events lost.
    EXPECT_EQ(ev[0].seq, 600000u - AUDIO_TRACE_EVENTS);
    EXPECT_EQ(audio_trace_events_get(nullptr, 10), 0u);
    EXPECT_EQ(audio_trace_events_get(ev.data(), 0), 0u);
}

}  // namespace
