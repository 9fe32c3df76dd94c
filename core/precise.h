// Precise slices (Part 1.122): the words other modules read.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Non-zero while a precise slice runs guest code in the interpreter.
extern int32_t g_precise_mode;

#ifdef __cplusplus
}
#endif
