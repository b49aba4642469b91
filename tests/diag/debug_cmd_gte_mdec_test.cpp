// GTE, MDEC and movie commands run in-process through the command table: the
// GTE registers the game loop tests/guest/diag/gpu_diag_scene.c sets, the GTE
// rings (never kept: always empty), and the MDEC event ring after the movie
// player tests/guest/gpu/mdec_dma.c uploaded quantisation tables by DMA.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstring>
#include <string>
#include <vector>

#include "command_rows.h"
#include "core/cpu_state.h"
#include "core/memory.h"
#include "diag/debug_cmd.h"
#include "diag/debug_server.h"
#include "exec/dispatch.h"
#include "gpu/gpu.h"
#include "gpu/mdec.h"
#include "support/guest_fixture.h"
#include "support/guest_run.h"

namespace {

using cmd_rows::err;
using cmd_rows::Row;
using cmd_rows::run;
using cmd_rows::run_rows;

// Filled by setjmp in the GTE test and used by its vblank callback to leave the guest loop. The
// buffer is only good while the function that called setjmp is still running.
std::jmp_buf g_stop;

// The hex strings of a 32-register list of a gte_state reply.
std::string regs(const u32 *r) {
    std::string s;
    for (int i = 0; i < 32; i++) {
        char one[16];
        // The separator goes before each entry but the first, so the list has no trailing comma.
        // The longest entry is 13 characters plus the terminator, which fits the 16 bytes.
        std::snprintf(one, sizeof one, "%s\"0x%08X\"", i ? "," : "", r[i]);
        s += one;
    }
    return s;
}

TEST(GteCommands, StateListsTheContextsRegistersAndTheRingsAnswerEmpty) {
    std::string why;
    if (!guest_execution_available(&why)) GTEST_SKIP() << why;
    const std::vector<u8> rom = read_binary_file(guest_program_path("gpu_diag_scene", "rom"));
    test_machine_reset(&rom);
    gpu_set_vblank_callback([] { std::longjmp(g_stop, 1); });
    // Static storage keeps the registers well defined after the longjmp, and keeps the context
    // alive for the commands that read it through the server.
    static CPUState ctx;
    psx_cpu_state_init(&ctx);  // registers the context with the server
    // The first return is 0 and starts the guest; the first vblank then jumps back here with 1,
    // which skips the dispatch and falls through.
    if (setjmp(g_stop) == 0) psx_dispatch(&ctx, PSX_RESET_VECTOR);
    // Must go before this test returns: a later vblank would jump into a stack frame that no
    // longer exists.
    gpu_set_vblank_callback(nullptr);
    // What the guest wrote: TRX (control 5), H (control 26), VXY0 (data 0).
    ASSERT_EQ(ctx.cop2_ctrl[5], 0x1234u);
    // The expected reply below is built from ctx itself, so it would also match registers the
    // guest never wrote. These checks rule that out.
    ASSERT_EQ(ctx.cop2_ctrl[26] & 0xFFFF, 300u);
    ASSERT_EQ(ctx.cop2_data[0], 0x00050006u);
    // The ring rows also pin how arguments are echoed: offset -5 comes back as 0, while 7 is kept
    // although nothing is emitted.
    run_rows({
        {"{\"id\":1,\"cmd\":\"gte_state\"}", "{\"id\":1,\"ok\":true,\"gte_exec\":0,\"gte_ctrl\":[" +
                                                 regs(ctx.cop2_ctrl) + "],\"gte_data\":[" + regs(ctx.cop2_data) +
                                                 "]}"},
        {R"({"id":2,"cmd":"gte_ring_dump","count":9999,"newest":0,"frame":3})",
         R"({"id":2,"ok":true,"total":0,"emitted":0,"entries":[]})"},
        {R"({"id":3,"cmd":"gte_intpl_dump","offset":-5})",
         R"({"id":3,"ok":true,"total":0,"emitted":0,"offset":0,"entries":[]})"},
        {R"({"id":4,"cmd":"gte_intpl_dump","offset":7,"count":0})",
         R"({"id":4,"ok":true,"total":0,"emitted":0,"offset":7,"entries":[]})"},
        {R"({"id":5,"cmd":"gte_frame_stats","frames":100000})", R"({"id":5,"ok":true,"emitted":0,"frames":[]})"},
        {R"({"id":6,"cmd":"gte_latch_dump"})", R"({"id":6,"ok":true,"latch_total":0,"emitted":0,"entries":[]})"},
    });
    // With no context registered the same command must answer an error instead of a register list.
    debug_server_set_cpu(nullptr);
    run_rows({{"{\"id\":7,\"cmd\":\"gte_state\"}", err(7, "no cpu")}});
}

// ---- MDEC ---------------------------------------------------------------------------------

class MdecCommands : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!guest_execution_available(&why)) GTEST_SKIP() << why;
        // One job: both quantisation tables (32 words) by DMA, no output.
        constexpr u32 JOBS = 0x180000, QUANT = 0x181000;
        const std::vector<u8> rom = read_binary_file(guest_program_path("mdec_dma", "rom"));
        test_machine_reset(&rom);
        // The trace test expects its first event to carry frame 0, so the counter must not keep a
        // value from an earlier test.
        s_frame_count = 0;
        CPUState ctx;
        psx_cpu_state_init(&ctx);
        u8 *ram = memory_get_ram_ptr();
        // 128 bytes are the 32 words of the job, 64 bytes for each table. The values cycle through
        // 1 to 40, so no entry is zero.
        for (int i = 0; i < 128; i++) ram[QUANT + i] = (u8)(1 + i % 40);
        // The source address is given as the guest sees it, 0x80181000, while the host writes the
        // same bytes at offset 0x181000 of RAM.
        const u32 jobs[] = {1, 0x40000001u, 0x80000000u | QUANT, 32, 0, 0};
        std::memcpy(ram + JOBS, jobs, sizeof jobs);
        const GuestRunResult r = guest_run_from(&ctx, ctx.pc, 50'000'000);
        ASSERT_TRUE(r.finished);
        ASSERT_EQ(guest_mailbox()->status, 0u);
        total_ = mdec_debug_get_event_total();
        // The window test reads events 1 and 2 and needs them to exist.
        ASSERT_GE(total_, 4u);
    }
    // Also runs when SetUp skips or fails an assertion.
    void TearDown() override { mdec_init(); }
    u64 total_ = 0;
};

int count_of(const std::string &s, const std::string &text) {
    int n = 0;
    for (size_t at = s.find(text); at != std::string::npos; at = s.find(text, at + 1)) n++;
    return n;
}

TEST_F(MdecCommands, TraceWindowsAndClear) {
    const std::string t = std::to_string(total_);
    // The whole ring: the reset the player starts with, then the table upload.
    const std::string all = run(R"({"id":1,"cmd":"mdec_trace"})");
    EXPECT_TRUE(dbg_client::one_json_line_or_nothing(all)) << all;
    // rfind with position 0 returns 0 only if the reply begins with this text. seq_hi is
    // exclusive: it equals the total, one past the last event.
    EXPECT_EQ(all.rfind("{\"id\":1,\"ok\":true,\"total\":" + t + ",\"oldest\":0,\"seq_lo\":0,\"seq_hi\":" + t +
                            ",\"entries\":[{\"seq\":0,\"frame\":0,\"kind\":\"reset\"",
                        0),
              0u)
        << all;
    // The closing quote in the pattern keeps seq_lo and seq_hi from being counted.
    EXPECT_EQ(count_of(all, "\"seq\":"), (int)total_);
    EXPECT_EQ(dbg_client::reply_field(all, "emitted"), t);
    EXPECT_NE(all.find("\"kind\":\"dma_in_start\""), std::string::npos);
    EXPECT_NE(all.find("\"command\":\"0x40000001\""), std::string::npos);

    // Windows: a count, a string with a base, a window past the end.
    const std::string two = run(R"({"id":2,"cmd":"mdec_trace","seq_lo":"0x1","count":2})");
    EXPECT_EQ(count_of(two, "\"seq\":"), 2);
    EXPECT_NE(two.find("\"entries\":[{\"seq\":1,"), std::string::npos) << two;
    EXPECT_EQ(dbg_client::reply_field(two, "emitted"), "2");
    // Quoted hex and a bare decimal must select the same window, so the replies differ only in the
    // id digit, which is character 6.
    EXPECT_EQ(run(R"({"id":3,"cmd":"mdec_trace","seq_lo":1,"count":2})"), [&] {
        std::string s = two;
        s.replace(6, 1, "3");
        return s;
    }());
    // A start at or past the total gives an empty window, not an error. The start is echoed
    // unclamped, even above 32 bits, while seq_hi comes back as the total. After the clear, the
    // total is 0 again.
    run_rows({
        {"{\"id\":4,\"cmd\":\"mdec_trace\",\"seq_lo\":" + t + "}",
         "{\"id\":4,\"ok\":true,\"total\":" + t + ",\"oldest\":0,\"seq_lo\":" + t + ",\"seq_hi\":" + t +
             ",\"entries\":[],\"emitted\":0}"},
        {R"({"id":5,"cmd":"mdec_trace","seq_lo":"99999999999","seq_hi":"-1"})",
         "{\"id\":5,\"ok\":true,\"total\":" + t + ",\"oldest\":0,\"seq_lo\":99999999999,\"seq_hi\":" + t +
             ",\"entries\":[],\"emitted\":0}"},
        {R"({"id":6,"cmd":"mdec_trace_clear"})", R"({"id":6,"ok":true})"},
        {R"({"id":7,"cmd":"mdec_trace"})",
         R"({"id":7,"ok":true,"total":0,"oldest":0,"seq_lo":0,"seq_hi":0,"entries":[],"emitted":0})"},
    });
    const std::string state = run(R"({"id":8,"cmd":"mdec_state"})");
    EXPECT_TRUE(dbg_client::one_json_line_or_nothing(state)) << state;
    EXPECT_EQ(state.rfind(R"({"id":8,"ok":true,"command":"0x40000001","expected_halfwords":)", 0), 0u) << state;
    // Clearing the trace empties only the event ring: the last command and the 32 uploaded words
    // are still reported.
    EXPECT_EQ(dbg_client::reply_field(state, "dma_in_words"), "32");
    EXPECT_EQ(dbg_client::reply_field(state, "trace_total"), "0");
}

// The host's defaults: no automatic skip, an XA hold of 4.
TEST_F(MdecCommands, MovieStateWithoutAConfiguration) {
    // The fixture's job only uploads tables, so the decode and output counters stay 0. The x
    // delimiter is needed because the text after (null) contains a parenthesis and a quote, which
    // would end a plain raw string.
    run_rows({{R"({"id":1,"cmd":"fmv_state"})",
               R"x({"id":1,"ok":true,"config_path":"(null)","auto_skip_fmv":0,"fmv_skip_no_xa_hold":4,)x"
               R"("fmv_skip_total_table":"0x00000000","fmv_skip_movie_id":"0x00000000","mdec_decode_count":0,)"
               R"("mdec_decode_macroblocks":0,"mdec_dma_out_words":0,"xa_stream_active":0,"cd_dataready_fires":0,)"
               R"("cd_irq_delivered":0,"pad1":"0xFFFF"})"}});
}

}  // namespace
