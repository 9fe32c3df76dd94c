// BIOS image resolution: turning what the user or a configuration names into
// a BIOS image file on disk, finding a retail dump near the executable, and
// deciding whether a file is an image this build can run.
#pragma once

#include "core/bios.h"

#include <stdint.h>

#include <filesystem>
#include <string>

namespace TarnisV4 {

// An empty path, or one naming an existing non-directory, comes back
// unchanged. Otherwise the first BIOS image with the same model token as the
// path's stem, beside it or in a "bios" folder beside it; the path unchanged
// when nothing matches. Throws nothing of its own.
std::filesystem::path resolve_bios_rom(const std::filesystem::path& path);
// The upper-cased stem, cut after its last '-': SCPH-5552.BIN gives "5552".
std::string bios_model_token(const std::filesystem::path& path);
// A .bin or .rom file (any case) whose token equals `token`.
bool bios_name_matches(const std::filesystem::path& path, const std::string& token);

} // namespace TarnisV4

// The retail dump this game's port expects, which the first-run host
// recognises with no compiled backend: its size and CRC-32, its file names
// and the folders searched below a directory, in search order ("" is the
// directory itself).
constexpr uint64_t kRetailSize = 524288;
constexpr uint32_t kRetailCrc = 0xD786F0B9u;
extern const char* const kRetailNames[4];
extern const char* const kSubdirs[6];
// A regular file of exactly kRetailSize bytes whose CRC-32 is kRetailCrc.
bool is_retail_dump(const std::filesystem::path& path);

// "" for a null or empty `arg`; otherwise the path found beside, above or
// under the executable, or `arg` unchanged.
std::filesystem::path resolve_bios_path(const char* arg, const char* argv0);
// The first accepted retail dump near the executable, or "".
std::filesystem::path discover_retail_bios_near(const char* argv0);
// The backend compiled from this file's image, or null. `crc` and `size`
// (each may be null) receive what was measured.
BiosBackend* bios_backend_for_file(const std::filesystem::path& path, uint32_t* crc, uint64_t* size);
// "NAME (512 KB), ..." or "(this build ships its own BIOS)".
std::string bios_accepted_images();
// Activates the matching backend; otherwise "BIOS Mismatch" on standard error
// and false.
bool validate_bios_for_launch(const std::filesystem::path& path);
const char* psx_expected_bios_label();
