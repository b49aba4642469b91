// Save states: slot names and requests, whole-machine round trips through the
// slot files (RAM, scratchpad, registers with the GTE, interrupt registers,
// cycle counter, root counters, DMA, SPU with its RAM, serial port, GPU with
// its VRAM, dirty bitmap), refusal of damaged or foreign files with the machine
// unchanged, failed saves that keep the slot's previous file, the device registry, and
// the game-start capture.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "core/boot_state.h"
#include "core/cpu_state.h"
#include "core/dirty_ram.h"
#include "core/dma.h"
#include "core/gte.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_scheduler.h"
#include "core/savestate.h"
#include "core/timers.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "frontend/machine.h"
#include "gpu/gpu.h"
#include "gpu/mdec.h"
#include "support/guest_fixture.h"
#include "support/work_dir.h"

namespace fs = std::filesystem;

namespace {

// Both values go into the header of the images made here, and a load compares them with its own,
// so a test asks for a foreign file by changing one of them. ENTRY also appears in hex in the slot
// file names, so a new value means new expected names throughout the tests.
constexpr u32 BIOS_SUM = 0x1234ABCDu;
constexpr u32 ENTRY = 0x80010000u;
// The check-point address handed to savestate_poll. It lies outside the range build_state gives
// ctx.pc (0x80020000 to 0x800203FC), so a test can tell the address a slot resumes at from the pc
// the context happened to hold.
constexpr u32 RESUME = 0x80012340u;
// A relative name: it matches what an empty directory in savestate_configure gives, and it lands
// in the current directory, so tests that write it hold a ScopedWorkDir first.
constexpr char SLOT3[] = "state_80010000_slot03.pst";

// A file that cannot be opened reads as an empty string, the same as an empty file. Tests that use
// the result as a reference therefore assert that it is not empty before comparing.
std::string read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Truncation matters to the damage table, which writes one name again and again: without it a
// shortened image would keep the tail of the row before. The stream closes on return, so the bytes
// are in the file before a load looks for it.
void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), (std::streamsize)bytes.size());
}

// Everything a save state holds, as one comparable string.
std::string fingerprint(const CPUState &ctx) {
    // Registers come from ctx, everything else from the machine's globals, so two calls compare
    // the machine at two moments. The stall deadlines (muldiv_ready_cycle, gte_ready_cycle) and
    // the memory accessors of the context are left out; the round-trip test checks those by
    // themselves.
    std::string s;
    auto add = [&](const void *p, size_t n) { s.append(static_cast<const char *>(p), n); };
    add(ctx.gpr, sizeof ctx.gpr);
    // Twelve bytes are pc and the two words that follow it in CPUState, so this line depends on
    // the order of the fields there.
    add(&ctx.pc, 12);
    add(ctx.cop0, sizeof ctx.cop0);
    add(ctx.cop2_data, sizeof ctx.cop2_data);
    add(ctx.cop2_ctrl, sizeof ctx.cop2_ctrl);
    add(memory_get_ram_ptr(), PSX_RAM_SIZE);
    add(memory_get_scratchpad_ptr(), PSX_SCRATCHPAD_SIZE);
    add(&i_stat, 4);
    add(&i_mask, 4);
    add(&psx_cycle_count, 8);
    add(spu_get_ram_ptr(), (size_t)spu_get_ram_bytes());
    for (int i = 0; i < dirty_ram_get_bitmap_word_count(); ++i) {
        u32 w = dirty_ram_get_bitmap_word(i);
        add(&w, 4);
    }
    // One scratch buffer serves the device blocks in turn: each writer starts at its beginning and
    // only the size that device reports is appended. It must hold the largest of them, the SPU's
    // 2,932 bytes in the layout test.
    std::vector<u8> b(8192);
    timers_snapshot_write(b.data());
    add(b.data(), (size_t)timers_snapshot_bytes());
    dma_snapshot_write(b.data());
    add(b.data(), (size_t)dma_snapshot_bytes());
    spu_snapshot_write(b.data());
    add(b.data(), (size_t)spu_snapshot_bytes());
    sio_snapshot_write(b.data());
    add(b.data(), (size_t)sio_snapshot_bytes());
    gpu_snapshot_write(b.data());
    add(b.data(), (size_t)gpu_snapshot_bytes());
    add(gpu_get_vram(), (size_t)gpu_get_vram_bytes());
    // The MDEC's block varies with the data it holds, so the buffer takes the exact size asked for
    // just before the write. The device must not be stepped between the two calls.
    b.resize((size_t)mdec_snapshot_bytes());
    mdec_snapshot_write(b.data());
    add(b.data(), b.size());
    return s;
}

// Offset of each section's bytes in a well-formed image (index = id).
std::vector<size_t> section_offsets(const std::string &img) {
    // Entry 0 is unused, and an id not met keeps offset 0, which no section can have because the
    // header is there. With a 36-byte header and 16-byte records, the CPU bytes start at 36 + 16 =
    // 52 and the RAM bytes at 52 + 524 + 16 = 592.
    std::vector<size_t> off(SAVESTATE_SECTION_COUNT + 1, 0);
    size_t p = sizeof(SaveStateHeader);
    // Stops when less than a whole record is left. Sizes are taken from the image unchecked, so
    // the walk is meant for images straight from the encoder, before a test damages them.
    while (p + sizeof(SaveStateSection) <= img.size()) {
        SaveStateSection sh;
        std::memcpy(&sh, img.data() + p, sizeof sh);
        p += sizeof sh;
        if (sh.id >= 1 && sh.id <= SAVESTATE_SECTION_COUNT) off[sh.id] = p;
        p += sh.size;
    }
    return off;
}

// Steps back from a section's bytes to its record, where the id is the first 8 bytes and the size
// the next 8. The id must be present: an absent one has offset 0 and the subtraction would wrap
// around.
size_t section_record(const std::string &img, u32 id) { return section_offsets(img)[id] - sizeof(SaveStateSection); }

// Header fields are 32 bits wide and record fields 64, hence the pair. The copy goes through
// memcpy because an offset in the image need not be aligned for the type; the bytes at that offset
// must already exist, as neither helper grows the string.
void put32(std::string &img, size_t at, u32 v) { std::memcpy(img.data() + at, &v, 4); }
void put64(std::string &img, size_t at, u64 v) { std::memcpy(img.data() + at, &v, 8); }

u32 g_resumed_pc;
int g_resume_calls;
// Takes the place of the scheduler's resume, which would leave through a jump. This one only notes
// the address and returns, so savestate_poll comes back to the test and the loaded machine can be
// examined.
void record_resume(u32 pc) {
    g_resumed_pc = pc;
    g_resume_calls++;
}

class SaveStateTest : public ::testing::Test {
protected:
    // Each test begins unconfigured, with no request waiting and no resume handler: the request
    // test relies on the "not configured" answer, and a test that loads must set its own handler.
    void SetUp() override {
        savestate_reset_for_tests();
        boot_state_reset_for_tests();
        test_machine_reset();
        spu_init();
        sio_init();
        // A machine without the CD-ROM: its section is written empty.
        ASSERT_EQ(savestate_register_provider(SAVESTATE_SECTION_CDROM, nullptr), 1);
        psx_cpu_state_init(&ctx);
        // The count has to start at zero because the round-trip test expects exactly one resume,
        // while load_slot3 only looks at how much it grew.
        g_resumed_pc = 0;
        g_resume_calls = 0;
    }

    // The blocks the machine registers, in place of the test's own.
    void TearDown() override { machine_assemble(); }

    // Saves slot 3 at the check point and waits for its file, the messages swallowed.
    void save_slot3_quietly() {
        // The caller has configured a directory and built the state. The wait comes before the
        // capture ends, since the outcome is reported only once the file is written. Success is
        // not checked here, so callers look at the file they read back.
        ASSERT_EQ(savestate_request_save(3), 1);
        testing::internal::CaptureStderr();
        savestate_poll(&ctx, RESUME);
        savestate_wait_writes();
        testing::internal::GetCapturedStderr();
    }

    // A machine whose every saved part depends on seed.
    void build_state(u32 seed) {
        // The generator gives the same sequence for the same seed, so a test can build a state
        // again instead of keeping a copy. Several parts use only the low bits of the seed (pc,
        // timer modes, baud rate, the count of GPU and MDEC words), so neighbouring seeds such as
        // 21 and 22 make machines that differ in those too.
        std::mt19937 rng(seed);
        auto fill = [&](u8 *p, size_t n) {
            // Writes whole words, so n must be a multiple of 4 or the last copy would run past the
            // end. RAM, scratchpad, sound RAM and VRAM all meet that.
            for (size_t i = 0; i < n; i += 4) {
                u32 w = rng();
                std::memcpy(p + i, &w, 4);
            }
        };
        fill(memory_get_ram_ptr(), PSX_RAM_SIZE);
        fill(memory_get_scratchpad_ptr(), PSX_SCRATCHPAD_SIZE);
        fill(spu_get_ram_ptr(), (size_t)spu_get_ram_bytes());
        for (u32 &r : ctx.gpr) r = rng();
        // Register 0 of a MIPS processor reads as zero, so the random word the loop put there is
        // taken out again.
        ctx.gpr[0] = 0;
        // Seed 31 gives 0x80020000 + 31 * 4 = 0x8002007C. The short-write test computes this
        // address again to compare a loaded machine with the first one.
        ctx.pc = 0x80020000u + (seed & 0xFF) * 4;
        ctx.hi = rng();
        ctx.lo = rng();
        for (u32 &r : ctx.cop0) r = rng();
        for (u32 &r : ctx.cop2_data) r = rng();
        for (u32 &r : ctx.cop2_ctrl) r = rng();
        // Random words hold bit patterns the GTE registers cannot keep. A load gives them in
        // canonical form, so they must be in that form before the fingerprint is taken, or a
        // correct round trip would look like a difference.
        gte_canonicalize_cpu_state(&ctx);
        i_stat = 0xFFFF0000u | (rng() & 0x7FF);  // stored as is, unmasked
        i_mask = rng() & 0x7FF;
        // The clock jumps here without the devices having run. The resync on the next line has to
        // follow at once: a save steps lagging devices up to the clock and would otherwise move
        // them across the whole jump.
        psx_cycle_count = 1000000u + (rng() & 0xFFFFF);
        psx_cycles_resync_after_restore();  // the devices are up to date with the clock
        u32 words[DIRTY_RAM_BITMAP_WORDS];
        for (u32 &w : words) w = rng();
        dirty_ram_set_bitmap_words(words, (int)DIRTY_RAM_BITMAP_WORDS);

        timers_init();
        // Mode registers are at 0x1F801104, 0x1F801114 and 0x1F801124, the targets 4 bytes further
        // on. The target is written after the mode and is at least 0x100, and the advance below
        // comes last, so the counters are saved in the middle of a count.
        for (u32 t = 0; t < 3; ++t) {
            timers_write(0x1F801104u + 0x10 * t, (0x58 | (seed & 7)) & 0x3FF);
            timers_write(0x1F801108u + 0x10 * t, 0x100 + (rng() & 0xFFF));
        }
        timers_advance(rng() & 0xFFFF);
        dma_init();
        for (u32 ch = 0; ch < 7; ++ch) {
            // Addresses are kept word-aligned and within the 2 MB of RAM. The loop writes only
            // each channel's address and block registers, not its control register at offset 8, so
            // no transfer is started.
            dma_write(0x1F801080u + 0x10 * ch, rng() & 0x1FFFFC);
            dma_write(0x1F801084u + 0x10 * ch, rng());
        }
        dma_write(0x1F8010F0u, rng());
        // The two masks together are 0x00FF007F. Bit 15, the forced interrupt, stays clear, and so
        // do bits 24 to 30, where writing a one acknowledges a flag, and bit 8, which the DMA
        // block refuses on a load.
        dma_write(0x1F8010F4u, rng() & 0x00FF807Fu & ~0x8000u);
        spu_init();
        // Twenty-four voices of eight half-word registers: 192 writes, from 0x1F801C00 to
        // 0x1F801D7E. The loop ends below the global registers, so no voice is keyed on.
        for (u32 r = 0; r < 24 * 8; ++r) spu_write(0x1F801C00u + 2 * r, rng() & 0xFFFF);
        sio_init();
        sio_write(0x1F801048u, 0x000D);
        sio_write(0x1F80104Eu, 0x0088 + (seed & 0xF));
        gpu_write_gp1(0x00000000u);  // reset (a test may have put its own GPU block in place)
        fill(reinterpret_cast<u8 *>(gpu_get_vram_ptr()), (size_t)gpu_get_vram_bytes());
        gpu_write_gp1(0x08000000u | (rng() & 0x7F));      // display mode
        gpu_write_gp1(0x05000000u | (rng() & 0x7FFFF));   // display start
        gpu_write_gp0(0xE3000000u | (rng() & 0xFFFFF));   // drawing area
        gpu_write_gp0(0xE5000000u | (rng() & 0x3FFFFF));  // drawing offset
        // A textured quad takes nine words. This one and the one to four sent below leave the GPU
        // waiting for the rest, so they must be its last GP0 writes here: any later word would be
        // taken as part of the quad.
        gpu_write_gp0(0x2C000000u | (rng() & 0xFFFFFF));  // a textured quad, half collected
        for (u32 i = 0; i < 1 + (seed & 3); ++i) gpu_write_gp0(rng());
        // The MDEC with a macroblock's output partly read and a table upload
        // partly collected.
        mdec_init();
        // The decode command announces six words, one for each block of a single colour
        // macroblock. In every word the low half is the block's first coefficient and 0xFE00 in
        // the high half ends the block. The result is 128 output words, of which the loop below
        // reads up to 15.
        mdec_write(0x1F801820u, 0x38000006u);
        for (u32 b = 0; b < 6; ++b) mdec_write(0x1F801820u, 0xFE000000u | (rng() & 0x3FF));
        for (u32 i = 0; i < (seed & 15); ++i) (void)mdec_read(0x1F801820u);
        // The table upload expects more than the one to eight words sent next, so the MDEC is left
        // collecting it. Seed 3, for example, sends four words, the 8 half-words the layout test
        // counts.
        mdec_write(0x1F801820u, 0x40000001u);
        for (u32 i = 0; i < 1 + (seed & 7); ++i) mdec_write(0x1F801820u, rng());
    }

    // Encodes straight into memory, without a slot, a file or the writer thread. The pc stored is
    // the context's own and not RESUME, so a test that applies such an image can compare
    // fingerprints without putting pc back.
    std::string save_image() {
        std::string img, err;
        EXPECT_TRUE(savestate_encode(&ctx, BIOS_SUM, ENTRY, &img, &err)) << err;
        return img;
    }

    // Loads the slot-3 file through the slot machinery; true when it resumed.
    bool load_slot3() {
        // Needs a configured directory and a resume handler, or the request itself is refused. The
        // count is compared with its value before, because one test may load many times. The poll
        // gets an address other than RESUME, so a resume at the address of the load instead of the
        // save would be noticed.
        int before = g_resume_calls;
        EXPECT_EQ(savestate_request_load(3), 1);
        savestate_poll(&ctx, 0x80055550u);
        savestate_wait_writes();
        return g_resume_calls > before;
    }

    CPUState ctx;
};

// ---- slot names and requests ----------------------------------------------------------------

TEST_F(SaveStateTest, SlotFileNamesAreBuiltWithinBounds) {
    // Room for the longest directory and the name: a slash, 25 characters and the terminating zero
    // take 27 of the 64 extra bytes.
    char buf[SAVESTATE_PATH_MAX + 64];
    EXPECT_EQ(savestate_slot_path(0, buf, sizeof buf), 0) << "not configured";

    // Exactly the longest directory allowed, so it must still give a name. The case one character
    // longer comes at the end of the test.
    const std::string long_dir(SAVESTATE_PATH_MAX, 'd');
    struct Row {
        std::string dir;
        u32 slot;
        const char *expected;  // null: no name
    } rows[] = {
        {"", 3, "state_80010000_slot03.pst"},
        {"saves", 3, "saves/state_80010000_slot03.pst"},
        {"saves", 11, "saves/state_80010000_slot11.pst"},
        {"saves", 12, nullptr},
        {long_dir, 0, nullptr},  // checked below with the full buffer
    };
    // Slots run from 0 to 11, so 11 and 12 test both sides of the limit. The long directory leaves
    // the loop body early, because its null in the table does not mean that no name is expected.
    for (const Row &r : rows) {
        savestate_configure(r.dir.c_str(), BIOS_SUM, ENTRY);
        int ok = savestate_slot_path(r.slot, buf, sizeof buf);
        if (r.dir == long_dir) {
            ASSERT_EQ(ok, 1);
            EXPECT_EQ(std::string(buf), long_dir + "/state_80010000_slot00.pst");
            EXPECT_EQ(savestate_slot_path(0, buf, 100), 0) << "a name that does not fit is refused, not cut";
            // A refusal leaves an empty string in the buffer, so a caller that misses the return
            // value has no cut-off path to open.
            EXPECT_EQ(buf[0], '\0');
            continue;
        }
        EXPECT_EQ(ok, r.expected != nullptr) << r.dir << " slot " << r.slot;
        if (r.expected) {
            EXPECT_STREQ(buf, r.expected);
        }
    }
    // A null directory acts like an empty one: the name has no directory part and no leading
    // slash.
    savestate_configure(nullptr, BIOS_SUM, ENTRY);
    ASSERT_EQ(savestate_slot_path(3, buf, sizeof buf), 1);
    EXPECT_STREQ(buf, SLOT3);

    testing::internal::CaptureStderr();
    // The configuration before this one worked, so the refusals that follow show that an over-long
    // directory switches save states off and does not leave the old directory in force.
    savestate_configure(std::string(SAVESTATE_PATH_MAX + 1, 'd').c_str(), BIOS_SUM, ENTRY);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("at most 511"), std::string::npos);
    EXPECT_EQ(savestate_slot_path(3, buf, sizeof buf), 0) << "an over-long directory leaves save states off";
    EXPECT_EQ(savestate_request_save(3), 0);
}

TEST_F(SaveStateTest, RequestsNeedConfigurationAValidSlotAndForLoadsTheScheduler) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(savestate_request_save(0), 0);
    EXPECT_EQ(savestate_request_load(0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "savestate: not configured\nsavestate: not configured\n");

    savestate_configure("", BIOS_SUM, ENTRY);
    EXPECT_EQ(savestate_request_save(12), 0);
    // A save has been possible since the configuration, but a load also needs somewhere to resume.
    // Until a handler is set it is refused when asked for, and not at the next check point.
    testing::internal::CaptureStderr();
    EXPECT_EQ(savestate_request_load(3), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "savestate: load requires the HLE scheduler (default); PSX_HLE_SCHEDULER=0 run cannot load states.\n");
    savestate_set_resume_handler(record_resume);
    EXPECT_EQ(savestate_request_load(12), 0);
    // Slot 11 is accepted although no such file was made: a request is only noted, and the file is
    // looked for at the next poll.
    EXPECT_EQ(savestate_request_load(11), 1);
}

TEST_F(SaveStateTest, TwoSaveRequestsBeforeACheckPointSaveOnceIntoTheLaterSlot) {
    ScopedWorkDir wd;
    savestate_configure("", BIOS_SUM, ENTRY);
    build_state(1);
    ASSERT_EQ(savestate_request_save(2), 1);
    ASSERT_EQ(savestate_request_save(3), 1);
    // A refused request must leave the one already waiting alone, so slot 3 is still the slot
    // written below.
    EXPECT_EQ(savestate_request_save(12), 0);
    testing::internal::CaptureStderr();
    savestate_poll(&ctx, RESUME);
    savestate_wait_writes();
    savestate_poll(&ctx, RESUME);  // nothing left to do
    savestate_wait_writes();
    std::string log = testing::internal::GetCapturedStderr();
    // Comparing the whole log, instead of searching it, is what shows that the first request left
    // no trace and that the second poll did nothing.
    EXPECT_EQ(log, "savestate: SAVED slot 3 @ pc=0x80012340 -> state_80010000_slot03.pst\n");
    EXPECT_TRUE(fs::exists(SLOT3));
    EXPECT_FALSE(fs::exists("state_80010000_slot02.pst"));
}

// ---- round trips ----------------------------------------------------------------------------

TEST_F(SaveStateTest, SaveAndLoadRestoreTheWholeMachineAndResumeAtTheCheckPoint) {
    ScopedWorkDir wd;
    fs::create_directory("saves");
    savestate_configure("saves", BIOS_SUM, ENTRY);
    savestate_set_resume_handler(record_resume);
    build_state(7);
    // Keeps the context's own pc and accessors. The file gets RESUME as its pc, so the original is
    // needed later to compare the loaded machine with the saved one.
    const CPUState before_save = ctx;
    const std::string saved = fingerprint(ctx);

    ASSERT_EQ(savestate_request_save(3), 1);
    testing::internal::CaptureStdout();
    savestate_poll(&ctx, RESUME);
    savestate_wait_writes();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "boot_state: complete snapshot saved -> saves/state_80010000_slot03.pst\n");
    ASSERT_TRUE(fs::exists("saves/state_80010000_slot03.pst"));
    EXPECT_EQ(fingerprint(ctx), saved) << "a save leaves the machine untouched";
    EXPECT_EQ(ctx.pc, before_save.pc);

    // Overwrites every saved part with other values, so whatever matches after the load must have
    // come from the file. The assertion below makes sure the two machines really differ.
    build_state(8);
    // Neither deadline is in the file or in the fingerprint. If the load left them alone, the
    // guest would stall for millions of cycles after the clock had gone back.
    ctx.muldiv_ready_cycle = psx_cycle_count + 5000000;  // a multiply far in the abandoned future
    ctx.gte_ready_cycle = psx_cycle_count + 5000000;
    ASSERT_NE(fingerprint(ctx), saved);

    // A thread switch a handler deferred, and the thread the top level would
    // return to: both of the timeline the load abandons.
    interrupts_set_deferred_switch_for_tests(0x80003100u, 0x800031C0u);
    g_sched_return_tcb = 0x80003100u;

    ASSERT_EQ(savestate_request_load(3), 1);
    testing::internal::CaptureStderr();
    savestate_poll(&ctx, 0x80055550u);
    savestate_wait_writes();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "savestate: LOADED slot 3 -> resuming pc=0x80012340\n");
    EXPECT_EQ(g_sched_return_tcb, 0u);
    // With the mask at zero no ordinary interrupt can ask for delivery, so a nonzero answer could
    // only come from the deferred switch. Both registers are put back afterwards because the
    // fingerprint below includes them.
    const u32 stat = i_stat, mask = i_mask;
    i_mask = 0;
    EXPECT_EQ(psx_interrupt_delivery_needed(&ctx), 0) << "no deferred switch left pending";
    i_stat = stat;
    i_mask = mask;
    ASSERT_EQ(g_resume_calls, 1);
    EXPECT_EQ(g_resumed_pc, RESUME);
    EXPECT_EQ(ctx.pc, RESUME);
    // The load set pc to RESUME, as the line above checks. The fingerprint was taken with the pc
    // of build_state, so that one is put back and any difference left is a real one.
    ctx.pc = before_save.pc;
    EXPECT_TRUE(fingerprint(ctx) == saved) << "RAM, registers and every device as at the save";
    EXPECT_EQ(i_stat & 0xFFFF0000u, 0xFFFF0000u) << "interrupt registers restored as stored, unmasked";
    EXPECT_EQ(ctx.muldiv_ready_cycle, psx_cycle_count) << "no stall carried over from the abandoned timeline";
    EXPECT_EQ(ctx.gte_ready_cycle, psx_cycle_count);
    EXPECT_EQ(psx_cycles_devices_synced_cycle(), psx_cycle_count) << "devices count as synced at the loaded cycle";
    EXPECT_EQ(ctx.read_word, before_save.read_word) << "the accessors are not part of the file";
}

// The devices are stepped at service points and may lag the clock: a save
// brings them up to it, or the span would be lost to them after a load.
TEST_F(SaveStateTest, SaveBringsLaggingDevicesUpToTheSavedCycle) {
    ScopedWorkDir wd;
    savestate_configure("", BIOS_SUM, ENTRY);
    savestate_set_resume_handler(record_resume);
    // Makes the present cycle the one the devices have reached, so the lag made below is exactly
    // 5,000 cycles.
    psx_cycles_resync_after_restore();
    const u64 start = psx_cycle_count;
    ASSERT_EQ(timers_read(0x1F801100u) & 0xFFFF, 0u) << "counter 0 counts CPU cycles from 0";
    psx_cycle_count += 5000;  // the guest ran on; no service point yet
    ASSERT_EQ(savestate_request_save(3), 1);
    testing::internal::CaptureStderr();
    savestate_poll(&ctx, RESUME);
    savestate_wait_writes();
    testing::internal::GetCapturedStderr();

    // Clears the counter and turns the clock back, so that 5,000 can be read afterwards only if
    // the file held it. The resync comes after the clock is set, so the devices owe no cycles when
    // the load begins.
    timers_init();
    psx_cycle_count = start;
    psx_cycles_resync_after_restore();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(load_slot3());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(psx_cycle_count, start + 5000);
    EXPECT_EQ(timers_read(0x1F801100u) & 0xFFFF, 5000u) << "the counter as at the saved cycle";
}

TEST_F(SaveStateTest, ImageLayoutHasTheHeaderAndFifteenSectionsInOrder) {
    // Seed 3 fixes the MDEC's size: three words read and four table words sent, so its section is
    // 324 + 16 + 512 = 852 bytes. Another seed would need other numbers in the table below.
    build_state(3);
    const std::string img = save_image();
    SaveStateHeader h;
    std::memcpy(&h, img.data(), sizeof h);
    EXPECT_EQ(h.magic, 0x50535842u);
    EXPECT_EQ(h.version, 2u);
    EXPECT_EQ(h.bios_checksum, BIOS_SUM);
    EXPECT_EQ(h.entry_pc, ENTRY);
    EXPECT_EQ(h.layout_stamp, 0x8545E3A3u);
    EXPECT_EQ(h.layout_a, 16u);
    EXPECT_EQ(h.layout_b, 6u);
    EXPECT_EQ(h.section_count, 15u);
    EXPECT_EQ(h.reserved, 0u);
    // The CD-ROM has registered nothing: its section is empty. The MDEC's block
    // holds the 8 half-words of the table upload being collected and the
    // macroblock being read (128 words, 3 of them read already).
    const u64 sizes[16] = {0,          524,  0x200000, 1024, 8,   52,  8,  276,
                           0x100000,   2932, 524288,   0,    236, 549, 64, 324 + 2 * 8 + 4 * 128};
    // Walks the records as a reader would, by the sizes they state. Ending exactly at the end of
    // the image shows that nothing lies between the sections or after the last one.
    size_t p = sizeof h;
    for (u32 id = 1; id <= 15; ++id) {
        SaveStateSection sh;
        std::memcpy(&sh, img.data() + p, sizeof sh);
        EXPECT_EQ(sh.id, id);
        EXPECT_EQ(sh.size, sizes[id]) << "section " << id;
        p += sizeof sh + sh.size;
    }
    EXPECT_EQ(p, img.size());
    EXPECT_LE(img.size(), savestate_image_max_bytes());
    u32 pc;
    // Word 32 is at byte 128 of the section, behind the 32 general registers. The damage table
    // writes its bad resume addresses to this same place.
    std::memcpy(&pc, img.data() + section_offsets(img)[1] + 128, 4);
    EXPECT_EQ(pc, ctx.pc) << "pc is word 32 of the CPU section";
}

// A save reuses its buffer without clearing it first: every byte of the
// image is written again, a device block's unused bytes as zeros, whatever
// the buffer held (a buffer of the image's size or a longer one).
TEST_F(SaveStateTest, AReusedBufferGivesTheSameImageAsAFreshOne) {
    build_state(5);
    const std::string fresh = save_image();
    for (size_t size : {fresh.size(), fresh.size() + 4096}) {
        // The filler is not zero, so a byte the encoder skipped would show, even one that ought to
        // be zero. The longer buffer also checks that the image is cut to its own length.
        std::string reused(size, '\xA5'), err;
        ASSERT_TRUE(savestate_encode(&ctx, BIOS_SUM, ENTRY, &reused, &err)) << err;
        EXPECT_TRUE(reused == fresh) << "buffer of " << size << " bytes";
    }
}

// Files written before the MDEC had a block hold sections 1-14: they load,
// and the MDEC keeps its state.
TEST_F(SaveStateTest, AFileWithoutTheMdecSectionLoadsAndLeavesTheMdecAsItIs) {
    build_state(21);
    std::string img = save_image();
    const std::string saved = fingerprint(ctx);
    // The MDEC's section is the last one, so cutting at its record removes it whole and leaves the
    // others where they were. The section count must be lowered to match, as older files have it.
    const size_t mdec_at = section_record(img, SAVESTATE_SECTION_MDEC);
    img.resize(mdec_at);
    put32(img, offsetof(SaveStateHeader, section_count), 14);

    build_state(22);
    // The machine of seed 22 has an MDEC unlike the file's, so its block would change if the load
    // reset the device or gave it the saved state.
    std::vector<u8> mdec_now((size_t)mdec_snapshot_bytes());
    mdec_snapshot_write(mdec_now.data());
    std::string err;
    ASSERT_EQ(savestate_decode_apply(reinterpret_cast<const u8 *>(img.data()), img.size(), BIOS_SUM, ENTRY, &ctx, &err),
              SAVESTATE_DECODE_OK)
        << err;
    std::vector<u8> mdec_after((size_t)mdec_snapshot_bytes());
    mdec_snapshot_write(mdec_after.data());
    EXPECT_EQ(mdec_after, mdec_now);
    mdec_init();
    build_state(21);  // the MDEC as in the file's machine, the rest overwritten by the load below
    ASSERT_EQ(savestate_decode_apply(reinterpret_cast<const u8 *>(img.data()), img.size(), BIOS_SUM, ENTRY, &ctx, &err),
              SAVESTATE_DECODE_OK);
    EXPECT_TRUE(fingerprint(ctx) == saved);

    // A 14-section file may not carry section 15 in place of another.
    std::string swapped = save_image();
    // Cuts out the whole dirty bitmap section, record and bytes, so the MDEC's follows section 13
    // directly. The count of 14 is then right and only the id is wrong, which is the case the
    // message must name.
    const size_t dirty_at = section_record(swapped, SAVESTATE_SECTION_DIRTY);
    swapped.erase(dirty_at, section_record(swapped, SAVESTATE_SECTION_MDEC) - dirty_at);
    put32(swapped, offsetof(SaveStateHeader, section_count), 14);
    EXPECT_EQ(savestate_decode_apply(reinterpret_cast<const u8 *>(swapped.data()), swapped.size(), BIOS_SUM, ENTRY,
                                     &ctx, &err),
              SAVESTATE_DECODE_INCOMPLETE);
    EXPECT_EQ(err, "section 15 (MDEC) in a file of 14 sections");
}

// ---- refusals -------------------------------------------------------------------------------

TEST_F(SaveStateTest, DamagedOrForeignFilesAreRefusedWithTheMachineUnchanged) {
    ScopedWorkDir wd;
    savestate_configure("", BIOS_SUM, ENTRY);
    savestate_set_resume_handler(record_resume);
    build_state(11);
    const std::string good = save_image();
    // Measured on the undamaged image. The rows that write into a section's bytes use these
    // offsets, which hold because each row starts from a fresh copy. For the cut inside RAM the
    // length is 592 + 1000 = 1,592 bytes.
    const std::vector<size_t> off = section_offsets(good);
    // The refusal line depends on how far the reading got: a header that does not match counts as
    // stale, a fault behind a good header as incomplete. A file shorter than the 36-byte header
    // prints neither, which is why the first two rows expect silence.
    const char *STALE = "boot_state: snapshot absent/stale -> normal boot + recapture\n";
    const char *INCOMPLETE = "boot_state: snapshot incomplete -> normal boot + recapture\n";

    struct Row {
        const char *name;
        std::function<void(std::string &)> damage;
        const char *stdout_line;  // "" when the refusal is silent there
    } rows[] = {
        {"empty file", [](std::string &f) { f.clear(); }, ""},
        {"header cut at 35 bytes", [](std::string &f) { f.resize(35); }, ""},
        {"header only", [](std::string &f) { f.resize(36); }, INCOMPLETE},
        {"cut inside a section record", [](std::string &f) { f.resize(44); }, INCOMPLETE},
        {"cut inside RAM", [&](std::string &f) { f.resize(off[2] + 1000); }, INCOMPLETE},
        {"last byte missing", [](std::string &f) { f.pop_back(); }, INCOMPLETE},
        {"a byte too many", [](std::string &f) { f.push_back('\0'); }, INCOMPLETE},
        {"wrong magic", [](std::string &f) { put32(f, 0, 0x50535843u); }, STALE},
        {"version 1", [](std::string &f) { put32(f, 4, 1); }, STALE},
        {"version 3", [](std::string &f) { put32(f, 4, 3); }, STALE},
        {"another BIOS", [](std::string &f) { put32(f, 8, BIOS_SUM + 1); }, STALE},
        {"another game", [](std::string &f) { put32(f, 12, 0x80020000u); }, STALE},
        {"layout stamp", [](std::string &f) { put32(f, 16, 0x8545E3A2u); }, STALE},
        {"layout word 5", [](std::string &f) { put32(f, 20, 17); }, STALE},
        {"layout word 6", [](std::string &f) { put32(f, 24, 5); }, STALE},
        {"section 14 missing",
         [&](std::string &f) {
             // The count is lowered along with the cut, so the file is consistent in itself and is
             // refused for the section it lacks, not for a count that does not fit.
             put32(f, 28, 13);
             f.resize(section_record(f, 14));
         },
         INCOMPLETE},
        {"section id 0", [&](std::string &f) { put64(f, section_record(f, 4), 0); }, INCOMPLETE},
        {"section id 15", [&](std::string &f) { put64(f, section_record(f, 4), 15); }, INCOMPLETE},
        {"section 13 twice", [&](std::string &f) { put64(f, section_record(f, 14), 13); }, INCOMPLETE},
        {"RAM section 4 bytes short", [&](std::string &f) { put64(f, section_record(f, 2) + 8, 0x1FFFFC); },
         INCOMPLETE},
        {"dirty bitmap of 6 bytes", [&](std::string &f) { put64(f, section_record(f, 14) + 8, 6); }, INCOMPLETE},
        {"section larger than 64 MiB",
         [&](std::string &f) { put64(f, section_record(f, 3) + 8, 0x4000000ull + 1024); }, INCOMPLETE},
        {"GPU section of 4 bytes",
         [&](std::string &f) {
             // States a size of 4 and puts four zero bytes behind the record, so the bytes
             // promised are there and the size is the one thing wrong with this section. The GPU's
             // block is 276 bytes.
             size_t r = section_record(f, 7);
             put64(f, r + 8, 4);
             f.insert(r + 16, 4, '\0');
         },
         INCOMPLETE},
        {"resume pc 0", [&](std::string &f) { put32(f, off[1] + 128, 0); }, INCOMPLETE},
        {"resume pc at the exception sentinel", [&](std::string &f) { put32(f, off[1] + 128, 0x80000048u); },
         INCOMPLETE},
        // Device blocks the devices could not have written. Each later one makes
        // the earlier devices, which accepted theirs, take it back.
        {"root counter toggle 2", [&](std::string &f) { put32(f, off[5] + 28, 2); }, INCOMPLETE},
        {"GPU intake state 9", [&](std::string &f) { put32(f, off[7] + 140, 9); }, INCOMPLETE},
        {"SPU envelope phase 0xFF", [&](std::string &f) { f[off[9] + 512 + 96] = (char)0xFF; }, INCOMPLETE},
        {"DMA DICR bit 8", [&](std::string &f) { put32(f, off[12] + 88, 0x100); }, INCOMPLETE},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        std::string bad = good;
        r.damage(bad);
        write_file(SLOT3, bad);
        // Built again for every row and with a seed other than the file's, so even a single
        // section applied before the refusal would change the fingerprint.
        build_state(12);
        const std::string before = fingerprint(ctx);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const bool resumed = load_slot3();
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(resumed);
        // An exact comparison: a row with an empty string demands that nothing is printed, and the
        // others demand their line once and nothing else.
        EXPECT_EQ(out, r.stdout_line);
        EXPECT_NE(err.find("savestate: LOAD FAILED slot 3 (missing/mismatched) state_80010000_slot03.pst\n"),
                  std::string::npos)
            << err;
        EXPECT_TRUE(fingerprint(ctx) == before) << "the machine must be exactly as it was";
    }

    // The undamaged file still loads after all that.
    write_file(SLOT3, good);
    // Guards the table itself: if the base image could not be loaded, every row would pass without
    // its damage mattering.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(load_slot3());
    testing::internal::GetCapturedStderr();
}

TEST_F(SaveStateTest, EveryBitFlipInTheHeaderAndSectionRecordsIsRefused) {
    build_state(21);
    const std::string good = save_image();
    std::vector<size_t> records;
    // Only the 16-byte records are collected, not the bytes behind them: a changed bit in RAM,
    // say, is simply another valid value. With the 32 header bytes this makes 256 bytes and 2,048
    // flips.
    for (u32 id = 1; id <= 14; ++id) records.push_back(section_record(good, id));
    build_state(22);
    const std::string before = fingerprint(ctx);
    std::string bad = good;
    // Works on one copy and restores each byte after its decode, so exactly one bit is wrong at a
    // time and the image of several megabytes is not copied for each flip.
    auto flip_all = [&](size_t from, size_t len) {
        for (size_t byte = from; byte < from + len; ++byte) {
            for (int bit = 0; bit < 8; ++bit) {
                bad[byte] = (char)(bad[byte] ^ (1 << bit));
                std::string err;
                int r = savestate_decode_apply(reinterpret_cast<const u8 *>(bad.data()), bad.size(), BIOS_SUM, ENTRY,
                                               &ctx, &err);
                bad[byte] = good[byte];
                EXPECT_NE(r, SAVESTATE_DECODE_OK) << "byte " << byte << " bit " << bit;
                EXPECT_FALSE(err.empty());
            }
        }
    };
    flip_all(0, 32);  // the reserved word 8 is not checked
    for (size_t r : records) flip_all(r, sizeof(SaveStateSection));
    // One comparison after all the flips is enough to show a change that any of them left in the
    // machine, and it saves a fingerprint of several megabytes for each.
    EXPECT_TRUE(fingerprint(ctx) == before);
}

TEST_F(SaveStateTest, MissingSlotFileLoadsNothing) {
    ScopedWorkDir wd;
    savestate_configure("", BIOS_SUM, ENTRY);
    savestate_set_resume_handler(record_resume);
    build_state(5);
    const std::string before = fingerprint(ctx);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // A slot never saved is an ordinary case, so only the slot's own message appears and the
    // snapshot line on stdout stays away. The damaged files above differ in that.
    EXPECT_FALSE(load_slot3());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "savestate: LOAD FAILED slot 3 (missing/mismatched) state_80010000_slot03.pst\n");
    EXPECT_TRUE(fingerprint(ctx) == before);
}

// ---- failed saves ---------------------------------------------------------------------------

TEST_F(SaveStateTest, SaveIntoADirectoryThatIsARegularFileFailsCleanly) {
    ScopedWorkDir wd;
    write_file("notadir", "keep me");
    savestate_configure("notadir", BIOS_SUM, ENTRY);
    build_state(2);
    const std::string before = fingerprint(ctx);
    // The request is accepted because a directory is not tried until the file is written. The
    // failure then shows twice: once with the system's reason for the file, once for the slot.
    ASSERT_EQ(savestate_request_save(3), 1);
    testing::internal::CaptureStderr();
    savestate_poll(&ctx, RESUME);
    savestate_wait_writes();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("boot_state: notadir/state_80010000_slot03.pst: cannot create temporary file: Not a directory"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("savestate: SAVE FAILED slot 3 @ pc=0x80012340 -> notadir/state_80010000_slot03.pst\n"),
              std::string::npos);
    EXPECT_EQ(read_file("notadir"), "keep me");
    EXPECT_TRUE(fingerprint(ctx) == before);
}

TEST_F(SaveStateTest, SaveThatCannotBeWrittenWhollyKeepsThePreviousFile) {
    // Runs as root in the test environment, where permission bits stop no
    // write: the file size limit makes the write itself fail part-way.
    ScopedWorkDir wd;
    savestate_configure("", BIOS_SUM, ENTRY);
    savestate_set_resume_handler(record_resume);
    build_state(31);
    const std::string first_state = fingerprint(ctx);
    save_slot3_quietly();
    const std::string first_file = read_file(SLOT3);
    ASSERT_FALSE(first_file.empty());

    build_state(32);
    struct rlimit old_limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    struct sigaction ignore = {}, old_action;
    // Passing the file size limit raises SIGXFSZ, which by default ends the process. With the
    // signal ignored the write returns an error instead, and that is the path under test.
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &old_action), 0);
    struct rlimit small = old_limit;
    // One MiB is less than the 2 MB of RAM in the image, so some bytes are written before the
    // failure. Only the soft limit is lowered, so the old one can be set again afterwards.
    small.rlim_cur = 1 << 20;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    ASSERT_EQ(savestate_request_save(3), 1);
    testing::internal::CaptureStderr();
    savestate_poll(&ctx, RESUME);
    savestate_wait_writes();
    const std::string err = testing::internal::GetCapturedStderr();
    // The limit holds for the whole process, the writer thread included, so it is lifted only
    // after the wait above and before anything else writes a file.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    sigaction(SIGXFSZ, &old_action, nullptr);

    EXPECT_NE(err.find("short write"), std::string::npos) << err;
    EXPECT_NE(err.find("savestate: SAVE FAILED slot 3"), std::string::npos) << err;
    EXPECT_TRUE(read_file(SLOT3) == first_file) << "the slot keeps its previous file";
    // The unfinished temporary file must be gone too, or each failed save would leave one behind.
    for (const auto &e : fs::directory_iterator("."))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();

    testing::internal::CaptureStderr();
    EXPECT_TRUE(load_slot3());
    testing::internal::GetCapturedStderr();
    // The load left pc at RESUME; this is the address build_state(31) gave, needed for the
    // comparison with the first state.
    ctx.pc = 0x80020000u + 31 * 4;
    EXPECT_TRUE(fingerprint(ctx) == first_state);
}

// A process killed while its writer thread writes a slot leaves the slot's
// previous file or the whole new one, never a part of either.
TEST_F(SaveStateTest, AProcessKilledWhileTheSlotIsWrittenLeavesAWholeFile) {
    ScopedWorkDir wd;
    savestate_configure("", BIOS_SUM, ENTRY);
    build_state(41);
    // Returns only after the file is written, so no write is under way when the process forks
    // below. A fork carries over the calling thread alone.
    save_slot3_quietly();
    const std::string first_file = read_file(SLOT3);
    ASSERT_FALSE(first_file.empty());
    // The delays spread the kill from just after the poll to well after it, to reach different
    // stages of the write. The test does not depend on which stage is hit, because either whole
    // file is accepted.
    for (int delay_us : {0, 100, 500, 2000, 8000, 30000}) {
        // Buffered output would otherwise be copied into the child and could be printed twice.
        std::fflush(nullptr);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {  // a new machine state, saved, killed while (or after) its writer writes
            savestate_configure("", BIOS_SUM, ENTRY);
            build_state(42);
            savestate_request_save(3);
            const int null_fd = open("/dev/null", O_WRONLY);
            if (null_fd >= 0) dup2(null_fd, 2);
            // The child does not wait for the write, unlike the other tests: the point is to die
            // while it may still be running. SIGKILL cannot be caught, so no cleanup gets a chance
            // to run.
            savestate_poll(&ctx, RESUME);
            if (delay_us) usleep((useconds_t)delay_us);
            kill(getpid(), SIGKILL);
            _exit(0);
        }
        int status = 0;
        // The child must be gone before the file is read, or it might still be changing. The check
        // of the signal makes sure it died from the kill and not from a failure earlier on.
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << delay_us;
        const std::string file = read_file(SLOT3);
        // The old file byte for byte is one of the two allowed results. Anything else has to
        // decode as a complete state. A new file left by one round stays for the next, which then
        // takes the decoding path as well.
        if (file == first_file) continue;
        CPUState loaded;
        psx_cpu_state_init(&loaded);
        std::string err;
        EXPECT_EQ(savestate_decode_apply(reinterpret_cast<const u8 *>(file.data()), file.size(), BIOS_SUM, ENTRY,
                                         &loaded, &err),
                  SAVESTATE_DECODE_OK)
            << "killed " << delay_us << " us after the save: " << file.size() << " bytes, " << err;
    }
}

TEST_F(SaveStateTest, SaveAtANonResumableAddressKeepsThePreviousFile) {
    ScopedWorkDir wd;
    savestate_configure("", BIOS_SUM, ENTRY);
    build_state(41);
    write_file(SLOT3, "previous");
    // These are the two addresses a load refuses as resume points as well. A save at either would
    // replace a good file with one that could not be loaded, so it must fail before the slot is
    // touched.
    for (u32 pc : {0u, 0x80000048u}) {
        ASSERT_EQ(savestate_request_save(3), 1);
        testing::internal::CaptureStderr();
        savestate_poll(&ctx, pc);
        savestate_wait_writes();
        EXPECT_NE(testing::internal::GetCapturedStderr().find("SAVE FAILED slot 3"), std::string::npos);
        EXPECT_EQ(read_file(SLOT3), "previous");
    }
}

// ---- the device registry --------------------------------------------------------------------

std::vector<u8> g_fake_gpu(276);
// Set to 0, it makes the fake device turn down a block of the right size, a refusal the decoder
// cannot foresee from the sizes alone.
int g_fake_gpu_accepts = 1;
int fake_gpu_bytes() { return (int)g_fake_gpu.size(); }
void fake_gpu_write(u8 *out) { std::memcpy(out, g_fake_gpu.data(), g_fake_gpu.size()); }
// Checks before it copies, so a refusal leaves its own state as it was. The test relies on that
// when it looks for the 0xEE bytes.
int fake_gpu_read(const u8 *in, int size) {
    if (!g_fake_gpu_accepts || size != (int)g_fake_gpu.size()) return 0;
    std::memcpy(g_fake_gpu.data(), in, g_fake_gpu.size());
    return 1;
}
const SnapshotProvider k_fake_gpu = {fake_gpu_bytes, fake_gpu_write, fake_gpu_read};

// One byte over 64 MiB, the largest section a file may state. The writer does nothing, as the save
// has to fail on the reported size.
int huge_bytes() { return 0x4000000 + 1; }
void huge_write(u8 *) {}
int huge_read(const u8 *, int) { return 0; }

TEST_F(SaveStateTest, DevicesRegisterTheirOwnSections) {
    // The CPU and sound RAM sections do not take a provider, 16 is past the last id, and a
    // provider lacking one of its three functions is refused. The accepted call after them shows
    // that the GPU's section itself is open.
    EXPECT_EQ(savestate_register_provider(SAVESTATE_SECTION_CPU, &k_fake_gpu), 0);
    EXPECT_EQ(savestate_register_provider(SAVESTATE_SECTION_SPU_RAM, &k_fake_gpu), 0);
    EXPECT_EQ(savestate_register_provider(16, &k_fake_gpu), 0);
    const SnapshotProvider partial = {fake_gpu_bytes, nullptr, fake_gpu_read};
    EXPECT_EQ(savestate_register_provider(SAVESTATE_SECTION_GPU, &partial), 0);
    ASSERT_EQ(savestate_register_provider(SAVESTATE_SECTION_GPU, &k_fake_gpu), 1);

    build_state(51);
    for (size_t i = 0; i < g_fake_gpu.size(); ++i) g_fake_gpu[i] = (u8)(i * 7 + 1);
    const std::vector<u8> gpu_saved = g_fake_gpu;
    const std::string img = save_image();
    // The maximum counts the MDEC at its largest, so the part it does not use now is taken off.
    // The fake GPU answers 276 bytes, the size of the real block, and therefore does not alter the
    // sum.
    EXPECT_EQ(img.size(), savestate_image_max_bytes() - (MDEC_SNAPSHOT_MAX_BYTES - (u64)mdec_snapshot_bytes()))
        << "every section at its size, the MDEC's at what it holds";
    std::string err;

    // Round trip through the new section.
    build_state(52);
    // Zeros differ from the pattern set above, so the match after the load proves that the bytes
    // passed through the fake's reader. The fingerprint could not show this, as it asks the real
    // GPU for its block.
    std::fill(g_fake_gpu.begin(), g_fake_gpu.end(), 0);
    ASSERT_EQ(savestate_decode_apply(reinterpret_cast<const u8 *>(img.data()), img.size(), BIOS_SUM, ENTRY, &ctx, &err),
              SAVESTATE_DECODE_OK)
        << err;
    EXPECT_EQ(g_fake_gpu, gpu_saved);

    // A device that refuses its block: the root counters, which come before
    // it and accepted theirs, are put back; nothing else is touched.
    build_state(53);
    std::fill(g_fake_gpu.begin(), g_fake_gpu.end(), 0xEE);
    const std::string before = fingerprint(ctx);
    g_fake_gpu_accepts = 0;
    EXPECT_EQ(savestate_decode_apply(reinterpret_cast<const u8 *>(img.data()), img.size(), BIOS_SUM, ENTRY, &ctx, &err),
              SAVESTATE_DECODE_INCOMPLETE);
    EXPECT_EQ(err, "section 7 (GPU): the device refused its block");
    EXPECT_TRUE(fingerprint(ctx) == before);
    EXPECT_EQ(g_fake_gpu, std::vector<u8>(276, 0xEE));
    // The flag is a global and outlives the test, so it is put back to accepting.
    g_fake_gpu_accepts = 1;

    // Without the device, its section must be empty.
    ASSERT_EQ(savestate_register_provider(SAVESTATE_SECTION_GPU, nullptr), 1);
    EXPECT_EQ(savestate_decode_apply(reinterpret_cast<const u8 *>(img.data()), img.size(), BIOS_SUM, ENTRY, &ctx, &err),
              SAVESTATE_DECODE_INCOMPLETE);
    EXPECT_EQ(err, "section 7 (GPU) is 276 bytes; this machine's is 0");
    EXPECT_TRUE(fingerprint(ctx) == before);

    // A device answering an impossible size makes the save fail.
    const SnapshotProvider huge = {huge_bytes, huge_write, huge_read};
    ASSERT_EQ(savestate_register_provider(SAVESTATE_SECTION_VRAM, &huge), 1);
    std::string out;
    EXPECT_EQ(savestate_encode(&ctx, BIOS_SUM, ENTRY, &out, &err), 0);
    EXPECT_EQ(err, "section 8 (VRAM): the device reports an impossible block size");
}

// ---- boot capture and direct file use -------------------------------------------------------

TEST_F(SaveStateTest, GameStartCaptureSavesOnceAndOnlyWhenArmed) {
    ScopedWorkDir wd;
    build_state(61);
    // Nothing has been armed yet. The directory must be wholly empty, not just free of one name,
    // which works because the test has a fresh one to itself.
    boot_state_trigger_capture(&ctx);
    EXPECT_TRUE(fs::is_empty(".")) << "no capture path, no file";

    testing::internal::CaptureStderr();
    boot_state_set_capture(std::string(SAVESTATE_PATH_MAX + 1, 'c').c_str(), BIOS_SUM, ENTRY);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("capture off"), std::string::npos);
    boot_state_trigger_capture(&ctx);
    EXPECT_TRUE(fs::is_empty("."));

    boot_state_set_capture("boot.pst", BIOS_SUM, ENTRY);
    testing::internal::CaptureStdout();
    boot_state_trigger_capture(&ctx);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "boot_state: complete snapshot saved -> boot.pst\n");
    ASSERT_TRUE(fs::exists("boot.pst"));
    // Removing the file makes a second capture visible: it would create the file again, whereas an
    // existing one could be rewritten unnoticed.
    fs::remove("boot.pst");
    boot_state_trigger_capture(&ctx);
    EXPECT_FALSE(fs::exists("boot.pst")) << "the capture happens at most once";
}

TEST_F(SaveStateTest, BootStateFilesLoadOnlyForTheirBiosAndGame) {
    ScopedWorkDir wd;
    build_state(71);
    const std::string saved = fingerprint(ctx);
    testing::internal::CaptureStdout();
    ASSERT_EQ(boot_state_save(&ctx, BIOS_SUM, ENTRY, "snap.pst"), 1);
    testing::internal::GetCapturedStdout();
    build_state(72);
    const std::string other = fingerprint(ctx);

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // One difference per call: 0x1234ABCD with its lowest bit flipped is 0x1234ABCC, then the
    // entry address is 4 higher. The missing file comes last and prints nothing on stdout, so
    // three failures give only two lines there.
    EXPECT_EQ(boot_state_load("snap.pst", BIOS_SUM ^ 1, ENTRY, &ctx), 0);
    EXPECT_EQ(boot_state_load("snap.pst", BIOS_SUM, ENTRY + 4, &ctx), 0);
    EXPECT_EQ(boot_state_load("absent.pst", BIOS_SUM, ENTRY, &ctx), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "boot_state: snapshot absent/stale -> normal boot + recapture\n"
              "boot_state: snapshot absent/stale -> normal boot + recapture\n");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("snap.pst: written with another BIOS (checksum 0x1234ABCD, this one 0x1234ABCC)"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("snap.pst: written for another game (entry 0x80010000, this one 0x80010004)"),
              std::string::npos)
        << err;
    EXPECT_TRUE(fingerprint(ctx) == other);

    EXPECT_EQ(boot_state_load("snap.pst", BIOS_SUM, ENTRY, &ctx), 1);
    // No pc has to be put back here: the file was saved from the context directly, with its own pc
    // and not a check point's. Loading it after the refusals also shows that they left the file
    // usable.
    EXPECT_TRUE(fingerprint(ctx) == saved);
}

}  // namespace
