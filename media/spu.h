// SPU sound processor.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Register at 0x1F801C00-0x1F801FFF in the low 16 bits.
uint32_t spu_read(uint32_t address);
// Low 16 bits of `value` to the register.
void spu_write(uint32_t address, uint32_t value);

// SPU-wide registers; `control` is SPUCNT (bit 6 = SPU interrupt enable).
typedef struct SpuGlobalState {
    uint16_t control;
} SpuGlobalState;

// Fills `out` (null = no effect).
void spu_get_global_state(SpuGlobalState* out);

// Empties the CD-audio ring the drive pushes XA and CD-DA frames into.
void spu_cd_audio_reset(void);
// DMA channel 4: one word of a transfer into SPU RAM, one word out of it.
void spu_dma_write(uint32_t word);
uint32_t spu_dma_read(void);
// 1 when the SPU accepts DMA words.
int spu_dma_ready(void);

// Start of the SPU at machine bring-up; the float shadow (the verified
// enhancement) is chosen before it.
void spu_shadow_set_enabled(int on);
void spu_init(void);

#ifdef __cplusplus
}
#endif
