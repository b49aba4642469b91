// A host for settings-overlay tests: values and texts kept by item key, items
// disabled by key, and a record of what the overlay asked for (values set,
// actions run, changes and open/close reports). Each test makes its own.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "ui/mirel_runtime_ui.h"

// Plays the host's side of a settings overlay: config() hands out the static callbacks with this
// object as user_data, and each callback finds its way back through of(). Reads answer from the
// maps by item key, while sets and actions are counted first and then succeed or fail as the flags
// say. The config holds a plain pointer to the object, so it must not move or end while the
// overlay can still call it.
struct OverlayHost {
    std::map<std::string, int32_t> values;
    std::map<std::string, std::string> texts;
    std::map<std::string, bool> disabled;
    bool reject_sets = false;
    bool fail_actions = false;
    int sets = 0, actions = 0, changes = 0;
    std::vector<int> open_reports;

    static OverlayHost &of(void *user) { return *static_cast<OverlayHost *>(user); }
    static int get_value(void *user, const MirelRuntimeUiItem *item, int32_t *out) {
        auto &h = of(user);
        auto it = h.values.find(item->key);
        // An unknown key reports failure and leaves *out untouched.
        if (it == h.values.end()) return 0;
        *out = it->second;
        return 1;
    }
    static int set_value(void *user, const MirelRuntimeUiItem *item, int32_t value) {
        auto &h = of(user);
        // Counted before the refusal, so a test can tell a rejected set from one never asked for.
        ++h.sets;
        if (h.reject_sets) return 0;
        h.values[item->key] = value;
        return 1;
    }
    static int run_action(void *user, const MirelRuntimeUiItem *) {
        auto &h = of(user);
        ++h.actions;
        return h.fail_actions ? 0 : 1;
    }
    // Looking up an unlisted key adds it as false, so items are enabled unless a test disables
    // them.
    static int is_enabled(void *user, const MirelRuntimeUiItem *item) { return of(user).disabled[item->key] ? 0 : 1; }
    static void on_changed(void *user) { ++of(user).changes; }
    static void on_open_changed(void *user, int open) { of(user).open_reports.push_back(open); }
    static int get_text(void *user, const MirelRuntimeUiItem *item, char *buffer, size_t size) {
        auto &h = of(user);
        auto it = h.texts.find(item->key);
        if (it == h.texts.end()) return 0;
        std::string s = it->second.substr(0, size);  // the overlay ends it itself
        s.copy(buffer, s.size());
        // With size 4, "abc" gets its end mark in the last byte, while "abcd" fills the buffer and
        // gets none.
        if (s.size() < size) buffer[s.size()] = '\0';
        return 1;
    }
    static int set_text(void *user, const MirelRuntimeUiItem *item, const char *text) {
        auto &h = of(user);
        ++h.sets;
        if (h.reject_sets) return 0;
        h.texts[item->key] = text;
        return 1;
    }

    MirelRuntimeUiConfig config(const MirelRuntimeUiItem *items, size_t count) {
        MirelRuntimeUiConfig c{};
        c.title = "Settings";
        // Only the pointer is stored; the array stays the caller's.
        c.items = items;
        c.item_count = count;
        c.user_data = this;
        c.get_value = get_value;
        c.set_value = set_value;
        c.run_action = run_action;
        c.is_enabled = is_enabled;
        c.on_changed = on_changed;
        c.on_open_changed = on_open_changed;
        c.get_text = get_text;
        c.set_text = set_text;
        c.system_id = "psx";
        return c;
    }
};

// Owns an overlay for one test.
struct OverlayPtr {
    MirelRuntimeUi *ui;
    explicit OverlayPtr(MirelRuntimeUi *p) : ui(p) {}
    ~OverlayPtr() { mirel_runtime_ui_destroy(ui); }
    // A copy would destroy the same overlay twice.
    OverlayPtr(const OverlayPtr &) = delete;
    OverlayPtr &operator=(const OverlayPtr &) = delete;
    MirelRuntimeUi *operator->() const { return ui; }
    MirelRuntimeUi *get() const { return ui; }
};

inline MirelRuntimeUiItem overlay_item(const char *key, const char *section, int32_t kind, int32_t min = 0,
                                       int32_t max = 1, int32_t step = 1) {
    MirelRuntimeUiItem it{};
    it.key = key;
    it.section = section;
    // The label repeats the key, so a test can find the item on screen by its key.
    it.label = key;
    it.kind = kind;
    it.min = min;
    it.max = max;
    it.step = step;
    return it;
}
