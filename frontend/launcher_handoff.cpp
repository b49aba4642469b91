// The launcher hand-off: the console profile rows and the three host callbacks.
// The callbacks read files the player chose, which are outside input: sizes are
// checked before anything is read, and every failure becomes a verdict or a
// message for the launcher, never an error of the run.
#include "frontend/launcher_handoff.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/file_util.h"
#include "devices/crc32.h"
#include "devices/disc_identity.h"
#include "devices/memcard.h"
#include "frontend/bios_disc.h"

std::string g_lnch_expected_serial;
u32 g_lnch_expected_crc = 0;
bool g_lnch_has_crc = false;
const char *g_lnch_first_arg = nullptr;

bool lps_streq_ci(const char *a, const char *b) {
    if (!a || !b) return false;
    for (;; a++, b++) {
        char x = *a, y = *b;
        if (x >= 'A' && x <= 'Z') x = (char)(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = (char)(y - 'A' + 'a');
        if (x != y) return false;
        if (!x) return true;
    }
}

// ---- the console profile ---------------------------------------------------------------

// The names each console answers to, and its row of the launcher's profile
// table, which holds its identifier, display name and media noun.
namespace {
struct ProfileRow {
    const char *aliases[5];  // null-ended
    int profile;             // index into k_launcher_profiles
};
}  // namespace

static const ProfileRow k_profile_rows[] = {
    {{"psx", "ps1", "playstation", nullptr}, 0},
    {{"snes", "sfc", "supernintendo", nullptr}, 1},
    {{"gba", "gameboyadvance", nullptr, nullptr}, 4},
    {{"n64", "nintendo64", nullptr, nullptr}, 2},
    {{"nes", "famicom", "nintendoentertainmentsystem", nullptr}, 5},
    {{"genesis", "megadrive", "md", "segagenesis"}, 3},
    {{"gbc", "gameboycolor", "cgb", nullptr}, 6},
    {{"gb", "gameboy", "dmg", nullptr}, 7},
    {{"nds", "nintendods", "ds", nullptr}, 8},
    {{"smsgg", "sms", "gg", nullptr}, 9},
    {{"vb", "virtualboy", nullptr, nullptr}, 10},
};

void launcher_profile_apply(MirelLauncherCConfig *c, const char *system_name) {
    if (!c) return;
    const ProfileRow *row = nullptr;
    for (const ProfileRow &r : k_profile_rows) {
        for (const char *const *a = r.aliases; *a && !row; a++)
            if (lps_streq_ci(system_name, *a)) row = &r;
        if (row) break;
    }
    if (!row) {
        c->system_id = nullptr;
        c->media_noun = "ROM";
        return;
    }
    const LauncherSystemProfile &profile = k_launcher_profiles[row->profile];
    c->system_id = profile.binds_id;
    c->system_name = profile.display_name;
    c->media_noun = profile.media_noun;
    if (row != &k_profile_rows[0]) return;  // the other consoles' switches belong to their own hosts
    c->controllers_offered = c->pad_modes_offered = c->hybrid_mode_offered = 1;
    c->aspect_mask = 1;
    c->window_size_offered = c->renderer_offered = c->supersampling_offered = c->antialiasing_offered = 1;
    c->texture_filter_offered = c->screen_model_offered = c->frame_interp_offered = 1;
    c->spu_hq_offered = c->skip_fmv_offered = c->reserved1 = c->bios_required = c->deadzone_offered = 1;
}

// ---- callbacks --------------------------------------------------------------------------

// The game's own launch check. The launcher offers PLAY for a disc the check
// accepts without a warning; it says "verified" only for a disc whose boot
// serial and region were read (and that matches the game's CRC-32 when it names
// one): an image that opens but names no game is accepted with a warning.
int ae_disc_verify(const char *path, MirelLauncherCDiscVerify *v) {
    if (!path || !*path || !v) return 0;
    const DiscCheck c = check_disc_image(path, g_lnch_expected_serial, g_lnch_expected_crc, g_lnch_has_crc);
    std::snprintf(v->serial, sizeof v->serial, "%s", c.id.serial.c_str());
    std::snprintf(v->region, sizeof v->region, "%s", c.id.region.c_str());
    v->found = c.id.iso_header_found ? 1 : 0;
    if (c.refused || c.warned) v->verdict = 3;
    else if (c.crc_differs || c.id.serial.empty() || c.id.region.empty()) v->verdict = 2;
    else v->verdict = 1;
    return 1;
}

int ae_memcard_inspect(const char *path, MirelLauncherCMemcard *card) {
    if (!path || !*path || !card) return 0;
    MemcardSummary sum;
    std::memset(&sum, 0, sizeof sum);
    if (memcard_summary_path(path, &sum) != 0) return 0;
    card->formatted = sum.valid;
    card->used_blocks = sum.used;
    static_assert(sizeof card->block_used == sizeof sum.in_use);
    std::memcpy(card->block_used, sum.in_use, sizeof card->block_used);
    return 1;
}

static void bios_message(MirelLauncherCBiosStatus *st, const char *text) {
    std::snprintf(st->message, sizeof st->message, "%s", text);
}

// The game's own BIOS check: the same reading, and the same images known (the
// validated SCPH1001.BIN and this build's own boot ROM).
int ae_bios_status(const char *path, MirelLauncherCBiosStatus *st, LauncherModel *) {
    if (!st) return 0;
    std::memset(st, 0, sizeof *st);
    if (!path || !*path) {
        bios_message(st, "No BIOS selected.");
        return 1;
    }
    const std::filesystem::path file = bios_candidate(path, g_lnch_first_arg);
    u32 crc = 0;
    std::string why;
    const int problem = check_bios_image(file, &crc, &why);
    std::error_code ec;
    if (problem == 1) {
        bios_message(st, "BIOS is not 512 KiB.");
    } else if (problem != 0 && !std::filesystem::is_regular_file(file, ec)) {
        bios_message(st, "BIOS file not found.");
    } else if (problem != 0) {
        std::snprintf(st->message, sizeof st->message, "BIOS file cannot be read: %s.", why.c_str());
    } else {
        st->ok = 1;
        st->known = bios_image_known(crc);
        if (!st->known)
            std::snprintf(st->message, sizeof st->message,
                          "BIOS not recognised (CRC-32 %08X); the runtime will try it.", crc);
    }
    return 1;
}
