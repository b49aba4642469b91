// Input and save-state commands run in-process through the command table: one
// table of request -> reply rows over the real serial port and save-state
// module, the host getters of the override, and a save then load of a slot.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "command_rows.h"
#include "core/cpu_state.h"
#include "core/memory.h"
#include "core/savestate.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "diag/debug_cmd.h"
#include "diag/debug_server.h"
#include "support/guest_fixture.h"
#include "support/work_dir.h"

namespace {

using cmd_rows::err;
using cmd_rows::Row;
using cmd_rows::run;
using cmd_rows::run_rows;

std::string ok(int id) { return "{\"id\":" + std::to_string(id) + ",\"ok\":true}"; }
std::string turbo(int id, int on) {
    return "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"enabled\":" + std::to_string(on) + "}";
}
std::string saved(int id, const char *op, int slot) {
    return "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"op\":\"" + op + "\",\"slot\":" + std::to_string(slot) +
           "}";
}
const char k_refused[] =
    "savestate request refused (LLE run cannot load "
    "states; check slot / configuration)";

// The pads of the fixture: slot 0 digital with button 0x40 held (active low),
// slot 1 analog with its sticks at 10, 20, 30, 40.
std::string status(int id, const std::string &override_part) {
    return "{\"id\":" + std::to_string(id) +
           ",\"ok\":true,\"pad\":\"0xFFBF\","
           "\"slot0\":{\"buttons\":\"0xFFBF\",\"connected\":true,\"analog\":"
           "false,\"sticks\":[128,128,128,128]},"
           "\"slot1\":{\"buttons\":\"0xFFFF\",\"connected\":true,\"analog\":true,"
           "\"sticks\":[10,20,30,40]}," +
           override_part + "}";
}
std::string overridden(int buttons, int frames, const char *axes, bool valid) {
    return "\"override\":" + std::to_string(buttons) + ",\"override_frames\":" + std::to_string(frames) +
           ",\"override_axes\":" + axes + ",\"override_axes_valid\":" + (valid ? "true" : "false");
}
const char k_centre[] = "[128,128,128,128]";

u32 g_resumed_pc;
void record_resume(u32 pc) { g_resumed_pc = pc; }

class InputCommands : public ::testing::Test {
protected:
    void SetUp() override {
        reset();
        sio_connect_pad(0);
        sio_set_pad_state_slot(0, 0xFFBF);
        sio_connect_pad(1);
        sio_set_pad_analog(1, 1, 10, 20, 30, 40);
    }
    void TearDown() override { reset(); }
    static void reset() {
        debug_input_reset_for_tests();
        savestate_reset_for_tests();
        sio_reset_for_tests();
        g_resumed_pc = 0;
    }
};

TEST_F(InputCommands, OverrideTurboAndPadStatusRows) {
    run_rows({
        {"{\"cmd\":\"pad_status\",\"id\":1}", status(1, overridden(-1, 0, k_centre, false))},
        // "set_input" reads hex: quoted 0x40 and bare 64 (converted by the
        // scanner) are 0x40, quoted 64 is 0x64; held until cleared.
        {"{\"cmd\":\"set_input\",\"id\":2,\"buttons\":\"0x40\"}", ok(2)},
        {"{\"cmd\":\"pad_status\",\"id\":3}", status(3, overridden(0x40, 0, k_centre, false))},
        {"{\"cmd\":\"set_input\",\"id\":4,\"buttons\":\"64\"}", ok(4)},
        {"{\"cmd\":\"pad_status\",\"id\":5}", status(5, overridden(0x64, 0, k_centre, false))},
        {"{\"cmd\":\"set_input\",\"id\":6,\"buttons\":64,\"ry\":7}", ok(6)},
        {"{\"cmd\":\"pad_status\",\"id\":7}", status(7, overridden(0x40, 0, "[128,128,128,7]", true))},
        // A button word that is not hex text, or too large to be one, is
        // refused and leaves the override as it was.
        {"{\"cmd\":\"set_input\",\"id\":8}", err(8, "missing buttons")},
        {"{\"cmd\":\"set_input\",\"id\":9,\"buttons\":\"zz\"}", err(9, "missing buttons")},
        {"{\"cmd\":\"set_input\",\"id\":10,\"buttons\":\"0xFFFFFFFF\"}", err(10, "missing buttons")},
        {"{\"cmd\":\"set_input\",\"id\":11,\"buttons\":\"\"}", err(11, "missing buttons")},
        {"{\"cmd\":\"pad_status\",\"id\":12}", status(12, overridden(0x40, 0, "[128,128,128,7]", true))},
        // "press": json_get_int (decimal or 0x hex), frames default 2; axes
        // clamp above 255 and stay centred when negative.
        {"{\"cmd\":\"press\",\"id\":13,\"buttons\":0}", ok(13)},
        {"{\"cmd\":\"pad_status\",\"id\":14}", status(14, overridden(0, 2, k_centre, false))},
        {"{\"cmd\":\"press\",\"id\":15,\"buttons\":\"0x4000\",\"frames\":9,"
         "\"lx\":300}",
         ok(15)},
        {"{\"cmd\":\"pad_status\",\"id\":16}", status(16, overridden(0x4000, 9, "[255,128,128,128]", true))},
        {"{\"cmd\":\"press\",\"id\":17,\"buttons\":8,\"lx\":-3,\"ly\":0,\"rx\":"
         "255}",
         ok(17)},
        {"{\"cmd\":\"pad_status\",\"id\":18}", status(18, overridden(8, 2, "[128,0,255,128]", true))},
        {"{\"cmd\":\"press\",\"id\":19,\"buttons\":-1}", err(19, "missing buttons")},
        {"{\"cmd\":\"press\",\"id\":20}", err(20, "missing buttons")},
        // Turbo: "enabled", else "on"; the flag survives clear_input.
        {"{\"cmd\":\"turbo_state\",\"id\":21}", turbo(21, 0)},
        {"{\"cmd\":\"turbo\",\"id\":22,\"enabled\":5}", turbo(22, 1)},
        {"{\"cmd\":\"turbo\",\"id\":23,\"on\":0}", turbo(23, 0)},
        {"{\"cmd\":\"turbo\",\"id\":24,\"on\":1,\"enabled\":0}", turbo(24, 0)},
        {"{\"cmd\":\"turbo\",\"id\":25,\"on\":\"1\"}", turbo(25, 1)},
        {"{\"cmd\":\"turbo\",\"id\":26}", err(26, "missing enabled")},
        {"{\"cmd\":\"turbo\",\"id\":27,\"enabled\":true}", err(27, "missing enabled")},
        {"{\"cmd\":\"clear_input\",\"id\":28}", ok(28)},
        {"{\"cmd\":\"pad_status\",\"id\":29}", status(29, overridden(-1, 0, k_centre, false))},
        {"{\"cmd\":\"turbo_state\",\"id\":30}", turbo(30, 1)},
    });
    EXPECT_EQ(debug_server_turbo_enabled(), 1);
}

TEST_F(InputCommands, GettersCountFramesDownAndReportTheSticks) {
    u8 axes[4] = {1, 2, 3, 4};
    EXPECT_EQ(debug_server_get_input_override(), -1);
    EXPECT_EQ(debug_server_get_axis_override(axes), 0);
    EXPECT_EQ(axes[0], 1) << "left untouched without an axis override";
    EXPECT_EQ(debug_server_turbo_enabled(), 0);

    ASSERT_EQ(run("{\"cmd\":\"press\",\"buttons\":\"0x20\",\"rx\":99}"), ok(0) + "\n");
    EXPECT_EQ(debug_server_get_input_override(), 0x20);
    EXPECT_EQ(debug_server_get_input_override(), 0x20) << "the read that reaches 0 still returns it";
    EXPECT_EQ(debug_server_get_input_override(), -1);
    EXPECT_EQ(run("{\"cmd\":\"pad_status\"}"), status(0, overridden(-1, 0, "[128,128,99,128]", true)) + "\n");
    ASSERT_EQ(debug_server_get_axis_override(axes), 1) << "the sticks outlive the buttons' frames";
    EXPECT_EQ(std::vector<u8>(axes, axes + 4), (std::vector<u8>{0x80, 0x80, 99, 0x80}));

    ASSERT_EQ(run("{\"cmd\":\"set_input\",\"buttons\":\"0x1\"}"), ok(0) + "\n");
    for (int i = 0; i < 5; i++) EXPECT_EQ(debug_server_get_input_override(), 1) << "held until cleared";
    EXPECT_EQ(debug_server_get_axis_override(axes), 0);
    ASSERT_EQ(run("clear_input"), ok(0) + "\n");
    EXPECT_EQ(debug_server_get_input_override(), -1);
}

TEST_F(InputCommands, SaveStateRequestsAreCheckedAndRefusedWithTheirReason) {
    run_rows({
        {"{\"cmd\":\"savestate\",\"id\":1,\"op\":\"save\"}", err(1, "missing slot")},
        {"{\"cmd\":\"savestate\",\"id\":2,\"slot\":-1,\"op\":\"save\"}", err(2, "missing slot")},
        {"{\"cmd\":\"savestate\",\"id\":3,\"slot\":1}", err(3, "missing op")},
        {"{\"cmd\":\"savestate\",\"id\":4,\"slot\":1,\"op\":\"Save\"}", err(4, "op must be save|load")},
        {"{\"cmd\":\"savestate\",\"id\":5,\"slot\":1,\"op\":\"saveload\"}", err(5, "op must be save|load")},
        {"{\"cmd\":\"savestate\",\"id\":6,\"slot\":1,\"op\":\"save\"}", err(6, k_refused)},  // not configured
    });
    savestate_configure("", 0x1234ABCDu, 0x80010000u);
    run_rows({
        {"{\"cmd\":\"savestate\",\"id\":7,\"slot\":12,\"op\":\"save\"}", err(7, k_refused)},
        {"{\"cmd\":\"savestate\",\"id\":8,\"slot\":11,\"op\":\"load\"}", err(8, k_refused)},  // no scheduler
        {"{\"cmd\":\"savestate\",\"id\":9,\"slot\":11,\"op\":\"save\"}", saved(9, "save", 11)},
    });
    savestate_set_resume_handler(record_resume);
    run_rows({
        {"{\"cmd\":\"savestate\",\"id\":10,\"slot\":12,\"op\":\"load\"}", err(10, k_refused)},
    });
    // A load is answered only once it has been tried (in the child below).
    EXPECT_EQ(run("{\"cmd\":\"savestate\",\"id\":11,\"slot\":0,\"op\":\"load\"}"), "") << "nothing before the try";
}

// Runs in a child: a save leaves the slot writer thread running, and a thread
// that outlives the test would be taken for a leak by later tests that fork
// and exit. The child reports what went wrong on standard error.
std::string save_then_load() {
    test_machine_reset();
    spu_init();
    sio_init();
    CPUState ctx;
    psx_cpu_state_init(&ctx);
    savestate_configure("", 0x1234ABCDu, 0x80010000u);
    savestate_set_resume_handler(record_resume);
    constexpr u32 resume = 0x80012340u, word = 0x80001000u;
    psx_write_word(word, 0x11223344u);

    // A load of a slot without a file: answered after the try, with the reason;
    // the machine goes on.
    std::string got = run("{\"cmd\":\"savestate\",\"id\":7,\"slot\":5,\"op\":\"load\"}");
    if (got != "") return "answered before the try: " + got;
    savestate_poll(&ctx, resume);
    if (g_resumed_pc != 0) return "resumed after a failed load";
    size_t len = 0;
    const char *reply = debug_reply_data(&len);
    if (std::string(reply, len) !=
        err(7, "savestate load of slot 5 failed: the slot file is missing or does not fit this game and BIOS") + "\n")
        return "failed load answer: " + std::string(reply, len);

    got = run("{\"cmd\":\"savestate\",\"id\":1,\"slot\":3,\"op\":\"save\"}");
    if (got != saved(1, "save", 3) + "\n") return "save request: " + got;
    savestate_poll(&ctx, resume);
    savestate_wait_writes();
    if (!std::filesystem::exists("state_80010000_slot03.pst")) return "no slot file";

    psx_write_word(word, 0xDEADBEEFu);
    got = run("{\"cmd\":\"savestate\",\"id\":2,\"slot\":3,\"op\":\"load\"}");
    if (got != "") return "answered before the load: " + got;
    if (psx_read_word(word) != 0xDEADBEEFu) return "loaded before the check point";
    savestate_poll(&ctx, 0x80055550u);
    if (g_resumed_pc != resume) return "resumed at " + std::to_string(g_resumed_pc);
    size_t n = 0;
    const char *data = debug_reply_data(&n);
    const std::string answer(data, n);
    if (answer != "{\"id\":2,\"ok\":true,\"op\":\"load\",\"slot\":3,\"pc\":\"0x80012340\"}\n")
        return "load answer: " + answer;
    if (psx_read_word(word) != 0x11223344u) return "RAM not restored";
    return "";
}

TEST_F(InputCommands, SaveThenLoadThroughTheCommandRestoresTheMachine) {
    ScopedWorkDir wd;
    EXPECT_EXIT(
        {
            const std::string why = save_then_load();
            std::fprintf(stderr, "%s\n", why.c_str());
            std::fflush(stderr);
            _exit(why.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
