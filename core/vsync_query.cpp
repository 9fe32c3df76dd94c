// Native vsync-query routine and event horizons.
//
// The game's vsync-query routine, in query mode, reads the vertical-blank
// counter and a cached root-counter value; translated, each call costs a few
// dozen guest instructions, and the loading loop calls it millions of times.
// Here the routine's query path is replayed step by step: every instruction
// gets the issue and retire steps of the load-timing model, loads go through
// the timed load routines, each 16-byte line is fetched through the
// instruction-cache model and interrupts are checked where the routine's
// branches land, so the registers, stack and clock end exactly as the
// interpreted routine leaves them. The two I/O ports the routine polls are
// timed but not read: their values are overwritten before the routine
// returns, and reading them would synchronise devices for nothing.
//
// Whatever the layout checks cannot vouch for (another routine at the entry
// address, moved data) makes the call decline, and translated code runs the
// routine itself.
//
// An interrupt handler entered at a check point may leave by longjmp: these
// frames hold only trivially destructible locals.
#include "core/vsync_query.h"

#include "core/bus.h"
#include "core/clock.h"
#include "core/cycles.h"
#include "core/icache.h"
#include "core/interrupts.h"
#include "core/load_timing.h"
#include "core/precise.h"
#include "media/cdrom.h"
#include "snapshot/savestate.h"

#include <stdio.h>

namespace {

// The routine's data sits at fixed offsets from this base (a LUI of 0x8009).
constexpr uint32_t kDataBase = 0x80090000u;
constexpr uint32_t kGpuStatusPort = 0x1F801814u;
constexpr uint32_t kTimer1CountPort = 0x1F801110u;
constexpr uint32_t kQueryMode = 0xFFFFFFFFu;
// Horizons closer than this are not worth a jump; farther ones would skip
// more than two frames of guest time.
constexpr uint32_t kHorizonMin = 65;
constexpr uint32_t kHorizonMax = 1200000;
constexpr uint32_t kNoRegister = 32;

enum Reg : uint32_t { R0 = 0, V0 = 2, V1 = 3, A0 = 4, S0 = 16, S1 = 17, SP = 29, RA = 31 };

struct Sites {
    uint32_t address[PSX_VSYNC_QUERY_MAX_SITES];
    uint32_t count;
    uint64_t hits;
    uint64_t cycles;
};

uint32_t s_cfg_func;
uint32_t s_cfg_counter;
uint32_t s_cfg_gpustat_ptr;
uint32_t s_cfg_timer1_ptr;
uint32_t s_cfg_timer1_cache;

int32_t s_enabled = 1;
int32_t s_horizon_enabled = 1;
int32_t s_extra_horizon_enabled = 1;
int32_t s_horizon_any = 0;

Sites s_horizon_sites;
Sites s_extra_horizon_sites;

uint64_t s_calls;
uint64_t s_handled;
uint64_t s_fallback_mode;
uint64_t s_fallback_diagnostic;
uint64_t s_fallback_layout;

bool listed(const Sites& sites, uint32_t address) {
    for (uint32_t i = 0; i < sites.count; i++)
        if (sites.address[i] == address)
            return true;
    return false;
}

void add_site(Sites& sites, uint32_t address) {
    if (address == 0 || listed(sites, address) || sites.count >= PSX_VSYNC_QUERY_MAX_SITES)
        return;
    sites.address[sites.count++] = address;
}

constexpr uint32_t bit(uint32_t reg) {
    return 1u << reg;
}

// Issue and retire steps of an instruction that is not a load, clearing the
// scoreboard entries of the registers it names (as the interpreter does, r0
// with them); a jump names none. Inline, so that the masks are constants.
__attribute__((always_inline)) inline void step(CPUState* cpu, uint32_t registers) {
    psx_cyc_issue_inline(cpu);
    if (registers) {
        registers |= bit(R0);
        while (registers) {
            cpu->load_countdown[__builtin_ctz(registers)] = 0;
            registers &= registers - 1;
        }
    }
    psx_cyc_retire_inline(cpu, kNoRegister);
}

// The line fetch; a cached word needs no call (a disabled cache never matches).
inline void fetch_line(CPUState* cpu, uint32_t line_pc) {
    if (g_psx_icache_tv[(line_pc >> 2) & 0x3FFu] != line_pc)
        psx_icache_fetch(cpu, line_pc);
}

uint32_t load(CPUState* cpu, uint32_t address, uint32_t dst, uint32_t src) {
    return psx_cyc_load_word(cpu, address, dst, bit(src));
}

// SW rt, offset(sp) at `store_pc`.
void store_on_stack(CPUState* cpu, uint32_t store_pc, uint32_t rt, uint32_t offset) {
    step(cpu, bit(SP) | bit(rt));
    g_debug_last_store_pc = store_pc;
    cpu->write_word(cpu->gpr[SP] + offset, cpu->gpr[rt]);
}

// The check with nothing to do (the usual case) stays inline, as it does in
// the interpreter's pumps.
void check_point(CPUState* cpu, uint32_t resume_pc) {
    cpu->pc = resume_pc;
    if (!savestate_pending() && psx_check_interrupts_quiet(cpu))
        return;
    psx_check_interrupts_at(cpu, resume_pc);
}

// During a CD-ROM read, a call from a registered site jumps the clock to the
// next device event, as the guest's busy-wait would have reached it.
void event_horizon(CPUState* cpu) {
    if (!s_horizon_enabled)
        return;
    const uint32_t site = cpu->gpr[RA];
    const bool main_site = listed(s_horizon_sites, site);
    const bool extra_site = !main_site && listed(s_extra_horizon_sites, site);
    if (!s_horizon_any && !main_site && !(extra_site && s_extra_horizon_enabled))
        return;
    if (!cdrom_load_in_progress())
        return;
    uint32_t gap = cycles_to_next_event();
    if (gap < kHorizonMin) {
        // Something close but uninteresting (a counter tick): aim at the
        // drive's own next interrupt instead.
        const uint32_t drive = cdrom_cycles_to_irq(0xFFFFFFFFu);
        if (drive >= kHorizonMin && drive != 0xFFFFFFFFu)
            gap = drive;
    }
    if (gap < kHorizonMin || gap > kHorizonMax)
        return;
    psx_advance_cycles(gap);
    Sites& counted = extra_site ? s_extra_horizon_sites : s_horizon_sites;
    counted.hits++;
    counted.cycles += gap;
}

// The routine's query path, instruction by instruction from the entry `pc`.
void run_query_path(CPUState* cpu, uint32_t pc, uint32_t counter, uint32_t gpustat_ptr, uint32_t timer1_ptr,
                    uint32_t timer1_cache) {
    uint32_t* r = cpu->gpr;

    fetch_line(cpu, pc);
    step(cpu, bit(V0)); // lui v0, 0x8009
    r[V0] = kDataBase;
    r[V0] = load(cpu, gpustat_ptr, V0, V0); // lw v0, gpustat_ptr
    step(cpu, bit(V1));                     // lui v1, 0x8009
    r[V1] = kDataBase;
    r[V1] = load(cpu, timer1_ptr, V1, V1); // lw v1, timer1_ptr

    fetch_line(cpu, pc + 16);
    step(cpu, bit(SP)); // addiu sp, sp, -32
    r[SP] -= 32;
    store_on_stack(cpu, pc + 20, RA, 24);
    store_on_stack(cpu, pc + 24, S1, 20);
    store_on_stack(cpu, pc + 28, S0, 16);

    fetch_line(cpu, pc + 32);
    psx_cyc_load_word_timing_only(cpu, kGpuStatusPort, S0, bit(V0)); // lw s0, 0(v0)
    r[S0] = 0;
    psx_cyc_load_word_timing_only(cpu, kTimer1CountPort, V0, bit(V1)); // lw v0, 0(v1)
    r[V0] = 0;
    step(cpu, bit(V1)); // lui v1, 0x8009
    r[V1] = kDataBase;
    r[V1] = load(cpu, timer1_cache, V1, V1); // lw v1, timer1_cache

    fetch_line(cpu, pc + 48);
    step(cpu, bit(R0));           // nop
    step(cpu, bit(V0) | bit(V1)); // subu v0, v0, v1
    r[V0] -= r[V1];
    step(cpu, bit(A0));           // the branch on a0, taken in query mode
    step(cpu, bit(V0) | bit(S1)); // andi s1, v0, 0xFFFF
    r[S1] = r[V0] & 0xFFFFu;

    check_point(cpu, pc + 64);
    fetch_line(cpu, pc + 64);
    step(cpu, bit(V0)); // lui v0, 0x8009
    r[V0] = kDataBase;
    r[V0] = load(cpu, counter, V0, V0); // lw v0, counter
    step(cpu, 0);                       // j epilogue
    step(cpu, bit(R0));                 // nop

    check_point(cpu, pc + 304);
    fetch_line(cpu, pc + 304);
    r[RA] = load(cpu, r[SP] + 24, RA, SP);
    r[S1] = load(cpu, r[SP] + 20, S1, SP);
    r[S0] = load(cpu, r[SP] + 16, S0, SP);
    step(cpu, bit(SP)); // addiu sp, sp, 32
    r[SP] += 32;

    fetch_line(cpu, pc + 320);
    step(cpu, bit(RA)); // jr ra
    step(cpu, bit(R0)); // nop

    check_point(cpu, r[RA]);
    cpu->pc = r[RA];
}

} // namespace

extern "C" {

void psx_vsync_query_hle_configure(uint32_t func, uint32_t counter, uint32_t gpustat_ptr, uint32_t timer1_ptr,
                                   uint32_t timer1_cache) {
    s_cfg_func = func;
    s_cfg_counter = counter;
    s_cfg_gpustat_ptr = gpustat_ptr;
    s_cfg_timer1_ptr = timer1_ptr;
    s_cfg_timer1_cache = timer1_cache;
}

int psx_vsync_query_hle_try(CPUState* cpu, uint32_t pc) {
    if (s_cfg_func == 0 || pc != s_cfg_func)
        return 0;
    return psx_vsync_query_hle_enter(cpu, pc, s_cfg_counter, s_cfg_gpustat_ptr, s_cfg_timer1_ptr, s_cfg_timer1_cache);
}

int psx_vsync_query_hle_enter(CPUState* cpu, uint32_t pc, uint32_t counter, uint32_t gpustat_ptr, uint32_t timer1_ptr,
                              uint32_t timer1_cache) {
    s_calls++;
    if (!s_enabled || cpu->gpr[A0] != kQueryMode) {
        s_fallback_mode++;
        return 0;
    }
    // A slice must stop at exact instructions, which only the routine itself has.
    if (g_precise_mode) {
        s_fallback_diagnostic++;
        return 0;
    }
    if (cpu->read_word(gpustat_ptr) != kGpuStatusPort || cpu->read_word(timer1_ptr) != kTimer1CountPort) {
        s_fallback_layout++;
        return 0;
    }
    s_handled++;
    event_horizon(cpu);
    run_query_path(cpu, pc, counter, gpustat_ptr, timer1_ptr, timer1_cache);
    return 1;
}

void psx_vsync_query_hle_set_enabled(int flag) {
    s_enabled = flag != 0;
}
void psx_vsync_query_hle_set_horizon_enabled(int flag) {
    s_horizon_enabled = flag != 0;
}
void psx_vsync_query_hle_set_extra_horizon_enabled(int flag) {
    s_extra_horizon_enabled = flag != 0;
}
int psx_vsync_query_hle_set_horizon_any(int flag) {
    s_horizon_any = flag != 0;
    return s_horizon_any;
}

void psx_vsync_query_hle_add_event_horizon_site(uint32_t return_address) {
    add_site(s_horizon_sites, return_address);
}
void psx_vsync_query_hle_add_extra_event_horizon_site(uint32_t return_address) {
    add_site(s_extra_horizon_sites, return_address);
}

int psx_vsync_query_hle_stats_json(char* buf, int size) {
    if (!buf || size < 0)
        size = 0;
    typedef unsigned long long ull;
    return snprintf(size ? buf : nullptr, size_t(size),
                    "\"enabled\":%d,\"horizon_enabled\":%d,\"extra_horizon_enabled\":%d,\"horizon_any\":%d,"
                    "\"calls\":%llu,\"handled\":%llu,\"fallback_mode\":%llu,\"fallback_diagnostic\":%llu,"
                    "\"fallback_layout\":%llu,\"horizon_sites\":%u,\"horizon_hits\":%llu,\"horizon_cycles\":%llu,"
                    "\"extra_horizon_sites\":%u,\"extra_horizon_hits\":%llu,\"extra_horizon_cycles\":%llu",
                    int(s_enabled), int(s_horizon_enabled), int(s_extra_horizon_enabled), int(s_horizon_any),
                    ull(s_calls), ull(s_handled), ull(s_fallback_mode), ull(s_fallback_diagnostic),
                    ull(s_fallback_layout), s_horizon_sites.count, ull(s_horizon_sites.hits),
                    ull(s_horizon_sites.cycles), s_extra_horizon_sites.count, ull(s_extra_horizon_sites.hits),
                    ull(s_extra_horizon_sites.cycles));
}

void psx_vsync_query_hle_horizon_totals(uint64_t* hits_out, uint64_t* cycles_out) {
    if (hits_out)
        *hits_out = s_horizon_sites.hits + s_extra_horizon_sites.hits;
    if (cycles_out)
        *cycles_out = s_horizon_sites.cycles + s_extra_horizon_sites.cycles;
}

} // extern "C"
