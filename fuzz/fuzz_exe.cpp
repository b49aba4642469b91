// PS-X EXE files, as game.toml's executable is read: the file parser and the
// buffer parser must agree, and a parsed program can be bounded to a code size
// (taken from the input's last four bytes).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "devices/ps1_exe_parser.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::vector<u8> bytes(data, data + size);
    std::string error;
    std::optional<Tolvane::PS1Executable> from_buffer = Tolvane::PS1ExeParser::parse_buffer(bytes, error);
    const std::string path = fuzz_write("game.exe", data, size);
    std::optional<Tolvane::PS1Executable> from_file = Tolvane::PS1ExeParser::parse_file(path, error);
    if (from_buffer.has_value() != from_file.has_value()) std::abort();
    if (!from_buffer) return 0;
    if (from_buffer->payload != from_file->payload ||
        std::memcmp(&from_buffer->header, &from_file->header, sizeof from_buffer->header) != 0)
        std::abort();
    u32 bound = 0;
    if (size >= 4) std::memcpy(&bound, data + size - 4, 4);
    Tolvane::apply_static_analysis_bound(*from_buffer, bound, error);
    from_buffer->validate(error);
    return 0;
}
