// Request -> reply tables for the debug commands, run in-process through the
// command table: each reply must equal its row's text and parse as one JSON
// value.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "debug_client.h"
#include "diag/debug_cmd.h"
#include "support/json_value.h"

namespace cmd_rows {

inline std::string run(const std::string &line) { return debug_request_exec_for_tests(line.c_str()); }

struct Row {
    std::string request;
    std::string reply;  // without the final newline
};

inline void run_rows(const std::vector<Row> &rows) {
    for (const Row &r : rows) {
        const std::string got = run(r.request);
        EXPECT_EQ(got, r.reply + "\n") << r.request;
        EXPECT_TRUE(dbg_client::one_json_value_or_nothing(got)) << r.request;
    }
}

// The success line of a command, with the members that follow "ok".
inline std::string ok(int id, const std::string &rest = "") {
    return "{\"id\":" + std::to_string(id) + ",\"ok\":true" + (rest.empty() ? "" : "," + rest) + "}";
}

// The failure line of a command.
inline std::string err(int id, const char *text) {
    return "{\"id\":" + std::to_string(id) + ",\"ok\":false,\"error\":\"" + text + "\"}";
}

// The reply of a request parsed, after checking it is one JSON value (lines
// of a streamed reply included).
inline test_json::Value parsed(const std::string &request) {
    const std::string reply = run(request);
    test_json::Value v;
    std::string why;
    EXPECT_TRUE(test_json::parse(reply, &v, &why)) << request << ": " << why << "\n" << reply.substr(0, 400);
    EXPECT_TRUE(dbg_client::one_json_value_or_nothing(reply)) << request;
    return v;
}

}  // namespace cmd_rows
