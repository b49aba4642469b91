// The request dialect: argument scanners, ids and command names, the JSON
// string escaper, the reply buffer and its cap, the unknown and removed
// commands, and hostile lines through every command.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <set>
#include <string>

#include "debug_client.h"
#include "diag/debug_cmd.h"
#include "diag/debug_files.h"
#include "diag/debug_server.h"
#include "diag/latency_ring.h"
#include "diag/phase_sampler.h"
#include "exec/dirty_ram_interp.h"
#include "exec/lockstep.h"
#include "support/work_dir.h"

namespace {

// Puts back the process-wide state that requests and tests change, so that one test's cap,
// provider, hooks or interpreter state does not reach the next. It does not cover s_frame_count or
// g_debug_in_command: a test that sets either clears it itself.
class DebugProtocol : public ::testing::Test {
protected:
    void TearDown() override {
        // Zero selects the normal cap, which is large enough for the 200,000-byte reply tested
        // below.
        debug_reply_set_cap_for_tests(0);
        // The hostile-line test sends xlate too, so a provider left installed here would answer in
        // its place.
        debug_cmd_set_xlate_provider_for_tests(nullptr);
        debug_hooks_reset_for_tests();
        dirty_ram_interp_reset_for_tests();
    }
};

// The request goes in as a C string, so a zero byte inside line would end it early. The result is
// the whole reply with its newline, or empty when there was none.
std::string run(const std::string &line) { return debug_request_exec_for_tests(line.c_str()); }

// ---- scanners ---------------------------------------------------------------------------

TEST(JsonScanners, IntegerValues) {
    // The fallback -7 is no row's real value, so getting it back means no number was read.
    // Out-of-range numbers clamp and do not wrap: 4294967295 gives INT_MAX, not -1. A leading 0
    // means octal (010 is 8), and a sign must touch its digits, so "- 5" is refused. The key is
    // matched with its quotes, which is why "nn" is passed over for "n".
    struct Row {
        const char *line;
        int expected;
    } rows[] = {
        {R"({"n":12})", 12},
        {R"({"n":"12"})", 12},
        {R"({"n" : 	12})", 12},
        {R"({"n":0x1F})", 31},
        {R"({"n":"0X1f"})", 31},
        {R"({"n":010})", 8},
        {R"({"n":-5})", -5},
        {R"({"n":"-0x10"})", -16},
        {R"({"n":99999999999})", INT_MAX},
        {R"({"n":4294967295})", INT_MAX},
        {R"({"n":-99999999999999999999999})", INT_MIN},
        {R"({"n":true})", -7},
        {R"({"n":false})", -7},
        {R"({"n":"abc"})", -7},
        {R"({"n":-})", -7},
        {R"({"n":"- 5"})", -7},
        {R"({"m":5})", -7},
        {R"({"n":})", -7},
        {R"({"nn":5,"n":6})", 6},
        {R"({"s":"n","n":6})", -7},  // the quoted key is found inside the earlier value first
        {"n:5", -7},
    };
    for (const Row &r : rows) EXPECT_EQ(json_get_int(r.line, "n", -7), r.expected) << r.line;
}

TEST(JsonScanners, TextValues) {
    struct Row {
        const char *line;
        int length;  // full length, -1 absent
        const char *text;
    } rows[] = {
        {R"({"k":"a b,c}"})", 6, "a b,c}"},
        {R"({"k":abc def})", 3, "abc"},
        {R"({"k":abc,"x":1})", 3, "abc"},
        {R"({"k":abc})", 3, "abc"},
        {R"({"k":4096})", 6, "0x1000"},
        {R"({"k":"4096"})", 4, "4096"},
        {R"({"k":0})", 3, "0x0"},
        {R"({"k":12a})", 3, "12a"},
        {R"({"k":99999999999999999999999})", 18, "0xFFFFFFFFFFFFFFFF"},
        {R"({"k":,"x":1})", 0, ""},
        {R"({"k":})", 0, ""},
        {R"({"k":)", 0, ""},
        {R"({"k":"unterminated)", 12, "unterminated"},
        {R"({"k":"esc\"aped"})", 4, "esc\\"},
        {R"({"x":1})", -1, ""},
    };
    for (const Row &r : rows) {
        char out[64];
        EXPECT_EQ(json_get_str(r.line, "k", out), r.length) << r.line;
        // An absent key still leaves a terminated empty string in out, so a caller may read it
        // without looking at the -1.
        EXPECT_STREQ(out, r.text) << r.line;
    }
}

TEST(JsonScanners, TextIsCutToTheCapacity) {
    const std::string value(600, 'v');
    const std::string line = "{\"k\":\"" + value + "\"}";
    for (size_t cap : {16u, 32u, 40u, 64u, 256u, 512u}) {
        char out[512];
        // The return value is the uncut length whatever the capacity, so a result of cap or more
        // tells the caller that text was lost.
        EXPECT_EQ(json_get_str(line.c_str(), "k", out, cap), 600) << cap;
        EXPECT_EQ(std::strlen(out), cap - 1) << cap;
    }
    // The capacity is taken from the array here. 1234567 is 0x12D687, eight characters, which fits
    // in 16 with its terminator.
    char tiny[16];
    EXPECT_EQ(json_get_str(R"({"k":1234567})", "k", tiny), 8);
    EXPECT_STREQ(tiny, "0x12D687");
}

TEST(JsonScanners, AddressesReadAsHex) {
    // Quoted text is read as hex with or without a 0x prefix, while a bare number is decimal:
    // "4096" gives 0x4096, but 4096 gives 0x1000.
    struct Row {
        const char *line;
        int present;
        u32 value;
    } rows[] = {
        {R"({"addr":4096})", 1, 0x1000},       {R"({"addr":"4096"})", 1, 0x4096},
        {R"({"addr":"0x80010000"})", 1, 0x80010000u}, {R"({"addr":"0XbFc0"})", 1, 0xBFC0},
        {R"({"addr":"1FFFFFFFFF"})", 1, 0xFFFFFFFFu},  {R"({"addr":"zz"})", 0, 0xAAAA},
        {R"({"addr":""})", 0, 0xAAAA},         {R"({"other":1})", 0, 0xAAAA},
    };
    for (const Row &r : rows) {
        // A marker value: when the key is absent or its text is no hex number, the call returns 0
        // and must leave the caller's variable untouched, so a default can be set beforehand.
        u32 v = 0xAAAA;
        EXPECT_EQ(json_get_addr(r.line, "addr", &v), r.present) << r.line;
        EXPECT_EQ(v, r.value) << r.line;
    }
}

TEST(JsonEscape, EscapesAndNeverCutsAnEscape) {
    // At most 1,023 characters come out, and an escape that does not fit is left out whole. A
    // control character takes six: after 1,017 letters it ends exactly at 1,023, after 1,018 it
    // would need 1,024 and is dropped. A quote takes two, so it is dropped after 1,022. UTF-8
    // bytes pass through unchanged.
    struct Row {
        std::string in, out;
    } rows[] = {
        {"plain/path.png", "plain/path.png"},
        {"a\"b\\c", "a\\\"b\\\\c"},
        {"line\nfeed\ttab\x1f", "line\\u000Afeed\\u0009tab\\u001F"},
        {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
        {std::string(2000, 'a'), std::string(1023, 'a')},
        {std::string(1022, 'a') + "\"", std::string(1022, 'a')},
        {std::string(1018, 'a') + "\x01", std::string(1018, 'a')},
        {std::string(1017, 'a') + "\x01", std::string(1017, 'a') + "\\u0001"},
    };
    for (const Row &r : rows) {
        char out[JSON_ESCAPE_CAP];
        json_escape_string(r.in.c_str(), out);
        EXPECT_EQ(std::string(out), r.out) << r.in.substr(0, 40);
    }
}

// ---- requests ---------------------------------------------------------------------------

TEST_F(DebugProtocol, FramesOfEveryRequestFormReachTheSameHandler) {
    s_frame_count = 41;
    struct Row {
        const char *line, *reply;
    } rows[] = {
        {R"({"cmd":"frame"})", "{\"id\":0,\"ok\":true,\"frame\":41}\n"},
        {R"({"id":7,"cmd":"frame"})", "{\"id\":7,\"ok\":true,\"frame\":41}\n"},
        {R"({"id":"7","cmd":frame})", "{\"id\":7,\"ok\":true,\"frame\":41}\n"},
        {"frame", "{\"id\":0,\"ok\":true,\"frame\":41}\n"},
        {"frame \r \r", "{\"id\":0,\"ok\":true,\"frame\":41}\n"},
        {R"({"id":"abc","cmd":"frame"})", "{\"id\":0,\"ok\":true,\"frame\":41}\n"},
        {R"({"id":4294967295,"cmd":"frame"})", "{\"id\":2147483647,\"ok\":true,\"frame\":41}\n"},
        {R"({"id":-3,"cmd":"frame"})", "{\"id\":-3,\"ok\":true,\"frame\":41}\n"},
        {R"({"id":9,"cmd":"Frame"})", "{\"id\":9,\"ok\":false,\"error\":\"unknown command 'Frame'\"}\n"},
        {R"({"id":9,"cmd":""})", "{\"id\":9,\"ok\":false,\"error\":\"unknown command ''\"}\n"},
        {R"({"id":9,"cmd":"a\"b"})", "{\"id\":9,\"ok\":false,\"error\":\"unknown command 'a\\\\'\"}\n"},
        {"\x01\"}", "{\"id\":0,\"ok\":false,\"error\":\"unknown command '\\u0001\\\"}'\"}\n"},
        {"FRAME", "{\"id\":0,\"ok\":false,\"error\":\"unknown command 'FRAME'\"}\n"},
        {"", ""},
    };
    for (const Row &r : rows) EXPECT_EQ(run(r.line), r.reply) << r.line;
    // The fixture does not reset the frame counter, so it is cleared here for later tests.
    s_frame_count = 0;
}

TEST_F(DebugProtocol, NamesOf64CharactersAreCutAndMatchNothing) {
    // 5 + 59 = 64 characters, one more than the buffer holds beside its terminator. The name
    // starts with a real command, so a lookup that compared prefixes would answer it as "frame".
    const std::string name = "frame" + std::string(59, 'x');
    char cut[DEBUG_COMMAND_NAME_CAP];
    debug_request_name(("{\"cmd\":\"" + name + "\"}").c_str(), cut);
    EXPECT_EQ(std::string(cut), name.substr(0, 63));
    // The bare form goes through the same cut as the JSON form above.
    debug_request_name(name.c_str(), cut);
    EXPECT_EQ(std::string(cut), name.substr(0, 63));
    const std::string unknown = "\"error\":\"unknown command '" + name.substr(0, 63) + "'\"}\n";
    EXPECT_EQ(run("{\"id\":1,\"cmd\":\"" + name + "\"}"), "{\"id\":1,\"ok\":false," + unknown);
    EXPECT_EQ(run(name), "{\"id\":0,\"ok\":false," + unknown);
}

TEST_F(DebugProtocol, RemovedCommandsSayWhatToUseInstead) {
    // These names must get their own message in place of "unknown command", with the request's id
    // still echoed.
    struct Row {
        const char *cmd, *error;
    } rows[] = {
        {"pause",
         "pause is removed; query a ring buffer (fn_entry_tail, wtrace_dump, gpu_frame_dump, etc.) instead of "
         "synthesizing a snapshot"},
        {"continue", "continue is removed (pause is removed; nothing to resume)"},
        {"step",
         "step is removed; query a ring buffer over the window of interest instead of advancing N frames "
         "synchronously"},
        {"run_to_frame",
         "run_to_frame is removed; use frame_range / read_frame_ram against the live frame ring buffer instead"},
    };
    for (const Row &r : rows)
        EXPECT_EQ(run(std::string("{\"id\":12,\"cmd\":\"") + r.cmd + "\"}"),
                  std::string("{\"id\":12,\"ok\":false,\"error\":\"") + r.error + "\"}\n")
            << r.cmd;
}

TEST_F(DebugProtocol, TableNamesAreUniqueAndAliasesShareAHandler) {
    std::set<std::string> names;
    // The table ends at the entry whose name is null.
    for (const DebugCommand *c = debug_command_table(); c->name; c++)
        EXPECT_TRUE(names.insert(c->name).second) << c->name;
    EXPECT_NE(debug_command_find("screenshot"), nullptr);
    EXPECT_EQ(debug_command_find("screenshot"), debug_command_find("screenshot_file"));
    EXPECT_EQ(debug_command_find("Screenshot"), nullptr);
}

TEST_F(DebugProtocol, HandlersRunWithTheLoadStoreRecorderSuppressed) {
    // Static because the provider is passed as a lambda without captures, which can reach static
    // variables but not locals. -1 would show that the provider never ran.
    static int s_seen = -1;
    debug_cmd_set_xlate_provider_for_tests([](const char *, char *buf, int size) {
        s_seen = g_ls_suppress_record;
        return std::snprintf(buf, (size_t)size, "{}");
    });
    // Suppression is a nesting count, so the test compares with the depth it found: one deeper
    // inside the handler, back to the same depth afterwards.
    const int before = g_ls_suppress_record;
    run(R"({"cmd":"xlate"})");
    EXPECT_EQ(s_seen, before + 1);
    EXPECT_EQ(g_ls_suppress_record, before);
    ls_suppress_end();  // never below 0
    ls_suppress_end();
    EXPECT_GE(g_ls_suppress_record, 0);
}

// ---- the reply buffer -------------------------------------------------------------------

TEST_F(DebugProtocol, LinesPastTheCapAreDroppedAndEarlierOnesKept) {
    debug_reply_set_cap_for_tests(131072);
    debug_reply_reset();
    // Lines are collected only while this flag is set; the end of this test checks that one sent
    // without it is discarded.
    g_debug_in_command = 1;
    const std::string line(999, 'x');  // 1,000 bytes with its newline
    for (int i = 0; i < 300; i++) debug_server_send_line(line.c_str());
    size_t len = 0;
    const char *data = debug_reply_data(&len);
    // 131 lines make 131,000 bytes; the next would reach 132,000, past the cap of 131,072.
    EXPECT_EQ(len, 131000u);  // 131 lines fit, the rest would need 256 KiB
    EXPECT_EQ(std::string(data, 1000), line + "\n");
    // A dropped line does not close the buffer. "tail" and its newline add 5 bytes, giving
    // 131,005.
    debug_server_send_fmt("%s", "tail");  // a short line still fits in the room left
    debug_reply_data(&len);
    EXPECT_EQ(len, 131005u);
    // Closing keeps what was collected but refuses more, even with the command flag still set.
    debug_reply_close();
    debug_server_send_line("after close");
    debug_reply_data(&len);
    EXPECT_EQ(len, 131005u);
    g_debug_in_command = 0;
    // The reset empties the buffer and ends the closed state, so the cleared flag alone has to
    // account for the line dropped next.
    debug_reply_reset();
    debug_server_send_line("outside a command");
    debug_reply_data(&len);
    EXPECT_EQ(len, 0u);
}

TEST_F(DebugProtocol, AReplyLineLargerThanTheCapIsDroppedWhole) {
    debug_cmd_set_xlate_provider_for_tests([](const char *, char *buf, int size) {
        // Leaves room for the terminator if the buffer offered is smaller than the text.
        const int n = 200000 < size ? 200000 : size - 1;
        std::memset(buf, '7', (size_t)n);
        buf[n] = '\0';
        return n;
    });
    debug_reply_set_cap_for_tests(131072);
    // Nothing is sent rather than a shortened line, which would not be valid JSON.
    EXPECT_EQ(run(R"({"cmd":"xlate"})"), "");
    debug_reply_set_cap_for_tests(0);
    const std::string full = run(R"({"id":2,"cmd":"xlate"})");
    // The provider's text is placed in the reply as it is: 28 bytes around it and 200,000 of its
    // own. This also shows that the provider was offered more than 200,000 bytes.
    EXPECT_EQ(full.size(), std::string("{\"id\":2,\"ok\":true,\"xlate\":}\n").size() + 200000);
}

TEST_F(DebugProtocol, FormattedLinesLongerThanTheLocalBufferAreSentWhole) {
    debug_reply_reset();
    g_debug_in_command = 1;
    // The expected line is 100,003 bytes: the text, two brackets and the newline.
    const std::string big(100000, 'b');
    debug_server_send_fmt("<%s>", big.c_str());
    g_debug_in_command = 0;
    size_t len = 0;
    const char *data = debug_reply_data(&len);
    EXPECT_EQ(std::string(data, len), "<" + big + ">\n");
}

// ---- hostile lines ----------------------------------------------------------------------

TEST_F(DebugProtocol, HostileLinesGetOneJsonValueOrNothing) {
    // Declared before the output root is opened and still alive when the root is closed at the
    // end, so file-writing commands have a work folder throughout the loop.
    ScopedWorkDir dir;
    std::string err;
    ASSERT_TRUE(debug_output_root_open(&err)) << err;
    std::vector<std::string> lines;
    // Values out of range, prefixes without digits, broken quotes and braces, control characters,
    // and paths that lead out of the output folder.
    const char *junk_values[] = {
        "99999999999999999999999", "-99999999999999999999", "\"0x\"", "\"\\\"", "\"\x01\x1f\"", "{", "}", "[]",
        "\"../../etc/passwd\"", "\"/tmp/x\"", "-", "0x", "\"a\\\"b\"", "\"\"", "true", ",,,"};
    const char *keys[] = {"id",  "window", "top",        "set",    "raw",  "count", "frame",
                          "sub", "path",   "frame_trip", "stk_kb", "warmup"};
    for (const DebugCommand *c = debug_command_table(); c->name; c++) {
        // Skipped because it asks the program to end.
        if (std::strcmp(c->name, "quit") == 0) continue;
        for (const char *v : junk_values) {
            std::string line = std::string("{\"cmd\":\"") + c->name + "\"";
            // All the keys carry the same junk value, so whichever of them a handler reads, it
            // meets it. The object is left without its closing brace as well.
            for (const char *k : keys) line += std::string(",\"") + k + "\":" + v;
            lines.push_back(line);
            lines.push_back(std::string("{\"cmd\":") + c->name + ",\"id\":" + v);
        }
        lines.push_back(c->name);
        lines.push_back(std::string("\"") + c->name);
    }
    // A fixed seed repeats the same lines in each run, so a failure can be reproduced.
    std::mt19937 rng(20240611);
    for (int i = 0; i < 2000; i++) {
        std::string line;
        const int n = (int)(rng() % 200);
        // Bytes run from 1 to 255; a zero would end the C string and shorten the request.
        for (int k = 0; k < n; k++) line += (char)(rng() % 255 + 1);
        // A third of the lines get a JSON opening, so that random bytes also reach the scanners as
        // a quoted command name.
        if (i % 3 == 0) line = "{\"cmd\":\"" + line;
        lines.push_back(line);
    }
    lines.push_back(std::string(8191, '"'));
    // Each backslash would take two characters once escaped, which strains any code that echoes
    // the value.
    lines.push_back("{\"cmd\":\"xlate\",\"sub\":\"" + std::string(5000, '\\') + "\"}");
    for (const std::string &line : lines) {
        const std::string reply = run(line);
        EXPECT_TRUE(dbg_client::one_json_value_or_nothing(reply)) << "request: " << line.substr(0, 120)
                                                                  << "\nreply: " << reply.substr(0, 300);
    }
    debug_output_root_close();
}

}  // namespace
