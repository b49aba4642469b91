// The mod operations table a host may hand the launcher (MirelLauncherCConfig's
// mods) and the records exchanged through it. The launcher keeps no mod data of
// its own: every list, record and change goes through the table, and the host's
// mod layer owns installation, storage and validation. This program's host hands
// over no table, so the mods views stay dormant.
//
// Layout rules: 25 pointer-sized slots, user data first; slots 22 and 23 hold
// data, not functions. A null slot means "not offered". Records are plain data
// in declaration order, texts NUL-terminated inside their arrays; the launcher
// zeroes each record before handing it to the host.
#pragma once

#include "core/psx_types.h"

struct MirelLauncherCModAuthorLink {
    char name[64];  // a name inside the author line that becomes a link
    char url[256];
};

struct MirelLauncherCModPackage {
    char id[96];
    char version[32];  // the active version
    char name[128];
    char authors[96];
    MirelLauncherCModAuthorLink author_links[8];
    i32 author_link_count;
    char description[512];
    char license[64];
    char source_label[128];
    char source_url[256];
    char error[256];  // shown under the list row while has_error
    i32 enabled;      // used when the host offers no feature operations
    i32 option_count;
    i32 removable;
    i32 has_error;
};

struct MirelLauncherCModFeature {
    char id[96];  // unique within its package
    char package_id[96];
    char package_version[32];
    char package_name[128];
    char title[128];
    char authors[96];
    MirelLauncherCModAuthorLink author_links[8];
    i32 author_link_count;
    char description[512];
    char source_label[128];
    char source_url[256];
    char group[96];    // list heading; empty means "General"
    char status[256];  // state or problem text
    i32 enabled;
    i32 option_count;
    i32 status_is_warning;
    i32 has_camera_controls;  // the feature adds 3D-camera input
};

// Option kinds: 0 boolean ("true"/"false"), 1 choice, any other value integer
// (decimal text).
struct MirelLauncherCModOption {
    char id[96];
    char label[128];
    char tooltip[512];
    char section[96];  // heading the option is listed under
    char value[256];   // the current value as text
    i32 kind;
    i64 min;
    i64 max;
    i64 step;  // 0 or less means 1
    i32 choice_count;
    i32 read_only;
};

struct MirelLauncherCModChoice {
    char value[128];  // stored as the option's value when chosen
    char label[128];
};

struct MirelLauncherCModVersion {
    char version[32];
    i32 current;  // non-zero for the active version
};

struct MirelLauncherCModIssue {
    i32 severity;  // 2 error, others notes
    char resource[192];
    char message[512];
    char other_package[96];
    char other_feature[96];
};

// Counts answer a count; fetches, changes and launches answer non-zero on success.
// The text of a failure comes from last_error.
struct MirelLauncherCModCallbacks {
    void *user_data;
    int (*package_count)(void *ud);
    int (*get_package)(void *ud, unsigned index, MirelLauncherCModPackage *out);
    int (*get_package_option)(void *ud, const MirelLauncherCModPackage *package, unsigned index,
                              MirelLauncherCModOption *out);
    int (*get_package_choice)(void *ud, const MirelLauncherCModPackage *package, const MirelLauncherCModOption *option,
                              unsigned index, MirelLauncherCModChoice *out);
    int (*version_count)(void *ud, const MirelLauncherCModPackage *package);
    int (*get_version)(void *ud, const MirelLauncherCModPackage *package, unsigned index,
                       MirelLauncherCModVersion *out);
    int (*install_package)(void *ud, const char *path);
    int (*remove_package)(void *ud, const MirelLauncherCModPackage *package, const char *version);
    int (*set_package_enabled)(void *ud, const MirelLauncherCModPackage *package, int enabled);
    int (*select_version)(void *ud, const MirelLauncherCModPackage *package, const MirelLauncherCModVersion *version);
    int (*set_package_option)(void *ud, const MirelLauncherCModPackage *package, const MirelLauncherCModOption *option,
                              const char *value);
    int (*prepare_launch)(void *ud, const char *rom_path);  // on PLAY; 0 keeps the launcher open
    const char *(*last_error)(void *ud);                  // null or empty when none
    int (*feature_count)(void *ud);
    int (*get_feature)(void *ud, unsigned index, MirelLauncherCModFeature *out);
    int (*get_feature_option)(void *ud, const char *package_id, const MirelLauncherCModFeature *feature,
                              unsigned index, MirelLauncherCModOption *out);
    int (*get_feature_choice)(void *ud, const char *package_id, const MirelLauncherCModFeature *feature,
                              const MirelLauncherCModOption *option, unsigned index, MirelLauncherCModChoice *out);
    int (*set_feature_enabled)(void *ud, const char *package_id, const char *feature_id, int enabled);
    int (*set_feature_option)(void *ud, const char *package_id, const MirelLauncherCModFeature *feature,
                              const MirelLauncherCModOption *option, const char *value);
    int (*issue_count)(void *ud, const char *package_id, const MirelLauncherCModFeature *feature);
    int (*get_issue)(void *ud, const char *package_id, const MirelLauncherCModFeature *feature, unsigned index,
                     MirelLauncherCModIssue *out);
    const char *package_extension;    // data; null or empty means ".psxmod"
    const char *package_description;  // data; null or empty means "Tolvane mod package (.psxmod)"
    int (*prepare_netplay_launch)(void *ud, const char *rom_path);
};
static_assert(sizeof(MirelLauncherCModCallbacks) == 25 * sizeof(void *));
