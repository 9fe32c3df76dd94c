// IPS, IPS32 and BPS patching of a ROM image in memory.
//
// The patch is a file the user picked, so every offset, size and number in it
// is untrusted: each read is checked against the end of the patch (BPS: the
// start of its footer) before it happens, and each copy against the source
// and the output. A rejected patch leaves no allocation behind and the
// caller's out pointers untouched; only success hands a buffer over.
//
// A few bytes of patch can declare gigabytes of output (an IPS32 record far
// out, a BPS target size), so the output is capped before anything is
// allocated: rom_patch_output_limit is far past any image the launcher
// patches, and rom_patch_output_size lets the caller name the cause.
#include "launcher/rom_tools.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace {

constexpr size_t kIpsEmptyCapacity = 4096;
constexpr uint64_t kOutputFloor = uint64_t(64) << 20;
constexpr uint64_t kOutputSourceFactor = 16;

uint32_t read_le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint32_t read_be(const uint8_t* p, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; i++)
        v = v << 8 | p[i];
    return v;
}

bool starts_with(const uint8_t* patch, size_t length, const char* magic) {
    const size_t n = strlen(magic);
    return patch && length >= n && memcmp(patch, magic, n) == 0;
}

// Covers [offset, end) of the output: grows the buffer, and zero-fills
// between the old end and `end` when the record lies beyond it.
bool ips_cover(uint8_t** buffer, size_t* capacity, size_t* length, size_t end) {
    if (!ips_grow(buffer, capacity, end))
        return false;
    if (end > *length) {
        memset(*buffer + *length, 0, end - *length);
        *length = end;
    }
    return true;
}

// Walks the records of an IPS or IPS32 patch: `visit` (offset, size, data,
// value) gets each record's output range with its data, or null data and
// the fill value for a run. False when the patch is not IPS, a record is cut
// off by its end, or `visit` refuses.
template <typename Visit> bool ips_walk(const uint8_t* patch, size_t patch_length, Visit visit) {
    if (!patch || patch_length < 5)
        return false;
    const int width = memcmp(patch, "PATCH", 5) == 0 ? 3 : memcmp(patch, "IPS32", 5) == 0 ? 4 : 0;
    if (width == 0 || patch_length < size_t(5 + width))
        return false;
    const char* terminator = width == 3 ? "EOF" : "EEOF";
    // Invariant at the top of the loop: `width` bytes remain at p.
    size_t p = 5;
    for (;;) {
        if (memcmp(patch + p, terminator, size_t(width)) == 0)
            return true;
        const uint64_t offset = read_be(patch + p, width);
        p += size_t(width);
        if (patch_length - p < 2)
            return false;
        const size_t size = read_be(patch + p, 2);
        p += 2;
        if (size) {
            if (patch_length - p < size || !visit(offset, size, patch + p, 0))
                return false;
            p += size;
        } else {
            if (patch_length - p < 3 || !visit(offset, read_be(patch + p, 2), nullptr, patch[p + 2]))
                return false;
            p += 3;
        }
        // A patch may end after a complete record without its terminator.
        if (patch_length - p < size_t(width))
            return true;
    }
}

// The length of the output an IPS patch makes of a source of
// `source_length` bytes; false when the patch is malformed.
bool ips_output_size(const uint8_t* patch, size_t patch_length, size_t source_length, uint64_t* size) {
    uint64_t reach = source_length;
    if (!ips_walk(patch, patch_length, [&](uint64_t offset, uint64_t length, const uint8_t*, uint8_t) {
            reach = offset + length > reach ? offset + length : reach;
            return true;
        }))
        return false;
    *size = reach;
    return true;
}

} // namespace

extern "C" {

bool ips_grow(uint8_t** buffer, size_t* capacity, size_t needed) {
    if (!buffer || !capacity)
        return false;
    if (*capacity >= needed)
        return true;
    size_t grown = *capacity ? *capacity : kIpsEmptyCapacity;
    while (grown < needed) {
        if (grown > size_t(INT64_MAX) / 2) {
            grown = needed;
            break;
        }
        grown *= 2;
    }
    uint8_t* moved = static_cast<uint8_t*>(realloc(*buffer, grown));
    if (!moved)
        return false;
    *buffer = moved;
    *capacity = grown;
    return true;
}

int ips_detect_format(const uint8_t* patch, size_t patch_length) {
    if (!patch || patch_length < 4)
        return 0;
    if (starts_with(patch, patch_length, "PATCH"))
        return 1;
    if (starts_with(patch, patch_length, "IPS32"))
        return 2;
    if (starts_with(patch, patch_length, "BPS1"))
        return 3;
    return 0;
}

uint64_t rom_patch_output_limit(size_t source_length) {
    const uint64_t scaled = uint64_t(source_length) > UINT64_MAX / kOutputSourceFactor
                                ? UINT64_MAX
                                : uint64_t(source_length) * kOutputSourceFactor;
    return scaled > kOutputFloor ? scaled : kOutputFloor;
}

int rom_patch_output_size(size_t source_length, const uint8_t* patch, size_t patch_length, uint64_t* size) {
    if (!size)
        return 0;
    if (starts_with(patch, patch_length, "BPS1") && patch_length >= 19) {
        const uint8_t* p = patch + 4;
        const uint8_t* const footer = patch + patch_length - 12;
        uint64_t source_size = 0;
        return bps_read_number(patch, footer, &p, &source_size) && bps_read_number(patch, footer, &p, size) ? 1 : 0;
    }
    return ips_output_size(patch, patch_length, source_length, size) ? 1 : 0;
}

int rom_patch_apply(const uint8_t* source, size_t source_length, const uint8_t* patch, size_t patch_length,
                    uint8_t** out, size_t* out_length) {
    if (!starts_with(patch, patch_length, "PATCH") && !starts_with(patch, patch_length, "IPS32") &&
        starts_with(patch, patch_length, "BPS1"))
        return bps_apply(source, source_length, patch, patch_length, out, out_length);
    return ips_apply(source, source_length, patch, patch_length, out, out_length);
}

int ips_apply(const uint8_t* source, size_t source_length, const uint8_t* patch, size_t patch_length, uint8_t** out,
              size_t* out_length) {
    if (!out || !out_length || (!source && source_length))
        return 0;
    // The records are walked once without output to learn its size, so an
    // oversized patch is refused before anything is allocated.
    uint64_t size = 0;
    if (!ips_output_size(patch, patch_length, source_length, &size) || size > rom_patch_output_limit(source_length))
        return 0;

    // Its size known, the output is allocated once rather than grown.
    size_t capacity = size ? size_t(size) : kIpsEmptyCapacity;
    uint8_t* buffer = static_cast<uint8_t*>(malloc(capacity));
    if (!buffer)
        return 0;
    if (source_length)
        memcpy(buffer, source, source_length);
    size_t length = source_length;
    const bool applied =
        ips_walk(patch, patch_length, [&](uint64_t offset, uint64_t size, const uint8_t* data, uint8_t value) {
            if (!ips_cover(&buffer, &capacity, &length, size_t(offset + size)))
                return false;
            if (data)
                memcpy(buffer + offset, data, size_t(size));
            else
                memset(buffer + offset, value, size_t(size));
            return true;
        });
    if (!applied) {
        free(buffer);
        return 0;
    }
    *out = buffer;
    *out_length = length;
    return 1;
}

bool bps_read_number(const uint8_t* patch, const uint8_t* end, const uint8_t** position, uint64_t* value) {
    if (!patch || !end || !position || !*position || !value)
        return false;
    const uint8_t* p = *position;
    uint64_t data = 0;
    // Each byte that is not the last adds one at the next group, so every
    // value has exactly one encoding; the ninth such step would add 2^63.
    for (int i = 0; i < 9; i++) {
        if (p >= end)
            return false;
        const uint8_t x = *p++;
        data += uint64_t(x & 0x7F) << (7 * i);
        if (x & 0x80) {
            *position = p;
            *value = data;
            return true;
        }
        if (i < 8)
            data += uint64_t(1) << (7 * (i + 1));
    }
    if (data >> 63)
        return false;
    if (p >= end || *p != 0x80)
        return false;
    *position = p + 1;
    *value = data + (uint64_t(1) << 63);
    return true;
}

int bps_apply(const uint8_t* source, size_t source_length, const uint8_t* patch, size_t patch_length, uint8_t** out,
              size_t* out_length) {
    if (!out || !out_length || (!source && source_length) || !patch || patch_length < 19 ||
        memcmp(patch, "BPS1", 4) != 0)
        return 0;
    const uint8_t* const footer = patch + patch_length - 12;
    if (selkaui_crc32_compute(patch, patch_length - 4) != read_le32(footer + 8))
        return 0;
    if (selkaui_crc32_compute(source, source_length) != read_le32(footer))
        return 0;

    const uint8_t* p = patch + 4;
    uint64_t source_size = 0, target_size = 0, metadata_size = 0;
    if (!bps_read_number(patch, footer, &p, &source_size) || !bps_read_number(patch, footer, &p, &target_size) ||
        !bps_read_number(patch, footer, &p, &metadata_size))
        return 0;
    if (source_size != source_length || metadata_size > uint64_t(footer - p) ||
        target_size > rom_patch_output_limit(source_length))
        return 0;
    p += metadata_size;

    uint8_t* target = static_cast<uint8_t*>(malloc(target_size ? size_t(target_size) : 1));
    if (!target)
        return 0;
    int64_t source_relative = 0, target_relative = 0;
    uint64_t at = 0;
    while (at < target_size) {
        uint64_t action = 0;
        if (!bps_read_number(patch, footer, &p, &action))
            goto fail;
        const uint64_t length = (action >> 2) + 1;
        if (length > target_size - at)
            goto fail;
        switch (action & 3) {
        case 0: // SourceRead: the source bytes at the output position
            if (at > source_length || length > source_length - at)
                goto fail;
            memcpy(target + at, source + at, size_t(length));
            break;
        case 1: // TargetRead: bytes carried in the patch
            if (length > uint64_t(footer - p))
                goto fail;
            memcpy(target + at, p, size_t(length));
            p += length;
            break;
        default: { // SourceCopy and TargetCopy, from a relative offset
            uint64_t distance = 0;
            if (!bps_read_number(patch, footer, &p, &distance))
                goto fail;
            const bool from_source = (action & 3) == 2;
            int64_t& relative = from_source ? source_relative : target_relative;
            const int64_t magnitude = int64_t(distance >> 1);
            if ((distance & 1) ? __builtin_sub_overflow(relative, magnitude, &relative)
                               : __builtin_add_overflow(relative, magnitude, &relative))
                goto fail;
            // TargetCopy reads what it has just written, so an offset one
            // byte behind the output repeats that byte; it may never read at
            // or past the output position.
            if (relative < 0)
                goto fail;
            if (from_source ? uint64_t(relative) >= source_length || length > source_length - uint64_t(relative)
                            : uint64_t(relative) >= at)
                goto fail;
            const uint8_t* from = from_source ? source : target;
            for (uint64_t i = 0; i < length; i++)
                target[at + i] = from[uint64_t(relative) + i];
            relative += int64_t(length);
            break;
        }
        }
        at += length;
    }
    if (p != footer || selkaui_crc32_compute(target, size_t(target_size)) != read_le32(footer + 4))
        goto fail;
    *out = target;
    *out_length = size_t(target_size);
    return 1;
fail:
    free(target);
    return 0;
}

} // extern "C"
