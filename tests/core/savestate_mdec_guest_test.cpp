// A save state taken mid-movie: the movie loop (tests/guest/core/mdec_movie.c)
// decodes the same frame again and again through DMA channels 0 and 1. The
// host asks for a save at a vblank while the MDEC holds output not yet drained
// (channel 1 mid-transfer), lets the guest run on, and loads the slot. The
// guest goes on from the save with the decoder as it was there: every decode
// after the load gives the first decode's pixels.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "core/cpu_state.h"
#include "core/memory.h"
#include "core/psx_scheduler.h"
#include "core/savestate.h"
#include "devices/cdrom.h"
#include "devices/spu.h"
#include "gpu/gpu.h"
#include "gpu/mdec.h"
#include "support/guest_fixture.h"
#include "support/guest_run.h"
#include "support/work_dir.h"

namespace {

constexpr u32 ENTRY = 0xBFC00000u;
constexpr u32 SLOT = 5;

struct MovieRun {
    int vblanks = 0;
    int save_at = 0;  // vblank at which the save was asked for
    bool load_asked = false;
    bool loaded = false;
    u32 decodes_at_load = 0;
};
MovieRun g_movie;

void resume_after_load(u32 pc) {
    g_movie.loaded = true;
    psx_scheduler_resume_at(pc);
}

void on_vblank() {
    const int n = ++g_movie.vblanks;
    if (!g_movie.save_at && n >= 3 && mdec_dma_read_ready()) {
        EXPECT_EQ(savestate_request_save(SLOT), 1);
        g_movie.save_at = n;
    }
    if (g_movie.save_at && !g_movie.load_asked && n == g_movie.save_at + 4) {
        g_movie.decodes_at_load = guest_mailbox()->values[0];
        savestate_set_resume_handler(resume_after_load);
        EXPECT_EQ(savestate_request_load(SLOT), 1);
        g_movie.load_asked = true;
    }
}

// A section's bytes in a save-state file (empty when absent).
std::string section_of(const std::string &img, u32 id) {
    size_t p = sizeof(SaveStateHeader);
    while (p + sizeof(SaveStateSection) <= img.size()) {
        SaveStateSection s;
        std::memcpy(&s, img.data() + p, sizeof s);
        p += sizeof s;
        if (s.id == id) return img.substr(p, (size_t)s.size);
        p += (size_t)s.size;
    }
    return {};
}

u32 word_at(const std::string &b, size_t at) {
    u32 w = 0;
    if (at + 4 <= b.size()) std::memcpy(&w, b.data() + at, 4);
    return w;
}

}  // namespace

TEST(SaveStateMdecGuest, AStateSavedMidMovieResumesTheDecoderWhereItWas) {
    if (!guest_execution_available()) GTEST_SKIP() << "guest execution is not available";
    ScopedWorkDir work;
    savestate_reset_for_tests();
    const std::vector<u8> rom = read_binary_file(guest_program_path("mdec_movie", "rom"));
    test_machine_reset(&rom);
    spu_init();
    cdrom_init(nullptr);
    savestate_configure("", memory_get_bios_checksum(), ENTRY);
    g_movie = MovieRun{};
    gpu_set_vblank_callback(on_vblank);
    CPUState ctx;
    psx_cpu_state_init(&ctx);
    testing::internal::CaptureStderr();
    const GuestRunResult r = guest_run_from(&ctx, ctx.pc, 60 * 564480ull);
    const std::string log = testing::internal::GetCapturedStderr();
    gpu_set_vblank_callback(nullptr);

    ASSERT_NE(g_movie.save_at, 0) << "the MDEC was never seen busy at a vblank";
    ASSERT_NE(log.find("savestate: SAVED slot 5"), std::string::npos) << log;
    ASSERT_TRUE(g_movie.loaded) << log;
    EXPECT_GT(g_movie.decodes_at_load, 0u);
    EXPECT_LT(g_movie.decodes_at_load, 60u) << "loaded while the movie played";

    // The file caught the decoder busy: output pending, channel 1 mid-transfer.
    std::ifstream f("state_BFC00000_slot05.pst", std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const std::string mdec = section_of(file, SAVESTATE_SECTION_MDEC);
    ASSERT_GE(mdec.size(), (size_t)MDEC_SNAPSHOT_FIXED_BYTES);
    EXPECT_GT(word_at(mdec, 12), 0u) << "output bytes pending in the MDEC";
    const std::string dma = section_of(file, SAVESTATE_SECTION_DMA);
    ASSERT_EQ(dma.size(), 236u);
    EXPECT_EQ((u8)dma[112], 1u) << "the MDEC-output transfer active";

    ASSERT_TRUE(r.finished) << log;
    const GuestMailbox *mb = guest_mailbox();
    EXPECT_EQ(mb->status, 0u);
    EXPECT_EQ(mb->values[0], 60u);
    EXPECT_EQ(mb->values[1], 0u) << "decodes whose pixels differed from the first";
}
