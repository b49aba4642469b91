// Controller configuration. The mapping is sixteen PlayStation buttons, each with
// a list of game-controller sources (SDL2's game-controller numbering), built from
// the defaults and from "input.ini" in the executable's directory, which is
// written with its default text when missing. The two player records say which
// host device each pad port reads and in which pad mode.
//
// Emulation thread only: start-up fills everything once; the pad sampler reads it
// every frame and changes only the players' controller handles (hot-plug) and
// analog state. Nothing here reports an error: a missing file is replaced by the
// default one, an unreadable one leaves the defaults, and unknown sections, keys
// and source names are ignored.
#include "frontend/input_config.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "core/file_util.h"
#include "devices/psx_keybinds.h"
#include "frontend/startup_options.h"

// Turns text into the controller tables: load_input_config fills controller_map with the defaults,
// then lets input.ini replace single buttons or empty the whole map. Lines of the file go through
// parse_input_ini to set_controller_mapping, which has parse_source_list turn names into button or
// axis sources. The masks are sixteen different single bits that together fill a 16-bit word.
// Player records are filled separately by set_player_device, and neither path touches the other's
// data. All of it is shared global state without locks.
ControllerMapEntry controller_map[CONTROLLER_MAP_ENTRIES] = {
    {0x0010, "up", {}},      {0x0040, "down", {}},   {0x0080, "left", {}},     {0x0020, "right", {}},
    {0x4000, "cross", {}},   {0x2000, "circle", {}}, {0x8000, "square", {}},   {0x1000, "triangle", {}},
    {0x0400, "l1", {}},      {0x0800, "r1", {}},     {0x0100, "l2", {}},       {0x0200, "r2", {}},
    {0x0002, "l3", {}},      {0x0004, "r3", {}},     {0x0008, "start", {}},    {0x0001, "select", {}},
};

// Kept within 0 to 32767, the largest positive value of an SDL axis. The file's value replaces
// this one, and host_window_init applies the start-up option after loading, so the option wins.
i32 controller_deadzone = 12000;

// Both ports start with no device; set_player_device chooses one.
PlayerInput g_players[2] = {
    {PLAYER_DEVICE_NONE, "", PAD_MODE_HYBRID, 0, nullptr, -1},
    {PLAYER_DEVICE_NONE, "", PAD_MODE_HYBRID, 0, nullptr, -1},
};

// 1 << 20 is 1,048,576 bytes, the size limit handed to the reader.
static constexpr size_t k_input_ini_max = 1u << 20;

// A first run writes this text but does not parse it, so its values must agree with
// k_default_sources and the initial controller_deadzone. Otherwise the second run would behave
// differently from the first.
static const char k_default_input_ini[] =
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

// The default mapping, in controller_map's order.
static const char *const k_default_sources[CONTROLLER_MAP_ENTRIES] = {
    "dpup,lefty-", "dpdown,lefty+", "dpleft,leftx-", "dpright,leftx+",
    "a", "b", "x", "y",
    "leftshoulder", "rightshoulder", "lefttrigger", "righttrigger",
    "leftstick", "rightstick", "start", "back",
};

struct SourceName {
    // Must be lower case: parse_source_list lowers the user's text before an exact comparison.
    const char *name;
    ControllerSource source;
};

// Several names may share one source, as "leftshoulder", "lb" and "l1" all give button 9. A stick
// direction needs its sign here, because each half of an axis is a source of its own.
static const SourceName k_source_names[] = {
    {"a", {CONTROLLER_SOURCE_BUTTON, 0}},
    {"b", {CONTROLLER_SOURCE_BUTTON, 1}},
    {"x", {CONTROLLER_SOURCE_BUTTON, 2}},
    {"y", {CONTROLLER_SOURCE_BUTTON, 3}},
    {"back", {CONTROLLER_SOURCE_BUTTON, 4}},
    {"view", {CONTROLLER_SOURCE_BUTTON, 4}},
    {"select", {CONTROLLER_SOURCE_BUTTON, 4}},
    {"guide", {CONTROLLER_SOURCE_BUTTON, 5}},
    {"start", {CONTROLLER_SOURCE_BUTTON, 6}},
    {"menu", {CONTROLLER_SOURCE_BUTTON, 6}},
    {"leftstick", {CONTROLLER_SOURCE_BUTTON, 7}},
    {"rightstick", {CONTROLLER_SOURCE_BUTTON, 8}},
    {"leftshoulder", {CONTROLLER_SOURCE_BUTTON, 9}},
    {"lb", {CONTROLLER_SOURCE_BUTTON, 9}},
    {"l1", {CONTROLLER_SOURCE_BUTTON, 9}},
    {"rightshoulder", {CONTROLLER_SOURCE_BUTTON, 10}},
    {"rb", {CONTROLLER_SOURCE_BUTTON, 10}},
    {"r1", {CONTROLLER_SOURCE_BUTTON, 10}},
    {"dpup", {CONTROLLER_SOURCE_BUTTON, 11}},
    {"dpadup", {CONTROLLER_SOURCE_BUTTON, 11}},
    {"dpdown", {CONTROLLER_SOURCE_BUTTON, 12}},
    {"dpaddown", {CONTROLLER_SOURCE_BUTTON, 12}},
    {"dpleft", {CONTROLLER_SOURCE_BUTTON, 13}},
    {"dpadleft", {CONTROLLER_SOURCE_BUTTON, 13}},
    {"dpright", {CONTROLLER_SOURCE_BUTTON, 14}},
    {"dpadright", {CONTROLLER_SOURCE_BUTTON, 14}},
    {"lefttrigger", {CONTROLLER_SOURCE_AXIS_POS, 4}},
    {"lt", {CONTROLLER_SOURCE_AXIS_POS, 4}},
    {"l2", {CONTROLLER_SOURCE_AXIS_POS, 4}},
    {"righttrigger", {CONTROLLER_SOURCE_AXIS_POS, 5}},
    {"rt", {CONTROLLER_SOURCE_AXIS_POS, 5}},
    {"r2", {CONTROLLER_SOURCE_AXIS_POS, 5}},
    {"leftx+", {CONTROLLER_SOURCE_AXIS_POS, 0}},
    {"lsright", {CONTROLLER_SOURCE_AXIS_POS, 0}},
    {"leftx-", {CONTROLLER_SOURCE_AXIS_NEG, 0}},
    {"lsleft", {CONTROLLER_SOURCE_AXIS_NEG, 0}},
    {"lefty+", {CONTROLLER_SOURCE_AXIS_POS, 1}},
    {"lsdown", {CONTROLLER_SOURCE_AXIS_POS, 1}},
    {"lefty-", {CONTROLLER_SOURCE_AXIS_NEG, 1}},
    {"lsup", {CONTROLLER_SOURCE_AXIS_NEG, 1}},
    {"rightx+", {CONTROLLER_SOURCE_AXIS_POS, 2}},
    {"rsright", {CONTROLLER_SOURCE_AXIS_POS, 2}},
    {"rightx-", {CONTROLLER_SOURCE_AXIS_NEG, 2}},
    {"rsleft", {CONTROLLER_SOURCE_AXIS_NEG, 2}},
    {"righty+", {CONTROLLER_SOURCE_AXIS_POS, 3}},
    {"rsdown", {CONTROLLER_SOURCE_AXIS_POS, 3}},
    {"righty-", {CONTROLLER_SOURCE_AXIS_NEG, 3}},
    {"rsup", {CONTROLLER_SOURCE_AXIS_NEG, 3}},
};

// Works on its own copy, so the caller keeps the original spelling. The cast matters because
// tolower is undefined for negative char values.
static std::string lower(std::string s) {
    for (char &c : s) c = (char)std::tolower((unsigned char)c);
    return s;
}

// Splits at commas and keeps the order of the names. For "a, lefty-" (9 characters) the first
// piece ends at 1 and the second at 9; start then becomes 10 and the loop ends. Empty text gives
// one empty piece and so an empty list.
std::vector<ControllerSource> parse_source_list(const std::string &text) {
    std::vector<ControllerSource> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        std::string piece = lower(trim_copy(text.substr(start, comma - start)));
        start = comma + 1;
        // "none" is only skipped, it does not cancel its neighbours: "none,a" still yields button
        // 0.
        if (piece.empty() || piece == "none" || piece == "disabled") continue;
        bool found = false;
        for (const SourceName &n : k_source_names) {
            if (piece == n.name) {
                out.push_back(n.source);
                found = true;
                break;
            }
        }
        // The table has priority; SDL's own names are tried only for what it lacks.
        if (found) continue;
        SDL_GameControllerButton b = SDL_GameControllerGetButtonFromString(piece.c_str());
        if (b != SDL_CONTROLLER_BUTTON_INVALID) {
            out.push_back({CONTROLLER_SOURCE_BUTTON, (i32)b});
            continue;
        }
        SDL_GameControllerAxis a = SDL_GameControllerGetAxisFromString(piece.c_str());
        // An axis name carries no direction here, so plain "leftx" becomes the positive half of
        // axis 0. A name SDL does not know either is dropped.
        if (a != SDL_CONTROLLER_AXIS_INVALID) out.push_back({CONTROLLER_SOURCE_AXIS_POS, (i32)a});
    }
    return out;
}

// Replaces the button's whole list instead of adding to it, so the last call for a name wins, and
// null or empty text leaves the button without sources. The name must match in lower case. Returns
// 1 when the button exists, 0 with the map unchanged otherwise.
int set_controller_mapping(const char *name, const char *text) {
    if (!name) return 0;
    for (ControllerMapEntry &e : controller_map) {
        if (!std::strcmp(e.name, name)) {
            e.sources = parse_source_list(text ? text : "");
            return 1;
        }
    }
    return 0;
}

// Pairs the two arrays by index, so reordering one without the other would give buttons the wrong
// sources.
void set_default_controller_mapping() {
    for (int i = 0; i < CONTROLLER_MAP_ENTRIES; i++) set_controller_mapping(controller_map[i].name, k_default_sources[i]);
}

// strtol stops at the first character that is not part of a number: "800x" gives 800 and text
// without digits gives 0. Out-of-range values are clamped, 40000 to 32767 and -5 to 0.
static i32 parse_deadzone(const std::string &value) {
    long v = std::strtol(value.c_str(), nullptr, 10);
    return v < 0 ? 0 : v > 32767 ? 32767 : (i32)v;
}

static void parse_input_ini(const std::string &text) {
    // Only recorded while reading and applied after the last line, since a [mapping] section
    // further down would fill the lists again.
    bool enabled = true;
    std::string section;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        std::string line = text.substr(start, nl - start);
        start = nl + 1;

        // Either character starts a comment anywhere in the line, so a value cannot contain one.
        size_t cut = line.find_first_of(";#");
        if (cut != std::string::npos) line.erase(cut);
        line = trim_copy(line);
        if (line.empty()) continue;
        if (line.front() == '[' && line.back() == ']') {
            // Drops both brackets: "[Mapping]" has 9 characters, and the 7 from index 1 give
            // "mapping". Keys before the first section match neither name and are ignored.
            section = lower(trim_copy(line.substr(1, line.size() - 2)));
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = lower(trim_copy(line.substr(0, eq)));
        std::string value = trim_copy(line.substr(eq + 1));

        if (section == "controller") {
            if (key == "enabled") {
                std::string v = lower(value);
                if (v == "1" || v == "true" || v == "yes" || v == "on") enabled = true;
                else if (v == "0" || v == "false" || v == "no" || v == "off") enabled = false;
            } else if (key == "deadzone") {
                controller_deadzone = parse_deadzone(value);
            }
            // "device" names a controller index that nothing uses.
        } else if (section == "mapping") {
            // A button the file does not name keeps its default sources.
            set_controller_mapping(key.c_str(), value.c_str());
        }
    }
    // Disabling empties the button lists only; the deadzone and the player records stay as they
    // are.
    if (!enabled)
        for (ControllerMapEntry &e : controller_map) e.sources.clear();
}

// The defaults go in before the file is looked at, so every early return leaves a usable mapping.
// The deadzone is not reset here. A null or empty dir means the current directory.
void load_input_config(const char *dir) {
    for (ControllerMapEntry &e : controller_map) e.sources.clear();
    set_default_controller_mapping();

    std::filesystem::path path = std::filesystem::path(dir && *dir ? dir : ".") / "input.ini";
    std::error_code ec;
    std::filesystem::file_status st = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(st)) {
        // First run: the default file, and the keyboard keeps its built-in binds.
        atomic_write_file(path.string(), k_default_input_ini, sizeof k_default_input_ini - 1);
        return;
    }
    std::string text;
    // Returning here also skips psx_keybinds_init, as the first-run branch does.
    if (!read_file_bounded(path.string(), &text, k_input_ini_max)) return;
    parse_input_ini(text);
    psx_keybinds_init(dir);
}

// Keywords are matched in any case; other text selects a controller and is stored as its guid. The
// controller handle in the record is not touched.
void set_player_device(PlayerInput *player, const char *text, i32 pad_mode) {
    if (!player) return;
    player->pad_mode = pad_mode;
    player->analog = 1;
    // Cleared first so that a change to a keyword does not keep the guid of an earlier choice.
    player->guid[0] = 0;
    // The trimmed original is kept beside the lowered copy because the guid is stored as typed,
    // cut to the size of its array if longer.
    std::string raw = trim_copy(text ? text : "");
    std::string t = lower(raw);
    if (t.empty() || t == "none") {
        player->device = PLAYER_DEVICE_NONE;
    } else if (t == "keyboard") {
        player->device = PLAYER_DEVICE_KEYBOARD;
    } else if (t == "auto" || t == "gamepad" || t == "controller") {
        player->device = PLAYER_DEVICE_CONTROLLER;
    } else {
        player->device = PLAYER_DEVICE_CONTROLLER;
        std::snprintf(player->guid, sizeof player->guid, "%s", raw.c_str());
    }
}
