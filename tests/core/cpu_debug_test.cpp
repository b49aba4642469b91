// The assembled machine hands every new CPU context to the debug server.
#include <gtest/gtest.h>

#include "core/cpu_state.h"
#include "core/memory.h"
#include "diag/debug_server.h"
#include "support/guest_fixture.h"

TEST(CpuDebug, TheDebugServerFollowsTheNewCpu) {
    test_machine_reset();
    CPUState ctx;
    psx_cpu_state_init(&ctx);
    EXPECT_EQ(debug_cpu_ptr, &ctx);
    memory_set_sr_ptr(nullptr);
    debug_server_set_cpu(nullptr);
}
