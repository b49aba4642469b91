// The launcher's entry point and the records the host fills and reads back: the
// settings block the player edits, the configuration of what the game offers,
// and the two host callbacks for the disc image and the memory cards shown.
#pragma once

#include <cstddef>

#include "core/psx_types.h"

inline constexpr int LAUNCHER_TEXT_FIELD = 512;  // bytes of each path field, NUL included
inline constexpr int LAUNCHER_SETTINGS_LAYOUT = 2;

// Results of mirel_launcher_run_window.
enum : int {
    LAUNCHER_RESULT_LAUNCH = 0,
    LAUNCHER_RESULT_CLOSED = 1,
    LAUNCHER_RESULT_NO_WINDOW = 2,
    LAUNCHER_RESULT_RELAUNCH = 3,
};

// Disc verdict for the launcher's checklist.
struct MirelLauncherCDiscVerify {
    char serial[16];
    char region[8];
    i32 found;    // an ISO 9660 header was found
    i32 verdict;  // 1 good, 2 warning, 3 bad
};

// Memory-card summary for the saves panel.
struct MirelLauncherCMemcard {
    i32 formatted;
    i32 used_blocks;
    u8 block_in_use[15];  // directory frames 1..15
};

typedef i32 (*MirelLauncherDiscVerifyFn)(const char *disc_path, MirelLauncherCDiscVerify *out);
typedef i32 (*MirelLauncherMemcardInspectFn)(const char *card_path, MirelLauncherCMemcard *out);

// The settings block (7,656 bytes): the fields the host writes and reads, in
// order; the rest is the launcher's own and starts zeroed.
struct MirelLauncherCSettings {
    i32 layout_version;
    i32 window_size_preset;
    i32 fullscreen;
    i32 bilinear;
    i32 wide_aspect_a;
    i32 wide_aspect_b;
    i32 host_switch;
    i32 audio_rate;
    i32 audio_volume;
    i32 p1_device_kind;  // 0 none, 1 keyboard, 2 controller
    i32 p2_device_kind;
    i32 deadzone_pct_a;
    i32 deadzone_pct_b;
    i32 skip_launcher;
    i32 p1_pad_mode;
    i32 p2_pad_mode;
    i32 aspect_choice;  // 0 4:3, 1 16:9, 2 21:9
    i32 window_width;
    i32 renderer;
    i32 supersampling;
    i32 antialiasing;
    i32 texture_filter;
    i32 screen_model;
    i32 frame_interpolation;
    i32 interpolation_rate;
    i32 spu_hq;
    i32 fmv_skip;
    i32 turbo_loads;
    i32 language_index;
    char bios_path[LAUNCHER_TEXT_FIELD];
    char card1_path[LAUNCHER_TEXT_FIELD];
    char card2_path[LAUNCHER_TEXT_FIELD];
    i32 card1_enabled;
    i32 card2_enabled;
    u8 launcher_own[5996];
};
static_assert(sizeof(MirelLauncherCSettings) == 7656);

// What the game offers (584 bytes): the console profile, then the host's fields.
struct MirelLauncherCConfig {
    const char *display_name;
    const char *system_id;
    const char *media_noun;
    i32 pad_mode_choice_a;
    i32 pad_mode_choice_b;
    i32 pad_mode_hybrid;
    i32 view_mode_mask;
    i32 window_size_choice;
    i32 renderer_choice;
    i32 supersampling_choice;
    i32 antialiasing_choice;
    i32 texture_filtering_choice;
    i32 screen_model_choice;
    i32 frame_interpolation_choice;
    i32 spu_hq_choice;
    i32 skip_fmv_choice;
    i32 stored_switch;
    i32 bios_required;
    i32 deadzone_setting;
    const char *game_title;
    const char *region_label;
    i32 widescreen_offered;
    i32 player_count;
    i32 pad_mode_choice_allowed;
    i32 hybrid_allowed;
    i32 default_pad_mode;
    i32 device_locked;
    i32 aspect_mask;  // bit 0 4:3, bit 1 16:9, bit 2 21:9
    const char *const *language_names;
    i32 language_count;
    MirelLauncherDiscVerifyFn disc_verify;
    MirelLauncherMemcardInspectFn memcard_inspect;
    u8 launcher_own[584 - 168];
};
static_assert(sizeof(void *) != 8 || sizeof(MirelLauncherCConfig) == 584);

// Runs the launcher's window until the player launches (0; the settings block
// holds the choices and result the chosen disc image, empty when none), closes it
// (1), no window could be opened (2) or a relaunch is asked for (3). title null
// means "Launcher"; exe_dir is not used.
i32 mirel_launcher_run_window(const char *title, MirelLauncherCSettings *settings, const MirelLauncherCConfig *config,
                              const char *exe_dir, const char *disc_path, char *result, size_t result_size);
