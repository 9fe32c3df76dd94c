// PC probes: a short list of guest code addresses, each with a slot of
// counters and last-seen values, armed to watch a scene. Five built-in
// presets add fixed address lists; a request or the environment at server
// start can also give addresses directly. Nothing fills the counters yet,
// so a dump lists the armed addresses with zero counters and no samples.
#include "debug/debug_commands.h"

#include "debug/debug_request.h"
#include "debug/debug_server.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// probe_add stops filling at this count. One preset has at most nine addresses, but a preset plus
// a list of addresses can pass sixteen, and the extra ones are dropped.
constexpr int kSlots = 16;
// Each parsed address is masked to its low 29 bits, so 0x80044580 becomes 0x44580. That address
// then matches the preset entry and is not added a second time.
constexpr uint32_t kPhysical = 0x1FFFFFFF;
// Address-list text longer than this many characters is cut at that point, so its last token may
// be parsed in shortened form.
constexpr size_t kListMax = 511;

// Only pc is written in this file. The other fields keep the zeros left by reset or clear, and
// dump reports them as they are.
struct ProbeSlot {
    uint32_t pc;
    uint64_t count;
    uint32_t last_t0, last_fp, last_v0, last_mode, last_depth, last_ot_base, last_ot_index, last_frame;
    uint32_t t0_zero, t0_nonzero;
};

// Slots 0 to s_pc_probe_n-1 are in use, in the order they were added, and dump lists them in that
// order.
ProbeSlot s_pc_probe[kSlots];
int s_pc_probe_n = 0;
// Set to 1 only after at least one address was added. Reset and clear set it back to 0.
int s_pc_probe_armed = 0;
// Reported in the arm and dump replies. It stays 32 until a reset, becomes 48 when armed from the
// environment, and is 1 to 64 when armed by a request.
uint32_t s_pc_probe_sample_max = 32;

// The intro presets, by selector: 1 (and any unknown value) the default,
// 2 ordering table, 3 wood, 4 depth, 5 wood display list.
const uint32_t kIntroDefault[] = {0x44580, 0x44C80, 0x44CB0, 0x44CDC, 0x44D10, 0x44D18, 0x44DA4, 0x44E58, 0x44EC8};
const uint32_t kIntroOrderingTable[] = {0x44580, 0x440A0, 0x44120, 0x44154, 0x441A8, 0x441C0, 0x44268, 0x44DA4};
const uint32_t kIntroWood[] = {0x6A52C, 0x6A564, 0x6A57C, 0x6A590, 0x6A5B4, 0x6A610, 0x6A69C, 0x6A6B8};
const uint32_t kIntroDepth[] = {0x6A608, 0x23094, 0x53E10, 0x440A0, 0x44580, 0x441A8, 0x52F98, 0x444EC, 0x44DA4};
const uint32_t kIntroWoodDisplayList[] = {0x6AAF0, 0x6AB58, 0x6ACE0, 0x6A52C, 0x6A608, 0x6AE90, 0x6AD20, 0x44580};

// An address already listed is not added again; a 17th is dropped.
void probe_add(uint32_t pc) {
    for (int i = 0; i < s_pc_probe_n; i++)
        if (s_pc_probe[i].pc == pc)
            return;
    if (s_pc_probe_n < kSlots)
        s_pc_probe[s_pc_probe_n++].pc = pc;
}

// N comes from the array's type, so each preset's length is taken from its initializer.
template <size_t N> void add_all(const uint32_t (&list)[N]) {
    for (uint32_t pc : list)
        probe_add(pc);
}

// Zeroes all sixteen slots, not just the used ones, so values from an earlier arming never show up
// again.
void probe_reset(uint32_t sample_max) {
    s_pc_probe_armed = 0;
    s_pc_probe_n = 0;
    memset(s_pc_probe, 0, sizeof s_pc_probe);
    s_pc_probe_sample_max = sample_max;
}

void pc_probe_arm_vorn_intro_defaults(void) {
    add_all(kIntroDefault);
}
void pc_probe_arm_vorn_intro_ot_defaults(void) {
    add_all(kIntroOrderingTable);
}
void pc_probe_arm_vorn_intro_wood_defaults(void) {
    add_all(kIntroWood);
}
void pc_probe_arm_vorn_intro_depth_defaults(void) {
    add_all(kIntroDepth);
}
void pc_probe_arm_vorn_intro_wood_dl_defaults(void) {
    add_all(kIntroWoodDisplayList);
}

} // namespace

extern "C" {

// Selector 1, 0, negative and unknown values all fall through to the default preset.
void pc_probe_apply_preset(long selector) {
    switch (selector) {
    case 2:
        pc_probe_arm_vorn_intro_ot_defaults();
        break;
    case 3:
        pc_probe_arm_vorn_intro_wood_defaults();
        break;
    case 4:
        pc_probe_arm_vorn_intro_depth_defaults();
        break;
    case 5:
        pc_probe_arm_vorn_intro_wood_dl_defaults();
        break;
    default:
        pc_probe_arm_vorn_intro_defaults();
        break;
    }
}

// Tokens are split on commas, spaces, tabs and newlines. strtoul with base 0 reads 0x as hex, a
// leading 0 as octal, and anything else as decimal. A token that is not a number, or whose masked
// value is 0, is skipped: "0x44C80, foo" adds one address.
void pc_probe_parse_list(const char* text) {
    if (!text || !*text)
        return;
    // strtok_r writes NULs into the text it splits, so the const input is copied first.
    char copy[kListMax + 1];
    snprintf(copy, sizeof copy, "%s", text);
    char* save = nullptr;
    for (char* token = strtok_r(copy, ", \t\n", &save); token; token = strtok_r(nullptr, ", \t\n", &save)) {
        const uint32_t pc = uint32_t(strtoul(token, nullptr, 0)) & kPhysical;
        if (pc)
            probe_add(pc);
    }
}

void pc_probe_arm_from_env(void) {
    const char* preset = getenv("PSX_VORN_INTRO_PROBE");
    const char* list = getenv("PSX_PC_PROBE");
    // A value starting with '0' means off, so both "0" and "0x3" disable the preset. A value such
    // as "x" parses to 0 and picks the default preset.
    const bool use_preset = preset && preset[0] && preset[0] != '0';
    const bool use_list = list && list[0];
    if (!use_preset && !use_list)
        return;
    // The reset happens only when one of the two variables asks for probes.
    probe_reset(48);
    if (use_preset)
        pc_probe_apply_preset(strtol(preset, nullptr, 0));
    if (use_list)
        pc_probe_parse_list(list);
    // If neither variable gave a usable address, the probe stays disarmed and nothing is printed.
    if (s_pc_probe_n > 0) {
        s_pc_probe_armed = 1;
        printf("tarnis: pc_probe armed (%d pcs)\n", s_pc_probe_n);
        fflush(stdout);
    }
}

void handle_pc_probe_arm(int id, const char* line) {
    // n is clamped to 1..64, so 100 becomes 64 and 0 becomes 1.
    int32_t sample_max = json_get_int(line, "n", 32);
    sample_max = sample_max < 1 ? 1 : sample_max > 64 ? 64 : sample_max;
    // The reset runs before the input is checked, so a rejected request still leaves the probe
    // empty and disarmed.
    probe_reset(uint32_t(sample_max));
    // The selector is echoed in the reply, and 0 there means no preset was applied.
    const int32_t selector = json_get_int(line, "vorn_intro", 0);
    if (selector != 0)
        pc_probe_apply_preset(selector);
    char list[kListMax + 1];
    if (json_get_str(line, "pcs", list, sizeof list))
        pc_probe_parse_list(list);
    // Reached when neither the preset nor the list added an address, for example when pcs held
    // only zeros.
    if (s_pc_probe_n == 0) {
        send_error(id, "pc_probe_arm needs pcs=... and/or vorn_intro=1..5");
        return;
    }
    s_pc_probe_armed = 1;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":1,\"n_pcs\":%d,\"sample_max\":%u,\"vorn_intro\":%d}", id,
                          s_pc_probe_n, s_pc_probe_sample_max, selector);
}

// The reply is sent as a head, one piece per slot, then a tail. samples_n is always 0 and the
// samples array is always empty.
void handle_pc_probe_dump(int id, const char*) {
    char piece[512];
    snprintf(piece, sizeof piece,
             "{\"id\":%d,\"ok\":true,\"armed\":%d,\"n_pcs\":%d,\"sample_max\":%u,\"samples_n\":0,\"slots\":[", id,
             s_pc_probe_armed, s_pc_probe_n, s_pc_probe_sample_max);
    debug_server_send_line(piece);
    // Every slot after the first gets a leading comma, so the pieces join into one JSON array.
    for (int i = 0; i < s_pc_probe_n; i++) {
        const ProbeSlot& p = s_pc_probe[i];
        snprintf(piece, sizeof piece,
                 "%s{\"pc\":\"0x%08X\",\"count\":%llu,\"t0_zero\":%u,\"t0_nonzero\":%u,\"last_t0\":\"0x%08X\","
                 "\"last_fp\":\"0x%08X\",\"last_v0\":\"0x%08X\",\"last_mode\":\"0x%08X\",\"last_depth\":\"0x%08X\","
                 "\"last_ot_base\":\"0x%08X\",\"last_ot_index\":\"0x%08X\",\"last_frame\":%u}",
                 i ? "," : "", p.pc, (unsigned long long)p.count, p.t0_zero, p.t0_nonzero, p.last_t0, p.last_fp,
                 p.last_v0, p.last_mode, p.last_depth, p.last_ot_base, p.last_ot_index, p.last_frame);
        debug_server_send_line(piece);
    }
    debug_server_send_line("],\"samples\":[");
    debug_server_send_line("]}");
}

// Same as probe_reset, except that sample_max keeps its last value.
void handle_pc_probe_clear(int id, const char*) {
    s_pc_probe_armed = 0;
    s_pc_probe_n = 0;
    memset(s_pc_probe, 0, sizeof s_pc_probe);
    send_ok(id);
}

} // extern "C"
