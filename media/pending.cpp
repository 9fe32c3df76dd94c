// Stand-ins for media devices whose modules are not built yet: idle devices
// that read as zero, ignore writes and have no event due.
#include "media/cdrom.h"
#include "media/mdec.h"
#include "media/spu.h"

extern "C" {

uint32_t cdrom_read(uint32_t) {
    return 0;
}
void cdrom_write(uint32_t, uint32_t) {}
void cdrom_advance(uint32_t) {}
uint32_t cdrom_cycles_to_irq(uint32_t) {
    return 0xFFFFFFFFu;
}

uint32_t mdec_read(uint32_t) {
    return 0;
}
void mdec_write(uint32_t, uint32_t) {}

uint32_t spu_read(uint32_t) {
    return 0;
}
void spu_write(uint32_t, uint32_t) {}
void spu_get_global_state(SpuGlobalState* out) {
    if (out)
        out->control = 0;
}

// No drive model yet: nothing changes at game start.
void cdrom_notify_game_started(void) {}

// The drive never offers sector data to channel 3.
int cdrom_dma_ready(void) {
    return 0;
}
uint32_t cdrom_dma_read(void) {
    return 0;
}
uint32_t cdrom_dma_sector_word_count(void) {
    return 0;
}
int32_t cdrom_get_setloc_lba(void) {
    return -1;
}

// The decoder swallows every input word and never has output.
int mdec_dma_write_ready(void) {
    return 1;
}
void mdec_dma_write_word(uint32_t) {}
uint32_t mdec_dma_write_words(const uint32_t*, uint32_t count) {
    return count;
}
int mdec_dma_read_ready(void) {
    return 0;
}
uint32_t mdec_dma_read_word(void) {
    return 0;
}
void mdec_debug_dma_in_start(uint32_t) {}
void mdec_debug_dma_in_end(uint32_t, uint32_t) {}
void mdec_debug_dma_out_start(uint32_t) {}
void mdec_debug_dma_out_end(uint32_t, uint32_t) {}

// SPU RAM transfers drop what they write and read zeros.
void spu_dma_write(uint32_t) {}
uint32_t spu_dma_read(void) {
    return 0;
}
int spu_dma_ready(void) {
    return 1;
}

} // extern "C"
