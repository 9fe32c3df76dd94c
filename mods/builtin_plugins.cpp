// The plugins that ship with the program: fast loading, disc speed, PGXP and
// bezel artwork. Static initialisers register their activation functions
// before main, in that order; none has a vblank function.
//
// Each reads its settings from a fixed package, feature and option (not from
// the package whose plugin entry switched it on) and passes them to the
// host's checked setters. Anything missing or unreadable falls back to the
// defaults, and the setter still runs; the setters' refusals are their own
// messages and are otherwise ignored here.
#include "gpu/gpu.h"
#include "gpu/gte/gte_precision.h"
#include "gpu/gte/pgxp.h"
#include "host/mod_setters.h"
#include "mods/psx_mod.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// On only when the option reads exactly "true".
bool flag_option(const char* package, const char* feature, const char* option) {
    char value[16];
    return psx_mod_option_value(package, feature, option, value, sizeof value) && std::strcmp(value, "true") == 0;
}

// Optional leading white space, an optional sign, then decimal digits and
// nothing else, at least 1; anything else gives `fallback`. Values past
// 32 bits saturate, so the setter refuses them with its own message.
uint32_t number_option(const char* package, const char* feature, const char* option, uint32_t fallback) {
    char text[32];
    if (!psx_mod_option_value(package, feature, option, text, sizeof text))
        return fallback;
    const char* p = text;
    while (std::isspace((unsigned char)*p))
        p++;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    if (!std::isdigit((unsigned char)*p))
        return fallback;
    uint64_t value = 0;
    for (; std::isdigit((unsigned char)*p); p++)
        value = value > UINT32_MAX ? value : value * 10 + uint64_t(*p - '0');
    if (*p != '\0' || negative || value < 1)
        return fallback;
    return value > UINT32_MAX ? UINT32_MAX : uint32_t(value);
}

void builtin_fast_loading_activate() {
    const char* package = "psx.enhancement.fast-loading";
    const char* feature = "fast-loading";
    const uint32_t multiplier =
        flag_option(package, feature, "uncapped") ? 0 : number_option(package, feature, "multiplier", 4);
    psx_mod_set_load_acceleration(multiplier, 0);
}

void builtin_cd_speed_activate() {
    const char* package = "psx.enhancement.cd-speed";
    const char* feature = "cd-speed";
    if (flag_option(package, feature, "instant"))
        psx_mod_set_disc_speed(0, number_option(package, feature, "instant_budget", 32));
    else
        psx_mod_set_disc_speed(number_option(package, feature, "multiplier", 4), 0);
}

void builtin_pgxp_activate() {
    gte_geometry_correction_set(1);
    gpu_texture_correction_set(1);
    pgxp_set_cpu_mode(flag_option("psx.enhancement.pgxp", "pgxp", "cpu_mode") ? 1 : 0);
}

void builtin_bezel_activate() {
    char path[1024] = {};
    if (psx_mod_current_resource_path("artwork", path, sizeof path))
        psx_mod_set_bezel_artwork(path);
    else
        std::printf("tarnis: bezel artwork enabled with no image selected\n");
}

} // namespace

// Named so that they read as what they are in a profile or a debugger.
static const bool psx_register_builtin_speed_plugins =
    (psx_mod_register_activation_plugin("psx.fast-loading", builtin_fast_loading_activate),
     psx_mod_register_activation_plugin("psx.cd-speed", builtin_cd_speed_activate), true);
static const bool psx_register_builtin_pgxp_plugin =
    (psx_mod_register_activation_plugin("psx.pgxp", builtin_pgxp_activate), true);
static const bool psx_register_builtin_bezel_plugin =
    (psx_mod_register_activation_plugin("psx.bezel", builtin_bezel_activate), true);
