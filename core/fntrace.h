// Function-dispatch hook and game-start detection.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

// Arms game-start detection for the game executable's entry; the game counts
// as not started until that entry is dispatched.
void fntrace_set_game_range(uint32_t entry);
// False during the BIOS boot, true from the first dispatch of the game's entry.
bool fntrace_is_game_started(void);
// Runs the game-start actions once.
void fntrace_mark_game_started(CPUState* cpu);

#ifdef __cplusplus
}
#endif
