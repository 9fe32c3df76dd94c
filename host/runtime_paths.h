// Where the host finds its companion files: beside the executable (or the
// portable package it was started from), never the working directory. Also
// the one-line sidecar files that remember the last BIOS and disc.
#pragma once

#include <string>

// "" when nothing fitting exists. A relative name is tried beside the
// executable, then in each folder above it.
std::string resolve_existing_runtime_path(const char* name, const char* argv0);
// The image the drive mounts for a user's disc path (a data file whose .cue
// lies beside it becomes that .cue).
std::string normalize_disc_path_for_launch(const std::string& path);

// The first folder from `start` up to the root that holds `relative`; ""
// when none does. A file as `start` searches from its folder.
std::string find_upward(const std::string& start, const std::string& relative);

// Beside the running executable (host_self_exe_path), or beside argv0's
// when that cannot be told.
std::string sidecar_cfg_path(const char* argv0, const char* name);
// The remembered path (first line, line breaks removed); "" when missing.
std::string read_cached_path(const char* argv0, const char* name);
// False when the file cannot be written.
bool write_cached_path(const char* argv0, const char* name, const std::string& path);

namespace TarnisV4 {

std::string trim_launcher_device(const std::string& text);
// 0 no device ("" or "none"), 1 the keyboard, 2 a gamepad by name.
int launcher_source_from_device(const std::string& device);

} // namespace TarnisV4
