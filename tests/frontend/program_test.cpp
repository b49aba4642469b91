// The program as a process: start-up failures with their lines and exit codes,
// settings.toml set aside, the state directory, the exit trace and run report,
// its footprint, and headless boots of guest fixtures through the interpreter.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <vector>

#include "program_fixture.h"
#include "diag/crash_trace.h"
#include "frontend/bios_disc.h"
#include "support/guest_fixture.h"

using namespace program_test;

namespace {

fs::path scratch() { return fs::path(test_scratch_dir()); }

// The guest for tests that need a BIOS which boots and ends by itself with exit code 0.
// run_tolvane waits without a time limit, so a guest that runs forever must not be used with it.
std::string demo_rom() { return guest_program_path("demo", "rom"); }

// A headless run of a guest that never ends, with the runtime performance report
// every 250 ms (the shortest interval); its output up to the first cadence line,
// which is written from inside the guest's frames (at most 20 s).
std::string start_never_ending_guest(const fs::path &dir, RunningProgram &p) {
    // The process is still running when this returns. The caller has to end it and then pass p to
    // wait_tolvane, which closes the pipe and collects the exit code.
    p = start_tolvane(dir, {"--headless", "--bios", guest_program_path("frame_counter", "rom")},
                      {"PSX_RUNTIME_PERF_DIAG=1", "PSX_RUNTIME_PERF_DIAG_MS=100"});
    std::string out;
    char buf[4096];
    // Only polls that bring no output add to waited, 100 ms each, so 200 silent polls use up the
    // limit. The caller has to look for the cadence line in the result, since the loop also ends
    // without it.
    for (int waited = 0; p.pid > 0 && waited < 20000 && out.find("tolvane: runtime cadence: ") == std::string::npos;) {
        pollfd pfd{p.output_fd, POLLIN, 0};
        if (poll(&pfd, 1, 100) <= 0) {
            waited += 100;
            continue;
        }
        const ssize_t n = read(p.output_fd, buf, sizeof buf);
        // Zero bytes mean that the program has closed its output, usually because it ended early.
        // What it said so far is returned for the failure message.
        if (n <= 0) break;
        out.append(buf, (size_t)n);
    }
    return out;
}

bool has(const ProcessResult &r, const std::string &text) { return r.output.find(text) != std::string::npos; }

}  // namespace

// start_process removes DISPLAY and WAYLAND_DISPLAY, so the second row has no window to ask in
// although it does not pass --headless. Both rows must end with status 1 instead of waiting for an
// answer.
TEST(Program, NoBiosEndsWithItsLine) {
    struct Case {
        const char *name;
        std::vector<std::string> args;
        // The bytes E2 80 94 in these strings are the UTF-8 form of the long dash. They have to
        // match the program's output byte for byte.
        const char *prompt_line;  // what replaces the dialog
    };
    const Case cases[] = {
        {"headless",
         {"--headless"},
         "tolvane: headless \xE2\x80\x94 cannot prompt for 'Tolvane \xE2\x80\x94 Step 1 of 2: select PlayStation "
         "BIOS (SCPH1001.BIN)'; supply it via game.toml / --disc / --bios.\n"},
        {"no display", {"--no-launcher"}, "Tolvane \xE2\x80\x94 PlayStation BIOS needed: Tolvane does not include"},
    };
    const fs::path dir = scratch();
    for (const Case &c : cases) {
        const ProcessResult r = run_tolvane(dir, c.args);
        EXPECT_EQ(r.exit_code, 1) << c.name << "\n" << r.output;
        EXPECT_TRUE(has(r, "tolvane: no BIOS selected; exiting.\n")) << c.name << "\n" << r.output;
        EXPECT_TRUE(has(r, c.prompt_line)) << c.name << "\n" << r.output;
    }
}

// What a newcomer types, and what the program must answer: every command line
// with its exit status and a fragment of its output ("{dir}" stands for the
// row's own folder, the working directory). Start-up failures and --help leave
// no run report behind; a run that reached the machine does.
TEST(Program, CommandLinesAndTheirAnswers) {
    struct Row {
        const char *name;
        std::vector<std::string> args;
        // A plain function pointer, so the lambdas in the table may capture nothing. They get the
        // row's folder as their argument and call demo_rom() themselves.
        void (*prepare)(const fs::path &dir);  // null: nothing beyond the program
        int exit_code;
        std::vector<std::string> said;
        bool report;  // psx_last_run_report.json written; without it nothing at all is
    };
    const std::string bios_hint =
        "tolvane: name your console's BIOS image, a 524,288-byte file such as SCPH1001.BIN, with --bios.\n";
    // The exit codes fall into three groups: 0 for help, version and completed runs, 2 for a
    // command line that cannot be understood, and 1 for a well-formed one whose files cannot be
    // used. The -h row also shows that help is given in spite of an unknown option after it.
    const Row rows[] = {
        {"--help", {"--help"}, nullptr, 0, {"Usage: tolvane [options] [BIOS]\n", "  --memcard-dir DIR"}, false},
        {"-h", {"-h", "--bogus"}, nullptr, 0, {"Usage: tolvane [options] [BIOS]\n"}, false},
        {"--version: the revision the build recorded", {"--version"}, nullptr, 0, {std::string("tolvane ") + psx_build_id() + "\n"}, false},
        {"unknown option",
         {"--bois", "bios.bin"},
         nullptr,
         2,
         {"tolvane: unknown option '--bois'\nTry 'tolvane --help' for the options.\n"},
         false},
        {"option without its value", {"--headless", "--disc"}, nullptr, 2, {"tolvane: option --disc needs a value\n"}, false},
        {"missing --bios",
         {"--headless", "--bios", "missing.bin"},
         nullptr,
         1,
         {"tolvane: cannot use the BIOS image missing.bin ({dir}/missing.bin): No such file or directory\n", bios_hint},
         false},
        {"directory --bios",
         {"--headless", "--bios", "folder"},
         [](const fs::path &d) { fs::create_directory(d / "folder"); },
         1,
         {"tolvane: cannot use the BIOS image folder ({dir}/folder): Is a directory\n"},
         false},
        {"1,000-byte --bios",
         {"--headless", "tiny.bin"},
         [](const fs::path &d) { write_bytes((d / "tiny.bin").string(), std::vector<u8>(1000, 0)); },
         1,
         {"tolvane: cannot use the BIOS image tiny.bin ({dir}/tiny.bin): size 1000 bytes, a BIOS image is 524,288\n"},
         false},
        {"--bios one byte short",
         {"--headless", "--bios", "short.bin"},
         [](const fs::path &d) {
             // A good image less its last byte has 524,288 - 1 = 524,287 bytes, so only the size
             // can be the reason for the refusal.
             std::vector<u8> rom = read_binary_file(demo_rom());
             rom.pop_back();
             write_bytes((d / "short.bin").string(), rom);
         },
         1,
         {"size 524287 bytes, a BIOS image is 524,288\n"},
         false},
        {"missing --disc with a good BIOS",
         {"--headless", "--bios", demo_rom(), "--disc", "game.cue"},
         nullptr,
         1,
         {"tolvane: cannot use the disc image game.cue ({dir}/game.cue): No such file or directory\n",
          "tolvane: name a disc image (.cue with its .bin, .bin or .iso) with --disc, or leave --disc out.\n"},
         false},
        {"the settings' BIOS is skipped for bios.cfg's, by name",
         {"--headless"},
         [](const fs::path &d) {
             // The settings name a file that was never made, while bios.cfg names a good image.
             // The run must report the first, go on to the second and still end with 0.
             write_text((d / "settings.toml").string(), "[bios]\npath = \"" + (d / "gone.bin").string() + "\"\n");
             write_text((d / "bios.cfg").string(), demo_rom() + "\n");
         },
         0,
         {"tolvane: skipped BIOS {dir}/gone.bin (from settings.toml): No such file or directory\n",
          "tolvane runtime: loading BIOS from " + demo_rom() + "\n"},
         true},
        {"bios.cfg names a file that is gone",
         {"--headless"},
         [](const fs::path &d) { write_text((d / "bios.cfg").string(), (d / "old.bin").string() + "\n"); },
         1,
         {"tolvane: skipped BIOS {dir}/old.bin (remembered in bios.cfg): No such file or directory\n",
          "tolvane: no BIOS selected; exiting.\n"},
         false},
        {"no display without --headless",
         {"--bios", demo_rom()},
         nullptr,
         0,
         {"tolvane: no display (neither DISPLAY nor WAYLAND_DISPLAY is set): running headless, without a window, "
          "sound, dialogs or the launcher\n",
          "tolvane: headless frontend enabled\n", "tolvane runtime: execution completed"},
         true},
        {"--launcher without a display",
         {"--headless", "--launcher", "--bios", demo_rom()},
         nullptr,
         0,
         {"tolvane: no display (neither DISPLAY nor WAYLAND_DISPLAY is set): the launcher cannot open; starting "
          "without it\n",
          "tolvane runtime: execution completed"},
         true},
    };
    const fs::path top = scratch();
    int n = 0;
    for (const Row &r : rows) {
        // Each row has a folder of its own, because a settings.toml or bios.cfg left by one row
        // would change which BIOS the next one finds.
        const fs::path dir = top / ("row" + std::to_string(n++));
        fs::create_directories(dir);
        // run_tolvane would place the binary by itself, but only after the listing below, and the
        // link would then count as a file the program wrote. The row's own files are made before
        // the listing for the same reason.
        install_program(dir);
        if (r.prepare) r.prepare(dir);
        std::vector<fs::path> before;
        for (const auto &e : fs::directory_iterator(dir)) before.push_back(e.path());
        const ProcessResult p = run_tolvane(dir, r.args);
        EXPECT_EQ(p.exit_code, r.exit_code) << r.name << "\n" << p.output;
        for (std::string frag : r.said) {
            // The search starts again from the front after each replacement, so it ends only
            // because the folder's path does not itself contain "{dir}". The 5 is the length of
            // that mark. The fragment is a copy, which leaves the table unchanged.
            for (size_t at; (at = frag.find("{dir}")) != std::string::npos;) frag.replace(at, 5, dir.string());
            EXPECT_TRUE(has(p, frag)) << r.name << ": wants " << frag << "\n" << p.output;
        }
        EXPECT_EQ(fs::exists(dir / "psx_last_run_report.json"), r.report) << r.name;
        // Exit code 0 is left out here because it covers both kinds of row: --help loads nothing,
        // while the completed runs do load a BIOS.
        if (r.exit_code != 0) {
            EXPECT_FALSE(has(p, "loading BIOS")) << r.name << ": a refused run never reaches the memory map";
        }
        // The listing covers the names directly in the folder. A directory is listed in no fixed
        // order, so both lists are sorted before they are compared.
        if (!r.report) {
            std::vector<fs::path> after;
            for (const auto &e : fs::directory_iterator(dir)) after.push_back(e.path());
            std::sort(before.begin(), before.end());
            std::sort(after.begin(), after.end());
            EXPECT_EQ(after, before) << r.name << ": nothing written to disk";
        }
    }
}

// A BIOS image of 512 KiB that is no BIOS gets its warning and runs, and its
// end is no success: status 1 and a line saying that the BIOS did not boot,
// whether its code jumps to address 0 at once (the top-level dispatch
// returns) or stops on a word that is no instruction.
TEST(Program, AGarbageBiosDidNotBoot) {
    const fs::path dir = scratch();
    // A zero word is a nop on MIPS, so the instruction in the delay slot of the jump does nothing.
    std::vector<u8> returns(BIOS_IMAGE_BYTES, 0);
    // The instruction word is 0x00000008, stored with its lowest byte first.
    const u8 jr_zero[4] = {0x08, 0, 0, 0};  // jr $zero, then nops
    std::memcpy(returns.data(), jr_zero, 4);
    std::vector<u8> noise(BIOS_IMAGE_BYTES);
    // The fixed start value gives the same bytes in every run, so a failure can be repeated. It
    // must not be zero, because xorshift would then yield nothing but zeros.
    u32 x = 2463534242u;
    for (u8 &b : noise) {  // xorshift bytes; the first word is a reserved opcode
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        b = (u8)x;
    }
    // Byte 3 is the top byte of the first little-endian word. 0xFC sets its upper six bits, the
    // opcode field, to 111111 whatever the generator gave, so the run stops on the first
    // instruction.
    noise[3] = 0xFC;
    const struct {
        const char *name;
        std::vector<u8> image;
        const char *said;
    } rows[] = {
        {"jumps to 0", returns, "tolvane: the BIOS did not boot: its code ended before the first frame"},
        {"random bytes", noise, "tolvane: the BIOS did not boot: the run stopped before the first frame"},
    };
    for (const auto &r : rows) {
        const fs::path bios = dir / "garbage.bin";
        // The unnamed stream is closed at the end of this statement, so the whole image is on disk
        // before the program starts. Opening it also empties the file, which the second row uses
        // again.
        std::ofstream(bios, std::ios::binary).write((const char *)r.image.data(), (std::streamsize)r.image.size());
        const ProcessResult p = run_tolvane(dir, {"--headless", "--bios", bios.string()});
        EXPECT_EQ(p.exit_code, 1) << r.name << "\n" << p.output;
        // The checksum warning alone does not refuse the image. The run goes on, and the exit code
        // comes from what the code then does.
        EXPECT_TRUE(has(p, "BIOS Warning: The selected BIOS CRC32 is")) << r.name << "\n" << p.output;
        EXPECT_TRUE(has(p, r.said)) << r.name << "\n" << p.output;
        EXPECT_FALSE(has(p, "execution completed")) << r.name << "\n" << p.output;
    }
}

// Lines meant for diagnosis come only when asked for; the renderer that draws
// is always said, and a Vulkan request is answered plainly.
TEST(Program, DiagnosticLinesOnlyWhenVerboseAndTheRendererIsNamed) {
    // One line from the start of main and one from the running machine, so the switch is checked
    // in both places.
    const std::string entered = "tolvane: main() entered\n", counters = "tolvane runtime: [slice diag] ";
    const struct {
        const char *name;
        std::vector<std::string> args, env;
        bool verbose;
        std::vector<std::string> said;
    } rows[] = {
        {"plain", {}, {}, false, {"tolvane: drawing with the software renderer (a headless run has no OpenGL)\n"}},
        {"--verbose", {"--verbose"}, {}, true, {}},
        {"PSX_VERBOSE=1", {}, {"PSX_VERBOSE=1"}, true, {}},
        {"PSX_VERBOSE=0", {}, {"PSX_VERBOSE=0"}, false, {}},
        {"--renderer vulkan",
         {"--renderer", "vulkan"},
         {},
         false,
         {"tolvane: this build has no Vulkan renderer; using the OpenGL renderer instead\n",
          "tolvane: drawing with the software renderer (a headless run has no OpenGL)\n"}},
        {"--renderer software", {"--renderer", "software"}, {}, false, {"tolvane: drawing with the software renderer\n"}},
    };
    const fs::path top = scratch();
    int n = 0;
    for (const auto &r : rows) {
        const fs::path dir = top / ("row" + std::to_string(n++));
        fs::create_directories(dir);
        std::vector<std::string> args = {"--headless", "--bios", demo_rom()};
        // The row's own switches follow the common ones. The environment variables are passed
        // separately, since PSX_VERBOSE has to work without any switch.
        args.insert(args.end(), r.args.begin(), r.args.end());
        const ProcessResult p = run_tolvane(dir, args, r.env);
        EXPECT_EQ(p.exit_code, 0) << r.name << "\n" << p.output;
        EXPECT_TRUE(has(p, "tolvane runtime: execution completed")) << r.name << "\n" << p.output;
        // Comparing with the flag checks both directions: the line must be there when verbose is
        // true and must be missing when it is false. PSX_VERBOSE=0 therefore counts as off,
        // although the variable is set.
        EXPECT_EQ(has(p, entered), r.verbose) << r.name << "\n" << p.output;
        EXPECT_EQ(has(p, counters), r.verbose) << r.name << "\n" << p.output;
        for (const std::string &line : r.said) EXPECT_TRUE(has(p, line)) << r.name << ": wants " << line << p.output;
        EXPECT_FALSE(has(p, "PSX_ENABLE_VULKAN")) << r.name;
    }
}

TEST(Program, GameTomlWithoutADiscEndsTheRun) {
    const fs::path dir = scratch();
    write_text((dir / ".git").string(), "");
    // The file lies beside the program, so it is found without --game.
    write_text((dir / "game.toml").string(), k_test_game_toml);
    // The BIOS is given, so the first of the two steps is settled and the run can only fail at the
    // disc. A game config makes a disc necessary; without one the demo ROM runs with no disc at
    // all.
    const ProcessResult r = run_tolvane(dir, {"--headless", "--bios", demo_rom()});
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_TRUE(has(r, "tolvane: loaded game config " + (dir / "game.toml").string() + " (Test Game, SLUS-00001)\n"))
        << r.output;
    EXPECT_TRUE(has(r, "cannot prompt for 'Test Game \xE2\x80\x94 Step 2 of 2: select Test Game disc image (.cue / "
                       ".bin / .iso)'"))
        << r.output;
    EXPECT_TRUE(has(r, "tolvane: no disc image selected; exiting.\n")) << r.output;
}

TEST(Program, GameTomlThatFailsToLoadEndsTheRun) {
    const fs::path dir = scratch();
    // The BIOS is good, so the missing config is the only reason to stop. A file named with --game
    // has to load, while the other tests here run without any game.toml.
    const ProcessResult r = run_tolvane(dir, {"--headless", "--game", "missing.toml", "--bios", demo_rom()});
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_TRUE(has(r, "tolvane: failed to load --game missing.toml: ")) << r.output;
}

TEST(Program, BrokenSettingsAreSetAsideAndTheRunGoesOn) {
    const fs::path dir = scratch();
    struct Row {
        std::string text;
        std::string said;
    };
    // Columns count from 1. In "renderer = = 2" the name takes columns 1 to 8, the first equals
    // sign is at 10 and the second, where a value should start, at 12.
    const Row rows[] = {
        {"[video\nrenderer = 1\n", "settings.toml has a TOML syntax error at line 1, column 1 (an invalid key "
                                   "appeared.), so ALL settings in it were ignored this run"},
        {"renderer = = 2\n", "settings.toml has a TOML syntax error at line 1, column 12 (bad format: unknown value "
                             "appeared), so ALL settings in it were ignored this run"},
    };
    // Two broken files in a row: each is kept, and each message names its copy.
    const fs::path copies[] = {dir / "settings.toml.bad", dir / "settings.toml.bad.1"};
    // Both passes use the same folder. The second broken file finds settings.toml.bad taken and
    // has to go to settings.toml.bad.1.
    for (size_t i = 0; i < 2; i++) {
        const Row &r = rows[i];
        write_text((dir / "settings.toml").string(), r.text);
        const ProcessResult p = run_tolvane(dir, {"--headless", "--bios", demo_rom()});
        EXPECT_EQ(p.exit_code, 0) << p.output;
        EXPECT_TRUE(has(p, "Settings file ignored: " + r.said)) << p.output;
        EXPECT_TRUE(has(p, "The broken file was preserved as:\n" + copies[i].string() + "\n")) << p.output;
        EXPECT_TRUE(has(p, "tolvane runtime: execution completed")) << p.output;
        // The file is moved, not copied. If it stayed, the next start would meet the same error
        // again.
        EXPECT_FALSE(fs::exists(dir / "settings.toml"));
        // The second pass reads the first copy again as well, which would show if the new file had
        // overwritten it.
        for (size_t j = 0; j <= i; j++) EXPECT_EQ(file_text(copies[j]), rows[j].text) << "every copy is kept";
    }

    // A settings.toml that cannot be read is no syntax error, and is not called one.
    fs::remove(dir / "settings.toml.bad");
    // A directory exists under the name but cannot be read as a file, and this works for every
    // user, unlike a file without read permission. With settings.toml.bad just removed, the first
    // copy name is free again.
    fs::create_directory(dir / "settings.toml");
    const ProcessResult p = run_tolvane(dir, {"--headless", "--bios", demo_rom()});
    EXPECT_EQ(p.exit_code, 0) << p.output;
    EXPECT_TRUE(has(p, "Settings file ignored: settings.toml cannot be read (" + (dir / "settings.toml").string() +
                           " is a directory), so ALL settings in it were ignored this run"))
        << p.output;
    EXPECT_FALSE(has(p, "syntax")) << p.output;
    // The unreadable entry is moved aside as it is, so it has to be a directory under the new name
    // too.
    EXPECT_TRUE(fs::is_directory(dir / "settings.toml.bad"));
}

// A settings file the TOML library would overflow its stack on: the first start
// sets it aside and runs, the next one starts as if there had never been one.
TEST(Program, SettingsTooDeepForTheTomlLibraryStartCleanlyTwice) {
    const fs::path dir = scratch();
    // The brackets are balanced and form 20,000 arrays inside one another. The trouble is the
    // depth of the nesting, which a parser that calls itself for each level pays for in stack.
    const std::string text = "a = " + std::string(20000, '[') + std::string(20000, ']');
    write_text((dir / "settings.toml").string(), text);
    // Both starts use one folder, so the second sees what the first left behind. The notice may
    // come only in run 0, and the copy must still hold the full text after run 1.
    for (int run = 0; run < 2; run++) {
        const ProcessResult r = run_tolvane(dir, {"--headless", "--bios", demo_rom()});
        EXPECT_EQ(r.exit_code, 0) << "run " << run << "\n" << r.output;
        EXPECT_TRUE(has(r, "tolvane runtime: execution completed")) << "run " << run << "\n" << r.output;
        EXPECT_EQ(has(r, "Settings file ignored"), run == 0) << "run " << run << "\n" << r.output;
        EXPECT_FALSE(fs::exists(dir / "settings.toml")) << "run " << run;
        EXPECT_EQ(file_text(dir / "settings.toml.bad"), text) << "run " << run;
    }
}

// Temporary files of writes an earlier run did not finish go at start-up, beside
// the settings and in the card and slot folder; files of other names stay.
TEST(Program, LeftoversOfInterruptedWritesAreRemovedAtStartUp) {
    const fs::path dir = scratch();
    fs::create_directories(dir / "state");
    // These names end in ".tmp." and six letters or digits, after the name of a file the program
    // writes: the settings, a card or a slot.
    const fs::path gone[] = {dir / "settings.toml.tmp.k3Jd9a", dir / "state" / "card1.mcd.tmp.Qw12Er",
                             dir / "state" / "state_80010000_slot01.pst.tmp.a1b2c3"};
    // Each of these comes close to the pattern but misses it: an ending of three characters, one
    // of five, and one of eight after a name that is not the program's. They are as old as the
    // others, so only the name can save them.
    const fs::path kept[] = {dir / "notes.tmp.txt", dir / "state" / "card1.mcd.tmp.Qw12E",
                             dir / "state" / "backup.tmp.abcdefgh"};
    // These names carry no process id that could show whether the writer is still alive. The hour
    // makes them clearly older than a write in progress.
    const auto hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const fs::path &p : gone) write_text(p.string(), "partial"), fs::last_write_time(p, hour_ago);
    for (const fs::path &p : kept) write_text(p.string(), "mine"), fs::last_write_time(p, hour_ago);
    // A writer that is gone names its files: they go however young.
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    // _exit leaves at once. A normal exit would run the test process's exit handlers in the child
    // and write out its copied output buffers a second time.
    if (writer == 0) _exit(0);
    // The child has to be collected first. Until then it remains as a zombie, and its process id
    // still counts as existing.
    ASSERT_EQ(waitpid(writer, nullptr, 0), writer);
    const std::string dead = ".tmp." + std::to_string(writer) + ".Zz9Yy8";
    // These files keep their fresh time stamp, so only the dead process id in the name can be the
    // reason for removing them. One lies in each of the two places that are swept.
    const fs::path young[] = {dir / "state" / ("card2.mcd" + dead), dir / ("settings.toml" + dead)};
    for (const fs::path &p : young) write_text(p.string(), "partial");
    // --memcard-dir makes state the card and slot folder of this run, which brings it into the
    // sweep. The settings' leftovers are looked for beside the program.
    const ProcessResult r = run_tolvane(dir, {"--headless", "--bios", demo_rom(), "--memcard-dir", (dir / "state").string()});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    for (const fs::path &p : young) EXPECT_FALSE(fs::exists(p)) << p << "\n" << r.output;
    for (const fs::path &p : gone) {
        EXPECT_FALSE(fs::exists(p)) << p;
        EXPECT_TRUE(has(r, "tolvane: removed " + p.string() + ", left by a write that was interrupted\n"))
            << p << "\n" << r.output;
    }
    // Reading the text also shows that the files were not emptied or written anew.
    for (const fs::path &p : kept) EXPECT_EQ(file_text(p), "mine") << p;
}

TEST(Program, StateFoldersAreTakenFromTheWorkingDirectoryAndTheCardsNamed) {
    const fs::path dir = scratch();
    // The working directory differs from the program's folder. In the other tests the two are the
    // same, and a path resolved against the wrong one would go unnoticed.
    const fs::path work = dir / "elsewhere";
    fs::create_directories(work);
    const ProcessResult r = run_tolvane(dir, {"--headless", "--bios", demo_rom(), "--memcard-dir", "state/cards"}, {}, work);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    const fs::path cards = work / "state" / "cards";
    EXPECT_TRUE(has(r, "tolvane: CLI writable-state directory = " + cards.string() + "\n")) << r.output;
    for (const char *name : {"card1.mcd", "card2.mcd"}) {
        ASSERT_TRUE(fs::exists(cards / name)) << name;
        // 131,072 bytes are 128 KiB, the full size of a PlayStation memory card. A new card is
        // created whole, not as an empty file.
        EXPECT_EQ(fs::file_size(cards / name), 131072u) << name;
    }
    EXPECT_TRUE(has(r, "tolvane: memory card 1: " + (cards / "card1.mcd").string() + "\n")) << r.output;
    EXPECT_TRUE(has(r, "tolvane: memory card 2: " + (cards / "card2.mcd").string() + "\n")) << r.output;
    EXPECT_FALSE(fs::exists(dir / "state")) << "relative to the working directory, not the executable's";
    EXPECT_TRUE(fs::exists(work / "psx_cps_exit_trace.json")) << "reports go to the working directory";

    // The settings' card folder is read the same way; a switched-off slot and a
    // card that cannot be created are named as such.
    write_text((dir / "settings.toml").string(), "[memcard]\ndir = \"saves\"\nenable2 = false\ncard1 = \"" +
                                                    (dir / "no-such-folder" / "card1.mcd").string() + "\"\n");
    // settings.toml is read from the program's folder, but the relative "saves" in it still leads
    // to work/saves. Card 1 points into a folder that does not exist, and its parent is not
    // created for it.
    const ProcessResult s = run_tolvane(dir, {"--headless", "--bios", demo_rom()}, {}, work);
    EXPECT_EQ(s.exit_code, 0) << s.output;
    EXPECT_TRUE(fs::is_directory(work / "saves")) << s.output;
    // A card that cannot be created is no reason to stop. The slot is left empty, the cause is
    // printed and the run still ends with 0.
    EXPECT_TRUE(has(s, "tolvane: memory card 1: none\n")) << s.output;
    EXPECT_TRUE(has(s, "tolvane: memory card 1: cannot create a new card: ")) << s.output;
    EXPECT_TRUE(has(s, "tolvane: memory card 2: none (the slot is switched off)\n")) << s.output;
}

TEST(Program, MemcardDirThatCannotBeMadeEndsTheRun) {
    const fs::path dir = scratch();
    // A regular file in the middle of the path makes creating the folder fail for every user, even
    // for root, whom missing permissions would not stop.
    write_text((dir / "blocker").string(), "a file, not a directory");
    const ProcessResult r = run_tolvane(dir, {"--headless", "--bios", demo_rom(), "--memcard-dir", "blocker/cards"});
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_TRUE(has(r, "tolvane: cannot create --memcard-dir " + (dir / "blocker" / "cards").string() + ": "))
        << r.output;
}

TEST(Program, HeadlessRunWritesTheExitTraceAndTheRunReport) {
    const fs::path dir = scratch();
    const ProcessResult r = run_tolvane(dir, {"--headless", "--bios", demo_rom()});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(has(r, "tolvane: headless frontend enabled\n")) << r.output;
    // 0xBFC00000 is the address at which a MIPS processor starts after reset, where the BIOS ROM
    // is mapped.
    EXPECT_TRUE(has(r, "tolvane runtime: executing from PC=0xBFC00000\n")) << r.output;
    EXPECT_TRUE(has(r, "tolvane: guest code runs interpret-all")) << r.output;
    EXPECT_TRUE(has(r, "tolvane: bios_backend=interpreted BIOS  bios_boot=BIOS intro runs\n")) << r.output;
    EXPECT_FALSE(has(r, "LLE")) << "nothing is recompiled while the BIOS is interpreted\n" << r.output;
    EXPECT_FALSE(has(r, "recompiled BIOS")) << r.output;
    // The default renderer is OpenGL; without a window its pipeline never
    // comes up and the software renderer draws behind its table.
    const size_t requested = r.output.find("tolvane: renderer backend requested: opengl\n");
    // The two lines are found by position because their order counts: first the request, then the
    // choice.
    const size_t selected = r.output.find("tolvane: renderer = opengl (opengl)\n");
    ASSERT_NE(requested, std::string::npos) << r.output;
    ASSERT_NE(selected, std::string::npos) << r.output;
    EXPECT_LT(requested, selected) << r.output;
    EXPECT_FALSE(has(r, "GL GPU pipeline ready")) << r.output;
    EXPECT_FALSE(has(r, "OpenGL context created")) << r.output;
    const std::string trace = file_text(dir / "psx_cps_exit_trace.json");
    // rfind with position 0 can match only at the start, so the trace has to begin with exactly
    // this text.
    EXPECT_EQ(trace.rfind("{\n  \"final_pc\": \"0x", 0), 0u) << trace;
    // The mailbox has 4 header words and 36 values, 40 words of 4 bytes from 0x801FFC00 on.
    // exit_trace_mailbox gives an empty result if a single one is missing.
    EXPECT_EQ(exit_trace_words(dir / "psx_cps_exit_trace.json").size(), 40u);
    EXPECT_NE(file_text(dir / "psx_last_run_report.json").find("\"reason\": \"atexit\""), std::string::npos);
}

// The runtime performance report: the switch line, then a cadence line every
// interval (250 ms, the shortest) while a guest that never ends runs.
TEST(Program, RuntimePerfDiagPrintsTheCadenceLine) {
    const fs::path dir = scratch();
    RunningProgram p;
    std::string out = start_never_ending_guest(dir, p);
    // Without a started process there is nothing to end or to wait for.
    ASSERT_GT(p.pid, 0);
    // The guest never ends by itself, so waiting first would hang the test. After the kill the
    // pipe closes and wait_tolvane returns with the rest of the output.
    kill_tolvane(p);
    out += wait_tolvane(p).output;
    // The helper asks for 100 ms, and the program reports 250: a shorter interval is raised to the
    // lowest one allowed.
    EXPECT_NE(out.find("tolvane: runtime perf diagnostics enabled: interval=250 ms\n"), std::string::npos) << out;
    EXPECT_NE(out.find("tolvane: runtime cadence: guest="), std::string::npos) << out;
    EXPECT_NE(out.find(" Hz, spu="), std::string::npos) << out;
}

// SIGTERM to a running guest ends the run as closing the window does: exit code
// 128 + 15, the run report written with the signal as the exit's origin.
TEST(Program, SigtermEndsTheRunInOrder) {
    const fs::path dir = scratch();
    RunningProgram p;
    std::string out = start_never_ending_guest(dir, p);
    ASSERT_GT(p.pid, 0);
    // The cadence line proves that guest frames are running, so the signal meets a machine at work
    // and not a program still starting up.
    if (out.find("tolvane: runtime cadence: ") == std::string::npos) {
        // FAIL leaves the test at once, so the process has to be ended before it. Otherwise it
        // would go on running after the test.
        kill_tolvane(p);
        FAIL() << "the guest's frames never ran\n" << out + wait_tolvane(p).output;
    }
    // The signal goes to the program alone, not to its process group as in kill_tolvane, and it
    // can be handled, unlike SIGKILL.
    kill(p.pid, SIGTERM);
    const ProcessResult r = wait_tolvane(p);
    out += r.output;
    // 128 + 15 is 143. A process killed outright by the signal has no exit code, and wait_tolvane
    // would give -1, so this also shows that the program handled it.
    EXPECT_EQ(r.exit_code, 128 + SIGTERM) << out;
    EXPECT_NE(out.find("tolvane: SIGTERM received: ending the run"), std::string::npos) << out;
    const std::string report = file_text(dir / "psx_last_run_report.json");
    EXPECT_NE(report.find("\"reason\": \"atexit\""), std::string::npos) << report;
    EXPECT_NE(report.find("\"exit_origin\": \"signal_sigterm\""), std::string::npos) << report;
}

TEST(Program, IdleProcessStaysSmall) {
    const fs::path dir = scratch();
    // The peak is read from the running program: the rusage of a forked child
    // also counts the test process's pages it started with.
    RunningProgram p = start_tolvane(dir, {"--headless", "--bios", demo_rom()});
    long peak = 0;
    // With 0 ms the helper asks once and then pauses for 20 ms, so a reading is taken about every
    // 21 ms. The ended process stays uncollected for wait_tolvane. Output is read only after the
    // loop, so the run must print less than the pipe can hold.
    while (!tolvane_ended_within(p, 0)) {
        // The reading is 0 until the program has replaced the forked test process and again once
        // its memory is gone. Taking the maximum passes over both.
        peak = std::max(peak, running_peak_rss_kib(p));
        usleep(1000);
    }
    const ProcessResult r = wait_tolvane(p);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    // If no reading succeeded, peak would be 0 and the upper limit below would pass without having
    // checked anything.
    EXPECT_GT(peak, 0) << "the program's size was read while it ran";
#ifndef __SANITIZE_ADDRESS__  // the sanitizer's shadow memory and redzones are no footprint of ours
    // The readings are in KiB, so the limit is 64 MiB.
    EXPECT_LT(peak, 64 * 1024) << "diagnostic rings must be allocated on first use";
#endif
}

// GTEST_SKIP returns from the function it stands in, so the macro belongs directly in a test body,
// before any work. The loop that runs once makes it a single statement and keeps why out of the
// test's own names.
#define REQUIRE_GUEST_EXECUTION()                                                       \
    do {                                                                                \
        std::string why;                                                                \
        if (!guest_execution_available(&why)) GTEST_SKIP() << "guest execution unavailable: " << why; \
    } while (0)

// ---- ./run.sh ---------------------------------------------------------------------------

// A copy of run.sh in a tree of its own: the built program and the demo's boot
// ROM and disc where the script looks for them, and stand-ins for the set-up
// script and cmake (the real build is the test's own), first in PATH.
struct RunScriptTree {
    // repo holds the script and its build. other is a folder beside it from which the script is
    // called, so a path resolved against the wrong one lands visibly elsewhere.
    fs::path top, repo, other;
    // Passed to each run. start_process sets these after it has removed the display and the
    // program's own variables.
    std::vector<std::string> env;

    RunScriptTree() {
        top = scratch();
        repo = top / "repo";
        other = top / "other";
        fs::create_directories(repo / "scripts");
        fs::create_directories(repo / "build" / "guest");
        fs::create_directories(top / "bin");
        fs::create_directories(other);
        fs::copy_file(fs::path(TOLVANE_SOURCE_DIR) / "run.sh", repo / "run.sh");
        write_executable(repo / "scripts" / "setup-deps.sh");
        write_executable(top / "bin" / "cmake");
        install_program(repo / "build");
        // The .cue file only describes the disc and refers to its .bin, so both are copied along
        // with the boot ROM.
        for (const char *name : {"disc_boot.rom", "playdemo.cue", "playdemo.bin"})
            fs::copy_file(fs::path(TOLVANE_GUEST_DIR) / name, repo / "build" / "guest" / name);
        const char *path = std::getenv("PATH");
        env = {"PATH=" + (top / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")};
    }
    static void write_executable(const fs::path &p) {
        write_text(p.string(), "#!/bin/sh\nexit 0\n");
        // A newly written text file has no execute permission. The add option sets the owner's
        // bits and leaves the others as they are.
        fs::permissions(p, fs::perms::owner_all, fs::perm_options::add);
    }
    // Runs ../repo/run.sh from the other folder.
    ProcessResult run(const std::vector<std::string> &args) const {
        // start_process is used directly because start_tolvane would run the binary itself. The
        // script runs without a display and with other as its working directory.
        RunningProgram p = start_process(repo / "run.sh", args, env, other);
        return wait_tolvane(p);
    }
};

TEST(RunScript, PathsAreTakenFromWhereItIsCalled) {
    const RunScriptTree tree;
    fs::create_directories(tree.top / "bios");
    fs::copy_file(demo_rom(), tree.top / "bios" / "demo.rom");
    // From top/other, "../bios/demo.rom" is top/bios/demo.rom and "cards" is top/other/cards. The
    // script has to hand on both with that meaning, although it lies in repo.
    const ProcessResult r = tree.run({"--headless", "--bios", "../bios/demo.rom", "--memcard-dir", "cards"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(has(r, "tolvane runtime: loading BIOS from " + (tree.top / "bios" / "demo.rom").string() + "\n"))
        << r.output;
    EXPECT_TRUE(fs::exists(tree.other / "cards" / "card1.mcd")) << r.output;
    EXPECT_TRUE(fs::exists(tree.other / "psx_cps_exit_trace.json")) << "the program runs where run.sh was called";

    // The BIOS may also be given without --bios, and the relative path has to work in that form
    // too.
    const ProcessResult bare = tree.run({"--headless", "../bios/demo.rom", "--memcard-dir", "cards"});
    EXPECT_EQ(bare.exit_code, 0) << bare.output;
    const ProcessResult help = tree.run({"--help"});
    EXPECT_EQ(help.exit_code, 0) << help.output;
    EXPECT_TRUE(has(help, "Usage: tolvane [options] [BIOS]")) << help.output;
    // The script's own messages start with "run.sh:". None may appear here, so the answer comes
    // from the program alone.
    EXPECT_FALSE(has(help, "run.sh:")) << "asking for help plays no demo";
}

TEST(RunScript, HeadlessDemoSaysWhatItDid) {
    REQUIRE_GUEST_EXECUTION();
    const RunScriptTree tree;
    // No BIOS is named, so the script plays its demo, and with no display it has to choose the
    // headless way by itself.
    const ProcessResult r = tree.run({"--memcard-dir", "my-cards"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(has(r, "run.sh: no display; running the play demo headless")) << r.output;
    EXPECT_FALSE(has(r, "BIOS Warning")) << "the demo's boot ROM is the project's own\n" << r.output;
    // The three lines are compared as one text, so they must follow each other directly and in
    // this order. The single write shows that the demo reached the memory card.
    EXPECT_TRUE(has(r, "demo: 600 frames shown\ndemo: pad 1: no button pressed\ndemo: memory card 1 written (1 write)\n"))
        << r.output;
    EXPECT_TRUE(fs::exists(tree.other / "my-cards" / "card1.mcd")) << "the demo's arguments are resolved too";
}

// ---- guest fixtures booted by the program ---------------------------------------------


TEST(ProgramGuest, DemoRomPollsTheMachineAndEndsItsTopLevelDispatch) {
    REQUIRE_GUEST_EXECUTION();
    const fs::path dir = scratch();
    const ProcessResult r = run_tolvane(dir, {"--headless", "--bios", demo_rom(), "--memcard-dir", "cards"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    // PC 0 means that the guest's outermost code returned to address 0, which ends the run in
    // order.
    EXPECT_TRUE(has(r, "tolvane runtime: execution completed, PC=0x00000000\n")) << r.output;
    const std::vector<u32> box = exit_trace_mailbox(dir / "psx_cps_exit_trace.json");
    // An incomplete trace gives an empty vector, so the size is asserted before any word is read
    // by index.
    ASSERT_EQ(box.size(), 40u);
    EXPECT_EQ(box[0], 0x53525654u) << "mailbox magic";
    EXPECT_EQ(box[1], 0u) << "status";
    // The four header words come first, so values[0] is box[4].
    const u32 *values = &box[4];
    // 0x14000000 is bit 28 and bit 26 of the GPU's status register. The mask leaves out the other
    // bits, which may change from one read to the next.
    EXPECT_EQ(values[0] & 0x14000000u, 0x14000000u) << "GPUSTAT ready for commands and DMA";
    EXPECT_EQ(values[1], 3u) << "CD-ROM Getstat answered with INT3";
    // A controller answers with its kind: 0x41 is a digital pad and 0x73 an analog one. Either is
    // accepted, so the test does not depend on the default pad.
    EXPECT_TRUE(values[3] == 0x41 || values[3] == 0x73) << std::hex << values[3];
    // 0x5A is the fixed byte that follows the kind in a controller's answer.
    EXPECT_EQ(values[4], 0x5Au);
    // The buttons are active low: a released button reads as 1, so all sixteen bits are set.
    EXPECT_EQ(values[5], 0xFFFFu) << "no button pressed";
}

TEST(ProgramGuest, DiscBootRomLoadsAndRunsTheDiscsExecutable) {
    REQUIRE_GUEST_EXECUTION();
    const fs::path dir = scratch();
    const std::string exe = guest_program_path("disc_exe", "exe");
    std::string out;
    // The disc is built for this test and names DEMO.EXE as its boot file. It is asserted because
    // the boot below would otherwise fail for want of a disc, with mkdisc's own message lost.
    ASSERT_TRUE(run_mkdisc({"-o", (dir / "game.cue").string(), "--boot", "DEMO.EXE", "--file", "DEMO.EXE=" + exe},
                           &out))
        << out;
    // The disc name is relative, so it is found in dir, which is the working directory when none
    // is given.
    const ProcessResult r = run_tolvane(
        dir, {"--headless", "--bios", guest_program_path("disc_boot", "rom"), "--disc", "game.cue"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const std::vector<u32> box = exit_trace_mailbox(dir / "psx_cps_exit_trace.json");
    ASSERT_EQ(box.size(), 40u);
    EXPECT_EQ(box[0], 0x53525654u);
    EXPECT_EQ(box[1], 0u) << "status (the boot ROM's failure codes are 20-29)";
    const u32 *values = &box[4];
    EXPECT_EQ(values[0], 1u) << "Init answered";
    EXPECT_EQ(values[3], 0x80010000u) << "load address from the EXE header";
    EXPECT_EQ(values[8], 0x600DF00Du) << "the loaded executable ran";
    // values[4] is the size of the loaded text, so the address of main must lie from 0x80010000 up
    // to, but not including, 0x80010000 plus that size. An address outside it would not belong to
    // the executable from the disc.
    EXPECT_GE(values[9], 0x80010000u);
    EXPECT_LT(values[9], 0x80010000u + values[4]) << "main lies in the text the ROM loaded";
    EXPECT_EQ(values[10], 0x31Bu) << "its initialised data arrived intact";
    EXPECT_EQ(values[11], 1u);
}
