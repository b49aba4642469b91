// BIOS and disc resolution and their launch checks. Main thread only, once
// each per process, after the launcher step and before memory_init. The only
// state is the prompts' game name, the CRC-32 of this build's own boot ROM and
// the two sidecar files; a sidecar that is missing, empty, unreadable or longer
// than a path can be counts as nothing remembered, and one that cannot be
// written is not reported. A path that was named (by the settings, the
// launcher or a sidecar) and is skipped gets a line saying which and why, so
// no file the player chose is passed over without a word.
#include "frontend/bios_disc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/file_util.h"
#include "devices/crc32.h"
#include "devices/disc_identity.h"
#include "frontend/host.h"
#include "frontend/paths.h"

namespace fs = std::filesystem;

// Turns a configured path, a remembered path or a player's choice into a BIOS or disc image that
// passed its launch check. The two resolvers try these sources in turn, return the first that
// passes, and write a sidecar only for a file chosen in the dialog. BIOS checks share one reader
// that loads the whole image, while disc checks rest on identify_disc. s_bd is shared by all of
// this, so the game name and own boot ROM checksum must be set before resolving, or prompts and
// checksum warnings use the defaults.
static struct BiosDiscState {
    std::string picker_game_name = "Tolvane";
    RuntimePickerFn picker_for_tests = nullptr;
    // A separate flag is needed because zero is a possible CRC-32, so own_rom_crc alone could not
    // say that nothing was set.
    bool has_own_rom = false;
    u32 own_rom_crc = 0;
} s_bd;

// The resolvers pass the row count of this table and the next as a literal 2, so adding or
// removing a row means changing those calls too.
static const HostFileFilter k_bios_filters[] = {
    {"PlayStation BIOS (*.bin)", "*.bin"},
    {"All Files (*.*)", "*.*"},
};
static const HostFileFilter k_disc_filters[] = {
    {"PS1 Disc Images (*.cue;*.bin;*.iso)", "*.cue;*.bin;*.iso"},
    {"All Files (*.*)", "*.*"},
};

// A remembered path is one line no longer than a path may be.
static constexpr size_t SIDECAR_LINE_MAX = 4096;

// ---- messages -------------------------------------------------------------------------

static void tell_player(int kind, const std::string &caption, const std::string &text) {
    // The text goes to standard error before the box opens, so a headless run still gets the
    // message.
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    if (!g_headless) host_message_box(kind, caption, text);
}

void launcher_info(const std::string &caption, const std::string &text) {
    tell_player(HOST_MESSAGE_INFO, caption, text);
}

void launcher_warning(const std::string &caption, const std::string &text) {
    tell_player(HOST_MESSAGE_WARNING, caption, text);
}

// ---- launch checks --------------------------------------------------------------------

void bios_set_own_rom_crc32(u32 crc) {
    s_bd.has_own_rom = true;
    s_bd.own_rom_crc = crc;
}

bool bios_image_known(u32 crc) { return crc == BIOS_SCPH1001_CRC32 || (s_bd.has_own_rom && crc == s_bd.own_rom_crc); }

// Opens a file for examination without blocking on a FIFO or a device (the shared
// reader of files found by name; callers say what they skip): -1 with *why set,
// or the descriptor of a regular file and its status in *st.
static int open_regular(const fs::path &path, std::string *why, struct stat *st) {
    const int fd = open_regular_file(path.string(), why, false);
    // A failed fstat has to close the descriptor here, since the caller sees only -1 and has
    // nothing left to close. On success the caller owns the descriptor.
    if (fd >= 0 && fstat(fd, st) != 0) {
        *why = std::strerror(errno);
        close(fd);
        return -1;
    }
    return fd;
}

enum BiosRead { BIOS_READ_OK, BIOS_READ_WRONG_SIZE, BIOS_READ_FAILED };

// The whole image into *image, or what is wrong in *why.
static BiosRead read_bios_image(const fs::path &path, std::vector<u8> *image, std::string *why) {
    struct stat st;
    const int fd = open_regular(path, why, &st);
    if (fd < 0) return BIOS_READ_FAILED;
    // The size comes from the open descriptor, so the file measured is the file read. Testing it
    // before the buffer is allocated means a huge disc image picked by mistake is never loaded,
    // and it gives wrong size its own result, which callers treat differently from a read failure.
    if (st.st_size != (off_t)BIOS_IMAGE_BYTES) {
        *why = "size " + std::to_string((long long)st.st_size) + " bytes, a BIOS image is 524,288";
        close(fd);
        return BIOS_READ_WRONG_SIZE;
    }
    image->assign(BIOS_IMAGE_BYTES, 0);
    size_t got = 0;
    // read may deliver fewer bytes than asked for, so the loop continues from got until the image
    // is full. If 200,000 bytes arrive first, the next call asks for the remaining 324,288.
    while (got < image->size()) {
        const ssize_t n = read(fd, image->data() + got, image->size() - got);
        if (n < 0 && errno == EINTR) continue;
        // errno is copied before close runs, because close may change it.
        if (n < 0) *why = std::strerror(errno);
        // Zero means the file ended early, for example because it shrank after fstat. That sets no
        // errno, so the reason is written after the loop.
        if (n <= 0) break;
        got += (size_t)n;
    }
    close(fd);
    if (got == image->size()) return BIOS_READ_OK;
    // An empty why here means end of file rather than a system error. Callers must therefore pass
    // in an empty string, or an old text would stand in for the short read reason.
    if (why->empty()) *why = "short read (" + std::to_string(got) + " of 524,288 bytes)";
    return BIOS_READ_FAILED;
}

std::string bios_image_problem(const fs::path &path) {
    std::vector<u8> image;
    std::string why;
    read_bios_image(path, &image, &why);
    return why;
}

// The launch check, with the reason for a refusal in *why.
static bool check_bios(const fs::path &path, std::string *why) {
    std::vector<u8> image;
    const BiosRead r = read_bios_image(path, &image, why);
    // Only the wrong size is told to the player here; an open or read failure goes back to the
    // caller through why.
    if (r == BIOS_READ_WRONG_SIZE)
        launcher_warning("BIOS Warning", "The selected BIOS is not 512 KiB. Please select SCPH1001.BIN.");
    if (r != BIOS_READ_OK) return false;
    const u32 crc = crc32_compute(image.data(), image.size());
    // The build's own ROM is tested first so that it prints a plain line instead of the mismatch
    // warning. An unknown checksum warns but still falls through to true.
    if (s_bd.has_own_rom && crc == s_bd.own_rom_crc) {
        std::printf("tolvane: BIOS image is the demo boot ROM this build made (CRC32 %08X)\n", crc);
    } else if (crc != BIOS_SCPH1001_CRC32) {
        char text[256];
        // The finished text is about 150 characters, well inside the buffer. The checksum is
        // spelled out in it and must be kept in step with BIOS_SCPH1001_CRC32.
        std::snprintf(text, sizeof text,
                      "The selected BIOS CRC32 is %08X, but this build was validated with SCPH1001.BIN CRC32 "
                      "37157331.\n\nThe runtime will try it anyway, but boot may fail.",
                      crc);
        launcher_warning("BIOS Warning", text);
    }
    return true;
}

bool validate_bios_for_launch(const fs::path &path) {
    std::string why;
    return check_bios(path, &why);
}

int check_bios_image(const fs::path &path, u32 *crc, std::string *why) {
    std::vector<u8> image;
    const BiosRead r = read_bios_image(path, &image, why);
    if (r == BIOS_READ_WRONG_SIZE) return 1;
    if (r != BIOS_READ_OK) return 2;
    // crc may be null when the caller wants only the verdict, and it is left untouched on results
    // 1 and 2.
    if (crc) *crc = crc32_compute(image.data(), image.size());
    return 0;
}

std::string disc_image_problem(const fs::path &path) {
    std::string why;
    struct stat st;
    // This first open is only a probe that yields the system's reason for a missing file or a
    // directory. It is closed at once because identify_disc works from the path.
    const int fd = open_regular(path, &why, &st);
    if (fd < 0) return why;
    close(fd);
    // With no expected ID and no checksum asked for, the answer depends only on whether the image
    // opens, not on which game it holds.
    const TolvaneV4::DiscIdentity id = TolvaneV4::identify_disc(path, "", 0, false, false);
    return id.opened ? "" : id.error;
}

DiscCheck check_disc_image(const fs::path &path, const std::string &expected_id, u32 expected_crc, bool check_crc) {
    DiscCheck c;
    c.id = TolvaneV4::identify_disc(path, expected_id, expected_crc, check_crc, check_crc);
    const TolvaneV4::DiscIdentity &id = c.id;
    // An empty expected ID accepts every disc, so only a missing ISO header can then cause a
    // warning.
    const bool accepted = expected_id.empty() || id.expected_id_found;
    std::string message = id.error;
    // This message is made up only when identify_disc gave none. If the expected ID is abcd-123
    // and the disc opens with a readable header but lacks it, the message names ABCD-123 and
    // warned becomes true.
    if (id.opened && id.iso_header_found && !accepted && message.empty()) {
        std::string upper = expected_id;
        // The cast to unsigned char matters because toupper is undefined for negative values other
        // than EOF.
        for (char &ch : upper) ch = (char)std::toupper((unsigned char)ch);
        message = "The disc header is readable, but it does not contain the expected game ID " + upper +
                  " in the early disc metadata.";
    }
    c.refused = !id.opened;
    // A refusal excludes a warning, so callers can test refused first and treat the two as
    // separate outcomes.
    c.warned = !c.refused && (!id.iso_header_found || !accepted);
    c.message = message;
    // All three conditions are needed: crc_matched alone could be false merely because no checksum
    // was asked for or computed. The result does not feed into warned.
    c.crc_differs = id.crc_check_requested && id.crc_computed && !id.crc_matched;
    return c;
}

bool validate_disc_for_launch(const fs::path &path, const std::string &expected_id) {
    // The checksum arguments keep their defaults, so a launch does not ask for a disc checksum.
    const DiscCheck c = check_disc_image(path, expected_id);
    if (c.refused) {
        launcher_warning("Disc Image Not Found", c.message + "\n\nSelected path:\n" + path.string());
        return false;
    }
    if (c.warned)
        launcher_warning("Disc Image Warning",
                         c.message + "\n\nThis may be the wrong game or a corrupt image. The runtime will try to run "
                                     "it anyway.");
    return true;
}

// ---- remembered paths -----------------------------------------------------------------

void picker_set_game_name(const std::string &name) { s_bd.picker_game_name = name; }
const std::string &picker_game_name() { return s_bd.picker_game_name; }

fs::path sidecar_cfg_path(const char *first_arg, const char *file_name) {
    return exe_dir_from_argv(first_arg) / file_name;
}

fs::path read_cached_path(const char *first_arg, const char *file_name) {
    FILE *f = fopen_regular_file(sidecar_cfg_path(first_arg, file_name).string());
    if (!f) return {};
    std::string line;
    // An int, not a char, so that a 0xFF byte in a path is not mistaken for EOF.
    int c;
    bool too_long = false;
    while ((c = std::fgetc(f)) != EOF && c != '\n') {
        // A line of exactly 4,096 characters is still accepted; one more before the newline
        // rejects it. The whole line is then dropped, since a shortened path could name a
        // different file.
        if (line.size() >= SIDECAR_LINE_MAX) {
            too_long = true;
            break;
        }
        line.push_back((char)c);
    }
    std::fclose(f);
    if (too_long) return {};
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    return line.empty() ? fs::path() : fs::path(line);
}

void write_cached_path(const char *first_arg, const char *file_name, const fs::path &path) {
    const std::string text = path.string() + "\n";
    atomic_write_file(sidecar_cfg_path(first_arg, file_name).string(), text.data(), text.size());
}

// ---- the dialog -----------------------------------------------------------------------

void pick_runtime_file_set_for_tests(RuntimePickerFn fn) { s_bd.picker_for_tests = fn; }

void bios_disc_reset_for_tests() { s_bd = BiosDiscState{}; }

bool pick_runtime_file(const std::string &title, const HostFileFilter *filters, int count, fs::path *out) {
    if (g_headless) {
        std::fprintf(stderr,
                     "tolvane: headless \xE2\x80\x94 cannot prompt for '%s'; supply it via game.toml / --disc / "
                     "--bios.\n",
                     title.c_str());
        return false;
    }
    if (s_bd.picker_for_tests) return s_bd.picker_for_tests(title, out);
    return host_pick_file(title, filters, count, out);
}

// ---- resolution -----------------------------------------------------------------------

// "tolvane: skipped BIOS PATH (from settings.toml): why".
static void say_skipped(const char *what, const fs::path &path, const std::string &origin, const std::string &why) {
    std::fprintf(stderr, "tolvane: skipped %s %s (%s): %s\n", what, path.string().c_str(), origin.c_str(),
                 why.c_str());
}

fs::path bios_candidate(const std::string &bios_path, const char *first_arg) {
    const fs::path p(bios_path);
    // A path that exists from the current directory wins over the upward searches, and it is made
    // absolute so that later use does not depend on that directory.
    if (path_exists(p)) return absolute_or_self(p);
    if (p.is_absolute()) return p;
    const fs::path exe_dir = exe_dir_from_argv(first_arg);
    fs::path dir = find_upward(exe_dir, p);
    if (!dir.empty()) return dir / p;
    dir = find_upward(exe_dir, fs::path("tolvane-v4") / p);
    // When both searches fail the path is returned unchanged, so the caller can still name it when
    // reporting the skip.
    return dir.empty() ? p : dir / "tolvane-v4" / p;
}

// A candidate BIOS passes its launch check; a failure is said when the file was
// named (origin) or exists at all (the built-in path is quietly absent).
static bool bios_usable(const fs::path &path, const char *origin) {
    std::string why;
    const bool exists = path_exists(path);
    if (exists && check_bios(path, &why)) return true;
    if (!exists) why = std::strerror(ENOENT);
    // A missing file with no origin is the one failure that stays silent. A null origin with an
    // existing but bad file is still reported, as the built-in path.
    if (origin || exists) say_skipped("BIOS", path, origin ? origin : "the built-in path", why);
    return false;
}

fs::path resolve_bios_for_runtime(const std::string &bios_path, const char *origin, const char *first_arg) {
    const fs::path candidate = bios_candidate(bios_path, first_arg);
    // The joined text needs a named variable because bios_usable receives a pointer into it. Null
    // is passed on when there is no origin, which keeps an absent built-in BIOS quiet.
    const std::string from = origin ? std::string("from ") + origin : std::string();
    if (!candidate.empty() && bios_usable(candidate, origin ? from.c_str() : nullptr)) return candidate;

    const fs::path cached = read_cached_path(first_arg, "bios.cfg");
    if (!cached.empty() && bios_usable(cached, "remembered in bios.cfg")) return cached;

    const std::string &name = s_bd.picker_game_name;
    launcher_info(name + " \xE2\x80\x94 PlayStation BIOS needed",
                  name + " does not include any Sony or game files.\n\nStep 1 of 2 \xE2\x80\x94 PlayStation BIOS\n\n"
                         "In the next window, select your PlayStation BIOS dump. The file is usually named "
                         "SCPH1001.BIN and is exactly 512 KB. You must dump it from your own console or otherwise "
                         "legally obtain it.\n\n(This is NOT the game disc \xE2\x80\x94 that is asked for next.)");
    const std::string title = name + " \xE2\x80\x94 Step 1 of 2: select PlayStation BIOS (SCPH1001.BIN)";
    // A rejected file opens the dialog again; cancelling, or a headless run, ends the loop with an
    // empty path.
    for (;;) {
        fs::path chosen;
        if (!pick_runtime_file(title, k_bios_filters, 2, &chosen)) return {};
        if (validate_bios_for_launch(chosen)) {
            write_cached_path(first_arg, "bios.cfg", chosen);
            return chosen;
        }
    }
}

// A configured or remembered disc passes its launch check; a failure is said.
static bool disc_usable(const fs::path &path, const std::string &origin, const std::string &expected_id) {
    if (path_exists(path) && validate_disc_for_launch(path, expected_id)) return true;
    // validate_disc_for_launch returns only a bool, so the reason for the skip line is worked out
    // by examining the file again.
    say_skipped("disc image", path, origin, path_exists(path) ? disc_image_problem(path) : std::strerror(ENOENT));
    return false;
}

fs::path resolve_disc_for_runtime(const fs::path &configured_disc, const char *origin, const char *cli_disc,
                                  const std::string &expected_id, const char *first_arg) {
    // A disc given on the command line is final: if it is refused the result is empty, with no
    // fallback to the configured disc, the remembered one or the dialog.
    if (cli_disc && *cli_disc) {
        const fs::path p = absolute_or_self(fs::path(cli_disc));
        return validate_disc_for_launch(p, expected_id) ? p : fs::path();
    }
    if (!configured_disc.empty()) {
        fs::path p = configured_disc;
        if (p.is_relative()) {
            const fs::path found = resolve_existing_runtime_path(p.string().c_str(), first_arg);
            // If the search finds nothing, p keeps the configured relative path, so the skip line
            // shows what was written in the configuration.
            if (!found.empty()) p = found;
        }
        if (disc_usable(p, std::string("from ") + (origin ? origin : "the configuration"), expected_id)) return p;
    }
    const fs::path cached = read_cached_path(first_arg, "disc.cfg");
    if (!cached.empty() && disc_usable(cached, "remembered in disc.cfg", expected_id)) return cached;

    const std::string &name = s_bd.picker_game_name;
    const std::string serial = expected_id.empty() ? "" : " (" + expected_id + ")";
    launcher_info(name + " \xE2\x80\x94 game disc image needed",
                  "Step 2 of 2 \xE2\x80\x94 game disc image\n\nIn the next window, select your " + name + serial +
                      " disc image ripped from your own disc.\n\nAccepted formats: .cue (preferred, with its .bin "
                      "next to it), .bin, or .iso.\n\n(This is NOT the BIOS \xE2\x80\x94 the BIOS was already "
                      "chosen.)");
    const std::string title =
        name + " \xE2\x80\x94 Step 2 of 2: select " + name + " disc image (.cue / .bin / .iso)";
    for (;;) {
        fs::path chosen;
        if (!pick_runtime_file(title, k_disc_filters, 2, &chosen)) return {};
        if (validate_disc_for_launch(chosen, expected_id)) {
            // Saved only after the check passes, so a refused choice does not replace the path
            // remembered earlier.
            write_cached_path(first_arg, "disc.cfg", chosen);
            return chosen;
        }
    }
}
