// The host audio output: the SDL audio device the SPU mix and the CD-audio
// ring are played through.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PsxAudioSpec {
    int32_t freq;                                                     // sample frames per second
    int32_t channels;                                                 // 2
    int32_t samples;                                                  // frames per device buffer
    void (*callback)(void* userdata, uint8_t* stream, int32_t bytes); // null: pushed, not pulled
} PsxAudioSpec;

// Opens the device; its id, 0 when none opened (the game is then silent).
uint32_t psx_sdl_audio_open(const PsxAudioSpec* request, PsxAudioSpec* obtained);
void psx_sdl_audio_resume(uint32_t device);
// Drops what is queued, then closes.
void psx_sdl_audio_clear(uint32_t device);
void psx_sdl_audio_close(uint32_t device);

#ifdef __cplusplus
}
#endif
