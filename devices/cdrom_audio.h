// The CD-ROM controller's audio paths: XA-ADPCM sectors met during a read stream
// and CD-DA playback of audio tracks, both ending in the SPU's CD audio ring as
// 44,100 Hz stereo frames. The controller (devices/cdrom) drives everything
// declared here; nothing else calls it except the debug server's query.
#pragma once

#include "core/psx_types.h"

inline constexpr int CDROM_AUDIO_SECTOR_CYCLES = 451584;  // 588 frames at 44,100 Hz
inline constexpr int CDROM_AUDIO_CDDA_FRAMES = 588;
inline constexpr int CDROM_AUDIO_XA_MAX_FRAMES = 9408;   // output frames of one sector, at most

// What the audio paths need from the controller and the disc: registered once by
// the controller at start-up. Any entry may be null (the disc entries answer as
// for no disc, irq_flag as 0, the notifications do nothing).
struct CdromAudioHost {
    // The drive's mode register (SetMode): 0x02 auto-pause, 0x08 XA filter,
    // 0x40 XA-ADPCM.
    u8 (*mode)();
    // The interrupt flag (type of the interrupt that is up, 0 when none).
    u8 (*irq_flag)();
    // Playback reached its end: the controller sets INT4 with [stat].
    void (*data_end)();
    // Playback stopped by itself: the controller clears status bit 7 (playing).
    void (*playback_stopped)();
    // A trace record ('A' XA pushed, 'X' XA refused for its coding, 'a' XA
    // refused by the filter or CD-DA sector pushed with the track as extra).
    void (*trace)(char kind, u32 value, u32 extra);
    // The disc: raw 2,352-byte sector reads and the track layout.
    int (*read_raw_sector)(u32 lba, u8 *buffer, int size);
    u32 (*sector_count)();
    int (*track_count)();
    u32 (*track_pregap_lba)(int track);
    int (*track_is_audio)(int track);
};

// The audio paths' state, as the controller's snapshot block and debug snapshot
// carry it.
struct CdromAudioState {
    i32 xa_stream_active;
    u8 xa_stream_file;  // 0xFF when no stream
    u8 xa_stream_channel;
    u8 xa_stream_coding;
    i32 xa_hist_l[2];  // newest, second-newest
    i32 xa_hist_r[2];
    u8 filter_file;
    u8 filter_channel;
    u8 cd_muted;
    u8 cd_decode_vol[4];  // L->L, L->R, R->L, R->R; 0x80 = unity
    i32 cdda_playing;
    i32 cdda_track;
    i32 cdda_lba;
    i32 cdda_delay;
    i32 cdda_data_end_pending;
    u64 cdda_sectors_played;
};

// Set-up.
void cdrom_audio_set_host(const CdromAudioHost *host);
// Start-up state: stream reset, playback stopped, filter and mute 0; the volume
// matrix keeps its value (identity at process start).
void cdrom_audio_init();
// Test support: the state as at process start (counters and volumes included).
void cdrom_audio_reset_for_tests();

// Commands of the controller.
void cdrom_audio_xa_reset();                        // histories 0, stream identity 0xFF, inactive
void cdrom_audio_stop();                            // playing, track, delay and pending data-end 0
void cdrom_audio_play(int track, int lba);          // first sector 451,584 cycles from now
void cdrom_audio_clear_data_end();
void cdrom_audio_set_filter(u8 file, u8 channel);   // SetFilter
void cdrom_audio_set_muted(int muted);              // Mute / Demute
void cdrom_audio_apply_volume(const u8 vol[4]);     // the volume-apply register

// The read stream offers every sector (header: mode byte, file, channel, submode,
// coding); 1 when it was played as XA audio.
int maybe_deliver_xa_audio(const u8 *raw_sector, int lba, const u8 *header);
// Called by cdrom_advance on every step.
void process_cdda_stream(int cycles);

// Queries and the snapshot.
int cdrom_xa_stream_active();
void cdrom_audio_get_state(CdromAudioState *out);
// Restores a saved state; values out of range are clamped.
void cdrom_audio_set_state(const CdromAudioState *in);
