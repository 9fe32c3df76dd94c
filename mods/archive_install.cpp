// Installing a mod package from a ZIP archive.
//
// The archive comes from the internet and is untrusted. It is read whole
// (at most 256 MiB) and checked before anything is written: the end record,
// the central directory, every entry's flags, method and name, the sum of
// the declared expanded sizes (at most 256 MiB as well), the folders the
// names would create (at most 32 levels deep, 4,096 in all), and the local
// headers. Only stored and Deflate entries are read, with our own decoder;
// a local header must name its entry as the central directory does, and the
// central directory's sizes and checksums govern. No two entries may share
// a name (compared as a case-insensitive file system would) or any byte of
// their data, so no later entry can replace an earlier one, the manifest
// least of all. Names that could leave the package folder are refused, and
// no permissions, links or time stamps are taken from the archive. Names in
// messages are escaped and cut, as they are the archive's own bytes.
//
// Extraction goes into a staging folder under <root>/.staging named after
// the archive's CRC-32, and the package is published by one rename once its
// manifest reads, so the packages folder never shows half a package. An
// installation holds a lock beside its staging folder until it ends; the
// lock dies with its process, so a staging folder whose lock is free was
// left by a crash and is cleared, while one whose lock is held belongs to a
// running installation of the same archive and stops this one. Any other
// way out removes the staging folder again.
#include "mods/package_manager.h"

#include "core/checksum.h"
#include "debug/text_buffer.h"
#include "mods/inflate.h"
#include "mods/safe_files.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <new>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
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
// Far beyond any real package, and small enough that a few kilobytes of
// names cannot make millions of folders.
constexpr size_t kDeepestPath = 32;
constexpr size_t kMostFolders = 4096;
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
    uint64_t payload_offset = 0; // found through the local header; files only
};

// The archive's bytes of a name, escaped and cut for a message.
std::string shown(std::string_view name) {
    return text_quoted(name);
}

// The name as a case-insensitive file system may take it: lexically normal
// ("a/./b" is "a/b"), ASCII letters in one case, no trailing '/'.
std::string folded_name(const ZipEntry& entry) {
    std::string name = fs::path(entry.name).lexically_normal().generic_string();
    while (!name.empty() && name.back() == '/')
        name.pop_back();
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return name;
}

// The folders extraction creates, before anything is created: the depth of
// every name, their count, and no folder where another entry puts a file.
// Also refuses two entries of one name.
bool check_names(const std::vector<ZipEntry>& entries, std::string& error) {
    // Counted by exact name: on a case-sensitive file system "A" and "a" are
    // two folders.
    std::unordered_set<std::string> folders;
    std::unordered_map<std::string, const ZipEntry*> folded_folders, folded_files, folded_directories;
    for (const ZipEntry& entry : entries) {
        const std::string normal = fs::path(entry.name).lexically_normal().generic_string();
        const std::string folded = folded_name(entry);
        auto& same_kind = entry.directory ? folded_directories : folded_files;
        if (!same_kind.emplace(folded, &entry).second) {
            error = "duplicate ZIP entry: " + shown(entry.name);
            return false;
        }
        size_t levels = 0;
        for (size_t at = 0; at <= normal.size(); at++) {
            if (at < normal.size() && normal[at] != '/')
                continue;
            if (at == 0 || normal[at - 1] == '/')
                continue;
            if (++levels > kDeepestPath) {
                error = "ZIP path deeper than 32 levels: " + shown(entry.name);
                return false;
            }
            // A file's last element is the file itself.
            const bool last = normal.find_first_not_of('/', at) == std::string::npos;
            if (last && !entry.directory)
                break;
            folders.insert(normal.substr(0, at));
            folded_folders.emplace(folded.substr(0, std::min(at, folded.size())), &entry);
            if (folders.size() > kMostFolders) {
                error = "archive would create more than 4,096 folders";
                return false;
            }
        }
    }
    for (const auto& [name, file] : folded_files) {
        const auto folder = folded_folders.find(name);
        if (folder != folded_folders.end()) {
            error = "ZIP entry " + shown(folder->second->name) + " needs a folder where the file " +
                    shown(file->name) + " stands";
            return false;
        }
    }
    return true;
}

// Finds each file's payload through its local header, which must name the
// entry as the central directory does, and refuses entries that share
// bytes: one local header or payload serving two names would let the second
// stand in for the first.
bool check_payloads(const std::vector<uint8_t>& zip, std::vector<ZipEntry>& entries, std::string& error) {
    const uint64_t size = zip.size();
    struct Span {
        uint64_t begin, end;
        const ZipEntry* entry;
    };
    std::vector<Span> spans;
    for (ZipEntry& entry : entries) {
        if (entry.directory)
            continue;
        const uint64_t header = entry.local_header_offset;
        if (header > size || size - header < kLocalHeaderSize || le32(zip.data() + header) != kLocalSignature) {
            error = "ZIP local entry is invalid";
            return false;
        }
        const uint64_t name_length = le16(zip.data() + header + 26);
        const uint64_t start = header + kLocalHeaderSize + name_length + le16(zip.data() + header + 28);
        if (start > size || size - start < entry.compressed_size) {
            error = "ZIP entry payload is invalid";
            return false;
        }
        std::string local_name(reinterpret_cast<const char*>(zip.data() + header + kLocalHeaderSize), name_length);
        std::replace(local_name.begin(), local_name.end(), '\\', '/');
        if (local_name != entry.name) {
            error = "ZIP local header names another file: " + shown(entry.name);
            return false;
        }
        entry.payload_offset = start;
        spans.push_back({header, start + entry.compressed_size, &entry});
    }
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
    for (size_t i = 1; i < spans.size(); i++) {
        if (spans[i].begin < spans[i - 1].end) {
            error = "ZIP entries share data: " + shown(spans[i - 1].entry->name) + " and " +
                    shown(spans[i].entry->name);
            return false;
        }
    }
    return true;
}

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
    if (total > kMostEntries) {
        error = "ZIP archive has more than 4,096 entries";
        return false;
    }
    if (directory_size + directory_offset > size) {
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
            error = "unsafe ZIP path: " + shown(entry.name);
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

    bool manifest = false;
    for (const ZipEntry& entry : entries)
        manifest = manifest || (!entry.directory && entry.name == "manifest.toml");
    if (!manifest) {
        error = "archive root does not contain manifest.toml";
        return false;
    }
    return check_names(entries, error) && check_payloads(zip, entries, error);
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
        // Unlinked while still held, so a process waiting on this file finds
        // it gone and opens a fresh one.
        if (lock_fd_ >= 0) {
            unlink(lock_path().c_str());
            close(lock_fd_);
        }
    }

    bool run(ModPackage& package, std::string& error);

  private:
    fs::path lock_path() const { return staging_.string() + ".lock"; }
    bool lock_staging(std::string& error);
    bool make_staging(std::string& error);
    bool extract(const std::vector<uint8_t>& zip, const ZipEntry& entry, std::vector<uint8_t>& buffer,
                 std::string& error) const;

    const fs::path& root_;
    const fs::path& archive_;
    fs::path staging_;
    bool staging_made_ = false;
    int lock_fd_ = -1;
};

// Takes the lock of this archive's staging folder without waiting. The
// file is checked to be the one still at its path after locking, because
// the holder before us unlinks it as it finishes.
bool ArchiveInstall::lock_staging(std::string& error) {
    const fs::path path = lock_path();
    for (;;) {
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) {
            error = "cannot lock install staging path: " + std::string(strerror(errno));
            return false;
        }
        int locked;
        do
            locked = flock(fd, LOCK_EX | LOCK_NB);
        while (locked != 0 && errno == EINTR);
        if (locked != 0) {
            const int saved = errno;
            close(fd);
            error = saved == EWOULDBLOCK ? "archive is being installed by another process"
                                         : "cannot lock install staging path: " + std::string(strerror(saved));
            return false;
        }
        struct stat held {}, named {};
        if (fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            lock_fd_ = fd;
            return true;
        }
        close(fd);
    }
}

// Under the lock, anything at the staging path was left by an installation
// that died; it is cleared before the folder is made afresh.
bool ArchiveInstall::make_staging(std::string& error) {
    if (!lock_staging(error))
        return false;
    std::error_code ec;
    const fs::file_status existing = fs::symlink_status(staging_, ec);
    if (ec && existing.type() != fs::file_type::not_found) {
        error = "cannot install archive: " + ec.message();
        return false;
    }
    if (existing.type() != fs::file_type::not_found) {
        fs::remove_all(staging_, ec);
        if (ec) {
            error = "install staging path already exists; remove " + staging_.string();
            return false;
        }
    }
    if (!fs::create_directory(staging_, ec) || ec) {
        error = "cannot create staging directory: " + (ec ? ec.message() : std::string("it exists"));
        return false;
    }
    staging_made_ = true;
    return true;
}

bool ArchiveInstall::run(ModPackage& package, std::string& error) {
    std::vector<uint8_t> zip;
    if (!read_file(archive_, zip, &error, "archive"))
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
    if (!make_staging(error))
        return false;

    std::vector<uint8_t> buffer;
    for (const ZipEntry& entry : entries) {
        if (!extract(zip, entry, buffer, error))
            return false;
    }
    // The archive is not needed past this point.
    std::vector<uint8_t>().swap(zip);
    std::vector<uint8_t>().swap(buffer);

    // Messages name the archive and its entry: the staging copy read here
    // is gone when they are shown.
    const std::string manifest_name = text_shown(archive_.string(), (size_t)-1) + ": manifest.toml";
    if (!ModPackageManager::read_manifest(staging_ / "manifest.toml", manifest_name, package, &error))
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

    const uint8_t* payload = zip.data() + entry.payload_offset;

    const uint8_t* data = payload;
    size_t length = entry.compressed_size;
    if (entry.method == 0) {
        if (entry.compressed_size != entry.uncompressed_size) {
            error = "stored ZIP entry has inconsistent size";
            return false;
        }
    } else {
        if (!inflate_deflate(payload, entry.compressed_size, entry.uncompressed_size, buffer)) {
            error = "cannot inflate ZIP entry: " + shown(entry.name);
            return false;
        }
        data = buffer.data();
        length = buffer.size();
    }
    if (crc32_compute(data, length) != entry.crc32) {
        error = "ZIP entry checksum failed: " + shown(entry.name);
        return false;
    }
    fs::create_directories(target.parent_path(), ec);
    if (ec) {
        error = "cannot create archive parent directory: " + ec.message();
        return false;
    }
    if (!write_whole_file(target, data, length)) {
        error = "cannot extract archive entry: " + shown(entry.name);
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
    } catch (const std::exception& e) {
        message = std::string("cannot install archive: ") + e.what();
    }
    if (error)
        *error = message;
    return false;
}

} // namespace TarnisV4
