// A plain switch interpreter, the ceiling the interpreter benches compare
// against: it runs a boot-ROM guest program from the reset vector over flat
// host arrays (RAM, scratchpad, ROM), one fetch, decode and switch per
// instruction, with no timing, no instruction cache, no load delays, no
// devices and no bookkeeping. The only device is a vertical-blank bit in
// I_STAT, raised every frame's worth of instructions and acknowledged by
// writes, and GPUSTAT reads as ready; other I/O reads 0. The run ends at a
// jump below 0x10000 (the guest programs' way of stopping a host) or after a
// cap of instructions.
#pragma once

#include <chrono>
#include <cstring>
#include <vector>

#include "core/psx_cycles.h"
#include "core/psx_types.h"

// Executes guest instructions directly against host memory held in one PlainMachine, whose
// registers, RAM and counters the helpers share by reference. The loop in run fetches through
// read, decodes the fields and performs the operation, sending register results through set and
// stores through write. Both memory helpers try main RAM first and fall back on host, which turns
// a guest address into a host pointer; what host does not map is handled as I/O. The timing
// wrapper at the end builds a machine, gives it the ROM image and clocks run alone. The ROM must
// be in place before run starts, since the first fetch comes from it.
struct PlainMachine {
    std::vector<u8> ram = std::vector<u8>(0x200000);
    std::vector<u8> spad = std::vector<u8>(0x400);
    std::vector<u8> rom;
    u32 gpr[32] = {};
    u32 hi = 0, lo = 0;
    u32 cop0[32] = {};
    u32 i_stat = 0;
    u64 since_vblank = 0;
    u64 insns = 0;
};

namespace plain_interp {

// Dropping the top three address bits makes the cached and uncached views of an address land on
// the same byte. RAM repeats through the first 8 MB: 0x80200010 becomes offset 0x10 with 0x1FFFF0
// bytes of room. *room is the distance to the end of the region, and it is left untouched when the
// result is null.
inline u8 *host(PlainMachine &m, u32 a, u32 *room) {
    const u32 p = a & 0x1FFFFFFFu;
    if (p < 0x800000u) {
        *room = 0x200000u - (p & 0x1FFFFFu);
        return m.ram.data() + (p & 0x1FFFFFu);
    }
    if (p >= 0x1F800000u && p < 0x1F800400u) {
        *room = 0x1F800400u - p;
        return m.spad.data() + (p - 0x1F800000u);
    }
    // With an empty ROM this range is empty, so the address falls through to null.
    if (p >= 0x1FC00000u && p < 0x1FC00000u + m.rom.size()) {
        *room = (u32)(0x1FC00000u + m.rom.size() - p);
        return m.rom.data() + (p - 0x1FC00000u);
    }
    return nullptr;
}

inline u32 read(PlainMachine &m, u32 a, int w) {
    // Words must be aligned to come this way; bytes and halfwords need only lie in RAM.
    if ((a & 0x1F800003u) == 0 || (w < 4 && (a & 0x1F800000u) == 0)) {  // RAM, the common case
        u32 v;
        // Loading the aligned word that holds the address keeps the four-byte copy inside RAM even
        // for its last byte. A byte read at 0x80000006 loads the word at offset 4 and shifts it
        // right by 16.
        std::memcpy(&v, m.ram.data() + (a & 0x1FFFFCu), 4);
        v >>= (a & 3) * 8;
        return w == 4 ? v : w == 2 ? v & 0xFFFFu : v & 0xFFu;
    }
    u32 room = 0;
    if (u8 *h = host(m, a, &room)) {
        u32 v = 0;
        // Close to the end of a region only the bytes that exist are copied; v starts at zero, so
        // the rest read as 0.
        if (room >= 4) std::memcpy(&v, h, 4);
        else std::memcpy(&v, h, room < (u32)w ? room : (u32)w);
        return w == 4 ? v : w == 2 ? v & 0xFFFFu : v & 0xFFu;
    }
    const u32 p = a & 0x1FFFFFFFu;
    // Registers come back whole whatever the width, which is why the narrow loads in run cut the
    // result down themselves.
    if (p == 0x1F801070u) return m.i_stat;
    if (p == 0x1F801814u) return 0x1C000000u;
    return 0;
}

inline void write(PlainMachine &m, u32 a, u32 v, int w) {
    // Tested before the address is decoded, so scratchpad and I_STAT stores are dropped as well,
    // while reads carry on as usual.
    if (m.cop0[12] & 0x10000u) return;  // cache isolated
    if ((a & 0x1F800000u) == 0) {  // RAM, the common case
        u8 *h = m.ram.data() + (a & 0x1FFFFFu);
        if (w == 4 && (a & 0x1FFFFFu) <= 0x1FFFFCu) std::memcpy(h, &v, 4);
        else if (w == 2 && (a & 0x1FFFFFu) <= 0x1FFFFEu) std::memcpy(h, &v, 2);
        else *h = (u8)v;
        return;
    }
    u32 room = 0;
    if (u8 *h = host(m, a, &room)) {
        // RAM was dealt with above, so host can only have found scratchpad or ROM here, and ROM
        // must keep its contents.
        if ((a & 0x1FFFFFFFu) >= 0x1FC00000u) return;
        if (w == 4 && room >= 4) std::memcpy(h, &v, 4);
        else std::memcpy(h, &v, room < (u32)w ? room : (u32)w);
        return;
    }
    // A 0 bit acknowledges and a 1 bit leaves the flag alone: with I_STAT at 1, writing 0xFFFFFFFE
    // clears it.
    if ((a & 0x1FFFFFFFu) == 0x1F801070u) m.i_stat &= v;
}

// Register 0 is zeroed after every write instead of testing r, so an instruction may name it as
// its destination and later reads still give 0.
inline void set(PlainMachine &m, u32 r, u32 v) {
    m.gpr[r] = v;
    m.gpr[0] = 0;
}

// Runs from the reset vector; the instructions run.
inline u64 run(PlainMachine &m, u64 cap) {
    // Two addresses are carried to model the branch delay slot. A branch changes only after, so
    // the instruction at next still runs first: a taken branch at 0x80010000 is followed by
    // 0x80010004, then by its target.
    u32 pc = 0xBFC00000u, next = pc + 4;
    u32 *r = m.gpr;
    // The count lives in the machine and is not reset here, so the cap covers the machine's total.
    while (m.insns < cap) {
        // Checked before the fetch, by which time the delay slot of the stopping jump has already
        // run.
        if ((pc & 0x1FFFFFFFu) < 0x10000u) break;
        const u32 w = read(m, pc, 4);
        u32 after = next + 4;
        m.insns++;
        if (++m.since_vblank >= PSX_CYCLES_PER_FRAME) {
            m.since_vblank = 0;
            // No exception is entered; the guest learns of the blank only by reading I_STAT, and
            // blanks left unacknowledged merge into the one bit.
            m.i_stat |= 1;
        }
        const u32 rs = (w >> 21) & 31, rt = (w >> 16) & 31, rd = (w >> 11) & 31, sa = (w >> 6) & 31;
        const u32 simm = (u32)(i32)(i16)(w & 0xFFFF), imm = w & 0xFFFF;
        // Offsets count instructions from the delay slot, not the branch: at 0x80010008 an
        // immediate of 0xFFFE gives 0x8001000C - 8 = 0x80010004.
        const u32 btarget = next + (simm << 2);
        switch (w >> 26) {
        case 0:
            switch (w & 63) {
            case 0: set(m, rd, r[rt] << sa); break;
            case 2: set(m, rd, r[rt] >> sa); break;
            case 3: set(m, rd, (u32)((i32)r[rt] >> sa)); break;
            case 4: set(m, rd, r[rt] << (r[rs] & 31)); break;
            case 6: set(m, rd, r[rt] >> (r[rs] & 31)); break;
            case 7: set(m, rd, (u32)((i32)r[rt] >> (r[rs] & 31))); break;
            case 8: after = r[rs]; break;
            case 9: {
                // The target is taken before the link is written, because rd may be the same
                // register as rs.
                const u32 t = r[rs];
                set(m, rd, pc + 8);
                after = t;
                break;
            }
            case 16: set(m, rd, m.hi); break;
            case 17: m.hi = r[rs]; break;
            case 18: set(m, rd, m.lo); break;
            case 19: m.lo = r[rs]; break;
            case 24: {
                // Sign-extending both operands first gives the full signed product: -1 times 2
                // leaves 0xFFFFFFFE in lo and 0xFFFFFFFF in hi.
                const i64 p = (i64)(i32)r[rs] * (i64)(i32)r[rt];
                m.lo = (u32)p;
                m.hi = (u32)((u64)p >> 32);
                break;
            }
            case 25: {
                const u64 p = (u64)r[rs] * (u64)r[rt];
                m.lo = (u32)p;
                m.hi = (u32)(p >> 32);
                break;
            }
            case 26:
                // Division by zero and 0x80000000 / -1 are undefined in C++ and can trap on the
                // host, so both are skipped and hi and lo keep their old values.
                if (r[rt] && !((i32)r[rs] == (i32)0x80000000 && (i32)r[rt] == -1)) {
                    m.lo = (u32)((i32)r[rs] / (i32)r[rt]);
                    m.hi = (u32)((i32)r[rs] % (i32)r[rt]);
                }
                break;
            case 27:
                if (r[rt]) {
                    m.lo = r[rs] / r[rt];
                    m.hi = r[rs] % r[rt];
                }
                break;
            // The trapping and non-trapping forms share one unsigned operation, so overflow simply
            // wraps.
            case 32:
            case 33: set(m, rd, r[rs] + r[rt]); break;
            case 34:
            case 35: set(m, rd, r[rs] - r[rt]); break;
            case 36: set(m, rd, r[rs] & r[rt]); break;
            case 37: set(m, rd, r[rs] | r[rt]); break;
            case 38: set(m, rd, r[rs] ^ r[rt]); break;
            case 39: set(m, rd, ~(r[rs] | r[rt])); break;
            case 42: set(m, rd, (i32)r[rs] < (i32)r[rt]); break;
            case 43: set(m, rd, r[rs] < r[rt]); break;
            default: break;
            }
            break;
        case 1: {
            // Read before the link below, so a test of register 31 sees its old value.
            const i32 v = (i32)r[rs];
            const bool taken = (rt & 1) ? v >= 0 : v < 0;
            // The link is written whether or not the branch is taken.
            if ((rt & 0x1E) == 0x10) set(m, 31, pc + 8);
            if (taken) after = btarget;
            break;
        }
        // The top four bits come from the delay slot's address: a field of 0x4000 with next at
        // 0x80001004 gives 0x80010000.
        case 2: after = (next & 0xF0000000u) | ((w & 0x03FFFFFFu) << 2); break;
        case 3:
            set(m, 31, pc + 8);
            after = (next & 0xF0000000u) | ((w & 0x03FFFFFFu) << 2);
            break;
        case 4: if (r[rs] == r[rt]) after = btarget; break;
        case 5: if (r[rs] != r[rt]) after = btarget; break;
        case 6: if ((i32)r[rs] <= 0) after = btarget; break;
        case 7: if ((i32)r[rs] > 0) after = btarget; break;
        case 8:
        case 9: set(m, rt, r[rs] + simm); break;
        case 10: set(m, rt, (i32)r[rs] < (i32)simm); break;
        // The immediate is sign-extended and then compared as unsigned, so 0xFFFF stands for
        // 0xFFFFFFFF.
        case 11: set(m, rt, r[rs] < simm); break;
        // The logical operations take the zero-extended immediate, leaving the upper half to the
        // register alone.
        case 12: set(m, rt, r[rs] & imm); break;
        case 13: set(m, rt, r[rs] | imm); break;
        case 14: set(m, rt, r[rs] ^ imm); break;
        case 15: set(m, rt, imm << 16); break;
        case 16:
            // Moves to register 12 matter beyond storage, since write consults it on each store.
            if (rs == 0) set(m, rt, m.cop0[rd]);
            else if (rs == 4) m.cop0[rd] = r[rt];
            break;
        case 32: set(m, rt, (u32)(i32)(i8)read(m, r[rs] + simm, 1)); break;
        case 33: set(m, rt, (u32)(i32)(i16)read(m, r[rs] + simm, 2)); break;
        case 35: set(m, rt, read(m, r[rs] + simm, 4)); break;
        case 36: set(m, rt, read(m, r[rs] + simm, 1) & 0xFFu); break;
        case 37: set(m, rt, read(m, r[rs] + simm, 2) & 0xFFFFu); break;
        case 40: write(m, r[rs] + simm, r[rt], 1); break;
        case 41: write(m, r[rs] + simm, r[rt], 2); break;
        case 43: write(m, r[rs] + simm, r[rt], 4); break;
        default: break;
        }
        pc = next;
        next = after;
    }
    return m.insns;
}

}  // namespace plain_interp

// One timed run of a ROM image on a fresh plain machine: its seconds, and the
// instructions it ran in *insns.
inline double plain_interp_run_seconds(const std::vector<u8> &rom, u64 cap, u64 *insns) {
    // Building the machine and copying the ROM happen before the clock starts, and each call
    // begins with zeroed RAM and registers.
    PlainMachine m;
    m.rom = rom;
    const auto t0 = std::chrono::steady_clock::now();
    *insns = plain_interp::run(m, cap);
    const auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(t1 - t0).count();
}
