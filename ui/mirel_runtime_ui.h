// The in-game settings overlay: a list of sections, each a list of settings the
// host defines by key, driven by seven abstract input events so that a keyboard,
// a gamepad or a touch screen drive it alike. The overlay stores no values: it
// asks the host for each one and hands each change back through callbacks, shows
// a short confirmation ("Saved", "Done") for 90 frames, and reports opening and
// closing. Two renderers draw it: into a 32-bit ARGB frame buffer with a built-in
// 5x7 font (mirel_runtime_ui_soft.cpp), or as a Dear ImGui window inside the
// host's ImGui frame (mirel_runtime_ui_imgui.cpp).
//
// This program's host never creates, opens, feeds or draws the overlay; it is a
// complete component for hosts that do. Not thread-safe: the host calls every
// operation and the renderer from its frame thread. Every operation accepts a
// null overlay and then does nothing (or answers 0 / null).
#pragma once

#include <cstddef>
#include <cstdint>

// Item kinds.
enum : int32_t {
    MIREL_UI_TOGGLE = 0,
    MIREL_UI_INTEGER = 1,
    MIREL_UI_CHOICE = 2,
    MIREL_UI_ACTION = 3,
    MIREL_UI_TEXT = 4,
};

// Input events: pressed 1 for a press, 0 for a release; repeat 1 for an
// automatic repeat of a held button.
enum : int {
    MIREL_UI_EVENT_MENU = 0,  // open or close
    MIREL_UI_EVENT_BACK = 1,
    MIREL_UI_EVENT_UP = 2,
    MIREL_UI_EVENT_DOWN = 3,
    MIREL_UI_EVENT_LEFT = 4,
    MIREL_UI_EVENT_RIGHT = 5,
    MIREL_UI_EVENT_ACCEPT = 6,
};

inline constexpr uint64_t MIREL_UI_FLAG_LARGE = 1;  // the ImGui renderer's touch layout
inline constexpr int MIREL_UI_TOAST_FRAMES = 90;
inline constexpr size_t MIREL_UI_TEXT_SIZE = 128;

// One setting. The host owns the array and every string in it; they outlive the
// overlay.
struct MirelRuntimeUiItem {
    const char *key;          // stable identifier, such as "audio.volume"
    const char *section;      // null or empty: "Settings"
    const char *label;
    const char *description;  // optional help line
    int32_t kind;
    int32_t min, max, step;   // range of integer and choice values; step below 1 counts as 1
    const char *const *choice_labels;  // optional
    size_t choice_count;               // 0: max - min + 1
    const int32_t *choice_values;      // optional; without it label i stands for min + i
};

// Given to mirel_runtime_ui_create, which copies it. Every callback may be
// missing; each receives user_data first.
struct MirelRuntimeUiConfig {
    const char *title;  // null: "Settings"
    const char *subtitle;
    const MirelRuntimeUiItem *items;  // in display order
    size_t item_count;
    void *user_data;
    int (*get_value)(void *user, const MirelRuntimeUiItem *item, int32_t *out);  // non-zero: produced
    int (*set_value)(void *user, const MirelRuntimeUiItem *item, int32_t value);  // non-zero: accepted
    int (*run_action)(void *user, const MirelRuntimeUiItem *item);              // non-zero: performed
    int (*is_enabled)(void *user, const MirelRuntimeUiItem *item);              // missing: always enabled
    void (*on_changed)(void *user);  // after every accepted value or text change (not after actions)
    void (*on_open_changed)(void *user, int open);
    int (*get_text)(void *user, const MirelRuntimeUiItem *item, char *buffer, size_t size);  // non-zero: produced
    int (*set_text)(void *user, const MirelRuntimeUiItem *item, const char *text);           // non-zero: accepted
    const char *system_id;     // selects the palette ("psx" and the like)
    const char *select_label;  // the host's accept and back buttons, for the help line
    const char *back_label;
    uint64_t flags;  // MIREL_UI_FLAG_LARGE
};

// The overlay: one zero-filled allocation. Hosts use the operations below; the
// renderers read and write the fields.
struct MirelRuntimeUi {
    MirelRuntimeUiConfig config;
    const char **sections;  // distinct section names in order of first appearance
    size_t section_count;
    size_t section;  // current section
    size_t item;     // current item within the section
    int open;
    int in_section;
    int toast_frames;  // frames left
    char toast[16];
    MirelRuntimeUiItem *owned_items;  // built by mirel_runtime_ui_create_standard
    const char **owned_view_labels;
    int32_t *owned_view_values;
    int editing;  // a text item is being edited
    char text[MIREL_UI_TEXT_SIZE];
};

// The standard settings (mirel_runtime_ui_create_standard), one bit each in
// standard_flags; bits 16 to 63 request nothing.
enum : int {
    MIREL_UI_STD_FULLSCREEN = 0,        // "display.fullscreen"
    MIREL_UI_STD_WINDOW_SCALE = 1,      // "display.window_scale"
    MIREL_UI_STD_VIEW_MODE = 2,         // "display.view_mode"
    MIREL_UI_STD_WIDESCREEN_HUD = 3,    // "display.widescreen_hud"
    MIREL_UI_STD_INTEGER_SCALE = 4,     // "graphics.integer_scale"
    MIREL_UI_STD_LINEAR_FILTER = 5,     // "graphics.linear_filter"
    MIREL_UI_STD_TEXTURE_FILTER = 6,    // "graphics.texture_filter"
    MIREL_UI_STD_RESOLUTION_SCALE = 7,  // "graphics.resolution_scale"
    MIREL_UI_STD_COLOR_CORRECTION = 8,  // "graphics.color_correction"
    MIREL_UI_STD_LCD_GHOSTING = 9,      // "graphics.lcd_ghosting"
    MIREL_UI_STD_AUDIO = 10,            // "audio.enabled"
    MIREL_UI_STD_VOLUME = 11,           // "audio.volume"
    MIREL_UI_STD_RESUME = 12,           // "system.resume"
    MIREL_UI_STD_SAVE_STATE = 13,       // "system.save_state"
    MIREL_UI_STD_LOAD_STATE = 14,       // "system.load_state"
    MIREL_UI_STD_RESET = 15,            // "system.reset"
    MIREL_UI_STD_COUNT = 16,
};

// View modes offered besides the native one.
inline constexpr uint32_t MIREL_UI_VIEW_FIXED = 1u << 1;
inline constexpr uint32_t MIREL_UI_VIEW_ADAPTIVE = 1u << 2;

struct MirelRuntimeUiStandardConfig {
    MirelRuntimeUiConfig base;  // its items and item count are ignored
    uint64_t standard_flags;
    uint32_t view_mode_flags;
    const char *view_mode_labels[3];  // native, fixed, adaptive; null: "Native", "16:9 fixed", "Adaptive"
    int32_t window_scale_max;         // 0 or less: 8
    int32_t resolution_scale_max;     // 0 or less: 8
    const MirelRuntimeUiItem *extra_items;  // appended after the standard ones (copied)
    size_t extra_count;
};

extern "C" {

// ---- life --------------------------------------------------------------------------

// Null for a null config, no items, 0 items or an allocation failure.
MirelRuntimeUi *mirel_runtime_ui_create(const MirelRuntimeUiConfig *config);
// The overlay from the standard settings the flags name, then the extra items;
// it owns the items it builds. Null when there would be no item.
MirelRuntimeUi *mirel_runtime_ui_create_standard(const MirelRuntimeUiStandardConfig *config);
// Reports closing when open, then frees the overlay and what it owns.
void mirel_runtime_ui_destroy(MirelRuntimeUi *ui);

// ---- opening and navigation ----------------------------------------------------------

int mirel_runtime_ui_is_open(const MirelRuntimeUi *ui);
// Back to the section list at item 0 every time; reports opening when it was
// closed. The current section stays.
void mirel_runtime_ui_open(MirelRuntimeUi *ui);
// Ends text editing; when open, closes and reports it.
void mirel_runtime_ui_close(MirelRuntimeUi *ui);
// One input event; answers whether the overlay consumed it (a closed overlay
// consumes only the press that opens it).
int mirel_runtime_ui_handle_input(MirelRuntimeUi *ui, int event, int pressed, int repeat);
// Steps (direction below 0: back, else forward) or activates the current item.
void mirel_runtime_ui_adjust_current(MirelRuntimeUi *ui, int direction, int activate, int repeat);
void mirel_runtime_ui_enter_section(MirelRuntimeUi *ui, size_t index);
void mirel_runtime_ui_leave_section(MirelRuntimeUi *ui);

// ---- sections and items ---------------------------------------------------------------

size_t mirel_runtime_ui_section_item_count(const MirelRuntimeUi *ui, size_t section);
const MirelRuntimeUiItem *mirel_runtime_ui_section_item(const MirelRuntimeUi *ui, size_t section, size_t n);
const MirelRuntimeUiItem *mirel_runtime_ui_current_item(const MirelRuntimeUi *ui);
int mirel_runtime_ui_item_enabled(const MirelRuntimeUi *ui, const MirelRuntimeUiItem *item);
// 1 when get_value exists, out is given and the host produced a value.
int mirel_runtime_ui_current_value(const MirelRuntimeUi *ui, const MirelRuntimeUiItem *item, int32_t *out);
// The item's text from get_text into buffer (emptied first, and again when the
// host fails; always NUL-terminated); 1 when the host produced one.
int mirel_runtime_ui_current_text(const MirelRuntimeUi *ui, const MirelRuntimeUiItem *item, char *buffer,
                                  size_t size);

// ---- text editing -----------------------------------------------------------------------

// Hands text to set_text; on acceptance shows "Saved" and reports the change.
// Does not end editing.
int mirel_runtime_ui_commit_text(MirelRuntimeUi *ui, const MirelRuntimeUiItem *item, const char *text);
// 1 while open and editing: the host then routes keyboard text to the renderer.
int mirel_runtime_ui_wants_text_input(const MirelRuntimeUi *ui);

// ---- renderers -----------------------------------------------------------------------------

// Draws the open overlay into a frame buffer of 0xAARRGGBB pixels (pitch in
// bytes) and ages the toast; nothing for a null or closed overlay, a null
// buffer, a size that is not positive or a pitch below 4 x width.
void mirel_runtime_ui_render_argb8888(MirelRuntimeUi *ui, uint32_t *pixels, int width, int height, int pitch);
// Draws the open overlay as a Dear ImGui window, between the host's NewFrame and
// Render, and ages the toast; nothing without an ImGui context or with a display
// size that is not positive.
void mirel_runtime_ui_render_imgui(MirelRuntimeUi *ui);

}  // extern "C"

// ---- shared by the two renderers ------------------------------------------------------------

// The built-in 5x7 font: row r of the glyph in bits 5r..5r+4, bit 4 of a row its
// leftmost column; lower-case letters as upper case, characters without a glyph
// as a question mark.
uint64_t mirel_runtime_ui_glyph(unsigned char c);
// Shows a toast ("Saved", "Done") for MIREL_UI_TOAST_FRAMES render calls.
void mirel_runtime_ui_show_toast(MirelRuntimeUi *ui, const char *text);
// One render call's toast: true while a toast shows (the counter is then lowered).
bool mirel_runtime_ui_take_toast_frame(MirelRuntimeUi *ui);
// The label of a choice item's value: with choice_values, the label whose value
// matches; without, label value - min; null when there is none.
const char *mirel_runtime_ui_choice_label(const MirelRuntimeUiItem *item, int32_t value);
// The section name of an item: its own, or "Settings" when null or empty.
const char *mirel_runtime_ui_item_section(const MirelRuntimeUiItem *item);

// ---- tests ---------------------------------------------------------------------------------------

// 0 keeps the software renderer on its SSE2 and plain paths even where the
// processor has AVX2 (1, the default, lets it use AVX2 there).
void mirel_runtime_ui_soft_allow_avx2_for_tests(int allow);
