// The shard loader over temporary caches of test shards, with the real memory
// map holding guest code that matches the manifests or not: the scan and its
// inventory, the ABI sweep and its marker, the codegen-hash warning, BIOS-
// resident preload, every refusal of one library, duplicate pairs, the lazy
// loader's choices, rescans, table limits, warm loading, publication, and the
// check that keeps unsafe files from ever being mapped.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <thread>

#include "core/cpu_state.h"
#include "core/dirty_ram.h"
#include "core/psx_cycles.h"
#include "exec/dispatch.h"
#include "overlay/overlay_loader.h"
#include "overlay/overlay_tables.h"
#include "shard_fixture.h"
#include "support/disc_fixture.h"
#include "support/guest_fixture.h"

using namespace shard_test;

namespace {

std::vector<std::string> s_messages;

void collect(const char *message) { s_messages.push_back(message); }

// Guest code of the test shards' two functions (0x80100000 and 0x80100040),
// 64 bytes each.
constexpr u32 k_fn_a = 0x100000u, k_fn_b = 0x100040u, k_fn_bytes = 0x40;

class ShardCache : public ::testing::Test {
protected:
    fs::path dir, root, canary;

    void SetUp() override {
        test_machine_reset();
        overlay_loader_reset_for_tests();
        s_messages.clear();
        overlay_loader_set_log_observer_for_tests(collect);
        dir = test_scratch_dir();
        chmod(dir.c_str(), 0755);
        root = dir / "cache";
        canary = dir / "canary.txt";
        setenv("TOLVANE_TEST_SHARD_CANARY", canary.c_str(), 1);
        unsetenv("PSX_OVERLAY_CACHE_INVENTORY");
        setenv("PSX_OVERLAY_IMAGE_WARM", "0", 1);
        put_code(k_fn_a, k_fn_bytes / 4, 0x100);
        put_code(k_fn_b, k_fn_bytes / 4, 0x200);
    }

    void TearDown() override {
        overlay_loader_reset_for_tests();
        unsetenv("TOLVANE_TEST_SHARD_CANARY");
        unsetenv("PSX_OVERLAY_IMAGE_WARM");
    }

    void init() { overlay_loader_init(root.c_str(), k_game); }

    // One row of a table: the loader and its messages reset, an empty cache and canary.
    void start_case() {
        overlay_loader_reset_for_tests();
        overlay_loader_set_log_observer_for_tests(collect);
        s_messages.clear();
        fs::remove_all(root);
        write_file(canary, "");
    }

    fs::path gcc() { return codegen_dir(root, "gcc"); }
    fs::path tcc() { return codegen_dir(root, "tcc"); }

    // The manifest of the test shards' two functions as RAM holds them now.
    static std::string both() { return function_lines(k_fn_a, k_fn_bytes) + function_lines(k_fn_b, k_fn_bytes); }

    // Marks a codegen directory clean so that no ABI sweep maps its files.
    static void skip_sweep(const fs::path &cg) { write_file(cg / overlay_abi_marker_name(), ""); }

    std::string canary_text() const { return read_file(canary); }

    // The latest message whole (the last-message buffer keeps 255 bytes of it).
    static std::string last() { return s_messages.empty() ? "" : s_messages.back(); }

    bool logged(const std::string &text) const {
        for (const std::string &m : s_messages)
            if (m == text) return true;
        return false;
    }

    int logged_starting(const std::string &text) const {
        int n = 0;
        for (const std::string &m : s_messages) n += m.rfind(text, 0) == 0;
        return n;
    }

    std::string all_messages() const {
        std::string all;
        for (const std::string &m : s_messages) all += m + "\n";
        return all;
    }
};

std::string canon_of(const fs::path &p) { return fs::canonical(p).string(); }

const ShardCacheEntry *entry_named(const std::string &name) {
    for (int i = 0; i < overlay_loader_cache_count(); i++) {
        const ShardCacheEntry *e = overlay_loader_cache_entry(i);
        if (fs::path(e->path).filename() == name) return e;
    }
    return nullptr;
}

void set_mtime(const fs::path &p, time_t seconds) {
    const timeval times[2] = {{seconds, 0}, {seconds, 0}};
    utimes(p.c_str(), times);
}

}  // namespace

// ---- scan, inventory, sweep, warning, preload ---------------------------------------------

TEST_F(ShardCache, InventoryListsTheIndexedLibraries) {
    put_shard(gcc(), "shard_plain", "00100000_11111111_00000001.so", both());
    const fs::path bios = put_shard(tcc(), "shard_bios", "00001000_22222222_00000002.so",
                                    "F 80001000 0\nR 80001000 40\nF 80001040 0\nR 80001040 40\n");
    mark_resident(bios);
    put_shard(tcc(), "shard_plain", "00100000_33333333.so", both());        // the two-field form is not scanned
    write_file(tcc() / "00100000_44444444_00000004.txt", "not a library");  // nor another suffix
    setenv("PSX_OVERLAY_CACHE_INVENTORY", "1", 1);
    testing::internal::CaptureStderr();
    init();
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out,
              "overlay cache scan: 2 shared library file(s) indexed [arch=linux-x64]\n"
              "  [0] 00100000_11111111_00000001.so (region=0x00100000, functions=2)\n"
              "  [1] 00001000_22222222_00000002.so (region=0x00001000, functions=2, BIOS-resident)\n");
    const ShardCacheEntry *e = overlay_loader_cache_entry(0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->crc, 0x11111111u);
    EXPECT_EQ(e->backend, SHARD_BACKEND_GCC);
    EXPECT_EQ(e->man_valid, 1);
    EXPECT_EQ(e->man_count, 2);
    EXPECT_EQ(std::string(e->path), canon_of(gcc() / "00100000_11111111_00000001.so"));
    EXPECT_EQ(overlay_loader_cache_entry(1)->backend, SHARD_BACKEND_TCC);
    EXPECT_EQ(overlay_loader_lazy_manifest_count(), 4);
    EXPECT_TRUE(overlay_exact_bit(0x80100040u)) << "lazily indexed entries are exact entries";
    EXPECT_STREQ(overlay_loader_arch_abi(), "linux-x64");
}

TEST_F(ShardCache, AbiSweepDropsAStaleLibraryAndMarksACleanDirectory) {
    put_shard(gcc(), "shard_plain", "00100000_11111111_00000001.so", both());
    put_shard(gcc(), "shard_abi15", "00100000_22222222_00000002.so", both());
    put_shard(gcc(), "shard_abi15", "00100000_33333333_00000003.so", "");  // no manifest: never mapped
    const fs::path marker = gcc() / ".abi_00000010.ok";
    init();
    EXPECT_TRUE(logged("abi preflight: rejected 1 stale DLL(s), kept 1 in " + canon_of(gcc()))) << all_messages();
    EXPECT_EQ(overlay_loader_cache_count(), 2);
    EXPECT_EQ(entry_named("00100000_22222222_00000002.so"), nullptr);
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_TRUE(fs::exists(gcc() / "00100000_22222222_00000002.so")) << "nothing in the cache is deleted";
    EXPECT_EQ(canary_text(), "mapped shard_plain\nmapped shard_abi15\n");

    // The sweep runs again at the next start; once the cache is clean it leaves its marker.
    fs::remove(gcc() / "00100000_22222222_00000002.so");
    overlay_loader_reset_for_tests();
    init();
    EXPECT_TRUE(fs::exists(marker));
    EXPECT_EQ(fs::file_size(marker), 0u);
    write_file(canary, "");
    overlay_loader_reset_for_tests();
    init();
    EXPECT_EQ(canary_text(), "") << "a marked directory is not swept";
}

TEST_F(ShardCache, HashMismatchWarningOncePerBackend) {
    gcc();
    tcc();
    put_shard(codegen_dir(root, "gcc", "cg6_00000000"), "shard_plain", "00100000_11111111_00000001.so", "");
    put_shard(codegen_dir(root, "tcc", "cg5_8545e3a3"), "shard_plain", "00100000_11111111_00000001.so", "");
    codegen_dir(root, "tcc", "cg7_empty");
    init();
    EXPECT_EQ(logged_starting("*** OVERLAY CACHE HASH MISMATCH"), 2) << all_messages();
    EXPECT_TRUE(
        logged("*** OVERLAY CACHE HASH MISMATCH: this build reads gcc/cg6_8545e3a3 but shards exist under "
               "gcc/cg6_00000000. The autocompile is writing to a DIFFERENT codegen hash than this runtime "
               "reads -> ALL overlays run INTERPRETED (slow). Fix overlay_autocompile_cmd's "
               "--recompiler/--runtime-include to match THIS build's framework."));
    EXPECT_EQ(logged_starting("*** OVERLAY CACHE HASH MISMATCH: this build reads tcc/cg6_8545e3a3 but shards exist "
                              "under tcc/cg5_8545e3a3."),
              1);
    EXPECT_EQ(canary_text(), "");
    EXPECT_EQ(std::string(overlay_loader_last_msg()), last().substr(0, 255));
}

TEST_F(ShardCache, BiosResidentShardsLoadAtStart) {
    put_code(0x1000, 16, 0x300);
    put_code(0x1040, 16, 0x400);
    for (bool matching : {true, false}) {
        SCOPED_TRACE(matching ? "RAM matches" : "RAM differs");
        overlay_loader_reset_for_tests();
        overlay_loader_set_log_observer_for_tests(collect);
        fs::remove_all(root);
        write_file(canary, "");
        const std::string manifest = function_lines(0x1000, 0x40) + function_lines(0x1040, 0x40);
        const fs::path lib = put_shard(gcc(), "shard_bios", "00001000_22222222_00000002.so", manifest);
        mark_resident(lib);
        put_shard(gcc(), "shard_plain", "00100000_11111111_00000001.so", both());
        skip_sweep(gcc());
        if (!matching) memory_get_ram_ptr()[0x1004] ^= 1;
        init();
        EXPECT_EQ(canary_text(), "mapped shard_bios\ninit shard_bios\n") << "only the resident one is mapped";
        EXPECT_TRUE(logged("preloaded 1 exact-guarded BIOS resident shard(s), 2 candidates")) << all_messages();
        ASSERT_EQ(g_overlay_tables.cand.size(), 2u);
        EXPECT_EQ(overlay_loader_registered_count(), matching ? 2 : 1);
        const i32 first = overlay_entry_index_first(0x1000), second = overlay_entry_index_first(0x80001040u);
        ASSERT_GE(first, 0);
        ASSERT_GE(second, 0);
        const ShardCandidate &a = g_overlay_tables.cand[(size_t)first], &b = g_overlay_tables.cand[(size_t)second];
        EXPECT_EQ(a.entry, 0x1000u);
        EXPECT_EQ(a.state, matching ? SHARD_STATE_VALID : SHARD_STATE_MISMATCH);
        EXPECT_EQ(b.state, SHARD_STATE_VALID);
        EXPECT_EQ(b.range_count, 1);
        EXPECT_EQ(b.range_start[0], 0x1040u);
        EXPECT_EQ(b.range_len[0], 0x40u);
        EXPECT_EQ(b.owner, 0);
        EXPECT_EQ(b.backend, SHARD_BACKEND_GCC);
        EXPECT_EQ(b.next_same_entry, -1);
        EXPECT_TRUE(overlay_exact_bit(0xA0001040u));
        EXPECT_NE(g_overlay_tables.flush[0], nullptr);
        EXPECT_GT(overlay_loader_range_link_count(), 0);
        u32 libraries = 0;
        overlay_loader_get_counters(&libraries, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr);
        EXPECT_EQ(libraries, 1u);
        if (!matching) memory_get_ram_ptr()[0x1004] ^= 1;
    }
}

// ---- loading one library -------------------------------------------------------------------

// Each refusal of a library found by the lazy loader, with its message; the
// file is then marked refused. A matching pair tag loads.
TEST_F(ShardCache, EveryRefusalOfOneLibraryWithItsMessage) {
    struct Case {
        const char *variant;
        std::string manifest;
        std::string message;  // after the library's path ("" when it loads)
        bool prefix_only;
    };
    const std::string both_ = both();
    const std::string pair = "P 1122334455667788\n";
    const Case cases[] = {
        {"shard_abi15", both_,
         "ABI/flavor mismatch in @: dll=0xF runtime=0x10 \xE2\x80\x94 rejecting without pathname deletion", false},
        {"shard_paired", "P 1122334455667789\n" + both_,
         "DLL/manifest pair mismatch in @ -- rejecting without deleting (publication may be in progress)", false},
        {"shard_paired", both_,
         "DLL/manifest pair mismatch in @ -- rejecting without deleting (publication may be in progress)", false},
        {"shard_plain", pair + both_,
         "DLL/manifest pair mismatch in @ -- rejecting without deleting (publication may be in progress)", false},
        {"shard_no_init", both_, "no overlay_init in @", false},
        {"shard_missing_func", both_, "manifest/export mismatch in @: missing func_80100040 -- rejecting whole DLL",
         false},
        {"shard_no_flush", both_, "no ABI-v11 cycle flush export in @", false},
        {"shard_paired", pair + both_, "loaded @ -> 2 candidates (0 no-manifest)", false},
        {"shard_plain", function_lines(k_fn_a, k_fn_bytes), "loaded @ -> 1 candidates (1 no-manifest)", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.variant) + " / " + c.message);
        overlay_loader_reset_for_tests();
        overlay_loader_set_log_observer_for_tests(collect);
        fs::remove_all(root);
        skip_sweep(gcc());
        const fs::path lib = put_shard(gcc(), c.variant, "00100000_11111111_00000001.so", c.manifest);
        init();
        const bool loads = c.message.rfind("loaded", 0) == 0;
        EXPECT_EQ(try_load_region(k_fn_a), loads ? 1 : 0);
        std::string expected = c.message;
        expected.replace(expected.find('@'), 1, canon_of(lib));
        EXPECT_EQ(last(), expected.c_str());
        EXPECT_EQ(overlay_loader_cache_entry(0)->load_refused, loads ? 0 : 1);
        EXPECT_EQ(g_overlay_tables.cand.empty(), !loads);
    }
}

TEST_F(ShardCache, LibrariesWithoutAnExportTableOrNotElfAreRefused) {
    skip_sweep(gcc());
    const fs::path lib = put_shard(gcc(), "shard_plain", "00100000_11111111_00000001.so", both());
    // Section headers pointing past the end of the file: no dynamic symbol table to walk.
    {
        std::fstream f(lib, std::ios::in | std::ios::out | std::ios::binary);
        const u64 far = 0xFFFFFFF0ull;
        f.seekp(0x28);
        f.write(reinterpret_cast<const char *>(&far), 8);
    }
    const fs::path text = gcc() / "00100000_22222222_00000002.so";
    write_file(text, "not an ELF file", 0755);
    write_file(overlay_shard_sibling(text.string(), ".ranges"), both());
    set_mtime(lib, 1000000);
    set_mtime(text, 2000000);
    init();
    EXPECT_EQ(try_load_region(k_fn_a), 0);
    EXPECT_TRUE(logged("no export dir in " + canon_of(lib))) << all_messages();
    EXPECT_TRUE(logged("refusing " + text.string() + ": not an ELF file")) << all_messages();
    EXPECT_EQ(entry_named(lib.filename())->load_refused, 1);
    EXPECT_EQ(entry_named(text.filename()), nullptr) << "never indexed";
}

// A copy cut short (an interrupted copy, a full disk) keeps its headers but
// not the end of its segments: mapping it would fault at start. It is refused
// before anything maps it, and the run goes on with the other shards.
TEST_F(ShardCache, ALibraryCutShortIsRefusedBeforeMapping) {
    const std::string manifest = function_lines(0x1000, 0x40) + function_lines(0x1040, 0x40);
    put_code(0x1000, 16, 0x300);
    put_code(0x1040, 16, 0x400);
    const uintmax_t whole = fs::file_size(shard_library("shard_bios"));
    struct Case {
        const char *what;
        uintmax_t size;
        const char *reason;  // the start of the message after "refusing <path>: "
    };
    const Case cases[] = {
        {"empty", 0, "cut short: no complete ELF header"},
        {"header cut", 40, "cut short: no complete ELF header"},
        {"a fifth", whole / 5, "cut short: a segment lies past the end of the file"},
        {"a third", whole / 3, "cut short: a segment lies past the end of the file"},
        {"half", whole / 2, "cut short: a segment lies past the end of the file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        start_case();
        const fs::path cut = put_shard(gcc(), "shard_bios", "00001000_22222222_00000002.so", manifest);
        mark_resident(cut);
        fs::resize_file(cut, c.size);
        const fs::path good = put_shard(gcc(), "shard_plain", "00100000_11111111_00000001.so", both());
        ::testing::internal::CaptureStderr();
        init();  // the sweep and the resident preload run here
        overlay_loader_rescan();
        const std::string printed = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(logged_starting("refusing " + cut.string() + ": " + c.reason), 2) << all_messages();
        // Seen without the debug server as well, once however often the scan meets it.
        const std::string line = "tolvane: overlay: refusing " + cut.string() + ": " + c.reason;
        const size_t at = printed.find(line);
        EXPECT_NE(at, std::string::npos) << printed;
        EXPECT_EQ(printed.find(line, at + 1), std::string::npos) << printed;
        EXPECT_EQ(entry_named(cut.filename()), nullptr);
        EXPECT_NE(entry_named(good.filename()), nullptr);
        EXPECT_EQ(try_load_region(0x1000), 0) << "its region stays interpreted";
        EXPECT_EQ(try_load_region(k_fn_a), 1) << "the whole library still loads";
        EXPECT_EQ(canary_text().find("shard_bios"), std::string::npos) << "never mapped";
    }
}

TEST_F(ShardCache, DuplicatePairIsAliasedAndRegistersNothing) {
    skip_sweep(gcc());
    const std::string manifest = "P 1122334455667788\n# tolvane overlay provenance hosted-v1\n" + both();
    put_shard(gcc(), "shard_paired", "00100000_11111111_00000001.so", manifest);
    init();
    ASSERT_EQ(try_load_region(k_fn_a), 1);
    ASSERT_EQ(g_overlay_tables.cand.size(), 2u);
    const fs::path second = put_shard(gcc(), "shard_paired", "00100000_11111111_00000002.so", manifest);
    PreparedShard *p = overlay_loader_prepare_published(second.c_str());
    ASSERT_NE(p, nullptr) << last();
    EXPECT_EQ(overlay_loader_commit_published(p), -1);
    EXPECT_EQ(
        last(),
        ("validated duplicate overlay pair in " + canon_of(second) + " -- reusing canonical candidate bundle").c_str());
    EXPECT_EQ(g_overlay_tables.cand.size(), 2u);
    EXPECT_EQ(overlay_loader_pair_aliases(), 1u);
    EXPECT_EQ(g_overlay_tables.lib_count, 1);
    // The aliased path counts as loaded.
    EXPECT_EQ(overlay_loader_commit_published(overlay_loader_prepare_published(second.c_str())), 0);

    // An unknown provenance is never aliased.
    const std::string unknown = "P 1122334455667788\n# tolvane overlay provenance hosted-v2\n" + both();
    const fs::path third = put_shard(gcc(), "shard_paired", "00100000_11111111_00000003.so", unknown);
    const fs::path fourth = put_shard(gcc(), "shard_paired", "00100000_11111111_00000004.so", unknown);
    EXPECT_EQ(overlay_loader_commit_published(overlay_loader_prepare_published(third.c_str())), 2);
    EXPECT_EQ(overlay_loader_commit_published(overlay_loader_prepare_published(fourth.c_str())), 2);
    EXPECT_EQ(overlay_loader_pair_aliases(), 1u);
}

// Two different libraries mapped one after the other each run their own code:
// the second is never handed the first's module through a reused descriptor name.
TEST_F(ShardCache, EachLibraryMapsItsOwnFile) {
    skip_sweep(gcc());
    const fs::path a = put_shard(gcc(), "shard_plain", "00100000_11111111_00000001.so", both());
    const fs::path b =
        put_shard(gcc(), "shard_paired", "00100000_11111111_00000002.so", "P 1122334455667788\n" + both());
    init();
    EXPECT_EQ(overlay_loader_commit_published(overlay_loader_prepare_published(a.c_str())), 2);
    EXPECT_EQ(overlay_loader_commit_published(overlay_loader_prepare_published(b.c_str())), 2);
    EXPECT_EQ(canary_text(), "mapped shard_plain\ninit shard_plain\nmapped shard_paired\ninit shard_paired\n");
    ASSERT_EQ(g_overlay_tables.cand.size(), 4u);
    EXPECT_NE(g_overlay_tables.cand[0].function, g_overlay_tables.cand[2].function);
}

// ---- lazy loading ----------------------------------------------------------------------------

TEST_F(ShardCache, LazyLoaderChoices) {
    const std::string a_only = function_lines(k_fn_a, k_fn_bytes);
    char stale_b[64];
    std::snprintf(stale_b, sizeof stale_b, "F 80100040 DEADBEEF\nR 80100040 40\n");
    struct File {
        const char *backend;
        const char *name;
        std::string manifest;
        time_t mtime;
    };
    struct Case {
        const char *what;
        std::vector<File> files;
        const char *chosen;
        bool dirty_run = false;  // pages 0xFF and 0x100 dirty: the region of 0x100000 starts at 0xFF000
    };
    const Case cases[] = {
        {"gcc over tcc",
         {{"tcc", "00100000_00000001_00000001.so", both(), 3000000},
          {"gcc", "00100000_00000002_00000001.so", both(), 1000000}},
         "00100000_00000002_00000001.so"},
        {"the newer file",
         {{"gcc", "00100000_00000001_00000001.so", both(), 2000000},
          {"gcc", "00100000_00000002_00000001.so", both(), 1000000}},
         "00100000_00000001_00000001.so"},
        {"the greater path when equally new",
         {{"gcc", "00100000_00000001_00000001.so", both(), 1000000},
          {"gcc", "00100000_00000002_00000001.so", both(), 1000000}},
         "00100000_00000002_00000001.so"},
        {"a whole matching library over a newer single entry",
         {{"gcc", "00100000_00000001_00000001.so", a_only + stale_b, 2000000},
          {"gcc", "00100000_00000002_00000001.so", a_only, 1000000}},
         "00100000_00000002_00000001.so"},
        {"a single entry of a higher backend over a whole library",
         {{"gcc", "00100000_00000001_00000001.so", a_only + stale_b, 1000000},
          {"tcc", "00100000_00000002_00000001.so", a_only, 2000000}},
         "00100000_00000001_00000001.so"},
        {"the library of the address's region",
         {{"gcc", "000FF000_00000001_00000001.so", a_only + stale_b, 1000000},
          {"gcc", "00100000_00000002_00000001.so", a_only + stale_b, 2000000}},
         "000FF000_00000001_00000001.so",
         true},
    };
    u32 bitmap[16] = {};
    const u32 clean[16] = {};
    bitmap[0xFF >> 5] |= 1u << (0xFF & 31);
    bitmap[0x100 >> 5] |= 1u << (0x100 & 31);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        overlay_loader_reset_for_tests();
        overlay_loader_set_log_observer_for_tests(collect);
        dirty_ram_set_bitmap_words(c.dirty_run ? bitmap : clean, 16);
        fs::remove_all(root);
        skip_sweep(gcc());
        skip_sweep(tcc());
        for (const File &f : c.files) {
            const fs::path dir_ = codegen_dir(root, f.backend);
            set_mtime(put_shard(dir_, "shard_plain", f.name, f.manifest), f.mtime);
        }
        init();
        ASSERT_EQ(try_load_region(k_fn_a), 1) << all_messages();
        EXPECT_EQ(fs::path(last()).filename().string().substr(0, 29), c.chosen) << last();
    }
    // An address inside a function's range, not its entry, finds it through the page links.
    overlay_loader_reset_for_tests();
    dirty_ram_set_bitmap_words(clean, 16);
    fs::remove_all(root);
    skip_sweep(gcc());
    put_shard(gcc(), "shard_plain", "00100000_00000001_00000001.so", both());
    init();
    EXPECT_EQ(try_load_region(k_fn_a + 8), 1);
    u32 regions[4] = {};
    int count = 0, found = 0;
    overlay_loader_get_status(nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0, regions, 4, &count, nullptr, &found);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(regions[0], 0x100000u);
    EXPECT_EQ(found, 1);
}

TEST_F(ShardCache, NothingLoadsWhileRamDiffers) {
    skip_sweep(gcc());
    put_shard(gcc(), "shard_plain", "00100000_11111111_00000001.so", both());
    memory_get_ram_ptr()[k_fn_a + 4] ^= 0x10;
    init();
    EXPECT_EQ(try_load_region(k_fn_a), 0);
    EXPECT_EQ(overlay_loader_has_cached_crc(0x00100000u, 0x11111111u), 0);
    EXPECT_EQ(canary_text(), "");
    // Put back through the memory map: the watched page's generation moves, so RAM is hashed again.
    psx_write_byte(0x80000000u | (k_fn_a + 4), memory_get_ram_ptr()[k_fn_a + 4] ^ 0x10);
    EXPECT_EQ(overlay_loader_has_cached_crc(0x00100000u, 0x11111111u), 1);
    EXPECT_EQ(overlay_loader_has_cached_crc(0x00100000u, 0x11111112u), 0);
    EXPECT_EQ(try_load_region(k_fn_a), 1);
}

TEST_F(ShardCache, FailedLazyLoadMarksTheFileAndRescanKeepsIt) {
    skip_sweep(gcc());
    const fs::path bad = put_shard(gcc(), "shard_no_flush", "00100000_00000001_00000001.so", both());
    const fs::path good = put_shard(gcc(), "shard_plain", "00100000_00000002_00000001.so", both());
    set_mtime(bad, 2000000);
    set_mtime(good, 1000000);
    init();
    EXPECT_EQ(try_load_region(k_fn_a), 1) << "the next choice loads";
    EXPECT_EQ(entry_named(bad.filename())->load_refused, 1);
    EXPECT_EQ(entry_named(good.filename())->load_refused, 0);
    EXPECT_EQ(overlay_loader_registered_count(), 2);

    put_shard(gcc(), "shard_plain", "00100000_00000003_00000001.so", both());
    const u32 generation = g_overlay_tables.loader_gen;
    overlay_loader_rescan();
    EXPECT_EQ(overlay_loader_cache_count(), 3);
    EXPECT_EQ(entry_named(bad.filename())->load_refused, 1) << "refusals survive a rescan";
    EXPECT_NE(g_overlay_tables.loader_gen, generation);
    EXPECT_EQ(overlay_loader_lazy_manifest_count(), 6);
    EXPECT_TRUE(overlay_exact_bit(0x100000u)) << "registered candidates keep their exact-entry bits";
}

// ---- limits ------------------------------------------------------------------------------------

TEST_F(ShardCache, ShortfallSuppressesALibraryThatDoesNotFit) {
    skip_sweep(gcc());
    const fs::path a =
        put_shard(gcc(), "shard_plain", "00100000_00000001_00000001.so", function_lines(k_fn_a, k_fn_bytes));
    const fs::path b =
        put_shard(gcc(), "shard_paired", "00100000_00000002_00000001.so", "P 1122334455667788\n" + both());
    set_mtime(a, 2000000);
    set_mtime(b, 1000000);
    OverlayLoaderLimits limits{};
    limits.candidates = 2;
    overlay_loader_set_limits_for_tests(limits);
    init();
    ASSERT_EQ(try_load_region(k_fn_a), 1);  // a: one candidate, one slot left
    EXPECT_EQ(try_load_region(k_fn_b), 0);  // b needs two
    EXPECT_EQ(last(), ("*** CANDIDATE TABLE SHORTFALL (32768): suppressing " + canon_of(b) +
                       " (2 manifest candidates, 1 slots remain); native coverage is falling back to the interpreter")
                          .c_str());
    EXPECT_EQ(entry_named(b.filename())->suppressed, 1);
    EXPECT_EQ(overlay_loader_candidate_overflow(), 2u);
    EXPECT_EQ(overlay_loader_has_cached_crc(0x00100000u, 0x00000002u), 0) << "a suppressed library is not offered";

    // A published library that is not in the index is refused whole.
    const fs::path c = put_shard(gcc(), "shard_plain", "00100000_00000003_00000001.so", both());
    EXPECT_EQ(overlay_loader_commit_published(overlay_loader_prepare_published(c.c_str())), 0);
    EXPECT_EQ(last(), ("*** CANDIDATE TABLE SHORTFALL (32768): rejecting complete " + canon_of(c) +
                       " pair (2 manifest candidates); native coverage is falling back to the interpreter")
                          .c_str());
    EXPECT_EQ(overlay_loader_candidate_overflow(), 4u);
}

TEST_F(ShardCache, FullCandidateTableDropsTheWarmLoadsOnce) {
    skip_sweep(gcc());
    put_shard(gcc(), "shard_plain", "00100000_00000001_00000001.so", both());
    put_code(0x10000, 16, 0x500);
    const fs::path warm =
        put_shard(gcc(), "shard_plain", "00010000_00000002_00000001.so", function_lines(0x10000, 0x40));
    setenv("PSX_OVERLAY_IMAGE_WARM", "1", 1);
    overlay_loader_set_warm_delay_for_tests(60 * 60 * 1000);  // queued, never reached
    OverlayLoaderLimits limits{};
    limits.candidates = 2;
    overlay_loader_set_limits_for_tests(limits);
    init();
    const std::string warm_path = canon_of(warm);
    EXPECT_EQ(overlay_loader_warm_state(warm_path.c_str()), 1);
    ASSERT_EQ(try_load_region(k_fn_a), 1);  // the table is now full
    const fs::path late = put_shard(gcc(), "shard_plain", "00100000_00000003_00000001.so", both());
    overlay_loader_rescan();
    EXPECT_EQ(try_load_region(k_fn_b), 0);
    EXPECT_EQ(overlay_loader_warm_state(warm_path.c_str()), 3) << "the queued warm load is cancelled";
    EXPECT_EQ(overlay_loader_candidate_overflow(), 2u) << "the late library's indexed count";
    EXPECT_EQ(entry_named(late.filename())->suppressed, 1);
    EXPECT_EQ(g_overlay_tables.cand.size(), 2u);
}

TEST_F(ShardCache, IndexLimits) {
    skip_sweep(gcc());
    put_shard(gcc(), "shard_plain", "00100000_00000001_00000001.so", both());
    put_shard(gcc(), "shard_plain", "00100000_00000002_00000001.so", function_lines(k_fn_a, k_fn_bytes));
    OverlayLoaderLimits limits{};
    limits.cache_entries = 1;
    limits.lazy_entries = 1;
    overlay_loader_set_limits_for_tests(limits);
    init();
    EXPECT_EQ(overlay_loader_cache_count(), 1);
    EXPECT_TRUE(logged("*** CACHE INDEX FULL (4096): further DLLs in " + gcc().string() +
                       " are being IGNORED \xE2\x80\x94 their regions will run interpreted. Raise CACHE_IDX_CAP."))
        << all_messages();
    EXPECT_EQ(overlay_loader_lazy_manifest_count(), 1);
    EXPECT_EQ(overlay_loader_lazy_manifest_overflow(), 1);

    overlay_loader_reset_for_tests();
    limits = {};
    limits.loaded_paths = 1;
    overlay_loader_set_limits_for_tests(limits);
    init();
    ASSERT_EQ(try_load_region(k_fn_a), 1);
    overlay_loader_set_log_observer_for_tests(collect);
    EXPECT_EQ(try_load_region(k_fn_a), 0);
    EXPECT_EQ(logged_starting("*** LOADED-DLL TABLE FULL (4096): refusing "), 1) << all_messages();
}

// ---- warm loading ------------------------------------------------------------------------------

TEST_F(ShardCache, WarmLoaderMapsAheadAndTheLoadReusesIt) {
    skip_sweep(gcc());
    const fs::path lib = put_shard(gcc(), "shard_plain", "00010000_00000001_00000001.so", both());
    const fs::path bare = put_shard(gcc(), "shard_plain", "00010000_00000002_00000001.so", "");  // nothing to warm
    setenv("PSX_OVERLAY_IMAGE_WARM", "1", 1);
    overlay_loader_set_warm_delay_for_tests(10);
    init();
    const std::string path = canon_of(lib);
    for (int waited = 0; g_overlay_image_warm_pending.load() != 0 && waited < 10000; waited += 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(g_overlay_image_warm_pending.load(), 0);
    EXPECT_EQ(g_overlay_image_warm_loaded.load(), 1);
    EXPECT_EQ(overlay_loader_warm_state(path.c_str()), 2);
    EXPECT_EQ(canary_text(), "mapped shard_plain\n") << "mapped ahead, not yet initialised";

    EXPECT_EQ(overlay_loader_warm_state(canon_of(bare).c_str()), 0);

    ASSERT_EQ(try_load_region(k_fn_a), 1);
    EXPECT_EQ(canary_text(), "mapped shard_plain\ninit shard_plain\n") << "the load reused the warm module";
    EXPECT_EQ(overlay_loader_warm_state(path.c_str()), 0) << "the warm reference is released";
}

TEST_F(ShardCache, WarmLoadingOffQueuesNothing) {
    skip_sweep(gcc());
    put_shard(gcc(), "shard_plain", "00010000_00000001_00000001.so", both());
    for (const char *value : {"0", "no", "N"}) {
        overlay_loader_reset_for_tests();
        setenv("PSX_OVERLAY_IMAGE_WARM", value, 1);
        init();
        EXPECT_EQ(g_overlay_image_warm_pending.load(), 0) << value;
        EXPECT_EQ(overlay_loader_warm_state(canon_of(gcc() / "00010000_00000001_00000001.so").c_str()), 0) << value;
    }
}

// ---- files that are never mapped -----------------------------------------------------------------

TEST_F(ShardCache, UnsafeFilesAreNeverMappedNorIndexed) {
    const fs::path outside = dir / "outside";
    fs::create_directories(outside);
    chmod(outside.c_str(), 0755);
    const fs::path elsewhere = put_shard(outside, "shard_plain", "00100000_00000009_00000001.so", both());
    struct Case {
        const char *what;
        std::string reason;  // the message after "refusing <path>: "
    };
    const Case cases[] = {
        {"symlink", "it is a symbolic link"},
        {"world-writable", "writable by group or others"},
        {"group-writable", "writable by group or others"},
        {"writable directory", "its directory @ is writable by group or others"},
        {"fifo", "not a regular file"},
        {"owned by another user", "owned by uid 4242, not by this user or root"},
        {"directory link leading outside", "it resolves to @, outside the cache root #"},  // names the directory
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        start_case();
        const std::string name = "00100000_00000001_00000001.so";
        fs::path cg = gcc();
        fs::path lib = cg / name;
        std::string at;
        if (c.what == std::string("symlink")) {
            const fs::path store = root / "store";
            fs::create_directories(store);
            chmod(store.c_str(), 0755);
            const fs::path target = put_shard(store, "shard_plain", "00100000_00000002_00000001.so", both());
            fs::create_symlink(target, lib);
            write_file(overlay_shard_sibling(lib.string(), ".ranges"), both());
        } else if (c.what == std::string("world-writable") || c.what == std::string("group-writable")) {
            put_shard(cg, "shard_plain", name, both());
            chmod(lib.c_str(), c.what[0] == 'w' ? 0757 : 0775);
        } else if (c.what == std::string("writable directory")) {
            put_shard(cg, "shard_plain", name, both());
            chmod(cg.c_str(), 0777);
            at = canon_of(cg);
        } else if (c.what == std::string("owned by another user")) {
            put_shard(cg, "shard_plain", name, both());
            if (lchown(lib.c_str(), 4242, 4242) != 0) continue;  // only a privileged run can give a file away
        } else if (c.what == std::string("fifo")) {
            ASSERT_EQ(mkfifo(lib.c_str(), 0644), 0);
            write_file(overlay_shard_sibling(lib.string(), ".ranges"), both());
        } else {
            fs::remove_all(cg);
            fs::create_symlink(outside, cg);
            at = canon_of(outside);
        }
        init();
        EXPECT_EQ(overlay_loader_cache_count(), 0);
        EXPECT_EQ(try_load_region(k_fn_a), 0);
        std::string reason = c.reason;
        if (reason.find('@') != std::string::npos) reason.replace(reason.find('@'), 1, at);
        if (reason.find('#') != std::string::npos) reason.replace(reason.find('#'), 1, canon_of(root));
        const fs::path refused = c.what == std::string("directory link leading outside") ? cg : lib;
        EXPECT_TRUE(logged("refusing " + refused.string() + ": " + reason)) << all_messages();
        // Published directly, the same file is refused as well.
        const fs::path published =
            c.what == std::string("directory link leading outside") ? cg / elsewhere.filename() : lib;
        EXPECT_EQ(overlay_loader_prepare_published(published.c_str()), nullptr);
        EXPECT_FALSE(fs::exists(outside / overlay_abi_marker_name())) << "nothing is written outside the cache";
        EXPECT_EQ(canary_text(), "") << "never mapped";
    }
}

TEST_F(ShardCache, AManifestThatIsAFifoIsNotWaitedOn) {
    skip_sweep(gcc());
    const fs::path lib = put_shard(gcc(), "shard_plain", "00100000_00000001_00000001.so", "");
    ASSERT_EQ(mkfifo(overlay_shard_sibling(lib.string(), ".ranges").c_str(), 0644), 0);
    init();
    EXPECT_EQ(overlay_loader_cache_entry(0)->man_valid, 0);
    EXPECT_EQ(try_load_region(k_fn_a), 0);
}

// ---- publication -----------------------------------------------------------------------------------

TEST_F(ShardCache, PublicationRefusesPathsThatAreNotShardsOfTheCache) {
    skip_sweep(gcc());
    const fs::path outside = dir / "outside";
    fs::create_directories(outside);
    chmod(outside.c_str(), 0755);
    const fs::path stray = put_shard(outside, "shard_plain", "00100000_00000001_00000001.so", both());
    const fs::path two_field = put_shard(gcc(), "shard_plain", "00100000_00000002.so", both());
    init();
    const std::string escaping = (gcc() / "../../../../../outside/00100000_00000001_00000001.so").string();
    struct Case {
        const char *what;
        std::string path;
        std::string message;
    };
    const Case cases[] = {
        {"empty", "", "publication rejected: empty path"},
        {"outside the root", stray.string(),
         "publication rejected: " + canon_of(stray) + " lies outside the cache root " + canon_of(root)},
        {"escaping the root", escaping,
         "publication rejected: " + canon_of(stray) + " lies outside the cache root " + canon_of(root)},
        {"two-field name", two_field.string(),
         "publication rejected: " + canon_of(two_field) + " is not a shard library name"},
        {"missing", (gcc() / "00100000_00000003_00000001.so").string(),
         "publication rejected: " + (gcc() / "00100000_00000003_00000001.so").string() + " does not canonicalize"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(overlay_loader_prepare_published(c.path.c_str()), nullptr) << c.what;
        EXPECT_EQ(last(), c.message.c_str()) << c.what;
    }
    EXPECT_EQ(overlay_loader_prepare_published(nullptr), nullptr);
    EXPECT_EQ(canary_text(), "");

    const fs::path good = put_shard(gcc(), "shard_plain", "00100000_00000004_00000001.so", both());
    PreparedShard *first = overlay_loader_prepare_published(good.c_str());
    PreparedShard *again = overlay_loader_prepare_published(good.c_str());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(overlay_loader_commit_published(first), 2);
    EXPECT_EQ(overlay_loader_commit_published(again), 0) << "a path already loaded";
    overlay_loader_discard_prepared(overlay_loader_prepare_published(good.c_str()));
    EXPECT_EQ(overlay_loader_commit_published(nullptr), 0);

    // A library without a manifest is left to the interpreter.
    const fs::path bare = put_shard(gcc(), "shard_plain", "00100000_00000005_00000001.so", "");
    EXPECT_EQ(overlay_loader_commit_published(overlay_loader_prepare_published(bare.c_str())), 0);
    EXPECT_EQ(last(), ("no/empty manifest " + canon_of(bare) + " \xE2\x80\x94 DLL left to interpreter").c_str());

    u64 total = 0, max = 0, last = 0;
    overlay_loader_get_load_timing(&total, &max, &last);
    EXPECT_GE(total, max);
    EXPECT_GE(max, last);
}

TEST_F(ShardCache, PublicationNeedsACacheRoot) {
    // A root that cannot exist (under a plain file), so that the data-shard
    // store's start-up cannot make it either.
    { std::ofstream(dir / "plain-file") << "x"; }
    const fs::path root = dir / "plain-file" / "no-cache";
    overlay_loader_init(root.c_str(), k_game);
    EXPECT_EQ(overlay_loader_prepare_published((dir / "x.so").c_str()), nullptr);
    EXPECT_EQ(last(), ("publication rejected: cache root " + root.string() + " does not canonicalize").c_str());
    EXPECT_EQ(overlay_loader_cache_count(), 0);
}

TEST_F(ShardCache, OverlongRootLeavesTheLoaderOff) {
    const std::string long_root(600, 'r');
    overlay_loader_init(long_root.c_str(), k_game);
    int active = 1;
    overlay_loader_get_status(&active, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(active, 0);
    EXPECT_EQ(overlay_loader_cache_count(), 0);
}

// ---- the callback table ------------------------------------------------------------------------------

TEST(ShardCallbacks, SlotOrder) {
    struct Slot {
        size_t offset;
        int slot;
    };
    // clang-format off
#define SLOT(field, n) Slot{offsetof(OverlayHostCallbacks, field), n}
    const Slot slots[] = {
        SLOT(overlay_dispatch_call_probed, 0), SLOT(overlay_ci_wrapper, 1),      SLOT(overlay_ci_at_wrapper, 2),
        SLOT(psx_advance_cycles, 3),           SLOT(gte_execute, 4),             SLOT(psx_syscall, 5),
        SLOT(psx_unknown_dispatch, 6),         SLOT(reserved_7, 7),              SLOT(psx_restore_state_escape, 8),
        SLOT(g_psx_call_bail, 9),              SLOT(g_psx_bail_first, 10),       SLOT(g_psx_bail_resolved, 11),
        SLOT(psx_ws_backdrop_x, 12),           SLOT(psx_ws_x_margin, 13),        SLOT(psx_ws_sprite_tag, 14),
        SLOT(psx_ws_backdrop_value, 15),       SLOT(psx_native_bad_entry, 16),   SLOT(psx_cyc_load_word, 17),
        SLOT(psx_cyc_load_half, 18),           SLOT(psx_cyc_load_byte, 19),      SLOT(psx_cyc_lwc2_read, 20),
        SLOT(psx_icache_fetch, 21),            SLOT(psx_muldiv_set, 22),         SLOT(psx_muldiv_stall, 23),
        SLOT(psx_mult_latency_s, 24),          SLOT(psx_mult_latency_u, 25),     SLOT(psx_gte_stall, 26),
        SLOT(psx_gte_read, 27),                SLOT(psx_slice_block, 28),        SLOT(gte_read_data, 29),
        SLOT(gte_read_ctrl, 30),               SLOT(gte_write_data, 31),         SLOT(gte_write_ctrl, 32),
        SLOT(psx_rfe_mark_escape, 33),         SLOT(psx_ws_player_x_bound, 34),  SLOT(gte_precision_store_word, 35),
        SLOT(psx_ws_depth_bound, 36),
    };
#undef SLOT
    // clang-format on
    for (const Slot &s : slots) EXPECT_EQ(s.offset, (size_t)s.slot * sizeof(void *)) << "slot " << s.slot;
}

// A loaded shard function reaches the runtime through its table: the test
// shard's first function charges two cycles and makes an interrupt check.
TEST_F(ShardCache, ShardFunctionsReachTheRuntimeThroughTheTable) {
    skip_sweep(gcc());
    put_shard(gcc(), "shard_plain", "00100000_00000001_00000001.so", both());
    init();
    ASSERT_EQ(try_load_region(k_fn_a), 1);
    const i32 c = overlay_entry_index_first(k_fn_a);
    ASSERT_GE(c, 0);
    CPUState ctx;
    psx_cpu_state_init(&ctx);
    const u64 before = psx_get_cycle_count();
    g_overlay_tables.cand[(size_t)c].function(&ctx);
    EXPECT_EQ(psx_get_cycle_count() - before, 2u);
}

TEST(ShardCallbacks, GuestCallsFromShardCodeRunAsTranslatedCode) {
    test_machine_reset();
    static int phase_seen;
    psx_dispatch_set_interp_for_tests([](CPUState *c, u32, u32 ret) {
        phase_seen = g_exec_phase;
        c->pc = ret;
        return 1;
    });
    CPUState ctx;
    psx_cpu_state_init(&ctx);
    ctx.gpr[29] = 0x801FFF00u;
    g_exec_phase = EXEC_PHASE_NATIVE_OVERLAY;
    overlay_dispatch_call_probed(&ctx, 0x80100000u, 0x80100100u);
    EXPECT_EQ(phase_seen, EXEC_PHASE_TRANSLATED);
    EXPECT_EQ(g_exec_phase, EXEC_PHASE_NATIVE_OVERLAY) << "the caller's phase comes back";
    g_exec_phase = 0;
    psx_dispatch_set_interp_for_tests(nullptr);
}

TEST_F(ShardCache, BadEntryReportsOwnerAndPc) {
    psx_native_bad_entry(nullptr, 0x80100000u, 0x80100010u);
    psx_native_bad_entry(nullptr, 0x80100040u, 0x80100044u);
    u32 owner = 0, pc = 0;
    u64 count = 0;
    overlay_loader_bad_entry_stats(&owner, &pc, &count);
    EXPECT_EQ(owner, 0x80100040u);
    EXPECT_EQ(pc, 0x80100044u);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(g_native_bad_entry, 1);
    overlay_loader_bad_entry_stats(nullptr, nullptr, nullptr);
}
