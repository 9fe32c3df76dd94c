// Guest-thread scheduler: the program's main loop.
//
// psx_scheduler_run picks the guest thread that the guest kernel names as
// current (PCB pointer at 0x108, TCB array at 0x110 of 0x114 bytes), restores
// its registers from its TCB and dispatches its resume PC. Thread switches,
// snapshot restarts, the lobby return and the end of the run come back to
// the loop by longjmp through g_scheduler_jmpbuf with g_sched_escape set.
#pragma once

#include "core/cpu_state.h"

#include <setjmp.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_EXCEPTION_SENTINEL 0x80000048u
#define PSX_TCB_SIZE 192u
#define PSX_TCB_RUNNABLE 0x4000u
#define PSX_TCB_FREE 0x1000u

enum {
    PSX_SCHED_ESCAPE_NONE = 0,
    PSX_SCHED_ESCAPE_SWITCH = 1,  // switch to the thread the PCB now names
    PSX_SCHED_ESCAPE_RESTART = 2, // restart at the record's resume PC
    PSX_SCHED_ESCAPE_END = 3,     // end of run
    PSX_SCHED_ESCAPE_LOBBY = 4,   // return to the lobby
    PSX_SCHED_ESCAPE_FATAL = 5,   // structured fatal stop from translated code
};

typedef struct SchedEscape {
    int32_t code;
    uint32_t target_tcb; // informational
    uint32_t resume_pc;
} SchedEscape;

// Ring entry: switch {from, to, 0, pc, ra, sp}; context {tcb, resume pc, sp, ra, sr, epc}.
typedef struct SchedEscapeRecord {
    uint32_t seq; // low 32 bits of the running sequence
    uint32_t frame;
    uint32_t kind; // switch: 1; context: 0 save, 1 restore
    uint32_t words[6];
} SchedEscapeRecord;

#define PSX_SCHED_RING_SIZE 256u

extern SchedEscape g_sched_escape;
extern jmp_buf g_scheduler_jmpbuf;
extern int g_in_scheduler_run;
extern uint32_t g_sched_return_tcb;
extern int g_sched_snapshot_boundary;
extern int g_sched_top_level_resume;
extern int g_return_to_lobby_req;
extern SchedEscapeRecord g_sched_escape_ring[PSX_SCHED_RING_SIZE];
extern uint64_t g_sched_escape_seq;
extern SchedEscapeRecord g_thread_ctx_ring[PSX_SCHED_RING_SIZE];
extern uint64_t g_thread_ctx_ring_seq;

// Returns when the run ends (escape code 3) or the lobby is requested (4).
void psx_scheduler_run(CPUState* cpu);

// Loads a thread's context from its TCB; returns its resume PC (also in k0).
uint32_t psx_restore_context_from_tcb(CPUState* cpu, uint32_t tcb);
void psx_save_context_to_tcb(CPUState* cpu, uint32_t tcb, uint32_t resume_pc);
void psx_sched_save_context(CPUState* cpu, uint32_t tcb, uint32_t resume_pc);

uint32_t psx_sched_current_tcb(CPUState* cpu);
void psx_sched_set_current_tcb(CPUState* cpu, uint32_t tcb);
// Nonzero when tcb lies on a 192-byte slot of the kernel's TCB array.
int psx_sched_tcb_valid(CPUState* cpu, uint32_t tcb);
// Appends a thread-switch entry to g_sched_escape_ring.
void psx_sched_note_switch(uint32_t from, uint32_t to, uint32_t pc, uint32_t ra, uint32_t sp);
int psx_is_dispatchable(uint32_t pc);

void psx_hle_scheduler_set_default(int on);
int psx_hle_scheduler_enabled(void);

void psx_scheduler_resume_at(uint32_t pc);
int psx_scheduler_snapshot_at(uint32_t pc);
int psx_scheduler_snapshot_boundary_active(void);
uint32_t psx_scheduler_snapshot_return_tcb(void);
int psx_scheduler_disk_snapshot_ready(void);
int psx_scheduler_top_level_resume_active(void);
void psx_scheduler_top_level_resume_clear(void);

// The scheduler's 16-byte snapshot section.
#define PSX_SCHEDULER_SNAPSHOT_SIZE 16
void psx_scheduler_snapshot_write(uint8_t* buf, int size);
// 1 when accepted; 0 leaves the scheduler unchanged.
int psx_scheduler_snapshot_read(const uint8_t* buf, int size, CPUState* cpu);

void psx_request_return_to_lobby(void);
int psx_return_to_lobby_requested(void);
void psx_clear_return_to_lobby(void);

#ifdef __cplusplus
}
#endif
