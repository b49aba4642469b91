// Shared pieces of the launcher screen tests: models of this program's
// PlayStation configuration and of other consoles' profiles, and an ImGui
// context with its built-in font (no window, no OpenGL) for routines that
// measure text.
#pragma once

#include <imgui.h>

#include <cstring>
#include <memory>

#include "launcher/launcher_fixture.h"
#include "launcher/launcher_model.h"

namespace ui_test {

// The configuration this program's host hands over.
using launcher_test::psx_config;

inline MirelLauncherCSettings host_settings() {
    MirelLauncherCSettings s;
    std::memset(&s, 0, sizeof s);
    s.header = 2;
    s.host_flag = 1;
    s.audio_rate = 44100;
    s.volume = 100;
    s.player_source[0] = 1;
    s.window_width = 1280;
    s.supersampling = 1;
    s.memcard_enabled[0] = s.memcard_enabled[1] = 1;
    return s;
}

inline std::unique_ptr<LauncherModel> make_model(const MirelLauncherCConfig *config,
                                                 const MirelLauncherCSettings *settings = nullptr,
                                                 const char *rom = nullptr) {
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), settings, config, rom);
    return m;
}

// A model of the profile named by system_name, offering nothing.
inline std::unique_ptr<LauncherModel> profile_model(const char *system_name, int max_players = 2) {
    MirelLauncherCConfig c;
    std::memset(&c, 0, sizeof c);
    c.system_name = system_name;
    c.max_players = max_players;
    const MirelLauncherCSettings s = host_settings();
    return make_model(&c, &s);
}

// While alive: an ImGui context inside a frame, with ImGui's own 13-pixel font.
struct ImGuiFrame {
    ImGuiFrame() {
        ImGui::CreateContext();
        ImGuiIO &io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(800, 600);
        unsigned char *px = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
        ImGui::NewFrame();
    }
    ~ImGuiFrame() {
        ImGui::EndFrame();
        ImGui::DestroyContext();
    }
    ImGuiFrame(const ImGuiFrame &) = delete;
    ImGuiFrame &operator=(const ImGuiFrame &) = delete;
};

}  // namespace ui_test
