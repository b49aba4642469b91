// The launcher's netplay screens (see launcher_netplay.h). Everything goes
// through the host's netplay table; texts the table hands back (lobby and player
// names, addresses, error codes) are shown as text, never used as formats.
// Module state: whether the network settings file was read in this process, and
// the host dialog's status line.
#include "ui/launcher_netplay.h"

#include <imgui.h>
#include <imgui_internal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/launcher_mod_capi.h"
#include "launcher/launcher_udp_port.h"
#include "ui/launcher_mods.h"
#include "ui/launcher_widgets.h"

// Relative to the working directory. write_network_settings creates the two folders on the way;
// the contents are key=value lines, and read_network_settings picks out lobby_url, preferred_ip
// and preferred_port.
static constexpr const char *kNpNetworkSettingsPath = "saves/netplay/network settings";
// A popup's text is both its drawn title and its ImGui id, so opening, testing and beginning a
// popup must go through the same constant and at the same level of the id and popup stack. A
// second spelling would open one popup and draw another.
static constexpr const char *k_name_popup = "Player Name";
static constexpr const char *k_settings_popup = "Network Settings";
static constexpr const char *k_join_popup = "Join Lobby";
static constexpr const char *k_direct_popup = "Join Direct";
static constexpr const char *k_host_popup = "Host Lobby";
static constexpr const char *k_room_popup = "LOBBY";
static constexpr const char *k_lobby_settings_popup = "Lobby Settings";
// Shared by the list join, the password dialog and the direct dialog: it is shown when
// launcher_udp_prepare_guest_bind answers non-zero, and in that case join_lobby is not called.
static constexpr const char *k_no_guest_port = "No free UDP port near 7778. Try again.";

static struct {
    // Set before the first read is attempted, so a missing settings file is not looked for again
    // on the following frames.
    bool settings_read;
    // Non-empty text is drawn under the host dialog's buttons. It is emptied on Cancel, after a
    // successful create, and while the host dialog is not showing, so an old failure does not
    // greet the next opening.
    char host_create_status[160];
} s_np;

// After this the next draw_netplay reads the settings file and scans the host addresses again. The
// struct holds a bool and a char array, so zero bytes are a valid state: not read, and an empty
// status.
void launcher_netplay_reset() { std::memset(&s_np, 0, sizeof s_np); }

// The gate the public drawing and action functions pass first. The static helpers (np_poll,
// room_players, play_click, set_delay and the like) dereference m->netplay without a test, so a
// new caller of theirs must have passed this check. Single slots of the table may still be null
// and are tested where they are used.
bool np_active(const LauncherModel *m) { return m && m->netplay_enabled && m->netplay; }

// ---- small pieces -------------------------------------------------------------------------------

static ImVec4 v4(const LauncherColor &c) { return ImVec4(c.r, c.g, c.b, c.a); }

static void wrapped_col(const LauncherColor &c, const char *text) {
    ImGui::PushStyleColor(ImGuiCol_Text, v4(c));
    ImGui::TextWrapped("%s", text);
    ImGui::PopStyleColor();
}

static int clamp_int(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Keeps a lobby size inside 2..8, whatever the model holds: 0 or 1 gives 2, 4 stays 4, 12 gives 8.
// The upper bound matches the eight member slots of the room dialog.
static int players_clamped(const LauncherModel *m) { return clamp_int(m->max_players, 2, 8); }

// A port text: decimal digits only, 1..65535.
static bool port_text_valid(const char *text) {
    // Five digits at most keep strtol far from overflow. The range still needs its own test below,
    // since "70000" also has five digits.
    if (!text || !*text || std::strlen(text) > 5) return false;
    // strtol alone would accept " 80", "+80" and "80x", so each character is tested first. The
    // cast matters because isdigit is undefined for a negative char, which a non-ASCII byte can
    // be.
    for (const char *p = text; *p; p++)
        if (!std::isdigit((unsigned char)*p)) return false;
    const long v = std::strtol(text, nullptr, 10);
    return v >= 1 && v <= 65535;
}

// strncmp stops at the end of s, so a text shorter than the prefix gives false without reading
// further.
static bool starts_with(const char *s, const char *prefix) {
    return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

// Must be called right before the popup's Begin, as it applies to the next window. The Appearing
// condition places the popup when it shows up and leaves it alone afterwards, so a dragged dialog
// stays where it was put; the 0.5 pivot puts its middle, not its corner, on the viewport centre.
static void center_next_popup() {
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
}

// Opens popup while flag is set; false when it is not showing. A popup that
// closed by itself clears the flag.
static bool begin_flag_modal(const char *popup, u8 *flag, int extra_flags = 0) {
    // The flag is the request and ImGui's popup stack is the state. OpenPopup is called just when
    // the two differ, not on each frame the dialog is up.
    if (*flag && !ImGui::IsPopupOpen(popup)) ImGui::OpenPopup(popup);
    center_next_popup();
    // On false the flag is cleared and the caller must return without end_flag_modal, since ImGui
    // wants EndPopup just after a true answer. Clearing also stops the next frame from reopening a
    // popup that ImGui closed itself.
    if (!ImGui::BeginPopupModal(popup, nullptr, ImGuiWindowFlags_AlwaysAutoResize | extra_flags)) {
        *flag = 0;
        return false;
    }
    return true;
}

// Counterpart of a true begin_flag_modal. Flag and popup are closed together: with the flag left
// set, the next frame would open the dialog again. CloseCurrentPopup acts on the popup being
// built, so it has to come before EndPopup.
static void end_flag_modal(u8 *flag, bool close) {
    if (close) {
        *flag = 0;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// ---- the network settings file ----------------------------------------------------------------

static void write_network_settings(const LauncherModel *m) {
    // mkdir makes one level at a time, so the parent comes first. The results are ignored because
    // an existing folder also reports an error; a real problem shows up as a failed fopen.
    mkdir("saves", 0755);
    mkdir("saves/netplay", 0755);
    // Mode "w" empties the file, so each save rewrites the three known keys in full and drops
    // lines with other keys.
    FILE *f = std::fopen(kNpNetworkSettingsPath, "w");
    if (!f) return;  // a folder that cannot be written: the choice lives for this run only
    // The chosen address wins; before a choice exists the one on display is stored. A stored
    // address that has since disappeared does no harm on reading: np_refresh_host_ip finds no
    // match and takes the first address it has.
    const char *ip = m->np_preferred_ip[0] ? m->np_preferred_ip : m->np_advertised_ip;
    std::fprintf(f, "lobby_url=%s\n", m->np_lobby_url);
    std::fprintf(f, "preferred_ip=%s\n", ip);
    std::fprintf(f, "preferred_port=%s\n", m->np_host_port);
    std::fclose(f);
}

// Reads the file once per process; true when it was read.
static bool read_network_settings(LauncherModel *m) {
    // No file is the normal first run. The false answer tells draw_netplay not to push a lobby URL
    // to the host, and the model keeps the values it had.
    FILE *f = std::fopen(kNpNetworkSettingsPath, "r");
    if (!f) return false;
    char line[320];
    while (std::fgets(line, sizeof line, f)) {
        size_t n = std::strlen(line);
        // A full buffer (319 characters) without a newline means fgets stopped inside a line. The
        // remainder is read away, otherwise the next fgets would return the tail and it would be
        // parsed as a line of its own. The first 319 characters are still used.
        if (n + 1 == sizeof line && line[n - 1] != '\n') {  // longer than a line may be: skip the rest
            int c;
            while ((c = std::fgetc(f)) != EOF && c != '\n') {
            }
        }
        while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
        // The split is at the first '=', so later ones stay in the value: "lobby_url=a?b=c" gives
        // the key "lobby_url" and the value "a?b=c". Lines without '=' are skipped.
        char *eq = std::strchr(line, '=');
        if (!eq) continue;
        *eq = '\0';
        const char *key = line, *value = eq + 1;
        // An empty value leaves the model's field as it is, so "preferred_ip=" does not wipe a
        // default.
        if (!*value) continue;
        if (std::strcmp(key, "lobby_url") == 0) {
            launcher_copy_text(m->np_lobby_url, value);
        } else if (std::strcmp(key, "preferred_ip") == 0) {
            // Both fields get the saved address. np_refresh_host_ip looks for the preferred one
            // among the addresses present and then sets both to the one it picked.
            launcher_copy_text(m->np_advertised_ip, value);
            launcher_copy_text(m->np_preferred_ip, value);
        } else if (std::strcmp(key, "preferred_port") == 0) {
            launcher_copy_text(m->np_host_port, value);
        }
    }
    std::fclose(f);
    return true;
}

// ---- operations ----------------------------------------------------------------------------------

void np_connect_and_list(LauncherModel *m) {
    if (!np_active(m)) return;
    const MirelLauncherCNetplayCallbacks *np = m->netplay;
    // The order is name, connection, list: the host has the player's name before connect is
    // called, and the list is requested last. An empty name is not sent.
    if (np->set_player_name && m->settings.player_name[0]) np->set_player_name(np->user_data, m->settings.player_name);
    // Without an is_connected slot the connection counts as down, so connect is called on each
    // pass through here. With the slot, an existing connection is kept and just the list is
    // refreshed. The result of connect is not examined; failures surface through last_error in
    // np_poll.
    if (np->connect && !(np->is_connected && np->is_connected(np->user_data))) np->connect(np->user_data);
    if (np->refresh_lobbies) np->refresh_lobbies(np->user_data);
    // Set even when the slots above are missing, which keeps draw_netplay from repeating this
    // first listing on each frame.
    m->np_listed = 1;
}

// Rebuilds the address list and settles which entry is advertised. Sources are tried in order: the
// indexed get_host_address, then the single get_local_address if the first gave nothing. If both
// give nothing the "Unavailable" marker is set. Safe to repeat, since the list is cleared first.
void np_refresh_host_ip(LauncherModel *m) {
    if (!np_active(m)) return;
    const MirelLauncherCNetplayCallbacks *np = m->netplay;
    m->np_address_count = 0;
    std::memset(m->np_addresses, 0, sizeof m->np_addresses);
    // Asks for indices 0, 1, 2 and so on until the host refuses one, eight at most. The bound is
    // on indices asked, so skipped empty or repeated entries use up tries and np_address_count
    // cannot pass 8.
    for (unsigned i = 0; np->get_host_address && i < 8; i++) {
        NetplayHostAddress a;
        std::memset(&a, 0, sizeof a);
        if (!np->get_host_address(np->user_data, i, &a)) break;
        // Terminates both texts before they are compared or printed, in case the host filled a
        // field to its last byte.
        a.address[sizeof a.address - 1] = a.label[sizeof a.label - 1] = '\0';
        if (!a.address[0]) continue;
        bool known = false;
        for (int k = 0; k < m->np_address_count; k++)
            if (std::strcmp(m->np_addresses[k].address, a.address) == 0) known = true;
        // An address reported twice, say under two labels, is kept once with its first label, so
        // the host dialog's combo shows no doubles.
        if (!known) m->np_addresses[m->np_address_count++] = a;
    }
    if (m->np_address_count == 0 && np->get_local_address) {
        char local[64] = {};
        np->get_local_address(np->user_data, local, (int)sizeof local);
        local[sizeof local - 1] = '\0';
        if (local[0]) {
            NetplayHostAddress &a = m->np_addresses[m->np_address_count++];
            launcher_copy_text(a.address, local);
            launcher_copy_text(a.label, "Local network");
        }
    }
    if (m->np_address_count == 0) {
        // This word is also a marker: draw_netplay_host_modal compares against it and keeps
        // "Create Lobby" disabled. np_preferred_ip is left untouched, so a later scan can still
        // find the wanted address.
        launcher_copy_text(m->np_advertised_ip, "Unavailable");
        return;
    }
    // Picks the wanted address if it is still present, else entry 0. With the list A, B, C and B
    // preferred, pick is 1; with a preferred D that is gone, pick stays 0 and A is advertised.
    const char *want = m->np_preferred_ip[0] ? m->np_preferred_ip : m->np_advertised_ip;
    int pick = 0;
    for (int k = 0; k < m->np_address_count; k++)
        if (std::strcmp(m->np_addresses[k].address, want) == 0) {
            pick = k;
            break;
        }
    char chosen[64];
    launcher_copy_text(chosen, m->np_addresses[pick].address);
    // Both fields end up on the picked address, so a vanished preference is replaced here and the
    // next write_network_settings stores the replacement.
    launcher_copy_text(m->np_advertised_ip, chosen);
    launcher_copy_text(m->np_preferred_ip, chosen);
}

// Pairs a host error code with the text shown for it. Both point at string literals, so nothing is
// owned or freed.
struct ErrorText {
    const char *code, *message;
};
// Codes are compared whole and with letter case. A code without an entry here still reaches the
// player, as "Lobby error: " and the raw code.
static const ErrorText kNpErrors[] = {
    {"need_players", "Need two players before starting."},
    {"missing_endpoints", "Peer connection info missing \xE2\x80\x94 have guests rejoin, then retry Play."},
    {"relay_unavailable", "Server input relay is unavailable. Disable \"Server input relay\" in Lobby Settings, or fix "
                          "INPUT_RELAY_* on the lobby server."},
    {"not_host", "Only the host can start the match."},
    {"not_all_ready", "Lobby server is outdated (ready gate). Retry Play, or redeploy mirel-net-server main."},
    {"connect_timeout_ice", "Online connection timed out. Allow the game through your firewall, then rejoin and retry."},
    {"connect_timeout_lan", "LAN connection timed out. Check the address, firewall, and that both players are still in "
                            "the lobby."},
    {"peer_disconnected", "The other player stopped responding. Rejoin to retry."},
    {"transport_unavailable", "Online transport could not start. This build must include ICE/NAT traversal."},
    {"netplay_start_failed", "Netplay could not start. Check the log and retry."},
};

// Moves the host's pending error into np_error. With no pending error np_error is left alone, so a
// message stays on screen until an action replaces or clears it.
void np_ingest_last_error(LauncherModel *m, const MirelLauncherCNetplayCallbacks *np) {
    if (!np_active(m) || !np) return;
    if (!np->last_error) return;
    const char *code = np->last_error(np->user_data);
    if (!code || !*code) return;
    const char *message = nullptr;
    for (const ErrorText &e : kNpErrors)
        if (std::strcmp(code, e.code) == 0) message = e.message;
    if (message) launcher_copy_text(m->np_error, message);
    else std::snprintf(m->np_error, sizeof m->np_error, "Lobby error: %s", code);
    // Cleared after the text was copied, because code points into memory the host owns. Without
    // the clear, the next np_poll would bring the same message back after the player had dismissed
    // it by selecting a row or refreshing.
    if (np->clear_error) np->clear_error(np->user_data);
}

// The state a successful join leaves: a LAN or direct lobby's endpoint, the
// lobby's size.
static void joined(LauncherModel *m, const NetplayLobbyInfo &lobby) {
    // A LAN lobby's id carries its endpoint: "lan:myhost:7777" leaves "myhost:7777" in
    // np_lan_endpoint, four characters being the prefix. room_connection later splits that at its
    // last colon. For a server lobby the endpoint is emptied so that an earlier one is not kept.
    if (starts_with(lobby.id, "lan:")) {
        m->np_direct = 1;
        launcher_copy_text(m->np_lan_endpoint, lobby.id + 4);
    } else {
        m->np_direct = 0;
        m->np_lan_endpoint[0] = '\0';
    }
    // A capacity of 0 or 1 is treated as not given and replaced by the game's own player limit.
    // room_slots_shown falls back on this value when the table has no live capacity.
    m->np_lobby_capacity = lobby.capacity > 1 ? lobby.capacity : players_clamped(m);
}

// Fetches one lobby record by list index. False covers a missing slot, a negative index and an
// index the host no longer knows, and the caller must then not use the record. The sign test comes
// before the cast, as -1 would turn into a huge unsigned index.
static bool fetch_lobby(const MirelLauncherCNetplayCallbacks *np, int index, NetplayLobbyInfo *out) {
    // Zeroed first, so fields the host does not fill read as empty text and 0.
    std::memset(out, 0, sizeof *out);
    if (!np->get_lobby || index < 0 || !np->get_lobby(np->user_data, (unsigned)index, out)) return false;
    out->id[sizeof out->id - 1] = out->name[sizeof out->name - 1] = out->game[sizeof out->game - 1] = '\0';
    return true;
}

void np_join_selected(LauncherModel *m) {
    if (!np_active(m)) return;
    const MirelLauncherCNetplayCallbacks *np = m->netplay;
    // The selection is an index, not a stored record, so the lobby is fetched again at the moment
    // of joining. A list that shrank in the meantime gives the "no longer available" message.
    if (m->np_selected < 0) {
        launcher_copy_text(m->np_error, "Select a lobby from the server list.");
        return;
    }
    NetplayLobbyInfo lobby;
    if (!fetch_lobby(np, m->np_selected, &lobby)) {
        launcher_copy_text(m->np_error, "Selected lobby is no longer available.");
        return;
    }
    // A locked lobby is not joined here. The password dialog opens instead and fetches np_selected
    // again when its Join is pressed. The password is emptied because the same buffer serves the
    // direct dialog and earlier attempts.
    if (lobby.locked) {
        m->np_join_password[0] = '\0';
        m->np_join_password_open = 1;
        return;
    }
    if (!np->join_lobby) return;
    char bind[64];
    // Has to succeed before join_lobby, which is handed the bind text it produces. Non-zero means
    // no usable port, and the host is not called.
    if (launcher_udp_prepare_guest_bind(bind, sizeof bind) != 0) {
        launcher_copy_text(m->np_error, k_no_guest_port);
        return;
    }
    // 0 is success. -3 gets its own message about the LAN or direct address; other values share
    // the general one. The empty password fits because locked lobbies left this function above.
    const int r = np->join_lobby(np->user_data, &lobby, "", bind);
    if (r == -3) {
        launcher_copy_text(m->np_error,
                           "No LAN/Direct IP lobby at that address. If the host is online, join from the server list.");
        return;
    }
    if (r != 0) {
        launcher_copy_text(m->np_error, "Could not join lobby.");
        return;
    }
    // Nothing opens the room from here: draw_netplay_room_modal finds the player in a lobby,
    // through in_lobby or np_direct, and opens it.
    joined(m, lobby);
}

// Turns a ready netplay session into a launch: fetch the session, let the mod table prepare, store
// the session, tell the host, set the result. Leaving early at either of the first two steps
// changes no launch state, so np_poll tries again on a later frame while launch_pending still
// answers true.
void np_try_launch(LauncherModel *m) {
    if (!np_active(m)) return;
    const MirelLauncherCNetplayCallbacks *np = m->netplay;
    if (!np->get_session) return;
    NetplaySession session;
    std::memset(&session, 0, sizeof session);
    if (!np->get_session(np->user_data, &session) || !session.active) return;
    const MirelLauncherCModCallbacks *mods = m->mods;
    // The mod table can refuse: a zero answer stops the launch before session_taken is called, and
    // the reason goes to mods_status, not to np_error. Without a mod table or without this slot
    // the launch goes ahead.
    if (mods && mods->prepare_netplay_launch &&
        !mods->prepare_netplay_launch(mods->user_data, launcher_model_rom_path(m))) {
        mods_set_failure_text(m);
        return;
    }
    // The session is stored in the launch settings before session_taken is called, so what the
    // host does with its own session afterwards does not matter here. Setting the result comes
    // last; draw_netplay_room_modal checks it and stops drawing.
    m->settings.netplay_session = session;
    if (np->session_taken) np->session_taken(np->user_data);
    m->result = LAUNCHER_MODEL_LAUNCH;
}

// poll, the last error, and the launch when a match is ready.
static void np_poll(LauncherModel *m) {
    // The caller must have checked np_active. poll runs first so that errors and a ready match it
    // brings in are handled in the same frame. Both draw_netplay and draw_netplay_room_modal call
    // this, so code added here must stand running twice in one frame.
    const MirelLauncherCNetplayCallbacks *np = m->netplay;
    if (np->poll) np->poll(np->user_data);
    np_ingest_last_error(m, np);
    if (np->launch_pending && np->launch_pending(np->user_data)) np_try_launch(m);
}

// ---- the lobby list (view 3) ---------------------------------------------------------------------

static void cell_text_centered_v(float row_h, const char *text, const LauncherColor *c) {
    // Centres one line of text in a height of row_h from the current cursor: 36 high with a 16
    // pixel line moves it down by 10. A null colour means the style's normal text colour.
    const float y = ImGui::GetCursorPosY();
    ImGui::SetCursorPosY(y + (row_h - ImGui::GetTextLineHeight()) / 2);
    if (c) text_col(*c, text);
    else ImGui::TextUnformatted(text);
}

void draw_netplay(LauncherModel *m, const LauncherTheme &t) {
    if (!np_active(m)) return;
    const MirelLauncherCNetplayCallbacks *np = m->netplay;
    if (!s_np.settings_read) {
        // Runs on the first drawn frame after start or reset. The saved URL goes to the host
        // before the first-listing step below, and the address scan comes after the read because
        // it looks for the saved preferred_ip.
        s_np.settings_read = true;
        if (read_network_settings(m) && m->np_lobby_url[0] && np->set_lobby_url)
            np->set_lobby_url(np->user_data, m->np_lobby_url);
        np_refresh_host_ip(m);
    }
    // np_name_prompted keeps the question from returning on each frame while the name is still
    // empty. Cancelling the name dialog without a name clears it and leaves this view, so the next
    // visit asks again.
    if (!m->settings.player_name[0] && !m->np_name_prompt_open && !m->np_name_prompted) {
        m->np_name_prompt_open = 1;
        m->np_name_prompted = 1;
    }
    if (!m->np_listed) {
        np_connect_and_list(m);
        // Cleared before np_poll, not after, so an error the host reports for this connection
        // attempt is still shown in this frame. The selection is dropped because its index
        // belonged to an earlier list.
        m->np_error[0] = '\0';
        m->np_selected = -1;
    }
    np_poll(m);

    ImGui::BeginChild("netplay_lobbies", ImVec2(0, 0), false, ImGuiWindowFlags_NoBackground);
    text_col(t.highlight, "LOBBIES");
    if (m->np_error[0]) wrapped_col(t.warning, m->np_error);
    ImGui::Dummy(ImVec2(0, 4));
    const int flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_SizingStretchProp;
    // Pushed before BeginTable so the table picks it up, and popped outside the if, since the push
    // happens whether or not the table is drawn. The 6 of vertical padding is where the "row_h -
    // 12" below comes from: 48 minus 6 above and 6 below leaves 36.
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(14, 6));
    if (ImGui::BeginTable("netplay_lobby_table", 5, flags)) {
        ImGui::TableSetupColumn("Lobby", ImGuiTableColumnFlags_WidthStretch, 1.0f);
        ImGui::TableSetupColumn("Game", ImGuiTableColumnFlags_WidthStretch, 0.7f);
        ImGui::TableSetupColumn("Players", ImGuiTableColumnFlags_WidthFixed, 72);
        ImGui::TableSetupColumn("Latency", ImGuiTableColumnFlags_WidthFixed, 72);
        ImGui::TableSetupColumn("Join", ImGuiTableColumnFlags_WidthFixed, 88);
        ImGui::TableHeadersRow();
        const int count = np->lobby_count ? np->lobby_count(np->user_data) : 0;
        const float row_h = 48;
        int rows = 0;
        for (int i = 0; i < count; i++) {
            NetplayLobbyInfo lobby;
            // A lobby that cannot be fetched is skipped and not counted in rows, so the "No
            // lobbies yet" line also appears when the count is positive but no record came back.
            if (!fetch_lobby(np, i, &lobby)) continue;
            rows++;
            // The rows reuse the same widget names, so the index keeps their ImGui ids apart. It
            // has to be popped at the end of the row.
            ImGui::PushID(i);
            ImGui::TableNextRow(ImGuiTableRowFlags_None, row_h);
            ImGui::TableSetColumnIndex(0);
            // Remembered because the Selectable moves the cursor. The name and the Join button are
            // placed from this height, on top of the selectable row.
            const float row_top = ImGui::GetCursorPosY();
            const bool selected = m->np_selected == i;
            // The selectable covers the whole row. AllowItemOverlap lets the Join button,
            // submitted later over the same area, take the mouse; without it the row would swallow
            // the click.
            if (ImGui::Selectable("##lobby_row", selected,
                                  ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap |
                                      ImGuiSelectableFlags_AllowDoubleClick,
                                  ImVec2(0, row_h - 12))) {
                m->np_selected = i;
                m->np_error[0] = '\0';
                // The first click of a double click has already selected the row, so
                // np_join_selected finds np_selected set to i.
                if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) np_join_selected(m);
            }
            ImGui::SameLine();
            ImGui::SetCursorPosY(row_top);
            char name[96];
            std::snprintf(name, sizeof name, "%s%s", lobby.name[0] ? lobby.name : "Unnamed lobby",
                          lobby.locked ? "  [locked]" : "");
            cell_text_centered_v(row_h - 12, name, nullptr);
            ImGui::TableSetColumnIndex(1);
            cell_text_centered_v(row_h - 12, lobby.game[0] ? lobby.game : "\xE2\x80\x94", &t.text_dim);
            ImGui::TableSetColumnIndex(2);
            char text[48];
            std::snprintf(text, sizeof text, "%d / %d", lobby.players, lobby.capacity);
            cell_text_centered_v(row_h - 12, text, nullptr);
            ImGui::TableSetColumnIndex(3);
            // A negative latency stands for not known and is drawn as a dash; 0 is a real value
            // and shows "0 ms".
            if (lobby.latency_ms >= 0) {
                std::snprintf(text, sizeof text, "%d ms", lobby.latency_ms);
                cell_text_centered_v(row_h - 12, text, nullptr);
            } else {
                cell_text_centered_v(row_h - 12, "\xE2\x80\x94", &t.text_dim);
            }
            ImGui::TableSetColumnIndex(4);
            const float cell_w = ImGui::GetContentRegionAvail().x;
            // Centres the 72 by 30 button: a cell 88 wide shifts it right by 8, and a cell
            // narrower than the button shifts it by 0 instead of to the left. Vertically 9 - 6
            // gives 3, half of what 30 leaves of the 36 pixel content height.
            ImGui::SetCursorPos(ImVec2(ImGui::GetCursorPosX() + std::max(0.0f, (cell_w - 72) / 2), row_top + 9 - 6));
            if (ImGui::Button("Join", ImVec2(72, 30))) {
                m->np_selected = i;
                m->np_error[0] = '\0';
                np_join_selected(m);
            }
            ImGui::PopID();
        }
        if (rows == 0) {
            ImGui::TableNextRow(ImGuiTableRowFlags_None, row_h);
            ImGui::TableSetColumnIndex(0);
            cell_text_centered_v(row_h - 12, "No lobbies yet - host one.", nullptr);
            for (int c = 1; c < 5; c++) ImGui::TableSetColumnIndex(c);
        }
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
    ImGui::EndChild();
}

// ---- the frame's controls ------------------------------------------------------------------------

void np_draw_dashboard_button(LauncherModel *m, const LauncherTheme &) {
    if (!np_active(m)) return;
    if (ImGui::Button("NETPLAY", ImVec2(170, 46))) {
        // This sets np_listed, so draw_netplay does not list a second time when the view it
        // switches to is first drawn.
        np_connect_and_list(m);
        launcher_model_set_view(m, LAUNCHER_VIEW_NETPLAY);
    }
}

void np_draw_name_button(LauncherModel *m, const LauncherTheme &, float right) {
    if (!np_active(m)) return;
    ImGui::SetCursorPosX(right - 290);
    char label[96];
    // The part after "###" alone forms the ImGui id, so the button keeps its identity when the
    // player name in front of it changes.
    std::snprintf(label, sizeof label, "%s###np_name_button",
                  m->settings.player_name[0] ? m->settings.player_name : "Set player name");
    if (ImGui::Button(label, ImVec2(170, 34))) {
        // The dialog edits this copy and not the setting itself, so the name stays unchanged until
        // Save.
        launcher_copy_text(m->np_name_edit, m->settings.player_name);
        m->np_name_prompt_open = 1;
    }
}

static void footer_host_lobby(LauncherModel *m) {
    // Hosting needs a player name. Without one this opens the name dialog and stops; the host
    // dialog does not follow by itself, so the player clicks "Host Lobby" again afterwards.
    if (!m->settings.player_name[0]) {
        m->np_name_prompt_open = 1;
        return;
    }
    np_connect_and_list(m);
    // Each opening starts as a server lobby with no password and a fresh address scan. The lobby
    // name survives from last time, and just an empty one is filled in, as "Red's Lobby" for the
    // player "Red".
    m->np_lan_only = 0;
    np_refresh_host_ip(m);
    if (!m->np_host_name[0])
        std::snprintf(m->np_host_name, sizeof m->np_host_name, "%s's Lobby", m->settings.player_name);
    m->np_host_password[0] = '\0';
    m->np_host_open = 1;
}

// np_lobby_url doubles as the edit buffer of the settings dialog. Refilling it from the host on
// opening and on Cancel throws away text typed but not saved.
static void load_lobby_url(LauncherModel *m) {
    const MirelLauncherCNetplayCallbacks *np = m->netplay;
    launcher_copy_text(m->np_lobby_url, np->get_lobby_url ? np->get_lobby_url(np->user_data) : nullptr);
}

static void footer_refresh(LauncherModel *m) {
    np_connect_and_list(m);
    m->np_error[0] = '\0';
    // After a reload an index may stand for a different lobby, so the selection is dropped rather
    // than risk joining the wrong one.
    m->np_selected = -1;
}

void np_draw_footer(LauncherModel *m, const LauncherTheme &, float x0, float footer_w) {
    if (!np_active(m)) return;
    const float y = ImGui::GetCursorScreenPos().y;
    // The button row takes 500 pixels from the left (190, 170 and 120 with gaps of 10) and 190 on
    // the right. At 708 the last button starts at 518, leaving a gap of 18; below that the four
    // actions move into a menu.
    if (footer_w < 708) {
        ImGui::SetCursorScreenPos(ImVec2(x0, y));
        if (ImGui::Button("Actions##np_footer", ImVec2(160, 46))) ImGui::OpenPopup("##netplay_footer_menu");
        if (ImGui::BeginPopup("##netplay_footer_menu")) {
            ImGui::BeginChild("##np_footer_scroll", ImVec2(220, 168), false, ImGuiWindowFlags_AlwaysVerticalScrollbar);
            if (ImGui::Selectable("Host Lobby")) footer_host_lobby(m);
            if (ImGui::Selectable("Network Settings")) {
                load_lobby_url(m);
                m->np_settings_open = 1;
            }
            if (ImGui::Selectable("Refresh")) footer_refresh(m);
            if (ImGui::Selectable("Join Direct")) m->np_join_direct_open = 1;
            ImGui::EndChild();
            ImGui::EndPopup();
        }
        return;
    }
    ImGui::SetCursorScreenPos(ImVec2(x0, y));
    if (ImGui::Button("Host Lobby", ImVec2(190, 46))) footer_host_lobby(m);
    ImGui::SetCursorScreenPos(ImVec2(x0 + 200, y));
    if (ImGui::Button("Network Settings", ImVec2(170, 46))) {
        load_lobby_url(m);
        m->np_settings_open = 1;
    }
    ImGui::SetCursorScreenPos(ImVec2(x0 + 380, y));
    if (ImGui::Button("Refresh", ImVec2(120, 46))) footer_refresh(m);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Reload server lobbies and rescan LAN/Direct IP");
    ImGui::SetCursorScreenPos(ImVec2(x0 + footer_w - 190, y));
    if (ImGui::Button("Join Direct", ImVec2(190, 46))) m->np_join_direct_open = 1;
}

// ---- the four small dialogs ------------------------------------------------------------------------

void draw_netplay_name_modal(LauncherModel *m, const LauncherTheme &) {
    if (!np_active(m)) return;
    if (!begin_flag_modal(k_name_popup, &m->np_name_prompt_open)) return;
    const MirelLauncherCNetplayCallbacks *np = m->netplay;
    ImGui::SetNextItemWidth(320);
    // Focus goes to the next item submitted, so this stands before the InputText. Doing it just on
    // the appearing frame leaves the buttons reachable afterwards.
    if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
    const bool enter = ImGui::InputText("##player_name", m->np_name_edit, sizeof m->np_name_edit,
                                        ImGuiInputTextFlags_EnterReturnsTrue);
    ImGui::Spacing();
    bool close = false;
    if (ImGui::Button("Cancel", ImVec2(120, 0))) {
        launcher_copy_text(m->np_name_edit, m->settings.player_name);
        // There is no netplay view without a name: cancelling with none set goes back to the
        // dashboard, and np_name_prompted is cleared so that the question is asked again on
        // return. With a name already set, Cancel just closes.
        if (!m->settings.player_name[0]) {
            m->np_name_prompted = 0;
            launcher_model_set_view(m, LAUNCHER_VIEW_DASHBOARD);
        }
        close = true;
    }
    ImGui::SameLine();
    const bool empty = m->np_name_edit[0] == '\0';
    ImGui::BeginDisabled(empty);
    const bool save = ImGui::Button("Save", ImVec2(120, 0));
    ImGui::EndDisabled();
    // The empty test is repeated because Enter in the field does not pass through the disabled
    // Save button.
    if ((save || enter) && !empty) {
        char old_default[96];
        // Built from the old name, so it must come before player_name is overwritten. It tells a
        // default lobby name from a typed one: renaming "Red" to "Blue" turns "Red's Lobby" into
        // "Blue's Lobby", while "Cup night" is kept. An empty lobby name counts as default.
        std::snprintf(old_default, sizeof old_default, "%s's Lobby", m->settings.player_name);
        const bool custom = m->np_host_name[0] && std::strcmp(m->np_host_name, old_default) != 0;
        launcher_copy_text(m->settings.player_name, m->np_name_edit);
        if (!custom)
            std::snprintf(m->np_host_name, sizeof m->np_host_name, "%s's Lobby", m->settings.player_name);
        if (np->set_player_name) np->set_player_name(np->user_data, m->settings.player_name);
        close = true;
    }
    end_flag_modal(&m->np_name_prompt_open, close);
}

void draw_netplay_settings_modal(LauncherModel *m, const LauncherTheme &t) {
    if (!np_active(m)) return;
    // Sets the width for the opening frame, with a height of 0 left to automatic sizing. It must
    // come before begin_flag_modal, which opens the popup and begins its window.
    if (m->np_settings_open && !ImGui::IsPopupOpen(k_settings_popup)) ImGui::SetNextWindowSize(ImVec2(520, 0));
    if (!begin_flag_modal(k_settings_popup, &m->np_settings_open)) return;
    const MirelLauncherCNetplayCallbacks *np = m->netplay;
    text_col(t.text_dim, "Lobby server URL");
    ImGui::SetNextItemWidth(440);
    const bool enter = ImGui::InputText("##lobby_server_url", m->np_lobby_url, sizeof m->np_lobby_url,
                                        ImGuiInputTextFlags_EnterReturnsTrue);
    ImGui::Spacing();
    bool close = false;
    if (ImGui::Button("Cancel", ImVec2(120, 0))) {
        load_lobby_url(m);
        close = true;
    }
    ImGui::SameLine();
    const bool empty = m->np_lobby_url[0] == '\0';
    ImGui::BeginDisabled(empty);
    const bool save = ImGui::Button("Save", ImVec2(120, 0));
    ImGui::EndDisabled();
    if ((save || enter) && !empty) {
        // The host gets the URL first, then the file is written, then the list is requested, so
        // the request goes out when the host already has the new address. An unwritable file does
        // not stop the other two steps.
        if (np->set_lobby_url) np->set_lobby_url(np->user_data, m->np_lobby_url);
        write_network_settings(m);
        np_connect_and_list(m);
        close = true;
    }
    end_flag_modal(&m->np_settings_open, close);
}

void draw_netplay_join_modal(LauncherModel *m, const LauncherTheme &t) {
    if (!np_active(m)) return;
    if (!begin_flag_modal(k_join_popup, &m->np_join_password_open)) return;
    const MirelLauncherCNetplayCallbacks *np = m->netplay;
    ImGui::SetNextItemWidth(320);
    ImGui::InputText("Password", m->np_join_password, sizeof m->np_join_password, ImGuiInputTextFlags_Password);
    if (m->np_error[0]) text_col(t.warning, m->np_error);
    ImGui::Spacing();
    bool close = false;
    if (ImGui::Button("Cancel", ImVec2(120, 0))) close = true;
    ImGui::SameLine();
    // Success alone closes the dialog. After a failure it stays open with the message and the
    // typed password, so the player can correct it and press Join again.
    if (ImGui::Button("Join", ImVec2(120, 0)) && np->join_lobby) {
        NetplayLobbyInfo lobby;
        if (fetch_lobby(np, m->np_selected, &lobby)) {
            char bind[64];
            if (launcher_udp_prepare_guest_bind(bind, sizeof bind) != 0) {
                launcher_copy_text(m->np_error, k_no_guest_port);
            } else {
                const int r = np->join_lobby(np->user_data, &lobby, m->np_join_password, bind);
                if (r == 0) {
                    joined(m, lobby);
                    m->np_error[0] = '\0';
                    close = true;
                } else {
                    // -2 is a wrong password and -3 a LAN or direct address without a lobby. The
                    // direct dialog reads the same two codes with its own wording.
                    launcher_copy_text(m->np_error, r == -2   ? "Incorrect password."
                                                    : r == -3 ? "No LAN/Direct IP lobby at that address."
                                                              : "Could not join lobby.");
                }
            }
        }
    }
    end_flag_modal(&m->np_join_password_open, close);
}

void draw_netplay_direct_modal(LauncherModel *m, const LauncherTheme &t) {
    if (!np_active(m)) return;
    if (!begin_flag_modal(k_direct_popup, &m->np_join_direct_open)) return;
    const MirelLauncherCNetplayCallbacks *np = m->netplay;
    // Positions are relative to the window, hence the cursor is added: the help text wraps 460
    // pixels from where it starts. Without a limit, the text would have no fixed width to wrap to
    // in a dialog that sizes itself to its contents.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 460);
    ImGui::TextWrapped("%s", "Join a LAN/Direct IP lobby by IP. The host must create with LAN/Direct IP Only checked "
                             "and keep the waiting room open. Use their LAN IP on the same network, or their Public "
                             "IP with UDP port-forwarded to the host PC. Online (Vask) lobbies: join from the server "
                             "list instead.");
    ImGui::PopTextWrapPos();
    ImGui::Spacing();
    ImGui::SetNextItemWidth(280);
    ImGui::InputText("Host IP", m->np_join_host, sizeof m->np_join_host);
    ImGui::SetNextItemWidth(160);
    ImGui::InputText("Port", m->np_join_port, sizeof m->np_join_port, ImGuiInputTextFlags_CharsDecimal);
    ImGui::SetNextItemWidth(280);
    ImGui::InputText("Password (optional)", m->np_join_password, sizeof m->np_join_password,
                     ImGuiInputTextFlags_Password);
    ImGui::Spacing();
    if (m->np_error[0]) wrapped_col(t.warning, m->np_error);
    bool close = false;
    if (ImGui::Button("Cancel", ImVec2(120, 0))) close = true;
    ImGui::SameLine();
    // The host text just has to be non-empty, as names and addresses are both left for the host to
    // resolve; the port must be a decimal number from 1 to 65535.
    const bool ready = m->np_join_host[0] && port_text_valid(m->np_join_port);
    ImGui::BeginDisabled(!ready);
    const bool join = ImGui::Button("Join Direct", ImVec2(140, 0));
    ImGui::EndDisabled();
    if (join && ready && np->join_lobby) {
        // There is no list entry behind a direct join, so a record is made by hand with nothing
        // but its id: host "myhost" and port "7777" give "lan:myhost:7777".
        NetplayLobbyInfo lobby;
        std::memset(&lobby, 0, sizeof lobby);
        const std::string id = std::string("lan:") + m->np_join_host + ":" + m->np_join_port;
        char bind[64];
        // Strictly smaller, so one byte stays free. memcpy brings no terminator; the zero comes
        // from the memset above.
        const bool fits = id.size() < sizeof lobby.id;
        if (fits) std::memcpy(lobby.id, id.c_str(), id.size());
        if (!fits) {
            // A cut endpoint would name another host: refused.
            launcher_copy_text(m->np_error, "That address is too long.");
        } else if (launcher_udp_prepare_guest_bind(bind, sizeof bind) != 0) {
            launcher_copy_text(m->np_error, k_no_guest_port);
        } else {
            const int r = np->join_lobby(np->user_data, &lobby, m->np_join_password, bind);
            if (r == 0) {
                // Leaves the state joined() leaves for a "lan:" id. The size comes from the game's
                // player limit because the record was built without a capacity.
                m->np_direct = 1;
                launcher_copy_text(m->np_lan_endpoint, lobby.id + 4);
                m->np_error[0] = '\0';
                m->np_lobby_capacity = players_clamped(m);
                close = true;
            } else if (r == -2) {
                launcher_copy_text(m->np_error, "Incorrect password.");
            } else if (r == -3) {
                launcher_copy_text(m->np_error,
                                   "No response from that IP:port. Check the host is in the LAN waiting room, UDP is "
                                   "forwarded, and the firewall allows the game port.");
            } else {
                launcher_copy_text(m->np_error,
                                   "Could not join (lobby full, already started, or game/version mismatch).");
            }
        }
    }
    end_flag_modal(&m->np_join_direct_open, close);
}

// ---- the host dialog ----------------------------------------------------------------------------

void np_copyable_readonly_input(const char *id, char *text, size_t size, const LauncherTheme &t) {
    // One darkened colour for the three field states, so the field does not react to the mouse
    // like an editable one: a component of 0.20 becomes 0.13. ReadOnly still lets the text be
    // selected and copied. The four pushes match the PopStyleColor(4) below.
    const ImVec4 bg(t.control.r * 0.65f, t.control.g * 0.65f, t.control.b * 0.65f, t.control.a);
    ImGui::PushStyleColor(ImGuiCol_FrameBg, bg);
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, bg);
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, bg);
    ImGui::PushStyleColor(ImGuiCol_Text, v4(t.text_dim));
    ImGui::InputText(id, text, size, ImGuiInputTextFlags_ReadOnly);
    ImGui::PopStyleColor(4);
}

// A table of an address (ip_w wide) and a port under their labels; on true the
// cursor stands in the address cell, its next item full width. Pair with
// ImGui::EndTable.
static bool begin_address_table(const char *id, float ip_w, const char *label, const LauncherTheme &t) {
    // On false the caller must not call EndTable; both callers keep it inside their if.
    if (!ImGui::BeginTable(id, 2, ImGuiTableFlags_SizingFixedFit)) return false;
    ImGui::TableSetupColumn("ip", ImGuiTableColumnFlags_WidthFixed, ip_w);
    ImGui::TableSetupColumn("port", ImGuiTableColumnFlags_WidthFixed, 120);
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    text_col(t.text_dim, label);
    ImGui::TableSetColumnIndex(1);
    text_col(t.text_dim, "Port");
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    // A width of -FLT_MIN stretches the next item to the right edge of the cell. It applies to one
    // item, so callers set it again for the port cell.
    ImGui::SetNextItemWidth(-FLT_MIN);
    return true;
}

// Two wordings because create_lobby_click treats the port differently: a LAN lobby insists on the
// exact port, while an online one searches from it for a free one. The text goes to the host
// dialog's status line, not to np_error.
static void host_port_message(const LauncherModel *m, const char *port) {
    char *out = s_np.host_create_status;
    const size_t size = sizeof s_np.host_create_status;
    if (m->np_lan_only)
        std::snprintf(out, size, "Port %s is already in use. Choose a different port for this LAN lobby.", port);
    else std::snprintf(out, size, "No free UDP port near %s. Try again.", port);
}

// Runs inside the host dialog's popup, after its checks on address and port. It settles the port,
// creates the lobby, and after success stores what was really used and closes the dialog. A
// failure returns early with a status text and leaves the dialog open.
static void create_lobby_click(LauncherModel *m, int limit) {
    const MirelLauncherCNetplayCallbacks *np = m->netplay;
    if (!m->np_lan_only) np_connect_and_list(m);
    char endpoint[96];
    std::snprintf(endpoint, sizeof endpoint, "%s:%s", m->np_advertised_ip[0] ? m->np_advertised_ip : "127.0.0.1",
                  m->np_host_port[0] ? m->np_host_port : "7777");
    // The port is read back from the finished endpoint text, and port_text keeps the requested
    // number for the messages even when another free port is chosen below.
    const int port = launcher_endpoint_port(endpoint);
    char port_text[16];
    std::snprintf(port_text, sizeof port_text, "%d", port);
    if (!m->np_lan_only) {
        // An online lobby may move to another port, as its guests join from the server list: if
        // 7777 is busy and 7779 is free, the endpoint is rewritten to end in ":7779". A LAN
        // lobby's guests type the port by hand, so a busy one is refused in the other branch
        // instead of being swapped.
        const int free_port = launcher_udp_find_free_port(port, 32);
        if (free_port < 0 ||
            (free_port != port && launcher_endpoint_set_port(endpoint, sizeof endpoint, free_port) != 0)) {
            host_port_message(m, port_text);
            return;
        }
    } else if (!launcher_udp_port_available(port)) {
        host_port_message(m, port_text);
        return;
    }
    m->np_host_size = clamp_int(m->np_host_size, 2, limit);
    const int size = m->np_host_size;
    const int r = np->create_lobby(np->user_data, m->np_host_name[0] ? m->np_host_name : "Netplay Lobby", endpoint,
                                   m->np_host_password, &m->settings, m->np_lan_only, size);
    // The host can still find the port taken after the test above passed; -4 reports that and gets
    // the same message as a failed test.
    if (r == -4) {
        host_port_message(m, port_text);
        return;
    }
    if (r != 0) {
        launcher_copy_text(s_np.host_create_status, "Could not create lobby.");
        return;
    }
    // The port may have moved, so the field is refilled from the endpoint, after its last colon.
    // This and the preferred address must be set before write_network_settings, which saves both.
    const char *colon = std::strrchr(endpoint, ':');
    launcher_copy_text(m->np_host_port, colon ? colon + 1 : endpoint);
    launcher_copy_text(m->np_lan_endpoint, endpoint);
    char ip[64];
    launcher_copy_text(ip, m->np_advertised_ip);
    launcher_copy_text(m->np_preferred_ip, ip);
    write_network_settings(m);
    m->np_lobby_capacity = size;
    s_np.host_create_status[0] = '\0';
    // A lobby counts as direct when it is LAN only, or when the server is not connected or cannot
    // be asked. room_connection then shows addresses and a port instead of the lobby server.
    m->np_direct = m->np_lan_only ? 1 : !(np->is_connected && np->is_connected(np->user_data)) ? 1 : 0;
    m->np_host_open = 0;
    ImGui::CloseCurrentPopup();
}

void draw_netplay_host_modal(LauncherModel *m, const LauncherTheme &t) {
    if (!np_active(m)) return;
    const MirelLauncherCNetplayCallbacks *np = m->netplay;
    // Written out instead of using begin_flag_modal because a closed dialog must also empty its
    // status line.
    if (m->np_host_open && !ImGui::IsPopupOpen(k_host_popup)) {
        ImGui::OpenPopup(k_host_popup);
        ImGui::SetNextWindowSize(ImVec2(520, 0));
    }
    center_next_popup();
    if (!ImGui::BeginPopupModal(k_host_popup, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        s_np.host_create_status[0] = '\0';
        m->np_host_open = 0;
        return;
    }
    text_col(t.text_dim, "Lobby name");
    ImGui::SetNextItemWidth(430);
    ImGui::InputText("##host_lobby_name", m->np_host_name, sizeof m->np_host_name);

    text_col(t.text_dim, "Max Players");
    const int limit = players_clamped(m);
    // Brought into range on each frame, before the preview is printed: a size of 0 shows as 2, and
    // 8 drops to 4 when the game allows 4.
    m->np_host_size = clamp_int(m->np_host_size, 2, limit);
    ImGui::SetNextItemWidth(140);
    ImGui::BeginDisabled(m->max_players <= 2);
    char preview[12];
    std::snprintf(preview, sizeof preview, "%d", m->np_host_size);
    if (ImGui::BeginCombo("##host_max_players", preview)) {
        for (int n = 2; n <= limit; n++) {
            char label[12];
            std::snprintf(label, sizeof label, "%d", n);
            if (ImGui::Selectable(label, n == m->np_host_size)) m->np_host_size = n;
        }
        ImGui::EndCombo();
    }
    ImGui::EndDisabled();
    if (m->max_players < 3) {
        ImGui::SameLine();
        text_col(t.text_dim, "(this game is 2-player)");
    }

    bool lan_only = m->np_lan_only != 0;
    if (ImGui::Checkbox("LAN/Direct IP Only", &lan_only)) {
        m->np_lan_only = lan_only ? 1 : 0;
        // Toggling the box doubles as a retry when the last scan found no address; an existing
        // list is kept.
        if (m->np_address_count == 0) np_refresh_host_ip(m);
    }

    if (begin_address_table("##host_lan_conn", 300, "Advertised IP Address", t)) {
        // With one address or none there is nothing to choose, so the text is shown read-only;
        // from two on it becomes a list.
        if (m->np_address_count < 2) {
            np_copyable_readonly_input("##host_ip", m->np_advertised_ip, sizeof m->np_advertised_ip, t);
        } else {
            int current = 0;
            for (int k = 0; k < m->np_address_count; k++)
                if (std::strcmp(m->np_addresses[k].address, m->np_advertised_ip) == 0) current = k;
            char label[136];
            // Writes into the one shared label buffer, so its text lasts until the next call. That
            // works because BeginCombo draws its preview before the loop below overwrites the
            // buffer.
            auto describe = [&](int k) {
                const NetplayHostAddress &a = m->np_addresses[k];
                if (a.label[0]) std::snprintf(label, sizeof label, "%s (%s)", a.address, a.label);
                else std::snprintf(label, sizeof label, "%s", a.address);
            };
            describe(current);
            if (ImGui::BeginCombo("##host_ip", label)) {
                for (int k = 0; k < m->np_address_count; k++) {
                    describe(k);
                    ImGui::PushID(k);
                    if (ImGui::Selectable(label, k == current)) {
                        // A choice takes effect and is saved at once, without waiting for "Create
                        // Lobby", so cancelling the dialog does not undo it.
                        char chosen[64];
                        launcher_copy_text(chosen, m->np_addresses[k].address);
                        launcher_copy_text(m->np_advertised_ip, chosen);
                        launcher_copy_text(m->np_preferred_ip, chosen);
                        write_network_settings(m);
                    }
                    ImGui::PopID();
                }
                ImGui::EndCombo();
            }
        }
        ImGui::TableSetColumnIndex(1);
        ImGui::SetNextItemWidth(-FLT_MIN);
        ImGui::InputText("##host_port", m->np_host_port, sizeof m->np_host_port, ImGuiInputTextFlags_CharsDecimal);
        // Saves once, when the field is left after a change, rather than writing the file for each
        // typed digit.
        if (ImGui::IsItemDeactivatedAfterEdit()) write_network_settings(m);
        ImGui::EndTable();
    }

    text_col(t.text_dim, "Password (optional)");
    ImGui::SetNextItemWidth(430);
    ImGui::InputText("##host_password", m->np_host_password, sizeof m->np_host_password,
                     ImGuiInputTextFlags_Password);
    ImGui::Spacing();

    bool closed = false;
    if (ImGui::Button("Cancel", ImVec2(120, 0))) {
        m->np_host_open = 0;
        s_np.host_create_status[0] = '\0';
        ImGui::CloseCurrentPopup();
        closed = true;
    }
    ImGui::SameLine();
    const char *ip = m->np_advertised_ip;
    // Besides a valid port this needs a real address: "Unavailable" is what np_refresh_host_ip
    // leaves when it found none, and "Detecting..." is refused in the same way as a placeholder.
    const bool can = port_text_valid(m->np_host_port) && ip[0] && std::strcmp(ip, "Unavailable") != 0 &&
                     std::strcmp(ip, "Detecting...") != 0;
    ImGui::BeginDisabled(!can);
    const bool create = ImGui::Button("Create Lobby", ImVec2(150, 0));
    ImGui::EndDisabled();
    // create_lobby_click may close the popup, but it is still being built here, so the code goes
    // on to EndPopup in either case.
    if (create && can && !closed && np->create_lobby) create_lobby_click(m, limit);
    if (s_np.host_create_status[0]) wrapped_col(t.warning, s_np.host_create_status);
    ImGui::EndPopup();
}

// ---- the lobby room --------------------------------------------------------------------------------

static constexpr const char *k_forward_help =
    "Direct IP over the internet needs UDP port forwarding on your router.\n\n1. On your router, forward the Port shown "
    "above (UDP) from the Public IP Address to this PC's LAN IP Address.\n2. Remote friends Join Direct with your "
    "Public IP and that Port.\n3. Players on your local network can keep using the LAN IP Address.\n\nRouter menus "
    "differ (Port Forwarding, Virtual Server, or NAT). Leave the lobby open while they connect.";

static constexpr const char *k_manual_delay_help =
    "Off (default): at match start the host sets input delay from the highest peer latency in the lobby.\n\nOn: use "
    "the frame value to the right for every player.";

// The figures shown here follow np_auto_input_delay; a change to that formula needs a change to
// this text too.
static constexpr const char *k_input_delay_help =
    "How many frames ahead every player must buffer inputs (delay-sync). There is no rollback or prediction runahead "
    "\xE2\x80\x94 delay is the only lever against latency.\n\nAuto (checkbox off) covers one-way RTT at 60 Hz plus a "
    "3-frame jitter/TURN pad:\n  D = ceil(RTT_ms / 33.3) + 3  (min 3, max 20)\n\nExamples (highest peer RTT):\n  ~40 "
    "ms  \xE2\x86\x92 5 frames\n  ~80 ms  \xE2\x86\x92 6 frames\n  ~120 ms \xE2\x86\x92 7 frames\n  ~160 ms "
    "\xE2\x86\x92 8 frames\n  ~200 ms \xE2\x86\x92 10 frames\n  ~280 ms \xE2\x86\x92 12 frames\n\nToo low causes "
    "stalls when packets arrive late. Too high adds input lag for everyone.";

static void wrapped_tooltip(const char *text) {
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(360);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

int np_auto_input_delay(int highest_latency_ms) {
    // 0 means that no latency is known, since play_click starts from 0. The answer 4 equals the
    // smallest one the formula gives.
    if (highest_latency_ms <= 0) return 4;
    // Adding 32 before dividing by 33 rounds up in integers, then 3 frames are added: 40 ms gives
    // 72 / 33 = 2, so 5; 200 ms gives 232 / 33 = 7, so 10. The cap of 20 is reached from 529 ms
    // on.
    return std::min(20, (highest_latency_ms + 32) / 33 + 3);
}

static void room_connection(LauncherModel *m, const LauncherTheme &t) {
    const MirelLauncherCNetplayCallbacks *np = m->netplay;
    if (m->np_direct) {
        char address[96], port[16];
        // Split on a copy, because cutting at the colon writes into the text and np_lan_endpoint
        // must stay whole for the next frame. The last colon is the one in front of the port.
        launcher_copy_text(address, m->np_lan_endpoint);
        char *colon = std::strrchr(address, ':');
        if (colon) {
            *colon = '\0';
            launcher_copy_text(port, colon + 1);
        } else {
            launcher_copy_text(port, "7777");
        }
        if (!m->np_public_ip_fetched) {
            // Set before the host is asked, so a failed lookup is not repeated on each frame; the
            // field then shows "Unavailable".
            m->np_public_ip_fetched = 1;
            char pub[64] = {};
            const bool ok = np->get_public_address && np->get_public_address(np->user_data, pub, (int)sizeof pub);
            pub[sizeof pub - 1] = '\0';
            launcher_copy_text(m->np_public_ip, ok && pub[0] ? pub : "Unavailable");
        }
        if (begin_address_table("##lobby_lan_conn", 360, "LAN IP Address", t)) {
            np_copyable_readonly_input("##lobby_ip", address, sizeof address, t);
            ImGui::TableSetColumnIndex(1);
            ImGui::SetNextItemWidth(-FLT_MIN);
            np_copyable_readonly_input("##lobby_port", port, sizeof port, t);
            ImGui::EndTable();
        }
        text_col(t.text_dim, "Public IP Address");
        if (ImGui::BeginTable("##lobby_public_ip", 2, ImGuiTableFlags_SizingFixedFit)) {
            ImGui::TableSetupColumn("ip", ImGuiTableColumnFlags_WidthFixed, 440);
            ImGui::TableSetupColumn("help", ImGuiTableColumnFlags_WidthFixed, 36);
            ImGui::TableNextRow();
            ImGui::TableSetColumnIndex(0);
            ImGui::SetNextItemWidth(-FLT_MIN);
            np_copyable_readonly_input("##lobby_public_ip", m->np_public_ip, sizeof m->np_public_ip, t);
            ImGui::TableSetColumnIndex(1);
            const float side = ImGui::GetFrameHeight();
            ImGui::Button("?", ImVec2(side, side));
            if (ImGui::IsItemHovered()) wrapped_tooltip(k_forward_help);
            ImGui::EndTable();
        }
    } else {
        text_col(t.text_dim, "Lobby Server");
        const char *url = np->get_lobby_url ? np->get_lobby_url(np->user_data) : nullptr;
        char shown[256];
        // The host's current URL comes first, then the model's copy, then a plain word. The text
        // is copied because the input widget takes a writable buffer.
        launcher_copy_text(shown, url && *url ? url : m->np_lobby_url[0] ? m->np_lobby_url : "lobby server");
        ImGui::SetNextItemWidth(480);
        np_copyable_readonly_input("##lobby_server", shown, sizeof shown, t);
    }
    ImGui::Separator();
    if (m->mods) text_col(t.text_dim, "Mods are disabled for netplay (vanilla match).");
    if (m->np_error[0]) wrapped_col(t.warning, m->np_error);
}

// Decides how many rows the room shows: the host's live capacity if it is above 1, else the size
// remembered from creating or joining, else the game's limit, else 2. The result lies in 2..8, and
// room_players relies on that when it indexes the eight slots.
static int room_slots_shown(LauncherModel *m) {
    const MirelLauncherCNetplayCallbacks *np = m->netplay;
    const int cap = np->lobby_capacity ? np->lobby_capacity(np->user_data) : 0;
    if (cap > 1) {
        m->np_lobby_capacity = cap;
        return std::min(cap, 8);
    }
    if (m->np_lobby_capacity >= 2) return std::min(m->np_lobby_capacity, 8);
    if (m->max_players > 1) return std::min(m->max_players, 8);
    return 2;
}

static void grip(ImDrawList *dl, ImVec2 a, ImU32 c) {
    // The middle of the 28 by 42 drag handle; the three strokes lie 4 pixels apart around it. It
    // draws without submitting an item, so the invisible button before it stays the item that the
    // hover test and the drag source refer to.
    const float cx = a.x + 14, cy = a.y + 21;
    for (int k = -1; k <= 1; k++)
        dl->AddLine(ImVec2(cx - 7, cy + 4.0f * (float)k), ImVec2(cx + 7, cy + 4.0f * (float)k), c, 1.5f);
}

static void member_texts(const NetplayMember &mem, const LauncherTheme &t) {
    char label[16];
    std::snprintf(label, sizeof label, "P%d", mem.slot + 1);
    ImGui::TextUnformatted(label);
    ImGui::SameLine();
    ImGui::TextUnformatted(mem.name);
    ImGui::SameLine();
    text_col(t.ok, mem.is_host ? "Host" : "Connected");
}

static void room_players(LauncherModel *m, const LauncherTheme &t, bool host, const NetplayMember *slots, int shown) {
    const MirelLauncherCNetplayCallbacks *np = m->netplay;
    const int flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_SizingStretchProp;
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(14, 6));
    if (!ImGui::BeginTable("lobby_players", 6, flags)) {
        // The early way out must pop the padding as well, or the style stack would stay
        // unbalanced.
        ImGui::PopStyleVar();
        return;
    }
    ImGui::TableSetupColumn("##move", ImGuiTableColumnFlags_WidthFixed, 32);
    ImGui::TableSetupColumn("Slot", ImGuiTableColumnFlags_WidthFixed, 40);
    ImGui::TableSetupColumn("Player", ImGuiTableColumnFlags_WidthStretch, 1.0f);
    ImGui::TableSetupColumn("Status", ImGuiTableColumnFlags_WidthFixed, 100);
    ImGui::TableSetupColumn("Latency", ImGuiTableColumnFlags_WidthFixed, 72);
    ImGui::TableSetupColumn("Kick", ImGuiTableColumnFlags_WidthFixed, 56);
    ImGui::TableHeadersRow();
    const float row_h = 42;
    for (int s = 0; s < shown; s++) {
        const NetplayMember &mem = slots[s];
        const bool occupied = mem.name[0] != '\0';
        ImGui::PushID(s);
        ImGui::TableNextRow(ImGuiTableRowFlags_None, row_h);
        ImGui::TableSetColumnIndex(0);
        const ImVec2 row_at = ImGui::GetCursorPos();
        // The full-width row is the drop area. BeginDragDropTarget refers to the last submitted
        // item, so nothing may be submitted between the two.
        ImGui::Selectable("##member_row_drop", false,
                          ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap,
                          ImVec2(0, row_h - 12));
        if (host && np->move_member && ImGui::BeginDragDropTarget()) {
            if (const ImGuiPayload *p = ImGui::AcceptDragDropPayload("NETPLAY_MEMBER_SLOT")) {
                int from = -1;
                // The payload is read just when it has the size of an int; otherwise from stays -1
                // and nothing moves. Dropping a member on its own slot is ignored too.
                if (p->DataSize == (int)sizeof(int)) std::memcpy(&from, p->Data, sizeof from);
                if (from >= 0 && from != s) np->move_member(np->user_data, (unsigned)from, (unsigned)s);
            }
            ImGui::EndDragDropTarget();
        }
        // Moves up over the 6 pixels of cell padding, so the 42 pixel handle covers the row's full
        // height and not just its 30 pixel content.
        ImGui::SetCursorPos(ImVec2(row_at.x, row_at.y - 6));
        const ImVec2 handle_at = ImGui::GetCursorScreenPos();
        ImGui::InvisibleButton("##member_drag_handle", ImVec2(28, 42));
        const bool movable = host && occupied;
        grip(ImGui::GetWindowDrawList(), handle_at, theme_color(movable ? t.text_dim : t.border));
        if (movable && np->move_member) {
            if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
            if (ImGui::BeginDragDropSource()) {
                // ImGui copies the bytes, so handing over the address of the loop variable is
                // fine. The value is the slot number, which the target row reads as from.
                ImGui::SetDragDropPayload("NETPLAY_MEMBER_SLOT", &s, sizeof s);
                member_texts(mem, t);
                ImGui::EndDragDropSource();
            }
        }
        ImGui::TableSetColumnIndex(1);
        char text[32];
        std::snprintf(text, sizeof text, "P%d", s + 1);
        cell_text_centered_v(row_h - 12, text, nullptr);
        ImGui::TableSetColumnIndex(2);
        if (occupied) cell_text_centered_v(row_h - 12, mem.name, nullptr);
        else cell_text_centered_v(row_h - 12, "Open slot", &t.text_dim);
        ImGui::TableSetColumnIndex(3);
        if (occupied) cell_text_centered_v(row_h - 12, mem.is_host ? "Host" : "Connected", &t.ok);
        else cell_text_centered_v(row_h - 12, "Waiting", &t.text_dim);
        ImGui::TableSetColumnIndex(4);
        if (occupied && !mem.latency_unknown && mem.latency_ms >= 0) {
            std::snprintf(text, sizeof text, "%d ms", mem.latency_ms);
            cell_text_centered_v(row_h - 12, text, nullptr);
        } else {
            cell_text_centered_v(row_h - 12, "\xE2\x80\x94", &t.text_dim);
        }
        ImGui::TableSetColumnIndex(5);
        // Content height is 30 and the button 34, so this is (42 - 12 - 34) / 2 = -2: the button
        // starts 2 pixels higher and sits centred in the row.
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (row_h - 12 - 34) / 2);
        const char *boot = "\xF0\x9F\xA5\xBE";
        if (host && occupied && !mem.is_host && np->kick_member) {
            const ImVec2 a = ImGui::GetCursorScreenPos();
            const bool kick = ImGui::Button("##kick", ImVec2(34, 34));
            const ImVec2 ts = ImGui::CalcTextSize(boot);
            ImGui::GetWindowDrawList()->AddText(ImVec2(a.x + (34 - ts.x) / 2, a.y + (34 - ts.y) / 2),
                                                ImGui::GetColorU32(ImGuiCol_Text), boot);
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("Kick player");
            // The host identifies the member by slot here, as in move_member, and not by the index
            // used with get_member.
            if (kick) np->kick_member(np->user_data, (unsigned)s);
        } else {
            const ImVec2 a = ImGui::GetCursorScreenPos();
            // Takes the same 34 by 34 space as the button, so rows with and without it line up,
            // and gives the tooltip an item to refer to.
            ImGui::Dummy(ImVec2(34, 34));
            ImDrawList *dl = ImGui::GetWindowDrawList();
            dl->AddRect(a, ImVec2(a.x + 34, a.y + 34), theme_color(t.border), ImGui::GetStyle().FrameRounding);
            const ImVec2 ts = ImGui::CalcTextSize(boot);
            dl->AddText(ImVec2(a.x + (34 - ts.x) / 2, a.y + (34 - ts.y) / 2), ImGui::GetColorU32(ImGuiCol_TextDisabled),
                        boot);
            if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
                // The order matters: a guest gets the first reason whatever the row holds. For the
                // host, the remaining cases are its own row, a table without kick_member, and an
                // empty slot.
                const char *why = !host                              ? "Only the host can kick"
                                  : occupied && mem.is_host          ? "Cannot kick the host"
                                  : occupied && !np->kick_member     ? "Kick unavailable"
                                                                     : "Open slot";
                ImGui::SetTooltip("%s", why);
            }
        }
        ImGui::PopID();
    }
    ImGui::EndTable();
    ImGui::PopStyleVar();
}

// Pushes four colours, so each use needs a PopStyleColor(4) after its button.
static void push_button_colors(const ImVec4 &base, const ImVec4 &hovered, const ImVec4 &active) {
    ImGui::PushStyleColor(ImGuiCol_Button, base);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, hovered);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, active);
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 1, 1, 1));
}

static void play_click(LauncherModel *m) {
    const MirelLauncherCNetplayCallbacks *np = m->netplay;
    // In manual mode nothing is sent here, as set_delay passes the value on whenever it is edited.
    if (!m->np_manual_delay && np->set_input_delay) {
        int d = 4;
        const int count = np->member_count ? np->member_count(np->user_data) : 0;
        if (np->member_count && count >= 1) {
            // The slowest member decides, because the delay applies to the whole match: latencies
            // of 35, 120 and one unknown give 120, so 7 frames. With no member to ask, d stays at
            // 4.
            int highest = 0;
            for (int i = 0; i < count && np->get_member; i++) {
                NetplayMember mem;
                std::memset(&mem, 0, sizeof mem);
                if (!np->get_member(np->user_data, (unsigned)i, &mem)) continue;
                if (!mem.latency_unknown && mem.latency_ms > highest) highest = mem.latency_ms;
            }
            d = np_auto_input_delay(highest);
        }
        m->np_input_delay = d;
        np->set_input_delay(np->user_data, d);
    }
    // The host marks itself ready before it asks for the start. A missing start_match slot counts
    // as a refused start.
    if (np->set_ready) np->set_ready(np->user_data, 1);
    if (!np->start_match || np->start_match(np->user_data, &m->settings) != 0) {
        launcher_copy_text(m->np_error,
                           "Could not start lobby (need at least two players, or server rejected start).");
        return;
    }
    m->np_error[0] = '\0';
    // The session may be ready at once or need more time. In the second case np_poll launches on a
    // later frame, when launch_pending turns true.
    if (np->launch_pending && np->launch_pending(np->user_data)) np_try_launch(m);
    else launcher_copy_text(m->np_error, "Starting match\xE2\x80\xA6");
}

// The single way the manual delay changes, so model and host get the same clamped number. Its
// floor is 2, below the 4 that the automatic choice starts from; "-" at 2 and "+" at 20 leave the
// value as it is.
static void set_delay(LauncherModel *m, int frames) {
    const MirelLauncherCNetplayCallbacks *np = m->netplay;
    m->np_input_delay = clamp_int(frames, 2, 20);
    if (np->set_input_delay) np->set_input_delay(np->user_data, m->np_input_delay);
}

static void lobby_settings(LauncherModel *m, const LauncherTheme &t) {
    // Called between the room's Begin and End, so this popup stacks on top of the room. Opened at
    // another level, it would close the room or not be found here.
    if (m->np_lobby_settings_open && !ImGui::IsPopupOpen(k_lobby_settings_popup))
        ImGui::OpenPopup(k_lobby_settings_popup);
    center_next_popup();
    // Passing open gives the title bar its close button. However the dialog is closed,
    // np_lobby_settings_open has to end at 0, or the next frame would open it again.
    bool open = true;
    if (!ImGui::BeginPopupModal(k_lobby_settings_popup, &open, ImGuiWindowFlags_AlwaysAutoResize)) {
        m->np_lobby_settings_open = 0;
        return;
    }
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Manual Input Delay");
    ImGui::SameLine();
    text_col(t.text_dim, "(frames)");
    ImGui::SameLine();
    bool manual = m->np_manual_delay != 0;
    if (ImGui::Checkbox("##manual_input_delay", &manual)) m->np_manual_delay = manual ? 1 : 0;
    if (ImGui::IsItemHovered()) wrapped_tooltip(k_manual_delay_help);
    ImGui::SameLine();
    // The frames field with its step buttons (140 wide in all).
    ImGui::BeginDisabled(!manual);
    ImGui::PushID("##lobby_input_delay");
    const float button = ImGui::GetFrameHeight(), inner = ImGui::GetStyle().ItemInnerSpacing.x;
    // Field, two square buttons and two gaps share 140 pixels: with buttons of 20 and gaps of 4
    // the field gets 92.
    ImGui::SetNextItemWidth(140 - 2 * (button + inner));
    char text[16];
    std::snprintf(text, sizeof text, "%d", m->np_input_delay);
    // Clamped as a long before the cast, so an overlong number cannot wrap when it becomes an int.
    // Empty text is skipped, which lets the player clear the field while typing. Each change
    // counts at once: typing "15" sets 2 for the "1" and then 15.
    if (ImGui::InputText("##lobby_input_delay", text, sizeof text, ImGuiInputTextFlags_CharsDecimal) && text[0])
        set_delay(m, (int)std::clamp(std::strtol(text, nullptr, 10), 2L, 20L));
    if (ImGui::IsItemDeactivatedAfterEdit()) set_delay(m, m->np_input_delay);
    ImGui::SameLine(0, inner);
    if (ImGui::Button("-", ImVec2(button, button))) set_delay(m, m->np_input_delay - 1);
    ImGui::SameLine(0, inner);
    if (ImGui::Button("+", ImVec2(button, button))) set_delay(m, m->np_input_delay + 1);
    ImGui::PopID();
    ImGui::EndDisabled();
    ImGui::SameLine();
    const float side = ImGui::GetFrameHeight();
    ImGui::Button("?##input_delay_help", ImVec2(side, side));
    if (ImGui::IsItemHovered()) wrapped_tooltip(k_input_delay_help);
    bool close = !open;
    if (ImGui::Button("Close", ImVec2(120, 0))) close = true;
    if (close) {
        m->np_lobby_settings_open = 0;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

void draw_netplay_room_modal(LauncherModel *m, const LauncherTheme &t) {
    if (!np_active(m)) return;
    const MirelLauncherCNetplayCallbacks *np = m->netplay;
    np_poll(m);
    // np_poll may just have set the launch result, in which case the room is not drawn any more.
    if (m->result != LAUNCHER_MODEL_RUNNING) return;
    // The host's answer decides; without that slot np_direct stands in, so a lobby is then
    // recognised just while that flag is set.
    const bool in_lobby = np->in_lobby ? np->in_lobby(np->user_data) != 0 : m->np_direct != 0;
    if (!in_lobby) {
        m->np_direct = 0;
        m->np_lobby_settings_open = 0;
        if (ImGui::IsPopupOpen(k_room_popup)) {
            // The room closes from outside: reach its level in the popup stack and close it.
            if (ImGui::BeginPopupModal(k_room_popup, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
                ImGui::CloseCurrentPopup();
                ImGui::EndPopup();
            }
        }
        return;
    }
    // While the player is in a lobby the room is opened again if it is not up, so leaving goes
    // through "Leave Lobby" or a change on the host's side, not through closing the popup.
    if (!ImGui::IsPopupOpen(k_room_popup)) {
        ImGui::OpenPopup(k_room_popup);
        ImGui::SetNextWindowSize(ImVec2(640, 0));
    }
    center_next_popup();
    if (!ImGui::BeginPopupModal(k_room_popup, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    room_connection(m, t);

    const bool host = np->is_host && np->is_host(np->user_data) != 0;
    const int count = np->member_count ? np->member_count(np->user_data) : 0;
    const int shown = room_slots_shown(m);
    NetplayMember slots[8];
    // An empty name is what marks a slot as open, so the zeroed array starts as eight open slots
    // and members are filled in over it.
    std::memset(slots, 0, sizeof slots);
    for (int i = 0; i < count && np->get_member; i++) {
        NetplayMember mem;
        std::memset(&mem, 0, sizeof mem);
        if (!np->get_member(np->user_data, (unsigned)i, &mem)) continue;
        mem.name[sizeof mem.name - 1] = '\0';
        // Members come by list index but are shown by slot: index 0 with slot 3 becomes row P4.
        // The slot comes from the host, so it is checked before it is used to index the array.
        if (mem.slot < 0 || mem.slot > 7) continue;
        slots[mem.slot] = mem;
    }
    room_players(m, t, host, slots, shown);
    int occupied = 0;
    // Counts the rows on display, and that number decides whether Play is enabled.
    for (int s = 0; s < shown; s++) occupied += slots[s].name[0] ? 1 : 0;

    push_button_colors(ImVec4(0.72f, 0.20f, 0.24f, 1), ImVec4(0.84f, 0.28f, 0.32f, 1), ImVec4(0.58f, 0.14f, 0.18f, 1));
    const bool leave = ImGui::Button("Leave Lobby", ImVec2(130, 36));
    ImGui::PopStyleColor(4);
    if (host) {
        ImGui::SameLine(0, 10);
        if (ImGui::Button("Settings", ImVec2(110, 36))) {
            // Taken from the host on opening, so the dialog starts from the delay in force and not
            // from an older local value.
            if (np->get_input_delay) m->np_input_delay = clamp_int(np->get_input_delay(np->user_data), 2, 20);
            m->np_lobby_settings_open = 1;
        }
        ImGui::SameLine(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - 150));
        const LauncherColor &ok = t.ok;
        // Derives the hover and pressed colours from the theme's ok colour, capped at 1: 0.9 times
        // 1.15 would be 1.035 and becomes 1.
        auto scaled = [&](float k) {
            return ImVec4(std::min(1.0f, ok.r * k), std::min(1.0f, ok.g * k), std::min(1.0f, ok.b * k), 1.0f);
        };
        push_button_colors(ImVec4(ok.r, ok.g, ok.b, 1), scaled(1.15f), scaled(0.85f));
        ImGui::BeginDisabled(occupied < 2);
        const bool play = ImGui::Button("\xE2\x96\xB6 Play", ImVec2(150, 36));
        ImGui::EndDisabled();
        ImGui::PopStyleColor(4);
        if (play && occupied >= 2) play_click(m);
    }
    if (leave) {
        // np_direct must go to 0 here: for a table without in_lobby it is what says that the room
        // is open, and the next frame would bring the room back.
        m->np_direct = 0;
        m->np_lobby_settings_open = 0;
        m->np_lobby_capacity = 0;
        if (np->leave_lobby) np->leave_lobby(np->user_data);
        ImGui::CloseCurrentPopup();
    }
    // Comes after the leave handling, which clears the flag, so leaving does not open the settings
    // on a closing room. It has to stay before EndPopup to be nested in the room.
    if (m->np_lobby_settings_open) lobby_settings(m, t);
    ImGui::EndPopup();
}
