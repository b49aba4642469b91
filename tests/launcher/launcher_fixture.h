// Shared pieces of the launcher tests: the configuration this program's host
// hands over (the PlayStation profile's offers), a model built on the heap, and
// the model's settings block with the host's usual values.
#pragma once

#include <cstring>
#include <memory>
#include <string>

#include "launcher/launcher_media.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_ng_capi.h"

namespace launcher_test {

// What the host and its PlayStation profile routine fill.
inline MirelLauncherCConfig psx_config() {
    MirelLauncherCConfig c;
    std::memset(&c, 0, sizeof c);
    c.system_name = "PLAYSTATION";
    c.system_id = "psx";
    c.media_noun = "Disc";
    c.controllers_offered = c.window_size_offered = c.renderer_offered = c.supersampling_offered = 1;
    c.antialiasing_offered = c.texture_filter_offered = c.screen_model_offered = c.frame_interp_offered = 1;
    c.spu_hq_offered = c.skip_fmv_offered = c.reserved1 = c.bios_required = c.deadzone_offered = 1;
    c.max_players = 2;
    c.pad_modes_offered = 1;
    c.aspect_mask = 1;
    return c;
}

inline MirelLauncherCSettings host_settings() {
    MirelLauncherCSettings s;
    std::memset(&s, 0, sizeof s);
    s.header = 2;
    s.window_scale = 4;
    s.host_flag = 1;
    s.audio_rate = 44100;
    s.volume = 100;
    s.player_source[0] = 1;
    s.player_source[1] = 2;
    s.deadzone_pct[0] = s.deadzone_pct[1] = 35;
    s.pad_mode[0] = s.pad_mode[1] = 1;
    s.window_width = 1280;
    s.supersampling = 1;
    s.memcard_enabled[0] = s.memcard_enabled[1] = 1;
    return s;
}

inline std::unique_ptr<LauncherModel> make_model(const MirelLauncherCSettings *settings,
                                                 const MirelLauncherCConfig *config, const char *rom = nullptr) {
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), settings, config, rom);
    return m;
}

// While alive, the sidecars take dir for the executable's directory.
struct ExeDirForTest {
    explicit ExeDirForTest(const std::string &dir) { launcher_media_set_exe_dir_for_tests(dir.c_str()); }
    ~ExeDirForTest() { launcher_media_set_exe_dir_for_tests(nullptr); }
    ExeDirForTest(const ExeDirForTest &) = delete;
    ExeDirForTest &operator=(const ExeDirForTest &) = delete;
};

}  // namespace launcher_test
