// Whole-machine snapshot files. The image itself (header, sections, device
// blocks, validation) is the save-state module's; this module moves it to and
// from files and keeps the game-start capture.
//
// Emulation thread only: the save-state slots call save and load from the
// interrupt check point, the call tracer triggers the capture at game start.
// Files are replaced through atomic_write_file and read with a bound derived
// from this machine's section sizes.
#include "core/boot_state.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/file_util.h"
#include "core/savestate.h"

static struct BootStateState {
    char capture_path[SAVESTATE_PATH_MAX + 1] = {};  // empty: capture off
    u32 capture_checksum = 0;
    u32 capture_entry_pc = 0;
} s_bs;

int boot_state_save(const CPUState *ctx, u32 bios_checksum, u32 entry_pc, const char *path) {
    if (!ctx || !path || !path[0]) return 0;
    std::string image, err;
    if (!savestate_encode(ctx, bios_checksum, entry_pc, &image, &err)) {
        std::fprintf(stderr, "boot_state: %s: %s\n", path, err.c_str());
        return 0;
    }
    return boot_state_write_image(path, image.data(), image.size());
}

int boot_state_write_image(const char *path, const void *image, size_t size) {
    std::string err;
    if (!atomic_write_file(path, image, size, &err)) {
        std::fprintf(stderr, "boot_state: %s\n", err.c_str());
        return 0;
    }
    std::printf("boot_state: complete snapshot saved -> %s\n", path);
    return 1;
}

int boot_state_load(const char *path, u32 bios_checksum, u32 entry_pc, CPUState *ctx) {
    std::string image;
    return boot_state_load_with(path, bios_checksum, entry_pc, ctx, &image);
}

int boot_state_load_with(const char *path, u32 bios_checksum, u32 entry_pc, CPUState *ctx, std::string *buffer) {
    if (!path || !path[0] || !ctx) return 0;
    struct stat st;
    if (stat(path, &st) != 0 && errno == ENOENT) return 0;  // no snapshot: nothing to say
    std::string &image = *buffer, err;
    if (!read_file_bounded(path, &image, savestate_image_max_bytes(), &err)) {
        std::fprintf(stderr, "boot_state: %s\n", err.c_str());
        std::printf("boot_state: snapshot incomplete -> normal boot + recapture\n");
        return 0;
    }
    int r = savestate_decode_apply(reinterpret_cast<const u8 *>(image.data()), image.size(), bios_checksum, entry_pc,
                                   ctx, &err);
    if (r == SAVESTATE_DECODE_OK) return 1;
    std::fprintf(stderr, "boot_state: %s: %s\n", path, err.c_str());
    if (r == SAVESTATE_DECODE_STALE)
        std::printf("boot_state: snapshot absent/stale -> normal boot + recapture\n");
    else if (r == SAVESTATE_DECODE_INCOMPLETE)
        std::printf("boot_state: snapshot incomplete -> normal boot + recapture\n");
    return 0;
}

void boot_state_set_capture(const char *path, u32 bios_checksum, u32 entry_pc) {
    const size_t n = path ? std::strlen(path) : 0;
    if (n > SAVESTATE_PATH_MAX) {
        std::fprintf(stderr, "boot_state: capture path is %zu characters (at most %zu); capture off\n", n,
                     SAVESTATE_PATH_MAX);
        s_bs.capture_path[0] = '\0';
        return;
    }
    std::memcpy(s_bs.capture_path, path ? path : "", n);
    s_bs.capture_path[n] = '\0';
    s_bs.capture_checksum = bios_checksum;
    s_bs.capture_entry_pc = entry_pc;
}

void boot_state_trigger_capture(const CPUState *ctx) {
    if (!s_bs.capture_path[0]) return;
    char path[SAVESTATE_PATH_MAX + 1];
    std::memcpy(path, s_bs.capture_path, sizeof path);
    s_bs.capture_path[0] = '\0';  // at most once, whatever the outcome
    boot_state_save(ctx, s_bs.capture_checksum, s_bs.capture_entry_pc, path);
}

void boot_state_reset_for_tests() { s_bs = BootStateState{}; }
