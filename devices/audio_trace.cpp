// Audio taps and audio event trace. Models nothing of the console: it watches the
// audio path (SPU output and dry mix, CD audio into the SPU, frames queued to the
// host device) and records audio events from the SPU, DMA, CD-ROM and frontend,
// so that the debug server can report on it and dump any tap as a WAV file.
//
// Runs on the emulation thread only. The rings (4 taps x 16 MiB and 16 MiB of
// events) are allocated by the first audio_trace_init() and live for the process;
// until then every recording call returns after one branch. Ring positions are
// the totals modulo the ring sizes (both powers of two), so a reader never needs
// more than the total. Recording never changes the audio.
#include "devices/audio_trace.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "core/file_util.h"
#include "diag/debug_server.h"

namespace {

struct AudioTap {
    i16 *ring;  // AUDIO_TRACE_TAP_FRAMES stereo frames
    u64 total;
    u64 nonsilent;
    u64 loud;
    u32 peak;
    int rate;
};

struct AudioTraceState {
    int enabled;
    AudioTap taps[AUDIO_TRACE_TAPS];
    AudioTraceEvent *events;
    u64 event_seq;
    u32 noted_frame;
    u64 pump_calls;
    u64 pump_skips;
    u64 underruns;
    u64 mutes;
    u64 unmutes;
    u32 queue_high;
    u32 queue_low;
};

}  // namespace

static constexpr AudioTraceState k_at_start = {0, {{nullptr, 0, 0, 0, 0, 44100}, {nullptr, 0, 0, 0, 0, 44100},
                                                   {nullptr, 0, 0, 0, 0, 44100}, {nullptr, 0, 0, 0, 0, 44100}},
                                               nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0xFFFFFFFFu};
static AudioTraceState s_at = k_at_start;

static_assert((AUDIO_TRACE_TAP_FRAMES & (AUDIO_TRACE_TAP_FRAMES - 1)) == 0);
static_assert((AUDIO_TRACE_EVENTS & (AUDIO_TRACE_EVENTS - 1)) == 0);

static int allocate_rings() {
    // Plain new[] leaves the pages untouched until a tap is written.
    for (AudioTap &t : s_at.taps) {
        if (!t.ring) t.ring = new (std::nothrow) i16[(size_t)AUDIO_TRACE_TAP_FRAMES * 2];
        if (!t.ring) return 0;
    }
    if (!s_at.events) s_at.events = new (std::nothrow) AudioTraceEvent[AUDIO_TRACE_EVENTS];
    return s_at.events != nullptr;
}

void audio_trace_init() {
    if (!s_at.enabled) {
        s_at.enabled = allocate_rings();
        if (!s_at.enabled) std::fprintf(stderr, "tolvane: audio trace: cannot allocate its rings (80 MiB); trace off\n");
    }
    for (AudioTap &t : s_at.taps) {
        t.total = 0;
        t.nonsilent = 0;
        t.loud = 0;
        t.peak = 0;
    }
    s_at.event_seq = 0;
    s_at.noted_frame = 0;
    s_at.pump_calls = s_at.pump_skips = s_at.underruns = s_at.mutes = s_at.unmutes = 0;
    s_at.queue_high = 0;
    s_at.queue_low = 0xFFFFFFFFu;
}

int audio_trace_enabled() { return s_at.enabled; }

void audio_trace_reset_for_tests() {
    for (AudioTap &t : s_at.taps) delete[] t.ring;
    delete[] s_at.events;
    s_at = k_at_start;
}

void audio_trace_set_tap_rate(u32 tap, int rate) {
    if (tap < AUDIO_TRACE_TAPS && rate != 0) s_at.taps[tap].rate = rate;
}

int audio_trace_tap_rate(u32 tap) { return tap < AUDIO_TRACE_TAPS ? s_at.taps[tap].rate : 44100; }

void audio_trace_note_frame(u32 frame) { s_at.noted_frame = frame; }

void audio_trace_pcm(u32 tap, const i16 *frames, int count) {
    if (PSX_LIKELY(!s_at.enabled) || tap >= AUDIO_TRACE_TAPS || !frames || count <= 0) return;
    AudioTap &t = s_at.taps[tap];
    u64 pos = t.total;
    u64 nonsilent = 0, loud = 0;
    u32 peak = t.peak;
    for (int i = 0; i < count; i++) {
        i32 l = frames[2 * i], r = frames[2 * i + 1];
        size_t slot = (size_t)((pos + (u64)i) & (AUDIO_TRACE_TAP_FRAMES - 1)) * 2;
        t.ring[slot] = (i16)l;
        t.ring[slot + 1] = (i16)r;
        u32 al = (u32)(l < 0 ? -l : l), ar = (u32)(r < 0 ? -r : r);
        u32 m = al > ar ? al : ar;
        nonsilent += (l | r) != 0;
        loud += m > 256;
        if (m > peak) peak = m;
    }
    t.nonsilent += nonsilent;
    t.loud += loud;
    t.peak = peak;
    t.total = pos + (u64)count;
}

void audio_trace_event(int type, int value, u32 aux) {
    if (PSX_LIKELY(!s_at.enabled)) return;
    u64 seq = s_at.event_seq++;
    AudioTraceEvent &e = s_at.events[seq & (AUDIO_TRACE_EVENTS - 1)];
    e.seq = seq;
    e.tap0_frames = s_at.taps[0].total;
    e.frame = s_at.noted_frame;
    e.kind = (u16)type;
    e.zero = 0;
    e.a = value;
    e.b = aux;
    switch (type) {
    case AUDIO_TRACE_PUMP:
        s_at.pump_calls++;
        if (aux > s_at.queue_high) s_at.queue_high = aux;
        if (aux < s_at.queue_low) s_at.queue_low = aux;
        break;
    case AUDIO_TRACE_PUMP_SKIP: s_at.pump_skips++; break;
    case AUDIO_TRACE_UNDERRUN: s_at.underruns++; break;
    case AUDIO_TRACE_MUTE: s_at.mutes++; break;
    case AUDIO_TRACE_UNMUTE: s_at.unmutes++; break;
    default: break;
    }
}

void audio_trace_get_stats(AudioTraceStats *out) {
    if (!out) return;
    std::memset(out, 0, sizeof *out);
    for (u32 i = 0; i < AUDIO_TRACE_TAPS; i++) {
        out->tap_frames[i] = s_at.taps[i].total;
        out->tap_nonsilent[i] = s_at.taps[i].nonsilent;
        out->tap_loud[i] = s_at.taps[i].loud;
        out->tap_peak[i] = s_at.taps[i].peak;
    }
    out->pump_calls = s_at.pump_calls;
    out->pump_skips = s_at.pump_skips;
    out->underruns = s_at.underruns;
    out->queue_high_water = s_at.queue_high;
    out->queue_low_water = s_at.queue_low == 0xFFFFFFFFu ? 0 : s_at.queue_low;
    out->mutes = s_at.mutes;
    out->unmutes = s_at.unmutes;
    out->events = s_at.event_seq;
}

u64 audio_trace_tap_total(u32 tap) { return tap < AUDIO_TRACE_TAPS ? s_at.taps[tap].total : 0; }

u64 audio_trace_events_total() { return s_at.event_seq; }

u32 audio_trace_events_get(AudioTraceEvent *out, u32 max) {
    u64 total = s_at.event_seq;
    if (!out || max == 0 || total == 0 || !s_at.events) return 0;
    u64 n = total < AUDIO_TRACE_EVENTS ? total : AUDIO_TRACE_EVENTS;
    if (n > max) n = max;
    for (u64 i = 0; i < n; i++) out[i] = s_at.events[(total - n + i) & (AUDIO_TRACE_EVENTS - 1)];
    return (u32)n;
}

// A dump goes to a plain file name in the working directory (where the reports
// go): the name comes from a debug-server request and must not reach elsewhere.
static int wav_name_ok(const char *path) {
    if (!path || !*path) return 0;
    if (!std::strcmp(path, ".") || !std::strcmp(path, "..")) return 0;
    for (const char *p = path; *p; p++) {
        unsigned char c = (unsigned char)*p;
        if (c == '/' || c == '\\' || c < 0x20) return 0;
    }
    return 1;
}

static void put_u16(u8 *p, u32 v) {
    p[0] = (u8)v;
    p[1] = (u8)(v >> 8);
}

static void put_u32(u8 *p, u32 v) {
    put_u16(p, v);
    put_u16(p + 2, v >> 16);
}

// The WAV file of frames [begin, begin + frames) of a tap: a 44-byte header,
// then interleaved little-endian 16-bit left and right samples. Null (and a
// reason in err) when the range is empty or the buffer cannot be had.
static std::unique_ptr<u8[]> wav_image(u32 tap, i64 start, i64 count, size_t *bytes, i64 *frames_out,
                                       const char **err) {
    *err = "bad tap or empty ring";
    if (tap >= AUDIO_TRACE_TAPS) return nullptr;
    const AudioTap &t = s_at.taps[tap];
    const u64 total = t.total;
    if (total == 0 || !t.ring) return nullptr;
    const u64 kept = total < AUDIO_TRACE_TAP_FRAMES ? total : AUDIO_TRACE_TAP_FRAMES;
    const u64 oldest = total - kept;
    u64 begin, frames;
    if (start < 0) {
        begin = oldest;
        frames = (count >= 1 && (u64)count <= kept) ? (u64)count : kept;
    } else {
        begin = (u64)start > oldest ? (u64)start : oldest;
        if (begin >= total) {
            *err = "start past the tap's end";
            return nullptr;
        }
        const u64 avail = total - begin;
        frames = (count >= 1 && (u64)count <= avail) ? (u64)count : avail;
        if (frames > AUDIO_TRACE_TAP_FRAMES) frames = AUDIO_TRACE_TAP_FRAMES;
    }

    const size_t data_bytes = (size_t)frames * 4;
    std::unique_ptr<u8[]> file(new (std::nothrow) u8[44 + data_bytes]);
    if (!file) {
        *err = "cannot allocate the dump";
        return nullptr;
    }
    u8 *h = file.get();
    const u32 rate = (u32)t.rate;
    std::memcpy(h, "RIFF", 4);
    put_u32(h + 4, (u32)data_bytes + 36);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put_u32(h + 16, 16);
    put_u16(h + 20, 1);
    put_u16(h + 22, 2);
    put_u32(h + 24, rate);
    put_u32(h + 28, rate * 4);
    put_u16(h + 32, 4);
    put_u16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    put_u32(h + 40, (u32)data_bytes);

    // Samples are stored little-endian, as the host keeps them.
    const u64 first = begin & (AUDIO_TRACE_TAP_FRAMES - 1);
    u64 run1 = AUDIO_TRACE_TAP_FRAMES - first;
    if (run1 > frames) run1 = frames;
    std::memcpy(h + 44, t.ring + first * 2, (size_t)run1 * 4);
    std::memcpy(h + 44 + run1 * 4, t.ring, (size_t)(frames - run1) * 4);
    *bytes = 44 + data_bytes;
    *frames_out = (i64)frames;
    return file;
}

i64 audio_trace_dump_wav(u32 tap, const char *path, i64 start, i64 count) {
    if (tap >= AUDIO_TRACE_TAPS || !path || !*path) return -1;
    if (!wav_name_ok(path)) {
        std::fprintf(stderr, "tolvane: audio trace: %s: refused (a WAV dump takes a plain file name)\n", path);
        return -1;
    }
    size_t bytes = 0;
    i64 frames = 0;
    const char *why = nullptr;
    const std::unique_ptr<u8[]> file = wav_image(tap, start, count, &bytes, &frames, &why);
    if (!file) {
        if (audio_trace_tap_total(tap)) std::fprintf(stderr, "tolvane: audio trace: %s: %s\n", path, why);
        return -1;
    }
    std::string err;
    if (!atomic_write_file(path, file.get(), bytes, &err)) {
        std::fprintf(stderr, "tolvane: audio trace: %s\n", err.c_str());
        return -1;
    }
    return frames;
}

i64 audio_trace_write_wav(u32 tap, FILE *f, i64 start, i64 count) {
    if (!f) return -1;
    size_t bytes = 0;
    i64 frames = 0;
    const char *why = nullptr;
    const std::unique_ptr<u8[]> file = wav_image(tap, start, count, &bytes, &frames, &why);
    if (!file || std::fwrite(file.get(), 1, bytes, f) != bytes) return -1;
    return frames;
}
