// The host tables' slot order: every slot of the netplay and mod operations
// tables sits at its index times the pointer size, and the records they exchange
// keep their sizes.
#include <gtest/gtest.h>

#include <cstddef>

#include "launcher/launcher_mod_capi.h"
#include "launcher/launcher_ng_capi.h"

namespace {

// Pins the binary layout of the launcher's C interface, so that a moved, added or resized field
// fails here before a host that fills these tables calls through the wrong slot. Two tests list
// the fields of a callback table in their agreed order, and a loop compares each field's real
// offset with its place in the list. A third test compares record sizes and two places inside
// larger records with fixed numbers. The expected slot offsets scale with the pointer size, while
// the record sizes are plain byte counts.
struct Slot {
    const char *name;
    size_t offset;
};

// The field name is used twice, as text for the failure message and as the member whose offset is
// taken, so the two cannot drift apart.
#define NP_SLOT(f) {#f, offsetof(MirelLauncherCNetplayCallbacks, f)}
#define MOD_SLOT(f) {#f, offsetof(MirelLauncherCModCallbacks, f)}

TEST(LauncherHostTables, NetplaySlotsInOrder) {
    // The position in this list is the expected slot number, so entries must not be sorted or
    // regrouped. The reserved names carry their own index, which helps when counting: reserved_21
    // is entry 21.
    const Slot slots[] = {
        NP_SLOT(user_data),       NP_SLOT(get_lobby_url),     NP_SLOT(set_lobby_url),    NP_SLOT(connect),
        NP_SLOT(is_connected),    NP_SLOT(poll),              NP_SLOT(set_player_name),  NP_SLOT(get_player_name),
        NP_SLOT(refresh_lobbies), NP_SLOT(lobby_count),       NP_SLOT(get_lobby),        NP_SLOT(get_local_address),
        NP_SLOT(get_public_address), NP_SLOT(create_lobby),   NP_SLOT(join_lobby),       NP_SLOT(leave_lobby),
        NP_SLOT(in_lobby),        NP_SLOT(is_host),           NP_SLOT(member_count),     NP_SLOT(get_member),
        NP_SLOT(move_member),     NP_SLOT(reserved_21),       NP_SLOT(reserved_22),      NP_SLOT(set_ready),
        NP_SLOT(start_match),     NP_SLOT(launch_pending),    NP_SLOT(session_taken),    NP_SLOT(get_session),
        NP_SLOT(get_host_address), NP_SLOT(kick_member),      NP_SLOT(last_error),       NP_SLOT(clear_error),
        NP_SLOT(get_input_delay), NP_SLOT(set_input_delay),   NP_SLOT(reserved_34),      NP_SLOT(reserved_35),
        NP_SLOT(lobby_capacity),  NP_SLOT(reserved_37),
    };
    // A list that loses or gains an entry stops the build.
    static_assert(std::size(slots) == 38);
    // With 8-byte pointers, connect at index 3 must sit at offset 24.
    for (size_t i = 0; i < std::size(slots); ++i) EXPECT_EQ(slots[i].offset, i * sizeof(void *)) << slots[i].name;
    // Catches a slot added at the end of the table, which would leave the listed offsets
    // unchanged.
    EXPECT_EQ(sizeof(MirelLauncherCNetplayCallbacks), 38 * sizeof(void *));
}

TEST(LauncherHostTables, ModSlotsInOrder) {
    const Slot slots[] = {
        MOD_SLOT(user_data),          MOD_SLOT(package_count),       MOD_SLOT(get_package),
        MOD_SLOT(get_package_option), MOD_SLOT(get_package_choice),  MOD_SLOT(version_count),
        MOD_SLOT(get_version),        MOD_SLOT(install_package),     MOD_SLOT(remove_package),
        MOD_SLOT(set_package_enabled), MOD_SLOT(select_version),     MOD_SLOT(set_package_option),
        MOD_SLOT(prepare_launch),     MOD_SLOT(last_error),          MOD_SLOT(feature_count),
        MOD_SLOT(get_feature),        MOD_SLOT(get_feature_option),  MOD_SLOT(get_feature_choice),
        MOD_SLOT(set_feature_enabled), MOD_SLOT(set_feature_option), MOD_SLOT(issue_count),
        MOD_SLOT(get_issue),          MOD_SLOT(package_extension),   MOD_SLOT(package_description),
        MOD_SLOT(prepare_netplay_launch),
    };
    // Adding a slot means changing this count, the list and the size check below together.
    static_assert(std::size(slots) == 25);
    for (size_t i = 0; i < std::size(slots); ++i) EXPECT_EQ(slots[i].offset, i * sizeof(void *)) << slots[i].name;
    EXPECT_EQ(sizeof(MirelLauncherCModCallbacks), 25 * sizeof(void *));
}

TEST(LauncherHostTables, RecordSizes) {
    struct Size {
        const char *name;
        size_t size, expected;
    };
    // The last row is an offset, not a size: it fixes how many bytes of the option record come
    // before min.
    const Size sizes[] = {
        {"NetplaySession", sizeof(NetplaySession), 164},
        {"NetplayLobbyInfo", sizeof(NetplayLobbyInfo), 216},
        {"NetplayHostAddress", sizeof(NetplayHostAddress), 128},
        {"NetplayMember", sizeof(NetplayMember), 84},
        {"MirelLauncherCTpakInfo", sizeof(MirelLauncherCTpakInfo), 152},
        {"MirelLauncherCModAuthorLink", sizeof(MirelLauncherCModAuthorLink), 320},
        {"MirelLauncherCModChoice", sizeof(MirelLauncherCModChoice), 256},
        {"MirelLauncherCModVersion", sizeof(MirelLauncherCModVersion), 36},
        {"MirelLauncherCModIssue", sizeof(MirelLauncherCModIssue), 900},
        {"MirelLauncherCModOption.min", offsetof(MirelLauncherCModOption, min), 1096},
    };
    for (const Size &s : sizes) EXPECT_EQ(s.size, s.expected) << s.name;
    // The end of the session record must meet pad_guid exactly, with no gap or padding between.
    EXPECT_EQ(offsetof(MirelLauncherCSettings, netplay_session) + sizeof(NetplaySession),
              offsetof(MirelLauncherCSettings, pad_guid))
        << "the session record lies inside the settings block, before the pad GUIDs";
    // Covers fields after pad_guid too, which the check above cannot see.
    EXPECT_EQ(sizeof(MirelLauncherCSettings), 7656u);
}

}  // namespace
