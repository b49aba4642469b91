// The launcher's and the screens' modules form layers: no module includes,
// directly or through others, a module that includes it back
// (scripts/module_cycles.py reads the #include lines of launcher/ and ui/).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/disc_fixture.h"

namespace {

const std::string k_script = std::string(TOLVANE_SOURCE_DIR) + "/scripts/module_cycles.py";

TEST(ModuleLayers, LauncherAndScreensHaveNoCircle) {
    std::string output;
    EXPECT_EQ(run_program({TOLVANE_PYTHON, k_script, "launcher", "ui"}, &output), 0) << output;
}

// The check itself: a panel whose source includes the frame that includes it is
// a circle, and so is a circle closed through a module lower down (a widget
// including the frame); a header that the panel and the frame both use is not.
TEST(ModuleLayers, CheckFindsACircleThroughAnyPath) {
    namespace fs = std::filesystem;
    const fs::path root = test_scratch_dir();
    fs::create_directories(root / "ui");
    write_text((root / "ui/frame.h").string(), "#pragma once\n#include \"ui/widgets.h\"\n");
    write_text((root / "ui/frame.cpp").string(), "#include \"ui/frame.h\"\n#include \"ui/panel.h\"\n");
    write_text((root / "ui/panel.h").string(), "#pragma once\n#include \"ui/widgets.h\"\n");
    write_text((root / "ui/widgets.h").string(), "#pragma once\n#include <string>\n");
    write_text((root / "ui/panel.cpp").string(), "#include \"ui/panel.h\"\n");
    std::string output;
    ASSERT_EQ(run_program({TOLVANE_PYTHON, k_script, "--root", root.string(), "ui"}, &output), 0) << output;

    write_text((root / "ui/panel.cpp").string(), "#include \"ui/panel.h\"\n#include \"ui/frame.h\"\n");
    EXPECT_EQ(run_program({TOLVANE_PYTHON, k_script, "--root", root.string(), "ui"}, &output), 1);
    EXPECT_NE(output.find("circle: ui/frame <-> ui/panel"), std::string::npos) << output;
    EXPECT_NE(output.find("ui/panel.cpp:2: #include \"ui/frame.h\""), std::string::npos) << output;

    write_text((root / "ui/panel.cpp").string(), "#include \"ui/panel.h\"\n");
    write_text((root / "ui/widgets.cpp").string(), "#include \"ui/widgets.h\"\n  #  include \"ui/frame.h\"\n");
    output.clear();
    EXPECT_EQ(run_program({TOLVANE_PYTHON, k_script, "--root", root.string(), "ui"}, &output), 1);
    EXPECT_NE(output.find("circle: ui/frame <-> ui/panel <-> ui/widgets"), std::string::npos) << output;
}

}  // namespace
