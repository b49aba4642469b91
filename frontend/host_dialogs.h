// The program's own platform layer for talking to the player outside the game
// window: message boxes (SDL's simple message box) and the file dialogs: open,
// save (asking before it replaces a file) and folder (zenity, else kdialog, run
// as a child process with an argument vector, no shell). None is used when no
// display is available; callers write their texts to standard error themselves.
// Start-up and the launcher share these dialogs.
#pragma once

#include <filesystem>
#include <string>

// Whether an X11 or Wayland display is named in the environment.
bool host_display_available();

// A modal message box without owner window; returns when the player closes it.
enum : int { HOST_MESSAGE_INFO = 0, HOST_MESSAGE_WARNING = 1 };
void host_message_box(int kind, const std::string &caption, const std::string &text);

// One dialog filter: a description and patterns separated by ';' ("*.cue;*.bin").
// The dialog lists each pattern in lower and upper case; "*.*" matches every file.
struct HostFileFilter {
    const char *description;
    const char *patterns;
};
// Each dialog returns true with the answer in out, false when the player
// cancelled, the answer was empty or longer than HOST_PICKER_NAME_MAX, there is
// no display, or neither program is installed (said on standard error).
inline constexpr size_t HOST_PICKER_NAME_MAX = 4096;
// Open: the chosen file must exist.
bool host_pick_file(const std::string &title, const HostFileFilter *filters, int count, std::filesystem::path *out);
// Save: a new or existing file name; replacing an existing file is confirmed in
// the dialog itself.
bool host_pick_save_file(const std::string &title, const HostFileFilter *filters, int count,
                         std::filesystem::path *out);
// Folder: the chosen directory must exist.
bool host_pick_folder(const std::string &title, std::filesystem::path *out);

// Opens a web address in the system browser: "xdg-open" with the address as its
// one argument (no shell), waited for (it hands the address on and returns).
// Only "http://" and "https://" addresses (either letter case) without control
// characters are passed; anything else (a local file, a program's option) is
// refused. False when refused, without a display, or when the program could
// not run.
bool host_open_url(const std::string &url);

// A filter's patterns as the dialog programs take them: separated by blanks, each
// in lower and upper case ("*.cue;*.bin" gives "*.cue *.CUE *.bin *.BIN").
std::string host_picker_pattern_list(const char *patterns);
