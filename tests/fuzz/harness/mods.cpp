// Mod package readers: a manifest.toml in a package folder that also holds
// the payload data/p.bin ("abc"), so that overlay and derived-disc entries
// reach their file checks.
#include "mods/package_manager.h"
#include "mods/rules.h"
#include "tests/fuzz/fuzz_support.h"

#include <string>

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

Outcome mod_manifest(const uint8_t* data, size_t size) {
    const std::string dir = fuzz::fresh_dir("package");
    fuzz::fresh_dir("package/data");
    fuzz::write_file(dir + "/data/p.bin", std::string("abc"));
    const std::string path = fuzz::write_file(dir + "/manifest.toml", data, size);

    TarnisV4::ModPackage package;
    std::string error;
    if (!TarnisV4::ModPackageManager::read_manifest(path, package, &error)) {
        FUZZ_REQUIRE("mod_manifest", error.compare(0, path.size() + 2, path + ": ") == 0);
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
    return fuzz::kAccepted;
}
FUZZ_HARNESS(mod_manifest, mod_manifest);

} // namespace
