// The launcher screens' layout arithmetic and text decisions, as tables.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "launcher/launcher_platform_sdl2.h"
#include "ui/launcher_layout.h"
#include "ui_fixture.h"

namespace {

// n cards need n * 300 + (n - 1) * gap. At 1000 with gap 12, three need 924 and four need 1236, so
// 3 fit. A max of 0 sets no cap: 2000 without gaps holds 6 cards, which a max of 5 cuts to 5 and a
// max of 8 leaves alone.
TEST(LauncherLayout, CardColumns) {
    struct Case {
        float width, gap;
        int max, want;
    } cases[] = {
        {299, 12, 0, 1},    // narrower than one card still gives one
        {300, 12, 0, 1},   {611, 12, 0, 1},  {612, 12, 0, 2},  // two cards need 2 * 300 + gap
        {1000, 12, 0, 3},  {1000, 12, 2, 2}, // capped by the players
        {0, 12, 8, 1},     {2000, 0, 5, 5},  {2000, 0, 8, 6},
    };
    for (const Case &c : cases)
        EXPECT_EQ(layout_card_columns(c.width, c.gap, c.max), c.want) << c.width << " gap " << c.gap << " max " << c.max;
}

// Bind columns are the whole cells that fit, between 1 and 4: 1200 / 300 gives exactly 4, while
// 5000 / 300 would be 16. A cell width of 0 gives 1 column and must not reach a division.
TEST(LauncherLayout, BindAndHotkeyColumns) {
    struct Case {
        float width, cell;
        int want;
    } binds[] = {{1000, 300, 3}, {299, 300, 1}, {0, 300, 1}, {5000, 300, 4}, {1200, 300, 4}, {100, 0, 1}};
    for (const Case &c : binds) EXPECT_EQ(layout_bind_columns(c.width, c.cell), c.want) << c.width << "/" << c.cell;
    // The rows agree with one column for each 280 of width: 279 gives 1, 560 gives 2, 900 gives 3.
    // The cap is 3, as 2000 shows, and a width of 0 still gives 1.
    struct Hk {
        float width;
        int want;
    } hotkeys[] = {{600, 2}, {900, 3}, {2000, 3}, {279, 1}, {0, 1}, {560, 2}};
    for (const Hk &c : hotkeys) EXPECT_EQ(layout_hotkey_columns(c.width), c.want) << c.width;
}

// The height is what remains after the other panels, kept within 248 and 368. Kind 1 takes away
// 294. Kind 0 takes away 198, plus 96 each for sram and password and 198 for msu1. With 100
// available the remainder is -194, which becomes 248.
TEST(LauncherLayout, GameArtHeightClamp) {
    struct Case {
        float avail;
        int media_kind;
        bool sram, password, msu1;
        float want;
    } cases[] = {
        {2000, 1, false, false, false, 368},  // tall window: capped
        {100, 1, false, false, false, 248},   // short window: floored
        {600, 1, false, false, false, 306},   // 600 - 294
        {600, 0, false, false, false, 368},   // 600 - 198 = 402, capped
        {600, 0, true, false, false, 306},    // 600 - 294
        {700, 0, true, true, false, 310},     // 700 - 198 - 96 - 96
        {900, 0, false, false, true, 368},    // 900 - 396 = 504, capped
        {700, 0, false, false, true, 304},    // 700 - 396
    };
    for (const Case &c : cases)
        EXPECT_FLOAT_EQ(layout_game_art_height(c.avail, c.media_kind, c.sram, c.password, c.msu1), c.want) << c.avail;
}

// The name is whatever follows the last separator, and both slash kinds count on every platform,
// even mixed in one path. When nothing follows, or the path is null, the slot gives the name,
// counted from 1: slot 0 becomes "Memory Card 1".
TEST(LauncherLayout, MemcardNames) {
    struct Case {
        const char *path;
        int slot;
        const char *want;
    } cases[] = {
        {"C:/saves/", 0, "Memory Card 1"},     {"saves\\", 1, "Memory Card 2"},
        {"", 0, "Memory Card 1"},              {nullptr, 1, "Memory Card 2"},
        {"/home/p/cards/a.mcd", 0, "a.mcd"},   {"C:\\cards\\b.mcr", 1, "b.mcr"},
        {"plain.mc", 0, "plain.mc"},           {"mixed\\dir/c.mcd", 0, "c.mcd"},
    };
    for (const Case &c : cases) {
        char out[64];
        layout_memcard_name(c.path, c.slot, out, sizeof out);
        EXPECT_STREQ(out, c.want) << (c.path ? c.path : "(null)");
    }
}

// Neighbouring names must stay apart: "Game Boy" alone is not the GBA and "Nintendo 64" is not the
// SNES, so a match on a shared word is not enough. Null and empty names get the generic wizard.
TEST(LauncherLayout, WizardVariantBySystemName) {
    struct Case {
        const char *name;
        int want;
    } cases[] = {
        {"PlayStation", WIZARD_PLAYSTATION}, {"psx", WIZARD_PLAYSTATION},     {"Sony PS1", WIZARD_PLAYSTATION},
        {"Game Boy Advance", WIZARD_GBA},    {"gba", WIZARD_GBA},              {"Super Nintendo", WIZARD_SNES},
        {"SNES", WIZARD_SNES},               {"Game Boy", WIZARD_GENERIC},     {"", WIZARD_GENERIC},
        {nullptr, WIZARD_GENERIC},           {"Nintendo 64", WIZARD_GENERIC},
    };
    for (const Case &c : cases) EXPECT_EQ(layout_wizard_variant(c.name), c.want) << (c.name ? c.name : "(null)");
}

// Only the last extension counts, so "a.bin.cue" gives no warning, and "bin" without a dot has no
// extension at all. The match ignores case, but the result keeps the spelling of the path: "x.Img"
// gives ".Img".
TEST(LauncherLayout, TrackImageWarningOnlyForBinAndImg) {
    struct Case {
        const char *path;
        const char *want;
    } cases[] = {
        {"GAME.BIN", ".BIN"}, {"d/game.bin", ".bin"}, {"x.Img", ".Img"},    {"game.cue", nullptr},
        {"game.car", nullptr}, {"game.iso", nullptr}, {"bin", nullptr},     {"", nullptr},
        {nullptr, nullptr},   {"a.bin.cue", nullptr},
    };
    for (const Case &c : cases) {
        const char *got = layout_track_image_ext(c.path);
        if (!c.want) EXPECT_EQ(got, nullptr) << c.path;
        else {
            ASSERT_NE(got, nullptr) << c.path;
            EXPECT_STREQ(got, c.want);
        }
    }
}

// Answers yes for every slot, so with it set the mask is known although the model has neither
// inspected nor created the card.
int probe_yes(LauncherModel *, int) { return 1; }

TEST(LauncherLayout, MemcardMaskIsNeverInvented) {
    auto m = ui_test::profile_model("psx");
    // A copy, so the probe can be switched for each row without touching the profile the model
    // came with.
    LauncherSystemProfile probed = *m->profile;
    struct Case {
        int slot;
        bool inspected, created, probe;
        unsigned blocks;
        bool known;
        unsigned mask;
        int used;
    } cases[] = {
        {0, false, false, false, 0x25, false, 0, 0},  // unknown: no sample pattern
        {1, false, false, false, 0x09, false, 0, 0},
        {0, true, false, false, 0x8025, true, 0x25, 3},  // bit 15 is not a block
        {1, false, true, false, 0x7FFF, true, 0, 0},     // created: empty
        {0, false, false, true, 0x7FFF, true, 0x7FFF, 15},
        {2, true, false, false, 0, false, 0, 0},  // slot out of range
    };
    for (const Case &c : cases) {
        probed.memcard_probe = c.probe ? probe_yes : nullptr;
        m->profile = &probed;
        // Keeps the array index at 0 or 1. The row for slot 2 marks slot 0 as inspected, yet the
        // call below still gets 2 and has to refuse it.
        const int s = c.slot & 1;
        m->memcard_inspected[s] = c.inspected;
        m->memcard_created[s] = c.created;
        m->memcard_blocks[s] = (u16)c.blocks;
        // A value no row expects: an unknown card must set the mask to 0, not just leave it alone.
        unsigned mask = 99;
        EXPECT_EQ(layout_memcard_mask(m.get(), c.slot, &mask), c.known) << "slot " << c.slot;
        EXPECT_EQ(mask, c.mask);
        EXPECT_EQ(layout_memcard_used(mask), c.used);
    }
}

}  // namespace

// The launcher's window on displays of every size: at most the usable area
// less the window frame, never below 320 x 240, unchanged where SDL cannot tell.
TEST(LauncherLayout, WindowFitsTheDisplay) {
    // Width and height are fitted one by one: 1366 x 740 with a frame of 2 x 30 leaves 1364 x 710,
    // so the width stays 1100 and the height drops to 710. The minimum wins over the display, as
    // 200 x 100 shows. One size of 0 or less leaves both as asked, so -1 x 768 gives 1100 x 880.
    struct Case {
        int usable_w, usable_h, frame_w, frame_h, w, h;
    };
    const Case cases[] = {
        {1920, 1080, 0, 0, 1100, 880},  {1366, 768, 0, 0, 1100, 768},  {1366, 740, 2, 30, 1100, 710},
        {1280, 800, 0, 0, 1100, 800},   {1024, 600, 0, 0, 1024, 600},  {200, 100, 0, 0, 320, 240},
        {0, 0, 0, 0, 1100, 880},        {-1, 768, 0, 0, 1100, 880},
    };
    for (const Case &c : cases) {
        int w = 0, h = 0;
        launcher_platform_fit(1100, 880, c.usable_w, c.usable_h, c.frame_w, c.frame_h, &w, &h);
        EXPECT_EQ(w, c.w) << c.usable_w << "x" << c.usable_h;
        EXPECT_EQ(h, c.h) << c.usable_w << "x" << c.usable_h;
    }
}
