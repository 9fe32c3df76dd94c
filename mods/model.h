// The records of one installed mod package version and of the user's
// selection for one package.
//
// The manifest reader fills a ModPackage from a package's manifest.toml; the
// package store keeps one per installed id and version, and one ModSelection
// per package id; the selection rules, the resolution of a selection into a
// plan, the mod runtime and the launcher's mod pages only read them. Every
// record is a plain value: it owns all it holds, and copying gives an equal,
// independent record. Members keep the order in which the manifest declares
// them; defaults are those a manifest that leaves the key out gets.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace TarnisV4 {

enum class ModOptionType : int32_t { boolean = 0, choice = 1, integer = 2 };
enum class ModConstraintKind : int32_t { ordered_integer = 0, requires_feature = 1 };
// nondecreasing: each listed option's value is at least the one before it.
enum class ModOrderDirection : int32_t { nondecreasing = 0, nonincreasing = 1 };

// Where a patch applies, and how its `address` reads: a guest address in the
// main executable's image, or a byte offset into the disc seen as raw
// 2,352-byte sectors or as 2,048-byte user-data sectors.
enum class ModPatchTarget : int32_t { main_exe = 0, disc_raw = 1, disc_user = 2 };

// How an integer option value becomes patch bytes: 1, 2 or 4 bytes little-
// endian, or the two 16-bit immediates of a LUI/ORI pair (bytes 0-1 the upper
// half, bytes 4-5 the lower half, the opcode bytes kept from the guard).
enum class ModValueEncoding : int32_t { u8 = 0, u16le = 1, u32le = 2, mips_lui_ori_u32 = 3 };

// (current value of the option) OP (value), compared as signed 64-bit numbers.
enum class ModIntegerPredicateOp : int32_t { eq = 0, ne = 1, lt = 2, le = 3, gt = 4, ge = 5 };

// Option id to the value text the option must hold; all must hold.
using ModConditions = std::map<std::string, std::string>;

struct ModAuthorLink {
    std::string name; // not empty, unique within the package
    std::string url;  // begins "http://" or "https://"
    bool operator==(const ModAuthorLink&) const = default;
};

struct ModTarget {
    std::string game_id;     // never empty; "*" matches any game
    std::string exe_sha256;  // executable image's SHA-256, empty for any
    std::string disc_sha256; // disc image's SHA-256, empty for any
    bool operator==(const ModTarget&) const = default;
};

struct ModRequirement {
    std::string id;      // a valid package id
    std::string version; // a version range, "*" when the manifest gives none
    bool operator==(const ModRequirement&) const = default;
};

struct ModFeature {
    std::string id;
    std::string name; // never empty
    std::string author;
    std::string description;
    std::string group = "General";
    bool default_enabled = false;
    bool hidden = false;
    bool legacy = false; // only on the synthetic feature of a package without features
    bool operator==(const ModFeature&) const = default;
};

struct ModChoice {
    std::string value; // what selections store
    std::string label;
    bool operator==(const ModChoice&) const = default;
};

struct ModOption {
    std::string feature;
    std::string id;
    std::string label;
    std::string description;
    std::string group = "General";
    ModOptionType type = ModOptionType::boolean;
    // "true"/"false", a choice's value, or the canonical decimal integer text.
    std::string default_value;
    int64_t min = 0; // min, max and step: integer options only
    int64_t max = 0;
    int64_t step = 1;
    std::vector<ModChoice> choices; // choice options only
    std::string disabled_by;        // a boolean option of the same feature, or empty
    bool operator==(const ModOption&) const = default;
};

struct ModConstraint {
    std::string feature;
    ModConstraintKind kind = ModConstraintKind::ordered_integer;
    ModOrderDirection direction = ModOrderDirection::nondecreasing;
    std::vector<std::string> options; // ordered_integer: integer options of `feature`
    std::string requires_feature;     // requires_feature: must be enabled with `feature`
    std::string requires_option;      // with requires_value: both empty or both set
    std::string requires_value;
    bool operator==(const ModConstraint&) const = default;
};

struct ModResource {
    std::string feature;
    std::string id;
    std::string label; // never empty
    std::string description;
    std::string file_patterns; // handed unchanged to the file picker
    std::string file_description;
    std::string format = "file"; // "file", "directory" or "folder", as written
    bool required = false;
    bool operator==(const ModResource&) const = default;
};

// One sparse field: literal bytes, or an integer option's value encoded.
struct ModPatchField {
    int64_t offset = 0; // relative to the patch's address, never negative
    std::vector<uint8_t> replace;
    std::string option;
    ModValueEncoding encoding = ModValueEncoding::u8;
    int64_t addend = 0;
    bool operator==(const ModPatchField&) const = default;
};

// A guarded byte patch. Exactly one of `replace`, `replace_from_option` and
// `fields` is in use; every byte it writes lies inside `expected`, a disc
// patch inside one sector, a main_exe patch below 2^32.
struct ModPatch {
    std::string feature;
    ModPatchTarget target = ModPatchTarget::main_exe;
    int64_t address = 0;
    std::vector<uint8_t> expected; // the guard, never empty
    std::vector<uint8_t> replace;
    std::string replace_from_option;
    ModValueEncoding replace_from_encoding = ModValueEncoding::u8;
    int64_t replace_from_offset = 0;
    int64_t replace_from_addend = 0;
    bool omit_when_default = false;
    std::string when_option; // the first entry of `conditions`, or empty
    std::string when_value;
    ModConditions conditions;
    bool has_when_integer = false;
    std::string when_integer_option;
    ModIntegerPredicateOp when_integer_op = ModIntegerPredicateOp::eq;
    int64_t when_integer_value = 0;
    std::vector<ModPatchField> fields;
    int64_t order = 0;
    bool operator==(const ModPatch&) const = default;
};

// A package file whose bytes replace `size` bytes of the disc at `offset`.
struct ModOverlay {
    std::string feature;
    ModPatchTarget target = ModPatchTarget::disc_raw; // disc_raw or disc_user
    int64_t offset = 0;
    std::filesystem::path path; // inside the package's directory
    std::string sha256;         // of the payload
    std::string expected_sha256; // of the stock bytes covered, empty: not checked
    uint64_t size = 0;           // payload bytes, at least 1
    ModConditions conditions;
    bool has_when_feature = false;
    std::string when_feature_package;
    std::string when_feature_id;
    bool when_feature_enabled = true;
    int64_t order = 0;
    bool operator==(const ModOverlay&) const = default;
};

struct ModPlugin {
    std::string feature;
    std::string id; // a registered plugin's id, checked at resolution
    ModConditions conditions;
    int64_t order = 0;
    bool operator==(const ModPlugin&) const = default;
};

// A legacy package's VCDIFF recipe for a whole new disc image.
struct ModDerivedDisc {
    std::string kind; // "vcdiff"
    std::filesystem::path patch; // inside the package's directory
    std::string patch_sha256;
    int64_t output_size = 0;
    std::string output_sha256;
    std::string when_option; // the first entry of `conditions`, or empty
    std::string when_value;
    ModConditions conditions; // on options of the feature "legacy"
    bool operator==(const ModDerivedDisc&) const = default;
};

struct ModPackage {
    int32_t format_version = 0; // 1 to 5 once read
    std::string id;
    std::string version;
    std::string name;
    std::string author;
    std::vector<ModAuthorLink> author_links;
    std::string description;
    std::string license;
    std::string source_name;
    std::string source_url;
    std::string resolver = "declarative"; // or "builtin:<name>"
    std::string save_compatibility = "shared"; // or "isolated"
    std::filesystem::path directory; // the folder of manifest.toml; payloads hang from it
    std::vector<ModTarget> targets;
    std::vector<ModRequirement> dependencies;
    std::vector<std::string> conflicts;
    // At least one once read; a package without features has only the
    // synthetic "legacy" one, and everything in it belongs to that.
    std::vector<ModFeature> features;
    std::vector<ModOption> options;
    std::vector<ModConstraint> constraints;
    std::vector<ModPatch> patches;
    std::vector<ModOverlay> overlays;
    std::vector<ModPlugin> plugins;
    std::vector<ModResource> resources;
    std::vector<ModDerivedDisc> derived_discs;
    bool operator==(const ModPackage&) const = default;
};

// The choice for one feature. While `enabled_set` is false the feature's
// default_enabled stands; an entry made only to hold a value leaves it so.
struct ModFeatureSelection {
    bool enabled = false;
    bool enabled_set = false;
    std::map<std::string, std::string> values;    // option id to value text
    std::map<std::string, std::string> resources; // resource id to path text
    bool operator==(const ModFeatureSelection&) const = default;
};

// The user's choice for one package id; it may name a version that is not
// installed, and then selects nothing.
struct ModSelection {
    bool enabled = false; // the switch of a legacy package
    std::string version;  // empty: the newest installed version
    std::map<std::string, std::string> values; // options of a legacy package
    std::map<std::string, ModFeatureSelection> features;
    bool operator==(const ModSelection&) const = default;
};

} // namespace TarnisV4
