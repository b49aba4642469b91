// The launcher's boot as a player meets it: one iteration starts the built
// program in a private Xvfb server (Mesa's OpenGL on the processor) with the
// launcher's boot-timing marks on and a script that quits after the first frame,
// and reads the marks' total from "mui:run_window:enter" to "mui:first_swap":
// the window, the model, the pictures, the fonts (rasterised while the window
// opens) and the first frame on the screen. Columns:
//   first_swap_ms   the total at the first swap, per run (the time reported)
//   fonts_ms        the total when the fonts were ready, per run
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/x11_session.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;

// The total of the mark named, from lines "[boot-timing] +  x ms  total  y ms  name".
double total_of(const std::string &out, const std::string &name) {
    const size_t at = out.find("  " + name + "\n");
    if (at == std::string::npos) return -1;
    const size_t line = out.rfind('\n', at);
    const size_t total = out.find("total", line == std::string::npos ? 0 : line);
    return total == std::string::npos || total > at ? -1 : std::atof(out.c_str() + total + 5);
}

void BM_LauncherBoot(benchmark::State &state) {
    const fs::path exe = fs::path(TOLVANE_GUEST_DIR).parent_path() / "tolvane";
    std::string why;
    if (!fs::exists(exe) || !fs::exists(exe.parent_path() / "assets" / "fonts")) {
        state.SkipWithError("build the program and its assets first");
        return;
    }
    if (!x11::start_server(&why)) {
        state.SkipWithError(("no X server: " + why).c_str());
        return;
    }
    char tmpl[] = "/tmp/tolvane-bench-launcher-XXXXXX";
    if (!mkdtemp(tmpl)) {
        state.SkipWithError("no temporary directory");
        return;
    }
    const fs::path work = tmpl;
    std::vector<std::string> env = {"DISPLAY=" + x11::display_name(), "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy",
                                    "PSX_LAUNCHER_BOOT_TIMING=1", "LNG_SCRIPT=quit", "HOME=" + work.string()};
    if (const char *path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
    std::vector<char *> envp;
    for (std::string &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    double swap_ms = 0, fonts_ms = 0;
    for (auto _ : state) {
        std::string exe_s = exe.string();
        char *argv[] = {exe_s.data(), nullptr};
        int err[2];
        if (pipe(err) != 0) break;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, err[1], 2);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", 1, 0);
        posix_spawn_file_actions_addclose(&fa, err[0]);
        posix_spawn_file_actions_addclose(&fa, err[1]);
        const fs::path here = fs::current_path();
        fs::current_path(work);
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv, envp.data());
        fs::current_path(here);
        posix_spawn_file_actions_destroy(&fa);
        close(err[1]);
        if (rc != 0) {
            close(err[0]);
            state.SkipWithError("the program could not be started");
            break;
        }
        std::string out;
        char buf[4096];
        ssize_t n;
        while ((n = read(err[0], buf, sizeof buf)) > 0) out.append(buf, (size_t)n);
        close(err[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        const double swap = total_of(out, "mui:first_swap"), fonts = total_of(out, "mui:fonts_built");
        if (swap < 0 || fonts < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the launcher did not show its first frame");
            break;
        }
        state.SetIterationTime(swap / 1000.0);
        swap_ms += swap;
        fonts_ms += fonts;
    }
    fs::remove_all(work);
    const double runs = (double)state.iterations();
    if (runs > 0) {
        state.counters["first_swap_ms"] = swap_ms / runs;
        state.counters["fonts_ms"] = fonts_ms / runs;
    }
}
BENCHMARK(BM_LauncherBoot)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3.0);

}  // namespace
