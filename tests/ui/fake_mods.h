// A host's mod layer for the launcher's tests: packages, features, options and
// issues held in vectors, answers the test sets, every call recorded as a line
// ("set_feature_enabled:pkg:feat:1", "install:<path>", ...).
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_mod_capi.h"

// Fills a C callback table with lambdas that turn user_data back into this object through self()
// and work on its vectors. A test fills the vectors, hands the table to the launcher and
// afterwards looks at calls. Counts and getters leave no line there; changes do, and their line is
// written before success or failure is decided, so refused attempts show up too. Removing a
// package and switching a feature also alter the vectors, while the other changes are just logged.
// The table holds this object's address, so the object must outlive every use of it.
struct FakeMods {
    std::vector<MirelLauncherCModPackage> packages;
    std::vector<MirelLauncherCModFeature> features;
    std::vector<MirelLauncherCModOption> options;  // of every package and feature alike
    // Offered for whichever option is asked about, since the getters ignore the package, feature
    // and option they are given.
    std::vector<MirelLauncherCModChoice> choices;
    std::vector<MirelLauncherCModIssue> issues;
    std::vector<MirelLauncherCModVersion> versions;
    // Set by the test alone: a failing call does not fill it. The launcher gets a pointer into
    // this string, valid until the string changes.
    std::string error;
    // With 1, the first call succeeds, the second answers 0 and the third succeeds again. The
    // default -1 matches no call, as counting starts at 0.
    int fail_set_at = -1;       // the n-th set_feature_enabled call (from 0) fails
    // feature_count still includes this feature, so the launcher meets a gap: with three features
    // and 1 here, the count is 3 but index 1 cannot be read.
    int fail_get_feature = -1;  // that index answers 0
    bool fail_all = false;      // every change answers 0
    std::vector<std::string> calls;
    // Counts attempts, failed ones included, which is what fail_set_at is compared with.
    int set_calls = 0;

    MirelLauncherCModCallbacks table;

    // with_features: the five feature operations are offered.
    explicit FakeMods(bool with_features = true) {
        // Slots that are not assigned below stay null, which is how an operation is shown as not
        // offered.
        std::memset(&table, 0, sizeof table);
        table.user_data = this;
        // Lambdas without captures convert to plain C function pointers. They cannot hold this, so
        // the object has to come in through u.
        table.package_count = [](void *u) { return (int)self(u)->packages.size(); };
        table.get_package = [](void *u, unsigned i, MirelLauncherCModPackage *out) {
            // An index equal to the size is already out of range, so an empty list answers 0 for
            // index 0. The caller's struct is left untouched in that case.
            if (i >= self(u)->packages.size()) return 0;
            *out = self(u)->packages[i];
            return 1;
        };
        table.get_package_option = [](void *u, const MirelLauncherCModPackage *, unsigned i,
                                      MirelLauncherCModOption *out) {
            if (i >= self(u)->options.size()) return 0;
            *out = self(u)->options[i];
            return 1;
        };
        table.get_package_choice = [](void *u, const MirelLauncherCModPackage *, const MirelLauncherCModOption *,
                                      unsigned i, MirelLauncherCModChoice *out) {
            if (i >= self(u)->choices.size()) return 0;
            *out = self(u)->choices[i];
            return 1;
        };
        table.version_count = [](void *u, const MirelLauncherCModPackage *) { return (int)self(u)->versions.size(); };
        table.get_version = [](void *u, const MirelLauncherCModPackage *, unsigned i, MirelLauncherCModVersion *out) {
            if (i >= self(u)->versions.size()) return 0;
            *out = self(u)->versions[i];
            return 1;
        };
        table.install_package = [](void *u, const char *path) {
            return self(u)->answer(std::string("install:") + path);
        };
        table.remove_package = [](void *u, const MirelLauncherCModPackage *p, const char *version) {
            FakeMods *f = self(u);
            // The version goes into the log line but plays no part in the search below, which
            // matches on the id.
            const int ok = f->answer(std::string("remove:") + p->id + ":" + version);
            // A refused removal leaves the list whole. An id that is not in the list still answers
            // 1, because the result comes from answer() and not from the search.
            if (ok)
                for (size_t i = 0; i < f->packages.size(); i++)
                    if (std::strcmp(f->packages[i].id, p->id) == 0) {
                        f->packages.erase(f->packages.begin() + (long)i);
                        // Erasing shifts the later packages down by one, so the loop stops here; a
                        // second package with the same id would stay.
                        break;
                    }
            return ok;
        };
        // The package's own enabled field is not changed, so reading the package again gives the
        // value the test put there.
        table.set_package_enabled = [](void *u, const MirelLauncherCModPackage *p, int on) {
            return self(u)->answer(std::string("set_package_enabled:") + p->id + ":" + std::to_string(on));
        };
        table.select_version = [](void *u, const MirelLauncherCModPackage *p, const MirelLauncherCModVersion *v) {
            return self(u)->answer(std::string("select_version:") + p->id + ":" + v->version);
        };
        table.set_package_option = [](void *u, const MirelLauncherCModPackage *p, const MirelLauncherCModOption *o,
                                      const char *value) {
            return self(u)->answer(std::string("set_package_option:") + p->id + ":" + o->id + ":" + value);
        };
        table.last_error = [](void *u) { return self(u)->error.c_str(); };
        // Leaves the feature slots null from the memset, giving a host that manages packages but
        // no features.
        if (!with_features) return;
        table.feature_count = [](void *u) { return (int)self(u)->features.size(); };
        table.get_feature = [](void *u, unsigned i, MirelLauncherCModFeature *out) {
            FakeMods *f = self(u);
            if (i >= f->features.size() || (int)i == f->fail_get_feature) return 0;
            *out = f->features[i];
            return 1;
        };
        table.get_feature_option = [](void *u, const char *, const MirelLauncherCModFeature *feature, unsigned i,
                                      MirelLauncherCModOption *out) {
            // Both limits apply: with four options and an option_count of 2, index 2 answers 0. A
            // feature made by feature() has an option_count of 0, so a test must raise it before
            // any option can be read.
            if (i >= self(u)->options.size() || (int)i >= feature->option_count) return 0;
            *out = self(u)->options[i];
            return 1;
        };
        table.get_feature_choice = [](void *u, const char *, const MirelLauncherCModFeature *,
                                      const MirelLauncherCModOption *, unsigned i, MirelLauncherCModChoice *out) {
            if (i >= self(u)->choices.size()) return 0;
            *out = self(u)->choices[i];
            return 1;
        };
        table.set_feature_enabled = [](void *u, const char *pkg, const char *id, int on) {
            FakeMods *f = self(u);
            // The number is taken before the failure check, so a refused call uses one up and
            // later calls keep their place in the count.
            const int n = f->set_calls++;
            f->calls.push_back(std::string("set_feature_enabled:") + pkg + ":" + id + ":" + std::to_string(on));
            if (n == f->fail_set_at || f->fail_all) return 0;
            // The package and the feature id must both match, so a feature of the same id in
            // another package keeps its state. The next get_feature then shows the new value, and
            // a pair that matches nothing still answers 1.
            for (MirelLauncherCModFeature &x : f->features)
                if (std::strcmp(x.package_id, pkg) == 0 && std::strcmp(x.id, id) == 0) x.enabled = on;
            return 1;
        };
        table.set_feature_option = [](void *u, const char *pkg, const MirelLauncherCModFeature *feat,
                                      const MirelLauncherCModOption *o, const char *value) {
            return self(u)->answer(std::string("set_feature_option:") + pkg + ":" + feat->id + ":" + o->id + ":" +
                                   value);
        };
        table.issue_count = [](void *u, const char *, const MirelLauncherCModFeature *) {
            return (int)self(u)->issues.size();
        };
        table.get_issue = [](void *u, const char *, const MirelLauncherCModFeature *, unsigned i,
                             MirelLauncherCModIssue *out) {
            if (i >= self(u)->issues.size()) return 0;
            *out = self(u)->issues[i];
            return 1;
        };
    }
    // A copy's table would still carry the first object's address in user_data, so calls made
    // through the copy would change and log on the original.
    FakeMods(const FakeMods &) = delete;
    FakeMods &operator=(const FakeMods &) = delete;

    static MirelLauncherCModFeature feature(const char *pkg, const char *id, const char *title, const char *group,
                                            bool enabled) {
        // Fields not set below start at zero. snprintf cuts a text that is too long for its array
        // and still terminates it.
        MirelLauncherCModFeature f{};
        std::snprintf(f.package_id, sizeof f.package_id, "%s", pkg);
        // The name is derived from the id: "core" becomes "core pack".
        std::snprintf(f.package_name, sizeof f.package_name, "%s pack", pkg);
        std::snprintf(f.id, sizeof f.id, "%s", id);
        std::snprintf(f.title, sizeof f.title, "%s", title);
        std::snprintf(f.group, sizeof f.group, "%s", group);
        f.enabled = enabled ? 1 : 0;
        return f;
    }
    static MirelLauncherCModPackage package(const char *id, const char *name, const char *version, bool enabled) {
        MirelLauncherCModPackage p{};
        std::snprintf(p.id, sizeof p.id, "%s", id);
        std::snprintf(p.name, sizeof p.name, "%s", name);
        std::snprintf(p.version, sizeof p.version, "%s", version);
        p.enabled = enabled ? 1 : 0;
        p.removable = 1;
        return p;
    }
    static MirelLauncherCModOption option(const char *id, const char *label, int kind, const char *value,
                                          const char *section = "") {
        MirelLauncherCModOption o{};
        std::snprintf(o.id, sizeof o.id, "%s", id);
        std::snprintf(o.label, sizeof o.label, "%s", label);
        std::snprintf(o.value, sizeof o.value, "%s", value);
        std::snprintf(o.section, sizeof o.section, "%s", section);
        o.kind = kind;
        return o;
    }
    bool called(const std::string &prefix) const {
        // Searching backwards from position 0 can match just at the start, which makes this a
        // prefix test. "remove:a" also matches "remove:ab:1.0"; ending the prefix with the colon,
        // "remove:a:", avoids that.
        for (const std::string &c : calls)
            if (c.rfind(prefix, 0) == 0) return true;
        return false;
    }

private:
    static FakeMods *self(void *u) { return static_cast<FakeMods *>(u); }
    // Common path for changes that succeed unless fail_all is set. It touches no vector, so a
    // caller that wants a visible effect has to apply it after seeing 1.
    int answer(const std::string &call) {
        calls.push_back(call);
        return fail_all ? 0 : 1;
    }
};
