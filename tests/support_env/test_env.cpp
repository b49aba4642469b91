// Linked into every test executable: SDL runs headless unless a test or the
// caller's environment says otherwise, and after every test the modules that
// keep a pointer to the guest CPU context forget the one the test made (often
// on its stack), so that no later test of the same process reads it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/memory.h"
#include "diag/debug_server.h"

namespace {
struct HeadlessSdl {
    HeadlessSdl() {
        setenv("SDL_VIDEODRIVER", "dummy", 0);
        setenv("SDL_AUDIODRIVER", "dummy", 0);
    }
} s_headless_sdl;

class ForgetTheTestsCpu : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo &) override {
        memory_set_sr_ptr(nullptr);
        debug_server_set_cpu(nullptr);
    }
};

struct ListenerInstalled {
    ListenerInstalled() { ::testing::UnitTest::GetInstance()->listeners().Append(new ForgetTheTestsCpu); }
} s_listener_installed;
}  // namespace
