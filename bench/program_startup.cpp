// The program's start-up, measured from outside as a player meets it: one
// iteration starts the built program headless on the demo boot ROM (with a fresh
// memory-card directory, so both cards are created) and takes the time until it
// writes the line it writes just before handing the CPU to the guest
// ("tolvane runtime: executing from PC=..."), which is also the time to the
// first guest instruction; the process is then waited for. Columns:
//   startup_ms   process start to the guest hand-off, per run
//   total_ms     process start to exit (start-up, the guest run, the exit
//                trace, shutdown and the exit handlers)
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char **environ;

namespace {

namespace fs = std::filesystem;

const std::string k_handoff = "tolvane runtime: executing from PC=";

void BM_ProgramStartup(benchmark::State &state) {
    const fs::path guest_dir = TOLVANE_GUEST_DIR;
    const fs::path exe = guest_dir.parent_path() / "tolvane";
    const fs::path rom = guest_dir / "demo.rom";
    if (!fs::exists(exe) || !fs::exists(rom)) {
        state.SkipWithError("build the program and its guest fixtures first");
        return;
    }
    char tmpl[] = "/tmp/tolvane-bench-startup-XXXXXX";
    if (!mkdtemp(tmpl)) {
        state.SkipWithError("no temporary directory");
        return;
    }
    const fs::path work = tmpl;
    double startup_s = 0, total_s = 0;
    for (auto _ : state) {
        fs::remove_all(work / "cards");
        std::vector<std::string> args = {exe.string(), "--headless", "--bios", rom.string(), "--memcard-dir",
                                         (work / "cards").string()};
        std::vector<char *> argv;
        for (std::string &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int out[2];
        if (pipe(out) != 0) break;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", 1, 0);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        posix_spawn_file_actions_addclose(&fa, out[1]);
        // The program writes its reports into its working directory.
        const fs::path here = fs::current_path();
        fs::current_path(work);
        const auto t0 = std::chrono::steady_clock::now();
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
        fs::current_path(here);
        posix_spawn_file_actions_destroy(&fa);
        close(out[1]);
        if (rc != 0) {
            close(out[0]);
            state.SkipWithError("the program could not be started");
            break;
        }
        std::string seen;
        char buf[4096];
        auto t_handoff = t0;
        bool found = false;
        ssize_t n;
        while ((n = read(out[0], buf, sizeof buf)) > 0) {
            seen.append(buf, (size_t)n);
            if (!found && seen.find(k_handoff) != std::string::npos) {
                t_handoff = std::chrono::steady_clock::now();
                found = true;
            }
        }
        close(out[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        const auto t_end = std::chrono::steady_clock::now();
        if (!found || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the program did not reach the guest hand-off or failed");
            break;
        }
        startup_s += std::chrono::duration<double>(t_handoff - t0).count();
        total_s += std::chrono::duration<double>(t_end - t0).count();
    }
    fs::remove_all(work);
    const double runs = (double)state.iterations();
    if (runs > 0) {
        state.counters["startup_ms"] = startup_s * 1000.0 / runs;
        state.counters["total_ms"] = total_s * 1000.0 / runs;
    }
}
BENCHMARK(BM_ProgramStartup)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
