// Range manifests: the ".ranges" text beside every generated library, listing
// the guest functions it implements, the CRC-32 of the code each was compiled
// from and the RAM ranges that code occupies.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define OVERLAY_MAX_RANGES 16

typedef struct ManifestFunction {
    uint32_t entry;                           // KSEG0 form: written address & 0x1FFFFFFF | 0x80000000
    uint32_t expected_crc;                    // CRC-32 of the ranges' bytes in record order
    uint32_t valid;                           // 1 for every record the parser makes
    uint32_t range_start[OVERLAY_MAX_RANGES]; // as written (not masked)
    uint32_t range_length[OVERLAY_MAX_RANGES];
    int32_t range_count;
} ManifestFunction;

// Parses the manifest at `path`; a heap array the caller frees, or null when
// the file is refused. Every output is zeroed first; all but out_count may be
// null. Provenance: 0 none, 1 hosted-v1, 2 orphan-v1, -1 anything else.
ManifestFunction* parse_manifest(const char* path, int32_t* out_count, uint64_t* out_pair_id, int32_t* out_has_pair,
                                 int32_t* out_provenance);

// 1 when the record keeps the strict rules: KSEG0 RAM ranges, word-aligned,
// non-overlapping, with the whole entry word inside one range.
int man_structurally_valid(const ManifestFunction* record);

// 1 when every branch in the ranges (read from live guest RAM) has its delay
// slot inside the ranges and no instruction that cannot be compiled appears.
int ranges_delay_slots_hashed(const uint32_t* starts, const uint32_t* lengths, int32_t count);

// Standard CRC-32 of the ranges' bytes in live guest RAM, in order; 0 for no
// ranges or no RAM.
uint32_t overlay_ranges_crc(const uint32_t* starts, const uint32_t* lengths, int32_t count);

#ifdef __cplusplus
}
#endif
