// Save states of a running guest: the counter fixture (tests/guest/core/
// frame_counter.c) runs through the guest's main loop, interpreted, counting
// frames and root-counter interrupts while it changes RAM, DMA and GPU state.
// The host's per-frame function asks for a save into a slot, lets the guest run
// on, asks for a load, and the scheduler resumes the guest from the slot.
// Checked: the machine as loaded is the machine as saved, and the run after the
// load repeats the run after the save exactly.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/cpu_state.h"
#include "core/gte.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_scheduler.h"
#include "core/savestate.h"
#include "devices/cdrom.h"
#include "devices/spu.h"
#include "gpu/gpu.h"
#include "support/guest_fixture.h"
#include "support/guest_run.h"
#include "support/work_dir.h"

namespace {

constexpr u32 ENTRY = 0xBFC00000u;
constexpr u32 SLOT = 3;
constexpr int SAVE_AT = 6;     // host vblank at which the save is asked for
constexpr int COMPARE_AT = 12;  // the uninterrupted run is looked at here
constexpr int LOAD_AT = 17;    // the load is asked for here
constexpr u64 BUDGET = 32 * 564480ull;

CPUState g_ctx;

// What the host's per-frame function saw.
struct Timeline {
    int vblanks = 0;
    bool saved_by_next_vblank = false;
    u32 frame_at_compare = 0;        // guest frames counted at COMPARE_AT
    std::string uninterrupted;       // the machine at COMPARE_AT
    bool loaded = false;
    u64 cycle_before_load = 0;
    std::string as_loaded;           // the machine when the scheduler resumes
    u64 loaded_cycle = 0;
    std::string after_load;          // the machine at the same guest frame after the load
    int vblanks_after_load = -1;
};
Timeline g_run;

std::string slot_file() {
    char name[SAVESTATE_PATH_MAX + 64];
    return savestate_slot_path(SLOT, name, sizeof name) ? std::string(name) : std::string();
}

std::string read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The whole machine in the save-state format, its GTE registers in the
// canonical form a load gives them (the same values to the guest).
std::string machine_image() {
    CPUState copy = g_ctx;
    gte_canonicalize_cpu_state(&copy);
    std::string img, err;
    EXPECT_TRUE(savestate_encode(&copy, memory_get_bios_checksum(), ENTRY, &img, &err)) << err;
    return img;
}

// The same for a slot file: its CPU section with the GTE registers canonical.
std::string canonical_file(std::string img) {
    size_t p = sizeof(SaveStateHeader);
    SaveStateSection s;
    std::memcpy(&s, img.data() + p, sizeof s);
    if (s.id != SAVESTATE_SECTION_CPU || s.size != 131 * 4) return img;
    CPUState c{};
    u8 *w = reinterpret_cast<u8 *>(img.data() + p + sizeof s);
    std::memcpy(c.cop2_data, w + 67 * 4, sizeof c.cop2_data);
    std::memcpy(c.cop2_ctrl, w + 99 * 4, sizeof c.cop2_ctrl);
    gte_canonicalize_cpu_state(&c);
    std::memcpy(w + 67 * 4, c.cop2_data, sizeof c.cop2_data);
    std::memcpy(w + 99 * 4, c.cop2_ctrl, sizeof c.cop2_ctrl);
    return img;
}

void resume_after_load(u32 pc) {
    g_run.loaded = true;
    g_run.loaded_cycle = psx_cycle_count;
    g_run.as_loaded = machine_image();
    psx_scheduler_resume_at(pc);
}

void on_vblank() {
    const int n = ++g_run.vblanks;
    const u32 frame = guest_mailbox()->values[0];
    if (n == SAVE_AT) {
        EXPECT_EQ(savestate_request_save(SLOT), 1);
    }
    if (n == SAVE_AT + 1) {
        savestate_wait_writes();  // the writer thread's file
        g_run.saved_by_next_vblank = std::filesystem::exists(slot_file());
    }
    if (n == COMPARE_AT) {
        g_run.frame_at_compare = frame;
        g_run.uninterrupted = machine_image();
    }
    if (n == LOAD_AT) {
        g_run.cycle_before_load = psx_cycle_count;
        savestate_set_resume_handler(resume_after_load);
        EXPECT_EQ(savestate_request_load(SLOT), 1);
    }
    if (g_run.loaded && g_run.after_load.empty() && frame == g_run.frame_at_compare) {
        g_run.after_load = machine_image();
        g_run.vblanks_after_load = n - LOAD_AT;
    }
}

// Where two images of the same layout differ: per section, the count of
// differing bytes and the first offset.
std::string differences(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    std::string out;
    size_t p = sizeof(SaveStateHeader);
    while (p + sizeof(SaveStateSection) <= a.size()) {
        SaveStateSection s;
        std::memcpy(&s, a.data() + p, sizeof s);
        const size_t body = p + sizeof s;
        size_t count = 0, first = 0;
        for (size_t i = 0; i < s.size && body + i < a.size(); i++)
            if (a[body + i] != b[body + i] && count++ == 0) first = i;
        if (count)
            out += "section " + std::to_string(s.id) + ": " + std::to_string(count) + " bytes from offset " +
                   std::to_string(first) + "\n";
        p = body + s.size;
    }
    return out;
}

}  // namespace

TEST(SaveStateGuest, LoadRestoresTheSavedMachineAndTheRunRepeatsItself) {
    if (!guest_execution_available()) GTEST_SKIP() << "guest execution is not available";
    ScopedWorkDir work;
    savestate_reset_for_tests();
    const std::vector<u8> rom = read_binary_file(guest_program_path("frame_counter", "rom"));
    test_machine_reset(&rom);
    spu_init();
    cdrom_init(nullptr);
    savestate_configure("", memory_get_bios_checksum(), ENTRY);
    g_run = Timeline{};
    gpu_set_vblank_callback(on_vblank);
    psx_cpu_state_init(&g_ctx);
    testing::internal::CaptureStderr();
    guest_run_from(&g_ctx, g_ctx.pc, BUDGET);
    const std::string log = testing::internal::GetCapturedStderr();
    gpu_set_vblank_callback(nullptr);

    // The guest ran as a game does: a frame per vblank, counter 2 every
    // 32,768 cycles, the loop spinning in between.
    const GuestMailbox *mb = guest_mailbox();
    EXPECT_GE(mb->values[0], 20u);
    EXPECT_NEAR((double)mb->values[1] / mb->values[0], 564480.0 / 32768, 1.0);
    EXPECT_GT(mb->values[4], 1000u);

    ASSERT_TRUE(g_run.saved_by_next_vblank) << "the save is made at a check point within the frame\n" << log;
    ASSERT_NE(log.find("savestate: SAVED slot 3 @ pc=0x"), std::string::npos) << log;
    ASSERT_TRUE(g_run.loaded) << log;
    ASSERT_NE(log.find("savestate: LOADED slot 3 -> resuming pc=0x"), std::string::npos) << log;

    // The machine as loaded is the one the file holds: RAM, registers, the
    // interrupt registers, root counters, cycle counter, GPU and VRAM, SPU,
    // CD-ROM, DMA, serial port and the dirty bitmap, with pc at the check
    // point the save was made at.
    const std::string file = canonical_file(read_file(slot_file()));
    ASSERT_FALSE(file.empty());
    EXPECT_TRUE(g_run.as_loaded == file) << differences(g_run.as_loaded, file);
    EXPECT_LT(g_run.loaded_cycle, g_run.cycle_before_load) << "time went back to the save";

    // The run after the load repeats the run after the save: the same guest
    // frame reached with the machine identical to the byte.
    ASSERT_FALSE(g_run.uninterrupted.empty());
    ASSERT_FALSE(g_run.after_load.empty()) << "frame " << g_run.frame_at_compare << " not reached again";
    EXPECT_GT(g_run.frame_at_compare, 0u);
    EXPECT_EQ(g_run.vblanks_after_load, COMPARE_AT - SAVE_AT) << "as many frames after the load as after the save";
    EXPECT_TRUE(g_run.after_load == g_run.uninterrupted)
        << differences(g_run.after_load, g_run.uninterrupted);
    EXPECT_FALSE(g_run.uninterrupted == file) << "the guest changed the machine between save and compare";
}
