// CD-ROM sector framing. The tables are built at static initialisation so
// that the parity path, which a CHD read may run for every sector of a hunk,
// neither branches on first use nor takes a lock.
//
// The parity is two sets of Reed-Solomon pairs over the sector seen as a
// 26 x 43 matrix of 16-bit words: P down its 86 byte columns, Q along its
// 52 byte diagonals. Each pair is a Horner sum over GF(2^8), and the pairs
// are independent, so 16 of them run side by side in one vector: P reads
// its columns straight from the sector, Q first gathers each diagonal step
// into a row of its own.
#include "media/cd_sector.h"

#include <string.h>

const uint8_t cd_sector_sync_pattern[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

namespace {

constexpr size_t kParityView = 12; // the parity covers bytes 12..2,247
constexpr size_t kViewWords = 1118;
constexpr size_t kPColumns = 86, kPRows = 24;
constexpr size_t kQPairs = 52, kQSteps = 43;

struct Tables {
    uint32_t edc[256];
    uint8_t gf_double[256]; // v * 2 in GF(2^8) over 0x11D
    uint8_t gf_third[256];  // v / 3
    // The view word that Q pair 2j (and 2j + 1, its other byte) takes at
    // step k: the diagonal runs 44 words on per step.
    uint16_t q_word[kQSteps][kQPairs / 2];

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
        for (size_t k = 0; k < kQSteps; k++)
            for (size_t j = 0; j < kQPairs / 2; j++)
                q_word[k][j] = uint16_t((43 * j + 44 * k) % kViewWords);
    }
};

const Tables s_tables;

typedef uint8_t Bytes16 __attribute__((vector_size(16)));
typedef int8_t SignedBytes16 __attribute__((vector_size(16)));

inline Bytes16 load16(const uint8_t* p) {
    Bytes16 v;
    memcpy(&v, p, sizeof v);
    return v;
}

inline Bytes16 gf_double16(Bytes16 v) {
    // Lanes whose top bit is set wrap round the field polynomial.
    const Bytes16 carry = Bytes16(SignedBytes16(v) < 0);
    return (v + v) ^ (carry & 0x1D);
}

// Horner sums a (times 2 per step) and b of `steps` rows of 16 pairs each,
// the rows `stride` bytes apart from `rows`; the pairs' bytes go to `a_out`
// and `b_out`.
void parity_sums16(const uint8_t* rows, size_t stride, size_t steps, uint8_t* a_out, uint8_t* b_out) {
    Bytes16 a{}, b{};
    for (size_t k = 0; k < steps; k++) {
        const Bytes16 v = load16(rows + k * stride);
        a = gf_double16(a ^ v);
        b ^= v;
    }
    memcpy(a_out, &a, sizeof a);
    memcpy(b_out, &b, sizeof b);
}

// The pair (t, t ^ b) that makes both sums vanish.
inline void parity_finish(uint8_t a, uint8_t b, uint8_t* first, uint8_t* second) {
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
    // P: column m is bytes m, m + 86, ...; the last 16 columns overlap the
    // ones before them and compute the same sums again.
    uint8_t a[64], b[64];
    uint8_t pa[kPColumns], pb[kPColumns];
    for (size_t m = 0; m < kPColumns; m += 16) {
        const size_t first = m + 16 <= kPColumns ? m : kPColumns - 16;
        parity_sums16(view + first, kPColumns, kPRows, pa + first, pb + first);
    }
    for (size_t m = 0; m < kPColumns; m++)
        parity_finish(pa[m], pb[m], &sector[2076 + m], &sector[2162 + m]);
    // Q covers P: its steps are gathered once P is in place. The four
    // vectors' last 12 lanes are padding.
    uint8_t steps[kQSteps][64] = {};
    for (size_t k = 0; k < kQSteps; k++)
        for (size_t j = 0; j < kQPairs / 2; j++)
            memcpy(&steps[k][2 * j], view + 2 * s_tables.q_word[k][j], 2);
    for (size_t m = 0; m < 64; m += 16)
        parity_sums16(&steps[0][m], sizeof steps[0], kQSteps, a + m, b + m);
    for (size_t m = 0; m < kQPairs; m++)
        parity_finish(a[m], b[m], &sector[2248 + m], &sector[2300 + m]);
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
