// Reader of the [widescreen] table of game.toml with its signed X-bound list
// and the bg2d, backdrop and dome sub-tables.
#include "config/widescreen_table.h"
#include "config/toml_text.h"

#include <fmt/format.h>
#include <set>

namespace TarnisV4 {

using namespace game_toml;

namespace {

// The address and its values must be given together or not at all. Either one given alone throws
// before anything is read.
void read_gameplay_state(const TomlValue& table, const ReadContext& context, WidescreenTable& out) {
    const bool has_addr = table.contains("gameplay_state_addr");
    const bool has_values = table.contains("gameplay_state_values");
    if (has_addr != has_values)
        fail(fmt::format("{}: [widescreen] gameplay_state_addr and gameplay_state_values must be set together",
                         context.where));
    if (!has_addr)
        return;
    out.gameplay_state_addr = hex(table, "gameplay_state_addr", "widescreen.gameplay_state_addr");
    out.gameplay_state_values = hex_list(table, "gameplay_state_values", "widescreen.gameplay_state_values");
    // A present but empty values list throws after out has already received the address.
    if (out.gameplay_state_values.empty())
        fail(fmt::format("{}: [widescreen] gameplay_state_values must not be empty", context.where));
}

void read_packet_range(const TomlValue& table, const ReadContext& context, WidescreenTable& out) {
    const bool has_lo = table.contains("nw_left_hud_packet_lo");
    const bool has_hi = table.contains("nw_left_hud_packet_hi");
    if (has_lo != has_hi)
        fail(fmt::format("{}: [widescreen] nw_left_hud_packet_lo and nw_left_hud_packet_hi must be set together",
                         context.where));
    if (!has_lo)
        return;
    out.nw_left_hud_packet_lo = hex(table, "nw_left_hud_packet_lo", "widescreen.nw_left_hud_packet_lo");
    out.nw_left_hud_packet_hi = hex(table, "nw_left_hud_packet_hi", "widescreen.nw_left_hud_packet_hi");
    // The range must be strictly increasing. lo equal to hi counts as empty and throws, as does lo
    // above hi.
    if (out.nw_left_hud_packet_lo >= out.nw_left_hud_packet_hi)
        fail(fmt::format("{}: [widescreen] nw_left_hud_packet range is empty or reversed", context.where));
}

void read_signed_x_bounds(const TomlValue& table, const ReadContext& context,
                          std::vector<WidescreenSignedBoundSite>& out) {
    if (!table.contains("signed_x_bound"))
        return;
    std::set<uint32_t> seen_physical;
    for (const TomlValue& entry : toml::find<TomlArray>(table, "signed_x_bound")) {
        WidescreenSignedBoundSite site;
        site.address = hex(entry, "address", "widescreen.signed_x_bound.address");
        site.expected = hex(entry, "expected", "widescreen.signed_x_bound.expected");
        // Only the opcode field is tested: 0x0F is LUI, and the registers and immediate are free.
        // No alignment check is made.
        if ((site.expected >> 26) != 0x0F)
            fail(fmt::format("{}: [[widescreen.signed_x_bound]] expected must be LUI", context.where));
        // Duplicates compare the low 29 bits, so the same site written as 0x80012340 and as
        // 0xA0012340 is refused the second time.
        if (!seen_physical.insert(site.address & 0x1FFFFFFF).second)
            fail(fmt::format("{}: duplicate [[widescreen.signed_x_bound]] address 0x{:08X}", context.where,
                             site.address));
        out.push_back(site);
    }
}

// A TOML integer from 1 to 4,294,967,295, checked on its full value.
void read_positive_u32(const TomlValue& table, const char* key, uint32_t& out) {
    if (!table.contains(key))
        return;
    // Reading as a 64-bit integer lets the range test see the whole value before narrowing. 0,
    // negatives and anything above 0xFFFFFFFF throw; an absent key leaves out as it was.
    const std::int64_t value = toml::find<std::int64_t>(table, key);
    if (value < 1 || value > 0xFFFFFFFFll)
        fail(fmt::format("widescreen.bg2d.{} must be a positive 32-bit integer", key));
    out = static_cast<uint32_t>(value);
}

void read_bg2d(const TomlValue& table, WidescreenBg2d& out) {
    // Only keys that are present override a member, so the built-in addresses remain for any the
    // file omits.
    const std::pair<const char*, uint32_t WidescreenBg2d::*> sites[] = {
        {"count_site", &WidescreenBg2d::count_site},
        {"startcol_site", &WidescreenBg2d::startcol_site},
        {"startx_site", &WidescreenBg2d::startx_site},
        {"stream_left_site", &WidescreenBg2d::stream_left_site},
        {"stream_right_site", &WidescreenBg2d::stream_right_site},
        {"bufbase_site", &WidescreenBg2d::bufbase_site},
        {"cap_site", &WidescreenBg2d::cap_site},
        {"layer_base", &WidescreenBg2d::layer_base},
        {"ring_base", &WidescreenBg2d::ring_base},
        {"map_size_addr", &WidescreenBg2d::map_size_addr},
        {"layer_stride_addr", &WidescreenBg2d::layer_stride_addr},
    };
    for (const auto& [key, member] : sites)
        if (table.contains(key))
            out.*member = hex(table, key, std::string("widescreen.bg2d.") + key);
    // ring_cols, layer_count, layer_struct_stride and packet_cap keep their defaults unless given,
    // and a given value of 0 throws.
    read_positive_u32(table, "ring_cols", out.ring_cols);
    read_positive_u32(table, "layer_count", out.layer_count);
    read_positive_u32(table, "layer_struct_stride", out.layer_struct_stride);
    read_positive_u32(table, "packet_cap", out.packet_cap);
    // This check runs even when ring_cols was not given: the default 64 passes (64 & 63 = 0),
    // while 48 fails (48 & 47 = 32). Zero cannot reach here from the file, since read_positive_u32
    // refuses it.
    if ((out.ring_cols & (out.ring_cols - 1)) != 0)
        fail("widescreen.bg2d.ring_cols must be a power of two");
    if (table.contains("init_func"))
        out.init_func = hex(table, "init_func", "widescreen.bg2d.init_func");
}

} // namespace

void read_widescreen_table(const TomlValue& root, const ReadContext& context, WidescreenTable& out) {
    const TomlValue* widescreen = lookup(root, "widescreen");
    if (!widescreen)
        return;
    const TomlValue& table = *widescreen;

    // sprite_tag_funcs is read without a contains test, while sprite_anchor_addr keeps its prior
    // value unless the key is given.
    out.sprite_tag_funcs = hex_list(table, "sprite_tag_funcs", "widescreen.sprite_tag_funcs");
    if (table.contains("sprite_anchor_addr"))
        out.sprite_anchor_addr = hex(table, "sprite_anchor_addr", "widescreen.sprite_anchor_addr");
    // Any non-empty function list needs a non-zero anchor, so an anchor written as 0 fails just
    // like a missing one.
    if (!out.sprite_tag_funcs.empty() && out.sprite_anchor_addr == 0)
        fail(fmt::format("{}: [widescreen] sprite_tag_funcs requires sprite_anchor_addr", context.where));
    optional_bool(table, "hud_sprt_squash", out.hud_sprt_squash);
    optional_bool(table, "auto_ui_squash", out.auto_ui_squash);
    optional_bool(table, "full_2d", out.full_2d);
    optional_bool(table, "gte_game_mode", out.gte_game_mode);
    optional_bool(table, "precise_nclip", out.precise_nclip);
    // The reads run in this order, so a file with several faults reports the first one reached.
    read_gameplay_state(table, context, out);
    optional_bool(table, "native_wide", out.native_wide);
    optional_bool(table, "nw_hud_corners", out.nw_hud_corners);
    read_packet_range(table, context, out);
    optional_bool(table, "nw_backdrop", out.nw_backdrop);
    optional_bool(table, "clear_reveal", out.clear_reveal);
    optional_bool(table, "nw_flat_backdrop", out.nw_flat_backdrop);
    optional_bool(table, "nw_phase_backdrop", out.nw_phase_backdrop);
    optional_bool(table, "nw_textured_edges", out.nw_textured_edges);
    // The scale goes through a local that starts at 0 and is then judged as a signed value. 0
    // passes, as does 100 to 400; 50 or 500 throw.
    uint32_t edge_scale = 0;
    optional_integer_bits(table, "nw_textured_edge_scale", edge_scale);
    out.nw_textured_edge_scale = static_cast<int32_t>(edge_scale);
    if (out.nw_textured_edge_scale != 0 && (out.nw_textured_edge_scale < 100 || out.nw_textured_edge_scale > 400))
        fail(fmt::format("{}: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]", context.where));
    optional_bool(table, "nw_full_mirror", out.nw_full_mirror);
    // Signed X bounds are read after every flag above, so a bad bound entry is reported only once
    // those keys have read cleanly.
    read_signed_x_bounds(table, context, out.signed_x_bound);
    optional_bool(table, "offer", out.offer);
    optional_bool(table, "offer_ultrawide", out.offer_ultrawide);
    optional_bool(table, "adaptive_view", out.adaptive_view);
}

// This function looks up widescreen again on its own and takes no context, so its messages carry
// no file name. Each sub-table is read only when present, in the order bg2d, backdrop, dome.
void read_widescreen_sub_tables(const TomlValue& root, WidescreenTable& out) {
    const TomlValue* widescreen = lookup(root, "widescreen");
    if (!widescreen)
        return;
    if (const TomlValue* bg2d = lookup(*widescreen, "bg2d"))
        read_bg2d(*bg2d, out.bg2d);
    if (const TomlValue* backdrop = lookup(*widescreen, "backdrop")) {
        // Both backdrop lists are assigned whenever the backdrop table exists, each replacing what
        // out held.
        out.backdrop.x_sites = hex_list(*backdrop, "x_sites", "widescreen.backdrop.x_sites");
        out.backdrop.unsquash_funcs = hex_list(*backdrop, "unsquash_funcs", "widescreen.backdrop.unsquash_funcs");
    }
    if (const TomlValue* dome = lookup(*widescreen, "dome"))
        out.dome.call_sites = hex_list(*dome, "call_sites", "widescreen.dome.call_sites");
}

} // namespace TarnisV4
