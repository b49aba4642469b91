// Launcher file pickers: the launcher's pattern lists turned into one dialog
// filter, and the answer into the caller's buffer. No state. An answer that does
// not fit the buffer is refused rather than cut.
#include "launcher/launcher_files.h"

#include <cstdio>
#include <filesystem>
#include <string>

#include "frontend/host_dialogs.h"

namespace fs = std::filesystem;

enum { PICK_OPEN, PICK_SAVE, PICK_FOLDER };

static int pick(int kind, const char *title, const char *const *patterns, int count, const char *description,
                char *buffer, size_t size) {
    if (!buffer || size == 0) return 0;
    buffer[0] = '\0';
    std::string joined;
    for (int i = 0; patterns && i < count; i++) {
        if (!patterns[i] || !*patterns[i]) continue;
        if (!joined.empty()) joined += ';';
        joined += patterns[i];
    }
    const std::string desc = description && *description ? description : joined;
    const HostFileFilter filter = {desc.c_str(), joined.c_str()};
    const int filters = joined.empty() ? 0 : 1;
    fs::path chosen;
    bool ok = false;
    if (kind == PICK_FOLDER) ok = host_pick_folder(title, &chosen);
    else if (kind == PICK_SAVE) ok = host_pick_save_file(title, &filter, filters, &chosen);
    else ok = host_pick_file(title, &filter, filters, &chosen);
    if (!ok || chosen.empty()) return 0;
    // A path cut to the buffer would name another file: it is refused instead.
    if (chosen.native().size() >= size) {
        std::fprintf(stderr, "launcher: chosen path of %zu bytes does not fit (at most %zu); ignored: %s\n",
                     chosen.native().size(), size - 1, chosen.c_str());
        return 0;
    }
    std::snprintf(buffer, size, "%s", chosen.c_str());
    return 1;
}

int launcher_pick_rom(char *buffer, size_t size) {
    return pick(PICK_OPEN, "Select game file", nullptr, 0, nullptr, buffer, size);
}

int launcher_pick_folder(const char *title, char *buffer, size_t size) {
    return pick(PICK_FOLDER, title ? title : "Select folder", nullptr, 0, nullptr, buffer, size);
}

int launcher_pick_file(const char *title, const char *const *patterns, int count, const char *description,
                       char *buffer, size_t size) {
    return pick(PICK_OPEN, title ? title : "Select file", patterns, count, description, buffer, size);
}

int launcher_pick_save_file(const char *title, const char *const *patterns, int count, const char *description,
                            char *buffer, size_t size) {
    return pick(PICK_SAVE, title ? title : "Save file", patterns, count, description, buffer, size);
}

int launcher_open_url(const char *url) { return url && host_open_url(url) ? 1 : 0; }
