// state.toml: the user's mod selection between runs.
//
// Read with the TOML library through toml_file_parse (a regular file of
// UTF-8 text, at most 1 MiB), written as fixed text: format 2 always, formats 1 and 2 read.
// Every string the writer emits goes through quote_toml, which escapes what
// a TOML basic string cannot hold raw, so whatever the editing operations
// stored reads back as the same text. The file is replaced through a
// temporary file and one rename: a failed save leaves the earlier selection
// on disk.
#include "mods/package_manager.h"

#include "config/atomic_file.h"
#include "config/toml_text.h"
#include "mods/rules.h"
#include "platform/regular_file.h"

#include <cstdio>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace TarnisV4 {

namespace {

[[noreturn]] void fail(const std::string& message) {
    throw std::runtime_error(message);
}

// ---- writing ----

// A TOML basic string. Line feed, carriage return, '"' and '\' take their
// short escapes; the other control bytes (tab excepted), which TOML refuses
// raw, take \u00XX; every other byte, UTF-8 sequences included, is copied.
std::string quote_toml(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if ((byte < 0x20 && c != '\t') || byte == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", unsigned(byte));
            out += escape;
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

// A bare key when every byte is a letter, a digit, '-' or '_'; quoted else.
std::string toml_key(const std::string& key) {
    bool bare = !key.empty();
    for (const char c : key) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_';
        bare = bare && plain;
    }
    return bare ? key : quote_toml(key);
}

void write_entries(std::string& out, const std::map<std::string, std::string>& entries) {
    for (const auto& [key, value] : entries)
        out += toml_key(key) + " = " + quote_toml(value) + "\n";
}

// ---- reading ----

// A values table: booleans and integers become their texts, strings stay.
std::map<std::string, std::string> read_values(const TomlValue& table, const char* not_scalar) {
    std::map<std::string, std::string> values;
    for (const auto& [key, value] : toml::find(table, "values").as_table()) {
        if (value.is_boolean())
            values[key] = value.as_boolean() ? "true" : "false";
        else if (value.is_integer())
            values[key] = std::to_string(value.as_integer());
        else if (value.is_string())
            values[key] = toml::get<std::string>(value);
        else
            fail(not_scalar);
    }
    return values;
}

void read_selections(const TomlValue& root, ModSelections& selections) {
    const int64_t format = toml::find<std::int64_t>(root, "format_version");
    if (format != 1 && format != 2)
        fail("unsupported state format_version");

    if (root.contains("package")) {
        for (const TomlValue& entry : toml::find(root, "package").as_array()) {
            const std::string id = toml::find<std::string>(entry, "id");
            if (!valid_mod_id(id))
                fail("invalid state package id");
            ModSelection selection;
            if (entry.contains("enabled") && entry.at("enabled").is_boolean())
                selection.enabled = entry.at("enabled").as_boolean();
            if (entry.contains("version") && entry.at("version").is_string())
                selection.version = toml::get<std::string>(entry.at("version"));
            if (entry.contains("values"))
                selection.values = read_values(entry, "state option values must be scalar");
            selections[id] = std::move(selection);
        }
    }

    if (format != 2 || !root.contains("feature"))
        return;
    for (const TomlValue& entry : toml::find(root, "feature").as_array()) {
        const std::string package_id = toml::find<std::string>(entry, "package_id");
        const std::string id = toml::find<std::string>(entry, "id");
        if (!valid_mod_id(package_id) || !valid_mod_id(id))
            fail("invalid state feature identity");
        ModFeatureSelection feature;
        feature.enabled = toml::find<bool>(entry, "enabled");
        feature.enabled_set = true;
        if (entry.contains("values"))
            feature.values = read_values(entry, "state feature option values must be scalar");
        if (entry.contains("resources")) {
            for (const auto& [key, value] : toml::find(entry, "resources").as_table()) {
                if (!valid_mod_id(key))
                    fail("invalid state feature resource id");
                if (!value.is_string())
                    fail("state feature resource paths must be strings");
                feature.resources[key] = toml::get<std::string>(value);
            }
        }
        selections[package_id].features[id] = std::move(feature);
    }
}

} // namespace

bool ModPackageManager::load_state(std::string* error) {
    selections_.clear();
    const fs::path path = root_ / "state.toml";
    // Only a file that is certainly absent means "nothing selected"; one
    // whose status cannot be read goes on to fail with the reader's reason.
    std::error_code ec;
    if (fs::symlink_status(path, ec).type() == fs::file_type::not_found)
        return true;

    // The library's messages point into the text by file name; the full
    // path heads the error once.
    std::string message;
    if (toml_read_guarded(
            [&] {
                read_selections(
                    toml_text_parse(toml_file_read(path, kTomlSmallFileLimit), "state.toml", kTomlSmallFileLimit),
                    selections_);
            },
            message))
        return true;
    if (error)
        *error = path.string() + ": " + message;
    return false;
}

bool ModPackageManager::save_state(std::string* error) const {
    std::string out = "format_version = 2\n";
    for (const auto& [id, selection] : selections_) {
        out += "\n[[package]]\n";
        out += "id = " + quote_toml(id) + "\n";
        if (!selection.version.empty())
            out += "version = " + quote_toml(selection.version) + "\n";
        const ModPackage* package = find_selected(installed_, id, selection);
        if (package && is_legacy_package(*package)) {
            out += selection.enabled ? "enabled = true\n" : "enabled = false\n";
            if (!selection.values.empty()) {
                out += "[package.values]\n";
                write_entries(out, selection.values);
            }
        }
    }
    for (const auto& [id, selection] : selections_) {
        const ModPackage* package = find_selected(installed_, id, selection);
        for (const auto& [feature_id, feature] : selection.features) {
            // A choice never made explicitly is saved as the feature's
            // default at this moment, and so becomes explicit.
            bool enabled = feature.enabled;
            if (!feature.enabled_set && package) {
                if (const ModFeature* declared = find_feature(*package, feature_id))
                    enabled = declared->default_enabled;
            }
            out += "\n[[feature]]\n";
            out += "package_id = " + quote_toml(id) + "\n";
            out += "id = " + quote_toml(feature_id) + "\n";
            out += enabled ? "enabled = true\n" : "enabled = false\n";
            if (!feature.values.empty()) {
                out += "[feature.values]\n";
                write_entries(out, feature.values);
            }
            if (!feature.resources.empty()) {
                out += "[feature.resources]\n";
                write_entries(out, feature.resources);
            }
        }
    }

    // A selection its own reader would refuse is not written: the earlier
    // file stays, and the caller hears why.
    std::string refusal;
    if (out.size() > kTomlSmallFileLimit)
        refusal = "larger than " + regular_file_size_text(kTomlSmallFileLimit);
    else
        toml_read_guarded([&] { toml_check_structure(out, "state.toml", kTomlSmallFileLimit); }, refusal);
    if (!refusal.empty()) {
        if (error)
            *error = "cannot save state: state.toml would be refused when read back: " + refusal;
        return false;
    }

    std::error_code ec;
    fs::create_directories(root_, ec);
    if (ec) {
        if (error)
            *error = "cannot create mods directory: " + ec.message();
        return false;
    }
    AtomicWriteFailure failure;
    if (atomic_file_write(root_ / "state.toml", out, &failure))
        return true;
    if (error) {
        switch (failure.step) {
        case AtomicWriteFailure::Step::open:
            *error = "cannot write " + failure.temporary.string();
            break;
        case AtomicWriteFailure::Step::write:
            *error = "cannot finish " + failure.temporary.string();
            break;
        case AtomicWriteFailure::Step::publish:
            *error = "cannot publish state: " + failure.reason;
            break;
        }
    }
    return false;
}

} // namespace TarnisV4
