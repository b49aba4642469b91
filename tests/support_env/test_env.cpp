// Linked into every test executable: SDL runs headless unless a test or the
// caller's environment says otherwise.
#include <cstdlib>

namespace {
struct HeadlessSdl {
    HeadlessSdl() {
        setenv("SDL_VIDEODRIVER", "dummy", 0);
        setenv("SDL_AUDIODRIVER", "dummy", 0);
    }
} s_headless_sdl;
}  // namespace
