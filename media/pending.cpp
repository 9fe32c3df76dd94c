// Stand-ins for media devices whose modules are not built yet: idle devices
// that read as zero, ignore writes and have no event due.
#include "media/host_audio.h"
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

// Nothing to start while the SPU is idle.
void spu_shadow_set_enabled(int) {}
void spu_init(void) {}

// No audio output yet: the game runs silent.
uint32_t psx_sdl_audio_open(const PsxAudioSpec*, PsxAudioSpec*) {
    return 0;
}
void psx_sdl_audio_resume(uint32_t) {}
void psx_sdl_audio_clear(uint32_t) {}
void psx_sdl_audio_close(uint32_t) {}

} // extern "C"
