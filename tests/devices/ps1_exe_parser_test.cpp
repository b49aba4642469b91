// PS-X EXE parser: every message with a crafted header, the KSEG0 fix-ups, the
// file-size guards and the code-size bound.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "devices/ps1_exe_parser.h"
#include "support/disc_fixture.h"

namespace {

using Tolvane::PS1Executable;
using Tolvane::PS1ExeHeader;
using Tolvane::PS1ExeParser;

// Builds PS-X EXE images in memory and compares both the parser's verdict and its exact message
// with the expected ones. A test starts from a small valid header, changes the fields under test,
// and lets exe_bytes append a payload before the bytes go to parse_buffer or, through a scratch
// file, to parse_file. Since some accepted inputs still produce a warning, the verdict and the
// message are checked separately. The last test parses one executable and applies different
// code-size bounds to copies of it.
PS1ExeHeader base_header() {
    PS1ExeHeader h;
    std::memset(&h, 0, sizeof h);
    std::memcpy(h.magic, "PS-X EXE", 8);
    h.initial_pc = 0x80010000u;
    h.text_addr = 0x80010000u;
    h.text_size = 0x800;
    h.stack_base = 0x801FFF00u;
    return h;
}

// The payload is filled by file offset, so it starts 0, 3, 6 and a copy taken from the wrong place
// differs. A negative extra works through unsigned wrap-around: 2048 + 2048 - 1 gives 4095 bytes.
// It must not bring the total below the header size, because the header is copied in whole.
std::vector<u8> exe_bytes(const PS1ExeHeader &h, long extra = 0) {
    std::vector<u8> bytes(sizeof h + h.text_size + extra, 0);
    std::memcpy(bytes.data(), &h, sizeof h);
    for (size_t i = sizeof h; i < bytes.size(); i++) bytes[i] = (u8)(i * 3);
    return bytes;
}

TEST(Ps1ExeParser, HeaderMessages) {
    // Here ok tells only whether an executable comes back. An accepted case can still expect a
    // message, as the entry-point warnings do.
    struct Case {
        const char *what;
        std::function<void(PS1ExeHeader &)> edit;
        bool ok;
        std::string message;
    };
    // Seeds the error string and is also the expected text of a silent success, so a parser that
    // cleared the string on success would fail the test.
    const std::string untouched = "untouched";
    // The ranges are half-open. 2 MiB from 0x80000000 ends exactly at 0x80200000 and passes, while
    // from 0x80010000 it ends at 0x80210000 and fails. A BSS of 0x100 bytes at 0x8000FF00 ends at
    // 0x80010000, where the code starts, and so does not overlap. An entry point at 0x80010800 is
    // already outside the payload, but that only earns a warning.
    const Case cases[] = {
        {"valid", [](PS1ExeHeader &) {}, true, untouched},
        {"bad magic", [](PS1ExeHeader &h) { std::memcpy(h.magic, "PS-X EXF", 8); }, false,
         "Invalid magic identifier. Expected 'PS-X EXE', got 'PS-X EXF'"},
        {"short magic", [](PS1ExeHeader &h) { std::memcpy(h.magic, "MZ\0\0\0\0\0\0", 8); }, false,
         "Invalid magic identifier. Expected 'PS-X EXE', got 'MZ'"},
        {"load address in the first 2 MiB is moved into KSEG0",
         [](PS1ExeHeader &h) { h.text_addr = 0x00010000u; h.initial_pc = 0x00010000u; }, true, untouched},
        {"load address at 2 MiB is not fixed up", [](PS1ExeHeader &h) { h.text_addr = 0x00200000u; }, false,
         "Invalid load address 0x00200000. Must be in KSEG0 (0x80000000-0x9FFFFFFF)"},
        {"load address in KSEG1", [](PS1ExeHeader &h) { h.text_addr = 0xA0010000u; }, false,
         "Invalid load address 0xA0010000. Must be in KSEG0 (0x80000000-0x9FFFFFFF)"},
        {"zero size", [](PS1ExeHeader &h) { h.text_size = 0; }, false, "Invalid file size: 0 bytes"},
        {"size above 2 MiB", [](PS1ExeHeader &h) { h.text_size = 0x200004; }, false,
         "Suspicious file size: 2097156 bytes (> 2MB). PS1 only has 2MB RAM"},
        {"2 MiB from the start of RAM", [](PS1ExeHeader &h) { h.text_addr = h.initial_pc = 0x80000000u; h.text_size = 0x200000; },
         true, untouched},
        {"2 MiB from 0x80010000 overflows",
         [](PS1ExeHeader &h) { h.text_size = 0x200000; }, false,
         "Load region overflows RAM: 0x80010000-0x80210000 (beyond 0x80200000)"},
        {"entry point in KSEG1", [](PS1ExeHeader &h) { h.initial_pc = 0xA0010000u; }, false,
         "Invalid entry point 0xA0010000. Must be in KSEG0"},
        {"entry point zero", [](PS1ExeHeader &h) { h.initial_pc = 0; }, false,
         "Invalid entry point 0x00000000. Must be in KSEG0"},
        {"entry point before the payload", [](PS1ExeHeader &h) { h.initial_pc = 0x80001000u; }, true,
         "Warning: Entry point 0x80001000 is outside loaded range [0x80010000, 0x80010800). This may indicate "
         "overlay-based loading."},
        {"entry point at the payload's end", [](PS1ExeHeader &h) { h.initial_pc = 0x80010800u; }, true,
         "Warning: Entry point 0x80010800 is outside loaded range [0x80010000, 0x80010800). This may indicate "
         "overlay-based loading."},
        {"BSS size 0 anywhere", [](PS1ExeHeader &h) { h.bss_addr = 0x80010100u; }, true, untouched},
        {"BSS from the code's end", [](PS1ExeHeader &h) { h.bss_addr = 0x80010800u; h.bss_size = 0x100; }, true,
         untouched},
        {"BSS ending at the code's start", [](PS1ExeHeader &h) { h.bss_addr = 0x8000FF00u; h.bss_size = 0x100; },
         true, untouched},
        {"BSS inside the code", [](PS1ExeHeader &h) { h.bss_addr = 0x80010400u; h.bss_size = 0x100; }, false,
         "BSS section [0x80010400, 0x80010500) overlaps code [0x80010000, 0x80010800)"},
        {"BSS covering the code", [](PS1ExeHeader &h) { h.bss_addr = 0x8000F000u; h.bss_size = 0x4000; }, false,
         "BSS section [0x8000F000, 0x80013000) overlaps code [0x80010000, 0x80010800)"},
    };
    for (const Case &c : cases) {
        // A fresh header for each case keeps one edit from leaking into the next.
        PS1ExeHeader h = base_header();
        c.edit(h);
        std::string error = untouched;
        // A header of size 0 still comes with the minimum of 2,052 bytes.
        std::optional<PS1Executable> exe = PS1ExeParser::parse_buffer(exe_bytes(h, h.text_size ? 0 : 4), error);
        EXPECT_EQ(exe.has_value(), c.ok) << c.what;
        // Checked for accepted cases too, since a warning is reported through the same string as
        // an error.
        EXPECT_EQ(error, c.message) << c.what;
    }
}

TEST(Ps1ExeParser, SizeMessages) {
    PS1ExeHeader h = base_header();
    std::string error;
    // These 2051 bytes are zero, so the magic would be wrong as well; the expected message shows
    // that the size is checked first.
    EXPECT_FALSE(PS1ExeParser::parse_buffer(std::vector<u8>(2051), error));
    EXPECT_EQ(error, "Buffer too small: 2051 bytes (minimum 2052 bytes)");
    // The length must match exactly: one byte more than header plus text_size is refused just as
    // one byte less is.
    EXPECT_FALSE(PS1ExeParser::parse_buffer(exe_bytes(h, 1), error));
    EXPECT_EQ(error, "File size mismatch: header specifies 4096 bytes total (2048 + 2048), got 4097");
    EXPECT_FALSE(PS1ExeParser::parse_buffer(exe_bytes(h, -1), error));
    EXPECT_EQ(error, "File size mismatch: header specifies 4096 bytes total (2048 + 2048), got 4095");

    std::optional<PS1Executable> exe = PS1ExeParser::parse_buffer(exe_bytes(h), error);
    ASSERT_TRUE(exe);
    // Shortens the payload behind the header's back, so validate has to compare the two itself
    // instead of relying on the check made while parsing.
    exe->payload.pop_back();
    EXPECT_FALSE(exe->validate(error));
    EXPECT_EQ(error, "Code data size mismatch: header specifies 2048 bytes, got 2047");
}

TEST(Ps1ExeParser, AddressFixUps) {
    PS1ExeHeader h = base_header();
    // An address word below 0x00200000 gets the KSEG0 base, so 0x00010010 becomes 0x80010010. The
    // fields that follow show which words take part and where the limit lies.
    h.initial_pc = 0x00010010u;
    h.initial_gp = 0x00001000u;
    h.text_addr = 0x00010000u;
    h.data_addr = 0x00001000u;  // never changed
    // The last address that is still moved. With a size of 1 the BSS ends at 0x80200000, clear of
    // the code.
    h.bss_addr = 0x001FFFFFu;
    h.bss_size = 1;
    h.stack_base = 0x001FFF00u;
    h.stack_offset = 0x00200000u;  // outside the first 2 MiB: kept
    // The first reserved word is treated as an address, so even the small value 4 becomes
    // 0x80000004.
    h.reserved1[0] = 0x00000004u;
    h.reserved1[1] = 0x00000004u;  // not an address word
    std::string error;
    // Kept in a variable because the payload is compared with these same bytes after parsing.
    const std::vector<u8> bytes = exe_bytes(h);
    std::optional<PS1Executable> exe = PS1ExeParser::parse_buffer(bytes, error);
    ASSERT_TRUE(exe) << error;
    const PS1ExeHeader &p = exe->header;
    EXPECT_EQ(p.initial_pc, 0x80010010u);
    EXPECT_EQ(p.initial_gp, 0x80001000u);
    EXPECT_EQ(p.text_addr, 0x80010000u);
    EXPECT_EQ(p.data_addr, 0x00001000u);
    EXPECT_EQ(p.bss_addr, 0x801FFFFFu);
    EXPECT_EQ(p.stack_base, 0x801FFF00u);
    EXPECT_EQ(p.stack_offset, 0x00200000u);
    EXPECT_EQ(p.reserved1[0], 0x80000004u);
    EXPECT_EQ(p.reserved1[1], 0x00000004u);
    // The payload is everything after the 2048-byte header, and the fix-ups must not touch it.
    EXPECT_EQ(exe->payload, std::vector<u8>(bytes.begin() + 2048, bytes.end()));
    EXPECT_TRUE(PS1ExeParser::validate_header(p, error));
    // The raw header still has its load address at 0x00010000, outside KSEG0, so validation
    // refuses it. Callers holding a raw header must go through the parser to get the addresses
    // moved.
    EXPECT_FALSE(PS1ExeParser::validate_header(h, error)) << "validate_header itself fixes nothing up";
}

TEST(Ps1ExeParser, Files) {
    const std::string dir = test_scratch_dir();
    std::string error;
    const std::string missing = dir + "/missing.exe";
    EXPECT_FALSE(PS1ExeParser::parse_file(missing, error));
    EXPECT_EQ(error, "Failed to open file: " + missing);
    // On Linux a directory can be opened for reading although reading from it fails, so the parser
    // has to turn this case into an open failure itself.
    EXPECT_FALSE(PS1ExeParser::parse_file(dir, error));
    EXPECT_EQ(error, "Failed to open file: " + dir);

    write_bytes(dir + "/small.exe", std::vector<u8>(2051));
    EXPECT_FALSE(PS1ExeParser::parse_file(dir + "/small.exe", error));
    EXPECT_EQ(error, "File too small: 2051 bytes (minimum 2052 bytes)");

    // Larger than a header plus 2 MiB: refused from its size alone (the file is sparse).
    {
        // The enclosing block closes the stream, so the file has its full size before the parser
        // looks at it.
        std::ofstream f(dir + "/large.exe", std::ios::binary);
        // Seeking to 2099200 and writing one byte makes the file 2099201 bytes long, one more than
        // the maximum.
        f.seekp(2048 + 0x200000);
        f.put('x');
    }
    EXPECT_FALSE(PS1ExeParser::parse_file(dir + "/large.exe", error));
    EXPECT_EQ(error, "File too large: 2099201 bytes (maximum 2099200 bytes)");

    // The largest acceptable file: 2 MiB loaded at the start of RAM.
    PS1ExeHeader h = base_header();
    h.text_addr = h.initial_pc = 0x80000000u;
    h.text_size = 0x200000;
    write_bytes(dir + "/full.exe", exe_bytes(h));
    // The refusals above left their messages here; reseeding lets the check below prove that a
    // success writes nothing.
    error = "untouched";
    std::optional<PS1Executable> exe = PS1ExeParser::parse_file(dir + "/full.exe", error);
    ASSERT_TRUE(exe) << error;
    EXPECT_EQ(error, "untouched");
    EXPECT_EQ(exe->payload.size(), 0x200000u);
}

// An executable made by the repository's own PS-X EXE wrapper parses cleanly.
TEST(Ps1ExeParser, ToolMadeExecutable) {
    const std::string dir = test_scratch_dir();
    // 5000 is deliberately no multiple of 2048, so the tool has to pad the payload.
    write_bytes(dir + "/prog.raw", std::vector<u8>(5000, 0x42));
    std::string out;
    // The tool's output is captured and printed on failure, because a nonzero exit status alone
    // would not tell what went wrong.
    ASSERT_EQ(run_program({TOLVANE_PYTHON, std::string(TOLVANE_SOURCE_DIR) + "/tools/mkpsxexe.py", "--raw",
                           dir + "/prog.raw", "--load", "0x80010000", "--entry", "0x80010100", "-o", dir + "/prog.exe"},
                          &out),
              0)
        << out;
    std::string error;
    std::optional<PS1Executable> exe = PS1ExeParser::parse_file(dir + "/prog.exe", error);
    ASSERT_TRUE(exe) << error;
    EXPECT_EQ(exe->header.initial_pc, 0x80010100u);
    // 5000 bytes are rounded up to three blocks of 2048, which makes 6144.
    EXPECT_EQ(exe->header.text_size, 6144u);
    // Index 4999 is the last byte of the raw program, just before the padding.
    EXPECT_EQ(exe->payload[4999], 0x42);
}

TEST(Ps1ExeParser, StaticAnalysisBound) {
    // size_after is the size expected in both the header and the payload. For a refused bound it
    // is the full 0x1F800, since a refusal must change nothing.
    struct Case {
        u32 bound;
        bool ok;
        u32 size_after;
        std::string message;
    };
    // The EXE holds 0x1F800 bytes, so 0x20000 is its page-rounded size and is accepted without
    // growing the payload. 0x1F800 itself is accepted though it is not page-aligned; only a real
    // cut needs that. 0x10002 is not a multiple of 4, and 0x10004 is but does not fill a page.
    // 0xFFFFF000 added to 0x80010000 would wrap to 0x8000F000 in 32 bits, yet must count as past
    // RAM.
    const Case cases[] = {
        {0x20000, true, 0x1F800, ""},
        {0x1F800, true, 0x1F800, ""},
        {0x10000, true, 0x10000, ""},
        {0, false, 0x1F800, "game.text_size must be nonzero"},
        {0x10002, false, 0x1F800, "game.text_size 0x10002 is not instruction-aligned"},
        {0x10004, false, 0x1F800, "truncated game.text_size 0x10004 must be 4 KiB page-aligned"},
        {0x21000, false, 0x1F800, "game.text_size 0x21000 exceeds PS-X EXE size 0x1F800 and is not its canonical "
                                  "page-rounded reservation"},
        {0x1F1000, false, 0x1F800, "game.text_size 0x1F1000 extends past PS1 RAM"},
        {0xFFFFF000u, false, 0x1F800, "game.text_size 0xFFFFF000 extends past PS1 RAM"},
        {0x1000, false, 0x1F800, "game.text_size 0x1000 excludes entry_pc 0x80011000"},
    };
    PS1ExeHeader h = base_header();
    h.text_size = 0x1F800;
    // One page into the code, so a bound of 0x1000 ends exactly at the entry point. The end is
    // exclusive, and that bound is therefore refused.
    h.initial_pc = 0x80011000u;
    std::string error;
    const std::optional<PS1Executable> parsed = PS1ExeParser::parse_buffer(exe_bytes(h), error);
    ASSERT_TRUE(parsed) << error;
    for (const Case &c : cases) {
        // The bound is applied in place, so each case needs its own copy.
        PS1Executable exe = *parsed;
        error = "";
        EXPECT_EQ(Tolvane::apply_static_analysis_bound(exe, c.bound, error), c.ok) << std::hex << c.bound;
        EXPECT_EQ(error, c.message) << std::hex << c.bound;
        EXPECT_EQ(exe.header.text_size, c.size_after) << std::hex << c.bound;
        // Header and payload must shrink together, or the executable would no longer pass its own
        // size check.
        EXPECT_EQ(exe.payload.size(), c.size_after) << std::hex << c.bound;
    }
    PS1Executable exe = *parsed;
    // The bound 0x10000 is valid in itself, so this refusal comes only from the payload being
    // shorter than the 0x1F800 (129024) bytes in the header.
    exe.payload.resize(100);
    EXPECT_FALSE(Tolvane::apply_static_analysis_bound(exe, 0x10000, error));
    EXPECT_EQ(error, "cannot apply analysis bound: EXE payload is 100 bytes, header is 129024");
}

}  // namespace
