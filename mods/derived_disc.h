// Derived discs: a legacy package's VCDIFF patch of the whole disc image,
// decoded by the external xdelta3 into a private cache inside the mods
// folder, which the host then mounts in place of the stock image. The stock
// image is only read. Internal to mods/.
#pragma once

#include "mods/resolution.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace TarnisV4 {

// Makes sure <mods_root>/cache/<fingerprint>.bin holds `disc` decoded from
// the stock image at `stock_disc`, and gives its path in `cache_path`. A
// cache file of the expected size is reused as it is; otherwise the decoder
// (TARNIS_XDELTA3, else "xdelta3" beside the mods folder) writes a temporary
// file that is checked and then renamed into place. The stock image's data
// file must be a regular file, and output past the declared size is refused
// ("<package>: derived disc exceeds its declared size") with the decoder
// stopped one sector beyond it. False with `error` set on any failure; no
// temporary file is left behind.
bool mod_build_derived_disc(const std::filesystem::path& mods_root, const std::filesystem::path& stock_disc,
                            const std::string& fingerprint, const ModResolution::DerivedDisc& disc,
                            std::filesystem::path& cache_path, std::string& error);

// A regular file of exactly the disc's output size.
bool valid_cached_disc(const std::filesystem::path& path, const ModResolution::DerivedDisc& disc);

// What the decoder may do: write files of at most `output_bytes` each, and run
// for at most `seconds` of wall-clock time.
struct DecoderLimits {
    uint64_t output_bytes;
    int seconds;
};

// Runs `decoder -f -n -d -D -R -s source patch output` with the three paths
// made absolute (no search of the program path, no shell, no external
// decompression, an empty environment) in a process group of its own and waits
// for it, killing the group at the time limit ("trusted xdelta3 decoder did
// not finish within N s") and when the decoder ends; true only for a normal
// exit with status 0.
bool run_xdelta_decode(const std::filesystem::path& decoder, const std::filesystem::path& source,
                       const std::filesystem::path& patch, const std::filesystem::path& output,
                       const DecoderLimits& limits, std::string& error);

} // namespace TarnisV4
