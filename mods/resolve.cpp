// Resolution, first two stages: which installed package versions take part
// (admission) and what their entries come to (plan building). The third
// stage, which merges duplicates, refuses collisions and fingerprints the
// plan, is mods/resolve_collisions.cpp.
//
// Resolution never stops at a problem: each one appends its message to the
// plan's errors and the stage goes on with the next entry and the next
// package, so the launcher shows every problem of a selection at once. The
// store is only read; overlay payloads are read from the package folders
// afresh on every call, so a payload edited after installation is caught
// before the plan is used.
#include "mods/package_manager.h"

#include "debug/text_buffer.h"
#include "mods/plugin_registry.h"
#include "mods/resolve_stages.h"
#include "mods/rules.h"
#include "mods/safe_files.h"

#include <algorithm>

namespace TarnisV4 {

namespace {

// Stands in for a package with no stored selection; being a namespace-level constant, selection_in
// can hand out a reference to it that outlives the call.
const ModSelection kEmptySelection;

const ModSelection& selection_in(const ModSelections& selections, const std::string& id) {
    const auto found = selections.find(id);
    return found == selections.end() ? kEmptySelection : found->second;
}

// True when any feature is effectively on; a package with no features is never switched on.
bool package_switched_on(const ModPackage& package, const ModSelection& selection) {
    for (const ModFeature& feature : package.features) {
        if (feature_effectively_enabled(feature, selection))
            return true;
    }
    return false;
}

// Exact, case-sensitive texts; "*" is a wildcard only for the game id, and
// an empty hash in the target accepts any image.
bool target_fits(const ModTarget& target, const std::string& game_id, const std::string& exe_sha256,
                 const std::string& disc_sha256) {
    // E.g. a target {game_id "*", both hashes empty} fits every game and image, while {game_id
    // "G", exe_sha256 "h"} needs game G and an executable hashing to exactly "h".
    return (target.game_id == "*" || target.game_id == game_id) &&
           (target.exe_sha256.empty() || target.exe_sha256 == exe_sha256) &&
           (target.disc_sha256.empty() || target.disc_sha256 == disc_sha256);
}

// A package fits when any one target fits; one with no targets fits nothing.
bool package_fits(const ModPackage& package, const std::string& game_id, const std::string& exe_sha256,
                  const std::string& disc_sha256) {
    for (const ModTarget& target : package.targets) {
        if (target_fits(target, game_id, exe_sha256, disc_sha256))
            return true;
    }
    return false;
}

constexpr std::string_view kBuiltinPrefix = "builtin:";

// Single-use: run moves the plan out, so each call of resolve_mod_plan makes a fresh Resolver.
class Resolver {
  public:
    Resolver(const ModInstalledPackages& installed, const ModSelections& selections, const ModBrokenPackages& broken)
        : installed_(installed), selections_(selections), broken_(broken) {}

    // Admission, rule checks and ordering all run before any stop, so every such problem is
    // collected; any error then ends the run before building, with `packages` cleared.
    ModResolution run(const std::string& game_id, const std::string& exe_sha256, const std::string& disc_sha256) {
        admit(game_id, exe_sha256, disc_sha256);
        check_rules();
        order();
        if (!plan_.errors.empty()) {
            plan_.packages.clear();
            return std::move(plan_);
        }
        // Built in dependency order, so a dependency's writes, overlays and plugins enter the plan
        // before its dependents'.
        for (const ModPackage* package : plan_.packages)
            build(*package, selection_in(selections_, package->id));
        // The third stage merges duplicates, refuses collisions and fingerprints what was built.
        settle_mod_plan(plan_, selections_, disc_sha256);
        return std::move(plan_);
    }

  private:
    // ---- admission ----

    void admit(const std::string& game_id, const std::string& exe_sha256, const std::string& disc_sha256) {
        // One version per installed id, picked by the selection; ids are visited in ascending
        // order.
        for (const auto& [id, versions] : installed_) {
            const ModSelection& selection = selection_in(selections_, id);
            const ModPackage* package = find_selected(installed_, id, selection);
            // No version picked: an error only when the user stored a selection for this id,
            // otherwise the package is quietly left out.
            if (!package) {
                if (selections_.count(id))
                    plan_.errors.push_back("selected package/version is not installed: " + id);
                continue;
            }
            // A switched-off package is skipped without checking whether it fits this game.
            if (!package_switched_on(*package, selection))
                continue;
            // Switched on but fitting no target: reported and not admitted, so a dependent also
            // reports it as a missing requirement.
            if (!package_fits(*package, game_id, exe_sha256, disc_sha256)) {
                plan_.errors.push_back("package does not target this game/image: " + id);
                continue;
            }
            admitted_[id] = package;
        }
        // Broken versions are looked at only after every installed package.
        refuse_broken_selections();
    }

    // A switched-on selection of a version that does not read: the version
    // it names, or with none named one newer than every version that reads.
    // Whether a feature-style package is on by default is in the manifest
    // that failed, so only what the selection itself switches on counts.
    void refuse_broken_selections() {
        // Only ids with a stored selection that switches something on can fail here.
        for (const auto& [id, versions] : broken_) {
            const auto stored = selections_.find(id);
            if (stored == selections_.end() || !selection_switches_on(stored->second))
                continue;
            for (const auto& [version, reason] : versions) {
                if (broken_version_chosen(installed_, id, stored->second, version)) {
                    plan_.errors.push_back(id + ": " + reason);
                    // One error per package, even when several broken versions would match.
                    break;
                }
            }
        }
    }

    void check_rules() {
        // Every admitted package is checked, so an error here does not hide errors of later
        // packages.
        for (const auto& [id, package] : admitted_) {
            const ModSelection& selection = selection_in(selections_, id);
            for (const ModRequirement& requirement : package->dependencies) {
                const auto required = admitted_.find(requirement.id);
                // The requirement is missing when it was not installed, switched off or not
                // fitting this game.
                if (required == admitted_.end())
                    plan_.errors.push_back(id + " requires enabled package " + requirement.id);
                else if (!version_satisfies(required->second->version, requirement.version))
                    plan_.errors.push_back(id + " requires " + requirement.id + " " + text_quoted(requirement.version));
            }
            // Checked from each side: two packages that name each other produce two errors.
            for (const std::string& conflict : package->conflicts) {
                if (admitted_.count(conflict))
                    plan_.errors.push_back(id + " conflicts with " + conflict);
            }
            std::string failed_feature, message;
            if (!package_constraints_satisfied(*package, selection, &failed_feature, &message))
                plan_.errors.push_back(id + "/" + failed_feature + ": " + message);
            if (selections_.count(id)) {
                // Defaults are valid by construction; only what the user
                // stored can be out of range, and only where it is in use.
                for (const ModOption& option : package->options) {
                    if (!feature_id_enabled(*package, selection, option.feature))
                        continue;
                    const std::string* stored = stored_option_value(*package, selection, option.feature, option.id);
                    if (stored && !valid_option_value(option, *stored))
                        plan_.errors.push_back(id + "/" + option.feature + ": invalid value for " + option.id);
                }
            }
            // Checked during admission, so run_builtin can count on finding the resolver.
            if (package->resolver.starts_with(kBuiltinPrefix)) {
                const std::string name = package->resolver.substr(kBuiltinPrefix.size());
                if (!mod_registry::builtin_resolvers().count(name))
                    plan_.errors.push_back(id + ": built-in resolver is unavailable: " + text_quoted(name));
            }
        }
    }

    // Depth first in ascending id order: dependencies land before their
    // dependents, unrelated packages in id order. The depth is bounded by
    // the number of admitted packages.
    enum class Visit { unseen, in_progress, done };

    // Each admitted id in ascending order starts a visit; ids already done return at once.
    void order() {
        for (const auto& entry : admitted_)
            visit(entry.first);
    }

    void visit(const std::string& id) {
        Visit& mark = visits_[id]; // map nodes stay put while the visits add more
        if (mark == Visit::done)
            return;
        // Reached when a visit returns to an id still in progress. E.g. A needs B and B needs A:
        // visiting A then B reaches A again and reports "dependency cycle includes A"; run then
        // stops before building.
        if (mark == Visit::in_progress) {
            plan_.errors.push_back("dependency cycle includes " + id);
            return;
        }
        mark = Visit::in_progress;
        const ModPackage* package = admitted_.at(id);
        // Only admitted dependencies are followed; a missing one was already reported by
        // check_rules.
        std::vector<std::string> needed;
        for (const ModRequirement& requirement : package->dependencies) {
            if (admitted_.count(requirement.id))
                needed.push_back(requirement.id);
        }
        // Sorted, so the order does not depend on how the manifest lists its dependencies.
        std::sort(needed.begin(), needed.end());
        for (const std::string& dependency : needed)
            visit(dependency);
        mark = Visit::done;
        // Pushed after all its dependencies, a post-order that puts dependencies first.
        plan_.packages.push_back(package);
    }

    // ---- plan building ----

    void build(const ModPackage& package, const ModSelection& selection) {
        // A built-in resolver takes the place of derived discs and patch writes; overlays, plugins
        // and resources still come from the manifest.
        if (package.resolver.starts_with(kBuiltinPrefix)) {
            run_builtin(package, selection);
        } else {
            add_derived_discs(package, selection);
            add_writes(package, selection);
        }
        add_overlays(package, selection);
        add_plugins(package, selection);
        add_resources(package, selection);
    }

    void fail(const ModPackage& package, const std::string& feature_id, const std::string& message) {
        plan_.errors.push_back(package.id + "/" + feature_id + ": " + message);
    }

    void run_builtin(const ModPackage& package, const ModSelection& selection) {
        const auto& registry = mod_registry::builtin_resolvers();
        const auto found = registry.find(package.resolver.substr(kBuiltinPrefix.size()));
        if (found == registry.end())
            return; // admission refused the plan already
        // The context holds every admitted package, including those not built yet.
        const ModBuiltinResolverContext context{admitted_, selections_};
        // The generic message is added only when the plan holds no error at all, so a message the
        // resolver itself appended stands alone.
        if (!found->second(package, selection, context, plan_.writes, plan_.errors) && plan_.errors.empty())
            plan_.errors.push_back(package.id + ": built-in resolver failed");
    }

    void add_derived_discs(const ModPackage& package, const ModSelection& selection) {
        // Only a package whose first feature is legacy and whose selection is enabled yields
        // derived discs; their conditions are tested against the feature id "legacy".
        if (package.features.empty() || !package.features[0].legacy || !selection.enabled)
            return;
        for (const ModDerivedDisc& disc : package.derived_discs) {
            if (!conditions_match(package, selection, "legacy", disc.conditions))
                continue;
            plan_.derived_discs.push_back(
                {disc.kind, disc.patch, disc.patch_sha256, disc.output_size, disc.output_sha256, package.id});
        }
    }

    // An entry takes part when its feature is on and its conditions hold.
    template <typename Entry>
    static bool takes_part(const ModPackage& package, const ModSelection& selection, const Entry& entry) {
        // Both the feature's state and the entry's conditions are read from this package's
        // selection.
        return feature_id_enabled(package, selection, entry.feature) &&
               conditions_match(package, selection, entry.feature, entry.conditions);
    }

    // The entries that take part, stably sorted by `order`.
    template <typename Entry, typename Filter>
    static std::vector<const Entry*> ordered(const std::vector<Entry>& entries, Filter keep) {
        // Pointers into the package's own vector, valid while the package lives.
        std::vector<const Entry*> kept;
        for (const Entry& entry : entries) {
            if (keep(entry))
                kept.push_back(&entry);
        }
        // Stable: entries with equal `order` keep manifest order. E.g. orders 2, 1, 1 give the
        // second entry, then the third, then the first.
        std::stable_sort(kept.begin(), kept.end(), [](const Entry* a, const Entry* b) { return a->order < b->order; });
        return kept;
    }

    static bool integer_test_holds(const ModPackage& package, const ModSelection& selection, const ModPatch& patch) {
        // A patch without an integer test always takes part.
        if (!patch.has_when_integer)
            return true;
        int64_t value = 0;
        // A value that is not a canonical integer drops the patch without an error.
        if (!parse_canonical_int64(effective_option_value(package, selection, patch.feature, patch.when_integer_option),
                                   value))
            return false;
        const int64_t bound = patch.when_integer_value;
        switch (patch.when_integer_op) {
        case ModIntegerPredicateOp::eq:
            return value == bound;
        case ModIntegerPredicateOp::ne:
            return value != bound;
        case ModIntegerPredicateOp::lt:
            return value < bound;
        case ModIntegerPredicateOp::le:
            return value <= bound;
        case ModIntegerPredicateOp::gt:
            return value > bound;
        case ModIntegerPredicateOp::ge:
            return value >= bound;
        }
        // Reached only for an operator value outside the six cases.
        return false;
    }

    void add_writes(const ModPackage& package, const ModSelection& selection) {
        // A patch takes part when its feature is on, its conditions hold and its integer test, if
        // any, holds.
        const auto patches = ordered(package.patches, [&](const ModPatch& patch) {
            return takes_part(package, selection, patch) && integer_test_holds(package, selection, patch);
        });
        for (const ModPatch* patch : patches) {
            ModResolution::Write write;
            write.target = patch->target;
            write.address = uint64_t(patch->address);
            write.expected = patch->expected;
            write.package_id = package.id;
            write.feature_id = patch->feature;
            // Fields take precedence over replace_from_option, which takes precedence over the
            // literal replacement.
            const bool made = !patch->fields.empty()                ? sparse_write(package, selection, *patch, write)
                              : !patch->replace_from_option.empty() ? option_write(package, selection, *patch, write)
                                                                    : literal_write(*patch, write);
            // A write that was not made adds nothing; where that was a failure, fail has already
            // recorded it.
            if (made)
                plan_.writes.push_back(std::move(write));
        }
    }

    static bool literal_write(const ModPatch& patch, ModResolution::Write& write) {
        write.replace = patch.replace;
        return true;
    }

    // One piece of a field's bytes, at an offset inside the guard.
    struct Part {
        uint64_t offset;
        std::vector<uint8_t> bytes;
    };

    // The option's value plus `addend` in `encoding`, as parts from `at`:
    // one part, or the two immediates of a LUI/ORI pair. False when the
    // value is no canonical integer, the sum overflows or does not fit.
    static bool encode_option(const std::string& text, int64_t addend, ModValueEncoding encoding, uint64_t at,
                              std::vector<Part>& parts) {
        int64_t value = 0, sum = 0;
        // Refuses int64 overflow, a negative sum and a sum above the encoding's limit. E.g. value
        // "100" with addend -200 gives -100 and is refused.
        if (!parse_canonical_int64(text, value) || __builtin_add_overflow(value, addend, &sum) || sum < 0 ||
            sum > mod_value_encoding_limit(encoding))
            return false;
        const uint64_t v = uint64_t(sum);
        // The upper 16 bits go into the first instruction, the lower 16 into the one four bytes
        // later, each as a little-endian immediate. E.g. 0x12345678 gives {0x34,0x12} at `at` and
        // {0x78,0x56} at `at`+4.
        if (encoding == ModValueEncoding::mips_lui_ori_u32) {
            parts.push_back({at, {uint8_t(v >> 16), uint8_t(v >> 24)}});
            parts.push_back({at + 4, {uint8_t(v), uint8_t(v >> 8)}});
            return true;
        }
        // Other encodings are little-endian over the encoding's width. E.g. width 2 and value
        // 0x1234 give {0x34,0x12}.
        std::vector<uint8_t> bytes(size_t(mod_value_encoding_width(encoding)));
        for (size_t i = 0; i < bytes.size(); i++)
            bytes[i] = uint8_t(v >> (8 * i));
        parts.push_back({at, std::move(bytes)});
        return true;
    }

    static bool inside_guard(const Part& part, const std::vector<uint8_t>& guard) {
        // The offset is compared first, so the subtraction cannot wrap. E.g. with an 8-byte guard,
        // 2 bytes at offset 6 fit and 3 do not.
        return part.offset <= guard.size() && part.bytes.size() <= guard.size() - part.offset;
    }

    bool sparse_write(const ModPackage& package, const ModSelection& selection, const ModPatch& patch,
                      ModResolution::Write& write) {
        std::vector<Part> parts;
        for (const ModPatchField& field : patch.fields) {
            // A literal field is taken as it stands.
            if (!field.replace.empty()) {
                parts.push_back({uint64_t(field.offset), field.replace});
                continue;
            }
            const std::string value = effective_option_value(package, selection, patch.feature, field.option);
            // One field that cannot be encoded fails the whole write, with one error naming its
            // option.
            if (!encode_option(value, field.addend, field.encoding, uint64_t(field.offset), parts)) {
                fail(package, patch.feature, "could not encode sparse field option " + field.option);
                return false;
            }
        }
        // A part that repeats the guard writes nothing new; each half of a
        // LUI/ORI pair is judged on its own.
        std::vector<ModResolution::Write::Field> fields;
        for (Part& part : parts) {
            // Only a part that lies inside the guard can be dropped as unchanged; any other part
            // stays as a field.
            if (inside_guard(part, patch.expected) &&
                std::equal(part.bytes.begin(), part.bytes.end(), patch.expected.begin() + int64_t(part.offset)))
                continue;
            fields.push_back({part.offset, std::move(part.bytes)});
        }
        // When every part repeats the guard, no write is made and no error is recorded.
        if (fields.empty())
            return false;
        // Ordered by offset; equal offsets keep list order, so the later part is written last.
        std::stable_sort(fields.begin(), fields.end(),
                         [](const auto& a, const auto& b) { return a.offset < b.offset; });
        write.fields = std::move(fields);
        return true;
    }

    bool option_write(const ModPackage& package, const ModSelection& selection, const ModPatch& patch,
                      ModResolution::Write& write) {
        const std::string value = effective_option_value(package, selection, patch.feature, patch.replace_from_option);
        const ModOption* option = find_option(package, patch.feature, patch.replace_from_option);
        // The default value skips the write only when the option is found; an unknown option never
        // skips it.
        if (patch.omit_when_default && option && value == option->default_value)
            return false;
        std::vector<Part> parts;
        // Encoding failure and a part outside the guard both report the same error.
        const bool encoded = encode_option(value, patch.replace_from_addend, patch.replace_from_encoding,
                                           uint64_t(patch.replace_from_offset), parts);
        const bool inside = std::all_of(parts.begin(), parts.end(),
                                        [&](const Part& part) { return inside_guard(part, patch.expected); });
        if (!encoded || !inside) {
            fail(package, patch.feature, "could not encode replace_from option " + patch.replace_from_option);
            return false;
        }
        // Starts from the guard bytes, so whatever the parts do not cover is written back
        // unchanged.
        write.replace = patch.expected;
        for (const Part& part : parts)
            std::copy(part.bytes.begin(), part.bytes.end(), write.replace.begin() + int64_t(part.offset));
        // With omit_when_default the write stands even when it changes
        // nothing: the package asked for it whenever the value is not the
        // default.
        return write.replace != write.expected || patch.omit_when_default;
    }

    // The state of a feature of any admitted package; false when the
    // package is not admitted or has no such feature.
    bool other_feature_enabled(const std::string& package_id, const std::string& feature_id) const {
        // Reads the other package's selection directly, so the order in which packages are built
        // does not matter.
        const auto found = admitted_.find(package_id);
        return found != admitted_.end() &&
               feature_id_enabled(*found->second, selection_in(selections_, package_id), feature_id);
    }

    void add_overlays(const ModPackage& package, const ModSelection& selection) {
        // E.g. with when_feature_enabled false, an overlay is kept while the named feature is off,
        // or its package is not admitted.
        const auto overlays = ordered(package.overlays, [&](const ModOverlay& overlay) {
            return takes_part(package, selection, overlay) &&
                   (!overlay.has_when_feature ||
                    other_feature_enabled(overlay.when_feature_package, overlay.when_feature_id) ==
                        overlay.when_feature_enabled);
        });
        for (const ModOverlay* overlay : overlays) {
            ModResolution::Overlay entry;
            std::string error;
            // A file that cannot be read records the reader's message and moves on to the next
            // overlay.
            if (!read_file(overlay->path, entry.payload, &error)) {
                fail(package, overlay->feature, error);
                continue;
            }
            const std::string_view bytes(reinterpret_cast<const char*>(entry.payload.data()), entry.payload.size());
            // Size and hash are both compared with the values in the manifest, on every
            // resolution.
            if (entry.payload.size() != overlay->size || fingerprint_text(bytes) != overlay->sha256) {
                fail(package, overlay->feature, "overlay payload changed after installation");
                continue;
            }
            entry.target = overlay->target;
            entry.offset = uint64_t(overlay->offset);
            entry.sha256 = overlay->sha256;
            entry.expected_sha256 = overlay->expected_sha256;
            entry.package_id = package.id;
            entry.feature_id = overlay->feature;
            plan_.overlays.push_back(std::move(entry));
        }
    }

    void add_plugins(const ModPackage& package, const ModSelection& selection) {
        const auto plugins =
            ordered(package.plugins, [&](const ModPlugin& plugin) { return takes_part(package, selection, plugin); });
        for (const ModPlugin* plugin : plugins) {
            // The registry is read at resolution time; a plugin id with no activation or vblank
            // function registered fails its feature.
            if (mod_plugin_registered(plugin->id))
                plan_.plugins.push_back({plugin->id, package.id, plugin->feature});
            else
                fail(package, plugin->feature, "trusted plugin is unavailable: " + plugin->id);
        }
    }

    void add_resources(const ModPackage& package, const ModSelection& selection) {
        // Resources are not ordered or condition-tested; only the feature's state decides.
        for (const ModResource& resource : package.resources) {
            if (!feature_id_enabled(package, selection, resource.feature))
                continue;
            // A legacy feature has no chosen paths.
            const std::string path = chosen_resource_path(package, selection, resource.feature, resource.id);
            // An empty path is an error only for a required resource; otherwise the resource is
            // left out.
            if (!path.empty())
                plan_.resources.push_back({package.id, resource.feature, resource.id, path});
            else if (resource.required)
                fail(package, resource.feature, "required resource not selected: " + resource.id);
        }
    }

    const ModInstalledPackages& installed_;
    const ModSelections& selections_;
    const ModBrokenPackages& broken_;
    // Admitted versions by id, ascending; built-in resolvers also see this map through their
    // context.
    std::map<std::string, const ModPackage*> admitted_;
    // Visit marks per id; a missing id reads as unseen.
    std::map<std::string, Visit> visits_;
    // Filled by every stage and moved out by run.
    ModResolution plan_;
};

} // namespace

ModResolution resolve_mod_plan(const ModInstalledPackages& installed, const ModSelections& selections,
                               const std::string& game_id, const std::string& exe_sha256,
                               const std::string& disc_sha256, const ModBrokenPackages& broken) {
    return Resolver(installed, selections, broken).run(game_id, exe_sha256, disc_sha256);
}

// Resolves against the manager's own installed, selected and broken records.
ModResolution ModPackageManager::resolve(const std::string& game_id, const std::string& exe_sha256,
                                         const std::string& disc_sha256) const {
    return resolve_mod_plan(installed_, selections_, game_id, exe_sha256, disc_sha256, broken_);
}

} // namespace TarnisV4
