// Frame history, snapshot and record-buffer commands run in-process through
// the command table: one table of request -> reply rows over frames recorded
// by the frame recorder (called here, as a host that records frames would),
// the display ring it fills, the freeze dump's export of the history, and the
// record buffer filled by a guest program that polls I_STAT across vblanks.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "command_rows.h"
#include "core/cpu_state.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "devices/sio.h"
#include "diag/crash_text.h"
#include "diag/debug_cmd.h"
#include "diag/debug_files.h"
#include "diag/debug_server.h"
#include "diag/frame_history.h"
#include "gpu/gpu.h"
#include "support/guest_fixture.h"
#include "support/guest_run.h"
#include "support/json_value.h"
#include "support/work_dir.h"
#include "png_decode.h"

namespace {

using cmd_rows::err;
using cmd_rows::Row;
using cmd_rows::run;
using cmd_rows::run_rows;
using test_json::Value;

// The check is not fatal: text that fails to parse is reported together with the parser's reason,
// and the caller goes on with whatever v then holds. Callers that index into the result therefore
// assert its size first where a bad index would matter.
Value parsed(const std::string &text) {
    Value v;
    std::string why;
    EXPECT_TRUE(test_json::parse(text, &v, &why)) << why << ": " << text;
    return v;
}

// Leaves the object open on purpose: callers append their own fields and the closing brace.
// Requests sent without an id are expected to be answered with id 0, hence the many id_ok(0)
// below.
std::string id_ok(int id) { return "{\"id\":" + std::to_string(id) + ",\"ok\":true"; }

// After frames have been recorded the rows expect newest to be count - 1. An empty history is
// written as three zeros, so count has to be looked at before oldest and newest mean anything.
std::string history(int id, u64 count, u64 oldest, u64 newest) {
    return id_ok(id) + ",\"count\":" + std::to_string(count) + ",\"oldest\":" + std::to_string(oldest) +
           ",\"newest\":" + std::to_string(newest) + "}";
}

// "frame_range" elements of frames that are not available, first to last.
std::string unavailable(i64 first, i64 last) {
    // A range with first above last yields the empty string, which is what an inverted request
    // should list.
    std::string s;
    // The counter is 64 bits wide because one row ends at 2147483647; a 32-bit signed f would
    // overflow on the increment after that frame.
    for (i64 f = first; f <= last; f++)
        s += (f > first ? "," : "") + std::string("{\"frame\":") + std::to_string(f) + ",\"available\":false}";
    return s;
}

// Lower-case digits, high nibble first, two characters per byte: 0x4C becomes "4c". Replies are
// compared as text, so the case of the digits matters.
std::string hex_bytes(const std::vector<u8> &bytes) {
    static const char k_hex[] = "0123456789abcdef";
    std::string s;
    for (u8 b : bytes) s += {k_hex[b >> 4], k_hex[b & 15]};
    return s;
}

// The len passed here is the length after the command has clamped it, not the one requested: a
// request for 500 bytes is expected to answer with len 128.
std::string frame_ram(int id, int frame, const char *addr, int len, const std::string &hex) {
    return id_ok(id) + ",\"frame\":" + std::to_string(frame) + ",\"addr\":\"" + addr + "\",\"len\":" +
           std::to_string(len) + ",\"hex\":\"" + hex + "\"}";
}

const char k_not_in_snapshot[] = "address not in any snapshot region for this frame";

// Adds the bytes in use in the heap to those in blocks the allocator mapped directly. Large
// requests are usually served by mapping, so the first number alone could miss a big ring.
u64 allocator_bytes() {
    const struct mallinfo2 m = mallinfo2();
    return (u64)m.uordblks + (u64)m.hblkhd;
}

// The machine, the history and the debug hooks are process-wide, so the fixture clears them both
// before and after a test. Start-up comes after the clearing, since the recorder does nothing
// until it has run.
class FrameCommands : public ::testing::Test {
protected:
    void SetUp() override {
        reset();
        frame_history_startup();
    }
    void TearDown() override { reset(); }
    // Also drops the registered context pointer and the vblank callback, which would otherwise
    // outlast the test that set them. The environment variable is removed here because the display
    // ring test leaves it set when it ends.
    static void reset() {
        frame_history_reset_for_tests();
        debug_hooks_reset_for_tests();
        debug_server_set_cpu(nullptr);
        gpu_set_vblank_callback(nullptr);
        unsetenv("PSX_DISPLAY_RING");
        test_machine_reset();
        sio_reset_for_tests();
        s_frame_count = 0;
        psx_cycle_count = 0;
        i_stat = i_mask = 0;
    }
    // Its address is handed to the debug server, so it is a member rather than a local of
    // record(): the pointer stays valid until TearDown withdraws it.
    CPUState ctx_{};
    // Registers the context with distinct registers per frame (gpr[i] =
    // frame << 8 | i) and records the current frame at the given cycle.
    void record(u64 cycle) {
        // Start from a fresh context so that nothing from the previous frame's registers remains.
        // The frame counter must be read below before the recorder is called, because that call
        // advances it.
        psx_cpu_state_init(&ctx_);
        // The shift binds before the OR, so frame 1 gives 0x101 to 0x11F. Register 0 is left out,
        // as it is hardwired to zero on this CPU.
        for (u32 i = 1; i < 32; i++) ctx_.gpr[i] = (u32)s_frame_count << 8 | i;
        ctx_.cop0[PSX_COP0_SR] = 0x40000401u;
        ctx_.cop0[PSX_COP0_CAUSE] = 0x24u;
        // One instruction word further per frame: frame 1 records 0x80010004 and frame 5 records
        // 0x80010014.
        ctx_.cop0[PSX_COP0_EPC] = 0x80010000u + (u32)s_frame_count * 4;
        debug_server_set_cpu(&ctx_);
        psx_cycle_count = cycle;
        debug_server_record_frame();
    }
};

// ---- before start-up and on an empty history ----------------------------------------------

TEST(FrameCommandsBeforeStartUp, OnlyTheHistoryAnswersNotAllocatedAndNothingIsRecorded) {
    // This is a plain TEST without the fixture, because the fixture's SetUp would run start-up
    // first. The reset covers a history left by an earlier test in the same process.
    frame_history_reset_for_tests();
    CPUState ctx;
    psx_cpu_state_init(&ctx);
    debug_server_set_cpu(&ctx);
    // A nonzero start makes the two outcomes distinct: the counter stays at 4 while the history is
    // not started and moves to 5 afterwards.
    s_frame_count = 4;
    debug_server_record_frame();
    EXPECT_EQ(s_frame_count, 4u) << "the recorder waits for start-up";
    // The second row shows the order of checks: a missing frame argument is reported even though
    // the buffer is not allocated. The history command has no such error and answers with zeros.
    run_rows({
        {R"({"cmd":"read_frame_ram","frame":4,"addr":"80001000"})", err(0, "ring buffer not allocated")},
        {R"({"cmd":"read_frame_ram","addr":"80001000"})", err(0, "missing frame")},
        {"history", history(0, 0, 0, 0)},
    });
    // The same request now gets a different error: the storage question is settled, and what is
    // missing is the frame itself.
    frame_history_startup();
    run_rows({{R"({"cmd":"read_frame_ram","frame":4,"addr":"80001000"})", err(0, "frame not in buffer")}});
    debug_server_record_frame();
    EXPECT_EQ(s_frame_count, 5u);
    // The context is a local, so its pointer has to be withdrawn before the function returns.
    debug_server_set_cpu(nullptr);
    frame_history_reset_for_tests();
    s_frame_count = 0;
}

TEST_F(FrameCommands, AnEmptyHistoryAnswersEveryCommandAndAllocatesNothing) {
    // Measured before the first request, so that storage allocated lazily by any of the commands
    // below would show up in the difference.
    const u64 held0 = allocator_bytes();
    const std::string all_gone = id_ok(0) + ",\"frames\":[" + unavailable(0, 199) + "]}";
    // Argument rules shown by these rows: a negative frame, start or end counts as missing, an
    // inverted range is an empty list rather than an error, and a negative dump offset is raised
    // to 0. The limit is on end - start: 0 to 199 passes, while 0 to 200 and 10 to 210 are
    // refused. The range ending at 2147483647 checks that the command's own loop ends.
    run_rows({
        {R"({"cmd":"history","id":1})", history(1, 0, 0, 0)},
        {R"({"cmd":"get_frame","id":2,"frame":0})", err(2, "frame not in buffer")},
        {R"({"cmd":"get_frame","id":3})", err(3, "missing frame")},
        {R"({"cmd":"get_frame","id":4,"frame":-2})", err(4, "missing frame")},
        {R"({"cmd":"frame_range","id":5,"start":5,"end":7})", id_ok(5) + ",\"frames\":[" + unavailable(5, 7) + "]}"},
        {R"({"cmd":"frame_timeseries","id":6,"start":5,"end":7})", id_ok(6) + ",\"ts\":[null,null,null]}"},
        {R"({"cmd":"frame_range","id":7,"start":7,"end":5})", id_ok(7) + ",\"frames\":[]}"},
        // At most 200 frames: end - start below 200, so 0-199 is the largest range.
        {R"({"cmd":"frame_range","start":0,"end":199})", all_gone},
        {R"({"cmd":"frame_range","id":8,"start":0,"end":200})", err(8, "max 200 frames per request")},
        {R"({"cmd":"frame_timeseries","id":9,"start":10,"end":210})", err(9, "max 200 frames per request")},
        {R"({"cmd":"frame_range","id":10,"start":2147483600,"end":2147483647})",
         id_ok(10) + ",\"frames\":[" + unavailable(2147483600, 2147483647) + "]}"},
        {R"({"cmd":"frame_range","id":11,"start":3})", err(11, "missing start/end")},
        {R"({"cmd":"frame_timeseries","id":12,"start":-1,"end":3})", err(12, "missing start/end")},
        {R"({"cmd":"first_failure","id":13})", id_ok(13) + ",\"frame\":-1,\"message\":\"no failures found\"}"},
        {R"({"cmd":"frame_fingerprint","id":14,"count":32768})",
         id_ok(14) + ",\"total\":0,\"available\":0,\"entries\":[]}"},
        {R"({"cmd":"read_frame_ram","id":15,"frame":0})", err(15, "missing addr")},
        {R"({"cmd":"read_frame_ram","id":16,"frame":0,"addr":"zz"})", err(16, "addr: not a number")},
        {R"({"cmd":"read_frame_ram","id":17,"frame":0,"addr":"0x80001000"})", err(17, "frame not in buffer")},
        {R"({"cmd":"record_frame_dump","id":18})",
         id_ok(18) + ",\"frame\":-1,\"total\":0,\"overflow\":0,\"offset\":0,\"entries\":[]}"},
        {R"({"cmd":"record_reads_dump","id":19,"offset":-5})",
         id_ok(19) + ",\"frame\":-1,\"total\":0,\"offset\":0,\"entries\":[]}"},
    });
    EXPECT_EQ(fingerprint_ring().slots, nullptr);
    EXPECT_FALSE(display_ring_started());
    const u64 held1 = allocator_bytes();
    // A shrinking heap counts as no growth, because the unsigned subtraction would wrap to a huge
    // number. The 4 MiB allowance leaves room for strings and other small allocations made by the
    // commands.
    EXPECT_LT(held1 > held0 ? held1 - held0 : 0, 4u << 20) << "no history storage for reading an empty one";
}

TEST_F(FrameCommands, SnapshotSlotsAndArmingTheRecordBuffer) {
    // Slot 0 is never set in this test, so both listings begin with the same inactive entry.
    const std::string none = R"({"slot":0,"addr":"0x00000000","active":0})";
    // A slot left out gets the same error as one out of range. Address 0 is the way to switch a
    // slot off: row 9 turns slot 1 from active to inactive, and the other slots keep their
    // addresses.
    run_rows({
        {R"({"cmd":"set_snapshot","id":1,"slot":4,"addr":"80001000"})", err(1, "invalid slot (0-3)")},
        {R"({"cmd":"set_snapshot","id":2,"slot":-1,"addr":"80001000"})", err(2, "invalid slot (0-3)")},
        {R"({"cmd":"set_snapshot","id":3,"addr":"80001000"})", err(3, "invalid slot (0-3)")},
        {R"({"cmd":"set_snapshot","id":4,"slot":1})", err(4, "missing addr")},
        {R"({"cmd":"set_snapshot","id":5,"slot":1,"addr":"0x1F800010"})",
         id_ok(5) + ",\"slot\":1,\"addr\":\"0x1F800010\"}"},
        // A bare decimal address means that value; the same digits quoted are hex.
        {R"({"cmd":"set_snapshot","id":6,"slot":3,"addr":4096})", id_ok(6) + ",\"slot\":3,\"addr\":\"0x00001000\"}"},
        {R"({"cmd":"set_snapshot","id":7,"slot":2,"addr":"4096"})", id_ok(7) + ",\"slot\":2,\"addr\":\"0x00004096\"}"},
        {R"({"cmd":"get_snapshots","id":8})",
         id_ok(8) + ",\"snapshots\":[" + none +
             R"(,{"slot":1,"addr":"0x1F800010","active":1},{"slot":2,"addr":"0x00004096","active":1},)"
             R"({"slot":3,"addr":"0x00001000","active":1}]})"},
        {R"({"cmd":"set_snapshot","id":9,"slot":1,"addr":"0"})", id_ok(9) + ",\"slot\":1,\"addr\":\"0x00000000\"}"},
        {R"({"cmd":"get_snapshots","id":10})",
         id_ok(10) + ",\"snapshots\":[" + none +
             R"(,{"slot":1,"addr":"0x00000000","active":0},{"slot":2,"addr":"0x00004096","active":1},)"
             R"({"slot":3,"addr":"0x00001000","active":1}]})"},
    });
    // An arbitrary nonzero counter, so that cur_frame in the replies can be told from a default.
    // Frame 42 is armed before it starts; a negative or missing frame gives -1.
    s_frame_count = 41;
    run_rows({
        {R"({"cmd":"record_frame","id":11,"frame":42})", id_ok(11) + ",\"armed_frame\":42,\"cur_frame\":41}"},
        {R"({"cmd":"record_frame","id":12,"frame":-9})", id_ok(12) + ",\"armed_frame\":-1,\"cur_frame\":41}"},
        {R"({"cmd":"record_frame","id":13})", id_ok(13) + ",\"armed_frame\":-1,\"cur_frame\":41}"},
    });
    // Start-up clears the slots.
    frame_history_startup();
    // Slots 2 and 3 were the ones still active, so a zero here can come only from the start-up
    // call.
    EXPECT_EQ(frame_snapshot_addr(2), 0u);
    EXPECT_EQ(frame_snapshot_addr(3), 0u);
}

// ---- recorded frames ----------------------------------------------------------------------

// Frames 0-2 recorded with snapshots of a RAM area and of the last 128 bytes
// of the address space; the RAM area changes between frames.
TEST_F(FrameCommands, RecordedFramesThroughEveryReadingCommand) {
    constexpr u32 area = 0x80001000u;
    // A copy of what guest RAM held at each frame, kept because the guest area is overwritten by
    // the next pass of the loop.
    std::vector<std::vector<u8>> ram(3, std::vector<u8>(128));
    sio_connect_pad(0);
    // Pad bits are active low, so the clear bit 6 stands for one held button. With no button held
    // the other tests see 0xFFFF.
    sio_set_pad_state_slot(0, 0xFFBF);
    gpu_write_gp1(0x03000000u);                        // display on
    gpu_write_gp1(0x05000000u | (8u << 10) | 16u);     // display area at (16, 8)
    gpu_write_gp1(0x07000000u | (0x100u << 10) | 0x10u);  // lines 16-256: 240
    gpu_write_gp1(0x08000001u);                        // 320 wide
    // Pending and enabled bits overlap (5 & 4 is nonzero), so the recorded cause is expected as
    // 0x424: the 0x24 set by record() plus bit 10, the CPU's interrupt line.
    i_stat = 0x5;
    i_mask = 0x4;
    // The slots have to be set before the frames are recorded, since a frame keeps the areas
    // active at that time. The second area ends exactly at 2^32, where a 32-bit end address
    // becomes 0.
    run_rows({
        {R"({"cmd":"set_snapshot","slot":0,"addr":"0x80001000"})", id_ok(0) + ",\"slot\":0,\"addr\":\"0x80001000\"}"},
        {R"({"cmd":"set_snapshot","slot":3,"addr":"0xFFFFFF80"})", id_ok(0) + ",\"slot\":3,\"addr\":\"0xFFFFFF80\"}"},
    });
    for (u32 f = 0; f < 3; f++) {
        for (u32 i = 0; i < 128; i++) {
            // Neighbouring frames differ by 0x40 at each offset, so bytes served from the wrong
            // frame cannot match. Offset 4 of frame 1 is 0x40 + 12 = 0x4C; larger sums are cut to
            // 8 bits.
            ram[f][i] = (u8)(f * 0x40 + i * 3);
            psx_write_byte(area + i, ram[f][i]);
        }
        // Cycles 1000, 2000 and 3000 reappear as "cyc" in the fingerprint entries.
        record(1000 * (f + 1));
        EXPECT_EQ(s_frame_count, f + 1) << "the recorder advances the frame counter";
    }
    // Taken from the device instead of written as constants. The comparison holds because nothing
    // between the recording and this point changes the serial port.
    const u16 sio_stat = sio_peek_stat(), sio_ctrl = sio_peek_ctrl();
    char sio[64];
    std::snprintf(sio, sizeof sio, "\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\"", sio_stat, sio_ctrl);
    // Register 0 is written by hand, so the loop can put a comma in front of each further one.
    std::string gprs = "\"0x00000000\"";
    for (u32 i = 1; i < 32; i++) {
        char g[16];
        // The frame-1 pattern from record(): 1 << 8 | i, so register 5 prints as 0x00000105.
        std::snprintf(g, sizeof g, ",\"0x%08X\"", 0x100u | i);
        gprs += g;
    }
    // The fields that depend on the frame are epc (base + 1 * 4), the registers and
    // total_dispatches, expected here as 1 and as 5 for frame 5 in the freeze dump test.
    const std::string frame1 =
        id_ok(0) +
        ",\"frame\":1,\"verify_pass\":-1,\"diff_count\":0,\"cop0_sr\":\"0x40000401\",\"cop0_cause\":\"0x00000424\","
        "\"cop0_epc\":\"0x80010004\",\"i_stat\":\"0x00000005\",\"i_mask\":\"0x00000004\","
        "\"display\":{\"x\":16,\"y\":8,\"w\":320,\"h\":240,\"disabled\":0},\"pad_buttons\":\"0xFFBF\"," +
        std::string(sio) + ",\"dispatch_count\":0,\"total_dispatches\":1,\"last_func\":\"(no tracking)\",\"gpr\":[" +
        gprs + "]}";
    // The frame number is the one varying part: status register, interrupt bits and pad were the
    // same for the three recordings.
    auto range_elem = [](int f) {
        return "{\"frame\":" + std::to_string(f) +
               R"(,"verify":-1,"sr":"0x40000401","i_stat":"0x00000005","pad":"0xFFBF"})";
    };
    // The same data under short keys, plus the interrupt mask and a dispatch count. A frame that
    // is not held is a bare null here, not an object as in "frame_range".
    auto ts_elem = [](int f) {
        return "{\"f\":" + std::to_string(f) +
               R"(,"v":-1,"sr":"0x40000401","ist":"0x00000005","imk":"0x00000004","pad":"0xFFBF","dc":0})";
    };
    // The four 64-bit fields are expected to be equal and the same in all three frames, with their
    // counts at zero. The frame and the cycle tell the entries apart.
    auto fp_elem = [](int f, int cyc) {
        return "{\"frame\":" + std::to_string(f) +
               R"(,"wr":"0x00000000739d0383","pc":"0x00000000739d0383","wc":0,"mmio":"0x00000000739d0383","mc":0,)"
               R"("sp":"0x00000000739d0383","sc":0,"cyc":)" +
               std::to_string(cyc) + "}";
    };
    // Address 0x80001004 less the area start is 4, so a read of 4 bytes must return 4c 4f 52 55
    // for frame 1.
    const std::vector<u8> slice1(ram[1].begin() + 4, ram[1].begin() + 8);
    run_rows({
        {"history", history(0, 3, 0, 2)},
        {R"({"cmd":"get_frame","frame":1})", frame1},
        {R"({"cmd":"get_frame","frame":3})", err(0, "frame not in buffer")},
        {R"({"cmd":"frame_range","start":0,"end":4})",
         id_ok(0) + ",\"frames\":[" + range_elem(0) + "," + range_elem(1) + "," + range_elem(2) + "," +
             unavailable(3, 4) + "]}"},
        {R"({"cmd":"frame_timeseries","start":1,"end":3})",
         id_ok(0) + ",\"ts\":[" + ts_elem(1) + "," + ts_elem(2) + ",null]}"},
        {"first_failure", id_ok(0) + ",\"frame\":-1,\"message\":\"no failures found\"}"},
        // The fingerprint entry of frame c carries c + 1 and the cycle of its record.
        {"frame_fingerprint", id_ok(0) + ",\"total\":3,\"available\":3,\"entries\":[" + fp_elem(1, 1000) + "," +
                                  fp_elem(2, 2000) + "," + fp_elem(3, 3000) + "]}"},
        {R"({"cmd":"frame_fingerprint","frame_lo":2})",
         id_ok(0) + ",\"total\":3,\"available\":3,\"entries\":[" + fp_elem(2, 2000) + "," + fp_elem(3, 3000) + "]}"},
        {R"({"cmd":"frame_fingerprint","frame_lo":1,"frame_hi":2,"count":1})",
         id_ok(0) + ",\"total\":3,\"available\":3,\"entries\":[" + fp_elem(1, 1000) + "]}"},
        {R"({"cmd":"frame_fingerprint","frame_hi":1,"count":0})",
         id_ok(0) + ",\"total\":3,\"available\":3,\"entries\":[" + fp_elem(1, 1000) + "]}"},
        // Snapshot bytes as each frame saw them; len defaults to 1 and is kept
        // within 1-128.
        {R"({"cmd":"read_frame_ram","frame":1,"addr":"0x80001004","len":4})",
         frame_ram(0, 1, "0x80001004", 4, hex_bytes(slice1))},
        {R"({"cmd":"read_frame_ram","frame":2,"addr":"0x80001000"})",
         frame_ram(0, 2, "0x80001000", 1, hex_bytes({ram[2][0]}))},
        {R"({"cmd":"read_frame_ram","frame":0,"addr":"0x8000107F","len":0})",
         frame_ram(0, 0, "0x8000107F", 1, hex_bytes({ram[0][127]}))},
        {R"({"cmd":"read_frame_ram","frame":0,"addr":"0x80001000","len":500})",
         frame_ram(0, 0, "0x80001000", 128, hex_bytes(ram[0]))},
        {R"({"cmd":"read_frame_ram","frame":0,"addr":"0x80001070","len":17})", err(0, k_not_in_snapshot)},
        {R"({"cmd":"read_frame_ram","frame":0,"addr":"0x80000FFF","len":2})", err(0, k_not_in_snapshot)},
        // An area that ends at the top of the address space serves its last
        // bytes (KSEG2 reads give 0) and nothing past them.
        {R"({"cmd":"read_frame_ram","frame":0,"addr":"0xFFFFFFF0","len":16})",
         frame_ram(0, 0, "0xFFFFFFF0", 16, std::string(32, '0'))},
        {R"({"cmd":"read_frame_ram","frame":0,"addr":"0xFFFFFFF0","len":17})", err(0, k_not_in_snapshot)},
        {R"({"cmd":"read_frame_ram","frame":3,"addr":"0x80001000"})", err(0, "frame not in buffer")},
    });
    // Without slot 3, an address near the top would wrap past slot 0's area
    // in 32 bits (0xFFFFFFF0 + 32 is 0x10, below 0x80001000 + 128).
    frame_snapshot_set(3, 0);
    // Recorded as frame 3, after slot 3 was cleared, so this frame has the RAM area alone. Frame 0
    // was recorded with both areas and must go on serving the upper one.
    record(4000);
    run_rows({
        {R"({"cmd":"read_frame_ram","frame":3,"addr":"0xFFFFFFF0","len":32})", err(0, k_not_in_snapshot)},
        {R"({"cmd":"read_frame_ram","frame":0,"addr":"0xFFFFFFF0","len":16})",
         frame_ram(0, 0, "0xFFFFFFF0", 16, std::string(32, '0'))},  // each frame keeps its own areas
    });
}

// Frames recorded with gaps: a frame inside the window whose slot holds
// nothing (or an older frame) is a mismatch, never a record of zeros.
TEST_F(FrameCommands, GapsAndTheWindowOfTheLast36000Frames) {
    // Starting at 10 leaves frames 0 to 9 inside the window without a record, because the window
    // is derived from the newest frame and not from how many records were written.
    s_frame_count = 10;
    record(1);
    // Two different errors are told apart: "mismatch" for a frame within the window whose slot
    // does not hold it, and "not in buffer" for one outside the window. Listing commands show both
    // as unavailable.
    run_rows({
        {"history", history(0, 11, 0, 10)},
        {R"({"cmd":"get_frame","frame":0})", err(0, "frame record mismatch")},
        {R"({"cmd":"get_frame","frame":9})", err(0, "frame record mismatch")},
        {"first_failure", id_ok(0) + ",\"frame\":-1,\"message\":\"no failures found\"}"},
        {R"({"cmd":"frame_range","start":9,"end":10})",
         id_ok(0) + ",\"frames\":[" + unavailable(9, 9) +
             R"(,{"frame":10,"verify":-1,"sr":"0x40000401","i_stat":"0x00000000","pad":"0xFFFF"}]})"},
    });
    // With 36,000 slots, frame 36015 goes to slot 15 and leaves slot 10 alone. That is what lets
    // frame 36010 be asked for below while its slot still holds frame 10.
    s_frame_count = FRAME_HISTORY_SIZE + 15;  // the next lap, past frame 10's slot
    record(2);
    // 36,016 frames counted, so the window is 16 to 36015. Frame 15 has just left it and shares
    // its slot with the newest frame.
    const u64 count = FRAME_HISTORY_SIZE + 16;
    run_rows({
        {"history", history(0, count, 16, count - 1)},
        {R"({"cmd":"get_frame","frame":15})", err(0, "frame not in buffer")},
        {R"({"cmd":"get_frame","frame":36010})", err(0, "frame record mismatch")},  // its slot holds frame 10
        {R"({"cmd":"frame_timeseries","start":36014,"end":36015})",
         id_ok(0) + R"(,"ts":[null,{"f":36015,"v":-1,"sr":"0x40000401","ist":"0x00000000","imk":"0x00000000",)"
                    R"("pad":"0xFFFF","dc":0}]})"},
    });
    const FrameRecord *r = frame_history_get(count - 1);
    ASSERT_NE(r, nullptr);
    // Reads the record itself, bypassing the text replies: the full frame number went into the
    // register, not its slot index.
    EXPECT_EQ(r->gpr[5], (u32)(count - 1) << 8 | 5);
}

TEST_F(FrameCommands, FreezeDumpExportsTheLastFramesHeld) {
    // The exporter writes into memory the caller supplies, as a crash dump must.
    char buf[8192];
    CrashText t;
    auto exported = [&](u32 cap) {
        // Set up afresh on each call, so one buffer serves all the exports without text from the
        // previous one.
        ct_init(&t, buf, sizeof buf);
        debug_server_freeze_dump_frame_history_json(&t, cap);
        // Built from the recorded length, so the result does not depend on a terminating zero.
        return std::string(buf, t.len);
    };
    EXPECT_EQ(exported(8), "[]");
    for (int f = 0; f < 3; f++) record(10);
    // Jumping the counter from 3 to 5 makes the gap; the next recording is frame 5.
    s_frame_count = 5;
    record(20);  // frames 3 and 4 are not held
    // The argument limits the span of frames looked at, not the records written: 4 covers frames 2
    // to 5, and the two missing ones are skipped without a placeholder.
    const Value v = parsed(exported(4));
    ASSERT_EQ(v.size(), 2u) << "frames 2-5, of which 2 and 5 are held";
    EXPECT_EQ(v[0]["frame"].u64(), 2u);
    const Value &e = v[1];
    // Compares names and their order, so adding, dropping or moving a field of the dump has to be
    // reflected here.
    EXPECT_EQ(e.keys(), (std::vector<std::string>{"frame", "verify", "sr", "cause", "epc", "i_stat", "i_mask", "pad",
                                                  "sio_stat", "sio_ctrl", "dispatch_count", "total_dispatches",
                                                  "disp", "last_func"}));
    EXPECT_EQ(e["frame"].u64(), 5u);
    EXPECT_EQ(e["verify"].i64(), -1);
    EXPECT_EQ(e["epc"].text, "0x80010014");
    // No interrupt is pending and enabled in this test, so the cause is the plain value from
    // record(), without the extra bit seen in frame1 above.
    EXPECT_EQ(e["cause"].text, "0x00000024");
    EXPECT_EQ(e["pad"].text, "0xFFFF");
    EXPECT_EQ(e["total_dispatches"].u64(), 5u);
    EXPECT_EQ(e["disp"].keys(), (std::vector<std::string>{"x", "y", "w", "h", "off"}));
    EXPECT_EQ(e["last_func"].text, "(no tracking)");
    EXPECT_EQ(exported(0), "[]");
    // A null target has no output to compare; the check is that the call returns.
    debug_server_freeze_dump_frame_history_json(nullptr, 4);
}

// ---- display ring -------------------------------------------------------------------------

TEST_F(FrameCommands, DisplayRingKeepsThePictureAndVramOfEachFrame) {
    // A filled rectangle where the display shows, so the picture is not blank.
    gpu_write_gp0(0x02336699u);
    // Position and size words hold y or height in the upper half and x or width in the lower. The
    // rectangle starts at (16, 8), the same corner the display area is given below; 16 and 320 are
    // multiples of 16, so the fill command does not round them.
    gpu_write_gp0((8u << 16) | 16u);
    gpu_write_gp0((240u << 16) | 320u);
    gpu_write_gp1(0x05000000u | (8u << 10) | 16u);
    gpu_write_gp1(0x07000000u | (0x100u << 10) | 0x10u);
    struct Case {
        const char *what;
        u32 mode;      // GP1(08h)
        int disabled;  // GP1(03h)
        u16 w, h;
        u8 valid;
    };
    // The cases run as frames 0, 1 and 2. The picture height is capped at 256 rows, hence 480
    // becomes 256. The sizes of the last case are not compared, since the loop moves on once the
    // slot is seen to be invalid.
    const Case cases[] = {
        {"320 x 240", 0x08000001u, 0, 320, 240, 1},
        {"640 x 480 is kept as 640 x 256", 0x08000007u, 0, 640, 256, 1},
        {"display off: the slot names the frame, holds nothing", 0x08000001u, 1, 0, 0, 0},
    };
    for (const Case &c : cases) {
        gpu_write_gp1(c.mode);
        gpu_write_gp1(0x03000000u | (u32)c.disabled);
        // Read before recording, because the recorder advances the counter and the slot is filed
        // under the old value.
        const u64 frame = s_frame_count;
        record(1);
        ASSERT_TRUE(display_ring_started()) << c.what;
        const DisplayRingSlot *d = display_ring_slot(frame);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->frame, frame) << c.what;
        EXPECT_EQ(d->valid, c.valid) << c.what;
        if (!c.valid) continue;
        EXPECT_EQ(d->width, c.w) << c.what;
        EXPECT_EQ(d->height, c.h) << c.what;
        // The whole VRAM copy is compared, while the picture below is sampled at steps of 37 rows
        // and 29 columns to keep the loop short.
        EXPECT_EQ(std::memcmp(d->vram, gpu_get_vram(), sizeof d->vram), 0) << c.what;
        // Pixels are packed at the picture's own width: in the 320-wide case, (29, 37) is element
        // 37 * 320 + 29 = 11869. The VRAM side adds the display corner (16, 8).
        for (int y = 0; y < c.h; y += 37)
            for (int x = 0; x < c.w; x += 29)
                ASSERT_EQ(d->pixels[y * c.w + x], gpu_vram_peek(16 + x, 8 + y)) << c.what << " at " << x << "," << y;
    }
    // Without this, a blank picture compared with blank VRAM would pass the loop above.
    EXPECT_NE(display_ring_slot(0)->pixels[0], 0) << "the filled colour";
    // The lookup does not check the frame: asking for 64, never recorded here, returns the slot of
    // frame 0. Callers must compare the slot's frame field themselves.
    EXPECT_EQ(display_ring_slot(64), display_ring_slot(0)) << "frame n lives in slot n & 63";

    // PSX_DISPLAY_RING starting with "0" keeps the ring off (read once).
    for (const char *value : {"0", "0ff"}) {
        // The ring was started by the cases above and the setting is read once, so the state has
        // to be reset for each value to take effect.
        frame_history_reset_for_tests();
        frame_history_startup();
        // Set after start-up and before the first recording, which is early enough for the ring to
        // see it. The last argument allows the second pass to overwrite the first value.
        setenv("PSX_DISPLAY_RING", value, 1);
        record(1);
        EXPECT_FALSE(display_ring_started()) << value;
        EXPECT_EQ(frame_history_count(), s_frame_count) << "the history is still recorded";
    }
}

// The display-ring commands over the ring the recorder filled: the picture as
// a PNG of the stored words, the VRAM copy, and a slot that holds another frame.
TEST_F(FrameCommands, DisplayRingCommandsWriteTheRecordedFrame) {
    // Declared first so that it is destroyed last, after the output root opened inside it has been
    // closed at the end of the test.
    ScopedWorkDir dir;
    std::string e;
    ASSERT_TRUE(debug_output_root_open(&e)) << e;
    gpu_write_gp0(0x02336699u);
    gpu_write_gp0((8u << 16) | 16u);
    gpu_write_gp0((240u << 16) | 320u);
    gpu_write_gp1(0x05000000u | (8u << 10) | 16u);
    gpu_write_gp1(0x07000000u | (0x100u << 10) | 0x10u);
    gpu_write_gp1(0x08000001u);
    gpu_write_gp1(0x03000000u);
    // Frame 70 lands in slot 70 & 63 = 6. The request for frame 6 below therefore finds an
    // occupied slot with another frame in it and must be refused.
    s_frame_count = 70;
    record(1);
    run_rows({
        {R"({"id":1,"cmd":"display_ring_stats"})", id_ok(1) + R"(,"capacity":64,"valid":1,"oldest_frame":70,"newest_frame":70})"},
        {R"({"id":2,"cmd":"display_ring_get","frame":70,"path":"ring.png"})", id_ok(2) + R"(,"frame":70,"path":"ring.png","width":320,"height":240})"},
        {R"({"id":3,"cmd":"display_ring_aux","frame":70,"path":"ring.raw"})", id_ok(3) + R"(,"frame":70,"path":"ring.raw","vram_words":524288})"},
        {R"({"id":4,"cmd":"display_ring_get","frame":6,"path":"x.png"})", err(4, "frame not in display ring")},
        {R"({"id":5,"cmd":"display_ring_aux","frame":70,"path":"../x.raw"})",
         err(5, R"(cannot open file: ../x.raw: \"..\" is refused (files go inside the output folder))")},
    });
    int w = 0, h = 0;
    const std::vector<u8> rgb = test_png_decode(read_binary_file("ring.png"), &w, &h);
    ASSERT_EQ(w, 320);
    ASSERT_EQ(h, 240);
    // The top left corner of the display area, which is the first pixel of the PNG.
    const u16 v = gpu_vram_peek(16, 8);
    // Five bits become eight by a plain shift, so the maximum is 248 and not 255. The fill's red
    // 0x99 is stored as 19 and comes back as 152; its green 0x66 gives 96 and its blue 0x33 gives
    // 48.
    EXPECT_EQ(rgb[0], (v & 31) << 3);
    EXPECT_EQ(rgb[1], ((v >> 5) & 31) << 3);
    EXPECT_EQ(rgb[2], ((v >> 10) & 31) << 3);
    const std::vector<u8> raw = read_binary_file("ring.raw");
    // All 1024 x 512 words at two bytes each, with no header, so the file can be compared with
    // VRAM directly.
    ASSERT_EQ(raw.size(), 1024u * 512u * 2u);
    EXPECT_EQ(std::memcmp(raw.data(), gpu_get_vram(), raw.size()), 0);
    debug_output_root_close();
}

// ---- record buffer over a guest program ---------------------------------------------------

void next_frame() { s_frame_count++; }

// The record buffer armed for the next frame holds that frame's reads of
// I_STAT, and only its: the first read sees the vblank that began it, none
// of the others sees the next one.
TEST_F(FrameCommands, RecordFrameListsTheNextFramesRegisterReads) {
    std::string why;
    if (!guest_execution_available(&why)) GTEST_SKIP() << why;
    const std::vector<u8> rom = read_binary_file(guest_program_path("poll_vblank", "rom"));
    test_machine_reset(&rom);
    // Advances the frame counter and nothing else: the record buffer is filled without the frame
    // recorder being called.
    gpu_set_vblank_callback(next_frame);
    // Armed while frame 0 is current, so the buffer covers frame 1 from its first cycle.
    run_rows({{R"({"cmd":"record_frame","id":1,"frame":1})", id_ok(1) + ",\"armed_frame\":1,\"cur_frame\":0}"}});
    CPUState ctx;
    psx_cpu_state_init(&ctx);
    const GuestRunResult r = guest_run_from(&ctx, ctx.pc, 564480ull * 8);
    gpu_set_vblank_callback(nullptr);
    ASSERT_TRUE(r.finished);
    ASSERT_EQ(guest_mailbox()->status, 0u);
    // The guest's own tally over the whole run, used as an upper bound for what one frame may
    // hold.
    const u32 reads = guest_mailbox()->values[1];

    const Value all = parsed(run(R"({"cmd":"record_frame_dump","id":2,"count":4000})"));
    EXPECT_EQ(all["id"].u64(), 2u);
    EXPECT_EQ(all["frame"].u64(), 1u);
    EXPECT_EQ(all["overflow"].u64(), 0u);
    const u64 total = all["total"].u64();
    // More than ten records also guarantees that the later requests at offset 5 have something to
    // return.
    EXPECT_GT(total, 10u);
    EXPECT_LT(total, reads) << "only one of the frames is recorded";
    const Value &e = all["entries"];
    // The list is limited by the count asked for, while "total" is not, so the smaller of the two
    // is expected.
    ASSERT_EQ(e.size(), std::min<u64>(total, 4000));
    for (size_t i = 0; i < e.size(); i++) {
        EXPECT_EQ(e[i]["i"].u64(), i);
        EXPECT_EQ(e[i]["kind"].text, "mmior");
        ASSERT_EQ(e[i]["addr"].text, "0x1F801070") << i;
        // Bit 0 of I_STAT is the vblank interrupt. It is set in the first read alone, so the
        // record begins with the vblank that opened the frame and stops before the next.
        EXPECT_EQ(e[i]["val"].hex() & 1, i == 0 ? 1u : 0u) << i;
        if (i) {
            // Equal cycle values are allowed; going backwards is not. The first entry has no
            // predecessor and is skipped.
            EXPECT_GE(e[i]["cyc"].u64(), e[i - 1]["cyc"].u64());
        }
    }
    EXPECT_EQ(e[0].keys(), (std::vector<std::string>{"i", "kind", "addr", "val", "pc", "ra", "cyc"}));

    // The offset of "record_frame_dump" is a record index, that of
    // "record_reads_dump" a count of I/O register reads; here they agree.
    const Value some = parsed(run(R"({"cmd":"record_frame_dump","offset":5,"count":2,"kind":3})"));
    // Kind 3 selects the register reads, which are all that this frame recorded, so filtering
    // leaves the indices unchanged.
    ASSERT_EQ(some["entries"].size(), 2u);
    EXPECT_EQ(some["entries"][0]["i"].u64(), 5u);
    EXPECT_EQ(some["offset"].u64(), 5u);
    // A kind without records gives an empty list, not an error.
    EXPECT_EQ(parsed(run(R"({"cmd":"record_frame_dump","kind":4})"))["entries"].size(), 0u);
    const Value reads_dump = parsed(run(R"({"cmd":"record_reads_dump","offset":5,"count":2})"));
    EXPECT_EQ(reads_dump.keys(), (std::vector<std::string>{"id", "ok", "frame", "total", "offset", "entries"}));
    ASSERT_EQ(reads_dump["entries"].size(), 2u);
    // Starting at 5, the second entry is number 6.
    EXPECT_EQ(reads_dump["entries"][1]["i"].u64(), 6u);
    EXPECT_EQ(reads_dump["entries"][1]["addr"].text, "0x1F801070");
    // This shorter form leaves out kind, ra and cyc, which the full dump has.
    EXPECT_EQ(reads_dump["entries"][1].keys(), (std::vector<std::string>{"i", "addr", "val", "pc"}));
    // An offset far beyond the last record is accepted and lists nothing.
    EXPECT_EQ(parsed(run(R"({"cmd":"record_reads_dump","offset":100000000})"))["entries"].size(), 0u);
}

}  // namespace
