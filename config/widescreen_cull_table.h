// The [widescreen.cull] table of game.toml: the places in the game's code
// where culling and clipping tests against a 4:3 screen sit, so that the
// widescreen hooks can widen them.
#pragma once

#include "config/game_toml_read.h"

#include <array>
#include <cstdint>
#include <vector>

namespace TarnisV4 {

// A compare instruction (SLT, SLTU, SLTI or SLTIU) whose result is forced
// while a widescreen margin is active.
struct WidescreenCullKeepSite {
    uint32_t address = 0; // as written
    uint32_t expected = 0;
    uint32_t result = 0; // 0 or 1
};

// An ADDI/ADDIU rt, zero, imm (imm 1..1023) that loads a view angle.
struct WidescreenAngleSite {
    uint32_t address = 0; // as written, a multiple of 4
    uint32_t expected = 0;
};

// A signed SLTI, or SLT with a zero shift field, that tests an object
// against the view cone.
struct WidescreenAspectConeSite {
    uint32_t address = 0; // as written, a multiple of 4
    uint32_t expected = 0;
    uint32_t cosine_threshold = 0; // 1..1023
    uint32_t object_reg = 0;       // guest register indices 0..31
    uint32_t x_reg = 0;
    uint32_t z_reg = 0;
    uint32_t y_reg = 0;
    bool queue_guard = true;
};

struct WidescreenAspectCone {
    std::vector<WidescreenAspectConeSite> sites;
    // The seventeen words of the table, together and in this order.
    uint32_t forward_addr = 0;
    uint32_t object_type_offset = 0;
    uint32_t object_reg = 0;
    uint32_t x_reg = 0;
    uint32_t z_reg = 0;
    uint32_t y_reg = 0;
    uint32_t hysteresis_pixels = 0;
    uint32_t queue_reserve = 0;
    std::array<uint32_t, 3> queue_count_addrs{};
    std::array<uint32_t, 3> queue_capacities{};
    std::array<uint32_t, 3> queue_type_masks{};
};

struct WidescreenCullTable {
    std::vector<uint32_t> bias_sites;
    std::vector<uint32_t> range_sites;
    std::vector<uint32_t> a1_sites;
    std::vector<uint32_t> screen_x_sites;
    std::vector<uint32_t> slti_sites;
    std::vector<uint32_t> slti_lower_sites;
    std::vector<uint32_t> bltz_sites;
    std::vector<uint32_t> negsub_sites;
    std::vector<uint32_t> vxrange_sites;
    std::vector<uint32_t> depth_sites;
    std::vector<uint32_t> plane_nx_sites;
    std::vector<uint32_t> xclip_load_sites;
    std::vector<uint32_t> nclip_keep_sites;
    std::vector<uint32_t> nclip_exact_sites;
    std::vector<uint32_t> branch_keep_sites;
    std::vector<WidescreenCullKeepSite> keep;
    std::vector<WidescreenAngleSite> angle;
    WidescreenAspectCone aspect_cone;
    int32_t guard_pixels = 0;            // 0..256
    int32_t activation_guard_pixels = 0; // 0..256
    // Immediates of the game's screen width and height compares.
    std::vector<uint32_t> screen_w_imms{320, 321};
    std::vector<uint32_t> screen_h_imms{224, 241};
    bool auto_screen_x = false;
    bool auto_backdrop = false;
};

// Reads "cull" of the root's "widescreen" entry; absent, `out` keeps its
// defaults. Throws on the first fault.
void read_widescreen_cull_table(const TomlValue& root, const game_toml::ReadContext& context, WidescreenCullTable& out);

} // namespace TarnisV4
