// The committed plan's plugins at run time, and the plugin interface they
// (and plugin code linked into a product build) call.
//
// Activation functions run once before the game starts, vblank functions at
// every vblank, both in plan order; while one runs, `current_plugin` names
// its plan entry, which is how a plugin finds its own resources. Function-entry
// callbacks belong to no plan: they stay registered for the whole run and
// are called from the dirty-RAM dispatcher, so their list is walked for every
// interpreted call into dirty RAM.
#include "core/bus.h"
#include "core/dirty_ram.h"
#include "core/fntrace.h"
#include "gpu/gpu.h"
#include "gpu/widescreen/widescreen.h"
#include "mods/mod_runtime.h"
#include "mods/plugin_registry.h"
#include "mods/psx_mod.h"
#include "mods/runtime_state.h"

#include <cstring>
#include <string>
#include <vector>

namespace TarnisV4 {
namespace {

struct FunctionEntryPlugin {
    std::string name;
    uint32_t address;
    void (*callback)(CPUState*, uint32_t);
};

std::vector<FunctionEntryPlugin>& function_entry_plugins() {
    static std::vector<FunctionEntryPlugin> list;
    return list;
}

void run_plugins(void (*invoke)(const std::string&)) {
    RuntimeMods& mods = mod_runtime_state();
    if (!mods.initialized || !mods.plan.ok)
        return;
    // The registry finds the function before calling it, so the id is not
    // read again once the plugin runs.
    for (size_t i = 0; i < mods.plan.plugins.size(); i++) {
        mods.current_plugin = &mods.plan.plugins[i];
        invoke(mods.plan.plugins[i].id);
        mods.current_plugin = nullptr;
    }
}

// Copies `text` with its NUL into `out` when it is not empty and fits.
int copy_out(const std::string& text, char* out, uint32_t size) {
    if (text.empty() || text.size() + 1 > size)
        return 0;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return 1;
}

} // namespace
} // namespace TarnisV4

using namespace TarnisV4;

extern "C" {

void mod_runtime_activate_plugins(void) {
    run_plugins(mod_invoke_activation_plugin);
}

void mod_runtime_on_vblank(void) {
    run_plugins(mod_invoke_vblank_plugin);
}

int psx_mod_register_function_entry_plugin(const char* name, uint32_t address,
                                           void (*callback)(CPUState* cpu, uint32_t address)) {
    if (!name || !*name || !callback || address == 0)
        return 0;
    std::vector<FunctionEntryPlugin>& list = function_entry_plugins();
    for (const FunctionEntryPlugin& entry : list)
        if (entry.address == address && entry.name == name)
            return 0;
    list.push_back({name, address, callback});
    return 1;
}

void psx_mod_function_entry(CPUState* cpu, uint32_t address) {
    if (!cpu)
        return;
    // By index: a callback may register further entries.
    const std::vector<FunctionEntryPlugin>& list = function_entry_plugins();
    for (size_t i = 0; i < list.size(); i++)
        if (list[i].address == address)
            list[i].callback(cpu, address);
}

int psx_mod_game_started(void) {
    return fntrace_is_game_started() ? 1 : 0;
}

int psx_mod_option_value(const char* package_id, const char* feature_id, const char* option_id, char* out,
                         uint32_t size) {
    if (out && size)
        out[0] = '\0';
    if (!package_id || !feature_id || !option_id || !out || !size)
        return 0;
    const RuntimeMods& mods = mod_runtime_state();
    if (!mods.initialized || !mods.plan.ok)
        return 0;
    return copy_out(mods.manager.feature_option_value(package_id, feature_id, option_id), out, size);
}

int psx_mod_current_resource_path(const char* resource_id, char* out, uint32_t size) {
    if (out && size)
        out[0] = '\0';
    if (!resource_id || !*resource_id || !out || !size)
        return 0;
    const RuntimeMods& mods = mod_runtime_state();
    if (!mods.initialized || !mods.current_plugin || !mods.plan.ok)
        return 0;
    const ModResolution::Plugin& plugin = *mods.current_plugin;
    for (const ModResolution::Resource& resource : mods.plan.resources)
        if (resource.package_id == plugin.package_id && resource.feature_id == plugin.feature_id &&
            resource.id == resource_id)
            return copy_out(resource.path, out, size);
    return 0;
}

uint8_t psx_mod_read_byte(uint32_t address) {
    return uint8_t(psx_read_byte(address));
}

uint16_t psx_mod_read_half(uint32_t address) {
    return uint16_t(psx_read_half(address));
}

uint32_t psx_mod_read_word(uint32_t address) {
    return psx_read_word(address);
}

void psx_mod_write_byte(uint32_t address, uint8_t value) {
    psx_write_byte(address, value);
}

void psx_mod_write_half(uint32_t address, uint16_t value) {
    psx_write_half(address, value);
}

void psx_mod_write_word(uint32_t address, uint32_t value) {
    psx_write_word(address, value);
}

void psx_mod_write_code_word(uint32_t address, uint32_t value) {
    psx_write_word(address, value);
    dirty_ram_mark_executable_range(address & 0x1FFFFFFFu, 4);
}

uint32_t psx_mod_alloc_guest_memory(uint32_t size, uint32_t alignment) {
    return psx_mod_memory_alloc(size, alignment);
}

uint32_t psx_mod_alloc_gpu_dma_memory(uint32_t size, uint32_t alignment) {
    return psx_mod_gpu_dma_memory_alloc(size, alignment);
}

int32_t psx_mod_widescreen_x_margin(void) {
    return psx_ws_x_margin();
}

uint32_t psx_mod_display_width(void) {
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    return uint32_t(info.width);
}

uint32_t psx_mod_display_height(void) {
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    return uint32_t(info.height);
}

} // extern "C"
