// State digests: CRC-32 values per device, taken over the same snapshot
// sections that savestates carry, so that two runs can be compared cheaply
// and a divergence traced to the device that caused it.
#pragma once

#include "core/cpu_state.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CoreDigestParts {
    uint32_t cpu, clk, tim, ram, dirty, core;
} CoreDigestParts;

typedef struct SioDigestParts {
    uint32_t regs, pads, card, pacing, rest;
} SioDigestParts;

void netplay_core_digest_parts(const CPUState* cpu, CoreDigestParts* out);
uint32_t netplay_core_digest(const CPUState* cpu);
uint32_t netplay_av_digest(void);
uint32_t netplay_spu_regs_digest(void);
uint32_t netplay_spu_digest(void);
uint32_t netplay_mdec_digest(void);
uint32_t netplay_aux_digest(void);
uint32_t netplay_cdrom_digest(void);
uint32_t netplay_spad_digest(void);
uint32_t netplay_dma_digest(void);
uint32_t netplay_sio_digest(void);
void netplay_sio_digest_parts(SioDigestParts* out);
uint32_t netplay_baseline_ext_digest(void);
uint32_t netplay_master_digest(const CPUState* cpu);

#ifdef __cplusplus
}
#endif
