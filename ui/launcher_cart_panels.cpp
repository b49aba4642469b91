// The launcher's cartridge-accessory panels (see launcher_cart_panels.h): each
// stops at its test for what the host offered; the bodies are not built.
#include "ui/launcher_cart_panels.h"

void panel_tpak_draw(LauncherModel *m, const LauncherTheme &) {
    if (!m || m->tpak_slots <= 0) return;
}

void draw_tpak_tile(LauncherModel *m, const LauncherTheme &, int slot) {
    if (!m || slot < 0 || slot >= m->tpak_slots) return;
}

void draw_tpak_modal(LauncherModel *m, const LauncherTheme &) {
    if (!m || m->tpak_slots <= 0) return;
}

void panel_solar_draw(LauncherModel *m, const LauncherTheme &) {
    if (!m || !m->solar_offered) return;
}
