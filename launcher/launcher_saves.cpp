// Memory cards, transfer paks, battery saves and the MSU-1 patch over the
// launcher model. Every file written here goes through atomic_write_file, so a
// failed write leaves the old file in place. UI thread only; no state of its own.
#include "launcher/launcher_saves.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/file_util.h"
#include "launcher/launcher_digest.h"
#include "launcher/launcher_media.h"

static bool card_slot(const LauncherModel *m, int slot) { return m && slot >= 0 && slot <= 1; }
// The bound is the model's tpak_slots, while the settings arrays indexed with the slot have four
// entries, so that count must not exceed 4.
static bool tpak_slot(const LauncherModel *m, int slot) { return m && slot >= 0 && slot < m->tpak_slots; }

// A path that fits a settings field whole; a longer one would name another file.
static bool fits_field(const char *path) { return !path || std::strlen(path) < LAUNCHER_TEXT_FIELD; }

// ---- memory cards -------------------------------------------------------------------------

void launcher_model_inspect_memcard(LauncherModel *m, int slot) {
    // Nothing is cleared on this return or on a failed inspection; a caller that changes the path
    // must reset the old results itself, as launcher_model_set_memcard_path does.
    if (!m || slot < 0 || slot > 1 || !m->memcard_inspect || !m->settings.memcard_path[slot][0]) return;
    MirelLauncherCMemcard card;
    // A field the callback leaves alone then reads as unformatted or unused.
    std::memset(&card, 0, sizeof card);
    if (!m->memcard_inspect(m->settings.memcard_path[slot], &card)) return;
    // Bit i stands for block_used[i], which is directory frame i + 1: frames 1 and 3 in use give
    // 0x0005. Fifteen blocks fit in 16 bits and bit 15 stays clear.
    u16 mask = 0;
    for (int i = 0; i < 15; i++)
        if (card.block_used[i]) mask |= (u16)(1u << i);
    m->memcard_blocks[slot] = mask;
    m->memcard_formatted[slot] = card.formatted != 0 ? 1 : 0;
    m->memcard_inspected[slot] = 1;
}

// A path too long for the settings field is refused before anything changes, so the slot keeps its
// old card and results.
void launcher_model_set_memcard_path(LauncherModel *m, int slot, const char *path) {
    if (!card_slot(m, slot) || !fits_field(path)) return;
    launcher_copy_text(m->settings.memcard_path[slot], path);
    // The old card's results go before the new one is inspected, because an inspection that fails
    // writes nothing and would leave the old block map beside the new path.
    m->memcard_created[slot] = 0;
    m->memcard_formatted[slot] = 0;
    m->memcard_inspected[slot] = 0;
    m->memcard_blocks[slot] = 0;
    launcher_model_inspect_memcard(m, slot);
}

// The length check comes before formatting, so no card file is created that the settings could not
// name.
void launcher_model_new_memcard(LauncherModel *m, int slot, const char *path) {
    if (!card_slot(m, slot) || !path || !*path || !fits_field(path)) return;
    // A non-zero answer means the format failed; the slot then keeps its current card.
    if (mirelui_memcard_format_file(path) != 0) return;
    launcher_model_set_memcard_path(m, slot, path);
    // Must follow launcher_model_set_memcard_path, which resets this flag.
    m->memcard_created[slot] = 1;
}

void launcher_model_toggle_memcard(LauncherModel *m, int slot) {
    if (card_slot(m, slot)) m->settings.memcard_enabled[slot] = !m->settings.memcard_enabled[slot];
}

// ---- transfer paks ------------------------------------------------------------------------

void launcher_model_inspect_tpak(LauncherModel *m, int slot) {
    // The bound is the four entries of the settings arrays, not tpak_slots, so this accepts a slot
    // beyond the offered ones.
    if (!m || slot < 0 || slot > 3) return;
    // Clearing record and flag first means an empty ROM path, a null callback or a failed
    // inspection leaves the slot marked invalid. Readers must go by the flag, since a failing
    // callback may have written part of the record.
    std::memset(&m->tpak_info[slot], 0, sizeof m->tpak_info[slot]);
    m->tpak_info_valid[slot] = 0;
    const char *rom = m->settings.tpak_rom[slot];
    if (!m->tpak_inspect || !rom[0]) return;
    // The callback gets null, not an empty string, when no save is chosen.
    const char *save = m->settings.tpak_save[slot][0] ? m->settings.tpak_save[slot] : nullptr;
    if (m->tpak_inspect(rom, save, &m->tpak_info[slot], slot)) m->tpak_info_valid[slot] = 1;
}

void launcher_model_set_tpak_rom(LauncherModel *m, int slot, const char *path) {
    if (!tpak_slot(m, slot) || !fits_field(path)) return;
    launcher_copy_text(m->settings.tpak_rom[slot], path);
    // Choosing a ROM switches the pak on even if the user had turned it off (-1); an empty path
    // leaves the setting as it was.
    if (path && *path) m->settings.tpak_enabled[slot] = 1;
    launcher_model_inspect_tpak(m, slot);
}

void launcher_model_set_tpak_save(LauncherModel *m, int slot, const char *path) {
    if (!tpak_slot(m, slot) || !fits_field(path)) return;
    launcher_copy_text(m->settings.tpak_save[slot], path);
    launcher_model_inspect_tpak(m, slot);
}

void launcher_model_clear_tpak(LauncherModel *m, int slot) {
    if (!tpak_slot(m, slot)) return;
    m->settings.tpak_rom[slot][0] = '\0';
    m->settings.tpak_save[slot][0] = '\0';
    // Back to automatic, which counts as off while the ROM path is empty.
    m->settings.tpak_enabled[slot] = 0;
    std::memset(&m->tpak_info[slot], 0, sizeof m->tpak_info[slot]);
    m->tpak_info_valid[slot] = 0;
}

int launcher_model_tpak_enabled(const LauncherModel *m, int slot) {
    if (!tpak_slot(m, slot)) return 0;
    const int v = m->settings.tpak_enabled[slot];
    // A stored 1 is on even without a ROM, -1 is off even with one, and 0 follows the ROM path: on
    // when it is set, off when it is empty.
    return v > 0 || (v == 0 && m->settings.tpak_rom[slot][0]) ? 1 : 0;
}

void launcher_model_toggle_tpak(LauncherModel *m, int slot) {
    if (!tpak_slot(m, slot)) return;
    // Flips the effective state, not the stored number: automatic with a ROM counts as on and
    // becomes -1. Automatic is never stored here; only launcher_model_clear_tpak in these
    // functions restores it.
    m->settings.tpak_enabled[slot] = launcher_model_tpak_enabled(m, slot) ? -1 : 1;
}

// ---- battery save ---------------------------------------------------------------------------

// The whole source written over the target; false (target untouched) when the
// source cannot be read whole or the target cannot be written.
static bool copy_file(const char *from, const std::string &to) {
    std::string data;
    struct stat st;
    // The bytes read must equal the size on disk, so a partial read never replaces the target. The
    // source is held in memory before the write begins, so both paths may name the same file.
    if (!read_file_bounded(from, &data, LAUNCHER_SAVE_READ_MAX) || stat(from, &st) != 0 ||
        (unsigned long long)st.st_size != data.size())
        return false;
    return atomic_write_file(to, data.data(), data.size()) == 1;
}

static bool backup_path(const LauncherModel *m, std::string *out) {
    char text[600];
    const int n = std::snprintf(text, sizeof text, "%s.bak", m->sram_path);
    // snprintf answers the length it needed, so 600 or more means the name was cut. The longest
    // save path that passes has 595 characters: 595 + 4 is 599, plus the terminator.
    if (n < 0 || (size_t)n >= sizeof text) return false;
    *out = text;
    return true;
}

// Tests presence, not readability: a save that exists but cannot be read makes its backup fail,
// which stops the import or clear.
static bool exists(const char *path) { return access(path, F_OK) == 0; }

void launcher_model_import_sram(LauncherModel *m, const char *path) {
    if (!m || !m->sram_path || !m->sram_path[0] || !path || !*path) return;
    std::string backup;
    if (!backup_path(m, &backup)) return;
    // With no save yet there is nothing to back up and the import goes ahead. Otherwise the backup
    // must succeed first, and it replaces an earlier .bak.
    if (exists(m->sram_path) && !copy_file(m->sram_path, backup)) return;
    copy_file(path, m->sram_path);
}

void launcher_model_clear_sram(LauncherModel *m) {
    // A second clear in a row stops here, since the save is already gone, and so keeps the backup
    // made by the first.
    if (!m || !m->sram_path || !m->sram_path[0] || !exists(m->sram_path)) return;
    std::string backup;
    // The save is deleted only once its copy is written.
    if (!backup_path(m, &backup) || !copy_file(m->sram_path, backup)) return;
    unlink(m->sram_path);
}

// ---- MSU-1 patch ------------------------------------------------------------------------------

// dir/name.ext -> dir/name.msu1.ext; a name without '.' gets ".msu1" appended.
static std::string msu1_path(const char *rom) {
    const char *slash = std::strrchr(rom, '/');
    const char *back = std::strrchr(rom, '\\');
    const char *name = std::max(slash, back);
    name = name ? name + 1 : rom;
    // Searched from the file name on, so a dot in a directory does not count: "roms.v1/game"
    // becomes "roms.v1/game.msu1".
    const char *dot = std::strrchr(name, '.');
    if (!dot) return std::string(rom) + ".msu1";
    // The last dot splits the name: "a.b.sfc" becomes "a.b.msu1.sfc".
    return std::string(rom, (size_t)(dot - rom)) + ".msu1" + dot;
}

// Patches the ROM in memory, writes the result beside it under the name from msu1_path, then makes
// that file the model's ROM.
void launcher_model_apply_msu1_patch(LauncherModel *m) {
    if (!m || !m->msu1_offer || !m->has_rom || !m->msu1_patch_path || !m->msu1_patch_path[0]) return;
    std::string rom, patch;
    if (!read_file_bounded(m->rom_path, &rom, LAUNCHER_ROM_READ_MAX) ||
        !read_file_bounded(m->msu1_patch_path, &patch, LAUNCHER_ROM_READ_MAX))
        return;
    u8 *out = nullptr;
    size_t out_size = 0;
    const int ok = ips_apply((const u8 *)rom.data(), rom.size(), (const u8 *)patch.data(), patch.size(), &out,
                             &out_size);
    // The patched image is in its own buffer, so the source bytes can go before the write; clear
    // alone would keep their memory.
    rom.clear();
    rom.shrink_to_fit();
    if (!ok) {
        std::fprintf(stderr, "launcher: IPS patch failed (%s)\n", m->msu1_patch_path);
        return;
    }
    // The new path must fit the model's ROM path whole; the rename-based write
    // replaces only the new file's own directory entry, never the ROM.
    const std::string path = msu1_path(m->rom_path);
    std::string err;
    if (path.size() >= sizeof m->rom_path) {
        std::fprintf(stderr, "launcher: cannot write %s (the path is too long)\n", path.c_str());
    } else if (!atomic_write_file(path, out, out_size, &err)) {
        std::fprintf(stderr, "launcher: cannot write %s\n", err.c_str());
    } else {
        std::fprintf(stderr, "launcher: wrote MSU-1 patched ROM: %s\n", path.c_str());
        // Set only after the file is written, so a failed patch or write does not mark the offer
        // done.
        m->msu1_offer_done = 1;
        launcher_model_set_rom(m, path.c_str());
    }
    // The buffer from ips_apply belongs to this function; the two error branches and the success
    // branch meet here to release it.
    std::free(out);
}

void launcher_model_skip_msu1_patch(LauncherModel *m) {
    // Without an open offer nothing changes, so the done flag is not set for a game that had none.
    if (!m || !m->msu1_offer) return;
    m->msu1_offer = 0;
    m->msu1_offer_done = 1;
}

LauncherTpakCart launcher_tpak_cart(const MirelLauncherCTpakInfo &info) {
    LauncherTpakCart c;
    std::memset(&c, 0, sizeof c);
    // Each copy stops one byte short of its field, and the zeroed last byte ends the text even if
    // the host filled the field completely.
    std::memcpy(c.title, info.bytes, sizeof c.title - 1);
    std::memcpy(c.trainer, info.bytes + 64, sizeof c.trainer - 1);
    std::memcpy(c.trainer_id, info.bytes + 112, sizeof c.trainer_id - 1);
    const u8 *k = info.bytes + 144;
    // Built byte by byte, so the result does not depend on the machine's byte order: 2, 0, 0, 0
    // gives 2. The casts to u32 keep the shift by 24 out of a signed int's sign bit.
    c.color = (i32)((u32)k[0] | (u32)k[1] << 8 | (u32)k[2] << 16 | (u32)k[3] << 24);
    return c;
}
