// Reader of the [widescreen.cull] table of game.toml: site lists, forced
// compares, angle constants and the aspect cone with its object queues.
// Instruction words are checked against the MIPS encodings the hooks patch,
// so a table that names the wrong instruction fails at start-up, not in play.
#include "config/widescreen_cull_table.h"

#include "config/project_root.h"
#include "config/toml_text.h"

#include <fmt/format.h>
#include <set>

namespace TarnisV4 {

using namespace game_toml;

namespace {

// Masking out bit 0 of the function field lets one compare accept both function 0x2A (SLT) and
// 0x2B (SLTU). The register and shift fields are not examined, so any operands pass.
bool is_slt_or_sltu(uint32_t word) {
    return (word & 0xFC00003E) == 0x0000002A; // SPECIAL, function 0x2A or 0x2B
}
// Dropping the lowest opcode bit from the mask accepts opcode 0x0A (SLTI) and 0x0B (SLTIU) alike,
// whatever the registers and immediate.
bool is_slti_or_sltiu(uint32_t word) {
    return (word & 0xF8000000) == 0x28000000; // opcode 0x0A or 0x0B
}
// The full six-bit opcode must be 0x0A, so SLTIU is refused here although is_slti_or_sltiu accepts
// it.
bool is_signed_slti(uint32_t word) {
    return (word & 0xFC000000) == 0x28000000;
}
// The mask keeps the opcode, the shift field (bits 6 to 10) and the whole function field. SLTU
// (0x2B) and an SLT with a non-zero shift field are therefore both refused.
bool is_signed_slt(uint32_t word) {
    return (word & 0xFC0007FF) == 0x0000002A; // zero shift field as well
}

// An absent keep array leaves out unchanged. Otherwise each entry is read, checked and appended in
// order, so when an entry throws, the entries before it are already in out.
void read_keep_list(const TomlValue& cull, const ReadContext& context, std::vector<WidescreenCullKeepSite>& out) {
    if (!cull.contains("keep"))
        return;
    std::set<uint32_t> seen_physical;
    for (const TomlValue& entry : toml::find<TomlArray>(cull, "keep")) {
        WidescreenCullKeepSite site;
        site.address = hex(entry, "address", "widescreen.cull.keep.address");
        site.expected = hex(entry, "expected", "widescreen.cull.keep.expected");
        site.result = integer_bits(entry, "result");
        // Any of the four compare forms is accepted: register or immediate, signed or unsigned.
        // Keep addresses get no alignment check.
        if (!is_slt_or_sltu(site.expected) && !is_slti_or_sltiu(site.expected))
            fail(fmt::format("{}: [[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU", context.where));
        if (site.result > 1)
            fail(fmt::format("{}: [[widescreen.cull.keep]] result must be 0 or 1", context.where));
        // Duplicates are judged on the low 29 bits, so 0x80012340 and 0xA0012340 both reduce to
        // 0x00012340 and the second is refused. The message still shows the address as written.
        if (!seen_physical.insert(site.address & 0x1FFFFFFF).second)
            fail(fmt::format("{}: duplicate [[widescreen.cull.keep]] address 0x{:08X}", context.where, site.address));
        out.push_back(site);
    }
}

void read_angle_list(const TomlValue& cull, const ReadContext& context, std::vector<WidescreenAngleSite>& out) {
    if (!cull.contains("angle"))
        return;
    std::set<uint32_t> seen;
    for (const TomlValue& entry : toml::find<TomlArray>(cull, "angle")) {
        WidescreenAngleSite site;
        site.address = hex(entry, "address", "widescreen.cull.angle.address");
        site.expected = hex(entry, "expected", "widescreen.cull.angle.expected");
        // Decoding 0x24020100 gives opcode 0x09 (ADDIU), rs 0, rt 2 and immediate 256, which
        // passes. The immediate is read as signed, so any word with bit 15 set is negative and
        // fails the lower bound.
        const uint32_t opcode = site.expected >> 26;
        const uint32_t rs = (site.expected >> 21) & 31;
        const int16_t immediate = static_cast<int16_t>(site.expected & 0xFFFF);
        if ((opcode != 0x08 && opcode != 0x09) || rs != 0 || immediate < 1 || immediate > 1023)
            fail(fmt::format("{}: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, "
                             "1023]",
                             context.where));
        if (site.address % 4 != 0)
            fail(
                fmt::format("{}: cull-angle address 0x{:08X} is not instruction-aligned", context.where, site.address));
        // The address is already a multiple of 4 here, so the mask only folds the segment bits:
        // 0x80012340 and 0x00012340 count as one site.
        if (!seen.insert(site.address & 0x1FFFFFFC).second)
            fail(fmt::format("{}: duplicate cull-angle address 0x{:08X}", context.where, site.address));
        out.push_back(site);
    }
}

// The three-element arrays of the aspect cone: the count is checked before
// any element is converted.
const TomlArray& three_values(const TomlValue& cone, const char* key, const ReadContext& context) {
    const TomlArray& values = toml::find<TomlArray>(cone, key);
    if (values.size() != 3)
        fail(fmt::format("{}: [widescreen.cull.aspect_cone] {} must contain exactly three values", context.where, key));
    return values;
}

void read_cone_sites(const TomlValue& cone_table, const ReadContext& context, WidescreenAspectCone& cone) {
    // Unlike the keep and angle arrays, which may be absent, the sites array is required and must
    // hold at least one entry.
    const TomlValue* sites = lookup(cone_table, "sites");
    if (!sites || toml::get<TomlArray>(*sites).empty())
        fail(fmt::format("{}: [widescreen.cull.aspect_cone] requires at least one [[...sites]] entry", context.where));
    std::set<uint32_t> seen;
    for (const TomlValue& entry : toml::get<TomlArray>(*sites)) {
        WidescreenAspectConeSite site;
        site.address = hex(entry, "address", "widescreen.cull.aspect_cone.sites.address");
        site.expected = hex(entry, "expected", "widescreen.cull.aspect_cone.sites.expected");
        // Only the signed forms are accepted; SLTIU and SLTU are refused even though the keep list
        // allows them.
        const bool slti = is_signed_slti(site.expected);
        if (!slti && !is_signed_slt(site.expected))
            fail(fmt::format("{}: [[widescreen.cull.aspect_cone.sites]] expected must be signed SLTI or SLT",
                             context.where));
        // An SLTI carries its threshold as the immediate; an SLT must name it,
        // so its fallback lies outside the accepted range.
        const uint32_t fallback = slti ? (site.expected & 0xFFFF) : 0;
        // A cosine_threshold key overrides the fallback. For SLTI 0x28420200 the fallback is the
        // immediate 0x200 = 512. For an SLT the fallback 0 fails the range check below, which
        // makes the key mandatory. Because the immediate is taken unsigned, an SLTI with bit 15
        // set also fails unless the key is given.
        site.cosine_threshold = lenient_integer_bits(entry, "cosine_threshold", fallback);
        if (site.cosine_threshold < 1 || site.cosine_threshold > 1023)
            fail(fmt::format("{}: [[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and "
                             "is required for SLT)",
                             context.where));
        // Pairing each key with a member pointer lets one loop read, default and range-check all
        // four registers. The order must match the inherited array below.
        const std::pair<const char*, uint32_t WidescreenAspectConeSite::*> registers[] = {
            {"object_reg", &WidescreenAspectConeSite::object_reg},
            {"x_reg", &WidescreenAspectConeSite::x_reg},
            {"z_reg", &WidescreenAspectConeSite::z_reg},
            {"y_reg", &WidescreenAspectConeSite::y_reg},
        };
        // Each site starts from the cone-level register indices, so read_aspect_cone must fill
        // those before calling here. A site key overrides the inherited value, and the merged
        // value is checked against 31 either way.
        const uint32_t inherited[] = {cone.object_reg, cone.x_reg, cone.z_reg, cone.y_reg};
        for (size_t i = 0; i < 4; i++) {
            uint32_t value = inherited[i];
            optional_integer_bits(entry, registers[i].first, value);
            if (value > 31)
                fail(fmt::format("{}: [[widescreen.cull.aspect_cone.sites]] {} must be in [0, 31]", context.where,
                                 registers[i].first));
            site.*registers[i].second = value;
        }
        // Absent, queue_guard is true.
        site.queue_guard = lenient_bool(entry, "queue_guard", true);
        // Alignment is checked only after the compare, threshold and registers, so a site with
        // several faults reports whichever of those comes first.
        if (site.address % 4 != 0)
            fail(fmt::format("{}: aspect-cone address 0x{:08X} is not instruction-aligned", context.where,
                             site.address));
        // As with angle sites, the segment bits are masked off before the duplicate test.
        if (!seen.insert(site.address & 0x1FFFFFFC).second)
            fail(fmt::format("{}: duplicate aspect-cone address 0x{:08X}", context.where, site.address));
        cone.sites.push_back(site);
    }
}

void read_aspect_cone(const TomlValue& table, const ReadContext& context, WidescreenAspectCone& cone) {
    // Messages raised in this function share this prefix. three_values and read_cone_sites format
    // their own.
    const std::string head = context.where + ": [widescreen.cull.aspect_cone] ";
    cone.forward_addr = hex(table, "forward_addr", "widescreen.cull.aspect_cone.forward_addr");
    cone.object_type_offset = integer_bits(table, "object_type_offset");
    // The four register indices are set before any site is read, because read_cone_sites copies
    // them into every site as defaults.
    cone.object_reg = integer_bits(table, "object_reg");
    cone.x_reg = integer_bits(table, "x_reg");
    cone.z_reg = integer_bits(table, "z_reg");
    cone.y_reg = integer_bits(table, "y_reg");
    // Both counts default to 0 when absent, and the checks below cap them at 256.
    cone.hysteresis_pixels = lenient_integer_bits(table, "hysteresis_pixels", 0);
    cone.queue_reserve = lenient_integer_bits(table, "queue_reserve", 0);

    if (cone.object_type_offset > 65535)
        fail(head + "object_type_offset must be in [0, 65535]");
    if (cone.object_reg > 31 || cone.x_reg > 31 || cone.z_reg > 31 || cone.y_reg > 31)
        fail(head + "register indices must be in [0, 31]");
    if (cone.hysteresis_pixels > 256 || cone.queue_reserve > 256)
        fail(head + "hysteresis_pixels and queue_reserve must be in [0, 256]");
    if (cone.forward_addr % 2 != 0)
        fail(head + "forward_addr must be halfword-aligned");

    const TomlArray& count_addrs = three_values(table, "queue_count_addrs", context);
    for (size_t i = 0; i < 3; i++)
        cone.queue_count_addrs[i] =
            parse_hex(toml::get<std::string>(count_addrs[i]), "widescreen.cull.aspect_cone.queue_count_addrs");
    const TomlArray& capacities = three_values(table, "queue_capacities", context);
    for (size_t i = 0; i < 3; i++) {
        // Each element is narrowed to 32 bits before the sign test, and a non-negative result is
        // then stored unsigned. The upper bound of 32767 is checked in the loop below.
        const int32_t capacity = static_cast<int32_t>(toml::get<std::int64_t>(capacities[i]));
        if (capacity < 0)
            fail(head + "queue_capacities values must be non-negative");
        cone.queue_capacities[i] = static_cast<uint32_t>(capacity);
    }
    const TomlArray& masks = three_values(table, "queue_type_masks", context);
    for (size_t i = 0; i < 3; i++)
        cone.queue_type_masks[i] =
            parse_hex(toml::get<std::string>(masks[i]), "widescreen.cull.aspect_cone.queue_type_masks");

    // Each queue is checked whole before the next; the mask overlap checks
    // fall between the queues in the order the game's code uses them.
    for (size_t i = 0; i < 3; i++) {
        if (cone.queue_count_addrs[i] % 2 != 0)
            fail(head + "queue_count_addrs values must be halfword-aligned");
        // Capacity must lie in 1..32767, and queue_reserve must stay below each capacity. With a
        // reserve of 20 and capacities 64, 16 and 32, the check fails at the second queue.
        if (cone.queue_capacities[i] < 1 || cone.queue_capacities[i] > 32767)
            fail(head + "queue_capacities values must be in [1, 32767]");
        if (cone.queue_reserve >= cone.queue_capacities[i])
            fail(head + "queue_reserve must be smaller than every queue capacity");
        // Overlap is tested cumulatively: at the second queue, its mask against the first; at the
        // third, its mask against the union of both. Masks 0x1, 0x2 and 0x3 pass the second test
        // but fail the third, since 0x3 & (0x1 | 0x2) = 0x3.
        if ((i == 1 && (cone.queue_type_masks[0] & cone.queue_type_masks[1]) != 0) ||
            (i == 2 && (cone.queue_type_masks[2] & (cone.queue_type_masks[0] | cone.queue_type_masks[1])) != 0))
            fail(head + "queue_type_masks must not overlap");
    }

    // Sites are read last because each one inherits the register indices set above.
    read_cone_sites(table, context, cone);
}

// Both guard keys use this helper. Absent gives 0, and any value above 256 throws, so the int32_t
// cast at the call site never changes the value.
uint32_t guard_pixels(const TomlValue& cull, const char* key, const ReadContext& context) {
    uint32_t value = 0;
    optional_integer_bits(cull, key, value);
    if (value > 256)
        fail(fmt::format("{}: [widescreen.cull] {} must be in [0, 256]", context.where, key));
    return value;
}

} // namespace

// A root without widescreen, or a widescreen without cull, returns with out untouched, defaults
// included.
void read_widescreen_cull_table(const TomlValue& root, const ReadContext& context, WidescreenCullTable& out) {
    const TomlValue* widescreen = lookup(root, "widescreen");
    const TomlValue* cull_entry = widescreen ? lookup(*widescreen, "cull") : nullptr;
    if (!cull_entry)
        return;
    const TomlValue& cull = *cull_entry;

    // Each key maps to its member, so one loop fills all fifteen lists and builds each message
    // path from the key itself.
    const std::pair<const char*, std::vector<uint32_t> WidescreenCullTable::*> site_lists[] = {
        {"bias_sites", &WidescreenCullTable::bias_sites},
        {"range_sites", &WidescreenCullTable::range_sites},
        {"a1_sites", &WidescreenCullTable::a1_sites},
        {"screen_x_sites", &WidescreenCullTable::screen_x_sites},
        {"slti_sites", &WidescreenCullTable::slti_sites},
        {"slti_lower_sites", &WidescreenCullTable::slti_lower_sites},
        {"bltz_sites", &WidescreenCullTable::bltz_sites},
        {"negsub_sites", &WidescreenCullTable::negsub_sites},
        {"vxrange_sites", &WidescreenCullTable::vxrange_sites},
        {"depth_sites", &WidescreenCullTable::depth_sites},
        {"plane_nx_sites", &WidescreenCullTable::plane_nx_sites},
        {"xclip_load_sites", &WidescreenCullTable::xclip_load_sites},
        {"nclip_keep_sites", &WidescreenCullTable::nclip_keep_sites},
        {"nclip_exact_sites", &WidescreenCullTable::nclip_exact_sites},
        {"branch_keep_sites", &WidescreenCullTable::branch_keep_sites},
    };
    for (const auto& [key, member] : site_lists)
        out.*member = hex_list(cull, key, std::string("widescreen.cull.") + key);

    // The keep and angle lists are read before the cone, so a fault in them is reported first.
    read_keep_list(cull, context, out.keep);
    read_angle_list(cull, context, out.angle);
    // Without an aspect_cone table, the cone keeps its defaults, including an empty site list, and
    // none of its required keys are demanded.
    if (const TomlValue* cone = lookup(cull, "aspect_cone"))
        read_aspect_cone(*cone, context, out.aspect_cone);
    out.guard_pixels = static_cast<int32_t>(guard_pixels(cull, "guard_pixels", context));
    out.activation_guard_pixels = static_cast<int32_t>(guard_pixels(cull, "activation_guard_pixels", context));
    // The contains test keeps the defaults {320, 321} and {224, 241} when a key is absent.
    if (cull.contains("screen_w_imms"))
        out.screen_w_imms = hex_list(cull, "screen_w_imms", "widescreen.cull.screen_w_imms");
    if (cull.contains("screen_h_imms"))
        out.screen_h_imms = hex_list(cull, "screen_h_imms", "widescreen.cull.screen_h_imms");
    optional_bool(cull, "auto_screen_x", out.auto_screen_x);
    optional_bool(cull, "auto_backdrop", out.auto_backdrop);
}

} // namespace TarnisV4
