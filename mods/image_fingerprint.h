// The files mod packages are made for: fingerprints of the game's main
// executable and of the user's stock disc image, the file that holds a stock
// disc's sector data, and the stock bytes under a disc overlay. The runtime's
// commit and the derived-disc step call these; they only read files.
// Internal to mods/.
#pragma once

#include "mods/resolution.h"

#include <filesystem>
#include <string>

namespace TarnisV4 {

// The lower-case hex SHA-256 of an image: of every raw sector a CHD image
// delivers, otherwise of the bytes of the file that holds the data (a cue
// sheet's data file, else the file itself). An empty path gives true and an
// empty `out`. On failure `out` is empty and `error` (when given) says why.
bool sha256_file(const std::filesystem::path& path, std::string& out, std::string* error);

// The file holding a stock disc's sectors: a cue sheet's first FILE,
// resolved beside the sheet, else the path itself. Empty on failure, with
// "cannot open disc CUE: " or "disc CUE has no source file: " in `error`.
std::filesystem::path raw_image_path(const std::filesystem::path& disc, std::string* error);

// The lower-case hex SHA-256 of the stock bytes under `overlay`, read sector
// by sector from a CHD image or a cue sheet of several files (whose later
// tracks are in other files), else from the raw data file (a user-data range
// over a file of 2,352-byte sectors skips each sector's header). `out` is
// left alone on failure.
bool hash_stock_overlay_range(const std::filesystem::path& disc, const ModResolution::Overlay& overlay,
                              std::string& out, std::string* error);

// True when the whole range of `overlay` lies on the disc as the sector
// patcher addresses it: within the sectors of every track of the image the
// drive mounts for `disc` (a cue sheet's files one after another, a CHD's
// sector count), 2,352 bytes a sector for raw ranges and 2,048 for user data;
// otherwise "<package>/<feature>: overlay range exceeds stock image", or why
// the image cannot be opened, in `error`.
bool stock_overlay_range_fits(const std::filesystem::path& disc, const ModResolution::Overlay& overlay,
                              std::string* error);

// The stock checks of a plan's overlays against the disc: a range with a
// stock checksum must still hold those bytes ("<package>/<feature>: stock
// overlay range checksum failed"), one without must lie inside the image
// (not checked when `disc` is empty).
bool stock_overlays_match(const std::filesystem::path& disc, const ModResolution& plan, std::string* error);

} // namespace TarnisV4
