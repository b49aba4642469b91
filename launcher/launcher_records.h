// What the host and the launcher hand each other: the configuration record the
// host fills (what the game offers, its callbacks), the settings block that
// travels host -> launcher -> host, the records the host's callbacks fill, the
// netplay operations table, and the palette handed to the screens with the
// palette of each console family. The entry points that take them are in
// launcher_ng_capi.h.
//
// Layout rules: every record is plain data in declaration order; every int of the
// settings block is 32-bit signed; texts are NUL-terminated inside fixed arrays.
// Strings the host hands over are borrowed for the duration of one
// mirel_launcher_run_window call. A null callback slot means "not offered".
#pragma once

#include <cstddef>

#include "core/psx_types.h"

inline constexpr int LAUNCHER_TEXT_FIELD = 512;  // bytes of each path field, NUL included
inline constexpr int LAUNCHER_SETTINGS_LAYOUT = 2;
inline constexpr int LAUNCHER_MAX_PLAYERS = 8;

// Results of mirel_launcher_run_window.
enum : int {
    LAUNCHER_RESULT_LAUNCH = 0,
    LAUNCHER_RESULT_CLOSED = 1,
    LAUNCHER_RESULT_NO_WINDOW = 2,
    LAUNCHER_RESULT_RELAUNCH = 3,
};

struct LauncherModel;
struct MirelLauncherCModCallbacks;  // the mod operations table (mods view)

// ---- netplay records (the host's netplay layer fills them) -------------------

// Session record written into the settings block before a netplay launch: the
// first int is non-zero when the host has a session to start; the other bytes
// belong to the host and are copied unchanged.
struct NetplaySession {
    i32 active;
    u8 host_data[160];
};
static_assert(sizeof(NetplaySession) == 164);

struct NetplayLobbyInfo {
    char id[40];  // "lan:" + endpoint for a LAN or direct lobby
    char name[64];
    char game[96];
    i32 players;
    i32 capacity;
    i32 locked;
    i32 latency_ms;  // negative when not measured
};

struct NetplayHostAddress {
    char address[64];
    char label[64];
};

struct NetplayMember {
    i32 slot;  // 0..7; other values are ignored
    char name[68];
    i32 is_host;
    i32 latency_ms;
    i32 latency_unknown;
};

// ---- the settings block ----------------------------------------------------

// The persistent settings block (7,656 bytes). The host fills it from its settings
// file; the launcher works on a copy and hands it back only on launch or relaunch.
struct MirelLauncherCSettings {
    i32 header;  // the host writes 2
    i32 window_scale;
    i32 fullscreen;  // 0 off, 1 borderless, 2 exclusive
    i32 reserved0;
    i32 linear_filter;
    i32 widescreen;
    i32 widescreen_copy;
    i32 host_flag;  // the host writes 1
    i32 audio_rate;
    i32 volume;
    i32 player_source[LAUNCHER_MAX_PLAYERS];  // 0 none, 1 keyboard, 2 gamepad
    i32 deadzone_pct[LAUNCHER_MAX_PLAYERS];
    i32 skip_launcher;
    i32 msu1_enabled;
    char msu1_dir[LAUNCHER_TEXT_FIELD];
    i32 pad_mode[LAUNCHER_MAX_PLAYERS];  // 0 hybrid, 1 analog, 2 d-pad
    i32 aspect;
    i32 window_width;
    i32 renderer;
    i32 supersampling;
    i32 antialiasing;
    i32 texture_filter;
    i32 screen_kind;
    i32 frame_interp;
    i32 interp_fps;
    i32 spu_hq;
    i32 skip_fmv;
    i32 turbo_loads;
    i32 language;
    char bios_path[LAUNCHER_TEXT_FIELD];
    char memcard_path[2][LAUNCHER_TEXT_FIELD];
    i32 memcard_enabled[2];
    char audio_device[128];
    char tpak_rom[4][LAUNCHER_TEXT_FIELD];
    char tpak_save[4][LAUNCHER_TEXT_FIELD];
    i32 tpak_enabled[4];  // 1 on, -1 off, 0 automatic
    i32 mouse_enabled;
    float mouse_sensitivity;
    i32 mouse_invert_x;
    i32 mouse_invert_y;
    i32 mouse_bind[3];  // pad input per mouse button, -1 none
    i32 integer_scale;
    i32 hdpack_enabled;
    char hdpack_dir[LAUNCHER_TEXT_FIELD];
    i32 ws_cells;
    i32 adaptive_view;
    char player_name[64];
    NetplaySession netplay_session;
    char pad_guid[LAUNCHER_MAX_PLAYERS][40];
    float gyro_sensitivity;
    i32 sharp_filter;
    i32 affine_filter;
    char solar_zip[16];
    char solar_country[8];
    i32 solar_source;  // 0 live, 1 manual
    i32 solar_manual_step;
    i32 solar_full_sun;
    i32 display_layout;
    i32 geometry_correction;
    i32 perspective_textures;
};
static_assert(sizeof(MirelLauncherCSettings) == 7656);

// ---- records the host's callbacks fill ---------------------------------------

// Disc verdict: found is non-zero when the disc was identified; verdict 0 none,
// 1 ok, 2 warning, 3 bad.
struct MirelLauncherCDiscVerify {
    char serial[16];
    char region[8];
    i32 found;
    i32 verdict;
};

// Memory-card summary: one byte per block (directory frames 1..15), non-zero in use.
struct MirelLauncherCMemcard {
    i32 formatted;
    i32 used_blocks;
    u8 block_used[15];
};

// BIOS status: ok and known as flags; message empty when there is none.
struct MirelLauncherCBiosStatus {
    i32 ok;
    i32 known;
    char message[160];
};

// Transfer-pak slot description (152 bytes): filled by the host's inspect
// callback and shown by the transfer-pak screens. Layout (texts NUL-terminated
// inside their fields, the colour little-endian): bytes 0..63 the cartridge
// title, 64..111 the trainer name, 112..143 the trainer id, 144..147 the
// cartridge colour (1..4; any other value draws the plain cartridge), 148..151
// reserved. launcher_tpak_cart() (launcher_saves.h) reads it.
struct MirelLauncherCTpakInfo {
    u8 bytes[152];
};
struct LauncherTpakCart {
    char title[64];
    char trainer[48];
    char trainer_id[32];
    i32 color;
};

// ---- callbacks --------------------------------------------------------------

// Each answers non-zero when it filled its record.
typedef int (*MirelLauncherDiscVerifyFn)(const char *disc_path, MirelLauncherCDiscVerify *out);
typedef int (*MirelLauncherMemcardInspectFn)(const char *card_path, MirelLauncherCMemcard *out);
typedef int (*MirelLauncherBiosStatusFn)(const char *bios_path, MirelLauncherCBiosStatus *out, LauncherModel *model);
typedef int (*MirelLauncherTpakInspectFn)(const char *cart_path, const char *save_path, MirelLauncherCTpakInfo *out,
                                          int slot);
// Told the ROM/disc and BIOS paths after the sidecar files are written; its
// answer is the sidecar writer's result.
typedef int (*MirelLauncherPersistPathsFn)(void *user_data, const char *rom_path, const char *bios_path);

// Worker-job callbacks: they run on the launcher's worker thread and report
// progress through the progress function with the job handed to them.
typedef void (*MirelLauncherProgressFn)(void *job, float fraction, const char *text);
typedef int (*MirelLauncherPrepareDiscFn)(const char *disc_path, char *out_path, size_t out_size, char *message,
                                          size_t message_size);
typedef int (*MirelLauncherPrepareDiscProgressFn)(const char *disc_path, char *out_path, size_t out_size,
                                                  char *message, size_t message_size, MirelLauncherProgressFn progress,
                                                  void *job);
typedef MirelLauncherPrepareDiscProgressFn MirelLauncherRebuildFn;
typedef int (*MirelLauncherToolchainEnsureFn)(int mode, const char *zip_path, char *message, size_t message_size,
                                              MirelLauncherProgressFn progress, void *job);
typedef int (*MirelLauncherToolchainPresentFn)(void);

// The netplay operations table: 38 pointer-sized slots, user data first.
struct MirelLauncherCNetplayCallbacks {
    void *user_data;
    const char *(*get_lobby_url)(void *ud);
    void (*set_lobby_url)(void *ud, const char *url);
    void (*connect)(void *ud);
    int (*is_connected)(void *ud);
    void (*poll)(void *ud);
    void (*set_player_name)(void *ud, const char *name);
    const char *(*get_player_name)(void *ud);
    void (*refresh_lobbies)(void *ud);
    int (*lobby_count)(void *ud);
    int (*get_lobby)(void *ud, unsigned index, NetplayLobbyInfo *out);
    int (*get_local_address)(void *ud, char *out, int size);
    int (*get_public_address)(void *ud, char *out, int size);
    int (*create_lobby)(void *ud, const char *name, const char *endpoint, const char *password,
                        MirelLauncherCSettings *settings, int lan_only, int max_players);
    int (*join_lobby)(void *ud, const NetplayLobbyInfo *lobby, const char *password, const char *bind_endpoint);
    void (*leave_lobby)(void *ud);
    int (*in_lobby)(void *ud);
    int (*is_host)(void *ud);
    int (*member_count)(void *ud);
    int (*get_member)(void *ud, unsigned index, NetplayMember *out);
    void (*move_member)(void *ud, unsigned from_slot, unsigned to_slot);
    void (*reserved_21)(void *ud);
    void (*reserved_22)(void *ud);
    void (*set_ready)(void *ud, int ready);
    int (*start_match)(void *ud, MirelLauncherCSettings *settings);
    int (*launch_pending)(void *ud);
    void (*session_taken)(void *ud);
    int (*get_session)(void *ud, NetplaySession *out);
    int (*get_host_address)(void *ud, unsigned index, NetplayHostAddress *out);
    void (*kick_member)(void *ud, unsigned slot);
    const char *(*last_error)(void *ud);
    void (*clear_error)(void *ud);
    int (*get_input_delay)(void *ud);
    void (*set_input_delay)(void *ud, int frames);
    int (*reserved_34)(void *ud);
    void (*reserved_35)(void *ud);
    int (*lobby_capacity)(void *ud);
    int (*reserved_37)(void *ud);
};
static_assert(sizeof(MirelLauncherCNetplayCallbacks) == 38 * sizeof(void *));

// ---- the configuration record ----------------------------------------------

// What the host offers, read once by launcher_model_init and never written by the
// launcher. Every *_offered int is a flag (non-zero = the row or panel exists).
struct MirelLauncherCConfig {
    const char *title;   // null: "Unknown Game"
    const char *region;  // such as "(USA)"; null: empty
    u32 expected_crc32;
    int has_expected_crc32;
    const u8 (*expected_sha256)[32];
    u64 expected_sha256_count;
    const char *const *expected_sha1;  // 40 hexadecimal digits each
    u64 expected_sha1_count;
    int widescreen_offered;
    int max_players;  // 0 means 2
    int msu1_offered;
    const char *msu1_patch_hint;
    const char *msu1_patch_path;
    const char *sram_path;
    const char *system_name;  // chooses the profile ("PLAYSTATION")
    const char *system_id;    // "psx"; also chooses the palette
    const char *config_ini_path;
    const char *keybinds_path;
    int controllers_offered;
    int pad_modes_offered;
    int hybrid_mode_offered;
    int default_pad_mode;
    int hide_controller_panel;
    int aspect_mask;  // bit 0 4:3, bit 1 16:9, bit 2 21:9
    int window_size_offered;
    int renderer_offered;
    int supersampling_offered;
    int antialiasing_offered;
    int texture_filter_offered;
    int screen_model_offered;
    int frame_interp_offered;
    int spu_hq_offered;
    int skip_fmv_offered;
    int reserved1;
    int bios_required;
    int deadzone_offered;
    const char *media_noun;  // null: "ROM"
    const char *const *language_names;
    int language_count;
    MirelLauncherDiscVerifyFn disc_verify;
    MirelLauncherMemcardInspectFn memcard_inspect;
    const char *boxart_path;
    const char *const *view_mode_names;
    int view_mode_count;
    const char *const *audio_device_names;
    int audio_device_count;
    const char *const *renderer_names;
    int renderer_count;
    int tpak_slots;
    MirelLauncherTpakInspectFn tpak_inspect;
    int hide_binding_rows;
    int mouse_offered;
    int integer_scale_offered;
    int hdpack_offered;
    const char *password_path;
    const char *password_label;
    int zapper_offered;
    int solar_offered;
    int adaptive_view_offered;
    int netplay_offered;
    const MirelLauncherCNetplayCallbacks *netplay;
    int netplay_autostart;
    const char *netplay_join_address;
    int force_setup;
    MirelLauncherBiosStatusFn bios_status;
    MirelLauncherPrepareDiscFn prepare_disc;
    const char *prepare_label;
    const char *prepare_description;
    MirelLauncherPersistPathsFn persist_paths;
    void *user_data;
    const MirelLauncherCModCallbacks *mods;
    int gyro_offered;
    int sharp_filter_offered;
    int affine_filter_offered;
    const char *const *display_layout_names;
    int display_layout_count;
    int prepare_in_wizard;
    const char *prepare_step_title;
    const char *prepare_status_text;
    const char *prepare_done_text;
    MirelLauncherPrepareDiscProgressFn prepare_disc_progress;
    MirelLauncherRebuildFn rebuild;
    int rebuild_after_prepare;
    int relaunch_after_rebuild;
    const char *rebuild_status_text;
    const char *rebuild_done_text;
    int setup_needs_build;
    int toolchain_offered;
    MirelLauncherToolchainPresentFn toolchain_present;
    MirelLauncherToolchainEnsureFn toolchain_ensure;
    int perspective_offered;
};

// ---- the palette -------------------------------------------------------------

struct LauncherColor {
    float r, g, b, a;
};

// Palette and metrics handed to the screens, chosen by the console family.
struct LauncherTheme {
    LauncherColor background;
    LauncherColor background_glow;
    LauncherColor panel;
    LauncherColor panel_alt;
    LauncherColor control;
    LauncherColor control_hover;
    LauncherColor border;
    LauncherColor accent;
    LauncherColor accent_deep;
    LauncherColor on_accent_text;
    LauncherColor highlight;
    LauncherColor text;
    LauncherColor text_dim;
    LauncherColor ok;
    LauncherColor warning;
    LauncherColor focus_ring;
    LauncherColor scanline;
    float spacing_xs;
    float spacing_sm;
    float spacing_md;
    float spacing_lg;
    float frame_rounding;
    float window_rounding;
    float row_height;
    float font_size;
    float reserved_size_1;
    float reserved_size_2;
    float focus_ring_width;
    int scanlines;
};

// The palette of the family named by the first letters of system_id (case does
// not matter): "ps", "gba", "gbc", other "gb", "ge", "n64", "nes", "nds"; a null
// or any other id takes the default palette.
LauncherTheme launcher_theme_for_system(const char *system_id);
