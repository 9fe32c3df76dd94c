// The guest memory bus: main RAM and its mirrors, scratchpad, BIOS and the I/O
// window, as translated code, the interpreter and the devices reach them.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Guest PC of the store being executed; translated code and the interpreter
// set it before each store, and the device write paths keep it for DMA.
extern uint32_t g_debug_last_store_pc;

// Entry address of the guest function being executed, kept by dispatch.
extern uint32_t g_debug_current_func_addr;

#ifdef __cplusplus
}
#endif
