// Controller configuration: the default input.ini byte for byte, what the reader
// makes of hand-edited files, the source-list grammar and the players' device
// texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "devices/psx_keybinds.h"
#include "frontend/input_config.h"
#include "support/disc_fixture.h"

namespace {

namespace fs = std::filesystem;

// The tests drive the configuration code through its public calls and compare the parsed sources
// as kind and index pairs, the deadzone as a number and the written file as text. The mapping
// table and the deadzone are globals that outlive a single test, so a test that depends on them
// puts them in a known state before it loads. This text is the byte-for-byte expectation for a
// freshly written input.ini, so a change to the writer's wording, order or line ends must be made
// here as well.
const char k_expected_default[] =
    "; Tolvane input mapping. PSX buttons are active when any listed source is pressed.\n"
    "; Sources use SDL/Xbox names: a,b,x,y,back,start,leftshoulder,rightshoulder,\n"
    "; lefttrigger,righttrigger,leftstick,rightstick (stick clicks -> L3/R3),\n"
    "; dpup,dpdown,dpleft,dpright,leftx-/leftx+/lefty-/lefty+.\n"
    "\n"
    "[controller]\n"
    "enabled = true\n"
    "device = 0\n"
    "deadzone = 12000\n"
    "\n"
    "[mapping]\n"
    "up = dpup,lefty-\n"
    "down = dpdown,lefty+\n"
    "left = dpleft,leftx-\n"
    "right = dpright,leftx+\n"
    "cross = a\n"
    "circle = b\n"
    "square = x\n"
    "triangle = y\n"
    "l1 = leftshoulder\n"
    "r1 = rightshoulder\n"
    "l2 = lefttrigger\n"
    "r2 = righttrigger\n"
    "l3 = leftstick\n"
    "r3 = rightstick\n"
    "start = start\n"
    "select = back\n";

// The direction of an axis lives in the kind and not in the index, so "lefty-" is {NEG, 1} and
// "lefty+" is {POS, 1}.
constexpr i32 BTN = CONTROLLER_SOURCE_BUTTON, POS = CONTROLLER_SOURCE_AXIS_POS, NEG = CONTROLLER_SOURCE_AXIS_NEG;

using Sources = std::vector<std::pair<i32, i32>>;

// Pairs give the assertions a ready equality. The order is kept and duplicates stay, so a
// comparison also checks both.
Sources as_pairs(const std::vector<ControllerSource> &v) {
    Sources out;
    for (const ControllerSource &s : v) out.push_back({s.kind, s.index});
    return out;
}

// The reference points into the live table, so it shows whatever the last load or set call left
// there. An unknown name records a failure without ending the test, and the first entry is
// returned only so that the reference stays valid.
const ControllerMapEntry &entry(const char *name) {
    for (const ControllerMapEntry &e : controller_map)
        if (std::string(e.name) == name) return e;
    ADD_FAILURE() << "no entry " << name;
    return controller_map[0];
}

// Binary mode keeps CR LF pairs as they are on disk, which the comparisons of unchanged files rely
// on. A file that cannot be opened gives an empty string.
std::string read_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(InputConfig, FirstRunWritesTheDefaultFileAndLeavesTheKeyboardBindsAlone) {
    std::string dir = test_scratch_dir();
    // Emptying the entry first proves that the {BTN, 0} expected below is put there by the load
    // and is not left over from start-up.
    set_controller_mapping("cross", "");
    load_input_config(dir.c_str());
    EXPECT_EQ(read_text(dir + "/input.ini"), k_expected_default);
    EXPECT_FALSE(fs::exists(dir + "/keybinds.ini")) << "keybinds.ini is neither read nor written on the first run";
    EXPECT_EQ(as_pairs(entry("cross").sources), (Sources{{BTN, 0}}));
    // The default line "up = dpup,lefty-" becomes button 11 followed by the negative half of axis
    // 1, in the order of the text.
    EXPECT_EQ(as_pairs(entry("up").sources), (Sources{{BTN, 11}, {NEG, 1}}));
    EXPECT_EQ(as_pairs(entry("r2").sources), (Sources{{POS, 5}}));
    EXPECT_EQ(as_pairs(entry("select").sources), (Sources{{BTN, 4}}));

    // The next start reads the file and then the keyboard binds beside it.
    testing::internal::CaptureStdout();
    load_input_config(dir.c_str());
    // The whole captured output is compared, so a further message printed during this load would
    // fail the test too.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Keybinds] Wrote " + dir + "/keybinds.ini\n");
    EXPECT_EQ(read_text(dir + "/input.ini"), k_expected_default);
    EXPECT_TRUE(fs::exists(dir + "/keybinds.ini"));
    EXPECT_EQ(controller_deadzone, 12000);
}

TEST(InputConfig, ReaderTable) {
    struct Case {
        const char *what;
        std::string file;
        // This pointer picks the check: with a name only the sources are compared, with null only
        // the deadzone, and the other expectation in the row is ignored.
        const char *button;  // entry to look at, or null for the deadzone
        Sources sources;
        i32 deadzone;
    };
    // Numbers out of range are clamped, so 40000 gives 32767 and -5 gives 0, while a text without
    // digits such as "soft" gives 0 and does not keep the 12000. For "enabled" the last recognised
    // value decides for the whole file, wherever the mapping lines stand: "0" followed by "Yes"
    // leaves cross on its default button 0.
    const std::vector<Case> cases = {
        {"sources in text order, unknown word skipped", "[mapping]\ncross = a,  B  ,bogus\n", "cross",
         {{BTN, 0}, {BTN, 1}}, 0},
        {"empty value leaves no source", "[mapping]\ncross =\n", "cross", {}, 0},
        {"unrecognised value leaves no source", "[mapping]\ncross = nothing\n", "cross", {}, 0},
        {"'#' cuts the value", "[mapping]\nup = dpup,#lefty-\n", "up", {{BTN, 11}}, 0},
        {"';' cuts the value", "[mapping]\nup = lefty- ; was dpup\n", "up", {{NEG, 1}}, 0},
        {"capitals in header and key", "[MAPPING]\nCROSS = Y\n", "cross", {{BTN, 3}}, 0},
        {"header with comment and spaces", "  [ Mapping ] ; buttons\ncross = x\n", "cross", {{BTN, 2}}, 0},
        {"entries not named keep their defaults", "[mapping]\ncross = b\n", "circle", {{BTN, 1}}, 0},
        {"unknown mapping key ignored", "[mapping]\nturbo = a\n", "cross", {{BTN, 0}}, 0},
        {"mapping keys in another section ignored", "[controller]\ncross = b\n", "cross", {{BTN, 0}}, 0},
        {"key lines before any section ignored", "cross = b\n", "cross", {{BTN, 0}}, 0},
        {"CR LF", "[mapping]\r\ncross = b\r\n", "cross", {{BTN, 1}}, 0},
        {"no final line feed", "[mapping]\ncross = b", "cross", {{BTN, 1}}, 0},
        {"a bracket line that is not a header is no key", "[mapping\ncross = b\n", "cross", {{BTN, 0}}, 0},
        {"enabled off empties every mapping, even later ones", "[controller]\nenabled = off\n[mapping]\ncross = a\n",
         "cross", {}, 0},
        {"... the defaults too", "[controller]\nenabled = NO\n", "up", {}, 0},
        {"enabled off then on", "[controller]\nenabled = 0\nenabled = Yes\n", "cross", {{BTN, 0}}, 0},
        {"unknown enabled value leaves it", "[controller]\nenabled = maybe\n", "cross", {{BTN, 0}}, 0},
        {"deadzone", "[controller]\ndeadzone = 8000\n", nullptr, {}, 8000},
        {"deadzone above range", "[controller]\ndeadzone = 40000\n", nullptr, {}, 32767},
        {"deadzone overflowing", "[controller]\ndeadzone = 99999999999999999999999\n", nullptr, {}, 32767},
        {"negative deadzone", "[controller]\ndeadzone = -5\n", nullptr, {}, 0},
        {"non-numeric deadzone", "[controller]\ndeadzone = soft\n", nullptr, {}, 0},
        {"sign, then digits up to the first non-digit", "[controller]\ndeadzone = +1234abc\n", nullptr, {}, 1234},
        {"deadzone in [mapping] is no deadzone", "[mapping]\ndeadzone = 5\n", nullptr, {}, 12000},
        {"device is read and not used", "[controller]\ndevice = 3\n", nullptr, {}, 12000},
    };
    std::string dir = test_scratch_dir();
    for (const Case &c : cases) {
        // A row that expects 12000 shows that its file left the deadzone alone. The sources are
        // cleared for the opposite reason: a default such as circle's button 1 can then only come
        // from the load itself.
        controller_deadzone = 12000;
        for (ControllerMapEntry &e : controller_map) e.sources.clear();
        std::string text = c.file;
        // The file must exist before the load, or the first-run path would write the default text
        // instead of reading this row.
        write_text(dir + "/input.ini", text);
        // The directory is shared by all rows, so the first load may announce a new keybinds.ini.
        // The output is captured only to keep it out of the test log.
        testing::internal::CaptureStdout();
        load_input_config(dir.c_str());
        testing::internal::GetCapturedStdout();
        // The unbraced else pairs with this if because the assertion macros are built to be used
        // that way.
        if (c.button) EXPECT_EQ(as_pairs(entry(c.button).sources), c.sources) << c.what;
        else EXPECT_EQ(controller_deadzone, c.deadzone) << c.what;
        EXPECT_EQ(read_text(dir + "/input.ini"), text) << c.what << ": an existing file is never rewritten";
    }
}

TEST(InputConfig, UnreadableFileKeepsTheDefaults) {
    std::string dir = test_scratch_dir();
    // A directory of that name passes for an existing file, so nothing is written over it, yet
    // reading it fails. The load then has to fall back on the built-in mapping and end before the
    // keyboard binds.
    fs::create_directory(dir + "/input.ini");  // exists, but cannot be read as a file
    set_controller_mapping("cross", "");
    load_input_config(dir.c_str());
    EXPECT_TRUE(fs::is_directory(dir + "/input.ini"));
    EXPECT_EQ(as_pairs(entry("cross").sources), (Sources{{BTN, 0}}));
    EXPECT_FALSE(fs::exists(dir + "/keybinds.ini"));
}

TEST(InputConfig, SourceListGrammar) {
    struct Case {
        const char *text;
        Sources sources;
    };
    // Blank items and the words "none" and "disabled" are skipped without clearing the list, so
    // "none,disabled,a,NONE" still gives button 0. Spaces are trimmed around a name but not
    // removed inside it, which makes "d pad up" unknown. A semicolon is no comment mark at this
    // level: "a;b" is one unknown word, whereas the file reader cuts the value there.
    const std::vector<Case> cases = {
        {"", {}},
        {" ,,\t, ,", {}},
        {" A ,\tb\n, LB,rb ,L1,r1", {{BTN, 0}, {BTN, 1}, {BTN, 9}, {BTN, 10}, {BTN, 9}, {BTN, 10}}},
        {"none,disabled,a,NONE", {{BTN, 0}}},
        {"a,a", {{BTN, 0}, {BTN, 0}}},
        {"back,view,select,guide,start,menu", {{BTN, 4}, {BTN, 4}, {BTN, 4}, {BTN, 5}, {BTN, 6}, {BTN, 6}}},
        {"leftstick,rightstick,leftshoulder,rightshoulder", {{BTN, 7}, {BTN, 8}, {BTN, 9}, {BTN, 10}}},
        {"dpadup,dpaddown,dpadleft,dpadright", {{BTN, 11}, {BTN, 12}, {BTN, 13}, {BTN, 14}}},
        {"lt,RT,l2,r2,lefttrigger,righttrigger", {{POS, 4}, {POS, 5}, {POS, 4}, {POS, 5}, {POS, 4}, {POS, 5}}},
        {"lsup,lsdown,lsleft,lsright", {{NEG, 1}, {POS, 1}, {NEG, 0}, {POS, 0}}},
        {"rsup,rsdown,rsleft,rsright", {{NEG, 3}, {POS, 3}, {NEG, 2}, {POS, 2}}},
        {"leftx+,leftx-,lefty+,lefty-,rightx+,rightx-,righty+,righty-",
         {{POS, 0}, {NEG, 0}, {POS, 1}, {NEG, 1}, {POS, 2}, {NEG, 2}, {POS, 3}, {NEG, 3}}},
        // Names only SDL's own lookups know: buttons first, then axes (positive).
        {"misc1,paddle1,touchpad", {{BTN, 15}, {BTN, 16}, {BTN, 20}}},
        {"leftx,RIGHTY", {{POS, 0}, {POS, 3}}},
        {"d pad up,left x+,x y,a", {{BTN, 0}}},
        {"a;b", {}},
    };
    for (const Case &c : cases) EXPECT_EQ(as_pairs(parse_source_list(c.text)), c.sources) << "'" << c.text << "'";

    // The result tells whether an entry of that name was found: 0 here for an unknown one, 1 below
    // once the list is stored.
    EXPECT_EQ(set_controller_mapping("turbo", "a"), 0);
    EXPECT_EQ(set_controller_mapping("CROSS", "a"), 0) << "the companion compares names exactly";
    EXPECT_EQ(set_controller_mapping("cross", "x,y"), 1);
    EXPECT_EQ(as_pairs(entry("cross").sources), (Sources{{BTN, 2}, {BTN, 3}}));
}

TEST(InputConfig, PlayerDeviceTexts) {
    struct Case {
        const char *text;
        i32 device;
        std::string guid;
    };
    // The table below keeps a pointer into this string, so it has to be declared first and outlive
    // the loop. Its 60 characters are more than the player's field holds, and 39 are expected to
    // remain.
    const std::string long_guid(60, 'f');
    // The device words are matched without regard to case or surrounding blanks. A text that is
    // none of them is taken as the GUID of a controller, trimmed but with its letter case kept, as
    // "03000000AbCd" shows.
    const std::vector<Case> cases = {
        {nullptr, PLAYER_DEVICE_NONE, ""},
        {"", PLAYER_DEVICE_NONE, ""},
        {"  None ", PLAYER_DEVICE_NONE, ""},
        {"keyboard", PLAYER_DEVICE_KEYBOARD, ""},
        {"KeyBoard\t", PLAYER_DEVICE_KEYBOARD, ""},
        {"auto", PLAYER_DEVICE_CONTROLLER, ""},
        {"Gamepad", PLAYER_DEVICE_CONTROLLER, ""},
        {"controller", PLAYER_DEVICE_CONTROLLER, ""},
        {" 030000005e0400008e02000014010000 ", PLAYER_DEVICE_CONTROLLER, "030000005e0400008e02000014010000"},
        {"03000000AbCd", PLAYER_DEVICE_CONTROLLER, "03000000AbCd"},
        {long_guid.c_str(), PLAYER_DEVICE_CONTROLLER, std::string(39, 'f')},
    };
    for (const Case &c : cases) {
        // Each field starts with a value that differs from the expected one where the call must
        // write, and with a recognisable one where it must not. The "stale" GUID has to vanish
        // even for the keyboard and for no device.
        PlayerInput p{};
        p.analog = 0;
        // The pointer is a mere marker and no opened controller, so it may be compared but never
        // used or closed.
        p.controller = reinterpret_cast<SDL_GameController *>(&p);  // untouched
        p.instance_id = 7;
        std::snprintf(p.guid, sizeof p.guid, "stale");
        set_player_device(&p, c.text, PAD_MODE_DIGITAL);
        const char *shown = c.text ? c.text : "(null)";
        EXPECT_EQ(p.device, c.device) << shown;
        EXPECT_EQ(std::string(p.guid), c.guid) << shown;
        EXPECT_EQ(p.pad_mode, PAD_MODE_DIGITAL) << shown;
        // The flag goes from 0 to 1 although the pad mode passed in is digital, so it does not
        // simply mirror the mode.
        EXPECT_EQ(p.analog, 1) << shown;
        EXPECT_EQ(p.controller, reinterpret_cast<SDL_GameController *>(&p)) << shown;
        EXPECT_EQ(p.instance_id, 7) << shown;
    }
}

}  // namespace
