// Stacks mapped with an inaccessible guard below them, for fibers and the
// crash handlers' signal stack: an overflow faults in the guard instead of
// writing over whatever memory lies below.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Usable bytes of a stack asked for `bytes`: whole pages.
uint64_t psx_guarded_stack_size(uint64_t bytes);

// Maps psx_guarded_stack_size(bytes) of stack above the guard; returns its
// lowest usable byte, or null when the mapping fails.
void* psx_guarded_stack_map(uint64_t bytes);

// Unmaps a stack psx_guarded_stack_map returned for the same `bytes`, guard
// included; null is ignored.
void psx_guarded_stack_unmap(void* stack, uint64_t bytes);

#ifdef __cplusplus
}
#endif
