// Stand-ins for mod-package services whose modules are not built yet. Each
// entry gives the smallest behaviour that keeps its callers correct and is
// deleted when the real module lands.
#include "mods/mod_runtime.h"

extern "C" {

// With no committed plugins there is nothing to run.
void mod_runtime_on_vblank(void) {}

// No mod plan can be committed yet, so no sector is ever patched.
void mod_runtime_patch_disc_sector(uint32_t, int, uint8_t*, size_t) {}

// No plan and no entry hooks can be loaded yet.
void mod_runtime_on_dispatch(uint32_t) {}
void psx_mod_function_entry(CPUState*, uint32_t) {}

// No plugin can be committed yet: the mod values stay unset.
void mod_runtime_activate_plugins(void) {}

// Disc patching and the launcher's mod page come with the hooks.
void mod_runtime_enable_disc_patches(void) {}
const void* mod_runtime_launcher_provider(void) {
    return nullptr;
}

} // extern "C"
