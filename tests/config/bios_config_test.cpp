// The BIOS configuration file: the record it yields, every message in the order
// the checks run, the TOML library's own errors, and the keys it ignores.
#include <gtest/gtest.h>
#include <toml.hpp>

#include "config/config_loader.h"
#include "config_fixture.h"

using namespace TolvaneV4;

namespace {

// Smallest [program] table the loader accepts: entry_pc is left out because it falls back to the
// load address. The text ends inside the table, so keys appended straight after it, with no header
// of their own, still belong to [program].
const std::string k_program = R"([program]
name = "BIOS"
rom = "bios/SCPH1001.BIN"
load_address = "BFC00000"
text_size = "80000"
)";
// Holds only seeds, the one key [recompiler] must have. It opens its own table, so it can follow
// any other text, and bare keys appended after it land in [recompiler].
const std::string k_recompiler = "[recompiler]\nseeds = \"seeds.txt\"\n";

// Every call in a test writes the same bios.toml, so a result must be taken before the next text
// is loaded. Whatever the loader throws passes through to the caller.
BiosConfig load_text(const fs::path &dir, const std::string &text) {
    return load_bios_config(write_config(dir, "bios.toml", text));
}

}  // namespace

TEST(BiosConfig, FullFileAndDefaults) {
    const fs::path dir = config_project_dir();
    const std::string text = R"([program]
name = "BIOS"
id = "SCPH-1001"
rom = "bios/SCPH1001.BIN"
exe = "ignored.exe"
load_address = "0xBFC00000"
text_size = "80000"

[recompiler]
seeds = "seeds/bios.txt"
strict = false

[[recompiler.bios_vectors]]
ram_addr = "A0"
index_reg = 9
table_rom_addr = "BFC10000"
table_count = 0x1_0000_00C0
table_ram_addr = "200"

[[recompiler.bios_vectors]]
ram_addr = "B0"
index_reg = -1
table_rom_addr = "BFC10400"
table_count = 94

[[recompiler.bios_aliases]]
ram_addr = "0x80000500"
target_key = "BFC00500"

[runtime]
language = "fr"
)";
    const BiosConfig c = load_text(dir, text);
    EXPECT_EQ(c.config_path, dir / "bios.toml");
    // The scratch directory holds a .git marker, so the root search stops there and the relative
    // paths below resolve against it.
    EXPECT_EQ(c.project_root, dir);
    EXPECT_EQ(c.name, "BIOS");
    EXPECT_EQ(c.id, "SCPH-1001");
    EXPECT_EQ(c.rom_path, dir / "bios/SCPH1001.BIN") << "rom before exe";
    EXPECT_EQ(c.load_address, 0xBFC00000u);
    EXPECT_EQ(c.entry_pc, 0xBFC00000u) << "defaults to the load address";
    EXPECT_EQ(c.text_size, 0x80000u);
    EXPECT_EQ(c.seeds_path, dir / "seeds/bios.txt");
    // The text gives no out_dir, so this is the default, placed under the project root.
    EXPECT_EQ(c.out_dir_path, dir / "generated");
    EXPECT_FALSE(c.strict);
    EXPECT_EQ(c.out_stem, "SCPH1001") << "from the last component of the rom text";
    ASSERT_EQ(c.bios_vectors.size(), 2u);
    EXPECT_EQ(c.bios_vectors[0].ram_addr, 0xA0u);
    EXPECT_EQ(c.bios_vectors[0].index_reg, 9u);
    EXPECT_EQ(c.bios_vectors[0].table_rom_addr, 0xBFC10000u);
    // The TOML integer 0x1_0000_00C0 needs 33 bits; narrowing to u32 drops the top one and leaves
    // 0xC0, with no range error.
    EXPECT_EQ(c.bios_vectors[0].table_count, 0xC0u) << "the low 32 bits";
    EXPECT_EQ(c.bios_vectors[0].table_ram_addr, 0x200u);
    // The same narrowing turns -1 into all ones, so a negative register number is not refused
    // here.
    EXPECT_EQ(c.bios_vectors[1].index_reg, 0xFFFFFFFFu);
    EXPECT_EQ(c.bios_vectors[1].table_ram_addr, 0u) << "absent: 0";
    ASSERT_EQ(c.bios_aliases.size(), 1u);
    EXPECT_EQ(c.bios_aliases[0].ram_addr, 0x80000500u);
    EXPECT_EQ(c.bios_aliases[0].target_key, 0xBFC00500u);
    EXPECT_EQ(c.runtime.language, "fr");
}

TEST(BiosConfig, ProgramTableWinsOverGameAndExeStandsInForRom) {
    const fs::path dir = config_project_dir();
    // Both tables are present and each has a name, so the result shows which one was read.
    const BiosConfig both = load_text(dir, k_program + "[game]\nname = \"Other\"\n" + k_recompiler);
    EXPECT_EQ(both.name, "BIOS");
    const std::string game_only = R"([game]
name = "Game table"
exe = "/abs/KERNEL.EXE"
load_address = "80010000"
entry_pc = "80010120"
text_size = "1000"
[recompiler]
seeds = "s.txt"
out_dir = "/out"
out_stem = "kernel_v2"
)";
    const BiosConfig g = load_text(dir, game_only);
    EXPECT_EQ(g.name, "Game table");
    EXPECT_EQ(g.rom_path, fs::path("/abs/KERNEL.EXE")) << "an absolute path is kept";
    // Differs from the load address 80010000, so the value must come from the key and not from the
    // default.
    EXPECT_EQ(g.entry_pc, 0x80010120u);
    EXPECT_EQ(g.out_dir_path, fs::path("/out"));
    EXPECT_EQ(g.out_stem, "kernel_v2");
    // The text has no strict key, so this is the default; the full file above had to turn it off.
    EXPECT_TRUE(g.strict);
}

TEST(BiosConfig, KeysOfGameTomlItDoesNotReadAreIgnored) {
    const fs::path dir = config_project_dir();
    // These lines have no header and follow k_program, so they fall inside [program]. Their values
    // have wrong types or are not hexadecimal, so reading one strictly would make the load throw.
    const std::string extra = R"(region = 7
players = "many"
stack_base = "not hex"
discs = 3
)";
    // The first two keys continue [recompiler], because this text is appended right after
    // k_recompiler; the tables after them are ones the loader skips.
    const std::string more = R"(bios_thunks = 1
discovery = "anything"
[[recompiler.patch]]
id = ""
[widescreen]
cull = 3
[data_shards]
funcs = "x"
)";
    const BiosConfig c = load_text(dir, k_program + extra + k_recompiler + more);
    EXPECT_EQ(c.name, "BIOS");
}

// Most texts stop right after their fault, so later requirements are missing too, and the message
// shows which check ran first. The bad entry_pc case, for example, has neither text_size nor
// [recompiler], yet entry_pc is what gets reported.
TEST(BiosConfig, MessagesInCheckOrder) {
    const fs::path dir = config_project_dir();
    struct Case {
        const char *name;
        std::string text;
        std::string message;  // "{}" is the file's path
    };
    const std::string with_rom = "[program]\nname = \"B\"\nrom = \"b.bin\"\n";
    const std::string layout = with_rom + "load_address = \"BFC00000\"\ntext_size = \"80000\"\n";
    const Case cases[] = {
        {"syntax", "[program\n", "TOML syntax error in {}: "},
        {"no program table", "[other]\nname = \"B\"\n", "{}: missing [program] (or [game]) block"},
        {"no rom or exe", "[program]\nname = \"B\"\n", "{}: [program] missing 'rom' or 'exe' field"},
        {"no rom or exe in [game]", "[game]\nname = \"B\"\n", "{}: [program] missing 'rom' or 'exe' field"},
        {"bad load address", with_rom + "load_address = \"zz\"\n",
         "config field 'program.load_address': expected hex string, got 'zz' (stoul)"},
        {"[game] names its fields program too", "[game]\nname = \"B\"\nexe = \"k\"\nload_address = \"zz\"\n",
         "config field 'program.load_address': expected hex string, got 'zz' (stoul)"},
        {"bad entry", with_rom + "load_address = \"BFC00000\"\nentry_pc = \"q\"\n",
         "config field 'program.entry_pc': expected hex string, got 'q' (stoul)"},
        {"bad text size", with_rom + "load_address = \"BFC00000\"\ntext_size = \"1FFFFFFFF\"\n",
         "config field 'program.text_size': expected hex string, got '1FFFFFFFF' (stoul)"},
        {"no recompiler", layout, "{}: missing [recompiler] block"},
        {"no seeds", layout + "[recompiler]\nout_dir = \"x\"\n", "{}: [recompiler] missing 'seeds' field"},
        {"bad vector address", layout + k_recompiler + "[[recompiler.bios_vectors]]\nram_addr = \"g\"\n",
         "config field 'bios_vectors.ram_addr': expected hex string, got 'g' (stoul)"},
        {"bad vector table address",
         layout + k_recompiler +
             "[[recompiler.bios_vectors]]\nram_addr = \"A0\"\nindex_reg = 9\ntable_rom_addr = \"BFC10000\"\n"
             "table_count = 1\ntable_ram_addr = \"-\"\n",
         "config field 'bios_vectors.table_ram_addr': expected hex string, got '-' (stoul)"},
        {"bad alias key", layout + k_recompiler + "[[recompiler.bios_aliases]]\nram_addr = \"A0\"\ntarget_key = \"\"\n",
         "config field 'bios_aliases.target_key': expected hex string, got '' (stoul)"},
        {"runtime block", layout + k_recompiler + "[runtime]\ndebug_port = 70000\n",
         "[runtime] debug_port out of range (0..65535): 70000"},
    };
    for (const Case &c : cases) {
        // A text that loads without error yields an empty string, which matches none of the
        // expected messages, so the case fails.
        const std::string got = thrown_text([&] { load_text(dir, c.text); });
        const std::string want = with_path(c.message, dir / "bios.toml");
        // The rest of a syntax message is the TOML library's own wording, so only the prefix is
        // compared; rfind with position 0 matches at the start of the text alone.
        if (std::string(c.name) == "syntax")
            EXPECT_EQ(got.rfind(want, 0), 0u) << got;
        else
            EXPECT_EQ(got, want) << c.name;
    }
    // Calls the loader directly, since load_text would create the file.
    EXPECT_EQ(thrown_text([&] { load_bios_config(dir / "absent.toml"); }),
              "config file not found: " + (dir / "absent.toml").string());
}

// A missing required key surfaces as std::out_of_range and a value of the wrong TOML type as
// toml::type_error, neither turned into a loader message.
TEST(BiosConfig, TomlLibraryErrorsPassThrough) {
    const fs::path dir = config_project_dir();
    const std::string layout = k_program + k_recompiler;
    EXPECT_THROW(load_text(dir, "[program]\nrom = \"b\"\n"), std::out_of_range) << "no name";
    EXPECT_THROW(load_text(dir, "[program]\nname = \"B\"\nrom = \"b\"\ntext_size = \"1\"\n" + k_recompiler),
                 std::out_of_range)
        << "no load_address: the library's key-not-found error";
    EXPECT_THROW(load_text(dir, "[program]\nname = \"B\"\nrom = \"b\"\nload_address = \"1\"\n" + k_recompiler),
                 std::out_of_range)
        << "no text_size";
    // load_address is missing as well, which would give std::out_of_range, so the type error shows
    // that rom is read first.
    EXPECT_THROW(load_text(dir, "[program]\nname = \"B\"\nrom = 5\n"), toml::type_error);
    EXPECT_THROW(load_text(dir, layout + "[recompiler.bios_vectors]\nram_addr = \"A0\"\n"), toml::type_error)
        << "a single table, not an array of tables";
    // table_ram_addr is absent too, but it is optional and defaults to 0, so index_reg is the only
    // required key missing.
    EXPECT_THROW(load_text(dir, layout + "[[recompiler.bios_vectors]]\nram_addr = \"A0\"\ntable_rom_addr = "
                                         "\"BFC10000\"\ntable_count = 1\n"),
                 std::out_of_range)
        << "no index_reg";
    // Addresses are written as hexadecimal strings but the register number must be a TOML integer,
    // so a quoted 9 is refused.
    EXPECT_THROW(load_text(dir, layout + "[[recompiler.bios_vectors]]\nram_addr = \"A0\"\nindex_reg = \"9\"\n"
                                         "table_rom_addr = \"BFC10000\"\ntable_count = 1\n"),
                 toml::type_error);
    EXPECT_THROW(load_text(dir, layout + "[[recompiler.bios_aliases]]\nram_addr = \"A0\"\n"), std::out_of_range);
    // An integer does not stand in for a boolean.
    EXPECT_THROW(load_text(dir, k_program + "[recompiler]\nseeds = \"s\"\nstrict = 1\n"), toml::type_error);
}
