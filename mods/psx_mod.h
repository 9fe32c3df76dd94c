// The plugin interface: plain C functions through which plugin code, built in
// or linked into a product build, registers itself, reads its options and
// resources, touches guest memory, allocates in the two mod arenas and asks
// for display metrics. Everything returns 1/0 (or a value); text goes only
// into caller buffers of the given size (terminating NUL included), and a
// buffer that is too small is left holding an empty string.
//
// Emulation thread only; registering from another thread is not supported.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CPUState CPUState;

// 1 when registered; 0 for a null id, an id that breaks the mod id rule, a
// null function or a slot of that kind already set for the id.
int psx_mod_register_activation_plugin(const char* id, void (*activation)(void));
int psx_mod_register_vblank_plugin(const char* id, void (*vblank)(void));

// Calls `callback` whenever the interpreter is about to run the guest
// function at exactly `address` (no mirror folding) from dirty RAM. 0 for an
// empty name, a null callback, address 0, or a name already registered at
// that address. Callbacks outlive plans: nothing removes them.
int psx_mod_register_function_entry_plugin(const char* name, uint32_t address,
                                           void (*callback)(CPUState* cpu, uint32_t address));

// 1 once the game's main executable has been entered.
int psx_mod_game_started(void);

// The option's effective value in the user's selection (stored, else its
// default), for any package and feature; 0 before a valid commit, for an
// unknown option, an empty value or one that does not fit `size`.
int psx_mod_option_value(const char* package_id, const char* feature_id, const char* option_id, char* out,
                         uint32_t size);
// The path chosen for resource `resource_id` of the feature whose plugin is
// running now; 0 outside a plugin's activation or vblank function.
int psx_mod_current_resource_path(const char* resource_id, char* out, uint32_t size);

// Guest memory through the bus, any mirror.
uint8_t psx_mod_read_byte(uint32_t address);
uint16_t psx_mod_read_half(uint32_t address);
uint32_t psx_mod_read_word(uint32_t address);
void psx_mod_write_byte(uint32_t address, uint8_t value);
void psx_mod_write_half(uint32_t address, uint16_t value);
void psx_mod_write_word(uint32_t address, uint32_t value);
// A word of code: stored, then its four bytes marked as code written at run
// time, so translated code for that page is no longer trusted.
void psx_mod_write_code_word(uint32_t address, uint32_t value);

// Zero-filled blocks that are never freed; 0 when the arena is full, for
// size 0 or an alignment above 4,096 or not a power of two.
uint32_t psx_mod_alloc_guest_memory(uint32_t size, uint32_t alignment);
uint32_t psx_mod_alloc_gpu_dma_memory(uint32_t size, uint32_t alignment);

// The per-side widescreen margin in guest pixels.
int32_t psx_mod_widescreen_x_margin(void);
// The current display area in guest pixels.
uint32_t psx_mod_display_width(void);
uint32_t psx_mod_display_height(void);

#ifdef __cplusplus
}
#endif
