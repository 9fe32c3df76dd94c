// Whole-machine snapshot images: a 36-byte header that ties the image to the
// BIOS, the game's entry PC and this build's translated code, then one
// framed section per device. The same writer serves savestate slot files and
// the boot capture (compressed) and the in-memory snapshots of rewind and the
// self-check (raw).
#pragma once

#include "core/cpu_state.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BOOT_STATE_MAGIC 0x50535842u
#define BOOT_STATE_VERSION 6u
#define BOOT_STATE_ABI_TAG 21
#define BOOT_STATE_HEADER_BYTES 36u
#define BOOT_STATE_SECTION_HEADER_BYTES 16u
#define BOOT_STATE_MAX_BYTES 67108864u

enum {
    BOOT_STATE_CPU = 1,
    BOOT_STATE_RAM = 2,
    BOOT_STATE_SCRATCHPAD = 3,
    BOOT_STATE_INTERRUPTS = 4,
    BOOT_STATE_TIMERS = 5,
    BOOT_STATE_CYCLES = 6,
    BOOT_STATE_GPU = 7,
    BOOT_STATE_VRAM = 8,
    BOOT_STATE_SPU = 9,
    BOOT_STATE_SPU_RAM = 10,
    BOOT_STATE_CDROM = 11,
    BOOT_STATE_DMA = 12,
    BOOT_STATE_SIO = 13,
    BOOT_STATE_DIRTY_RAM = 14,
    BOOT_STATE_MDEC = 15,
    BOOT_STATE_ICACHE = 16,
    BOOT_STATE_SCHEDULER = 17,
};

typedef struct BootStateHeader {
    uint32_t magic;
    uint32_t version;
    uint32_t bios_checksum;
    uint32_t entry_pc;
    uint32_t codegen_hash;
    uint32_t abi_tag;
    uint32_t codegen_version;
    uint32_t section_count;
    uint32_t reserved;
} BootStateHeader;

typedef struct BootStateSection {
    uint32_t id;
    uint32_t flags; // 0 raw, 1 deflated behind a u32 inflated length
    uint32_t len;   // payload bytes that follow
    uint32_t reserved;
} BootStateSection;

// Compressed image into `path`, written into a temporary of its own beside
// it and renamed over it only when complete: a failed save leaves the old
// file as it was. A link at `path` is written through; the link stays.
int boot_state_save(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, const char* path);
// Compressed / raw image into a new malloc'd buffer the caller frees.
int boot_state_save_buffer(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, uint8_t** out_data,
                           size_t* out_len);
int boot_state_save_buffer_raw(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, uint8_t** out_data,
                               size_t* out_len);
// A raw image into a malloc'd buffer the caller keeps between saves:
// *buffer (*capacity bytes; null for none yet) is reused, and replaced by a
// larger one only when the image needs it. *out_len is the image's length,
// 0 on failure; the buffer stays the caller's either way.
int boot_state_save_buffer_raw_reuse(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, uint8_t** buffer,
                                     size_t* capacity, size_t* out_len);

// Header test; `reason` (optional) receives the comma-joined reasons.
int boot_state_check_buffer(const uint8_t* data, size_t len, uint32_t bios_checksum, uint32_t entry_pc,
                            char* reason, size_t reason_size);
// What a load requires of an image's CPU context: nonzero to accept the
// resume pc and stack pointer.
typedef int (*BootStateContextCheck)(uint32_t pc, uint32_t sp);

// A load as one transaction. The header, the framing (a section that comes
// twice is refused), every section's size and inflation and, with
// `context_ok`, the image's CPU context are checked before anything changes;
// then the image is applied. A device that refuses its section, or an
// applied context that fails `context_ok`, puts the machine back exactly as
// it was. 1 on success; 0 with the cause in `reason` (optional): the header
// reasons, "section <id> repeated", "section <id> truncated at <offset>",
// "invalid guest PC or stack", a device's refusal.
int boot_state_load_checked(const uint8_t* data, size_t len, uint32_t bios_checksum, uint32_t entry_pc,
                            CPUState* cpu, BootStateContextCheck context_ok, char* reason, size_t reason_size);
// The same for a file, read whole first. A file that is not a regular file
// (never opened in a way that could block), empty, or larger than any
// state is refused with "not a regular file", "empty", "larger than any
// state", or the system's reason.
int boot_state_load_file_checked(const char* path, uint32_t bios_checksum, uint32_t entry_pc, CPUState* cpu,
                                 BootStateContextCheck context_ok, char* reason, size_t reason_size);
// For tests: loads that got as far as the apply (and so took a restore
// point) since the process started. A refusal that leaves it unchanged never
// touched the machine.
uint64_t boot_state_applies_begun(void);
// For tests: puts the machine back as the last load that got as far as the
// apply found it (its restore point); the CPU record beyond its saved
// registers is left alone. 0 when no load has taken a restore point.
int boot_state_undo_last_load(CPUState* cpu);
// Both without a context test or a reason.
int boot_state_load_buffer(const uint8_t* data, size_t len, uint32_t bios_checksum, uint32_t entry_pc,
                           CPUState* cpu);
int boot_state_load(const char* path, uint32_t bios_checksum, uint32_t entry_pc, CPUState* cpu);

// The resume pc, sp and ra stored in an image's CPU section.
int boot_state_peek_cpu_context_buffer(const uint8_t* data, size_t len, uint32_t* out_pc, uint32_t* out_sp,
                                       uint32_t* out_ra);
int boot_state_peek_cpu_context(const char* path, uint32_t* out_pc, uint32_t* out_sp, uint32_t* out_ra);

// What the last raw snapshot did with the VRAM mirror.
uint32_t boot_state_last_vram_dirty_rows(void);
int boot_state_last_vram_incremental(void);
void boot_state_vram_mirror_reset(void);

// One-shot capture at game start.
void boot_state_set_capture(const char* path, uint32_t bios_checksum, uint32_t entry_pc);
void boot_state_trigger_capture(CPUState* cpu);

// Monotonic milliseconds (kept alone in boot_state_clock.cpp so tests can
// substitute it).
double boot_state_mono_ms(void);

// Writes `len` bytes to `path` through a temporary of its own, fsync and
// rename; on failure only the temporary is removed. 1 on success; `error`
// (optional) receives the reason.
int boot_state_write_file_atomic(const char* path, const void* data, size_t len, char* error, size_t error_size);

#ifdef __cplusplus
}
#endif
