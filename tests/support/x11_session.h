// A private X server for tests that need a real window: Xvfb started on a free
// display number (it picks one itself and tells us), and a small X client that
// finds top-level windows by title, reads their pixels, closes them the way a
// window manager does (WM_DELETE_WINDOW) and types keys into them (XTEST).
// libX11 and libXtst are loaded at run time, so nothing is linked in.
#pragma once

#include <string>
#include <vector>

#include "core/psx_types.h"

namespace x11 {

// Starts the server once per process (1280 x 1024, 24-bit) and sets DISPLAY to
// it; later calls answer the first result. false with the reason when Xvfb or
// the X libraries are missing or the server does not come up. The server is
// stopped when the process exits.
bool start_server(std::string *why);
// ":N" of the running server (empty before start_server succeeded).
std::string display_name();

// A server of its own with a screen of the given size, for a window that must
// fit a smaller display; stopped when the object goes. display is empty (and
// why says why) when it did not start. Only for programs given its DISPLAY: the
// client functions below talk to the shared server.
struct SizedServer {
    SizedServer(int width, int height, std::string *why);
    ~SizedServer();
    SizedServer(const SizedServer &) = delete;
    SizedServer &operator=(const SizedServer &) = delete;
    std::string display;
    int pid = -1;
};

typedef unsigned long Window;

// The first viewable top-level window whose title begins with prefix; 0 when none.
Window find_window(const std::string &prefix);
// Polls find_window until it answers or timeout_ms pass.
Window wait_window(const std::string &prefix, int timeout_ms);

// Position on the screen and size of a window.
struct Geometry {
    int x, y, w, h;
};
bool window_geometry(Window w, Geometry *out);
// The window's pixels as 0xFFRRGGBB, row after row.
bool window_image(Window w, int *width, int *height, std::vector<u32> *pixels);

// Asks the window's client to close it (WM_DELETE_WINDOW).
bool close_window(Window w);
// Focuses the window and presses or releases the key of an X keysym name
// ("Tab", "Shift_L", "F3", "x").
bool key(Window w, const char *keysym, bool down);

}  // namespace x11
