// Stand-ins for the programs the launcher's platform layer starts: "zenity"
// (the file dialogs) answers $ANSWER, or cancels when $ANSWER is empty, and
// "xdg-open" (the browser) answers at once. Each appends one line per run to
// a log: its name and its arguments joined by '|'. While alive, PATH holds only
// the stand-ins and the system's tools, and DISPLAY names a display the
// stand-ins never open.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/disc_fixture.h"

struct FakePrograms {
    explicit FakePrograms(const std::string &dir) : dir_(dir), log_(dir + "/programs.log") {
        const char *path = std::getenv("PATH");
        old_path_ = path ? path : "";
        const char *display = std::getenv("DISPLAY");
        had_display_ = display != nullptr;
        old_display_ = display ? display : "";
        const std::string bin = dir + "/fakebin";
        mkdir(bin.c_str(), 0755);
        const std::string record = "printf '%s' \"$(basename \"$0\")\" >> \"$FAKE_LOG\"\n"
                                   "for a in \"$@\"; do printf '|%s' \"$a\" >> \"$FAKE_LOG\"; done\n"
                                   "printf '\\n' >> \"$FAKE_LOG\"\n";
        write_text(bin + "/zenity", "#!/bin/sh\n" + record +
                                        "[ -z \"$ANSWER\" ] && exit 1\n"
                                        "printf '%s\\n' \"$ANSWER\"\n");
        write_text(bin + "/xdg-open", "#!/bin/sh\n" + record);
        chmod((bin + "/zenity").c_str(), 0755);
        chmod((bin + "/xdg-open").c_str(), 0755);
        setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
        if (!had_display_) setenv("DISPLAY", ":77", 1);
        setenv("FAKE_LOG", log_.c_str(), 1);
        answer("");
    }
    ~FakePrograms() {
        setenv("PATH", old_path_.c_str(), 1);
        if (!had_display_) unsetenv("DISPLAY");
        unsetenv("FAKE_LOG");
        unsetenv("ANSWER");
    }
    FakePrograms(const FakePrograms &) = delete;
    FakePrograms &operator=(const FakePrograms &) = delete;

    // The path the next file dialogs answer; empty: they are cancelled.
    void answer(const std::string &path) { setenv("ANSWER", path.c_str(), 1); }
    // The runs so far, oldest first, and forgetting them.
    std::vector<std::string> runs() const {
        std::vector<std::string> out;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    void clear() const { std::remove(log_.c_str()); }

private:
    std::string dir_, log_, old_path_, old_display_;
    bool had_display_ = false;
};
