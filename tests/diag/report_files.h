// Reading what the crash report and the freeze heartbeat leave in a folder:
// whole files, parsed with the strict test parser, and the freeze dumps.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/json_value.h"

namespace report_files {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The file parsed; a failed expectation (with the text) when it is not JSON.
inline test_json::Value parsed(const fs::path &path) {
    const std::string text = slurp(path);
    test_json::Value v;
    std::string err;
    EXPECT_TRUE(test_json::parse(text, &v, &err)) << path << ": " << err << "\n" << text.substr(0, 4000);
    return v;
}

// The freeze dumps in dir.
inline std::vector<fs::path> freeze_dumps(const fs::path &dir = ".") {
    std::vector<fs::path> found;
    for (const auto &e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind("psx_freeze_dump_", 0) == 0) found.push_back(e.path());
    return found;
}

}  // namespace report_files
