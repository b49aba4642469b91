// PS-X EXE files: the 2,048-byte header and the payload the console loads at one
// address, read from a file or a buffer and checked against the 2 MiB of RAM.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/psx_types.h"

namespace Tolvane {

// The first 2,048 bytes of the file, little-endian.
struct PS1ExeHeader {
    char magic[8];        // "PS-X EXE"
    u32 reserved0[2];
    u32 initial_pc;       // entry point
    u32 initial_gp;
    u32 text_addr;        // load address of the payload
    u32 text_size;        // payload size in bytes
    u32 data_addr;
    u32 data_size;
    u32 bss_addr;         // zero-filled area; bss_size 0 = none
    u32 bss_size;
    u32 stack_base;
    u32 stack_offset;
    u32 reserved1[5];
    u8 marker[1972];      // marker text and padding
};
static_assert(sizeof(PS1ExeHeader) == 2048, "PS-X EXE header is 2,048 bytes");

// A parsed executable: the header (addresses fixed up into KSEG0) and exactly
// text_size bytes of payload.
struct PS1Executable {
    PS1ExeHeader header;
    std::vector<u8> payload;

    bool validate(std::string &error) const;
};

// Parsing: a failure leaves no result and one message in error; a success leaves
// error as it was, except for the entry-point-outside-the-payload warning.
class PS1ExeParser {
public:
    static std::optional<PS1Executable> parse_file(const std::filesystem::path &file, std::string &error);
    static std::optional<PS1Executable> parse_buffer(const std::vector<u8> &bytes, std::string &error);
    static bool validate_header(const PS1ExeHeader &header, std::string &error);
};

// Shortens the executable to a configured code size (game.text_size).
bool apply_static_analysis_bound(PS1Executable &exe, u32 bound, std::string &error);

}  // namespace Tolvane
