// Mod package readers: a manifest.toml in a package folder that also holds
// the payload data/p.bin ("abc"), so that overlay and derived-disc entries
// reach their file checks, its accepted package then resolved; a ZIP archive
// installed into a mods folder; a raw Deflate stream beside zlib's reading of
// it; and state.toml.
#include "debug/text_buffer.h"
#include "mods/inflate.h"
#include "mods/package_manager.h"
#include "mods/resolve_stages.h"
#include "mods/rules.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/zlib_reference.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <unordered_set>
#include <vector>

namespace {

using fuzz::Outcome;

// What the store, the resolution and the runtime rely on in an accepted
// package: patches write only inside their guard, in one sector or below
// 2^32, and overlays carry a real payload.
bool patch_sound(const TarnisV4::ModPatch& patch) {
    using TarnisV4::ModPatchTarget;
    const int64_t size = int64_t(patch.expected.size());
    const int forms = int(!patch.replace.empty()) + int(!patch.replace_from_option.empty()) + int(!patch.fields.empty());
    if (size == 0 || forms != 1 || patch.address < 0)
        return false;
    if (!patch.replace.empty() && int64_t(patch.replace.size()) != size)
        return false;
    for (const TarnisV4::ModPatchField& field : patch.fields) {
        const int64_t width = field.option.empty() ? int64_t(field.replace.size())
                                                   : TarnisV4::mod_value_encoding_width(field.encoding);
        if (field.offset < 0 || field.offset > size || width > size - field.offset)
            return false;
    }
    if (patch.target == ModPatchTarget::main_exe)
        return patch.address < (int64_t(1) << 32) && patch.address + size <= (int64_t(1) << 32);
    const int64_t sector = patch.target == ModPatchTarget::disc_raw ? 2352 : 2048;
    return patch.address % sector + size <= sector && patch.address / sector < (int64_t(1) << 32);
}

// An accepted package resolves, for its first target, with its defaults and
// with every feature on: a failed plan holds no entries, a clean one is named
// by its canonical text and writes only inside its guards.
void resolve_accepted(const TarnisV4::ModPackage& package) {
    TarnisV4::ModInstalledPackages installed;
    installed[package.id][package.version] = package;
    const TarnisV4::ModTarget& target = package.targets.front();
    const std::string game = target.game_id == "*" ? "SLUS-99901" : target.game_id;
    TarnisV4::ModSelections selections;
    for (int pass = 0; pass < 2; pass++) {
        if (pass == 1) {
            TarnisV4::ModSelection& all = selections[package.id];
            all.enabled = true;
            for (const TarnisV4::ModFeature& feature : package.features)
                all.features[feature.id] = {.enabled = true, .enabled_set = true};
        }
        const TarnisV4::ModResolution plan =
            TarnisV4::resolve_mod_plan(installed, selections, game, target.exe_sha256, target.disc_sha256);
        FUZZ_REQUIRE("mod_manifest", plan.ok == plan.errors.empty());
        if (!plan.ok) {
            FUZZ_REQUIRE("mod_manifest", plan.fingerprint.empty() && plan.packages.empty() && plan.writes.empty() &&
                                             plan.overlays.empty() && plan.derived_discs.empty() &&
                                             plan.plugins.empty() && plan.resources.empty());
            continue;
        }
        FUZZ_REQUIRE("mod_manifest", plan.fingerprint == TarnisV4::fingerprint_text(TarnisV4::mod_plan_canonical_text(
                                                             plan, selections, target.disc_sha256)));
        for (const TarnisV4::ModResolution::Write& write : plan.writes) {
            const size_t guard = write.expected.size();
            FUZZ_REQUIRE("mod_manifest",
                         guard > 0 && (write.fields.empty() ? write.replace.size() == guard : write.replace.empty()));
            for (const TarnisV4::ModResolution::Write::Field& field : write.fields)
                FUZZ_REQUIRE("mod_manifest", !field.replace.empty() && field.offset + field.replace.size() <= guard);
        }
        for (const TarnisV4::ModResolution::Overlay& overlay : plan.overlays)
            FUZZ_REQUIRE("mod_manifest", overlay.payload.size() == 3);
    }
}

Outcome mod_manifest(const uint8_t* data, size_t size) {
    fuzz::toml_pieces_for(data, size);
    const std::string dir = fuzz::fresh_dir("package");
    fuzz::fresh_dir("package/data");
    fuzz::write_file(dir + "/data/p.bin", std::string("abc"));
    const std::string path = fuzz::write_file(dir + "/manifest.toml", data, size);

    TarnisV4::ModPackage package;
    std::string error;
    if (!TarnisV4::ModPackageManager::read_manifest(path, package, &error)) {
        FUZZ_REQUIRE("mod_manifest", error.compare(0, path.size() + 2, path + ": ") == 0);
        // The library quotes the file's lines: nothing in them may reach a
        // terminal unescaped.
        FUZZ_REQUIRE("mod_manifest", text_shown_lines(error) == error);
        return fuzz::kRefused;
    }
    FUZZ_REQUIRE("mod_manifest", package.format_version >= 1 && package.format_version <= 5);
    FUZZ_REQUIRE("mod_manifest", TarnisV4::valid_mod_id(package.id));
    FUZZ_REQUIRE("mod_manifest", TarnisV4::parse_semver(package.version).valid);
    FUZZ_REQUIRE("mod_manifest", !package.targets.empty() && !package.features.empty());
    for (const TarnisV4::ModPatch& patch : package.patches)
        FUZZ_REQUIRE("mod_manifest", patch_sound(patch));
    for (const TarnisV4::ModOverlay& overlay : package.overlays)
        FUZZ_REQUIRE("mod_manifest", overlay.size == 3 && overlay.path == dir + "/data/p.bin");
    resolve_accepted(package);
    return fuzz::kAccepted;
}
FUZZ_HARNESS(mod_manifest, mod_manifest);

namespace fs = std::filesystem;

bool empty_or_absent(const fs::path& dir) {
    std::error_code ec;
    return !fs::exists(dir, ec) || fs::is_empty(dir, ec);
}

// The input as an archive beside a mods folder three levels down, so that a
// name climbing out of the staging folder lands where it is seen.
Outcome mod_zip(const uint8_t* data, size_t size) {
    const fs::path dir = fuzz::fresh_dir("zip");
    const fs::path archive = fuzz::write_file((dir / "archive.zip").string(), data, size);
    const fs::path root = dir / "a" / "b" / "mods";
    fs::create_directories(root);

    TarnisV4::ModPackageManager store(root);
    std::string id, version, error;
    const bool ok = store.install_archive(archive, &id, &version, &error);
    FUZZ_REQUIRE("mod_zip", ok == error.empty());
    FUZZ_REQUIRE("mod_zip", empty_or_absent(root / ".staging"));
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const fs::path& path = it->path();
        if (path == root) {
            it.disable_recursion_pending();
            continue;
        }
        FUZZ_REQUIRE("mod_zip", path == archive || path == dir / "a" || path == dir / "a" / "b");
    }
    for (const auto& entry : fs::directory_iterator(root, ec))
        FUZZ_REQUIRE("mod_zip", entry.path().filename() == ".staging" || entry.path().filename() == "packages");
    if (ok) {
        const fs::path package = root / "packages" / id / version;
        FUZZ_REQUIRE("mod_zip", fs::is_regular_file(package / "manifest.toml"));
        FUZZ_REQUIRE("mod_zip", store.installed().at(id).at(version).directory == package);
        // What an accepted archive made: few folders, none deep, and no two
        // names that a case-insensitive file system would take as one.
        size_t folders = 0;
        std::unordered_set<std::string> folded;
        for (auto it = fs::recursive_directory_iterator(package, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            FUZZ_REQUIRE("mod_zip", it.depth() < 32);
            folders += it->is_directory(ec) ? 1 : 0;
            std::string name = it->path().lexically_relative(package).generic_string();
            for (char& c : name)
                c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
            FUZZ_REQUIRE("mod_zip", folded.insert(name).second);
        }
        FUZZ_REQUIRE("mod_zip", folders <= 4096);
    } else {
        FUZZ_REQUIRE("mod_zip", store.installed().empty() && empty_or_absent(root / "packages"));
    }
    fs::remove_all(dir, ec);
    return ok ? fuzz::kAccepted : fuzz::kRefused;
}
FUZZ_HARNESS(mod_zip, mod_zip);

// The expected size (up to 1 MiB, from the input's end), then the stream.
// Whatever zlib decodes to exactly the expected size we decode to the same
// bytes; our output never passes the expected size.
Outcome mod_inflate(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const size_t expected = in.ConsumeIntegralInRange<size_t>(0, 1u << 20);
    const std::vector<uint8_t> stream = in.ConsumeRemainingBytes<uint8_t>();

    std::vector<uint8_t> ours, theirs;
    const bool ok = TarnisV4::inflate_deflate(stream.data(), stream.size(), expected, ours);
    FUZZ_REQUIRE("mod_inflate", ours.size() <= expected && ours.capacity() >= expected);
    if (test_support::zlib_inflate(stream.data(), stream.size(), expected, theirs))
        FUZZ_REQUIRE("mod_inflate", ok && ours == theirs);
    if (ok)
        FUZZ_REQUIRE("mod_inflate", ours.size() == expected);
    return ok ? fuzz::kAccepted : fuzz::kRefused;
}
FUZZ_HARNESS(mod_inflate, mod_inflate);

// state.toml in an empty mods folder. A file that loads saves to a text
// that loads again and saves to the same bytes.
Outcome mod_state(const uint8_t* data, size_t size) {
    fuzz::toml_pieces_for(data, size);
    const fs::path root = fuzz::fresh_dir("state");
    const std::string path = fuzz::write_file((root / "state.toml").string(), data, size);

    TarnisV4::ModPackageManager store(root);
    std::string error;
    if (!store.load_state(&error)) {
        FUZZ_REQUIRE("mod_state", error.compare(0, path.size() + 2, path + ": ") == 0);
        FUZZ_REQUIRE("mod_state", text_shown_lines(error) == error);
        return fuzz::kRefused;
    }
    FUZZ_REQUIRE("mod_state", store.save_state(&error));
    const std::vector<uint8_t> saved = fuzz::read_file(path);
    FUZZ_REQUIRE("mod_state", store.load_state(&error));
    FUZZ_REQUIRE("mod_state", store.save_state(&error));
    FUZZ_REQUIRE("mod_state", fuzz::read_file(path) == saved);
    return fuzz::kAccepted;
}
FUZZ_HARNESS(mod_state, mod_state);

} // namespace
