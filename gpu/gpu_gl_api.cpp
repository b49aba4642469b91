// Look-up of the OpenGL entry points beyond 1.1 through SDL_GL_GetProcAddress.
// Runs on the emulation thread while the main context is current.
#include "gpu/gpu_gl_api.h"

#include <SDL.h>

#include <cstring>
#include <string>

// Expands the header's name lists anew for each job (defining the pointers, loading, clearing,
// counting), so an entry added to a list needs no edit here. The pointers are null until
// gl_api_load fills them and null again after gl_api_clear.
#define TOLVANE_GL_DEFINE(type, name) type p_##name = nullptr;
TOLVANE_GL_REQUIRED(TOLVANE_GL_DEFINE)
TOLVANE_GL_OPTIONAL(TOLVANE_GL_DEFINE)
#undef TOLVANE_GL_DEFINE

static struct GlApiState {
    std::string hidden;  // a function the look-up pretends not to find (tests)
} s_api;

static void *lookup(const char *name) {
    // Checked only during a load: hiding a name leaves a pointer that is already filled as it was
    // until gl_api_load runs again.
    if (!s_api.hidden.empty() && s_api.hidden == name) return nullptr;
    return SDL_GL_GetProcAddress(name);
}

int gl_api_load(const char **first_missing) {
    int missing = 0;
    const char *first = nullptr;
// A miss does not end the pass. With glCreateShader and glWaitSync absent, the count is 2 and
// first stays at glCreateShader, the earlier in list order.
#define TOLVANE_GL_LOAD_REQUIRED(type, name)                 \
    p_##name = reinterpret_cast<type>(lookup(#name));        \
    if (!p_##name) {                                         \
        if (!first) first = #name;                           \
        ++missing;                                           \
    }
    TOLVANE_GL_REQUIRED(TOLVANE_GL_LOAD_REQUIRED)
#undef TOLVANE_GL_LOAD_REQUIRED
#define TOLVANE_GL_LOAD_OPTIONAL(type, name) p_##name = reinterpret_cast<type>(lookup(#name));
    TOLVANE_GL_OPTIONAL(TOLVANE_GL_LOAD_OPTIONAL)
#undef TOLVANE_GL_LOAD_OPTIONAL
    if (first_missing) *first_missing = first;
    return missing;
}

void gl_api_clear() {
#define TOLVANE_GL_CLEAR(type, name) p_##name = nullptr;
    TOLVANE_GL_REQUIRED(TOLVANE_GL_CLEAR)
    TOLVANE_GL_OPTIONAL(TOLVANE_GL_CLEAR)
#undef TOLVANE_GL_CLEAR
}

int gl_api_required_count() {
    int n = 0;
#define TOLVANE_GL_COUNT(type, name) ++n;
    TOLVANE_GL_REQUIRED(TOLVANE_GL_COUNT)
#undef TOLVANE_GL_COUNT
    return n;
}

// Null is turned into "" because assigning a null pointer to a std::string is undefined.
void gl_api_hide_for_tests(const char *name) { s_api.hidden = name ? name : ""; }
