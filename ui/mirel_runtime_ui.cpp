// The in-game settings overlay's model and input (see mirel_runtime_ui.h): the
// section list, navigation by the seven events, stepping and activating the
// current item through the host's callbacks, the toast, and the overlay built
// from the standard settings. The renderers live in mirel_runtime_ui_soft.cpp
// and mirel_runtime_ui_imgui.cpp.
#include "ui/mirel_runtime_ui.h"

#include <bit>
#include <cstdlib>
#include <cstring>

static constexpr const char *k_default_section = "Settings";

// ---- sections and items ---------------------------------------------------------------

const char *mirel_runtime_ui_item_section(const MirelRuntimeUiItem *item) {
    // Also answers the default for a null item. The result points at the item's own string, so it
    // lives only as long as the host's items do.
    return item && item->section && item->section[0] ? item->section : k_default_section;
}

// Names are compared by content, so items with equal names at different addresses share a section,
// and the items of a section need not be neighbours in the array.
static bool item_in_section(const MirelRuntimeUi *ui, const MirelRuntimeUiItem &item, size_t section) {
    return std::strcmp(mirel_runtime_ui_item_section(&item), ui->sections[section]) == 0;
}

// Counts afresh on each call by scanning every item. A section out of range counts 0, which
// wrap_step turns into index 0.
size_t mirel_runtime_ui_section_item_count(const MirelRuntimeUi *ui, size_t section) {
    if (!ui || section >= ui->section_count || !ui->config.items) return 0;
    size_t n = 0;
    for (size_t i = 0; i < ui->config.item_count; ++i)
        if (item_in_section(ui, ui->config.items[i], section)) ++n;
    return n;
}

const MirelRuntimeUiItem *mirel_runtime_ui_section_item(const MirelRuntimeUi *ui, size_t section, size_t n) {
    if (!ui || section >= ui->section_count || !ui->config.items) return nullptr;
    // n is lowered only on a match, because && skips the decrement for other sections. With items
    // in sections A, B, A, section 0 and n 1: the first item lowers n to 0, the second leaves it
    // alone, the third is returned.
    for (size_t i = 0; i < ui->config.item_count; ++i)
        if (item_in_section(ui, ui->config.items[i], section) && n-- == 0) return &ui->config.items[i];
    return nullptr;
}

// Gives an item even while the section list is showing: the first one of the highlighted section,
// since opening and leaving a section both reset the item index to 0.
const MirelRuntimeUiItem *mirel_runtime_ui_current_item(const MirelRuntimeUi *ui) {
    return ui ? mirel_runtime_ui_section_item(ui, ui->section, ui->item) : nullptr;
}

// With no is_enabled callback every item counts as enabled. A host's non-zero answer is normalised
// to 1.
int mirel_runtime_ui_item_enabled(const MirelRuntimeUi *ui, const MirelRuntimeUiItem *item) {
    if (!ui || !item) return 0;
    if (!ui->config.is_enabled) return 1;
    return ui->config.is_enabled(ui->config.user_data, item) ? 1 : 0;
}

int mirel_runtime_ui_current_value(const MirelRuntimeUi *ui, const MirelRuntimeUiItem *item, int32_t *out) {
    if (!ui || !item || !out || !ui->config.get_value) return 0;
    return ui->config.get_value(ui->config.user_data, item, out) ? 1 : 0;
}

int mirel_runtime_ui_current_text(const MirelRuntimeUi *ui, const MirelRuntimeUiItem *item, char *buffer,
                                  size_t size) {
    if (buffer && size) buffer[0] = '\0';
    if (!ui || !item || !buffer || !size || !ui->config.get_text) return 0;
    // A host that fails may already have written part of a text, so the buffer is emptied again
    // and callers can use it without checking the result.
    if (!ui->config.get_text(ui->config.user_data, item, buffer, size)) {
        buffer[0] = '\0';
        return 0;
    }
    // Guards against a host that fills the whole buffer without a terminator; the last byte is
    // given up for it.
    buffer[size - 1] = '\0';
    return 1;
}

const char *mirel_runtime_ui_choice_label(const MirelRuntimeUiItem *item, int32_t value) {
    if (!item || !item->choice_labels) return nullptr;
    // Widened to 64 bits before subtracting, since max - min + 1 can exceed 32 bits when the range
    // spans most of int32_t.
    const int64_t count = item->choice_count ? static_cast<int64_t>(item->choice_count)
                                             : static_cast<int64_t>(item->max) - item->min + 1;
    if (item->choice_values) {
        // With duplicate values the first match wins. A value that is not listed has no label.
        for (int64_t i = 0; i < count; ++i)
            if (item->choice_values[i] == value) return item->choice_labels[i];
        return nullptr;
    }
    // With min 2 and max 4 there are 3 labels: value 3 gives index 1, while value 9 gives index 7
    // and so null.
    const int64_t index = static_cast<int64_t>(value) - item->min;
    return index >= 0 && index < count ? item->choice_labels[index] : nullptr;
}

// ---- the toast --------------------------------------------------------------------------------

void mirel_runtime_ui_show_toast(MirelRuntimeUi *ui, const char *text) {
    if (!ui) return;
    // strncpy writes no terminator when the text fills the space, so the next line adds it. The
    // 16-byte field keeps at most 15 characters. text must not be null.
    std::strncpy(ui->toast, text, sizeof ui->toast - 1);
    ui->toast[sizeof ui->toast - 1] = '\0';
    // A new toast replaces the one showing and starts the full count again.
    ui->toast_frames = MIREL_UI_TOAST_FRAMES;
}

// Asking has a side effect: each true answer uses up one frame, so call it once per render call.
// After 90 true answers it returns false until the next toast.
bool mirel_runtime_ui_take_toast_frame(MirelRuntimeUi *ui) {
    if (!ui || ui->toast_frames <= 0) return false;
    --ui->toast_frames;
    return true;
}

// ---- life ---------------------------------------------------------------------------------------

MirelRuntimeUi *mirel_runtime_ui_create(const MirelRuntimeUiConfig *config) {
    if (!config || !config->items || config->item_count == 0) return nullptr;
    // The zero fill is the starting state: closed, section 0, item 0, no toast, not editing, and
    // null owned pointers, which destroy can pass to free.
    auto *ui = static_cast<MirelRuntimeUi *>(std::calloc(1, sizeof(MirelRuntimeUi)));
    if (!ui) return nullptr;
    // A shallow copy: the items array, the strings and user_data still belong to the caller and
    // must stay valid while the overlay exists.
    ui->config = *config;
    // Each item adds at most one section, so item_count slots are enough and the array never has
    // to grow.
    ui->sections = static_cast<const char **>(std::calloc(config->item_count, sizeof(const char *)));
    if (!ui->sections) {
        std::free(ui);
        return nullptr;
    }
    // Items in "Display", "Audio", "Display" give the sections "Display" and "Audio". The stored
    // names are borrowed pointers into the items, not copies.
    for (size_t i = 0; i < config->item_count; ++i) {
        const char *name = mirel_runtime_ui_item_section(&config->items[i]);
        size_t s = 0;
        while (s < ui->section_count && std::strcmp(ui->sections[s], name) != 0) ++s;
        if (s == ui->section_count) ui->sections[ui->section_count++] = name;
    }
    return ui;
}

void mirel_runtime_ui_destroy(MirelRuntimeUi *ui) {
    if (!ui) return;
    // Reported before anything is freed, so the host's callback can still query the overlay. The
    // open field is still set at this point.
    if (ui->open && ui->config.on_open_changed) ui->config.on_open_changed(ui->config.user_data, 0);
    // Frees only the array of pointers; the names belong to the items. The owned arrays below are
    // null unless create_standard built them.
    std::free(ui->sections);
    std::free(ui->owned_items);
    std::free(ui->owned_view_labels);
    std::free(ui->owned_view_values);
    std::free(ui);
}

// ---- opening and navigation ------------------------------------------------------------------------

int mirel_runtime_ui_is_open(const MirelRuntimeUi *ui) { return ui && ui->open ? 1 : 0; }

void mirel_runtime_ui_open(MirelRuntimeUi *ui) {
    if (!ui) return;
    ui->in_section = 0;
    ui->item = 0;
    // An overlay that is already open goes back to its section list, but opening is not reported a
    // second time.
    if (ui->open) return;
    // Set before the callback runs, so a host that asks is_open from inside it gets 1.
    ui->open = 1;
    if (ui->config.on_open_changed) ui->config.on_open_changed(ui->config.user_data, 1);
}

void mirel_runtime_ui_close(MirelRuntimeUi *ui) {
    if (!ui) return;
    // Cleared before the open check, so editing ends even when the overlay was already closed. The
    // item index is left for the next open to reset.
    ui->editing = 0;
    if (!ui->open) return;
    ui->open = 0;
    ui->in_section = 0;
    if (ui->config.on_open_changed) ui->config.on_open_changed(ui->config.user_data, 0);
}

void mirel_runtime_ui_enter_section(MirelRuntimeUi *ui, size_t index) {
    // An index out of range is ignored, which keeps the current section a valid index into
    // sections.
    if (!ui || index >= ui->section_count) return;
    ui->section = index;
    ui->item = 0;
    ui->in_section = 1;
}

void mirel_runtime_ui_leave_section(MirelRuntimeUi *ui) {
    if (!ui) return;
    ui->in_section = 0;
    ui->item = 0;
}

// One step with wrap-around over count entries; 0 when there are none.
static size_t wrap_step(size_t index, size_t count, int step) {
    if (count == 0) return 0;
    // With 3 entries, a step back from 0 gives 2 and a step forward from 2 gives 0. An index past
    // the end is brought back into range too: from 7, back gives 2 and forward gives 0.
    if (step < 0) return index == 0 || index >= count ? count - 1 : index - 1;
    return index + 1 >= count ? 0 : index + 1;
}

int mirel_runtime_ui_handle_input(MirelRuntimeUi *ui, int event, int pressed, int repeat) {
    if (!ui) return 0;
    if (!ui->open) {
        // While closed, everything but a fresh menu press is answered with 0, which leaves the
        // event to the host.
        if (event != MIREL_UI_EVENT_MENU || !pressed || repeat) return 0;
        mirel_runtime_ui_open(ui);
        return 1;
    }
    // While open, releases and unknown event numbers are consumed without effect, so the host does
    // not pass them on as its own input.
    if (!pressed || event < 0 || event > MIREL_UI_EVENT_ACCEPT) return 1;
    switch (event) {
    case MIREL_UI_EVENT_MENU:
        // Repeats are ignored, or holding the button that opened the overlay would close it again
        // at the first repeat.
        if (!repeat) mirel_runtime_ui_close(ui);
        break;
    case MIREL_UI_EVENT_BACK:
        // Without this, holding back would leave the section and then close the whole overlay.
        if (repeat) break;
        if (ui->in_section)
            mirel_runtime_ui_leave_section(ui);
        else
            mirel_runtime_ui_close(ui);
        break;
    case MIREL_UI_EVENT_UP:
    case MIREL_UI_EVENT_DOWN: {
        // Repeats are let through here, so a held button scrolls. Disabled items are not skipped;
        // adjust_current refuses them instead.
        const int step = event == MIREL_UI_EVENT_UP ? -1 : 1;
        if (ui->in_section)
            ui->item = wrap_step(ui->item, mirel_runtime_ui_section_item_count(ui, ui->section), step);
        else
            ui->section = wrap_step(ui->section, ui->section_count, step);
        break;
    }
    case MIREL_UI_EVENT_LEFT:
    case MIREL_UI_EVENT_RIGHT:
        if (ui->in_section) mirel_runtime_ui_adjust_current(ui, event == MIREL_UI_EVENT_LEFT ? -1 : 1, 0, repeat);
        break;
    case MIREL_UI_EVENT_ACCEPT:
        // Accept is a forward step with activate set: it flips a toggle, moves a choice or integer
        // on by one step, runs an action or starts editing a text.
        if (ui->in_section)
            mirel_runtime_ui_adjust_current(ui, 1, 1, repeat);
        else if (!repeat)
            mirel_runtime_ui_enter_section(ui, ui->section);
        break;
    }
    return 1;
}

// The value a step of a toggle, choice or integer item leads to; false when the
// item does not move.
static bool stepped_value(const MirelRuntimeUiItem &item, int32_t value, int step, int repeat, int32_t *out) {
    switch (item.kind) {
    case MIREL_UI_TOGGLE:
        // A held button would otherwise flip the toggle back and forth. A fresh press treats any
        // non-zero value as on and leads to 0.
        if (repeat) return false;
        *out = value == 0 ? 1 : 0;
        return true;
    case MIREL_UI_CHOICE: {
        const int64_t count = item.choice_count ? static_cast<int64_t>(item.choice_count)
                                                : static_cast<int64_t>(item.max) - item.min + 1;
        // A max below min leaves no choices, and the remainders below must not divide by 0.
        if (count < 1) return false;
        if (item.choice_values) {
            // A value missing from the list is treated as the first entry. Adding count keeps a
            // step back non-negative: with 3 entries, index 0 and step -1 give (0 - 1 + 3) % 3 =
            // 2, the last entry.
            int64_t index = 0;
            for (int64_t i = 0; i < count; ++i)
                if (item.choice_values[i] == value) {
                    index = i;
                    break;
                }
            *out = item.choice_values[(index + step + count) % count];
            return true;
        }
        // A stored value far below min must still land inside the range: the
        // remainder is taken non-negative.
        int64_t r = (static_cast<int64_t>(value) - item.min + count + step) % count;
        // The C++ remainder takes the sign of its left operand. With min 0, 3 choices, value -6
        // and step 1, (-6 + 3 + 1) % 3 is -2, which becomes 1.
        if (r < 0) r += count;
        *out = static_cast<int32_t>(item.min + r);
        return true;
    }
    default: {
        const int64_t size = item.step < 1 ? 1 : item.step;
        // Integers stop at their limits instead of wrapping: volume 98 with step 5 gives 103, cut
        // to 100. The sum is 64-bit so that it cannot overflow near the ends of int32_t.
        int64_t v = static_cast<int64_t>(value) + step * size;
        if (v < item.min) v = item.min;
        if (v > item.max) v = item.max;
        *out = static_cast<int32_t>(v);
        return true;
    }
    }
}

// Handles the kinds without a number first, then runs one read, step and write cycle through the
// host. The callbacks must not destroy the overlay, because ui is used after they return.
void mirel_runtime_ui_adjust_current(MirelRuntimeUi *ui, int direction, int activate, int repeat) {
    const MirelRuntimeUiItem *item = mirel_runtime_ui_current_item(ui);
    if (!item || !mirel_runtime_ui_item_enabled(ui, item)) return;
    const MirelRuntimeUiConfig &c = ui->config;
    if (item->kind == MIREL_UI_ACTION) {
        // Left and right pass activate 0 and so never run an action. "Done" appears only when the
        // host reports success.
        if (activate && !repeat && c.run_action && c.run_action(c.user_data, item))
            mirel_runtime_ui_show_toast(ui, "Done");
        return;
    }
    if (item->kind == MIREL_UI_TEXT) {
        if (!activate || repeat) return;
        // The result can be ignored: on failure the buffer is left empty and editing starts from
        // an empty text.
        mirel_runtime_ui_current_text(ui, item, ui->text, sizeof ui->text);
        ui->editing = 1;
        return;
    }
    if (!c.set_value || !c.get_value) return;
    int32_t value = 0, next = 0;
    // The value is read from the host for every step, so changes made elsewhere are taken into
    // account.
    if (!c.get_value(c.user_data, item, &value)) return;
    // When the step leads to the same value, as at an integer's limit or with a single choice, the
    // host is not called and no toast shows.
    if (!stepped_value(*item, value, direction < 0 ? -1 : 1, repeat, &next) || next == value) return;
    // A refused value ends here, without a toast or a change report.
    if (!c.set_value(c.user_data, item, next)) return;
    mirel_runtime_ui_show_toast(ui, "Saved");
    if (c.on_changed) c.on_changed(c.user_data);
}

// ---- text editing ----------------------------------------------------------------------------------

int mirel_runtime_ui_commit_text(MirelRuntimeUi *ui, const MirelRuntimeUiItem *item, const char *text) {
    if (!ui || !item || !ui->config.set_text) return 0;
    // A null text is handed on as an empty string, so set_text never receives null from here.
    if (!ui->config.set_text(ui->config.user_data, item, text ? text : "")) return 0;
    mirel_runtime_ui_show_toast(ui, "Saved");
    if (ui->config.on_changed) ui->config.on_changed(ui->config.user_data);
    return 1;
}

int mirel_runtime_ui_wants_text_input(const MirelRuntimeUi *ui) { return ui && ui->open && ui->editing ? 1 : 0; }

// ---- the standard settings ----------------------------------------------------------------------------

namespace {

// Template for one standard setting. It becomes a MirelRuntimeUiItem once create_standard has
// filled in the parts that depend on the host's configuration.
struct StandardItem {
    const char *key, *section, *label, *description;
    int32_t kind;
    int32_t min, max, step;  // max -1: the window scale maximum, -2: the resolution scale maximum
    const char *const *choice_labels;
    size_t choice_count;
};

const char *const k_fullscreen_labels[] = {"Windowed", "Borderless", "Exclusive"};
const char *const k_texture_filter_labels[] = {"Nearest", "Linear"};
// Indexed by mode number, which is also the bit number tested in view_mode_flags.
const char *const k_view_mode_defaults[3] = {"Native", "16:9 fixed", "Adaptive"};
// Markers, not limits: create_standard replaces them with the real maximum. They are negative so
// that they cannot match the other rows, whose max is 0 or more.
constexpr int32_t k_window_scale_max = -1;
constexpr int32_t k_resolution_scale_max = -2;

// Indexed by the MIREL_UI_STD_ bit number, so the rows must stay in the order of that enum. This
// is also the display order.
const StandardItem k_standard_items[MIREL_UI_STD_COUNT] = {
    {"display.fullscreen", "Display", "Fullscreen", "Choose windowed or fullscreen output.", MIREL_UI_CHOICE, 0, 2,
     1, k_fullscreen_labels, 3},
    {"display.window_scale", "Display", "Window scale", "Resize the window in native-size steps.",
     MIREL_UI_INTEGER, 1, k_window_scale_max, 1, nullptr, 0},
    {"display.view_mode", "Display", "View mode", "Native, fixed widescreen, or live window aspect.",
     MIREL_UI_CHOICE, 0, 2, 1, nullptr, 0},
    {"display.widescreen_hud", "Display", "Edge HUD", "Anchor status groups to widescreen edges.", MIREL_UI_TOGGLE,
     0, 1, 1, nullptr, 0},
    {"graphics.integer_scale", "Graphics", "Integer scaling", "Snap output to whole native-pixel multiples.",
     MIREL_UI_TOGGLE, 0, 1, 1, nullptr, 0},
    {"graphics.linear_filter", "Graphics", "Linear filter", "Smooth the final game image.", MIREL_UI_TOGGLE, 0, 1, 1,
     nullptr, 0},
    {"graphics.texture_filter", "Graphics", "Texture filtering", "Choose nearest or linear sampling.",
     MIREL_UI_CHOICE, 0, 1, 1, k_texture_filter_labels, 2},
    {"graphics.resolution_scale", "Graphics", "Resolution scale", "Set the internal rendering resolution.",
     MIREL_UI_INTEGER, 1, k_resolution_scale_max, 1, nullptr, 0},
    {"graphics.color_correction", "Graphics", "Color correction", "Use display-aware handheld color correction.",
     MIREL_UI_TOGGLE, 0, 1, 1, nullptr, 0},
    {"graphics.lcd_ghosting", "Graphics", "LCD ghosting", "Simulate the original LCD response.", MIREL_UI_TOGGLE, 0,
     1, 1, nullptr, 0},
    {"audio.enabled", "Audio", "Audio", "Enable or mute game audio output.", MIREL_UI_TOGGLE, 0, 1, 1, nullptr, 0},
    {"audio.volume", "Audio", "Volume", "Set the in-game mixer volume.", MIREL_UI_INTEGER, 0, 100, 5, nullptr, 0},
    {"system.resume", "System", "Resume game", "Close settings and return to the game.", MIREL_UI_ACTION, 0, 0, 0,
     nullptr, 0},
    {"system.save_state", "System", "Save state", "Save the current state.", MIREL_UI_ACTION, 0, 0, 0, nullptr, 0},
    {"system.load_state", "System", "Load state", "Load the current state slot.", MIREL_UI_ACTION, 0, 0, 0, nullptr,
     0},
    {"system.reset", "System", "Reset game", "Reset the emulated machine.", MIREL_UI_ACTION, 0, 0, 0, nullptr, 0},
};

}  // namespace

MirelRuntimeUi *mirel_runtime_ui_create_standard(const MirelRuntimeUiStandardConfig *config) {
    if (!config) return nullptr;
    const size_t extra = config->extra_items ? config->extra_count : 0;
    // An upper bound: popcount also counts bits 16 to 63, which fill no item. The number really
    // filled is n below.
    const size_t capacity = static_cast<size_t>(std::popcount(config->standard_flags)) + extra;
    if (capacity == 0) return nullptr;
    auto *items = static_cast<MirelRuntimeUiItem *>(std::calloc(capacity, sizeof(MirelRuntimeUiItem)));
    const char **view_labels = nullptr;
    int32_t *view_values = nullptr;
    size_t view_count = 0;
    const bool view_mode = config->standard_flags & (1ull << MIREL_UI_STD_VIEW_MODE);
    if (view_mode) {
        view_labels = static_cast<const char **>(std::calloc(3, sizeof(const char *)));
        view_values = static_cast<int32_t *>(std::calloc(3, sizeof(int32_t)));
    }
    // One check covers all three allocations, since free accepts the null ones.
    if (!items || (view_mode && (!view_labels || !view_values))) {
        std::free(items);
        std::free(view_labels);
        std::free(view_values);
        return nullptr;
    }
    if (view_mode) {
        for (int32_t mode = 0; mode < 3; ++mode) {
            // Native is offered whatever the flags say. With only MIREL_UI_VIEW_ADAPTIVE set, the
            // labels are "Native" and "Adaptive" with values 0 and 2, so a step from 0 leads
            // straight to 2.
            if (mode > 0 && !(config->view_mode_flags & (1u << mode))) continue;
            const char *label = config->view_mode_labels[mode];
            view_labels[view_count] = label ? label : k_view_mode_defaults[mode];
            view_values[view_count++] = mode;
        }
    }
    const int32_t window_max = config->window_scale_max > 0 ? config->window_scale_max : 8;
    const int32_t resolution_max = config->resolution_scale_max > 0 ? config->resolution_scale_max : 8;
    size_t n = 0;
    for (int bit = 0; bit < MIREL_UI_STD_COUNT; ++bit) {
        if (!(config->standard_flags & (1ull << bit))) continue;
        const StandardItem &s = k_standard_items[bit];
        MirelRuntimeUiItem &item = items[n++];
        item = {s.key, s.section, s.label, s.description, s.kind, s.min, s.max, s.step, s.choice_labels,
                s.choice_count, nullptr};
        if (s.max == k_window_scale_max) item.max = window_max;
        if (s.max == k_resolution_scale_max) item.max = resolution_max;
        // view_count is at least 1 because native is always included, so it is never taken for the
        // 0 that means max - min + 1.
        if (bit == MIREL_UI_STD_VIEW_MODE) {
            item.choice_labels = view_labels;
            item.choice_count = view_count;
            item.choice_values = view_values;
        }
    }
    // Copies the structs only; the strings and choice arrays they point to remain the caller's and
    // must outlive the overlay.
    for (size_t i = 0; i < extra; ++i) items[n++] = config->extra_items[i];

    MirelRuntimeUiConfig base = config->base;
    base.items = items;
    base.item_count = n;
    MirelRuntimeUi *ui = mirel_runtime_ui_create(&base);
    // Also reached when only bits 16 to 63 were set: capacity was above 0 but n is 0, so create
    // refuses.
    if (!ui) {
        std::free(items);
        std::free(view_labels);
        std::free(view_values);
        return nullptr;
    }
    // Ownership passes to the overlay only after create succeeds; until then this function frees
    // the arrays itself. From here on destroy does, and config.items points into owned_items.
    ui->owned_items = items;
    ui->owned_view_labels = view_labels;
    ui->owned_view_values = view_values;
    return ui;
}
