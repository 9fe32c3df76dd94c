// CD-ROM sector framing (ECMA-130): sync pattern, BCD header, EDC and the
// P/Q parity of Mode 1 and Mode 2 Form 1 sectors. Used to rebuild sectors a
// CHD stores stripped or cooked, and by the test disc generator.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum : uint32_t {
    CD_RAW_SECTOR_BYTES = 2352,
    CD_USER_DATA_BYTES = 2048,
    CD_FRAMES_PER_SECOND = 75,
    CD_LBA_TO_ABSOLUTE = 150, // LBA 0 is 00:02:00
    // The longest disc an image may describe, 100 minutes: longer than any
    // pressed CD, and a bound on every table and loop sized by a disc's length.
    CD_MAX_DISC_FRAMES = 100 * 60 * 75,
};

extern const uint8_t cd_sector_sync_pattern[12];

// x in 0..99 as two BCD digits.
inline uint8_t cd_bcd(uint32_t x) {
    return uint8_t(x + (x / 10) * 6);
}

// Sync, the LBA's absolute MSF in BCD and the mode byte.
void cd_sector_write_header(uint8_t* sector, uint32_t lba, uint8_t mode);

// CD-ROM EDC: reflected 0xD8018001, initial 0, no final XOR.
uint32_t cd_sector_edc(const uint8_t* data, size_t length);

// P then Q parity into bytes 2,076-2,351; a Mode 2 header (byte 15 = 2) is
// taken as zero, as the format requires.
void cd_sector_write_parity(uint8_t* sector);

// Completes a sector whose header and data are in place: EDC (little-endian)
// and, for the forms that carry them, the zero area and parity.
void cd_sector_finish_mode1(uint8_t* sector);
void cd_sector_finish_mode2_form1(uint8_t* sector);
void cd_sector_finish_mode2_form2(uint8_t* sector);
