// Instruction-cache model (Part 1.107). The tag table holds, per word, the
// address that is cached there; a miss fills the line from the missed word to
// its end, so the words before it stay uncached (the R3000A streams the fill
// from the missed word onwards).
#include "core/icache.h"

#include "core/clock.h"
#include "core/lockstep.h"

#include <stdlib.h>
#include <string.h>

extern "C" {
uint32_t g_psx_icache_tv[1024];
}

namespace {

constexpr uint32_t kInvalid = 1;
constexpr uint32_t kUncachedCharge = 4;

// -1 until PSX_ICACHE is read; psx_icache_reset reads it again.
int s_active = -1; // -1 until read
// 0 idle, 1 entry tags saved, 2 replaying on the saved tags.
int s_shadow_state;
uint32_t s_entry_copy[1024];
uint32_t s_live_copy[1024];

int read_switch() {
    const char* v = getenv("PSX_ICACHE");
    return (v && v[0] == '0') ? 0 : 1;
}

} // namespace

extern "C" {

bool psx_icache_enabled(void) {
    if (s_active < 0)
        s_active = read_switch();
    return s_active != 0;
}

void psx_icache_reset(void) {
    s_active = read_switch();
    for (uint32_t& tag : g_psx_icache_tv)
        tag = kInvalid;
}

void psx_icache_fetch_miss(CPUState* cpu, uint32_t pc) {
    // While a lockstep replay runs, the model acts only when the shadowed entry tags are in place.
    if (g_ls_replay_active && s_shadow_state != 2)
        return;
    if (!psx_icache_enabled())
        return;
    uint32_t index = (pc >> 2) & 0x3FFu;
    if (g_psx_icache_tv[index] == pc)
        return;
    // Every miss, cached or uncached, zeroes the pending load register's countdown and resets that
    // register index.
    cpu->load_countdown[cpu->load_countdown_reg] = 0;
    cpu->load_countdown_reg = 0;
    // Addresses from 0xA0000000 up are fetched uncached: a flat charge, and the tags stay
    // unchanged.
    if (pc >= 0xA0000000u) {
        psx_cyc_charge(kUncachedCharge);
        return;
    }
    uint32_t word = (pc >> 2) & 3u;
    uint32_t* line = &g_psx_icache_tv[((pc >> 4) & 0xFFu) * 4];
    uint32_t base = pc & ~0xFu;
    // All four tags get bit 1 set, then the words from the missed one onward clear it. For
    // 0x80010048, entries 16 and 17 become 0x80010042 and 0x80010046, which never hit, and 18 and
    // 19 become 0x80010048 and 0x8001004C. The charge 7 - word runs from 7 for word 0 down to 4
    // for word 3.
    for (uint32_t i = 0; i < 4; i++)
        line[i] = base | (4 * i) | 2u;
    for (uint32_t i = word; i < 4; i++)
        line[i] &= ~2u;
    psx_cyc_charge(7 - word);
}

void psx_icache_fetch(CPUState* cpu, uint32_t pc) {
    psx_icache_fetch_miss(cpu, pc);
}

void psx_icache_fetch_fn(CPUState* cpu, uint32_t pc) {
    psx_icache_fetch_miss(cpu, pc);
}

// The order is record_begin, replay_begin, replay_end; a call out of that order returns 0 or does
// nothing.
int psx_icache_shadow_record_begin(void) {
    if (s_shadow_state != 0)
        return 0;
    memcpy(s_entry_copy, g_psx_icache_tv, sizeof s_entry_copy);
    s_shadow_state = 1;
    return 1;
}

int psx_icache_shadow_replay_begin(void) {
    if (s_shadow_state != 1)
        return 0;
    memcpy(s_live_copy, g_psx_icache_tv, sizeof s_live_copy);
    memcpy(g_psx_icache_tv, s_entry_copy, sizeof s_entry_copy);
    s_shadow_state = 2;
    return 1;
}

void psx_icache_shadow_replay_end(void) {
    if (s_shadow_state != 2)
        return;
    memcpy(g_psx_icache_tv, s_live_copy, sizeof s_live_copy);
    s_shadow_state = 0;
}

// Restores the live tags only while replaying; from state 1 the saved entry tags are simply
// dropped.
void psx_icache_shadow_abort(void) {
    if (s_shadow_state == 2)
        memcpy(g_psx_icache_tv, s_live_copy, sizeof s_live_copy);
    s_shadow_state = 0;
}

int psx_icache_shadow_state(void) {
    return s_shadow_state;
}

} // extern "C"
