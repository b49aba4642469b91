// The N64 binding store: both devices' bindings in one table, loaded from
// input.cfg over the defaults and rewritten whole on every change. An unbound
// first slot is written as "none" so that it stays unbound when read back (the
// reader gives a first slot it does not find its default). UI thread only.
#include "launcher/launcher_n64_binds.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_ini.h"

// Turns binding text into {kind, value} pairs and back around one static table. The first valid
// get, set or reset fills it: both devices' defaults go in, then each file line that parses
// replaces its own entry. A change goes the other way, into the table and then out as a complete
// new file text. The path is not a key to the table: once it is loaded, reads ignore the path and
// a change only uses it to choose the file to write. Calling mui_n64_binds_init directly loads
// again and drops what the table held.
struct N64Bind {
    i32 kind;
    i32 value;
};

struct N64Default {
    N64Bind slot[2];
};

// A name's position is the input number callers pass, and the rows of both default tables follow
// the same order, so all three must change together. The names are also the file format: renaming
// one makes load_line skip the lines saved under the old name.
static const char *const kN64InputKey[MUI_N64_INPUTS] = {
    "A",     "B", "Z",    "START",   "DPAD_UP", "DPAD_DOWN", "DPAD_LEFT", "DPAD_RIGHT", "L",
    "R",     "C_UP", "C_DOWN", "C_LEFT", "C_RIGHT", "STICK_UP", "STICK_DOWN", "STICK_LEFT", "STICK_RIGHT",
};

static const char *const k_device_names[2] = {"kb", "pad"};

#define NONE {0, -1}
// Row i belongs to kN64InputKey[i]. Row 2 (Z) starts with {1, 225}, which is saved as
// "kb.Z.0=key:225".
static const N64Default kN64DefaultsKb[MUI_N64_INPUTS] = {
    {{{1, 27}, NONE}}, {{{1, 29}, NONE}}, {{{1, 225}, {1, 44}}}, {{{1, 40}, {1, 88}}}, {{{1, 82}, NONE}},
    {{{1, 81}, NONE}}, {{{1, 80}, NONE}}, {{{1, 79}, NONE}},     {{{1, 20}, NONE}},    {{{1, 8}, NONE}},
    {{{1, 12}, NONE}}, {{{1, 14}, NONE}}, {{{1, 13}, NONE}},     {{{1, 15}, NONE}},    {{{1, 26}, NONE}},
    {{{1, 22}, NONE}}, {{{1, 4}, NONE}},  {{{1, 7}, NONE}},
};
// The values index the tables in mui_n64_binds_label: row 2 (Z) holds {3, 4} and {3, 5}, shown as
// "LT" and "RT", and row 10 (C_UP) holds {4, 3}, shown as "R-Stick Up".
static const N64Default kN64DefaultsPad[MUI_N64_INPUTS] = {
    {{{2, 0}, NONE}},  {{{2, 1}, NONE}},  {{{3, 4}, {3, 5}}}, {{{2, 6}, NONE}},  {{{2, 11}, NONE}}, {{{2, 12}, NONE}},
    {{{2, 13}, NONE}}, {{{2, 14}, NONE}}, {{{2, 9}, NONE}},   {{{2, 10}, NONE}}, {{{4, 3}, NONE}},  {{{3, 3}, NONE}},
    {{{4, 2}, NONE}},  {{{3, 2}, NONE}},  {{{4, 1}, NONE}},   {{{3, 1}, NONE}},  {{{4, 0}, NONE}},  {{{3, 0}, NONE}},
};
#undef NONE

// The field prefix of each kind 1..7.
static const char *const k_kind_prefix[8] = {"none", "key", "button", "axis+", "axis-", "joybtn", "joyaxis+", "joyaxis-"};

// Until init is set the table is all zeros, which reads as kind 0 everywhere rather than as the
// defaults, so get, set and reset go through ensure_init first.
static struct {
    N64Bind binds[2][MUI_N64_INPUTS][2];
    bool init;
} s_n64;

static const char *file_or_default(const char *path) { return path && *path ? path : "input.cfg"; }

static void set_device_defaults(int device) {
    const N64Default *d = device == 0 ? kN64DefaultsKb : kN64DefaultsPad;
    for (int i = 0; i < MUI_N64_INPUTS; i++)
        for (int slot = 0; slot < 2; slot++) s_n64.binds[device][i][slot] = d[i].slot[slot];
}

static int index_of(const char *const *names, int count, const std::string &name) {
    for (int i = 0; i < count; i++)
        if (name == names[i]) return i;
    return -1;
}

// One "<dev>.<input>.<slot>=<field>" line; a line that does not fit is skipped.
static void load_line(const std::string &line) {
    // For "kb.Z.0=key:225" the left part has dots at 2 and 4, giving device 0, input 2 (Z) and
    // slot 0; the field splits at its colon into kind 1 and value 225.
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return;
    const std::string left = line.substr(0, eq);
    const std::string field = line.substr(eq + 1);
    const size_t first = left.find('.'), last = left.rfind('.');
    // Equal positions mean a single dot, which leaves no input name between device and slot.
    if (first == std::string::npos || first == last) return;
    const int device = index_of(k_device_names, 2, left.substr(0, first));
    const int input = index_of(kN64InputKey, MUI_N64_INPUTS, left.substr(first + 1, last - first - 1));
    const std::string slot_text = left.substr(last + 1);
    if (device < 0 || input < 0 || (slot_text != "0" && slot_text != "1")) return;
    const int slot = slot_text[0] - '0';

    N64Bind bind = {0, -1};
    if (field != "none") {
        const size_t colon = field.find(':');
        if (colon == std::string::npos) return;
        const int kind = index_of(k_kind_prefix, 8, field.substr(0, colon));
        // Below 1 covers both an unknown prefix (-1) and "none" followed by a colon (0). Returning
        // here leaves the entry as it was, since the table is written only after the whole line
        // has parsed.
        if (kind < 1 || !launcher_parse_int(field.substr(colon + 1), &bind.value)) return;
        bind.kind = kind;
    }
    s_n64.binds[device][input][slot] = bind;
    // A line for slot 0 also clears slot 1, so a default second binding such as the keyboard's Z
    // {1, 44} does not come back when the file has no slot 1 line. A slot 1 line must therefore
    // follow its slot 0 line, the order save_file writes.
    if (slot == 0) s_n64.binds[device][input][1] = {0, -1};
}

static void load_file(const char *path) {
    // Defaults go in before the read, so an unreadable file or an input it does not mention still
    // ends up with usable bindings.
    set_device_defaults(0);
    set_device_defaults(1);
    std::string text;
    if (launcher_file_read(path, &text) != LAUNCHER_FILE_READ) return;
    for (std::string line : launcher_split_lines(text, 255)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        load_line(line);
    }
}

static void field_text(const N64Bind &b, char *out, size_t size) {
    // The range test also guards the k_kind_prefix index: a kind outside 1..7 is written as
    // "none".
    if (b.kind < 1 || b.kind > 7) std::snprintf(out, size, "none");
    else std::snprintf(out, size, "%s:%d", k_kind_prefix[b.kind], b.value);
}

static void save_file(const char *path) {
    std::string text =
        "# N64 input bindings - managed by the launcher's\n"
        "# per-controller rebinding menu. Format: <dev>.<input>.<idx>=<field>\n"
        "#   dev:   kb (keyboard) | pad (controller, shared by all gamepads)\n"
        "#   field: key:<scancode> | button:<n> | axis+:<n> | axis-:<n> | none\n";
    // The longest field, "joyaxis+:-2147483648", has 20 characters, and the longest line built
    // from it has 39 with its newline, so neither buffer cuts text.
    char field[32], line[96];
    for (int device = 0; device < 2; device++) {
        for (int i = 0; i < MUI_N64_INPUTS; i++) {
            for (int slot = 0; slot < 2; slot++) {
                const N64Bind &b = s_n64.binds[device][i][slot];
                // An unbound second slot needs no line, because reading the slot 0 line clears it.
                if (b.kind == 0 && slot == 1) continue;
                field_text(b, field, sizeof field);
                std::snprintf(line, sizeof line, "%s.%s.%d=%s\n", k_device_names[device], kN64InputKey[i], slot, field);
                text += line;
            }
        }
    }
    launcher_write_text(path, text);
}

static void ensure_init(const char *path) {
    if (!s_n64.init) mui_n64_binds_init(path);
}

void mui_n64_binds_init(const char *path) {
    load_file(file_or_default(path));
    // Set even when the file could not be read, so the defaults stand and later calls do not try
    // the file again.
    s_n64.init = true;
}

void mui_n64_binds_get(const char *path, int device, int input, int slot, i32 *kind, i32 *value) {
    if (kind) *kind = 0;
    if (value) *value = -1;
    if (device < 0 || device > 1 || slot < 0 || slot > 1 || input < 0 || input >= MUI_N64_INPUTS) return;
    ensure_init(path);
    if (kind) *kind = s_n64.binds[device][input][slot].kind;
    if (value) *value = s_n64.binds[device][input][slot].value;
}

void mui_n64_binds_set(const char *path, int device, int input, int slot, i32 kind, i32 value) {
    if (device < 0 || device > 1 || slot < 0 || slot > 1 || input < 0 || input >= MUI_N64_INPUTS) return;
    // The save rewrites all bindings, so the table must be loaded first; otherwise the other
    // entries would go out as "none".
    ensure_init(path);
    s_n64.binds[device][input][slot] = {kind, value};
    save_file(file_or_default(path));
}

void mui_n64_binds_reset_device(const char *path, int device) {
    if (device < 0 || device > 1) return;
    // Loads the other device's bindings too, which the full rewrite below would otherwise lose.
    ensure_init(path);
    set_device_defaults(device);
    save_file(file_or_default(path));
}

void mui_n64_binds_label(i32 kind, i32 value, char *buffer, size_t size) {
    static const char *const k_buttons[15] = {"A",  "B",  "X",        "Y",          "Back",       "Guide",
                                              "Start", "L3", "R3",     "LB",         "RB",         "D-Pad Up",
                                              "D-Pad Down", "D-Pad Left", "D-Pad Right"};
    static const char *const k_axes_pos[6] = {"L-Stick Right", "L-Stick Down", "R-Stick Right", "R-Stick Down", "LT",
                                              "RT"};
    static const char *const k_axes_neg[6] = {"L-Stick Left", "L-Stick Up", "R-Stick Left", "R-Stick Up", "LT", "RT"};
    if (!buffer || size == 0) return;
    // The names exist only for these ranges; a button or axis value outside them gets the generic
    // text, while the joystick kinds print their number unchecked against any table.
    const bool in15 = value >= 0 && value < 15, in6 = value >= 0 && value < 6;
    switch (kind) {
    case N64_BIND_KEY: {
        const char *name = launcher_scancode_valid(value) ? SDL_GetScancodeName((SDL_Scancode)value) : nullptr;
        // SDL returns an empty string, not null, for a scancode without a name, hence both tests
        // before falling back to the number.
        if (name && *name) std::snprintf(buffer, size, "%s", name);
        else std::snprintf(buffer, size, "Key %d", value);
        break;
    }
    case N64_BIND_BUTTON: std::snprintf(buffer, size, "%s", in15 ? k_buttons[value] : "Button"); break;
    case N64_BIND_AXIS_POS: std::snprintf(buffer, size, "%s", in6 ? k_axes_pos[value] : "Axis+"); break;
    case N64_BIND_AXIS_NEG: std::snprintf(buffer, size, "%s", in6 ? k_axes_neg[value] : "Axis-"); break;
    case N64_BIND_JOYBTN: std::snprintf(buffer, size, "Btn %d", value); break;
    case N64_BIND_JOYAXIS_POS: std::snprintf(buffer, size, "Axis %d+", value); break;
    case N64_BIND_JOYAXIS_NEG: std::snprintf(buffer, size, "Axis %d-", value); break;
    default: std::snprintf(buffer, size, "\xE2\x80\x94"); break;
    }
}
