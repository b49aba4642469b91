// Text translation. No translation tables are loaded yet: the language and the
// capture switch are kept, and the report behind the debug server's "xlate"
// command describes the empty tables. Emulation thread only.
#include "config/text_xlate.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

static struct XlateState {
    std::string lang = "en";
    bool capture = true;
} s_xl;

// PSX_LANG, when set and not empty, wins over what the caller passes.
static std::string language_choice(const char *given, const std::string &current) {
    const char *env = std::getenv("PSX_LANG");
    if (env && env[0]) return env;
    return given && given[0] ? std::string(given) : current;
}

void text_xlate_init(const char *, const char *language) {
    s_xl.lang = language_choice(language, s_xl.lang);
    const char *cap = std::getenv("PSX_XLATE_CAPTURE");
    if (cap && cap[0] == '0') s_xl.capture = false;
}

void text_xlate_set_language(const char *language) {
    s_xl.lang = language_choice(language ? language : "", "");
}

void text_xlate_on_dispatch(CPUState *, u32) {}
void text_xlate_vram_upload(int, int, int, int) {}

int text_xlate_debug_json(const char *sub, char *buf, int size) {
    if (!buf || size <= 0) return 0;
    if (!sub || std::strcmp(sub, "stats") == 0)
        return std::snprintf(buf, (size_t)size,
                             "{\"lang\":\"%s\",\"apply\":false,\"capture\":%s,\"table_entries\":0,"
                             "\"distinct_captured\":0,\"calls\":0,\"hits\":0,\"glyph_labels\":0,\"glyph_patched\":0,"
                             "\"glyph_pending\":0,\"vram_patches\":0,\"vram_applied\":0,\"msg_inplace\":0,"
                             "\"msg_inplace_patched\":0,\"msg_inplace_pending\":0}",
                             s_xl.lang.c_str(), s_xl.capture ? "true" : "false");
    if (std::strcmp(sub, "reload") == 0) return std::snprintf(buf, (size_t)size, "{\"reloaded\":true,\"entries\":0}");
    if (std::strcmp(sub, "vpatch") == 0) return std::snprintf(buf, (size_t)size, "{\"applied_now\":0,\"patches\":[]}");
    return std::snprintf(buf, (size_t)size, "[]");  // "glyph", "todo" and the whole inventory: empty lists
}
