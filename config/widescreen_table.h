// The [widescreen] table of game.toml: where the things a wider view must
// adjust lie in this game's code and data, and which native-wide drawing
// options apply; with its sub-tables bg2d, backdrop and dome. The cull
// sub-table has its own reader (widescreen_cull_table.h).
#pragma once

#include "config/game_toml_read.h"
#include "config/widescreen_cull_table.h"

#include <cstdint>
#include <vector>

namespace TarnisV4 {

// A LUI that loads a signed X bound.
struct WidescreenSignedBoundSite {
    uint32_t address = 0; // as written, any segment
    uint32_t expected = 0;
};

// Streaming layout of the game's 2D background layers. The four address
// defaults are this game's own.
struct WidescreenBg2d {
    uint32_t count_site = 0;
    uint32_t startcol_site = 0;
    uint32_t startx_site = 0;
    uint32_t stream_left_site = 0;
    uint32_t stream_right_site = 0;
    uint32_t bufbase_site = 0;
    uint32_t cap_site = 0;
    uint32_t layer_base = 0x800971F8;
    uint32_t ring_base = 0x800A21B8;
    uint32_t map_size_addr = 0x800CD338;
    uint32_t layer_stride_addr = 0x8008EC10;
    uint32_t ring_cols = 64; // a power of two
    uint32_t layer_count = 3;
    uint32_t layer_struct_stride = 84;
    uint32_t init_func = 0;
    uint32_t packet_cap = 1000;
};

struct WidescreenBackdrop {
    std::vector<uint32_t> x_sites;
    std::vector<uint32_t> unsquash_funcs;
};

struct WidescreenDome {
    std::vector<uint32_t> call_sites;
};

struct WidescreenTable {
    std::vector<uint32_t> sprite_tag_funcs;
    uint32_t sprite_anchor_addr = 0; // required non-zero with sprite_tag_funcs
    bool hud_sprt_squash = false;
    bool auto_ui_squash = false;
    WidescreenCullTable cull;
    WidescreenBackdrop backdrop;
    WidescreenDome dome;
    bool full_2d = false;
    bool gte_game_mode = false;
    bool precise_nclip = false;
    uint32_t gameplay_state_addr = 0;
    std::vector<uint32_t> gameplay_state_values; // given together with the address, never empty then
    bool native_wide = true;
    bool nw_hud_corners = false;
    uint32_t nw_left_hud_packet_lo = 0; // lo < hi when given
    uint32_t nw_left_hud_packet_hi = 0;
    bool nw_backdrop = false;
    bool clear_reveal = false;
    bool nw_flat_backdrop = false;
    bool nw_phase_backdrop = false;
    bool nw_textured_edges = false;
    int32_t nw_textured_edge_scale = 0; // 0, or a percentage 100..400
    bool nw_full_mirror = false;
    std::vector<WidescreenSignedBoundSite> signed_x_bound;
    bool offer = true;
    bool adaptive_view = false;
    bool offer_ultrawide = false;
    WidescreenBg2d bg2d;
};

// Keys directly under [widescreen] and [[widescreen.signed_x_bound]].
// Absent, `out` keeps its defaults. Throws on the first fault.
void read_widescreen_table(const TomlValue& root, const game_toml::ReadContext& context, WidescreenTable& out);

// [widescreen.bg2d], then [widescreen.backdrop], then [widescreen.dome].
// Their messages carry no path.
void read_widescreen_sub_tables(const TomlValue& root, WidescreenTable& out);

} // namespace TarnisV4
