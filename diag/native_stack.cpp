// Module tables, the program's code section, the fault-free memory probe and
// the return-address scan (see native_stack.h).
//
// The module snapshot is double-buffered: a refresh fills the table readers
// are not pointed at, then switches the pointer (release); a reader takes the
// pointer once (acquire) and reads that table only. Refreshes are serialised
// by a mutex that no reader takes.
#include "diag/native_stack.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace {

// Each of these limits caps silently: modules past the 256th end the walk, executable segments
// past the 1,024th are left out, and a name that no longer fits the pool becomes "". The fixed
// arrays let a refresh fill a table without allocating.
constexpr int k_max_modules = 256;
constexpr int k_max_segments = 1024;
constexpr size_t k_name_pool = 64 * 1024;

struct ModuleRec {
    uintptr_t base, end;
    u32 name;  // offset in the name pool
};
struct SegmentRec {
    uintptr_t lo, hi;
};
struct ModuleTable {
    int n_modules;
    int n_segments;
    ModuleRec modules[k_max_modules];
    SegmentRec segments[k_max_segments];
    size_t names_used;
    char names[k_name_pool];
    unsigned long long adds, subs;  // loader counters at the snapshot
};

struct NativeState {
    ModuleTable tables[2];
    std::atomic<const ModuleTable *> current{nullptr};
    std::mutex refresh;
    // The program's image and code section.
    uintptr_t image_base, text_lo, text_hi;
    // The probe's pipe: read end, write end.
    std::atomic<int> probe_r{-1}, probe_w{-1};
};
NativeState s_native;

// Copies the name with its terminator and returns its offset. names_used starts at 1 in a
// refreshed table, so the first name gets offset 1; a 9-character name there moves names_used to
// 11.
u32 add_name(ModuleTable *t, const char *name) {
    const size_t n = std::strlen(name);
    if (t->names_used + n + 1 > k_name_pool) return 0;  // offset 0 holds ""
    const u32 at = (u32)t->names_used;
    std::memcpy(t->names + at, name, n + 1);
    t->names_used += n + 1;
    return at;
}

struct Counters {
    unsigned long long adds, subs;
    int have;
};

// The size check keeps this from reading counters that an older loader's shorter record lacks.
// have then stays 0, and the caller takes a full snapshot every time instead of trusting a
// comparison.
int read_counters(dl_phdr_info *info, size_t size, void *data) {
    Counters *c = static_cast<Counters *>(data);
    if (size >= offsetof(dl_phdr_info, dlpi_subs) + sizeof info->dlpi_subs) {
        c->adds = info->dlpi_adds;
        c->subs = info->dlpi_subs;
        c->have = 1;
    }
    return 1;  // the first entry is enough
}

// Called once per loaded module; a nonzero return ends the walk. The module's span runs from its
// lowest to its highest PT_LOAD address, while executable segments also go one by one into the
// shared segment list.
int add_module(dl_phdr_info *info, size_t, void *data) {
    ModuleTable *t = static_cast<ModuleTable *>(data);
    if (t->n_modules >= k_max_modules) return 1;
    uintptr_t lo = UINTPTR_MAX, hi = 0;
    for (int i = 0; i < info->dlpi_phnum; i++) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD) continue;
        const uintptr_t a = info->dlpi_addr + ph.p_vaddr;
        // p_memsz is used, not p_filesz, so zero-filled data after the file contents counts as
        // part of the module.
        const uintptr_t b = a + ph.p_memsz;
        if (a < lo) lo = a;
        if (b > hi) hi = b;
        if ((ph.p_flags & PF_X) && t->n_segments < k_max_segments) t->segments[t->n_segments++] = SegmentRec{a, b};
    }
    // Without a loadable segment lo stays at its maximum and hi at 0, so the module is skipped and
    // the walk goes on.
    if (lo >= hi) return 0;
    const char *name = info->dlpi_name ? info->dlpi_name : "";
    char exe[512];
    if (t->n_modules == 0 && !name[0]) {  // the program itself
        // readlink adds no terminator, hence the byte held back and the explicit zero. A failure
        // gives an empty name. add_name copies the text before exe goes out of scope.
        const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        exe[n > 0 ? n : 0] = 0;
        name = exe;
    }
    // The base is rounded down to its 4 KiB page, since mappings start on page boundaries: a
    // lowest segment at 0x401230 gives base 0x401000.
    t->modules[t->n_modules++] = ModuleRec{lo & ~(uintptr_t)4095, hi, add_name(t, name)};
    return 0;
}

const ModuleTable *table() { return s_native.current.load(std::memory_order_acquire); }

}  // namespace

// ---- loaded modules ---------------------------------------------------------------------

void native_modules_refresh() {
    std::lock_guard<std::mutex> lk(s_native.refresh);
    Counters c{0, 0, 0};
    // The counters are read before the modules are walked. A library loaded in between leaves
    // older counters in the snapshot, so the next refresh sees a difference and walks again.
    dl_iterate_phdr(read_counters, &c);
    const ModuleTable *cur = table();
    if (cur && c.have && cur->adds == c.adds && cur->subs == c.subs) return;
    ModuleTable *next = cur == &s_native.tables[0] ? &s_native.tables[1] : &s_native.tables[0];
    next->n_modules = next->n_segments = 0;
    // Byte 0 of the pool is reserved for the empty string, which is what offset 0 means when
    // add_name runs out of room.
    next->names_used = 1;
    next->names[0] = 0;
    next->adds = c.adds;
    next->subs = c.subs;
    dl_iterate_phdr(add_module, next);
    // The store comes after the last write to the table, so a reader that loads this pointer with
    // acquire sees the finished contents.
    s_native.current.store(next, std::memory_order_release);
}

// The test covers the whole span, gaps between segments included. out->path points into the
// snapshot's name pool, not to a copy: the next snapshot fills the other table, and the one after
// that overwrites this text.
int native_module_of(uintptr_t addr, NativeModule *out) {
    const ModuleTable *t = table();
    if (!t) return 0;
    for (int i = 0; i < t->n_modules; i++) {
        const ModuleRec &m = t->modules[i];
        if (addr >= m.base && addr < m.end) {
            *out = NativeModule{m.base, m.end, t->names + m.name};
            return 1;
        }
    }
    return 0;
}

// Stricter than native_module_of: an address in a module's data or in a gap between its segments
// gives 0.
int native_addr_executable(uintptr_t addr) {
    const ModuleTable *t = table();
    if (!t) return 0;
    for (int i = 0; i < t->n_segments; i++)
        if (addr >= t->segments[i].lo && addr < t->segments[i].hi) return 1;
    return 0;
}

// Returns a pointer into path, so it lives as long as path does. "/usr/lib/libm.so" gives
// "libm.so", a path without a slash comes back whole, and one ending in a slash gives "".
const char *native_file_name(const char *path) {
    const char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// ---- the program's code section ---------------------------------------------------------

static int read_at(int fd, void *buf, size_t n, u64 off) {
    // A short read counts as failure, so callers never use a partly filled header.
    return pread(fd, buf, n, (off_t)off) == (ssize_t)n;
}

int native_text_load() {
#if defined(__x86_64__)
    native_modules_refresh();
    const ModuleTable *t = table();
    // A nonzero text_hi marks the section as already found, so a repeated call returns 1 without
    // opening the file again.
    if (!t || t->n_modules == 0 || s_native.text_hi) return s_native.text_hi != 0;
    const int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    Elf64_Ehdr eh;
    Elf64_Shdr names;
    int found = 0;
    // The order of these tests matters: the magic and class are checked before the 64-bit header
    // fields are used, and the string table's index is checked before its section header is read.
    if (read_at(fd, &eh, sizeof eh, 0) && std::memcmp(eh.e_ident, ELFMAG, SELFMAG) == 0 &&
        eh.e_ident[EI_CLASS] == ELFCLASS64 && eh.e_shentsize == sizeof(Elf64_Shdr) && eh.e_shstrndx < eh.e_shnum &&
        read_at(fd, &names, sizeof names, eh.e_shoff + (u64)eh.e_shstrndx * sizeof(Elf64_Shdr))) {
        // The program's load bias: where the first module (the program) was
        // mapped, less its lowest segment address, as the loader reports it.
        struct Bias {
            uintptr_t bias;
        } b{0};
        dl_iterate_phdr(
            [](dl_phdr_info *info, size_t, void *data) {
                static_cast<Bias *>(data)->bias = info->dlpi_addr;
                return 1;
            },
            &b);
        for (int i = 0; i < eh.e_shnum && !found; i++) {
            Elf64_Shdr sh;
            char name[8] = {0};
            if (!read_at(fd, &sh, sizeof sh, eh.e_shoff + (u64)i * sizeof sh)) break;
            // sh_name is an offset into the section-name table. Six bytes are read so that the
            // terminator of ".text" is compared too; a section called ".text.hot" therefore does
            // not match.
            if (sh.sh_name + 6 > names.sh_size || !read_at(fd, name, 6, names.sh_offset + sh.sh_name)) continue;
            if (std::memcmp(name, ".text", 6) != 0 || sh.sh_size == 0) continue;
            s_native.image_base = t->modules[0].base;
            // Section addresses are relative to the load bias, not to the image base. With a bias
            // of 0x555555554000, a sh_addr of 0x10C0 gives 0x5555555550C0. For a program linked at
            // a fixed address the bias is 0 while the image base is not.
            s_native.text_lo = b.bias + sh.sh_addr;
            s_native.text_hi = s_native.text_lo + sh.sh_size;
            found = 1;
        }
    }
    close(fd);
    return found;
#else
    return 0;
#endif
}

int native_text_range(uintptr_t *image_base, uintptr_t *lo, uintptr_t *hi) {
    *image_base = s_native.image_base;
    *lo = s_native.text_lo;
    *hi = s_native.text_hi;
    return *hi != 0;
}

// ---- memory probe -----------------------------------------------------------------------

void native_probe_open() {
    // The write end doubles as the "open" mark, so a second call keeps the existing pipe.
    if (s_native.probe_w.load() >= 0) return;
    int fds[2];
    // Non-blocking mode matters at both ends: the drain in native_readable must stop at an empty
    // pipe, and a write to a full one must not hang a signal handler.
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    s_native.probe_r.store(fds[0]);
    s_native.probe_w.store(fds[1]);
}

int native_readable(uintptr_t addr) {
    const int r = s_native.probe_r.load(std::memory_order_relaxed);
    const int w = s_native.probe_w.load(std::memory_order_relaxed);
    if (w < 0) return 0;
    // errno is restored before returning because a signal handler may have interrupted code that
    // is about to test it.
    const int saved = errno;
    // Raw system calls: the byte is handed to the kernel, never read here.
    long n;
    do {
        n = syscall(SYS_write, w, (const void *)addr, 1);
    } while (n < 0 && errno == EINTR);
    char sink[64];
    // Takes the probe byte back out. Left in place, the bytes would fill the pipe in time, and
    // writes from readable addresses would then fail as well.
    while (syscall(SYS_read, r, sink, sizeof sink) > 0) {
    }
    errno = saved;
    return n == 1;
}

// ---- the return-address scan ------------------------------------------------------------

int native_call_precedes(const u8 *v) {
    // A near call with a 32-bit displacement is five bytes long, so its E8 opcode lies five before
    // the return address.
    if (v[-5] == 0xE8) return 1;
    if (v[-3] == 0xFF && ((v[-2] >= 0xD0 && v[-2] <= 0xD7) || (v[-2] >= 0x10 && v[-2] <= 0x17))) return 1;
    // FF 15 with a 32-bit displacement, six bytes in all, is a call through a pointer addressed
    // relative to the instruction pointer.
    if (v[-6] == 0xFF && v[-5] == 0x15) return 1;
    return v[-4] == 0xFF && v[-3] >= 0x50 && v[-3] <= 0x57;
}

void native_scan_begin(NativeScan *s, uintptr_t lo, uintptr_t hi, uintptr_t image_base) {
    std::memset(s, 0, sizeof *s);
    s->lo = lo;
    s->hi = hi;
    s->image_base = image_base;
}

// Past the run limit the run is dropped, but its frames remain in total_frames and the histogram.
// Clearing open_n makes a second call harmless.
static void close_run(NativeScan *s) {
    if (s->open_n && s->runs_emitted < NATIVE_SCAN_MAX_RUNS) {
        s->run_rva[s->runs_emitted] = s->open_rva;
        s->run_n[s->runs_emitted] = s->open_n;
        s->runs_emitted++;
    }
    s->open_n = 0;
}

int native_scan_word(NativeScan *s, u64 v) {
    if (s->total_frames >= NATIVE_SCAN_MAX_FRAMES) return 0;
    // The range test must come first: only a value inside the code range may be dereferenced to
    // look at the bytes before it.
    if (v < s->lo || v >= s->hi || !native_call_precedes((const u8 *)(uintptr_t)v)) return 1;
    const u32 rva = (u32)(v - s->image_base);
    s->total_frames++;
    // A word that is no frame returns earlier and does not break a run. Frames A, A, B emit the
    // run (A, 2) when B arrives; (B, 1) stays open until native_scan_end.
    if (s->open_n && rva != s->open_rva) close_run(s);
    if (!s->open_n) s->open_rva = rva;
    s->open_n++;
    int i = 0;
    while (i < s->hist_count && s->hist_rva[i] != rva) i++;
    // Once the table is full, values already listed still count up, while new ones appear only in
    // total_frames and the runs.
    if (i < s->hist_count) {
        s->hist_n[i]++;
    } else if (s->hist_count < NATIVE_SCAN_MAX_HIST) {
        s->hist_rva[s->hist_count] = rva;
        s->hist_n[s->hist_count++] = 1;
    }
    return s->total_frames < NATIVE_SCAN_MAX_FRAMES;
}

void native_scan_end(NativeScan *s) { close_run(s); }

// Reads whatever the stack holds, redzones of instrumented frames included.
__attribute__((no_sanitize("address"))) void native_scan_memory(NativeScan *s, uintptr_t start, uintptr_t top,
                                                                size_t max_bytes) {
    uintptr_t page = 0;
    const uintptr_t first = start & ~(uintptr_t)7;
    for (uintptr_t p = first; p - first < max_bytes; p += 8) {
        if (top && p + 8 > top) break;
        // Words are aligned to 8 bytes, so none crosses a page boundary and one probe per page
        // covers them all.
        const uintptr_t pg = p & ~(uintptr_t)4095;
        if (pg != page) {
            if (!native_readable(pg)) break;
            page = pg;
        }
        if (!native_scan_word(s, *(const u64 *)p)) break;
    }
    native_scan_end(s);
}
