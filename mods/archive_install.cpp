// Installing a mod package from a ZIP archive.
//
// The archive comes from the internet and is untrusted. It is read whole
// (at most 256 MiB) and checked before anything is written: the end record,
// the central directory, every entry's flags, method and name, and the sum
// of the declared expanded sizes (at most 256 MiB as well). Only stored and
// Deflate entries are read, with our own decoder; local headers serve only
// to find the payloads, and the central directory's sizes and checksums
// govern. Names that could leave the package folder are refused, and no
// permissions, links or time stamps are taken from the archive.
//
// Extraction goes into a staging folder under <root>/.staging named after
// the archive's CRC-32, and the package is published by one rename once its
// manifest reads, so the packages folder never shows half a package. Any
// failure after the staging folder was made removes it again; an existing
// one (a crash, or another process installing the same archive) is never
// touched and stops the installation.
#include "mods/package_manager.h"

#include "core/checksum.h"
#include "mods/inflate.h"
#include "mods/safe_files.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <new>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace TarnisV4 {

namespace {

constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr uint32_t kLocalSignature = 0x04034B50;
constexpr uint64_t kEndRecordSize = 22;
constexpr uint64_t kCentralRecordSize = 46;
constexpr uint64_t kLocalHeaderSize = 30;
constexpr uint64_t kLongestComment = 65535;
constexpr uint32_t kMostEntries = 4096;
// The declared expanded sizes of all entries together.
constexpr uint64_t kExpandedLimit = kModFileLimit;

uint16_t le16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// One central directory record, kept from the checks to the extraction.
struct ZipEntry {
    std::string name; // '\' replaced by '/'
    uint16_t method = 0;
    uint32_t crc32 = 0;
    uint32_t compressed_size = 0;
    uint32_t uncompressed_size = 0;
    uint32_t local_header_offset = 0;
    bool directory = false; // the name ends with '/'
};

// Reads and checks everything the extraction relies on; nothing is written.
bool read_directory(const std::vector<uint8_t>& zip, std::vector<ZipEntry>& entries, std::string& error) {
    const uint64_t size = zip.size();
    if (size < kEndRecordSize) {
        error = "not a ZIP archive";
        return false;
    }
    // The end record is the last thing in the file but for its comment.
    uint64_t end = size - kEndRecordSize;
    const uint64_t lowest = end > kLongestComment ? end - kLongestComment : 0;
    while (le32(zip.data() + end) != kEndSignature) {
        if (end == lowest) {
            error = "ZIP end record is missing";
            return false;
        }
        end--;
    }
    const uint8_t* record = zip.data() + end;
    const uint32_t total = le16(record + 10);
    const uint64_t directory_size = le32(record + 12);
    const uint64_t directory_offset = le32(record + 16);
    // ZIP64 archives mark these fields with all ones and fail here.
    if (total > kMostEntries || directory_size + directory_offset > size) {
        error = "ZIP central directory is invalid";
        return false;
    }

    uint64_t at = directory_offset;
    uint64_t expanded = 0;
    for (uint32_t i = 0; i < total; i++) {
        if (size - at < kCentralRecordSize || le32(zip.data() + at) != kCentralSignature) {
            error = "ZIP entry record is invalid";
            return false;
        }
        const uint8_t* central = zip.data() + at;
        ZipEntry entry;
        const uint16_t flags = le16(central + 8);
        entry.method = le16(central + 10);
        if (flags & 1) {
            error = "encrypted ZIP entries are not supported";
            return false;
        }
        if (entry.method != 0 && entry.method != 8) {
            error = "ZIP compression method is not supported";
            return false;
        }
        entry.crc32 = le32(central + 16);
        entry.compressed_size = le32(central + 20);
        entry.uncompressed_size = le32(central + 24);
        const uint64_t name_length = le16(central + 28);
        const uint64_t tail = name_length + le16(central + 30) + le16(central + 32);
        entry.local_header_offset = le32(central + 42);
        if (size - at - kCentralRecordSize < tail) {
            error = "ZIP entry name is truncated";
            return false;
        }
        entry.name.assign(reinterpret_cast<const char*>(central + kCentralRecordSize), name_length);
        for (char& c : entry.name) {
            if (c == '\\')
                c = '/';
        }
        entry.directory = !entry.name.empty() && entry.name.back() == '/';
        const std::string_view tested =
            entry.directory ? std::string_view(entry.name).substr(0, entry.name.size() - 1) : entry.name;
        if (!safe_archive_name(tested)) {
            error = "unsafe ZIP path: " + entry.name;
            return false;
        }
        expanded += entry.uncompressed_size;
        if (expanded > kExpandedLimit) {
            error = "expanded archive exceeds the size limit";
            return false;
        }
        entries.push_back(std::move(entry));
        at += kCentralRecordSize + tail;
    }

    for (const ZipEntry& entry : entries) {
        if (!entry.directory && entry.name == "manifest.toml")
            return true;
    }
    error = "archive root does not contain manifest.toml";
    return false;
}

bool write_whole_file(const fs::path& path, const uint8_t* data, size_t size) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return false;
    bool ok = true;
    while (ok && size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok) {
            data += n;
            size -= size_t(n);
        }
    }
    return (close(fd) == 0) && ok;
}

// One installation: the staging folder it made is removed on every failure.
class ArchiveInstall {
  public:
    ArchiveInstall(const fs::path& root, const fs::path& archive) : root_(root), archive_(archive) {}

    ~ArchiveInstall() {
        if (staging_made_) {
            std::error_code ec;
            fs::remove_all(staging_, ec);
        }
    }

    bool run(ModPackage& package, std::string& error);

  private:
    bool extract(const std::vector<uint8_t>& zip, const ZipEntry& entry, std::vector<uint8_t>& buffer,
                 std::string& error) const;

    const fs::path& root_;
    const fs::path& archive_;
    fs::path staging_;
    bool staging_made_ = false;
};

bool ArchiveInstall::run(ModPackage& package, std::string& error) {
    std::vector<uint8_t> zip;
    if (!read_file(archive_, zip, &error))
        return false;
    std::vector<ZipEntry> entries;
    if (!read_directory(zip, entries, error))
        return false;

    std::error_code ec;
    const fs::path staging_root = root_ / ".staging";
    fs::create_directories(staging_root, ec);
    if (ec) {
        error = "cannot create install staging root: " + ec.message();
        return false;
    }
    staging_ = staging_root / ("install-" + std::to_string(crc32_compute(zip.data(), zip.size())));
    const fs::file_status existing = fs::symlink_status(staging_, ec);
    if (ec && existing.type() != fs::file_type::not_found) {
        error = "cannot install archive: " + ec.message();
        return false;
    }
    // Made without its parents, so a folder that appeared since the test
    // above is found here and left to its owner.
    const bool made = existing.type() == fs::file_type::not_found && fs::create_directory(staging_, ec);
    if (!made && !ec) {
        error = "install staging path already exists; remove " + staging_.string();
        return false;
    }
    if (ec) {
        error = "cannot create staging directory: " + ec.message();
        return false;
    }
    staging_made_ = true;

    std::vector<uint8_t> buffer;
    for (const ZipEntry& entry : entries) {
        if (!extract(zip, entry, buffer, error))
            return false;
    }
    // The archive is not needed past this point.
    std::vector<uint8_t>().swap(zip);
    std::vector<uint8_t>().swap(buffer);

    if (!ModPackageManager::read_manifest(staging_ / "manifest.toml", package, &error))
        return false;
    const fs::path destination = root_ / "packages" / package.id / package.version;
    const fs::file_status there = fs::symlink_status(destination, ec);
    if (ec && there.type() != fs::file_type::not_found) {
        error = "cannot install archive: " + ec.message();
        return false;
    }
    if (there.type() != fs::file_type::not_found) {
        error = "package version is already installed";
        return false;
    }
    fs::create_directories(destination.parent_path(), ec);
    if (ec) {
        error = "cannot create package directory: " + ec.message();
        return false;
    }
    fs::rename(staging_, destination, ec);
    if (ec) {
        error = "cannot publish installed package: " + ec.message();
        return false;
    }
    staging_made_ = false;

    // The reader named files inside the staging folder; they live at the
    // destination now.
    for (ModOverlay& overlay : package.overlays)
        overlay.path = destination / overlay.path.lexically_relative(staging_);
    for (ModDerivedDisc& disc : package.derived_discs)
        disc.patch = destination / disc.patch.lexically_relative(staging_);
    package.directory = destination;
    return true;
}

bool ArchiveInstall::extract(const std::vector<uint8_t>& zip, const ZipEntry& entry, std::vector<uint8_t>& buffer,
                             std::string& error) const {
    const fs::path target = staging_ / entry.name;
    std::error_code ec;
    if (entry.directory) {
        fs::create_directories(target, ec);
        if (ec) {
            error = "cannot create archive directory: " + ec.message();
            return false;
        }
        return true;
    }

    const uint64_t size = zip.size();
    const uint64_t header = entry.local_header_offset;
    if (header > size || size - header < kLocalHeaderSize || le32(zip.data() + header) != kLocalSignature) {
        error = "ZIP local entry is invalid";
        return false;
    }
    const uint64_t start = header + kLocalHeaderSize + le16(zip.data() + header + 26) + le16(zip.data() + header + 28);
    if (start > size || size - start < entry.compressed_size) {
        error = "ZIP entry payload is invalid";
        return false;
    }
    const uint8_t* payload = zip.data() + start;

    const uint8_t* data = payload;
    size_t length = entry.compressed_size;
    if (entry.method == 0) {
        if (entry.compressed_size != entry.uncompressed_size) {
            error = "stored ZIP entry has inconsistent size";
            return false;
        }
    } else {
        if (!inflate_deflate(payload, entry.compressed_size, entry.uncompressed_size, buffer)) {
            error = "cannot inflate ZIP entry: " + entry.name;
            return false;
        }
        data = buffer.data();
        length = buffer.size();
    }
    if (crc32_compute(data, length) != entry.crc32) {
        error = "ZIP entry checksum failed: " + entry.name;
        return false;
    }
    fs::create_directories(target.parent_path(), ec);
    if (ec) {
        error = "cannot create archive parent directory: " + ec.message();
        return false;
    }
    if (!write_whole_file(target, data, length)) {
        error = "cannot extract archive entry: " + entry.name;
        return false;
    }
    return true;
}

} // namespace

bool ModPackageManager::install_archive(const fs::path& archive, std::string* installed_id,
                                        std::string* installed_version, std::string* error) {
    std::string message;
    try {
        ModPackage package;
        // The installation removes its staging folder as it goes out of
        // scope, on every path out of this block, an exception's included.
        if (ArchiveInstall(root_, archive).run(package, message)) {
            const std::string id = package.id, version = package.version;
            installed_[id][version] = std::move(package);
            if (installed_id)
                *installed_id = id;
            if (installed_version)
                *installed_version = version;
            return true;
        }
    } catch (const std::bad_alloc&) {
        message = "cannot install archive: out of memory";
    }
    if (error)
        *error = message;
    return false;
}

} // namespace TarnisV4
