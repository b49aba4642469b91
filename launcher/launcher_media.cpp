// Media verification, BIOS status, launch conditions, the password file and the
// path sidecars. UI thread only. Files named by the player are outside input: a
// ROM is opened without blocking, only regular files count, and a cartridge image
// is read whole only up to LAUNCHER_ROM_READ_MAX. Sidecars and the password file
// are replaced through atomic_write_file, so a failed write leaves the old file.
#include "launcher/launcher_media.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/file_util.h"
#include "launcher/launcher_digest.h"

// Test seam: while set, the executable's directory for the sidecars.
static std::string s_exe_dir_for_tests;

void launcher_media_set_exe_dir_for_tests(const char *dir) { s_exe_dir_for_tests = dir ? dir : ""; }

// ---- the ROM or disc -------------------------------------------------------------

static const char *file_name_of(const char *path) {
    const char *name = path;
    for (const char *p = path; *p; p++)
        if (*p == '/' || *p == '\\') name = p + 1;
    return name;
}

// Size of a regular file, or -1 when it cannot be opened or is not one. Opened
// without blocking, so a FIFO named by the player never stalls the window.
static long long regular_file_size(const char *path) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st;
    const long long size = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? (long long)st.st_size : -1;
    close(fd);
    return size;
}

static bool sha256_listed(const LauncherModel *m, const u8 digest[32]) {
    for (u64 i = 0; i < m->expected_sha256_count; i++)
        if (std::memcmp(m->expected_sha256[i], digest, 32) == 0) return true;
    return false;
}

static bool sha1_listed(const LauncherModel *m, const char *hex) {
    for (u64 i = 0; i < m->expected_sha1_count; i++) {
        const char *want = m->expected_sha1[i];
        if (want && std::strlen(want) == 40 && strcasecmp(want, hex) == 0) return true;
    }
    return false;
}

// The digests of a cartridge image, without a copier header (size mod 1024 = 512)
// or an iNES header; a file shorter than 17 bytes that is not a copier size is
// hashed whole. A file that cannot be read leaves every flag clear.
static void check_cartridge_digests(LauncherModel *m, size_t size) {
    const bool want_crc = m->has_expected_crc32, want_sha256 = m->expected_sha256_count > 0,
               want_sha1 = m->expected_sha1_count > 0;
    if (!want_crc && !want_sha256 && !want_sha1) return;
    std::string data;
    if (size > LAUNCHER_ROM_READ_MAX || !read_file_bounded(m->rom_path, &data, LAUNCHER_ROM_READ_MAX)) return;
    const u8 *bytes = reinterpret_cast<const u8 *>(data.data());
    size_t skip = data.size() % 1024 == 512 ? 512 : 0;
    if (skip == 512 || data.size() >= 17) {
        if (data.size() >= 4 && std::memcmp(bytes, "NES\x1A", 4) == 0) skip = 16;
    }
    const u8 *body = bytes + skip;
    const size_t len = data.size() - skip;
    if (want_crc) m->crc_ok = mirelui_crc32_compute(body, len) == m->expected_crc32;
    if (want_sha256) {
        u8 digest[32];
        mirelui_sha256_compute(body, len, digest);
        m->sha256_ok = sha256_listed(m, digest);
    }
    if (want_sha1) {
        u8 digest[20];
        char hex[41];
        mirelui_sha1_compute(body, len, digest);
        mirelui_sha1_hex(digest, hex);
        m->sha1_ok = sha1_listed(m, hex);
    }
}

// Takes a verdict the host or the profile wrote into a zeroed record, with its
// texts cut to the model's fields even when they came without a terminator.
static void take_verdict(LauncherModel *m, MirelLauncherCDiscVerify *v) {
    v->serial[sizeof v->serial - 1] = v->region[sizeof v->region - 1] = '\0';
    launcher_copy_text(m->disc_serial, v->serial);
    launcher_copy_text(m->disc_region, v->region);
    m->disc_found = v->found != 0;
    m->disc_verdict = v->verdict;
}

// The disc verdict: the host's callback, else the profile's verifier. When neither
// answers the disc is shown unidentified with a warning: no serial is made up.
static void check_disc(LauncherModel *m) {
    m->disc_serial[0] = m->disc_region[0] = '\0';
    m->disc_found = 0;
    m->disc_verdict = 0;
    MirelLauncherCDiscVerify v;
    std::memset(&v, 0, sizeof v);
    if (m->disc_verify && m->has_rom && m->disc_verify(m->rom_path, &v)) return take_verdict(m, &v);
    std::memset(&v, 0, sizeof v);
    if (m->profile && m->profile->verify && m->profile->verify(m, &v)) return take_verdict(m, &v);
    if (!m->has_rom) return;
    launcher_copy_text(m->disc_region, m->region);
    m->disc_verdict = 2;
}

void launcher_model_set_rom(LauncherModel *m, const char *path) {
    if (!m) return;
    m->has_rom = path && *path;
    launcher_copy_text(m->rom_path, m->has_rom ? path : "");
    launcher_copy_text(m->rom_file_name, m->has_rom ? file_name_of(m->rom_path) : "(none)");
    m->rom_size_text[0] = '\0';
    m->crc_ok = m->sha256_ok = m->sha1_ok = 0;

    const bool disc = m->profile && m->profile->media_kind == 1;
    if (m->has_rom) {
        const long long size = regular_file_size(m->rom_path);
        if (size > 0) {
            std::snprintf(m->rom_size_text, sizeof m->rom_size_text, "%.2f MB (%lld Mbit)", (double)size / 1048576.0,
                          size >> 17);
            if (!disc) check_cartridge_digests(m, (size_t)size);
        }
    }
    if (!m->rom_size_text[0]) launcher_copy_text(m->rom_size_text, "--");
    if (disc) check_disc(m);
    m->msu1_offer = m->msu1_offered && m->msu1_patch_path && m->msu1_patch_path[0] && m->has_rom && m->crc_ok &&
                    !m->msu1_offer_done;
}

static bool digest_checks_configured(const LauncherModel *m) {
    return m->has_expected_crc32 || m->expected_sha256_count > 0 || m->expected_sha1_count > 0;
}

static bool digests_pass(const LauncherModel *m) {
    if (m->has_expected_crc32 && !m->crc_ok) return false;
    if (m->expected_sha256_count > 0 && !m->sha256_ok) return false;
    if (m->expected_sha1_count > 0 && !m->sha1_ok) return false;
    return true;
}

int launcher_model_rom_verified(const LauncherModel *m) {
    return m && m->has_rom && digest_checks_configured(m) && digests_pass(m);
}

// ---- launch and setup conditions ---------------------------------------------------

int launcher_model_can_launch(const LauncherModel *m) {
    if (!m || !m->has_rom || std::strcmp(m->rom_size_text, "--") == 0) return 0;
    if (m->profile && m->profile->media_kind == 1) {
        if (m->disc_verdict != 1 && m->disc_verdict != 2) return 0;
    } else if (!digests_pass(m)) {
        return 0;
    }
    if (m->bios_required && !m->bios_ok) return 0;
    return m->job_running ? 0 : 1;
}

int launcher_model_can_finish_setup(const LauncherModel *m) {
    if (!m || m->job_running) return 0;
    if (!m->has_rom || !m->rom_path[0]) return 0;
    if (m->bios_required && !m->bios_ok) return 0;
    if (m->setup_needs_build) return m->build_done ? 1 : 0;
    return 1;
}

void launcher_model_finish_setup(LauncherModel *m) {
    if (!launcher_model_can_finish_setup(m)) return;
    m->setup_open = 0;
    m->job_status[0] = '\0';
    m->job_error[0] = '\0';
}

// ---- BIOS ---------------------------------------------------------------------------

static void set_bios_message(LauncherModel *m, const char *text) {
    launcher_copy_text(m->bios_message, 160, text);
}

// Asks the host's callback; false when it gave no answer.
static bool ask_bios_status(LauncherModel *m, const char *path, MirelLauncherCBiosStatus *st) {
    std::memset(st, 0, sizeof *st);
    if (!m->bios_status(path, st, m)) {
        set_bios_message(m, "BIOS verification failed.");
        return false;
    }
    st->message[sizeof st->message - 1] = '\0';
    m->bios_ok = st->ok != 0;
    m->bios_known = st->known != 0;
    set_bios_message(m, st->message);
    return true;
}

void launcher_model_refresh_bios_status(LauncherModel *m) {
    if (!m) return;
    m->bios_message[0] = '\0';
    m->bios_ok = m->bios_known = 0;
    if (!m->bios_required) {
        m->bios_ok = 1;
        return;
    }
    const char *path = m->settings.bios_path;
    MirelLauncherCBiosStatus st;
    if (m->bios_status) {
        ask_bios_status(m, path[0] ? path : "", &st);
        return;
    }
    if (!path[0]) {
        set_bios_message(m, "No BIOS selected.");
        return;
    }
    if (regular_file_size(path) < 0) {
        set_bios_message(m, "BIOS file not found.");
        return;
    }
    m->bios_ok = 1;
}

int launcher_model_set_bios_path(LauncherModel *m, const char *path) {
    if (!m) return 0;
    launcher_copy_text(m->settings.bios_path, path);
    launcher_model_refresh_bios_status(m);
    return lm_persist_setup_sidecars(m);
}

// ---- sidecars ------------------------------------------------------------------------

void lm_write_sidecar_in_dir(const char *dir, const char *name, const char *value) {
    if (!name || !*name) return;
    std::string path;
    if (dir && *dir) {
        path = dir;
        if (path.back() != '/' && path.back() != '\\') path += '/';
    }
    path += name;
    if (path.size() > LAUNCHER_SIDECAR_PATH_MAX) return;
    if (!value || !*value) {
        unlink(path.c_str());
        return;
    }
    // The reader takes one line: a value holding a line break would come back as
    // another path, so it is not written.
    if (std::strpbrk(value, "\r\n")) return;
    const std::string line = std::string(value) + "\n";
    atomic_write_file(path, line.data(), line.size());
}

static void write_sidecars(const char *dir, const char *rom, const char *bios) {
    lm_write_sidecar_in_dir(dir, "rom.cfg", rom);
    lm_write_sidecar_in_dir(dir, "disc.cfg", rom);
    lm_write_sidecar_in_dir(dir, "bios.cfg", bios);
}

// The running executable's directory, or empty when it cannot be read.
static std::string exe_dir() {
    if (!s_exe_dir_for_tests.empty()) return s_exe_dir_for_tests;
    char buf[PATH_MAX + 1];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    if (n <= 0 || (size_t)n >= sizeof buf) return {};
    std::string path(buf, (size_t)n);
    const size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

int lm_persist_setup_sidecars(LauncherModel *m) {
    const char *rom = m && m->rom_path[0] ? m->rom_path : "";
    const char *bios = m && m->bios_required && m->settings.bios_path[0] ? m->settings.bios_path : "";
    write_sidecars("", rom, bios);
    const std::string dir = exe_dir();
    if (!dir.empty()) write_sidecars(dir.c_str(), rom, bios);
    if (!m) return 0;
    if (m->relaunch_exe[0]) {
        const std::string exe = m->relaunch_exe;
        const size_t cut = exe.find_last_of("/\\");
        if (cut != std::string::npos && cut > 0 && cut < 1024) write_sidecars(exe.substr(0, cut).c_str(), rom, bios);
    }
    return m->persist_paths ? m->persist_paths(m->user_data, rom, bios) : 0;
}

// ---- password ---------------------------------------------------------------------------

void launcher_model_password_reload(LauncherModel *m) {
    if (!m) return;
    m->password[0] = '\0';
    if (!m->password_path || !m->password_path[0]) return;
    FILE *f = fopen_regular_file(m->password_path);
    if (!f) return;
    if (std::fgets(m->password, sizeof m->password, f)) {
        size_t n = std::strlen(m->password);
        while (n > 0 && (m->password[n - 1] == '\n' || m->password[n - 1] == '\r')) m->password[--n] = '\0';
    } else {
        m->password[0] = '\0';
    }
    std::fclose(f);
}

void launcher_model_password_commit(LauncherModel *m, const char *text) {
    if (!m || !m->password_path || !m->password_path[0]) return;
    const std::string line = std::string(text ? text : "") + "\n";
    if (!atomic_write_file(m->password_path, line.data(), line.size())) return;
    launcher_model_password_reload(m);
}
