// The two process-wide registries of code that ships with the program:
// built-in resolvers, which turn a package whose resolver is
// "builtin:<name>" into writes, and plugins, whose activation function runs
// once before the game starts and whose vblank function runs every vblank
// while a committed plan lists them.
//
// Names follow the mod id rule. A registration never replaces an earlier
// one; invoking what is not registered does nothing. Registration happens
// during static initialisation and on the main thread; only the creation of
// each registry is guarded, so registering while another thread invokes is
// not supported.
#pragma once

#ifdef __cplusplus
#include "mods/resolution.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace TarnisV4 {

// Appends the package's writes (and any error texts) to the plan's lists;
// false when the package cannot be resolved.
using ModBuiltinResolver =
    std::function<bool(const ModPackage& package, const ModSelection& selection,
                       const ModBuiltinResolverContext& context, std::vector<ModResolution::Write>& writes,
                       std::vector<std::string>& errors)>;

using ModPluginFunction = void (*)();

struct RegisteredPlugin {
    ModPluginFunction activation = nullptr;
    ModPluginFunction vblank = nullptr;
};

// False, registry unchanged, for a bad name, an empty resolver or a name
// already taken.
bool mod_register_builtin_resolver(const std::string& name, ModBuiltinResolver resolver);
void mod_clear_builtin_resolvers_for_tests();

// False, registry unchanged, for a bad id, a null function or a slot
// already set.
bool mod_register_activation_plugin(const std::string& id, ModPluginFunction activation);
bool mod_register_vblank_plugin(const std::string& id, ModPluginFunction vblank);
// An entry exists with at least one function.
bool mod_plugin_registered(const std::string& id);
void mod_invoke_activation_plugin(const std::string& id);
void mod_invoke_vblank_plugin(const std::string& id);
void mod_clear_plugins_for_tests();

namespace mod_registry {
// The registries themselves, for the resolution's look-ups.
std::map<std::string, ModBuiltinResolver>& builtin_resolvers();
std::map<std::string, RegisteredPlugin>& registered_plugins();
} // namespace mod_registry

} // namespace TarnisV4

#endif

// psx_mod_register_activation_plugin and psx_mod_register_vblank_plugin, the
// C way into these registries, are declared with the plugin interface.
#include "mods/psx_mod.h"
