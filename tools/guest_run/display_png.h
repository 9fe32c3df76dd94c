// The runner's picture reporter: the displayed area of VRAM, as the display
// registers describe it after the run (the wide surface in native-wide mode,
// at the internal scale), written as an RGB PNG.
#pragma once

#include <string>

namespace guest_run {

// Writes the displayed picture to `path`. False with a message in `error`,
// and no file left behind, when the display is blanked, has no size, or the
// file cannot be written.
bool write_display_png(const std::string& path, std::string* error);

} // namespace guest_run
