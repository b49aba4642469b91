// A voice played by a guest program (tests/guest/devices/spu_voice.c) on the whole
// machine: the program encodes a looped 441 Hz sine as ADPCM blocks, uploads
// them by DMA channel 4,
// reads it back the same way, keys voice 0 on after a vblank and off twelve
// vblanks later. The host renders the SPU's output as time passes (735 frames
// per vblank, one frame per 768 cycles), as the audio pump does. Checked: the
// tone and its envelope in the rendered frames, what the guest read from the
// envelope and end-flag registers, and the output tap dumped as a WAV file that
// sox reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "core/memory.h"
#include "devices/audio_trace.h"
#include "devices/spu.h"
#include "gpu/gpu.h"
#include "support/guest_fixture.h"
#include "support/guest_run.h"
#include "support/work_dir.h"

namespace {

constexpr int FRAMES_PER_VBLANK = 564480 / SPU_CYCLES_PER_FRAME;  // 735
constexpr int PERIOD = 100;                                      // 441 Hz
constexpr int KEY_FRAMES = 12, TAIL_FRAMES = 4;
constexpr int ATTACK_FRAMES = 586;     // attack rate 0x20, linear, to 0x7FFF
constexpr int RELEASE_STEP = 16;       // release rate 10, linear, per frame
constexpr int RELEASE_FRAMES = 2048;   // 0x7FFF / 16, rounded up
constexpr u64 BUDGET = (KEY_FRAMES + TAIL_FRAMES + 4) * 564480ull;

// The rendered frames, and the frame at which the guest's key on and key off
// took effect: each is noted at the first vblank after the guest reported it,
// and takes effect with the frames rendered there.
std::vector<i16> g_out;
int g_key_on_frame, g_key_off_frame;

void on_vblank() {
    const int start = (int)g_out.size() / 2;
    const GuestMailbox *mb = guest_mailbox();
    if (g_key_on_frame < 0 && mb->values[0]) g_key_on_frame = start;
    if (g_key_off_frame < 0 && mb->values[1]) g_key_off_frame = start;
    std::vector<i16> chunk((size_t)FRAMES_PER_VBLANK * 2);
    spu_render(chunk.data(), FRAMES_PER_VBLANK);
    g_out.insert(g_out.end(), chunk.begin(), chunk.end());
}

int max_abs(int from, int to) {
    int m = 0;
    for (int f = from; f < to; f++) m = std::max(m, std::abs((int)g_out[2 * (size_t)f]));
    return m;
}

double rms(int from, int to) {
    double sum = 0;
    for (int f = from; f < to; f++) sum += (double)g_out[2 * (size_t)f] * g_out[2 * (size_t)f];
    return std::sqrt(sum / (to - from));
}

// Runs the voice program with its output rendered at each vblank; a pitch other
// than 0 is handed to it in place of its own 0x1000.
GuestRunResult run_voice(const std::vector<u8> &rom, u32 pitch) {
    test_machine_reset(&rom);
    spu_init();
    audio_trace_init();
    if (pitch) {
        const u32 input[2] = {0x48435450u /* "PTCH" */, pitch};
        std::memcpy(memory_get_ram_ptr() + 0x180000, input, sizeof input);
    }
    g_out.clear();
    g_key_on_frame = g_key_off_frame = -1;
    gpu_set_vblank_callback(on_vblank);
    CPUState ctx;
    psx_cpu_state_init(&ctx);
    const GuestRunResult r = guest_run_from(&ctx, ctx.pc, BUDGET);
    gpu_set_vblank_callback(nullptr);
    return r;
}

std::string run_and_read(const std::string &command) {
    FILE *p = popen(command.c_str(), "r");
    if (!p) return "";
    std::string text;
    char line[256];
    while (std::fgets(line, sizeof line, p)) text += line;
    pclose(p);
    return text;
}

}  // namespace

TEST(SpuGuest, SampleUploadedByDmaPlaysItsToneAndEnvelope) {
    if (!guest_execution_available()) GTEST_SKIP() << "guest execution is not available";
    ScopedWorkDir work;
    const std::vector<u8> rom = read_binary_file(guest_program_path("spu_voice", "rom"));
    const GuestRunResult r = run_voice(rom, 0);
    ASSERT_TRUE(r.finished) << "cycles " << r.cycles;

    const GuestMailbox *mb = guest_mailbox();
    ASSERT_EQ(mb->status, 0u) << "1: a DMA transfer did not end; 2: the read-back differs";
    EXPECT_EQ(mb->values[2], 100u) << "every word read back by DMA as uploaded";
    u8 head[16];
    ASSERT_EQ(spu_ram_peek(0x1000, head, 16), 16u);
    EXPECT_EQ(head[0], 0x14) << "shift 4, filter 1";
    EXPECT_EQ(head[1], 0x04) << "loop start";
    EXPECT_LE(mb->values[4], 128u) << "the encoding is within half a step of the sine";

    ASSERT_EQ(mb->values[1], mb->values[0] + KEY_FRAMES) << "vblanks the guest counted";
    const int on = g_key_on_frame, off = g_key_off_frame;
    ASSERT_GT(on, 0);
    ASSERT_EQ(off, on + KEY_FRAMES * FRAMES_PER_VBLANK) << "the key off twelve vblanks after the key on";
    const int total = (int)g_out.size() / 2;
    ASSERT_GE(total, off + TAIL_FRAMES * FRAMES_PER_VBLANK);

    EXPECT_EQ(max_abs(0, on + 1), 0) << "silent until the key on; the envelope starts at 0";
    for (int f = 0; f < total; f++) ASSERT_EQ(g_out[2 * (size_t)f], g_out[2 * (size_t)f + 1]) << "frame " << f;

    // Tone: 441 Hz, one rising zero crossing per 100 frames, at the sample's
    // level (RMS of a sine of amplitude 16,000), across the loop's repeats.
    int crossings = 0;
    for (int f = on + 700; f < on + 700 + 80 * PERIOD; f++)
        crossings += g_out[2 * (size_t)(f - 1)] < 0 && g_out[2 * (size_t)f] >= 0;
    EXPECT_EQ(crossings, 80);
    const double level = rms(on + 700, on + 700 + 80 * PERIOD);
    EXPECT_NEAR(level, 16000 / std::sqrt(2.0), 16000 * 0.02);
    for (int f = on + 700; f < off; f += 700)
        EXPECT_NEAR(rms(f, f + PERIOD), level, level * 0.01) << "period at frame " << f - on << " after the key on";

    // Envelope, measured as the RMS of one period.
    auto envelope_between = [&](int from, int env_from, int env_to) {
        const double e = rms(from, from + PERIOD) / level * 0x7FFF;
        EXPECT_GE(e, std::min(env_from, env_to) - 300) << "frame " << from - on << " after the key on";
        EXPECT_LE(e, std::max(env_from, env_to) + 300) << "frame " << from - on << " after the key on";
    };
    const int per_frame = 0x7FFF / ATTACK_FRAMES;  // 55.9, taken as 55
    envelope_between(on, 0, per_frame * PERIOD);
    envelope_between(on + 250, per_frame * 250, (per_frame + 1) * 350);
    envelope_between(on + ATTACK_FRAMES + 10, 0x7FFF, 0x7FFF);
    envelope_between(off + 1000, 0x7FFF - RELEASE_STEP * 1000, 0x7FFF - RELEASE_STEP * 1100);
    envelope_between(off + 1900, 0x7FFF - RELEASE_STEP * 1900, 0);
    EXPECT_EQ(max_abs(off + RELEASE_FRAMES + 1, total), 0) << "silent once released";

    // What the guest read: the envelope register after each vblank, and the
    // loop's end flag.
    const u32 *envx = mb->values + 16;
    EXPECT_EQ(envx[0], 0u) << "right after the key on";
    for (int k = 1; k <= KEY_FRAMES; k++) EXPECT_EQ(envx[k], 0x7FFFu) << "vblank " << k << ": attack done, sustained";
    EXPECT_EQ(envx[KEY_FRAMES + 1], (u32)(0x7FFF - RELEASE_STEP * FRAMES_PER_VBLANK));
    EXPECT_EQ(envx[KEY_FRAMES + 2], (u32)std::max(0, 0x7FFF - RELEASE_STEP * 2 * FRAMES_PER_VBLANK));
    EXPECT_EQ(envx[KEY_FRAMES + 3], 0u);
    EXPECT_EQ(mb->values[3] & 1u, 1u) << "ENDX: the voice passed its loop end";
    SpuVoiceState vs;
    spu_get_voice_state(0, &vs);
    EXPECT_EQ(vs.active, 0);

    // The output tap as a WAV file, read by sox: length, frequency and level of
    // the sustained part.
    ASSERT_EQ(audio_trace_tap_total(AUDIO_TAP_SPU_OUT), (u64)total);
    ASSERT_EQ(audio_trace_dump_wav(AUDIO_TAP_SPU_OUT, "spu_guest.wav", -1, 0), total);
    if (std::system("command -v sox >/dev/null 2>&1") != 0) GTEST_SKIP() << "sox is not installed";
    const std::string info = run_and_read("sox --i -s spu_guest.wav 2>&1");
    EXPECT_EQ(std::atoi(info.c_str()), total) << info;
    char cmd[160];
    const double start = (on + 1000) / 44100.0, length = (off - on - 1000) / 44100.0;
    std::snprintf(cmd, sizeof cmd, "sox spu_guest.wav -n remix 1 trim %.4f %.4f stat 2>&1", start, length);
    const std::string stat = run_and_read(cmd);
    auto value_of = [&](const char *key) {
        const size_t at = stat.find(key);
        return at == std::string::npos ? -1.0 : std::atof(stat.c_str() + stat.find(':', at) + 1);
    };
    EXPECT_NEAR(value_of("Rough   frequency"), 441, 5) << stat;
    EXPECT_NEAR(value_of("RMS     amplitude"), level / 32768.0, 0.01) << stat;
}

// A pitch above 0x3FFF plays at 0x4000, the highest rate (four times 0x1000),
// never wrapped to a low one: the tone's period, measured in rendered frames, is
// a quarter of its 100 samples.
TEST(SpuGuest, PitchAboveTheTopPlaysAtTheTop) {
    if (!guest_execution_available()) GTEST_SKIP() << "guest execution is not available";
    ScopedWorkDir work;
    const std::vector<u8> rom = read_binary_file(guest_program_path("spu_voice", "rom"));
    const struct {
        u32 pitch;
        int period;  // frames
    } rows[] = {{0x1000, 100}, {0x3FFF, 25}, {0x4000, 25}, {0x6000, 25}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.pitch);
        const GuestRunResult r = run_voice(rom, row.pitch);
        ASSERT_TRUE(r.finished) << "cycles " << r.cycles;
        ASSERT_EQ(guest_mailbox()->status, 0u);
        EXPECT_EQ(guest_mailbox()->values[5], row.pitch);
        ASSERT_GT(g_key_on_frame, 0);
        const int from = g_key_on_frame + 700, span = 80 * 100;
        ASSERT_GE((int)g_out.size() / 2, from + span);
        int crossings = 0;
        for (int f = from; f < from + span; f++)
            crossings += g_out[2 * (size_t)(f - 1)] < 0 && g_out[2 * (size_t)f] >= 0;
        EXPECT_EQ(crossings, span / row.period) << "one rising zero crossing per period";
    }
}

// Sound RAM uploads that wait on SPUSTAT as the reference prescribes: each
// transfer mode shows in bits 0-5 (with bit 7, and bit 8 or 9 for DMA write or
// read), and the busy bit 10 is set after a transfer starts and goes off when it
// ends.
TEST(SpuGuest, StatusRegisterFollowsTheModeAndTransfers) {
    if (!guest_execution_available()) GTEST_SKIP() << "guest execution is not available";
    const std::vector<u8> rom = read_binary_file(guest_program_path("spu_status", "rom"));
    test_machine_reset(&rom);
    spu_init();
    CPUState ctx;
    psx_cpu_state_init(&ctx);
    const GuestRunResult r = guest_run_from(&ctx, ctx.pc, 20'000'000);
    ASSERT_TRUE(r.finished) << "cycles " << r.cycles << ": the guest waited on SPUSTAT for ever";
    const GuestMailbox *mb = guest_mailbox();
    ASSERT_EQ(mb->status, 0u) << "1 a mode never showed; 2 busy never went off; 3 a DMA did not end";
    const u32 *v = mb->values;
    EXPECT_EQ(v[0], 0x0000u) << "Stop";
    EXPECT_EQ(v[1], 0x0410u) << "Manual Write shown, and busy sending the FIFO";
    EXPECT_GE(v[2], 1u) << "busy for a while";
    EXPECT_EQ(v[3], 0x0010u) << "done";
    EXPECT_EQ(v[4], 0x01A0u) << "DMA Write: mode 2, bit 7, write request";
    EXPECT_EQ(v[5], 0x05A0u) << "busy once DMA channel 4 started";
    EXPECT_EQ(v[6], 0x01A0u) << "not busy once it ended";
    EXPECT_EQ(v[7], 0x02B0u) << "DMA Read: mode 3, bit 7, read request";
    EXPECT_EQ(v[8], 32u + 128u) << "every halfword read back as written";
}
