// The contract between the runtime and a generated native library: its
// exports, the ABI number and the table of runtime entry points handed to
// overlay_init. Generated C includes this header together with
// core/cpu_state.h, so it stays plain C.
//
// A library exports:
//   uint32_t overlay_abi(void);                   returns OVERLAY_ABI_VERSION
//   uint64_t overlay_pair_id(void);               exactly when its manifest has a P line
//   void overlay_init(const OverlayRuntimeCallbacks*);
//   void overlay_flush_cycles(void);              moves locally kept cycles into the clock
//   void func_%08X(CPUState*);                    one per manifest function, KSEG0 entry
#pragma once

#include "core/cpu_state.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The value a library's overlay_abi export reports, taken from this header when that library is
// built.
#define OVERLAY_ABI_VERSION 21u
// Must equal the member count of OverlayRuntimeCallbacks; the static_assert below ties the two
// together in C++ builds.
#define OVERLAY_CALLBACK_SLOTS 43

// Reached only through the pointer in slot 42, so its five members are not table slots and its
// size is not covered by the slot-count check.
typedef struct OverlayPgxpHooks {
    void (*load)(CPUState*, uint32_t insn, uint32_t address, uint32_t value);
    void (*store)(CPUState*, uint32_t insn, uint32_t address, uint32_t value);
    void (*alu)(CPUState*, uint32_t insn, uint32_t result, uint32_t rs_value, uint32_t rt_value);
    void (*muldiv)(CPUState*, uint32_t insn, uint32_t hi, uint32_t lo);
    // The argument order differs from load and store: the value comes before the address here.
    void (*cop2)(CPUState*, uint32_t insn, uint32_t value, uint32_t address);
} OverlayPgxpHooks;

// 43 pointer-sized slots in this fixed order; never reordered.
typedef struct OverlayRuntimeCallbacks {
    // The trailing number on each member is its index. Because every member is one pointer, a
    // slot's byte offset is index times pointer size: with 8-byte pointers, slot 9 sits at offset
    // 72.
    int (*dispatch_call)(CPUState*, uint32_t target, uint32_t return_address);           // 0
    void (*check_interrupts)(CPUState*);                                                 // 1
    void (*check_interrupts_at)(CPUState*, uint32_t resume_pc);                          // 2
    void (*advance_cycles)(uint32_t cycles);                                             // 3
    void (*gte_execute)(CPUState*, uint32_t command);                                    // 4
    int (*syscall)(CPUState*, uint32_t code);                                            // 5
    void (*unknown_dispatch)(CPUState*, uint32_t target, uint32_t phys);                 // 6
    // Keeps slot 7 occupied so that every later slot keeps its offset.
    void* reserved7;                                                                     // 7, always null
    void (*restore_state_escape)(void);                                                  // 8
    // Slots 9 to 11 are data pointers, not functions: the runtime and the library reach the same
    // variables through them.
    uint32_t* call_bail;                                                                 // 9
    uint64_t* bail_first;                                                                // 10
    uint64_t* bail_resolved;                                                             // 11
    int32_t (*ws_backdrop_x)(int16_t x);                                                 // 12
    int32_t (*ws_x_margin)(void);                                                        // 13
    void (*ws_sprite_tag)(CPUState*);                                                    // 14
    int32_t (*ws_backdrop_value)(int32_t input, int32_t right, int32_t magnitude);       // 15
    void (*native_bad_entry)(CPUState*, uint32_t owner, uint32_t pc);                    // 16
    uint32_t (*load_word)(CPUState*, uint32_t address, uint32_t dst, uint32_t src_mask); // 17
    uint32_t (*load_half)(CPUState*, uint32_t address, uint32_t dst, uint32_t src_mask); // 18
    uint32_t (*load_byte)(CPUState*, uint32_t address, uint32_t dst, uint32_t src_mask); // 19
    uint32_t (*lwc2_read)(CPUState*, uint32_t address);                                  // 20
    void (*icache_fetch)(CPUState*, uint32_t pc);                                        // 21
    void (*muldiv_set)(CPUState*, uint32_t latency);                                     // 22
    void (*muldiv_stall)(CPUState*);                                                     // 23
    uint32_t (*mult_latency_s)(int32_t x);                                               // 24
    uint32_t (*mult_latency_u)(uint32_t x);                                              // 25
    void (*gte_stall)(CPUState*);                                                        // 26
    void (*gte_read)(CPUState*, uint32_t reg);                                           // 27
    int (*slice_block)(CPUState*, uint32_t block_pc, uint32_t block_cycles, int force);  // 28
    uint32_t (*gte_read_data)(CPUState*, uint32_t index);                                // 29
    uint32_t (*gte_read_ctrl)(CPUState*, uint32_t index);                                // 30
    void (*gte_write_data)(CPUState*, uint32_t index, uint32_t value);                   // 31
    void (*gte_write_ctrl)(CPUState*, uint32_t index, uint32_t value);                   // 32
    void (*rfe_mark_escape)(void);                                                       // 33
    int32_t (*ws_player_x_bound)(int32_t bound);                                         // 34
    void (*gte_precision_store_word)(uint32_t address, uint32_t reg);                    // 35
    int32_t (*ws_depth_bound)(int32_t bound);                                            // 36
    int32_t (*ws_plane_nx)(int32_t nx);                                                  // 37
    int32_t (*ws_xclip_bound)(int32_t bound);                                            // 38
    int32_t (*ws_cull_keep_result)(int32_t game, int32_t forced);                        // 39
    // 40: the cone decision at `pc` for the object and its position.
    int32_t (*ws_aspect_cone_result)(uint32_t pc, int32_t game, uint32_t object, int32_t x, int32_t z, int32_t y);
    // Slot 41 follows the two-line slot 40 declaration, whose index is given in the comment above
    // it rather than at the line's end.
    int32_t (*ws_angle_widen)(int32_t angle); // 41
    // This last member is slot 42; a new entry added after it must also raise
    // OVERLAY_CALLBACK_SLOTS.
    const OverlayPgxpHooks* pgxp;             // 42
} OverlayRuntimeCallbacks;

#ifdef __cplusplus
// The check runs only in C++ builds. It catches an added or removed slot because every member is a
// single pointer; generated C gets no such check.
static_assert(sizeof(OverlayRuntimeCallbacks) == OVERLAY_CALLBACK_SLOTS * sizeof(void*),
              "the callback table is 43 pointer-sized slots");
#endif

#ifdef __cplusplus
}
#endif
