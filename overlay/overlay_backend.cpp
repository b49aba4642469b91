// Overlay compiler backends: resolution of the wanted name.
#include "overlay/overlay_backend.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Turns a configured compiler name into gcc or tcc and remembers the result.
// overlay_backend_resolve parses the name with kind_of, lets the environment override it, then
// reduces the wish to an effective kind. Until the first resolve the active kind is auto and the
// message is empty.
static int s_active = OVERLAY_BACKEND_AUTO;
static char s_last_msg[256];

static int kind_of(const char *name, bool *known) {
    *known = true;
    if (name && std::strcmp(name, "gcc") == 0) return OVERLAY_BACKEND_GCC;
    if (name && std::strcmp(name, "tcc") == 0) return OVERLAY_BACKEND_TCC;
    if (name && std::strcmp(name, "auto-no-gcc") == 0) return OVERLAY_BACKEND_AUTO_NO_GCC;
    *known = name && std::strcmp(name, "auto") == 0;
    return OVERLAY_BACKEND_AUTO;
}

int overlay_backend_resolve(const char *name, int gcc_toolchain) {
    bool known = false;
    int want = kind_of(name && *name ? name : nullptr, &known);
    const char *env = std::getenv("PSX_OVERLAY_BACKEND");
    if (env && *env) {
        // An unknown environment value leaves the configured choice alone; kind_of returns auto
        // for it too, so only env_known tells the two apart.
        bool env_known = false;
        const int k = kind_of(env, &env_known);
        if (env_known) want = k;
    }
    int effective;
    // An explicit gcc stands even when gcc_toolchain is 0; auto with 0 gives tcc.
    if (want == OVERLAY_BACKEND_GCC)
        effective = OVERLAY_BACKEND_GCC;
    else if (want == OVERLAY_BACKEND_TCC || want == OVERLAY_BACKEND_AUTO_NO_GCC)
        effective = OVERLAY_BACKEND_TCC;
    else
        effective = gcc_toolchain ? OVERLAY_BACKEND_GCC : OVERLAY_BACKEND_TCC;
    s_active = effective;
    std::snprintf(s_last_msg, sizeof s_last_msg, "backend resolved: want=%s effective=%s (gcc_toolchain=%d)",
                  overlay_backend_name(want), overlay_backend_name(effective), gcc_toolchain);
    return effective;
}

const char *overlay_backend_name(int kind) {
    switch (kind) {
    case OVERLAY_BACKEND_TCC: return "tcc";
    case OVERLAY_BACKEND_AUTO_NO_GCC: return "auto-no-gcc";
    case OVERLAY_BACKEND_GCC: return "gcc";
    default: return "auto";
    }
}

int overlay_backend_active() { return s_active; }
const char *overlay_backend_last_msg() { return s_last_msg; }
