// Stand-ins for media devices whose modules are not built yet: idle devices
// that read as zero, ignore writes and have no event due.
#include "media/spu.h"

extern "C" {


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

// SPU RAM transfers drop what they write and read zeros.
void spu_dma_write(uint32_t) {}
uint32_t spu_dma_read(void) {
    return 0;
}
int spu_dma_ready(void) {
    return 1;
}

} // extern "C"
