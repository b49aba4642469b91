// game.toml's run tables ([localization], [runtime], [video], [audio],
// [controller]): the values they give, every message, and the warm CD routes.
#include <gtest/gtest.h>

#include "config/config_loader.h"
#include "config_fixture.h"

using namespace TolvaneV4;

namespace {

// Each test appends its own run tables to one valid base text, writes the result as game.toml and
// loads it, then looks either at the resulting RuntimeConfig or at the exact text of the
// exception. runtime_of is the path for input that loads; message_of wraps it so that a table of
// cases can pair input with a message, an empty one meaning that the file loads. Every load uses
// the same file name, so a case has to be written and read before the next one starts.
const std::string k_base = k_fixture_game + k_fixture_recompiler;

// Runs the whole game.toml loader and keeps only its runtime part. The base text therefore has to
// stay valid as well: an error in it would throw too and hide the one under test.
RuntimeConfig runtime_of(const fs::path &dir, const std::string &tables) {
    return load_game_config(write_config(dir, "game.toml", k_base + tables)).runtime;
}

// The loaded config is dropped and only the exception text is kept. Callers compare it whole, so
// wording, quotes and the printed value are all fixed by the tests.
std::string message_of(const fs::path &dir, const std::string &tables) {
    return thrown_text([&] { runtime_of(dir, tables); });
}

}  // namespace

TEST(RuntimeBlock, Defaults) {
    const RuntimeConfig r = runtime_of(config_project_dir(), "");
    const RuntimeConfig d;
    // A has_ flag tells a key that was left out from one written with its default value, so
    // without run tables all of these must stay false.
    EXPECT_FALSE(r.has_debug_port || r.has_window_title || r.has_controller || r.has_memcard_dir || r.has_disc_speed ||
                 r.has_instant_max_per_frame || r.has_overlay_autocompile_cmd || r.has_overlay_autocompile_cmd_tcc ||
                 r.has_pad_modes || r.has_deadzone);
    EXPECT_EQ(r.language, "en");
    EXPECT_TRUE(r.bios_hle && r.hle_scheduler && r.antialiasing && r.low_latency_input && r.allow_hybrid);
    EXPECT_EQ(r.supersampling, 1u);
    EXPECT_EQ(r.renderer, 1u);
    EXPECT_EQ(r.vsync, 1);
    // 4 is also the lowest hold the reader accepts; the Messages test refuses 3.
    EXPECT_EQ(r.fmv_skip_no_xa_hold, 4u);
    EXPECT_EQ(r.aspect_num, 4);
    EXPECT_EQ(r.aspect_den, 3);
    EXPECT_TRUE(r.warm_cd_routes.empty());
    // Compared with a default-built RuntimeConfig instead of a number: the point is that an absent
    // key leaves the field as the struct initialises it.
    EXPECT_EQ(r.crt_filter, d.crt_filter);
}

TEST(RuntimeBlock, EveryKey) {
    const fs::path dir = config_project_dir();
    // Some keys compete: three name a language and two set the first pad's mode, so the checks
    // below also fix which one wins. Other values sit on the edge of their range (65535, 4096,
    // 3600, 90, 32767) and show that these limits are inclusive.
    const RuntimeConfig r = runtime_of(dir, R"(
[localization]
language = "ja"
default = "fr"
languages = [{code = "en"}, {label = "No code"}, {code = ""}, {code = "ja", label = "Japanese"}]

[runtime]
language = "de"
debug_port = 65535
window_title = "My Game"
controller = "DualShock"
memcard_dir = "/abs/cards"
disc_speed = "4x"
instant_max_per_frame = 4096
fast_boot = true
bios_hle = false
bios_hle_keep_intro = true
hle_scheduler = false
overlay_cache = true
overlay_capture_history = true
overlay_capture_persist_dir = "captures/history"
turbo_loads = true
turbo_audio_sink = true
idle_skip = true
overlay_autocompile_cmd = "make shards"
overlay_autocompile_cmd_tcc = ""
overlay_backend = "tcc"
overlay_native_block = ["80100000", "0x80200000"]

[video]
supersampling = 4
antialiasing = false
texture_filtering = "bilinear"
renderer = "vulkan"
crt_filter = "trinitron"
auto_skip_fmv = true
fmv_skip_total_table = 4294967297
fmv_skip_movie_id = -1
fmv_skip_end_total = 7
fmv_skip_no_xa = true
fmv_skip_no_xa_hold = 3600
low_latency_input = false
vsync = "adaptive"
frame_interpolation = true
frame_interpolation_fps = 90
aspect_ratio = "21:9"

[audio]
spu_hq = true

[controller]
default_analog = true
p1_mode = "digital"
allow_hybrid = false
lock_mode = true
lock_device = true
deadzone = 32767
legacy_pad_config = true
)");
    // [runtime] language beats both [localization] keys, which ask for "ja" and "fr".
    EXPECT_EQ(r.language, "de");
    // Four entries go in and two come out: one without a code and one with an empty code are
    // skipped without an error. An entry that has only a code takes it as its label, so "en" is
    // labelled "en".
    ASSERT_EQ(r.languages.size(), 2u);
    EXPECT_EQ(r.languages[0].code, "en");
    EXPECT_EQ(r.languages[0].label, "en");
    EXPECT_EQ(r.languages[1].code, "ja");
    EXPECT_EQ(r.languages[1].label, "Japanese");
    EXPECT_TRUE(r.has_debug_port);
    EXPECT_EQ(r.debug_port, 65535);
    EXPECT_TRUE(r.has_window_title);
    EXPECT_EQ(r.window_title, "My Game");
    EXPECT_TRUE(r.has_controller);
    // The controller name is stored in lower case. The conversion comes before the check, which is
    // why the message for "Analog" in the Messages test quotes 'analog'.
    EXPECT_EQ(r.controller, "dualshock");
    EXPECT_TRUE(r.has_memcard_dir);
    EXPECT_EQ(r.memcard_dir, fs::path("/abs/cards"));
    EXPECT_TRUE(r.has_disc_speed);
    EXPECT_EQ(r.disc_speed, "4x");
    EXPECT_EQ(r.instant_max_per_frame, 4096u);
    EXPECT_TRUE(r.fast_boot && !r.bios_hle && r.bios_hle_keep_intro && !r.hle_scheduler && r.overlay_cache &&
                r.overlay_capture_history && r.turbo_loads && r.turbo_audio_sink && r.idle_skip);
    EXPECT_EQ(r.overlay_capture_persist_dir, "captures/history");
    EXPECT_TRUE(r.has_overlay_autocompile_cmd);
    EXPECT_EQ(r.overlay_autocompile_cmd, "make shards");
    EXPECT_FALSE(r.has_overlay_autocompile_cmd_tcc);  // empty text
    EXPECT_EQ(r.overlay_backend, "tcc");
    // The 0x prefix is optional; both spellings are read as hex.
    EXPECT_EQ(r.overlay_native_blocks, (std::vector<u32>{0x80100000u, 0x80200000u}));
    EXPECT_EQ(r.supersampling, 4u);
    EXPECT_FALSE(r.antialiasing);
    // For these three settings the number is the position of the name in the list its error
    // message prints, counted from 0: bilinear is 1 of nearest, bilinear; vulkan is 2 of software,
    // opengl, vulkan; trinitron is 3 of raw, crt, composite, trinitron.
    EXPECT_EQ(r.texture_filtering, 1u);
    EXPECT_EQ(r.renderer, 2u);
    EXPECT_EQ(r.crt_filter, 3u);
    EXPECT_TRUE(r.auto_skip_fmv);
    // 4294967297 is 2^32 + 1, so 1 is left. These ids are narrowed without a range error, unlike
    // keys such as supersampling.
    EXPECT_EQ(r.fmv_skip_total_table, 1u);          // low 32 bits
    EXPECT_EQ(r.fmv_skip_movie_id, 0xFFFFFFFFu);    // unchecked
    EXPECT_EQ(r.fmv_skip_end_total, 7u);
    EXPECT_TRUE(r.fmv_skip_no_xa);
    EXPECT_EQ(r.fmv_skip_no_xa_hold, 3600u);
    EXPECT_FALSE(r.low_latency_input);
    EXPECT_EQ(r.vsync, -1);
    EXPECT_TRUE(r.frame_interpolation);
    EXPECT_EQ(r.frame_interpolation_fps, 90);
    // The ratio is kept as written and not reduced: 21:9 stays 21 and 9, not 7 and 3.
    EXPECT_EQ(r.aspect_num, 21);
    EXPECT_EQ(r.aspect_den, 9);
    EXPECT_TRUE(r.spu_hq);
    EXPECT_TRUE(r.has_pad_modes);
    // default_analog first puts both pads on 1, then p1_mode moves the first pad to 2 and leaves
    // the second alone. "Later" means later in the reader's order, not in the file.
    EXPECT_EQ(r.p1_pad_mode, 2);  // the later key wins
    EXPECT_EQ(r.p2_pad_mode, 1);
    EXPECT_FALSE(r.allow_hybrid);
    EXPECT_TRUE(r.lock_mode && r.lock_device && r.legacy_pad_config);
    EXPECT_TRUE(r.has_deadzone);
    EXPECT_EQ(r.deadzone, 32767u);
}

TEST(RuntimeBlock, LanguageOrderAndPadModes) {
    const fs::path dir = config_project_dir();
    // Within [localization], default beats language, even though the file has both.
    EXPECT_EQ(runtime_of(dir, "[localization]\nlanguage = \"ja\"\ndefault = \"fr\"\n").language, "fr");
    EXPECT_EQ(runtime_of(dir, "[localization]\nlanguages = 5\n").languages.size(), 0u);  // not an array: ignored

    struct Case {
        const char *controller;
        // Expected modes: 1 is analog, 2 is digital, and 0 is what "hybrid" and "dual" give as
        // well as what a pad keeps when no key sets it.
        int p1, p2;
    };
    // The reader applies the keys in a fixed order, whatever their order in the file. In the third
    // case default_mode sets both pads to 1 although p2_analog = false stands below it. In the
    // fourth, p2_mode = "hybrid" stands above default_analog = true and still wins for the second
    // pad, giving 1 and 0.
    const Case cases[] = {
        {"p1_analog = true\ndefault_mode = \"digital\"\n", 2, 2},
        {"default_analog = false\n", 2, 2},
        {"default_mode = \"ANALOG\"\np2_analog = false\n", 1, 1},  // default_mode is read after the analog keys
        {"p2_mode = \"hybrid\"\ndefault_analog = true\n", 1, 0},
        {"p1_mode = \"dual\"\n", 0, 0},
        {"p2_mode = \"analog\"\n", 0, 1},
    };
    for (const Case &c : cases) {
        const RuntimeConfig r = runtime_of(dir, std::string("[controller]\n") + c.controller);
        // The flag is set even where both modes come out as 0, so the modes alone can't tell
        // whether the file chose them.
        EXPECT_TRUE(r.has_pad_modes) << c.controller;
        EXPECT_EQ(r.p1_pad_mode, c.p1) << c.controller;
        EXPECT_EQ(r.p2_pad_mode, c.p2) << c.controller;
    }
    // allow_hybrid limits the choice of modes but names none, so it doesn't raise the flag.
    EXPECT_FALSE(runtime_of(dir, "[controller]\nallow_hybrid = true\n").has_pad_modes);
}

TEST(RuntimeBlock, Messages) {
    const fs::path dir = config_project_dir();
    struct Case {
        const char *tables;
        const char *message;  // "" when the file loads
    };
    // Most numeric keys are tried just outside a limit. For the capture directory, a ".."
    // component is refused even where the path would end inside the project, as captures/../x
    // does, while two dots inside a name (a..b) pass. Unlike controller, the [video] names are
    // case-sensitive and quoted as written, so "Bilinear" fails. 5:4 is 1.25 and narrower than
    // 4:3, whereas 32:9 is the widest ratio still allowed.
    const Case cases[] = {
        {"[runtime]\ndebug_port = -1\n", "[runtime] debug_port out of range (0..65535): -1"},
        {"[runtime]\ndebug_port = 65536\n", "[runtime] debug_port out of range (0..65535): 65536"},
        {"[runtime]\ndebug_port = 0\n", ""},
        {"[runtime]\ncontroller = \"Analog\"\n", "[runtime] controller must be 'digital' or 'dualshock', got 'analog'"},
        {"[runtime]\ninstant_max_per_frame = 0\n", "[runtime] instant_max_per_frame out of range (1..4096): 0"},
        {"[runtime]\ninstant_max_per_frame = 4097\n", "[runtime] instant_max_per_frame out of range (1..4096): 4097"},
        {"[runtime]\noverlay_capture_persist_dir = \"captures/../x\"\n",
         "runtime.overlay_capture_persist_dir must stay inside the project"},
        {"[runtime]\noverlay_capture_persist_dir = \"..\"\n",
         "runtime.overlay_capture_persist_dir must stay inside the project"},
        {"[runtime]\noverlay_capture_persist_dir = \"/var/captures\"\n",
         "runtime.overlay_capture_persist_dir must be project-relative"},
        {"[runtime]\noverlay_capture_persist_dir = \"a..b/c\"\n", ""},
        {"[runtime]\noverlay_native_block = [\"80100000\", \"?\"]\n",
         "config field 'runtime.overlay_native_block': expected hex string, got '?' (stoul)"},
        {"[video]\nsupersampling = 0\n", "[video] supersampling out of range (1..4): 0"},
        {"[video]\nsupersampling = 5\n", "[video] supersampling out of range (1..4): 5"},
        {"[video]\ntexture_filtering = \"Bilinear\"\n",
         "[video] texture_filtering must be \"nearest\" or \"bilinear\": Bilinear"},
        {"[video]\nrenderer = \"OpenGL\"\n", "[video] renderer must be \"software\", \"opengl\" or \"vulkan\": OpenGL"},
        {"[video]\ncrt_filter = \"lcd\"\n", "[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\": lcd"},
        {"[video]\nfmv_skip_no_xa_hold = 3\n", "[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks"},
        {"[video]\nfmv_skip_no_xa_hold = 3601\n", "[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks"},
        {"[video]\nvsync = \"fast\"\n", "[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\": fast"},
        {"[video]\nframe_interpolation_fps = 0\n", ""},
        {"[video]\nframe_interpolation_fps = 89\n", "[video] frame_interpolation_fps must be 0 (display) or >= 90"},
        {"[video]\nframe_interpolation_fps = -1\n", "[video] frame_interpolation_fps must be 0 (display) or >= 90"},
        {"[video]\naspect_ratio = \"5:4\"\n",
         "[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 (e.g. \"4:3\", \"16:9\"): "
         "5:4"},
        {"[video]\naspect_ratio = \"32:9\"\n", ""},
        {"[controller]\ndeadzone = -1\n", "[controller] deadzone out of range (0..32767): -1"},
        {"[controller]\ndeadzone = 32768\n", "[controller] deadzone out of range (0..32767): 32768"},
        // Tables are read in order: [runtime] before [video] before [controller].
        {"[controller]\ndeadzone = -1\n[video]\nsupersampling = 0\n[runtime]\ndebug_port = 70000\n",
         "[runtime] debug_port out of range (0..65535): 70000"},
    };
    for (const Case &c : cases) EXPECT_EQ(message_of(dir, c.tables), c.message) << c.tables;
}

TEST(RuntimeBlock, WarmRoutes) {
    const fs::path dir = config_project_dir();
    const RuntimeConfig r = runtime_of(dir, R"(
[runtime.warm_cd_route]
arm_lba = 100
lbas = [200, 201]

[[runtime.warm_cd_routes]]
arm_lba = 100
lbas = [300]
instant_max_per_frame = 8

[[runtime.warm_cd_routes]]
arm_lba = 2147483647
lbas = [0, 2147483647]
)");
    ASSERT_EQ(r.warm_cd_routes.size(), 3u);  // the single form first
    // The first two routes share arm LBA 100 and are both kept, because their first LBAs, 200 and
    // 300, differ.
    EXPECT_EQ(r.warm_cd_routes[0].arm_lba, 100);
    EXPECT_EQ(r.warm_cd_routes[0].lbas, (std::vector<i32>{200, 201}));
    // 32 is the value for a route without its own instant_max_per_frame.
    EXPECT_EQ(r.warm_cd_routes[0].max_per_frame, 32u);
    EXPECT_EQ(r.warm_cd_routes[1].max_per_frame, 8u);
    EXPECT_EQ(r.warm_cd_routes[2].arm_lba, 2147483647);
}

TEST(RuntimeBlock, WarmRouteMessages) {
    const fs::path dir = config_project_dir();
    // Each of these entries is bad in itself (negative arm LBA, empty list), yet the expected
    // message is about the count: the number of routes is checked before any entry is read.
    std::string seventeen;
    for (int i = 0; i < 17; i++) seventeen += "[[runtime.warm_cd_routes]]\narm_lba = -1\nlbas = []\n";
    // Builds the list 0 to 64, which is 65 entries, one above the limit; the last one closes the
    // bracket.
    std::string lbas65 = "[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = [";
    for (int i = 0; i < 65; i++) lbas65 += std::to_string(i) + (i < 64 ? "," : "]\n");
    const std::string route = "[[runtime.warm_cd_routes]]\narm_lba = 100\nlbas = [200]\n";
    struct Case {
        std::string tables;
        std::string message;
    };
    // Entry numbers count from 0 within the array form only, so a clash with the single route is
    // reported for entry 0. Two routes are duplicates when arm LBA and first LBA both match: [200,
    // 5] clashes with [200], but [201, 200] doesn't. 2147483648 is printed unchanged, so the range
    // test has to come before the value is narrowed to 32 bits.
    const Case cases[] = {
        {seventeen, "[[runtime.warm_cd_routes]] must contain 1..16 routes"},
        {"[runtime]\nwarm_cd_routes = []\n", "[[runtime.warm_cd_routes]] must contain 1..16 routes"},
        {"[runtime]\nwarm_cd_routes = 3\n", "[[runtime.warm_cd_routes]] must contain 1..16 routes"},
        {"[runtime]\nwarm_cd_routes = [1]\n", "[[runtime.warm_cd_routes]] entries must be tables"},
        {lbas65, "[[runtime.warm_cd_routes]] entry 0 lbas must contain 1..64 entries"},
        {"[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = []\n",
         "[[runtime.warm_cd_routes]] entry 0 lbas must contain 1..64 entries"},
        {"[[runtime.warm_cd_routes]]\narm_lba = 1\n", "[[runtime.warm_cd_routes]] entry 0 arm_lba and lbas are required"},
        {"[runtime.warm_cd_route]\nlbas = [1]\n", "[runtime.warm_cd_route] arm_lba and lbas are required"},
        {route + "[[runtime.warm_cd_routes]]\narm_lba = -1\nlbas = [1]\n",
         "[[runtime.warm_cd_routes]] entry 1 arm_lba out of range: -1"},
        {"[[runtime.warm_cd_routes]]\narm_lba = 2147483648\nlbas = [1]\n",
         "[[runtime.warm_cd_routes]] entry 0 arm_lba out of range: 2147483648"},
        {"[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = [1, -5]\n",
         "[[runtime.warm_cd_routes]] entry 0 LBA out of range: -5"},
        {"[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = [1]\ninstant_max_per_frame = 4097\n",
         "[[runtime.warm_cd_routes]] entry 0 instant_max_per_frame out of range (1..4096): 4097"},
        {route + route, "[[runtime.warm_cd_routes]] entry 1 duplicates route arm 100 / first LBA 200"},
        {"[runtime.warm_cd_route]\narm_lba = 100\nlbas = [200, 5]\n" + route,
         "[[runtime.warm_cd_routes]] entry 0 duplicates route arm 100 / first LBA 200"},
        {route + "[[runtime.warm_cd_routes]]\narm_lba = 100\nlbas = [201, 200]\n", ""},
    };
    for (const Case &c : cases) EXPECT_EQ(message_of(dir, c.tables), c.message) << c.tables;
}

TEST(RuntimeBlock, DeprecatedSingleRouteWarns) {
    const fs::path dir = config_project_dir();
    // Capture has to start before the load that prints the warning. The whole of stderr is
    // compared, so an extra line from the loader would fail this test as well.
    testing::internal::CaptureStderr();
    runtime_of(dir, "[runtime.warm_cd_route]\narm_lba = 1\nlbas = [2]\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "tolvane: warning: [runtime.warm_cd_route] is deprecated; use [[runtime.warm_cd_routes]]\n");
}
