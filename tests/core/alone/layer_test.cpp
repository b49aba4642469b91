// The core is the floor: no file under core/ includes a header of a layer above
// it. (That nothing in core/ calls up into them is kept by this program itself,
// which links the core alone.)
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

TEST(CoreLayer, IncludesNoHeaderOfALayerAboveIt) {
    static const char *const k_above[] = {"devices/", "gpu/",     "exec/", "diag/", "overlay/",
                                          "config/",  "frontend/", "launcher/", "ui/", "generated/"};
    const fs::path core = fs::path(TOLVANE_SOURCE_DIR) / "core";
    ASSERT_TRUE(fs::is_directory(core)) << core;
    std::vector<std::string> found;
    int files = 0;
    for (const auto &entry : fs::directory_iterator(core)) {
        const std::string ext = entry.path().extension().string();
        if (ext != ".cpp" && ext != ".h") continue;
        ++files;
        std::ifstream in(entry.path());
        std::string line;
        for (int n = 1; std::getline(in, line); ++n) {
            const size_t at = line.find("#include \"");
            if (at == std::string::npos) continue;
            const std::string target = line.substr(at + 10);
            for (const char *layer : k_above)
                if (target.rfind(layer, 0) == 0)
                    found.push_back(entry.path().filename().string() + ":" + std::to_string(n) + ": " + line);
        }
    }
    EXPECT_GT(files, 10);
    std::string list;
    for (const auto &f : found) list += "\n  " + f;
    EXPECT_TRUE(found.empty()) << "core/ includes headers of the layers above it:" << list;
}
