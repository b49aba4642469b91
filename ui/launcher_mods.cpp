// The launcher's mods screens (see launcher_mods.h). Every list is rebuilt from
// the host's table each frame; texts from the table are drawn as text, never
// used as formats. Module state: the integer editors' entries, kept per widget
// until the process ends.
#include "ui/launcher_mods.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "launcher/launcher_files.h"
#include "ui/launcher_widgets.h"

// Draws the mods screens by calling the host's function table and writing the player's choices
// straight back through it. A view fetches a record, terminates its texts, draws it and, on a
// change, calls a setter; a refused setter puts a message in mods_status. The five functions
// tested here are called without further checks by the features view, so that view must be entered
// only when this test passes. The optional functions are tested where they are used. Search text,
// selections and status live in the model and carry over from frame to frame.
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
        // Without the feature functions the packages view is the only one, so a choice left over
        // from another table is overwritten.
        m->mods_show_packages = 1;
    }
    if (m->mods_show_packages)
        draw_mod_packages(m, theme);
    else
        draw_mod_features(m, theme);
}

// ---- text search and order ----------------------------------------------------------------------

static std::string lower(std::string s) {
    // The cast keeps bytes above 127 from reaching tolower as negative values, for which its
    // behaviour is undefined.
    for (char &c : s) c = (char)std::tolower((unsigned char)c);
    return s;
}

// An empty query matches everything, so an empty search box shows the whole list. Otherwise both
// sides are lowered byte by byte and compared as a substring.
static bool text_matches(const char *query, const std::string &haystack) {
    if (!query || !*query) return true;
    return lower(haystack).find(lower(query)) != std::string::npos;
}

bool mod_text_matches(const char *query, const MirelLauncherCModPackage &p) {
    // The spaces keep the end of one field from running into the start of the next. The fields are
    // read up to their terminator, so the record must have been terminated first.
    return text_matches(query, std::string(p.name) + " " + p.id + " " + p.authors + " " + p.description);
}

static bool feature_matches(const char *query, const MirelLauncherCModFeature &f) {
    return text_matches(query, std::string(f.title) + " " + f.id + " " + f.group + " " + f.authors + " " +
                                   f.description + " " + f.package_name + " " + f.package_id + " " + f.status);
}

// Group has to be the first key because draw_mod_features starts a header whenever the group
// differs from the previous row's. The package id and feature id settle equal titles, so the rows
// do not depend on the host's order. Comparison is by bytes, so capitals sort before small
// letters.
bool mod_feature_less(const ModFeatureListItem &a, const ModFeatureListItem &b) {
    const MirelLauncherCModFeature &x = a.feature, &y = b.feature;
    if (int c = std::strcmp(x.group, y.group)) return c < 0;
    if (int c = std::strcmp(x.title, y.title)) return c < 0;
    if (int c = std::strcmp(x.package_id, y.package_id)) return c < 0;
    return std::strcmp(x.id, y.id) < 0;
}

// The host's texts, terminated inside their arrays whatever the host wrote.
template <size_t N>
static void terminate(char (&text)[N]) {
    text[N - 1] = '\0';
}
static void terminate_links(MirelLauncherCModAuthorLink *links) {
    // All eight entries are terminated whatever the record's link count says, since that count
    // also comes from the host.
    for (int i = 0; i < 8; i++) {
        terminate(links[i].name);
        terminate(links[i].url);
    }
}
static void terminate_record(MirelLauncherCModFeature &f) {
    terminate(f.id), terminate(f.package_id), terminate(f.package_version), terminate(f.package_name);
    terminate(f.title), terminate(f.authors), terminate(f.description), terminate(f.source_label);
    terminate(f.source_url), terminate(f.group), terminate(f.status);
    terminate_links(f.author_links);
}
static void terminate_record(MirelLauncherCModPackage &p) {
    terminate(p.id), terminate(p.version), terminate(p.name), terminate(p.authors), terminate(p.description);
    terminate(p.license), terminate(p.source_label), terminate(p.source_url), terminate(p.error);
    terminate_links(p.author_links);
}
static void terminate_record(MirelLauncherCModOption &o) {
    terminate(o.id), terminate(o.label), terminate(o.tooltip), terminate(o.section), terminate(o.value);
}
static void terminate_record(MirelLauncherCModChoice &c) { terminate(c.value), terminate(c.label); }
static void terminate_record(MirelLauncherCModVersion &v) { terminate(v.version); }
static void terminate_record(MirelLauncherCModIssue &i) {
    terminate(i.resource), terminate(i.message), terminate(i.other_package), terminate(i.other_feature);
}

// Zeroing first makes a field the host leaves unset read as empty. The index is tested for being
// negative before the cast, because -1 would otherwise reach the host as a huge unsigned number.
// The record may be used only when this returns true, as termination happens last.
static bool fetch_feature(const MirelLauncherCModCallbacks *t, int index, MirelLauncherCModFeature *out) {
    std::memset(out, 0, sizeof *out);
    if (!t->get_feature || index < 0 || !t->get_feature(t->user_data, (unsigned)index, out)) return false;
    terminate_record(*out);
    return true;
}
static bool fetch_package(const MirelLauncherCModCallbacks *t, int index, MirelLauncherCModPackage *out) {
    std::memset(out, 0, sizeof *out);
    if (!t->get_package || index < 0 || !t->get_package(t->user_data, (unsigned)index, out)) return false;
    terminate_record(*out);
    return true;
}

// ---- shared pieces ------------------------------------------------------------------------------------

static void dim(const LauncherTheme &t, const char *text) { text_col(t.text_dim, text); }

static void wrapped_col(const LauncherColor &c, const char *text) {
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(c.r, c.g, c.b, c.a));
    ImGui::TextWrapped("%s", text);
    ImGui::PopStyleColor();
}

// Walks the author text from left to right. Each round looks for the linked name that starts
// earliest at or after pos, draws the text before it plainly, then the name as a link, and
// continues behind it. With links for "Bob" and "Ann", "Ann, Bob and Cy" becomes link, ", ", link,
// " and Cy".
void draw_linkified_mod_author(const char *authors, const MirelLauncherCModAuthorLink *links, int count,
                               const LauncherTheme &t) {
    if (!authors || !*authors) return;
    // The records hold eight links, so a larger count from the host would read past the array.
    count = std::clamp(count, 0, 8);
    dim(t, "by: ");
    ImGui::SameLine(0, 0);
    const std::string text = authors;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t best = std::string::npos;
        int which = -1;
        for (int i = 0; links && i < count; i++) {
            // An empty name would be found at pos with length 0, pos would not advance and the
            // loop would not end. A name without a URL stays plain text.
            if (!links[i].name[0] || !links[i].url[0]) continue;
            const size_t at = text.find(links[i].name, pos);
            // The comparison is strict, so when two names start at the same place the one with the
            // lower index is taken.
            if (at != std::string::npos && (best == std::string::npos || at < best)) {
                best = at;
                which = i;
            }
        }
        // No further name occurs, so the rest of the text is drawn in one piece.
        if (which < 0) {
            dim(t, text.c_str() + pos);
            return;
        }
        if (best > pos) {
            dim(t, text.substr(pos, best - pos).c_str());
            ImGui::SameLine(0, 0);
        }
        ImGui::PushID(which);
        // The start offset is part of the id because the same author can occur twice in the text,
        // and two links with equal ids would conflict in ImGui.
        ImGui::PushID((int)best);
        text_link((std::string(links[which].name) + "##author").c_str(), links[which].url);
        ImGui::PopID();
        ImGui::PopID();
        pos = best + std::strlen(links[which].name);
        // Asked for only while text remains; after the last piece it would pull the caller's next
        // item onto this line.
        if (pos < text.size()) ImGui::SameLine(0, 0);
    }
}

static void source_link(const char *label, const char *url, const LauncherTheme &t) {
    if (!url || !*url) return;
    dim(t, "Source: ");
    ImGui::SameLine(0, 0);
    // ImGui shows only the part of a label before "##", while the whole string feeds the id.
    text_link((std::string(label && *label ? label : "Project page") + "##source").c_str(), url);
}

static void set_status(LauncherModel *m, const char *text) { launcher_copy_text(m->mods_status, text); }

// A null and an empty extension both give the default. The button label and the file pattern take
// their text from here, so they agree.
static const char *package_extension(const MirelLauncherCModCallbacks *t) {
    return t->package_extension && *t->package_extension ? t->package_extension : ".psxmod";
}

static void install_button(LauncherModel *m) {
    const MirelLauncherCModCallbacks *t = m->mods;
    char label[96];
    std::snprintf(label, sizeof label, "Install %s", package_extension(t));
    if (!ImGui::Button(label)) return;
    char pattern[64];
    // The extension carries its own dot, so ".psxmod" becomes "*.psxmod".
    std::snprintf(pattern, sizeof pattern, "*%s", package_extension(t));
    const char *patterns[] = {pattern};
    const char *desc = t->package_description && *t->package_description ? t->package_description
                                                                          : "Tolvane mod package (.psxmod)";
    char path[1024];
    // When no file is picked the function ends here and the previous status text stays.
    if (!launcher_pick_file("Install Mod Package", patterns, 1, desc, path, sizeof path)) return;
    // A table without install_package is handled like a refused install and ends in the failure
    // text.
    if (t->install_package && t->install_package(t->user_data, path))
        set_status(m, "Package installed. Changes apply when you press PLAY.");
    else mods_set_failure_text(m);
}

// ---- the integer editor --------------------------------------------------------------------------------

struct IntegerEdit {
    // The number shown in the field. While the player types it may lie outside the option's range
    // or off its step; the commit corrects that.
    long long value;
    // The option text this entry belongs to: the host's text it was read from, or the text last
    // committed. When the host's text differs from it, the entry is out of date.
    std::string last_text;
};
static std::unordered_map<ImGuiID, IntegerEdit> s_integer_edits;

// The lower bound is applied last, so with lo above hi the result is lo.
static long long clamp_ll(long long v, long long lo, long long hi) {
    if (v > hi) v = hi;
    if (v < lo) v = lo;
    return v;
}

// Clamps first, then rounds down to the grid. With min 5, max 100 and step 10, 37 is 32 above min,
// the remainder 2 is taken off and 35 results; 250 is clamped to 100 and then becomes 95. The
// result stays at or above min because the remainder is at most the distance from it.
long long mod_integer_commit_value(long long value, long long min, long long max, long long step) {
    if (step <= 0) step = 1;
    value = clamp_ll(value, min, max);
    // On the step grid counted from min; the difference is taken unsigned so a
    // range wider than the type does not overflow.
    const unsigned long long off = (unsigned long long)value - (unsigned long long)min;
    return (long long)((unsigned long long)value - off % (unsigned long long)step);
}

// Draws the field from its stored entry and returns true only in the frame a value is committed,
// with its decimal text in out. In other frames out is left untouched, so the caller must fill it
// beforehand if it wants the old value.
bool draw_mod_integer_option(const MirelLauncherCModOption &o, char *out, size_t size) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(o.label);
    ImGui::SameLine(260);
    const ImGuiID id = ImGui::GetID("##integer");  // the editor's identity, under the option's id
    // strtoll sets errno on overflow but does not clear it on success, so it is zeroed before the
    // call.
    errno = 0;
    char *end = nullptr;
    long long parsed = std::strtoll(o.value, &end, 10);
    // The whole text has to be a number: an empty text, "12px" or an overflowing number falls back
    // to min.
    if (errno != 0 || end == o.value || *end != '\0') parsed = o.min;
    auto it = s_integer_edits.find(id);
    // The entry is seeded on first sight and again whenever the host's text is not the one it was
    // made from. As long as the text stays the same, a half-finished edit survives from frame to
    // frame.
    if (it == s_integer_edits.end() || it->second.last_text != o.value) {
        IntegerEdit e{clamp_ll(parsed, o.min, o.max), o.value};
        it = s_integer_edits.insert_or_assign(id, e).first;
    }
    IntegerEdit &e = it->second;
    const long long step = o.step > 0 ? o.step : 1;
    // The field and its step buttons. Typing changes the entry as it goes; it
    // is committed when the edit ends (Enter or leaving the field) or at once by
    // a step button.
    const float button = ImGui::GetFrameHeight();
    const float spacing = ImGui::GetStyle().ItemInnerSpacing.x;
    ImGui::PushID("##integer");
    // The field and the two buttons with their gaps fill 230 together, the width of the choice
    // combo. With a button of 20 and a gap of 4 the field gets 230 - 48 = 182.
    ImGui::SetNextItemWidth(std::max(1.0f, 230 - 2 * (button + spacing)));
    char text[32];
    std::snprintf(text, sizeof text, "%lld", e.value);
    if (ImGui::InputText("##integer", text, sizeof text, ImGuiInputTextFlags_CharsDecimal)) {
        errno = 0;
        char *stop = nullptr;
        const long long typed = std::strtoll(text, &stop, 10);
        // A lone "-", an empty field or an overflowing number leaves the entry as it was. The
        // range is not applied here, since clamping while typing would fight the player: with min
        // 10, the first digit of 25 would already be below it.
        if (errno == 0 && stop != text && *stop == '\0') e.value = typed;
    }
    bool commit = ImGui::IsItemDeactivatedAfterEdit();
    ImGui::SameLine(0, spacing);
    if (ImGui::Button("-", ImVec2(button, button))) {
        long long v;
        // Stepping below min, or below what the type can hold, stops at min: with min 0 and step
        // 10, 4 goes to 0 and not to -6.
        e.value = __builtin_sub_overflow(e.value, step, &v) || v < o.min ? o.min : v;
        commit = true;
    }
    ImGui::SameLine(0, spacing);
    if (ImGui::Button("+", ImVec2(button, button))) {
        long long v;
        // Overflow and passing max both stop at max; the commit below then rounds down to the
        // grid, so max itself is reached only if it lies on a step.
        e.value = __builtin_add_overflow(e.value, step, &v) || v > o.max ? o.max : v;
        commit = true;
    }
    ImGui::PopID();
    if (!commit) return false;
    e.value = mod_integer_commit_value(e.value, o.min, o.max, o.step);
    std::snprintf(out, size, "%lld", e.value);
    // If the host stores exactly this text, the entry stays valid. If it refuses or rewrites the
    // value, the next draw sees a different text and reseeds the entry from the host.
    e.last_text = out;
    return true;
}

// The next draw of each editor seeds itself from the host's text again; a typed value not yet
// committed is lost.
void mods_forget_integer_edits() { s_integer_edits.clear(); }

// ---- option rules ----------------------------------------------------------------------------------------

// One option under its id; true with new_value filled when the player changed it.
template <class ChoiceFetch>
static bool draw_option(MirelLauncherCModOption &o, std::string *heading, const char *fallback, bool read_only,
                        ChoiceFetch fetch_choice, char *new_value, size_t size, const LauncherTheme &t) {
    // The caller keeps heading across its loop, so consecutive options of one section share a
    // heading. Options are taken in the host's order, so a section that returns after another one
    // gets its heading again.
    if (*heading != o.section) {
        *heading = o.section;
        ImGui::Spacing();
        text_col(t.accent, o.section[0] ? o.section : fallback);
        ImGui::Separator();
    }
    ImGui::PushID(o.id);
    // new_value starts as the current value and therefore holds valid text even when nothing is
    // changed.
    launcher_copy_text(new_value, size, o.value);
    bool changed = false;
    ImGui::BeginDisabled(read_only);
    if (o.kind == 0) {
        // Only the exact text "true" counts as on; "True" or "1" shows an empty box.
        bool on = std::strcmp(o.value, "true") == 0;
        if (ImGui::Checkbox(o.label, &on)) {
            launcher_copy_text(new_value, size, on ? "true" : "false");
            changed = true;
        }
    } else if (o.kind == 1) {
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(o.label);
        ImGui::SameLine(260);
        ImGui::SetNextItemWidth(230);
        std::vector<MirelLauncherCModChoice> choices;
        // The choices are fetched before the combo opens, because the closed combo already needs
        // the label of the current value.
        for (int i = 0; i < o.choice_count; i++) {
            MirelLauncherCModChoice c;
            std::memset(&c, 0, sizeof c);
            // A refused choice is left out, so positions in the vector can differ from the host's
            // indices. The code below therefore passes on the choice's value, not its number.
            if (!fetch_choice(i, &c)) continue;
            terminate_record(c);
            choices.push_back(c);
        }
        // The raw value is shown when no choice matches it.
        const char *preview = o.value;
        for (const MirelLauncherCModChoice &c : choices)
            if (std::strcmp(c.value, o.value) == 0) {
                preview = c.label[0] ? c.label : c.value;
                break;
            }
        if (ImGui::BeginCombo("##choice", preview)) {
            for (size_t i = 0; i < choices.size(); i++) {
                const bool selected = std::strcmp(choices[i].value, o.value) == 0;
                // The position keeps choices with equal labels apart.
                ImGui::PushID((int)i);
                if (ImGui::Selectable(choices[i].label, selected)) {
                    launcher_copy_text(new_value, size, choices[i].value);
                    changed = true;
                }
                if (selected) ImGui::SetItemDefaultFocus();
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
    } else {
        // Kinds other than 0 and 1 are edited as integers.
        changed = draw_mod_integer_option(o, new_value, size);
    }
    ImGui::EndDisabled();
    // Without the flag, a read-only option would show no tooltip, as ImGui does not report
    // disabled items as hovered.
    if (o.tooltip[0] && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", o.tooltip);
    ImGui::PopID();
    return changed && !read_only;
}

// ---- "Enable all" and "Disable all" ---------------------------------------------------------------------

void set_all_mod_features(LauncherModel *m, bool enable) {
    // Works in two passes: it reads all the features, then switches those that differ. A failed
    // read therefore ends the operation before anything is changed, and a refused switch has the
    // records at hand to put the earlier ones back.
    const MirelLauncherCModCallbacks *t = m ? m->mods : nullptr;
    if (!t || !t->feature_count || !t->get_feature || !t->set_feature_enabled) return;
    const char *done = enable ? "All mod features enabled. Changes apply on PLAY."
                              : "All mod features disabled. Changes apply on PLAY.";
    const int count = t->feature_count(t->user_data);
    // An empty list counts as success; returning here also keeps a negative count from becoming a
    // huge vector size.
    if (count < 1) {
        set_status(m, done);
        return;
    }
    std::vector<MirelLauncherCModFeature> all((size_t)count);
    for (int i = 0; i < count; i++)
        if (!fetch_feature(t, i, &all[(size_t)i])) {
            mods_set_failure_text(m);
            return;
        }
    std::vector<size_t> changed;
    for (size_t i = 0; i < all.size(); i++) {
        const MirelLauncherCModFeature &f = all[i];
        // Features already in the wanted state are neither set nor listed in changed, so an undo
        // does not touch them.
        if ((f.enabled != 0) == enable) continue;
        if (t->set_feature_enabled(t->user_data, f.package_id, f.id, enable ? 1 : 0)) {
            changed.push_back(i);
            continue;
        }
        // The error is copied before the undo, since the setter calls that follow may replace the
        // host's last error.
        char kept[256] = {};
        if (t->last_error) launcher_copy_text(kept, t->last_error(t->user_data));
        // The records still hold the enabled flags read at the start. Enabling A (off), B (on) and
        // C (off) sets A, skips B, and if C is refused sets A back to 0. The latest change is
        // undone first.
        for (auto k = changed.rbegin(); k != changed.rend(); ++k)
            t->set_feature_enabled(t->user_data, all[*k].package_id, all[*k].id, all[*k].enabled ? 1 : 0);
        if (kept[0]) set_status(m, kept);
        else mods_set_failure_text(m);
        return;
    }
    set_status(m, done);
}

// ---- the features view ------------------------------------------------------------------------------------

static void status_line(LauncherModel *m, const LauncherTheme &t) {
    if (!m->mods_status[0]) return;
    wrapped_col(t.warning, m->mods_status);
}

static void feature_detail(LauncherModel *m, const LauncherTheme &t, int count) {
    const MirelLauncherCModCallbacks *tb = m->mods;
    MirelLauncherCModFeature f;
    // The record is fetched again instead of being taken from the list, so a checkbox clicked
    // earlier in this frame is already reflected. The selection is a host index, so a feature
    // hidden by the search still shows its details.
    if (count < 1 || !fetch_feature(tb, m->mods_selected_feature, &f)) {
        dim(t, "Install or select a feature to configure it.");
        return;
    }
    text_col(t.highlight, f.title);
    if (f.group[0]) {
        ImGui::SameLine();
        dim(t, f.group);
    }
    char text[320];
    // The space before the version is printed only with a version, which avoids a trailing blank.
    std::snprintf(text, sizeof text, "From %s%s%s", f.package_name[0] ? f.package_name : f.package_id,
                  f.package_version[0] ? " " : "", f.package_version);
    dim(t, text);
    draw_linkified_mod_author(f.authors, f.author_links, f.author_link_count, t);
    source_link(f.source_label, f.source_url, t);
    if (f.description[0]) ImGui::TextWrapped("%s", f.description);
    ImGui::Spacing();
    if (f.has_camera_controls) {
        ImGui::Separator();
        ImGui::Spacing();
        text_col(t.accent, "3D camera controls");
        ImGui::TextWrapped("%s", f.enabled ? "This mod adds live camera input. Review the current right-stick and "
                                             "keyboard bindings before playing."
                                           : "Enable this feature to expose its camera bindings on the Controller "
                                             "page.");
        // The enabled flag is tested first, so the button is not even drawn for a disabled
        // feature.
        if (f.enabled && ImGui::Button("Review Camera Bindings")) launcher_model_open_config(m, 0);
        ImGui::Spacing();
    }
    if (f.status[0]) {
        ImGui::Spacing();
        if (f.status_is_warning) wrapped_col(t.warning, f.status);
        else wrapped_col(t.text_dim, f.status);
    }
    // Both issue functions are needed; with either one absent the count is 0 and the section is
    // left out.
    const int issues = tb->issue_count && tb->get_issue ? tb->issue_count(tb->user_data, f.package_id, &f) : 0;
    if (issues > 0) {
        ImGui::Spacing();
        text_col(t.accent, "Validation");
        ImGui::Separator();
        for (int i = 0; i < issues; i++) {
            MirelLauncherCModIssue is;
            std::memset(&is, 0, sizeof is);
            if (!tb->get_issue(tb->user_data, f.package_id, &f, (unsigned)i, &is)) continue;
            terminate_record(is);
            wrapped_col(is.severity == 2 ? t.warning : t.text_dim, is.message);
            if (is.resource[0]) {
                std::snprintf(text, sizeof text, "Resource: %s", is.resource);
                dim(t, text);
            }
            if (is.other_feature[0]) {
                // The separator appears only with a package name: "pack / feature", or just
                // "feature".
                std::snprintf(text, sizeof text, "Also involved: %s%s%s", is.other_package,
                              is.other_package[0] ? " / " : "", is.other_feature);
                dim(t, text);
            }
        }
    }
    if (f.option_count > 0) {
        ImGui::Spacing();
        ImGui::Separator();
        std::string heading;
        // The host is handed the same feature record for the option, its choices and its new
        // value. heading lives outside the loop so that draw_option can compare sections between
        // options.
        for (int i = 0; i < f.option_count; i++) {
            MirelLauncherCModOption o;
            std::memset(&o, 0, sizeof o);
            if (!tb->get_feature_option(tb->user_data, f.package_id, &f, (unsigned)i, &o)) continue;
            terminate_record(o);
            // Without get_feature_choice each choice is refused, which leaves an empty list with
            // the raw value as its preview.
            auto choice = [&](int k, MirelLauncherCModChoice *c) {
                return tb->get_feature_choice &&
                       tb->get_feature_choice(tb->user_data, f.package_id, &f, &o, (unsigned)k, c) != 0;
            };
            char value[256];
            // The setter runs only after draw_option reports a change. The host keeps the value;
            // the next frame fetches the option again and shows what was stored.
            if (draw_option(o, &heading, "Configuration", o.read_only != 0, choice, value, sizeof value, t) &&
                !tb->set_feature_option(tb->user_data, f.package_id, &f, &o, value))
                mods_set_failure_text(m);
        }
    }
}

void draw_mod_features(LauncherModel *m, const LauncherTheme &t) {
    if (!m || !mods_feature_ops(m->mods)) return;
    const MirelLauncherCModCallbacks *tb = m->mods;
    install_button(m);
    ImGui::SameLine();
    // Acts on all features, including those the search hides. It runs before the list is fetched
    // below, so the rows show the new states in the same frame.
    if (ImGui::Button("Enable all")) set_all_mod_features(m, true);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Enable every installed mod feature");
    ImGui::SameLine();
    if (ImGui::Button("Disable all")) set_all_mod_features(m, false);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Disable every installed mod feature");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(300);
    ImGui::InputTextWithHint("##mod_search", "Search features, groups, packages...", m->mods_search,
                             sizeof m->mods_search);
    status_line(m, t);
    ImGui::Spacing();

    const int count = tb->feature_count(tb->user_data);
    std::vector<ModFeatureListItem> items;
    if (count < 1) {
        m->mods_selected_feature = 0;
    } else {
        // Pulls the selection back when the list has shrunk: with index 4 selected and three
        // features left, it becomes 2.
        if (m->mods_selected_feature >= count) m->mods_selected_feature = count - 1;
        for (int i = 0; i < count; i++) {
            ModFeatureListItem item;
            // Filtering and sorting change a row's position, so the host's index is kept for the
            // selection.
            item.index = i;
            if (fetch_feature(tb, i, &item.feature) && feature_matches(m->mods_search, item.feature))
                items.push_back(item);
        }
        std::stable_sort(items.begin(), items.end(), mod_feature_less);
    }

    ImGui::BeginChild("##mod_feature_list", ImVec2(330, 0), true);
    // Holds whether the current group's header is open; it is set at the group's first row and
    // applies to the rows after it.
    bool open = true;
    for (size_t k = 0; k < items.size(); k++) {
        const MirelLauncherCModFeature &f = items[k].feature;
        if (k == 0 || std::strcmp(f.group, items[k - 1].feature.group) != 0) {
            // During a search the headers are forced open each frame, so a match cannot stay
            // hidden in a group the player collapsed.
            if (m->mods_search[0]) ImGui::SetNextItemOpen(true, ImGuiCond_Always);
            // The different suffixes keep a group actually named "General" from sharing an id with
            // the header for features without a group.
            const std::string label = f.group[0] ? std::string(f.group) + "##group" : "General##general";
            open = ImGui::CollapsingHeader(label.c_str(), ImGuiTreeNodeFlags_DefaultOpen);
        }
        if (!open) continue;
        // Two packages may use the same feature id, so both ids are needed to tell the rows'
        // widgets apart.
        ImGui::PushID(f.package_id);
        ImGui::PushID(f.id);
        bool on = f.enabled != 0;
        if (ImGui::Checkbox("##enabled", &on) &&
            !tb->set_feature_enabled(tb->user_data, f.package_id, f.id, on ? 1 : 0))
            mods_set_failure_text(m);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s %s", f.enabled ? "Disable" : "Enable", f.title);
        ImGui::SameLine();
        if (f.status_is_warning) {
            text_col(t.warning, "!");
            if (f.status[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", f.status);
            ImGui::SameLine();
        }
        char row[400];
        std::snprintf(row, sizeof row, "%s\n%s%s%s", f.title, f.package_name[0] ? f.package_name : f.package_id,
                      f.package_version[0] ? "  " : "", f.package_version);
        if (ImGui::Selectable(row, items[k].index == m->mods_selected_feature, 0, ImVec2(0, 44)))
            m->mods_selected_feature = items[k].index;
        ImGui::PopID();
        ImGui::PopID();
    }
    // A count above 0 means features exist but none is listed, so the two cases get different
    // words.
    if (items.empty()) dim(t, count > 0 ? "No matching features." : "No mod features installed.");
    ImGui::EndChild();
    ImGui::SameLine();
    ImGui::BeginChild("##mod_feature_detail", ImVec2(0, 0), true);
    feature_detail(m, t, count);
    ImGui::EndChild();
}

// ---- the packages view ------------------------------------------------------------------------------------

static void package_detail(LauncherModel *m, const LauncherTheme &t) {
    const MirelLauncherCModCallbacks *tb = m->mods;
    const bool features = mods_feature_ops(tb);
    MirelLauncherCModPackage p;
    // A negative selection or a refusal from get_package ends in the hint, which also serves an
    // empty list.
    if (!fetch_package(tb, m->mods_selected_package, &p)) {
        dim(t, "Install or select a package to configure it.");
        return;
    }
    text_col(t.highlight, p.name);
    ImGui::SameLine();
    dim(t, p.version);
    draw_linkified_mod_author(p.authors, p.author_links, p.author_link_count, t);
    if (p.description[0]) ImGui::TextWrapped("%s", p.description);
    source_link(p.source_label, p.source_url, t);
    char text[320];
    if (p.license[0]) {
        std::snprintf(text, sizeof text, "License: %s", p.license);
        dim(t, text);
    }
    ImGui::Spacing();
    // When the table has feature functions, switching and options belong to the features view, and
    // this panel keeps only information, versions and removal.
    if (!features) {
        bool on = p.enabled != 0;
        // An absent setter is treated like one that refuses, so the click leaves a message and is
        // not silently lost.
        if (ImGui::Checkbox("Enabled", &on) &&
            !(tb->set_package_enabled && tb->set_package_enabled(tb->user_data, &p, on ? 1 : 0)))
            mods_set_failure_text(m);
    }
    // The three version functions are used together; if one is absent the count is 0 and no combo
    // is drawn.
    const int versions = tb->version_count && tb->get_version && tb->select_version
                             ? tb->version_count(tb->user_data, &p)
                             : 0;
    // A single version leaves nothing to choose.
    if (versions > 1) {
        ImGui::SameLine();
        ImGui::SetNextItemWidth(170);
        if (ImGui::BeginCombo("##mod_version", p.version)) {
            for (int i = 0; i < versions; i++) {
                MirelLauncherCModVersion v;
                std::memset(&v, 0, sizeof v);
                if (!tb->get_version(tb->user_data, &p, (unsigned)i, &v)) continue;
                terminate_record(v);
                ImGui::PushID(i);
                if (ImGui::Selectable(v.version, v.current != 0) && !tb->select_version(tb->user_data, &p, &v))
                    mods_set_failure_text(m);
                if (v.current) ImGui::SetItemDefaultFocus();
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Select an installed version (rollback)");
    }
    if (p.removable) {
        ImGui::SameLine();
        // OpenPopup and BeginPopupModal must use the same string at the same id level, or the
        // dialog does not open.
        if (ImGui::Button("Remove")) ImGui::OpenPopup("Remove mod package?");
        if (ImGui::BeginPopupModal("Remove mod package?", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
            std::snprintf(text, sizeof text, "Remove %s %s from this installation?", p.name, p.version);
            ImGui::TextUnformatted(text);
            if (ImGui::Button("Cancel", ImVec2(110, 0))) ImGui::CloseCurrentPopup();
            ImGui::SameLine();
            if (ImGui::Button("Remove", ImVec2(110, 0))) {
                if (tb->remove_package && tb->remove_package(tb->user_data, &p, p.version)) {
                    // The selection moves to the row above, so removing index 3 selects 2; index 0
                    // stays and then points at whatever package follows.
                    if (m->mods_selected_package > 0) m->mods_selected_package--;
                } else {
                    mods_set_failure_text(m);
                }
                ImGui::CloseCurrentPopup();
            }
            ImGui::EndPopup();
        }
    }
    ImGui::Separator();
    if (features) return;
    std::string heading;
    for (int i = 0; i < p.option_count && tb->get_package_option; i++) {
        MirelLauncherCModOption o;
        std::memset(&o, 0, sizeof o);
        if (!tb->get_package_option(tb->user_data, &p, (unsigned)i, &o)) continue;
        terminate_record(o);
        // The copy borrows the package search for one option: label stands in for the name,
        // tooltip and section for the description. The id and authors remain the package's own, so
        // a query matching those keeps all its options visible.
        MirelLauncherCModPackage copy = p;
        launcher_copy_text(copy.name, o.label);
        launcher_copy_text(copy.description, (std::string(o.tooltip) + " " + o.section).c_str());
        if (!mod_text_matches(m->mods_search, copy)) continue;
        auto choice = [&](int k, MirelLauncherCModChoice *c) {
            // The host gets the real record p here, not the copy altered for the search.
            return tb->get_package_choice && tb->get_package_choice(tb->user_data, &p, &o, (unsigned)k, c) != 0;
        };
        char value[256];
        if (draw_option(o, &heading, "General", false, choice, value, sizeof value, t) &&
            !(tb->set_package_option && tb->set_package_option(tb->user_data, &p, &o, value)))
            mods_set_failure_text(m);
    }
}

void draw_mod_packages(LauncherModel *m, const LauncherTheme &t) {
    // These two functions are the minimum for this view; the other calls in it are tested where
    // they are made.
    if (!m || !m->mods || !m->mods->package_count || !m->mods->get_package) return;
    const MirelLauncherCModCallbacks *tb = m->mods;
    const bool features = mods_feature_ops(tb);
    install_button(m);
    ImGui::SameLine();
    ImGui::SetNextItemWidth(300);
    ImGui::InputTextWithHint("##mod_search", "Search mods and options...", m->mods_search, sizeof m->mods_search);
    if (m->mods_status[0]) {
        ImGui::SameLine();
        text_col(t.warning, m->mods_status);
    }
    ImGui::Spacing();

    ImGui::BeginChild("##mod_list", ImVec2(300, 0), true);
    const int count = tb->package_count(tb->user_data);
    int rows = 0;
    for (int i = 0; i < count; i++) {
        MirelLauncherCModPackage p;
        // A package the host refuses and one the search rejects are both passed over without
        // counting as a row.
        if (!fetch_package(tb, i, &p) || !mod_text_matches(m->mods_search, p)) continue;
        rows++;
        ImGui::PushID(i);
        char row[196];
        if (features) std::snprintf(row, sizeof row, "%s\n%s", p.name, p.version);
        else std::snprintf(row, sizeof row, "%s\n%s  %s", p.name, p.version, p.enabled ? "[enabled]" : "[disabled]");
        // The rows keep the host's order, so the loop index serves directly as the selection.
        if (ImGui::Selectable(row, i == m->mods_selected_package, 0, ImVec2(0, 52))) m->mods_selected_package = i;
        if (p.has_error) wrapped_col(t.warning, p.error);
        ImGui::PopID();
    }
    if (rows == 0) dim(t, "No matching packages.");
    ImGui::EndChild();
    ImGui::SameLine();
    ImGui::BeginChild("##mod_detail", ImVec2(0, 0), true);
    package_detail(m, t);
    ImGui::EndChild();
}

// Must follow the failed call directly, because it asks the host for its last error. A null or
// empty answer gives the general sentence, so a failure always leaves some text.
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
        // The host can refuse the launch. The result is set only after it agrees, so a refusal
        // leaves the result as it was and shows the reason in the status line.
        if (t->prepare_launch(t->user_data, launcher_model_rom_path(m)))
            m->result = LAUNCHER_MODEL_LAUNCH;
        else
            mods_set_failure_text(m);
        return;
    }
    // Without prepare_launch there is nothing to ask, and the launch is requested at once.
    m->result = LAUNCHER_MODEL_LAUNCH;
}
