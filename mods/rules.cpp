// The shared mod rules: ids, URLs, integer and version texts, lookups,
// option values and the ordered_integer rule. Texts are compared byte for
// byte throughout; nothing here folds case, trims or allocates beyond the
// texts it returns.
#include "mods/rules.h"

#include "core/checksum.h"
#include "debug/text_buffer.h"

#include <charconv>
#include <string>

namespace TarnisV4 {

// Accepts 1 to 96 characters, each a lowercase ASCII letter, digit, '-', '.' or '_', with no dot
// at either end. Dots inside are not otherwise limited: "a..b" passes, while ".mod", "mod." and
// "My-mod" fail.
bool valid_mod_id(std::string_view text) {
    if (text.empty() || text.size() > 96 || text.front() == '.' || text.back() == '.')
        return false;
    for (const char c : text) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
        if (!allowed)
            return false;
    }
    return true;
}

bool valid_web_url(std::string_view text) {
    return text.starts_with("https://") || text.starts_with("http://");
}

// Exactly 64 lowercase hex digits. Uppercase digits are refused, which matches the lowercase text
// that hex_bytes produces.
bool valid_sha256_text(std::string_view text) {
    if (text.size() != 64)
        return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// Each byte becomes two lowercase digits, high nibble first (0xA5 gives "a5"), so the result is
// always 2 * size characters. A size of zero gives an empty string. The '0' fill is overwritten at
// every position.
std::string hex_bytes(const uint8_t* bytes, size_t size) {
    static const char kHex[] = "0123456789abcdef";
    std::string hex(2 * size, '0');
    for (size_t i = 0; i < size; i++) {
        hex[2 * i] = kHex[bytes[i] >> 4];
        hex[2 * i + 1] = kHex[bytes[i] & 15];
    }
    return hex;
}

// Returns the 32-byte digest from psx_sha256_compute as 64 lowercase hex digits, a form that
// valid_sha256_text accepts.
std::string fingerprint_text(std::string_view text) {
    uint8_t digest[32];
    psx_sha256_compute(text.data(), text.size(), digest);
    return hex_bytes(digest, sizeof digest);
}

// value is assigned before the round-trip test, so a non-canonical text can still change it: "007"
// stores 7 and returns false. "-5" passes, while "9223372036854775808" fails inside from_chars.
bool parse_canonical_int64(const std::string& text, int64_t& value) {
    // from_chars takes no '+' and no blanks, and refuses overflow; writing the
    // number back refuses leading zeros and "-0".
    int64_t parsed = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, parsed, 10);
    if (error != std::errc() || stop != end)
        return false;
    value = parsed;
    return std::to_string(parsed) == text;
}

// One version number: ASCII digits only, at most INT64_MAX.
static bool parse_version_number(std::string_view text, int64_t& value) {
    // The digit scan runs first because from_chars would accept a leading '-'. Unlike
    // parse_canonical_int64, leading zeros pass here, so "01" reads as 1.
    if (text.empty())
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    return error == std::errc() && stop == text.data() + text.size();
}

SemVer parse_semver(const std::string& text) {
    SemVer version;
    std::string_view core = text;
    const size_t dash = text.find('-');
    if (dash != std::string::npos) {
        version.prerelease = text.substr(dash + 1);
        core = core.substr(0, dash);
    }
    int64_t* numbers[3] = {&version.major, &version.minor, &version.patch};
    for (int i = 0; i < 3; i++) {
        // Only the first two numbers end at a dot. The third takes whatever remains of the core.
        const size_t dot = i < 2 ? core.find('.') : std::string_view::npos;
        if (i < 2 && dot == std::string_view::npos)
            return version;
        if (!parse_version_number(core.substr(0, dot), *numbers[i]))
            return version;
        core = i < 2 ? core.substr(dot + 1) : std::string_view();
    }
    version.valid = true;
    return version;
}

// Folds std::string::compare results, which may be any magnitude, into -1, 0 or 1.
static int sign_of(int comparison) {
    return comparison < 0 ? -1 : comparison > 0 ? 1 : 0;
}

// If either text fails to parse, the whole texts are compared byte by byte, so "1.10" sorts before
// "1.9". Parsed versions compare numerically ("1.10.0" > "1.9.0"), and a pre-release sorts before
// the same core without one ("1.0.0-rc" < "1.0.0"). Pre-releases are compared as whole byte
// strings, so "rc.10" < "rc.9".
int compare_semver(const std::string& a, const std::string& b) {
    const SemVer left = parse_semver(a);
    const SemVer right = parse_semver(b);
    if (!left.valid || !right.valid)
        return sign_of(a.compare(b));
    const int64_t pairs[3][2] = {
        {left.major, right.major}, {left.minor, right.minor}, {left.patch, right.patch}};
    for (const auto& pair : pairs) {
        if (pair[0] != pair[1])
            return pair[0] < pair[1] ? -1 : 1;
    }
    // An empty pre-release ("1.0.0-") compares equal to none at all.
    const bool left_pre = !left.prerelease.empty();
    const bool right_pre = !right.prerelease.empty();
    if (left_pre != right_pre)
        return left_pre ? -1 : 1;
    return sign_of(left.prerelease.compare(right.prerelease));
}

// A range is one comparator, "*", empty, a caret form, or else an exact text. ">=" and "<=" are
// tested before ">" and "<" so that ">=1.0.0" is not read as ">" of "=1.0.0". "^1.2.0" admits
// "1.5.0" but not "2.0.0" or "1.1.9", and it needs both texts to parse, unlike the comparators.
bool version_satisfies(const std::string& version, const std::string& range) {
    if (range.empty() || range == "*")
        return true;
    if (range.starts_with(">="))
        return compare_semver(version, range.substr(2)) >= 0;
    if (range.starts_with("<="))
        return compare_semver(version, range.substr(2)) <= 0;
    if (range.starts_with(">"))
        return compare_semver(version, range.substr(1)) > 0;
    if (range.starts_with("<"))
        return compare_semver(version, range.substr(1)) < 0;
    if (range.starts_with("^")) {
        const std::string base = range.substr(1);
        const SemVer have = parse_semver(version);
        const SemVer want = parse_semver(base);
        return have.valid && want.valid && have.major == want.major && compare_semver(version, base) >= 0;
    }
    return version == range;
}

// Linear search returning the first match. The pointer points into package.features and lives only
// as long as that vector is unchanged.
const ModFeature* find_feature(const ModPackage& package, const std::string& feature_id) {
    for (const ModFeature& feature : package.features) {
        if (feature.id == feature_id)
            return &feature;
    }
    return nullptr;
}

// Options are keyed by their feature and id together, so one option id may appear under several
// features.
const ModOption* find_option(const ModPackage& package, const std::string& feature_id, const std::string& option_id) {
    for (const ModOption& option : package.options) {
        if (option.feature == feature_id && option.id == option_id)
            return &option;
    }
    return nullptr;
}

// Legacy features read the selection-wide values map, and all others read their own per-feature
// entry. Null means the feature is undeclared, has no entry, or has no value stored for the
// option. A non-null pointer points into selection.
const std::string* stored_option_value(const ModPackage& package, const ModSelection& selection,
                                      const std::string& feature_id, const std::string& option_id) {
    const ModFeature* feature = find_feature(package, feature_id);
    if (!feature)
        return nullptr;
    const std::map<std::string, std::string>* values = &selection.values;
    if (!feature->legacy) {
        const auto entry = selection.features.find(feature_id);
        if (entry == selection.features.end())
            return nullptr;
        values = &entry->second.values;
    }
    const auto stored = values->find(option_id);
    return stored == values->end() ? nullptr : &stored->second;
}

// A stored value is returned as-is, without checking it against the option's type. Otherwise the
// declared default is used, or an empty string when the option is not declared.
std::string effective_option_value(const ModPackage& package, const ModSelection& selection,
                                   const std::string& feature_id, const std::string& option_id) {
    if (const std::string* stored = stored_option_value(package, selection, feature_id, option_id))
        return *stored;
    const ModOption* option = find_option(package, feature_id, option_id);
    return option ? option->default_value : std::string();
}

// Legacy features never carry resource choices. An empty result means no choice was found at any
// step.
std::string chosen_resource_path(const ModPackage& package, const ModSelection& selection,
                                 const std::string& feature_id, const std::string& resource_id) {
    const ModFeature* feature = find_feature(package, feature_id);
    if (!feature || feature->legacy)
        return {};
    const auto entry = selection.features.find(feature_id);
    if (entry == selection.features.end())
        return {};
    const auto chosen = entry->second.resources.find(resource_id);
    return chosen == entry->second.resources.end() ? std::string() : chosen->second;
}

// Every pair must equal the effective value, and an empty set of conditions matches. An undeclared
// option reads as "", so a condition wanting "" matches it.
bool conditions_match(const ModPackage& package, const ModSelection& selection, const std::string& feature_id,
                      const ModConditions& conditions) {
    for (const auto& [option_id, value] : conditions) {
        if (effective_option_value(package, selection, feature_id, option_id) != value)
            return false;
    }
    return true;
}

// A choice must equal one declared value exactly, and a boolean must be lowercase "true" or
// "false". An integer must be canonical and lie on the step grid. The return after the switch
// handles type values that no case lists.
bool valid_option_value(const ModOption& option, const std::string& text) {
    switch (option.type) {
    case ModOptionType::choice:
        for (const ModChoice& choice : option.choices) {
            if (choice.value == text)
                return true;
        }
        return false;
    case ModOptionType::boolean:
        return text == "true" || text == "false";
    case ModOptionType::integer: {
        int64_t value = 0;
        return parse_canonical_int64(text, value) && integer_on_step_grid(option, value);
    }
    }
    return false;
}

// With min 10, max 30 and step 5, the value 20 passes, 22 fails the grid and 35 fails the range. A
// step below 1 refuses every value.
bool integer_on_step_grid(const ModOption& option, int64_t value) {
    if (option.step < 1 || value < option.min || value > option.max)
        return false;
    // value >= min, so the distance fits an unsigned 64-bit number.
    return (uint64_t(value) - uint64_t(option.min)) % uint64_t(option.step) == 0;
}

// What a rule's message calls an option: its label, even an empty one, or
// its id when the rule's feature declares no such option; quoted, as every
// text of the manifest a message shows.
static std::string option_label(const ModPackage& package, const ModConstraint& constraint, const std::string& id) {
    const ModOption* option = find_option(package, constraint.feature, id);
    return text_quoted(option ? option->label : id);
}

// Only ordered_integer is judged. Each adjacent pair of listed options must be in order:
// nondecreasing means earlier <= later, and any other direction means earlier >= later. With
// rising values 1, 3, 3 the constraint passes, but 1, 3, 2 fails at the second pair and names both
// options. Fewer than two options always pass. error is written only on failure.
bool constraint_satisfied(const ModPackage& package, const ModConstraint& constraint,
                          const ModOptionValueReader& read, std::string* error) {
    if (constraint.kind != ModConstraintKind::ordered_integer)
        return false;
    const bool rising = constraint.direction == ModOrderDirection::nondecreasing;
    for (size_t i = 1; i < constraint.options.size(); i++) {
        int64_t earlier = 0, later = 0;
        if (!parse_canonical_int64(read(constraint.options[i - 1]), earlier) ||
            !parse_canonical_int64(read(constraint.options[i]), later)) {
            if (error)
                *error = "constraint references a non-integer value";
            return false;
        }
        if (rising ? earlier > later : earlier < later) {
            if (error) {
                *error = option_label(package, constraint, constraint.options[i - 1]) +
                         (rising ? " must be less than or equal to " : " must be greater than or equal to ") +
                         option_label(package, constraint, constraint.options[i]);
            }
            return false;
        }
    }
    return true;
}

// ---- feature rules over a selection ----

bool feature_effectively_enabled(const ModFeature& feature, const ModSelection& selection) {
    // Legacy features follow the package-wide switch. Others use their explicit choice only when
    // enabled_set is true, so an entry with enabled true but enabled_set false still yields the
    // feature's default.
    if (feature.legacy)
        return selection.enabled;
    const auto entry = selection.features.find(feature.id);
    if (entry != selection.features.end() && entry->second.enabled_set)
        return entry->second.enabled;
    return feature.default_enabled;
}

// Returns exactly what effective_option_value returns.
std::string prospective_option_value(const ModPackage& package, const ModSelection& selection,
                                     const std::string& feature_id, const std::string& option_id) {
    return effective_option_value(package, selection, feature_id, option_id);
}

// An undeclared feature id counts as disabled.
bool feature_id_enabled(const ModPackage& package, const ModSelection& selection, const std::string& feature_id) {
    const ModFeature* feature = find_feature(package, feature_id);
    return feature && feature_effectively_enabled(*feature, selection);
}

// Fails when the required feature is undeclared or disabled. Then, only if an option is named, its
// effective value must equal requires_value. Messages quote the feature's name and the option's
// label where these are non-empty, and the ids otherwise.
static bool requirement_holds(const ModPackage& package, const ModSelection& selection,
                              const ModConstraint& constraint, std::string* message) {
    const ModFeature* required = find_feature(package, constraint.requires_feature);
    const std::string name = required && !required->name.empty() ? required->name : constraint.requires_feature;
    if (!required || !feature_effectively_enabled(*required, selection)) {
        if (message)
            *message = "requires " + text_quoted(name) + " to be enabled";
        return false;
    }
    if (constraint.requires_option.empty())
        return true;
    const std::string value =
        prospective_option_value(package, selection, constraint.requires_feature, constraint.requires_option);
    if (value == constraint.requires_value)
        return true;
    if (message) {
        const ModOption* option = find_option(package, constraint.requires_feature, constraint.requires_option);
        const std::string label = option && !option->label.empty() ? option->label : constraint.requires_option;
        *message =
            "requires " + text_quoted(name) + " " + text_quoted(label) + " = " + text_quoted(constraint.requires_value);
    }
    return false;
}

// A constraint binds only while its own feature is enabled, so a disabled or undeclared feature
// returns true. ordered_integer reads effective values under constraint.feature. message is
// written only on failure; the final fallback handles kind values that no case lists.
bool runtime_constraint_satisfied(const ModPackage& package, const ModSelection& selection,
                                  const ModConstraint& constraint, std::string* message) {
    if (!feature_id_enabled(package, selection, constraint.feature))
        return true;
    switch (constraint.kind) {
    case ModConstraintKind::requires_feature:
        return requirement_holds(package, selection, constraint, message);
    case ModConstraintKind::ordered_integer: {
        const auto read = [&](const std::string& option_id) {
            return prospective_option_value(package, selection, constraint.feature, option_id);
        };
        std::string why;
        if (constraint_satisfied(package, constraint, read, &why))
            return true;
        if (message)
            *message = why;
        return false;
    }
    }
    if (message)
        *message = "unsupported constraint kind";
    return false;
}

// Reports the first failing constraint in declaration order and leaves both outputs untouched when
// all constraints pass.
bool package_constraints_satisfied(const ModPackage& package, const ModSelection& selection,
                                   std::string* failed_feature, std::string* message) {
    for (const ModConstraint& constraint : package.constraints) {
        std::string why;
        if (runtime_constraint_satisfied(package, selection, constraint, &why))
            continue;
        if (failed_feature)
            *failed_feature = constraint.feature;
        if (message)
            *message = why;
        return false;
    }
    return true;
}

// Forces on every feature that feature_id requires, stores any required option value, and recurses
// into each. For example, A requiring B with x=2 sets B enabled and its value "x" to "2", then
// follows B's own requirements. feature_id itself is not switched on here. visiting holds only the
// current path, since each return erases it, so sibling branches may revisit a feature. On an
// error, changes already made stay in selection. When two requirements name the same option, the
// later one's value wins.
bool apply_feature_requirements(const ModPackage& package, ModSelection& selection, const std::string& feature_id,
                                std::set<std::string>& visiting, std::string* error) {
    if (!visiting.insert(feature_id).second)
        return true; // already on this path: a cycle
    for (const ModConstraint& constraint : package.constraints) {
        if (constraint.kind != ModConstraintKind::requires_feature || constraint.feature != feature_id)
            continue;
        const ModFeature* required = find_feature(package, constraint.requires_feature);
        if (!required || required->legacy) {
            if (error)
                *error = feature_id + ": has an invalid feature requirement";
            visiting.erase(feature_id);
            return false;
        }
        ModFeatureSelection& entry = selection.features[constraint.requires_feature];
        entry.enabled = true;
        entry.enabled_set = true;
        if (!constraint.requires_option.empty())
            entry.values[constraint.requires_option] = constraint.requires_value;
        if (!apply_feature_requirements(package, selection, constraint.requires_feature, visiting, error)) {
            visiting.erase(feature_id);
            return false;
        }
    }
    visiting.erase(feature_id);
    return true;
}

// Works in the opposite direction: it switches off each enabled non-legacy feature whose
// requires_feature constraint fails. It repeats because one switch-off can break another feature's
// requirement. With C requiring B and B requiring A, a disabled A turns B off, and a later pass
// turns C off if C was checked before B. ordered_integer failures switch nothing off.
void cascade_unsatisfied_feature_requirements(const ModPackage& package, ModSelection& selection) {
    // Each change switches an enabled feature off, so the passes end after at
    // most one more than the package has features.
    bool changed = !package.constraints.empty();
    while (changed) {
        changed = false;
        for (const ModConstraint& constraint : package.constraints) {
            if (constraint.kind != ModConstraintKind::requires_feature)
                continue;
            const ModFeature* feature = find_feature(package, constraint.feature);
            if (!feature || feature->legacy || !feature_effectively_enabled(*feature, selection))
                continue;
            if (runtime_constraint_satisfied(package, selection, constraint, nullptr))
                continue;
            ModFeatureSelection& entry = selection.features[constraint.feature];
            entry.enabled = false;
            entry.enabled_set = true;
            changed = true;
        }
    }
}

// Returns the number of bytes an encoded value occupies, or 0 for an encoding that no case lists.
int64_t mod_value_encoding_width(ModValueEncoding encoding) {
    switch (encoding) {
    case ModValueEncoding::u8:
        return 1;
    case ModValueEncoding::u16le:
        return 2;
    case ModValueEncoding::u32le:
        return 4;
    case ModValueEncoding::mips_lui_ori_u32:
        return 8;
    }
    return 0;
}

// Returns the largest value the encoding holds. It is 0 for an encoding that no case lists, which
// leaves only 0 in range.
int64_t mod_value_encoding_limit(ModValueEncoding encoding) {
    switch (encoding) {
    case ModValueEncoding::u8:
        return 0xFF;
    case ModValueEncoding::u16le:
        return 0xFFFF;
    case ModValueEncoding::u32le:
    case ModValueEncoding::mips_lui_ori_u32:
        return 0xFFFFFFFF;
    }
    return 0;
}

} // namespace TarnisV4
