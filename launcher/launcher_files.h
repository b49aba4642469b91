// The launcher's file pickers, on the program's one dialog layer
// (frontend/host_dialogs.h: zenity, else kdialog, with an argument vector). Each
// returns 1 with the chosen path copied into buffer, or 0 for a null buffer, a
// size of 0, a cancelled dialog, an empty answer or one too long for the buffer
// (a cut path would name another file); the buffer is emptied first. Patterns ("*.cue", ...) are passed only when count > 0, as one
// filter with the description. UI thread (the main thread) only.
#pragma once

#include <cstddef>

// Open dialog titled "Select game file", no filter.
int launcher_pick_rom(char *buffer, size_t size);
// Folder dialog; title null: "Select folder".
int launcher_pick_folder(const char *title, char *buffer, size_t size);
// Open dialog for one existing file; title null: "Select file".
int launcher_pick_file(const char *title, const char *const *patterns, int count, const char *description,
                       char *buffer, size_t size);
// Save dialog (replacing a file is confirmed in it); title null: "Save file".
int launcher_pick_save_file(const char *title, const char *const *patterns, int count, const char *description,
                            char *buffer, size_t size);

// Opens a web address ("http://" or "https://") in the system browser through
// the dialog layer (host_open_url): 1 when handed over, else 0.
int launcher_open_url(const char *url);
