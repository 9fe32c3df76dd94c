// Savestates: twelve slot files per game, BIOS kind and disc, with a
// thumbnail beside each, and the requests that save and load them. Requests
// only stage a slot; savestate_poll does the work at a point where the guest
// can later be restarted.
#pragma once

#include "core/cpu_state.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SAVESTATE_SLOTS 12
#define SAVESTATE_THUMB_MAGIC 0x48545350u
#define SAVESTATE_THUMB_WIDTH 128
#define SAVESTATE_THUMB_HEIGHT 96
#define SAVESTATE_THUMB_BYTES 49164u
#define SAVESTATE_MAX_SLOT_BYTES 8388608u

// ---- slot files ----

void savestate_set_disc_scope(int disc_number);
void savestate_configure(const char* state_dir, uint32_t bios_checksum, uint32_t entry_pc, const char* bios_token,
                         uint32_t openbios_wordsum);
int savestate_slot_path(uint32_t slot, char* buffer, size_t size);
int savestate_slot_exists(uint32_t slot);
int savestate_slot_mtime(uint32_t slot, int64_t* out_mtime);
int savestate_capture_thumb(uint32_t slot);
int savestate_read_thumb(uint32_t slot, uint32_t* pixels, int width, int height);
int savestate_read_slot(uint32_t slot, uint8_t** out_data, size_t* out_len);
int savestate_write_slot(uint32_t slot, const uint8_t* data, size_t len);
int savestate_slot_compatible(uint32_t slot, char* reason, size_t reason_size);
const char* savestate_dir(void);
const char* savestate_root_dir(void);
const char* savestate_bios_token(void);
uint32_t savestate_openbios_wordsum(void);
void savestate_get_integrity(uint32_t* out_bios_checksum, uint32_t* out_entry_pc);
const char* savestate_last_status_detail(void);
void savestate_status_json(char* buffer, size_t size);

// ---- requests and admission ----

typedef struct SaveAdmission {
    uint32_t hle_scheduler;
    uint32_t at_boundary;
    uint32_t can_unwind;
    uint32_t guest_context_safe;
    uint32_t pump_site_safe;
    uint32_t resume_pc_dispatchable;
    uint32_t hint_pc;
    uint32_t resolved_pc;
    uint32_t cpu_pc;
} SaveAdmission;

enum { SAVESTATE_ADMIT_NOW = 0, SAVESTATE_ADMIT_UNWIND = 1, SAVESTATE_ADMIT_DEFER = 2 };

int savestate_request_save(int slot);
int savestate_request_load(int slot);
int savestate_request_save_protocol(int slot);
int savestate_request_load_protocol(int slot);
int savestate_request_load_blob_protocol(const uint8_t* data, size_t len);

// Nonzero while a save or a load is staged.
int savestate_pending(void);
int savestate_take_load_completed(void);
int savestate_take_load_failed(void);
int savestate_take_save_failed(void);
uint32_t savestate_last_save_pc(void);

// Performs a staged save or load at a PC where the guest may resume; a
// successful load and an unwind to the scheduler do not return.
void savestate_poll(CPUState* cpu, uint32_t pc);
// After an interrupt returned to `return_pc`: with a save staged and a safe
// return target it may unwind to the scheduler boundary; otherwise returns.
void savestate_poll_irq_return(CPUState* cpu, uint32_t return_pc);

int savestate_admission_decide(const SaveAdmission* record);
const char* savestate_admission_reason(const SaveAdmission* record);
int savestate_admission_pc_matches_cpu(uint32_t pc, uint32_t cpu_pc);

// Determinism self-check: nonzero while active; one step at interrupt checks.
int psx_selfcheck_enabled(void);
void psx_selfcheck_poll(CPUState* cpu, uint32_t pc);
// Rewind: captures a snapshot when due or performs a requested rewind load.
void psx_rewind_poll(CPUState* cpu, uint32_t pc);

// Game start: captures the boot state when a boot capture is armed.
void boot_state_trigger_capture(CPUState* cpu);

#ifdef __cplusplus
}
#endif
