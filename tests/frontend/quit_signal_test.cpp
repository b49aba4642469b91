// SIGINT, SIGTERM and SIGHUP: in a child process of its own, card saves are
// queued on the writer thread, signals arrive and the frame function's check
// runs as it does at the next vblank. What the child left behind is read here:
// its exit code, its last words and the card file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "devices/memcard.h"
#include "frontend/quit_signal.h"
#include "support/disc_fixture.h"

namespace fs = std::filesystem;

namespace {

constexpr u32 k_saved_sectors = 200;

u8 sector_byte(u32 sector, u32 i) { return (u8)(sector * 7 + i + 1); }

struct ChildEnd {
    int exit_code = -1;
    std::string said;  // standard error
};

// In a child: card 1 in dir, k_saved_sectors sectors written and each flushed
// (handed to the writer thread), then the signals sent to itself, then the
// frame function's check, as at the next vblank.
ChildEnd run_child(const fs::path &card, bool armed, const std::vector<int> &signals) {
    int pipefd[2];
    if (pipe(pipefd) != 0) return {};
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipefd[1], 2);
        close(pipefd[0]);
        quit_signal_reset_for_tests();
        quit_signal_install();
        if (armed) quit_signal_arm();
        const std::string path = card.string();
        const MemcardSlotConfig slots[2] = {{path.c_str(), 1}, {nullptr, 0}};
        memcard_init_slots(card.parent_path().c_str(), slots);
        u8 data[MEMCARD_SECTOR_SIZE];
        for (u32 s = 0; s < k_saved_sectors; s++) {
            for (u32 i = 0; i < MEMCARD_SECTOR_SIZE; i++) data[i] = sector_byte(s, i);
            memcard_write_sector(0, 64 + s, data);
            memcard_flush(0);
        }
        for (int sig : signals) kill(getpid(), sig);
        quit_signal_service();
        _exit(99);  // the check returned: no signal was taken as pending
    }
    close(pipefd[1]);
    ChildEnd end;
    char buf[1024];
    for (ssize_t n; (n = read(pipefd[0], buf, sizeof buf)) > 0;) end.said.append(buf, (size_t)n);
    close(pipefd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    end.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return end;
}

bool card_holds_every_save(const fs::path &card) {
    std::ifstream in(card, std::ios::binary);
    std::vector<char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (image.size() != MEMCARD_SIZE) return false;
    for (u32 s = 0; s < k_saved_sectors; s++)
        for (u32 i = 0; i < MEMCARD_SECTOR_SIZE; i++)
            if ((u8)image[(64 + s) * MEMCARD_SECTOR_SIZE + i] != sector_byte(s, i)) return false;
    return true;
}

}  // namespace

TEST(QuitSignal, FirstSignalEndsTheRunInOrderSecondAtOnce) {
    struct Case {
        const char *name;
        bool armed;
        std::vector<int> signals;
        int exit_code;
        bool orderly;  // the run's end was the frame function's, with the cards written
    };
    const Case cases[] = {
        {"SIGTERM while the guest runs", true, {SIGTERM}, 143, true},
        {"SIGINT (Ctrl+C) while the guest runs", true, {SIGINT}, 130, true},
        {"SIGHUP while the guest runs", true, {SIGHUP}, 129, true},
        {"a second signal before the end", true, {SIGINT, SIGTERM}, 143, false},
        {"SIGTERM before the guest runs", false, {SIGTERM}, 143, false},
    };
    const fs::path dir = test_scratch_dir();
    int n = 0;
    for (const Case &c : cases) {
        const fs::path card = dir / ("card" + std::to_string(n++) + ".mcd");
        const ChildEnd end = run_child(card, c.armed, c.signals);
        EXPECT_EQ(end.exit_code, c.exit_code) << c.name << "\n" << end.said;
        const bool said_end = end.said.find(" received: ending the run") != std::string::npos;
        EXPECT_EQ(said_end, c.orderly) << c.name << "\n" << end.said;
        if (c.orderly) {
            EXPECT_TRUE(card_holds_every_save(card)) << c.name << ": a save queued before the signal was lost";
        }
    }
}
