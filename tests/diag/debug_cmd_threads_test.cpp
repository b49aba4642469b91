// Guest thread, context and kernel-structure commands run in-process through
// the command table: one table of rows over one machine, each row bringing
// its state through the real recorders (guest word stores, the scheduler's
// context saves and restores, the call tracer, interrupt delivery in the
// frame-counter guest) or the server rings' appends; then the snapshot ring
// before start-up and the freeze-dump exporters over the same rings.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "command_rows.h"
#include "core/cpu_state.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_scheduler.h"
#include "devices/cdrom.h"
#include "devices/spu.h"
#include "diag/crash_text.h"
#include "diag/debug_cmd.h"
#include "diag/debug_server.h"
#include "diag/flow_rings.h"
#include "exec/fntrace.h"
#include "gpu/gpu.h"
#include "state_rows.h"
#include "support/guest_fixture.h"
#include "support/guest_run.h"

namespace {

using cmd_rows::err;
using state_rows::head;
using state_rows::ok;
using state_rows::Row;

// Guest registers shared by the rows. The row actions are lambdas without captures and can reach
// only objects of static storage, and the debug server holds a pointer to this context.
CPUState g_ctx;
constexpr u64 k_frame_cycles = 564480;
// Address in guest RAM used as the thread block for the context saves and for the restore that
// reads the last one back.
constexpr u32 k_tcb = 0x80100000u;

// Vblank callback that advances the frame number the recorders stamp on their entries. The frame
// filters would have nothing to separate without it.
void count_frame() { s_frame_count++; }

// The frames of a reply's "entries", in order.
std::vector<u64> frames_of(const test_json::Value &v) {
    // Order and duplicates are kept, so the callers can check that the frames rise and can count
    // the records that passed a filter.
    std::vector<u64> f;
    for (size_t i = 0; i < v["entries"].size(); i++) f.push_back(v["entries"][i]["frame"].u64());
    return f;
}

// Fields not given here stay zero, which the exact text of the freeze dump depends on. The
// sequence number comes from the ring and follows the order of the appends.
ThreadTraceRecord thread_event(u32 kind, u32 current, u32 target, u32 frame) {
    ThreadTraceRecord r{};
    r.kind = kind;
    r.current_tcb = current;
    r.target_tcb = target;
    r.frame = frame;
    return r;
}

// The fixed target gives the rows a value to recognise. The frame stays 0, so these records are
// told apart by kind and byte_seq.
RestoreTraceRecord restore_event(u32 kind, u32 byte_seq) {
    RestoreTraceRecord r{};
    r.kind = kind;
    r.byte_seq = byte_seq;
    r.target = 0x80012340u;
    return r;
}

// The event table at base with size bytes, block i's words i * 16 + w.
void write_evcb_table(u32 base, u32 size) {
    // The snapshot command finds the table through these two words. The size is stored as given
    // and does not limit the loop below, so a size of 0 can be tried over blocks that are filled.
    psx_write_word(0x80000120u, base);
    psx_write_word(0x80000124u, size);
    // A block is seven words, 28 bytes. The mask turns the address into an offset in the 2 MB of
    // RAM, and the loop stops before a block that would cross its end: base 0x801FFFC8 has 0x38 =
    // 56 bytes left, room for two blocks. Word w of block i holds i * 16 + w, so word 4 of block
    // 31 is 500 = 0x1F4, and word 1 of block 1 is 0x11.
    for (u32 i = 0; i < 32 && (base & 0x1FFFFFu) + 28 * (i + 1) <= 0x200000u; i++)
        for (u32 w = 0; w < 7; w++) psx_write_word(base + 28 * i + 4 * w, i * 16 + w);
}

// Puts the frame-counter guest in the machine without running it; the rows decide when it runs. It
// does not skip by itself, so the test that executes guest code checks for that.
class ThreadCommands : public ::testing::Test {
protected:
    void SetUp() override {
        // Clears rings and frame number first, since an earlier test in the same process may have
        // used them; the start-up at the end then begins from empty rings.
        reset();
        rom_ = read_binary_file(guest_program_path("frame_counter", "rom"));
        test_machine_reset(&rom_);
        spu_init();
        cdrom_init(nullptr);
        psx_cpu_state_init(&g_ctx);
        // The server keeps this pointer and reads the registers when a snapshot is requested, so a
        // row can change g_ctx later and see the new values in the reply.
        debug_server_set_cpu(&g_ctx);
        flow_rings_startup();
    }
    void TearDown() override {
        // Repeats what the guest row does after its run, so that count_frame cannot stay installed
        // for a later test.
        gpu_set_vblank_callback(nullptr);
        reset();
    }
    // Shared by SetUp and TearDown. It detaches the context as well as emptying the rings, so the
    // server keeps no pointer to registers of a test that has ended.
    static void reset() {
        flow_rings_reset_for_tests();
        debug_server_set_cpu(nullptr);
        s_frame_count = 0;
    }
    // Kept as a member because the guest runs in the test body, after SetUp has returned.
    std::vector<u8> rom_;
};

// The rows build on each other: one without an action asks about the state left by the rows before
// it. Moving or removing a row can therefore change the totals and sequence numbers of those that
// follow.
TEST_F(ThreadCommands, RowsOverTheRealRecorders) {
    if (!guest_execution_available()) GTEST_SKIP() << "guest execution is not available";
    // Filled by the interrupt rows and compared in later ones. They are static so that the
    // captureless check functions can share them.
    static u64 below, above, total;
    // A row gives a label, an action, the request and either the exact reply or an empty string
    // followed by checks of single values. In those paths a number picks an array element and #
    // stands for the array's length. Some rows end with a function that checks the parsed reply.
    state_rows::run_rows({
        // Stores to the watched word: the newest 32 of 40.
        {"40 word stores to the watched word",
         [] {
             // Each store records the value it replaces. Of stores 0 to 39 the last 32 remain, so
             // the list begins with store 8, which wrote 8 over 7, and ends with 39 = 0x27.
             for (u32 i = 0; i < 40; i++) psx_write_word(0x80079D44u, i);
         },
         "{\"cmd\":\"d44_ring\",\"id\":1}", "",
         {{"total", "40"},
          {"entries.#", "32"},
          {"entries.0.seq", "8"},
          {"entries.0.old", "0x00000007"},
          {"entries.0.new", "0x00000008"},
          {"entries.31.new", "0x00000027"}}},

        // Context saves and restores: 300 records, the ring keeps 256.
        {"299 saves and a restore",
         [] {
             // Empties the scheduler's ring, so the total counts exactly the 300 operations made
             // here.
             psx_scheduler_reset_for_tests();
             // Stack pointer and resume address change with i, so each entry can be traced to its
             // save. The ring of 256 has dropped 300 - 256 = 44 records; the oldest left is save
             // 44 with sp 0x801FF000 + 0x2C and resume address 0x80012000 + 4 * 44 = 0x800120B0.
             for (u32 i = 0; i < 299; i++) {
                 g_ctx.gpr[29] = 0x801FF000u + i;
                 psx_save_context_to_tcb(&g_ctx, k_tcb, 0x80012000u + 4 * i);
             }
             // The last record, number 299, is the one restore. In the rows after this a count of
             // 0 or below lists nothing, and an omitted count gives 64 entries, starting at 300 -
             // 64 = 236.
             psx_restore_context_from_tcb(&g_ctx, k_tcb);
         },
         "{\"cmd\":\"thread_ctx_ring\",\"id\":2,\"count\":300}", "",
         {{"total", "300"},
          {"available", "256"},
          {"entries.#", "256"},
          {"entries.0.seq", "44"},
          {"entries.0.op", "save"},
          {"entries.0.tcb", "0x80100000"},
          {"entries.0.resume_pc", "0x800120B0"},
          {"entries.0.sp", "0x801FF02C"},
          {"entries.255.seq", "299"},
          {"entries.255.op", "restore"}}},
        {"", nullptr, "{\"cmd\":\"thread_ctx_ring\",\"id\":3,\"count\":0}",
         head(3) + "\"total\":300,\"available\":256,\"entries\":[]}", {}},
        {"", nullptr, "{\"cmd\":\"thread_ctx_ring\",\"id\":4,\"count\":-5}",
         head(4) + "\"total\":300,\"available\":256,\"entries\":[]}", {}},
        {"", nullptr, "{\"cmd\":\"thread_ctx_ring\",\"id\":5}", "", {{"entries.#", "64"}, {"entries.0.seq", "236"}}},

        // Dispatches through the call tracer: the tail and a stack change.
        {"two dispatches, the second on another stack",
         [] {
             // Starts the tracer with no earlier dispatch, so the total of 2 and the single stack
             // change below come from these two calls alone.
             fntrace_reset_for_tests();
             g_ctx.gpr[31] = 0x80010008u;
             g_ctx.gpr[29] = 0x801FFF00u;
             fntrace_record(&g_ctx, 0x80020000u);
             // Moves the stack between the dispatches. The stack ring then holds one entry, made
             // by the second dispatch with the old and the new pointer; the first left none. The
             // dispatch ring holds both, and there a count of 0 is raised to 1 and gives the
             // newest.
             g_ctx.gpr[29] = 0x800EFF00u;
             fntrace_record(&g_ctx, 0x80030000u);
         },
         "{\"cmd\":\"sp_ring\",\"id\":6}", "",
         {{"total", "1"},
          {"entries.#", "1"},
          {"entries.0.prev_sp", "0x801FFF00"},
          {"entries.0.new_sp", "0x800EFF00"},
          {"entries.0.target", "0x80030000"},
          {"entries.0.ra", "0x80010008"}}},
        {"", nullptr, "{\"cmd\":\"disp_ring\",\"id\":7,\"count\":0}", "",
         {{"total", "2"}, {"entries.#", "1"}, {"entries.0.seq", "1"}, {"entries.0.target", "0x80030000"}}},
        {"", nullptr, "{\"cmd\":\"disp_ring\",\"id\":8,\"count\":500}", "",
         {{"entries.#", "2"}, {"entries.0.target", "0x80020000"}, {"entries.0.sp", "0x801FFF00"}}},

        // Interrupt deliveries of the frame-counter guest over eight frames.
        {"the guest runs eight frames",
         [] {
             // The frame number is still 0 here, so the guest's records start at frame 0 and rise
             // with each vblank.
             gpu_set_vblank_callback(count_frame);
             guest_run_from(&g_ctx, g_ctx.pc, 8 * k_frame_cycles);
             // Taken out right after the run so that the frame number stands still for the rows
             // that follow.
             gpu_set_vblank_callback(nullptr);
         },
         "{\"cmd\":\"irqctx_ring\",\"id\":9,\"count\":4096}", "", {},
         [](const test_json::Value &v) {
             // Kept for the filter rows below. The next check but one, emitted equal to total,
             // shows that the ring has not overflowed, which their sums rely on.
             total = v["total"].u64();
             EXPECT_GT(total, 20u);
             EXPECT_EQ(v["emitted"].u64(), total);
             const std::vector<u64> f = frames_of(v);
             EXPECT_TRUE(std::is_sorted(f.begin(), f.end()));
             // A last record at frame 6 or later shows that deliveries were recorded nearly to the
             // end of the run, not just at its start.
             EXPECT_GE(f.back(), 6u);
         }},
        {"", nullptr, "{\"cmd\":\"irqctx_ring\",\"id\":10,\"count\":4096,\"frame_hi\":3}", "", {},
         [](const test_json::Value &v) {
             const std::vector<u64> f = frames_of(v);
             // back() on an empty vector is undefined, hence the ASSERT. It leaves just this
             // function, so below stays 0 and the sum in the next row fails too.
             ASSERT_FALSE(f.empty());
             EXPECT_EQ(f.back(), 3u) << "the newest records of frames up to 3";
             below = f.size();
         }},
        {"", nullptr, "{\"cmd\":\"irqctx_ring\",\"id\":11,\"count\":4096,\"frame_lo\":4}", "", {},
         [](const test_json::Value &v) {
             const std::vector<u64> f = frames_of(v);
             ASSERT_FALSE(f.empty());
             EXPECT_EQ(f.front(), 4u);
             above = f.size();
             // Frames up to 3 and frames from 4 on must add up to the whole ring; a bound that was
             // off by one would count a frame twice or lose it.
             EXPECT_EQ(below + above, total) << "the two filters split the ring";
         }},
        {"", nullptr, "{\"cmd\":\"irqctx_ring\",\"id\":12,\"count\":4096,\"frame_lo\":2,\"frame_hi\":2}", "", {},
         [](const test_json::Value &v) {
             const std::vector<u64> f = frames_of(v);
             EXPECT_FALSE(f.empty());
             // Equal bounds select a single frame, so both ends are inclusive.
             for (u64 x : f) EXPECT_EQ(x, 2u);
             EXPECT_EQ(v["emitted"].u64(), f.size());
         }},
        {"", nullptr, "{\"cmd\":\"irqctx_ring\",\"id\":13,\"count\":0}", "", {},
         [](const test_json::Value &v) {
             // Here a count of 0 is raised to 1, as in the dispatch ring and unlike the context
             // ring, and the newest record is returned.
             ASSERT_EQ(v["entries"].size(), 1u);
             EXPECT_EQ(v["entries"][0]["seq"].u64(), total - 1);
         }},

        // The server's restore and thread traces: empty, then fed.
        {"", nullptr, "{\"cmd\":\"restore_trace\",\"id\":14}",
         head(14) + "\"total\":0,\"available\":0,\"entries\":[]}", {}},
        {"", nullptr, "{\"cmd\":\"restore_trace_window\",\"id\":15}", err(15, "missing byte_seq"), {}},
        {"", nullptr, "{\"cmd\":\"restore_trace_window\",\"id\":16,\"byte_seq\":-2}", err(16, "missing byte_seq"), {}},
        {"", nullptr, "{\"cmd\":\"restore_trace_window\",\"id\":17,\"byte_seq\":0}",
         head(17) + "\"total\":0,\"available\":0,\"byte_seq\":0,\"entries\":[],\"emitted\":0}", {}},
        {"", nullptr, "{\"cmd\":\"thread_trace\",\"id\":18}",
         head(18) + "\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0,\"oldest_seq\":0}", {}},
        {"", nullptr, "{\"cmd\":\"restore_trace_clear\",\"id\":19}", ok(19), {}},
        {"", nullptr, "{\"cmd\":\"thread_trace_clear\",\"id\":20}", ok(20), {}},
        {"ten restores with byte sequences 10 to 19",
         [] {
             // Kinds run 1 to 5 twice. The two newest, numbers 8 and 9, have kinds 4 and 5, and 5
             // has no name. Around byte 12 the window covers 11 to 14. Around byte 3 a negative
             // after acts as 0 and finds nothing, while the default reaches far enough to take in
             // all ten, the last being byte 19.
             for (u32 i = 0; i < 10; i++) flow_restore_append(restore_event(1 + i % 5, 10 + i));
         },
         "{\"cmd\":\"restore_trace\",\"id\":21,\"count\":2}", "",
         {{"total", "10"},
          {"available", "10"},
          {"entries.#", "2"},
          {"entries.0.seq", "8"},
          {"entries.0.name", "rfe_resume"},
          {"entries.1.kind", "5"},
          {"entries.1.name", "unknown"},
          {"entries.1.target", "0x80012340"}}},
        {"", nullptr, "{\"cmd\":\"restore_trace_window\",\"id\":22,\"byte_seq\":12,\"before\":1,\"after\":2}", "",
         {{"entries.#", "4"}, {"entries.0.byte_seq", "11"}, {"entries.3.byte_seq", "14"}, {"emitted", "4"}}},
        {"", nullptr, "{\"cmd\":\"restore_trace_window\",\"id\":23,\"byte_seq\":3,\"before\":9,\"after\":-4}", "",
         {{"emitted", "0"}}},
        {"", nullptr, "{\"cmd\":\"restore_trace_window\",\"id\":24,\"byte_seq\":3}", "", {{"emitted", "10"}}},
        {"five thread events",
         [] {
             // Events 0 to 4, one per frame from 1 to 5. Without a filter a count of 2 gives the
             // newest two. With a kind filter a count of 1 gives the oldest match, event 1, unless
             // newest is set, which gives event 3. The thread filter matches either side of an
             // event: 0xA000E0C0 is the target in event 1 and the current thread in event 2.
             flow_thread_append(thread_event(1, 0xA000E000u, 0, 1));
             flow_thread_append(thread_event(8, 0xA000E000u, 0xA000E0C0u, 2));
             flow_thread_append(thread_event(9, 0xA000E0C0u, 0xA000E000u, 3));
             flow_thread_append(thread_event(8, 0xA000E000u, 0xA000E180u, 4));
             flow_thread_append(thread_event(77, 0xA000E180u, 0, 5));
         },
         "{\"cmd\":\"thread_trace\",\"id\":25,\"count\":2}", "",
         {{"total", "5"},
          {"available", "5"},
          {"entries.#", "2"},
          {"entries.0.seq", "3"},
          {"entries.0.name", "switch_to"},
          {"entries.1.name", "unknown"},
          {"oldest_seq", "0"}}},
        {"", nullptr, "{\"cmd\":\"thread_trace\",\"id\":26,\"kind\":\"8\",\"count\":1}", "",
         {{"entries.#", "1"}, {"entries.0.seq", "1"}, {"entries.0.target_tcb", "0xA000E0C0"}}},
        {"", nullptr, "{\"cmd\":\"thread_trace\",\"id\":27,\"kind\":\"8\",\"newest\":1,\"count\":1}", "",
         {{"entries.#", "1"}, {"entries.0.seq", "3"}}},
        {"", nullptr, "{\"cmd\":\"thread_trace\",\"id\":28,\"tcb\":\"0xA000E0C0\"}", "",
         {{"entries.#", "2"}, {"entries.0.seq", "1"}, {"entries.1.seq", "2"}, {"emitted", "2"}}},
        {"", nullptr, "{\"cmd\":\"thread_trace\",\"id\":29,\"frame_lo\":\"2\",\"frame_hi\":\"3\"}", "",
         {{"entries.#", "2"}, {"entries.0.frame", "2"}}},
        {"", nullptr, "{\"cmd\":\"thread_trace\",\"id\":30,\"seq_lo\":\"3\"}", "",
         {{"entries.#", "2"}, {"entries.0.seq", "3"}, {"entries.0.saved_sr", "0x00000000"}}},
        {"", nullptr, "{\"cmd\":\"thread_trace_clear\",\"id\":31}", ok(31), {}},
        {"", nullptr, "{\"cmd\":\"thread_trace\",\"id\":32}",
         head(32) + "\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0,\"oldest_seq\":0}", {}},

        // The live event table and the snapshot ring.
        {"", nullptr, "{\"cmd\":\"evcb_walk_stats\",\"id\":33}",
         head(33) + "\"total\":0,\"entry_count\":0,\"exit_count\":0,\"unwound_count\":0,\"pending_active\":0,"
                    "\"ring_cap\":4096,\"max_entries\":32}",
         {}},
        {"", nullptr, "{\"cmd\":\"evcb_walk_dump\",\"id\":34}",
         head(34) + "\"total\":0,\"entry_count\":0,\"exit_count\":0,\"shown\":0,\"snapshots\":[\n]}", {}},
        {"no guest context", [] { debug_server_set_cpu(nullptr); }, "{\"cmd\":\"evcb_snapshot\",\"id\":35}",
         err(35, "no cpu ptr"), {}},
        {"a table of size 0, known registers and kernel words",
         [] {
             // The row before took the context away to provoke its error; without this line every
             // later snapshot would give the same error.
             debug_server_set_cpu(&g_ctx);
             // The guest run left another frame number, and the reply is compared as exact text.
             s_frame_count = 5;
             // Registers 4, 5 and 2 are a0, a1 and v0 in the reply. Three different values would
             // reveal a mix-up.
             g_ctx.gpr[4] = 1;
             g_ctx.gpr[5] = 2;
             g_ctx.gpr[2] = 3;
             // A size of 0 gives no entries although 32 blocks are written. They end at
             // 0x80005380, below the kernel words set next. The sequence numbers in the reply are
             // the largest 64-bit value: a live snapshot takes no place in the ring, whose total
             // is still 2 after the appends further down. With 2,000 bytes the next row has room
             // for 71 blocks and is held to 32.
             write_evcb_table(0x80005000u, 0);
             psx_write_word(0x80007514u, 7);
             psx_write_byte(0x8000755Au, 9);
             psx_write_word(0x800075C0u, 0xABCD);
         },
         "{\"cmd\":\"evcb_snapshot\",\"id\":36}",
         head(36) + "\"snapshot\":{\"seq\":18446744073709551615,\"fn_entry_seq\":18446744073709551615,"
                    "\"tag\":\"entry\",\"evcb_base\":\"0x80005000\",\"evcb_total_bytes\":0,\"entry_count\":0,"
                    "\"a0\":\"0x00000001\",\"a1\":\"0x00000002\",\"v0\":\"0x00000003\",\"counter_7514\":7,"
                    "\"flag_755A\":9,\"flag_75C0\":\"0x0000ABCD\",\"frame\":5,\"entries\":[\n]}\n}",
         {}},
        {"a table of 2,000 bytes", [] { write_evcb_table(0x80005000u, 2000); }, "{\"cmd\":\"evcb_snapshot\",\"id\":37}",
         "",
         {{"snapshot.evcb_total_bytes", "2000"},
          {"snapshot.entry_count", "32"},
          {"snapshot.entries.#", "32"},
          {"snapshot.entries.31.i", "31"},
          {"snapshot.entries.31.class", "0x000001F0"},
          {"snapshot.entries.31.mode", "0x000001F3"},
          {"snapshot.entries.31.fhandler", "0x000001F4"}}},
        {"a table whose third block would end beyond RAM", [] { write_evcb_table(0x801FFFC8u, 2000); },
         "{\"cmd\":\"evcb_snapshot\",\"id\":38}", "",
         {{"snapshot.entry_count", "2"}, {"snapshot.entries.#", "2"}, {"snapshot.entries.1.status", "0x00000011"}}},
        {"two snapshots in the ring",
         [] {
             // Zeroed, so the tag is 0 and prints as "entry". The count of 2 brings block 1 into
             // the dump, where word 4 is the handler checked below.
             EvcbSnapshot s{};
             s.entry_count = 2;
             s.entries[1][4] = 0x80040000u;
             flow_evcb_append(s);
             // Changing the tag after the first append does not alter the stored snapshot, so the
             // ring holds an entry and an exit. A count of 0 is again raised to 1 and shows the
             // exit, the newer one.
             s.tag = 1;
             flow_evcb_append(s);
         },
         "{\"cmd\":\"evcb_walk_dump\",\"id\":39,\"count\":0}", "",
         {{"total", "2"},
          {"entry_count", "1"},
          {"exit_count", "1"},
          {"shown", "1"},
          {"snapshots.#", "1"},
          {"snapshots.0.seq", "1"},
          {"snapshots.0.tag", "exit"},
          {"snapshots.0.entries.1.fhandler", "0x80040000"}}},
        {"", nullptr, "{\"cmd\":\"evcb_walk_dump\",\"id\":40}", "",
         {{"snapshots.#", "2"}, {"snapshots.0.tag", "entry"}}},
    });
}

// Uses no fixture, because ThreadCommands performs the start-up in SetUp and this test needs the
// state before it.
TEST(ThreadCommandsBeforeStartUp, SnapshotRingNotAllocatedUntilStartUp) {
    flow_rings_reset_for_tests();
    cmd_rows::run_rows({{"{\"cmd\":\"evcb_walk_dump\",\"id\":1}", err(1, "evcb ring not allocated")}});
    // From here on the dump no longer answers with the error, yet the slots are expected to stay
    // unallocated until something is appended.
    flow_rings_startup();
    // The replies are ignored; the commands run for their possible side effect, which the null
    // slots below rule out.
    cmd_rows::run("evcb_walk_dump");
    cmd_rows::run("restore_trace_clear");
    cmd_rows::run("thread_trace");
    EXPECT_EQ(flow_rings().evcb.slots, nullptr) << "dumping and clearing never-written rings allocates nothing";
    EXPECT_EQ(flow_rings().restore.slots, nullptr);
    EXPECT_EQ(flow_rings().thread.slots, nullptr);
    flow_rings_reset_for_tests();
}

// Runs one exporter into a fixed buffer and returns what it wrote, taking the length from the
// CrashText instead of looking for a terminator. cap limits the number of records, not the bytes.
// Each call overwrites the static buffer, so the result is returned as a copy.
std::string exported(void (*exporter)(CrashText *, u32), u32 cap) {
    static char buf[8192];
    CrashText t;
    ct_init(&t, buf, sizeof buf);
    exporter(&t, cap);
    return std::string(buf, t.len);
}

TEST(ThreadCommandsFreezeDump, ExportersReadTheServerRings) {
    // There is no fixture here, so the test clears and starts the rings itself and clears them
    // again at the end.
    flow_rings_reset_for_tests();
    flow_rings_startup();
    // Rings that are started but not yet written must export as an empty array, so that the
    // surrounding JSON stays valid.
    EXPECT_EQ(exported(debug_server_freeze_dump_fn_entry_json, 4), "[]");
    EXPECT_EQ(exported(debug_server_freeze_dump_thread_trace_json, 4), "[]");
    EXPECT_EQ(exported(debug_server_freeze_dump_restore_trace_json, 4), "[]");
    // Three records per ring, each carrying i in at least one field, so the expected texts can
    // tell the newest record from the other two.
    for (u32 i = 0; i < 3; i++) {
        FnEntryRecord e{};
        e.func = 0x80011000u + i;
        e.t1 = 7;
        e.frame = i;
        flow_fn_entry_append(e);
        flow_thread_append(thread_event(2, 0xA000E000u, 0xA000E0C0u, i));
        flow_restore_append(restore_event(3, i));
    }
    // A limit of 1 must pick the newest record: number 2, with func 0x80011000 + 2. Fields that
    // were not set print as zeros, and t1 is set to 7 to show that it is carried over.
    EXPECT_EQ(exported(debug_server_freeze_dump_fn_entry_json, 1),
              "[{\"seq\":2,\"func\":\"0x80011002\",\"ra\":\"0x00000000\",\"a0\":\"0x00000000\",\"a1\":\"0x00000000\","
              "\"a2\":\"0x00000000\",\"a3\":\"0x00000000\",\"t1\":\"0x00000007\",\"frame\":2}]");
    // The names depend on the ring: kind 2 is "restore" among the thread events, and kind 3 is
    // "restore_resume" among the restores below.
    EXPECT_EQ(exported(debug_server_freeze_dump_thread_trace_json, 1),
              "[{\"seq\":2,\"kind\":2,\"name\":\"restore\",\"current_tcb\":\"0xA000E000\",\"target_tcb\":\"0xA000E0C0\","
              "\"current_state\":\"0x00000000\",\"target_state\":\"0x00000000\",\"target_pc\":\"0x00000000\","
              "\"func\":\"0x00000000\",\"store_pc\":\"0x00000000\",\"ra\":\"0x00000000\",\"sp\":\"0x00000000\","
              "\"a0\":\"0x00000000\",\"a1\":\"0x00000000\",\"sr\":\"0x00000000\",\"epc\":\"0x00000000\","
              "\"istat\":\"0x00000000\",\"imask\":\"0x00000000\",\"frame\":2,\"in_exc\":0}]");
    // The frame is 0 here although this was the third append, because restore_event does not set
    // it; byte_seq carries the 2.
    EXPECT_EQ(exported(debug_server_freeze_dump_restore_trace_json, 1),
              "[{\"seq\":2,\"kind\":3,\"name\":\"restore_resume\",\"jmp\":0,\"target\":\"0x80012340\","
              "\"cpu_pc\":\"0x00000000\",\"func\":\"0x00000000\",\"store_pc\":\"0x00000000\",\"byte_seq\":2,"
              "\"ra\":\"0x00000000\",\"sp\":\"0x00000000\",\"sr\":\"0x00000000\",\"epc\":\"0x00000000\","
              "\"istat\":\"0x00000000\",\"imask\":\"0x00000000\",\"frame\":0,\"in_exc\":0}]");
    // A limit above the number of records returns all three. Parsing the text also checks the
    // commas between records, which the single-record comparisons cannot show.
    const test_json::Value all = state_rows::parse_reply(exported(debug_server_freeze_dump_thread_trace_json, 100));
    EXPECT_EQ(all.size(), 3u);
    flow_rings_reset_for_tests();
}

}  // namespace
