// Stock image fingerprints and overlay source checks.
//
// Disc images and executables are the user's files, named by the user: they
// may be huge, truncated, or no regular file at all. Files are streamed (at
// most one 1 MiB chunk or one sector held at a time, so a whole-disc
// fingerprint needs constant memory), opened only as regular files (a FIFO
// named as the disc fails at once instead of blocking start-up), and every
// offset is checked against the file's size before it is read.
#include "mods/image_fingerprint.h"

#include "core/checksum.h"
#include "media/cue_sheet.h"
#include "media/disc_path.h"
#include "media/iso_reader.h"
#include "mods/rules.h"
#include "platform/regular_file.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace fs = std::filesystem;

namespace TarnisV4 {

namespace {

constexpr uint64_t kRawSector = 2352;
constexpr uint64_t kUserSector = 2048;
// Where the user data of a Mode 2 Form 1 sector begins in its raw form.
constexpr uint64_t kUserDataStart = 24;
constexpr size_t kChunk = size_t(1) << 20;

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

bool fail(std::string* error, const std::string& text) {
    if (error)
        *error = text;
    return false;
}

std::string digest_text(psx_sha256_ctx& context) {
    uint8_t digest[32];
    psx_sha256_final(&context, digest);
    return hex_bytes(digest, sizeof digest);
}

bool is_chd(const std::string& path) {
    return path_has_extension_ci(path, ".chd");
}

} // namespace

bool sha256_file(const fs::path& path, std::string& out, std::string* error) {
    out.clear();
    if (path.empty())
        return true;
    const DiscPathResolution where = resolve_disc_path(path.string());
    psx_sha256_ctx context;
    psx_sha256_init(&context);
    if (is_chd(where.mount_path)) {
        PS1::ISOReader reader;
        if (!reader.Open(where.mount_path))
            return fail(error, "cannot decode image fingerprint: " + where.mount_path);
        uint8_t sector[kRawSector] = {};
        const uint32_t count = reader.GetSectorCount();
        for (uint32_t lba = 0; lba < count; lba++) {
            if (!reader.ReadRawSector(lba, sector))
                return fail(error, "cannot finish decoding image fingerprint: " + where.mount_path);
            psx_sha256_update(&context, sector, sizeof sector);
        }
    } else {
        const File file(regular_file_open(where.scan_path.c_str(), nullptr));
        if (!file)
            return fail(error, "cannot fingerprint image: " + where.scan_path);
        std::vector<uint8_t> chunk(kChunk);
        size_t got = 0;
        while ((got = std::fread(chunk.data(), 1, chunk.size(), file.get())) > 0)
            psx_sha256_update(&context, chunk.data(), got);
        if (std::ferror(file.get()))
            return fail(error, "cannot finish fingerprinting image: " + where.scan_path);
    }
    out = digest_text(context);
    return true;
}

fs::path raw_image_path(const fs::path& disc, std::string* error) {
    if (!path_has_extension_ci(disc.string(), ".cue"))
        return disc;
    // The sheet reader skips a FILE line whose quote does not close; only
    // the first FILE counts.
    const CueSheet sheet = parse_cue_sheet(disc.string());
    if (!sheet.ok) {
        fail(error, "cannot open disc CUE: " + disc.string());
        return {};
    }
    if (sheet.files.empty()) {
        fail(error, "disc CUE has no source file: " + disc.string());
        return {};
    }
    return fs::path(sheet.files.front().path).lexically_normal();
}

// The range from the disc image reader, one sector at a time as it gives
// them: a CHD image, or a cue sheet of several files, whose later tracks lie
// in files other than the first. `what` names the image in messages.
static bool hash_reader_range(const std::string& disc, const char* what, const ModResolution::Overlay& overlay,
                              psx_sha256_ctx& context, std::string* error) {
    PS1::ISOReader reader;
    if (!reader.Open(disc))
        return fail(error, std::string("cannot open stock ") + what + " range: " + disc);
    const bool raw = overlay.target == ModPatchTarget::disc_raw;
    const uint64_t sector_size = raw ? kRawSector : kUserSector;
    uint8_t sector[kRawSector] = {};
    uint64_t position = overlay.offset, left = overlay.payload.size();
    while (left) {
        const uint64_t lba = position / sector_size, within = position % sector_size;
        if (lba >= reader.GetSectorCount())
            return fail(error, std::string("overlay expected range exceeds stock ") + what);
        const bool read = raw ? reader.ReadRawSector(uint32_t(lba), sector) : reader.ReadSector(uint32_t(lba), sector);
        if (!read)
            return fail(error, std::string("cannot decode stock ") + what + " overlay range");
        const uint64_t n = std::min(sector_size - within, left);
        psx_sha256_update(&context, sector + within, n);
        position += n;
        left -= n;
    }
    return true;
}

// The sheet that mounts `disc` when it holds more than one file: its first
// file alone is not the whole disc. Empty otherwise.
static std::string multi_file_sheet(const fs::path& disc) {
    const DiscPathResolution where = resolve_disc_path(disc.string());
    if (!where.via_cue)
        return {};
    const CueSheet sheet = parse_cue_sheet(where.mount_path);
    return sheet.ok && sheet.files.size() > 1 ? where.mount_path : std::string();
}

// The raw data file of a stock disc, open, with its size in bytes.
static File open_stock_image(const fs::path& disc, uint64_t& size, std::string* error) {
    const fs::path image = raw_image_path(disc, error);
    if (image.empty())
        return nullptr;
    File file(regular_file_open(image.c_str(), nullptr));
    if (!file) {
        fail(error, "cannot open stock image range: " + image.string());
        return nullptr;
    }
    const off_t end = fseeko(file.get(), 0, SEEK_END) == 0 ? ftello(file.get()) : -1;
    if (end < 0) {
        fail(error, "cannot size stock image: " + image.string());
        return nullptr;
    }
    size = uint64_t(end);
    return file;
}

// A user-data range over a file of whole 2,352-byte sectors skips each
// sector's header; every other range is read at its offset as the position.
static bool skips_sector_headers(uint64_t size, const ModResolution::Overlay& overlay) {
    return size > 0 && size % kRawSector == 0 && overlay.target == ModPatchTarget::disc_user;
}

// The range from the raw data file.
static bool hash_file_range(const fs::path& disc, const ModResolution::Overlay& overlay, psx_sha256_ctx& context,
                            std::string* error) {
    uint64_t size = 0;
    const File file = open_stock_image(disc, size, error);
    if (!file)
        return false;
    const bool raw_layout = skips_sector_headers(size, overlay);

    uint8_t chunk[kUserSector];
    uint64_t position = overlay.offset, left = overlay.payload.size();
    while (left) {
        uint64_t n = 0, at = 0;
        if (raw_layout) {
            // A sector past the file's last one is refused before its raw
            // position is computed: that product could wrap to an early
            // place in the file.
            const uint64_t sector = position / kUserSector, within = position % kUserSector;
            if (sector >= size / kRawSector)
                return fail(error, "overlay expected range exceeds stock image");
            n = std::min(kUserSector - within, left);
            at = sector * kRawSector + kUserDataStart + within;
        } else {
            n = std::min(kUserSector, left);
            at = position;
        }
        if (at > size || size - at < n)
            return fail(error, "overlay expected range exceeds stock image");
        if (!file_read_at(fileno(file.get()), at, chunk, size_t(n)))
            return fail(error, "cannot read stock image overlay range");
        psx_sha256_update(&context, chunk, n);
        position += n;
        left -= n;
    }
    return true;
}

// Measured as the drive reads the disc: the image it mounts (a data file's
// own cue sheet included) through the disc image reader, every track of a cue
// sheet or CHD, with the range at the sectors the sector patcher maps it to
// (offset / 2,352 for raw bytes, offset / 2,048 for user data).
bool stock_overlay_range_fits(const fs::path& disc, const ModResolution::Overlay& overlay, std::string* error) {
    const std::string mount = resolve_disc_path(disc.string()).mount_path;
    PS1::ISOReader reader;
    if (!reader.Open(mount))
        return fail(error, (is_chd(mount) ? "cannot open stock CHD range: " : "cannot open stock image range: ") + mount);
    const uint64_t sector_bytes = overlay.target == ModPatchTarget::disc_raw ? kRawSector : kUserSector;
    const uint64_t extent = uint64_t(reader.GetSectorCount()) * sector_bytes;
    if (overlay.offset > extent || overlay.payload.size() > extent - overlay.offset)
        return fail(error, overlay.package_id + "/" + overlay.feature_id + ": overlay range exceeds stock image");
    return true;
}

bool hash_stock_overlay_range(const fs::path& disc, const ModResolution::Overlay& overlay, std::string& out,
                              std::string* error) {
    psx_sha256_ctx context;
    psx_sha256_init(&context);
    const std::string sheet = is_chd(disc.string()) ? std::string() : multi_file_sheet(disc);
    const bool hashed = is_chd(disc.string()) ? hash_reader_range(disc.string(), "CHD", overlay, context, error)
                        : !sheet.empty()      ? hash_reader_range(sheet, "image", overlay, context, error)
                                              : hash_file_range(disc, overlay, context, error);
    if (!hashed)
        return false;
    out = digest_text(context);
    return true;
}

bool stock_overlays_match(const fs::path& disc, const ModResolution& plan, std::string* error) {
    for (const ModResolution::Overlay& overlay : plan.overlays) {
        if (overlay.expected_sha256.empty()) {
            // Without a disc there is no image to measure the range against.
            if (!disc.empty() && !stock_overlay_range_fits(disc, overlay, error))
                return false;
            continue;
        }
        std::string stock;
        if (!hash_stock_overlay_range(disc, overlay, stock, error))
            return false;
        if (stock != overlay.expected_sha256)
            return fail(error, overlay.package_id + "/" + overlay.feature_id + ": stock overlay range checksum failed");
    }
    return true;
}

} // namespace TarnisV4
