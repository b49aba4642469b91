// Request -> reply tables for the debug commands, run in-process through the
// command table: each reply must equal its row's text and parse as one JSON
// value.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "debug_client.h"
#include "diag/debug_cmd.h"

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

// The failure line of a command.
inline std::string err(int id, const char *text) {
    return "{\"id\":" + std::to_string(id) + ",\"ok\":false,\"error\":\"" + text + "\"}";
}

}  // namespace cmd_rows
