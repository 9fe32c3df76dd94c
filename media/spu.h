// SPU sound processor: the register window, 512 KiB of sound RAM, 24 ADPCM
// voices with envelopes, the reverb unit, the CD-audio ring, the RAM transfer
// and DMA paths, the snapshot section and the debug getters.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SPU_RAM_BYTES 0x80000u
#define SPU_SNAPSHOT_BYTES 3120
#define SPU_CD_RING_FRAMES 352800u
#define SPU_EVENT_CAPACITY 1048576u

// Clears everything: sound RAM, registers, voices, reverb, the CD-audio ring,
// statistics and the event ring; resets the shadow mix.
void spu_init(void);

// Register at 0x1F801C00-0x1F801E5F as a zero-extended halfword; 0 elsewhere.
uint32_t spu_read(uint32_t address);
// Low 16 bits of `value` to the register at 0x1F801C00-0x1F801DFF.
void spu_write(uint32_t address, uint32_t value);

// Renders `frames` interleaved stereo 44,100 Hz frames into `out`; nothing
// for a null pointer or frames <= 0. Never allocates.
void spu_render(int16_t* out, int frames);

// ---- RAM transfers ---------------------------------------------------------

// DMA channel 4: one word into sound RAM at the transfer address, one word
// out of it. A word that would cross the end of RAM is dropped (reads 0); the
// address still advances and wraps.
void spu_dma_write(uint32_t word);
uint32_t spu_dma_read(void);
// Always 1: the SPU never holds a transfer back.
int spu_dma_ready(void);

// ---- CD-audio ring ---------------------------------------------------------

// Appends `count` interleaved stereo 44,100 Hz frames; a full ring drops its
// oldest frames and counts them as overflow.
void spu_cd_audio_push(const int16_t* frames, int count);
// Empties the ring and zeroes its counters.
void spu_cd_audio_reset(void);

// ---- Snapshot section ------------------------------------------------------

typedef struct SpuPartDigests {
    uint32_t registers; // CRC-32 of section bytes 0-511
    uint32_t voices;    // bytes 512-3055
    uint32_t rest;      // bytes 3056-3119
} SpuPartDigests;

int spu_snapshot_bytes(void);
// Writes the 3,120-byte section; nothing for a null buffer.
void spu_snapshot_write(uint8_t* buffer);
// 1 when restored. 0, with the SPU unchanged, for a null buffer, a length
// other than 3,120 or a section whose indices or addresses are out of range.
int spu_snapshot_read(const uint8_t* buffer, int length);
void spu_snapshot_part_digests(SpuPartDigests* out);

// Sound RAM itself, which the snapshot container stores beside the section.
uint8_t* spu_get_ram(void);
uint8_t* spu_get_ram_ptr(void);
int spu_get_ram_bytes(void);
// Copies min(length, 0x80000 - address) bytes; 0 for an address above
// 0x7FFFF or a null `out`.
uint32_t spu_ram_peek(uint32_t address, void* out, uint32_t length);

// ---- Debug access ----------------------------------------------------------

typedef struct SpuDebugInfo {
    uint32_t control;
    uint32_t active_mask;     // bit v: voice v active
    int16_t main_volume_left; // effective main volume, halved
    int16_t main_volume_right;
    int16_t cd_volume_left; // CD volume registers
    int16_t cd_volume_right;
    uint32_t key_on_count;
    uint64_t render_frames;
    uint64_t nonzero_frames;
    int32_t last_peak;
    int32_t peak;
    uint32_t cd_frame_count;
    uint64_t cd_push_frames;
    uint64_t cd_overflow_frames;
    uint64_t cd_underflow_frames;
} SpuDebugInfo;

typedef struct SpuVoiceState {
    uint32_t active;
    uint16_t volume_left; // registers as written
    uint16_t volume_right;
    uint16_t pitch;
    uint16_t start_address;
    uint16_t adsr_low;
    uint16_t adsr_high;
    uint16_t repeat_address;
    uint32_t cur_addr;
    uint32_t repeat_addr;
    uint8_t flags;
    uint8_t sample_idx;
    uint16_t phase; // low half of the pitch counter
    uint16_t env;
    uint8_t env_phase; // 0 attack, 1 decay, 2 sustain, 3 release
    int16_t effective_left;
    int16_t effective_right;
} SpuVoiceState;

// SPU-wide registers and latches; `control` is SPUCNT (bit 6 = SPU interrupt
// enable), which the event schedule reads.
typedef struct SpuGlobalState {
    uint16_t control;
    uint16_t main_volume_left;
    uint16_t main_volume_right;
    uint32_t kon_latch;
    uint32_t koff_latch;
    uint32_t pmon;
    uint32_t non;
    uint32_t eon;
    uint32_t endx;
    uint32_t active_mask;
    uint16_t irq_flag;
    uint16_t reverb_enable;
    uint32_t reverb_base; // bytes
    uint32_t irq_address; // bytes
    uint32_t rev_cur;
    uint32_t capture_pos;
    uint16_t noise_lfsr;
    uint16_t zero;
    uint32_t left_sweep_mask; // bit v: voice v's left volume in sweep mode
    uint32_t right_sweep_mask;
    uint32_t main_sweep_flags; // bit 0 main left, bit 1 main right in sweep mode
} SpuGlobalState;

enum SpuEventKind {
    SPU_EVENT_KEYON = 1,
    SPU_EVENT_KEYOFF = 2,
    SPU_EVENT_END_STOP = 3,
    SPU_EVENT_END_LOOP = 4,
    SPU_EVENT_IRQ = 5,
};

typedef struct SpuEvent {
    uint64_t seq;
    uint32_t frame; // low 32 bits of the host frame counter
    uint8_t kind;   // SpuEventKind
    uint8_t voice;  // 0xFF for IRQ
    uint16_t pitch;
    uint32_t address;
    uint32_t adsr;    // low halfword ADSR low
    uint32_t volumes; // low halfword left
    uint32_t reserved;
} SpuEvent;

// All three fill a zeroed record; a null pointer is ignored. A voice above
// 23 yields the zeroed record.
void spu_debug_info(SpuDebugInfo* out);
void spu_get_voice_state(uint32_t voice, SpuVoiceState* out);
void spu_get_global_state(SpuGlobalState* out);

// The 512 Gaussian interpolation coefficients of the mix.
const int16_t* spu_gauss_table(void);

// Events recorded since the last reset.
uint64_t spu_event_total(void);
// Copies the newest min(total, capacity, max) events, oldest first.
uint32_t spu_event_get(SpuEvent* out, uint32_t max);
void spu_event_reset(void);

// ---- Float shadow mix ------------------------------------------------------

// Whether the shadow mix is on; decided once until the setting changes.
bool spu_shadow_enabled(void);
// Resets the verifier and its information record.
void spu_shadow_reset(void);
// Given each rendered block; may replace its samples with the shadow mix.
void spu_shadow_process(int16_t* frames, int count);
// Stores the user setting (spu_hq); PSX_AUDIO_SHADOW may override it at the
// next use. Returns the stored 0 or 1.
int spu_shadow_set_enabled(int on);
// The current call's per-frame voice records and how many were filled.
const void* spu_shadow_tap_buffer(void);
int spu_shadow_tap_count(void);
// Copies the 192-byte information record (SpuShadowInfo); null is ignored.
void spu_shadow_get_info(void* out);

#ifdef __cplusplus
}
#endif
