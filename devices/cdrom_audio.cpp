// CD-ROM audio paths. Models the drive's XA-ADPCM decoder (4-bit, mono or stereo,
// 37,800 or 18,900 Hz, resampled to 44,100 Hz) and CD-DA playback of audio tracks
// (588 frames per sector, one sector per 451,584 cycles), the CD audio volume
// matrix and Mute. Both paths end in the SPU's CD audio ring (spu_cd_audio_push).
//
// Driven by the CD-ROM controller on the emulation thread: its read stream offers
// every sector to maybe_deliver_xa_audio, cdrom_advance calls process_cdda_stream
// every step, and its commands call the setters. What belongs to the controller
// (mode register, interrupt flag, status, trace ring) and to the disc image is
// reached through the CdromAudioHost record it registers.
//
// Invariants: the XA histories stay within 16 bits; a sector is decoded into
// fixed buffers (nothing is allocated); CD-DA never pushes more than
// 16 sectors per call, whatever backlog the caller's cycles imply.
#include "devices/cdrom_audio.h"

#include <cstring>

#include "devices/audio_trace.h"
#include "devices/spu.h"

namespace {

constexpr int XA_GROUPS = 18;
constexpr int XA_GROUP_BYTES = 128;
constexpr int XA_DATA_OFFSET = 24;
constexpr int XA_MAX_SOURCE_FRAMES = XA_GROUPS * 8 * 28;  // mono: 4,032

struct CdromAudioModule {
    CdromAudioState st;
    const CdromAudioHost *host;
    // Scratch for one sector (module state rather than stack: the caller may run
    // on a guest fiber's small stack).
    i16 xa_source[XA_MAX_SOURCE_FRAMES * 2];
    i16 xa_out[CDROM_AUDIO_XA_MAX_FRAMES * 2];
};
constexpr int XA_OUT_RATE = 44100;
constexpr int CDDA_MAX_SECTORS_PER_CALL = 16;
constexpr int ZERO_RUN_MIN = 64;

}  // namespace

static constexpr CdromAudioState k_cda_start = {0,      0xFF, 0xFF, 0xFF, {0, 0}, {0, 0}, 0, 0,
                                                0,      {0x80, 0x00, 0x00, 0x80},     0, 0, 0, 0,
                                                0,      0};
static CdromAudioModule s_cda = {k_cda_start, nullptr, {}, {}};

// XA prediction filters 0-3.
static const i32 k_xa_filter[4][2] = {{0, 0}, {60, 0}, {115, -52}, {98, -55}};

// ---- the controller and the disc -------------------------------------------------

static u8 host_mode() { return s_cda.host && s_cda.host->mode ? s_cda.host->mode() : 0; }
static u8 host_irq_flag() { return s_cda.host && s_cda.host->irq_flag ? s_cda.host->irq_flag() : 0; }

static void host_trace(char kind, u32 value, u32 extra) {
    if (s_cda.host && s_cda.host->trace) s_cda.host->trace(kind, value, extra);
}

static void host_data_end() {
    if (s_cda.host && s_cda.host->data_end) s_cda.host->data_end();
}

static int disc_read_raw(u32 lba, u8 *buffer) {
    return s_cda.host && s_cda.host->read_raw_sector ? s_cda.host->read_raw_sector(lba, buffer, 2352) : 0;
}

static int disc_track_count() { return s_cda.host && s_cda.host->track_count ? s_cda.host->track_count() : 1; }

static u32 disc_sector_count() { return s_cda.host && s_cda.host->sector_count ? s_cda.host->sector_count() : 0; }

static u32 disc_track_pregap(int track) {
    return s_cda.host && s_cda.host->track_pregap_lba ? s_cda.host->track_pregap_lba(track) : 0;
}

static int disc_track_is_audio(int track) {
    return s_cda.host && s_cda.host->track_is_audio ? s_cda.host->track_is_audio(track) : 0;
}

// ---- set-up and commands ---------------------------------------------------------

void cdrom_audio_set_host(const CdromAudioHost *host) { s_cda.host = host; }

void cdrom_audio_init() {
    cdrom_audio_xa_reset();
    cdrom_audio_stop();
    s_cda.st.filter_file = 0;
    s_cda.st.filter_channel = 0;
    s_cda.st.cd_muted = 0;
}

void cdrom_audio_reset_for_tests() { s_cda.st = k_cda_start; }

void cdrom_audio_xa_reset() {
    CdromAudioState &st = s_cda.st;
    st.xa_hist_l[0] = st.xa_hist_l[1] = 0;
    st.xa_hist_r[0] = st.xa_hist_r[1] = 0;
    st.xa_stream_file = st.xa_stream_channel = st.xa_stream_coding = 0xFF;
    st.xa_stream_active = 0;
}

void cdrom_audio_stop() {
    s_cda.st.cdda_playing = 0;
    s_cda.st.cdda_track = 0;
    s_cda.st.cdda_delay = 0;
    s_cda.st.cdda_data_end_pending = 0;
}

void cdrom_audio_play(int track, int lba) {
    s_cda.st.cdda_playing = 1;
    s_cda.st.cdda_track = track;
    s_cda.st.cdda_lba = lba;
    s_cda.st.cdda_delay = CDROM_AUDIO_SECTOR_CYCLES;
    s_cda.st.cdda_data_end_pending = 0;
}

void cdrom_audio_clear_data_end() { s_cda.st.cdda_data_end_pending = 0; }

void cdrom_audio_set_filter(u8 file, u8 channel) {
    s_cda.st.filter_file = file;
    s_cda.st.filter_channel = channel;
}

void cdrom_audio_set_muted(int muted) { s_cda.st.cd_muted = muted ? 1 : 0; }

void cdrom_audio_apply_volume(const u8 vol[4]) {
    if (vol) std::memcpy(s_cda.st.cd_decode_vol, vol, 4);
}

// ---- shared steps ----------------------------------------------------------------

static inline i32 clamp16(i32 v) { return v < -32768 ? -32768 : (v > 32767 ? 32767 : v); }

// The volume matrix, unless it is the identity.
static void apply_volume_matrix(i16 *frames, int count) {
    const u8 *m = s_cda.st.cd_decode_vol;
    if (m[0] == 0x80 && m[1] == 0 && m[2] == 0 && m[3] == 0x80) return;
    i32 ll = m[0], lr = m[1], rl = m[2], rr = m[3];
    for (int i = 0; i < count; i++) {
        i32 l = frames[2 * i], r = frames[2 * i + 1];
        frames[2 * i] = (i16)clamp16(((l * ll) >> 7) + ((r * rl) >> 7));
        frames[2 * i + 1] = (i16)clamp16(((r * rr) >> 7) + ((l * lr) >> 7));
    }
}

// Reports runs of 64 or more all-zero frames as audio events.
static void report_zero_runs(const i16 *frames, int count, int lba, u32 tag) {
    int run = 0, start = 0;
    for (int i = 0; i <= count; i++) {
        if (i < count && frames[2 * i] == 0 && frames[2 * i + 1] == 0) {
            if (run++ == 0) start = i;
            continue;
        }
        if (run >= ZERO_RUN_MIN) {
            u32 len = run < 16383 ? (u32)run : 16383u;
            audio_trace_event(AUDIO_TRACE_XA_SILENCE, lba, (len | ((u32)start << 14)) + tag);
        }
        run = 0;
    }
}

// ---- XA-ADPCM --------------------------------------------------------------------

// Decodes the 28 samples of sound unit u of a 128-byte sound group.
static void xa_decode_unit(const u8 *group, int u, i32 hist[2], i32 out[28]) {
    u8 param = group[4 + u];
    int range = param & 0x0F;
    int filter = (param >> 4) & 3;
    i32 k0 = k_xa_filter[filter][0], k1 = k_xa_filter[filter][1];
    i32 scale = range <= 12 ? 1 << (12 - range) : 1;
    i32 h0 = hist[0], h1 = hist[1];
    for (int j = 0; j < 28; j++) {
        u8 b = group[16 + u / 2 + 4 * j];
        i32 nibble = (u & 1) ? b >> 4 : b & 0x0F;
        i32 s = ((nibble ^ 8) - 8) * scale;
        s = clamp16(s + ((h0 * k0 + h1 * k1 + 32) >> 6));
        h1 = h0;
        h0 = s;
        out[j] = s;
    }
    hist[0] = h0;
    hist[1] = h1;
}

// Decodes a sector's 18 sound groups into stereo frames; returns the count.
static int xa_decode_sector(const u8 *raw, int stereo, i16 *frames) {
    CdromAudioState &st = s_cda.st;
    i32 a[28], b[28];
    int n = 0;
    for (int g = 0; g < XA_GROUPS; g++) {
        const u8 *group = raw + XA_DATA_OFFSET + g * XA_GROUP_BYTES;
        if (stereo) {
            for (int pair = 0; pair < 4; pair++) {
                xa_decode_unit(group, 2 * pair, st.xa_hist_l, a);
                xa_decode_unit(group, 2 * pair + 1, st.xa_hist_r, b);
                for (int j = 0; j < 28; j++, n++) {
                    frames[2 * n] = (i16)a[j];
                    frames[2 * n + 1] = (i16)b[j];
                }
            }
        } else {
            for (int u = 0; u < 8; u++) {
                xa_decode_unit(group, u, st.xa_hist_l, a);
                for (int j = 0; j < 28; j++, n++) frames[2 * n] = frames[2 * n + 1] = (i16)a[j];
            }
        }
    }
    return n;
}

// Linear interpolation from the source rate to 44,100 Hz, restarted per sector.
static int xa_resample(const i16 *src, int count, int rate, i16 *out) {
    int p = 0, j = 0, n = 0;
    while (j < count && n < CDROM_AUDIO_XA_MAX_FRAMES) {
        int j1 = j + 1 < count ? j + 1 : count - 1;
        for (int c = 0; c < 2; c++) {
            i64 s0 = src[2 * j + c], s1 = src[2 * j1 + c];
            out[2 * n + c] = (i16)(s0 + (s1 - s0) * p / XA_OUT_RATE);
        }
        n++;
        p += rate;
        if (p >= XA_OUT_RATE) {
            j++;
            p -= XA_OUT_RATE;
        }
    }
    return n;
}

int maybe_deliver_xa_audio(const u8 *raw_sector, int lba, const u8 *header) {
    if (!raw_sector || !header) return 0;
    CdromAudioState &st = s_cda.st;
    u8 mode = host_mode();
    u8 file = header[1], channel = header[2], submode = header[3], coding = header[4];
    if (!(mode & 0x40) || st.cd_muted || header[0] != 2 || (submode & 0x44) != 0x44) return 0;
    u32 ident = ((u32)file << 16) | ((u32)channel << 8) | coding;
    if ((mode & 0x08) && (file != st.filter_file || channel != st.filter_channel)) {
        host_trace('a', ident, 0);
        return 0;
    }
    int rate_sel = (coding >> 2) & 3;
    if (rate_sel > 1 || (coding & 0x30)) {
        host_trace('X', ident, 0);
        return 0;
    }
    int stereo = coding & 1;
    int rate = rate_sel ? 18900 : 37800;
    if (!(st.xa_stream_active && st.xa_stream_file == file && st.xa_stream_channel == channel &&
          st.xa_stream_coding == coding)) {
        cdrom_audio_xa_reset();
        st.xa_stream_active = 1;
        st.xa_stream_file = file;
        st.xa_stream_channel = channel;
        st.xa_stream_coding = coding;
    }

    i16 *source = s_cda.xa_source;
    i16 *out = s_cda.xa_out;
    int count = xa_decode_sector(raw_sector, stereo, source);
    report_zero_runs(source, count, lba, 0);
    int n = xa_resample(source, count, rate, out);
    apply_volume_matrix(out, n);
    report_zero_runs(out, n, lba, 0x10000000u);
    spu_cd_audio_push(out, n);
    host_trace('A', ((u32)file << 24) | ((u32)channel << 16) | ((u32)coding << 8) | (((u32)n >> 5) & 0xFF), 0);
    return 1;
}

int cdrom_xa_stream_active() { return s_cda.st.xa_stream_active; }

// ---- CD-DA -----------------------------------------------------------------------

// After the sector before `lba`: moves into the next audio track, or stops with
// the data-end interrupt.
static void cdda_track_boundary() {
    CdromAudioState &st = s_cda.st;
    int next = st.cdda_track + 1;
    int has_next = next <= disc_track_count();
    u32 end = has_next ? disc_track_pregap(next) : disc_sector_count();
    if ((u32)st.cdda_lba < end) return;
    if (!(host_mode() & 0x02) && has_next && disc_track_is_audio(next)) {
        st.cdda_track = next;
        return;
    }
    st.cdda_playing = 0;
    st.cdda_track = 0;
    st.cdda_delay = 0;
    if (s_cda.host && s_cda.host->playback_stopped) s_cda.host->playback_stopped();
    if (host_irq_flag() == 0) host_data_end();
    else st.cdda_data_end_pending = 1;
}

PSX_HOT void process_cdda_stream(int cycles) {
    CdromAudioState &st = s_cda.st;
    if (st.cdda_playing) {
        st.cdda_delay -= cycles;
        for (int sectors = 0; st.cdda_playing && st.cdda_delay <= 0 && sectors < CDDA_MAX_SECTORS_PER_CALL;
             sectors++) {
            u8 raw[2352];
            i16 frames[CDROM_AUDIO_CDDA_FRAMES * 2];
            if (!st.cd_muted && disc_read_raw((u32)st.cdda_lba, raw)) std::memcpy(frames, raw, sizeof frames);
            else std::memset(frames, 0, sizeof frames);
            apply_volume_matrix(frames, CDROM_AUDIO_CDDA_FRAMES);
            spu_cd_audio_push(frames, CDROM_AUDIO_CDDA_FRAMES);
            st.cdda_sectors_played++;
            host_trace('a', (u32)st.cdda_lba, (u32)st.cdda_track);
            st.cdda_delay += CDROM_AUDIO_SECTOR_CYCLES;
            st.cdda_lba++;
            cdda_track_boundary();
        }
        if (st.cdda_playing && st.cdda_delay <= 0) st.cdda_delay = CDROM_AUDIO_SECTOR_CYCLES;
    }
    if (st.cdda_data_end_pending && host_irq_flag() == 0) {
        st.cdda_data_end_pending = 0;
        host_data_end();
    }
}

// ---- state -----------------------------------------------------------------------

void cdrom_audio_get_state(CdromAudioState *out) {
    if (out) *out = s_cda.st;
}

static i32 clamp_range(i32 v, i32 lo, i32 hi) { return v < lo ? lo : (v > hi ? hi : v); }

void cdrom_audio_set_state(const CdromAudioState *in) {
    if (!in) return;
    CdromAudioState st = *in;
    st.xa_stream_active = st.xa_stream_active ? 1 : 0;
    for (int i = 0; i < 2; i++) {
        st.xa_hist_l[i] = clamp16(st.xa_hist_l[i]);
        st.xa_hist_r[i] = clamp16(st.xa_hist_r[i]);
    }
    st.cd_muted = st.cd_muted ? 1 : 0;
    st.cdda_playing = st.cdda_playing ? 1 : 0;
    st.cdda_track = clamp_range(st.cdda_track, 0, 99);
    st.cdda_lba = clamp_range(st.cdda_lba, 0, 0xFFFFFF);
    st.cdda_delay = clamp_range(st.cdda_delay, 0, CDROM_AUDIO_SECTOR_CYCLES);
    st.cdda_data_end_pending = st.cdda_data_end_pending ? 1 : 0;
    s_cda.st = st;
}
