// Shared pieces of the binding tests: reading a file back, a model of a given
// console profile, and a scratch file path per test.
#pragma once

#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "launcher_fixture.h"
#include "support/disc_fixture.h"

namespace launcher_test {

// The file's bytes, or nullopt when it cannot be opened.
inline std::optional<std::string> file_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A model of the profile named by system_name (the offers of no console).
inline std::unique_ptr<LauncherModel> profile_model(const char *system_name) {
    MirelLauncherCConfig config;
    std::memset(&config, 0, sizeof config);
    config.system_name = system_name;
    config.max_players = 8;
    MirelLauncherCSettings settings = host_settings();
    return make_model(&settings, &config);
}

}  // namespace launcher_test
