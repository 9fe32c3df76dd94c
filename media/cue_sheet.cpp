// CUE sheet reader. Only the lines that place data on the disc matter here:
// FILE, TRACK and INDEX 00/01. Everything else (REM, TITLE, FLAGS, PREGAP,
// POSTGAP, CATALOG...) is skipped, and malformed lines are skipped too.
#include "media/cue_sheet.h"

#include "platform/regular_file.h"

#include <ctype.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>

namespace fs = std::filesystem;

namespace TarnisV4 {

namespace {

std::string upper(std::string s) {
    for (char& c : s)
        c = char(toupper((unsigned char)c));
    return s;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Position of the first whitespace-delimited word at or after `from`, and its
// length; npos when there is none.
size_t next_word(const std::string& s, size_t from, size_t* length) {
    size_t b = from;
    while (b < s.size() && is_blank(s[b]))
        b++;
    if (b >= s.size())
        return std::string::npos;
    size_t e = b;
    while (e < s.size() && !is_blank(s[e]))
        e++;
    *length = e - b;
    return b;
}

bool regular_file_exists(const fs::path& p) {
    std::error_code ec;
    auto st = fs::status(p, ec);
    return !ec && fs::exists(st) && !fs::is_directory(st);
}

bool path_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec) && !ec;
}

// A FILE line's name and type word; the name follows the keyword, quoted or
// as one word. Returns false when the line names nothing.
bool parse_file_line(const std::string& line, size_t after_keyword, std::string* name, std::string* type) {
    size_t p = after_keyword;
    size_t quote = line.find('"', p);
    if (quote != std::string::npos) {
        size_t close = line.find('"', quote + 1);
        if (close == std::string::npos || close == quote + 1)
            return false;
        *name = line.substr(quote + 1, close - quote - 1);
        p = close + 1;
    } else {
        size_t len = 0;
        size_t w = next_word(line, p, &len);
        if (w == std::string::npos)
            return false;
        *name = line.substr(w, len);
        p = w + len;
    }
    size_t len = 0;
    size_t w = next_word(line, p, &len);
    type->clear();
    if (w != std::string::npos)
        *type = line.substr(w, len);
    return true;
}

// Decimal digits at `p`, moving past them; false when there are none or the
// value passes `limit`.
bool read_number(const char*& p, int64_t limit, int64_t* value) {
    if (!isdigit((unsigned char)*p))
        return false;
    int64_t v = 0;
    for (; isdigit((unsigned char)*p); p++) {
        v = v * 10 + (*p - '0');
        if (v > limit)
            return false;
    }
    *value = v;
    return true;
}

// An INDEX position "mm:ss:ff" in frames. Only digits: a sign, seconds above
// 59 or frames above 74 name no place on a disc, and minutes stop where the
// frame count would no longer fit.
bool parse_index_position(const char* p, int* frames) {
    constexpr int64_t kMaxMinutes = INT_MAX / (60 * 75) - 1;
    int64_t mm = 0, ss = 0, ff = 0;
    if (!read_number(p, kMaxMinutes, &mm) || *p++ != ':' || !read_number(p, 59, &ss) || *p++ != ':' ||
        !read_number(p, 74, &ff))
        return false;
    *frames = int((mm * 60 + ss) * 75 + ff);
    return true;
}

struct FileCloser {
    void operator()(FILE* file) const { fclose(file); }
};

} // namespace

bool CueSheet::usable() const {
    if (!ok || bad_index || files.empty())
        return false;
    for (const CueFileRef& f : files)
        if (!f.binary || !f.exists || f.is_sheet)
            return false;
    return true;
}

bool CueSheet::names_itself() const {
    for (const CueFileRef& f : files)
        if (f.is_sheet)
            return true;
    return false;
}

bool CueSheet::has_non_binary_file() const {
    for (const CueFileRef& f : files)
        if (!f.binary)
            return true;
    return false;
}

int CueSheet::data_file_index() const {
    for (const CueTrackRef& t : tracks)
        if (!t.audio && t.file_index >= 0 && size_t(t.file_index) < files.size())
            return t.file_index;
    return 0;
}

bool path_has_extension_ci(const std::string& path, const std::string& extension) {
    std::string ext = fs::path(path).extension().string();
    return ext.size() == extension.size() && upper(ext) == upper(extension);
}

std::string resolve_cue_relative_file(const std::string& sheet_directory, const std::string& name) {
    std::string n = name;
    for (char& c : n)
        if (c == '\\')
            c = '/';
    fs::path candidate(n);
    if (!candidate.has_root_directory())
        candidate = fs::path(sheet_directory) / candidate;
    if (path_exists(candidate))
        return candidate.string();

    // Dumps made on case-insensitive file systems often spell the name with
    // another case than the file on disk.
    fs::path parent = candidate.parent_path();
    std::error_code ec;
    if (fs::is_directory(parent, ec) && !ec) {
        const std::string want = upper(candidate.filename().string());
        fs::directory_iterator it(parent, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            std::string have = it->path().filename().string();
            if (have.size() == want.size() && upper(have) == want)
                return it->path().string();
        }
    }
    return candidate.string();
}

CueSheet parse_cue_sheet(const std::string& path) {
    CueSheet sheet;
    // A directory, FIFO or device is no sheet: refused without blocking.
    std::unique_ptr<FILE, FileCloser> in(regular_file_open(path.c_str(), nullptr));
    if (!in)
        return sheet;
    // Bounded before anything is read: a sparse file of a gigabyte takes
    // four kilobytes on disk and would take gigabytes of memory.
    struct stat sheet_stat;
    if (fstat(fileno(in.get()), &sheet_stat) != 0 || sheet_stat.st_size > kCueSheetMaxBytes) {
        sheet.error = path + ": cue sheet too large";
        return sheet;
    }
    // Read as large as it was tested; a file still growing is cut there.
    std::string text(size_t(sheet_stat.st_size), '\0');
    text.resize(fread(&text[0], 1, text.size(), in.get()));
    sheet.ok = true;
    const std::string directory = fs::path(path).parent_path().string();

    int track = -1;
    bool audio = false;
    bool pending_index00 = false;
    int index00 = 0;

    std::string line;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        line.assign(text, at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.size() > kCueLineMaxBytes) {
            sheet = CueSheet{};
            sheet.error = path + ": cue sheet too large";
            return sheet;
        }
        const std::string u = upper(line);

        // Only a line whose first word is FILE is a FILE line: titles and
        // comments that mention a file must not end the current track.
        size_t word_len = 0;
        size_t first = next_word(u, 0, &word_len);
        if (first != std::string::npos && word_len == 4 && u.compare(first, 4, "FILE") == 0) {
            std::string name, type;
            if (parse_file_line(line, first + 4, &name, &type)) {
                CueFileRef ref;
                ref.name = name;
                ref.binary = upper(type) == "BINARY";
                ref.path = resolve_cue_relative_file(directory, name);
                ref.exists = regular_file_exists(ref.path);
                // Mounted, the sheet would be a disc of its own text.
                struct stat st;
                ref.is_sheet = stat(ref.path.c_str(), &st) == 0 && st.st_dev == sheet_stat.st_dev &&
                               st.st_ino == sheet_stat.st_ino;
                if (ref.is_sheet)
                    sheet.error = path + ": FILE names the sheet itself";
                sheet.files.push_back(std::move(ref));
            }
            track = -1;
            pending_index00 = false;
            index00 = 0;
            continue;
        }

        int number = 0;
        char type_word[32] = {0};
        if (sscanf(u.c_str(), " TRACK %d %31s", &number, type_word) == 2) {
            track = number;
            audio = std::string(type_word).find("AUDIO") != std::string::npos;
            pending_index00 = false;
            index00 = 0;
            continue;
        }

        int index = 0, mm = 0, ss = 0, ff = 0, position = 0;
        if (sscanf(u.c_str(), " INDEX %d %d:%d:%d", &index, &mm, &ss, &ff) == 4 &&
            sscanf(u.c_str(), " INDEX %d %n", &index, &position) == 1) {
            int frames = 0;
            if (!parse_index_position(u.c_str() + position, &frames)) {
                sheet.bad_index = true;
                continue;
            }
            if (track <= 0 || sheet.files.empty())
                continue;
            if (index == 0) {
                pending_index00 = true;
                index00 = frames;
            } else if (index == 1) {
                CueTrackRef t;
                t.number = track;
                t.audio = audio;
                t.file_index = int(sheet.files.size()) - 1;
                t.index01 = frames;
                t.index00 = index00;
                t.has_index00 = pending_index00;
                sheet.tracks.push_back(t);
                track = -1; // later INDEX lines of this track are ignored
            }
        }
    }
    return sheet;
}

} // namespace TarnisV4
