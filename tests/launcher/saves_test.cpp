// Save media in the launcher: memory-card paths, new cards and what the host's
// inspect callback reports; transfer-pak slots; battery-save import and clear;
// the MSU-1 patched copy; and that with this program's host (two card slots and
// nothing else) the other operations return at once.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "binds_fixture.h"
#include "devices/memcard.h"
#include "launcher/launcher_saves.h"
#include "support/work_dir.h"

using namespace launcher_test;

namespace {

// Runs the launcher's save-media operations on real files and stub inspect callbacks, then reads
// back the model, the disk and, where a message matters, stderr. The callbacks carry no context
// argument, so tests steer and count them through file-level state. card_model resets the card
// answer, which means a test must fill it in after building the model, not before. Checks that
// nothing changed take the model's bytes beforehand and compare them with the same model
// afterwards.
struct CardAnswer {
    int calls = 0;
    int answer = 1;
    std::vector<int> used;
    int formatted = 1;
} s_card;

// The call is counted before the answer is looked at, so refused inspections count too. With
// answer 0 it returns without touching out, which leaves the clearing of old results to the
// launcher. The numbers in used index block_used directly and must lie within it.
int card_inspect(const char *, MirelLauncherCMemcard *out) {
    s_card.calls++;
    if (!s_card.answer) return 0;
    for (int b : s_card.used) out->block_used[b] = 1;
    out->formatted = s_card.formatted;
    return 1;
}

int s_tpak_calls;
// The 7 is a marker that lets a test see that the callback's data reached the model, and later
// that it was wiped.
int tpak_inspect(const char *, const char *, MirelLauncherCTpakInfo *info, int) {
    s_tpak_calls++;
    info->bytes[0] = 7;
    return 1;
}

// The model's bytes, to show that an operation changed nothing.
std::vector<u8> bytes_of(const LauncherModel &m) {
    // This is a shallow copy, so a change behind a pointer would not show. Compare it only with
    // the same model, since two models may differ in addresses or padding.
    std::vector<u8> out(sizeof m);
    std::memcpy(out.data(), &m, sizeof m);
    return out;
}

std::unique_ptr<LauncherModel> card_model() {
    // The reset comes before the model is built. NewCards later expects exactly one call in total,
    // so building the model must not inspect any card itself.
    s_card = CardAnswer{};
    MirelLauncherCConfig config = psx_config();
    config.memcard_inspect = card_inspect;
    MirelLauncherCSettings s = host_settings();
    return make_model(&s, &config);
}

}  // namespace

TEST(LauncherMemcards, PathsAndInspection) {
    auto m = card_model();
    s_card.used = {0, 14};
    launcher_model_set_memcard_path(m.get(), 1, "/cards/two.mcd");
    EXPECT_STREQ(m->settings.memcard_path[1], "/cards/two.mcd");
    // Bit n of the mask stands for block n: 1 << 0 is 0x0001 and 1 << 14 is 0x4000, together
    // 0x4001.
    EXPECT_EQ(m->memcard_blocks[1], 0x4001) << "blocks 0 and 14 used";
    EXPECT_EQ(m->memcard_inspected[1], 1);
    EXPECT_EQ(m->memcard_formatted[1], 1);

    // An unanswered inspect leaves the slot uninspected (and the old mask gone).
    s_card.answer = 0;
    launcher_model_set_memcard_path(m.get(), 1, "/cards/other.mcd");
    EXPECT_EQ(m->memcard_inspected[1], 0);
    EXPECT_EQ(m->memcard_blocks[1], 0);
    EXPECT_EQ(m->memcard_formatted[1], 0);

    // An empty path is not asked about.
    s_card = CardAnswer{};
    // The reset above made the stub willing to answer again, so zero calls can only come from the
    // empty path. Null counts as empty and clears the field.
    launcher_model_set_memcard_path(m.get(), 1, nullptr);
    EXPECT_STREQ(m->settings.memcard_path[1], "");
    EXPECT_EQ(s_card.calls, 0);

    // A path too long for the field is refused rather than cut into another.
    launcher_model_set_memcard_path(m.get(), 0, "/cards/one.mcd");
    // The slash makes the path one character longer than LAUNCHER_TEXT_FIELD. A cut path could
    // name a different file, and games would then save to the wrong card.
    const std::string long_path = "/" + std::string(LAUNCHER_TEXT_FIELD, 'c');
    launcher_model_set_memcard_path(m.get(), 0, long_path.c_str());
    EXPECT_STREQ(m->settings.memcard_path[0], "/cards/one.mcd");

    // Slots other than 0 and 1 do nothing.
    const std::vector<u8> before = bytes_of(*m);
    launcher_model_set_memcard_path(m.get(), 2, "/x");
    launcher_model_set_memcard_path(m.get(), -1, "/x");
    launcher_model_toggle_memcard(m.get(), 2);
    launcher_model_new_memcard(m.get(), 2, "/x");
    EXPECT_TRUE(bytes_of(*m) == before) << "the model changed";

    // Slot 1 starts enabled by the host settings, so two toggles bring it back to where it was.
    launcher_model_toggle_memcard(m.get(), 1);
    EXPECT_EQ(m->settings.memcard_enabled[1], 0);
    launcher_model_toggle_memcard(m.get(), 1);
    EXPECT_EQ(m->settings.memcard_enabled[1], 1);
}

TEST(LauncherMemcards, NewCards) {
    const std::string dir = test_scratch_dir();
    auto m = card_model();
    const std::string path = dir + "/new.mcd";
    // One call does three things: it writes the card file, selects its path for the slot and has
    // the host inspect it.
    launcher_model_new_memcard(m.get(), 0, path.c_str());
    const auto bytes = file_text(path);
    ASSERT_TRUE(bytes);
    // This has to stop the test on failure, because the memcmp below reads a full card's worth of
    // bytes from the file's text.
    ASSERT_EQ(bytes->size(), 131072u);
    std::vector<u8> blank(MEMCARD_SIZE);
    memcard_format(blank.data());
    EXPECT_EQ(std::memcmp(bytes->data(), blank.data(), blank.size()), 0) << "a formatted blank card";
    EXPECT_STREQ(m->settings.memcard_path[0], path.c_str());
    EXPECT_EQ(m->memcard_created[0], 1);
    EXPECT_EQ(m->memcard_inspected[0], 1);
    EXPECT_EQ(s_card.calls, 1);

    // Choosing another path later clears the created flag.
    launcher_model_set_memcard_path(m.get(), 0, path.c_str());
    // The path is the same one as before, so the flag goes with the act of choosing, not with a
    // different name.
    EXPECT_EQ(m->memcard_created[0], 0);

    // A card that cannot be written, or an empty path, changes nothing.
    const std::vector<u8> before = bytes_of(*m);
    // Only the failed write has to report, and its message must name the path. The empty and null
    // paths come after the capture has ended.
    testing::internal::CaptureStderr();
    launcher_model_new_memcard(m.get(), 1, (dir + "/missing/dir/card.mcd").c_str());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("missing/dir/card.mcd"), std::string::npos) << err;
    launcher_model_new_memcard(m.get(), 1, "");
    launcher_model_new_memcard(m.get(), 1, nullptr);
    EXPECT_TRUE(bytes_of(*m) == before) << "the model changed";
    // Missing folders are not created on the way to a new card.
    EXPECT_FALSE(std::filesystem::exists(dir + "/missing"));
}

TEST(LauncherTransferPaks, SlotsAndTheirSwitch) {
    MirelLauncherCConfig config = psx_config();
    // Two slots make 0 and 1 valid; the last part of the test uses 2 and -1 as the nearest numbers
    // outside.
    config.tpak_slots = 2;
    config.tpak_inspect = tpak_inspect;
    auto m = make_model(nullptr, &config);
    s_tpak_calls = 0;

    struct Case {
        const char *what;
        // Three states: 1 is on, -1 is off, and 0 is automatic, which follows whether a cartridge
        // is set.
        i32 enabled;
        const char *rom;
        int shown, after_toggle;
    };
    // A toggle stores the explicit opposite of what is shown. Automatic with a cartridge shows on,
    // so it becomes -1; storing 0 would read as on again.
    const Case cases[] = {
        {"automatic with a cartridge: on, toggles off", 0, "/carts/a.gb", 1, -1},
        {"automatic without: off, toggles on", 0, "", 0, 1},
        {"on", 1, "", 1, -1},
        {"off with a cartridge", -1, "/carts/a.gb", 0, 1},
    };
    for (const Case &c : cases) {
        m->settings.tpak_enabled[1] = c.enabled;
        // The ROM is written directly because launcher_model_set_tpak_rom would switch the slot on
        // and spoil the state under test.
        launcher_copy_text(m->settings.tpak_rom[1], c.rom);
        EXPECT_EQ(launcher_model_tpak_enabled(m.get(), 1), c.shown) << c.what;
        launcher_model_toggle_tpak(m.get(), 1);
        EXPECT_EQ(m->settings.tpak_enabled[1], c.after_toggle) << c.what;
    }

    m->settings.tpak_enabled[0] = -1;
    launcher_model_set_tpak_rom(m.get(), 0, "/carts/b.gb");
    EXPECT_EQ(m->settings.tpak_enabled[0], 1) << "a cartridge switches the slot on";
    EXPECT_EQ(m->tpak_info_valid[0], 1);
    EXPECT_EQ(m->tpak_info[0].bytes[0], 7);
    launcher_model_set_tpak_save(m.get(), 0, "/carts/b.sav");
    EXPECT_STREQ(m->settings.tpak_save[0], "/carts/b.sav");
    // One inspection for the ROM and one for the save. The counter was zeroed before the table, so
    // this also shows that querying and toggling never inspect.
    EXPECT_EQ(s_tpak_calls, 2);
    // Clearing puts the switch back to automatic (0), not to off (-1), so the slot shows off
    // merely because it has no cartridge.
    launcher_model_clear_tpak(m.get(), 0);
    EXPECT_EQ(m->tpak_info_valid[0], 0) << "cleared even with an inspect callback";
    EXPECT_EQ(m->tpak_info[0].bytes[0], 0);
    EXPECT_EQ(m->settings.tpak_enabled[0], 0);
    EXPECT_STREQ(m->settings.tpak_rom[0], "");
    EXPECT_STREQ(m->settings.tpak_save[0], "");

    const std::vector<u8> before = bytes_of(*m);
    launcher_model_set_tpak_rom(m.get(), 2, "/carts/c.gb");  // beyond tpak_slots
    launcher_model_toggle_tpak(m.get(), -1);
    EXPECT_EQ(launcher_model_tpak_enabled(m.get(), 2), 0);
    EXPECT_TRUE(bytes_of(*m) == before) << "the model changed";
}

TEST(LauncherBatterySave, ImportAndClearKeepABackup) {
    ScopedWorkDir work;
    MirelLauncherCConfig config = psx_config();
    config.sram_path = "game.sav";
    auto m = make_model(nullptr, &config);

    // No save yet: no backup, the file is copied.
    write_text("chosen.sav", "NEW1");
    // The save is named by sram_path and the backup is that name plus .bak. With nothing to back
    // up, the import goes straight to the copy.
    launcher_model_import_sram(m.get(), "chosen.sav");
    EXPECT_EQ(file_text("game.sav"), "NEW1");
    EXPECT_FALSE(file_text("game.sav.bak"));

    // With a save: the old one goes to the backup.
    write_text("other.sav", std::string(20000, 'z'));
    launcher_model_import_sram(m.get(), "other.sav");
    EXPECT_EQ(file_text("game.sav"), std::string(20000, 'z'));
    EXPECT_EQ(file_text("game.sav.bak"), "NEW1");

    // A source that cannot be read leaves the save as it was.
    launcher_model_import_sram(m.get(), "no-such.sav");
    ASSERT_EQ(mkdir("dir.sav", 0755), 0);
    // A directory is a different failure from a missing file: on some systems it opens for reading
    // and fails only at the first read, when it would be too late if the save had already been
    // emptied.
    launcher_model_import_sram(m.get(), "dir.sav");
    EXPECT_EQ(file_text("game.sav"), std::string(20000, 'z'));

    // A backup that cannot be written stops the import before the save is replaced.
    ASSERT_EQ(mkdir("locked.sav.bak", 0755), 0);
    write_text("locked.sav", "OLD");
    config.sram_path = "locked.sav";
    auto locked = make_model(nullptr, &config);
    launcher_model_import_sram(locked.get(), "chosen.sav");
    EXPECT_EQ(file_text("locked.sav"), "OLD");
    launcher_model_clear_sram(locked.get());
    EXPECT_EQ(file_text("locked.sav"), "OLD") << "nor removed";

    // Clear: the save moves to its backup.
    launcher_model_clear_sram(m.get());
    EXPECT_FALSE(file_text("game.sav"));
    EXPECT_EQ(file_text("game.sav.bak"), std::string(20000, 'z'));
    launcher_model_clear_sram(m.get());  // nothing left to clear
    EXPECT_EQ(file_text("game.sav.bak"), std::string(20000, 'z'));
}

TEST(LauncherMsu1, PatchedCopyBesideTheRom) {
    ScopedWorkDir work;
    // An IPS patch writing "XY" at offset 1.
    const std::string patch = std::string("PATCH") + std::string("\x00\x00\x01\x00\x02XY", 7) + "EOF";
    // The patch has one record: offset 00 00 01, length 00 02, data XY, so abcd becomes aXYd. The
    // bad file lacks the PATCH header.
    write_text("msu1.ips", patch);
    write_text("bad.ips", "NOPE");

    struct Case {
        const char *what;
        const char *rom;
        const char *patch;
        const char *out;  // nullptr: nothing written
    };
    // The mark .msu1 goes in front of the extension, or at the end if there is none. Only the file
    // name is searched for a dot; otherwise dir.v2/rom would be split inside its folder.
    const Case cases[] = {
        {"name with an extension", "game.sfc", "msu1.ips", "game.msu1.sfc"},
        {"name without one", "game", "msu1.ips", "game.msu1"},
        {"a dot in the folder only", "dir.v2/rom", "msu1.ips", "dir.v2/rom.msu1"},
        {"a bad patch", "game.sfc", "bad.ips", nullptr},
        {"a missing patch", "game.sfc", "none.ips", nullptr},
    };
    ASSERT_EQ(mkdir("dir.v2", 0755), 0);
    for (const Case &c : cases) {
        write_text(c.rom, "abcd");
        // The first row leaves this file behind, and the failing rows check that it does not
        // exist.
        std::remove("game.msu1.sfc");
        MirelLauncherCConfig config = psx_config();
        config.msu1_offered = 1;
        config.msu1_patch_path = c.patch;
        auto m = make_model(nullptr, &config, c.rom);
        m->msu1_offer = 1;  // the offer stands (it follows the ROM's digests)
        testing::internal::CaptureStderr();
        launcher_model_apply_msu1_patch(m.get());
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(file_text(c.rom), "abcd") << c.what << ": the ROM itself is never written";
        if (c.out) {
            EXPECT_EQ(file_text(c.out), "aXYd") << c.what;
            // Success moves the model on to the patched copy and closes the offer. After a failure
            // the path and the offer both stay, so the player can still retry or skip.
            EXPECT_STREQ(m->rom_path, c.out) << c.what;
            EXPECT_EQ(m->msu1_offer, 0) << c.what;
            EXPECT_EQ(m->msu1_offer_done, 1) << c.what;
            EXPECT_EQ(err, std::string("launcher: wrote MSU-1 patched ROM: ") + c.out + "\n") << c.what;
        } else {
            EXPECT_FALSE(file_text("game.msu1.sfc")) << c.what;
            EXPECT_STREQ(m->rom_path, c.rom) << c.what;
            EXPECT_EQ(m->msu1_offer, 1) << c.what;
        }
    }
    std::string err;
    {
        // The table captures the error text of failed patches without checking it, so the exact
        // message is pinned here. Skipping then closes the offer in the same way as a successful
        // patch.
        MirelLauncherCConfig config = psx_config();
        config.msu1_offered = 1;
        config.msu1_patch_path = "bad.ips";
        auto m = make_model(nullptr, &config, "game.sfc");
        m->msu1_offer = 1;
        testing::internal::CaptureStderr();
        launcher_model_apply_msu1_patch(m.get());
        err = testing::internal::GetCapturedStderr();
        launcher_model_skip_msu1_patch(m.get());
        EXPECT_EQ(m->msu1_offer, 0);
        EXPECT_EQ(m->msu1_offer_done, 1);
    }
    EXPECT_EQ(err, "launcher: IPS patch failed (bad.ips)\n");
}

TEST(LauncherSaves, TheOtherMediaReturnAtOnceOnThisHost) {
    ScopedWorkDir work;
    write_text("chosen.sav", "x");
    write_text("game.cue", "x");
    MirelLauncherCConfig config = psx_config();
    MirelLauncherCSettings s = host_settings();
    auto m = make_model(&s, &config, "game.cue");
    const std::vector<u8> before = bytes_of(*m);
    launcher_model_set_tpak_rom(m.get(), 0, "cart.gb");
    launcher_model_set_tpak_save(m.get(), 0, "cart.sav");
    launcher_model_clear_tpak(m.get(), 0);
    launcher_model_toggle_tpak(m.get(), 0);
    EXPECT_EQ(launcher_model_tpak_enabled(m.get(), 0), 0);
    // The source file exists and can be read, so what stops the import is the host having no
    // battery save, not a bad choice of file.
    launcher_model_import_sram(m.get(), "chosen.sav");
    launcher_model_clear_sram(m.get());
    launcher_model_apply_msu1_patch(m.get());
    launcher_model_skip_msu1_patch(m.get());
    EXPECT_TRUE(bytes_of(*m) == before) << "the model changed";
    std::vector<std::string> files;
    for (const auto &e : std::filesystem::directory_iterator("."))
        files.push_back(e.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted before comparing. Exactly
    // the two input files may remain: no backup, save or patched ROM.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"chosen.sav", "game.cue"}));
}
