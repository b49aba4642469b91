// game.toml: the records it yields, every loader message in the order the checks
// run, layout values taken from a PS-X EXE header, the [program] alias, paths
// against the project root, recompiler patches and the [widescreen] block.
#include <gtest/gtest.h>
#include <toml.hpp>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "config/config_loader.h"
#include "config_fixture.h"

using namespace TolvaneV4;

namespace {

// The fixture strings come from config_fixture.h and are bound by reference, not copied. Each
// fragment ends inside its own table, so a test can append a key straight after it: k_game +
// "players = ..." adds to [game], and k_recompiler + "discovery = ..." adds to [recompiler].
const std::string &k_game = k_fixture_game;
const std::string &k_recompiler = k_fixture_recompiler;

// Built by concatenation at start-up, so both fixture strings must be initialised before it. It
// ends inside [recompiler]; text added after it must open its own table unless the key belongs
// there.
const std::string k_minimal = k_game + k_recompiler;

// Writes the text to dir/game.toml and loads that file. The name is fixed, so a second call in the
// same directory replaces the earlier file, and a test can load many variants one after another.
GameConfig load_text(const fs::path &dir, const std::string &text) {
    return load_game_config(write_config(dir, "game.toml", text));
}

// Returns the text of the exception that loading raises, and an empty string when the file loads.
// The tables below depend on that to mix accepted and rejected files.
std::string load_message(const fs::path &dir, const std::string &text) {
    return thrown_text([&] { load_text(dir, text); });
}

// A PS-X EXE made by the project's tool: the given payload size, load 0x80010000,
// entry 0x80010120. header_edit may change the header (and shorten the file).
fs::path make_exe(const fs::path &dir, const std::string &name, size_t payload,
                  const std::function<void(std::vector<u8> &)> &header_edit = nullptr) {
    // The payload is all zero bytes, since the tests look at header fields and file size and not
    // at code. The raw file stays beside the finished one.
    const fs::path raw = dir / (name + ".raw");
    write_bytes(raw.string(), std::vector<u8>(payload, 0));
    const fs::path exe = dir / name;
    std::string out;
    // The header comes from the project's own tool and not from bytes built here, so the loader is
    // tested against files of the kind the project makes. The tool's output is captured to explain
    // a failure.
    const int rc = run_program({TOLVANE_PYTHON, std::string(TOLVANE_SOURCE_DIR) + "/tools/mkpsxexe.py", "--raw",
                                raw.string(), "--load", "0x80010000", "--entry", "0x80010120", "-o", exe.string()},
                               &out);
    // EXPECT and not ASSERT: the fatal form returns without a value, which does not compile in a
    // function that returns a path. After a failure the caller therefore still runs on.
    EXPECT_EQ(rc, 0) << out;
    if (header_edit) {
        std::ifstream in(exe, std::ios::binary);
        // The parentheses around the first iterator are needed; without them the line would
        // declare a function instead of a vector.
        std::vector<u8> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Closed before the same file is written again below.
        in.close();
        // The callback gets the whole file, so its offsets count from the start of the header, and
        // a resize changes the length of the file written back.
        header_edit(bytes);
        write_bytes(exe.string(), bytes);
    }
    return exe;
}

// Copies four bytes in host order, which matches the little-endian header on a little-endian host.
// The caller must keep offset + 4 within the vector; memcpy puts no alignment demand on the
// offset.
void put_word(std::vector<u8> &bytes, size_t offset, u32 value) { std::memcpy(bytes.data() + offset, &value, 4); }

}  // namespace

// Pins what an optional key gives when it is left out, so a changed default shows up here. The
// values for name, executable, load address and text size come from the fixture.
TEST(GameConfig, MinimalFileAndDefaults) {
    const fs::path dir = config_project_dir();
    const GameConfig c = load_text(dir, k_minimal);
    EXPECT_EQ(c.config_path, dir / "game.toml");
    EXPECT_EQ(c.project_root, dir);
    EXPECT_EQ(c.name, "Test Game");
    // A missing id is no error; it gives an empty string, whereas a missing name throws (see
    // LibraryErrorsPassThrough).
    EXPECT_EQ(c.id, "");
    EXPECT_EQ(c.players, 1);
    EXPECT_EQ(c.exe_path, dir / "GAME.EXE");
    EXPECT_EQ(c.load_address, 0x80010000u);
    EXPECT_EQ(c.text_size, 0x1000u);
    EXPECT_TRUE(c.discs.empty());
    // A separate flag tells whether a CRC was given, so a CRC of 0 needs no special meaning.
    EXPECT_FALSE(c.has_disc_crc);
    EXPECT_EQ(c.seeds_path, dir / "seeds.txt");
    // An absent path stays empty. It is not joined to the project root, which would give a path
    // that looks set.
    EXPECT_EQ(c.bios_thunks_path, fs::path());
    EXPECT_EQ(c.out_dir_path, dir / "generated");
    EXPECT_TRUE(c.strict);
    EXPECT_EQ(c.discovery, "whole-image");
    // With no out_stem key the stem is taken from the executable: "GAME.EXE" without its
    // extension.
    EXPECT_EQ(c.out_stem, "GAME");
    EXPECT_TRUE(c.patches.empty());
    // Zero here means that no vsync query block was given.
    EXPECT_EQ(c.vsync_func, 0u);
    // No [widescreen] at all: the defaults, native_wide and offer included.
    EXPECT_TRUE(c.native_wide);
    EXPECT_TRUE(c.offer);
    EXPECT_FALSE(c.offer_ultrawide);
    EXPECT_EQ(c.cull_screen_w_imms, (std::vector<u32>{320, 321}));
    EXPECT_EQ(c.cull_screen_h_imms, (std::vector<u32>{224, 241}));
    // The default has to pass the loader's own check that ring_cols is a power of two; 64 does.
    EXPECT_EQ(c.bg2d_ring_cols, 64u);
    EXPECT_EQ(c.bg2d_layer_count, 3u);
    EXPECT_EQ(c.bg2d_layer_struct_stride, 84u);
    EXPECT_EQ(c.bg2d_packet_cap, 1000u);
    EXPECT_EQ(c.bg2d_layer_base, 0x800971F8u);
    EXPECT_EQ(c.bg2d_ring_base, 0x800A21B8u);
    EXPECT_EQ(c.bg2d_map_size_addr, 0x800CD338u);
    EXPECT_EQ(c.bg2d_layer_stride_addr, 0x8008EC10u);
    EXPECT_TRUE(c.sprite_tag_funcs.empty());
    // Zero is allowed although it lies outside the 100 to 400 range that other values must keep.
    EXPECT_EQ(c.nw_textured_edge_scale, 0);
    // No run tables: the runtime block's defaults.
    EXPECT_EQ(c.runtime.language, "en");
    EXPECT_EQ(c.runtime.renderer, 1u);
    EXPECT_FALSE(c.runtime.has_debug_port);
}

// Gives keys values that differ from their defaults where it can, so a key that is not read fails
// its check. Hexadecimal texts appear both with and without the 0x prefix; the loader takes
// either.
TEST(GameConfig, EveryKey) {
    const fs::path dir = config_project_dir();
    const GameConfig c = load_text(dir, R"([game]
name = "Full"
id = "SLUS_000.01"
region = "NTSC-U"
players = 4294967298
rom = "bin/MAIN.EXE"
load_address = "0x80010000"
entry_pc = "0x80010200"
text_size = "0x2000"
stack_base = "0"
discs = ["a.cue", "/abs/b.cue"]
disc_crc = "0xDEADBEEF"
disc_sha1 = "ABCdef0123"

[recompiler]
seeds = "/abs/seeds.txt"
bios_thunks = "thunks.txt"
out_dir = "out/gen"
strict = false
discovery = "reachable"
out_stem = "custom"

[[recompiler.patch]]
id = "nop-out"
address = "80010010"
expected = "0C004000"
replacement = "00000000"
note = "skip the check"

[[recompiler.patch]]
id = "second"
address = "80010014"
expected = "1"
replacement = "2"

[data_shards]
funcs = ["80020000", "80020000", "80021000"]

[load_accel.vsync_query]
func = "80030000"
counter_addr = "80030004"
gpustat_ptr_addr = "80030008"
timer1_ptr_addr = "8003000C"
timer1_cache_addr = "80030010"
event_horizon_sites = ["80030020"]
event_horizon_extra_sites = ["80030030", "80030034"]
)");
    EXPECT_EQ(c.id, "SLUS_000.01");
    EXPECT_EQ(c.region, "NTSC-U");
    // 4294967298 is 2^32 + 2, so dropping the upper half leaves 2 and no error is raised.
    EXPECT_EQ(c.players, 2);  // the low 32 bits
    // With no exe key, rom supplies the executable, and its sub-directory is kept.
    EXPECT_EQ(c.exe_path, dir / "bin/MAIN.EXE");
    EXPECT_EQ(c.entry_pc, 0x80010200u);
    // An absent key falls back to the header or to 0x801FFFF0, so the loader must tell absence
    // from zero.
    EXPECT_EQ(c.stack_base, 0u);  // a given 0 stays 0
    // Relative entries are joined to the project root and absolute ones are left alone; the order
    // of the list is kept.
    EXPECT_EQ(c.discs, (std::vector<fs::path>{dir / "a.cue", "/abs/b.cue"}));
    EXPECT_TRUE(c.has_disc_crc);
    EXPECT_EQ(c.disc_crc, 0xDEADBEEFu);
    // The digest is stored in lower case, so "ABCdef0123" comes back as "abcdef0123".
    EXPECT_EQ(c.disc_sha1, "abcdef0123");
    EXPECT_EQ(c.seeds_path, fs::path("/abs/seeds.txt"));
    EXPECT_EQ(c.bios_thunks_path, dir / "thunks.txt");
    EXPECT_EQ(c.out_dir_path, dir / "out/gen");
    EXPECT_FALSE(c.strict);
    EXPECT_EQ(c.discovery, "reachable");
    EXPECT_EQ(c.out_stem, "custom");
    // ASSERT, because the lines below index into the vector and must not run if it is shorter.
    ASSERT_EQ(c.patches.size(), 2u);
    EXPECT_EQ(c.patches[0].id, "nop-out");
    EXPECT_EQ(c.patches[0].address, 0x80010010u);
    EXPECT_EQ(c.patches[0].expected, 0x0C004000u);
    // "00000000" is a legal replacement word; on MIPS it encodes a nop.
    EXPECT_EQ(c.patches[0].replacement, 0u);
    EXPECT_EQ(c.patches[0].note, "skip the check");
    // The note is optional and is empty when left out, unlike expected, whose absence throws.
    EXPECT_EQ(c.patches[1].note, "");
    // The repeated address is kept, in file order. Duplicates are refused for patches but not in
    // this list.
    EXPECT_EQ(c.data_shard_funcs, (std::vector<u32>{0x80020000u, 0x80020000u, 0x80021000u}));
    EXPECT_EQ(c.vsync_func, 0x80030000u);
    EXPECT_EQ(c.vsync_counter_addr, 0x80030004u);
    EXPECT_EQ(c.vsync_gpustat_ptr_addr, 0x80030008u);
    EXPECT_EQ(c.vsync_timer1_ptr_addr, 0x8003000Cu);
    EXPECT_EQ(c.vsync_timer1_cache_addr, 0x80030010u);
    EXPECT_EQ(c.vsync_event_horizon_sites, (std::vector<u32>{0x80030020u}));
    EXPECT_EQ(c.vsync_event_horizon_extra_sites, (std::vector<u32>{0x80030030u, 0x80030034u}));
}

// Each row's file may hold several faults; the message is that of the check that
// runs first.
TEST(GameConfig, MessagesInCheckOrder) {
    const fs::path dir = config_project_dir();
    // The executable named here does not exist, so no header can fill the gaps. There is no
    // [recompiler] table either, which shows that the layout checks run before that block is
    // looked for.
    const std::string no_layout = "[game]\nname = \"x\"\nexe = \"missing.exe\"\n";
    // The text is a whole file, not a fragment. In the message, {} marks the place where with_path
    // puts the path of the config file.
    struct Case {
        const char *what;
        std::string text;
        std::string message;
    };
    // Rows follow the order of the checks, and many carry a later fault as well. For "bad entry
    // before missing text size", load_address parses, entry_pc = "q" fails, and the absent
    // text_size is never reported. The text size "100000000" is 2^32, one past the largest 32-bit
    // value, and gets the same message as unreadable text. For the alias rows, 0xA0010100 and
    // 0x80010100 both lose their top three bits and become 0x00010100. A new check in the loader
    // needs a row at its place in this order.
    const Case cases[] = {
        {"no game table, no recompiler", "[other]\n", "{}: missing [game] (or [program]) block"},
        {"no exe or rom, no recompiler", "[game]\nname = \"x\"\n", "{}: [game] missing 'exe' or 'rom' field"},
        {"no load address and no header, no recompiler", no_layout,
         "game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header"},
        {"bad load address before missing text size", no_layout + "load_address = \"zz\"\n",
         "config field 'game.load_address': expected hex string, got 'zz' (stoul)"},
        {"bad entry before missing text size", no_layout + "load_address = \"80010000\"\nentry_pc = \"q\"\n",
         "config field 'game.entry_pc': expected hex string, got 'q' (stoul)"},
        {"no text size and no header", no_layout + "load_address = \"80010000\"\n",
         "game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header"},
        {"bad text size", no_layout + "load_address = \"80010000\"\ntext_size = \"100000000\"\n",
         "config field 'game.text_size': expected hex string, got '100000000' (stoul)"},
        {"bad stack base", k_game.substr(0, k_game.find("stack_base")) + "stack_base = \"x\"\n" + k_recompiler,
         "config field 'game.stack_base': expected hex string, got 'x' (stoul)"},
        {"bad disc crc before missing recompiler", k_game + "disc_crc = \"none\"\n",
         "config field 'game.disc_crc': expected hex string, got 'none' (stoul)"},
        {"no recompiler", k_game, "{}: missing [recompiler] block"},
        {"no seeds, bad discovery", k_game + "[recompiler]\ndiscovery = \"bad\"\n",
         "{}: [recompiler] missing 'seeds' field"},
        {"discovery differs only in case", k_game + k_recompiler + "discovery = \"Reachable\"\n",
         "{}: [recompiler].discovery must be 'whole-image' or 'reachable'"},
        {"bad discovery before bad patch",
         k_game + k_recompiler + "discovery = \"all\"\n[[recompiler.patch]]\nid = \"\"\naddress = \"1\"\n"
                                 "expected = \"0\"\nreplacement = \"0\"\n",
         "{}: [recompiler].discovery must be 'whole-image' or 'reachable'"},
        {"empty id at an unaligned address",
         k_minimal + "[[recompiler.patch]]\nid = \"\"\naddress = \"80010002\"\nexpected = \"0\"\nreplacement = \"0\"\n",
         "recompiler.patch.id must not be empty"},
        {"unaligned address",
         k_minimal + "[[recompiler.patch]]\nid = \"p1\"\naddress = \"80010002\"\nexpected = \"0\"\nreplacement = \"0\"\n",
         "{}: recompiler patch 'p1' address 0x80010002 is not instruction-aligned"},
        {"bad patch word", k_minimal + "[[recompiler.patch]]\nid = \"p\"\naddress = \"80010000\"\nexpected = \"?\"\n"
                                       "replacement = \"0\"\n",
         "config field 'recompiler.patch.expected': expected hex string, got '?' (stoul)"},
        {"same id, other address",
         k_minimal + "[[recompiler.patch]]\nid = \"p\"\naddress = \"80010000\"\nexpected = \"0\"\nreplacement = \"0\"\n"
                     "[[recompiler.patch]]\nid = \"p\"\naddress = \"80010004\"\nexpected = \"0\"\nreplacement = \"0\"\n",
         "{}: duplicate [[recompiler.patch]] id 'p'"},
        {"same id and same address: the id is reported",
         k_minimal + "[[recompiler.patch]]\nid = \"p\"\naddress = \"80010000\"\nexpected = \"0\"\nreplacement = \"0\"\n"
                     "[[recompiler.patch]]\nid = \"p\"\naddress = \"80010000\"\nexpected = \"0\"\nreplacement = \"0\"\n",
         "{}: duplicate [[recompiler.patch]] id 'p'"},
        {"KSEG0 and KUSEG forms of one site",
         k_minimal + "[[recompiler.patch]]\nid = \"a\"\naddress = \"80010000\"\nexpected = \"0\"\nreplacement = \"0\"\n"
                     "[[recompiler.patch]]\nid = \"b\"\naddress = \"00010000\"\nexpected = \"0\"\nreplacement = \"0\"\n",
         "{}: duplicate [[recompiler.patch]] physical address 0x00010000 (KUSEG/KSEG aliases are one site)"},
        {"KSEG1 and KSEG0 forms of one site, before a bad vsync block",
         k_minimal + "[[recompiler.patch]]\nid = \"a\"\naddress = \"A0010100\"\nexpected = \"0\"\nreplacement = \"0\"\n"
                     "[[recompiler.patch]]\nid = \"b\"\naddress = \"80010100\"\nexpected = \"0\"\nreplacement = \"0\"\n"
                     "[load_accel.vsync_query]\nfunc = \"1\"\n",
         "{}: duplicate [[recompiler.patch]] physical address 0x00010100 (KUSEG/KSEG aliases are one site)"},
        {"bad data shard", k_minimal + "[data_shards]\nfuncs = [\"80010000\", \"nope\"]\n",
         "config field 'data_shards.funcs': expected hex string, got 'nope' (stoul)"},
        {"four of the five vsync keys, before a bad widescreen block",
         k_minimal + "[load_accel.vsync_query]\nfunc = \"1\"\ncounter_addr = \"2\"\ngpustat_ptr_addr = \"3\"\n"
                     "timer1_ptr_addr = \"4\"\n[widescreen]\nnw_textured_edge_scale = 5\n",
         "{}: [load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, and timer1_cache_addr "
         "must be set together"},
        {"bad vsync site", k_minimal + "[load_accel.vsync_query]\nfunc = \"1\"\ncounter_addr = \"2\"\n"
                                       "gpustat_ptr_addr = \"3\"\ntimer1_ptr_addr = \"4\"\ntimer1_cache_addr = \"5\"\n"
                                       "event_horizon_extra_sites = [\"g\"]\n",
         "config field 'load_accel.vsync_query.event_horizon_extra_sites': expected hex string, got 'g' (stoul)"},
        {"bad widescreen before bad runtime block",
         k_minimal + "[widescreen]\nnw_textured_edge_scale = 5\n[video]\nsupersampling = 9\n",
         "{}: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"},
        {"runtime block last", k_minimal + "[video]\nsupersampling = 9\n", "[video] supersampling out of range (1..4): 9"},
    };
    // The cases share one directory and run in turn, each overwriting game.toml.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The whole message is compared, so a fault reported by the wrong check fails even when
        // the load does throw. EXPECT lets the remaining rows run.
        EXPECT_EQ(load_message(dir, c.text), with_path(c.message, dir / "game.toml"));
    }
}

// The loader does not reword these failures: a missing required key surfaces as std::out_of_range
// and a value of the wrong type as toml::type_error. Callers that catch one kind of exception must
// allow for these too.
TEST(GameConfig, LibraryErrorsPassThrough) {
    const fs::path dir = config_project_dir();
    const fs::path file = dir / "game.toml";
    const std::string patch_without_expected =
        k_minimal + "[[recompiler.patch]]\nid = \"p\"\naddress = \"80010000\"\nreplacement = \"0\"\n";
    EXPECT_THROW(load_text(dir, "[game]\nexe = \"a\"\n" + k_recompiler), std::out_of_range);  // no name
    EXPECT_THROW(load_text(dir, patch_without_expected), std::out_of_range);
    EXPECT_THROW(load_text(dir, "[game]\nname = 5\nexe = \"a\"\n" + k_recompiler), toml::type_error);
    EXPECT_THROW(load_text(dir, k_game + "players = \"two\"\n" + k_recompiler), toml::type_error);
    // A bare integer where a hexadecimal text belongs is a type error.
    const std::string bare = k_game.substr(0, k_game.find("load_address")) +
                             "load_address = 0x80010000\ntext_size = \"1000\"\n" + k_recompiler;
    EXPECT_THROW(load_text(dir, bare), toml::type_error);
    // The name cull is expected to be a table, so a number there fails on its type before any key
    // inside it is read.
    EXPECT_THROW(load_text(dir, k_minimal + "[widescreen]\ncull = 3\n"), toml::type_error);

    const std::string syntax = load_message(dir, k_minimal + "broken = \n");
    // A search from position 0 that must return 0 is a starts-with test. Only the loader's prefix
    // is fixed; the rest is the parser's own wording.
    EXPECT_EQ(syntax.rfind("TOML syntax error in " + file.string() + ": ", 0), 0u) << syntax;

    fs::remove(file);
    // Calls the loader directly, because load_text would write the file again.
    EXPECT_EQ(thrown_text([&] { load_game_config(file); }), "game config not found: " + file.string());
    // Something that exists but is not a readable file is reported with its path.
    fs::create_directory(file);
    // This works only after the removal above, since the directory takes the same path as the
    // file. Only the path is looked for, so the rest of the wording is free to change.
    const std::string dir_message = thrown_text([&] { load_game_config(file); });
    EXPECT_NE(dir_message.find(file.string()), std::string::npos) << dir_message;
}

TEST(GameConfig, LayoutFromExeHeader) {
    const fs::path dir = config_project_dir();
    // No layout key at all, so these four values must come from the executable's header.
    const std::string header_only = "[game]\nname = \"x\"\nexe = \"GAME.EXE\"\n" + k_recompiler;

    // A text size one byte over 0x6A000 is rounded up to the next 4 KiB; the stack
    // comes from the word at 0x38 (zero here), not from stack_base at 0x30.
    make_exe(dir, "GAME.EXE", 0x6A001, [](std::vector<u8> &b) {
        // Offset 0x1C holds the text size. It is set to the exact payload size so that the
        // rounding seen below is the loader's work.
        put_word(b, 0x1C, 0x6A001);
        // Makes the file exactly the 2048-byte header plus the payload, so its length agrees with
        // the size just written.
        b.resize(2048 + 0x6A001);
    });
    GameConfig c = load_text(dir, header_only);
    EXPECT_EQ(c.load_address, 0x80010000u);
    EXPECT_EQ(c.entry_pc, 0x80010120u);
    // 0x6A001 + 0xFFF is 0x6B000, which is already on a 4 KiB boundary. Without the odd byte,
    // 0x6A000 would have stayed as it is.
    EXPECT_EQ(c.text_size, 0x6B000u);
    // A zero stack word means none was given, so the default applies and not address 0.
    EXPECT_EQ(c.stack_base, 0x801FFFF0u);

    // A size that is already a multiple of 4 KiB is kept; a stack word in the first
    // 2 MiB is read with the KSEG0 fix-up.
    make_exe(dir, "GAME.EXE", 0x1000, [](std::vector<u8> &b) { put_word(b, 0x38, 0x001FFF00); });
    c = load_text(dir, header_only);
    EXPECT_EQ(c.text_size, 0x1000u);
    // 0x001FFF00 lies below 0x00200000, so the KSEG0 base 0x80000000 is added to it.
    EXPECT_EQ(c.stack_base, 0x801FFF00u);

    // Keys win over the header, each on its own.
    c = load_text(dir, "[game]\nname = \"x\"\nexe = \"GAME.EXE\"\nload_address = \"80020000\"\n" + k_recompiler);
    EXPECT_EQ(c.load_address, 0x80020000u);
    // The entry still comes from the header. It does not move with the new load address, although
    // it now lies below it.
    EXPECT_EQ(c.entry_pc, 0x80010120u);
    EXPECT_EQ(c.text_size, 0x1000u);

    // No header (a missing file): entry falls back to the load address, the stack to
    // its default.
    c = load_text(dir, "[game]\nname = \"x\"\nexe = \"none.exe\"\nload_address = \"80030000\"\ntext_size = \"800\"\n" +
                           k_recompiler);
    // The header would have been the second choice after the key; with neither, the entry is the
    // load address itself.
    EXPECT_EQ(c.entry_pc, 0x80030000u);
    EXPECT_EQ(c.stack_base, 0x801FFFF0u);

    // A file that is not a PS-X EXE gives no header either.
    write_text((dir / "junk.exe").string(), std::string(4096, 'j'));
    // At 4096 bytes the file is long enough to hold a header, so it is the content that rules it
    // out. The load address is reported because it is the first value to be missed.
    EXPECT_EQ(load_message(dir, "[game]\nname = \"x\"\nexe = \"junk.exe\"\n" + k_recompiler),
              "game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header");

    // All four given: the executable is never needed.
    c = load_text(dir, "[game]\nname = \"x\"\nexe = \"none.exe\"\nload_address = \"80010000\"\nentry_pc = \"0\"\n"
                       "text_size = \"1\"\nstack_base = \"2\"\n" +
                           k_recompiler);
    // A given zero is kept and does not trigger the fall back to the load address.
    EXPECT_EQ(c.entry_pc, 0u);
    EXPECT_EQ(c.stack_base, 2u);
}

TEST(GameConfig, ProgramAliasAndExeNames) {
    const fs::path dir = config_project_dir();
    // With load address and text size given, the executables named in this test need not exist.
    const std::string layout = "load_address = \"80010000\"\ntext_size = \"1000\"\n";

    GameConfig c = load_text(dir, "[program]\nname = \"P\"\nrom = \"sub/GAME.BIN\"\n" + layout + k_recompiler);
    EXPECT_EQ(c.name, "P");
    EXPECT_EQ(c.exe_path, dir / "sub/GAME.BIN");
    // The stem drops both the directory and the extension of "sub/GAME.BIN".
    EXPECT_EQ(c.out_stem, "GAME");

    // [game] wins over [program]; exe wins over rom.
    c = load_text(dir, "[program]\nname = \"P\"\nexe = \"p.exe\"\n" + layout + "[game]\nname = \"G\"\nexe = \"g.exe\"\n"
                       "rom = \"r.bin\"\n" + layout + k_recompiler);
    // The [program] table stands first in the file, so the choice depends on the table's name and
    // not on its position.
    EXPECT_EQ(c.name, "G");
    EXPECT_EQ(c.exe_path, dir / "g.exe");
    EXPECT_EQ(c.out_stem, "g");

    // [program] has the same messages as [game].
    EXPECT_EQ(load_message(dir, "[program]\nname = \"P\"\n" + k_recompiler),
              with_path("{}: [game] missing 'exe' or 'rom' field", dir / "game.toml"));

    // An executable value that ends in a separator gives an empty stem.
    c = load_text(dir, "[game]\nname = \"G\"\nexe = \"dir/\"\n" + layout + k_recompiler);
    // In std::filesystem a path with a trailing separator has an empty file name, hence an empty
    // stem. The loader accepts this without an error.
    EXPECT_EQ(c.out_stem, "");
}

TEST(GameConfig, PathsResolveAgainstProjectRoot) {
    const fs::path dir = config_project_dir();
    const fs::path elsewhere = dir / "elsewhere";
    fs::create_directories(elsewhere);
    // The working directory belongs to the whole process. The relative path used below depends on
    // it, so the test stops if the change fails.
    ASSERT_EQ(chdir(elsewhere.c_str()), 0);
    // The file lies in a sub-directory of the project; the root is where ".git" is.
    const fs::path file = write_config(dir, "cfg/game.toml", k_minimal + "[runtime]\nmemcard_dir = \"cards\"\n");
    // Guards the literal used in the next line: it must lead from the working directory to the
    // file just written.
    ASSERT_EQ(fs::relative(file, elsewhere), fs::path("../cfg/game.toml"));
    GameConfig c = load_game_config("../cfg/game.toml");
    // The path is made absolute by joining it to the working directory, and the ".." is kept as
    // written.
    EXPECT_EQ(c.config_path, elsewhere / "../cfg/game.toml");
    // Compared as directories on disk, because the root found by way of ".." may be spelled
    // differently from dir.
    EXPECT_TRUE(fs::equivalent(c.project_root, dir));
    // Normalised before comparing, so that a leftover ".." in the root does not matter. The path
    // itself need not exist.
    EXPECT_EQ(c.exe_path.lexically_normal(), dir / "GAME.EXE");
    EXPECT_EQ(c.runtime.memcard_dir.lexically_normal(), dir / "cards");

    // Without any marker the root is the file's own directory.
    const fs::path lone = test_scratch_dir();
    fs::path deep = lone;
    // Makes eight nested directories, so the file has many parents that could wrongly be taken for
    // the root.
    for (int i = 0; i < 8; i++) deep /= "n";
    fs::create_directories(deep);
    c = load_game_config(write_config(deep, "game.toml", k_minimal));
    EXPECT_EQ(c.project_root, deep);
    EXPECT_EQ(c.seeds_path, deep / "seeds.txt");
}

// The single key disc and the list discs fill the same vector; the list wins when both are there.
TEST(GameConfig, Discs) {
    const fs::path dir = config_project_dir();
    struct Case {
        const char *keys;
        std::vector<fs::path> discs;
    };
    // The third row is the edge case: an empty discs list still overrides disc and gives no discs.
    // What counts is that the key is present, not that it has entries.
    const Case cases[] = {
        {"disc = \"one.cue\"\n", {dir / "one.cue"}},
        {"disc = \"one.cue\"\ndiscs = [\"a.cue\", \"b.cue\"]\n", {dir / "a.cue", dir / "b.cue"}},
        {"disc = \"one.cue\"\ndiscs = []\n", {}},
        {"disc = \"/abs/x.bin\"\n", {"/abs/x.bin"}},
        {"", {}},
    };
    for (const Case &c : cases) {
        // The keys go between the two fragments because they must still fall inside [game].
        const std::string text = k_game + c.keys + k_recompiler;
        EXPECT_EQ(load_text(dir, text).discs, c.discs) << c.keys;
    }
}

TEST(GameConfig, VsyncQueryAllOrNothing) {
    const fs::path dir = config_project_dir();
    // None of the five: the site lists are not read even when present.
    GameConfig c = load_text(dir, k_minimal + "[load_accel.vsync_query]\nevent_horizon_sites = [\"bad\"]\n");
    // The letters of "bad" are all hexadecimal digits, so it would parse as 0xBAD. It is the empty
    // list that shows the sites were skipped, not the lack of an exception. A block with some of
    // the five keys is refused; MessagesInCheckOrder has that case.
    EXPECT_TRUE(c.vsync_event_horizon_sites.empty());
    EXPECT_EQ(c.vsync_func, 0u);
    c = load_text(dir, k_minimal + "[load_accel]\nother = 1\n");
    // A [load_accel] table without the vsync_query part counts as not configured.
    EXPECT_EQ(c.vsync_func, 0u);
}

// Reads back a filled block. Neighbouring site keys have different numbers, so a key stored in the
// wrong field is noticed.
TEST(GameConfig, WidescreenBlock) {
    const fs::path dir = config_project_dir();
    const GameConfig c = load_text(dir, k_minimal + R"(
[widescreen]
sprite_tag_funcs = ["80040000", "80040000"]
sprite_anchor_addr = "80050000"
hud_sprt_squash = true
full_2d = true
gte_game_mode = true
native_wide = false
nw_hud_corners = true
nw_left_hud_packet_lo = "10"
nw_left_hud_packet_hi = "11"
nw_backdrop = true
clear_reveal = true
nw_flat_backdrop = true
nw_phase_backdrop = true
nw_textured_edges = true
nw_textured_edge_scale = 400
nw_full_mirror = true
offer = false
offer_ultrawide = true

[[widescreen.signed_x_bound]]
address = "80060000"
expected = "3C011234"

[[widescreen.signed_x_bound]]
address = "A0060004"
expected = "3C020000"

[widescreen.cull]
bias_sites = ["1"]
range_sites = ["2"]
a1_sites = ["3"]
screen_x_sites = ["4"]
slti_sites = ["5"]
negsub_sites = ["6"]
vxrange_sites = ["7"]
depth_sites = ["8", "9"]
guard_pixels = 256
screen_w_imms = []
screen_h_imms = ["100"]
auto_screen_x = true
auto_backdrop = true

[widescreen.bg2d]
count_site = "1"
startcol_site = "2"
startx_site = "3"
stream_left_site = "4"
stream_right_site = "5"
bufbase_site = "6"
cap_site = "7"
layer_base = "8"
ring_cols = 1
layer_count = 4294967295
layer_struct_stride = 2
packet_cap = 3
init_func = "9"

[widescreen.backdrop]
x_sites = ["A"]
unsquash_funcs = ["B", "C"]

[widescreen.dome]
call_sites = ["D"]
)");
    EXPECT_EQ(c.sprite_tag_funcs, (std::vector<u32>{0x80040000u, 0x80040000u}));
    EXPECT_EQ(c.sprite_anchor_addr, 0x80050000u);
    EXPECT_TRUE(c.hud_sprt_squash && c.full_2d && c.gte_game_mode && c.nw_hud_corners);
    // The default is true, so false here proves that the key was read; the same goes for offer
    // below.
    EXPECT_FALSE(c.native_wide);
    // Quoted numbers are hexadecimal even without a prefix: "10" is 16, not ten.
    EXPECT_EQ(c.nw_left_hud_packet_lo, 0x10u);
    EXPECT_EQ(c.nw_left_hud_packet_hi, 0x11u);
    EXPECT_TRUE(c.nw_backdrop && c.clear_reveal && c.nw_flat_backdrop && c.nw_phase_backdrop && c.nw_textured_edges);
    // 400 is the upper limit and is still accepted; 401 is refused in WidescreenMessages.
    EXPECT_EQ(c.nw_textured_edge_scale, 400);
    EXPECT_TRUE(c.nw_full_mirror);
    EXPECT_FALSE(c.offer);
    EXPECT_TRUE(c.offer_ultrawide);
    ASSERT_EQ(c.signed_x_bounds.size(), 2u);
    EXPECT_EQ(c.signed_x_bounds[1].address, 0xA0060004u);  // kept as written
    // The top six bits of 0x3C020000 are 0x0F, the LUI opcode that the loader demands for this
    // field.
    EXPECT_EQ(c.signed_x_bounds[1].expected, 0x3C020000u);
    EXPECT_EQ(c.cull_bias_sites, (std::vector<u32>{1}));
    EXPECT_EQ(c.cull_range_sites, (std::vector<u32>{2}));
    EXPECT_EQ(c.cull_a1_sites, (std::vector<u32>{3}));
    EXPECT_EQ(c.cull_screen_x_sites, (std::vector<u32>{4}));
    EXPECT_EQ(c.cull_slti_sites, (std::vector<u32>{5}));
    EXPECT_EQ(c.cull_negsub_sites, (std::vector<u32>{6}));
    EXPECT_EQ(c.cull_vxrange_sites, (std::vector<u32>{7}));
    EXPECT_EQ(c.cull_depth_sites, (std::vector<u32>{8, 9}));
    // A plain TOML integer, so decimal, and the largest value allowed. The quoted "100" for
    // screen_h_imms below gives the same 256 by way of hexadecimal.
    EXPECT_EQ(c.cull_guard_pixels, 256);
    EXPECT_TRUE(c.cull_screen_w_imms.empty());  // an empty array replaces the defaults
    EXPECT_EQ(c.cull_screen_h_imms, (std::vector<u32>{0x100}));
    EXPECT_TRUE(c.cull_auto_screen_x && c.cull_auto_backdrop);
    EXPECT_EQ(c.bg2d_count_site, 1u);
    EXPECT_EQ(c.bg2d_cap_site, 7u);
    EXPECT_EQ(c.bg2d_layer_base, 8u);
    EXPECT_EQ(c.bg2d_ring_base, 0x800A21B8u);  // absent: its default
    // One is a power of two, so it is the smallest ring the loader takes.
    EXPECT_EQ(c.bg2d_ring_cols, 1u);
    // 4294967295 is 2^32 - 1, the largest count that fits; one more is an error.
    EXPECT_EQ(c.bg2d_layer_count, 0xFFFFFFFFu);
    EXPECT_EQ(c.bg2d_layer_struct_stride, 2u);
    EXPECT_EQ(c.bg2d_packet_cap, 3u);
    EXPECT_EQ(c.bg2d_init_func, 9u);
    EXPECT_EQ(c.backdrop_x_sites, (std::vector<u32>{0xA}));
    EXPECT_EQ(c.backdrop_unsquash_funcs, (std::vector<u32>{0xB, 0xC}));
    EXPECT_EQ(c.dome_call_sites, (std::vector<u32>{0xD}));
}

// Tries the limits of the [widescreen] checks from both sides, with rows that must load next to
// rows that must fail.
TEST(GameConfig, WidescreenMessages) {
    const fs::path dir = config_project_dir();
    struct Case {
        const char *text;  // appended to [widescreen]
        const char *message;  // "" when the file loads
    };
    // Equal lo and hi count as an empty range, so hi must be greater than lo. The word 24011234
    // has 0x09 in its top six bits, not LUI's 0x0F. Addresses 80060000 and A0060000 are one
    // physical site, and the message shows the second as written. 48 is 32 + 16 and so no power of
    // two; paired with packet_cap = 0, the packet_cap message wins, so that range check runs
    // before the power-of-two check. In ["d0", "x"] the first entry is valid hexadecimal, so the
    // second is named.
    const Case cases[] = {
        {"sprite_tag_funcs = []\n", ""},
        {"sprite_tag_funcs = [\"80040000\"]\n", "{}: [widescreen] sprite_tag_funcs requires sprite_anchor_addr"},
        {"sprite_tag_funcs = [\"80040000\"]\nsprite_anchor_addr = \"0\"\n",
         "{}: [widescreen] sprite_tag_funcs requires sprite_anchor_addr"},
        {"sprite_tag_funcs = [\"zz\"]\n",
         "config field 'widescreen.sprite_tag_funcs': expected hex string, got 'zz' (stoul)"},
        {"nw_left_hud_packet_lo = \"10\"\n",
         "{}: [widescreen] nw_left_hud_packet_lo and nw_left_hud_packet_hi must be set together"},
        {"nw_left_hud_packet_hi = \"10\"\n",
         "{}: [widescreen] nw_left_hud_packet_lo and nw_left_hud_packet_hi must be set together"},
        {"nw_left_hud_packet_lo = \"10\"\nnw_left_hud_packet_hi = \"10\"\n",
         "{}: [widescreen] nw_left_hud_packet range is empty or reversed"},
        {"nw_left_hud_packet_lo = \"11\"\nnw_left_hud_packet_hi = \"10\"\n",
         "{}: [widescreen] nw_left_hud_packet range is empty or reversed"},
        {"nw_textured_edge_scale = 0\n", ""},
        {"nw_textured_edge_scale = 100\n", ""},
        {"nw_textured_edge_scale = 99\n", "{}: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"},
        {"nw_textured_edge_scale = 401\n", "{}: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"},
        {"nw_textured_edge_scale = -5\n", "{}: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"},
        {"[[widescreen.signed_x_bound]]\naddress = \"80060000\"\nexpected = \"24011234\"\n",  // ADDIU
         "{}: [[widescreen.signed_x_bound]] expected must be LUI"},
        {"[[widescreen.signed_x_bound]]\naddress = \"80060000\"\nexpected = \"3C010000\"\n"
         "[[widescreen.signed_x_bound]]\naddress = \"A0060000\"\nexpected = \"3C010000\"\n",
         "{}: duplicate [[widescreen.signed_x_bound]] address 0xA0060000"},
        {"[widescreen.cull]\nguard_pixels = 257\n", "{}: [widescreen.cull] guard_pixels must be in [0, 256]"},
        {"[widescreen.cull]\nguard_pixels = -1\n", "{}: [widescreen.cull] guard_pixels must be in [0, 256]"},
        {"[widescreen.cull]\nbias_sites = [\"1\", \"\"]\n",
         "config field 'widescreen.cull.bias_sites': expected hex string, got '' (stoul)"},
        {"[widescreen.bg2d]\nring_cols = 48\n", "widescreen.bg2d.ring_cols must be a power of two"},
        {"[widescreen.bg2d]\nring_cols = 0\n", "widescreen.bg2d.ring_cols must be a positive 32-bit integer"},
        {"[widescreen.bg2d]\nlayer_count = 4294967296\n",
         "widescreen.bg2d.layer_count must be a positive 32-bit integer"},
        {"[widescreen.bg2d]\nring_cols = 48\npacket_cap = 0\n",
         "widescreen.bg2d.packet_cap must be a positive 32-bit integer"},
        {"[widescreen.bg2d]\ncap_site = \"-\"\n", "config field 'widescreen.bg2d.cap_site': expected hex string, got '-' (stoul)"},
        {"[widescreen.backdrop]\nunsquash_funcs = [\"u\"]\n",
         "config field 'widescreen.backdrop.unsquash_funcs': expected hex string, got 'u' (stoul)"},
        {"[widescreen.dome]\ncall_sites = [\"d0\", \"x\"]\n",
         "config field 'widescreen.dome.call_sites': expected hex string, got 'x' (stoul)"},
        // The signed x-bounds are read before [widescreen.cull].
        {"[[widescreen.signed_x_bound]]\naddress = \"0\"\nexpected = \"0\"\n[widescreen.cull]\nguard_pixels = 999\n",
         "{}: [[widescreen.signed_x_bound]] expected must be LUI"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // For a row that must load, both sides are empty strings. Rows that open a sub-table leave
        // [widescreen] itself empty, which is allowed.
        EXPECT_EQ(load_message(dir, k_minimal + "[widescreen]\n" + c.text), with_path(c.message, dir / "game.toml"));
    }
}
