// The package store of installed mod packages and the user's selection among
// them. So far it carries the manifest reader, which turns one package's
// manifest.toml into a ModPackage and checks every rule the store, the
// resolution and the mod runtime rely on.
#pragma once

#include "mods/model.h"

#include <filesystem>
#include <string>

namespace TarnisV4 {

class ModPackageManager {
  public:
    // Reads and validates `manifest` into `out` (first reset to a default
    // record). False on the first fault, with "<manifest>: <message>" in
    // `*error` when given; `out` then holds what was read so far and is of no
    // further use. Never throws.
    static bool read_manifest(const std::filesystem::path& manifest, ModPackage& out, std::string* error);
};

} // namespace TarnisV4
