// Message boxes and the file dialogs on Linux. Main thread only (start-up and
// the launcher, which runs on it). A dialog program is started with posix_spawnp and an argument
// vector, so no text of ours (titles, filters) ever passes through a shell; its
// standard output is read up to HOST_PICKER_NAME_MAX bytes and its standard
// error is discarded.
#include "frontend/host_dialogs.h"

#include <SDL.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "frontend/paths.h"

// Turns a request for a file, folder or web address into a child process and reads the answer from
// its standard output. The open, save and folder entry points share one routine, which builds the
// command lines for both dialog programs and tries them in order until one runs. It then checks
// the answer before handing back a path. Opening an address uses the same process runner but looks
// only at the exit status. Calls block until the child ends, and no state is kept between them.
extern char **environ;

namespace fs = std::filesystem;

// A variable that is set but empty counts as no display, hence the test of the first character as
// well as the pointer.
bool host_display_available() {
    const char *x = std::getenv("DISPLAY");
    const char *w = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (w && *w);
}

void host_message_box(int kind, const std::string &caption, const std::string &text) {
    if (!host_display_available()) return;
    const Uint32 flags = kind == HOST_MESSAGE_WARNING ? SDL_MESSAGEBOX_WARNING : SDL_MESSAGEBOX_INFORMATION;
    SDL_ShowSimpleMessageBox(flags, caption.c_str(), text.c_str(), nullptr);
}

// Empty pieces between separators are skipped, and a pattern without letters is listed once
// because both its cases are equal: "*.*;;*.cue" gives "* *.cue *.CUE". The argument must not be
// null.
std::string host_picker_pattern_list(const char *patterns) {
    std::string out;
    const char *p = patterns;
    while (*p) {
        const char *end = std::strchr(p, ';');
        std::string pat(p, end ? (size_t)(end - p) : std::strlen(p));
        if (!pat.empty()) {
            // As a glob, "*.*" would hide names without a dot, so it is widened to "*".
            if (pat == "*.*") pat = "*";
            std::string lower = pat, upper = pat;
            for (char &c : lower) c = (char)std::tolower((unsigned char)c);
            for (char &c : upper) c = (char)std::toupper((unsigned char)c);
            if (!out.empty()) out += ' ';
            out += lower;
            if (upper != lower) out += ' ' + upper;
        }
        if (!end) break;
        p = end + 1;
    }
    return out;
}

// Runs argv, returns its exit status (-1 when it could not start) and its
// standard output (false in *fits when it passed the limit).
static int run_dialog(const std::vector<std::string> &args, std::string *out, bool *fits) {
    int pipefd[2];
    if (pipe2(pipefd, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Both pipe ends are close-on-exec, but the duplicate on descriptor 1 is not, so the child
    // keeps just that copy as its standard output.
    posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char *> argv;
    // The vector borrows the strings' storage, so args must stay unchanged until the spawn call
    // returns.
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent has to drop its write end, or the read loop below would never see end of file
    // after the child exits.
    close(pipefd[1]);
    if (rc != 0) {
        close(pipefd[0]);
        return -1;
    }
    *fits = true;
    char buf[1024];
    for (;;) {
        const ssize_t n = read(pipefd[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // An oversized chunk is dropped but reading goes on to the end, so the child cannot block
        // on a full pipe while the parent waits for it.
        if (out->size() + (size_t)n > HOST_PICKER_NAME_MAX) *fits = false;
        else out->append(buf, (size_t)n);
    }
    close(pipefd[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal also yields -1, which pick treats like a program that did not
    // start.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

enum PickKind { PICK_OPEN, PICK_SAVE, PICK_FOLDER };

// The two programs' argument vectors for one dialog.
static void dialog_argv(PickKind kind, const std::string &title, const HostFileFilter *filters, int count,
                        std::vector<std::string> *zenity, std::vector<std::string> *kdialog) {
    *zenity = {"zenity", "--file-selection", "--title=" + title};
    if (kind == PICK_SAVE) {
        zenity->push_back("--save");
        zenity->push_back("--confirm-overwrite");
    } else if (kind == PICK_FOLDER) {
        zenity->push_back("--directory");
    }
    std::string kfilter;
    for (int i = 0; kind != PICK_FOLDER && i < count; i++) {
        const std::string pats = host_picker_pattern_list(filters[i].patterns);
        // The two programs want opposite orders: for "Discs" with "*.cue", zenity gets "Discs |
        // *.cue *.CUE" and kdialog "*.cue *.CUE|Discs", with further kdialog filters separated by
        // newlines.
        zenity->push_back(std::string("--file-filter=") + filters[i].description + " | " + pats);
        if (!kfilter.empty()) kfilter += '\n';
        kfilter += pats + "|" + filters[i].description;
    }
    // kdialog asks before a save replaces a file on its own.
    const char *op = kind == PICK_SAVE ? "--getsavefilename" : kind == PICK_FOLDER ? "--getexistingdirectory"
                                                                                   : "--getopenfilename";
    *kdialog = {"kdialog", "--title", title, op, "."};
    if (kind != PICK_FOLDER) kdialog->push_back(kfilter);
}

static bool pick(PickKind kind, const std::string &title, const HostFileFilter *filters, int count, fs::path *out) {
    if (!host_display_available()) return false;
    std::vector<std::string> zenity, kdialog;
    dialog_argv(kind, title, filters, count, &zenity, &kdialog);
    const std::vector<std::string> *programs[] = {&zenity, &kdialog};
    for (const std::vector<std::string> *args : programs) {
        std::string chosen;
        bool fits = true;
        const int status = run_dialog(*args, &chosen, &fits);
        if (status < 0) continue;  // not installed: try the next one
        // A nonzero status, such as a cancel, ends the search here, so the player isn't shown a
        // second dialog.
        if (status != 0 || !fits) return false;
        while (!chosen.empty() && (chosen.back() == '\n' || chosen.back() == '\r')) chosen.pop_back();
        if (chosen.empty()) return false;
        // Save is left out of the existence checks because its name may be new.
        if (kind == PICK_OPEN && !path_exists(chosen)) return false;
        std::error_code ec;
        if (kind == PICK_FOLDER && !fs::is_directory(chosen, ec)) return false;
        *out = fs::path(chosen);
        return true;
    }
    std::fprintf(stderr, "tolvane: no file dialog program found (zenity or kdialog); cannot ask for '%s'\n",
                 title.c_str());
    return false;
}

bool host_pick_file(const std::string &title, const HostFileFilter *filters, int count, fs::path *out) {
    return pick(PICK_OPEN, title, filters, count, out);
}

bool host_pick_save_file(const std::string &title, const HostFileFilter *filters, int count, fs::path *out) {
    return pick(PICK_SAVE, title, filters, count, out);
}

bool host_pick_folder(const std::string &title, fs::path *out) { return pick(PICK_FOLDER, title, nullptr, 0, out); }

bool host_open_url(const std::string &url) {
    std::string scheme = url.substr(0, 8);
    for (char &c : scheme) c = (char)std::tolower((unsigned char)c);
    const bool web = scheme.rfind("https://", 0) == 0 || scheme.rfind("http://", 0) == 0;
    if (!web || url.size() > HOST_PICKER_NAME_MAX) return false;
    for (unsigned char c : url)
        if (c < 0x20 || c == 0x7F) return false;
    if (!host_display_available()) return false;
    std::string ignored;
    bool fits = true;
    return run_dialog({"xdg-open", url}, &ignored, &fits) == 0;
}
