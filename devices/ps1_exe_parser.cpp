// PS-X EXE parser: reads the game's executable (2,048-byte header, then the payload
// loaded at text_addr) from a file or buffer and checks that it fits the console's
// 2 MiB of RAM in KSEG0. Used by the game.toml loader; keeps no state.
//
// Every result is a flag or an optional plus one message in the caller's error text.
// Files are refused before reading when they are larger than a header plus 2 MiB,
// and address ranges are computed in 64 bits so that a hostile header cannot wrap.
#include "devices/ps1_exe_parser.h"

#include "core/file_util.h"

#include <fmt/format.h>

#include <bit>
#include <cstring>
#include <cstdio>
#include <string_view>

namespace Tolvane {

static_assert(std::endian::native == std::endian::little, "the header is copied as stored (little-endian)");

static constexpr size_t k_header_size = 2048;
// The smallest accepted file carries one 4-byte word of payload: 2048 + 4 = 2052. The "too small"
// messages spell that number out, so they must change with this constant.
static constexpr size_t k_min_file_size = k_header_size + 4;
static constexpr u32 k_ram_size = 0x200000;
// Exclusive end: a payload whose last byte is at 0x801FFFFF still fits.
static constexpr u64 k_ram_end = 0x80200000;
static constexpr u64 k_max_file_size = k_header_size + k_ram_size;

// Header words that name addresses: a value in the first 2 MiB without a segment
// bit is moved into KSEG0.
static constexpr size_t k_fixup_offsets[] = {0x10, 0x14, 0x18, 0x28, 0x30, 0x34, 0x38};

static bool exe_in_kseg0(u32 address) { return address >= 0x80000000u && address <= 0x9FFFFFFFu; }

// Patches the header in place by byte offset. The size words are not in the offset list, because a
// size below 2 MiB would gain the top bit and become a huge number.
static void exe_fix_up_addresses(PS1ExeHeader &header) {
    u8 *bytes = reinterpret_cast<u8 *>(&header);
    for (size_t offset : k_fixup_offsets) {
        u32 value;
        std::memcpy(&value, bytes + offset, 4);
        // Zero stays zero, so an unset word does not turn into an address. 0x00010000 becomes
        // 0x80010000, which is then outside the range, so a second pass changes nothing.
        if (value >= 1 && value <= 0x1FFFFF) value |= 0x80000000u;
        std::memcpy(bytes + offset, &value, 4);
    }
}

// Expects addresses that are already fixed up: a raw load address of 0x00010000 fails here.
// Callers must go by the return value, not by whether error is empty, since the last check can set
// a message and still return true.
bool PS1ExeParser::validate_header(const PS1ExeHeader &header, std::string &error) {
    if (std::memcmp(header.magic, "PS-X EXE", 8) != 0) {
        // The magic field has no terminating NUL when all 8 bytes are used, so its length is
        // bounded by the array.
        const std::string_view stored(header.magic, strnlen(header.magic, sizeof header.magic));
        error = fmt::format("Invalid magic identifier. Expected 'PS-X EXE', got '{:.8s}'", stored);
        return false;
    }
    if (!exe_in_kseg0(header.text_addr)) {
        error = fmt::format("Invalid load address 0x{:08X}. Must be in KSEG0 (0x80000000-0x9FFFFFFF)",
                            header.text_addr);
        return false;
    }
    if (header.text_size == 0) {
        error = "Invalid file size: 0 bytes";
        return false;
    }
    if (header.text_size > k_ram_size) {
        error = fmt::format("Suspicious file size: {} bytes (> 2MB). PS1 only has 2MB RAM", header.text_size);
        return false;
    }
    const u64 end = (u64)header.text_addr + header.text_size;
    // With a load address of 0x801F0000, a size of 0x10000 ends exactly at 0x80200000 and passes,
    // while 0x10004 is refused.
    if (end > k_ram_end) {
        error = fmt::format("Load region overflows RAM: 0x{:08X}-0x{:08X} (beyond 0x80200000)", header.text_addr, end);
        return false;
    }
    if (!exe_in_kseg0(header.initial_pc)) {
        error = fmt::format("Invalid entry point 0x{:08X}. Must be in KSEG0", header.initial_pc);
        return false;
    }
    // The end is exclusive, so an entry point equal to it also gets the warning. Parsing goes on
    // regardless.
    if (header.initial_pc < header.text_addr || header.initial_pc >= end) {
        error = fmt::format(
            "Warning: Entry point 0x{:08X} is outside loaded range [0x{:08X}, 0x{:08X}). This may indicate "
            "overlay-based loading.",
            header.initial_pc, header.text_addr, end);
    }
    return true;
}

bool PS1Executable::validate(std::string &error) const {
    if (!PS1ExeParser::validate_header(header, error)) return false;
    if (payload.size() != header.text_size) {
        error = fmt::format("Code data size mismatch: header specifies {} bytes, got {}", header.text_size,
                            payload.size());
        return false;
    }
    // Without a BSS area its address has no meaning, so it is not compared.
    if (header.bss_size == 0) return true;
    const u64 code_end = (u64)header.text_addr + header.text_size;
    const u64 bss_end = (u64)header.bss_addr + header.bss_size;
    // Half-open ranges overlap when each starts before the other ends. For code at [0x80010000,
    // 0x80010800), a BSS starting at 0x80010800 only touches it and passes; one starting at
    // 0x800107FC is refused.
    if (header.bss_addr < code_end && header.text_addr < bss_end) {
        error = fmt::format("BSS section [0x{:08X}, 0x{:08X}) overlaps code [0x{:08X}, 0x{:08X})", header.bss_addr,
                            bss_end, header.text_addr, code_end);
        return false;
    }
    return true;
}

std::optional<PS1Executable> PS1ExeParser::parse_buffer(const std::vector<u8> &bytes, std::string &error) {
    if (bytes.size() < k_min_file_size) {
        error = fmt::format("Buffer too small: {} bytes (minimum 2052 bytes)", bytes.size());
        return std::nullopt;
    }
    PS1Executable exe;
    std::memcpy(&exe.header, bytes.data(), k_header_size);
    // Must come before validation, which accepts only KSEG0 addresses.
    exe_fix_up_addresses(exe.header);
    if (!validate_header(exe.header, error)) return std::nullopt;
    const u64 expected = k_header_size + (u64)exe.header.text_size;
    // The match is exact, so trailing bytes are refused as well as missing ones: a text_size of
    // 0x800 needs a buffer of 4096 bytes.
    if (bytes.size() != expected) {
        error = fmt::format("File size mismatch: header specifies {} bytes total (2048 + {}), got {}", expected,
                            exe.header.text_size, bytes.size());
        return std::nullopt;
    }
    exe.payload.assign(bytes.begin() + k_header_size, bytes.end());
    // Repeats the header checks and adds the BSS overlap test, which needs the finished
    // executable.
    if (!exe.validate(error)) return std::nullopt;
    return exe;
}

std::optional<PS1Executable> PS1ExeParser::parse_file(const std::filesystem::path &file, std::string &error) {
    FILE *in = fopen_regular_file(file.string(), nullptr, false);
    if (!in) {
        error = fmt::format("Failed to open file: {}", file.string());
        return std::nullopt;
    }
    // A failed seek or tell gives -1, which becomes size 0 below and is reported as a file that is
    // too small.
    const long end = std::fseek(in, 0, SEEK_END) == 0 ? std::ftell(in) : -1;
    std::rewind(in);
    const u64 size = end > 0 ? (u64)end : 0;
    if (size < k_min_file_size) {
        std::fclose(in);
        error = fmt::format("File too small: {} bytes (minimum 2052 bytes)", size);
        return std::nullopt;
    }
    // Checked before the vector is allocated, so the file's length cannot demand more than
    // 2,099,200 bytes of memory.
    if (size > k_max_file_size) {
        std::fclose(in);
        error = fmt::format("File too large: {} bytes (maximum {} bytes)", size, k_max_file_size);
        return std::nullopt;
    }
    std::vector<u8> bytes((size_t)size);
    const size_t got = std::fread(bytes.data(), 1, bytes.size(), in);
    std::fclose(in);
    if ((u64)got != size) {
        error = "Failed to read file";
        return std::nullopt;
    }
    return parse_buffer(bytes, error);
}

// Changes the executable only on the final path, after every check has passed; a failure leaves it
// as it was.
bool apply_static_analysis_bound(PS1Executable &exe, u32 bound, std::string &error) {
    PS1ExeHeader &h = exe.header;
    if (bound == 0) {
        error = "game.text_size must be nonzero";
        return false;
    }
    if (bound % 4 != 0) {
        error = fmt::format("game.text_size 0x{:X} is not instruction-aligned", bound);
        return false;
    }
    if ((u64)h.text_addr + bound > k_ram_end) {
        error = fmt::format("game.text_size 0x{:X} extends past PS1 RAM", bound);
        return false;
    }
    // The entry point must lie within both the bound and the real payload. Unlike header
    // validation, this is an error: with a load address of 0x80010000 and a bound of 0x1000, an
    // entry at 0x80011000 is refused.
    const u64 covered_end = (u64)h.text_addr + std::min(bound, h.text_size);
    if (h.initial_pc < h.text_addr || h.initial_pc >= covered_end) {
        error = fmt::format("game.text_size 0x{:X} excludes entry_pc 0x{:08X}", bound, h.initial_pc);
        return false;
    }
    if (bound > h.text_size) {
        // A size of 0x1234 rounds up to 0x2000, and that is the one larger bound accepted. The
        // header and payload then keep their 0x1234 bytes; no padding is added.
        const u64 page_rounded = ((u64)h.text_size + 4095) / 4096 * 4096;
        if (bound == page_rounded) return true;
        error = fmt::format(
            "game.text_size 0x{:X} exceeds PS-X EXE size 0x{:X} and is not its canonical page-rounded reservation",
            bound, h.text_size);
        return false;
    }
    if (bound == h.text_size) return true;
    if (bound % 4096 != 0) {
        error = fmt::format("truncated game.text_size 0x{:X} must be 4 KiB page-aligned", bound);
        return false;
    }
    // Guarantees that the resize below only cuts bytes off and never appends zeros.
    if (exe.payload.size() != h.text_size) {
        error = fmt::format("cannot apply analysis bound: EXE payload is {} bytes, header is {}", exe.payload.size(),
                            h.text_size);
        return false;
    }
    // Header size and payload shrink together, because validate requires them to be equal.
    h.text_size = bound;
    exe.payload.resize(bound);
    return true;
}

}  // namespace Tolvane
