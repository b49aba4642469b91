// Every command of the table with every argument name the handlers read set
// to the ends of the 32- and 64-bit ranges, against a machine at reset with
// the server's rings started: each answers one JSON line or nothing, and in
// the sanitizer build none overflows or reads out of bounds. The two commands
// whose coordinates once overflowed are checked for their range errors.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "command_rows.h"
#include "debug_client.h"
#include "diag/debug_cmd.h"
#include "diag/debug_files.h"
#include "diag/debug_trace.h"
#include "diag/flow_rings.h"
#include "diag/frame_history.h"
#include "support/guest_fixture.h"
#include "support/work_dir.h"

namespace {

namespace fs = std::filesystem;
using cmd_rows::err;
using cmd_rows::run;

// The argument names the handlers read, from their sources.
std::set<std::string> argument_names() {
    std::set<std::string> keys;
    const std::regex read(R"re(\(\s*(?:id,\s*)?line,\s*"([a-z0-9_]+)")re");
    for (const char *folder : {"diag", "gpu"})
        for (const auto &e : fs::directory_iterator(fs::path(TOLVANE_SOURCE_DIR) / folder)) {
            if (e.path().extension() != ".cpp") continue;
            std::ifstream in(e.path());
            std::stringstream text;
            text << in.rdbuf();
            const std::string s = text.str();
            for (std::sregex_iterator it(s.begin(), s.end(), read), end; it != end; ++it) keys.insert((*it)[1]);
        }
    keys.erase("cmd");
    return keys;
}

class ExtremeArguments : public ::testing::Test {
protected:
    void SetUp() override {
        test_machine_reset();
        std::string e;
        ASSERT_TRUE(debug_output_root_open(&e)) << e;
        debug_traces_startup();
        frame_history_startup();
        flow_rings_startup();
    }
    void TearDown() override {
        debug_output_root_close();
        debug_traces_reset_for_tests();
        frame_history_reset_for_tests();
        flow_rings_reset_for_tests();
        test_machine_reset();
    }
    ScopedWorkDir dir_;
};

TEST_F(ExtremeArguments, EveryCommandAnswersOneLineOrNothing) {
    const std::set<std::string> keys = argument_names();
    ASSERT_GT(keys.size(), 20u) << "the handlers' sources were not found";
    for (const char *value : {"2147483647", "-2147483648", "\"0xFFFFFFFFFFFFFFFF\"", "-9223372036854775808"}) {
        std::string args;
        for (const std::string &k : keys) args += ",\"" + k + "\":" + value;
        for (const DebugCommand *c = debug_command_table(); c->name; c++) {
            if (std::string(c->name) == "quit") continue;  // ends the process by design
            const std::string line = "{\"id\":3,\"cmd\":\"" + std::string(c->name) + "\"" + args + "}";
            const std::string reply = run(line);
            EXPECT_TRUE(dbg_client::one_json_value_or_nothing(reply)) << c->name << " " << value << ": " << reply;
        }
    }
}

TEST_F(ExtremeArguments, CoordinatesOutsideTheirRangeAreRefused) {
    const struct {
        std::string line, reply;
    } rows[] = {
        {R"({"id":1,"cmd":"vram_peek","x":2147483647})", err(1, "x: out of range (-65536 to 65536)")},
        {R"({"id":2,"cmd":"vram_peek","y":-2147483648})", err(2, "y: out of range (-65536 to 65536)")},
        {R"({"id":3,"cmd":"vram_peek","x":99999999999999999999})", err(3, "x: out of range (-65536 to 65536)")},
        {R"({"id":4,"cmd":"vram_peek","x":"left"})", err(4, "x: not a number")},
        {R"({"id":5,"cmd":"gl_fbo_peek","x":2147483647})", err(5, "x: out of range (-65536 to 65536)")},
        {R"({"id":6,"cmd":"dump_buffer","y":2147483647,"path":"b.png"})", err(6, "y: out of range (0 to 511)")},
        {R"({"id":7,"cmd":"dump_buffer","y":-1,"path":"b.png"})", err(7, "y: out of range (0 to 511)")},
    };
    for (const auto &r : rows) EXPECT_EQ(run(r.line), r.reply + "\n") << r.line;
    EXPECT_FALSE(fs::exists("b.png")) << "nothing written for a refused request";
    // At the ends of the range the peek answers, reading zeros outside VRAM.
    const std::string edge = run(R"({"id":8,"cmd":"vram_peek","x":65536,"y":-65536,"w":2})");
    EXPECT_EQ(edge, "{\"id\":8,\"ok\":true,\"x\":65536,\"y\":-65536,\"w\":2,\"h\":1,\"hex\":\"00000000\"}\n");
}

}  // namespace
