// The launcher's automation script and screenshots. Module state: the private
// copy of the script cut into commands in place, the next command and the frames
// still to wait. Injected clicks and keys go through SDL's event queue, so the
// UI loop handles them like the player's own.
#include "launcher/launcher_debug.h"

#include <GL/gl.h>
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-function"
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

#include "core/file_util.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_platform_sdl2.h"
#include "launcher/launcher_players.h"

static constexpr int k_max_commands = 64;

// The pointers in cmds aim into script, so the two are filled and cleared together. All zeros is
// the idle state, in which launcher_debug_step does nothing.
static struct {
    int active;
    char script[2048];
    char *cmds[k_max_commands];
    int cmd_count;
    int cmd_index;
    int wait_frames;
} s_dbg;

// Clears any earlier script first, so a repeated call starts again from the first command with no
// wait pending.
int launcher_debug_init() {
    s_dbg = {};
    const char *env = std::getenv("LNG_SCRIPT");
    if (!env || !*env) return 0;
    std::snprintf(s_dbg.script, sizeof s_dbg.script, "%s", env);
    char *p = s_dbg.script;
    // For "view:settings; wait:5;;quit" this stores three commands: the space before "wait" is
    // skipped and the empty piece between the two semicolons takes no slot. Trailing spaces stay
    // part of a command.
    while (*p && s_dbg.cmd_count < k_max_commands) {
        char *end = std::strchr(p, ';');
        if (end) *end = '\0';
        while (*p == ' ') p++;
        if (*p) s_dbg.cmds[s_dbg.cmd_count++] = p;
        // The last piece has no semicolon, so there is nothing behind it to step to.
        if (!end) break;
        p = end + 1;
    }
    s_dbg.active = s_dbg.cmd_count > 0;
    if (s_dbg.active) std::fprintf(stderr, "[dbg] script: %d commands\n", s_dbg.cmd_count);
    return s_dbg.active;
}

int launcher_debug_active() { return s_dbg.active; }

// A decimal integer from its leading digits; none reads as 0. *end, when given,
// is where the digits stopped.
static int leading_int(const char *s, const char **end = nullptr) {
    long v = 0;
    while (*s >= '0' && *s <= '9') {
        // Stops growing at nine digits, so the result always fits an int, yet further digits are
        // still consumed: "12345678901" reads as 123456789 with the end after the final 1.
        if (v < 100000000) v = v * 10 + (*s - '0');
        s++;
    }
    if (end) *end = s;
    return (int)v;
}

// On a match arg points behind the prefix inside the same string, without a copy; otherwise it is
// left untouched, so the next prefix can be tried.
static bool take(const char *cmd, const char *prefix, const char **arg) {
    const size_t n = std::strlen(prefix);
    if (std::strncmp(cmd, prefix, n) != 0) return false;
    *arg = cmd + n;
    return true;
}

// Coordinates are window coordinates. The real pointer is warped too, so its position agrees with
// the queued events, and the motion goes ahead of the press so the UI knows the position before
// the button goes down.
static void inject_click(const LauncherPlatform *p, double x, double y) {
    if (!p || !p->window) return;
    const Uint32 id = SDL_GetWindowID(p->window);
    SDL_WarpMouseInWindow(p->window, (int)x, (int)y);
    SDL_Event e;
    std::memset(&e, 0, sizeof e);
    e.motion.type = SDL_MOUSEMOTION;
    e.motion.windowID = id;
    e.motion.x = (Sint32)x;
    e.motion.y = (Sint32)y;
    SDL_PushEvent(&e);
    // SDL_Event is a union, so the motion fields are wiped before the same storage is used for the
    // button.
    std::memset(&e, 0, sizeof e);
    e.button.type = SDL_MOUSEBUTTONDOWN;
    e.button.windowID = id;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = SDL_PRESSED;
    e.button.clicks = 1;
    e.button.x = (Sint32)x;
    e.button.y = (Sint32)y;
    SDL_PushEvent(&e);
    e.button.type = SDL_MOUSEBUTTONUP;
    e.button.state = SDL_RELEASED;
    SDL_PushEvent(&e);
}

// Takes SDL key names such as "Return", plus lowercase "escape" handled here. Press and release
// are queued together, without modifiers.
static void inject_key(const LauncherPlatform *p, const char *name) {
    const SDL_Keycode key = std::strcmp(name, "escape") == 0 ? SDLK_ESCAPE : SDL_GetKeyFromName(name);
    if (key == SDLK_UNKNOWN) {
        std::fprintf(stderr, "[dbg] unknown key: %s\n", name);
        return;
    }
    SDL_Event e;
    std::memset(&e, 0, sizeof e);
    e.key.type = SDL_KEYDOWN;
    e.key.windowID = p && p->window ? SDL_GetWindowID(p->window) : 0;
    e.key.state = SDL_PRESSED;
    // Both codes are filled in, since a handler may read either the physical key or the key
    // symbol.
    e.key.keysym.scancode = SDL_GetScancodeFromKey(key);
    e.key.keysym.sym = key;
    e.key.keysym.mod = KMOD_NONE;
    SDL_PushEvent(&e);
    e.key.type = SDL_KEYUP;
    e.key.state = SDL_RELEASED;
    SDL_PushEvent(&e);
}

// The model must not be null, which launcher_debug_step checks; the platform may be, so branches
// that need its window test for it.
static void run_command(LauncherPlatform *p, LauncherModel *m, const char *cmd) {
    const char *arg = nullptr;
    if (take(cmd, "view:", &arg)) {
        static const char *const k_views[] = {"dashboard", "settings", "controller"};
        // The position in the table is the view number: "settings" selects 1. An unlisted name
        // changes nothing.
        for (unsigned v = 0; v < 3; v++)
            if (std::strcmp(arg, k_views[v]) == 0) launcher_model_set_view(m, v);
    } else if (take(cmd, "player:", &arg)) {
        const int n = leading_int(arg);
        // leading_int never returns a negative number, so only the upper bound needs clamping.
        m->current_player = n > LAUNCHER_MAX_PLAYERS - 1 ? LAUNCHER_MAX_PLAYERS - 1 : n;
    } else if (take(cmd, "capbtn:", &arg)) {
        launcher_model_begin_capture(m, leading_int(arg));
    } else if (take(cmd, "caphk:", &arg)) {
        launcher_model_begin_hk_capture(m, leading_int(arg));
    } else if (take(cmd, "size:", &arg)) {
        const char *x = nullptr;
        const int w = leading_int(arg, &x);
        // "1280x720" stops at the x and then reads 720; without an x the height is 0 and the
        // command is ignored.
        const int h = *x == 'x' ? leading_int(x + 1) : 0;
        if (w > 0 && h > 0 && p && p->window) {
            SDL_SetWindowSize(p->window, w, h);
            launcher_platform_refresh_metrics(p);
        }
    } else if (take(cmd, "click:", &arg)) {
        char *comma = nullptr;
        const double x = std::strtod(arg, &comma);
        // Without a comma y is 0, so "click:320" clicks at (320, 0).
        const double y = comma && *comma == ',' ? std::strtod(comma + 1, nullptr) : 0.0;
        inject_click(p, x, y);
    } else if (take(cmd, "key:", &arg)) {
        inject_key(p, arg);
    } else if (take(cmd, "wait:", &arg)) {
        // After wait:3 the next three steps only count down and the fourth runs the following
        // command.
        s_dbg.wait_frames = leading_int(arg);
    } else if (take(cmd, "shot:", &arg)) {
        // glReadPixels counts framebuffer pixels, so the drawable size is used rather than the
        // window size.
        if (p && p->drawable_w > 0 && p->drawable_h > 0) launcher_capture_png(arg, p->drawable_w, p->drawable_h);
    } else if (std::strcmp(cmd, "quit") == 0) {
        m->result = LAUNCHER_MODEL_QUIT;
    } else {
        std::fprintf(stderr, "[dbg] unknown command: %s\n", cmd);
    }
}

void launcher_debug_step(LauncherPlatform *platform, LauncherModel *model) {
    if (!s_dbg.active || !model || model->result != LAUNCHER_MODEL_RUNNING) return;
    if (s_dbg.wait_frames > 0) {
        s_dbg.wait_frames--;
        return;
    }
    if (s_dbg.cmd_index < s_dbg.cmd_count) {
        run_command(platform, model, s_dbg.cmds[s_dbg.cmd_index++]);
        return;
    }
    // Reached one step after the last command, or after its wait has run out, so that command's
    // effect still gets a drawn frame before the launcher closes.
    model->result = LAUNCHER_MODEL_QUIT;
}

// Needs the launcher's GL context current on the calling thread.
int launcher_capture_png(const char *path, int width, int height) {
    if (width <= 0 || height <= 0 || !path) return 0;
    const size_t row = (size_t)width * 3;
    std::vector<u8> px, flipped;
    // Declared outside the try block so it can be released on every path, including a failed
    // allocation.
    unsigned char *png = nullptr;
    int png_len = 0;
    std::string err;
    bool ok = false;
    try {
        px.resize(row * (size_t)height);
        flipped.resize(px.size());
        // GL pads rows to 4 bytes by default: a 5-pixel row of 15 bytes would take 16 and overrun
        // px. The setting stays in force afterwards.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, px.data());
        // GL delivers the bottom row first while PNG starts at the top, so with height 720 output
        // row 0 comes from row 719.
        for (int y = 0; y < height; y++)
            std::memcpy(&flipped[(size_t)y * row], &px[(size_t)(height - 1 - y) * row], row);
        png = stbi_write_png_to_mem(flipped.data(), (int)row, width, height, 3, &png_len);
        ok = png && png_len > 0 && atomic_write_file(path, png, (size_t)png_len, &err);
    } catch (const std::bad_alloc &) {
        ok = false;
    }
    STBIW_FREE(png);
    if (!ok) {
        std::fprintf(stderr, "[dbg] shot FAILED -> %s\n", path);
        if (!err.empty()) std::fprintf(stderr, "[dbg] %s\n", err.c_str());
        return 0;
    }
    std::fprintf(stderr, "[dbg] shot -> %s (%dx%d)\n", path, width, height);
    return 1;
}
