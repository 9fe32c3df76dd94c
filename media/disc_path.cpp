// Disc-path resolution. All file-system queries use error codes: a path that
// cannot be examined counts as missing and a directory that cannot be listed
// as empty.
#include "media/disc_path.h"

#include "media/cue_sheet.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace TarnisV4 {

namespace {

// These are the extensions that count as data images. Their order is also the order in which
// find_fallback tries sibling files.
const char* const kDataExtensions[] = {".bin", ".img", ".iso", ".car"};

bool is_data_image(const std::string& path) {
    for (const char* ext : kDataExtensions)
        if (path_has_extension_ci(path, ext))
            return true;
    return false;
}

bool is_existing_file(const fs::path& p) {
    // fs::status follows links. An error counts as missing, and a directory is never an existing
    // file.
    std::error_code ec;
    auto st = fs::status(p, ec);
    return !ec && fs::exists(st) && !fs::is_directory(st);
}

std::string file_name(const std::string& path) {
    return fs::path(path).filename().string();
}

// Directory entries in the order the file system lists them.
std::vector<fs::path> list_directory(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    if (!fs::is_directory(dir, ec) || ec)
        return out;
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec))
        out.push_back(it->path());
    return out;
}

// Only a usable sheet can own a file. A sheet with a missing, non-BINARY or self-naming FILE never
// claims a data file.
bool sheet_owns(const std::string& sheet_path, const std::string& data_file) {
    CueSheet sheet = parse_cue_sheet(sheet_path);
    if (!sheet.usable())
        return false;
    for (const CueFileRef& f : sheet.files)
        if (same_file_path(f.path, data_file))
            return true;
    return false;
}

std::string data_path_of(const CueSheet& sheet, const std::string& fallback) {
    const int i = sheet.data_file_index();
    // An index outside the file list yields `fallback` instead.
    return i >= 0 && size_t(i) < sheet.files.size() ? sheet.files[size_t(i)].path : fallback;
}

// A data file that can stand in for a sheet that cannot be mounted.
std::string find_fallback(const CueSheet& sheet, const std::string& sheet_path) {
    // Candidates are tried in order: the data track's file, then any present BINARY file that is
    // not the sheet, then "<stem>.bin/.img/.iso/.car" beside the sheet. Last comes any directory
    // entry whose stem matches exactly and whose extension matches ignoring case; for example
    // "Game.cue" can find "Game.BIN" this way.
    const int data = sheet.data_file_index();
    if (data >= 0 && size_t(data) < sheet.files.size()) {
        const CueFileRef& f = sheet.files[size_t(data)];
        if (f.binary && f.exists && !f.is_sheet)
            return f.path;
    }
    for (const CueFileRef& f : sheet.files)
        if (f.binary && f.exists && !f.is_sheet)
            return f.path;
    for (const char* ext : kDataExtensions) {
        fs::path p(sheet_path);
        p.replace_extension(ext);
        if (is_existing_file(p))
            return p.string();
    }
    const fs::path sheet_fs(sheet_path);
    const std::string stem = sheet_fs.stem().string();
    for (const fs::path& entry : list_directory(sheet_fs.parent_path()))
        if (entry.stem().string() == stem && is_data_image(entry.string()))
            return entry.string();
    return {};
}

} // namespace

std::string absolute_or_self(const std::string& path) {
    // An empty path stays empty. If fs::absolute fails, the input is returned unchanged.
    if (path.empty())
        return path;
    std::error_code ec;
    fs::path abs = fs::absolute(path, ec);
    return ec ? path : abs.string();
}

bool same_file_path(const std::string& a, const std::string& b) {
    std::error_code ec_a, ec_b, ec;
    // When both paths exist, fs::equivalent decides, so links to the same file match. Otherwise
    // the lexically normalized paths are compared: "a/./b.bin" equals "a/b.bin".
    if (fs::exists(a, ec_a) && fs::exists(b, ec_b)) {
        bool same = fs::equivalent(a, b, ec);
        if (!ec)
            return same;
    }
    return fs::path(a).lexically_normal() == fs::path(b).lexically_normal();
}

std::string find_owning_cue(const std::string& data_file) {
    // The sheet with the data file's own stem is tried first. Every other .cue in the directory
    // follows in listing order, and the first sheet that owns the file wins.
    fs::path first(data_file);
    first.replace_extension(".cue");
    if (is_existing_file(first) && sheet_owns(first.string(), data_file))
        return first.string();
    for (const fs::path& entry : list_directory(fs::path(data_file).parent_path())) {
        // The same-stem sheet is skipped in the loop because it was already parsed above.
        if (!path_has_extension_ci(entry.string(), ".cue") || same_file_path(entry.string(), first.string()))
            continue;
        if (sheet_owns(entry.string(), data_file))
            return entry.string();
    }
    return {};
}

DiscPathResolution resolve_disc_path(const std::string& path) {
    DiscPathResolution r;
    r.input_path = absolute_or_self(path);
    r.mount_path = r.scan_path = r.input_path;
    // CHD images and empty paths are returned unchanged, with all three paths equal to the
    // absolute input.
    if (r.input_path.empty() || path_has_extension_ci(r.input_path, ".chd"))
        return r;

    const std::string quoted_name = "\"" + file_name(r.input_path) + "\"";
    if (path_has_extension_ci(r.input_path, ".cue")) {
        CueSheet sheet = parse_cue_sheet(r.input_path);
        if (sheet.usable()) {
            r.via_cue = true;
            // A usable sheet stays the mount path; only scan_path moves to its data file.
            r.scan_path = data_path_of(sheet, r.input_path);
            return r;
        }
        const std::string fallback = find_fallback(sheet, r.input_path);
        if (!fallback.empty()) {
            r.mount_path = r.scan_path = absolute_or_self(fallback);
            r.cue_fallback = true;
            r.message = "The cue sheet " + quoted_name +
                        " does not resolve to a usable BINARY payload; falling back to \"" + file_name(r.mount_path) +
                        "\". CD audio tracks described by the cue will not be available.";
            return r;
        }
        // Only one reason is reported, chosen in this order: the sheet's own refusal, an
        // unreadable sheet, a non-BINARY file, missing files (all listed by name), then an empty
        // file list.
        if (!sheet.error.empty()) {
            r.message = sheet.error;
        } else if (!sheet.ok) {
            r.message = "The cue sheet " + quoted_name + " could not be read.";
        } else if (sheet.has_non_binary_file()) {
            r.message = "The cue sheet " + quoted_name +
                        " references a non-BINARY track payload (WAVE/MP3), which has no fixed sector geometry and "
                        "cannot be mounted.";
        } else if (!sheet.files.empty()) {
            std::string missing;
            for (const CueFileRef& f : sheet.files)
                if (!f.exists)
                    missing += (missing.empty() ? "\"" : ", \"") + f.name + "\"";
            r.message = "The cue sheet " + quoted_name + " references files that are not next to it: " + missing + ".";
        } else {
            r.message = "The cue sheet " + quoted_name + " names no FILE.";
        }
        return r;
    }

    if (is_data_image(r.input_path)) {
        // A data image with no owning sheet is mounted as it is.
        const std::string owner = find_owning_cue(r.input_path);
        if (owner.empty())
            return r;
        CueSheet sheet = parse_cue_sheet(owner);
        r.mount_path = absolute_or_self(owner);
        // The user's file is the fallback scan path if the sheet has no data file.
        r.scan_path = data_path_of(sheet, r.input_path);
        r.via_cue = r.auto_cue = true;
        // The notice is written only when the sheet has more than one track. A single-track switch
        // happens silently.
        if (sheet.tracks.size() > 1)
            r.message = "Mounting \"" + file_name(r.mount_path) + "\" instead of " + quoted_name + " so the disc's " +
                        std::to_string(sheet.tracks.size()) + " tracks (including CD audio) are available.";
    }
    return r;
}

} // namespace TarnisV4
