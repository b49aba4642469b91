// Text-image guard: the local executable first, then the disc's boot file named
// by the executable path or by SYSTEM.CNF; the registered range is checked
// against guest RAM through the machine core's range test.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "core/dirty_ram.h"
#include "core/memory.h"
#include "frontend/text_guard.h"
#include "generated/psx_generated.h"
#include "support/disc_fixture.h"
#include "support/guest_fixture.h"

namespace fs = std::filesystem;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// An executable file: a 2,048-byte header, then `payload` bytes of a pattern.
std::vector<u8> exe_bytes(u32 payload, u8 seed) {
    std::vector<u8> b(TEXT_GUARD_HEADER_BYTES + payload);
    // The cast keeps the low byte, so the pattern repeats every 256 bytes. Different seeds give
    // different images, which lets a test tell which source was registered.
    for (size_t i = 0; i < b.size(); i++) b[i] = (u8)(i * 7 + seed);
    return b;
}

// Whether guest RAM from phys holding `bytes` matches exactly the registered image.
bool registered_as(u32 phys, const std::vector<u8> &text) {
    // The text is copied into guest RAM first, so the old contents there are lost and the text
    // must fit behind phys.
    std::memcpy(memory_get_ram_ptr() + phys, text.data(), text.size());
    // The second range is four bytes longer. The exact range must pass and the longer one must
    // fail, which proves both the contents and the end of the registered image.
    const PsxGameCodeRange whole{phys, (u32)text.size()}, past{phys, (u32)text.size() + 4};
    return dirty_ram_text_native_ok_ranges(&whole, 1) == 1 && dirty_ram_text_native_ok_ranges(&past, 1) == 0;
}

std::vector<u8> payload_of(const std::vector<u8> &exe) {
    // Only the bytes after the header are loaded as text; the input must be at least a header
    // long.
    return std::vector<u8>(exe.begin() + TEXT_GUARD_HEADER_BYTES, exe.end());
}

// A disc image (plain 2,048-byte sectors) holding the given files (name on disc -> bytes).
fs::path make_disc(const fs::path &dir, const std::vector<std::pair<std::string, std::vector<u8>>> &files) {
    std::vector<std::string> args = {"-o", (dir / "game.iso").string()};
    for (const auto &f : files) {
        // The argument count names each host file. It starts at 2 and grows by two per file,
        // giving host_2, host_4 and so on without collisions.
        const fs::path host = dir / ("host_" + std::to_string(args.size()));
        write_bytes(host.string(), f.second);
        args.push_back("--file");
        args.push_back(f.first + "=" + host.string());
    }
    std::string out;
    // A fatal assertion needs a function returning void, so a failed build is only recorded here
    // and the path is returned anyway.
    EXPECT_TRUE(run_mkdisc(args, &out)) << out;
    return dir / "game.iso";
}

class TextGuardTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The reset comes first so that no image registered by an earlier test is still in force.
        test_machine_reset();
        dir = test_scratch_dir();
    }
    // Arms and returns what the guard wrote.
    std::string arm(const std::string &exe, u32 load, const std::string &disc) {
        CaptureStdout();
        arm_text_image_guard(exe, load, disc);
        return GetCapturedStdout();
    }
    fs::path dir;
};

const std::string k_not_armed =
    "tolvane: WARNING: text image guard NOT armed (no local EXE, no disc boot EXE) \xE2\x80\x94 native text dispatch "
    "will be conservative\n";

}  // namespace

TEST_F(TextGuardTest, LocalExecutableAtItsPhysicalAddress) {
    const std::vector<u8> exe = exe_bytes(0x1800, 1);
    write_bytes((dir / "GAME.EXE").string(), exe);
    // The header is not part of the range: 0x80010000 + 0x1800 = 0x80011800. The guard reports
    // guest addresses, while the RAM check below uses the physical offset 0x10000.
    EXPECT_EQ(arm((dir / "GAME.EXE").string(), 0x80010000u, ""),
              "tolvane: text image guard armed (0x80010000..0x80011800, local EXE)\n");
    EXPECT_TRUE(registered_as(0x10000, payload_of(exe)));
}

TEST_F(TextGuardTest, NeitherSourceOnlyWarns) {
    EXPECT_EQ(arm("", 0x80010000u, ""), k_not_armed);
    EXPECT_EQ(arm((dir / "missing.exe").string(), 0x80010000u, (dir / "missing.cue").string()), k_not_armed);
    EXPECT_FALSE(dirty_ram_text_image_registered());
}

TEST_F(TextGuardTest, ShortOrOversizedLocalFileGivesWayToTheDisc) {
    const std::vector<u8> on_disc = exe_bytes(0x1000, 9);
    const fs::path disc = make_disc(dir, {{"GAME.EXE", on_disc}});
    struct Row {
        const char *name;
        size_t size;
    };
    // One file has a header but no text, the other is one byte over the largest accepted text
    // size.
    for (const Row &r : {Row{"header_only", TEXT_GUARD_HEADER_BYTES},
                         Row{"too_big", (size_t)TEXT_GUARD_HEADER_BYTES + TEXT_GUARD_MAX_TEXT + 1}}) {
        // Both local files are called GAME.EXE, in separate directories, because the guard looks
        // on the disc for the same file name.
        const fs::path local = dir / r.name / "GAME.EXE";
        fs::create_directories(local.parent_path());
        write_bytes(local.string(), std::vector<u8>(r.size, 0xAB));
        EXPECT_EQ(arm(local.string(), 0x80010000u, disc.string()),
                  "tolvane: text image guard armed (0x80010000..0x80011000, disc GAME.EXE)\n")
            << r.name;
    }
    // The local files are filled with 0xAB, so a match with the seed 9 pattern shows that the
    // disc's text was registered.
    EXPECT_TRUE(registered_as(0x10000, payload_of(on_disc)));
}

TEST_F(TextGuardTest, DiscFileNamedLikeTheMissingLocalOneNeedsNoSystemCnf) {
    const std::vector<u8> on_disc = exe_bytes(0x800, 3);
    const fs::path disc =
        make_disc(dir, {{"MAIN.EXE", on_disc}, {"SYSTEM.CNF", {'B', 'O', 'O', 'T', '=', 'x', '\n'}}});
    // The boot line names x, which is not on the disc, so success can only come from the file name
    // in the path. Backslashes therefore count as separators.
    EXPECT_EQ(arm("C:\\game\\MAIN.EXE", 0x80010000u, disc.string()),
              "tolvane: text image guard armed (0x80010000..0x80010800, disc MAIN.EXE)\n");
    EXPECT_TRUE(registered_as(0x10000, payload_of(on_disc)));
}

TEST_F(TextGuardTest, SystemCnfBootLineNamesTheFile) {
    struct Row {
        const char *cnf;
        const char *armed;  // null: not armed
    };
    // The device name matches in any case, the backslash after it is optional, and the version
    // suffix is dropped. The host: row fails although the disc holds that file, so the device
    // itself is checked.
    const Row rows[] = {
        {"BOOT = cdrom:\\SLUS_000.01;1\r\nTCB = 4\r\n", "SLUS_000.01"},
        {"BOOT=CDROM:SLUS_000.01;1\n", "SLUS_000.01"},
        {"BOOT = CdRom:\\\\GAME\\SLUS_000.01;1\n", "SLUS_000.01"},  // the last component, at the top level
        {"BOOT = cdrom:\\OTHER.EXE;1\n", nullptr},
        {"BOOT = host:\\SLUS_000.01;1\n", nullptr},
    };
    for (const Row &r : rows) {
        // r refers to an element of the array, so the subtraction gives its index and each row
        // gets its own directory.
        const fs::path sub = dir / std::to_string(&r - rows);
        fs::create_directories(sub);
        const std::string cnf = r.cnf;
        const fs::path disc = make_disc(
            sub, {{"SLUS_000.01", exe_bytes(0x400, 5)}, {"SYSTEM.CNF", std::vector<u8>(cnf.begin(), cnf.end())}});
        // The empty executable path rules out both the local file and a lookup by its name,
        // leaving only SYSTEM.CNF.
        const std::string said = arm("", 0x80010000u, disc.string());
        const std::string want = r.armed ? std::string("tolvane: text image guard armed (0x80010000..0x80010400, "
                                                       "disc ") + r.armed + ")\n"
                                         : k_not_armed;
        EXPECT_EQ(said, want) << r.cnf;
    }
}

TEST_F(TextGuardTest, OversizedDiscFileIsNotRead) {
    // The payload is four bytes over the limit. The file is found by name, yet the result is the
    // same warning as when no source exists.
    const fs::path disc = make_disc(dir, {{"BIG.EXE", exe_bytes(TEXT_GUARD_MAX_TEXT + 4, 1)}});
    EXPECT_EQ(arm("BIG.EXE", 0x80010000u, disc.string()), k_not_armed);
}
