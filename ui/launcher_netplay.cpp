// The launcher's netplay screens (see launcher_netplay.h). This program's host
// offers no netplay table, so each entry point stops at the test that the model
// has netplay enabled and a table; the views behind the test are not built.
#include "ui/launcher_netplay.h"

bool np_active(const LauncherModel *m) { return m && m->netplay_enabled && m->netplay; }

void draw_netplay(LauncherModel *m, const LauncherTheme &) {
    if (!np_active(m)) return;
}

void np_connect_and_list(LauncherModel *m) {
    if (!np_active(m)) return;
}

void np_refresh_host_ip(LauncherModel *m) {
    if (!np_active(m)) return;
}

void np_ingest_last_error(LauncherModel *m, const MirelLauncherCNetplayCallbacks *table) {
    if (!np_active(m) || !table) return;
}

void np_join_selected(LauncherModel *m) {
    if (!np_active(m)) return;
}

void np_try_launch(LauncherModel *m) {
    if (!np_active(m)) return;
}

void np_draw_dashboard_button(LauncherModel *m, const LauncherTheme &) {
    if (!np_active(m)) return;
}

void np_draw_name_button(LauncherModel *m, const LauncherTheme &, float) {
    if (!np_active(m)) return;
}

void np_draw_footer(LauncherModel *m, const LauncherTheme &, float, float) {
    if (!np_active(m)) return;
}

void draw_netplay_name_modal(LauncherModel *m, const LauncherTheme &) {
    if (!np_active(m)) return;
}

void draw_netplay_settings_modal(LauncherModel *m, const LauncherTheme &) {
    if (!np_active(m)) return;
}

void draw_netplay_host_modal(LauncherModel *m, const LauncherTheme &) {
    if (!np_active(m)) return;
}

void draw_netplay_join_modal(LauncherModel *m, const LauncherTheme &) {
    if (!np_active(m)) return;
}

void draw_netplay_direct_modal(LauncherModel *m, const LauncherTheme &) {
    if (!np_active(m)) return;
}

void draw_netplay_room_modal(LauncherModel *m, const LauncherTheme &) {
    if (!np_active(m)) return;
}
