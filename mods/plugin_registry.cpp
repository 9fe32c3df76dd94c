// The built-in resolver and plugin registries: ordered maps by name, each
// made on first use (a thread-safe one-time initialisation) so that static
// initialisers of other files can register before main.
#include "mods/plugin_registry.h"

#include "mods/rules.h"

namespace TarnisV4 {

namespace mod_registry {

// Callers get the map itself by reference and read or change it in place; names sit in ascending
// order, so look-ups and iteration follow the name's text.
std::map<std::string, ModBuiltinResolver>& builtin_resolvers() {
    static std::map<std::string, ModBuiltinResolver> registry;
    return registry;
}

std::map<std::string, RegisteredPlugin>& registered_plugins() {
    static std::map<std::string, RegisteredPlugin> registry;
    return registry;
}

} // namespace mod_registry

bool mod_register_builtin_resolver(const std::string& name, ModBuiltinResolver resolver) {
    if (!valid_mod_id(name) || !resolver)
        return false;
    // emplace leaves an existing entry untouched and reports false in `.second`, so the first
    // resolver for a name stays and the one passed here is dropped.
    return mod_registry::builtin_resolvers().emplace(name, std::move(resolver)).second;
}

void mod_clear_builtin_resolvers_for_tests() {
    mod_registry::builtin_resolvers().clear();
}

// Sets one slot of `id`'s entry, making the entry when it is new.
static bool register_plugin(const std::string& id, ModPluginFunction function,
                            ModPluginFunction RegisteredPlugin::*slot) {
    // Validation comes before the look-up below, so a bad id or null function never leaves an
    // empty entry behind.
    if (!valid_mod_id(id) || !function)
        return false;
    // operator[] makes a blank entry, both slots null, for a new id; one id can therefore take an
    // activation and later a vblank function, each call succeeding once.
    RegisteredPlugin& entry = mod_registry::registered_plugins()[id];
    // A slot already filled refuses the second function and keeps the first.
    if (entry.*slot)
        return false;
    entry.*slot = function;
    return true;
}

bool mod_register_activation_plugin(const std::string& id, ModPluginFunction activation) {
    return register_plugin(id, activation, &RegisteredPlugin::activation);
}

bool mod_register_vblank_plugin(const std::string& id, ModPluginFunction vblank) {
    return register_plugin(id, vblank, &RegisteredPlugin::vblank);
}

bool mod_plugin_registered(const std::string& id) {
    const auto& plugins = mod_registry::registered_plugins();
    const auto found = plugins.find(id);
    return found != plugins.end() && (found->second.activation || found->second.vblank);
}

// find rather than operator[], so invoking an id that was never registered adds no entry and calls
// nothing.
static void invoke(const std::string& id, ModPluginFunction RegisteredPlugin::*slot) {
    const auto& plugins = mod_registry::registered_plugins();
    const auto found = plugins.find(id);
    if (found != plugins.end() && found->second.*slot)
        (found->second.*slot)();
}

void mod_invoke_activation_plugin(const std::string& id) {
    invoke(id, &RegisteredPlugin::activation);
}

void mod_invoke_vblank_plugin(const std::string& id) {
    invoke(id, &RegisteredPlugin::vblank);
}

void mod_clear_plugins_for_tests() {
    mod_registry::registered_plugins().clear();
}

} // namespace TarnisV4

// The null check comes first and short-circuits, so a null id never reaches the std::string
// conversion; a null function is refused by the call it forwards to.
extern "C" int psx_mod_register_activation_plugin(const char* id, void (*activation)(void)) {
    return id && TarnisV4::mod_register_activation_plugin(id, activation) ? 1 : 0;
}

extern "C" int psx_mod_register_vblank_plugin(const char* id, void (*vblank)(void)) {
    return id && TarnisV4::mod_register_vblank_plugin(id, vblank) ? 1 : 0;
}
