// The program as a process: exit codes, messages and its footprint.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <string>
#include <vector>

#include "support/guest_fixture.h"

namespace {

struct ProcessResult {
    int exit_code = -1;
    std::string output;  // stdout and stderr together
    long max_rss_kib = 0;
};

ProcessResult run_program(const std::vector<std::string> &args) {
    int pipefd[2];
    if (pipe(pipefd) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipefd[1], 1);
        dup2(pipefd[1], 2);
        close(pipefd[0]);
        close(pipefd[1]);
        std::vector<char *> argv;
        std::string exe = TOLVANE_EXE_PATH;
        argv.push_back(exe.data());
        std::vector<std::string> copy = args;
        for (auto &a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    close(pipefd[1]);
    ProcessResult r;
    char buf[4096];
    ssize_t n;
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0) r.output.append(buf, (size_t)n);
    close(pipefd[0]);
    int status = 0;
    struct rusage ru {};
    wait4(pid, &status, 0, &ru);
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.max_rss_kib = ru.ru_maxrss;
    return r;
}

TEST(Program, NoBiosIsAStartupFailure) {
    ProcessResult r = run_program({"--headless", "--bios", "does_not_exist.bin"});
    EXPECT_EQ(r.exit_code, 1) << r.output;
}

TEST(Program, ShortBiosStopsWithCode1) {
    std::vector<u8> rom = read_binary_file(guest_program_path("boot_readback", "rom"));
    std::string path = "program_test_short.bin";
    FILE *f = std::fopen(path.c_str(), "wb");
    std::fwrite(rom.data(), 1, rom.size() - 1, f);
    std::fclose(f);
    ProcessResult r = run_program({"--headless", "--bios", path});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.output.find("is 524287 bytes (expected 524288)"), std::string::npos) << r.output;
}

TEST(Program, IdleProcessStaysSmall) {
    ProcessResult r = run_program({"--headless", "--bios", guest_program_path("boot_readback", "rom")});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_LT(r.max_rss_kib, 64 * 1024) << "diagnostic rings must be allocated on first use";
}

}  // namespace
