// CPU, interrupt, timer and guest memory commands run in-process through the
// command table. The state comes from the guest program cpu_state (an
// executable run from RAM by the interpreter: interrupts, I_MASK writes, a root
// counter, DMA enables, a VRAM upload and read-back, drawing offsets every
// frame) and from the real CD-ROM controller driven through its ports. Rows
// run in order; a row's reply is exact text where the state fixes it, else the
// row names the members it checks.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "command_rows.h"
#include "core/cpu_state.h"
#include "core/dirty_ram.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "devices/cdrom.h"
#include "devices/spu.h"
#include "diag/debug_cmd.h"
#include "diag/debug_server.h"
#include "exec/dirty_ram_interp.h"
#include "exec/guest_tables.h"
#include "gpu/gpu.h"
#include "gpu/gpu_diag.h"
#include "support/disc_fixture.h"
#include "support/guest_fixture.h"
#include "support/guest_run.h"

namespace {

using cmd_rows::err;
using cmd_rows::run;

constexpr char k_none[] = "4294967295";

// A member's value text in a reply (the first member of that name).
std::string member(const std::string &reply, const std::string &key) { return dbg_client::reply_field(reply, key); }

// The text of each {...} that follows `"key":[` in a reply, split at the record
// boundaries "},{" (records hold no nested objects except arrays of words).
std::vector<std::string> records(const std::string &reply, const std::string &key) {
    std::vector<std::string> out;
    size_t at = reply.find("\"" + key + "\":[");
    if (at == std::string::npos) return out;
    at = reply.find('[', at);
    int depth = 0;
    size_t start = 0;
    for (size_t i = at + 1; i < reply.size(); i++) {
        const char c = reply[i];
        if (c == '{' && depth++ == 0) start = i;
        if (c == '}' && --depth == 0) out.push_back(reply.substr(start, i - start + 1));
        if (c == ']' && depth == 0) break;
    }
    return out;
}

// One row: the request, and either the exact reply or the members it checks.
struct Row {
    std::string request;
    std::string reply;                                         // exact (without the newline), or empty
    std::vector<std::pair<std::string, std::string>> members;  // key -> value text
};

void run_table(const std::vector<Row> &rows) {
    for (const Row &r : rows) {
        const std::string got = run(r.request);
        EXPECT_TRUE(dbg_client::one_json_value_or_nothing(got)) << r.request << "\n" << got;
        if (!r.reply.empty()) {
            EXPECT_EQ(got, r.reply + "\n") << r.request;
        }
        for (const auto &m : r.members) EXPECT_EQ(member(got, m.first), m.second) << r.request << " " << m.first;
    }
}

std::string ok(int id) { return "{\"id\":" + std::to_string(id) + ",\"ok\":true}"; }
std::string q(const char *text) { return std::string("\"") + text + "\""; }

// "imask_trace" record without its function and store pc: old, new, width
// tag, bit 7 set, bit 7 cleared, in exception.
std::string imask_fields(const std::string &rec) {
    return member(rec, "old") + " " + member(rec, "new") + " w" + member(rec, "w") + " s" + member(rec, "b7s") + " c" +
           member(rec, "b7c") + " e" + member(rec, "exc");
}
std::vector<std::string> imask_list(const std::string &reply) {
    std::vector<std::string> v;
    for (const std::string &r : records(reply, "entries")) v.push_back(imask_fields(r));
    return v;
}

std::string hex_bytes(const u8 *p, size_t n) {
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; i++) {
        std::snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

class CpuCommands : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("PSX_IDLE_SKIP");
        unsetenv("PSX_POLLHACK_VBLANK");
        reset();
    }
    void TearDown() override {
        reset();
        psx_tables_reset();
    }
    static void reset() {
        debug_server_set_cpu(nullptr);
        test_machine_reset();
        gpu_diag_reset_for_tests(0);
        s_frame_count = 0;
    }

    // Loads cpu_state into RAM as the loader of a game's executable does (the
    // payload after the 2,048-byte header at its text address) and runs it to
    // its end.
    void run_guest() {
        std::string why;
        if (!guest_execution_available(&why)) GTEST_SKIP() << "guest execution unavailable: " << why;
        const std::vector<u8> file = read_binary_file(guest_program_path("cpu_state", "exe"));
        ASSERT_GT(file.size(), 2048u);
        std::memcpy(&entry, file.data() + 0x10, 4);
        std::memcpy(&text_addr, file.data() + 0x18, 4);
        payload.assign(file.begin() + 2048, file.end());
        std::memcpy(memory_get_ram_ptr() + (text_addr & 0x1FFFFFu), payload.data(), payload.size());
        psx_cpu_state_init(&ctx);  // registers it with the debug server
        const GuestRunResult r = guest_run_from(&ctx, entry, 20'000'000);
        ASSERT_TRUE(r.finished) << "the guest did not reach its end";
        ASSERT_EQ(guest_mailbox()->status, 0u);
    }

    u32 entry = 0, text_addr = 0;
    std::vector<u8> payload;
    CPUState ctx{};
};

// ---- the table ------------------------------------------------------------------------

TEST_F(CpuCommands, CpuAndMemoryRowsOverTheGuestsState) {
    run_guest();
    if (IsSkipped() || HasFatalFailure()) return;
    const GuestMailbox *box = guest_mailbox();
    char text_hex[16];
    std::snprintf(text_hex, sizeof text_hex, "0x%08X", text_addr);
    const u8 *code = payload.data();
    u32 w0, w1;
    std::memcpy(&w0, code, 4);
    std::memcpy(&w1, code + 4, 4);
    char words[64];
    std::snprintf(words, sizeof words, "[\"0x%08X\",\"0x%08X\"]", w0, w1);

    run_table({
        // Interrupt controller, SR and DMA enables as the guest left them.
        {R"({"cmd":"irq_state","id":1})",
         "",
         {{"i_mask", q("0x000000C1")},
          {"cop0_sr", q("0x00000401")},
          {"IEc", "1"},
          {"IM2", "1"},
          {"BEV", "0"},
          {"dpcr", q("0x0F654321")},
          {"dicr", q("0x00800000")}}},
        // The guest's four word stores to I_MASK.
        {R"({"cmd":"imask_trace","id":2})",
         "",
         {{"bit7_sets", "2"}, {"bit7_clears", "1"}, {"total", "4"}, {"count", "4"}}},
        // Memory: the executable's first two words as loaded, in words and bytes.
        {std::string(R"({"cmd":"mem_words","id":3,"count":2,"addr":")") + text_hex + "\"}",
         std::string("{\"id\":3,\"ok\":true,\"addr\":\"") + text_hex + "\",\"words\":" + words + "}",
         {}},
        {std::string(R"({"cmd":"read_ram","id":4,"len":8,"addr":")") + text_hex + "\"}",
         std::string("{\"id\":4,\"ok\":true,\"addr\":\"") + text_hex + "\",\"len\":8,\"hex\":\"" +
             hex_bytes(code, 8) + "\"}",
         {}},
        {std::string(R"({"cmd":"dump_ram","id":5,"addr":")") + text_hex + "\"}",
         std::string("{\"id\":5,\"ok\":true,\"addr\":\"") + text_hex + "\",\"len\":1,\"hex\":\"" + hex_bytes(code, 1) +
             "\"}",
         {}},
        // Drawing offsets of the last complete frame (16 and -8), no poll aid.
        {R"({"cmd":"vblank_rate","id":6})",
         "",
         {{"pollhack_raise", "0"},
          {"doff_min", "-8"},
          {"doff_max", "16"},
          {"doff_cnt", "2"}}},
        {R"({"cmd":"get_registers","id":9})",
         "",
         {{"frame", "0"}, {"cop0_sr", q("0x00000401")}, {"i_mask", q("0x000000C1")}, {"gpr", "[\"0x00000000\""}}},
        // A byte store to I_MASK through the memory map clears bit 7: recorded as
        // an 8-bit write.
        {R"({"cmd":"write_ram","id":10,"addr":"0x1F801074","val":"0x141"})", ok(10), {}},
        {R"({"cmd":"imask_trace","id":11,"count":1})",
         "",
         {{"bit7_sets", "2"}, {"bit7_clears", "2"}, {"total", "5"}, {"count", "1"}}},
    });

    // The records themselves, oldest first, and the window and filter arguments.
    const std::vector<std::string> all = {
        "\"0x000\" \"0x041\" w32 s0 c0 e0", "\"0x041\" \"0x0C1\" w32 s1 c0 e0", "\"0x0C1\" \"0x041\" w32 s0 c1 e0",
        "\"0x041\" \"0x0C1\" w32 s1 c0 e0", "\"0x0C1\" \"0x041\" w8 s0 c1 e0"};
    struct Window {
        const char *request;
        std::vector<std::string> shown;
    } windows[] = {
        {R"({"cmd":"imask_trace"})", all},
        {R"({"cmd":"imask_trace","count":2})", {all[3], all[4]}},
        {R"({"cmd":"imask_trace","count":0})", {all[4]}},
        {R"({"cmd":"imask_trace","count":-7})", {all[4]}},
        {R"({"cmd":"imask_trace","count":5000})", all},
        {R"({"cmd":"imask_trace","only_b7c":1})", {all[2], all[4]}},
        {R"({"cmd":"imask_trace","count":2,"only_b7c":1})", {all[4]}},
    };
    for (const Window &w : windows) {
        const std::string got = run(w.request);
        EXPECT_TRUE(dbg_client::one_json_value_or_nothing(got)) << got;
        EXPECT_EQ(imask_list(got), w.shown) << w.request;
        if (w.shown.size() > 1) {
            EXPECT_NE(got.find("}\n,\n{"), std::string::npos) << "records and commas are pieces of their own";
        }
    }

    // Each source's horizon under the guest's mask (vblank and root counter 2),
    // then with I_MASK cleared by two byte stores: no source has an event.
    std::string got = run("cycles_to_next_event");
    EXPECT_EQ(member(got, "i_mask"), q("0x00000041"));
    const unsigned long long next = std::stoull(member(got, "cycles_to_next_event"));
    const unsigned long long timers = std::stoull(member(got, "timers"));
    EXPECT_LE(next, 564480u) << "the vblank is enabled";
    EXPECT_LE(next, timers);
    EXPECT_NE(member(got, "timers"), k_none) << "counter 2 interrupts at its target";
    for (const char *k : {"cdrom", "dma", "sio"}) EXPECT_EQ(member(got, k), k_none) << k;
    run_table({
        {R"({"cmd":"write_ram","addr":"0x1F801074","val":"0"})", ok(0), {}},
        {R"({"cmd":"write_ram","addr":"0x1F801075","val":"0"})", ok(0), {}},
        {"cycles_to_next_event",
         "",
         {{"i_mask", q("0x00000000")},
          {"cycles_to_next_event", k_none},
          {"timers", k_none},
          {"cdrom", k_none},
          {"dma", k_none},
          {"sio", k_none}}},
    });

    // Root counters: counter 2 at the guest's target and mode (the status bits
    // above bit 9 move with time).
    got = run("timers_state");
    EXPECT_TRUE(dbg_client::one_json_value_or_nothing(got)) << got;
    const std::vector<std::string> ch = records(got, "timers");
    ASSERT_EQ(ch.size(), 3u) << got;
    for (int i = 0; i < 3; i++) EXPECT_EQ(member(ch[(size_t)i], "ch"), std::to_string(i));
    EXPECT_EQ(member(ch[2], "target"), "4096");
    EXPECT_EQ(std::strtoul(member(ch[2], "mode").c_str() + 1, nullptr, 16) & 0x3FFu, 0x258u) << ch[2];

    // The guest's vblanks (it may not have counted the last one delivered yet);
    // every one delivered was raised by the schedule.
    got = run("vblank_rate");
    const unsigned long long delivered = std::stoull(member(got, "delivered"));
    EXPECT_GE(delivered, box->values[0]);
    EXPECT_LE(delivered, box->values[0] + 1ull);
    EXPECT_GE(std::stoull(member(got, "cycle_paced_raise")), delivered);

    // The upload and the read-back of the 2 x 2 image at (16, 32), each the
    // only one of its history.
    for (const char *cmd : {"a0_history", "c0_history"}) {
        got = run(cmd);
        EXPECT_TRUE(dbg_client::one_json_value_or_nothing(got)) << got;
        EXPECT_EQ(member(got, "count"), "1") << cmd;
        const std::vector<std::string> recs = records(got, cmd[0] == 'a' ? "uploads" : "reads");
        ASSERT_EQ(recs.size(), 1u) << got;
        const std::vector<std::pair<std::string, std::string>> want = {
            {"i", "0"}, {"x", "16"}, {"y", "32"}, {"w", "2"}, {"h", "2"}, {"fw0", q("0x03E0001F")},
            {"fw1", q("0x7FFF7C00")}, {cmd[0] == 'a' ? "words" : "reads", "2"}};
        for (const auto &m : want) EXPECT_EQ(member(recs[0], m.first), m.second) << cmd << " " << m.first;
    }
    got = run("a0_history");
    const size_t stk = got.find("\"stk\":[");
    ASSERT_NE(stk, std::string::npos);
    EXPECT_EQ(got.find(']', stk) - stk - 7, 10u * 13u - 1u) << "ten stack words";

    // Registers: 32 words, r0 first, and what the context holds.
    got = run("get_registers");
    const size_t gpr = got.find("\"gpr\":[");
    ASSERT_NE(gpr, std::string::npos);
    EXPECT_EQ(got.find(']', gpr) - gpr - 7, 32u * 13u - 1u) << "32 quoted words and their commas";
    char pc[24];
    std::snprintf(pc, sizeof pc, "\"0x%08X\"", ctx.pc);
    EXPECT_EQ(member(got, "pc"), pc);
    // The read-back the guest made itself agrees with the history.
    EXPECT_EQ(box->values[1], 0x03E0001Fu);
    EXPECT_EQ(box->values[2], 0x7FFF7C00u);
}

// ---- clamps and errors ----------------------------------------------------------------

TEST_F(CpuCommands, LengthsAreClampedAndMissingArgumentsRefused) {
    u8 *ram = memory_get_ram_ptr();
    for (u32 i = 0; i < PSX_RAM_SIZE; i++) ram[i] = (u8)(i * 13 + (i >> 11));
    // The whole of RAM at most, from its first byte: 4,194,304 hex digits.
    const std::string whole = run(R"({"cmd":"read_ram","addr":"0x80000000","len":3000000})");
    const std::string head = "{\"id\":0,\"ok\":true,\"addr\":\"0x80000000\",\"len\":2097152,\"hex\":\"";
    ASSERT_EQ(whole.size(), head.size() + 2 * (size_t)PSX_RAM_SIZE + 3);
    EXPECT_EQ(whole.substr(0, head.size()), head);
    EXPECT_EQ(whole.substr(head.size(), 2 * (size_t)PSX_RAM_SIZE), hex_bytes(ram, PSX_RAM_SIZE));
    EXPECT_EQ(whole.substr(whole.size() - 3), "\"}\n");
    EXPECT_TRUE(dbg_client::one_json_value_or_nothing(whole));

    // 256 words at most: the last one read is at addr + 1,020.
    const std::string many = run(R"({"cmd":"mem_words","addr":"0x80001000","count":1000})");
    EXPECT_TRUE(dbg_client::one_json_value_or_nothing(many));
    const std::vector<std::string> wrow = [&] {
        std::vector<std::string> v;
        for (size_t at = many.find("\"0x", many.find("\"words\"")); at != std::string::npos;
             at = many.find("\"0x", at + 1))
            v.push_back(many.substr(at + 1, 10));
        return v;
    }();
    ASSERT_EQ(wrow.size(), 256u);
    u32 last;
    std::memcpy(&last, ram + 0x1000 + 1020, 4);
    char last_hex[16];
    std::snprintf(last_hex, sizeof last_hex, "0x%08X", last);
    EXPECT_EQ(wrow.back(), last_hex);

    const std::string b0 = hex_bytes(ram + 0x10, 1);
    u32 word;
    std::memcpy(&word, ram + 0x10, 4);
    char one_word[64];
    std::snprintf(one_word, sizeof one_word, "{\"id\":0,\"ok\":true,\"addr\":\"0x00000010\",\"words\":[\"0x%08X\"]}",
                  word);
    cmd_rows::run_rows({
        // len and count of 0 or less read one byte, one word.
        {R"({"cmd":"read_ram","addr":"0x10","len":0})",
         "{\"id\":0,\"ok\":true,\"addr\":\"0x00000010\",\"len\":1,\"hex\":\"" + b0 + "\"}"},
        {R"({"cmd":"read_ram","addr":"10","len":-4})",
         "{\"id\":0,\"ok\":true,\"addr\":\"0x00000010\",\"len\":1,\"hex\":\"" + b0 + "\"}"},
        {R"({"cmd":"mem_words","addr":"0X10","count":0})", one_word},
        {R"({"cmd":"mem_words","addr":16,"count":-1})", one_word},  // bare 16 arrives as 0x10
        // KSEG2 reads 0, the expansion region all ones; neither is an error.
        {R"({"cmd":"read_ram","addr":"0xFFFF0000","len":2})",
         R"({"id":0,"ok":true,"addr":"0xFFFF0000","len":2,"hex":"0000"})"},
        {R"({"cmd":"mem_words","addr":"0x1F000000","count":1})",
         R"({"id":0,"ok":true,"addr":"0x1F000000","words":["0xFFFFFFFF"]})"},
        // Missing or not hex at all: refused before anything is read or stored.
        {R"({"cmd":"read_ram","id":1})", err(1, "missing addr")},
        {R"({"cmd":"dump_ram","id":2,"addr":"zz"})", err(2, "addr: not a number")},
        {R"({"cmd":"read_ram","id":3,"addr":""})", err(3, "addr: not a number")},
        {R"({"cmd":"read_ram","id":3,"addr":"0x1FFFFFFFF"})", err(3, "addr: not a number")},
        {R"({"cmd":"read_ram","id":3,"addr":18446744073709551616})", err(3, "addr: not a number")},
        {R"({"cmd":"mem_words","id":4,"count":3})", err(4, "missing addr")},
        {R"({"cmd":"write_ram","id":5,"val":"1"})", err(5, "missing addr")},
        {R"({"cmd":"write_ram","id":6,"addr":"0x10"})", err(6, "missing val")},
        {R"({"cmd":"write_ram","id":7,"addr":"0x10","val":"-"})", err(7, "missing val")},
        // No CPU registered: no registers; the SR and its flags read 0.
        {R"({"cmd":"get_registers","id":8})", err(8, "no cpu")},
        {R"({"cmd":"irq_state","id":9})",
         R"({"id":9,"ok":true,"i_stat":"0x00000000","i_mask":"0x00000000","pending":"0x00000000",)"
         R"("cop0_sr":"0x00000000","IEc":0,"IM2":0,"BEV":0,"dpcr":"0x07654321","dicr":"0x00000000"})"},
        // Nothing recorded yet.
        {R"({"cmd":"imask_trace","id":10})",
         "{\"id\":10,\"ok\":true,\"bit7_sets\":0,\"bit7_clears\":0,\"total\":0,\"count\":0,\"entries\":[\n]}"},
        {"a0_history", R"({"id":0,"ok":true,"count":0,"uploads":[]})"},
        {"c0_history", R"({"id":0,"ok":true,"count":0,"reads":[]})"},
    });
    EXPECT_EQ(ram[0x10], (u8)(0x10 * 13)) << "the refused stores wrote nothing";
}

// ---- stores into code, and the switches ------------------------------------------------

// The game's text registered as the loader does; a store into code the guest
// has executed makes that code be interpreted from then on.
TEST_F(CpuCommands, WriteIntoExecutedCodeMarksItsPageChanged) {
    run_guest();
    if (IsSkipped() || HasFatalFailure()) return;
    std::vector<u8> image = payload;
    const u32 text = text_addr & 0x1FFFFFu;
    dirty_ram_register_text_image(text, image.data(), (u32)image.size());
    const u32 phys = entry & 0x1FFFFFu, page = phys >> 12;
    ASSERT_TRUE((g_dirty_ram_exec_page_bitmap[page >> 5] >> (page & 31)) & 1u) << "the guest ran code there";
    ASSERT_EQ(dirty_ram_text_native_ok(phys), 1);
    const u8 old = memory_get_ram_ptr()[phys];
    char req[96], hex[8];
    std::snprintf(req, sizeof req, R"({"cmd":"write_ram","id":4,"addr":"0x%08X","val":"0x%02X"})",
                  entry, old ^ 0xA5u);
    std::snprintf(hex, sizeof hex, "%02x", old ^ 0xA5u);
    EXPECT_EQ(run(req), ok(4) + "\n");
    EXPECT_TRUE((dirty_ram_text_modified_bitmap_word((int)(page >> 5)) >> (page & 31)) & 1u);
    EXPECT_EQ(dirty_ram_text_native_ok(phys), 0) << "the changed code is interpreted";
    EXPECT_FALSE((g_dirty_ram_exec_page_bitmap[page >> 5] >> (page & 31)) & 1u) << "its executed marks are dropped";
    std::snprintf(req, sizeof req, R"({"cmd":"read_ram","addr":"0x%08X"})", entry);
    EXPECT_EQ(member(run(req), "hex"), std::string("\"") + hex + "\"");
    dirty_ram_reset_for_tests();  // the image goes out of scope
}

// Kernel bodies: one equal to its ROM copy, one not; a guest store into the
// blessed one takes its bless back.
TEST_F(CpuCommands, KernelBlessCountsFollowDispatchesAndStores) {
    static const PsxKernelBodyRow k_rows[] = {{0x600, 0x600, 0x620}, {0x700, 0x700, 0x710}};
    PsxGuestTables t = g_psx_tables;
    t.kernel = k_rows;
    t.kernel_count = 2;
    psx_tables_install(t);
    const char zero[] =
        R"({"id":0,"ok":true,"entries":2,"clean":0,"mismatch":0,"native_hits":0,"verifies":0,"invalidations":0})";
    cmd_rows::run_rows({
        {"kernel_bless", zero},
        {R"({"cmd":"write_ram","addr":"0x80000704","val":"0x12"})", ok(0)},
    });
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x600), 1);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x600), 1);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x700), 0);
    cmd_rows::run_rows({
        {"kernel_bless",
         R"({"id":0,"ok":true,"entries":2,"clean":1,"mismatch":1,"native_hits":2,"verifies":2,"invalidations":0})"},
        {R"({"cmd":"write_ram","addr":"0xA0000610","val":"7"})", ok(0)},
        {"kernel_bless",
         R"({"id":0,"ok":true,"entries":2,"clean":0,"mismatch":1,"native_hits":2,"verifies":2,"invalidations":1})"},
    });
}

TEST_F(CpuCommands, IdleSkipSwitchesOnlyForZeroOrOne) {
    auto state = [](int id, int on) {
        return "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"enabled\":" + std::to_string(on) +
               ",\"skips\":0,\"cycles_skipped\":0,\"last_pc\":\"0x00000000\",\"last_quantum\":0}";
    };
    cmd_rows::run_rows({
        {R"({"cmd":"idle_skip","id":1})", state(1, 0)},
        {R"({"cmd":"idle_skip","id":2,"enable":1})", state(2, 1)},
        {R"({"cmd":"idle_skip","id":3,"enable":2})", state(3, 1)},
        {R"({"cmd":"idle_skip","id":4,"enable":-1})", state(4, 1)},
        {R"({"cmd":"idle_skip","id":5,"enable":"0"})", state(5, 0)},
    });
    EXPECT_EQ(g_idle_skip_enabled, 0);
}

// ---- I/O reads have their side effects ---------------------------------------------------

constexpr u32 CD0 = 0x1F801800, CD1 = 0x1F801801, CD2 = 0x1F801802, CD3 = 0x1F801803;
constexpr u32 DATA_LBA = 20;
u8 data_byte(u32 j) { return (u8)(j * 7 + 3); }

u8 cd_irq_type() {
    psx_write_byte(CD0, 1);
    return (u8)(psx_read_byte(CD3) & 7);
}

// Waits (bounded) for the controller's interrupt of the given type, takes its
// response and acknowledges it.
bool cd_answer(u8 type) {
    for (int i = 0; i < 2000 && cd_irq_type() != type; i++) psx_advance_cycles(5000);
    if (cd_irq_type() != type) return false;
    psx_write_byte(CD0, 0);
    while (psx_read_byte(CD0) & 0x20) psx_read_byte(CD1);
    psx_write_byte(CD0, 1);
    psx_write_byte(CD3, 0x1F);
    i_stat &= ~(1u << PSX_IRQ_CDROM);
    return true;
}

void cd_command(u8 cmd, const std::vector<u8> &params = {}) {
    psx_write_byte(CD0, 0);
    for (u8 p : params) psx_write_byte(CD2, p);
    psx_write_byte(CD1, cmd);
}

TEST_F(CpuCommands, ReadOfTheCdromDataPortConsumesItsByte) {
    spu_init();
    std::vector<u8> image = iso_blank_image(DATA_LBA + 2);
    iso_put_pvd(image, "CPUCMD", 18, 2048);
    for (u32 j = 0; j < 2048; j++) image[DATA_LBA * 2048 + j] = data_byte(j);
    const std::string path = test_scratch_dir() + "/data.iso";
    write_bytes(path, image);
    cdrom_init(path.c_str());
    cd_command(0x0A);  // Init
    ASSERT_TRUE(cd_answer(3));
    ASSERT_TRUE(cd_answer(2));
    cd_command(0x0E, {0x00});  // SetMode: user data only
    ASSERT_TRUE(cd_answer(3));
    cd_command(0x02, {0x00, 0x02, 0x20});  // SetLoc 00:02:20 = LBA 20
    ASSERT_TRUE(cd_answer(3));
    cd_command(0x06);  // ReadN
    ASSERT_TRUE(cd_answer(3));
    ASSERT_TRUE(cd_answer(1)) << "no sector";
    psx_write_byte(CD0, 0);
    psx_write_byte(CD3, 0x80);  // want data
    char b0[8], b1[8];
    std::snprintf(b0, sizeof b0, "\"%02x\"", data_byte(0));
    std::snprintf(b1, sizeof b1, "\"%02x\"", data_byte(1));
    EXPECT_EQ(member(run(R"({"cmd":"read_ram","addr":"0x1F801802"})"), "hex"), b0);
    EXPECT_EQ(member(run(R"({"cmd":"read_ram","addr":"0xBF801802"})"), "hex"), b1);
    EXPECT_EQ(psx_read_byte(CD2), data_byte(2)) << "the guest's next read gets the byte after them";
}

}  // namespace
