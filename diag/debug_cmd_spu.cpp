// SPU and audio commands: the sound processor's global and voice registers,
// sound RAM and key events (devices/spu), the audio path's taps and event ring
// (devices/audio_trace) with the host output's figures (frontend/sdl_audio),
// and a tap's recent frames written as a WAV file.
//
// Unlike the other families these commands fail with the key "err". The WAV
// file goes through the output-path rule of diag/debug_files.h: written to a
// temporary name and renamed into place, so a refused path or a failed write
// leaves nothing. Emulation thread, inside a poll.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "devices/audio_trace.h"
#include "devices/spu.h"
#include "diag/debug_cmd.h"
#include "diag/debug_files.h"
#include "diag/debug_trace.h"
#include "diag/reply_stream.h"
#include "frontend/sdl_audio.h"

// Turns snapshots of the sound processor and the audio path into JSON, and saves a tap's frames to
// disk. Each query fills a zeroed structure or a heap array sized to the request, then formats
// only what the device returned. Long replies grow in a string and are sent whole. The WAV command
// is the one with steps that must keep their order: check the arguments, open the output, write
// the frames, then commit or discard.
static constexpr int k_spu_ram_peek_max = 4096;
// Used both as a complete answer and as the prefix of a more detailed one.
static const char k_dump_failed[] = "dump failed (bad tap/path or empty ring)";

// The text goes between the quotes unescaped, so a caller must pass text without quotes,
// backslashes or control characters, or escape it first as cmd_audio_wav does for an open failure.
static void reply_err(int id, const char *text) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"err\":\"%s\"}", id, text);
}

// ---- SPU ----------------------------------------------------------------------------------

void cmd_spu_status(int id, const char *) {
    SpuDebugInfo d{};
    spu_debug_info(&d);
    // The volumes are cast to signed 16 bits before printing: 0xC000 shows as -16384.
    // cmd_spu_voices prints the main volumes as raw hex instead.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"ctrl\":\"0x%04X\",\"active_mask\":\"0x%06X\",\"main_l\":%d,"
                          "\"main_r\":%d,\"cd_l\":%d,\"cd_r\":%d,\"key_on_count\":%u,\"render_frames\":%llu,"
                          "\"nonzero_frames\":%llu,\"last_peak\":%u,\"peak\":%u,\"cd_frames\":%u,"
                          "\"cd_push_frames\":%llu,\"cd_overflow_frames\":%llu,\"cd_underflow_frames\":%llu}",
                          id, d.control, d.active_mask, (i16)d.main_vol_l, (i16)d.main_vol_r, (i16)d.cd_vol_l,
                          (i16)d.cd_vol_r, d.key_on_count, (unsigned long long)d.rendered_frames,
                          (unsigned long long)d.nonzero_frames, d.last_peak, d.peak, d.cd_fill,
                          (unsigned long long)d.cd_push_frames, (unsigned long long)d.cd_overflow_frames,
                          (unsigned long long)d.cd_underflow_frames);
}

void cmd_spu_voices(int id, const char *) {
    SpuGlobalState g{};
    spu_get_global_state(&g);
    // The reply is assembled in a string because the number of appended voices decides its length.
    std::string out = reply_fmt("{\"id\":%d,\"ok\":true,\"ctrl\":\"0x%04X\",\"main_l\":\"0x%04X\",\"main_r\":\"0x%04X\","
                                "\"kon\":\"0x%06X\",\"koff\":\"0x%06X\",\"pmon\":\"0x%06X\",\"non\":\"0x%06X\","
                                "\"eon\":\"0x%06X\",\"endx\":\"0x%06X\",\"active_mask\":\"0x%06X\",\"voices\":[",
                                id, g.control, g.main_vol_l, g.main_vol_r, g.kon, g.koff, g.pmon, g.non, g.eon,
                                g.endx, g.active_mask);
    for (u32 v = 0; v < SPU_VOICES; v++) {
        // A fresh zeroed structure for each voice, so nothing from the previous voice can carry
        // over.
        SpuVoiceState s{};
        spu_get_voice_state(v, &s);
        // The start and loop registers count in units of 8 bytes and are multiplied to give byte
        // addresses: 0x1000 becomes 0x08000. The largest, 0xFFFF, becomes 0x7FFF8, which still
        // fits five digits. The current and repeat addresses are printed as they come.
        reply_appendf(&out,
                      "%s{\"v\":%u,\"active\":%d,\"vol_l\":\"0x%04X\",\"vol_r\":\"0x%04X\",\"pitch\":\"0x%04X\","
                      "\"start\":\"0x%05X\",\"loop\":\"0x%05X\",\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\","
                      "\"cur_addr\":\"0x%05X\",\"repeat_addr\":\"0x%05X\",\"flags\":\"0x%02X\",\"sample_idx\":%u,"
                      "\"phase\":%u,\"env\":\"0x%04X\",\"env_phase\":%u}",
                      v ? "," : "", v, s.active ? 1 : 0, s.regs[0], s.regs[1], s.regs[2], (u32)s.regs[3] * 8,
                      (u32)s.repeat_reg * 8, s.regs[4], s.regs[5], s.cur_addr, s.repeat_addr, s.flags, s.sample_idx,
                      s.pitch_counter, s.env_level, s.env_phase);
    }
    out += "]}";
    debug_server_send_line(out.c_str());
}

void cmd_spu_ram(int id, const char *line) {
    const int addr = json_get_int(line, "addr", 0);
    const int len = std::clamp(json_get_int(line, "len", 16), 1, k_spu_ram_peek_max);
    // Allocated at the full limit whatever the length asked for. The nothrow form turns a failed
    // allocation into an error reply in place of an exception.
    std::unique_ptr<u8[]> bytes(new (std::nothrow) u8[k_spu_ram_peek_max]);
    if (!bytes) return reply_err(id, "alloc");
    // A negative address skips the read and leaves got at 0. The reply is still ok, with length 0
    // and empty hex, and the address appears in its unsigned form, so -1 reads 0xFFFFFFFF.
    const u32 got = addr < 0 ? 0 : spu_ram_peek((u32)addr, bytes.get(), (u32)len);
    std::string hex;
    static const char k_digits[] = "0123456789ABCDEF";
    // Bounded by got and not by len, because the array is not initialised and the bytes past got
    // have no defined value. Each byte gives two digits, high half first: 0x3F becomes "3F".
    for (u32 i = 0; i < got; i++) {
        hex.push_back(k_digits[bytes[i] >> 4]);
        hex.push_back(k_digits[bytes[i] & 15]);
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"addr\":\"0x%05X\",\"len\":%u,\"hex\":\"%s\"}", id, (u32)addr, got,
                          hex.c_str());
}

static const char *spu_event_kind(u8 k) {
    switch (k) {
    case SPU_EVENT_KEY_ON: return "KEYON";
    case SPU_EVENT_KEY_OFF: return "KEYOFF";
    case SPU_EVENT_END_STOP: return "END_STOP";
    case SPU_EVENT_END_LOOP: return "END_LOOP";
    // A kind without a name is still listed, so the number of events matches the count in the
    // header.
    default: return "?";
    }
}

void cmd_spu_events(int id, const char *line) {
    const int count = std::clamp(json_get_int(line, "count", 256), 1, 4096);
    // Up to 4096 events are copied out before formatting; the heap keeps that array off the stack.
    std::unique_ptr<SpuEvent[]> ev(new (std::nothrow) SpuEvent[(size_t)count]);
    if (!ev) return reply_err(id, "alloc");
    // The number delivered may be below the number requested. Only the first n elements hold
    // events, and n is also the count reported.
    const u32 n = spu_event_get(ev.get(), (u32)count);
    std::string out = reply_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%u,\"events\":[", id,
                                (unsigned long long)spu_event_total(), n);
    for (u32 i = 0; i < n; i++) {
        const SpuEvent &e = ev[i];
        reply_appendf(&out,
                      "%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"v\":%u,\"pitch\":\"0x%04X\",\"addr\":\"0x%05X\","
                      "\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\",\"vol_l\":\"0x%04X\",\"vol_r\":\"0x%04X\"}",
                      i ? "," : "", (unsigned long long)e.seq, e.frame, spu_event_kind(e.kind), e.voice, e.pitch,
                      e.address, e.adsr_lo, e.adsr_hi, e.vol_l, e.vol_r);
    }
    out += "]}";
    debug_server_send_line(out.c_str());
}

void cmd_spu_events_reset(int id, const char *) {
    spu_event_reset();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

// ---- audio path ---------------------------------------------------------------------------

void cmd_audio_stats(int id, const char *) {
    // Indexed by tap number, so the order has to follow the tap numbering in the audio trace. The
    // loop below handles exactly these three.
    static const char *const k_names[3] = {"spu_out", "cd_in", "host"};
    AudioTraceStats st{};
    audio_trace_get_stats(&st);
    std::string out = reply_fmt("{\"id\":%d,\"ok\":true,\"taps\":[", id);
    for (u32 t = 0; t < 3; t++)
        reply_appendf(&out, "%s{\"name\":\"%s\",\"frames\":%llu,\"nonzero\":%llu,\"audible\":%llu,\"peak\":%u,\"rate\":%d}",
                      t ? "," : "", k_names[t], (unsigned long long)st.tap_frames[t],
                      (unsigned long long)st.tap_nonsilent[t], (unsigned long long)st.tap_loud[t], st.tap_peak[t],
                      audio_trace_tap_rate(t));
    // Cleared first, so a figure the output does not set is reported as 0.
    double fill_ms = 0, correction = 0;
    u64 underruns = 0, overflows = 0;
    int legacy = 0, host_rate = 0;
    const int active = psx_audio_out_stats(&fill_ms, &underruns, &overflows, &correction, &legacy, &host_rate);
    // "underruns" appears twice with different sources: the outer one comes from the audio trace,
    // the one inside "out" from the host output. They are separate counters and need not agree.
    reply_appendf(&out,
                  "],\"pump_calls\":%llu,\"pump_skips\":%llu,\"underruns\":%llu,\"queue_hiwater\":%u,"
                  "\"queue_lowater\":%u,\"mutes\":%llu,\"unmutes\":%llu,\"events_total\":%llu,"
                  "\"out\":{\"active\":%d,\"mode\":\"%s\",\"host_rate\":%d,\"fill_ms\":%.1f,\"underruns\":%llu,"
                  "\"overflow_drops\":%llu,\"correction\":%.5f}}",
                  (unsigned long long)st.pump_calls, (unsigned long long)st.pump_skips,
                  (unsigned long long)st.underruns, st.queue_high_water, st.queue_low_water,
                  (unsigned long long)st.mutes, (unsigned long long)st.unmutes, (unsigned long long)st.events, active,
                  legacy ? "legacy-push" : "bridge-pull", host_rate, fill_ms, (unsigned long long)underruns,
                  (unsigned long long)overflows, correction);
    debug_server_send_line(out.c_str());
}

static const char *audio_event_kind(u16 k) {
    // The position is the event kind: 4 is UNDERRUN and 10 is SINK_DROP. A new kind has to be
    // added at its own number, or later names shift.
    static const char *const k_names[] = {"?",      "REG",     "RENDER", "SKIP",    "UNDERRUN", "MUTE",
                                          "UNMUTE", "CD_PUSH", "DMA",    "XA_ZERO", "SINK_DROP"};
    // Kinds from 11 up fall outside the table and read "?".
    return k < sizeof k_names / sizeof k_names[0] ? k_names[k] : "?";
}

void cmd_audio_events(int id, const char *line) {
    const int count = std::clamp(json_get_int(line, "count", 256), 1, 8192);
    std::unique_ptr<AudioTraceEvent[]> ev(new (std::nothrow) AudioTraceEvent[(size_t)count]);
    if (!ev) return reply_err(id, "alloc");
    // As with the key events, n can be smaller than the request, and elements from n on must not
    // be read.
    const u32 n = audio_trace_events_get(ev.get(), (u32)count);
    std::string out = reply_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%u,\"events\":[", id,
                                (unsigned long long)audio_trace_events_total(), n);
    for (u32 i = 0; i < n; i++) {
        const AudioTraceEvent &e = ev[i];
        reply_appendf(&out, "%s{\"seq\":%llu,\"smp\":%llu,\"frame\":%u,\"kind\":\"%s\",\"a\":\"0x%X\",\"b\":\"0x%X\"}",
                      i ? "," : "", (unsigned long long)e.seq, (unsigned long long)e.tap0_frames, e.frame,
                      audio_event_kind(e.kind), (u32)e.a, e.b);
    }
    out += "]}";
    debug_server_send_line(out.c_str());
}

void cmd_audio_wav(int id, const char *line) {
    char path[512];
    // The returned length is compared with the array size below to detect a path that was cut. The
    // missing case returns first, because path may then be unset.
    const int path_len = json_get_str(line, "path", path);
    if (path_len < 0) return reply_err(id, "missing path");
    const int tap = json_get_int(line, "tap", 0);
    // A start of -1 and a count of 0 are what the writer receives when the request names neither.
    i64 start = -1;
    u64 count = 0;
    trace_arg_i64(line, "start", &start);
    trace_arg_u64(line, "count", &count);
    // A cut path would name another file; an empty one names none.
    if (!path[0] || (size_t)path_len >= sizeof path || tap < 0 || tap >= (int)AUDIO_TRACE_TAPS ||
        audio_trace_tap_total((u32)tap) == 0)
        return reply_err(id, k_dump_failed);
    // All argument checks lie above this point, so a bad tap, an empty tap or a bad path is
    // refused before any file is opened.
    DebugOutputFile f;
    std::string why;
    if (!debug_output_open(path, &f, &why)) {
        char escaped[JSON_ESCAPE_CAP];
        // The reason can contain characters that are special in JSON, and reply_err does not
        // escape, so the joined text is escaped here.
        json_escape_string((std::string(k_dump_failed) + ": " + why).c_str(), escaped);
        return reply_err(id, escaped);
    }
    // A count above the signed maximum is passed as 0, the same as no count; a plain cast would
    // make it negative.
    const i64 frames = audio_trace_write_wav((u32)tap, f.fp, start, count > (u64)INT64_MAX ? 0 : (i64)count);
    // A negative result means the write failed. The temporary file is discarded before replying,
    // so an existing file under the final name is not replaced.
    if (frames < 0) {
        debug_output_discard(&f);
        return reply_err(id, k_dump_failed);
    }
    // Success is reported only after the commit, as until then the file does not have its final
    // name. A failure here gets the general text, without the reason in why.
    if (!debug_output_commit(&f, &why)) return reply_err(id, k_dump_failed);
    char escaped[JSON_ESCAPE_CAP];
    // The path came out of JSON already decoded, so it has to be escaped again before it goes into
    // the reply.
    json_escape_string(path, escaped);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"tap\":%d,\"frames\":%lld,\"rate\":%d,\"tap_total\":%llu,"
                          "\"path\":\"%s\"}",
                          id, tap, (long long)frames, audio_trace_tap_rate((u32)tap),
                          (unsigned long long)audio_trace_tap_total((u32)tap), escaped);
}
