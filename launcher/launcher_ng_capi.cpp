// The launcher's entry point. Until the launcher is built no launcher window can
// be opened: every call answers LAUNCHER_RESULT_NO_WINDOW and changes nothing, so
// the host starts with the values it already has.
#include "launcher/launcher_ng_capi.h"

i32 mirel_launcher_run_window(const char *, MirelLauncherCSettings *, const MirelLauncherCConfig *, const char *,
                              const char *, char *, size_t) {
    return LAUNCHER_RESULT_NO_WINDOW;
}
