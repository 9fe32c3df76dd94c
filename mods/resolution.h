// The resolved mod plan: what the installed packages and the user's
// selection come to for one game, one main executable and one disc image.
//
// ModPackageManager::resolve builds it (mods/resolve.cpp); the runtime's
// commit keeps it and applies it: writes into guest RAM at the game's entry
// and into disc sectors as they are read, overlays over disc bytes, a derived
// disc built before launch, plugins run, resources handed to plugins. A plan
// whose `ok` is false only reports: its `errors`, and the `diagnostics` of
// the collisions that made it fail, for the launcher to show per feature.
//
// Every record is a plain value. `packages` points into the package store
// and is valid until the store rescans or removes a version.
#pragma once

#include "mods/model.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace TarnisV4 {

struct ModResolution {
    // One guarded replacement of a contiguous byte range: `expected` must be
    // present over the whole range before anything is written; then either
    // `replace` covers it, or only the `fields` are written, in list order,
    // and the bytes between them keep what they hold.
    struct Write {
        struct Field {
            uint64_t offset = 0;          // from the write's address
            std::vector<uint8_t> replace; // never empty
            bool operator==(const Field&) const = default;
        };
        ModPatchTarget target = ModPatchTarget::main_exe;
        uint64_t address = 0; // guest address, or offset into the raw or user-data stream
        std::vector<uint8_t> expected;
        std::vector<uint8_t> replace; // empty for a sparse write
        std::vector<Field> fields;
        std::string package_id;
        std::string feature_id;
        bool operator==(const Write&) const = default;
    };

    // A disc byte range replaced by a package file's bytes, read and checked
    // against `sha256` when the plan was built.
    struct Overlay {
        ModPatchTarget target = ModPatchTarget::disc_raw; // disc_raw or disc_user
        uint64_t offset = 0;
        std::vector<uint8_t> payload; // never empty
        std::string sha256;
        std::string expected_sha256; // of the stock bytes replaced; empty: unchecked
        std::string package_id;
        std::string feature_id;
        bool operator==(const Overlay&) const = default;
    };

    // A disc image to produce from the stock one with a VCDIFF patch.
    struct DerivedDisc {
        std::string kind; // "vcdiff"
        std::filesystem::path patch;
        std::string patch_sha256;
        int64_t output_size = 0;
        std::string output_sha256;
        std::string package_id; // also names the disc in messages
        bool operator==(const DerivedDisc&) const = default;
    };

    struct Plugin {
        std::string id;
        std::string package_id;
        std::string feature_id;
        bool operator==(const Plugin&) const = default;
    };

    struct Resource {
        std::string package_id;
        std::string feature_id;
        std::string id;
        std::string path;
        bool operator==(const Resource&) const = default;
    };

    // A refused entry, for the launcher to show beside both features: the
    // first party was refused, the other keeps `resource` ("main_exe:0x..-0x.."
    // for a byte, "plugin:<id>" for a plugin).
    struct Diagnostic {
        std::string message;
        std::string resource;
        std::string package_id;
        std::string feature_id;
        std::string other_package_id;
        std::string other_feature_id;
        bool operator==(const Diagnostic&) const = default;
    };

    bool ok = false;                         // set last, only when `errors` stayed empty
    std::string fingerprint;                 // SHA-256 of the canonical text; empty unless ok
    std::vector<const ModPackage*> packages; // dependencies before their dependents
    std::vector<Write> writes;
    std::vector<Overlay> overlays;
    std::vector<DerivedDisc> derived_discs;
    std::vector<Plugin> plugins;
    std::vector<Resource> resources;
    std::vector<Diagnostic> diagnostics;
    std::vector<std::string> errors;
};

// What a built-in resolver sees besides its own package and selection: every
// admitted package by id, and the store's selections by id.
struct ModBuiltinResolverContext {
    const std::map<std::string, const ModPackage*>& packages;
    const std::map<std::string, ModSelection>& selections;
};

// The text the plan's fingerprint hashes: "source_disc=<disc_sha256>", each
// package with its features and option values (read from `selections`),
// then every write, overlay, derived disc, plugin and resource, one per line.
std::string mod_plan_canonical_text(const ModResolution& plan, const std::map<std::string, ModSelection>& selections,
                                    const std::string& disc_sha256);

} // namespace TarnisV4
