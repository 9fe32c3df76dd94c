// ISO 9660 file access on an open disc image: directory listings, lookups
// and file reads through ReadSector. Lookups reach the root directory and
// one level below it, which is all a boot needs (SYSTEM.CNF and the
// executable it names).
#include "media/iso_reader.h"

#include <ctype.h>
#include <string.h>

#include <algorithm>

namespace PS1 {

namespace {

constexpr uint32_t kSectorBytes = 2048;
constexpr uint32_t kMinRecordBytes = 33;
// Far above any real directory (some 400,000 records), far below what a
// compressed image of repeated sectors can claim for one while staying small.
constexpr uint32_t kMaxDirectoryBytes = 16u << 20;

std::string upper(std::string s) {
    for (char& c : s)
        c = char(toupper((unsigned char)c));
    return s;
}

} // namespace

uint32_t ISOReader::Read733(const uint8_t* field) {
    return uint32_t(field[0]) | uint32_t(field[1]) << 8 | uint32_t(field[2]) << 16 | uint32_t(field[3]) << 24;
}

bool ISOReader::ParseDirectoryRecord(const uint8_t* record, ISOFileEntry* entry) {
    if (!record || !entry || record[0] < kMinRecordBytes)
        return false;
    entry->lba = Read733(record + 2);
    entry->size = Read733(record + 10);
    entry->is_directory = (record[25] & 0x02) != 0;
    const uint8_t length = record[32];
    if (length == 0)
        return false;
    const char* id = reinterpret_cast<const char*>(record + 33);
    if (length == 1 && id[0] == 0x00)
        entry->name = ".";
    else if (length == 1 && id[0] == 0x01)
        entry->name = "..";
    else {
        std::string name(id, length);
        const size_t version = name.find(';');
        entry->name = version == std::string::npos ? name : name.substr(0, version);
    }
    return true;
}

std::vector<ISOFileEntry> ISOReader::ListFilesByLBA(uint32_t lba, uint32_t size) {
    std::vector<ISOFileEntry> entries;
    if (size == 0 || lba == 0 || !is_open)
        return entries;
    const uint32_t sectors = uint32_t((uint64_t(size) + kSectorBytes - 1) / kSectorBytes);
    // An extent past the end of the disc would fail its reads anyway; refuse
    // it, and any absurdly large one, before its size can make the buffer huge.
    if (uint64_t(lba) + sectors > GetSectorCount() || size > kMaxDirectoryBytes)
        return entries;
    std::vector<uint8_t> buffer(size_t(sectors) * kSectorBytes, 0);
    for (uint32_t i = 0; i < sectors; i++)
        if (!ReadSector(lba + i, &buffer[size_t(i) * kSectorBytes]))
            return entries;

    size_t offset = 0;
    while (offset < size) {
        const uint8_t length = buffer[offset];
        if (length == 0) {
            // Records never straddle sectors: the rest of this one is padding.
            if (offset % kSectorBytes == 0)
                break;
            offset = (offset / kSectorBytes + 1) * kSectorBytes;
            continue;
        }
        if (offset + length > buffer.size())
            break;
        ISOFileEntry entry;
        const bool parsed = length >= kMinRecordBytes &&
                            offset + kMinRecordBytes + buffer[offset + 32] <= buffer.size() &&
                            ParseDirectoryRecord(&buffer[offset], &entry);
        offset += length;
        if (parsed && entry.name != "." && entry.name != "..")
            entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<ISOFileEntry> ISOReader::ListFiles(const std::string& directory) {
    if (!is_open)
        return {};
    std::vector<ISOFileEntry> root = ListFilesByLBA(root_directory[0], root_directory[1]);
    if (directory.empty())
        return root;
    const std::string want = upper(directory);
    for (const ISOFileEntry& e : root)
        if (e.is_directory && upper(e.name) == want)
            return ListFilesByLBA(e.lba, e.size ? e.size : kSectorBytes);
    return {};
}

bool ISOReader::FindFile(const std::string& path, ISOFileEntry* entry) {
    if (!is_open || !entry)
        return false;
    size_t split = path.find('/');
    if (split == std::string::npos)
        split = path.find('\\');
    std::vector<ISOFileEntry> listing;
    std::string name;
    if (split == std::string::npos) {
        listing = ListFiles("");
        name = path;
    } else {
        listing = ListFiles(path.substr(0, split));
        name = path.substr(split + 1);
    }
    const std::string want = upper(name);
    for (const ISOFileEntry& e : listing)
        if (upper(e.name) == want) {
            *entry = e;
            return true;
        }
    return false;
}

size_t ISOReader::ReadFile(const std::string& path, uint8_t* buffer, size_t buffer_size) {
    ISOFileEntry entry;
    if (!buffer || !FindFile(path, &entry))
        return 0;
    const size_t n = std::min<size_t>(entry.size, buffer_size);
    size_t done = 0;
    uint8_t sector[kSectorBytes];
    for (uint32_t i = 0; done < n; i++) {
        if (!ReadSector(entry.lba + i, sector))
            break;
        const size_t take = std::min<size_t>(kSectorBytes, n - done);
        memcpy(buffer + done, sector, take);
        done += take;
    }
    return done;
}

uint32_t ISOReader::GetFileSize(const std::string& path) {
    ISOFileEntry entry;
    return FindFile(path, &entry) ? entry.size : 0;
}

} // namespace PS1
