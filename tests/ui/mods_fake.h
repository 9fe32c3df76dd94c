// A mod provider table over plain vectors, recording every change it is
// asked for. Each table passes its FakeMods as user data, so cases (and the
// benchmark) may hold several at once.
#pragma once

#include "mods/launcher_mods.h"

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

namespace mods_fake {

// Couples one option record with the package and feature it belongs to. `choices` is the list that
// `choice_get` and `feature_choice_get` index into, so a choice option needs both
// `record.choice_count` and this vector filled.
struct Option {
    std::string package, feature; // feature "" for a package option
    SelkaLauncherCModOption record;
    std::vector<SelkaLauncherCModChoice> choices;
};

// The callback table reads everything from these vectors through `self(user_data)`. The table
// records each mutating call in `calls` as a space-joined string such as "feature_enable p a 1",
// so cases compare the whole history in order.
struct FakeMods {
    std::vector<SelkaLauncherCModPackage> packages;
    std::vector<SelkaLauncherCModFeature> features;
    std::vector<Option> options;
    // The resource callbacks ignore their package and feature arguments, so every feature reports
    // this same list.
    std::vector<SelkaLauncherCModResource> resources; // of every feature
    // Filled in call order and never cleared by the callbacks; cases clear it or build a new fake
    // to start over.
    std::vector<std::string> calls;
    // Returned by `last_error`. `feature_enable` overwrites it on every call: `fail_error` when it
    // fails, "" when it succeeds.
    std::string error;
    // Returned by `install` whatever path it gets; `packages` is not changed by an install.
    int install_result = 1;
    // The n-th feature_enable call (1-based) fails with `fail_error`; 0 never.
    int fail_enable_call = 0;
    std::string fail_error;
    // Counts every `feature_enable` call, failing ones included. Only a new `FakeMods` resets it.
    // With `fail_enable_call = 3`, the third call since construction fails and later calls succeed
    // again.
    int enable_calls = 0;
    // Value-initialised, so any slot the constructor does not assign stays null, such as the
    // version slots, `select` and the install extension. Cases copy `*provider()` and set those
    // slots on the copy.
    SelkaLauncherCModCallbacks table{};

    FakeMods();
    // The table, pointing at this object (a copied or reassigned fake keeps
    // the other's pointer until asked).
    SelkaLauncherCModCallbacks* provider() {
        table.user_data = this;
        // The pointer is into this object, so it is usable only while the fake lives and is not
        // moved or reassigned.
        return &table;
    }
    // The returned reference points into `features`, so it is good only until the next
    // `add_feature` may reallocate the vector; cases use it at once.
    SelkaLauncherCModFeature& add_feature(const char* package, const char* id, const char* name,
                                          const char* group = "");
    SelkaLauncherCModPackage& add_package(const char* id, const char* name, const char* version = "1.0");
    // A feature option counts toward its feature's `option_count` only if that feature was added
    // first; a package option counts toward its package's `option_count` only if that package was
    // added first.
    SelkaLauncherCModOption& add_option(const char* package, const char* feature, const char* id, int type,
                                        const char* value);
    SelkaLauncherCModFeature* feature(const char* package, const char* id);
    Option* option(const char* package, const char* feature, const char* id);
};

// `snprintf` truncates to N-1 characters and always writes the terminator, so over-long text is
// cut rather than overrunning a fixed record field.
template <size_t N> void put(char (&field)[N], const std::string& text) {
    snprintf(field, N, "%s", text.c_str());
}

// Only valid for a `user_data` that points at a live `FakeMods`, which `provider()` and the
// constructor set.
inline FakeMods* self(void* user) {
    return static_cast<FakeMods*>(user);
}

// Every lambda captures nothing, so each converts to the plain C function pointer the table slot
// holds. All state is reached through the `user_data` argument instead.
inline FakeMods::FakeMods() {
    table.user_data = this;
    table.package_count = [](void* u) { return int(self(u)->packages.size()); };
    // Out-of-range indexes, negative ones included, return 0 and leave `*out` untouched; in range,
    // the record is copied out by value.
    table.package_get = [](void* u, int i, SelkaLauncherCModPackage* out) {
        if (i < 0 || size_t(i) >= self(u)->packages.size())
            return 0;
        *out = self(u)->packages[size_t(i)];
        return 1;
    };
    // Counts only package-level options (empty feature) of that package, in insertion order. `n++
    // == i` compares before incrementing. Example: options p/"" a, p/f x, p/"" b with i = 1 skip x
    // and return b.
    table.option_get = [](void* u, const char* package, int i, SelkaLauncherCModOption* out) {
        int n = 0;
        for (const Option& o : self(u)->options)
            if (o.package == package && o.feature.empty() && n++ == i) {
                *out = o.record;
                return 1;
            }
        return 0;
    };
    // Looks the option up among package-level options only, then bounds-checks the choice index
    // like the other getters.
    table.choice_get = [](void* u, const char* package, const char* option, int i, SelkaLauncherCModChoice* out) {
        Option* o = self(u)->option(package, "", option);
        if (!o || i < 0 || size_t(i) >= o->choices.size())
            return 0;
        *out = o->choices[size_t(i)];
        return 1;
    };
    table.install = [](void* u, const char* path) {
        self(u)->calls.push_back(std::string("install ") + path);
        return self(u)->install_result;
    };
    // Logs the version it was given, but matches by id only: it erases the first package with that
    // id and returns 0 when none matches.
    table.remove = [](void* u, const char* package, const char* version) {
        self(u)->calls.push_back(std::string("remove ") + package + " " + version);
        auto& list = self(u)->packages;
        for (size_t i = 0; i < list.size(); i++)
            if (strcmp(list[i].id, package) == 0) {
                // `erase` needs an iterator offset, so the `size_t` index is converted to a signed
                // count.
                list.erase(list.begin() + long(i));
                return 1;
            }
        return 0;
    };
    // Only logs; no package record's state changes.
    table.enable = [](void* u, const char* package, int enabled) {
        self(u)->calls.push_back(std::string("enable ") + package + " " + std::to_string(enabled));
        return 1;
    };
    // Writes the value into the matching package option so the next `option_get` shows it. An
    // unknown option id is still logged and reported as success.
    table.package_set_option = [](void* u, const char* package, const char* option, const char* value) {
        self(u)->calls.push_back(std::string("set_option ") + package + " " + option + " " + value);
        if (Option* o = self(u)->option(package, "", option))
            put(o->record.value, value);
        return 1;
    };
    // The pointer lives in `error`, so it changes when `feature_enable` or a case reassigns the
    // string.
    table.last_error = [](void* u) { return self(u)->error.c_str(); };
    table.feature_count = [](void* u) { return int(self(u)->features.size()); };
    table.feature_get = [](void* u, int i, SelkaLauncherCModFeature* out) {
        if (i < 0 || size_t(i) >= self(u)->features.size())
            return 0;
        *out = self(u)->features[size_t(i)];
        return 1;
    };
    // Same counting as `option_get`, but restricted to options of this exact feature.
    table.feature_option_get = [](void* u, const char* package, const char* feature, int i,
                                  SelkaLauncherCModOption* out) {
        int n = 0;
        for (const Option& o : self(u)->options)
            if (o.package == package && o.feature == feature && n++ == i) {
                *out = o.record;
                return 1;
            }
        return 0;
    };
    table.feature_choice_get = [](void* u, const char* package, const char* feature, const char* option, int i,
                                  SelkaLauncherCModChoice* out) {
        Option* o = self(u)->option(package, feature, option);
        if (!o || i < 0 || size_t(i) >= o->choices.size())
            return 0;
        *out = o->choices[size_t(i)];
        return 1;
    };
    // The call is logged before the counter is checked, so a failing call still shows up in
    // `calls`. On failure the feature's `enabled` flag is left as it was.
    table.feature_enable = [](void* u, const char* package, const char* feature, int enabled) {
        FakeMods* f = self(u);
        f->calls.push_back(std::string("feature_enable ") + package + " " + feature + " " + std::to_string(enabled));
        // The counter is incremented before the comparison, so the first call compares 1. With
        // `fail_enable_call` at 0 no call ever matches.
        if (++f->enable_calls == f->fail_enable_call) {
            f->error = f->fail_error;
            return 0;
        }
        // A successful call clears the text, so a later success replaces an earlier failure's
        // message.
        f->error = "";
        if (SelkaLauncherCModFeature* record = f->feature(package, feature))
            record->enabled = enabled;
        return 1;
    };
    table.feature_set_option = [](void* u, const char* package, const char* feature, const char* option,
                                  const char* value) {
        self(u)->calls.push_back(std::string("feature_set_option ") + package + " " + feature + " " + option + " " +
                                 value);
        // An unknown option still returns 1; only a match has its stored value replaced.
        if (Option* o = self(u)->option(package, feature, option))
            put(o->record.value, value);
        return 1;
    };
    table.feature_resource_count = [](void* u, const char*, const char*) {
        return int(self(u)->resources.size());
    };
    table.feature_resource_get = [](void* u, const char*, const char*, int i, SelkaLauncherCModResource* out) {
        if (i < 0 || size_t(i) >= self(u)->resources.size())
            return 0;
        *out = self(u)->resources[size_t(i)];
        return 1;
    };
    // Only logs; the resource records themselves keep their old contents.
    table.feature_resource_set_path = [](void* u, const char* package, const char* feature, const char* resource,
                                         const char* path) {
        self(u)->calls.push_back(std::string("resource ") + package + " " + feature + " " + resource + " " + path);
        return 1;
    };
}

// The record is value-initialised by `emplace_back`, so flags such as `enabled` and `hidden` start
// at 0. `package_name` is derived as "<package> pack", e.g. "q pack", which appears as the second
// line of a feature row.
inline SelkaLauncherCModFeature& FakeMods::add_feature(const char* package, const char* id, const char* name,
                                                       const char* group) {
    features.emplace_back();
    SelkaLauncherCModFeature& f = features.back();
    put(f.package_id, package);
    put(f.package_name, std::string(package) + " pack");
    put(f.id, id);
    put(f.name, name);
    put(f.group, group);
    return f;
}

// `removable` is set so the package view offers Remove; `enabled` stays 0.
inline SelkaLauncherCModPackage& FakeMods::add_package(const char* id, const char* name, const char* version) {
    packages.emplace_back();
    SelkaLauncherCModPackage& p = packages.back();
    put(p.id, id);
    put(p.name, name);
    put(p.version, version);
    p.removable = 1;
    return p;
}

inline SelkaLauncherCModOption& FakeMods::add_option(const char* package, const char* feature, const char* id,
                                                     int type, const char* value) {
    // The package and feature pointers become owned strings here, and the record starts
    // value-initialised with min, max and the counts at 0.
    options.push_back(Option{package, feature, {}, {}});
    SelkaLauncherCModOption& o = options.back().record;
    put(o.id, id);
    put(o.label, std::string(id) + " label");
    put(o.value, value);
    o.type = type;
    // A default step of 1 means the integer editor moves by one unless a case sets another step.
    o.step = 1;
    if (SelkaLauncherCModFeature* f = this->feature(package, feature))
        f->option_count++;
    // The loop does not stop at the first match, so every package sharing that id gets the count
    // for a package option.
    for (SelkaLauncherCModPackage& p : packages)
        if (feature[0] == '\0' && strcmp(p.id, package) == 0)
            p.option_count++;
    return o;
}

// The first match wins, so of two features with equal package and id, only the earlier one is
// found or changed.
inline SelkaLauncherCModFeature* FakeMods::feature(const char* package, const char* id) {
    for (SelkaLauncherCModFeature& f : features)
        if (strcmp(f.package_id, package) == 0 && strcmp(f.id, id) == 0)
            return &f;
    return nullptr;
}

// `package` and `feature` compare as `std::string` against C strings; only `id` needs `strcmp`,
// because it lives in a fixed record field.
inline Option* FakeMods::option(const char* package, const char* feature, const char* id) {
    for (Option& o : options)
        if (o.package == package && o.feature == feature && strcmp(o.record.id, id) == 0)
            return &o;
    return nullptr;
}

} // namespace mods_fake
