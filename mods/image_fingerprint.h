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
// by sector from a CHD image or from the raw data file (a user-data range
// over a file of 2,352-byte sectors skips each sector's header). `out` is
// left alone on failure.
bool hash_stock_overlay_range(const std::filesystem::path& disc, const ModResolution::Overlay& overlay,
                              std::string& out, std::string* error);

} // namespace TarnisV4
