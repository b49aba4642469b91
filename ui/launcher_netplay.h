// The launcher's netplay screens: the Netplay view (view 3) with its lobby list,
// the operations behind it, the frame's netplay controls (the dashboard's
// NETPLAY button, the player-name button of the view's header, the view's
// footer) and the dialogs the frame draws every frame ("Player Name", "Network
// Settings", "Join Lobby", "Join Direct", "Host Lobby" and the lobby room).
//
// They act only through the host's netplay table (MirelLauncherCNetplayCallbacks)
// and only while the model has netplay enabled: without a table, or with
// netplay_enabled 0, every entry point returns at once, drawing and calling
// nothing. This program's host hands over no table. The choices of the
// "Network Settings" dialog and the host dialog are kept in
// "saves/netplay/network settings" under the working folder. UI thread only,
// between ImGui::NewFrame and ImGui::Render.
#pragma once

#include "launcher/launcher_model.h"

// ---- the Netplay view and its operations ---------------------------------------

// Body of view 3.
void draw_netplay(LauncherModel *model, const LauncherTheme &theme);
// Connects to the lobby server and asks for the lobby list.
void np_connect_and_list(LauncherModel *model);
// Rebuilds the list of addresses a host can advertise.
void np_refresh_host_ip(LauncherModel *model);
// Moves the netplay layer's last error into np_error.
void np_ingest_last_error(LauncherModel *model, const MirelLauncherCNetplayCallbacks *table);
// Joins the selected lobby (or asks for its password).
void np_join_selected(LauncherModel *model);
// Takes the host's session into the settings block and ends the launcher with
// "launch" when a match is ready.
void np_try_launch(LauncherModel *model);

// ---- the frame's netplay controls ---------------------------------------------------

// The dashboard's "NETPLAY" button, drawn before PLAY at the cursor.
void np_draw_dashboard_button(LauncherModel *model, const LauncherTheme &theme);
// The player-name button of the Netplay view's header; right is the content
// region's right edge.
void np_draw_name_button(LauncherModel *model, const LauncherTheme &theme, float right);
// The Netplay view's footer from x0, footer_w wide.
void np_draw_footer(LauncherModel *model, const LauncherTheme &theme, float x0, float footer_w);

// ---- dialogs, every frame after the skip confirmation, in this order ----------------

void draw_netplay_name_modal(LauncherModel *model, const LauncherTheme &theme);      // "Player Name"
void draw_netplay_settings_modal(LauncherModel *model, const LauncherTheme &theme);  // "Network Settings"
void draw_netplay_host_modal(LauncherModel *model, const LauncherTheme &theme);      // "Host Lobby"
void draw_netplay_join_modal(LauncherModel *model, const LauncherTheme &theme);      // "Join Lobby"
void draw_netplay_direct_modal(LauncherModel *model, const LauncherTheme &theme);    // "Join Direct"
void draw_netplay_room_modal(LauncherModel *model, const LauncherTheme &theme);      // "LOBBY"

// True while netplay is enabled and the host's table is present: the test every
// entry point above makes first.
bool np_active(const LauncherModel *model);

// A read-only text field whose text can be selected and copied (addresses).
void np_copyable_readonly_input(const char *id, char *text, size_t size, const LauncherTheme &theme);
// The input delay "Play" sets from the highest member latency: 4 without one
// (0 or less), else ceil(latency / 33) + 3, at most 20.
int np_auto_input_delay(int highest_latency_ms);
// Forgets that the network settings file was read and the host dialog's status
// (tests).
void launcher_netplay_reset();
