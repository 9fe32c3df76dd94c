// The adapter's test hooks; null in every normal run.
#include "platform/sdl3.h"

Uint64 (*sdl3_test_performance_counter)(void) = nullptr;
Uint64 (*sdl3_test_performance_frequency)(void) = nullptr;
bool (*sdl3_test_usable_bounds)(SDL_DisplayID, SDL_Rect*) = nullptr;
