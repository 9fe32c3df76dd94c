// Generated BIOS-like files for the BIOS tests: a deterministic ROM body
// whose last four bytes are chosen so the whole file has a wanted CRC-32.
#pragma once

#include "core/checksum.h"

#include <stdint.h>

#include <fstream>
#include <string>
#include <vector>

namespace bios_forge {

inline uint32_t table_entry(uint32_t i) {
    uint32_t c = i;
    for (int k = 0; k < 8; k++)
        c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    return c;
}

// `size` bytes of a fixed pattern ending in four bytes that make the CRC-32
// of the whole `crc`. Feeding four bytes X equals xoring X into the register
// and running four zero steps; those steps are undone one byte at a time.
inline std::vector<uint8_t> rom(size_t size, uint32_t crc, uint8_t seed = 1) {
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; i++)
        data[i] = uint8_t(i * 31 + seed + (i >> 9));
    const uint32_t prefix = crc32_update(0xFFFFFFFFu, data.data(), size - 4);
    uint32_t reg = ~crc;
    for (int step = 0; step < 4; step++) {
        for (uint32_t i = 0; i < 256; i++) {
            const uint32_t t = table_entry(i);
            if ((t >> 24) == (reg >> 24)) {
                reg = ((reg ^ t) << 8) | i;
                break;
            }
        }
    }
    const uint32_t x = reg ^ prefix;
    for (int k = 0; k < 4; k++)
        data[size - 4 + k] = uint8_t(x >> (8 * k));
    return data;
}

inline void write(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

} // namespace bios_forge
