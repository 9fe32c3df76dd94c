// CUE sheets: the track files of a multi-file disc dump, the tracks in them
// and where each track's pregap and data begin. Parsing never fails loudly;
// callers turn the recorded problems into messages or refuse to mount. A
// sheet is bounded (1 MiB, lines of 4,096 bytes) before it is read, and one
// whose FILE names the sheet itself is never usable.
#pragma once

#include <string>
#include <vector>

namespace TarnisV4 {

struct CueFileRef {
    std::string name; // as written in the sheet
    std::string path; // resolved next to the sheet
    bool binary = false;
    bool exists = false;
    bool is_sheet = false; // the sheet itself (same file, through links too)
};

struct CueTrackRef {
    int number = 0;
    bool audio = false;
    int file_index = 0; // FILE entry that was current at the track's INDEX 01
    int index01 = 0;    // frames from the start of that file
    int index00 = 0;
    bool has_index00 = false;
};

// A sheet larger than this, or with a longer line, is no CUE sheet.
constexpr long long kCueSheetMaxBytes = 1 << 20;
constexpr size_t kCueLineMaxBytes = 4096;

struct CueSheet {
    bool ok = false; // the sheet could be read; says nothing about its contents
    // Why the sheet is refused as a whole: "<path>: cue sheet too large", or
    // "<path>: FILE names the sheet itself"; empty otherwise.
    std::string error;
    std::vector<CueFileRef> files;
    std::vector<CueTrackRef> tracks; // one per accepted INDEX 01 line
    // Some INDEX position is no CD time: a sign, seconds above 59, frames
    // above 74, or minutes too large to count in frames.
    bool bad_index = false;

    // Mountable: read, every INDEX a CD time, at least one file, and every
    // file BINARY, present and not the sheet itself.
    bool usable() const;
    bool names_itself() const;
    bool has_non_binary_file() const;
    // FILE entry of the first data track, 0 when there is none.
    int data_file_index() const;
};

CueSheet parse_cue_sheet(const std::string& path);

// A FILE name as written, resolved against the sheet's directory; falls back
// to a case-insensitive match in that directory. Never throws.
std::string resolve_cue_relative_file(const std::string& sheet_directory, const std::string& name);

// `extension` includes its dot (".cue"); compared ignoring ASCII case.
bool path_has_extension_ci(const std::string& path, const std::string& extension);

} // namespace TarnisV4
