// CD-ROM sector framing. The tables are built at static initialisation so
// that the parity path, which a CHD read may run for every sector of a hunk,
// neither branches on first use nor takes a lock.
#include "media/cd_sector.h"

#include <string.h>

const uint8_t cd_sector_sync_pattern[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

namespace {

struct Tables {
    uint32_t edc[256];
    uint8_t gf_double[256]; // v * 2 in GF(2^8) over 0x11D
    uint8_t gf_third[256];  // v / 3

    Tables() {
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t e = i;
            for (int k = 0; k < 8; k++)
                e = (e & 1) ? (e >> 1) ^ 0xD8018001u : e >> 1;
            edc[i] = e;
            uint32_t d = i << 1;
            if (d & 0x100)
                d ^= 0x11D;
            gf_double[i] = uint8_t(d);
        }
        for (uint32_t v = 0; v < 256; v++)
            gf_third[v ^ gf_double[v]] = uint8_t(v);
    }
};

const Tables s_tables;

constexpr size_t kParityView = 12; // the parity covers bytes 12..2,247
constexpr size_t kViewBytes = 2236;

// One Reed-Solomon pair over `count` positions start, start+step, ... (mod
// the view), written at `first` and `second`.
void parity_pair(uint8_t* view, size_t start, size_t step, size_t count, uint8_t* first, uint8_t* second) {
    uint8_t a = 0, b = 0;
    size_t p = start;
    for (size_t k = 0; k < count; k++) {
        const uint8_t v = view[p];
        a = s_tables.gf_double[a ^ v];
        b ^= v;
        p += step;
        if (p >= kViewBytes)
            p -= kViewBytes;
    }
    const uint8_t t = s_tables.gf_third[s_tables.gf_double[a] ^ b];
    *first = t;
    *second = t ^ b;
}

} // namespace

void cd_sector_write_header(uint8_t* sector, uint32_t lba, uint8_t mode) {
    memcpy(sector, cd_sector_sync_pattern, 12);
    const uint32_t abs = lba + CD_LBA_TO_ABSOLUTE;
    sector[12] = cd_bcd(abs / 4500 % 100);
    sector[13] = cd_bcd(abs / 75 % 60);
    sector[14] = cd_bcd(abs % 75);
    sector[15] = mode;
}

uint32_t cd_sector_edc(const uint8_t* data, size_t length) {
    uint32_t edc = 0;
    for (size_t i = 0; i < length; i++)
        edc = (edc >> 8) ^ s_tables.edc[(edc ^ data[i]) & 0xFF];
    return edc;
}

void cd_sector_write_parity(uint8_t* sector) {
    uint8_t* view = sector + kParityView;
    uint8_t header[4] = {0, 0, 0, 0};
    const bool mode2 = sector[15] == 2;
    if (mode2) {
        memcpy(header, view, 4);
        memset(view, 0, 4);
    }
    for (size_t m = 0; m < 86; m++)
        parity_pair(view, m, 86, 24, &sector[2076 + m], &sector[2162 + m]);
    for (size_t m = 0; m < 52; m++)
        parity_pair(view, 86 * (m / 2) + (m % 2), 88, 43, &sector[2248 + m], &sector[2300 + m]);
    if (mode2)
        memcpy(view, header, 4);
}

static void store_le32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

void cd_sector_finish_mode1(uint8_t* sector) {
    store_le32(sector + 2064, cd_sector_edc(sector, 2064));
    memset(sector + 2068, 0, 8);
    cd_sector_write_parity(sector);
}

void cd_sector_finish_mode2_form1(uint8_t* sector) {
    store_le32(sector + 2072, cd_sector_edc(sector + 16, 2056));
    cd_sector_write_parity(sector);
}

void cd_sector_finish_mode2_form2(uint8_t* sector) {
    store_le32(sector + 2348, cd_sector_edc(sector + 16, 2332));
}
