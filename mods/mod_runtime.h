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
// A guest function is entered (any mirror of the address). The first
// dispatch of the game's entry under the committed plan checks every
// main_exe write's guard bytes and then applies all of them, or none.
void mod_runtime_on_dispatch(uint32_t pc);
// After a savestate or rewind restore: the main_exe writes again (guarded
// when the entry has not been dispatched under this plan yet).
void mod_runtime_on_savestate_loaded(void);
// Calls the function-entry hooks that plugins registered for exactly `target`.
void psx_mod_function_entry(CPUState* cpu, uint32_t target);

// Runs the committed plugins' activation functions, in plan order; they set
// the host's mod values.
void mod_runtime_activate_plugins(void);

// Applies the plan's sector patches from now on (sectors read before, for
// identification and mounting, stay stock).
void mod_runtime_enable_disc_patches(void);

struct SelkaLauncherCModCallbacks;
// The launcher's mods page table (mods/launcher_mods.h); constant.
const struct SelkaLauncherCModCallbacks* mod_runtime_launcher_provider(void);

#ifdef __cplusplus
}

#include <filesystem>
#include <string>

namespace TarnisV4 {

// The host drives these on the main thread: initialise at start-up, then,
// after the launcher, either commit the selection for the chosen disc or
// clear the mods for a netplay session. Each failure comes back as false with
// its text in `*error` (when given); success leaves the text alone.

// Reads the packages under `mods_root` and its state.toml, remembering the
// game id, the physical entry address (entry & 0x1FFFFFFF) and the main
// executable's fingerprint (empty when the file cannot be read). Starts from
// scratch each time; after a failure the runtime stays uninitialised, and
// then commit does nothing.
bool mod_runtime_initialize(const std::filesystem::path& mods_root, const std::string& game_id, uint32_t entry,
                            const std::filesystem::path& executable, std::string* error);

// Resolves the selection against the stock disc at `disc` (fingerprinted
// only when the path changes), checks the stock bytes under overlays, builds
// a derived disc when the plan has one, saves state.toml and makes the plan
// the committed one. A failure keeps the committed plan in force. True
// without effect before a successful initialise.
bool mod_runtime_commit(const std::filesystem::path& disc, std::string* error);

// Drops the committed plan for a vanilla netplay session; the selection
// stays, so a later commit brings the mods back. Always true.
bool mod_runtime_clear_for_netplay(std::string* error);

// The committed plan's fingerprint, "" before the first successful commit.
const std::string& mod_runtime_fingerprint();
// The private derived disc to mount instead of the stock one, or "".
const std::string& mod_runtime_effective_disc_path();

} // namespace TarnisV4
#endif
