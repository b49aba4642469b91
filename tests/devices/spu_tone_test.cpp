// End to end through the memory map: a 441 Hz sine encoded by the test-side
// encoder is uploaded through the SPU's transfer port, a voice is keyed on and
// off, and the rendered output is checked for its tone and envelope, dumped from
// the output tap as a WAV file and read back with sox when it is installed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "adpcm_test_encoder.h"
#include "core/memory.h"
#include "devices/audio_trace.h"
#include "devices/spu.h"
#include "spu_test_util.h"
#include "support/guest_fixture.h"

using namespace spu_test;

namespace {

constexpr u32 SAMPLE_ADDR = 0x4000;
constexpr int PERIOD = 100;          // 441 Hz at 44,100 Hz with pitch 0x1000
constexpr int LOOP_SAMPLES = 700;    // 7 periods = 25 blocks
constexpr double AMPLITUDE = 16000;
// Attack rate 0x20 linear (0x7FFF after 586 frames), slowest decay to sustain
// level 15, sustain held; release shift 10 linear (-16 per frame).
constexpr u32 ADSR = 0x1FCA20FFu;

int max_abs(const std::vector<i16> &out, int from, int to) {
    int m = 0;
    for (int f = from; f < to; f++) m = std::max(m, std::abs((int)out[2 * f]));
    return m;
}

double rms(const std::vector<i16> &out, int from, int to) {
    double sum = 0;
    for (int f = from; f < to; f++) sum += (double)out[2 * f] * out[2 * f];
    return std::sqrt(sum / (to - from));
}

TEST(SpuTone, UploadedSineKeyedOnAndOff) {
    test_machine_reset();
    spu_init();
    audio_trace_init();

    std::vector<i16> pcm(LOOP_SAMPLES);
    for (int i = 0; i < LOOP_SAMPLES; i++) pcm[i] = (i16)std::lround(AMPLITUDE * std::sin(2 * M_PI * i / PERIOD));
    auto data = adpcm_test::spu_encode(pcm, [](size_t b) -> u8 { return b == 0 ? 0x04 : b == 24 ? 0x03 : 0x00; });
    ASSERT_EQ(data.size(), 25u * 16);

    // Everything through the guest's 16-bit stores.
    psx_write_half(TRANSFER_ADDR, SAMPLE_ADDR / 8);
    for (size_t i = 0; i < data.size(); i += 2) psx_write_half(TRANSFER_FIFO, data[i] | (data[i + 1] << 8));
    psx_write_half(vreg(0, V_VOL_L), 0x3FFF);
    psx_write_half(vreg(0, V_VOL_R), 0x3FFF);
    psx_write_half(vreg(0, V_PITCH), 0x1000);
    psx_write_half(vreg(0, V_START), SAMPLE_ADDR / 8);
    psx_write_half(vreg(0, V_ADSR_LO), ADSR & 0xFFFF);
    psx_write_half(vreg(0, V_ADSR_HI), ADSR >> 16);
    psx_write_half(MAIN_VOL_L, 0x3FFF);
    psx_write_half(MAIN_VOL_R, 0x3FFF);
    psx_write_half(CONTROL, 0x8000);
    EXPECT_EQ(psx_read_half(STATUS), 0x0000) << "mode Stop mirrored, nothing in flight";
    u8 check[16];
    ASSERT_EQ(spu_ram_peek(SAMPLE_ADDR, check, 16), 16u);
    EXPECT_TRUE(std::equal(check, check + 16, data.begin()));

    psx_write_half(KON_LO, 1);
    std::vector<i16> out;
    auto pump = [&](int frames) {
        while (frames > 0) {
            int n = std::min(frames, SPU_RENDER_MAX_FRAMES);
            auto part = render(n);
            out.insert(out.end(), part.begin(), part.end());
            frames -= n;
        }
    };
    pump(22050);
    psx_write_half(KOFF_LO, 1);
    pump(22050);
    const int total = 44100;

    // Tone: 441 Hz, so 200 rising zero crossings in 20,000 frames of the steady
    // part; left and right equal.
    int crossings = 0;
    for (int f = 2001; f < 22001; f++) crossings += out[2 * (f - 1)] < 0 && out[2 * f] >= 0;
    EXPECT_NEAR(crossings, 200, 1);
    for (int f = 0; f < total; f++) ASSERT_EQ(out[2 * f], out[2 * f + 1]) << f;

    // Envelope: silent first frame, a linear rise over 586 frames, a steady
    // level near the sample's amplitude, a linear release of 2,048 frames after
    // key off and then silence.
    // Levels are measured as RMS over one period of the tone.
    EXPECT_EQ(out[0], 0);
    double steady = rms(out, 2000, 22000);
    EXPECT_NEAR(steady, AMPLITUDE / std::sqrt(2.0), AMPLITUDE * 0.02);
    // Within a window the level lies between the envelope's values at its ends.
    auto within = [&](int from, int level_from, int level_to) {
        double r = rms(out, from, from + PERIOD) / steady * 0x7FFF;
        EXPECT_GE(r, std::min(level_from, level_to) - 300) << "frame " << from;
        EXPECT_LE(r, std::max(level_from, level_to) + 300) << "frame " << from;
    };
    within(0, 0, 56 * 100);
    within(250, 56 * 250, 56 * 350);
    within(600, 0x7FFF, 0x7FFF);
    within(22050 + 974, 0x7FFF - 16 * 974, 0x7FFF - 16 * 1074);
    within(22050 + 1900, 0x7FFF - 16 * 1900, 0);
    EXPECT_EQ(max_abs(out, 22050 + 2100, total), 0);
    SpuVoiceState vs;
    spu_get_voice_state(0, &vs);
    EXPECT_EQ(vs.active, 0);

    // The output tap holds the same frames; dump it and let sox read it.
    ASSERT_EQ(audio_trace_tap_total(AUDIO_TAP_SPU_OUT), (u64)total);
    struct RemovedAtEnd {
        ~RemovedAtEnd() { std::remove("spu_tone.wav"); }
    } wav_removed;
    ASSERT_EQ(audio_trace_dump_wav(AUDIO_TAP_SPU_OUT, "spu_tone.wav", -1, 0), total);
    if (std::system("command -v sox >/dev/null 2>&1") != 0) GTEST_SKIP() << "sox is not installed";
    FILE *p = popen("sox spu_tone.wav -n remix 1 trim 0.05 0.4 stat 2>&1", "r");
    ASSERT_NE(p, nullptr);
    std::string text;
    char line[256];
    while (std::fgets(line, sizeof line, p)) text += line;
    ASSERT_EQ(pclose(p), 0) << text;
    auto value_of = [&](const char *key) {
        size_t at = text.find(key);
        return at == std::string::npos ? -1.0 : std::atof(text.c_str() + text.find(':', at) + 1);
    };
    EXPECT_NEAR(value_of("Rough   frequency"), 441, 5) << text;
    EXPECT_NEAR(value_of("RMS     amplitude"), steady / 32768.0, 0.01) << text;
    FILE *q = popen("sox --i -D spu_tone.wav 2>&1", "r");
    ASSERT_NE(q, nullptr);
    text.clear();
    while (std::fgets(line, sizeof line, q)) text += line;
    pclose(q);
    EXPECT_NEAR(std::atof(text.c_str()), 1.0, 1e-6) << text;
}

}  // namespace
