// BIOS image resolution and verification.
#include "host/bios_image.h"

#include "core/checksum.h"
#include "host/host_services.h"
#include "host/runtime_paths.h"

#include <ctype.h>
#include <stdio.h>

#include <fstream>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Above this a file is read only when a backend expects that exact size.
constexpr uint64_t kLargestUnlistedRead = 16ull << 20;

// Any filesystem error counts as "absent" instead of throwing, so an unreadable path behaves like
// a missing one.
bool exists_quiet(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec) && !ec;
}

// Like exists_quiet: a status error reads as "not a regular file".
bool is_regular_quiet(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec) && !ec;
}

// When the path cannot be made absolute, the path is returned as given, so callers always get
// something usable.
fs::path absolute_or(const fs::path& p) {
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    return ec ? p : abs;
}

// The cast to unsigned char keeps tolower defined for bytes above 0x7F.
std::string lower(std::string s) {
    for (char& c : s)
        c = char(tolower((unsigned char)c));
    return s;
}

// The first regular file in `dir` whose name carries `token`.
fs::path search_token(const fs::path& dir, const std::string& token) {
    // Errors end the search quietly: an unreadable or missing directory yields an empty path, the
    // same as no match.
    std::error_code ec;
    if (dir.empty() || !fs::is_directory(dir, ec))
        return {};
    // directory_iterator has no defined order, so "first" means first in iteration order, not in
    // name order.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code st_ec;
        if (!fs::is_regular_file(it->path(), st_ec) || st_ec)
            continue;
        if (TarnisV4::bios_name_matches(it->path(), token))
            return it->path();
    }
    return {};
}

// Null backends and null headers are skipped. The answer lets bios_backend_for_file read an
// oversized file only when some backend's image has exactly that size.
bool registry_has_size(uint64_t size) {
    for (uint32_t i = 0; i < psx_bios_registry_count; i++) {
        const BiosBackend* b = psx_bios_registry[i];
        if (b && b->header && b->header->size == size)
            return true;
    }
    return false;
}

// CRC-32 of the whole stream, read in pieces; false on a short read.
bool crc_of_stream(std::ifstream& in, uint64_t size, uint32_t* crc) {
    // A 524288-byte retail image is read in eight 64 KiB pieces.
    std::vector<char> piece(64 * 1024);
    // The register starts at all ones and is inverted at the end. crc32_update does the per-byte
    // work in between.
    uint32_t state = 0xFFFFFFFFu;
    uint64_t left = size;
    while (left > 0) {
        const std::streamsize want = std::streamsize(left < piece.size() ? left : piece.size());
        in.read(piece.data(), want);
        // *crc is left untouched on a short read.
        if (in.gcount() != want)
            return false;
        state = crc32_update(state, piece.data(), uint64_t(want));
        left -= uint64_t(want);
    }
    *crc = ~state;
    return true;
}

} // namespace

// Both cases are listed because file names are case-sensitive on some file systems.
const char* const kRetailNames[4] = {"SCPH5552.BIN", "scph5552.bin", "SCPH-5552.BIN", "scph-5552.bin"};
// Searched in this order at each directory level. "" is the level itself.
const char* const kSubdirs[6] = {"bios", "", "system", "firmware", "tarnis/bios", "tarnis-v4/bios"};

// The size is checked before anything is read, so a file of the wrong size is never hashed.
bool is_retail_dump(const fs::path& p) {
    std::error_code ec;
    if (!fs::is_regular_file(p, ec) || ec || fs::file_size(p, ec) != kRetailSize || ec)
        return false;
    std::ifstream in(p, std::ios::binary);
    uint32_t crc = 0;
    return in && crc_of_stream(in, kRetailSize, &crc) && crc == kRetailCrc;
}

namespace TarnisV4 {

// Example: "SCPH-5552.BIN" gives "5552", but "scph5552.bin" has no dash and gives "SCPH5552". The
// two spellings therefore do not match each other.
std::string bios_model_token(const fs::path& path) {
    std::string stem = path.stem().string();
    for (char& c : stem)
        c = char(toupper((unsigned char)c));
    const size_t dash = stem.rfind('-');
    return dash == std::string::npos ? stem : stem.substr(dash + 1);
}

// The extension is compared lower-cased, so ".BIN" and ".Rom" pass.
bool bios_name_matches(const fs::path& path, const std::string& token) {
    if (token.empty())
        return false;
    const std::string ext = lower(path.extension().string());
    if (ext != ".bin" && ext != ".rom")
        return false;
    return bios_model_token(path) == token;
}

fs::path resolve_bios_rom(const fs::path& path) {
    if (path.empty())
        return path;
    std::error_code ec;
    // An existing directory falls through to the search, with the token taken from the directory's
    // own name.
    if (exists_quiet(path) && !fs::is_directory(path, ec))
        return path;
    const std::string token = bios_model_token(path);
    const fs::path dir = path.parent_path();
    // Example: for a missing "roms/SCPH-5552.BIN", "roms" is searched and then "roms/bios", for
    // any .bin or .rom file whose token is "5552".
    for (const fs::path& where : {dir, dir / "bios"}) {
        const fs::path hit = search_token(where, token);
        if (!hit.empty())
            return hit;
    }
    return path;
}

} // namespace TarnisV4

// Tries, in order: the path as given, a sibling found by token, find_upward, the token search in
// each ancestor of the executable's directory, and finally a "tarnis-v4" folder.
fs::path resolve_bios_path(const char* arg, const char* argv0) {
    if (!arg || !arg[0])
        return {};
    const fs::path p(arg);
    // Anything that exists is accepted here, directories included.
    if (exists_quiet(p))
        return absolute_or(p);
    const fs::path r = TarnisV4::resolve_bios_rom(p);
    // The result differs from p only when the token search found a file.
    if (r != p)
        return absolute_or(r);
    // An absolute path is not searched for beside the executable.
    if (p.has_root_directory())
        return p;
    const std::string exe_dir = exe_dir_from_argv(argv0);
    const std::string up = find_upward(exe_dir, p.string());
    // A non-empty answer from find_upward is taken as the directory under which p lies.
    if (!up.empty())
        return fs::path(up) / p;
    std::error_code ec;
    fs::path base = fs::absolute(exe_dir, ec);
    if (ec)
        base.clear();
    // The climb stops at the root, where parent_path returns the path itself.
    while (!base.empty()) {
        const fs::path c = TarnisV4::resolve_bios_rom(base / p);
        if (c != base / p && exists_quiet(c))
            return c;
        if (!base.has_parent_path() || base.parent_path() == base)
            break;
        base = base.parent_path();
    }
    const fs::path q = fs::path("tarnis-v4") / p;
    const std::string upq = find_upward(exe_dir, q.string());
    if (!upq.empty())
        return fs::path(upq) / q;
    return p;
}

// At each level from the executable's directory upward, every folder in kSubdirs is tried with
// every name in kRetailNames. The first accepted file wins.
fs::path discover_retail_bios_near(const char* argv0) {
    fs::path base = exe_dir_from_argv(argv0);
    if (base.empty())
        return {};
    const uint32_t count = psx_bios_registry_count;
    for (;;) {
        for (const char* sub : kSubdirs) {
            const fs::path dir = sub[0] ? base / sub : base;
            for (const char* name : kRetailNames) {
                const fs::path cand = dir / name;
                if (!is_regular_quiet(cand))
                    continue;
                bool accepted;
                // With compiled backends, a file is accepted only if it matches a non-bundled
                // backend. Without any, the file must pass the retail size and CRC check instead.
                if (count > 0) {
                    const BiosBackend* b = bios_backend_for_file(cand, nullptr, nullptr);
                    accepted = b && b->header && !b->header->bundled;
                } else {
                    accepted = is_retail_dump(cand);
                }
                if (!accepted)
                    continue;
                std::error_code ec;
                // weakly_canonical resolves the links and dot parts of the path. If it fails, the
                // plain absolute path is returned.
                fs::path canon = fs::weakly_canonical(cand, ec);
                return ec ? absolute_or(cand) : canon;
            }
        }
        if (!base.has_parent_path() || base == base.root_path())
            return {};
        base = base.parent_path();
        if (base.empty())
            return {};
    }
}

BiosBackend* bios_backend_for_file(const fs::path& path, uint32_t* crc, uint64_t* size) {
    // Opening at the end lets tellg give the length. Zero, or -1 on failure, returns null.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return nullptr;
    const std::streamoff end = in.tellg();
    if (end <= 0)
        return nullptr;
    const uint64_t length = uint64_t(end);
    // The size is reported before any rejection, so the mismatch message can still show it.
    if (size)
        *size = length;
    // A file far larger than any BIOS is not read unless a backend wants that size.
    if (length > kLargestUnlistedRead && !registry_has_size(length))
        return nullptr;
    // Rewinds to the start, because the stream was opened at the end.
    in.seekg(0);
    uint32_t sum = 0;
    if (!crc_of_stream(in, length, &sum))
        return nullptr;
    if (crc)
        *crc = sum;
    // The first backend matching both size and CRC is returned.
    for (uint32_t i = 0; i < psx_bios_registry_count; i++) {
        BiosBackend* b = psx_bios_registry[i];
        if (b && b->header && b->header->size == length && b->header->crc32 == sum)
            return b;
    }
    return nullptr;
}

// Bundled backends are skipped. A null image_id gives an empty name. Example: size 524288 prints
// "512 KB".
std::string bios_accepted_images() {
    std::string list;
    for (uint32_t i = 0; i < psx_bios_registry_count; i++) {
        const BiosBackend* b = psx_bios_registry[i];
        if (!b || !b->header || b->header->bundled)
            continue;
        if (!list.empty())
            list += ", ";
        list += b->header->image_id ? b->header->image_id : "";
        list += " (" + std::to_string(b->header->size / 1024) + " KB)";
    }
    return list.empty() ? "(this build ships its own BIOS)" : list;
}

bool validate_bios_for_launch(const fs::path& path) {
    uint32_t crc = 0;
    uint64_t size = 0;
    // The result is true only when activation reports nonzero.
    if (BiosBackend* b = bios_backend_for_file(path, &crc, &size))
        return psx_bios_activate(b) != 0;
    char text[512];
    // snprintf cuts the text to fit 512 bytes, always terminated.
    snprintf(text, sizeof text,
             "That BIOS (%llu bytes, CRC32 %08X) is not an image this build was compiled from.\n\n"
             "This build accepts: %s\n\nThe compiled-in code would execute against mismatched data and crash.",
             (unsigned long long)size, crc, bios_accepted_images().c_str());
    fprintf(stderr, "%s: %s\n", "BIOS Mismatch", text);
    return false;
}

const char* psx_expected_bios_label() {
    static char label[32];
    // The label is built on the first call and then reused from the static buffer.
    if (!label[0])
        snprintf(label, sizeof label, "%s", "SCPH5552.BIN");
    return label;
}
