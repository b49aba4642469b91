// Players, sources, pad modes and capture over the model. UI thread only.
//
// Every player operation addresses the player it is given (0..7): with three to
// five players each controller card changes its own player's pad mode and input
// count, never player 2's.
#include "launcher/launcher_players.h"

// Edits the launcher model's input choices: each player's source, pad mode and dead zone, the
// mouse and gyro settings, and which input is waiting to be captured. Setters bring values into
// range or ignore them, and a null model is tolerated by every public function. Changing a source
// ends in the keyboard rule, which can change that player's pad mode too. The capture functions
// only set flags and indexes in the model; starting one kind of capture clears the active flag of
// the other two kinds.
static int clamp_int(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }
static int clamp_player(int player) { return clamp_int(player, 0, LAUNCHER_MAX_PLAYERS - 1); }

// A keyboard player (source 1) is held to pad mode 2, unless the profile lists pad modes of its
// own. Moving on to another source does not bring the earlier mode back.
static void apply_keyboard_rule(LauncherModel *m, int p) {
    if (m->settings.player_source[p] == 1 && m->controllers_offered && m->pad_modes_offered &&
        !(m->profile && m->profile->pad_mode_count > 0))
        m->settings.pad_mode[p] = 2;
}

// Clears the instance, name and GUID together, so none of them is left describing a pad that is no
// longer chosen.
static void forget_gamepad(LauncherModel *m, int p) {
    m->pad_instance[p] = 0;
    m->pad_name[p][0] = '\0';
    m->settings.pad_guid[p][0] = '\0';
}

// ---- sources ------------------------------------------------------------------------------

int launcher_model_cycle_player_src(LauncherModel *m, int player) {
    if (!m) return 0;
    const int p = clamp_player(player);
    int &src = m->settings.player_source[p];
    // Steps 0 (none), 1 (keyboard), 2 (gamepad) and back to 0; a stored value outside 0 to 2 also
    // restarts at 0. The remembered pad is not touched here, unlike in launcher_model_set_source.
    src = src >= 0 && src < 2 ? src + 1 : 0;
    apply_keyboard_rule(m, p);
    return src;
}

// A negative source means none and one above 2 means gamepad. Instance, name and GUID are used
// only for a gamepad; the other sources forget the pad held before.
void launcher_model_set_source(LauncherModel *m, int player, int source, int instance, const char *name,
                               const char *guid) {
    if (!m) return;
    const int p = clamp_player(player);
    if (source < 0) {
        m->settings.player_source[p] = 0;
        forget_gamepad(m, p);
    } else {
        source = source > 2 ? 2 : source;
        m->settings.player_source[p] = source;
        if (source == 2) {
            m->pad_instance[p] = instance;
            launcher_copy_text(m->pad_name[p], name ? name : "Gamepad");
            launcher_copy_text(m->settings.pad_guid[p], guid);
        } else {
            forget_gamepad(m, p);
        }
    }
    apply_keyboard_rule(m, p);
}

// For a named gamepad the result points into the model, so it follows later changes of that name
// and must not outlive the model.
const char *launcher_model_player_src_label(const LauncherModel *m, int player) {
    if (!m) return "None";
    const int p = clamp_player(player);
    const int src = m->settings.player_source[p];
    if (src <= 0) return "None";
    if (src >= 2) return m->pad_name[p][0] ? m->pad_name[p] : "Gamepad";
    // Only the first player can have the mouse alongside the keyboard.
    if (p == 0 && m->mouse_offered && m->settings.mouse_enabled) return "Keyboard + Mouse";
    return "Keyboard";
}

// ---- pad modes and dead zones ---------------------------------------------------------------

void launcher_model_set_pad_mode(LauncherModel *m, int player, int mode) {
    if (!m || !m->controllers_offered || !m->pad_modes_offered) return;
    const int p = clamp_player(player);
    const LauncherSystemProfile *prof = m->profile;
    // A profile with its own list decides alone: a mode it does not list is ignored, not rounded
    // to a near one, and the keyboard restriction below is not reached.
    if (prof && prof->pad_mode_count > 0) {
        for (int i = 0; i < prof->pad_mode_count; i++)
            if (prof->pad_modes[i].mode == mode) {
                m->settings.pad_mode[p] = mode;
                return;
            }
        return;
    }
    // Matches apply_keyboard_rule: a keyboard player can only be given mode 2, and other requests
    // change nothing.
    if (m->settings.player_source[p] == 1) {
        if (mode == 2) m->settings.pad_mode[p] = 2;
        return;
    }
    // Mode 0 exists only where the hybrid mode is offered. Without it, a request for 0 or less
    // becomes 1; a request for 5 becomes 2 either way.
    m->settings.pad_mode[p] = mode <= 0 ? (m->hybrid_mode_offered ? 0 : 1) : mode > 2 ? 2 : mode;
}

// The count of the player's current pad mode wins over the profile's general count, which serves
// when the mode is not listed. The result is kept within 0 to LAUNCHER_INPUTS, and is 12 without a
// profile.
int launcher_model_active_button_count(const LauncherModel *m, int player) {
    if (!m || !m->profile) return 12;
    const LauncherSystemProfile *prof = m->profile;
    int n = prof->button_count;
    const int mode = m->settings.pad_mode[clamp_player(player)];
    for (int i = 0; i < prof->pad_mode_count; i++)
        if (prof->pad_modes[i].mode == mode) {
            n = prof->pad_modes[i].button_count;
            break;
        }
    return clamp_int(n, 0, LAUNCHER_INPUTS);
}

void launcher_model_deadzone_delta(LauncherModel *m, int player, int delta) {
    if (!m) return;
    int &v = m->settings.deadzone_pct[clamp_player(player)];
    // Added in a wider type so that an extreme delta cannot overflow before the limit applies: 95
    // plus 10 is 105, stored as 100.
    const long long next = (long long)v + delta;
    v = next < 0 ? 0 : next > 100 ? 100 : (int)next;
}

// ---- mouse and gyro ---------------------------------------------------------------------------

static float clamp_float(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }

// Makes the first player a keyboard player whether the mouse is switched on or off, since the
// mouse only accompanies the keyboard; any gamepad held there is forgotten.
void launcher_model_set_mouse_source(LauncherModel *m, int on) {
    if (!m || !m->mouse_offered) return;
    m->settings.player_source[0] = 1;
    forget_gamepad(m, 0);
    apply_keyboard_rule(m, 0);
    m->settings.mouse_enabled = on != 0;
}

void launcher_model_set_mouse_sensitivity(LauncherModel *m, float value) {
    if (m) m->settings.mouse_sensitivity = clamp_float(value, 0.01f, 0.5f);
}

void launcher_model_toggle_mouse_invert_x(LauncherModel *m) {
    if (m) m->settings.mouse_invert_x = !m->settings.mouse_invert_x;
}

void launcher_model_toggle_mouse_invert_y(LauncherModel *m) {
    if (m) m->settings.mouse_invert_y = !m->settings.mouse_invert_y;
}

void launcher_model_set_mouse_bind(LauncherModel *m, int mouse_button, int pad_input) {
    if (!m || mouse_button < 0 || mouse_button > 2) return;
    // Every negative input is stored as -1, so there is one value for no binding.
    m->settings.mouse_bind[mouse_button] = pad_input < 0 ? -1 : pad_input;
}

// Ignored where no gyro is offered, whereas the mouse sensitivity is stored even without an
// offered mouse.
void launcher_model_set_gyro_sensitivity(LauncherModel *m, float value) {
    if (m && m->gyro_offered) m->settings.gyro_sensitivity = clamp_float(value, 0.25f, 4.0f);
}

// ---- capture ---------------------------------------------------------------------------------

static int capture_input_count(const LauncherModel *m) {
    return m->profile ? (m->profile->button_count < LAUNCHER_INPUTS ? m->profile->button_count : LAUNCHER_INPUTS)
                      : 12;
}

// Returns 0 once the capture has begun, or the input count when the input is out of range, in
// which case a running capture stays as it was.
int launcher_model_begin_capture_slot(LauncherModel *m, int input, int slot) {
    if (!m) return 0;
    const int n = capture_input_count(m);
    if (input < 0 || input >= n) return n;
    m->capture_hotkey = 0;
    m->capture_active = 1;
    m->capture_button = input;
    // Any slot other than 1 selects slot 0.
    m->capture_slot = slot == 1;
    m->capture_pad = 0;
    m->capture_camera = 0;
    return 0;
}

int launcher_model_begin_capture(LauncherModel *m, int input) { return launcher_model_begin_capture_slot(m, input, 0); }

// Returns the input count whether or not a capture began, unlike
// launcher_model_begin_capture_slot.
int launcher_model_begin_pad_capture(LauncherModel *m, int input) {
    if (!m) return 0;
    const int n = capture_input_count(m);
    if (input >= 0 && input < n) {
        m->capture_hotkey = 0;
        m->capture_camera = 0;
        m->capture_active = 1;
        m->capture_button = input;
        m->capture_slot = 0;
        m->capture_pad = 1;
    } else if (m->capture_active) {
        m->capture_pad = 1;
    }
    return n;
}

// Ends keyboard and pad input captures only; hotkey and camera captures have their own cancel.
void launcher_model_cancel_capture(LauncherModel *m) {
    if (!m) return;
    m->capture_active = 0;
    m->capture_pad = 0;
}

// An index out of range returns before any flag changes, so a capture already running goes on.
void launcher_model_begin_hk_capture(LauncherModel *m, int hotkey) {
    if (!m || hotkey < 0 || hotkey >= LAUNCHER_HOTKEYS) return;
    m->capture_active = 0;
    m->capture_camera = 0;
    m->capture_hotkey = 1;
    m->capture_hotkey_index = hotkey;
}

void launcher_model_cancel_hk_capture(LauncherModel *m) {
    if (m) m->capture_hotkey = 0;
}

// The range check comes first here too, so a bad key does not end another capture.
void launcher_model_begin_camera_capture(LauncherModel *m, int key) {
    if (!m || key < 0 || key >= LAUNCHER_CAMERA_KEYS) return;
    m->capture_active = 0;
    m->capture_hotkey = 0;
    m->capture_pad = 0;
    m->capture_camera = 1;
    m->capture_camera_key = key;
}

void launcher_model_cancel_camera_capture(LauncherModel *m) {
    if (m) m->capture_camera = 0;
}
