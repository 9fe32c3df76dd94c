// Mod runtime services that other subsystems call.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Runs the vblank function of every committed plugin that has one; the GPU
// calls it at every vblank before interrupt 0 is raised.
void mod_runtime_on_vblank(void);

// Applies the committed mod plan's disc writes and overlays to one sector in
// place: `raw` is 1 for a whole 2,352-byte sector, 0 for its 2,048 user-data
// bytes. Leaves the buffer unchanged while no plan has armed disc patching.
void mod_runtime_patch_disc_sector(uint32_t lba, int raw, uint8_t* buffer, size_t length);

typedef struct CPUState CPUState;
// A guest function is entered: applies the loaded plan at its trigger address.
void mod_runtime_on_dispatch(uint32_t pc);
// Calls the function-entry hooks that loaded mods registered for `target`.
void psx_mod_function_entry(CPUState* cpu, uint32_t target);

// Runs the committed plugins' activation; they set the host's mod values.
void mod_runtime_activate_plugins(void);

// Start-up: reads the packages under `mods_dir`; 0 with a reason in `error`
// (`error_size` bytes) when the store cannot be used.
int mod_runtime_initialize(const char* mods_dir, char* error, int error_size);
// Commits the player's selection into a plan; 0 with a reason on failure.
int mod_runtime_commit_selection(char* error, int error_size);
// The private disc a mod plan built, "" when the stock disc is mounted.
const char* mod_runtime_effective_disc_path(void);
// Applies the plan's sector patches from now on.
void mod_runtime_enable_disc_patches(void);
// The launcher's mod page data, null when there is none.
const void* mod_runtime_launcher_provider(void);

#ifdef __cplusplus
}
#endif
