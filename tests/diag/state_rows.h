// Tables of debug-command rows that carry their own state: each row brings
// the state it needs (through the real recorders or a guest program), runs
// its request in-process through the command table and compares the reply,
// which must parse as one JSON value (multi-line replies too): the exact text
// where the state fixes it, else the parsed values the row names.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "command_rows.h"
#include "support/json_value.h"

namespace state_rows {

// A value of the reply by path: members and array indices separated by dots
// ("entries.0.seq"); a final "#" is the size of the array or object. Strings
// compare by their characters, numbers and booleans by their text.
struct Check {
    std::string path;
    std::string text;
};

struct Row {
    std::string state;            // what the row's state is, for failure messages
    std::function<void()> bring;  // brings the state before the request (may be empty)
    std::string request;
    std::string reply;            // the exact reply without its final newline; empty: use checks
    std::vector<Check> checks;
    // Further checks over the parsed reply, for what a list of values cannot say.
    std::function<void(const test_json::Value &)> verify = nullptr;
};

// The start of a success line: "{\"id\":N,\"ok\":true," (head) or the whole
// bare line (ok).
inline std::string head(int id) { return "{\"id\":" + std::to_string(id) + ",\"ok\":true,"; }
inline std::string ok(int id) { return "{\"id\":" + std::to_string(id) + ",\"ok\":true}"; }

inline std::string value_at(const test_json::Value &root, const std::string &path) {
    const test_json::Value *v = &root;
    size_t at = 0;
    while (at <= path.size()) {
        const size_t dot = path.find('.', at);
        const std::string part = path.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
        if (part == "#") return std::to_string(v->size());
        if (v->kind == test_json::Value::Array)
            v = &(*v)[(size_t)std::strtoul(part.c_str(), nullptr, 10)];
        else
            v = &(*v)[part];
        if (dot == std::string::npos) break;
        at = dot + 1;
    }
    if (v->kind == test_json::Value::Bool) return v->boolean ? "true" : "false";
    if (v->kind == test_json::Value::Null) return "null";
    return v->text;
}

inline test_json::Value parse_reply(const std::string &reply) {
    test_json::Value v;
    std::string error;
    EXPECT_TRUE(test_json::parse(reply, &v, &error)) << error << ": " << reply.substr(0, 400);
    return v;
}

inline void run_rows(const std::vector<Row> &rows) {
    for (const Row &r : rows) {
        SCOPED_TRACE(r.state + " | " + r.request);
        if (r.bring) r.bring();
        const std::string got = cmd_rows::run(r.request);
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.back(), '\n');
        const test_json::Value v = parse_reply(got);
        if (!r.reply.empty()) {
            EXPECT_EQ(got, r.reply + "\n");
            continue;
        }
        for (const Check &c : r.checks) EXPECT_EQ(value_at(v, c.path), c.text) << c.path;
        if (r.verify) r.verify(v);
    }
}

}  // namespace state_rows
