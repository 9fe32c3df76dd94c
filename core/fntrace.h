// Function-dispatch hook and game-start detection.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// False during the BIOS boot, true from the first dispatch of the game's entry.
int fntrace_is_game_started(void);

#ifdef __cplusplus
}
#endif
