// Text-image guard registration, once at start-up after the CD-ROM has the disc.
// Every failure moves on silently to the next source (local file, then the disc's
// boot file named by the executable path or by SYSTEM.CNF); only the final line
// reports that nothing was armed. Reads are sized by the file or the disc's
// directory, so each is capped at the header plus TEXT_GUARD_MAX_TEXT bytes.
// The registered buffer belongs to the machine core for the rest of the process.
#include "frontend/text_guard.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "core/dirty_ram.h"
#include "core/file_util.h"
#include "core/memory.h"
#include "devices/iso_reader.h"

static constexpr u64 k_text_guard_file_max = (u64)TEXT_GUARD_HEADER_BYTES + TEXT_GUARD_MAX_TEXT;

static struct TextGuardState {
    u8 *image;  // the buffer the machine core holds (replaced only by a second arming)
} s_guard = {};

// Hands the buffer to the machine core, which keeps it for the rest of the
// process; one it cannot take (an address outside RAM) is released here, and so
// is the one an earlier arming handed over, once the core holds the new one.
static void register_text(u32 load_address, u8 *bytes, u32 count) {
    const u32 phys = load_address & PSX_PHYS_MASK;
    if (phys >= PSX_RAM_SIZE) {
        delete[] bytes;
        return;
    }
    dirty_ram_register_text_image(phys, bytes, count);
    delete[] s_guard.image;
    s_guard.image = bytes;
}

// The local executable's text, or false.
static bool arm_from_local(const std::string &exe_path, u32 load_address) {
    if (exe_path.empty()) return false;
    FILE *f = fopen_regular_file(exe_path);
    if (!f) return false;
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= (off_t)TEXT_GUARD_HEADER_BYTES ||
        (u64)st.st_size > k_text_guard_file_max) {
        std::fclose(f);
        return false;
    }
    const u32 count = (u32)st.st_size - TEXT_GUARD_HEADER_BYTES;
    u8 *bytes = new (std::nothrow) u8[count];
    const bool ok = bytes && std::fseek(f, TEXT_GUARD_HEADER_BYTES, SEEK_SET) == 0 &&
                    std::fread(bytes, 1, count, f) == count;
    std::fclose(f);
    if (!ok) {
        delete[] bytes;
        return false;
    }
    register_text(load_address, bytes, count);
    std::printf("tolvane: text image guard armed (0x%08X..0x%08X, local EXE)\n", load_address, load_address + count);
    return true;
}

// The last component of a path written with '/' or '\'.
static std::string last_component(const std::string &path) {
    const size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The boot executable named by SYSTEM.CNF ("cdrom:" in any case, separators
// skipped, up to the first blank, tab, line end, NUL or ';', at most 65
// characters), reduced to its last component; empty when there is none.
static std::string boot_name_from_system_cnf(PS1::ISOReader &reader) {
    char text[2048] = {};
    const u64 n = reader.ReadFile("SYSTEM.CNF", (u8 *)text, sizeof text - 1);
    if (n == 0) return {};
    std::string lower(text, (size_t)n);
    for (char &c : lower) c = (char)std::tolower((unsigned char)c);
    const size_t at = lower.find("cdrom:");
    if (at == std::string::npos) return {};
    size_t k = at + 6;
    while (k < n && (text[k] == '\\' || text[k] == '/')) k++;
    std::string name;
    for (; k < n; k++) {
        const char c = text[k];
        if (c == '\0' || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ';') break;
        name.push_back(c);
        if (name.size() > 64) break;
    }
    return last_component(name);
}

// The disc's boot executable's text, or false.
static bool arm_from_disc(const std::string &exe_path, u32 load_address, const std::string &disc_path) {
    if (disc_path.empty()) return false;
    PS1::ISOReader reader;
    if (!reader.Open(disc_path)) return false;
    std::string boot = exe_path.empty() ? std::string() : last_component(exe_path);
    PS1::ISOFileEntry entry;
    if (boot.empty() || !reader.FindFile(boot, entry)) {
        const std::string named = boot_name_from_system_cnf(reader);
        boot = (!named.empty() && reader.FindFile(named, entry)) ? named : std::string();
    }
    if (boot.empty() || entry.size <= TEXT_GUARD_HEADER_BYTES || entry.size > k_text_guard_file_max) return false;
    std::vector<u8> file(entry.size);
    const u64 got = reader.ReadFile(boot, file.data(), file.size());
    if (got <= TEXT_GUARD_HEADER_BYTES) return false;
    const u32 count = (u32)got - TEXT_GUARD_HEADER_BYTES;
    u8 *bytes = new (std::nothrow) u8[count];
    if (!bytes) return false;
    std::memcpy(bytes, file.data() + TEXT_GUARD_HEADER_BYTES, count);
    register_text(load_address, bytes, count);
    std::printf("tolvane: text image guard armed (0x%08X..0x%08X, disc %s)\n", load_address, load_address + count,
                boot.c_str());
    return true;
}

void arm_text_image_guard(const std::string &exe_path, u32 load_address, const std::string &disc_path) {
    if (arm_from_local(exe_path, load_address)) return;
    if (arm_from_disc(exe_path, load_address, disc_path)) return;
    std::printf(
        "tolvane: WARNING: text image guard NOT armed (no local EXE, no disc boot EXE) \xE2\x80\x94 native text "
        "dispatch will be conservative\n");
}
