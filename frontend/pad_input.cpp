// Pad sampling into the serial port. Once per frame (and again just before
// presentation when low-latency input is on) the frame function calls
// sample_pad_into_sio, which reads SDL's keyboard state and the open game
// controllers and writes, for each pad port, the active-low button word, the four
// stick bytes and the analog/digital wish through the serial port's host pad
// interface. Player 1 may also take input from every source at once (the
// any-input switch, on by default): the keyboard binds of player 1 and every
// game controller are merged into port 0.
//
// Emulation thread only. Ownership: a player's controller belongs to its
// PlayerInput record (opened by refresh_player_devices, closed when the device
// changes, on removal and at shutdown); controllers the merge opens itself are
// kept in s_pad.merged and closed when their device is removed or at shutdown.
// Keyboard state is indexed only through the keyboard binds, which bound-check
// every scancode.
#include "frontend/pad_input.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "devices/psx_keybinds.h"
#include "devices/sio.h"
#include "frontend/input_config.h"

namespace {

struct MergedController {
    SDL_GameController *controller;
    SDL_JoystickID instance_id;
};

struct PadInputState {
    int any_input;  // -1 until read
    std::vector<MergedController> merged;
};

}  // namespace

static PadInputState s_pad = {-1, {}};

static constexpr int k_dpad_first = SDL_CONTROLLER_BUTTON_DPAD_UP;    // 11
static constexpr int k_dpad_last = SDL_CONTROLLER_BUTTON_DPAD_RIGHT;  // 14

int dev_any_input_enabled() {
    if (s_pad.any_input < 0) {
        const char *v = std::getenv("PSX_DEV_INPUT");
        const bool off = v && v[0] && std::strchr("0FfNn", v[0]);
        s_pad.any_input = off ? 0 : 1;
    }
    return s_pad.any_input;
}

void pad_input_set_any_input(int on) { s_pad.any_input = on < 0 ? -1 : (on != 0); }

// ---- building blocks -------------------------------------------------------------

static bool source_active(SDL_GameController *c, const ControllerSource &s, int analog) {
    switch (s.kind) {
    case CONTROLLER_SOURCE_BUTTON:
        return SDL_GameControllerGetButton(c, (SDL_GameControllerButton)s.index) != 0;
    case CONTROLLER_SOURCE_AXIS_POS:
    case CONTROLLER_SOURCE_AXIS_NEG: {
        if (analog && s.index >= 0 && s.index <= 3) return false;  // the sticks drive the stick bytes
        int v = SDL_GameControllerGetAxis(c, (SDL_GameControllerAxis)s.index);
        return s.kind == CONTROLLER_SOURCE_AXIS_POS ? v > controller_deadzone : v < -controller_deadzone;
    }
    default:
        return false;
    }
}

int controller_pad_buttons(SDL_GameController *controller, int analog) {
    int word = -1;
    if (!controller) return word;
    for (const ControllerMapEntry &e : controller_map) {
        for (const ControllerSource &s : e.sources) {
            if (source_active(controller, s, analog)) {
                word &= ~(int)e.mask;
                break;
            }
        }
    }
    return word;
}

void axes_to_pad_pair(i16 x, i16 y, u8 *out_x, u8 *out_y) {
    const double dz = controller_deadzone;
    const double m = std::sqrt((double)x * x + (double)y * y);
    if (m <= dz || m == 0) {
        *out_x = 128;
        *out_y = 128;
        return;
    }
    double span = 32767 - dz > 1 ? 32767 - dz : 1;
    double s = ((m < 32767 ? m : 32767) - dz) * 32767 / span / m;
    auto to_byte = [s](i16 v) {
        long r = std::lround(v * s);
        r = r < -32768 ? -32768 : r > 32767 ? 32767 : r;
        return (u8)((r + 32768) >> 8);
    };
    *out_x = to_byte(x);
    *out_y = to_byte(y);
}

static void controller_sticks(SDL_GameController *c, u8 *bytes) {
    axes_to_pad_pair(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX),
                     SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY), &bytes[0], &bytes[1]);
    axes_to_pad_pair(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTX),
                     SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTY), &bytes[2], &bytes[3]);
}

static bool dpad_pressed(SDL_GameController *c) {
    for (int b = k_dpad_first; b <= k_dpad_last; b++)
        if (SDL_GameControllerGetButton(c, (SDL_GameControllerButton)b)) return true;
    return false;
}

static bool left_stick_moved(SDL_GameController *c) {
    int x = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX);
    int y = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY);
    return std::abs(x) > controller_deadzone || std::abs(y) > controller_deadzone;
}

// ---- merged controllers ----------------------------------------------------------

// The open controller for joystick index i: one already open for that device, or
// the device opened now and remembered for closing on removal.
static SDL_GameController *merge_controller(int index) {
    SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(index);
    if (id < 0) return nullptr;
    if (SDL_GameController *c = SDL_GameControllerFromInstanceID(id)) return c;
    SDL_GameController *c = SDL_GameControllerOpen(index);
    if (c) s_pad.merged.push_back({c, id});
    return c;
}

static void close_merged(SDL_JoystickID id) {
    for (size_t i = 0; i < s_pad.merged.size();) {
        if (s_pad.merged[i].instance_id == id) {
            SDL_GameControllerClose(s_pad.merged[i].controller);
            s_pad.merged.erase(s_pad.merged.begin() + (long)i);
        } else {
            i++;
        }
    }
}

// ---- sampling --------------------------------------------------------------------

static int sample_analog_state(PlayerInput &p, int port, bool merge, const u8 *kb) {
    if (merge && p.device == PLAYER_DEVICE_NONE) {
        if (psx_keybinds_dpad_active(kb, 1)) p.analog = 0;
        return p.analog;
    }
    if (p.pad_mode == PAD_MODE_DIGITAL) return 0;
    if (p.pad_mode == PAD_MODE_ANALOG) return 1;
    // Hybrid: a controller enters analog mode with its left stick and leaves it
    // with its d-pad; a keyboard can only leave it.
    if (p.device == PLAYER_DEVICE_CONTROLLER) {
        if (p.controller && left_stick_moved(p.controller)) p.analog = 1;
        else if (p.controller && dpad_pressed(p.controller)) p.analog = 0;
        else if (merge && psx_keybinds_dpad_active(kb, 1)) p.analog = 0;
    } else if (p.device == PLAYER_DEVICE_KEYBOARD) {
        if (psx_keybinds_dpad_active(kb, port + 1)) p.analog = 0;
    }
    return p.analog;
}

static void own_device_sticks(const PlayerInput &p, int port, const u8 *kb, u8 *bytes, bool dpad_rule) {
    if (p.device == PLAYER_DEVICE_KEYBOARD) {
        psx_keybinds_sticks(kb, port + 1, bytes);
    } else if (p.device == PLAYER_DEVICE_CONTROLLER && p.controller) {
        controller_sticks(p.controller, bytes);
        if (dpad_rule) {
            SDL_GameController *c = p.controller;
            if (SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_DPAD_LEFT)) bytes[0] = 0;
            if (SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_DPAD_RIGHT)) bytes[0] = 255;
            if (SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_DPAD_UP)) bytes[1] = 0;
            if (SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_DPAD_DOWN)) bytes[1] = 255;
        }
    }
}

static void sample_port(int port, const u8 *kb) {
    PlayerInput &p = g_players[port];
    const bool merge = port == 0 && dev_any_input_enabled();
    if (p.device == PLAYER_DEVICE_NONE && !merge) return;

    const int a = sample_analog_state(p, port, merge, kb);

    int word = -1;
    if (p.device == PLAYER_DEVICE_KEYBOARD) word = psx_keybinds_pad_word(kb, port + 1);
    else if (p.device == PLAYER_DEVICE_CONTROLLER) word = p.controller ? controller_pad_buttons(p.controller, a) : 0xFFFF;
    if (merge) {
        word &= psx_keybinds_pad_word(kb, 1);
        for (int i = 0, n = SDL_NumJoysticks(); i < n; i++) {
            if (!SDL_IsGameController(i)) continue;
            if (SDL_GameController *c = merge_controller(i)) word &= controller_pad_buttons(c, a);
        }
    }
    sio_set_pad_state_slot(port, (u16)word);

    u8 bytes[4] = {128, 128, 128, 128};
    const bool merge_without_device = merge && p.device == PLAYER_DEVICE_NONE;
    if (p.pad_mode == PAD_MODE_ANALOG && !merge_without_device) own_device_sticks(p, port, kb, bytes, true);
    else if (a) own_device_sticks(p, port, kb, bytes, false);
    if (merge && a) {
        psx_keybinds_sticks(kb, 1, bytes);
        for (int i = 0, n = SDL_NumJoysticks(); i < n; i++) {
            if (!SDL_IsGameController(i)) continue;
            SDL_GameController *c = merge_controller(i);
            if (!c) continue;
            u8 pair[4];
            controller_sticks(c, pair);
            if (pair[0] != 128 || pair[1] != 128) bytes[0] = pair[0], bytes[1] = pair[1];
            if (pair[2] != 128 || pair[3] != 128) bytes[2] = pair[2], bytes[3] = pair[3];
        }
    }
    sio_set_pad_sticks(port, bytes[0], bytes[1], bytes[2], bytes[3]);
    sio_request_pad_type(port, a);
}

void sample_pad_into_sio_keys(const u8 *keys) {
    sample_port(0, keys);
    sample_port(1, keys);
}

void sample_pad_into_sio() { sample_pad_into_sio_keys(SDL_GetKeyboardState(nullptr)); }

// ---- devices ---------------------------------------------------------------------

static void close_player_controller(PlayerInput &p) {
    if (p.controller) SDL_GameControllerClose(p.controller);
    p.controller = nullptr;
    p.instance_id = -1;
}

static void open_player_controller(PlayerInput &p, const PlayerInput &other) {
    int first = -1, chosen = -1;
    for (int i = 0, n = SDL_NumJoysticks(); i < n; i++) {
        if (!SDL_IsGameController(i)) continue;
        if (other.controller && SDL_JoystickGetDeviceInstanceID(i) == other.instance_id) continue;
        if (first < 0) first = i;
        if (p.guid[0]) {
            char guid[40];
            SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(i), guid, sizeof guid);
            if (!std::strcmp(guid, p.guid)) {
                chosen = i;
                break;
            }
        }
    }
    if (chosen < 0) chosen = first;
    if (chosen < 0) return;
    SDL_GameController *c = SDL_GameControllerOpen(chosen);
    if (!c) return;
    p.controller = c;
    SDL_Joystick *j = SDL_GameControllerGetJoystick(c);
    p.instance_id = j ? SDL_JoystickInstanceID(j) : -1;
    const char *name = SDL_GameControllerName(c);
    std::printf("tolvane runtime: opened controller for slot: %s\n", name ? name : "(unnamed)");
}

void refresh_player_devices() {
    for (int port = 0; port < 2; port++) {
        PlayerInput &p = g_players[port];
        if (p.device == PLAYER_DEVICE_CONTROLLER) {
            if (!p.controller) open_player_controller(p, g_players[1 - port]);
        } else if (p.controller) {
            close_player_controller(p);
        }
        sio_set_pad_connected(port, p.device != PLAYER_DEVICE_NONE);
        sio_set_pad_analog(port, p.pad_mode == PAD_MODE_HYBRID || p.pad_mode == PAD_MODE_ANALOG, 128, 128, 128, 128);
        sio_set_pad_config_capable(port, p.pad_mode != PAD_MODE_DIGITAL);
    }
}

int pad_input_handle_event(const SDL_Event *event) {
    if (!event) return 0;
    if (event->type == SDL_CONTROLLERDEVICEADDED) {
        refresh_player_devices();
        return 1;
    }
    if (event->type != SDL_CONTROLLERDEVICEREMOVED) return 0;
    SDL_JoystickID id = event->cdevice.which;
    close_merged(id);
    bool held = false;
    for (const PlayerInput &p : g_players) held = held || (p.controller && p.instance_id == id);
    if (held) {
        // Both players let go, so the refresh can hand the remaining controllers out afresh.
        close_player_controller(g_players[0]);
        close_player_controller(g_players[1]);
        refresh_player_devices();
    }
    return 1;
}

void pad_input_close_controllers() {
    close_player_controller(g_players[0]);
    close_player_controller(g_players[1]);
    for (const MergedController &m : s_pad.merged) SDL_GameControllerClose(m.controller);
    s_pad.merged.clear();
}
