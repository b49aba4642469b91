// Seed inputs the program itself can write, run at build time by make_seeds.py:
//   fuzz_seeds ini DIR        input.ini and keybinds.ini as start-up writes them
//   fuzz_seeds toml DIR       settings.toml with every key, as the launcher writes it
//   fuzz_seeds savestate DIR  edit lists for fuzz_savestate (see its header)
//   fuzz_seeds gpu DIR        GP0/GP1 streams for fuzz_gpu (see its header)
// Each seed is one file in DIR.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "config/config_loader.h"
#include "core/savestate.h"
#include "devices/psx_keybinds.h"
#include "frontend/input_config.h"

namespace fs = std::filesystem;

namespace {

// Binary mode and the string's own length carry NUL bytes through unchanged, which the ini and
// savestate seeds depend on.
void put(const fs::path &dir, const std::string &name, const std::string &bytes) {
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), (std::streamsize)bytes.size());
}

std::string slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void ini_seeds(const fs::path &dir) {
    // The loaders write their defaults only where the files do not exist yet, so they get a
    // directory of their own. It is deleted at the end, so that DIR keeps only seeds and a second
    // run starts from defaults again.
    const fs::path work = dir / "work";
    fs::create_directories(work);
    load_input_config(work.c_str());  // no input.ini yet: writes the default
    psx_keybinds_init(work.c_str());  // no keybinds.ini yet: writes the binds
    const std::string input = slurp(work / "input.ini"), keys = slurp(work / "keybinds.ini");
    // fuzz_ini splits its input at the first NUL byte, so this one separates the two files.
    put(dir, "default", input + '\0' + keys);
    psx_keybinds_set_button(1, 4, 44);
    psx_keybinds_set_button(2, 0, 82);
    psx_keybinds_set_button(2, 23, 0);
    psx_keybinds_save();
    // Hand-written to vary the syntax: trailing comments after ; and #, an empty value, lists with
    // and without a space. The NUL is a separate string because one inside the literal would end
    // it there.
    put(dir, "edited",
        "[controller]\nenabled = yes\ndeadzone = 9000 ; lower\n[mapping]\ncross = a, rightx+\n"
        "circle = b,lefty-,leftx-\nselect=\nstart = start # the button\n[other]\nup = b\n" +
            std::string(1, '\0') + slurp(work / "keybinds.ini"));
    put(dir, "disabled", std::string("[controller]\nenabled = off\n") + '\0' + "[player1]\nup = W\n[player2]\n");
    fs::remove_all(work);
}

void toml_seeds(const fs::path &dir) {
    // Each value is set along with its has_ flag. Some strings hold characters that quoting has to
    // handle: double quotes and spaces in bios_path, UTF-8 in memcard_dir, a tab in card1.
    TolvaneV4::UserSettings s;
    s.has_renderer = true, s.renderer = 1;
    s.has_supersampling = true, s.supersampling = 2;
    s.has_window_width = true, s.window_width = 1920;
    s.has_antialiasing = true, s.antialiasing = false;
    s.has_texture_filtering = true, s.texture_filtering = 1;
    s.has_crt_filter = true, s.crt_filter = 2;
    s.has_fast_boot = true, s.fast_boot = true;
    s.has_vsync = true, s.vsync = -1;
    s.has_frame_interpolation = true, s.frame_interpolation = true;
    s.has_frame_interpolation_fps = true, s.frame_interpolation_fps = 144;
    s.has_aspect_ratio = true, s.aspect_num = 16, s.aspect_den = 9;
    s.has_spu_hq = true, s.spu_hq = true;
    s.has_skip_launcher = true, s.skip_launcher = true;
    s.has_bios_path = true, s.bios_path = "/home/pat/My \"BIOS\"/SCPH1001.BIN";
    s.has_disc_path = true, s.disc_path = "discs/game one.cue";
    s.has_memcard_dir = true, s.memcard_dir = "cards/\xC3\xA9t\xC3\xA9";
    s.has_card1 = true, s.card1 = "tab\there.mcd";
    s.has_enable2 = true, s.enable2 = false;
    s.has_p1_device = true, s.p1_device = "controller";
    s.has_p1_mode = true, s.p1_mode = 1;
    s.has_p2_device = true, s.p2_device = "keyboard";
    s.has_deadzone = true, s.deadzone = 8000;
    s.has_language = true, s.language = "pt-BR";
    TolvaneV4::save_user_settings(dir / "settings_full", s);
    TolvaneV4::save_user_settings(dir / "settings_empty", TolvaneV4::UserSettings{});
}

// One edit record of fuzz_savestate.
std::string edit(u8 op, u8 section, u32 offset, const std::string &tail) {
    // The offset goes out low byte first, as apply_edits reads it, and bits above 24 are dropped:
    // 1000 is 0x3E8 and becomes E8 03 00. The tail holds what the op needs beyond these five
    // bytes; a cut needs nothing.
    std::string e;
    e += (char)op;
    e += (char)section;
    e += (char)(offset & 0xFF);
    e += (char)(offset >> 8 & 0xFF);
    e += (char)(offset >> 16 & 0xFF);
    return e + tail;
}

// The tail of ops 0 and 3. The length is one byte, so at most 255 bytes fit.
std::string sized(const std::string &bytes) { return std::string(1, (char)bytes.size()) + bytes; }

// The tail of op 1, which takes eight bytes without a length. memcpy keeps the host's byte order,
// the order in which fuzz_savestate reads the size field.
std::string le64(u64 v) {
    std::string s(8, '\0');
    std::memcpy(s.data(), &v, 8);
    return s;
}

void savestate_seeds(const fs::path &dir) {
    const std::string edits = std::string(1, '\0');  // the first byte: edit mode
    put(dir, "reference", edits);
    const u8 devices[] = {SAVESTATE_SECTION_TIMERS, SAVESTATE_SECTION_GPU, SAVESTATE_SECTION_SPU,
                          SAVESTATE_SECTION_CDROM, SAVESTATE_SECTION_DMA, SAVESTATE_SECTION_SIO};
    for (u8 id : devices) {
        const std::string n = std::to_string(id);
        // Offset 16 skips the section's id and size, so the first four bytes of its contents
        // become FF.
        put(dir, "block_start_" + n, edits + edit(0, id, 16, sized(std::string(4, '\xFF'))));
        put(dir, "block_middle_" + n, edits + edit(0, id, 16 + 40, sized("\x7F\x00\x00\x80")));
        // The size field says 4 while the section's bytes all stay, so the next section is no
        // longer where the size puts it.
        put(dir, "block_size_" + n, edits + edit(1, id, 0, le64(4)));
        // Two bytes go in ahead of the contents and the size field keeps its old value, so later
        // sections start two bytes further on than the sizes add up to.
        put(dir, "block_grown_" + n, edits + edit(3, id, 16, sized("\x01\x02")));
    }
    // Section 0 is the header, with no id and size to skip, so 4 counts from the image's first
    // byte. The explicit length keeps the NUL bytes in the string.
    put(dir, "header_version", edits + edit(0, 0, 4, sized(std::string("\x03\x00\x00\x00", 4))));
    put(dir, "header_sections", edits + edit(0, 0, 28, sized(std::string("\x0D\x00\x00\x00", 4))));
    // The image ends 984 bytes into the section's contents: 1000 less the 16 of id and size.
    put(dir, "cut_in_vram", edits + edit(2, SAVESTATE_SECTION_VRAM, 1000, ""));
    put(dir, "cpu_pc_zero", edits + edit(0, SAVESTATE_SECTION_CPU, 16 + 32 * 4, sized(std::string(4, '\0'))));
    // All 64 bits are set, so adding this size to a position wraps around: 100 plus it gives 99.
    put(dir, "dirty_huge", edits + edit(1, SAVESTATE_SECTION_DIRTY, 0, le64(~0ull)));
    // The odd first byte makes fuzz_savestate take the other 36 bytes as the whole image.
    put(dir, "raw_header_only", std::string(1, '\1') + "BXSP" + std::string(32, '\0'));
}

// GPU stream records: kind 0 GP0, 1 GP1, 2 GPUREAD, 3 GPUSTAT, 4 vertical blank.
struct Stream {
    // Holds whole five-byte records only; fuzz_gpu steps through its input in fives, and a stray
    // byte would shift everything after it.
    std::string bytes;
    Stream &w(u8 kind, u32 word) {
        bytes += (char)kind;
        for (int i = 0; i < 4; i++) bytes += (char)(word >> (8 * i) & 0xFF);
        return *this;
    }
    Stream &gp0(std::initializer_list<u32> words) {
        for (u32 v : words) w(0, v);
        return *this;
    }
    Stream &gp1(u32 v) { return w(1, v); }
    Stream &reads(int n) {
        // GPUREAD ignores the word, but it still has to fill the record.
        for (int i = 0; i < n; i++) w(2, 0);
        return *this;
    }
};

// Eleven bits per coordinate, x in the low half and y in the high: xy(320, 240) is 0x00F00140, and
// -1 becomes 0x7FF. Sizes are packed the same way.
constexpr u32 xy(int x, int y) { return ((u32)x & 0x7FF) | ((u32)y & 0x7FF) << 16; }

// The display and drawing set up as a game does it.
Stream setup(u32 display_mode) {
    Stream s;
    // The reset, GP1 command 0, comes first because it would undo the settings after it.
    s.gp1(0x00000000u).gp1(0x08000000u | display_mode).gp1(0x05000000u).gp1(0x06C60260u).gp1(0x07042018u);
    s.gp1(0x03000000u);
    // The drawing area's far corner is inclusive: 239 and 319 for a 320x240 picture.
    s.gp0({0xE1000600u, 0xE2000000u, 0xE3000000u, 0xE4000000u | 239u << 10 | 319u, 0xE5000000u, 0xE6000000u});
    return s;
}

void gpu_seeds(const fs::path &dir) {
    put(dir, "fill", setup(1).gp0({0x02203040u, xy(0, 0), xy(320, 240)}).bytes);
    put(dir, "flat_triangle", setup(1).gp0({0x20FF8040u, xy(10, 10), xy(200, 30), xy(60, 220)}).bytes);
    // The command word carries the first vertex's colour; the other three vertices each have a
    // colour word ahead of their position.
    put(dir, "shaded_quad", setup(1)
                                .gp0({0x38FF0000u, xy(20, 20), 0x0000FF00u, xy(300, 20), 0x00FF0000u, xy(20, 200),
                                      0x00FFFFFFu, xy(300, 200)})
                                .bytes);
    put(dir, "textured_quad", setup(1)
                                  .gp0({0xA0000000u, xy(512, 0), 0x00100010u})  // a 16x16 texture in VRAM
                                  .gp0({0x12345678u, 0x9ABCDEF0u, 0x0F0F0F0Fu, 0xF0F0F0F0u})
                                  .gp0({0x2C808080u, xy(40, 40), 0x78000000u | 0x0000u, xy(120, 40),
                                        0x00080010u | (0x0008u << 16), xy(40, 120), 0x00001000u, xy(120, 120),
                                        0x00001010u})
                                  .bytes);
    // A shaded poly-line has no stated length; 0x55555555 ends it where the next colour would
    // come.
    put(dir, "lines", setup(1)
                          .gp0({0x40FFFFFFu, xy(0, 0), xy(319, 239)})
                          .gp0({0x58FF0000u, xy(10, 10), 0x0000FF00u, xy(100, 50), 0x000000FFu, xy(30, 200),
                                0x55555555u})
                          .bytes);
    // Only the 0x60 rectangle is followed by a size word; 0x68 and 0x7C have fixed sizes.
    put(dir, "rects", setup(1)
                          .gp0({0x60808080u, xy(5, 5), xy(64, 32)})
                          .gp0({0x68FF00FFu, xy(100, 100)})
                          .gp0({0x7C808080u, xy(30, 30), 0x78000000u})
                          .bytes);
    // The 4 by 2 pixels read back are 8 halfwords, two to a word, so four GPUREADs drain them.
    put(dir, "vram_copies", setup(1)
                                .gp0({0x80000000u, xy(0, 0), xy(600, 300), xy(64, 64)})
                                .gp0({0xC0000000u, xy(600, 300), xy(4, 2)})
                                .reads(4)
                                .bytes);
    put(dir, "display_24bit", setup(1 | 0x10).gp0({0x02FFFFFFu, xy(0, 0), xy(1023, 511)}).w(4, 0).bytes);
    // setup zeroes the E2 and E6 settings, so the new values follow it and precede the quad they
    // apply to.
    put(dir, "texture_window_mask", setup(0x24)
                                        .gp0({0xE2000000u | 0x1F | 0x1F << 5, 0xE6000003u})
                                        .gp0({0x2D808080u, xy(0, 0), 0u, xy(64, 0), 0x00000040u, xy(0, 64),
                                              0x00004000u, xy(64, 64), 0x00004040u})
                                        .w(3, 0)
                                        .bytes);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: fuzz_seeds ini|toml|savestate|gpu DIR\n");
        return 2;
    }
    const std::string what = argv[1];
    const fs::path dir = argv[2];
    fs::create_directories(dir);
    if (what == "ini")
        ini_seeds(dir);
    else if (what == "toml")
        toml_seeds(dir);
    else if (what == "savestate")
        savestate_seeds(dir);
    else if (what == "gpu")
        gpu_seeds(dir);
    else {
        std::fprintf(stderr, "fuzz_seeds: no seeds of kind %s\n", what.c_str());
        return 2;
    }
    return 0;
}
