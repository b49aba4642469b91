// The launcher's mods screens: view 4 ("Mods") with its features and packages
// views, "Enable all"/"Disable all", and what PLAY does with the host's mod
// table (its prepare_launch runs before the launcher ends with "launch").
//
// Everything goes through the host's mod table (launcher_mod_capi.h). This
// program's host hands over none, so view 4 is never offered; without a table,
// or without the slots a view needs, each entry point returns at once, drawing
// and calling nothing. UI thread only, between ImGui::NewFrame and
// ImGui::Render.
#pragma once

#include "launcher/launcher_mod_capi.h"
#include "launcher/launcher_model.h"

// ---- view 4 ------------------------------------------------------------------------

// The body of view 4: the features view when the table offers the five feature
// operations (with the "Features"/"Installed packages" choice), else the
// packages view.
void draw_mods_view(LauncherModel *model, const LauncherTheme &theme);
void draw_mod_features(LauncherModel *model, const LauncherTheme &theme);
void draw_mod_packages(LauncherModel *model, const LauncherTheme &theme);
// "Enable all" (true) and "Disable all" (false).
void set_all_mod_features(LauncherModel *model, bool enable);

// One row of the features list: the host's index and its record.
struct ModFeatureListItem {
    int index;
    MirelLauncherCModFeature feature;
};

// Whether query (empty matches) occurs, ignoring letter case, in the package's
// name, id, authors and description.
bool mod_text_matches(const char *query, const MirelLauncherCModPackage &package);
// Order of the features list: group, title, package id, id, byte-wise.
bool mod_feature_less(const ModFeatureListItem &a, const ModFeatureListItem &b);
// "by: " and the author line, the names of links (with name and url) drawn as
// links at their earliest places.
void draw_linkified_mod_author(const char *authors, const MirelLauncherCModAuthorLink *links, int count,
                               const LauncherTheme &theme);
// An integer option's label and field; true when a new value was committed into
// out as decimal text.
bool draw_mod_integer_option(const MirelLauncherCModOption &option, char *out, size_t size);
// The value an integer option commits: clamped to [min, max] (above max gives
// max, then below min gives min), then down onto the step grid counted from
// min; a step of 0 or less counts as 1.
long long mod_integer_commit_value(long long value, long long min, long long max, long long step);
// Forgets the integer editors' entries (tests).
void mods_forget_integer_edits();

// ---- PLAY -----------------------------------------------------------------------------

// A click on the enabled PLAY: with the table's prepare_launch, its non-zero
// answer sets the result to launch and a zero answer keeps the launcher open
// with the failure text in mods_status; without it the result is launch at once.
void launcher_play_clicked(LauncherModel *model);

// ---- texts ------------------------------------------------------------------------------

// The failure text of the last mod operation: the table's last_error when it
// answers a non-empty text, else "The mod operation failed."; written into
// mods_status (at most 255 characters).
void mods_set_failure_text(LauncherModel *model);
