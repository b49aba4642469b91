// DMA on the whole machine (tests/guest/core/dma_dpcr.c, interpreted from a
// boot ROM): a program starts channel 4 by its CHCR while DPCR has the channel
// disabled, as a hardware test program uploads its sound samples, and the
// transfer runs once DPCR enables the channel.
#include <gtest/gtest.h>

#include <cstring>

#include "core/cpu_state.h"
#include "devices/spu.h"
#include "support/guest_fixture.h"
#include "support/guest_run.h"
#include "support/work_dir.h"

TEST(DmaGuest, AChannelStartedBeforeDpcrEnablesItRunsWhenEnabled) {
    if (!guest_execution_available()) GTEST_SKIP() << "guest execution is not available";
    ScopedWorkDir work;
    CPUState ctx{};
    const std::vector<u8> rom = read_binary_file(guest_program_path("dma_dpcr", "rom"));
    test_machine_reset(&rom);
    spu_init();
    psx_cpu_state_init(&ctx);
    const GuestRunResult r = guest_run_from(&ctx, ctx.pc, 4 * 564480ull);
    ASSERT_TRUE(r.finished);
    const GuestMailbox *mb = guest_mailbox();
    ASSERT_EQ(mb->status, 0u);
    EXPECT_EQ(mb->values[0], 0x01000201u) << "waiting for DPCR";
    EXPECT_EQ(mb->values[1], 0x01000201u) << "still waiting";
    EXPECT_EQ(mb->values[2], 0x00000201u) << "ran and completed once enabled";
    EXPECT_GT(mb->values[3], 0u);
    EXPECT_EQ(mb->values[4], 64u) << "sound RAM holds the upload";
    for (u32 i = 0; i < 64; ++i) {
        u32 w;
        std::memcpy(&w, spu_get_ram_ptr() + 0x2000 + 4 * i, 4);
        ASSERT_EQ(w, 0xA5000000u ^ (i * 0x01030507u)) << "word " << i;
    }
}
