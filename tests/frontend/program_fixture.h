// Test-side helpers for running the whole program as a process: a directory
// holding a link to the binary (the program keeps its own files next to itself),
// a clean environment (no display, none of the program's switches unless given),
// its output and exit code, and the mailbox words its exit trace carries.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/psx_types.h"
#include "support/disc_fixture.h"

namespace program_test {

namespace fs = std::filesystem;

struct ProcessResult {
    int exit_code = -1;
    std::string output;  // standard output and error together
};

// The program's binary placed in dir (a hard link, or a copy across file systems).
inline fs::path install_program(const fs::path &dir) {
    const fs::path exe = dir / "tolvane";
    std::error_code ec;
    if (!fs::exists(exe, ec)) {
        fs::create_hard_link(TOLVANE_EXE_PATH, exe, ec);
        if (ec) fs::copy_file(TOLVANE_EXE_PATH, exe, fs::copy_options::overwrite_existing);
    }
    return exe;
}

// A program started and not yet waited for: its process id and the read end of
// its output.
struct RunningProgram {
    pid_t pid = -1;
    int output_fd = -1;
};

// Starts exe with args in cwd, with the test's environment less the display and
// the program's own switches, plus the variables given ("NAME=value").
inline RunningProgram start_process(const fs::path &exe, const std::vector<std::string> &args,
                                    const std::vector<std::string> &env, const fs::path &cwd) {
    int pipefd[2];
    if (pipe(pipefd) != 0) return {};
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);  // its own process group, with whatever it starts itself
        dup2(pipefd[1], 1);
        dup2(pipefd[1], 2);
        close(pipefd[0]);
        close(pipefd[1]);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        std::vector<std::string> names;
        for (char **e = environ; *e; e++) {
            const std::string kv = *e;
            const std::string name = kv.substr(0, kv.find('='));
            if (name.rfind("PSX_", 0) == 0 || name.rfind("TOLVANE_", 0) == 0 || name == "DISPLAY" ||
                name == "WAYLAND_DISPLAY" || name == "APPIMAGE")
                names.push_back(name);
        }
        for (const std::string &n : names) unsetenv(n.c_str());
        for (const std::string &kv : env) putenv(strdup(kv.c_str()));
        std::vector<char *> argv;
        std::string exe_s = exe.string();
        argv.push_back(exe_s.data());
        std::vector<std::string> copy = args;
        for (std::string &a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(exe_s.c_str(), argv.data());
        _exit(127);
    }
    close(pipefd[1]);
    return {pid, pipefd[0]};
}

// Starts exe_dir/tolvane with args in cwd (exe_dir when empty) and the extra
// environment variables given ("NAME=value").
inline RunningProgram start_tolvane(const fs::path &exe_dir, const std::vector<std::string> &args,
                                    const std::vector<std::string> &env = {}, const fs::path &cwd = {}) {
    return start_process(install_program(exe_dir), args, env, cwd.empty() ? exe_dir : cwd);
}

// Ends a started program and everything it started itself (its process group).
inline void kill_tolvane(const RunningProgram &p) {
    if (p.pid > 0) kill(-p.pid, SIGKILL);
}

// Whether a started program ends within ms; it is left to be waited for.
inline bool tolvane_ended_within(const RunningProgram &p, int ms) {
    for (int waited = 0; p.pid > 0 && waited <= ms; waited += 20) {
        siginfo_t info{};
        if (waitid(P_PID, (id_t)p.pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == p.pid) return true;
        usleep(20 * 1000);
    }
    return false;
}

// The peak resident size of a started program in KiB, read while it runs (0
// before it has replaced the forked test process, whose pages would count).
inline long running_peak_rss_kib(const RunningProgram &p) {
    std::ifstream comm("/proc/" + std::to_string(p.pid) + "/comm");
    std::string name;
    if (!std::getline(comm, name) || name != "tolvane") return 0;
    std::ifstream status("/proc/" + std::to_string(p.pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

// Collects the output of a started program until it ends, and its exit code.
inline ProcessResult wait_tolvane(RunningProgram &p) {
    ProcessResult r;
    if (p.pid < 0) return r;
    char buf[4096];
    for (;;) {
        struct pollfd pfd = {p.output_fd, POLLIN, 0};
        const int ready = poll(&pfd, 1, 10);
        if (ready == 0) continue;
        const ssize_t n = read(p.output_fd, buf, sizeof buf);
        if (n <= 0) break;
        r.output.append(buf, (size_t)n);
    }
    close(p.output_fd);
    int status = 0;
    waitpid(p.pid, &status, 0);
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    p = RunningProgram{};
    return r;
}

// Runs exe_dir/tolvane to its end (see start_tolvane).
inline ProcessResult run_tolvane(const fs::path &exe_dir, const std::vector<std::string> &args,
                                 const std::vector<std::string> &env = {}, const fs::path &cwd = {}) {
    RunningProgram p = start_tolvane(exe_dir, args, env, cwd);
    return wait_tolvane(p);
}

inline std::string file_text(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The stack words of an exit trace, by address.
inline std::map<u32, u32> exit_trace_words(const fs::path &trace) {
    std::map<u32, u32> words;
    const std::string text = file_text(trace);
    static const std::regex k_word(R"re(\{"addr":"0x([0-9A-F]{8})","val":"0x([0-9A-F]{8})"\})re");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), k_word); it != std::sregex_iterator(); ++it)
        words[(u32)std::stoul((*it)[1], nullptr, 16)] = (u32)std::stoul((*it)[2], nullptr, 16);
    return words;
}

// The guest mailbox as the exit trace shows it: magic, status, count, progress,
// then values[0..35]; empty when the trace does not cover it.
inline std::vector<u32> exit_trace_mailbox(const fs::path &trace) {
    const std::map<u32, u32> words = exit_trace_words(trace);
    std::vector<u32> out;
    for (u32 a = 0x801FFC00u; a < 0x801FFC00u + 40 * 4; a += 4) {
        auto it = words.find(a);
        if (it == words.end()) return {};
        out.push_back(it->second);
    }
    return out;
}

}  // namespace program_test
