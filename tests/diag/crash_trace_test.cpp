// The crash report and the fatal halt. Whatever ends a process runs in a
// forked child in the test's scratch directory; the parent reads how the child
// ended and parses what it left with a strict JSON parser. Building a report
// without ending anything runs in the test process itself.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "debug_client.h"
#include "diag/crash_trace.h"
#include "diag/debug_server.h"
#include "diag/freeze_heartbeat.h"
#include "report_files.h"
#include "support/json_value.h"
#include "support/work_dir.h"

namespace fs = std::filesystem;
using test_json::Value;

namespace {

using report_files::freeze_dumps;
using report_files::parsed;
using report_files::slurp;

// The path is relative, so this reads from the current working directory, and it reads the file
// anew on each call: after another dump it returns the new report.
Value report() { return parsed("psx_last_run_report.json"); }

// A fixed number lets tell_parent work without an argument, even from the plain crash functions
// that the case table points to.
constexpr int k_talk_fd = 100;  // the child's end of the pipe to the parent

// How a forked child ended, and what it wrote to standard error.
struct ChildEnd {
    int exit_code = -1;  // -1 unless it exited
    int signal = 0;      // the signal that killed it
    std::string err;
};

// Runs body in a child (the same working directory); a body that returns
// exits with 99. on_start, when given, runs in the parent while the child
// lives, with the read end of a pipe the child writes to with tell_parent.
template <class Body>
ChildEnd run_child(Body body, const std::function<void(int)> &on_start = {}) {
    // Element 0 of each pair is the read end, kept by the parent; element 1 is the write end, kept
    // by the child.
    int err_pipe[2], talk[2];
    EXPECT_EQ(pipe(err_pipe), 0);
    EXPECT_EQ(pipe(talk), 0);
    // Text still buffered at the fork would exist in both processes and could be printed twice.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(err_pipe[0]);
        close(talk[0]);
        dup2(err_pipe[1], 2);
        dup2(talk[1], k_talk_fd);
        body();
        // _exit skips the exit handlers, so a body that returns by mistake leaves no "atexit"
        // report that could pass for a real one.
        _exit(99);
    }
    // The parent must give up its copies of the write ends, or the reads below would never see the
    // end of the stream once the child is gone.
    close(err_pipe[1]);
    close(talk[1]);
    // Runs before standard error is drained, so the child must not fill that pipe before it has
    // told its number.
    if (on_start) on_start(talk[0]);
    ChildEnd end;
    char buf[4096];
    ssize_t n;
    while ((n = read(err_pipe[0], buf, sizeof buf)) > 0) end.err.append(buf, (size_t)n);
    close(err_pipe[0]);
    close(talk[0]);
    int status = 0;
    // Comes after the drain: a child blocked on a full pipe would never end, and neither would
    // this wait.
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) end.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
    return end;
}

// The child tells the parent a number.
void tell_parent(uint64_t v) {
    // The number travels as eight raw bytes, which is enough between two processes of the same
    // program. Status 98 tells a failed write from a body that returned, which gives 99.
    if (write(k_talk_fd, &v, sizeof v) != (ssize_t)sizeof v) _exit(98);
}
// Blocks until the number arrives. If the child dies first, the stream ends and the result is 0,
// so 0 also stands for "nothing heard".
uint64_t hear_child(int fd) {
    uint64_t v = 0;
    if (read(fd, &v, sizeof v) != (ssize_t)sizeof v) return 0;
    return v;
}

// The form the report uses for host addresses, 16 upper-case digits: 0x10 becomes
// "0x0000000000000010".
std::string pointer_text(uint64_t v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%016llX", (unsigned long long)v);
    return buf;
}

// A forked child runs the same executable, so this is also the path its report should name.
std::string this_program() { return fs::read_symlink("/proc/self/exe").string(); }

// ---- fatal halt -------------------------------------------------------------------------

TEST(CrashReport, FatalHaltWithoutTheServerExitsWith1AfterTheReportAndTheFatalDump) {
    // Static, so the address given to debug_server_set_cpu stays valid as long as the child lives.
    // The child fills its own copy, and the parent's stays untouched between cases.
    static CPUState ctx;
    const struct Case {
        const char *name;
        const char *reason;
        const char *reported;
        bool with_cpu;
    } cases[] = {
        {"no context", "guest \"fault\" at\\ 0x80010000\nsecond line", "guest \"fault\" at\\ 0x80010000second line",
         false},
        {"a context", "halted with a context", "halted with a context", true},
        {"null reason", nullptr, "(fatal)", false},
    };
    // The reason appears in two forms. Standard error gets it as given, line break included, while
    // the report drops the line break, so "0x80010000\nsecond line" is read back as
    // "0x80010000second line".
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh directory for each case, so that the count of one freeze dump is not upset by
        // the case before.
        ScopedWorkDir dir;
        const ChildEnd end = run_child([&] {
            psx_crash_trace_install_handlers();
            if (c.with_cpu) {
                psx_cpu_state_init(&ctx);
                ctx.pc = 0x80012340;
                ctx.gpr[31] = 0x80010008;
                ctx.cop0[PSX_COP0_EPC] = 0xBFC00180;
                debug_server_set_cpu(&ctx);
            }
            // Must not return: run_child would then exit with 99 and the check for status 1 would
            // fail.
            psx_fatal_halt(c.reason);
        });
        EXPECT_EQ(end.exit_code, 1) << end.err;
        EXPECT_NE(end.err.find(std::string("FATAL: ") + (c.reason ? c.reason : "(fatal)")), std::string::npos)
            << end.err;
        const Value r = report();
        EXPECT_EQ(r["reason"].text, c.reported);
        EXPECT_EQ(r["exit_origin"].text, "unknown");
        EXPECT_EQ(r["build"].text, psx_build_id());
        EXPECT_TRUE(std::regex_match(r["timestamp"].text, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
            << r["timestamp"].text;
        // The "seh" member belongs to faults; a halt the program asks for has none.
        EXPECT_FALSE(r.has("seh"));
        if (c.with_cpu) {
            EXPECT_EQ(r["cpu"]["pc"].text, "0x80012340");
            EXPECT_EQ(r["cpu"]["epc"].text, "0xBFC00180");
            ASSERT_EQ(r["cpu"]["gpr"].size(), 32u);
            EXPECT_EQ(r["cpu"]["gpr"][31].text, "0x80010008");
        } else {
            // Without a registered context the member is still written, as null, so a reader can
            // count on the key being there.
            EXPECT_TRUE(r.has("cpu"));
            EXPECT_TRUE(r["cpu"].is_null());
        }
        EXPECT_EQ(r["native_stack"].kind, Value::Object) << "the second write happened";
        const std::vector<fs::path> dumps = freeze_dumps();
        ASSERT_EQ(dumps.size(), 1u);
        const Value d = parsed(dumps[0]);
        EXPECT_EQ(d["wedge_kind"].u64(), 4u);
        EXPECT_EQ(d["wedge_kind_name"].text, "fatal");
    }
}

// Compares the whole key list in order, so a member that is added, moved or removed in the report
// needs the same change here.
TEST(CrashReport, MembersComeInTheirOrder) {
    ScopedWorkDir dir;
    psx_crash_trace_dump("order", nullptr);
    const std::vector<std::string> keys = report().keys();
    const std::vector<std::string> expected = {
        "reason",      "exit_origin",       "build",        "timestamp",      "frame",
        "dispatch_depth", "last_func_addr", "last_store_pc", "cpu",           "recursion_func",
        "recent_fn",   "reentry_interp_8001A954", "dispatch_8001A954", "dispatch_80046264", "stack_profile",
        "xprobe",      "ce_profile",        "native_stack", "dispatch_tail",  "unknown_dispatch_tail",
        "dirty_block_tail"};
    EXPECT_EQ(keys, expected);
    // Parsing ignores white space, so the layout is pinned on the raw text: two spaces of indent
    // and one member to a line.
    const std::string text = slurp("psx_last_run_report.json");
    EXPECT_EQ(text.rfind("{\n  \"reason\": \"order\",\n  \"exit_origin\": ", 0), 0u) << text;
}

TEST(CrashReport, FatalHaltWhileTheServerListensKeepsAnsweringUntilQuit) {
    ScopedWorkDir dir;
    int port = 0;
    std::string ping, frame_a, frame_b, quit;
    // The first function runs in the child and the second in the parent. Only the child knows
    // which port it was given, so it sends the number through the pipe before halting.
    const ChildEnd end = run_child(
        [] {
            psx_crash_trace_install_handlers();
            // Has to be set before debug_server_init, which opens the port.
            debug_server_use_ephemeral_port_for_tests(1);
            debug_server_init(0);
            int p = 0;
            debug_server_get_status(nullptr, &p, nullptr);
            // Set before the port is told, so no request can arrive while the count still has its
            // old value.
            s_frame_count = 4321;
            tell_parent((uint64_t)p);
            psx_fatal_halt("halted for a look");
        },
        [&](int fd) {
            // If the child died early the port is 0 and the requests return "<connect failed>";
            // the assertion after run_child then reports it.
            port = (int)hear_child(fd);
            ping = dbg_client::request(port, "{\"cmd\":\"ping\"}\n");
            frame_a = dbg_client::request(port, "{\"id\":1,\"cmd\":\"frame\"}\n");
            frame_b = dbg_client::request(port, "{\"id\":2,\"cmd\":\"frame\"}\n");
            quit = dbg_client::request(port, "{\"id\":3,\"cmd\":\"quit\"}\n");
        });
    ASSERT_GT(port, 0);
    EXPECT_EQ(ping, "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n");
    EXPECT_EQ(dbg_client::reply_field(frame_a, "frame"), "4321") << frame_a;
    EXPECT_EQ(dbg_client::reply_field(frame_b, "frame"), "4321") << frame_b;
    EXPECT_EQ(quit, "{\"id\":3,\"ok\":true}\n");
    // The quit request, not the halt, ends the process, hence 0 and not 1.
    EXPECT_EQ(end.exit_code, 0) << end.err;
    const std::string line = "FATAL: halted for a look \xE2\x80\x94 emulation halted; TCP debug server stays live on port " +
                             std::to_string(port) + " for post-mortem ring queries.\n";
    EXPECT_NE(end.err.find(line), std::string::npos) << end.err;
    // The first and the last match at the same place mean a single match; the check above has
    // already excluded none at all.
    EXPECT_EQ(end.err.find("FATAL"), end.err.rfind("FATAL")) << "one FATAL line\n" << end.err;
    EXPECT_EQ(report()["reason"].text, "halted for a look") << "the exit handlers keep the fatal report";
    EXPECT_EQ(freeze_dumps().size(), 1u);
}

// ---- normal exits -------------------------------------------------------------------------

TEST(CrashReport, ANormalExitWritesAtexitWithTheLastExitOrigin) {
    // Setting a null origin reads the same in the report as "unknown".
    const struct Case {
        const char *origin;
        const char *reported;
    } cases[] = {{nullptr, "unknown"}, {"sdl_window_close", "sdl_window_close"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reported);
        ScopedWorkDir dir;
        const ChildEnd end = run_child([&] {
            psx_crash_trace_install_handlers();
            psx_crash_trace_set_exit_origin(c.origin);
            // std::exit runs the exit handlers, which write this report; _exit would skip them.
            std::exit(0);
        });
        EXPECT_EQ(end.exit_code, 0);
        const Value r = report();
        EXPECT_EQ(r["reason"].text, "atexit");
        EXPECT_EQ(r["exit_origin"].text, c.reported);
        EXPECT_TRUE(freeze_dumps().empty());
    }
}

// ---- crash signals ------------------------------------------------------------------------

uintptr_t opaque(uintptr_t v) {
    // A volatile store and load must really happen, so the compiler cannot know the value and can
    // neither warn about the bad access nor fold it away.
    static volatile uintptr_t hide;
    hide = v;
    return hide;
}

// Address 0x10 lies in the lowest page, which is normally left unmapped.
void write_unmapped() { *(volatile int *)opaque(0x10) = 1; }
// The value is sent only to make use of the read; if the read did not fault, the child would exit
// with 99 and fail the signal check.
void read_unmapped() { tell_parent(*(volatile int *)opaque(0x28)); }
void call_data_page() {
    // The page may be read and written but not executed, so jumping to it faults on the
    // instruction fetch.
    void *page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // Told before the jump, because the kernel picks the address and the parent needs it to check
    // fault_addr.
    tell_parent((uintptr_t)page);
    reinterpret_cast<void (*)()>(opaque((uintptr_t)page))();
}
void read_past_file_end() {
    // Truncated to length 0: mapping a page of it works, but touching a page wholly past the end
    // of the file raises SIGBUS and not SIGSEGV.
    const int fd = open("empty.bin", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    void *map = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
    // The parent reads only this first number, the expected fault address; the next call dies
    // while reading its argument.
    tell_parent((uintptr_t)map);
    tell_parent(*(volatile int *)opaque((uintptr_t)map));
}
// On x86-64 this becomes an undefined instruction, which the kernel reports as SIGILL.
void illegal_instruction() { __builtin_trap(); }
// The division in assembly: the undefined-behaviour checker would catch a C++
// one before the processor does.
void divide_by_zero() {
#if defined(__x86_64__)
    // divl divides the 64-bit value edx:eax, here 7, by its operand. A zero operand raises the
    // processor's divide error, delivered as SIGFPE.
    unsigned lo = 7, hi = 0;
    const unsigned divisor = (unsigned)opaque(0);
    asm volatile("divl %2" : "+a"(lo), "+d"(hi) : "r"(divisor));
    tell_parent(lo);
#else
    // Some processors do not trap on an integer division by zero, so the signal is raised
    // directly.
    raise(SIGFPE);
#endif
}

// Each case forks a child that installs the handlers and then faults in its own way. The table
// says how the report should describe it, and fault_addr has two special values because some
// addresses are known only at run time and some signals carry none.
TEST(CrashReport, EachCrashSignalLeavesASignalReportAndDiesByTheSignal) {
    const struct Case {
        const char *name;
        void (*crash)();
        int sig;
        const char *access;
        uint64_t fault_addr;  // 0: given by the child; ~0: null
        bool in_program;      // the faulting instruction is the test program's
    } cases[] = {
        {"write to an unmapped address", write_unmapped, SIGSEGV, "write", 0x10, true},
        {"read of an unmapped address", read_unmapped, SIGSEGV, "read", 0x28, true},
        {"call into a data page", call_data_page, SIGSEGV, "execute", 0, false},
        {"read past a mapped file's end", read_past_file_end, SIGBUS, "read", 0, true},
        {"illegal instruction", illegal_instruction, SIGILL, "?", ~0ull, true},
        {"integer division by zero", divide_by_zero, SIGFPE, "?", ~0ull, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScopedWorkDir dir;
        uint64_t told = 0;
        const ChildEnd end = run_child(
            [&] {
                psx_crash_trace_install_handlers();
                c.crash();
            },
            [&](int fd) { told = hear_child(fd); });
        // The handler must let the signal kill the process after the report is written, so that a
        // parent or shell sees the true cause.
        EXPECT_EQ(end.signal, c.sig) << end.err;
        const Value r = report();
        EXPECT_EQ(r["reason"].text, "signal_" + std::to_string(c.sig));
        const Value &seh = r["seh"];
        ASSERT_EQ(seh.kind, Value::Object);
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", c.sig);
        EXPECT_EQ(seh["code"].text, code);
        EXPECT_EQ(seh["access"].text, c.access);
        // For example, 0x10 is expected as "0x0000000000000010", 0 is replaced by the address the
        // child told, and ~0 requires a JSON null.
        if (c.fault_addr == ~0ull)
            EXPECT_TRUE(seh["fault_addr"].is_null());
        else
            EXPECT_EQ(seh["fault_addr"].text, pointer_text(c.fault_addr ? c.fault_addr : told));
        EXPECT_EQ(seh["address"].text.size(), 18u) << "\"0x\" and 16 digits";
        // The faulting address and the instruction pointer are the same thing here, also for the
        // call into the data page, where both lie in that page.
        EXPECT_EQ(seh["address"].hex(), seh["rip"].hex());
        EXPECT_NE(seh["rsp"].hex(), 0u);
        EXPECT_GT(seh["thread_id"].u64(), 0u);
        // The stack grows downwards, so the stack pointer must lie below the base and above the
        // limit.
        EXPECT_GT(seh["stack_base"].hex(), seh["rsp"].hex());
        EXPECT_LT(seh["stack_limit"].hex(), seh["rsp"].hex());
        EXPECT_EQ(seh["registers"].keys(), (std::vector<std::string>{"rax", "rcx", "rdx", "r8", "r9"}));
        if (c.in_program) {
            EXPECT_EQ(seh["module"].text, this_program());
            // The offset locates the instruction whatever the load address: with base
            // 0x555500000000 and rip 0x555500001234 it is 0x1234.
            EXPECT_EQ(seh["module_offset"].hex(), seh["rip"].hex() - seh["module_base"].hex());
            ASSERT_GT(seh["stack_scan"].size(), 0u) << "the program's own return addresses";
            // Scan entries carry only the file name, whereas the module member above holds the
            // full path.
            EXPECT_EQ(seh["stack_scan"][0]["module"].text, fs::path(this_program()).filename().string());
        } else {
            // An anonymous page belongs to no loaded file, so there is no module to name and the
            // base is 0.
            EXPECT_EQ(seh["module"].text, "?");
            EXPECT_EQ(seh["module_base"].text, pointer_text(0));
        }
        EXPECT_EQ(r["native_stack"].kind, Value::Object);
        EXPECT_EQ(freeze_dumps().size(), 1u) << "the fatal freeze dump";
    }
}

// SIGABRT is signal 6. It comes from a call and not from a faulting instruction, so the report has
// a native stack but no "seh".
TEST(CrashReport, AbortLeavesASignalReportWithoutFaultDetails) {
    ScopedWorkDir dir;
    const ChildEnd end = run_child([] {
        psx_crash_trace_install_handlers();
        std::abort();
    });
    EXPECT_EQ(end.signal, SIGABRT);
    const Value r = report();
    EXPECT_EQ(r["reason"].text, "signal_6");
    EXPECT_FALSE(r.has("seh"));
    EXPECT_GT(r["native_stack"]["total_frames"].i64(), 0) << "scanned from the interrupted stack";
}

TEST(CrashReport, AKillFromOutsideHasNoFaultAddress) {
    ScopedWorkDir dir;
    const ChildEnd end = run_child([] {
        psx_crash_trace_install_handlers();
        // A signal sent with kill carries no fault address even when a process sends it to itself,
        // so no second process is needed.
        kill(getpid(), SIGSEGV);
        // Keeps the child from reaching the exit with 99, so it can end only by the signal.
        for (;;) pause();
    });
    EXPECT_EQ(end.signal, SIGSEGV);
    const Value r = report();
    EXPECT_EQ(r["reason"].text, "signal_11");
    EXPECT_EQ(r["seh"]["access"].text, "?");
    EXPECT_TRUE(r["seh"]["fault_addr"].is_null());
}

int recurse_forever(int depth) {
    // The volatile array makes each call use at least 256 bytes of stack, and the addition after
    // the call keeps it from becoming a loop. The depth test gives the function a formal way out;
    // a 256 KiB stack holds at most 1024 such frames, so it is never taken.
    volatile char frame[256];
    frame[0] = (char)depth;
    if (depth < 0) return 0;
    return recurse_forever(depth + 1) + frame[0];
}

void *small_stack_thread(void *) {
    // Called on the new thread, before the recursion: a handler cannot run on a stack with no room
    // left, and an alternate signal stack is set for each thread separately.
    crash_trace_thread_enter();
    recurse_forever(0);
    return nullptr;
}

TEST(CrashReport, RunawayRecursionOnASmallStackStillLeavesAReport) {
    ScopedWorkDir dir;
    const ChildEnd end = run_child([] {
        psx_crash_trace_install_handlers();
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        // A small stack runs out quickly and keeps the scan of it short.
        pthread_attr_setstacksize(&attr, 256 * 1024);
        pthread_t t;
        pthread_create(&t, &attr, small_stack_thread, nullptr);
        // Does not return in a passing run, because the signal kills the whole process and not
        // just the thread.
        pthread_join(t, nullptr);
    });
    EXPECT_EQ(end.signal, SIGSEGV) << end.err;
    const Value r = report();
    EXPECT_EQ(r["reason"].text, "signal_11");
    EXPECT_EQ(r["seh"]["access"].text, "write");
    const uint64_t fault = r["seh"]["fault_addr"].hex();
    // The fault may lie below the limit or in the first page above it, so one page of 4096 bytes
    // is allowed.
    EXPECT_LT(fault, r["seh"]["stack_limit"].hex() + 4096) << "at the end of the thread's stack";
    const Value &scan = r["native_stack"];
    EXPECT_GT(scan["total_frames"].i64(), 100) << "the recursion's return addresses";
    EXPECT_GT(scan["histogram"][0]["n"].u64(), 100u) << "one return address, many times";
    // The innermost frame and the most frequent one must both be the recursive call's return
    // address.
    EXPECT_EQ(scan["frames"][0]["rva"].text, scan["histogram"][0]["rva"].text);
}

// ---- report contents ----------------------------------------------------------------------

TEST(CrashReport, ReasonsAreEscapedAndStayValidJson) {
    ScopedWorkDir dir;
    const struct Case {
        const char *reason;
        const char *reported;
    } cases[] = {
        {"plain", "plain"},
        {"say \"hi\"", "say \"hi\""},
        {"C:\\path\\file", "C:\\path\\file"},
        {"two\nlines\r\tand a tab", "twolinesand a tab"},
        {"\"\\\"", "\"\\\""},
        {nullptr, "(unknown)"},
        {"", ""},
    };
    // Quotes and backslashes are escaped and read back unchanged, while line breaks, carriage
    // returns and tabs are dropped. Null becomes "(unknown)", unlike the "(fatal)" of
    // psx_fatal_halt, and an empty reason stays empty.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reported);
        psx_crash_trace_dump(c.reason, nullptr);
        EXPECT_EQ(report()["reason"].text, c.reported);
    }
}

TEST(CrashReport, RecentFunctionsShowTheLast64OldestFirst) {
    ScopedWorkDir dir;
    // The call log is shared by the whole test process, so entries from earlier tests would upset
    // the total.
    debug_hooks_reset_for_tests();
    // Of 70 entries the last 64 remain, so the oldest shown is number 70 - 64 = 6 at 0x80010000 +
    // 24 = 0x80010018, and the newest is number 69 at 0x80010000 + 276 = 0x80010114.
    for (uint32_t n = 0; n < 70; n++) debug_server_log_call_entry(0x80010000u + 4 * n);
    psx_crash_trace_dump("recent", nullptr);
    const Value r = report();
    const Value &fn = r["recent_fn"];
    EXPECT_EQ(fn["total"].u64(), 70u);
    EXPECT_EQ(fn["count"].u64(), 64u);
    ASSERT_EQ(fn["addrs"].size(), 64u);
    EXPECT_EQ(fn["addrs"][0].text, "0x80010018") << "running number 6";
    EXPECT_EQ(fn["addrs"][63].text, "0x80010114") << "running number 69";
    // Checks the empty log and also leaves nothing behind for later tests.
    debug_hooks_reset_for_tests();
    psx_crash_trace_dump("none yet", nullptr);
    EXPECT_EQ(report()["recent_fn"]["count"].u64(), 0u);
}

TEST(CrashReport, AFullBufferDropsMembersButClosesValidJson) {
    ScopedWorkDir dir;
    const char reason[] = "a reason that takes some room in a small buffer";
    psx_crash_trace_dump(reason, nullptr);
    // The member count of a complete report, the measure for the shortened ones.
    const size_t all = report().size();
    // The two smallest sizes need only give valid JSON. From 700 on there must also be room for
    // the first members, reason and build.
    for (size_t cap : {size_t(16), size_t(200), size_t(700), size_t(1500)}) {
        SCOPED_TRACE(cap);
        crash_trace_set_report_cap_for_tests(cap);
        psx_crash_trace_dump(reason, nullptr);
        // Strictly below the size, not just up to it.
        EXPECT_LT(slurp("psx_last_run_report.json").size(), cap);
        const Value r = report();
        EXPECT_LT(r.size(), all) << "members were dropped";
        if (cap >= 700) {
            EXPECT_EQ(r["reason"].text, reason);
            EXPECT_EQ(r["build"].text, psx_build_id());
        }
    }
    // 0 restores the normal size. The setting outlives the test, so it must be undone, and the
    // last dump proves that it was.
    crash_trace_set_report_cap_for_tests(0);
    psx_crash_trace_dump(reason, nullptr);
    EXPECT_EQ(report().size(), all);
}

// ---- test seam ----------------------------------------------------------------------------

struct Halted : std::runtime_error {
    using std::runtime_error::runtime_error;
};

TEST(FatalHalt, TestHookObservesInsteadOfExiting) {
    // The hook leaves psx_fatal_halt by throwing, so the halt can be observed in the test process
    // without a child.
    psx_fatal_halt_set_test_hook([](const char *reason) { throw Halted(reason); });
    for (const char *reason : {"observed", (const char *)nullptr}) {
        try {
            psx_fatal_halt(reason);
            ADD_FAILURE() << "psx_fatal_halt returned";
        } catch (const Halted &h) {
            // A null reason has already been replaced when the hook gets it, which matters here
            // because std::runtime_error must not be built from a null pointer.
            EXPECT_STREQ(h.what(), reason ? reason : "(fatal)");
        }
    }
    // The hook is global; left in place, it would make a later fatal halt in this process throw.
    psx_fatal_halt_set_test_hook(nullptr);
    EXPECT_EQ(g_psx_fatal_reason.load(), nullptr) << "a hooked halt records nothing";
}

}  // namespace
