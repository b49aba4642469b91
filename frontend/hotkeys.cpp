// The hotkey table: fourteen entries, read once at start on the main thread and
// then used by the frame function on the emulation thread (no writer after
// start-up).
#include "frontend/hotkeys.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "core/file_util.h"
#include "devices/psx_keybinds.h"
#include "launcher/launcher_binds.h"

// The launcher's own table of INI keys and built-in texts: what its hotkey panel
// writes is what the game reads.
static_assert(HOTKEY_COUNT == LAUNCHER_HOTKEYS);
static const char *const *const k_ini_keys = kHotkeyKey;
static const char *const *const k_default_texts = kHotkeyDef;

static struct HotkeyState {
    Hotkey table[HOTKEY_COUNT];
    bool from_file[HOTKEY_COUNT] = {};  // named in config.ini, not the built-in text
    bool loaded = false;  // before any load the built-in table holds
} s_hotkeys;

static void ensure_loaded();

const char *hotkey_ini_key(int id) { return id >= 0 && id < HOTKEY_COUNT ? k_ini_keys[id] : ""; }
const char *hotkey_default_text(int id) { return id >= 0 && id < HOTKEY_COUNT ? k_default_texts[id] : ""; }

static bool starts_with_ci(const std::string &s, size_t at, const char *prefix) {
    const size_t n = std::strlen(prefix);
    if (s.size() - at < n) return false;
    for (size_t i = 0; i < n; i++)
        if (std::tolower((unsigned char)s[at + i]) != std::tolower((unsigned char)prefix[i])) return false;
    return true;
}

bool hotkey_parse(const std::string &text, Hotkey *out) {
    *out = Hotkey{};
    static const struct {
        const char *prefix;
        u32 bit;
    } k_prefixes[] = {{"Ctrl+", HOTKEY_MOD_CTRL}, {"Alt+", HOTKEY_MOD_ALT}, {"Shift+", HOTKEY_MOD_SHIFT}};
    size_t at = 0;
    u32 mods = 0;
    for (bool more = true; more;) {
        more = false;
        for (const auto &p : k_prefixes)
            if (at < text.size() && starts_with_ci(text, at, p.prefix) && text.size() > at + std::strlen(p.prefix)) {
                mods |= p.bit;
                at += std::strlen(p.prefix);
                more = true;
            }
    }
    if (at >= text.size()) return false;
    const SDL_Keycode key = SDL_GetKeyFromName(text.c_str() + at);
    if (key == SDLK_UNKNOWN) return false;
    out->key = key;
    out->mods = mods;
    return true;
}

static std::string trimmed(const std::string &s) {
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t')) a++;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r')) b--;
    return s.substr(a, b - a);
}

static bool equal_ci(const std::string &a, const char *b) {
    return a.size() == std::strlen(b) && starts_with_ci(a, 0, b);
}

// The launcher writes "Key = Value" lines in [KeyMap] (any case); "#" starts a
// comment, a later line for the same key wins.
void hotkeys_load_text(const std::string &ini) {
    std::string texts[HOTKEY_COUNT];
    for (int i = 0; i < HOTKEY_COUNT; i++) {
        texts[i] = k_default_texts[i];
        s_hotkeys.from_file[i] = false;
    }
    std::istringstream in(ini);
    bool in_section = false;
    for (std::string raw; std::getline(in, raw);) {
        const std::string line = trimmed(raw);
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            in_section = equal_ci(line.substr(1, close == std::string::npos ? std::string::npos : close - 1), "KeyMap");
            continue;
        }
        const size_t eq = line.find('=');
        if (!in_section || eq == std::string::npos) continue;
        const std::string key = trimmed(line.substr(0, eq));
        std::string value = line.substr(eq + 1);
        const size_t hash = value.find('#');
        if (hash != std::string::npos) value.resize(hash);
        value = trimmed(value);
        for (int i = 0; i < HOTKEY_COUNT; i++)
            if (equal_ci(key, k_ini_keys[i])) {
                texts[i] = value;
                s_hotkeys.from_file[i] = true;
            }
    }
    for (int i = 0; i < HOTKEY_COUNT; i++) hotkey_parse(texts[i], &s_hotkeys.table[i]);
    s_hotkeys.loaded = true;
}

static void ensure_loaded() {
    if (!s_hotkeys.loaded) hotkeys_load_text("");
}

void hotkeys_load(const std::string &dir) {
    std::string text;
    read_file_bounded(dir + "/config.ini", &text, 1u << 20);  // none, or unusable: the built-in table
    hotkeys_load_text(text);
    hotkeys_yield_to_pad_keys();
}

static bool offered(int id);

// Out of the box R is both the pads' R2 and ToggleRenderer, and a hotkey's key is
// kept from the pads: a built-in hotkey without modifiers on a key some pad uses
// is left unbound, so the button keeps working. One that config.ini names wins.
int hotkeys_yield_to_pad_keys() {
    ensure_loaded();
    int unbound = 0;
    for (int i = 0; i < HOTKEY_COUNT; i++) {
        Hotkey &h = s_hotkeys.table[i];
        if (s_hotkeys.from_file[i] || !offered(i) || h.key == SDLK_UNKNOWN || h.mods != 0) continue;
        const SDL_Scancode sc = SDL_GetScancodeFromKey(h.key);
        if (sc == SDL_SCANCODE_UNKNOWN) continue;
        bool used = false;
        for (int player = 1; player <= PSX_KEYBINDS_PLAYERS && !used; player++)
            for (int row = 0; row < psx_keybinds_button_count() && !used; row++)
                used = psx_keybinds_get_button(player, row) == (i32)sc;
        if (!used) continue;
        std::fprintf(stderr,
                     "tolvane: hotkey %s left unbound: its key %s is a pad button (set it in config.ini [KeyMap])\n",
                     k_ini_keys[i], SDL_GetKeyName(h.key));
        h = Hotkey{};
        unbound++;
    }
    return unbound;
}

const Hotkey &hotkey_get(int id) {
    static const Hotkey k_none{};
    ensure_loaded();
    return id >= 0 && id < HOTKEY_COUNT ? s_hotkeys.table[id] : k_none;
}

static u32 held_mods(Uint16 sdl_mods) {
    return ((sdl_mods & KMOD_CTRL) ? HOTKEY_MOD_CTRL : 0) | ((sdl_mods & KMOD_ALT) ? HOTKEY_MOD_ALT : 0) |
           ((sdl_mods & KMOD_SHIFT) ? HOTKEY_MOD_SHIFT : 0);
}

static bool offered(int id) { return (k_hotkeys_offered >> id) & 1; }

int hotkeys_match(SDL_Keycode key, Uint16 sdl_mods) {
    if (key == SDLK_UNKNOWN) return -1;
    ensure_loaded();
    const u32 mods = held_mods(sdl_mods);
    for (int i = 0; i < HOTKEY_COUNT; i++)
        if (offered(i) && s_hotkeys.table[i].key == key && s_hotkeys.table[i].mods == mods) return i;
    return -1;
}

bool hotkey_held(int id, const u8 *keys, Uint16 sdl_mods) {
    const Hotkey &h = hotkey_get(id);
    if (!keys || h.key == SDLK_UNKNOWN || !offered(id) || h.mods != held_mods(sdl_mods)) return false;
    const SDL_Scancode sc = SDL_GetScancodeFromKey(h.key);
    return sc != SDL_SCANCODE_UNKNOWN && keys[sc] != 0;
}

void hotkeys_mask_keys(u8 *keys, Uint16 sdl_mods) {
    ensure_loaded();
    const u32 mods = held_mods(sdl_mods);
    for (int i = 0; i < HOTKEY_COUNT; i++) {
        const Hotkey &h = s_hotkeys.table[i];
        if (!offered(i) || h.key == SDLK_UNKNOWN || h.mods != mods) continue;
        const SDL_Scancode sc = SDL_GetScancodeFromKey(h.key);
        if (sc != SDL_SCANCODE_UNKNOWN) keys[sc] = 0;
    }
}

void hotkeys_reset_for_tests() { hotkeys_load_text(""); }
