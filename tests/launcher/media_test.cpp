// Media verification on files made in each test's scratch directory: the size
// text, which bytes a cartridge's digests cover, disc verdicts against the launch
// button, the BIOS status with a fake host callback, the path sidecars in the
// three places and the password file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "launcher/launcher_digest.h"
#include "launcher/launcher_media.h"
#include "launcher_fixture.h"
#include "support/disc_fixture.h"
#include "support/work_dir.h"

using namespace launcher_test;
namespace fs = std::filesystem;

namespace {

// i * 7 alone repeats every 256 bytes, so the shift adds 1 for each 512-byte block to make blocks
// differ. With seed 1, byte 0 is 1 and byte 512 is 1 + 3584 + 1, which is 2 in a byte. A digest
// taken from the wrong offset therefore does not match.
std::vector<u8> patterned(size_t size, u8 seed) {
    std::vector<u8> v(size);
    for (size_t i = 0; i < size; i++) v[i] = (u8)(seed + i * 7 + (i >> 9));
    return v;
}

// A file that cannot be opened gives an empty string, the same as an empty file, so tests for a
// missing file use fs::exists instead. Binary mode keeps line ends as they are.
std::string read_text(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// A cartridge profile (the SNES row) expecting the digests of the given bytes.
struct CartridgeConfig {
    // The config points into the arrays below, so this object must outlive the models built from
    // it. A copy would still point into the original, which is why it is filled through a
    // reference.
    MirelLauncherCConfig config;
    u8 sha256[1][32];
    // Forty hex digits and the terminator.
    char sha1_hex[41];
    const char *sha1_list[2];
};

// The block is zeroed first, so the same object can be filled again with other expectations, as
// the cartridge test does. All three digests cover the same len bytes.
void expect_digests_of(CartridgeConfig &cc, const u8 *body, size_t len) {
    std::memset(&cc.config, 0, sizeof cc.config);
    cc.config.system_name = "SUPER NINTENDO";
    cc.config.has_expected_crc32 = 1;
    cc.config.expected_crc32 = mirelui_crc32_compute(body, len);
    mirelui_sha256_compute(body, len, cc.sha256[0]);
    cc.config.expected_sha256 = cc.sha256;
    cc.config.expected_sha256_count = 1;
    u8 sha1[20];
    mirelui_sha1_compute(body, len, sha1);
    mirelui_sha1_hex(sha1, cc.sha1_hex);
    for (char &ch : cc.sha1_hex) ch = (char)std::toupper((unsigned char)ch);  // matched ignoring case
    // The unusable entry comes first, so a match proves that the search goes on to the second one.
    cc.sha1_list[0] = "0123";                                                 // not 40 digits: never matches
    cc.sha1_list[1] = cc.sha1_hex;
    cc.config.expected_sha1 = cc.sha1_list;
    cc.config.expected_sha1_count = 2;
}

}  // namespace

// Each file is checked twice: with the digests of the part after its header, which must match, and
// with those of the whole file, which may match only if there was no header to skip.
TEST(LauncherMedia, CartridgeDigestsSkipCopierAndInesHeaders) {
    const std::string dir = test_scratch_dir();
    struct Case {
        const char *name;
        std::vector<u8> file;
        size_t hashed_from;
        const char *size_text;
    };
    std::vector<u8> ines = patterned(16 + 40960, 3);
    std::memcpy(ines.data(), "NES\x1A", 4);
    // This is a header with nothing behind it. Skipping 16 bytes would leave no data, so the
    // digests are expected over the whole file.
    std::vector<u8> tiny_ines = {'N', 'E', 'S', 0x1A, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // The first file is 262,144 + 512 bytes: the extra 512 are the copier header, and the size is
    // shown as 0.25 MB. The second has 40,976 bytes, about 0.039 MB or 0.31 Mbit, shown as 0.04
    // and 0. Only the last, at 1,048,576 bytes, gives round numbers.
    const Case cases[] = {
        {"copier image", patterned(262656, 1), 512, "0.25 MB (2 Mbit)"},
        {"iNES image", ines, 16, "0.04 MB (0 Mbit)"},
        {"16-byte file", patterned(16, 9), 0, "0.00 MB (0 Mbit)"},
        {"16-byte iNES header", tiny_ines, 0, "0.00 MB (0 Mbit)"},
        {"plain image", patterned(1 << 20, 5), 0, "1.00 MB (8 Mbit)"},
    };
    for (const Case &c : cases) {
        const std::string path = dir + "/rom.bin";
        write_bytes(path, c.file);
        CartridgeConfig cc;
        expect_digests_of(cc, c.file.data() + c.hashed_from, c.file.size() - c.hashed_from);
        auto m = make_model(nullptr, &cc.config, path.c_str());
        // No system_id is set here, so the profile has to be found from the system name.
        EXPECT_STREQ(m->profile->id, "snes");
        EXPECT_STREQ(m->rom_size_text, c.size_text) << c.name;
        EXPECT_STREQ(m->rom_file_name, "rom.bin") << c.name;
        EXPECT_EQ(m->crc_ok, 1) << c.name;
        EXPECT_EQ(m->sha256_ok, 1) << c.name;
        EXPECT_EQ(m->sha1_ok, 1) << c.name;
        EXPECT_EQ(launcher_model_rom_verified(m.get()), 1) << c.name;
        EXPECT_EQ(launcher_model_can_launch(m.get()), 1) << c.name;

        // The same expectations over the whole file fail unless nothing was skipped.
        expect_digests_of(cc, c.file.data(), c.file.size());
        // The digests are compared while the model is initialized, so changed expectations need a
        // new model.
        m = make_model(nullptr, &cc.config, path.c_str());
        EXPECT_EQ(m->crc_ok, c.hashed_from == 0) << c.name;
        EXPECT_EQ(launcher_model_can_launch(m.get()), c.hashed_from == 0) << c.name;
    }
}

TEST(LauncherMedia, RomWithoutUsableFile) {
    const std::string dir = test_scratch_dir();
    write_text(dir + "/empty.sfc", "");
    fs::create_directory(dir + "/folder.sfc");
    // Opening a FIFO for reading normally waits for a writer, and there is none here. If the code
    // opened it that way, the test would hang instead of failing.
    mkfifo((dir + "/pipe.sfc").c_str(), 0600);
    write_text(dir + "/ok.sfc", "0123456789abcdefghij");
    MirelLauncherCConfig config;
    std::memset(&config, 0, sizeof config);
    config.system_name = "SUPER NINTENDO";
    struct Case {
        const char *name;
        std::string path;
        const char *size_text, *file_name;
        int has_rom, can_launch;
    };
    // has_rom only says that a path was given; the launch button also needs a regular file with
    // content. The file name is taken from the path text, with a backslash counting as a
    // separator, so it is shown even for files that do not exist. With no digest configured, a
    // readable file may be launched but is not called verified.
    const Case cases[] = {
        {"none", "", "--", "(none)", 0, 0},
        {"missing", dir + "/missing.sfc", "--", "missing.sfc", 1, 0},
        {"empty", dir + "/empty.sfc", "--", "empty.sfc", 1, 0},
        {"a directory", dir + "/folder.sfc", "--", "folder.sfc", 1, 0},
        {"a FIFO (never blocks)", dir + "/pipe.sfc", "--", "pipe.sfc", 1, 0},
        {"no digest configured", dir + "/ok.sfc", "0.00 MB (0 Mbit)", "ok.sfc", 1, 1},
        {"backslash name", "C:\\games\\rom.sfc", "--", "rom.sfc", 1, 0},
    };
    for (const Case &c : cases) {
        auto m = make_model(nullptr, &config, c.path.c_str());
        EXPECT_STREQ(m->rom_size_text, c.size_text) << c.name;
        EXPECT_STREQ(m->rom_file_name, c.file_name) << c.name;
        EXPECT_EQ(m->has_rom, c.has_rom) << c.name;
        EXPECT_EQ(launcher_model_can_launch(m.get()), c.can_launch) << c.name;
        EXPECT_EQ(launcher_model_rom_verified(m.get()), 0) << c.name << ": nothing configured verifies nothing";
    }
}

namespace {

// The callback has no parameter for test data, so its answers and what it saw go through this
// global. Each case puts a fresh one in place.
struct FakeDisc {
    int answer = 1;
    int verdict = 1;
    const char *serial = "TEST-00001";
    const char *region = "NTSC-U";
    std::string seen_path;
} s_disc;

// The copies leave out the terminator. Short texts end properly because the record came in zeroed,
// and a text as long as its field has no end mark at all, which the cut-off check further down
// relies on.
int fake_disc_verify(const char *path, MirelLauncherCDiscVerify *out) {
    s_disc.seen_path = path;
    EXPECT_EQ(out->verdict, 0) << "the record is zeroed before the call";
    std::memcpy(out->serial, s_disc.serial, std::min(std::strlen(s_disc.serial), sizeof out->serial));
    std::memcpy(out->region, s_disc.region, std::min(std::strlen(s_disc.region), sizeof out->region));
    // Any value other than 0 counts as found: the tests expect the model to hold 1, not 7.
    out->found = 7;
    out->verdict = s_disc.verdict;
    return s_disc.answer;
}

}  // namespace

TEST(LauncherMedia, DiscVerdictsAgainstTheLaunchButton) {
    const std::string dir = test_scratch_dir();
    const std::string disc = dir + "/game.cue";
    write_text(disc, "FILE \"game.bin\" BINARY\n");
    struct Case {
        const char *name;
        int has_callback, answer, verdict;
        const char *region;  // the config's
        const char *rom;
        const char *serial, *disc_region;
        int found, expected_verdict, can_launch;
    };
    // Verdicts 1 and 2 allow launching; 0, 3 and the unknown 9 do not. Without a callback, or when
    // it returns 0, the record is ignored: the verdict becomes 2 and the region comes from the
    // config. "(Europe)" has 8 characters and loses its last one, since the model keeps 7 and a
    // terminator.
    const Case cases[] = {
        {"none", 1, 1, 0, "(USA)", disc.c_str(), "TEST-00001", "NTSC-U", 1, 0, 0},
        {"ok", 1, 1, 1, "(USA)", disc.c_str(), "TEST-00001", "NTSC-U", 1, 1, 1},
        {"warning", 1, 1, 2, "(USA)", disc.c_str(), "TEST-00001", "NTSC-U", 1, 2, 1},
        {"bad", 1, 1, 3, "(USA)", disc.c_str(), "TEST-00001", "NTSC-U", 1, 3, 0},
        {"unknown verdict", 1, 1, 9, "(USA)", disc.c_str(), "TEST-00001", "NTSC-U", 1, 9, 0},
        {"no answer", 1, 0, 1, "(USA)", disc.c_str(), "", "(USA)", 0, 2, 1},
        {"no callback", 0, 0, 0, "(USA)", disc.c_str(), "", "(USA)", 0, 2, 1},
        {"no callback, no region", 0, 0, 0, nullptr, disc.c_str(), "", "", 0, 2, 1},
        {"no callback, long region", 0, 0, 0, "(Europe)", disc.c_str(), "", "(Europe", 0, 2, 1},
        {"no disc", 1, 1, 1, "(USA)", nullptr, "", "", 0, 0, 0},
    };
    for (const Case &c : cases) {
        s_disc = FakeDisc{};
        s_disc.answer = c.answer;
        s_disc.verdict = c.verdict;
        MirelLauncherCConfig config = psx_config();
        // With the BIOS out of the way, can_launch depends on the disc alone.
        config.bios_required = 0;
        config.region = c.region;
        config.disc_verify = c.has_callback ? fake_disc_verify : nullptr;
        auto m = make_model(nullptr, &config, c.rom);
        EXPECT_STREQ(m->disc_serial, c.serial) << c.name;
        EXPECT_STREQ(m->disc_region, c.disc_region) << c.name;
        EXPECT_EQ(m->disc_found, c.found) << c.name;
        EXPECT_EQ(m->disc_verdict, c.expected_verdict) << c.name;
        EXPECT_EQ(launcher_model_can_launch(m.get()), c.can_launch) << c.name;
        if (c.has_callback && c.rom) {
            EXPECT_EQ(s_disc.seen_path, disc) << c.name;
        }
    }

    // Texts of the host's record are cut to the model's fields even when the host
    // left them without a terminator.
    s_disc = FakeDisc{};
    // Of the 26 letters 15 remain, and of the 10 digits 7, each followed by the terminator.
    s_disc.serial = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    s_disc.region = "0123456789";
    MirelLauncherCConfig config = psx_config();
    config.disc_verify = fake_disc_verify;
    auto m = make_model(nullptr, &config, disc.c_str());
    EXPECT_STREQ(m->disc_serial, "ABCDEFGHIJKLMNO");
    EXPECT_STREQ(m->disc_region, "0123456");
    EXPECT_EQ(m->disc_found, 1);

    // A running job blocks launching; the setup wizard closes only when it may.
    config.bios_required = 0;
    m = make_model(nullptr, &config, disc.c_str());
    // Set by hand, with no worker behind it. The disc verdict is 1 and no BIOS is needed, so this
    // flag alone explains the two refusals.
    m->job_running = 1;
    EXPECT_EQ(launcher_model_can_launch(m.get()), 0);
    EXPECT_EQ(launcher_model_can_finish_setup(m.get()), 0);
    m->job_running = 0;
    m->setup_open = 1;
    // An old error must not survive the closing of the wizard.
    launcher_copy_text(m->job_error, "old");
    launcher_model_finish_setup(m.get());
    EXPECT_EQ(m->setup_open, 0);
    EXPECT_STREQ(m->job_error, "");
    // When the setup calls for a build, the wizard stays open until build_done is set, even though
    // the disc is fine.
    m->setup_needs_build = 1;
    EXPECT_EQ(launcher_model_can_finish_setup(m.get()), 0);
    m->build_done = 1;
    EXPECT_EQ(launcher_model_can_finish_setup(m.get()), 1);
    EXPECT_EQ(launcher_model_can_launch(nullptr), 0);
    EXPECT_EQ(launcher_model_can_finish_setup(nullptr), 0);
}

namespace {

struct FakeBios {
    // BiosStatus fills this struct by position, so the order of the fields must not change without
    // changing its table.
    int answer = 1, ok = 1, known = 1;
    std::string message;
    std::string seen_path;
    LauncherModel *seen_model = nullptr;
    int calls = 0;
} s_bios;

// The message is cleared here before the copy, so this fake does not depend on a zeroed record.
// The copy stops at the field's size and may leave no terminator.
int fake_bios_status(const char *path, MirelLauncherCBiosStatus *out, LauncherModel *model) {
    s_bios.calls++;
    s_bios.seen_path = path;
    s_bios.seen_model = model;
    out->ok = s_bios.ok;
    out->known = s_bios.known;
    std::memset(out->message, 0, sizeof out->message);
    std::memcpy(out->message, s_bios.message.data(), std::min(s_bios.message.size(), sizeof out->message));
    return s_bios.answer;
}

}  // namespace

TEST(LauncherMedia, BiosStatus) {
    const std::string dir = test_scratch_dir();
    const std::string bios = dir + "/bios.bin";
    write_text(bios, std::string(64, 'b'));
    const std::string long_message(200, 'm');
    struct Case {
        const char *name;
        int required, callback;
        std::string path;
        FakeBios fake;
        int ok, known;
        std::string message;
    };
    // With a callback, its word decides even when no path is set. If it returns 0, its ok = 1 is
    // ignored and a fixed text is shown. Without one, an existing regular file is enough, and
    // known stays 0. A message is kept even when the BIOS is accepted, and 200 characters are cut
    // to 159.
    const Case cases[] = {
        {"not required", 0, 1, "", {}, 1, 0, ""},
        {"no path, no callback", 1, 0, "", {}, 0, 0, "No BIOS selected."},
        {"file, no callback", 1, 0, bios, {}, 1, 0, ""},
        {"missing file, no callback", 1, 0, dir + "/nope.bin", {}, 0, 0, "BIOS file not found."},
        {"a directory, no callback", 1, 0, dir, {}, 0, 0, "BIOS file not found."},
        {"no path, callback ok", 1, 1, "", {1, 1, 1, "", "", nullptr, 0}, 1, 1, ""},
        {"no path, callback refuses", 1, 1, "", {1, 0, 0, "", "", nullptr, 0}, 0, 0, ""},
        {"no path, callback says why", 1, 1, "", {1, 0, 1, "Pick a BIOS", "", nullptr, 0}, 0, 1, "Pick a BIOS"},
        {"no answer", 1, 1, "", {0, 1, 1, "", "", nullptr, 0}, 0, 0, "BIOS verification failed."},
        {"path, callback ok", 1, 1, bios, {1, 1, 0, "Unknown BIOS", "", nullptr, 0}, 1, 0, "Unknown BIOS"},
        {"path, no answer", 1, 1, bios, {0, 1, 1, "", "", nullptr, 0}, 0, 0, "BIOS verification failed."},
        {"long message", 1, 1, bios, {1, 0, 1, long_message, "", nullptr, 0}, 0, 1, std::string(159, 'm')},
    };
    for (const Case &c : cases) {
        s_bios = c.fake;
        MirelLauncherCConfig config = psx_config();
        config.bios_required = c.required;
        config.bios_status = c.callback ? fake_bios_status : nullptr;
        // The path goes in through the settings because the BIOS is checked while the model is
        // initialized.
        MirelLauncherCSettings s = host_settings();
        launcher_copy_text(s.bios_path, c.path.c_str());
        auto m = make_model(&s, &config);
        EXPECT_EQ(m->bios_ok, c.ok) << c.name;
        EXPECT_EQ(m->bios_known, c.known) << c.name;
        EXPECT_EQ(std::string(m->bios_message), c.message) << c.name;
        if (c.required && c.callback) {
            EXPECT_EQ(s_bios.seen_path, c.path) << c.name;
            // The callback ran inside make_model, but returning the unique_ptr does not move the
            // model itself, so the address is still the same.
            EXPECT_EQ(s_bios.seen_model, m.get()) << c.name;
        }
        EXPECT_EQ(std::string(m->bios_message).find("bundled"), std::string::npos) << c.name;
    }
}

namespace {

struct PersistSeen {
    int calls = 0;
    std::string rom, bios;
    void *user_data = nullptr;
} s_persist;

// The texts are copied so that they can be checked after the call. 42 is an arbitrary mark: seeing
// it again shows that the callback's result is passed on to the caller.
int fake_persist(void *user_data, const char *rom, const char *bios) {
    s_persist.calls++;
    s_persist.user_data = user_data;
    s_persist.rom = rom;
    s_persist.bios = bios;
    return 42;
}

}  // namespace

TEST(LauncherSidecars, ThreePlacesAndRemoval) {
    ScopedWorkDir work;
    const std::string cwd = fs::current_path().string();
    const std::string exe_dir = cwd + "/exe", relaunch_dir = cwd + "/built";
    fs::create_directories(exe_dir);
    fs::create_directories(relaunch_dir);
    ExeDirForTest seam(exe_dir);
    write_text(cwd + "/game.cue", "FILE \"game.bin\" BINARY\n");
    write_text(cwd + "/bios.bin", std::string(64, 'b'));

    s_persist = PersistSeen{};
    int token = 0;
    MirelLauncherCConfig config = psx_config();
    config.persist_paths = fake_persist;
    config.user_data = &token;
    auto m = make_model(nullptr, &config, (cwd + "/game.cue").c_str());
    // The directory of this path is the third place for the sidecars, after the working directory
    // and the executable's directory.
    launcher_copy_text(m->relaunch_exe, (relaunch_dir + "/game.elf").c_str());
    EXPECT_FALSE(fs::exists(cwd + "/rom.cfg")) << "choosing a disc alone writes no sidecar";

    // Setting the BIOS path is what triggers the write, and it covers the disc chosen earlier as
    // well: rom.cfg and disc.cfg get the same disc path.
    EXPECT_EQ(launcher_model_set_bios_path(m.get(), (cwd + "/bios.bin").c_str()), 42);
    EXPECT_EQ(m->bios_ok, 1);
    for (const std::string &dir : {cwd, exe_dir, relaunch_dir}) {
        EXPECT_EQ(read_text(dir + "/rom.cfg"), cwd + "/game.cue\n") << dir;
        EXPECT_EQ(read_text(dir + "/disc.cfg"), cwd + "/game.cue\n") << dir;
        EXPECT_EQ(read_text(dir + "/bios.cfg"), cwd + "/bios.bin\n") << dir;
    }
    EXPECT_EQ(s_persist.calls, 1);
    EXPECT_EQ(s_persist.user_data, &token);
    EXPECT_EQ(s_persist.rom, cwd + "/game.cue");
    EXPECT_EQ(s_persist.bios, cwd + "/bios.bin");

    // No disc and no BIOS required: the sidecars go; a relaunch path without a
    // separator names no third place.
    launcher_model_set_rom(m.get(), nullptr);
    // The BIOS file still exists; dropping the requirement is enough to remove bios.cfg and to
    // hand the callback an empty BIOS path.
    m->bios_required = 0;
    launcher_copy_text(m->relaunch_exe, "game.elf");
    EXPECT_EQ(lm_persist_setup_sidecars(m.get()), 42);
    for (const std::string &dir : {cwd, exe_dir}) {
        EXPECT_FALSE(fs::exists(dir + "/rom.cfg")) << dir;
        EXPECT_FALSE(fs::exists(dir + "/disc.cfg")) << dir;
        EXPECT_FALSE(fs::exists(dir + "/bios.cfg")) << dir;
    }
    EXPECT_TRUE(fs::exists(relaunch_dir + "/rom.cfg")) << "the relaunch directory was not named this time";
    EXPECT_EQ(s_persist.rom, "");
    EXPECT_EQ(s_persist.bios, "");

    // Nothing but the working-directory files for a null model.
    write_text(cwd + "/rom.cfg", "old\n");
    // A null model has no callback to ask, so the result is 0 and the call count stays at 2, but a
    // leftover rom.cfg still goes.
    EXPECT_EQ(lm_persist_setup_sidecars(nullptr), 0);
    EXPECT_FALSE(fs::exists(cwd + "/rom.cfg"));
    EXPECT_EQ(s_persist.calls, 2);
    // No temporary file may stay behind. Searching inside the name also finds one with something
    // after ".tmp".
    for (const std::string name : {"rom.cfg", "disc.cfg", "bios.cfg"})
        for (const auto &entry : fs::directory_iterator(cwd))
            EXPECT_EQ(entry.path().filename().string().find(std::string(name) + ".tmp"), std::string::npos);
}

TEST(LauncherSidecars, DirectoryWriterLimits) {
    ScopedWorkDir work;
    const std::string cwd = fs::current_path().string();
    // A directory whose path makes dir + "/" + "rom.cfg" exactly 1,099 characters.
    std::string dir = cwd;
    // One character is for the separator and 7 are for "rom.cfg", which leaves 1,091 for the
    // directory. "disc.cfg" is one character longer and so makes 1,100.
    const size_t want_dir = LAUNCHER_SIDECAR_PATH_MAX - 1 - 7;
    // Each round adds a separator and k letters, with k at most 200 to stay below the usual
    // 255-byte limit for one name. With 202 left, k = 200 would leave 1, room for a separator but
    // no name; k = 199 leaves 2, which the last round fills with "/d". The working directory must
    // be shorter than want_dir, because rest is unsigned.
    for (size_t rest = want_dir - dir.size(); rest > 0;) {
        size_t k = std::min<size_t>(200, rest - 1);
        if (rest - (k + 1) == 1) k--;  // keep every component at least one character long
        dir += "/" + std::string(k, 'd');
        rest -= k + 1;
    }
    ASSERT_EQ(dir.size(), want_dir);
    fs::create_directories(dir);
    lm_write_sidecar_in_dir(dir.c_str(), "rom.cfg", "/games/a.cue");
    EXPECT_EQ(read_text(dir + "/rom.cfg"), "/games/a.cue\n") << "1,099 characters are written";
    lm_write_sidecar_in_dir(dir.c_str(), "disc.cfg", "/games/a.cue");
    EXPECT_FALSE(fs::exists(dir + "/disc.cfg")) << "1,100 characters are skipped, never cut";
    EXPECT_FALSE(fs::exists(dir + "/disc.cf")) << "never cut";

    lm_write_sidecar_in_dir((cwd + "/").c_str(), "bios.cfg", "/b.bin");
    EXPECT_EQ(read_text(cwd + "/bios.cfg"), "/b.bin\n") << "no doubled separator";
    lm_write_sidecar_in_dir("", "disc.cfg", "/d.cue");
    EXPECT_EQ(read_text(cwd + "/disc.cfg"), "/d.cue\n") << "an empty directory is the working one";
    lm_write_sidecar_in_dir(cwd.c_str(), "", "/d.cue");
    // A refused value leaves the old file as it was, while the empty value below removes it.
    lm_write_sidecar_in_dir(cwd.c_str(), "disc.cfg", "/a\n/b.cue");
    EXPECT_EQ(read_text(cwd + "/disc.cfg"), "/d.cue\n") << "a value with a line break is not written";
    lm_write_sidecar_in_dir(cwd.c_str(), "disc.cfg", "");
    EXPECT_FALSE(fs::exists(cwd + "/disc.cfg"));
}

TEST(LauncherPassword, ReloadAndCommit) {
    const std::string dir = test_scratch_dir();
    const std::string path = dir + "/password.txt";
    // Only the first line is the password, and the carriage return before the line feed is not
    // part of it.
    write_text(path, "SECRET\r\nsecond line\n");
    MirelLauncherCConfig config = psx_config();
    config.password_path = path.c_str();
    auto m = make_model(nullptr, &config);
    EXPECT_STREQ(m->password, "SECRET");

    launcher_model_password_commit(m.get(), "NEW1");
    EXPECT_EQ(read_text(path), "NEW1\n");
    EXPECT_STREQ(m->password, "NEW1");
    // Null is taken as an empty password: the file is kept, with just a line break in it.
    launcher_model_password_commit(m.get(), nullptr);
    EXPECT_EQ(read_text(path), "\n");
    EXPECT_STREQ(m->password, "");

    // There is no line break to stop at, so the model's field sets the limit: 127 characters and
    // the terminator.
    write_text(path, std::string(300, 'p'));
    launcher_model_password_reload(m.get());
    EXPECT_EQ(std::string(m->password), std::string(127, 'p'));

    // The parent directories do not exist and the commit does not create them, so the write fails.
    // The model only holds a pointer to this text, so the string must stay alive while the model
    // uses it.
    const std::string bad = dir + "/no/such/dir/password.txt";
    m->password_path = bad.c_str();
    launcher_model_password_commit(m.get(), "X");
    EXPECT_FALSE(fs::exists(bad));
    EXPECT_EQ(std::string(m->password), std::string(127, 'p')) << "a failed write changes nothing";
    // Unlike a failed commit, a reload from a file that cannot be read clears the password.
    launcher_model_password_reload(m.get());
    EXPECT_STREQ(m->password, "");
}
