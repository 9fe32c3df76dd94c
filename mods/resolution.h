// The resolved mod plan. So far only the guarded write, which built-in
// resolvers append to; the plan's other lists come with the resolution.
#pragma once

#include "mods/model.h"

#include <cstdint>
#include <string>
#include <vector>

namespace TarnisV4 {

struct ModResolution {
    // One guarded replacement of a contiguous byte range: `expected` must be
    // present over the whole range before anything is written; then either
    // `replace` covers it, or only the `fields` are written.
    struct Write {
        struct Field {
            uint64_t offset = 0;          // from the write's address
            std::vector<uint8_t> replace; // never empty
        };
        ModPatchTarget target = ModPatchTarget::main_exe;
        uint64_t address = 0; // guest address, or offset into the raw or user-data stream
        std::vector<uint8_t> expected;
        std::vector<uint8_t> replace; // empty for a sparse write
        std::vector<Field> fields;
        std::string package_id;
        std::string feature_id;
    };
};

// What the resolution hands a built-in resolver besides its own package and
// selection; defined with the resolution.
struct ModBuiltinResolverContext;

} // namespace TarnisV4
