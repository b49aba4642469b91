// The program's own platform layer for talking to the player outside the game
// window: message boxes (SDL's simple message box) and an open-file dialog (zenity
// or kdialog, run as a child process with an argument vector, no shell). Neither
// is used when no display is available; callers write their texts to standard
// error themselves.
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
// Shows the open-file dialog; true with the chosen existing file in out.
inline constexpr size_t HOST_PICKER_NAME_MAX = 4096;
bool host_pick_file(const std::string &title, const HostFileFilter *filters, int count, std::filesystem::path *out);

// A filter's patterns as the dialog programs take them: separated by blanks, each
// in lower and upper case ("*.cue;*.bin" gives "*.cue *.CUE *.bin *.BIN").
std::string host_picker_pattern_list(const char *patterns);
