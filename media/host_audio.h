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

// Pushed frames waiting in the device queue, in bytes; 0 without a device.
int psx_sdl_audio_queued_size(void);
// Appends bytes to the device queue (push mode). 0, or -1 on failure.
int psx_sdl_audio_queue(uint32_t device, const void* data, int bytes);
// The audio stream's lock, held by the device thread while it pulls.
void psx_sdl_audio_lock(uint32_t device);
void psx_sdl_audio_unlock(uint32_t device);

extern int32_t g_audio_host_rate; // the rate the device plays at
extern uint64_t g_turbo_audio_sink_frames;
extern uint64_t g_legacy_underruns;

// TARNIS_AUDIO_LEGACY: frames queued straight to the device, no ring.
bool audio_legacy_mode(void);

// Opens the output device at start-up (after the SPU) and registers the
// mid-frame pump; headless runs only register and record the cycle base.
void psx_audio_output_open(bool with_device);
// Destroys the stream, then frees the ring it pulled from.
void psx_audio_output_shutdown(void);

// Ring fill and target in ms, underrun and overflow frames, the last rate
// adjustment, legacy mode and the host rate. 1 while there is an output.
int psx_audio_out_stats(double* fill_ms, double* target_ms, uint64_t* underruns, uint64_t* overflows, double* adjust,
                        int* legacy, int* host_rate);

#ifdef __cplusplus
}
#endif

// Shared with the host shell (host/host_shell.h), with C++ linkage.
extern uint32_t sdl_audio_device; // 0: no audio output
// Renders the guest time elapsed since the last run into the device: the
// ring, the legacy queue, or nowhere (`sink`, or no device).
void sdl_audio_pump(bool sink);
void sdl_audio_pump_midframe(void);
// Queues one faded block of stereo frames (an FMV cut) to the device.
void host_audio_queue_block(const int16_t* frames, int count);
