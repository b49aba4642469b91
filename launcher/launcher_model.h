// The launcher model: the one record that holds everything the launcher knows
// while its window is open (what the host offered, the chosen console profile,
// the ROM or disc and its verdicts, the working copy of the settings block, the
// view, the result, job progress, capture state and the binding display texts),
// the constant console profiles, and the model's commit. The model is started by
// launcher_model_init (launcher_ng_capi.h), which fills it through the modules
// that build on this one.
//
// The model is plain data: texts it holds are fixed arrays (always NUL-terminated,
// cut at the array size minus one), texts it points to are borrowed from the host
// for one launcher run or come from the constant tables. It is written only by the
// launcher's UI thread; a worker job reports into its own record (launcher_jobs.h).
#pragma once

#include "launcher/launcher_records.h"

inline constexpr int LAUNCHER_INPUTS = 24;   // bindable inputs per player, at most
inline constexpr int LAUNCHER_HOTKEYS = 14;
inline constexpr int LAUNCHER_CAMERA_KEYS = 12;
inline constexpr int LAUNCHER_LABEL = 32;    // bytes of each binding display text
inline constexpr int LAUNCHER_PROFILE_COUNT = 11;
inline constexpr int LAUNCHER_VIEW_COUNT = 5;

// Views and results of the model.
enum : int { LAUNCHER_VIEW_DASHBOARD = 0, LAUNCHER_VIEW_SETTINGS, LAUNCHER_VIEW_CONTROLLER, LAUNCHER_VIEW_NETPLAY,
             LAUNCHER_VIEW_MODS };
enum : int { LAUNCHER_MODEL_RUNNING = 0, LAUNCHER_MODEL_LAUNCH = 1, LAUNCHER_MODEL_QUIT = 2,
             LAUNCHER_MODEL_RELAUNCH = 3 };

// ---- console profiles ----------------------------------------------------------

struct LauncherPadButton {
    const char *name;
    int index;  // input index in the profile's binding store
};

struct LauncherPadMode {
    int mode;
    const char *label;
    int button_count;  // replaces the profile's button_count for players in this mode
};

// One constant row per console the shared launcher serves.
struct LauncherSystemProfile {
    const char *id;
    const char *display_name;
    const char *binds_id;
    const char *media_noun;
    const LauncherPadButton *pad_buttons;
    int button_count;
    const char *pad_image;
    const char *pad_image_analog;
    const char *pad_image_digital;
    int player_limit;
    int binding_slots;  // more than 1: a keyboard and a gamepad slot per input
    const LauncherPadMode *pad_modes;
    int pad_mode_count;
    int pad_binding_column;
    int save_kind;  // 2 memory cards, 1 battery save, 0 none
    int save_slots;
    int (*memcard_probe)(LauncherModel *model, int slot);
    int ws_cells_offered;
    int media_kind;  // 1 disc (verified by verdict), 0 cartridge (verified by digests)
    int (*verify)(LauncherModel *model, MirelLauncherCDiscVerify *out);
    int hotkey_mask;  // bit i: hotkey i is shown
    const char *const *dashboard_panels;  // null-terminated panel id lists
    const char *const *settings_panels;
    const char *const *controller_panels;
    const char *const *screen_kind_names;  // null: kScreenKindNames
    int screen_kind_count;
    const char *const *file_patterns;
    int file_pattern_count;
    const char *file_description;
    const char *const *renderer_labels;  // a pair replacing "Software"/"OpenGL"
    int fixed_sample_rate;
    const char *brand_image;
    const char *wordmark_image;
};

// The rows in the order the profile match walks them: psx, snes, n64, genesis,
// gba, nes, gbc, gb, nds, smsgg, vb.
extern const LauncherSystemProfile k_launcher_profiles[LAUNCHER_PROFILE_COUNT];

// ---- constant tables -------------------------------------------------------------

extern const char *const kViewNames[LAUNCHER_VIEW_COUNT];
extern const char *const kHotkeyNames[LAUNCHER_HOTKEYS];
extern const char *const kButtonNames[12];
extern const char *const kP1Defaults[12];
extern const int kInterpFpsTable[6];
extern const char *const kScreenKindNames[4];
extern const LauncherPadButton kPsxPadButtons[LAUNCHER_INPUTS];

// ---- the model -------------------------------------------------------------------

struct LauncherModel {
    // header
    const char *title;
    const char *region;
    const char *system_name;
    u8 widescreen_offered;
    u8 msu1_offered;
    // MSU-1
    const char *msu1_patch_hint;
    const char *msu1_patch_path;
    u8 msu1_offer;
    u8 msu1_offer_done;
    // battery save
    u8 has_sram;
    const char *sram_path;
    u8 solar_offered;
    u8 integer_scale_offered;
    u8 hdpack_offered;
    // password
    const char *password_path;
    const char *password_label;
    char password[128];
    // light gun
    u8 zapper_offered;
    u8 zapper_mouse;
    u8 zapper_crosshair;
    // memory cards
    u16 memcard_blocks[2];  // 15-bit used-block mask per slot
    u8 memcard_created[2];
    u8 memcard_formatted[2];
    u8 memcard_inspected[2];
    // callbacks
    MirelLauncherDiscVerifyFn disc_verify;
    MirelLauncherMemcardInspectFn memcard_inspect;
    MirelLauncherBiosStatusFn bios_status;
    MirelLauncherPersistPathsFn persist_paths;
    void *user_data;
    MirelLauncherPrepareDiscFn prepare_disc;
    MirelLauncherPrepareDiscProgressFn prepare_disc_progress;
    MirelLauncherRebuildFn rebuild;
    // texts
    const char *prepare_label;
    const char *prepare_description;
    const char *prepare_step_title;
    const char *prepare_status_text;
    const char *prepare_done_text;
    const char *rebuild_status_text;
    const char *rebuild_done_text;
    // jobs
    u8 prepare_in_wizard;
    u8 rebuild_after_prepare;
    u8 relaunch_after_rebuild;
    u8 setup_needs_build;
    u8 toolchain_offered;
    MirelLauncherToolchainPresentFn toolchain_present;
    MirelLauncherToolchainEnsureFn toolchain_ensure;
    u8 build_done;
    char relaunch_exe[512];
    const char *boxart_path;
    // transfer paks
    int tpak_slots;
    MirelLauncherTpakInspectFn tpak_inspect;
    MirelLauncherCTpakInfo tpak_info[4];
    u8 tpak_info_valid[4];
    // host lists
    const char *const *audio_device_names;
    int audio_device_count;
    const char *const *renderer_names;
    int renderer_count;
    // offers
    u8 hide_binding_rows;
    u8 mouse_offered;
    u8 gyro_offered;
    u8 sharp_filter_offered;
    u8 affine_filter_offered;
    u8 netplay_enabled;
    const MirelLauncherCNetplayCallbacks *netplay;
    const MirelLauncherCModCallbacks *mods;
    // mods view
    int mods_selected_feature;
    int mods_selected_package;
    u8 mods_show_packages;
    char mods_search[96];
    char mods_status[256];
    // view modes and layouts
    const char *const *view_mode_names;
    int view_mode_count;
    u8 adaptive_view_offered;
    const char *const *display_layout_names;
    int display_layout_count;
    // players
    int max_players;
    // digests
    u32 expected_crc32;
    int has_expected_crc32;
    const u8 (*expected_sha256)[32];
    u64 expected_sha256_count;
    const char *const *expected_sha1;
    u64 expected_sha1_count;
    // offers
    u8 controllers_offered;
    u8 pad_modes_offered;
    u8 hybrid_mode_offered;
    int default_pad_mode;
    u8 hide_controller_panel;
    int aspect_mask;
    u8 window_size_offered;
    u8 renderer_offered;
    u8 supersampling_offered;
    u8 antialiasing_offered;
    u8 texture_filter_offered;
    u8 screen_model_offered;
    u8 frame_interp_offered;
    u8 spu_hq_offered;
    u8 skip_fmv_offered;
    u8 reserved1;
    u8 perspective_offered;
    u8 bios_required;
    u8 deadzone_offered;
    const char *media_noun;
    const char *const *language_names;
    int language_count;
    // profile
    const LauncherSystemProfile *profile;  // never null after init
    // media
    u8 has_rom;
    char rom_path[512];
    char rom_file_name[128];
    char rom_size_text[112];
    u8 crc_ok;
    u8 sha256_ok;
    u8 sha1_ok;
    char disc_serial[16];
    char disc_region[8];
    int disc_found;
    int disc_verdict;  // 0 none, 1 ok, 2 warning, 3 bad
    // the working copy of the settings block
    MirelLauncherCSettings settings;
    // the block as the host gave it, and as the screens first showed it: a
    // stepped or percentage value still showing its first value goes back as given
    MirelLauncherCSettings given;
    MirelLauncherCSettings shown;
    // view
    int view;
    int result;
    int current_player;
    u8 skip_confirm_pending;
    u8 setup_open;
    // toolchain
    int toolchain_step_done;
    u8 toolchain_auto_download;
    u8 toolchain_ready;
    char toolchain_zip[512];
    // BIOS
    u8 bios_ok;
    u8 bios_known;
    char bios_message[256];
    // worker job
    u8 job_running;
    float job_anim;
    float job_progress;  // -1 indeterminate
    char job_title[128];
    char job_status[256];
    char job_error[256];
    // netplay view
    u8 np_name_prompt_open;
    u8 np_name_prompted;
    u8 np_host_open;
    u8 np_settings_open;
    u8 np_join_password_open;
    u8 np_direct;
    int np_selected;
    char np_name_edit[64];
    char np_lobby_url[256];
    char np_host_name[96];
    char np_host_password[64];
    char np_host_port[16];
    char np_advertised_ip[64];
    char np_preferred_ip[64];
    int np_address_count;
    NetplayHostAddress np_addresses[8];
    char np_lan_endpoint[96];
    u8 np_lan_only;
    u8 np_listed;
    u8 np_join_direct_open;
    char np_join_host[64];
    char np_join_port[16];
    char np_join_password[64];
    char np_error[160];
    u8 np_lobby_settings_open;
    int np_input_delay;
    u8 np_manual_delay;
    char np_public_ip[64];
    u8 np_public_ip_fetched;
    int np_host_size;
    int np_lobby_capacity;
    // devices
    int pad_instance[LAUNCHER_MAX_PLAYERS];
    char pad_name[LAUNCHER_MAX_PLAYERS][64];
    // capture
    u8 capture_active;
    int capture_button;
    int capture_slot;
    u8 capture_pad;
    u8 capture_camera;
    int capture_camera_key;
    u8 capture_hotkey;
    int capture_hotkey_index;
    // binding display texts
    char key_labels[LAUNCHER_MAX_PLAYERS][LAUNCHER_INPUTS][LAUNCHER_LABEL];
    char key_labels_slot1[LAUNCHER_MAX_PLAYERS][LAUNCHER_INPUTS][LAUNCHER_LABEL];
    char pad_labels[LAUNCHER_MAX_PLAYERS][LAUNCHER_INPUTS][LAUNCHER_LABEL];
    char camera_labels[LAUNCHER_CAMERA_KEYS][LAUNCHER_LABEL];
    char hotkey_texts[LAUNCHER_HOTKEYS][LAUNCHER_LABEL];
};

// ---- commit and lookups ------------------------------------------------------

// Copies the working settings block out whole, except that a stepped or
// percentage value still at the value first shown goes back as the host gave it;
// nothing for a null out.
void launcher_model_commit(const LauncherModel *model, MirelLauncherCSettings *out);
const char *launcher_model_rom_path(const LauncherModel *model);

// Table entries, "?" past the end.
const char *launcher_view_name(unsigned index);
const char *launcher_hotkey_name(unsigned index);
const char *launcher_button_name(unsigned index);

// Views: above 4 ignored; leaving the netplay view asks for a fresh lobby list
// the next time it is entered.
void launcher_model_set_view(LauncherModel *model, unsigned view);
void launcher_model_open_config(LauncherModel *model, int player);

// Bounded text copy used by every launcher module: at most size - 1 bytes and a
// terminating NUL; a null source gives an empty text.
void launcher_copy_text(char *dst, size_t size, const char *src);
template <size_t N>
inline void launcher_copy_text(char (&dst)[N], const char *src) {
    launcher_copy_text(dst, N, src);
}
