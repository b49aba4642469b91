// The settings rows' operations and labels, as tables: each row sets a start
// value, runs one operation and reads one field or label.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "launcher/launcher_settings_ops.h"
#include "launcher_fixture.h"

using namespace launcher_test;

namespace {

// Runs the launcher model's settings operations and label functions from tables and compares each
// outcome with a fixed number or text. A row's setup step writes fields of a new model built by
// this helper, one operation or label function is called on it, and the result is read back, so
// those rows share no model and can stand in any order. The view mode table repeats one operation
// on a row's model, and the last test keeps a single model through its whole body, so there the
// order of the calls matters.
std::unique_ptr<LauncherModel> psx_model() {
    MirelLauncherCConfig config = psx_config();
    MirelLauncherCSettings s = host_settings();
    // Both arguments are locals that end with this function, so the returned model must not depend
    // on their addresses once the call is over.
    return make_model(&s, &config);
}

using Step = std::function<void(LauncherModel &)>;
using Read = std::function<int(const LauncherModel &)>;

}  // namespace

// Checks one operation per row. Several rows start from a value outside the choices, such as -3 or
// 9, and the expected number then fixes what that value counts as before the step is taken.
TEST(LauncherSettingsOps, CyclesAndToggles) {
    // setup and op take the model by mutable reference, while field takes it as const, so reading
    // the result cannot change it. The generic lambdas in the table get their parameter type when
    // they are converted to these function types.
    struct Case {
        const char *name;
        Step setup, op;
        Read field;
        int expected;
    };
    auto scale = [](const LauncherModel &m) { return m.settings.window_scale; };
    auto freq = [](const LauncherModel &m) { return m.settings.audio_rate; };
    auto fps = [](const LauncherModel &m) { return m.settings.interp_fps; };
    auto ss = [](const LauncherModel &m) { return m.settings.supersampling; };
    auto aa = [](const LauncherModel &m) { return m.settings.antialiasing; };
    auto fs = [](const LauncherModel &m) { return m.settings.fullscreen; };
    auto width = [](const LauncherModel &m) { return m.settings.window_width; };
    // Packs both entries into one number so that a row can check that they move together: 50 and
    // 50 read as 5050, 5 and 5 as 505. The setup steps write entry 0 alone, so the operation has
    // to bring entry 1 to the same value.
    auto dz = [](const LauncherModel &m) { return m.settings.deadzone_pct[0] * 100 + m.settings.deadzone_pct[1]; };
    auto aspect = [](const LauncherModel &m) { return m.settings.aspect; };
    auto vol = [](const LauncherModel &m) { return m.settings.volume; };
    auto kind = [](const LauncherModel &m) { return m.settings.screen_kind; };
    auto renderer = [](const LauncherModel &m) { return m.settings.renderer; };
    auto layout = [](const LauncherModel &m) { return m.settings.display_layout; };
    auto lang = [](const LauncherModel &m) { return m.settings.language; };
    // Linear is the tens digit and sharp the ones digit: 10 is linear, 1 is sharp, 0 is nearest.
    // If both flags were left on, the result would be 11, which no row accepts.
    auto filters = [](const LauncherModel &m) { return m.settings.linear_filter * 10 + m.settings.sharp_filter; };
    // These arrays are static because the setup lambdas have no captures. A lambda can name a
    // static local without capturing it, but an automatic array used as a pointer would have to be
    // captured.
    static const char *const k_two[] = {"A", "B"};
    static const char *const k_three[] = {"A", "B", "C"};
    // 5 goes to 6 and 6 wraps to 1. A start of 0 or -3 also gives 1, so a value below the range
    // lands on the first choice instead of counting as 1 and moving on to 2.
    auto cycle_scale = [](LauncherModel &m) { launcher_model_cycle_scale(&m); };
    // The choices do not run in numeric order: 32000 goes to 44100, while 48000 goes to 32040 and
    // 32040 goes to 32000. A start of 22050 gives 32000.
    auto cycle_freq = [](LauncherModel &m) { launcher_model_cycle_freq(&m); };
    // 144 goes to 165 and 240 wraps to 0, which the label table shows as the display's own refresh
    // rate. A start of 100 gives 90, so it is not rounded up to the next higher rate.
    auto cycle_fps = [](LauncherModel &m) { launcher_model_cycle_interp_fps(&m); };
    // Unlike the window scale, a start of 0 counts as 1 here and moves on to 2. At the other end 9
    // counts as 4, so it wraps to 1 just as 4 does.
    auto cycle_ss = [](LauncherModel &m) { launcher_model_cycle_supersampling(&m); };
    // 4 goes to 8 and 8 wraps to 0. A start of 3 also gives 0, so from a sample count that is not
    // a choice the step turns the setting off.
    auto cycle_aa = [](LauncherModel &m) { launcher_model_cycle_aa(&m); };
    // A negative mode counts as 0 and moves to 1, while 7 acts like the last mode, 2, and wraps to
    // 0. The separate toggle operation also takes mode 2 to 0.
    auto cycle_fs = [](LauncherModel &m) { launcher_model_cycle_fullscreen(&m); };
    auto cycle_width = [](LauncherModel &m) { launcher_model_cycle_window_size(&m); };
    // The step is 5 and the top is 50: 48 stops at 50 instead of reaching 53. From 50 or anything
    // above it, such as 73, the value wraps to 0. A start of -5 counts as 0 and so gives 5.
    auto cycle_dz = [](LauncherModel &m) { launcher_model_cycle_deadzone_pct(&m); };
    // Bit n of aspect_mask offers aspect n. With mask 5, bits 0 and 2 are set, so 0 skips over 1
    // to 2, and 2 wraps to 0. With mask 0 there is nowhere to go and aspect 1 stays. When the host
    // supplies a list of three names, index 2 wraps to 0 by the list's count.
    auto cycle_aspect = [](LauncherModel &m) { launcher_model_cycle_aspect(&m); };
    // 3 is the last kind and wraps to 0. A start of -4 counts as 0 and gives 1.
    auto cycle_kind = [](LauncherModel &m) { launcher_model_cycle_screen_kind(&m); };
    // Rows named "not offered" leave the offering flag alone and expect the field to stay 0, so
    // the operation itself must check the flag, not just the screen that shows the row. The skip
    // rows pack two fields: 10 means a confirmation is pending and the setting is still off, 1
    // means it was confirmed and switched on. Turning the setting off needs no confirmation and
    // reads 0. Volume is clamped to 0 and 100, so 20 - 30 gives 0 and 90 + 30 gives 100.
    const Case cases[] = {
        {"scale from 6", [](auto &m) { m.settings.window_scale = 6; }, cycle_scale, scale, 1},
        {"scale from -3", [](auto &m) { m.settings.window_scale = -3; }, cycle_scale, scale, 1},
        {"scale from 0", [](auto &m) { m.settings.window_scale = 0; }, cycle_scale, scale, 1},
        {"scale from 5", [](auto &m) { m.settings.window_scale = 5; }, cycle_scale, scale, 6},
        {"freq from 22050", [](auto &m) { m.settings.audio_rate = 22050; }, cycle_freq, freq, 32000},
        {"freq from 32040", [](auto &m) { m.settings.audio_rate = 32040; }, cycle_freq, freq, 32000},
        {"freq from 48000", [](auto &m) { m.settings.audio_rate = 48000; }, cycle_freq, freq, 32040},
        {"freq from 32000", [](auto &m) { m.settings.audio_rate = 32000; }, cycle_freq, freq, 44100},
        {"interp from 100", [](auto &m) { m.settings.interp_fps = 100; }, cycle_fps, fps, 90},
        {"interp from 240", [](auto &m) { m.settings.interp_fps = 240; }, cycle_fps, fps, 0},
        {"interp from 144", [](auto &m) { m.settings.interp_fps = 144; }, cycle_fps, fps, 165},
        {"supersampling from 4", [](auto &m) { m.settings.supersampling = 4; }, cycle_ss, ss, 1},
        {"supersampling from 0", [](auto &m) { m.settings.supersampling = 0; }, cycle_ss, ss, 2},
        {"supersampling from 2", [](auto &m) { m.settings.supersampling = 2; }, cycle_ss, ss, 3},
        {"supersampling from 9", [](auto &m) { m.settings.supersampling = 9; }, cycle_ss, ss, 1},
        {"aa from 8", [](auto &m) { m.settings.antialiasing = 8; }, cycle_aa, aa, 0},
        {"aa from 3", [](auto &m) { m.settings.antialiasing = 3; }, cycle_aa, aa, 0},
        {"aa from 4", [](auto &m) { m.settings.antialiasing = 4; }, cycle_aa, aa, 8},
        {"fullscreen from -1", [](auto &m) { m.settings.fullscreen = -1; }, cycle_fs, fs, 1},
        {"fullscreen from 2", [](auto &m) { m.settings.fullscreen = 2; }, cycle_fs, fs, 0},
        {"fullscreen from 7", [](auto &m) { m.settings.fullscreen = 7; }, cycle_fs, fs, 0},
        {"fullscreen toggle 2", [](auto &m) { m.settings.fullscreen = 2; },
         [](auto &m) { launcher_model_toggle_fullscreen(&m); }, fs, 0},
        {"width from 1920", [](auto &m) { m.settings.window_width = 1920; }, cycle_width, width, 960},
        {"width from 1000", [](auto &m) { m.settings.window_width = 1000; }, cycle_width, width, 1280},
        {"dead zone from 48", [](auto &m) { m.settings.deadzone_pct[0] = 48; }, cycle_dz, dz, 5050},
        {"dead zone from 50", [](auto &m) { m.settings.deadzone_pct[0] = 50; }, cycle_dz, dz, 0},
        {"dead zone from 73", [](auto &m) { m.settings.deadzone_pct[0] = 73; }, cycle_dz, dz, 0},
        {"dead zone from -5", [](auto &m) { m.settings.deadzone_pct[0] = -5; }, cycle_dz, dz, 505},
        {"aspect 0b101 from 0", [](auto &m) { m.aspect_mask = 5, m.settings.aspect = 0; }, cycle_aspect, aspect, 2},
        {"aspect 0b101 from 2", [](auto &m) { m.aspect_mask = 5, m.settings.aspect = 2; }, cycle_aspect, aspect, 0},
        {"aspect 0b011 from 1", [](auto &m) { m.aspect_mask = 3, m.settings.aspect = 1; }, cycle_aspect, aspect, 0},
        {"aspect 0b011 from 0", [](auto &m) { m.aspect_mask = 3, m.settings.aspect = 0; }, cycle_aspect, aspect, 1},
        {"aspect 0b111 from -4", [](auto &m) { m.aspect_mask = 7, m.settings.aspect = -4; }, cycle_aspect, aspect, 1},
        {"aspect mask 0", [](auto &m) { m.aspect_mask = 0, m.settings.aspect = 1; }, cycle_aspect, aspect, 1},
        {"aspect host list", [](auto &m) { m.view_mode_names = k_three, m.view_mode_count = 3, m.settings.aspect = 2; },
         cycle_aspect, aspect, 0},
        {"aspect held by adaptive fullscreen",
         [](auto &m) {
             // Mask 7 offers all three ratios, so the mask alone would let the ratio move. It is
             // expected at 0 because adaptive view is offered and chosen while fullscreen is on,
             // and all three flags are set here to bring that about.
             m.aspect_mask = 7, m.adaptive_view_offered = 1, m.settings.adaptive_view = 1, m.settings.fullscreen = 1;
         },
         cycle_aspect, aspect, 0},
        {"volume -30", [](auto &m) { m.settings.volume = 20; }, [](auto &m) { launcher_model_volume_delta(&m, -30); },
         vol, 0},
        {"volume +30", [](auto &m) { m.settings.volume = 90; }, [](auto &m) { launcher_model_volume_delta(&m, 30); },
         vol, 100},
        {"screen kind wraps", [](auto &m) { m.settings.screen_kind = 3; }, cycle_kind, kind, 0},
        {"screen kind negative", [](auto &m) { m.settings.screen_kind = -4; }, cycle_kind, kind, 1},
        {"renderer toggle", [](auto &m) { m.settings.renderer = 7; },
         [](auto &m) { launcher_model_toggle_renderer(&m); }, renderer, 0},
        {"renderer host list", [](auto &m) { m.renderer_names = k_three, m.renderer_count = 3, m.settings.renderer = 2; },
         [](auto &m) { launcher_model_toggle_renderer(&m); }, renderer, 0},
        {"renderer host list, negative",
         [](auto &m) { m.renderer_names = k_three, m.renderer_count = 3, m.settings.renderer = -2; },
         [](auto &m) { launcher_model_toggle_renderer(&m); }, renderer, 1},
        {"layout", [](auto &m) { m.display_layout_names = k_two, m.display_layout_count = 2; },
         [](auto &m) { launcher_model_cycle_display_layout(&m); }, layout, 1},
        {"layout negative", [](auto &m) { m.display_layout_names = k_two, m.display_layout_count = 2,
                                          m.settings.display_layout = -3; },
         [](auto &m) { launcher_model_cycle_display_layout(&m); }, layout, 1},
        {"language", [](auto &m) { m.language_names = k_two, m.language_count = 2, m.settings.language = 1; },
         [](auto &m) { launcher_model_cycle_language(&m); }, lang, 0},
        {"linear on clears sharp",
         [](auto &m) { m.sharp_filter_offered = 1, m.settings.linear_filter = 0, m.settings.sharp_filter = 1; },
         [](auto &m) { launcher_model_toggle_filter(&m); }, filters, 10},
        {"scaling filter: nearest to linear", [](auto &m) { m.sharp_filter_offered = 1; },
         [](auto &m) { launcher_model_cycle_scaling_filter(&m); }, filters, 10},
        {"scaling filter: linear to sharp", [](auto &m) { m.sharp_filter_offered = 1, m.settings.linear_filter = 1; },
         [](auto &m) { launcher_model_cycle_scaling_filter(&m); }, filters, 1},
        {"scaling filter: sharp to nearest", [](auto &m) { m.sharp_filter_offered = 1, m.settings.sharp_filter = 1; },
         [](auto &m) { launcher_model_cycle_scaling_filter(&m); }, filters, 0},
        {"scaling filter not offered", [](auto &) {}, [](auto &m) { launcher_model_cycle_scaling_filter(&m); },
         filters, 0},
        {"widescreen not offered", [](auto &) {}, [](auto &m) { launcher_model_toggle_widescreen(&m); },
         [](const auto &m) { return m.settings.widescreen; }, 0},
        {"widescreen offered", [](auto &m) { m.widescreen_offered = 1; },
         [](auto &m) { launcher_model_toggle_widescreen(&m); }, [](const auto &m) { return m.settings.widescreen; },
         1},
        {"integer scale not offered", [](auto &) {}, [](auto &m) { launcher_model_toggle_integer_scale(&m); },
         [](const auto &m) { return m.settings.integer_scale; }, 0},
        {"ws cells on psx", [](auto &) {}, [](auto &m) { launcher_model_ws_cells_delta(&m, 3); },
         [](const auto &m) { return m.settings.ws_cells; }, 0},
        {"skip: request while off", [](auto &) {}, [](auto &m) { launcher_model_request_skip_toggle(&m); },
         [](const auto &m) { return m.skip_confirm_pending * 10 + m.settings.skip_launcher; }, 10},
        {"skip: request while on", [](auto &m) { m.settings.skip_launcher = 1; },
         [](auto &m) { launcher_model_request_skip_toggle(&m); },
         [](const auto &m) { return m.skip_confirm_pending * 10 + m.settings.skip_launcher; }, 0},
        {"skip: confirm", [](auto &m) { m.skip_confirm_pending = 1; },
         [](auto &m) { launcher_model_skip_confirm(&m); },
         [](const auto &m) { return m.skip_confirm_pending * 10 + m.settings.skip_launcher; }, 1},
        {"solar not offered", [](auto &) {}, [](auto &m) { launcher_model_set_solar_manual_step(&m, 5); },
         [](const auto &m) { return m.settings.solar_manual_step; }, 0},
        {"solar step", [](auto &m) { m.solar_offered = 1; }, [](auto &m) { launcher_model_set_solar_manual_step(&m, 12); },
         [](const auto &m) { return m.settings.solar_manual_step; }, 8},
        {"solar full sun", [](auto &m) { m.solar_offered = 1; }, [](auto &m) { launcher_model_set_solar_full_sun(&m, 50); },
         [](const auto &m) { return m.settings.solar_full_sun; }, 300},
        {"zapper not offered", [](auto &) {}, [](auto &m) { launcher_model_toggle_zapper_mouse(&m); },
         [](const auto &m) { return (int)m.zapper_mouse; }, 0},
    };
    for (const Case &c : cases) {
        // A new model for each row keeps fields such as masks and host lists, which later rows do
        // not clear, from leaking into them.
        auto m = psx_model();
        c.setup(*m);
        c.op(*m);
        // A failed EXPECT does not stop the loop, so one run reports all rows that fail, and the
        // row's name tells them apart.
        EXPECT_EQ(c.field(*m), c.expected) << c.name;
    }
}

// Walks the single view mode row through its whole cycle. It merges settings that are separate
// elsewhere: the widescreen toggle, the aspect ratio or host list, and the adaptive view. Checking
// the label after each press tests the operation and the label function against each other.
TEST(LauncherSettingsOps, ViewModeCycles) {
    struct Case {
        const char *name;
        int aspect_mask, widescreen_offered, adaptive_offered, list;
        std::vector<std::string> labels;  // the label after each cycle
    };
    // The first label listed is the one after the first press, not the starting one. With mask 7
    // and adaptive view the cycle starts at 4:3, passes 16:9, 21:9 and Adaptive, and returns to
    // 4:3; the fifth press repeats the first label and so proves the wrap. Adaptive comes after
    // the last fixed mode. In the host list rows the mask is 1, yet three names are reached, so
    // the list takes the place of the mask.
    const Case cases[] = {
        {"16:9 toggle only", 0, 1, 0, 0, {"16:9 fixed", "Native", "16:9 fixed"}},
        {"16:9 toggle and adaptive", 0, 1, 1, 0, {"16:9 fixed", "Adaptive", "Native", "16:9 fixed"}},
        {"nothing offered", 0, 0, 0, 0, {"Native", "Native"}},
        {"mask 7 and adaptive", 7, 0, 1, 0,
         {"16:9 (Widescreen)", "21:9 (Ultrawide)", "Adaptive", "4:3 (Native)", "16:9 (Widescreen)"}},
        {"mask 5", 5, 0, 0, 0, {"21:9 (Ultrawide)", "4:3 (Native)", "21:9 (Ultrawide)"}},
        {"host list and adaptive", 1, 0, 1, 1, {"Tall", "Square", "Adaptive", "Wide"}},
        {"host list", 1, 0, 0, 1, {"Tall", "Square", "Wide"}},
    };
    static const char *const k_modes[] = {"Wide", "Tall", "Square"};
    for (const Case &c : cases) {
        auto m = psx_model();
        m->aspect_mask = c.aspect_mask;
        m->widescreen_offered = c.widescreen_offered;
        m->adaptive_view_offered = c.adaptive_offered;
        // The comma operator keeps both assignments under the one if, so the list and its count
        // are set together or not at all.
        if (c.list) m->view_mode_names = k_modes, m->view_mode_count = 3;
        for (size_t i = 0; i < c.labels.size(); i++) {
            // The presses build on each other: the model is made once per row, outside this loop,
            // so a wrong step also shifts the labels that follow it.
            launcher_model_cycle_view_mode(m.get());
            // One side is a std::string, so this compares the text. With two plain char pointers
            // EXPECT_EQ would compare addresses, and EXPECT_STREQ would be needed.
            EXPECT_EQ(launcher_model_view_mode_label(m.get()), c.labels[i]) << c.name << ", cycle " << i + 1;
        }
    }
    // The label function has to accept a null model and fall back to the native label.
    EXPECT_STREQ(launcher_model_view_mode_label(nullptr), "Native");
}

// Labels are read without running a cycle first, so they must cope with any stored number by
// themselves. They clamp for display where the cycle operations would clamp before stepping.
TEST(LauncherSettingsOps, Labels) {
    struct Case {
        const char *name;
        Step setup;
        std::function<const char *(const LauncherModel *)> label;
        const char *expected;
    };
    // Although named for devices, this array serves as the renderer list. With a count of 1,
    // renderer 4 falls back to index 0 and shows its only entry.
    static const char *const k_devices[] = {"Speakers"};
    // The null entry is reached only by the row that gives a count of 2 and picks index 1, and it
    // must read as empty text. With a count of 1, language 5 falls back to index 0.
    static const char *const k_langs[] = {"English", nullptr};
    // The window height follows from width and ratio, rounded down: 1280 * 9 / 21 is 548.57 and
    // shows as 548, and 1280 * 3 / 4 is 960. Aspect -1 counts as 4:3 and aspect 7 as 21:9. A width
    // of 0 shows as 960, which gives 720 at 4:3. If both filter flags are on, the label names the
    // sharp filter.
    const Case cases[] = {
        {"window 1280 21:9", [](auto &m) { m.settings.window_width = 1280, m.settings.aspect = 2; },
         launcher_model_window_size_label, "1280 \xC3\x97 548"},
        {"window 1280 4:3", [](auto &m) { m.settings.window_width = 1280, m.settings.aspect = -1; },
         launcher_model_window_size_label, "1280 \xC3\x97 960"},
        {"window 1920 16:9", [](auto &m) { m.settings.window_width = 1920, m.settings.aspect = 1; },
         launcher_model_window_size_label, "1920 \xC3\x97 1080"},
        {"window 0", [](auto &m) { m.settings.window_width = 0, m.settings.aspect = 0; },
         launcher_model_window_size_label, "960 \xC3\x97 720"},
        {"scale 0", [](auto &m) { m.settings.window_scale = 0; }, launcher_model_scale_label, "1x"},
        {"scale 3", [](auto &m) { m.settings.window_scale = 3; }, launcher_model_scale_label, "3x"},
        {"supersampling 9", [](auto &m) { m.settings.supersampling = 9; }, launcher_model_supersampling_label, "4x"},
        {"aa 0", [](auto &m) { m.settings.antialiasing = 0; }, launcher_model_aa_label, "Off"},
        {"aa 8", [](auto &m) { m.settings.antialiasing = 8; }, launcher_model_aa_label, "8x"},
        {"aa 3", [](auto &m) { m.settings.antialiasing = 3; }, launcher_model_aa_label, "On"},
        {"interp 0", [](auto &m) { m.settings.interp_fps = 0; }, launcher_model_interp_fps_label, "Display refresh"},
        {"interp 144", [](auto &m) { m.settings.interp_fps = 144; }, launcher_model_interp_fps_label, "144 fps"},
        {"fullscreen 5", [](auto &m) { m.settings.fullscreen = 5; }, launcher_model_fullscreen_label, "Exclusive"},
        {"fullscreen -1", [](auto &m) { m.settings.fullscreen = -1; }, launcher_model_fullscreen_label, "Off"},
        {"freq", [](auto &m) { m.settings.audio_rate = 44100; }, launcher_model_freq_label, "44100 Hz"},
        {"dead zone 73", [](auto &m) { m.settings.deadzone_pct[0] = 73; }, launcher_model_deadzone_pct_label, "50%"},
        {"ws cells 0", [](auto &m) { m.settings.ws_cells = 0; }, launcher_model_ws_cells_label, "8 cells"},
        {"ws cells 99", [](auto &m) { m.settings.ws_cells = 99; }, launcher_model_ws_cells_label, "16 cells"},
        {"audio device default", [](auto &) {}, launcher_model_audio_device_label, "(system default)"},
        {"audio device", [](auto &m) { launcher_model_set_audio_device(&m, "USB Audio"); },
         launcher_model_audio_device_label, "USB Audio"},
        {"audio device null", [](auto &m) { launcher_model_set_audio_device(&m, "x"), launcher_model_set_audio_device(&m, nullptr); },
         launcher_model_audio_device_label, "(system default)"},
        {"language none", [](auto &) {}, launcher_model_language_label, ""},
        {"language 5", [](auto &m) { m.language_names = k_langs, m.language_count = 1, m.settings.language = 5; },
         launcher_model_language_label, "English"},
        {"language null entry", [](auto &m) { m.language_names = k_langs, m.language_count = 2, m.settings.language = 1; },
         launcher_model_language_label, ""},
        {"screen kind 9", [](auto &m) { m.settings.screen_kind = 9; }, launcher_model_screen_kind_label, "Trinitron"},
        {"screen kind gba", [](auto &m) { m.profile = &k_launcher_profiles[4], m.settings.screen_kind = 2; },
         launcher_model_screen_kind_label, "Frontlit"},
        {"renderer 0", [](auto &m) { m.settings.renderer = 0; }, launcher_model_renderer_label, "Software"},
        {"renderer 1", [](auto &m) { m.settings.renderer = 1; }, launcher_model_renderer_label, "OpenGL"},
        {"renderer nes pair", [](auto &m) { m.profile = &k_launcher_profiles[5], m.settings.renderer = 3; },
         launcher_model_renderer_label, "Software"},
        {"renderer host list", [](auto &m) { m.renderer_names = k_devices, m.renderer_count = 1, m.settings.renderer = 4; },
         launcher_model_renderer_label, "Speakers"},
        {"texture filter", [](auto &m) { m.settings.texture_filter = 1; }, launcher_model_texture_filter_label,
         "Bilinear"},
        {"scaling filter sharp", [](auto &m) { m.settings.sharp_filter = 1, m.settings.linear_filter = 1; },
         launcher_model_scaling_filter_label, "Sharp fractional"},
        {"aspect label", [](auto &m) { m.settings.aspect = 7; }, launcher_model_aspect_label, "21:9 (Ultrawide)"},
        {"layout default", [](auto &) {}, launcher_model_display_layout_label, "Default"},
    };
    for (const Case &c : cases) {
        auto m = psx_model();
        c.setup(*m);
        EXPECT_STREQ(c.label(m.get()), c.expected) << c.name;
    }
}

// One model serves the whole test, so later checks rely on what earlier calls left behind.
TEST(LauncherSettingsOps, TextFieldsAndResults) {
    auto m = psx_model();
    // This comes first because a solar setter can leave its field unchanged when solar is not
    // offered, as the first table shows for the manual step.
    m->solar_offered = 1;
    launcher_model_set_solar_zip(m.get(), "  12345\t ");
    EXPECT_STREQ(m->settings.solar_zip, "12345");
    // Trimming happens before the cut. The 20 letters are cut to 15, A to O; had the cut come
    // first, the two leading spaces would have used up places and only 13 letters would remain.
    launcher_model_set_solar_zip(m.get(), "  ABCDEFGHIJKLMNOPQRST  ");
    EXPECT_STREQ(m->settings.solar_zip, "ABCDEFGHIJKLMNO");
    launcher_model_set_solar_country(m.get(), " DE ");
    EXPECT_STREQ(m->settings.solar_country, "DE");
    launcher_model_set_solar_zip(m.get(), nullptr);
    EXPECT_STREQ(m->settings.solar_zip, "");
    launcher_model_set_solar_source(m.get(), 7);
    EXPECT_EQ(m->settings.solar_source, 1);

    // The temporary string is gone by the next statement, so the setter must keep its own copy. Of
    // the 600 characters 511 remain, which with the terminator makes 512 bytes.
    launcher_model_set_hdpack_dir(m.get(), std::string(600, 'h').c_str());
    EXPECT_EQ(std::strlen(m->settings.hdpack_dir), 511u);
    launcher_model_set_msu1_dir(m.get(), "/msu");
    EXPECT_STREQ(m->settings.msu1_dir, "/msu");

    // These toggles return the new value, not the old one, and all five start from 0 here.
    EXPECT_EQ(launcher_model_toggle_skip_fmv(m.get()), 1);
    EXPECT_EQ(launcher_model_toggle_turbo_loads(m.get()), 1);
    EXPECT_EQ(launcher_model_toggle_frame_interp(m.get()), 1);
    EXPECT_EQ(launcher_model_toggle_texture_filter(m.get()), 1);
    EXPECT_EQ(launcher_model_toggle_geometry_correction(m.get()), 1);
    // Geometry correction was switched on just above. It counts as having no effect at
    // supersampling 1 and as having one from 2.
    m->settings.supersampling = 1;
    EXPECT_EQ(launcher_model_geometry_correction_inert(m.get()), 1);
    m->settings.supersampling = 2;
    EXPECT_EQ(launcher_model_geometry_correction_inert(m.get()), 0);
    // This operation returns whether it wrapped, not the new kind. The first call goes from 2 to 3
    // and returns 0; the second goes from 3 to 0 and returns 1.
    m->settings.screen_kind = 2;
    EXPECT_EQ(launcher_model_cycle_screen_kind(m.get()), 0);
    EXPECT_EQ(launcher_model_cycle_screen_kind(m.get()), 1) << "wrapped to 0";
    m->settings.deadzone_pct[0] = 20;
    EXPECT_EQ(launcher_model_cycle_deadzone_pct(m.get()), 25);

    // The profile has to change first, since on the starting profile the cell operation leaves the
    // field at 0.
    m->profile = &k_launcher_profiles[3];  // genesis: extra widescreen cells
    m->settings.ws_cells = 0;
    // A stored 0 stands for 8 cells, so adding 1 gives 9. The next two calls go on from there and
    // are clamped: 9 + 100 becomes 16, and 16 - 100 becomes 1.
    EXPECT_EQ(launcher_model_ws_cells_delta(m.get(), 1), 9);
    EXPECT_EQ(launcher_model_ws_cells_delta(m.get(), 100), 16);
    EXPECT_EQ(launcher_model_ws_cells_delta(m.get(), -100), 1);

    EXPECT_EQ(launcher_model_aspect_offered(m.get(), 0), 1);
    // Mask 5 has bits 0 and 2 set, so ratio 1 is refused and ratio 2 offered. Index 3 lies past
    // the last ratio and is refused too.
    m->aspect_mask = 5;
    EXPECT_EQ(launcher_model_aspect_offered(m.get(), 1), 0);
    EXPECT_EQ(launcher_model_aspect_offered(m.get(), 2), 1);
    EXPECT_EQ(launcher_model_aspect_offered(m.get(), 3), 0);
}
