// Save states: the whole machine in one file, the device snapshot contract,
// and the twelve slots that the hotkeys and the debug server request. The
// devices register their blocks, and the layers above the hooks of the slot
// writer (g_core_hooks, core_hooks.h), when the machine is assembled.
#pragma once

#include <cstddef>
#include <string>

#include "core/psx_types.h"

struct CPUState;

// File layout (little-endian): a 36-byte header, then tagged sections in id
// order, each a u64 id, a u64 byte size and the bytes.
inline constexpr u32 SAVESTATE_MAGIC = 0x50535842u;
inline constexpr u32 SAVESTATE_VERSION = 2u;
inline constexpr u32 SAVESTATE_LAYOUT_STAMP = 0x8545E3A3u;
inline constexpr u32 SAVESTATE_LAYOUT_A = 16u;
inline constexpr u32 SAVESTATE_LAYOUT_B = 6u;
inline constexpr u32 SAVESTATE_SECTION_COUNT = 15u;
// Files written before the MDEC had a block hold sections 1-14 only; they
// load, the MDEC keeping its state.
inline constexpr u32 SAVESTATE_SECTION_COUNT_WITHOUT_MDEC = 14u;
inline constexpr u64 SAVESTATE_SECTION_MAX_BYTES = 0x4000000u;  // 64 MiB
inline constexpr u32 SAVESTATE_SLOTS = 12u;
inline constexpr size_t SAVESTATE_PATH_MAX = 511;  // characters of a directory or capture path

struct SaveStateHeader {
    u32 magic;
    u32 version;
    u32 bios_checksum;  // memory_get_bios_checksum() of the BIOS that wrote it
    u32 entry_pc;       // the game's entry address
    u32 layout_stamp;
    u32 layout_a;
    u32 layout_b;
    u32 section_count;
    u32 reserved;  // 0
};
static_assert(sizeof(SaveStateHeader) == 36);

struct SaveStateSection {
    u64 id;
    u64 size;  // bytes that follow
};
static_assert(sizeof(SaveStateSection) == 16);

enum SaveStateSectionId : u32 {
    SAVESTATE_SECTION_CPU = 1,         // the first 131 words of CPUState
    SAVESTATE_SECTION_RAM = 2,         // 2 MiB guest RAM
    SAVESTATE_SECTION_SCRATCHPAD = 3,  // 1 KiB
    SAVESTATE_SECTION_IRQ = 4,         // u32 I_STAT, u32 I_MASK
    SAVESTATE_SECTION_TIMERS = 5,      // provider: root counters
    SAVESTATE_SECTION_CYCLES = 6,      // u64 cycle counter
    SAVESTATE_SECTION_GPU = 7,         // provider: GPU registers and transfer state
    SAVESTATE_SECTION_VRAM = 8,        // provider: 1024 x 512 16-bit pixels, row by row
    SAVESTATE_SECTION_SPU = 9,         // provider: SPU registers and voices
    SAVESTATE_SECTION_SPU_RAM = 10,    // sound RAM
    SAVESTATE_SECTION_CDROM = 11,      // provider: CD-ROM controller
    SAVESTATE_SECTION_DMA = 12,        // provider: DMA controller
    SAVESTATE_SECTION_SIO = 13,        // provider: serial port
    SAVESTATE_SECTION_DIRTY = 14,      // dirty-page bitmap words
    SAVESTATE_SECTION_MDEC = 15,       // provider: MDEC (its size follows what it holds)
};

// The device snapshot contract: a size query, a writer that fills exactly that
// many bytes, and a reader that restores the device from a block and returns
// 1, or returns 0 and changes nothing when the size is not the block's size or
// the block holds values the device could not have written. The MDEC's block
// varies in size with what it holds (up to the most it registers): its reader
// checks the size against the block's own counts. A load validates
// every block with the readers before it keeps any of them: a reader's
// success may be taken back by reading the device's own earlier block.
struct SnapshotProvider {
    int (*bytes)();
    void (*write)(u8 *out);
    int (*read)(const u8 *in, int size);
};

// Devices register their block for their section at start-up, when the
// machine is assembled (sections 5, 7, 8, 9, 11, 12, 13 and 15; null
// unregisters). A block whose size varies (section 15) names the most it can
// hold, at most SAVESTATE_SECTION_MAX_BYTES; the others pass 0. A section
// whose device has not registered is written empty, and a load accepts it only
// empty. Returns 1, or 0 for a section that is not a device's block or a
// provider or most that does not fit it (nothing changes then).
int savestate_register_provider(u32 section, const SnapshotProvider *provider, u64 max_bytes = 0);
// A device's memory that the core copies as it stands (sound RAM, section 10;
// null or 0 bytes unregisters): bytes at ptr, which stay where they are for
// the life of the process. Unregistered, the section is written empty and a
// load accepts it only empty. Returns 1, or 0 for another section or more than
// SAVESTATE_SECTION_MAX_BYTES.
int savestate_register_memory(u32 section, u8 *ptr, size_t bytes);

// The whole machine as one file image, and back. The image's CPU section is
// ctx as given (pc included). Encoding fails (0, reason in err) only when a
// provider answers an impossible size or memory runs out.
int savestate_encode(const CPUState *ctx, u32 bios_checksum, u32 entry_pc, std::string *out, std::string *err);
// Checks everything before changing anything: the header against the BIOS
// checksum and entry address, every section's id and size, the providers'
// blocks, and that the saved pc is a place guest code can resume. Only a
// fully valid image is applied (CPU section into ctx with the GTE registers
// canonicalised, RAM with the kernel bless reset, scratchpad, I_STAT/I_MASK,
// cycle counter with the devices counted as synced at it, sound RAM, dirty
// bitmap, device blocks); otherwise the machine is left exactly as it was and
// err names the reason.
enum SaveStateDecodeResult : int {
    SAVESTATE_DECODE_OK = 1,
    SAVESTATE_DECODE_SHORT = 0,        // shorter than a header
    SAVESTATE_DECODE_STALE = -1,       // another format, BIOS or game
    SAVESTATE_DECODE_INCOMPLETE = -2,  // sections missing, damaged or refused
};
int savestate_decode_apply(const u8 *data, size_t size, u32 bios_checksum, u32 entry_pc, CPUState *ctx,
                           std::string *err);
// Largest image the current machine accepts (sizes of its sections).
size_t savestate_image_max_bytes();

// Slots. The host configures the module once, when the game's entry address
// is known (an empty or null dir is the working directory; a dir longer than
// SAVESTATE_PATH_MAX characters leaves the module unconfigured). Requests are
// remembered (a later one replaces an earlier one) and served by
// savestate_poll at the next interrupt check point outside an exception
// handler, with the address where the guest continues there.
void savestate_configure(const char *dir, u32 bios_checksum, u32 entry_pc);
int savestate_request_save(u32 slot);
int savestate_request_load(u32 slot);
void savestate_poll(CPUState *ctx, u32 resume_pc);
// A slot save is encoded at the check point and written by a writer thread,
// which prints its result; a later load waits for it. Waits until every slot
// save handed to the writer is written (a normal exit does too).
void savestate_wait_writes();
// The newest outcome of a slot request for the player (slot 0 to 11): a save's
// once its file is written or it failed, a load's once it is in place or refused.
// Posted by whichever thread finishes the request; taken on the emulation thread.
struct SavestateOutcome {
    bool save;
    bool ok;
    u32 slot;
};
// 1 and *out when an outcome came since the last call, else 0.
int savestate_take_outcome(SavestateOutcome *out);
// The slot's file: dir + "/" (for a non-empty dir) + "state_%08X_slot%02d.pst".
// 0 when not configured, the slot is above 11 or the name does not fit.
int savestate_slot_path(u32 slot, char *out, size_t cap);

// The guest thread scheduler's side of a load: it installs its resume entry
// (restart the main loop at pc with the loaded registers; never returns) when
// it runs in the high-level mode, and null otherwise. Without one, loads are
// refused at request time.
typedef void (*SavestateResumeFn)(u32 pc);
void savestate_set_resume_handler(SavestateResumeFn fn);
// A console reset, requested like a slot load and served at the same check
// point after any save or load waiting there: leave (the host's; it leaves the
// guest through the scheduler loop and does not return) is called there, and
// the host resets the machine once the loop has returned. Refused (0) with the
// same condition as loads; a load still waiting is dropped.
typedef void (*SavestateLeaveFn)();
int savestate_request_reset(SavestateLeaveFn leave);

// Told the outcome of every slot load once it has been tried: ok 1 with the
// pc the guest resumes at (called just before the resume, which never
// returns), or ok 0 (the machine unchanged) with the reason. Null: nobody.
typedef void (*SavestateLoadObserver)(u32 slot, int ok, u32 pc, const char *why);
void savestate_set_load_observer(SavestateLoadObserver fn);

// Test support: unconfigured, no request, no resume handler. The registered
// blocks and memories stay: they are the machine's wiring, not its state.
void savestate_reset_for_tests();
