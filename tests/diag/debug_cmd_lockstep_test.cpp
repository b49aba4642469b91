// The lockstep commands run in-process through the command table: one table of
// request -> reply rows over the lockstep module, whose function window
// counts a native run fed through its own hooks.
#include <gtest/gtest.h>

#include <string>

#include "command_rows.h"
#include "core/cpu_state.h"
#include "diag/debug_server.h"
#include "exec/lockstep.h"

namespace {

using cmd_rows::Row;
using cmd_rows::run_rows;

std::string block(int id, int lo, int hi) {
    return "{\"id\":" + std::to_string(id) +
           ",\"ok\":true,\"lockstep\":{\"found\":0,\"kind\":\"none\",\"frame\":0,\"block\":\"0x00000000\","
           "\"pc\":\"0x00000000\",\"addr\":\"0x00000000\",\"interp_expected\":\"0x00000000\","
           "\"compiled_actual\":\"0x00000000\",\"reg\":0,\"blocks_checked\":0,\"window\":[" +
           std::to_string(lo) + "," + std::to_string(hi) + "],\"div_idx\":0,\"trace\":[]}}";
}

std::string function(int id, int lo, int hi, int unhandled, int disabled) {
    return "{\"id\":" + std::to_string(id) +
           ",\"ok\":true,\"lockstep_func\":{\"found\":0,\"kind\":\"none\",\"frame\":0,\"entry\":\"0x00000000\","
           "\"pc\":\"0x00000000\",\"addr\":\"0x00000000\",\"interp_expected\":\"0x00000000\","
           "\"compiled_actual\":\"0x00000000\",\"reg\":0,\"segments_checked\":0,\"skipped_irq\":0,"
           "\"skipped_overflow\":0,\"skipped_unhandled\":" +
           std::to_string(unhandled) + ",\"skipped_conflict\":0,\"skipped_disabled\":" + std::to_string(disabled) +
           ",\"window\":[" + std::to_string(lo) + "," + std::to_string(hi) +
           "],\"trace_ops\":0,\"replay_ops\":0,\"steps\":0,\"div_idx\":0,\"trace\":[]}}";
}

class LockstepCommands : public ::testing::Test {
protected:
    void SetUp() override {
        lockstep_reset_for_tests();
        s_frame_count = 0;
    }
    void TearDown() override {
        lockstep_reset_for_tests();
        s_frame_count = 0;
    }
};

// A native run of the game function at 0x80010000 in the given frame, as the
// interpreter dispatch reports it.
void native_run(u64 frame) {
    CPUState ctx{};
    s_frame_count = frame;
    ls_func_enter(0x80010000u, &ctx);
    ls_func_exit(0x80010000u, &ctx, 1);
}

TEST_F(LockstepCommands, WindowsAndReports) {
    run_rows({
        {"lockstep", block(0, 0, 0)},
        {"{\"cmd\":\"lockstep\",\"id\":1,\"lo\":3,\"hi\":12}", block(1, 3, 12)},
        {"{\"cmd\":\"lockstep\",\"id\":2,\"lo\":5}", block(2, 3, 12)},             // only lo: unchanged
        {"{\"cmd\":\"lockstep\",\"id\":3,\"lo\":-1,\"hi\":20}", block(3, 3, 12)},  // a negative bound: unchanged
        {"{\"cmd\":\"lockstep\",\"id\":4,\"record_only\":1,\"lo\":\"0\",\"hi\":\"0\"}", block(4, 0, 0)},
        {"{\"cmd\":\"lockstep_func\",\"id\":5,\"lo\":5,\"hi\":9}", function(5, 5, 9, 0, 0)},
        {"{\"cmd\":\"lockstep\",\"id\":6}", block(6, 0, 0)},  // the two windows are apart
    });
    native_run(7);
    native_run(10);
    run_rows({
        {"{\"cmd\":\"lockstep_func\",\"id\":7}", function(7, 5, 9, 1, 1)},
        {"{\"cmd\":\"lockstep_func\",\"id\":8,\"hi\":0,\"lo\":0}", function(8, 0, 0, 1, 1)},
    });
    native_run(7);
    run_rows({{"{\"cmd\":\"lockstep_func\",\"id\":9}", function(9, 0, 0, 1, 1)}});  // the window is off
}

}  // namespace
