// Xvfb for tests and a minimal X client over dlopen'ed libX11/libXtst. The server
// is started with -displayfd, so it chooses a free display number itself (no
// race between test processes running in parallel); it dies with the test
// process (parent-death signal) and is also stopped at exit.
#include "support/x11_session.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace x11 {

namespace {

struct Api {
    Display *(*open_display)(const char *);
    ::Window (*default_root)(Display *);
    Status (*query_tree)(Display *, ::Window, ::Window *, ::Window *, ::Window **, unsigned *);
    int (*get_property)(Display *, ::Window, Atom, long, long, Bool, Atom, Atom *, int *, unsigned long *,
                        unsigned long *, unsigned char **);
    int (*free)(void *);
    Status (*get_attributes)(Display *, ::Window, XWindowAttributes *);
    Bool (*translate)(Display *, ::Window, ::Window, int, int, int *, int *, ::Window *);
    XImage *(*get_image)(Display *, Drawable, int, int, unsigned, unsigned, unsigned long, int);
    Atom (*intern_atom)(Display *, const char *, Bool);
    Status (*send_event)(Display *, ::Window, Bool, long, XEvent *);
    int (*sync)(Display *, Bool);
    int (*set_input_focus)(Display *, ::Window, int, Time);
    KeyCode (*keysym_to_keycode)(Display *, KeySym);
    KeySym (*string_to_keysym)(const char *);
    int (*fake_key)(Display *, unsigned, Bool, unsigned long);
    XErrorHandler (*set_error_handler)(XErrorHandler);
};

struct Session {
    int tried = 0;
    bool ok = false;
    std::string why;
    pid_t server = -1;
    pid_t owner = -1;      // the process that started the server
    pid_t dpy_owner = -1;  // the process whose connection dpy is
    std::string display;
    Display *dpy = nullptr;
    Api api{};
};
Session s_x;

template <typename F>
bool load(void *lib, const char *name, F *out) {
    *out = reinterpret_cast<F>(dlsym(lib, name));
    return *out != nullptr;
}

bool load_api(std::string *why) {
    void *x = dlopen("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
    void *t = dlopen("libXtst.so.6", RTLD_NOW | RTLD_GLOBAL);
    if (!x || !t) {
        *why = std::string("cannot load the X libraries: ") + dlerror();
        return false;
    }
    Api &a = s_x.api;
    const bool ok = load(x, "XOpenDisplay", &a.open_display) && load(x, "XDefaultRootWindow", &a.default_root) &&
                    load(x, "XQueryTree", &a.query_tree) && load(x, "XGetWindowProperty", &a.get_property) &&
                    load(x, "XFree", &a.free) && load(x, "XGetWindowAttributes", &a.get_attributes) &&
                    load(x, "XTranslateCoordinates", &a.translate) && load(x, "XGetImage", &a.get_image) &&
                    load(x, "XInternAtom", &a.intern_atom) && load(x, "XSendEvent", &a.send_event) &&
                    load(x, "XSync", &a.sync) && load(x, "XSetInputFocus", &a.set_input_focus) &&
                    load(x, "XKeysymToKeycode", &a.keysym_to_keycode) &&
                    load(x, "XStringToKeysym", &a.string_to_keysym) && load(t, "XTestFakeKeyEvent", &a.fake_key) &&
                    load(x, "XSetErrorHandler", &a.set_error_handler);
    if (!ok) *why = "an X library function is missing";
    return ok;
}

// Only the process that started the server stops it: a forked child (a death
// test) that exits leaves it to its parent.
void stop_server() {
    if (s_x.server > 0 && getpid() == s_x.owner) {
        kill(s_x.server, SIGTERM);
        waitpid(s_x.server, nullptr, 0);
        s_x.server = -1;
    }
}

// Windows of other clients come and go while we look at them: a request about
// one that has just gone fails quietly instead of ending the process.
int ignore_x_error(Display *, XErrorEvent *) { return 0; }

// Starts Xvfb with one screen of the given geometry ("1280x1024x24"); its
// process id (or -1) in *pid, and ":N" or empty.
std::string spawn_xvfb(const char *geometry, pid_t *pid_out, std::string *why) {
    *pid_out = -1;
    int fds[2];
    if (pipe(fds) != 0) {
        *why = std::string("pipe: ") + std::strerror(errno);
        return {};
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(1);
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        const int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", geometry, "-nolisten", "tcp",
               (char *)nullptr);
        _exit(127);
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        *why = std::string("fork: ") + std::strerror(errno);
        return {};
    }
    *pid_out = pid;
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) {
        *why = "Xvfb did not start (is the xvfb package installed?)";
        return {};
    }
    return ":" + number;
}

bool launch(std::string *why) {
    pid_t pid = -1;
    const std::string display = spawn_xvfb("1280x1024x24", &pid, why);
    if (pid > 0) {
        s_x.server = pid;
        s_x.owner = getpid();
        std::atexit(stop_server);
    }
    if (display.empty()) return false;
    s_x.display = display;
    s_x.api.set_error_handler(ignore_x_error);
    setenv("DISPLAY", s_x.display.c_str(), 1);
    for (int i = 0; i < 100 && !s_x.dpy; i++) {
        s_x.dpy = s_x.api.open_display(s_x.display.c_str());
        if (!s_x.dpy) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!s_x.dpy) *why = "cannot connect to Xvfb on " + s_x.display;
    s_x.dpy_owner = getpid();
    return s_x.dpy != nullptr;
}

// The connection of this process: a forked child (which would otherwise talk
// over its parent's connection and break it) gets one of its own.
Display *conn() {
    if (s_x.dpy && s_x.dpy_owner != getpid()) {
        s_x.dpy = s_x.api.open_display(s_x.display.c_str());
        s_x.dpy_owner = getpid();
    }
    return s_x.dpy;
}

}  // namespace

bool start_server(std::string *why) {
    if (!s_x.tried) {
        s_x.tried = 1;
        s_x.ok = load_api(&s_x.why) && launch(&s_x.why);
    }
    if (!s_x.ok && why) *why = s_x.why;
    // A test before may have changed DISPLAY: every caller gets the server.
    if (s_x.ok) setenv("DISPLAY", s_x.display.c_str(), 1);
    return s_x.ok;
}

std::string display_name() { return s_x.ok ? s_x.display : std::string(); }

// A window's title: WM_NAME as its bytes, whatever its encoding (a client may
// store it as UTF8_STRING, which XFetchName does not read).
std::string window_name(::Window w) {
    const Api &a = s_x.api;
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char *data = nullptr;
    std::string name;
    if (a.get_property(conn(), w, a.intern_atom(conn(), "WM_NAME", False), 0, 256, False, AnyPropertyType, &type,
                       &format, &n, &after, &data) == Success &&
        data && format == 8)
        name.assign(reinterpret_cast<const char *>(data), n);
    if (data) a.free(data);
    return name;
}

Window find_window(const std::string &prefix) {
    if (!s_x.ok) return 0;
    const Api &a = s_x.api;
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!a.query_tree(conn(), a.default_root(conn()), &root, &parent, &children, &n)) return 0;
    Window found = 0;
    for (unsigned i = n; i-- > 0 && !found;) {  // topmost first
        XWindowAttributes attr;
        if (!a.get_attributes(conn(), children[i], &attr) || attr.map_state != IsViewable) continue;
        if (window_name(children[i]).rfind(prefix, 0) == 0) found = children[i];
    }
    if (children) a.free(children);
    return found;
}

Window wait_window(const std::string &prefix, int timeout_ms) {
    for (int waited = 0;; waited += 20) {
        if (const Window w = find_window(prefix)) return w;
        if (waited >= timeout_ms) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool window_geometry(Window w, Geometry *out) {
    if (!s_x.ok) return false;
    const Api &a = s_x.api;
    XWindowAttributes attr;
    ::Window child = 0;
    if (!a.get_attributes(conn(), w, &attr)) return false;
    int x = 0, y = 0;
    a.translate(conn(), w, a.default_root(conn()), 0, 0, &x, &y, &child);
    *out = {x, y, attr.width, attr.height};
    return true;
}

bool window_image(Window w, int *width, int *height, std::vector<u32> *pixels) {
    Geometry g;
    if (!window_geometry(w, &g) || g.w <= 0 || g.h <= 0) return false;
    XImage *img = s_x.api.get_image(conn(), w, 0, 0, (unsigned)g.w, (unsigned)g.h, AllPlanes, ZPixmap);
    if (!img) return false;
    pixels->assign((size_t)g.w * (size_t)g.h, 0);
    for (int y = 0; y < g.h; y++)
        for (int x = 0; x < g.w; x++)
            (*pixels)[(size_t)y * (size_t)g.w + (size_t)x] = 0xFF000000u | ((u32)XGetPixel(img, x, y) & 0xFFFFFFu);
    XDestroyImage(img);
    *width = g.w;
    *height = g.h;
    return true;
}

bool close_window(Window w) {
    if (!s_x.ok) return false;
    const Api &a = s_x.api;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = a.intern_atom(conn(), "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = (long)a.intern_atom(conn(), "WM_DELETE_WINDOW", False);
    e.xclient.data.l[1] = CurrentTime;
    const bool ok = a.send_event(conn(), w, False, NoEventMask, &e) != 0;
    a.sync(conn(), False);
    return ok;
}

bool key(Window w, const char *keysym, bool down) {
    if (!s_x.ok) return false;
    const Api &a = s_x.api;
    const KeySym sym = a.string_to_keysym(keysym);
    const KeyCode code = sym == NoSymbol ? 0 : a.keysym_to_keycode(conn(), sym);
    if (!code) return false;
    a.set_input_focus(conn(), w, RevertToParent, CurrentTime);
    a.fake_key(conn(), code, down ? True : False, CurrentTime);
    a.sync(conn(), False);
    return true;
}

}  // namespace x11

namespace x11 {

SizedServer::SizedServer(int width, int height, std::string *why) {
    const std::string geometry = std::to_string(width) + "x" + std::to_string(height) + "x24";
    display = spawn_xvfb(geometry.c_str(), &pid, why);
}

SizedServer::~SizedServer() {
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
}

}  // namespace x11
