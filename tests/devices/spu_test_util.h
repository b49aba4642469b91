// Small helpers shared by the SPU tests: register addresses, uploads through the
// transfer port, rendering into a vector, and reading a voice's decoded samples
// out of the snapshot block.
#pragma once

#include <vector>

#include "core/psx_types.h"
#include "devices/spu.h"

namespace spu_test {

inline constexpr u32 SPU_BASE = 0x1F801C00u;
inline constexpr u32 MAIN_VOL_L = 0x1F801D80u, MAIN_VOL_R = 0x1F801D82u;
inline constexpr u32 KON_LO = 0x1F801D88u, KON_HI = 0x1F801D8Au;
inline constexpr u32 KOFF_LO = 0x1F801D8Cu, KOFF_HI = 0x1F801D8Eu;
inline constexpr u32 ENDX_LO = 0x1F801D9Cu, ENDX_HI = 0x1F801D9Eu;
inline constexpr u32 TRANSFER_ADDR = 0x1F801DA6u, TRANSFER_FIFO = 0x1F801DA8u;
inline constexpr u32 CONTROL = 0x1F801DAAu, STATUS = 0x1F801DAEu;
inline constexpr u32 CD_VOL_L = 0x1F801DB0u, CD_VOL_R = 0x1F801DB2u;

enum { V_VOL_L = 0, V_VOL_R = 1, V_PITCH = 2, V_START = 3, V_ADSR_LO = 4, V_ADSR_HI = 5, V_ENV = 6, V_REPEAT = 7 };

inline u32 vreg(int voice, int r) { return SPU_BASE + 16u * (u32)voice + 2u * (u32)r; }

// Writes bytes to sound RAM at addr (a multiple of 8) through the FIFO port.
inline void upload(u32 addr, const std::vector<u8> &bytes) {
    spu_write(TRANSFER_ADDR, addr / 8);
    for (size_t i = 0; i < bytes.size(); i += 2) {
        u32 lo = bytes[i], hi = i + 1 < bytes.size() ? bytes[i + 1] : 0;
        spu_write(TRANSFER_FIFO, lo | (hi << 8));
    }
}

// A voice at full volume on both sides, pitch 0x1000, the given ADSR, starting
// at start_addr; not keyed on.
inline void setup_voice(int voice, u32 start_addr, u32 adsr, u16 pitch = 0x1000) {
    spu_write(vreg(voice, V_VOL_L), 0x3FFF);
    spu_write(vreg(voice, V_VOL_R), 0x3FFF);
    spu_write(vreg(voice, V_PITCH), pitch);
    spu_write(vreg(voice, V_START), start_addr / 8);
    spu_write(vreg(voice, V_ADSR_LO), adsr & 0xFFFF);
    spu_write(vreg(voice, V_ADSR_HI), adsr >> 16);
}

inline void key_on(u32 mask) {
    spu_write(KON_LO, mask & 0xFFFF);
    spu_write(KON_HI, mask >> 16);
}

inline void key_off(u32 mask) {
    spu_write(KOFF_LO, mask & 0xFFFF);
    spu_write(KOFF_HI, mask >> 16);
}

inline std::vector<i16> render(int frames) {
    std::vector<i16> out((size_t)frames * 2);
    spu_render(out.data(), frames);
    return out;
}

inline std::vector<u8> snapshot() {
    std::vector<u8> s((size_t)spu_snapshot_bytes());
    spu_snapshot_write(s.data());
    return s;
}

// Voice record fields inside the snapshot block.
inline i16 snap_i16(const std::vector<u8> &s, size_t off) { return (i16)(s[off] | (s[off + 1] << 8)); }
inline size_t voice_off(int voice) { return 512 + 100 * (size_t)voice; }
inline i16 decoded_sample(const std::vector<u8> &s, int voice, int j) { return snap_i16(s, voice_off(voice) + 12 + 2 * j); }
inline i16 tail_sample(const std::vector<u8> &s, int voice, int j) { return snap_i16(s, voice_off(voice) + 68 + 2 * j); }

// SPU on with CD audio, and a mix that passes CD frames through bit-exactly:
// CD volume -0x8000 then main volume -0x4000 invert twice without rounding.
inline void cd_passthrough() {
    spu_write(CONTROL, 0x8001);
    spu_write(CD_VOL_L, 0x8000);
    spu_write(CD_VOL_R, 0x8000);
    spu_write(MAIN_VOL_L, 0x4000);
    spu_write(MAIN_VOL_R, 0x4000);
}

}  // namespace spu_test
