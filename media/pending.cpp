// Stand-ins for media devices whose modules are not built yet: idle devices
// that read as zero, ignore writes and have no event due.
#include "media/dma.h"
#include "media/spu.h"

extern "C" {

uint32_t g_dma_cur_ch = 0;
uint32_t g_dma_cur_madr = 0;
uint32_t g_dma_cur_bcr = 0;
int32_t g_dma_exec_depth = 0;
uint32_t g_dma_initiator_pc = 0;

uint32_t dma_read(uint32_t) {
    return 0;
}
void dma_write(uint32_t, uint32_t) {}
void dma_write_masked(uint32_t, uint32_t, uint32_t) {}
void dma_advance(uint32_t) {}
uint32_t dma_cycles_to_irq(uint32_t) {
    return 0xFFFFFFFFu;
}
uint32_t dma_cycles_to_deliverable_irq(uint32_t) {
    return 0xFFFFFFFFu;
}
uint32_t dma_cycles_to_internal_event(void) {
    return 0xFFFFFFFFu;
}
int dma_cdrom_transfer_active(void) {
    return 0;
}


uint32_t spu_read(uint32_t) {
    return 0;
}
void spu_write(uint32_t, uint32_t) {}
void spu_get_global_state(SpuGlobalState* out) {
    if (out)
        out->control = 0;
}

// No CD-audio ring yet: nothing to empty.
void spu_cd_audio_reset(void) {}

} // extern "C"
