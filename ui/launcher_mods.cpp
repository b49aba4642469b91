// The launcher's mods screens (see launcher_mods.h). This program's host offers
// no mod table: the views stop at their tests for the table and its slots, and
// their bodies are not built. PLAY's hand-over to the table is complete.
#include "ui/launcher_mods.h"

#include <imgui.h>

static bool mods_feature_ops(const MirelLauncherCModCallbacks *t) {
    return t && t->feature_count && t->get_feature && t->get_feature_option && t->set_feature_enabled &&
           t->set_feature_option;
}

void draw_mods_view(LauncherModel *m, const LauncherTheme &theme) {
    if (!m || !m->mods) return;
    if (mods_feature_ops(m->mods)) {
        if (ImGui::RadioButton("Features", m->mods_show_packages == 0)) m->mods_show_packages = 0;
        ImGui::SameLine();
        if (ImGui::RadioButton("Installed packages", m->mods_show_packages == 1)) m->mods_show_packages = 1;
        ImGui::Spacing();
    } else {
        m->mods_show_packages = 1;
    }
    if (m->mods_show_packages)
        draw_mod_packages(m, theme);
    else
        draw_mod_features(m, theme);
}

void draw_mod_features(LauncherModel *m, const LauncherTheme &) {
    if (!m || !mods_feature_ops(m->mods)) return;
}

void draw_mod_packages(LauncherModel *m, const LauncherTheme &) {
    if (!m || !m->mods || !m->mods->package_count || !m->mods->get_package) return;
}

void set_all_mod_features(LauncherModel *m, bool) {
    const MirelLauncherCModCallbacks *t = m ? m->mods : nullptr;
    if (!t || !t->feature_count || !t->get_feature || !t->set_feature_enabled) return;
}

void mods_set_failure_text(LauncherModel *m) {
    if (!m) return;
    const MirelLauncherCModCallbacks *t = m->mods;
    const char *text = t && t->last_error ? t->last_error(t->user_data) : nullptr;
    launcher_copy_text(m->mods_status, text && text[0] ? text : "The mod operation failed.");
}

void launcher_play_clicked(LauncherModel *m) {
    if (!m) return;
    const MirelLauncherCModCallbacks *t = m->mods;
    if (t && t->prepare_launch) {
        if (t->prepare_launch(t->user_data, launcher_model_rom_path(m)))
            m->result = LAUNCHER_MODEL_LAUNCH;
        else
            mods_set_failure_text(m);
        return;
    }
    m->result = LAUNCHER_MODEL_LAUNCH;
}
