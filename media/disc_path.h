// Disc-path resolution: which image a user's pick mounts and which file
// holds its data track, so that a whole multi-track disc is mounted whenever
// the files on disk allow it. Decisions the user would not expect come back
// as one message.
#pragma once

#include <string>

namespace TarnisV4 {

struct DiscPathResolution {
    std::string input_path; // the caller's path, absolute when possible
    std::string mount_path; // what the disc image reader opens
    std::string scan_path;  // the file holding the data track
    bool via_cue = false;   // mount_path is a usable CUE sheet
    bool auto_cue = false;  // ...found for a data file the user named
    bool cue_fallback = false;
    std::string message;
};

// Never throws for file-system errors.
DiscPathResolution resolve_disc_path(const std::string& path);

std::string absolute_or_self(const std::string& path);
// The usable sheet that mounts `data_file`, or empty.
std::string find_owning_cue(const std::string& data_file);
bool same_file_path(const std::string& a, const std::string& b);

} // namespace TarnisV4
