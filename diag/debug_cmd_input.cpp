// Input and save-state commands: a scripted controller override (a button word
// for a number of reads or until cleared, with optional stick bytes), a turbo
// flag, a report of both pads and of the override, and save or load requests
// for a save-state slot.
//
// The override and the turbo flag are only stored here and read through the
// three getters of diag/debug_server.h; the pads themselves are not changed.
// Save and load requests go to core/savestate, which serves them at the next
// interrupt check point. Emulation thread, inside a poll (the getters too).
#include <cstdlib>
#include <cstring>

#include "core/savestate.h"
#include "devices/sio.h"
#include "diag/debug_cmd.h"
#include "diag/debug_server.h"

static constexpr u8 k_axis_centre = 0x80;

static struct InputOverride {
    i32 buttons = -1;  // -1: none
    i32 frames = 0;    // 0: held until cleared; n > 0: n more reads
    i32 axes_valid = 0;
    u8 axes[4] = {k_axis_centre, k_axis_centre, k_axis_centre, k_axis_centre};  // lx, ly, rx, ry
    i32 turbo = 0;
} s_input;

static void reply_ok(int id) { debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id); }

// ---- getters for the host ------------------------------------------------------------

int debug_server_get_input_override() {
    const i32 v = s_input.buttons;
    if (v >= 0 && s_input.frames > 0 && --s_input.frames == 0) s_input.buttons = -1;
    return v;
}

int debug_server_get_axis_override(u8 out[4]) {
    if (!s_input.axes_valid) return 0;
    std::memcpy(out, s_input.axes, sizeof s_input.axes);
    return 1;
}

int debug_server_turbo_enabled() { return s_input.turbo ? 1 : 0; }

void debug_input_reset_for_tests() { s_input = InputOverride{}; }

// ---- the override --------------------------------------------------------------------

// The sticks of "press" and "set_input": overridden when any of the four is
// given (0 or more); an absent or negative one stays centred, above 255 is 255.
static void set_axes(const char *line) {
    static const char *const keys[4] = {"lx", "ly", "rx", "ry"};
    s_input.axes_valid = 0;
    for (int i = 0; i < 4; i++) {
        const int v = json_get_int(line, keys[i], -1);
        if (v >= 0) s_input.axes_valid = 1;
        s_input.axes[i] = v < 0 ? k_axis_centre : v > 255 ? 255 : (u8)v;
    }
}

void cmd_press(int id, const char *line) {
    const int buttons = json_get_int(line, "buttons", -1);
    if (buttons < 0) return debug_reply_error(id, "missing buttons");
    s_input.buttons = buttons;
    s_input.frames = json_get_int(line, "frames", 2);
    set_axes(line);
    reply_ok(id);
}

// "buttons" is hex text after an optional 0x prefix (a bare decimal number
// arrives already converted to hex by the scanner). Text that is empty, not
// hex, cut by the scanner or beyond a non-negative 32-bit value is refused as
// missing: it would otherwise be stored as some other word, or as "none".
static int read_hex_buttons(const char *line, i32 *out) {
    char text[32];
    const int len = json_get_str(line, "buttons", text);
    if (len < 0 || (size_t)len >= sizeof text) return 0;
    const char *p = text;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    if (!*p || std::strspn(p, "0123456789abcdefABCDEF") != std::strlen(p)) return 0;
    while (p[0] == '0' && p[1]) p++;
    if (std::strlen(p) > 8) return 0;
    const unsigned long v = std::strtoul(p, nullptr, 16);
    if (v > 0x7FFFFFFFul) return 0;
    *out = (i32)v;
    return 1;
}

void cmd_set_input(int id, const char *line) {
    i32 buttons = -1;
    if (!read_hex_buttons(line, &buttons)) return debug_reply_error(id, "missing buttons");
    s_input.buttons = buttons;
    s_input.frames = 0;
    set_axes(line);
    reply_ok(id);
}

void cmd_clear_input(int id, const char *) {
    const i32 turbo = s_input.turbo;
    s_input = InputOverride{};
    s_input.turbo = turbo;
    reply_ok(id);
}

void cmd_pad_status(int id, const char *) {
    struct Pad {
        unsigned buttons;
        const char *connected, *analog;
        u8 sticks[4];
    } pad[2];
    for (int slot = 0; slot < 2; slot++) {
        pad[slot].buttons = (unsigned)sio_get_pad_buttons_slot(slot) & 0xFFFFu;
        pad[slot].connected = sio_get_pad_connected(slot) ? "true" : "false";
        pad[slot].analog = sio_get_pad_analog(slot) ? "true" : "false";
        sio_get_pad_sticks(slot, pad[slot].sticks);
    }
    const u8 *ax = s_input.axes;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"pad\":\"0x%04X\","
        "\"slot0\":{\"buttons\":\"0x%04X\",\"connected\":%s,"
        "\"analog\":%s,\"sticks\":[%u,%u,%u,%u]},"
        "\"slot1\":{\"buttons\":\"0x%04X\",\"connected\":%s,"
        "\"analog\":%s,\"sticks\":[%u,%u,%u,%u]},"
        "\"override\":%d,\"override_frames\":%d,\"override_"
        "axes\":[%u,%u,%u,%u],\"override_axes_valid\":%s}",
        id, pad[0].buttons, pad[0].buttons, pad[0].connected, pad[0].analog, pad[0].sticks[0], pad[0].sticks[1],
        pad[0].sticks[2], pad[0].sticks[3], pad[1].buttons, pad[1].connected, pad[1].analog, pad[1].sticks[0],
        pad[1].sticks[1], pad[1].sticks[2], pad[1].sticks[3], s_input.buttons, s_input.frames, ax[0], ax[1], ax[2],
        ax[3], s_input.axes_valid ? "true" : "false");
}

// ---- turbo ---------------------------------------------------------------------------

// A number argument, or 0 when the key is absent or not a number.
static int get_number(const char *line, const char *key, int *out) {
    const int a = json_get_int(line, key, 0), b = json_get_int(line, key, 1);
    if (a != b) return 0;
    *out = a;
    return 1;
}

void cmd_turbo(int id, const char *line) {
    int v = 0;
    if (!get_number(line, "enabled", &v) && !get_number(line, "on", &v))
        return debug_reply_error(id, "missing enabled");
    s_input.turbo = v != 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, s_input.turbo);
}

void cmd_turbo_state(int id, const char *) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, s_input.turbo);
}

// ---- save states ---------------------------------------------------------------------

// The load the debug server asked for, answered once it has been tried.
static struct {
    u64 ticket;
    int id;
} s_load_reply;

static void load_tried(u32 slot, int ok, u32 pc, const char *why) {
    char text[JSON_ESCAPE_CAP + 160];
    if (ok) {
        std::snprintf(text, sizeof text, "{\"id\":%d,\"ok\":true,\"op\":\"load\",\"slot\":%u,\"pc\":\"0x%08X\"}",
                      s_load_reply.id, slot, pc);
    } else {
        char escaped[JSON_ESCAPE_CAP];
        json_escape_string(why, escaped);
        std::snprintf(text, sizeof text, "{\"id\":%d,\"ok\":false,\"error\":\"savestate load of slot %u failed: %s\"}",
                      s_load_reply.id, slot, escaped);
    }
    debug_reply_finish_deferred(s_load_reply.ticket, text);
}

void cmd_savestate(int id, const char *line) {
    const int slot = json_get_int(line, "slot", -1);
    if (slot < 0) return debug_reply_error(id, "missing slot");
    char op[16];
    const int len = json_get_str(line, "op", op);
    if (len < 0) return debug_reply_error(id, "missing op");
    const bool save = (size_t)len < sizeof op && std::strcmp(op, "save") == 0;
    const bool load = (size_t)len < sizeof op && std::strcmp(op, "load") == 0;
    if (!save && !load) return debug_reply_error(id, "op must be save|load");
    const int queued = save ? savestate_request_save((u32)slot) : savestate_request_load((u32)slot);
    if (!queued)
        return debug_reply_error(id,
                                 "savestate request refused (LLE run cannot "
                                 "load states; check slot / configuration)");
    if (save) return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"op\":\"%s\",\"slot\":%d}", id, op, slot);
    // A load is tried at the next check point: the answer waits for its result.
    s_load_reply = {debug_reply_defer(), id};
    savestate_set_load_observer(load_tried);
}
