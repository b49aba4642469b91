// SPU and audio commands run in-process through the command table on a machine
// that played a tone: the guest program tests/guest/devices/spu_voice.c
// uploads a looped 441 Hz sine to sound RAM by DMA, keys voice 0 on and off,
// and the host renders the SPU's output at each vblank as the audio pump does.
// One table of request -> reply rows for the replies fixed by the guest and
// the arguments, the WAV file's bytes against the rendered tone, and the
// output-path rule for the file.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "command_rows.h"
#include "core/cpu_state.h"
#include "devices/audio_trace.h"
#include "devices/spu.h"
#include "diag/debug_cmd.h"
#include "diag/debug_files.h"
#include "gpu/gpu.h"
#include "support/disc_fixture.h"
#include "support/guest_fixture.h"
#include "support/guest_run.h"
#include "support/json_value.h"
#include "support/work_dir.h"

namespace {

using cmd_rows::parsed;
using cmd_rows::Row;
using cmd_rows::run;
using cmd_rows::run_rows;
using test_json::Value;

// Audio frames rendered per vblank, a frame being one left and one right sample. The division
// yields a whole number, since the renderer is asked for complete frames.
constexpr int FRAMES_PER_VBLANK = 564480 / SPU_CYCLES_PER_FRAME;
// Upper limit for the guest run: 20 vblank periods, or 11,289,600 cycles. A guest that needs more
// fails SetUp.
constexpr u64 BUDGET = 20 * 564480ull;
constexpr u32 SAMPLE_AT = 0x1000;  // where the guest uploads its sample

// All samples rendered during the guest run, left and right interleaved, so size() / 2 is the
// number of frames. It is global because the vblank callback takes no argument through which a
// buffer could be passed.
std::vector<i16> g_out;
// Renders one vblank's worth of sound and keeps a copy. The same call feeds the SPU's own counters
// and audio tap 0, which is why the tests can use g_out as the reference for the frame counts and
// for the WAV data.
void on_vblank() {
    std::vector<i16> chunk((size_t)FRAMES_PER_VBLANK * 2);
    spu_render(chunk.data(), FRAMES_PER_VBLANK);
    g_out.insert(g_out.end(), chunk.begin(), chunk.end());
}

// Failure reply without a line end; a caller comparing it directly with the output of run() has to
// add one. The text is inserted unescaped, so quotes in it must already be written as JSON
// escapes.
std::string err(int id, const std::string &text) {
    return "{\"id\":" + std::to_string(id) + ",\"ok\":false,\"err\":\"" + text + "\"}";
}
const char k_dump_failed[] = "dump failed (bad tap/path or empty ring)";
// A refused path adds its reason after the general message, while the other dump failures tested
// here answer with the general message alone.
std::string because(const std::string &why) { return std::string(k_dump_failed) + ": " + why; }

// Two upper-case digits per byte without separators, the form the spu_ram reply uses. The buffer
// holds the two digits and the terminating null.
std::string hex_of(const u8 *p, size_t n) {
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; i++) {
        std::snprintf(b, sizeof b, "%02X", p[i]);
        s += b;
    }
    return s;
}


// Reads four bytes, lowest first, so 44 AC 00 00 gives 0xAC44 = 44100. The top byte is widened to
// u32 before its shift, which keeps a value of 0x80 or more out of the sign bit of an int. The
// caller must make sure that at + 3 is inside the vector.
u32 le32(const std::vector<u8> &b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | ((u32)b[at + 3] << 24);
}
u16 le16(const std::vector<u8> &b, size_t at) { return (u16)(b[at] | (b[at + 1] << 8)); }

// Plays the tone once per test and leaves the machine stopped afterwards, so the commands look at
// finished rings and registers that no longer change between requests.
class SpuCommands : public ::testing::Test {
protected:
    void SetUp() override {
        if (!guest_execution_available()) GTEST_SKIP() << "guest execution is not available";
        const std::vector<u8> rom = read_binary_file(guest_program_path("spu_voice", "rom"));
        test_machine_reset(&rom);
        spu_init();
        audio_trace_init();
        // Emptied before the callback is installed, since samples left from an earlier test would
        // put g_out out of step with the newly started tap.
        g_out.clear();
        gpu_set_vblank_callback(on_vblank);
        CPUState ctx;
        psx_cpu_state_init(&ctx);
        const GuestRunResult r = guest_run_from(&ctx, ctx.pc, BUDGET);
        // Rendering ends with the run. A later vblank would lengthen both g_out and the tap under
        // the test's feet.
        gpu_set_vblank_callback(nullptr);
        // finished shows that the guest ended within its budget; the mailbox status below is the
        // guest's own verdict on its run.
        ASSERT_TRUE(r.finished) << "cycles " << r.cycles;
        ASSERT_EQ(guest_mailbox()->status, 0u);
        std::string why;
        // Opened last, when work_ already exists, so the dumps go to the folder the tests search
        // with relative names.
        ASSERT_TRUE(debug_output_root_open(&why)) << why;
    }
    // Runs even when SetUp skipped or stopped early, so every step here must also cope with
    // something that was not set up.
    void TearDown() override {
        gpu_set_vblank_callback(nullptr);
        debug_output_root_close();
        audio_trace_init();  // counters back to 0 (the rings stay for the process)
        spu_init();
    }
    // As a member it is constructed before SetUp and destroyed after TearDown, so the output root
    // is opened and closed within its lifetime.
    ScopedWorkDir work_;
};

TEST_F(SpuCommands, RegistersRamAndEventsRows) {
    u8 head[16];
    // The expected bytes are peeked from sound RAM directly, so the rows compare the command with
    // the memory itself instead of with a copy of the sample kept here.
    ASSERT_EQ(spu_ram_peek(SAMPLE_AT, head, sizeof head), sizeof head);
    // Row 1 asks for 64 bytes at 0x7FFF8 and gets 0x80000 - 0x7FFF8 = 8. The address may be hex
    // text or a plain number, 4096 being 0x01000, and a length of 0 is raised to 1. The WAV rows
    // fail on a missing path, an unknown tap, an empty path, a tap without data and a start past
    // the end.
    run_rows({
        // Sound RAM: cut at its end, nothing at or past 0x80000.
        {"{\"cmd\":\"spu_ram\",\"id\":1,\"addr\":\"0x7FFF8\",\"len\":64}",
         "{\"id\":1,\"ok\":true,\"addr\":\"0x7FFF8\",\"len\":8,\"hex\":\"0000000000000000\"}"},
        {"{\"cmd\":\"spu_ram\",\"id\":2,\"addr\":\"0x80000\"}", "{\"id\":2,\"ok\":true,\"addr\":\"0x80000\",\"len\":0,\"hex\":\"\"}"},
        {"{\"cmd\":\"spu_ram\",\"id\":3,\"addr\":4096,\"len\":16}",
         "{\"id\":3,\"ok\":true,\"addr\":\"0x01000\",\"len\":16,\"hex\":\"" + hex_of(head, 16) + "\"}"},
        {"{\"cmd\":\"spu_ram\",\"id\":4,\"addr\":4096,\"len\":0}",
         "{\"id\":4,\"ok\":true,\"addr\":\"0x01000\",\"len\":1,\"hex\":\"" + hex_of(head, 1) + "\"}"},
        // The WAV command's failures.
        {"{\"cmd\":\"audio_wav\",\"id\":5}", err(5, "missing path")},
        {"{\"cmd\":\"audio_wav\",\"id\":6,\"path\":\"t.wav\",\"tap\":4}", err(6, k_dump_failed)},
        {"{\"cmd\":\"audio_wav\",\"id\":7,\"path\":\"\"}", err(7, k_dump_failed)},
        {"{\"cmd\":\"audio_wav\",\"id\":8,\"path\":\"t.wav\",\"tap\":1}", err(8, k_dump_failed)},  // no CD audio
        {"{\"cmd\":\"audio_wav\",\"id\":9,\"path\":\"t.wav\",\"start\":\"0x7FFFFFFF\"}", err(9, k_dump_failed)},
    });

    // Voice 0 played the sample at pitch 0x1000 and was keyed off.
    const Value voices = parsed("spu_voices");
    ASSERT_EQ(voices["voices"].size(), 24u);
    EXPECT_EQ(voices["voices"][0]["pitch"].text, "0x1000");
    EXPECT_EQ(voices["voices"][0]["start"].text, "0x01000");
    const Value status = parsed("spu_status");
    EXPECT_EQ(status["key_on_count"].u64(), 1u);
    // Each frame the SPU rendered went through on_vblank, so its count must equal the frames
    // collected there.
    EXPECT_EQ(status["render_frames"].u64(), g_out.size() / 2);
    EXPECT_GT(status["peak"].u64(), 10000u);

    const Value events = parsed("{\"cmd\":\"spu_events\",\"count\":99999}");
    ASSERT_GE(events["count"].u64(), 2u);
    // The guest's key-on is the oldest event, so this also shows that the ring still holds the run
    // from its beginning.
    EXPECT_EQ(events["events"][0]["kind"].text, "KEYON");
    EXPECT_EQ(events["events"][0]["addr"].text, "0x01000");
    const Value last = parsed("{\"cmd\":\"spu_events\",\"count\":1}");
    ASSERT_EQ(last["count"].u64(), 1u);
    // A count of 1 selects the newest event, whose sequence number is one below the total.
    EXPECT_EQ(last["events"][0]["seq"].u64(), events["total"].u64() - 1);
    // The reset discards the events, so it comes after the checks that read them. The second row
    // shows that the total restarts at 0 as well.
    run_rows({
        {"{\"cmd\":\"spu_events_reset\",\"id\":10}", "{\"id\":10,\"ok\":true}"},
        {"{\"cmd\":\"spu_events\",\"id\":11}", "{\"id\":11,\"ok\":true,\"total\":0,\"count\":0,\"events\":[]}"},
    });

    const Value stats = parsed("audio_stats");
    ASSERT_EQ(stats["taps"].size(), 3u) << "taps 0 to 2 only";
    EXPECT_EQ(stats["taps"][0]["name"].text, "spu_out");
    // Tap 0 must have taken in exactly the rendered frames. The failed WAV requests above neither
    // consumed nor added any.
    EXPECT_EQ(stats["taps"][0]["frames"].u64(), g_out.size() / 2);
    EXPECT_EQ(stats["taps"][0]["rate"].u64(), 44100u);
    EXPECT_EQ(stats["out"]["active"].u64(), 0u) << "no audio device";
    EXPECT_EQ(stats["out"]["fill_ms"].text, "0.0");
    const Value aev = parsed("{\"cmd\":\"audio_events\",\"count\":5}");
    EXPECT_LE(aev["count"].u64(), 5u);
    EXPECT_EQ(aev["count"].u64(), aev["events"].size());
}

TEST_F(SpuCommands, WavFileCarriesTheToneAndRefusesPathsOutOfTheFolder) {
    // Counted in frames, not samples. The WAV sizes and offsets below use 4 bytes per frame.
    const size_t total = g_out.size() / 2;
    const std::string tap_total = std::to_string(total);
    // Without start and count the whole tap is written. A start of total - 5 leaves five frames up
    // to the end. tap_total stays the same in all three replies, since a dump does not use up the
    // ring.
    run_rows({
        {"{\"cmd\":\"audio_wav\",\"id\":1,\"path\":\"all.wav\"}",
         "{\"id\":1,\"ok\":true,\"tap\":0,\"frames\":" + tap_total + ",\"rate\":44100,\"tap_total\":" + tap_total +
             ",\"path\":\"all.wav\"}"},
        // count as quoted hex text: 16 frames from the oldest.
        {"{\"cmd\":\"audio_wav\",\"id\":2,\"path\":\"c16.wav\",\"count\":\"0x10\"}",
         "{\"id\":2,\"ok\":true,\"tap\":0,\"frames\":16,\"rate\":44100,\"tap_total\":" + tap_total +
             ",\"path\":\"c16.wav\"}"},
        {"{\"cmd\":\"audio_wav\",\"id\":3,\"path\":\"tail.wav\",\"start\":" + std::to_string(total - 5) + "}",
         "{\"id\":3,\"ok\":true,\"tap\":0,\"frames\":5,\"rate\":44100,\"tap_total\":" + tap_total +
             ",\"path\":\"tail.wav\"}"},
    });

    // The header, then the frames as the mixer rendered them: the guest's tone.
    const std::vector<u8> wav = read_bytes("all.wav");
    // 44 header bytes, then two 16-bit samples per frame. It is an ASSERT because the reads below
    // rely on the file being this long.
    ASSERT_EQ(wav.size(), 44 + 4 * total);
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    // The RIFF size leaves out its own first 8 bytes, so the header contributes 44 - 8 = 36.
    EXPECT_EQ(le32(wav, 4), 36 + 4 * total);
    EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(le32(wav, 16), 16u);
    EXPECT_EQ(le16(wav, 20), 1u) << "PCM";
    EXPECT_EQ(le16(wav, 22), 2u) << "stereo";
    EXPECT_EQ(le32(wav, 24), 44100u);
    // Bytes per second: 44100 frames of 4 bytes each, which is 176400.
    EXPECT_EQ(le32(wav, 28), 44100u * 4);
    EXPECT_EQ(le16(wav, 32), 4u);
    EXPECT_EQ(le16(wav, 34), 16u);
    EXPECT_EQ(std::string(wav.begin() + 36, wav.begin() + 40), "data");
    EXPECT_EQ(le32(wav, 40), 4 * total);
    // Compares the samples as they lie in host memory with the little-endian data in the file, so
    // it expects a little-endian host.
    EXPECT_EQ(std::memcmp(wav.data() + 44, g_out.data(), 4 * total), 0) << "the rendered frames";
    // Two silent buffers would also compare equal. Counting left samples beyond 10000 in either
    // direction shows that there is sound in them.
    int loud = 0;
    for (size_t f = 0; f < total; f++) loud += std::abs((int)g_out[2 * f]) > 10000;
    EXPECT_GT(loud, 1000) << "the tone is in the file";
    // 16 frames of 4 bytes give 64 bytes of data.
    EXPECT_EQ(read_bytes("c16.wav").size(), 44u + 64);
    const std::vector<u8> tail = read_bytes("tail.wav");
    ASSERT_EQ(tail.size(), 44u + 20);
    // The offset counts samples, two per frame, while the length counts bytes: five frames are 20.
    EXPECT_EQ(std::memcmp(tail.data() + 44, g_out.data() + 2 * (total - 5), 20), 0);

    // Paths that would leave the folder are refused and write nothing.
    std::filesystem::create_directory("inside");
    const std::string outside = std::filesystem::current_path().string() + "_outside";
    // Removes what a run that stopped before the last line may have left; old files there would
    // spoil the emptiness check.
    std::filesystem::remove_all(outside);
    std::filesystem::create_directory(outside);
    ASSERT_EQ(symlink(outside.c_str(), "inside/out"), 0);
    // This link points to a file that does not exist. Creating a file through it would make one
    // outside the folder, so the link itself has to be refused.
    ASSERT_EQ(symlink((outside + "/link.wav").c_str(), "link.wav"), 0);
    const std::string absolute = outside + "/abs.wav";
    // One row per way out: a parent step, an absolute path, a linked folder and a linked file. The
    // last row names a missing folder, which is reported and not created. The inner quotes are
    // escaped twice because the reply carries them as JSON escapes.
    run_rows({
        // Each refusal names the path and the rule that refused it.
        {"{\"cmd\":\"audio_wav\",\"id\":4,\"path\":\"../x.wav\"}",
         err(4, because("../x.wav: \\\"..\\\" is refused (files go inside the output folder)"))},
        {"{\"cmd\":\"audio_wav\",\"id\":5,\"path\":\"" + absolute + "\"}",
         err(5, because(absolute + ": absolute paths are refused (files go inside the output folder)"))},
        {"{\"cmd\":\"audio_wav\",\"id\":6,\"path\":\"inside/out/x.wav\"}",
         err(6, because("inside/out/x.wav: folder \\\"out\\\": not a folder (symbolic links are refused)"))},
        {"{\"cmd\":\"audio_wav\",\"id\":7,\"path\":\"link.wav\"}", err(7, because("link.wav: is a symbolic link (refused)"))},
        {"{\"cmd\":\"audio_wav\",\"id\":8,\"path\":\"missing_dir/x.wav\"}",
         err(8, because("missing_dir/x.wav: folder \\\"missing_dir\\\": No such file or directory"))},
    });
    EXPECT_TRUE(std::filesystem::is_empty(outside)) << "nothing written outside";
    // The parent step would land beside the working folder, not in the outside one, so it needs
    // its own check.
    EXPECT_FALSE(std::filesystem::exists("../x.wav"));
    size_t files = 0;
    // link.wav is not counted, because is_regular_file follows the link and finds no target; the
    // folder "inside" is not counted either.
    for (const auto &e : std::filesystem::directory_iterator(".")) files += e.is_regular_file();
    EXPECT_EQ(files, 3u) << "the three dumps, and no temporary left behind";
    std::filesystem::remove_all(outside);
}

// A write cut short (here by a file-size limit, in a child) fails the dump
// and leaves no file, temporary or final, behind.
TEST_F(SpuCommands, ShortWavWriteLeavesNothingBehind) {
    // fork copies unwritten stdio buffers. Flushing them first leaves the child no copy of the
    // parent's text to write again.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // Going over the limit raises SIGXFSZ, which would end the child. Ignored, it lets the
        // write fail with an error that the command can report.
        std::signal(SIGXFSZ, SIG_IGN);
        // 4096 bytes hold the header and (4096 - 44) / 4 = 1013 frames, so the write breaks off
        // within the sound data. The limit applies to the whole process, hence the child.
        const rlimit limit{4096, 4096};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
        const std::string reply = run("{\"cmd\":\"audio_wav\",\"id\":1,\"path\":\"short.wav\"}");
        if (reply != err(1, k_dump_failed) + "\n") _exit(1);
        // _exit skips the exit handlers and the fixture's TearDown, which belong to the parent.
        _exit(0);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The exit code has a meaning only after a normal exit, so a child killed by a signal has to
    // fail here first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the dump did not fail, 3: no limit";
    // The parent works in the same folder as the child, so a partial file left by the child would
    // be visible here.
    EXPECT_TRUE(std::filesystem::is_empty(".")) << "no file left behind";
}

}  // namespace
