// The whole launcher frame (draw_ui) in a headless ImGui context, driven like a
// player drives it: frames drawn, clicks on the text a frame shows, hovering,
// typing and keys, and the texts of the last frame read back.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "imgui_headless.h"
#include "ui/launcher_frame.h"
#include "ui/launcher_widgets.h"

struct FrameHarness {
    FrameHarness(LauncherModel *model, const LauncherTheme &theme, float w = 1100, float h = 880)
        : ui(w, h), m(model), t(theme), width(w) {
        g_th = &t;
        launcher_auto_child_reset();  // heights measured in an earlier test's context
    }
    ~FrameHarness() { g_th = nullptr; }

    // n frames of the whole launcher (nested auto-height regions and popups
    // settle over a few).
    void frames(int n = 3) {
        for (int k = 0; k < n; k++) {
            ui.begin();
            draw_ui(m, t, width);
            ui.end();
        }
        if (std::getenv("FRAME_DUMP"))
            for (const auto &l : ui.lines()) std::printf("  %6.1f %6.1f |%s|\n", l.x, l.y, l.text.c_str());
    }
    bool shows(const std::string &text) const { return ui.shows(text); }
    bool shows_word(const std::string &text) const { return ui.shows_word(text); }
    // The text of the tooltip the last frame showed, lines joined by '\n'; empty
    // without one.
    std::string tooltip() const {
        std::string out;
        for (ImGuiWindow *w : GImGui->Windows) {
            if (!w->Active || std::string(w->Name).rfind("##Tooltip_", 0) != 0) continue;
            for (const ImGuiHeadless::Line &l : ui.lines(w->DrawList)) out += (out.empty() ? "" : "\n") + l.text;
        }
        return out;
    }
    // Whether the popup or modal of that name is open (between frames).
    static bool popup_open(const std::string &name) {
        for (const ImGuiPopupData &p : GImGui->OpenPopupStack)
            if (p.Window && std::string(p.Window->Name) == name) return true;
        return false;
    }

    // Where the n-th (from 0) showing of text starts, top to bottom, left to right.
    ImGuiHeadless::Place find(const std::string &text, int n = 0) const {
        for (const ImGuiHeadless::Line &l : ui.lines())
            for (size_t at = l.text.find(text); at != std::string::npos; at = l.text.find(text, at + 1))
                if (n-- == 0) return {true, l.xs[at], l.y};
        return {false, 0, 0};
    }
    // The first showing of text on a line below the first showing of anchor.
    ImGuiHeadless::Place find_below(const std::string &anchor, const std::string &text) const {
        const auto a = ui.find(anchor);
        if (!a.found) return {false, 0, 0};
        for (const ImGuiHeadless::Line &l : ui.lines()) {
            const size_t at = l.text.find(text);
            if (l.y > a.y + 0.5f && at != std::string::npos) return {true, l.xs[at], l.y};
        }
        return {false, 0, 0};
    }
    bool click_below(const std::string &anchor, const std::string &text) {
        const auto at = find_below(anchor, text);
        if (!at.found) return false;
        click_at(at.x + 4, at.y + 4);
        return true;
    }
    // A click on text where it stands on the same line as anchor, after it.
    bool click_on_line(const std::string &anchor, const std::string &text) {
        for (const ImGuiHeadless::Line &l : ui.lines()) {
            const size_t a = l.text.find(anchor);
            if (a == std::string::npos) continue;
            const size_t at = l.text.find(text, a + anchor.size());
            if (at == std::string::npos) continue;
            click_at(l.xs[at] + 4, l.y + 4);
            return true;
        }
        return false;
    }
    bool click_nth(const std::string &text, int n) {
        const auto at = find(text, n);
        if (!at.found) return false;
        click_at(at.x + 4, at.y + 4);
        return true;
    }

    // A press and release on the place the last frame shows text (dx, dy from
    // the start of its first glyph); false when the text is not shown.
    bool click(const std::string &text, float dx = 4, float dy = 4) {
        const auto at = ui.find(text);
        if (!at.found) return false;
        click_at(at.x + dx, at.y + dy);
        return true;
    }
    void click_at(float x, float y) {
        for (bool down : {false, true, false}) {
            ui.mouse(x, y, down);
            frames(1);
        }
        frames(2);
    }
    // The mouse resting on text for a while (tooltips appear after a delay).
    bool hover(const std::string &text) {
        const auto at = ui.find(text);
        if (!at.found) return false;
        ui.mouse(at.x + 4, at.y + 4, false);
        frames(40);
        return true;
    }
    // Characters into the focused field, then optionally Enter.
    void type(const char *text, bool enter = false) {
        ui.type(text);
        frames(1);
        if (enter) press(ImGuiKey_Enter);
    }
    void press(ImGuiKey_ key) {
        ui.key(key, true);
        frames(1);
        ui.key(key, false);
        frames(2);
    }
    // Everything typed into the focused field replaced.
    void select_all() {
        ImGui::GetIO().KeyCtrl = true;
        ui.key(ImGuiKey_A, true);
        frames(1);
        ui.key(ImGuiKey_A, false);
        ImGui::GetIO().KeyCtrl = false;
        frames(1);
    }

    ImGuiHeadless ui;
    LauncherModel *m;
    LauncherTheme t;
    float width;
};
