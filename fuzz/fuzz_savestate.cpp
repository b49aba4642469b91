// Save-state decode. A whole image is 3.6 MB, almost all of it RAM and VRAM that
// any bytes fill, so the input is mostly a list of edits to a valid image of a
// machine in a known state, aimed at one section each; the decoder must refuse
// or apply the result, and an applied machine must then run. An input whose
// first byte is odd is instead decoded as the whole image (the header paths).
//
// Edit records, after the first byte: op, section (0 = the header, 1-14 a
// section's record: its 16-byte id and size, then its bytes), a 24-bit offset
// into that record (wrapped to its length), then by op:
//   0 overwrite: a length byte and that many bytes
//   1 size:      eight bytes replace the section's size field
//   2 cut:       the image ends at the offset
//   3 insert:    a length byte and that many bytes, inserted at the offset
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "core/dirty_ram.h"
#include "core/dma.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/savestate.h"
#include "core/timers.h"
#include "devices/cdrom.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "fuzz/fuzz_support.h"
#include "gpu/gpu.h"

namespace {

constexpr u32 k_entry = 0x80010000u;

struct Reference {
    std::string image;
    u32 bios_checksum = 0;
    size_t record[SAVESTATE_SECTION_COUNT + 1] = {};  // where each section's record starts (0: the header)
    size_t length[SAVESTATE_SECTION_COUNT + 1] = {};  // its length with the id and size
};

Reference s_ref;
CPUState s_ctx;
// Kept between runs so that their 3.6 MB are not allocated anew each time.
std::string s_work, s_check;

// A machine with something in flight in every device: counters with targets,
// DMA registers, a keyed SPU voice, a half-collected GPU command, a serial port
// mid-setup and a CD-ROM command queued.
void build_machine() {
    memory_reset_for_tests();
    dirty_ram_reset_for_tests();
    interrupts_reset_for_tests();
    psx_cycles_reset_for_tests();
    static const std::vector<u8> bios(PSX_BIOS_SIZE, 0);
    memory_load_bios_for_tests(bios.data(), bios.size());
    timers_init();
    dma_init();
    gpu_init();
    spu_init();
    sio_init();
    cdrom_init(nullptr);
    psx_cpu_state_init(&s_ctx);
    s_ctx.pc = 0x80012340u;
    for (u32 t = 0; t < 3; ++t) {
        timers_write(0x1F801104u + 0x10 * t, 0x58);
        timers_write(0x1F801108u + 0x10 * t, 0x400 + t);
    }
    dma_write(0x1F8010F0u, 0x07654321u);
    dma_write(0x1F801080u + 0x10 * 2, 0x00100000u);
    dma_write(0x1F801084u + 0x10 * 2, 0x00010010u);
    spu_write(0x1F801DAAu, 0xC000);  // SPUCNT: on, unmuted
    spu_write(0x1F801C00u, 0x3FFF);
    spu_write(0x1F801C02u, 0x3FFF);
    spu_write(0x1F801C04u, 0x1000);
    spu_write(0x1F801D88u, 0x0001);  // key on voice 0
    gpu_write_gp1(0x08000001u);
    gpu_write_gp0(0xE3000000u | (10 << 10) | 10);
    gpu_write_gp0(0xE4000000u | (300 << 10) | 200);
    gpu_write_gp0(0x2C808080u);  // a textured quad, two of its words given
    gpu_write_gp0(0x00100010u);
    sio_write(0x1F801048u, 0x000D);
    sio_write(0x1F80104Eu, 0x0088);
    cdrom_write(0x1F801800u, 0);
    cdrom_write(0x1F801801u, 0x01);  // GetStat
    psx_advance_cycles(1000);
}

// The machine as an image, into out.
void encode_machine(std::string &out) {
    std::string err;
    if (!savestate_encode(&s_ctx, s_ref.bios_checksum, k_entry, &out, &err)) __builtin_trap();
}

void take_reference() {
    encode_machine(s_ref.image);
    s_ref.length[0] = sizeof(SaveStateHeader);
    size_t p = sizeof(SaveStateHeader);
    while (p + sizeof(SaveStateSection) <= s_ref.image.size()) {
        SaveStateSection sh;
        std::memcpy(&sh, s_ref.image.data() + p, sizeof sh);
        if (sh.id >= 1 && sh.id <= SAVESTATE_SECTION_COUNT) {
            s_ref.record[sh.id] = p;
            s_ref.length[sh.id] = sizeof sh + sh.size;
        }
        p += sizeof sh + sh.size;
    }
}

// The machine put back into the reference state (after an image was applied).
void restore_reference() {
    std::string err;
    if (savestate_decode_apply((const u8 *)s_ref.image.data(), s_ref.image.size(), s_ref.bios_checksum, k_entry,
                               &s_ctx, &err) != SAVESTATE_DECODE_OK)
        __builtin_trap();
}

// The reference image with the edits applied, into img.
void apply_edits(const uint8_t *data, size_t size, std::string &img) {
    img.assign(s_ref.image);
    size_t i = 0;
    while (i + 5 <= size) {
        const u8 op = data[i] & 3;
        const u32 section = data[i + 1] % (SAVESTATE_SECTION_COUNT + 1);
        const u32 raw_offset = data[i + 2] | data[i + 3] << 8 | data[i + 4] << 16;
        i += 5;
        const size_t base = s_ref.record[section];
        const size_t offset = base + raw_offset % (s_ref.length[section] ? s_ref.length[section] : 1);
        if (offset > img.size()) break;  // an earlier cut took it away
        if (op == 0 || op == 3) {
            if (i >= size) break;
            size_t n = data[i++];
            if (n > size - i) n = size - i;
            const std::string bytes((const char *)data + i, n);
            i += n;
            if (op == 3)
                img.insert(offset, bytes);
            else
                img.replace(offset, std::min(n, img.size() - offset), bytes);
        } else if (op == 1) {
            if (i + 8 > size) break;
            if (section != 0 && base + 16 <= img.size()) std::memcpy(img.data() + base + 8, data + i, 8);
            i += 8;
        } else {
            img.resize(offset);
        }
    }
}

// An applied machine runs: time passes on every device and their ports are read.
void run_machine() {
    for (int i = 0; i < 16; i++) psx_advance_cycles(20000);
    psx_devices_mmio_sync();
    for (u32 a = 0x1F801800u; a < 0x1F801804u; a++) psx_read_byte(a);
    psx_read_word(0x1F801810u);
    psx_read_word(0x1F801814u);
    for (u32 a = 0x1F801100u; a < 0x1F801130u; a += 4) psx_read_word(a);
    for (u32 a = 0x1F801080u; a < 0x1F801100u; a += 4) psx_read_word(a);
    for (u32 a = 0x1F801040u; a < 0x1F801050u; a += 2) psx_read_half(a);
    for (u32 a = 0x1F801C00u; a < 0x1F802000u; a += 2) psx_read_half(a);
    for (int i = 0; i < 16; i++) gpu_write_gp0(0x00000000u);
    std::vector<i16> audio(2 * 256);
    spu_render(audio.data(), 256);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    build_machine();
    s_ref.bios_checksum = memory_get_bios_checksum();
    take_reference();
    // The reference as a load leaves the machine (what a load settles, such as the
    // devices' sync point, is then part of it), so that a refused image can be
    // checked to have changed nothing.
    restore_reference();
    take_reference();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    if (data[0] & 1)
        s_work.assign((const char *)data + 1, size - 1);
    else
        apply_edits(data + 1, size - 1, s_work);
    std::string err;
    if (savestate_decode_apply((const u8 *)s_work.data(), s_work.size(), s_ref.bios_checksum, k_entry, &s_ctx,
                               &err) != SAVESTATE_DECODE_OK) {
        encode_machine(s_check);
        if (s_check != s_ref.image) __builtin_trap();  // a refused image changed the machine
        return 0;
    }
    run_machine();
    restore_reference();
    return 0;
}
