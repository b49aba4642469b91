// The launcher screens' layout arithmetic and text decisions (see the header).
#include "ui/launcher_layout.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

// Turns widths, heights, paths and system names into the numbers and strings a screen draws with,
// keeping no state between calls. The column helpers truncate first and clamp afterwards, so a
// width too small for one cell still gives one column: width 940 with gap 20 is 960 / 320 = 3
// cards. Only the memory-card mask reads the model, and it asks the profile's probe last.
int layout_card_columns(float width, float gap, int max) {
    int c = (int)((width + gap) / (300.0f + gap));
    if (max > 0) c = std::min(c, max);
    return std::max(1, c);
}

int layout_bind_columns(float width, float cell) {
    if (!(cell > 0)) return 1;
    return std::max(1, std::min(4, (int)(width / cell)));
}

int layout_hotkey_columns(float width) { return std::max(1, std::min(3, (int)(width / 280.0f))); }

float layout_game_art_height(float avail_h, int media_kind, bool has_sram, bool has_password, bool msu1_offer) {
    // A disc game with a battery save reserves 294 + 96 = 390, so 700 available leaves 310 for the
    // art.
    float reserve = media_kind == 1 ? 294.0f : 198.0f;
    if (has_sram) reserve += 96.0f;
    if (has_password) reserve += 96.0f;
    if (msu1_offer) reserve += 198.0f;
    return std::clamp(avail_h - reserve, 248.0f, 368.0f);
}

void layout_memcard_name(const char *path, int slot, char *out, size_t size) {
    if (!out || size == 0) return;
    const char *name = path ? path : "";
    // Each separator moves name past it, so the last one wins.
    for (const char *p = name; *p; p++)
        if (*p == '/' || *p == '\\') name = p + 1;
    if (*name) std::snprintf(out, size, "%s", name);
    else std::snprintf(out, size, "Memory Card %d", slot + 1);
}

bool layout_memcard_mask(LauncherModel *m, int slot, unsigned *mask) {
    *mask = 0;
    if (!m || slot < 0 || slot > 1) return false;
    if (m->memcard_inspected[slot]) {
        *mask = m->memcard_blocks[slot] & 0x7FFFu;
        return true;
    }
    if (m->memcard_created[slot]) return true;
    // The probe's answer is read from memcard_blocks, and only after it returns true.
    if (m->profile && m->profile->memcard_probe && m->profile->memcard_probe(m, slot)) {
        *mask = m->memcard_blocks[slot] & 0x7FFFu;
        return true;
    }
    return false;
}

int layout_memcard_used(unsigned mask) { return __builtin_popcount(mask & 0x7FFFu); }

static bool contains_nocase(const char *hay, const char *needle) {
    const size_t n = std::strlen(needle);
    for (const char *p = hay; *p; p++)
        if (strncasecmp(p, needle, n) == 0) return true;
    return false;
}

int layout_wizard_variant(const char *name) {
    if (!name || !*name) return WIZARD_GENERIC;
    if (contains_nocase(name, "PLAYSTATION") || contains_nocase(name, "psx") || contains_nocase(name, "ps1"))
        return WIZARD_PLAYSTATION;
    if (contains_nocase(name, "GAME BOY ADVANCE") || contains_nocase(name, "gba")) return WIZARD_GBA;
    if (contains_nocase(name, "SUPER NINTENDO") || contains_nocase(name, "snes")) return WIZARD_SNES;
    return WIZARD_GENERIC;
}

const char *layout_track_image_ext(const char *path) {
    if (!path) return nullptr;
    // With a dot only in a folder name, as in "a.b/disc", dot is ".b/disc" and matches neither
    // extension.
    const char *dot = std::strrchr(path, '.');
    if (!dot) return nullptr;
    if (strcasecmp(dot, ".bin") == 0 || strcasecmp(dot, ".img") == 0) return dot;
    return nullptr;
}
