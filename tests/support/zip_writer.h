// A ZIP writer for tests that need archives no real tool would make: every
// field of every record can be set. Entries start with the values a plain
// archiver writes (sizes and CRC-32 of their data, method 0 or 8) and the
// end record with the counts and offsets of what bytes() lays out; a test
// then changes what it wants broken.
#pragma once

#include "tests/support/zlib_reference.h"

#include <zlib.h>

#include <cstdint>
#include <deque>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

// One archive entry, written as both its local header and its central directory record. Most
// fields go into both records, while local_signature, local_name, local_extra, name_length and
// local_header_offset let the two records disagree.
struct ZipRecord {
    std::string name; // as stored in the central directory
    std::vector<uint8_t> payload; // the bytes after the local header
    uint16_t version_made = 20;
    uint16_t version_needed = 20;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint16_t time = 0;
    uint16_t date = 0x21;
    uint32_t crc32 = 0;
    uint32_t compressed_size = 0;
    uint32_t uncompressed_size = 0;
    std::vector<uint8_t> extra;
    std::vector<uint8_t> comment;
    uint16_t disk = 0;
    uint16_t internal_attributes = 0;
    uint32_t external_attributes = 0;
    std::optional<uint16_t> name_length;         // default: the name's length
    std::optional<uint32_t> local_header_offset; // default: where bytes() puts it
    // The local header: its own signature, name and extra field.
    uint32_t local_signature = 0x04034B50;
    // When set, the local header carries this name in place of `name`, and its length field
    // follows it.
    std::optional<std::string> local_name;
    std::vector<uint8_t> local_extra;
    // With this set, the local header's CRC and sizes are written as zero, and the real values
    // follow the payload.
    bool data_descriptor = false; // a descriptor after the payload (flag bit 3 set)
};

// The end of central directory record. bytes() fills each unset optional from the layout it has
// just written.
struct ZipEndRecord {
    uint32_t signature = 0x06054B50;
    uint16_t disk = 0;
    uint16_t directory_disk = 0;
    std::optional<uint16_t> entries_on_disk; // default: the entry count
    // Default: the entry count as well.
    std::optional<uint16_t> total_entries;
    std::optional<uint32_t> directory_size;   // default: the real size
    std::optional<uint32_t> directory_offset; // default: the real offset
    std::vector<uint8_t> comment;
    std::optional<uint16_t> comment_length;   // default: the comment's length
};

class ZipWriter {
  public:
    // The entry is stored with method 0; add() has already set the CRC and both sizes from `data`.
    ZipRecord& stored(const std::string& name, const std::vector<uint8_t>& data) {
        ZipRecord& record = add(name, data);
        record.payload = data;
        return record;
    }
    ZipRecord& stored(const std::string& name, const std::string& text) {
        return stored(name, std::vector<uint8_t>(text.begin(), text.end()));
    }
    // The CRC and uncompressed size come from `data`, and only the compressed size is reset to the
    // deflated payload's length. If zlib_deflate fails, it yields an empty payload and a
    // compressed size of 0.
    ZipRecord& deflated(const std::string& name, const std::vector<uint8_t>& data, int level = 9) {
        ZipRecord& record = add(name, data);
        record.method = 8;
        record.payload = zlib_deflate(data, level);
        record.compressed_size = uint32_t(record.payload.size());
        return record;
    }
    ZipRecord& deflated(const std::string& name, const std::string& text, int level = 9) {
        return deflated(name, std::vector<uint8_t>(text.begin(), text.end()), level);
    }
    // A directory entry is a stored entry with no data; no trailing slash is added to `name` here.
    ZipRecord& directory(const std::string& name) { return stored(name, std::vector<uint8_t>()); }

    // A deque is used so that references returned by stored() and deflated() stay valid as more
    // entries are added.
    std::deque<ZipRecord> records;
    ZipEndRecord end;
    std::vector<uint8_t> before; // bytes ahead of the first local header
    std::vector<uint8_t> after;  // bytes after the end record's comment

    // Lays out `before`, each local header with its payload and optional descriptor, then the
    // central directory, the end record and `after`. Offsets count from the start of `before`, so
    // bytes placed ahead shift every default offset.
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> out = before;
        std::vector<uint32_t> offsets;
        for (const ZipRecord& r : records) {
            // The offset is recorded before the header is written, so the central record can point
            // back at it unless local_header_offset overrides it.
            offsets.push_back(uint32_t(out.size()));
            const std::string& local_name = r.local_name ? *r.local_name : r.name;
            u32(out, r.local_signature);
            u16(out, r.version_needed);
            // Bit 3 is forced on whenever data_descriptor is set, whatever `flags` holds.
            u16(out, uint16_t(r.flags | (r.data_descriptor ? 8 : 0)));
            u16(out, r.method);
            u16(out, r.time);
            u16(out, r.date);
            u32(out, r.data_descriptor ? 0 : r.crc32);
            u32(out, r.data_descriptor ? 0 : r.compressed_size);
            u32(out, r.data_descriptor ? 0 : r.uncompressed_size);
            // The local lengths always match the bytes that follow; only the central name length
            // can be made to differ.
            u16(out, uint16_t(local_name.size()));
            u16(out, uint16_t(r.local_extra.size()));
            out.insert(out.end(), local_name.begin(), local_name.end());
            out.insert(out.end(), r.local_extra.begin(), r.local_extra.end());
            out.insert(out.end(), r.payload.begin(), r.payload.end());
            if (r.data_descriptor) {
                // The descriptor is always written with its signature.
                u32(out, 0x08074B50);
                u32(out, r.crc32);
                u32(out, r.compressed_size);
                u32(out, r.uncompressed_size);
            }
        }
        // For example, with an empty `before` and one stored entry "a" of 3 bytes, the local
        // header is 30 bytes, plus 1 name byte and 3 payload bytes, so the directory starts at 34.
        const uint32_t directory_offset = uint32_t(out.size());
        for (size_t i = 0; i < records.size(); i++) {
            const ZipRecord& r = records[i];
            u32(out, 0x02014B50);
            u16(out, r.version_made);
            u16(out, r.version_needed);
            u16(out, uint16_t(r.flags | (r.data_descriptor ? 8 : 0)));
            u16(out, r.method);
            u16(out, r.time);
            u16(out, r.date);
            u32(out, r.crc32);
            u32(out, r.compressed_size);
            u32(out, r.uncompressed_size);
            u16(out, r.name_length ? *r.name_length : uint16_t(r.name.size()));
            u16(out, uint16_t(r.extra.size()));
            u16(out, uint16_t(r.comment.size()));
            u16(out, r.disk);
            u16(out, r.internal_attributes);
            u32(out, r.external_attributes);
            // offsets[i] belongs to records[i] because both loops walk the records in the same
            // order.
            u32(out, r.local_header_offset ? *r.local_header_offset : offsets[i]);
            out.insert(out.end(), r.name.begin(), r.name.end());
            out.insert(out.end(), r.extra.begin(), r.extra.end());
            out.insert(out.end(), r.comment.begin(), r.comment.end());
        }
        // Each central record is 46 bytes plus its name, extra field and comment.
        const uint32_t directory_size = uint32_t(out.size()) - directory_offset;
        const uint16_t count = uint16_t(records.size());
        u32(out, end.signature);
        u16(out, end.disk);
        u16(out, end.directory_disk);
        u16(out, end.entries_on_disk ? *end.entries_on_disk : count);
        u16(out, end.total_entries ? *end.total_entries : count);
        u32(out, end.directory_size ? *end.directory_size : directory_size);
        u32(out, end.directory_offset ? *end.directory_offset : directory_offset);
        // The comment length can be set apart from the comment, whose bytes are always written in
        // full.
        u16(out, end.comment_length ? *end.comment_length : uint16_t(end.comment.size()));
        out.insert(out.end(), end.comment.begin(), end.comment.end());
        out.insert(out.end(), after.begin(), after.end());
        return out;
    }

    void write(const std::string& path) const {
        const std::vector<uint8_t> data = bytes();
        // The temporary stream truncates any existing file and is closed when the statement ends.
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    }

  private:
    // Appends a record whose CRC-32 and both sizes describe the uncompressed `data`; callers then
    // set the payload and, when deflating, the method.
    ZipRecord& add(const std::string& name, const std::vector<uint8_t>& data) {
        ZipRecord& record = records.emplace_back();
        record.name = name;
        // zlib's crc32 is called with 0 as its starting value.
        record.crc32 = uint32_t(::crc32(0, data.data(), uInt(data.size())));
        record.compressed_size = uint32_t(data.size());
        record.uncompressed_size = uint32_t(data.size());
        return record;
    }
    // Fields are little-endian, and u32 writes its low half first.
    static void u16(std::vector<uint8_t>& out, uint16_t v) {
        out.push_back(uint8_t(v));
        out.push_back(uint8_t(v >> 8));
    }
    static void u32(std::vector<uint8_t>& out, uint32_t v) {
        u16(out, uint16_t(v));
        u16(out, uint16_t(v >> 16));
    }
};

} // namespace test_support
