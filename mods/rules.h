// The small rules every part of the mod code applies the same way: which
// texts are ids, URLs, canonical integers, versions and hash texts; how
// versions order and match ranges; how features and options are looked up,
// which value an option has for a selection and which texts it accepts; how
// an ordered_integer rule is judged. The manifest reader, the package store,
// the resolution and the launcher's mod pages all call these, so that a value
// the reader accepted is a value the store and the resolver accept too.
//
// None of them throws for bad input or keeps state. Internal to mods/.
#pragma once

#include "mods/model.h"

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace TarnisV4 {

// 1 to 96 bytes of a-z, 0-9, '-', '.', '_', neither first nor last a '.'.
// Package, dependency, conflict, feature, option, resource and plugin ids.
bool valid_mod_id(std::string_view text);

// Begins "http://" or "https://", in lower case; nothing after it is examined.
bool valid_web_url(std::string_view text);

// Exactly 64 characters of 0-9 and a-f: a SHA-256 digest as the mod code
// writes and compares it.
bool valid_sha256_text(std::string_view text);

// Two lower-case hex digits per byte, no separators: "" for no bytes.
std::string hex_bytes(const uint8_t* bytes, size_t size);
inline std::string hex_bytes(const std::vector<uint8_t>& bytes) {
    return hex_bytes(bytes.data(), bytes.size());
}

// The 64 lower-case hex digits of the SHA-256 of every byte of `text`.
std::string fingerprint_text(std::string_view text);

// True when `text` is the canonical decimal form of a signed 64-bit integer
// (no '+', no leading zeros, no blanks, no "-0"), with the number in `value`.
// Every integer option value is held in this form.
bool parse_canonical_int64(const std::string& text, int64_t& value);

// A version text: three '.'-joined numbers of ASCII digits (leading zeros
// allowed, each at most INT64_MAX), then optionally '-' and a pre-release
// of any bytes. A '+' before the first '-' makes it invalid.
struct SemVer {
    int64_t major = 0;
    int64_t minor = 0;
    int64_t patch = 0;
    std::string prerelease;
    bool valid = false; // the other members mean nothing while false
};
SemVer parse_semver(const std::string& text);

// Negative, 0 or positive as `a` orders before, with or after `b`: by the
// three numbers, then a release after any of its pre-releases, pre-releases
// byte-wise (so rc.10 before rc.9). Invalid texts order byte-wise whole.
int compare_semver(const std::string& a, const std::string& b);

// "" and "*" accept all; ">=", "<=", ">", "<" followed directly by a version
// compare with compare_semver; "^" accepts a version of the same major that
// is not lower (both must parse); anything else accepts only itself.
bool version_satisfies(const std::string& version, const std::string& range);

// The first feature with that id, or null.
const ModFeature* find_feature(const ModPackage& package, const std::string& feature_id);
// The first option declared with that feature id and option id, or null.
const ModOption* find_option(const ModPackage& package, const std::string& feature_id, const std::string& option_id);

// The value text the selection stores for the option (package-level values
// for the legacy feature, the feature's entry otherwise), or null. Null too
// when the feature does not exist.
const std::string* stored_option_value(const ModPackage& package, const ModSelection& selection,
                                      const std::string& feature_id, const std::string& option_id);

// The value stored in the selection (package-level values for the legacy
// feature, the feature's entry otherwise), else the option's default, else "".
// A stored value is returned as it is, unchecked.
std::string effective_option_value(const ModPackage& package, const ModSelection& selection,
                                   const std::string& feature_id, const std::string& option_id);

// The path the selection stores for a resource of a non-legacy feature; the
// resource need not be declared, and there is no default path. "" otherwise.
std::string chosen_resource_path(const ModPackage& package, const ModSelection& selection,
                                 const std::string& feature_id, const std::string& resource_id);

// Whether every (option id, value) pair holds: the option's effective value
// for `feature_id` under `selection` equals the value byte for byte. An
// empty map holds.
bool conditions_match(const ModPackage& package, const ModSelection& selection, const std::string& feature_id,
                      const ModConditions& conditions);

// Whether `text` is a selectable value: "true"/"false" for a boolean, a
// declared choice value (not a label) for a choice, and for an integer a
// canonical integer in min..max on the step grid (a step below 1 accepts none).
bool valid_option_value(const ModOption& option, const std::string& text);

// min <= value <= max, step >= 1 and value - min a whole number of steps:
// the values an integer option can be set to.
bool integer_on_step_grid(const ModOption& option, int64_t value);

// Reads one option's value text by option id.
using ModOptionValueReader = std::function<std::string(const std::string& option_id)>;

// Judges an ordered_integer rule on the values `read` gives. False for any
// other kind (error untouched); true with fewer than two options. On the
// first pair out of order the error is "<label> must be less than or equal to
// <label>" (or "greater than"), labels from the rule's feature's options, the
// id where there is no such option; a value that is not a canonical integer
// gives "constraint references a non-integer value".
bool constraint_satisfied(const ModPackage& package, const ModConstraint& constraint,
                          const ModOptionValueReader& read, std::string* error);

// ---- feature rules over a selection ----
//
// Selection editing runs these on a working copy of one package's selection
// and keeps the copy only when package_constraints_satisfied holds; the
// resolution judges the committed selection with the same functions.

// Whether `feature` is on under `selection`: the legacy feature follows the
// package-level `enabled`; any other follows its entry's `enabled` once
// `enabled_set`, else its `default_enabled`.
bool feature_effectively_enabled(const ModFeature& feature, const ModSelection& selection);

// True when the package has the feature and it is on under `selection`.
bool feature_id_enabled(const ModPackage& package, const ModSelection& selection, const std::string& feature_id);

// The value text through which rules read an option: its effective value.
std::string prospective_option_value(const ModPackage& package, const ModSelection& selection,
                                     const std::string& feature_id, const std::string& option_id);

// Whether one rule of `package` holds under `selection`. A rule of a missing
// or switched-off feature holds. requires_feature fails with "requires <name>
// to be enabled" or "requires <name> <option label> = <value>"; ordered_integer
// with constraint_satisfied's messages; any other kind with "unsupported
// constraint kind". The message is written only on failure, when given.
bool runtime_constraint_satisfied(const ModPackage& package, const ModSelection& selection,
                                  const ModConstraint& constraint, std::string* message);

// Every rule in manifest order; at the first that fails, its `feature` and
// message go to the two texts (each when given) and the result is false.
bool package_constraints_satisfied(const ModPackage& package, const ModSelection& selection,
                                   std::string* failed_feature, std::string* message);

// Switches on in `selection` every feature that `feature_id` requires, with
// the option values the rules name, following requirements recursively.
// `visiting` holds the features on the current path, so a cycle ends where
// it began. A rule naming a missing or legacy feature fails with
// "<feature_id>: has an invalid feature requirement". Changes `selection`
// even on failure: callers work on a copy.
bool apply_feature_requirements(const ModPackage& package, ModSelection& selection, const std::string& feature_id,
                                std::set<std::string>& visiting, std::string* error);

// Switches off, pass after pass until nothing changes, every enabled feature
// whose requires_feature rules no longer hold. Never switches anything on.
void cascade_unsatisfied_feature_requirements(const ModPackage& package, ModSelection& selection);

// Bytes a value encoding writes a field over, and the largest value it holds.
int64_t mod_value_encoding_width(ModValueEncoding encoding);
int64_t mod_value_encoding_limit(ModValueEncoding encoding);

} // namespace TarnisV4
