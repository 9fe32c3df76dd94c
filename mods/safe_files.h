// Names and whole-file reads for files that come from mod packages: a name
// from an archive or a manifest is joined under a package folder only when it
// cannot leave it, and a file is read whole only up to a fixed cap. Internal
// to mods/.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace TarnisV4 {

// Largest file read_file takes: 256 MiB.
constexpr uint64_t kModFileLimit = uint64_t(256) << 20;

// True when `name`, a relative name with '/' separators, stays under the
// folder it is joined to: 1 to 512 bytes, no NUL, not beginning with '/' or
// '\', no drive letter ("c:"), and a lexically normal form whose every
// element is a real name (no "", "." or "..").
bool safe_archive_name(std::string_view name);

// Reads the whole regular file at `path` into `bytes`. On failure, false
// with "cannot open <path>", "<path>: not a regular file", "<kind> larger
// than 256 MiB" (above kModFileLimit, before anything is allocated) or
// "cannot read <path>" in `error` when given. Anything but a regular file is
// refused without being read, so a FIFO never blocks.
bool read_file(const std::filesystem::path& path, std::vector<uint8_t>& bytes, std::string* error,
               const char* kind = "payload");

} // namespace TarnisV4
