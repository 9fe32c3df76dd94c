// Stand-ins for media modules that are not built yet.
#include "media/host_audio.h"
#include "media/spu.h"

extern "C" {

// The SPU's float shadow mix: off, so the canonical mix is always heard.
bool spu_shadow_enabled(void) {
    return false;
}
void spu_shadow_reset(void) {}
void spu_shadow_process(int16_t*, int) {}
void spu_shadow_set_enabled(int) {}

// No audio output yet: the game runs silent.
uint32_t psx_sdl_audio_open(const PsxAudioSpec*, PsxAudioSpec*) {
    return 0;
}
void psx_sdl_audio_resume(uint32_t) {}
void psx_sdl_audio_clear(uint32_t) {}
void psx_sdl_audio_close(uint32_t) {}

} // extern "C"
