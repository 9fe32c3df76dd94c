// The manifest reader: one package's manifest.toml into a ModPackage.
//
// The file comes from a downloaded archive and is untrusted. It reaches the
// TOML library only through toml_file_read and toml_text_parse (regular
// files of at most 1 MiB, UTF-8 only, within its budgets of values and
// time), and every rule that the store, the resolution and the mod runtime
// rely on is checked here: ids, versions that will be folder names, features
// and their options, guards that cover every byte a patch writes, disc
// patches inside one sector, payloads that are files inside the package
// folder with the digest the manifest claims.
//
// The reader works through the file in one fixed order and stops at the first
// fault, so that order decides which message a file with several faults
// gets. Each fault is thrown as a std::runtime_error holding its message (the
// library throws its own for a missing key or a value of the wrong type) and
// caught once, in read_manifest, which adds the path.
//
// Keys come in three kinds: required (must be present with its type),
// optional (may be absent; if present, must have its type) and lenient (a
// value of another type reads as the default, as if absent).
#include "mods/package_manager.h"

#include "config/toml_text.h"
#include "debug/text_buffer.h"
#include "mods/rules.h"
#include "mods/safe_files.h"

#include <charconv>
#include <initializer_list>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace fs = std::filesystem;

namespace TarnisV4 {

namespace {

// Bytes per sector in a raw CD image. Disc_raw patch offsets and overlay offsets are divided by
// this to find their sector.
constexpr int64_t kRawSectorSize = 2352;
// Bytes of user data per sector, the divisor for disc_user offsets and overlays.
constexpr int64_t kUserSectorSize = 2048;
// Guest addresses and the runtime's sector indexes are 32-bit.
constexpr int64_t kFourGiB = int64_t(1) << 32;
// Past any CD image (99 minutes of raw sectors are 1,047,816,000 bytes): the
// decoder of a derived disc may write this much and no more.
constexpr int64_t kLargestDiscImage = int64_t(1) << 30;
// Most entries of any one list or table of entries (features, options,
// patches, choices, conditions, ...): far past any real package, which
// declares a few dozen. A condition's option is looked up among its
// feature's options entry by entry, so the cost of those checks is bounded
// by the product of two list sizes.
constexpr size_t kManifestListLimit = 4096;

// Every check in the reader ends here. Because the function is [[noreturn]], a call can close a
// branch that has no value to return, and the exception unwinds straight to the one catch in
// read_manifest.
[[noreturn]] void fail(const std::string& message) {
    throw std::runtime_error(message);
}

// ---- key kinds ----

std::string required_string(const TomlValue& table, const char* key) {
    // toml::find throws the library's own error when the key is absent or its value is not a
    // string, so a required key needs no check of its own.
    return toml::find<std::string>(table, key);
}

int64_t required_integer(const TomlValue& table, const char* key) {
    // Same as required_string, for integers. A TOML float such as 1.0 is not an integer and is
    // refused by the library.
    return toml::find<std::int64_t>(table, key);
}

std::string optional_string(const TomlValue& table, const char* key, const char* fallback) {
    // Absence gives the fallback, but a present value of another type still throws through
    // toml::find. For example, author = 3 fails rather than reading as "".
    return table.contains(key) ? toml::find<std::string>(table, key) : std::string(fallback);
}

std::string lenient_string(const TomlValue& table, const char* key, const char* fallback) {
    // Both tests run before .at, so at() is reached only for a present key. Here author = 3 would
    // read as the fallback instead of failing.
    if (!table.contains(key) || !table.at(key).is_string())
        return fallback;
    return toml::get<std::string>(table.at(key));
}

int64_t lenient_integer(const TomlValue& table, const char* key, int64_t fallback) {
    if (!table.contains(key) || !table.at(key).is_integer())
        return fallback;
    // as_integer is reached only after is_integer has held, so it cannot throw a type error.
    return table.at(key).as_integer();
}

bool lenient_bool(const TomlValue& table, const char* key, bool fallback) {
    if (!table.contains(key) || !table.at(key).is_boolean())
        return fallback;
    // For example, hidden = "yes" is a string, not a boolean, and reads as the fallback.
    return table.at(key).as_boolean();
}

// Refuses a list or table of more than kManifestListLimit entries.
void check_entry_count(size_t count, const char* key) {
    // The limit itself is allowed: 4,096 entries pass and 4,097 fail. Callers run this before
    // reading any entry, so an oversized list costs nothing beyond its count.
    if (count > kManifestListLimit)
        fail("more than 4,096 \"" + std::string(key) + "\" entries");
}

// The array under `key`; the library's type error when it is anything else.
const TomlArray& array_at(const TomlValue& table, const char* key) {
    // as_array throws the library's type error for a table or scalar before the count is checked.
    // A wrong type therefore gets the library's message, not the count message.
    const TomlArray& array = toml::find(table, key).as_array();
    check_entry_count(array.size(), key);
    return array;
}

// A key naming an entry within its owner, for duplicate checks.
std::string owned_key(const std::string& owner, const std::string& id) {
    // The NUL separator keeps apart pairs that plain joining would merge: ("ab","c") and
    // ("a","bc") give different keys, as long as the owner holds no NUL byte.
    return owner + '\0' + id;
}

// The table under `key`, whose keys must all be `known`: the first other key
// met fails with `prefix` and that key.
const TomlValue& closed_table(const TomlValue& table, const char* key, std::initializer_list<std::string_view> known,
                              const std::string& prefix) {
    // toml::find throws if the key is missing, and as_table throws if the value under it is not a
    // table. Both presence and type are therefore enforced by the library.
    const TomlValue& sub = toml::find(table, key);
    // Each key is compared against every known name, so the cost is the table size times the short
    // known list. Which unknown key gets reported depends on the library's iteration order.
    for (const auto& [name, value] : sub.as_table()) {
        bool listed = false;
        for (const std::string_view k : known)
            listed = listed || name == k;
        if (!listed)
            fail(prefix + text_quoted(name));
    }
    return sub;
}

// ---- small parsers ----

// Hex bytes, '_' and blanks ignored, high nibble first; no "0x". An empty
// text gives no bytes and true: callers that need bytes check for that.
bool parse_hex_bytes(const std::string& text, std::vector<uint8_t>& bytes) {
    // The digits are collected first so that pairing ignores separators: "de ad_BE" becomes
    // "deadBE" and then the three bytes 0xDE, 0xAD, 0xBE.
    std::string digits;
    for (const char c : text) {
        if (c != '_' && c != ' ' && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r')
            digits.push_back(c);
    }
    // An odd count of digits leaves a dangling nibble, so "abc" fails here. `bytes` is left
    // untouched on this path.
    if (digits.size() % 2 != 0)
        return false;
    // `bytes` is cleared only once the digits are known to pair up. A bad pair later leaves a
    // partial result, which every caller discards by failing.
    bytes.clear();
    for (size_t i = 0; i < digits.size(); i += 2) {
        // Base 16 takes both cases and no sign or prefix: each pair must be
        // two hex digits whole.
        uint8_t byte = 0;
        const char* pair = digits.data() + i;
        // "0x12" has an even digit count, but its first pair "0x" stops after the "0". stop falls
        // short of pair + 2, so the text fails. A sign such as "-1" is refused the same way.
        const auto [stop, error] = std::from_chars(pair, pair + 2, byte, 16);
        if (error != std::errc() || stop != pair + 2)
            return false;
        bytes.push_back(byte);
    }
    return true;
}

// One spelling and the enum value it stands for, so each word parser is a table rather than a
// chain of comparisons.
template <typename Enum> struct WordRow {
    const char* word;
    Enum value;
};

// The search is linear, exact and case-sensitive: "U8" does not match "u8". On no match `out` is
// left as it was and false is returned, so callers fail on false rather than read `out`.
template <typename Enum, size_t N> bool parse_word(const WordRow<Enum> (&rows)[N], const std::string& text, Enum& out) {
    for (const WordRow<Enum>& row : rows) {
        if (text == row.word) {
            out = row.value;
            return true;
        }
    }
    return false;
}

bool parse_value_encoding(const std::string& text, ModValueEncoding& encoding) {
    // The spellings accepted for a patch encoding. Anything else returns false, and the caller
    // fails with its own message.
    static const WordRow<ModValueEncoding> kRows[] = {{"u8", ModValueEncoding::u8},
                                                      {"u16le", ModValueEncoding::u16le},
                                                      {"u32le", ModValueEncoding::u32le},
                                                      {"mips_lui_ori_u32", ModValueEncoding::mips_lui_ori_u32}};
    return parse_word(kRows, text, encoding);
}

bool parse_integer_predicate_op(const std::string& text, ModIntegerPredicateOp& op) {
    // The six spellings accepted for when_integer's comparison; a miss leaves `op` unchanged.
    static const WordRow<ModIntegerPredicateOp> kRows[] = {
        {"eq", ModIntegerPredicateOp::eq}, {"ne", ModIntegerPredicateOp::ne}, {"lt", ModIntegerPredicateOp::lt},
        {"le", ModIntegerPredicateOp::le}, {"gt", ModIntegerPredicateOp::gt}, {"ge", ModIntegerPredicateOp::ge}};
    return parse_word(kRows, text, op);
}

// "lui rt, upper" then "ori rt, rt, lower", little-endian, rt not $zero: the
// only pair whose two immediates load one whole 32-bit value into rt.
bool linked_lui_ori_pair(const uint8_t* bytes) {
    // Each 4-byte word is assembled with bytes[0] as its low byte, so at least eight bytes must be
    // readable. Both callers check the guard length before calling.
    const uint32_t lui = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
    const uint32_t ori = uint32_t(bytes[4]) | uint32_t(bytes[5]) << 8 | uint32_t(bytes[6]) << 16 | uint32_t(bytes[7]) << 24;
    // In an I-type MIPS word, bits 16-20 hold rt, bits 21-25 hold rs and bits 26-31 hold the
    // opcode.
    const uint32_t rt = (lui >> 16) & 31;
    // Opcode 0x0F is LUI and 0x0D is ORI. The LUI's rs must be 0, and the ORI must read and write
    // the LUI's rt. Example: the LUI word 0x3C081234 (rt 8) pairs only with an ORI of the form
    // 0x3508xxxx.
    return (lui >> 26) == 0x0F && ((lui >> 21) & 31) == 0 && rt != 0 && (ori >> 26) == 0x0D &&
           ((ori >> 21) & 31) == rt && ((ori >> 16) & 31) == rt;
}

// Every value the option can take, plus the addend, fits the encoding.
bool option_range_fits(const ModOption& option, int64_t addend, ModValueEncoding encoding) {
    // Only the two ends are checked. Every selectable value lies between min and max, so if both
    // shifted ends fit, every value does.
    int64_t low = 0, high = 0;
    // The overflow builtins catch a max of INT64_MAX with addend 1, which would otherwise wrap to
    // a negative high and compare wrongly. Such a sum is refused instead.
    if (__builtin_add_overflow(option.min, addend, &low) || __builtin_add_overflow(option.max, addend, &high))
        return false;
    // Negative results are refused for every encoding. Min -1 with addend 0 fails even for u32le,
    // while min -1 with addend 1 gives low 0 and passes this side.
    return low >= 0 && high <= mod_value_encoding_limit(encoding);
}

// A version text becomes a folder name (packages/<id>/<version>) that the
// store renames into place and later deletes: no separators, no NUL or other
// control bytes, whatever the pre-release allows otherwise.
bool version_is_folder_name(const std::string& version) {
    // Only separators, C0 control bytes and DEL are refused. Bytes of 0x80 and above pass this
    // check.
    for (const char c : version) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F)
            return false;
    }
    return true;
}

// ---- option conditions ----

// The conditions of one patch, overlay, plugin or derived-disc entry: the
// legacy "when_option"/"when_value" pair and the "when" table, merged and
// checked against the options of `feature_id`. `kind` heads the messages.
void read_conditions(const TomlValue& entry, const std::vector<ModOption>& options, const std::string& feature_id,
                     ModConditions& conditions, const std::string& kind) {
    // Both keys are optional, so an entry without the pair reads two empty strings and adds
    // nothing.
    const std::string when_option = optional_string(entry, "when_option", "");
    const std::string when_value = optional_string(entry, "when_value", "");
    // A pair with exactly one side empty is refused. This also catches an explicit when_value = ""
    // written beside an option.
    if (when_option.empty() != when_value.empty())
        fail(kind + " condition requires both when_option and when_value");
    if (!when_option.empty())
        conditions[when_option] = when_value;
    if (entry.contains("when")) {
        // The raw table's size is checked before conversion, so an oversized table is refused
        // without building the map. The conversion then throws the library's type error if any
        // value is not a string.
        check_entry_count(toml::find(entry, "when").as_table().size(), "when");
        const auto when = toml::find<std::map<std::string, std::string>>(entry, "when");
        for (const auto& [option_id, value] : when) {
            // Repeating an option with the same value is accepted as one condition; only differing
            // values fail.
            const auto [stored, inserted] = conditions.emplace(option_id, value);
            if (!inserted && stored->second != value)
                fail(kind + " has conflicting conditions for " + text_quoted(option_id));
        }
    }
    if (conditions.empty())
        return;
    // One pass over the options, not one per condition.
    std::map<std::string_view, const ModOption*> own;
    for (const ModOption& candidate : options) {
        // Only options of the entry's own feature can be named. A condition on another feature's
        // option fails as unknown.
        if (candidate.feature == feature_id)
            own.emplace(candidate.id, &candidate);
    }
    // Conditions are checked in their own iteration order, and the first offending one decides the
    // message.
    for (const auto& [option_id, value] : conditions) {
        const auto found = own.find(option_id);
        const ModOption* option = found == own.end() ? nullptr : found->second;
        if (!option)
            fail(kind + " references unknown option");
        if (!valid_option_value(*option, value))
            fail(kind + " condition has invalid option value");
    }
}

// ---- the reader ----

class ManifestReader {
  public:
    // feature_style_ is fixed once, from the mere presence of a top-level "feature" key, and every
    // owner lookup follows from it. root_ and manifest_ are held by reference, so the reader must
    // not outlive the parsed root or the path.
    ManifestReader(const TomlValue& root, const fs::path& manifest, ModPackage& out)
        : root_(root), manifest_(manifest), out_(out), feature_style_(root.contains("feature")) {}

    // This order is required. read_package sets format_version_ and out_.targets, read_features
    // fills feature_ids_, and read_options fills out_.options and option_index_. Every later step
    // looks these up, and this is also the order in which faults are found.
    void read() {
        read_package();
        read_features();
        read_options();
        read_resources();
        read_constraints();
        read_patches();
        read_overlays();
        read_plugins();
        read_derived_discs();
    }

  private:
    // The owning feature of an option, resource or patch: named in a
    // feature-style package, always "legacy" otherwise.
    std::string owning_feature(const TomlValue& entry) const {
        // In a feature-style package a missing "feature" key throws the library's error. In a
        // legacy package the key is never read.
        return feature_style_ ? required_string(entry, "feature") : std::string("legacy");
    }

    void read_package();
    void read_features();
    void read_options();
    void read_resources();
    void read_constraints();
    void read_ordered_integer(const TomlValue& entry, ModConstraint& rule) const;
    void read_requires_feature(const TomlValue& entry, ModConstraint& rule) const;
    void read_patches();
    void read_value_form(const TomlValue& entry, ModPatch& patch) const;
    void read_sparse_form(const TomlValue& entry, ModPatch& patch) const;
    void read_when_integer(const TomlValue& entry, ModPatch& patch) const;
    void read_overlays();
    void read_overlay_payload(ModOverlay& overlay) const;
    void read_plugins();
    void read_derived_discs();

    // Lookups in constant time: every option, resource, constraint and
    // patch names its feature and options, and a manifest may declare
    // thousands of each. Duplicates are refused, so the first match that
    // find_feature and find_option return is the only one.
    bool has_feature(const std::string& id) const { return feature_ids_.count(id) != 0; }
    // The pointer is built from the stored index, so the index itself survives reallocation of
    // out_.options. The returned pointer stays valid only until the next push_back into
    // out_.options.
    const ModOption* option_of(const std::string& feature, const std::string& id) const {
        const auto found = option_index_.find(owned_key(feature, id));
        return found == option_index_.end() ? nullptr : &out_.options[found->second];
    }

    const TomlValue& root_;
    const fs::path& manifest_;
    ModPackage& out_;
    const bool feature_style_;
    int64_t format_version_ = 0;
    std::unordered_set<std::string> feature_ids_;
    // Stores indexes, not pointers, because out_.options is still growing by push_back when
    // entries are recorded here.
    std::unordered_map<std::string, size_t> option_index_; // owned_key(feature, id) -> index in out_.options
};

void ManifestReader::read_package() {
    // All required keys are read before any is judged. So a file missing "name" with
    // format_version 9 gets the library's missing-key error, not "unsupported format_version".
    format_version_ = required_integer(root_, "format_version");
    out_.id = required_string(root_, "id");
    out_.version = required_string(root_, "version");
    out_.name = required_string(root_, "name");
    out_.author = optional_string(root_, "author", "");

    if (root_.contains("author_link")) {
        // Link names must be unique within this package's own links; URLs may repeat.
        std::unordered_set<std::string> names;
        for (const TomlValue& entry : array_at(root_, "author_link")) {
            ModAuthorLink link;
            link.name = required_string(entry, "name");
            link.url = required_string(entry, "url");
            if (link.name.empty() || !names.insert(link.name).second)
                fail("empty or duplicate author link name");
            if (!valid_web_url(link.url))
                fail("author link URL must use http or https");
            out_.author_links.push_back(std::move(link));
        }
    }

    out_.description = optional_string(root_, "description", "");
    out_.license = optional_string(root_, "license", "");
    out_.source_name = optional_string(root_, "source_name", "");
    out_.source_url = optional_string(root_, "source_url", "");
    // The URL is validated only when non-empty. The default name is supplied only when a URL is
    // given, so a name without a URL stays as written.
    if (!out_.source_url.empty()) {
        if (!valid_web_url(out_.source_url))
            fail("source URL must use http or https");
        if (out_.source_name.empty())
            out_.source_name = "Project page";
    }
    out_.resolver = optional_string(root_, "resolver", "declarative");
    out_.save_compatibility = optional_string(root_, "save_compatibility", "shared");
    // The package folder: overlay and derived_disc file names are joined to it below.
    out_.directory = manifest_.parent_path();

    // The whole integer counts: 2^32 + 1 is not 1.
    if (format_version_ < 1 || format_version_ > 5)
        fail("unsupported format_version");
    // Narrowing is exact, because the value is already known to lie in 1..5.
    out_.format_version = int32_t(format_version_);
    if (!valid_mod_id(out_.id))
        fail("invalid package id");
    if (!parse_semver(out_.version).valid || !version_is_folder_name(out_.version))
        fail("invalid semantic version");
    if (out_.name.empty())
        fail("package name is empty");
    // Any text after "builtin:" passes this check, including none.
    if (out_.resolver != "declarative" && !out_.resolver.starts_with("builtin:"))
        fail("resolver must be declarative or builtin:<id>");
    if (out_.save_compatibility != "shared" && out_.save_compatibility != "isolated")
        fail("save_compatibility must be shared or isolated");

    if (root_.contains("target")) {
        // Hashes are optional on a target at this point. read_overlays later demands a valid
        // disc_sha256 on every target when the package has overlays.
        for (const TomlValue& entry : array_at(root_, "target")) {
            ModTarget target;
            target.game_id = required_string(entry, "game_id");
            target.exe_sha256 = optional_string(entry, "exe_sha256", "");
            target.disc_sha256 = optional_string(entry, "disc_sha256", "");
            if (target.game_id.empty())
                fail("target game_id is empty");
            out_.targets.push_back(std::move(target));
        }
    }
    // Checked after the loop, so both a missing key and an empty array fail here.
    if (out_.targets.empty())
        fail("package has no [[target]] entries");

    if (root_.contains("dependency")) {
        for (const TomlValue& entry : array_at(root_, "dependency")) {
            ModRequirement requirement;
            requirement.id = required_string(entry, "id");
            // A missing version reads as "*"; the text is stored as written.
            requirement.version = optional_string(entry, "version", "*");
            if (!valid_mod_id(requirement.id))
                fail("invalid dependency id");
            out_.dependencies.push_back(std::move(requirement));
        }
    }

    if (root_.contains("conflicts")) {
        // Called only for its checks: a non-array value throws, and more than 4,096 entries fail
        // before the conversion below.
        array_at(root_, "conflicts");
        // The conversion throws the library's type error if any entry is not a string.
        out_.conflicts = toml::find<std::vector<std::string>>(root_, "conflicts");
        for (const std::string& id : out_.conflicts) {
            if (!valid_mod_id(id))
                fail("invalid conflict id");
        }
    }
}

// ---- features, options, resources, constraints ----

void ManifestReader::read_features() {
    // A legacy package gets one synthetic feature, "legacy", built from the package's own fields.
    // Every later has_feature("legacy") lookup therefore succeeds without the manifest declaring
    // it.
    if (!feature_style_) {
        ModFeature legacy;
        legacy.id = "legacy";
        legacy.name = out_.name;
        legacy.author = out_.author;
        legacy.description = out_.description;
        legacy.legacy = true;
        feature_ids_.insert(legacy.id);
        out_.features.push_back(std::move(legacy));
        return;
    }
    // In a feature-style package "feature" is known to exist, so array_at can only fail on type or
    // count.
    for (const TomlValue& entry : array_at(root_, "feature")) {
        ModFeature feature;
        feature.id = required_string(entry, "id");
        feature.name = required_string(entry, "name");
        feature.author = optional_string(entry, "author", "");
        feature.description = optional_string(entry, "description", "");
        feature.group = optional_string(entry, "group", "General");
        // These keys are lenient: default_enabled = "true", being a string, reads as false.
        feature.default_enabled = lenient_bool(entry, "default_enabled", false);
        feature.hidden = lenient_bool(entry, "hidden", false);
        // Insertion doubles as the duplicate test. valid_mod_id runs first, so an invalid id never
        // enters the set.
        if (!valid_mod_id(feature.id) || !feature_ids_.insert(feature.id).second)
            fail("invalid or duplicate feature id");
        if (feature.name.empty())
            fail("feature name is empty");
        out_.features.push_back(std::move(feature));
    }
    // A key "feature" holding an empty array makes the package feature-style yet gives it no
    // features, and fails here.
    if (out_.features.empty())
        fail("package has no [[feature]] entries");
}

void ManifestReader::read_options() {
    if (!root_.contains("option"))
        return;
    for (const TomlValue& entry : array_at(root_, "option")) {
        ModOption option;
        // Read before the other keys, so in a feature-style package a missing "feature" is
        // reported first.
        option.feature = owning_feature(entry);
        option.id = required_string(entry, "id");
        option.label = required_string(entry, "label");
        option.description = optional_string(entry, "description", "");
        option.group = optional_string(entry, "group", "General");
        option.disabled_by = optional_string(entry, "disabled_by", "");
        const std::string type = required_string(entry, "type");
        // In a legacy package the owner is always "legacy", which read_features has registered, so
        // only feature-style entries can fail here.
        if (!has_feature(option.feature))
            fail("option references unknown feature");
        // The index is recorded before the push_back below and equals the position the option will
        // take. If a later check in this entry fails, the whole read is abandoned, so the stale
        // entry is never used.
        if (!valid_mod_id(option.id) ||
            !option_index_.emplace(owned_key(option.feature, option.id), out_.options.size()).second)
            fail("invalid or duplicate option id");

        if (type == "boolean") {
            option.type = ModOptionType::boolean;
            // Lenient: a TOML boolean such as default = true is not a string, so it reads as
            // "false".
            option.default_value = lenient_string(entry, "default", "false");
            if (option.default_value != "true" && option.default_value != "false")
                fail("boolean default must be true or false");
        } else if (type == "choice") {
            option.type = ModOptionType::choice;
            // The default is compared as text with each choice's value. An empty "choice" list
            // leaves `declared` false and fails below.
            option.default_value = required_string(entry, "default");
            bool declared = false;
            for (const TomlValue& item : array_at(entry, "choice")) {
                ModChoice choice;
                choice.value = required_string(item, "value");
                choice.label = required_string(item, "label");
                declared = declared || choice.value == option.default_value;
                option.choices.push_back(std::move(choice));
            }
            if (!declared)
                fail("choice default is not declared");
        } else if (type == "integer") {
            option.type = ModOptionType::integer;
            option.min = required_integer(entry, "min");
            option.max = required_integer(entry, "max");
            // Lenient: a missing or non-integer step means 1.
            option.step = lenient_integer(entry, "step", 1);
            const int64_t value = required_integer(entry, "default");
            // min == max is allowed. The default must also pass integer_on_step_grid against the
            // option's min, max and step.
            if (option.min > option.max || !integer_on_step_grid(option, value))
                fail("invalid integer bounds/default");
            // Stored as decimal text like every other default, so -5 becomes "-5".
            option.default_value = std::to_string(value);
        } else {
            fail("unknown option type");
        }
        out_.options.push_back(std::move(option));
    }

    // A switch may be declared after the options it switches off.
    for (const ModOption& option : out_.options) {
        if (option.disabled_by.empty())
            continue;
        if (option.disabled_by == option.id)
            fail("option disabled_by references itself");
        // Looked up in the option's own feature only; a boolean with the same id in another
        // feature does not count.
        const ModOption* by = option_of(option.feature, option.disabled_by);
        if (!by || by->type != ModOptionType::boolean)
            fail("option disabled_by must name a boolean option in the same feature");
    }
}

void ManifestReader::read_resources() {
    if (!root_.contains("resource"))
        return;
    // Checked before any entry, so an older-format package with resources fails even if every
    // entry would be valid.
    if (format_version_ < 5)
        fail("resources require format_version 5");
    // A local set is enough: resource ids are unique per feature, and nothing later looks them up.
    std::unordered_set<std::string> ids;
    for (const TomlValue& entry : array_at(root_, "resource")) {
        ModResource resource;
        resource.feature = owning_feature(entry);
        resource.id = required_string(entry, "id");
        resource.label = required_string(entry, "label");
        // These text keys are lenient, so a non-string value reads as the fallback instead of
        // failing.
        resource.description = lenient_string(entry, "description", "");
        resource.file_patterns = lenient_string(entry, "file_patterns", "");
        resource.file_description = lenient_string(entry, "file_description", "");
        resource.format = lenient_string(entry, "format", "file");
        resource.required = lenient_bool(entry, "required", false);
        if (!has_feature(resource.feature))
            fail("resource references unknown feature");
        if (!valid_mod_id(resource.id) || !ids.insert(owned_key(resource.feature, resource.id)).second)
            fail("invalid or duplicate resource id");
        if (resource.label.empty())
            fail("resource label is empty");
        // Three spellings are accepted: file, directory and folder.
        if (resource.format != "file" && resource.format != "directory" && resource.format != "folder")
            fail("resource format must be file or directory");
        out_.resources.push_back(std::move(resource));
    }
}

void ManifestReader::read_constraints() {
    if (!root_.contains("constraint"))
        return;
    if (format_version_ < 3)
        fail("constraints require format_version 3");
    for (const TomlValue& entry : array_at(root_, "constraint")) {
        ModConstraint rule;
        // The owner is always read from "feature", even in a legacy package, where it can only be
        // "legacy" to pass the next check.
        rule.feature = required_string(entry, "feature");
        const std::string kind = required_string(entry, "kind");
        if (!has_feature(rule.feature))
            fail("constraint references unknown feature");
        // Each known kind has its own reader with its own rules; any other kind fails.
        if (kind == "ordered_integer") {
            rule.kind = ModConstraintKind::ordered_integer;
            read_ordered_integer(entry, rule);
        } else if (kind == "requires_feature") {
            rule.kind = ModConstraintKind::requires_feature;
            read_requires_feature(entry, rule);
        } else {
            fail("unknown constraint kind");
        }
        out_.constraints.push_back(std::move(rule));
    }
}

void ManifestReader::read_ordered_integer(const TomlValue& entry, ModConstraint& rule) const {
    const std::string direction = required_string(entry, "direction");
    // Called only to check type and count before the conversion below.
    array_at(entry, "options");
    rule.options = toml::find<std::vector<std::string>>(entry, "options");
    if (direction == "nondecreasing")
        rule.direction = ModOrderDirection::nondecreasing;
    else if (direction == "nonincreasing")
        rule.direction = ModOrderDirection::nonincreasing;
    else
        fail("ordered_integer direction must be nondecreasing or nonincreasing");
    // Fewer than two options leaves nothing to order.
    if (rule.options.size() < 2)
        fail("ordered_integer requires at least two options");
    // Holds views into rule.options, which does not change during the loop.
    std::unordered_set<std::string_view> seen;
    for (const std::string& id : rule.options) {
        const ModOption* option = option_of(rule.feature, id);
        if (!option || option->type != ModOptionType::integer)
            fail("ordered_integer must reference same-feature integer options");
        if (!seen.insert(id).second)
            fail("ordered_integer contains a duplicate option");
    }
    // A package whose defaults already break its own rule could never be
    // switched on as shipped.
    const auto defaults = [&](const std::string& id) { return option_of(rule.feature, id)->default_value; };
    std::string why;
    // constraint_satisfied gets the whole package and a lookup of defaults. On failure `why` holds
    // its explanation, which is appended to the message.
    if (!constraint_satisfied(out_, rule, defaults, &why))
        fail("constraint defaults are invalid: " + why);
}

void ManifestReader::read_requires_feature(const TomlValue& entry, ModConstraint& rule) const {
    if (format_version_ < 4)
        fail("requires_feature constraints require format_version 4");
    // The required feature may be any feature of this package, not only rule.feature.
    rule.requires_feature = required_string(entry, "requires_feature");
    if (!has_feature(rule.requires_feature))
        fail("requires_feature references unknown feature");
    // Lenient: non-string values read as empty. Both empty means the rule needs only the feature
    // to be on.
    rule.requires_option = lenient_string(entry, "requires_option", "");
    rule.requires_value = lenient_string(entry, "requires_value", "");
    if (rule.requires_option.empty() != rule.requires_value.empty())
        fail("requires_feature option constraint requires both requires_option and requires_value");
    if (rule.requires_option.empty())
        return;
    // The option is looked up in the required feature, not in the constraint's own feature.
    const ModOption* option = option_of(rule.requires_feature, rule.requires_option);
    if (!option)
        fail("requires_feature references unknown option");
    if (!valid_option_value(*option, rule.requires_value))
        fail("requires_feature references invalid option value");
}

// ---- patches ----

void ManifestReader::read_patches() {
    if (!root_.contains("patch"))
        return;
    // Counts entries read so far. A patch without its own integer "order" takes its position in
    // the list: 0, 1, 2, and so on.
    int64_t index = 0;
    for (const TomlValue& entry : array_at(root_, "patch")) {
        ModPatch patch;
        patch.feature = owning_feature(entry);
        if (!has_feature(patch.feature))
            fail("patch references unknown feature");

        const std::string target = required_string(entry, "target");
        if (target == "main_exe") {
            patch.target = ModPatchTarget::main_exe;
            // main_exe reads "address" and the disc targets read "offset"; both land in
            // patch.address.
            patch.address = required_integer(entry, "address");
            if (patch.address < 0)
                fail("patch address is negative");
        } else if (target == "disc_raw" || target == "disc" || target == "disc_user") {
            // "disc" is a second spelling of disc_raw.
            patch.target = target == "disc_user" ? ModPatchTarget::disc_user : ModPatchTarget::disc_raw;
            patch.address = required_integer(entry, "offset");
            if (patch.address < 0)
                fail("patch offset is negative");
        } else {
            fail("patch target must be main_exe, disc_raw, or disc_user");
        }

        // The guard is the bytes the target must already hold. Its length fixes how many bytes the
        // patch covers, and every form below must stay inside it.
        if (!parse_hex_bytes(required_string(entry, "expected"), patch.expected) || patch.expected.empty())
            fail("patch expected must be non-empty hex");

        // Presence alone counts: an empty "replace" is still a form.
        const int forms = int(entry.contains("replace")) + int(entry.contains("replace_from")) +
                          int(entry.contains("fields"));
        if (forms != 1)
            fail("patch requires exactly one of replace, replace_from, or fields");
        if (entry.contains("replace")) {
            // replace must match the guard length byte for byte. An empty replace fails here, even
            // though it counted as a form.
            if (!parse_hex_bytes(required_string(entry, "replace"), patch.replace) ||
                patch.replace.size() != patch.expected.size())
                fail("patch expected/replace must be equal-length non-empty hex");
        } else if (entry.contains("replace_from")) {
            read_value_form(entry, patch);
        } else {
            read_sparse_form(entry, patch);
        }

        // The bounds below use the guard length, which every form has already been checked
        // against.
        const int64_t size = int64_t(patch.expected.size());
        if (patch.target == ModPatchTarget::main_exe) {
            // The first test keeps the start inside 32 bits, the second the end, which may equal
            // 2^32. Address 0xFFFFFFFC with a 4-byte guard ends exactly at 2^32 and passes; with 5
            // bytes it fails.
            if (patch.address >= kFourGiB || patch.address + size > kFourGiB)
                fail("main_exe patch exceeds 32-bit guest address space");
        } else {
            const int64_t sector = patch.target == ModPatchTarget::disc_raw ? kRawSectorSize : kUserSectorSize;
            // Example for disc_raw: offset 2350 leaves 2 bytes in its sector, so a 4-byte guard
            // (2350 % 2352 + 4 = 2354) fails. Offset 2352 starts sector 1 at position 0 and
            // passes.
            if (patch.address % sector + size > sector)
                fail("disc patch may not cross a sector boundary");
            // The sector index must fit 32 bits: a disc_user offset of 2048 * 2^32 gives index
            // 2^32 and fails.
            if (patch.address / sector >= kFourGiB)
                fail("disc patch LBA exceeds runtime index range");
        }

        // Lenient: a missing or non-integer order falls back to the entry's position.
        patch.order = lenient_integer(entry, "order", index);
        // Conditions may name any option of the patch's feature, since read_options has completed.
        read_conditions(entry, out_.options, patch.feature, patch.conditions, "patch");
        if (!patch.conditions.empty()) {
            // when_option and when_value mirror only the first condition in the conditions'
            // iteration order. An entry with several conditions keeps them all only in
            // patch.conditions.
            patch.when_option = patch.conditions.begin()->first;
            patch.when_value = patch.conditions.begin()->second;
        }
        // Read after the forms and text conditions. The integer test is stored beside them, not
        // merged into patch.conditions.
        if (entry.contains("when_integer"))
            read_when_integer(entry, patch);
        out_.patches.push_back(std::move(patch));
        // Incremented only after an entry succeeds; any failure ends the read anyway.
        index++;
    }
}

void ManifestReader::read_value_form(const TomlValue& entry, ModPatch& patch) const {
    if (format_version_ < 2)
        fail("replace_from requires format_version 2");
    // Any key other than the five listed fails, so a misspelt "adend" cannot silently read as the
    // default 0.
    const TomlValue& from =
        closed_table(entry, "replace_from", {"option", "encoding", "offset", "addend", "omit_when_default"},
                     "replace_from has unknown field: ");
    patch.replace_from_option = required_string(from, "option");
    const std::string encoding = required_string(from, "encoding");
    // Lenient: a non-integer offset reads as 0 and then passes the sign check.
    patch.replace_from_offset = lenient_integer(from, "offset", 0);
    if (patch.replace_from_offset < 0)
        fail("replace_from offset must not be negative");
    patch.replace_from_addend = lenient_integer(from, "addend", 0);
    patch.omit_when_default = lenient_bool(from, "omit_when_default", false);
    if (!parse_value_encoding(encoding, patch.replace_from_encoding))
        fail("replace_from encoding is unsupported");
    const bool typed = patch.replace_from_encoding == ModValueEncoding::mips_lui_ori_u32;
    // This gate runs after the encoding is parsed, so an unknown encoding in an old file reports
    // the encoding, not the version.
    if ((typed || patch.omit_when_default) && format_version_ < 3)
        fail("typed MIPS encodings and omit_when_default require format_version 3");

    // Looked up in the patch's own feature.
    const ModOption* option = option_of(patch.feature, patch.replace_from_option);
    if (!option || option->type != ModOptionType::integer)
        fail("replace_from must reference a same-feature integer option");
    const int64_t size = int64_t(patch.expected.size());
    const int64_t width = mod_value_encoding_width(patch.replace_from_encoding);
    // offset > size is tested first, so size - offset is never negative. With a 4-byte encoding, a
    // 4-byte guard allows only offset 0 and an 8-byte guard allows offsets 0 to 4.
    if (patch.replace_from_offset > size || size - patch.replace_from_offset < width)
        fail("replace_from value exceeds expected byte range");
    // The addend shifts every selectable value, so the whole shifted range must fit the encoding.
    if (!option_range_fits(*option, patch.replace_from_addend, patch.replace_from_encoding))
        fail("replace_from option range/addend does not fit encoding");
    if (typed) {
        // The value is written over the guard from its start, so the guard must be exactly the
        // eight bytes of the two instructions, word-aligned in guest memory.
        if (patch.target != ModPatchTarget::main_exe || size != 8 || patch.replace_from_offset != 0 ||
            patch.replace_from_addend != 0 || patch.address % 4 != 0)
            fail("typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero "
                 "without an addend");
        if (!linked_lui_ori_pair(patch.expected.data()))
            fail("typed MIPS encoding guard is not a linked LUI/ORI register pair");
    }
}

void ManifestReader::read_sparse_form(const TomlValue& entry, ModPatch& patch) const {
    if (format_version_ < 4)
        fail("sparse patch fields require format_version 4");
    // Checked for type and count here. An empty array is refused next, since a sparse form with no
    // fields would write nothing.
    const TomlArray& items = array_at(entry, "fields");
    if (items.empty())
        fail("sparse patch fields must not be empty");

    struct RelativeRange {
        uint64_t offset;
        uint64_t length;
    };
    // Byte ranges already claimed by earlier fields, relative to the guard start. Each new field
    // is compared with all of them, and the list is capped at 4,096 fields.
    std::vector<RelativeRange> claimed;
    const int64_t size = int64_t(patch.expected.size());
    for (const TomlValue& item : items) {
        // Each field is a closed table; the first unknown key in iteration order fails.
        for (const auto& [name, value] : item.as_table()) {
            if (name != "offset" && name != "replace" && name != "option" && name != "encoding" && name != "addend")
                fail("sparse patch field has unknown field: " + text_quoted(name));
        }
        ModPatchField field;
        // Lenient: a missing or non-integer offset means 0.
        field.offset = lenient_integer(item, "offset", 0);
        if (field.offset < 0)
            fail("sparse patch field offset must not be negative");
        const bool literal = item.contains("replace");
        // Any one of the three dynamic keys makes a field dynamic, so replace written together
        // with addend fails as both forms.
        const bool dynamic = item.contains("option") || item.contains("encoding") || item.contains("addend");
        if (literal == dynamic)
            fail("sparse patch field requires exactly one of literal replace or option encoding");

        int64_t width = 0;
        if (literal) {
            if (!parse_hex_bytes(required_string(item, "replace"), field.replace) || field.replace.empty())
                fail("sparse patch literal field must be non-empty hex");
            width = int64_t(field.replace.size());
        } else {
            // addend alone marks a field as dynamic but is not enough; option and encoding must
            // both be present.
            if (!item.contains("option") || !item.contains("encoding"))
                fail("sparse dynamic field requires option and encoding");
            field.option = required_string(item, "option");
            if (!parse_value_encoding(required_string(item, "encoding"), field.encoding))
                fail("sparse dynamic field encoding is unsupported");
            field.addend = lenient_integer(item, "addend", 0);
            const ModOption* option = option_of(patch.feature, field.option);
            if (!option || option->type != ModOptionType::integer)
                fail("sparse dynamic field must reference a same-feature integer option");
            if (!option_range_fits(*option, field.addend, field.encoding))
                fail("sparse dynamic field option range/addend does not fit encoding");
            if (field.encoding == ModValueEncoding::mips_lui_ori_u32) {
                // Unsigned: the sum may wrap, its remainder by 4 does not change.
                const uint64_t at = uint64_t(patch.address) + uint64_t(field.offset);
                // Unlike the value form, this field may sit at any offset inside the guard. Its
                // eight guard bytes must still be a linked pair, and its guest address
                // word-aligned. offset > size is tested before size - offset, so the subtraction
                // cannot go negative.
                if (field.addend != 0 || patch.target != ModPatchTarget::main_exe || at % 4 != 0 ||
                    field.offset > size || size - field.offset < 8 ||
                    !linked_lui_ori_pair(patch.expected.data() + field.offset))
                    fail("sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend");
            }
            width = mod_value_encoding_width(field.encoding);
        }
        // Applies to both kinds of field. For a LUI/ORI field it repeats the bound above, using
        // the encoding's own width.
        if (field.offset > size || width > size - field.offset)
            fail("sparse patch field exceeds expected guard");

        // A LUI/ORI field writes only the two immediates; the opcode bytes
        // between them stay free for other fields.
        std::vector<RelativeRange> ranges;
        const uint64_t at = uint64_t(field.offset);
        // The immediates are the low halfword of each little-endian word, at bytes 0-1 and 4-5 of
        // the pair. A LUI/ORI field at offset 8 claims bytes 8-9 and 12-13, leaving 10-11 and
        // 14-15 to other fields.
        if (!literal && field.encoding == ModValueEncoding::mips_lui_ori_u32)
            ranges = {{at, 2}, {at + 4, 2}};
        else
            ranges = {{at, uint64_t(width)}};
        for (const RelativeRange& range : ranges) {
            for (const RelativeRange& other : claimed) {
                // Half-open ranges overlap when each starts before the other ends. {0,2} and {2,2}
                // only touch at the boundary and pass; {0,2} and {1,2} fail.
                if (range.offset < other.offset + other.length && other.offset < range.offset + range.length)
                    fail("sparse patch fields overlap");
            }
        }
        // Recorded only after the field has passed, so a field is never compared with itself.
        claimed.insert(claimed.end(), ranges.begin(), ranges.end());
        patch.fields.push_back(std::move(field));
    }
}

void ManifestReader::read_when_integer(const TomlValue& entry, ModPatch& patch) const {
    if (format_version_ < 4)
        fail("when_integer requires format_version 4");
    const TomlValue& when =
        closed_table(entry, "when_integer", {"op", "option", "value"}, "when_integer has unknown field: ");
    // Set before the reads below. Any failure abandons the whole package, so a half-filled
    // predicate is never kept.
    patch.has_when_integer = true;
    patch.when_integer_option = required_string(when, "option");
    if (!parse_integer_predicate_op(required_string(when, "op"), patch.when_integer_op))
        fail("when_integer op must be eq, ne, lt, le, gt, or ge");
    patch.when_integer_value = required_integer(when, "value");
    const ModOption* option = option_of(patch.feature, patch.when_integer_option);
    if (!option || option->type != ModOptionType::integer)
        fail("when_integer must reference a same-feature integer option");
    const int64_t value = patch.when_integer_value;
    // The bounds apply to every operator. For example, lt with a value below min is refused,
    // though it would merely never hold.
    if (value < option->min || value > option->max)
        fail("when_integer value is outside option bounds");
    // An equality test on a value the option can never hold is a dead patch.
    const bool equality = patch.when_integer_op == ModIntegerPredicateOp::eq ||
                          patch.when_integer_op == ModIntegerPredicateOp::ne;
    // Ordering operators may take a value between grid steps. Only eq and ne need a value the
    // option can actually hold.
    if (equality && !integer_on_step_grid(*option, value))
        fail("when_integer equality value is not selectable");
}

// ---- overlays, plugins, derived discs ----

void ManifestReader::read_overlays() {
    if (!root_.contains("overlay"))
        return;
    if (!feature_style_)
        fail("disc overlays require explicit [[feature]] ownership");
    int64_t index = 0;
    for (const TomlValue& entry : array_at(root_, "overlay")) {
        ModOverlay overlay;
        overlay.feature = required_string(entry, "feature");
        if (!has_feature(overlay.feature))
            fail("overlay references unknown feature");
        const std::string target = required_string(entry, "target");
        // Unlike patches, overlays accept neither the "disc" spelling nor main_exe.
        if (target == "disc_raw")
            overlay.target = ModPatchTarget::disc_raw;
        else if (target == "disc_user")
            overlay.target = ModPatchTarget::disc_user;
        else
            fail("overlay target must be disc_raw or disc_user");
        overlay.offset = required_integer(entry, "offset");
        if (overlay.offset < 0)
            fail("overlay offset is negative");
        const std::string file = required_string(entry, "file");
        // The name is checked with safe_archive_name before it is joined to the package folder.
        if (!safe_archive_name(file))
            fail("overlay file path is unsafe");
        overlay.path = out_.directory / file;
        overlay.sha256 = required_string(entry, "sha256");
        overlay.expected_sha256 = optional_string(entry, "expected_sha256", "");
        // Both texts must pass valid_sha256_text. expected_sha256 is checked only when it is
        // given.
        if (!valid_sha256_text(overlay.sha256) ||
            (!overlay.expected_sha256.empty() && !valid_sha256_text(overlay.expected_sha256)))
            fail("overlay hashes must be lowercase SHA-256");
        // The payload file is read now, at manifest load, so a missing or altered file fails the
        // whole package.
        read_overlay_payload(overlay);

        overlay.order = lenient_integer(entry, "order", index);
        read_conditions(entry, out_.options, overlay.feature, overlay.conditions, "overlay");
        // This is a condition on another package's feature. Only the form of the ids is checked
        // here, not whether that package or feature exists.
        if (entry.contains("when_feature")) {
            if (format_version_ < 4)
                fail("overlay when_feature requires format_version 4");
            const TomlValue& when = closed_table(entry, "when_feature", {"package", "feature", "enabled"},
                                                 "overlay when_feature has unknown field: ");
            overlay.has_when_feature = true;
            overlay.when_feature_package = required_string(when, "package");
            overlay.when_feature_id = required_string(when, "feature");
            // "enabled" is required and must be a boolean, or find<bool> throws the library's
            // error.
            overlay.when_feature_enabled = toml::find<bool>(when, "enabled");
            if (!valid_mod_id(overlay.when_feature_package) || !valid_mod_id(overlay.when_feature_id))
                fail("overlay when_feature references an invalid id");
        }
        out_.overlays.push_back(std::move(overlay));
        index++;
    }

    // The runtime checks overlays against the one disc image they were made
    // for; a target open to any disc would lay them over another one.
    if (!out_.overlays.empty()) {
        // Runs once, after all overlays are read. Any single target without a valid disc_sha256
        // fails the package.
        for (const ModTarget& target : out_.targets) {
            if (!valid_sha256_text(target.disc_sha256))
                fail("feature disc overlays require an exact disc_sha256 on every [[target]]");
        }
    }
}

// Reads, checks and releases the payload; only its size stays.
void ManifestReader::read_overlay_payload(ModOverlay& overlay) const {
    std::vector<uint8_t> payload;
    std::string error;
    // read_file's own message becomes the fault text.
    if (!read_file(overlay.path, payload, &error))
        fail(error);
    if (payload.empty())
        fail("overlay payload is empty");
    // The fingerprint is taken over the whole file as raw bytes.
    const std::string_view bytes(reinterpret_cast<const char*>(payload.data()), payload.size());
    // Compared as text with the declared value, whose form read_overlays has already checked.
    if (fingerprint_text(bytes) != overlay.sha256)
        fail("overlay payload checksum failed");
    overlay.size = payload.size();
    // The runtime's sector indexes are 32-bit and its offsets signed 64-bit:
    // the last byte covered must be reachable by both.
    const uint64_t end = uint64_t(overlay.offset) + overlay.size;
    const uint64_t sector = overlay.target == ModPatchTarget::disc_raw ? kRawSectorSize : kUserSectorSize;
    // The size is at least 1, since empty payloads failed above, so end - 1 cannot underflow.
    if (end > uint64_t(INT64_MAX) || (end - 1) / sector >= uint64_t(kFourGiB))
        fail("overlay range overflows");
}

void ManifestReader::read_plugins() {
    if (!root_.contains("plugin"))
        return;
    if (!feature_style_)
        fail("plugins require explicit [[feature]] ownership");
    // The ownership check comes before the version gate, so a legacy package with plugins reports
    // ownership first.
    if (format_version_ < 5)
        fail("plugins require format_version 5");
    int64_t index = 0;
    for (const TomlValue& entry : array_at(root_, "plugin")) {
        ModPlugin plugin;
        plugin.feature = required_string(entry, "feature");
        if (!has_feature(plugin.feature))
            fail("plugin references unknown feature");
        plugin.id = required_string(entry, "id");
        if (!valid_mod_id(plugin.id))
            fail("invalid plugin id");
        // Lenient: a missing or non-integer order falls back to the entry's position.
        plugin.order = lenient_integer(entry, "order", index);
        // Only conditions are read for a plugin, checked against its own feature's options.
        read_conditions(entry, out_.options, plugin.feature, plugin.conditions, "plugin");
        out_.plugins.push_back(std::move(plugin));
        index++;
    }
}

void ManifestReader::read_derived_discs() {
    if (!root_.contains("derived_disc"))
        return;
    // The reverse of overlays and plugins: only legacy packages may carry this.
    if (feature_style_)
        fail("derived_disc is a legacy conversion artifact and may not be used by feature-style packages");
    for (const TomlValue& entry : array_at(root_, "derived_disc")) {
        ModDerivedDisc disc;
        // Lenient: a non-string kind reads as "vcdiff"; any other string fails below.
        disc.kind = lenient_string(entry, "kind", "vcdiff");
        const std::string patch = required_string(entry, "patch");
        disc.patch_sha256 = required_string(entry, "patch_sha256");
        disc.output_size = required_integer(entry, "output_size");
        disc.output_sha256 = required_string(entry, "output_sha256");
        if (disc.kind != "vcdiff")
            fail("derived_disc kind must be vcdiff");
        if (!safe_archive_name(patch))
            fail("derived_disc patch path is unsafe");
        if (!valid_sha256_text(disc.patch_sha256) || !valid_sha256_text(disc.output_sha256))
            fail("derived_disc hashes must be lowercase SHA-256");
        if (disc.output_size < 1)
            fail("derived_disc output_size must be positive");
        // For example, 1,047,816,000 passes and 1,073,741,825 fails.
        if (disc.output_size > kLargestDiscImage)
            fail("derived_disc output_size is larger than 1 GiB");
        // In a legacy package every option belongs to "legacy", so conditions are checked against
        // that feature.
        read_conditions(entry, out_.options, "legacy", disc.conditions, "derived_disc");
        if (!disc.conditions.empty()) {
            // As with patches, these mirror only the first condition.
            disc.when_option = disc.conditions.begin()->first;
            disc.when_value = disc.conditions.begin()->second;
        }
        // Joined only after safe_archive_name has passed above.
        disc.patch = out_.directory / patch;
        // The throwing form reports what is not simply a missing file (a
        // loop of links, a folder that cannot be searched) in its own words.
        if (!fs::is_regular_file(fs::status(disc.patch)))
            fail("derived_disc patch asset is missing: " + patch);
        out_.derived_discs.push_back(std::move(disc));
    }
}

} // namespace

bool ModPackageManager::read_manifest(const fs::path& manifest, ModPackage& out, std::string* error) {
    // The path's own text labels the file in messages.
    return read_manifest(manifest, manifest.string(), out, error);
}

bool ModPackageManager::read_manifest(const fs::path& manifest, const std::string& name, ModPackage& out,
                                      std::string* error) {
    std::string message;
    const bool ok = toml_read_guarded(
        [&] {
            // Reset first, so nothing from an earlier call survives. On failure, `out` holds
            // whatever was read before the fault.
            out = ModPackage();
            const TomlValue root =
                toml_text_parse(toml_file_read(manifest, kTomlSmallFileLimit), name, kTomlSmallFileLimit);
            // The temporary reader refers to root, manifest and out, all of which live for the
            // whole statement.
            ManifestReader(root, manifest, out).read();
        },
        message);
    // error may be null, in which case only the result reports the failure. Otherwise the message
    // is prefixed with the name, as in "pkg/manifest.toml: unsupported format_version".
    if (!ok && error)
        *error = name + ": " + message;
    return ok;
}

} // namespace TarnisV4
