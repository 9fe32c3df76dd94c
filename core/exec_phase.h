// The execution-phase word that freeze reports and the debug server sample:
// 1 interpreter, 2 native shadow replay, 3 nested runtime dispatch, 4 GPU
// command processing. Every setter restores the previous value when done.
#pragma once

#include "core/relaxed_atomic.h"

#ifdef __cplusplus
extern "C" {
#endif

extern RelaxedAtomic<int32_t> g_exec_phase;
int psx_exec_phase(void);

#ifdef __cplusplus
}
#endif
