// The runtime's debug hooks: the two native stack guards of the function-entry
// hook (each run ends a forked child or throws out of the fatal halt's test
// hook), the record buffer with its start-up switches, and the BIOS-call ring
// with its table of distinct calls.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "core/cpu_state.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "diag/crash_trace.h"
#include "diag/debug_server.h"
#include "exec/dispatch.h"
#include "report_files.h"
#include "support/guest_fixture.h"
#include "support/work_dir.h"

namespace {

// Compared exactly with the halt's reason, so a change to the runtime's wording must be made here
// too.
const char *const k_native_msg =
    "native stack guard tripped — runaway guest recursion (direct func_X dispatch; g_psx_dispatch_depth is blind "
    "to it — see recursion_func + recent_fn ring + the dirty_block cycle)";
// Differs from the native guard's text, so a test can tell which of the two tripped.
const char *const k_early_msg =
    "PSX_STACK_GUARD_KB early trip — capture the leak structure (see native_stack run-length cycle + ce_profile + "
    "xprobe)";

// Thrown from the fatal halt's test hook to carry the reason back into the test instead of ending
// the process.
struct Halted : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class DebugHooks : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    // The test hook and the environment belong to the whole process, so they are cleared here or
    // they would leak into later tests. The variables go before the reset.
    void TearDown() override {
        psx_fatal_halt_set_test_hook(nullptr);
        unsetenv("PSX_STACK_GUARD_KB");
        unsetenv("PSX_RECORD_FRAME");
        unsetenv("PSX_READ_WATCH");
        reset();
    }
    static void reset() {
        debug_hooks_reset_for_tests();
        s_frame_count = 0;
        // A test may have registered a CPUState on its own stack, so the pointer must not outlive
        // it.
        debug_server_set_cpu(nullptr);
    }
};

// ---- native stack guard ------------------------------------------------------------------

// What the child tells the parent when the guard trips: the halt's reason
// and the trip record.
struct Trip {
    // An array and not a pointer, because the record crosses the pipe as raw bytes.
    char reason[256];
    u64 base, dealloc, sp;
    u32 func;
};
// Global because the halt hook is a plain function pointer and its lambda can capture nothing.
// Only the child sets it.
int s_talk_fd = -1;

volatile u32 s_depth_cap = 0xFFFFFFFFu;  // never reached: the guard stops the recursion

// Uses at least 512 bytes of stack per level and enters the hook with a new address each time, so
// the address recorded at the trip also tells the depth.
__attribute__((noinline)) void recurse(u32 depth) {
    volatile char pad[512];
    pad[0] = (char)depth;
    debug_server_log_call_entry(0x80010000u + depth);
    if (depth < s_depth_cap) recurse(depth + 1);
    // Work after the call keeps it from being a tail call, which could be turned into a loop that
    // uses no more stack.
    pad[1] = pad[0];
}

void *recurse_thread(void *) {
    recurse(0);
    return nullptr;
}

// In a forked child: a thread with the given stack size recurses through the
// hook until the guard calls the fatal halt, whose test hook reports the trip.
Trip guard_trip_in_child(size_t stack_bytes) {
    int talk[2];
    EXPECT_EQ(pipe(talk), 0);
    // Flushed before the fork so that the child does not inherit buffered output it could print a
    // second time.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(talk[0]);
        s_talk_fd = talk[1];
        psx_fatal_halt_set_test_hook([](const char *reason) {
            Trip t{};
            std::snprintf(t.reason, sizeof t.reason, "%s", reason);
            t.base = g_ce_trip_base;
            t.dealloc = g_ce_trip_dealloc;
            t.sp = g_ce_trip_sp;
            t.func = g_psx_recursion_func;
            // Ends the whole child from the recursing thread. Status 0 means the record was sent
            // whole, 3 a failed write, 4 that no thread started and 5 that the recursion returned
            // without a trip.
            _exit(write(s_talk_fd, &t, sizeof t) == (ssize_t)sizeof t ? 0 : 3);
        });
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, stack_bytes);
        pthread_t th;
        if (pthread_create(&th, &attr, recurse_thread, nullptr) != 0) _exit(4);
        pthread_join(th, nullptr);
        _exit(5);
    }
    // With the parent's copy of the write end closed, the read sees end of file instead of waiting
    // forever if the child dies silently.
    close(talk[1]);
    Trip t{};
    const ssize_t n = read(talk[0], &t, sizeof t);
    close(talk[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(n, (ssize_t)sizeof t);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    return t;
}

TEST_F(DebugHooks, NativeGuardStopsHostRecursionAtItsMargin) {
    struct Case {
        size_t stack;
        u64 margin;
    };
    // The expected margin is half of the 256 KB stack but a quarter of the 1 MB one.
    const Case cases[] = {{256 * 1024, 131072}, {1024 * 1024, 262144}};
    for (const Case &c : cases) {
        const Trip t = guard_trip_in_child(c.stack);
        EXPECT_STREQ(t.reason, k_native_msg) << c.stack;
        // base is the top of the stack and dealloc its lowest address, so sp - dealloc is the room
        // left.
        EXPECT_EQ(t.base - t.dealloc, c.stack) << "the thread's whole stack";
        EXPECT_LT(t.sp - t.dealloc, c.margin) << c.stack;
        // One level of recursion is taken to use less than 4,096 bytes. With the small stack the
        // trip must therefore leave between 126,976 and 131,072 bytes.
        EXPECT_GT(t.sp - t.dealloc, c.margin - 4096) << "trips at the first entry inside the margin";
        // Strictly greater: depth 0 passes 0x80010000 itself, so the guard must not have tripped
        // on the first entry.
        EXPECT_GT(t.func, 0x80010000u) << "the function being entered";
    }
}

// Without the test hook: the fatal halt writes the run report and exits with 1.
TEST_F(DebugHooks, NativeGuardEndsTheRunWithStatusOneAndAReport) {
    ScopedWorkDir dir;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, 256 * 1024);
        pthread_t th;
        if (pthread_create(&th, &attr, recurse_thread, nullptr) != 0) _exit(4);
        // The join returns only if no guard stopped the recursion, and status 5 then fails the
        // check for 1.
        pthread_join(th, nullptr);
        _exit(5);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A stack overflow would kill the child by a signal, which is not a normal exit.
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1) << "the fatal halt's exit, not a stack overflow";
    // Read only after waitpid, when the child can no longer be writing it.
    const test_json::Value r = report_files::parsed("psx_last_run_report.json");
    EXPECT_EQ(r["reason"].text, k_native_msg);
    EXPECT_GT(r["recursion_func"].hex(), 0x80010000u);
}

// The early guard reads PSX_STACK_GUARD_KB once; 0, empty or unset is off.
TEST_F(DebugHooks, EarlyGuardTripsAboveItsLimitAndIsOffOtherwise) {
    psx_fatal_halt_set_test_hook([](const char *reason) { throw Halted(reason); });
    struct Case {
        const char *value;  // null: unset
        bool trips;
    };
    // The thread has already used more than 1 KB when the hook is entered, so a limit of 1 trips
    // on the first call.
    const Case cases[] = {{nullptr, false}, {"0", false}, {"", false}, {"-4", false}, {"1", true}};
    for (const Case &c : cases) {
        // Makes the guard read the variable again; otherwise the first case's value would hold for
        // them all.
        debug_hooks_reset_for_tests();
        if (c.value) setenv("PSX_STACK_GUARD_KB", c.value, 1);
        else unsetenv("PSX_STACK_GUARD_KB");
        s_frame_count = 12;
        std::string reason;
        try {
            debug_server_log_call_entry(0x80012340u);
        } catch (const Halted &h) {
            reason = h.what();
        }
        EXPECT_EQ(!reason.empty(), c.trips) << (c.value ? c.value : "unset");
        if (!c.trips) continue;
        EXPECT_EQ(reason, k_early_msg);
        EXPECT_EQ(g_psx_recursion_func, 0x80012340u);
        EXPECT_EQ(g_ce_trip_frame, 12u);
        EXPECT_GE(g_ce_trip_kb, 1u);
        // The stack grows down, so sp lies between dealloc and base.
        EXPECT_GT(g_ce_trip_base, g_ce_trip_sp);
        EXPECT_LT(g_ce_trip_dealloc, g_ce_trip_sp);
        // Read once: a later change of the variable is not seen.
        setenv("PSX_STACK_GUARD_KB", "0", 1);
        // Trips again although the variable now says off, which shows that the limit is kept and
        // that one trip does not disarm the guard.
        EXPECT_THROW(debug_server_log_call_entry(0x80012344u), Halted);
    }
}

// ---- record buffer ----------------------------------------------------------------------

TEST_F(DebugHooks, RecordBufferRecordsOnlyInItsFrame) {
    test_machine_reset();
    CPUState ctx;
    psx_cpu_state_init(&ctx);
    // Register 31 is the MIPS return address, which each record copies into ra.
    ctx.gpr[31] = 0x80012345u;
    debug_server_set_cpu(&ctx);
    // The upper bound is exclusive: the word at 0x80001004 is watched, the one at 0x80001008 is
    // not.
    debug_read_watch_set(0x80001000u, 0x80001008u, 1);
    s_frame_count = 5;
    debug_record_arm(4);  // a frame that has passed
    psx_read_word(0x1F801070u);
    psx_read_word(0x80001000u);
    EXPECT_EQ(debug_record_count(), 0u);

    debug_record_arm(6);
    // Still frame 5, so nothing is recorded: the buffer needs the exact frame, not merely an armed
    // one.
    psx_read_word(0x1F801070u);
    s_frame_count = 6;
    g_debug_last_store_pc = 0x80050000u;
    psx_write_word(0x80001004u, 0xCAFEF00Du);
    psx_read_word(0x1F801074u);         // I/O read: kind mmior
    psx_read_word(0x80001004u);         // watched: kind ramr
    psx_read_word(0x80001008u);         // past the watch
    psx_read_half(0x80001000u);         // not a word read
    psx_read_word(0x80000FFCu);         // below the watch
    s_frame_count = 7;
    psx_read_word(0x1F801074u);
    // Two of the accesses made in frame 6 count; the word write leaves no record. Fatal, because
    // the records are dereferenced below.
    ASSERT_EQ(debug_record_count(), 2u);
    const DebugRecord *r = debug_record_get(0);
    EXPECT_STREQ(debug_record_kind_name(r->kind), "mmior");
    EXPECT_EQ(r->addr, 0x1F801074u);
    // An I/O read takes its pc from g_debug_last_store_pc, while the watched RAM read below
    // reports 0.
    EXPECT_EQ(r->pc, 0x80050000u);
    EXPECT_EQ(r->ra, 0x80012345u);
    r = debug_record_get(1);
    EXPECT_STREQ(debug_record_kind_name(r->kind), "ramr");
    EXPECT_EQ(r->addr, 0x80001004u);
    EXPECT_EQ(r->value, 0xCAFEF00Du);
    EXPECT_EQ(r->pc, 0u);
    EXPECT_EQ(debug_record_get(2), nullptr);
    EXPECT_STREQ(debug_record_kind_name(9), "?");
    // ctx is about to go out of scope.
    debug_server_set_cpu(nullptr);
}

TEST_F(DebugHooks, RecordBufferCountsWhatDoesNotFit) {
    // The fixture's reset put the frame counter at 0, so recording starts at once.
    debug_record_arm(0);
    for (u32 i = 0; i < DEBUG_RECORD_CAP + 3; i++) debug_server_trace_mmio_read(0x1F801100u, i, 4);
    EXPECT_EQ(debug_record_count(), DEBUG_RECORD_CAP);
    EXPECT_EQ(debug_record_overflow(), 3u);
    // Each value is its index, so this shows that the oldest records stay and the last three are
    // dropped.
    EXPECT_EQ(debug_record_get(DEBUG_RECORD_CAP - 1)->value, DEBUG_RECORD_CAP - 1);
    // A negative frame disarms: it is stored as -1, and both counters are cleared.
    debug_record_arm(-7);
    EXPECT_EQ(g_debug_record_frame, -1);
    EXPECT_EQ(debug_record_count(), 0u);
    EXPECT_EQ(debug_record_overflow(), 0u);
}

// Server start-up arms the record frame and the read watch from the environment.
TEST_F(DebugHooks, StartupReadsRecordFrameAndReadWatch) {
    struct Case {
        const char *frame, *watch;
        i64 armed;
        int watching;
    };
    // The frame's prefix selects its base: "0x10" is 16 and "010" is octal 8. A refused watch does
    // not stop the frame from being armed.
    const Case cases[] = {
        {"0x10", "0x80001000,0x80002000", 16, 1},
        {"010", "0x80002000,0x80001000", 8, 0},  // low not below high
        {"", "0x80001000", -1, 0},               // no comma
        {nullptr, nullptr, -1, 0},
    };
    for (const Case &c : cases) {
        reset();
        if (c.frame) setenv("PSX_RECORD_FRAME", c.frame, 1);
        else unsetenv("PSX_RECORD_FRAME");
        if (c.watch) setenv("PSX_READ_WATCH", c.watch, 1);
        else unsetenv("PSX_READ_WATCH");
        // Lets the system pick a free port, so the test cannot clash with a server already
        // running. It is switched off again below for later tests.
        debug_server_use_ephemeral_port_for_tests(1);
        debug_server_init(0);
        debug_server_shutdown();
        debug_server_use_ephemeral_port_for_tests(0);
        EXPECT_EQ(g_debug_record_frame, c.armed) << (c.frame ? c.frame : "unset");
        EXPECT_EQ(g_ram_read_watch_active, c.watching) << (c.watch ? c.watch : "unset");
        // Bit 2 of the hook word must agree with the watch flag.
        EXPECT_EQ((g_mem_hooks_active >> 2) & 1, (u32)c.watching) << "the memory map's hook word follows";
    }
}

// ---- BIOS calls -------------------------------------------------------------------------

TEST_F(DebugHooks, BiosCallRingAndAFullUniqueTable) {
    g_debug_current_func_addr = 0x80020000u;
    s_frame_count = 3;
    const int first = psx_bioscall_record(0xA0, 0x3F, 0xBFC01000u, 1, 2, 3, 4, 0x80010010u);
    EXPECT_EQ(psx_bioscall_record(0xA0, 0x3F, 0xBFC01000u, 5, 6, 7, 8, 0x80010020u), first)
        << "the same call shares its slot";
    // Ring entries count from 0, so this is the second call with its own arguments, although both
    // calls share one slot.
    const BiosCallRecord r = bioscall_ring_get(1);
    EXPECT_EQ(r.seq, 1u);
    EXPECT_EQ(r.a0, 5u);
    EXPECT_EQ(r.ra, 0x80010020u);
    EXPECT_EQ(r.cur_func, 0x80020000u);
    EXPECT_EQ(r.frame, 3u);
    EXPECT_EQ(bioscall_unique_count(), 1u);

    // Starts at 1 because the first call already holds a slot; these fill the rest exactly.
    for (u32 i = 1; i < BIOSCALL_UNIQUE_SLOTS; i++) EXPECT_GE(psx_bioscall_record(0xB0, i, 0, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(bioscall_unique_count(), BIOSCALL_UNIQUE_SLOTS);
    EXPECT_EQ(psx_bioscall_record(0xC0, 1, 0, 0, 0, 0, 0, 0), -1) << "a full table ignores a new call";
    // Two equal calls, BIOSCALL_UNIQUE_SLOTS - 1 new ones and the refused one.
    EXPECT_EQ(bioscall_ring_total(), 2u + BIOSCALL_UNIQUE_SLOTS) << "which the ring still records";
    u64 total = 0;
    for (u32 s = 0; s < BIOSCALL_UNIQUE_SLOTS; s++) {
        u32 table = 0, index = 0;
        u64 count = 0;
        ASSERT_TRUE(bioscall_unique_get(s, &table, &index, &count));
        EXPECT_NE(table, 0xC0u);
        total += count;
    }
    // One less than the ring's total, because the refused call is counted in no slot.
    EXPECT_EQ(total, 1u + BIOSCALL_UNIQUE_SLOTS);
    g_debug_current_func_addr = 0;
}

}  // namespace
