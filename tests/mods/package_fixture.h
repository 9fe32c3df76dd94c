// Package folders for the mod tests: a fresh folder under the system
// temporary directory holding manifest.toml and the payload data/p.bin
// ("abc"), and the two full manifests that the record, tool and fuzz seeds
// share. The fuzz harness of the manifest reader lays out its folder the same
// way, so these texts are accepted there too.
#pragma once

#include "mods/package_manager.h"
#include "tests/support/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace mods_test {

// The payload every fixture folder holds, and its SHA-256.
inline const std::string kPayload = "abc";
inline const std::string kPayloadSha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
// A well-formed digest that matches nothing.
inline const std::string kOtherSha256(64, 'a');

// Every table, and the lenient and defaulted keys worth pinning.
inline const std::string kCompleteManifest = R"(format_version = 5
id = "demo"
version = "1.2.0"
name = "Demo"
author = "Ann"
description = "A demo package"
license = "MIT"
source_url = "https://example.org/demo"
save_compatibility = "isolated"
conflicts = ["other.mod", "rival"]

[[author_link]]
name = "Site"
url = "https://example.org"

[[author_link]]
name = "Code"
url = "http://example.org/code"

[[target]]
game_id = "moonvale"
exe_sha256 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"
disc_sha256 = "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210"

[[dependency]]
id = "base"

[[dependency]]
id = "lib_x"
version = "^1.0.0"

[[feature]]
id = "main"
name = "Main"
author = "Ann"
group = "Gameplay"
default_enabled = "true"
hidden = true

[[feature]]
id = "extra"
name = "Extra"
default_enabled = true

[[option]]
feature = "main"
id = "speed"
label = "Speed"
type = "integer"
min = -3
max = 3
step = "2"
default = -3

[[option]]
feature = "main"
id = "fast"
label = "Fast"
description = "Skips waits"
type = "boolean"
default = true

[[option]]
feature = "main"
id = "mode"
label = "Mode"
group = "Look"
type = "choice"
default = "b"
disabled_by = "fast"

  [[option.choice]]
  value = "a"
  label = "Alpha"

  [[option.choice]]
  value = "b"
  label = "Beta"

[[option]]
feature = "main"
id = "high"
label = "High"
type = "integer"
min = 0
max = 255
step = 5
default = 10

[[option]]
feature = "extra"
id = "speed"
label = "Extra speed"
type = "integer"
min = 0
max = 10
default = 4

[[resource]]
feature = "extra"
id = "artwork"
label = "Artwork"
file_patterns = "*.png"
format = "folder"
required = "yes"

[[constraint]]
feature = "main"
kind = "ordered_integer"
direction = "nondecreasing"
options = ["speed", "high"]

[[constraint]]
feature = "extra"
kind = "requires_feature"
requires_feature = "main"
requires_option = "mode"
requires_value = "a"

[[patch]]
feature = "main"
target = "disc"
offset = 4704
expected = "3C 08 80 1F"
replace = "00000000"
when_option = "speed"
when_value = "2"
when = { speed = "2" }
order = "first"
comment = "not a key of patches"

[[patch]]
feature = "main"
target = "main_exe"
address = 0x80010000
expected = "10 80 08 3C 34 12 08 35"
replace_from = { option = "high", encoding = "mips_lui_ori_u32", omit_when_default = true }
order = 7
when_integer = { option = "speed", op = "ge", value = -1 }

[[patch]]
feature = "main"
target = "disc_user"
offset = 2040
expected = "00 11 22 33 44 55 66 77"
fields = [
  { replace = "AA" },
  { offset = 2, option = "high", encoding = "u16le", addend = 1 },
  { offset = 4, option = "speed", encoding = "u8", addend = 3 },
]

[[overlay]]
feature = "extra"
target = "disc_user"
offset = 8192
file = "data/p.bin"
sha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"
when = { speed = "4" }
when_feature = { package = "demo", feature = "main", enabled = false }

[[plugin]]
feature = "extra"
id = "psx.cd-speed"

[[plugin]]
feature = "main"
id = "a_b-9"
order = -2
when_option = "mode"
when_value = "a"
)";

// A package from before features: everything belongs to "legacy".
inline const std::string kLegacyManifest = R"(format_version = 2
id = "old.mod"
version = "0.9.1-beta"
name = "Old Mod"
author = "Bob"
description = "From before features"

[[target]]
game_id = "*"

[[option]]
id = "lives"
label = "Lives"
type = "integer"
min = 1
max = 9
default = 3

[[option]]
feature = "ignored in a legacy package"
id = "hard"
label = "Hard"
type = "boolean"
default = "true"

[[patch]]
target = "main_exe"
address = 0x80012000
expected = "03000000"
replace_from = { option = "lives", encoding = "u8" }
when_option = "hard"
when_value = "true"

[[derived_disc]]
patch = "data/p.bin"
patch_sha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"
output_size = 1234
output_sha256 = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
when_option = "hard"
when_value = "false"
)";

// One package folder: `dir` holds data/p.bin; manifest.toml is written by read().
class PackageDir {
  public:
    PackageDir() : temp_("tarnis-mods") {
        dir = temp_.path + "/package";
        manifest = dir + "/manifest.toml";
        write("data/p.bin", kPayload);
    }

    void write(const std::string& relative, const std::string& bytes) const {
        const std::filesystem::path path = std::filesystem::path(dir) / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }

    struct Result {
        bool ok = false;
        std::string error;
        TarnisV4::ModPackage package;
    };

    // Writes `text` as manifest.toml and reads it.
    Result read(const std::string& text) const {
        write("manifest.toml", text);
        return read_existing();
    }

    Result read_existing() const {
        Result result;
        result.ok = TarnisV4::ModPackageManager::read_manifest(manifest, result.package, &result.error);
        return result;
    }

    // The whole error text of a refused manifest.
    std::string fault(const std::string& message) const { return manifest + ": " + message; }

    std::string dir;
    std::string manifest;

  private:
    test_support::TempDir temp_;
};

} // namespace mods_test
