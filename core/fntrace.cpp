// The function-dispatch hook and game-start detection. The hook runs on
// every function dispatch of translated code, so everything beyond the
// dispatch-tail append costs a test unless its condition holds.
#include "core/fntrace.h"

#include "core/bus.h"
#include "core/clock.h"
#include "core/dirty_dispatch.h"
#include "core/dirty_ram.h"
#include "core/dispatch.h"
#include "core/table_map.h"
#include "core/traps.h"
#include "debug/debug_hooks.h"
#include "host/present.h"
#include "media/cdrom.h"
#include "mods/mod_runtime.h"
#include "snapshot/savestate.h"
#include "translate/text_xlate.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Entry address cut to its low 29 bits; 0 turns game-start detection off.
uint32_t s_game_entry_phys;
bool s_game_started;
// SP seen at the previous dispatch; it is 0 before the first one, so the first dispatch only seeds
// it and logs nothing.
uint32_t s_spdom_prev_sp;
// Last seen value of g_psx_bail_flattened; the bail ledger gets one record for each dispatch on
// which that counter has changed.
uint64_t s_last_bail_flattened;
// -1 until PSX_FNTRACE_ALL has been read; then 0 or 1 for the rest of the run.
int s_env_record_all = -1;
bool s_arm_record_all;
// Armed PCs in arming order, with no duplicates.
uint32_t s_armed[32];
uint32_t s_armed_count;

uint32_t parity_rw_cb(CPUState* cpu, uint32_t address) {
    return cpu->read_word(address);
}

// Reads the word at guest address 0x108 as a pointer and returns the word it points to; a null
// pointer gives 0.
uint32_t current_guest_tcb() {
    const uint32_t pcb = psx_read_word(0x108);
    return pcb ? psx_read_word(pcb) : 0;
}

bool is_arm_separator(char c) {
    return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ',' || c == ';';
}

} // namespace

extern "C" {

FntraceDispTail g_disp_tail[FNTRACE_DISP_TAIL_SIZE];
uint64_t g_disp_tail_seq;
FntraceSpdom g_spdom_ring[FNTRACE_SPDOM_SIZE];
uint64_t g_spdom_seq;
FntraceEntry* g_fntrace_ring;
uint64_t g_fntrace_seq;

// Masking to 29 bits makes the segment mirrors of one address equal: an entry of 0x80010000 is
// stored as 0x00010000 and is matched by a dispatch at 0x80010000 or at 0xA0010000. Setting the
// range also re-arms detection.
void fntrace_set_game_range(uint32_t entry) {
    s_game_entry_phys = entry & 0x1FFFFFFF;
    s_game_started = false;
}

bool fntrace_is_game_started(void) {
    return s_game_started;
}

// Later calls do nothing, so the baseline clear, the scratch clear, the CD-ROM notice and the
// boot-state capture run at most once until detection is re-armed.
void fntrace_mark_game_started(CPUState* cpu) {
    if (s_game_started)
        return;
    s_game_started = true;
    dirty_ram_clear_image_baseline();
    memory_clear_low_boot_scratch();
    cdrom_notify_game_started();
    boot_state_trigger_capture(cpu);
}

void fntrace_maybe_mark_game_started(CPUState* cpu, uint32_t pc) {
    if (s_game_entry_phys == 0 || s_game_started)
        return;
    // The three text questions answer false here, so only a dispatch of the entry itself starts
    // the game.
    if ((pc & 0x1FFFFFFF) == s_game_entry_phys ||
        (dirty_ram_text_image_registered() && psx_game_address_in_text(pc) && psx_game_text_native_ok(pc)))
        fntrace_mark_game_started(cpu);
}

bool psx_game_address_in_text(uint32_t) {
    return false;
}
bool psx_game_text_native_ok(uint32_t) {
    return false;
}
bool psx_game_text_native_ok_full(void) {
    return false;
}

uint64_t parity_host_cycle(void) {
    return psx_get_cycle_count();
}

uint32_t parity_host_frame(void) {
    return uint32_t(s_frame_count);
}

void fntrace_record(CPUState* cpu, uint32_t pc) {
    mod_runtime_on_dispatch(pc);

    const uint32_t ra = cpu->gpr[31], sp = cpu->gpr[29];
    const uint64_t cycle = psx_get_cycle_count();
    // The sequences never wrap back to zero. Masking with size minus one picks the slot, which
    // works because every ring size is a power of two.
    FntraceDispTail& tail = g_disp_tail[g_disp_tail_seq++ & (FNTRACE_DISP_TAIL_SIZE - 1)];
    tail = {cycle, pc, ra, sp};

    // The XOR is at least 0x10000 when SP differs in bit 16 or above. Going from 0x801FFF00 to
    // 0x801FFE00 gives 0x100 and logs nothing. Going from 0x801FFF00 to 0x8000F000 gives 0x1F0F00
    // and logs a record.
    if ((sp ^ s_spdom_prev_sp) >= 0x10000) {
        if (s_spdom_prev_sp != 0) {
            const uint64_t seq = g_spdom_seq++;
            g_spdom_ring[seq & (FNTRACE_SPDOM_SIZE - 1)] = {
                seq, cycle, s_spdom_prev_sp, sp, pc, ra, current_guest_tcb(), uint32_t(s_frame_count)};
        }
        s_spdom_prev_sp = sp;
    }

    text_xlate_on_dispatch(cpu, pc);

    if (parity_trace_is_armed())
        parity_trace_record(0, pc, ra, sp, pc, parity_rw_cb, cpu);

    if (g_psx_bail_flattened != s_last_bail_flattened) {
        s_last_bail_flattened = g_psx_bail_flattened;
        psx_bail_record(g_debug_current_func_addr, sp, pc, ra);
    }

    if (!s_game_started && s_game_entry_phys != 0)
        fntrace_maybe_mark_game_started(cpu, pc);

    // A dispatch into the first 64 bytes of a segment is never normal game
    // code: freeze the instruction log so that it shows what led there.
    const bool was_frozen = g_insn_log_frozen != 0;
    if ((pc & 0x1FFFFFC0u) == 0)
        g_insn_log_frozen = 1;
    if (s_env_record_all < 0) {
        const char* v = getenv("PSX_FNTRACE_ALL");
        s_env_record_all = v && v[0] && v[0] != '0' ? 1 : 0;
    }
    bool record = s_env_record_all || s_arm_record_all;
    for (uint32_t i = 0; !record && i < s_armed_count; i++)
        record = s_armed[i] == pc;
    // was_frozen was taken before the freeze check, so the dispatch that freezes the log is still
    // recorded and only the ones after it are dropped.
    if (!record || was_frozen)
        return;
    // The 4 Mi-entry ring is mapped, zeroed, on the first recorded dispatch. If that fails,
    // nothing is recorded and the mapping is tried again on the next one.
    if (!g_fntrace_ring) {
        g_fntrace_ring = static_cast<FntraceEntry*>(table_map_zeroed(size_t(FNTRACE_RING_SIZE) * sizeof(FntraceEntry)));
        if (!g_fntrace_ring)
            return;
    }
    g_fntrace_ring[g_fntrace_seq++ & (FNTRACE_RING_SIZE - 1)] = {
        uint32_t(s_frame_count), pc, ra, cpu->gpr[4], cpu->gpr[5], cpu->gpr[6], cpu->gpr[7], cpu->gpr[19], sp};
}

// Arming a PC already in the list does nothing, and a 33rd target is dropped silently. A value of
// 0 also turns off record-all, while 0xFFFFFFFF leaves the armed list as it is.
void fntrace_arm(uint32_t value) {
    if (value == 0xFFFFFFFFu) {
        s_arm_record_all = true;
        return;
    }
    if (value == 0) {
        s_arm_record_all = false;
        s_armed_count = 0;
        return;
    }
    for (uint32_t i = 0; i < s_armed_count; i++)
        if (s_armed[i] == value)
            return;
    if (s_armed_count < 32)
        s_armed[s_armed_count++] = value;
}

void fntrace_arm_clear(void) {
    fntrace_arm(0);
}

uint32_t fntrace_arm_count(void) {
    return s_armed_count;
}

uint32_t fntrace_arm_get(uint32_t index) {
    return index < s_armed_count ? s_armed[index] : 0;
}

bool fntrace_arm_record_all(void) {
    return s_arm_record_all;
}

// Parses left to right: "0x80010000, ALL;20" arms 0x80010000, then record-all, then 20. strtoul
// with base 0 reads "0x" as hex and a leading 0 as octal. A token that is not a number is skipped
// up to the next separator. A token of 0 clears everything armed so far.
void fntrace_arm_from_env(const char* variable) {
    const char* v = variable ? getenv(variable) : nullptr;
    if (!v || !v[0])
        return;
    const char* p = v;
    while (*p) {
        while (*p && is_arm_separator(*p))
            p++;
        if (!*p)
            break;
        // Each character is read only after the one before it matched, so the test never reads
        // past the terminator.
        if (tolower((unsigned char)p[0]) == 'a' && tolower((unsigned char)p[1]) == 'l' &&
            tolower((unsigned char)p[2]) == 'l' && (p[3] == 0 || is_arm_separator(p[3]))) {
            fntrace_arm(0xFFFFFFFFu);
            p += 3;
            continue;
        }
        char* end = nullptr;
        const unsigned long value = strtoul(p, &end, 0);
        if (end != p) {
            fntrace_arm(uint32_t(value));
            p = end;
        }
        while (*p && !is_arm_separator(*p))
            p++;
    }
}

// Only the sequence is reset; old entries stay in the ring until they are overwritten.
void fntrace_clear(void) {
    g_fntrace_seq = 0;
}

} // extern "C"
