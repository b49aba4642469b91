// Save states: the file image of the whole machine, the registry of device
// snapshot blocks, and the twelve slots.
//
// The image is a 36-byte header and fifteen tagged sections (fourteen in
// files written before the MDEC had one, which still load). The core writes
// its own sections (CPU context, RAM, scratchpad, interrupt registers, cycle
// counter, dirty bitmap) and the device memories registered with it (sound
// RAM) as they stand; devices contribute their blocks through the
// SnapshotProvider they register when the machine is assembled
// (frontend/machine.cpp), so a new device never changes this file.
//
// Registered with it besides: the slot writer's hooks (g_core_hooks) that name
// its thread to the crash reports and hand over and wait for the memory
// cards' files.
//
// Driven on the emulation thread: the hotkeys and the debug server store
// requests, and the interrupt check point calls savestate_poll outside guest
// exception handlers, where the guest stands at a clean resume address.
//
// The slot writer thread: a slot save encodes the machine into a buffer kept
// from save to save and hands it to the writer, which waits for the memory
// cards' files the save handed over, then replaces the slot's file and reports
// the result; the emulation thread does not wait on the disk (a load reads
// into the same kind of kept buffer). A load, a second
// save while one still waits, and savestate_wait_writes wait for it. The
// writer shares only s_ssw, under its lock, never held across a file write.
// Without a thread (none could be started, or in a forked child) saves are
// written at once, as before.
//
// Invariants:
// - a load changes nothing unless the whole image is valid: header, every
//   section's id and size, every device block (a reader that accepts is taken
//   back with the device's own earlier block when a later one refuses), and a
//   resumable pc;
// - a save changes nothing the guest can observe (a slot save brings the
//   devices up to the clock first, as every I/O access does), and the slot
//   file is replaced only by a complete new file (atomic_write_file);
// - a load puts the whole machine, the vblank timebase's phase included, at the
//   saved cycle: nothing stamped with cycles of the abandoned timeline holds;
// - every path is built with its bounds checked; nothing is truncated.
#include "core/savestate.h"

#include <pthread.h>
#include <sched.h>

#include <bit>
#include <cstdarg>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/boot_state.h"
#include "core/core_hooks.h"
#include "core/cpu_state.h"
#include "core/dirty_ram.h"
#include "core/gte.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/psx_scheduler.h"
#include "core/timers.h"
#include "core/video_timing.h"

static_assert(std::endian::native == std::endian::little, "sections are copied as the host stores them");

namespace {

enum SectionKind : u8 {
    SECTION_CORE,    // the core writes and reads it
    SECTION_BLOCK,   // a device's provider writes and reads it
    SECTION_MEMORY,  // a device's registered memory, copied as it stands
};

struct SectionInfo {
    const char *name;
    SectionKind kind;
    u8 varying;  // 1: the block's size follows what the device holds, up to the most it registered
};

}  // namespace

static const SectionInfo k_sections[SAVESTATE_SECTION_COUNT + 1] = {
    {"", SECTION_CORE, 0},
    {"CPU", SECTION_CORE, 0},
    {"RAM", SECTION_CORE, 0},
    {"scratchpad", SECTION_CORE, 0},
    {"interrupt registers", SECTION_CORE, 0},
    {"root counters", SECTION_BLOCK, 0},
    {"cycle counter", SECTION_CORE, 0},
    {"GPU", SECTION_BLOCK, 0},
    {"VRAM", SECTION_BLOCK, 0},
    {"SPU", SECTION_BLOCK, 0},
    {"SPU RAM", SECTION_MEMORY, 0},
    {"CD-ROM", SECTION_BLOCK, 0},
    {"DMA", SECTION_BLOCK, 0},
    {"serial port", SECTION_BLOCK, 0},
    {"dirty pages", SECTION_CORE, 0},
    {"MDEC", SECTION_BLOCK, 1},
};

enum : u32 { CPU_SECTION_BYTES = PSX_CPU_SECTION_WORDS * 4, IRQ_SECTION_BYTES = 8, CYCLES_SECTION_BYTES = 8 };

static struct SavestateState {
    int configured = 0;
    char dir[SAVESTATE_PATH_MAX + 1] = {};
    u32 bios_checksum = 0;
    u32 entry_pc = 0;
    i32 save_pending = -1;  // slot, -1 none
    i32 load_pending = -1;
    SavestateResumeFn resume = nullptr;
    SavestateLoadObserver load_observer = nullptr;
    SavestateLeaveFn reset_leave = nullptr;  // a console reset waits
} s_ss;

// What the devices registered at start-up: wiring, kept across
// savestate_reset_for_tests.
static constinit struct SavestateBlocks {
    SnapshotProvider providers[SAVESTATE_SECTION_COUNT + 1];
    u64 max_bytes[SAVESTATE_SECTION_COUNT + 1];  // a block of varying size: the most it holds
    u8 *memory[SAVESTATE_SECTION_COUNT + 1];
    size_t memory_bytes[SAVESTATE_SECTION_COUNT + 1];
} s_blocks = {};

static void set_err(std::string *err, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
static void set_err(std::string *err, const char *fmt, ...) {
    if (!err) return;
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    *err = buf;
}

static int pc_resumable(u32 pc) { return pc != 0 && pc != PSX_EXCEPTION_SENTINEL; }

// ---- providers ----------------------------------------------------------------------------

static int section_is(u32 section, SectionKind kind) {
    return section > 0 && section <= SAVESTATE_SECTION_COUNT && k_sections[section].kind == kind;
}

int savestate_register_provider(u32 section, const SnapshotProvider *provider, u64 max_bytes) {
    if (!section_is(section, SECTION_BLOCK)) return 0;
    if (provider && (!provider->bytes || !provider->write || !provider->read)) return 0;
    const bool most_ok = k_sections[section].varying ? max_bytes > 0 && max_bytes <= SAVESTATE_SECTION_MAX_BYTES
                                                     : max_bytes == 0;
    if (provider && !most_ok) return 0;
    s_blocks.providers[section] = provider ? *provider : SnapshotProvider{};
    s_blocks.max_bytes[section] = provider ? max_bytes : 0;
    return 1;
}

int savestate_register_memory(u32 section, u8 *ptr, size_t bytes) {
    if (!section_is(section, SECTION_MEMORY) || bytes > SAVESTATE_SECTION_MAX_BYTES) return 0;
    const bool on = ptr && bytes;
    s_blocks.memory[section] = on ? ptr : nullptr;
    s_blocks.memory_bytes[section] = on ? bytes : 0;
    return 1;
}

static const SnapshotProvider *provider_of(u32 id) {
    const SnapshotProvider *p = &s_blocks.providers[id];
    return p->bytes ? p : nullptr;
}

// Bytes this machine writes for a section; -1 when a device answers a size no
// block can have.
static i64 section_bytes(u32 id) {
    i64 n;
    switch (id) {
    case SAVESTATE_SECTION_CPU: return CPU_SECTION_BYTES;
    case SAVESTATE_SECTION_RAM: return PSX_RAM_SIZE;
    case SAVESTATE_SECTION_SCRATCHPAD: return PSX_SCRATCHPAD_SIZE;
    case SAVESTATE_SECTION_IRQ: return IRQ_SECTION_BYTES;
    case SAVESTATE_SECTION_CYCLES: return CYCLES_SECTION_BYTES;
    case SAVESTATE_SECTION_DIRTY: n = (i64)dirty_ram_get_bitmap_word_count() * 4; break;
    default:
        if (k_sections[id].kind == SECTION_MEMORY) {
            n = (i64)s_blocks.memory_bytes[id];
        } else {
            const SnapshotProvider *p = provider_of(id);
            n = p ? p->bytes() : 0;
        }
    }
    return n >= 0 && (u64)n <= SAVESTATE_SECTION_MAX_BYTES ? n : -1;
}

// The most bytes a section may hold on this machine.
static u64 section_max_bytes(u32 id) {
    if (k_sections[id].varying) return provider_of(id) ? s_blocks.max_bytes[id] : 0;
    const i64 n = section_bytes(id);
    return n > 0 ? (u64)n : 0;
}

// Whether a section of n bytes fits this machine. The dirty bitmap may be
// shorter than this machine's (the words it lacks stay as they are); a block
// of varying size is measured by its reader.
static int section_size_ok(u32 id, u64 n) {
    if (k_sections[id].varying) return n <= section_max_bytes(id);
    i64 want = section_bytes(id);
    if (want < 0) return 0;
    if (id == SAVESTATE_SECTION_DIRTY) return n % 4 == 0 && n <= (u64)want;
    return n == (u64)want;
}

size_t savestate_image_max_bytes() {
    size_t total = sizeof(SaveStateHeader);
    for (u32 id = 1; id <= SAVESTATE_SECTION_COUNT; ++id)
        total += sizeof(SaveStateSection) + (size_t)section_max_bytes(id);
    return total;
}

// ---- the CPU section ----------------------------------------------------------------------

static void cpu_words_out(const CPUState *c, u32 *w) {
    std::memcpy(w, c->gpr, sizeof c->gpr);
    w[32] = c->pc;
    w[33] = c->hi;
    w[34] = c->lo;
    std::memcpy(w + 35, c->cop0, sizeof c->cop0);
    std::memcpy(w + 67, c->cop2_data, sizeof c->cop2_data);
    std::memcpy(w + 99, c->cop2_ctrl, sizeof c->cop2_ctrl);
}

static void cpu_words_in(CPUState *c, const u32 *w) {
    std::memcpy(c->gpr, w, sizeof c->gpr);
    c->pc = w[32];
    c->hi = w[33];
    c->lo = w[34];
    std::memcpy(c->cop0, w + 35, sizeof c->cop0);
    std::memcpy(c->cop2_data, w + 67, sizeof c->cop2_data);
    std::memcpy(c->cop2_ctrl, w + 99, sizeof c->cop2_ctrl);
}

// ---- encoding -----------------------------------------------------------------------------

static void write_section(u32 id, const CPUState *ctx, u8 *p, size_t n) {
    switch (id) {
    case SAVESTATE_SECTION_CPU: {
        u32 w[PSX_CPU_SECTION_WORDS];
        cpu_words_out(ctx, w);
        std::memcpy(p, w, sizeof w);
        break;
    }
    case SAVESTATE_SECTION_RAM: std::memcpy(p, memory_get_ram_ptr(), n); break;
    case SAVESTATE_SECTION_SCRATCHPAD: std::memcpy(p, memory_get_scratchpad_ptr(), n); break;
    case SAVESTATE_SECTION_IRQ:
        std::memcpy(p, &i_stat, 4);
        std::memcpy(p + 4, &i_mask, 4);
        break;
    case SAVESTATE_SECTION_CYCLES: std::memcpy(p, &psx_cycle_count, 8); break;
    case SAVESTATE_SECTION_DIRTY:
        for (size_t i = 0; i < n / 4; ++i) {
            u32 v = dirty_ram_get_bitmap_word((int)i);
            std::memcpy(p + 4 * i, &v, 4);
        }
        break;
    default:
        if (!n) break;
        if (k_sections[id].kind == SECTION_MEMORY) {
            std::memcpy(p, s_blocks.memory[id], n);
            break;
        }
        std::memset(p, 0, n);  // a device block's unused bytes are zeros
        provider_of(id)->write(p);
    }
}

int savestate_encode(const CPUState *ctx, u32 bios_checksum, u32 entry_pc, std::string *out, std::string *err) {
    i64 sizes[SAVESTATE_SECTION_COUNT + 1] = {};
    size_t total = sizeof(SaveStateHeader);
    for (u32 id = 1; id <= SAVESTATE_SECTION_COUNT; ++id) {
        sizes[id] = section_bytes(id);
        if (sizes[id] < 0) {
            set_err(err, "section %u (%s): the device reports an impossible block size", id, k_sections[id].name);
            return 0;
        }
        total += sizeof(SaveStateSection) + (size_t)sizes[id];
    }
    // Every byte is written below, so a buffer of the right size is reused as
    // it is (filling 3.7 MB first cost a fifth of a save).
    try {
        if (out->size() != total) out->resize(total);
    } catch (const std::bad_alloc &) {
        set_err(err, "cannot allocate %zu bytes for the snapshot", total);
        return 0;
    }
    u8 *p = reinterpret_cast<u8 *>(out->data());
    const SaveStateHeader h = {SAVESTATE_MAGIC,        SAVESTATE_VERSION,  bios_checksum,
                               entry_pc,               SAVESTATE_LAYOUT_STAMP, SAVESTATE_LAYOUT_A,
                               SAVESTATE_LAYOUT_B,     SAVESTATE_SECTION_COUNT, 0};
    std::memcpy(p, &h, sizeof h);
    p += sizeof h;
    for (u32 id = 1; id <= SAVESTATE_SECTION_COUNT; ++id) {
        const SaveStateSection sh = {id, (u64)sizes[id]};
        std::memcpy(p, &sh, sizeof sh);
        p += sizeof sh;
        write_section(id, ctx, p, (size_t)sizes[id]);
        p += sizes[id];
    }
    return 1;
}

// ---- decoding -----------------------------------------------------------------------------

static int check_header(const SaveStateHeader &h, u32 bios_checksum, u32 entry_pc, std::string *err) {
    if (h.magic != SAVESTATE_MAGIC) {
        set_err(err, "not a save state (magic 0x%08X)", h.magic);
        return 0;
    }
    if (h.version != SAVESTATE_VERSION) {
        set_err(err, "format version %u (this build reads %u)", h.version, SAVESTATE_VERSION);
        return 0;
    }
    if (h.bios_checksum != bios_checksum) {
        set_err(err, "written with another BIOS (checksum 0x%08X, this one 0x%08X)", h.bios_checksum, bios_checksum);
        return 0;
    }
    if (h.entry_pc != entry_pc) {
        set_err(err, "written for another game (entry 0x%08X, this one 0x%08X)", h.entry_pc, entry_pc);
        return 0;
    }
    if (h.layout_stamp != SAVESTATE_LAYOUT_STAMP || h.layout_a != SAVESTATE_LAYOUT_A ||
        h.layout_b != SAVESTATE_LAYOUT_B) {
        set_err(err, "another machine layout (0x%08X %u %u)", h.layout_stamp, h.layout_a, h.layout_b);
        return 0;
    }
    return 1;
}

namespace {

struct ImageSections {
    const u8 *data[SAVESTATE_SECTION_COUNT + 1];
    u64 size[SAVESTATE_SECTION_COUNT + 1];
};

}  // namespace

// Walks the section records: every id 1-15 exactly once (1-14 in a file
// without the MDEC's), each size this machine's, nothing after the last one.
static int find_sections(const u8 *data, size_t size, u32 count, ImageSections *s, std::string *err) {
    *s = ImageSections{};
    if (count != SAVESTATE_SECTION_COUNT && count != SAVESTATE_SECTION_COUNT_WITHOUT_MDEC) {
        set_err(err, "%u sections (expected %u)", count, SAVESTATE_SECTION_COUNT);
        return 0;
    }
    size_t off = sizeof(SaveStateHeader);
    for (u32 k = 0; k < count; ++k) {
        SaveStateSection sh;
        if (size - off < sizeof sh) {
            set_err(err, "truncated at section record %u (offset %zu)", k + 1, off);
            return 0;
        }
        std::memcpy(&sh, data + off, sizeof sh);
        off += sizeof sh;
        if (sh.id == 0 || sh.id > SAVESTATE_SECTION_COUNT) {
            set_err(err, "unknown section id %llu at offset %zu", (unsigned long long)sh.id, off - sizeof sh);
            return 0;
        }
        const u32 id = (u32)sh.id;
        if (s->data[id]) {
            set_err(err, "section %u (%s) appears twice", id, k_sections[id].name);
            return 0;
        }
        if (sh.size > SAVESTATE_SECTION_MAX_BYTES || !section_size_ok(id, sh.size)) {
            set_err(err, "section %u (%s) is %llu bytes; this machine's is %lld", id, k_sections[id].name,
                    (unsigned long long)sh.size, (long long)section_bytes(id));
            return 0;
        }
        if (size - off < sh.size) {
            set_err(err, "section %u (%s) truncated (%zu of %llu bytes)", id, k_sections[id].name, size - off,
                    (unsigned long long)sh.size);
            return 0;
        }
        if (count < SAVESTATE_SECTION_COUNT && id > count) {
            set_err(err, "section %u (%s) in a file of %u sections", id, k_sections[id].name, count);
            return 0;
        }
        s->data[id] = data + off;
        s->size[id] = sh.size;
        off += (size_t)sh.size;
    }
    if (off != size) {
        set_err(err, "%zu bytes after the last section", size - off);
        return 0;
    }
    return 1;
}

// Offers every device its block. A device that refuses makes the ones that
// accepted take back their own earlier blocks, so on failure every device is
// as it was. A section the file lacks (the MDEC's, in an older file) leaves
// its device as it is.
static int apply_device_blocks(const ImageSections &s, std::string *err) {
    i64 own[SAVESTATE_SECTION_COUNT + 1] = {};  // the devices' current block sizes
    size_t backup_total = 0;
    for (u32 id = 1; id <= SAVESTATE_SECTION_COUNT; ++id) {
        const SnapshotProvider *p = k_sections[id].kind == SECTION_BLOCK ? provider_of(id) : nullptr;
        if (!p || !s.data[id] || s.size[id] == 0) continue;
        own[id] = p->bytes();
        if (own[id] < 0 || (u64)own[id] > SAVESTATE_SECTION_MAX_BYTES) {
            set_err(err, "section %u (%s): the device reports an impossible block size", id, k_sections[id].name);
            return 0;
        }
        backup_total += (size_t)own[id];
    }
    u8 *backup = new (std::nothrow) u8[backup_total ? backup_total : 1];
    if (!backup) {
        set_err(err, "cannot allocate %zu bytes to check the device blocks", backup_total);
        return 0;
    }
    size_t offsets[SAVESTATE_SECTION_COUNT + 1] = {};
    u32 applied[SAVESTATE_SECTION_COUNT];
    int n_applied = 0;
    int ok = 1;
    size_t off = 0;
    for (u32 id = 1; id <= SAVESTATE_SECTION_COUNT && ok; ++id) {
        const SnapshotProvider *p = k_sections[id].kind == SECTION_BLOCK ? provider_of(id) : nullptr;
        if (!p || !s.data[id] || s.size[id] == 0) continue;
        offsets[id] = off;
        p->write(backup + off);
        off += (size_t)own[id];
        if (p->read(s.data[id], (int)s.size[id])) {
            applied[n_applied++] = id;
        } else {
            set_err(err, "section %u (%s): the device refused its block", id, k_sections[id].name);
            ok = 0;
        }
    }
    if (!ok) {
        while (n_applied > 0) {
            const u32 id = applied[--n_applied];
            if (!provider_of(id)->read(backup + offsets[id], (int)own[id]))
                std::fprintf(stderr, "savestate: section %u (%s) could not be put back after a refused load\n", id,
                             k_sections[id].name);
        }
    }
    delete[] backup;
    return ok;
}

static void apply_core_sections(const ImageSections &s, CPUState *ctx) {
    u32 w[PSX_CPU_SECTION_WORDS];
    std::memcpy(w, s.data[SAVESTATE_SECTION_CPU], sizeof w);
    cpu_words_in(ctx, w);
    gte_canonicalize_cpu_state(ctx);

    std::memcpy(memory_get_ram_ptr(), s.data[SAVESTATE_SECTION_RAM], PSX_RAM_SIZE);
    psx_kernel_bless_note_range(0, PSX_RAM_SIZE);
    std::memcpy(memory_get_scratchpad_ptr(), s.data[SAVESTATE_SECTION_SCRATCHPAD], PSX_SCRATCHPAD_SIZE);
    std::memcpy(&i_stat, s.data[SAVESTATE_SECTION_IRQ], 4);
    std::memcpy(&i_mask, s.data[SAVESTATE_SECTION_IRQ] + 4, 4);
    for (u32 id = 1; id <= SAVESTATE_SECTION_COUNT; ++id)
        if (k_sections[id].kind == SECTION_MEMORY && s.size[id])
            std::memcpy(s_blocks.memory[id], s.data[id], (size_t)s.size[id]);

    u32 words[DIRTY_RAM_BITMAP_WORDS] = {};
    const int n = (int)(s.size[SAVESTATE_SECTION_DIRTY] / 4);
    std::memcpy(words, s.data[SAVESTATE_SECTION_DIRTY], (size_t)n * 4);
    dirty_ram_set_bitmap_words(words, n);

    std::memcpy(&psx_cycle_count, s.data[SAVESTATE_SECTION_CYCLES], 8);
    psx_cycles_resync_after_restore();
    video_resync_after_restore();
    interrupts_resync_after_restore();
    timers_resync_after_restore();
    // The thread the abandoned timeline's top level would have returned to.
    g_sched_return_tcb = 0;
    // Timing latches and cached lines belong to the abandoned timeline (the
    // ready cycles are absolute and would stall the guest for the distance
    // between the two timelines): a multiply, GTE command or load in flight
    // there is over, as when the context is created, and the cache is empty.
    ctx->muldiv_ready_cycle = psx_cycle_count;
    ctx->gte_ready_cycle = psx_cycle_count;
    std::memset(ctx->load_delay, 0, sizeof ctx->load_delay);
    ctx->delay_index = 0;
    ctx->last_load_reg = 0;
    ctx->pending_load_reg = 32;
    ctx->pending_load_latency = 0;
    psx_icache_reset();
}

int savestate_decode_apply(const u8 *data, size_t size, u32 bios_checksum, u32 entry_pc, CPUState *ctx,
                           std::string *err) {
    SaveStateHeader h;
    if (!data || size < sizeof h) {
        set_err(err, "header truncated (%zu of %zu bytes)", data ? size : 0, sizeof h);
        return SAVESTATE_DECODE_SHORT;
    }
    std::memcpy(&h, data, sizeof h);
    if (!check_header(h, bios_checksum, entry_pc, err)) return SAVESTATE_DECODE_STALE;
    ImageSections s;
    if (!find_sections(data, size, h.section_count, &s, err)) return SAVESTATE_DECODE_INCOMPLETE;
    u32 pc;
    std::memcpy(&pc, s.data[SAVESTATE_SECTION_CPU] + 32 * 4, 4);
    if (!pc_resumable(pc)) {
        set_err(err, "saved pc 0x%08X is not a place to resume", pc);
        return SAVESTATE_DECODE_INCOMPLETE;
    }
    if (!apply_device_blocks(s, err)) return SAVESTATE_DECODE_INCOMPLETE;
    apply_core_sections(s, ctx);
    return SAVESTATE_DECODE_OK;
}

// ---- slots --------------------------------------------------------------------------------

static void slot_buffers_prepare();

void savestate_configure(const char *dir, u32 bios_checksum, u32 entry_pc) {
    const size_t n = dir ? std::strlen(dir) : 0;
    if (n > SAVESTATE_PATH_MAX) {
        std::fprintf(stderr, "savestate: state directory is %zu characters (at most %zu); save states are off\n", n,
                     SAVESTATE_PATH_MAX);
        s_ss.configured = 0;
        return;
    }
    std::memcpy(s_ss.dir, dir ? dir : "", n);
    s_ss.dir[n] = '\0';
    s_ss.bios_checksum = bios_checksum;
    s_ss.entry_pc = entry_pc;
    s_ss.configured = 1;
    slot_buffers_prepare();
}

int savestate_slot_path(u32 slot, char *out, size_t cap) {
    if (!s_ss.configured || slot >= SAVESTATE_SLOTS || !out || cap == 0) return 0;
    const char *sep = s_ss.dir[0] ? "/" : "";
    int n = std::snprintf(out, cap, "%s%sstate_%08X_slot%02u.pst", s_ss.dir, sep, s_ss.entry_pc, slot);
    if (n < 0 || (size_t)n >= cap) {
        out[0] = '\0';
        return 0;
    }
    return 1;
}

// A request names a slot of a configured module.
static int request_ok(u32 slot) {
    if (!s_ss.configured) {
        std::fprintf(stderr, "savestate: not configured\n");
        return 0;
    }
    return slot < SAVESTATE_SLOTS;
}

int savestate_request_save(u32 slot) {
    if (!request_ok(slot)) return 0;
    s_ss.save_pending = (i32)slot;
    return 1;
}

int savestate_request_load(u32 slot) {
    if (!request_ok(slot)) return 0;
    if (!s_ss.resume) {
        std::fprintf(stderr,
                     "savestate: load requires the HLE scheduler (default); PSX_HLE_SCHEDULER=0 run cannot load "
                     "states.\n");
        return 0;
    }
    s_ss.load_pending = (i32)slot;
    return 1;
}

void savestate_set_resume_handler(SavestateResumeFn fn) { s_ss.resume = fn; }

int savestate_request_reset(SavestateLeaveFn leave) {
    if (!leave) return 0;
    if (!s_ss.resume) {
        std::fprintf(stderr, "savestate: reset requires the HLE scheduler (default); a PSX_HLE_SCHEDULER=0 run cannot "
                             "reset.\n");
        return 0;
    }
    s_ss.load_pending = -1;  // the reset comes after it and would undo it
    s_ss.reset_leave = leave;
    return 1;
}

enum : size_t { SLOT_PATH_CAP = SAVESTATE_PATH_MAX + 64 };

// ---- outcomes for the player ----------------------------------------------------------------

static struct OutcomeBox {
    pthread_mutex_t lock;
    SavestateOutcome outcome;
    int fresh;
} s_outcome = {PTHREAD_MUTEX_INITIALIZER, {}, 0};

static void post_outcome(bool save, bool ok, u32 slot) {
    pthread_mutex_lock(&s_outcome.lock);
    s_outcome.outcome = SavestateOutcome{save, ok, slot};
    s_outcome.fresh = 1;
    pthread_mutex_unlock(&s_outcome.lock);
}

int savestate_take_outcome(SavestateOutcome *out) {
    pthread_mutex_lock(&s_outcome.lock);
    const int fresh = s_outcome.fresh;
    if (fresh && out) *out = s_outcome.outcome;
    s_outcome.fresh = 0;
    pthread_mutex_unlock(&s_outcome.lock);
    return fresh;
}

// ---- the slot writer -----------------------------------------------------------------------

struct SlotJob {
    std::string image;  // the encoded machine; its capacity is kept from save to save
    char path[SLOT_PATH_CAP];
    u32 slot;
    u32 resume_pc;
};

static struct SlotWriter {
    pthread_mutex_t lock;
    pthread_cond_t work;  // a job waits
    pthread_cond_t done;  // the writer finished one
    int started;          // a writer runs in this process
    int unavailable;      // no thread: saves are written at once
    int has_waiting;
    int busy;
    SlotJob *waiting;  // filled by the emulation thread, handed over by swapping
    SlotJob *writing;
} s_ssw = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, PTHREAD_COND_INITIALIZER, 0, 0, 0, 0, nullptr, nullptr};

static SlotJob *s_slot_job;  // the emulation thread's buffer

// The slot's file from an encoded job, with the messages a save prints.
// Runs on the writer (or, without one, on the emulation thread).
static void write_slot(const SlotJob &job) {
    // The cards' saves so far reach their files with the slot.
    if (g_core_hooks.savestate_wait_cards) g_core_hooks.savestate_wait_cards();
    const int ok = boot_state_write_image(job.path, job.image.data(), job.image.size());
    std::fflush(stdout);
    std::fprintf(stderr, "savestate: %s slot %d @ pc=0x%08X -> %s\n", ok ? "SAVED" : "SAVE FAILED", (int)job.slot,
                 job.resume_pc, job.path);
    post_outcome(true, ok != 0, job.slot);
}

static void *slot_writer_main(void *) {
    if (g_core_hooks.savestate_thread_enter) g_core_hooks.savestate_thread_enter();
    // A batch thread: woken by a hand-over it does not preempt the emulation
    // thread that woke it (on a busy core that cost the frame a time slice).
    const sched_param batch{};
    pthread_setschedparam(pthread_self(), SCHED_BATCH, &batch);
    pthread_mutex_lock(&s_ssw.lock);
    for (;;) {
        while (!s_ssw.has_waiting) pthread_cond_wait(&s_ssw.work, &s_ssw.lock);
        SlotJob *job = s_ssw.waiting;
        s_ssw.waiting = s_ssw.writing;
        s_ssw.writing = job;
        s_ssw.has_waiting = 0;
        s_ssw.busy = 1;
        pthread_mutex_unlock(&s_ssw.lock);

        write_slot(*job);

        pthread_mutex_lock(&s_ssw.lock);
        s_ssw.busy = 0;
        pthread_cond_broadcast(&s_ssw.done);
    }
    return nullptr;
}

void savestate_wait_writes() {
    pthread_mutex_lock(&s_ssw.lock);
    while (s_ssw.started && (s_ssw.has_waiting || s_ssw.busy)) pthread_cond_wait(&s_ssw.done, &s_ssw.lock);
    pthread_mutex_unlock(&s_ssw.lock);
}

// Around a fork the lock is held, so the child gets it in a known state; the
// child has no writer (and writes nothing its parent handed over).
static void slot_writer_before_fork() { pthread_mutex_lock(&s_ssw.lock); }
static void slot_writer_after_fork_parent() { pthread_mutex_unlock(&s_ssw.lock); }
static void slot_writer_after_fork_child() {
    s_ssw.lock = PTHREAD_MUTEX_INITIALIZER;
    s_ssw.work = PTHREAD_COND_INITIALIZER;
    s_ssw.done = PTHREAD_COND_INITIALIZER;
    s_ssw.started = 0;
    s_ssw.has_waiting = s_ssw.busy = 0;
}

// Starts the writer on first use; false when the process cannot have one.
// Called with the lock held. A normal exit waits for the save being written.
static bool slot_writer_ready() {
    if (s_ssw.started) return true;
    if (s_ssw.unavailable) return false;
    static bool hooks = false;
    if (!hooks) {
        pthread_atfork(slot_writer_before_fork, slot_writer_after_fork_parent, slot_writer_after_fork_child);
        std::atexit(savestate_wait_writes);
        hooks = true;
    }
    for (SlotJob **job : {&s_ssw.waiting, &s_ssw.writing})
        if (!*job) *job = new (std::nothrow) SlotJob{};
    pthread_t thread;
    pthread_attr_t attr;
    int rc = -1;
    if (s_ssw.waiting && s_ssw.writing && pthread_attr_init(&attr) == 0) {
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        rc = pthread_create(&thread, &attr, slot_writer_main, nullptr);
        pthread_attr_destroy(&attr);
    }
    if (rc != 0) {
        std::fprintf(stderr, "savestate: no writer thread (%s); slots are written at once\n",
                     rc > 0 ? std::strerror(rc) : "out of memory");
        s_ssw.unavailable = 1;
        return false;
    }
    s_ssw.started = 1;
    return true;
}

// The size of an image of the machine as it stands (0 when a device reports
// an impossible block size).
static size_t image_bytes_now() {
    size_t total = sizeof(SaveStateHeader);
    for (u32 id = 1; id <= SAVESTATE_SECTION_COUNT; ++id) {
        const i64 n = section_bytes(id);
        if (n < 0) return 0;
        total += sizeof(SaveStateSection) + (size_t)n;
    }
    return total;
}

// The writer and the three buffers a save rotates through (the emulation
// thread's, the one waiting, the one being written), made when slots are
// configured: each sized for an image of the machine with room to spare and
// written once, so that no save allocates, starts a thread or meets a fresh
// page. One image is encoded and dropped as well: the memories a save reads
// (sound RAM, the VRAM copy a renderer reads back into) meet their fresh pages
// here rather than in the first save, where page faults cost milliseconds.
static void slot_buffers_prepare() {
    enum : size_t { SPARE = 64 * 1024 };  // blocks of varying size may grow a little
    pthread_mutex_lock(&s_ssw.lock);
    const bool writer = slot_writer_ready();
    pthread_mutex_unlock(&s_ssw.lock);
    if (!s_slot_job) s_slot_job = new (std::nothrow) SlotJob{};
    const size_t bytes = image_bytes_now();
    if (!bytes) return;
    for (SlotJob *job : {s_slot_job, writer ? s_ssw.waiting : nullptr, writer ? s_ssw.writing : nullptr}) {
        if (!job || job->image.capacity() >= bytes + SPARE) continue;
        try {
            job->image.assign(bytes + SPARE, '\0');
        } catch (const std::bad_alloc &) {
            return;  // the save allocates what it needs, or reports that it cannot
        }
        job->image.resize(bytes);  // the capacity and its pages stay
    }
    const CPUState idle{};
    std::string ignored;
    if (s_slot_job) savestate_encode(&idle, 0, 0, &s_slot_job->image, &ignored);
}

// Hands the emulation thread's job to the writer (waiting for a job still
// waiting there), or writes it at once without one.
static void slot_hand_over() {
    pthread_mutex_lock(&s_ssw.lock);
    if (slot_writer_ready()) {
        while (s_ssw.has_waiting) pthread_cond_wait(&s_ssw.done, &s_ssw.lock);
        SlotJob *job = s_ssw.waiting;
        s_ssw.waiting = s_slot_job;
        s_slot_job = job;
        s_ssw.has_waiting = 1;
        pthread_mutex_unlock(&s_ssw.lock);
        pthread_cond_signal(&s_ssw.work);  // after the unlock: the writer wakes to a free lock
        return;
    }
    pthread_mutex_unlock(&s_ssw.lock);
    write_slot(*s_slot_job);
}

static void poll_save(const CPUState *ctx, u32 resume_pc) {
    const u32 slot = (u32)s_ss.save_pending;
    s_ss.save_pending = -1;
    char name[SLOT_PATH_CAP];
    if (!savestate_slot_path(slot, name, sizeof name)) {
        std::fprintf(stderr, "savestate: SAVE FAILED slot %u: no file name for it\n", slot);
        post_outcome(true, false, slot);
        return;
    }
    if (!pc_resumable(resume_pc)) {
        std::fprintf(stderr, "savestate: pc 0x%08X is not a place to resume; the slot keeps its file\n", resume_pc);
        std::fprintf(stderr, "savestate: SAVE FAILED slot %d @ pc=0x%08X -> %s\n", (int)slot, resume_pc, name);
        post_outcome(true, false, slot);
        return;
    }
    if (!s_slot_job) s_slot_job = new (std::nothrow) SlotJob{};
    if (!s_slot_job) {
        std::fprintf(stderr, "savestate: SAVE FAILED slot %d @ pc=0x%08X -> %s: out of memory\n", (int)slot, resume_pc,
                     name);
        post_outcome(true, false, slot);
        return;
    }
    // The devices are stepped at service points, so they may lag the cycle
    // counter: brought up to it, their blocks hold the saved cycle's state (a
    // load counts them as synced there).
    psx_devices_mmio_sync();
    CPUState copy = *ctx;
    copy.pc = resume_pc;
    // The cards' saves so far go to their writer; the slot's waits for them.
    if (g_core_hooks.savestate_flush_cards) g_core_hooks.savestate_flush_cards();
    SlotJob &job = *s_slot_job;
    std::string err;
    if (!savestate_encode(&copy, s_ss.bios_checksum, s_ss.entry_pc, &job.image, &err)) {
        std::fprintf(stderr, "boot_state: %s: %s\n", name, err.c_str());
        std::fprintf(stderr, "savestate: SAVE FAILED slot %d @ pc=0x%08X -> %s\n", (int)slot, resume_pc, name);
        post_outcome(true, false, slot);
        return;
    }
    std::memcpy(job.path, name, sizeof job.path);
    job.slot = slot;
    job.resume_pc = resume_pc;
    slot_hand_over();
}

static void load_failed(u32 slot, const char *name, const char *why) {
    std::fprintf(stderr, "savestate: LOAD FAILED slot %d (missing/mismatched) %s\n", (int)slot, name);
    post_outcome(false, false, slot);
    if (s_ss.load_observer) s_ss.load_observer(slot, 0, 0, why);
}

static void poll_load(CPUState *ctx) {
    const u32 slot = (u32)s_ss.load_pending;
    s_ss.load_pending = -1;
    savestate_wait_writes();  // a save still being written is the file to load
    char name[SLOT_PATH_CAP] = "";
    if (!savestate_slot_path(slot, name, sizeof name) || !s_ss.resume)
        return load_failed(slot, name, "no slot file name or no resume point");
    if (!s_slot_job) s_slot_job = new (std::nothrow) SlotJob{};
    std::string local;
    std::string *buffer = s_slot_job ? &s_slot_job->image : &local;  // the save buffer, reused
    if (!boot_state_load_with(name, s_ss.bios_checksum, s_ss.entry_pc, ctx, buffer))
        return load_failed(slot, name, "the slot file is missing or does not fit this game and BIOS");
    std::fprintf(stderr, "savestate: LOADED slot %d -> resuming pc=0x%08X\n", (int)slot, ctx->pc);
    post_outcome(false, true, slot);
    if (s_ss.load_observer) s_ss.load_observer(slot, 1, ctx->pc, "");
    s_ss.resume(ctx->pc);
}

void savestate_set_load_observer(SavestateLoadObserver fn) { s_ss.load_observer = fn; }

void savestate_poll(CPUState *ctx, u32 resume_pc) {
    if (PSX_LIKELY(s_ss.save_pending < 0 && s_ss.load_pending < 0 && !s_ss.reset_leave)) return;
    if (s_ss.save_pending >= 0) poll_save(ctx, resume_pc);
    if (s_ss.load_pending >= 0) poll_load(ctx);
    if (const SavestateLeaveFn leave = s_ss.reset_leave) {
        s_ss.reset_leave = nullptr;
        leave();
    }
}

void savestate_reset_for_tests() {
    savestate_wait_writes();
    s_ss = SavestateState{};
    savestate_take_outcome(nullptr);
}
