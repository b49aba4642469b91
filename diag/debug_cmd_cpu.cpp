// CPU, interrupt, timer and guest memory commands: the registered CPU context,
// the interrupt controller with its I_MASK write trace, vblank pacing, the root
// counters, each device's distance to its next interrupt, reads and byte
// stores of guest memory, the kernel-body bless counts, the idle-loop skip, and
// the GPU's CPU-to-VRAM and VRAM-to-CPU transfer histories.
//
// Emulation thread, inside a poll, between guest instructions. Memory is read
// and written through the guest accessors of the memory map, so an I/O address
// brings the devices up to date and acts on them exactly as a guest access
// would (a read of the CD-ROM data port consumes its byte; a store into code
// marks it changed). Nothing else here changes the machine, except the
// idle-skip switch on request.
#include <cstdio>
#include <cstdlib>

#include "core/cpu_state.h"
#include "core/dirty_ram.h"
#include "core/dma.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/timers.h"
#include "devices/cdrom.h"
#include "devices/sio.h"
#include "diag/debug_cmd.h"
#include "diag/debug_server.h"
#include "diag/json_writer.h"
#include "gpu/gpu.h"
#include "gpu/gpu_diag.h"

// Answers queries about the running machine by reading its globals or calling the owning module's
// getters, then formatting one JSON reply. Short replies go straight through
// debug_server_send_fmt, while longer ones are gathered in a stack or heap buffer and sent with an
// explicit length. The I_MASK trace is the exception and goes out piece by piece. Memory commands
// parse and check their arguments before the first guest access, since an access can have side
// effects that cannot be taken back.
static constexpr int k_read_ram_max = (int)PSX_RAM_SIZE;
static constexpr int k_mem_words_max = 256;
// An upload entry is begun only while the text is shorter than the stop value, which leaves 500
// bytes for that last entry and the closing brackets.
static constexpr size_t k_a0_text = 65536, k_a0_stop = 65036;
// The same scheme for the shorter read entries, with 300 bytes kept back.
static constexpr size_t k_c0_text = 8192, k_c0_stop = 7892;

// Without a registered CPU this gives 0, so cmd_irq_state can still report the interrupt
// controller, with the status bits shown as clear.
static u32 cpu_sr() { return debug_cpu_ptr ? debug_cpu_ptr->cop0[PSX_COP0_SR] : 0; }

// ---- interrupts and timing ------------------------------------------------------------

void cmd_irq_state(int id, const char *) {
    // Read once, so that the full value and the three bits taken from it in the reply agree.
    const u32 sr = cpu_sr();
    // "pending" holds the requests that are both raised and enabled: a status of 0x05 with a mask
    // of 0x04 gives 0x04. The single bits come from positions 0, 10 and 22 of the status register,
    // so 0x00400401 shows IEc, IM2 and BEV all as 1.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pending\":\"0x%08X\","
                          "\"cop0_sr\":\"0x%08X\",\"IEc\":%u,\"IM2\":%u,\"BEV\":%u,\"dpcr\":\"0x%08X\","
                          "\"dicr\":\"0x%08X\"}",
                          id, i_stat, i_mask, i_stat & i_mask, sr, sr & 1u, (sr >> 10) & 1u, (sr >> 22) & 1u,
                          dma_get_dpcr(), dma_get_dicr());
}

// The last `count` writes to I_MASK, oldest first; the header, each record and
// each separating comma go out as pieces of their own.
void cmd_imask_trace(int id, const char *line) {
    const int want = json_get_int(line, "count", 64);
    const int only_b7c = json_get_int(line, "only_b7c", 0);
    // next is the slot the coming write will use, so the most recent record sits just before it.
    u32 next = 0;
    u64 total = 0;
    const ImaskTraceRecord *ring = memory_get_imask_trace(&next, &total);
    u64 n = 0;
    if (ring && total) {
        // A count of zero or less becomes 1; the limits below then cut it to the writes recorded
        // and to the ring size. With no ring or no writes n stays 0 and the array is empty.
        n = want <= 0 ? 1 : (u64)want;
        if (n > total) n = total;
        if (n > PSX_IMASK_TRACE_SIZE) n = PSX_IMASK_TRACE_SIZE;
    }
    // "count" is the number of records examined. With only_b7c set, fewer entries may follow, so a
    // reader must not rely on it as the array length.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"bit7_sets\":%llu,\"bit7_clears\":%llu,\"total\":%llu,"
                          "\"count\":%llu,\"entries\":[",
                          id, (unsigned long long)memory_get_imask_bit7_set_count(),
                          (unsigned long long)memory_get_imask_bit7_clear_count(), (unsigned long long)total,
                          (unsigned long long)n);
    // The ring size is added before n is taken away so that the unsigned result cannot go below
    // zero. In a ring of 8 with next at 2 and n at 3, first is 7, and the loop visits 7, 0 and 1.
    const u32 first = (u32)((next + PSX_IMASK_TRACE_SIZE - n) % PSX_IMASK_TRACE_SIZE);
    // Set once an entry has gone out. Testing k instead would put a comma before the first entry
    // whenever the filter skipped record 0.
    bool any = false;
    for (u64 k = 0; k < n; k++) {
        const ImaskTraceRecord &r = ring[(first + k) % PSX_IMASK_TRACE_SIZE];
        if (only_b7c && !r.bit7_cleared) continue;
        if (any) debug_server_send_line(",");
        any = true;
        debug_server_send_fmt("{\"old\":\"0x%03X\",\"new\":\"0x%03X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"w\":%u,"
                              "\"b7s\":%u,\"b7c\":%u,\"exc\":%u}",
                              r.old_mask, r.new_mask, r.func_addr, r.store_pc, r.width, r.bit7_set, r.bit7_cleared,
                              r.in_exception);
    }
    debug_server_send_line("]}");
}

// Prints the counters as they stand and resets none of them, so a rate comes from the difference
// between two calls.
void cmd_vblank_rate(int id, const char *) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"cycle_paced_raise\":%llu,\"delivered\":%llu,"
                          "\"pollhack_raise\":%llu,\"doff_min\":%d,\"doff_max\":%d,\"doff_cnt\":%u}",
                          id, (unsigned long long)g_vblank_raise_count, (unsigned long long)g_vblank_deliver_count,
                          (unsigned long long)g_pollhack_vblank_count, g_doff_min_last, g_doff_max_last,
                          g_doff_cnt_last);
}

// Each source's distance to its next interrupt whose line I_MASK enables.
void cmd_cycles_to_next_event(int id, const char *) {
    // One copy of the mask serves the four per-device queries and the reply. cycles_to_next_event
    // takes no mask from here and works out its own answer.
    const u32 m = i_mask;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\","
                          "\"cycles_to_next_event\":%u,\"timers\":%u,\"cdrom\":%u,\"dma\":%u,\"sio\":%u}",
                          id, i_stat, m, cycles_to_next_event(), timers_cycles_to_irq(m), cdrom_cycles_to_irq(m),
                          dma_cycles_to_irq(m), sio_cycles_to_irq(m));
}

void cmd_timers_state(int id, const char *) {
    u16 counts[3], targets[3];
    u32 modes[3], lines[3], fracs[3];
    // Fills the five arrays in one call, each indexed by timer number 0 to 2.
    timers_get_snapshot(counts, modes, targets, lines, fracs);
    // Even with the widest values a timer's entry takes about 100 characters, so three of them and
    // the header fit.
    char buf[512];
    JsonOut o;
    json_init(&o, buf, sizeof buf);
    json_rawf(&o, "{\"id\":%d,\"ok\":true,\"timers\":[", id);
    for (int ch = 0; ch < 3; ch++)
        json_rawf(&o, "%s{\"ch\":%d,\"counter\":%u,\"mode\":\"0x%04X\",\"target\":%u,\"irq_line\":%u,\"frac\":%u}",
                  ch ? "," : "", ch, counts[ch], modes[ch], targets[ch], lines[ch], fracs[ch]);
    json_rawf(&o, "]}");
    debug_server_send_bytes(buf, o.len);
}

// ---- the CPU ---------------------------------------------------------------------------

void cmd_get_registers(int id, const char *) {
    const CPUState *c = debug_cpu_ptr;
    // Unlike cmd_irq_state this fails without a CPU, since nearly all of the reply would come from
    // the missing context.
    if (!c) return debug_reply_error(id, "no cpu");
    char buf[4096];
    JsonOut o;
    json_init(&o, buf, sizeof buf);
    json_rawf(&o, "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"gpr\":[", id, (unsigned long long)s_frame_count);
    for (int i = 0; i < 32; i++) json_rawf(&o, "%s\"0x%08X\"", i ? "," : "", c->gpr[i]);
    json_rawf(&o,
              "],\"hi\":\"0x%08X\",\"lo\":\"0x%08X\",\"cop0_sr\":\"0x%08X\",\"cop0_cause\":\"0x%08X\","
              "\"cop0_epc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pc\":\"0x%08X\"}",
              c->hi, c->lo, c->cop0[PSX_COP0_SR], c->cop0[PSX_COP0_CAUSE], c->cop0[PSX_COP0_EPC], i_stat, i_mask,
              c->pc);
    // Sends exactly the length the writer has counted, so the transfer does not depend on a
    // terminator.
    debug_server_send_bytes(buf, o.len);
}

// ---- guest memory ----------------------------------------------------------------------

// A count argument: def when absent, at least 1, at most max.
static int clamped_count(const char *line, const char *key, int def, int max) {
    // An explicit 0 or a negative number gives 1, not the default: a "count" of 0 for
    // cmd_mem_words reads one word, and 300 reads 256.
    const int v = json_get_int(line, key, def);
    return v <= 0 ? 1 : v > max ? max : v;
}

// Bytes through the guest's byte reads at addr, addr + 1, ... (wrapping at
// 4 GiB), as lower-case hex digits.
void cmd_read_ram(int id, const char *line) {
    u32 addr = 0;
    // Only a negative result is answered here, as a missing argument. Zero also stops the command
    // but adds no reply of its own; cmd_write_ram and cmd_mem_words follow the same pattern.
    if (const int got = debug_arg_addr(id, line, "addr", &addr); got <= 0) {
        if (got < 0) debug_reply_error(id, "missing addr");
        return;
    }
    const int len = clamped_count(line, "len", 1, k_read_ram_max);
    static const char k_hex[] = "0123456789abcdef";
    // Two digits per byte plus 256 for the header and the two closing characters: 16 bytes need
    // 288. The heap is used because len may be as large as the whole of RAM.
    const size_t cap = 2 * (size_t)len + 256;
    char *buf = static_cast<char *>(std::malloc(cap));
    if (!buf) return debug_reply_error(id, "alloc failed");
    // The header is far shorter than 256 characters even with the widest numbers, so n is its true
    // length and the digits start right after it, over the terminator.
    int n = std::snprintf(buf, 256, "{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"", id, addr, len);
    char *p = buf + n;
    for (int i = 0; i < len; i++) {
        // The mask keeps both halves below 16, the size of the digit table. Each address is read
        // exactly once and in ascending order, which matters where a read changes a device.
        const u32 b = psx_read_byte(addr + (u32)i) & 0xFFu;
        *p++ = k_hex[b >> 4];
        *p++ = k_hex[b & 15];
    }
    *p++ = '"';
    *p++ = '}';
    // The text has no terminator at this point, so its length is given by the pointer difference.
    debug_server_send_bytes(buf, (size_t)(p - buf));
    std::free(buf);
}

// One guest byte store, on the guest's own store path.
void cmd_write_ram(int id, const char *line) {
    u32 addr = 0, val = 0;
    if (const int got = debug_arg_addr(id, line, "addr", &addr); got <= 0) {
        if (got < 0) debug_reply_error(id, "missing addr");
        return;
    }
    // Both arguments have to be present before anything is stored, so a rejected request leaves
    // memory unchanged.
    if (!json_get_addr(line, "val", &val)) return debug_reply_error(id, "missing val");
    // Only the low byte is stored: a value of 0x1FF writes 0xFF. Wider data needs one command per
    // byte.
    psx_write_byte(addr, val & 0xFFu);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

// Reads whole words through the guest's word access, four bytes apart. The address is passed on as
// given, without being aligned here.
void cmd_mem_words(int id, const char *line) {
    u32 addr = 0;
    if (const int got = debug_arg_addr(id, line, "addr", &addr); got <= 0) {
        if (got < 0) debug_reply_error(id, "missing addr");
        return;
    }
    const int count = clamped_count(line, "count", 16, k_mem_words_max);
    // A word takes at most 13 characters with its quotes and comma, so 256 of them fill less than
    // half of these 8448 bytes.
    char buf[(k_mem_words_max + 8) * 32];
    JsonOut o;
    json_init(&o, buf, sizeof buf);
    json_rawf(&o, "{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"words\":[", id, addr);
    // The address arithmetic is unsigned and wraps: the word after 0xFFFFFFFC is read from 0.
    for (int i = 0; i < count; i++) json_rawf(&o, "%s\"0x%08X\"", i ? "," : "", psx_read_word(addr + 4u * (u32)i));
    json_rawf(&o, "]}");
    debug_server_send_bytes(buf, o.len);
}

// ---- machine-core features -------------------------------------------------------------

void cmd_kernel_bless(int id, const char *) {
    KernelBlessStats s;
    // The structure is not initialised here, so this call has to fill the fields printed below.
    psx_kernel_bless_stats(&s);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"entries\":%llu,\"clean\":%llu,\"mismatch\":%llu,"
                          "\"native_hits\":%llu,\"verifies\":%llu,\"invalidations\":%llu}",
                          id, (unsigned long long)s.total, (unsigned long long)s.verified,
                          (unsigned long long)s.mismatched, (unsigned long long)s.native_hits,
                          (unsigned long long)s.verifies, (unsigned long long)s.invalidations);
}

// "enable" 0 or 1 switches the skip; any other value only asks.
void cmd_idle_skip(int id, const char *line) {
    const int enable = json_get_int(line, "enable", -1);
    if (enable == 0 || enable == 1) g_idle_skip_enabled = enable;
    // "enabled" comes from psx_idle_skip_is_enabled and not from the value just stored, so it
    // tells what the core itself answers after the change.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"skips\":%llu,\"cycles_skipped\":%llu,"
                          "\"last_pc\":\"0x%08X\",\"last_quantum\":%u}",
                          id, psx_idle_skip_is_enabled(), (unsigned long long)g_idle_skip_count,
                          (unsigned long long)g_idle_skip_cycles, g_idle_skip_last_pc, g_idle_skip_last_quantum);
}

// ---- GPU transfer histories ------------------------------------------------------------

void cmd_a0_history(int id, const char *) {
    char *buf = static_cast<char *>(std::malloc(k_a0_text));
    if (!buf) return debug_reply_error(id, "OOM");
    JsonOut o;
    json_init(&o, buf, k_a0_text);
    // "count" is what the GPU reports as recorded. The array can be shorter when the text limit
    // ends the loop, so a reader should go by the array.
    const int count = gpu_get_a0_count();
    json_rawf(&o, "{\"id\":%d,\"ok\":true,\"count\":%d,\"uploads\":[", id, count);
    for (int i = 0; i < count && o.len < k_a0_stop; i++) {
        // Declared inside the loop and zeroed, so a value that a getter leaves alone prints as 0
        // and not as the previous entry's.
        int x = 0, y = 0, w = 0, h = 0, words = 0;
        u32 fw0 = 0, fw1 = 0, func = 0, sp = 0, ra = 0, s1 = 0, s2 = 0, a0 = 0, a1 = 0, frame = 0, stk[10] = {};
        // One entry is put together from three getters, which must be given the same index to
        // describe the same transfer.
        gpu_get_a0_history(i, &x, &y, &w, &h, &fw0, &fw1, &words);
        gpu_get_a0_extra(i, &func, &sp, &ra, &s1, stk);
        gpu_get_a0_src(i, &s2, &a0, &a1, &frame);
        json_rawf(&o,
                  "%s{\"i\":%d,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"fw0\":\"0x%08X\",\"fw1\":\"0x%08X\",\"words\":%d,"
                  "\"func\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\","
                  "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"frame\":%u,\"stk\":[",
                  i ? "," : "", i, x, y, w, h, fw0, fw1, words, func, sp, ra, s1, s2, a0, a1, frame);
        // The bound has to match both the size of stk above and the number of words
        // gpu_get_a0_extra writes into it.
        for (int k = 0; k < 10; k++) json_rawf(&o, "%s\"0x%08X\"", k ? "," : "", stk[k]);
        json_rawf(&o, "]}");
    }
    json_rawf(&o, "]}");
    debug_server_send_bytes(buf, o.len);
    std::free(buf);
}

// Built like cmd_a0_history, but one getter supplies a whole entry and the text is limited to 8192
// bytes.
void cmd_c0_history(int id, const char *) {
    char *buf = static_cast<char *>(std::malloc(k_c0_text));
    if (!buf) return debug_reply_error(id, "OOM");
    JsonOut o;
    json_init(&o, buf, k_c0_text);
    const int count = gpu_get_c0_count();
    json_rawf(&o, "{\"id\":%d,\"ok\":true,\"count\":%d,\"reads\":[", id, count);
    // The limit is tested between entries, never within one, so a long history ends after a
    // complete record and the closing brackets still follow.
    for (int i = 0; i < count && o.len < k_c0_stop; i++) {
        int x = 0, y = 0, w = 0, h = 0, reads = 0;
        u32 func = 0, sp = 0, s1 = 0, fw0 = 0, fw1 = 0;
        gpu_get_c0_history(i, &x, &y, &w, &h, &func, &sp, &s1, &fw0, &fw1, &reads);
        json_rawf(&o,
                  "%s{\"i\":%d,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"func\":\"0x%08X\",\"sp\":\"0x%08X\","
                  "\"s1\":\"0x%08X\",\"fw0\":\"0x%08X\",\"fw1\":\"0x%08X\",\"reads\":%d}",
                  i ? "," : "", i, x, y, w, h, func, sp, s1, fw0, fw1, reads);
    }
    json_rawf(&o, "]}");
    debug_server_send_bytes(buf, o.len);
    std::free(buf);
}
