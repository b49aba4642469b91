// Test-side helpers for the configuration readers: a project directory per test
// (a scratch directory holding a ".git" marker, so it is its own project root),
// writing TOML fixtures into it, and catching a loader's message.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "support/disc_fixture.h"

namespace fs = std::filesystem;

// A game.toml that loads without an executable: [game] with all four layout
// values, then [recompiler] with its one required key.
inline const std::string k_fixture_game = R"([game]
name = "Test Game"
exe = "GAME.EXE"
load_address = "80010000"
entry_pc = "80010000"
text_size = "1000"
stack_base = "801FFFF0"
)";
inline const std::string k_fixture_recompiler = R"(
[recompiler]
seeds = "seeds.txt"
)";

inline std::string read_all(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The test's scratch directory, marked as a project root.
inline fs::path config_project_dir() {
    const fs::path dir = test_scratch_dir();
    write_text((dir / ".git").string(), "");
    return dir;
}

inline fs::path write_config(const fs::path &dir, const std::string &name, const std::string &text) {
    fs::create_directories((dir / name).parent_path());
    write_text((dir / name).string(), text);
    return dir / name;
}

// The text of whatever the call throws, or "" when it returns.
inline std::string thrown_text(const std::function<void()> &call) {
    try {
        call();
    } catch (const std::exception &e) {
        return e.what();
    }
    return "";
}

// Every "{}" in a message replaced by the path.
inline std::string with_path(std::string message, const fs::path &path) {
    const std::string p = path.string();
    for (size_t at = message.find("{}"); at != std::string::npos; at = message.find("{}", at + p.size()))
        message.replace(at, 2, p);
    return message;
}
