// The settings overlay's software renderer against frames painted by an
// independent reference painter (tools/overlay_painter.py, written from the
// layout numbers, the palettes and the glyph table): the section list and the
// item rows at 320x200, 640x480 and 1920x1080, a title cut without partial
// glyphs, UTF-8 bytes skipped, a scrolled list, every palette, pitches with
// padding, and tiny buffers that must see no write outside them. The painter's
// PNGs stay in the test's scratch folder.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "diag/json_writer.h"
#include "runtime_ui_host.h"
#include "support/disc_fixture.h"

namespace {

// The buffer's first bytes, shared with the painter: byte k = (k * 131 + 7) % 251.
std::vector<unsigned char> pattern_buffer(size_t bytes) {
    std::vector<unsigned char> buf(bytes);
    for (size_t k = 0; k < bytes; ++k) buf[k] = static_cast<unsigned char>((k * 131 + 7) % 251);
    return buf;
}

struct Row {
    std::string text;
    bool has_value;
    std::string value;
    bool enabled;
};

// What the painter is told: the scene as the test expects the renderer to see it.
struct Scene {
    int width, height, pitch;
    const char *system_id;
    std::string title, subtitle;
    bool in_section;
    int current;
    std::vector<Row> rows;
    std::string footer, toast;
};

void scene_json(JsonOut *o, const Scene &s) {
    json_obj_begin(o);
    json_kv_i64(o, "width", s.width);
    json_kv_i64(o, "height", s.height);
    json_kv_i64(o, "pitch", s.pitch);
    if (s.system_id) json_kv_str(o, "system_id", s.system_id);
    json_kv_str(o, "title", s.title.c_str());
    json_kv_str(o, "subtitle", s.subtitle.c_str());
    json_kv_bool(o, "in_section", s.in_section);
    json_kv_i64(o, "current", s.current);
    json_key(o, "rows");
    json_arr_begin(o);
    for (const Row &r : s.rows) {
        json_obj_begin(o);
        json_kv_str(o, "text", r.text.c_str());
        if (r.has_value) json_kv_str(o, "value", r.value.c_str());
        json_kv_bool(o, "enabled", r.enabled);
        json_obj_end(o);
    }
    json_arr_end(o);
    json_kv_str(o, "footer", s.footer.c_str());
    json_kv_str(o, "toast", s.toast.c_str());
    json_obj_end(o);
}

// Frames rendered by the renderer, each with the scene the painter is told;
// check() paints them all in one run of the painter and compares byte for byte.
class ReferenceBatch {
public:
    // Renders into an exact-size heap buffer (so AddressSanitizer sees any write
    // past it).
    void render(MirelRuntimeUi *ui, const Scene &s, const std::string &name) {
        std::vector<unsigned char> got = pattern_buffer(static_cast<size_t>(s.pitch) * s.height);
        mirel_runtime_ui_render_argb8888(ui, reinterpret_cast<uint32_t *>(got.data()), s.width, s.height, s.pitch);
        frames_.push_back({name, s, std::move(got)});
    }

    void check() {
        const std::string dir = test_scratch_dir();
        std::vector<char> buf(1 << 20);
        JsonOut o;
        json_init(&o, buf.data(), buf.size());
        json_arr_begin(&o);
        for (const Frame &f : frames_) {
            json_obj_begin(&o);
            json_kv_str(&o, "name", f.name.c_str());
            json_key(&o, "scene");
            scene_json(&o, f.scene);
            json_obj_end(&o);
        }
        json_arr_end(&o);
        ASSERT_FALSE(o.overflow);
        write_text(dir + "/scenes.json", std::string(buf.data(), o.len));
        std::string output;
        const int rc = run_program(
            {TOLVANE_PYTHON, std::string(TOLVANE_SOURCE_DIR) + "/tools/overlay_painter.py", dir + "/scenes.json", dir},
            &output);
        ASSERT_EQ(rc, 0) << output;
        for (const Frame &f : frames_) {
            const std::vector<unsigned char> want = read_bytes(dir + "/" + f.name + ".raw");
            ASSERT_EQ(f.got.size(), want.size()) << f.name;
            size_t diff = 0;
            while (diff < want.size() && f.got[diff] == want[diff]) ++diff;
            const size_t pitch = static_cast<size_t>(f.scene.pitch);
            EXPECT_EQ(diff, want.size()) << f.name << ": first difference at byte " << diff << " (x "
                                         << (diff % pitch) / 4 << ", y " << diff / pitch << ")";
        }
        frames_.clear();
    }

private:
    struct Frame {
        std::string name;
        Scene scene;
        std::vector<unsigned char> got;
    };
    std::vector<Frame> frames_;
};

uint32_t pixel(const std::vector<unsigned char> &buf, int pitch, int x, int y) {
    uint32_t v;
    std::memcpy(&v, buf.data() + static_cast<size_t>(y) * pitch + x * 4, 4);
    return v;
}

const char *const k_fullscreen[] = {"Windowed", "Borderless", "Exclusive"};
const char *const k_modes[] = {"Native", "Adaptive"};
const int32_t k_mode_values[] = {0, 2};

// A display section with one item of every kind the value column shows.
struct KindsFixture {
    OverlayHost host;
    std::vector<MirelRuntimeUiItem> items;
    OverlayPtr ui{nullptr};

    KindsFixture(const char *system_id, const char *title, const char *subtitle) {
        items.push_back(overlay_item("display.fullscreen", "Display", MIREL_UI_CHOICE, 0, 2));
        items.back().label = "Fullscreen";
        items.back().description = "Choose windowed or fullscreen output.";
        items.back().choice_labels = k_fullscreen;
        items.back().choice_count = 3;
        items.push_back(overlay_item("display.view_mode", "Display", MIREL_UI_CHOICE, 0, 2));
        items.back().label = "View mode";
        items.back().choice_labels = k_modes;
        items.back().choice_count = 2;
        items.back().choice_values = k_mode_values;
        items.push_back(overlay_item("display.hud", "Display", MIREL_UI_TOGGLE));
        items.back().label = "Edge HUD";
        items.push_back(overlay_item("display.scale", "Display", MIREL_UI_INTEGER, 1, 8));
        items.back().label = "Window scale";
        items.push_back(overlay_item("display.unread", "Display", MIREL_UI_INTEGER, 0, 9));
        items.back().label = "Unreadable";
        items.push_back(overlay_item("display.mode_bad", "Display", MIREL_UI_CHOICE, 0, 2));
        items.back().label = "Odd mode";
        items.back().choice_labels = k_modes;
        items.back().choice_count = 2;
        items.back().choice_values = k_mode_values;
        items.push_back(overlay_item("display.nolabels", "Display", MIREL_UI_CHOICE, -3, 3));
        items.back().label = "Shift";
        items.push_back(overlay_item("system.reset", "System", MIREL_UI_ACTION, 0, 0, 0));
        items.back().label = "Reset game";
        items.push_back(overlay_item("audio.volume", "Audio", MIREL_UI_INTEGER, 0, 100, 5));
        items.back().label = "Volume";
        host.values = {{"display.fullscreen", 1}, {"display.view_mode", 2}, {"display.hud", 1},
                       {"display.scale", 3},      {"display.mode_bad", 1},  {"display.nolabels", -2},
                       {"audio.volume", 85}};
        host.disabled["display.scale"] = true;
        MirelRuntimeUiConfig c = host.config(items.data(), items.size());
        c.system_id = system_id;
        c.title = title;
        c.subtitle = subtitle;
        ui.ui = mirel_runtime_ui_create(&c);
        mirel_runtime_ui_open(ui.get());
    }

    // The item rows of section 0 as the renderer must show them, row `lit`
    // current.
    std::vector<Row> display_rows() const {
        return {{"Fullscreen", true, "Borderless", true}, {"View mode", true, "Adaptive", true},
                {"Edge HUD", true, "On", true},            {"Window scale", true, "3", false},
                {"Unreadable", true, "?", true},           {"Odd mode", true, "?", true},
                {"Shift", true, "-2", true}};
    }
};

TEST(RuntimeUiSoft, SectionListAt320x200) {
    ReferenceBatch ref;
    KindsFixture f("psx", "Settings", "Tolvane");
    f.ui->section = 1;
    const Scene s{320, 200, 320 * 4, "psx", "Settings", "Tolvane", false, 1,
                  {{"Display", false, "", true}, {"System", false, "", true}, {"Audio", false, "", true}},
                  "UP/DOWN SELECT  LEFT/RIGHT CHANGE  ENTER ACCEPT", ""};
    ref.render(f.ui.get(), s, "sections_320x200");

    // s = 1: a 244-pixel panel from x = 38, framed in the accent colour.
    std::vector<unsigned char> buf = pattern_buffer(320 * 200 * 4);
    mirel_runtime_ui_render_argb8888(f.ui.get(), reinterpret_cast<uint32_t *>(buf.data()), 320, 200, 320 * 4);
    EXPECT_EQ(pixel(buf, 1280, 38, 100), 0xFF2D7CFFu);
    EXPECT_EQ(pixel(buf, 1280, 38 + 243, 100), 0xFF2D7CFFu);
    EXPECT_NE(pixel(buf, 1280, 37, 100), 0xFF2D7CFFu);
    EXPECT_NE(pixel(buf, 1280, 38 + 244, 100), 0xFF2D7CFFu);
    ref.check();
}

TEST(RuntimeUiSoft, ItemRowsAt640x480WithPadding) {
    ReferenceBatch ref;
    KindsFixture f("psx", "Display", "");
    mirel_runtime_ui_enter_section(f.ui.get(), 0);
    mirel_runtime_ui_show_toast(f.ui.get(), "Saved");
    // 640 / 480: s = 2 (480 / 224), the panel 488 pixels wide at x = 76. The
    // pitch holds 12 bytes of padding per row that must stay as they were.
    const int pitch = 640 * 4 + 12;
    Scene s{640, 480, pitch, "psx", "Display", "", true, 0, f.display_rows(), "Choose windowed or fullscreen output.",
            "Saved"};
    ref.render(f.ui.get(), s, "items_640x480");
    EXPECT_EQ(f.ui->toast_frames, MIREL_UI_TOAST_FRAMES - 1) << "one render ages the toast by one";

    // Row 3 (disabled) current: dim label and value, and the footer's help text
    // for an item without a description.
    f.ui->item = 3;
    s.current = 3;
    s.footer = "UP/DOWN SELECT  LEFT/RIGHT CHANGE  ENTER ACCEPT";
    ref.render(f.ui.get(), s, "items_640x480_disabled");

    std::vector<unsigned char> buf = pattern_buffer(static_cast<size_t>(pitch) * 480);
    mirel_runtime_ui_render_argb8888(f.ui.get(), reinterpret_cast<uint32_t *>(buf.data()), 640, 480, pitch);
    EXPECT_EQ(pixel(buf, pitch, 76, 240), 0xFF2D7CFFu);
    EXPECT_EQ(pixel(buf, pitch, 76 + 487, 240), 0xFF2D7CFFu);
    EXPECT_NE(pixel(buf, pitch, 75, 240), 0xFF2D7CFFu);
    ref.check();
}

TEST(RuntimeUiSoft, FullHdWithSubtitleOnItsOwnLine) {
    ReferenceBatch ref;
    KindsFixture f("N64", "Settings of a long running game", "Tolvane runtime 4");
    mirel_runtime_ui_enter_section(f.ui.get(), 2);
    // Title and subtitle together are wider than the panel allows: the subtitle
    // takes its own line and the list moves down.
    const Scene s{1920, 1080, 1920 * 4, "N64", "Settings of a long running game", "Tolvane runtime 4", true, 0,
                  {{"Volume", true, "85", true}}, "UP/DOWN SELECT  LEFT/RIGHT CHANGE  ENTER ACCEPT", ""};
    ref.render(f.ui.get(), s, "items_1920x1080");
    ref.check();
}

TEST(RuntimeUiSoft, LongTitleUtf8AndScrolledList) {
    ReferenceBatch ref;
    OverlayHost host;
    std::vector<std::string> keys;
    for (int i = 0; i < 30; ++i) keys.push_back("item " + std::to_string(i));
    std::vector<MirelRuntimeUiItem> items;
    for (const std::string &k : keys) {
        items.push_back(overlay_item(k.c_str(), "Long", MIREL_UI_INTEGER, 0, 99));
        host.values[k] = static_cast<int32_t>(items.size());
    }
    const std::string title(40, 'W');
    MirelRuntimeUiConfig c = host.config(items.data(), items.size());
    c.title = title.c_str();
    OverlayPtr ui(mirel_runtime_ui_create(&c));
    mirel_runtime_ui_open(ui.get());
    mirel_runtime_ui_enter_section(ui.get(), 0);
    ui->item = 12;
    // 320 x 210: V = (176 - 38) / 15 = 9 rows; item 12 current shows items 4..12.
    Scene s{320, 210, 320 * 4, "psx", title, "", true, 12, {}, "UP/DOWN SELECT  LEFT/RIGHT CHANGE  ENTER ACCEPT", ""};
    for (int i = 0; i < 30; ++i) s.rows.push_back({keys[i], true, std::to_string(i + 1), true});
    ref.render(ui.get(), s, "scrolled_320x210");

    // The 40-character title stops after the last whole glyph before x = 274:
    // 38 glyphs, the last ending at x = 46 + 37 * 6 + 5 = 273.
    std::vector<unsigned char> buf = pattern_buffer(320 * 210 * 4);
    mirel_runtime_ui_render_argb8888(ui.get(), reinterpret_cast<uint32_t *>(buf.data()), 320, 210, 1280);
    int rightmost = -1;
    for (int y = 14; y < 21; ++y)
        for (int x = 0; x < 320; ++x)
            if (pixel(buf, 1280, x, y) == 0xFF2D7CFFu && x > 40 && x < 280) rightmost = std::max(rightmost, x);
    EXPECT_EQ(rightmost, 272) << "W's last column is its fifth";

    // UTF-8 bytes are skipped without a gap: "Menü" draws as "Men" followed by
    // nothing, "CaféX" as "CafX".
    const char *utf_titles[] = {"Caf\xc3\xa9X Men\xc3\xbc", "CafX Men"};
    std::vector<unsigned char> frames[2];
    for (int i = 0; i < 2; ++i) {
        ui->config.title = utf_titles[i];
        frames[i] = pattern_buffer(320 * 210 * 4);
        mirel_runtime_ui_render_argb8888(ui.get(), reinterpret_cast<uint32_t *>(frames[i].data()), 320, 210, 1280);
    }
    EXPECT_TRUE(frames[0] == frames[1]);
    s.title = utf_titles[0];
    ref.render(ui.get(), s, "utf8_320x210");
    ref.check();
}

TEST(RuntimeUiSoft, EveryPalette) {
    ReferenceBatch ref;
    const char *ids[] = {"psx", "PS2", "gba", "GBC", "gbx", "Genesis", "nds", "n64", "NES", "n6", "x", nullptr, ""};
    int n = 0;
    for (const char *id : ids) {
        KindsFixture f(id, "Settings", "");
        mirel_runtime_ui_enter_section(f.ui.get(), 0);
        const Scene s{256, 160, 256 * 4 + 6, id, "Settings", "", true, 0, f.display_rows(),
                      "Choose windowed or fullscreen output.", ""};
        ref.render(f.ui.get(), s, "palette_" + std::to_string(n++));
    }
    ref.check();
}

TEST(RuntimeUiSoft, TinyBuffersAndRefusedCalls) {
    ReferenceBatch ref;
    KindsFixture f("psx", "Settings", "Sub");
    mirel_runtime_ui_enter_section(f.ui.get(), 0);
    mirel_runtime_ui_show_toast(f.ui.get(), "Done");
    struct Size {
        int w, h;
    };
    for (Size sz : {Size{1, 1}, Size{11, 300}, Size{300, 11}, Size{12, 12}, Size{2, 230}}) {
        Scene s{sz.w, sz.h, sz.w * 4, "psx", "Settings", "Sub", true, 0, f.display_rows(),
                "Choose windowed or fullscreen output.", "Done"};
        ref.render(f.ui.get(), s, "tiny_" + std::to_string(sz.w) + "x" + std::to_string(sz.h));
    }

    // Calls that must draw nothing and leave the toast alone.
    f.ui->toast_frames = 5;
    std::vector<unsigned char> buf = pattern_buffer(64 * 64 * 4);
    const std::vector<unsigned char> before = buf;
    auto *px = reinterpret_cast<uint32_t *>(buf.data());
    mirel_runtime_ui_render_argb8888(f.ui.get(), px, 64, 64, 64 * 4 - 1);  // pitch below 4 x width
    mirel_runtime_ui_render_argb8888(f.ui.get(), px, 0, 64, 64 * 4);
    mirel_runtime_ui_render_argb8888(f.ui.get(), px, 64, -1, 64 * 4);
    mirel_runtime_ui_render_argb8888(f.ui.get(), nullptr, 64, 64, 64 * 4);
    mirel_runtime_ui_render_argb8888(nullptr, px, 64, 64, 64 * 4);
    mirel_runtime_ui_close(f.ui.get());
    mirel_runtime_ui_render_argb8888(f.ui.get(), px, 64, 64, 64 * 4);  // closed
    EXPECT_TRUE(buf == before);
    EXPECT_EQ(f.ui->toast_frames, 5);
    ref.check();
}

TEST(RuntimeUiSoft, WidePathsAgree) {
    // The AVX2 path (where the processor has it), the SSE2 path and the plain
    // tail give the same frame; widths leave tails of every length.
    KindsFixture f("psx", "Settings", "Tolvane");
    mirel_runtime_ui_enter_section(f.ui.get(), 0);
    for (int width : {333, 334, 335, 336, 337, 338, 339, 340}) {
        const int pitch = width * 4 + 4;
        std::vector<unsigned char> frames[2];
        for (int allow = 0; allow < 2; ++allow) {
            mirel_runtime_ui_soft_allow_avx2_for_tests(allow);
            frames[allow] = pattern_buffer(static_cast<size_t>(pitch) * 240);
            mirel_runtime_ui_render_argb8888(f.ui.get(), reinterpret_cast<uint32_t *>(frames[allow].data()), width,
                                             240, pitch);
        }
        EXPECT_TRUE(frames[0] == frames[1]) << width;
    }
    mirel_runtime_ui_soft_allow_avx2_for_tests(1);
}

TEST(RuntimeUiSoft, ToastShowsForNinetyFrames) {
    KindsFixture f("psx", "Settings", "");
    mirel_runtime_ui_enter_section(f.ui.get(), 2);
    mirel_runtime_ui_handle_input(f.ui.get(), MIREL_UI_EVENT_RIGHT, 1, 0);  // volume 85 -> 90
    EXPECT_EQ(f.host.values["audio.volume"], 90);
    std::vector<unsigned char> buf(320 * 200 * 4);
    int shown = 0;
    for (int frame = 0; frame < 100; ++frame) {
        const bool had = f.ui->toast_frames > 0;
        mirel_runtime_ui_render_argb8888(f.ui.get(), reinterpret_cast<uint32_t *>(buf.data()), 320, 200, 1280);
        shown += had;
    }
    EXPECT_EQ(shown, 90);
    EXPECT_EQ(f.ui->toast_frames, 0);
}

}  // namespace
