// Guest memory map and bus: the address decode that translated code, the
// interpreter and the runtime reach guest memory through.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Main RAM (2 MB) for translated code's direct loads.
extern uint8_t* g_psx_ram;

// Guest PC of the store being executed and entry of the guest function being
// executed; translated code keeps both current.
extern uint32_t g_debug_last_store_pc;
extern uint32_t g_debug_current_func_addr;

uint32_t psx_read_word(uint32_t address);
void psx_write_word(uint32_t address, uint32_t value);

uint8_t* memory_get_ram_ptr(void);
uint8_t* memory_get_scratchpad_ptr(void);

#ifdef __cplusplus
}
#endif
