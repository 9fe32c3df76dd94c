// Load timing and the load-delay scoreboard.
//
// A load charges its whole region latency at once; `load_stall_cycles`
// remembers how much of it the following independent instructions may
// absorb: the retire step moves it into `load_countdown`, and each issue
// cycle first consumes that countdown before charging the clock. The two
// extra cycles when the previous instruction retired no load come from bit 5
// of `load_retired_reg` (32 = none).
#include "core/load_timing.h"

#include "core/bus.h"
#include "core/clock.h"
#include "core/lockstep.h"
#include "debug/debug_server.h"
#include "loader/data_shard.h"
#include "media/dma.h"

#include <stdlib.h>
#include <string.h>

namespace {

// Means "no register": retiring it leaves bit 5 set in load_retired_reg, so psx_cyc_retire_bonus
// yields (32 >> 4) & 2 = 2, while registers 0..31 yield 0.
constexpr uint32_t kNoRegister = 32;
// RAM wait 3 plus the load extra 2 gives the 5 stall cycles that psx_cyc_ram_load_timing
// hard-codes; change both together.
constexpr uint32_t kRamWait = 3;
constexpr uint32_t kLoadExtra = 2;

// -1 means the environment variable has not been read yet; each setting is read once and then
// cached.
int s_load_delay = -1;
int s_mmio_wait = -1;
int64_t s_poll_proof = -1;

bool mmio_wait_enabled() {
    if (s_mmio_wait < 0) {
        const char* v = getenv("PSX_MMIO_WAIT");
        s_mmio_wait = (v && v[0] == '0') ? 0 : 1;
    }
    return s_mmio_wait != 0;
}

uint32_t poll_proof_cycles() {
    if (s_poll_proof < 0) {
        const char* v = getenv("PSX_POLL_PROOF");
        // Unset, negative or non-numeric values all become 0, which turns the extra charge off.
        long n = v ? strtol(v, nullptr, 10) : 0;
        s_poll_proof = n > 0 ? n : 0;
    }
    return uint32_t(s_poll_proof);
}

// Extra wait of an I/O access by physical address and width. The first range costs 36 for a word
// and 16 otherwise; the second costs 6 per byte, so 24 for a word; the listed ranges cost 1; any
// other address costs 0.
uint32_t io_wait(uint32_t phys, uint32_t width) {
    if (phys >= 0x1F801C00u && phys <= 0x1F801FFFu)
        return width == 4 ? 36 : 16;
    if (phys >= 0x1F801800u && phys <= 0x1F80180Fu)
        return 6 * width;
    if ((phys >= 0x1F801000u && phys <= 0x1F801023u) || (phys >= 0x1F801040u && phys <= 0x1F80105Fu) ||
        (phys >= 0x1F801070u && phys <= 0x1F801077u) || (phys >= 0x1F801080u && phys <= 0x1F80113Fu) ||
        (phys >= 0x1F801810u && phys <= 0x1F801817u) || (phys >= 0x1F801820u && phys <= 0x1F801827u))
        return 1;
    return 0;
}

void charge_poll_proof() {
    uint32_t n = poll_proof_cycles();
    // A lockstep replay charges no cycles, so the extra charge is skipped while one runs.
    if (n == 0 || g_ls_replay_active)
        return;
    uint64_t after;
    // Adds straight to the counter only when that cannot overflow or pass g_psx_cycle_fast_limit.
    // Otherwise, or in conservative event stepping, it goes through psx_cyc_charge.
    if (!g_event_step_conservative && g_psx_cycle_fast_limit &&
        !__builtin_add_overflow(psx_cycle_count, uint64_t(n), &after) && after <= g_psx_cycle_fast_limit) {
        psx_cycle_count = after;
        return;
    }
    psx_cyc_charge(n);
}

void region_access(CPUState* cpu, uint32_t phys, uint32_t width, uint32_t extra, uint32_t dst) {
    // A load ends any absorption still running before it sets its own stall.
    psx_cyc_end_absorption(cpu);
    // This range has no latency: stall 0 and no charge, but the destination is still marked
    // pending.
    if (phys >= 0x1F800000u && phys <= 0x1F8003FFu) {
        cpu->load_stall_cycles = 0;
        cpu->load_pending_reg = uint8_t(dst);
        return;
    }
    bool ram = phys < 0x800000u;
    uint32_t wait = 0;
    if (ram)
        wait = kRamWait;
    else if (phys >= 0x1F801000u && phys <= 0x1F802FFFu && mmio_wait_enabled())
        wait = io_wait(phys, width);
    cpu->load_stall_cycles = extra + wait;
    // Example: an LW from RAM right after an instruction that retired no load sets stall 2+3 = 5
    // and charges 5+2 = 7.
    psx_cyc_charge_inline(extra + wait + psx_cyc_retire_bonus(cpu));
    cpu->load_pending_reg = uint8_t(dst);
    if (ram)
        charge_poll_proof();
}

// Issue cycle, source countdowns and retire step: the part every load shares.
inline void load_prologue(CPUState* cpu, uint32_t dst, uint32_t src_mask) {
    // Order matters: the issue cycle consumes the old countdown, the sources end other shadows,
    // then retire moves the older load's stall into its countdown before region_access sets the
    // new one.
    psx_cyc_issue(cpu);
    psx_cyc_clear_source_countdowns(cpu, src_mask);
    psx_cyc_retire(cpu, dst);
}

void load_with_timing(CPUState* cpu, uint32_t address, uint32_t width, uint32_t dst, uint32_t src_mask) {
    // With the load delay off, a load charges nothing here, not even its issue cycle.
    if (!psx_load_delay_enabled())
        return;
    load_prologue(cpu, dst, src_mask);
    region_access(cpu, address & 0x1FFFFFFFu, width, kLoadExtra, dst);
}

inline bool needs_bus(uint32_t address) {
    return !psx_cyc_load_reads_ram(address);
}

} // namespace

extern "C" {

// Direct RAM reads of byte loads and LWC2 skip the bus unless something
// watches or replays the access.
int psx_cyc_byte_read_needs_bus(uint32_t address) {
    // Any of bits 23..28 set puts the physical address at or above 0x800000. Addresses from
    // 0xC0000000 up, tracing, recording, watching and DMA execution all force the bus.
    return g_ls_mode != 0 || g_ls_replay_active || (address & 0x1F800000u) != 0 || address >= 0xC0000000u ||
           g_ds_recording || g_ram_read_watch_active || g_dma_exec_depth > 0;
}

uint32_t psx_cyc_poll_proof(void) {
    return poll_proof_cycles();
}

int psx_load_delay_enabled(void) {
    if (s_load_delay < 0) {
        const char* v = getenv("PSX_LOAD_DELAY");
        s_load_delay = (v && v[0] == '0') ? 0 : 1;
    }
    return s_load_delay;
}

void psx_cyc_issue(CPUState* cpu) {
    psx_cyc_issue_inline(cpu);
}

void psx_cyc_retire(CPUState* cpu, uint32_t load_dst) {
    psx_cyc_retire_inline(cpu, load_dst);
}

uint32_t psx_cyc_load_word_slow(CPUState* cpu, uint32_t address, uint32_t dst, uint32_t src_mask) {
    load_with_timing(cpu, address, 4, dst, src_mask);
    return psx_read_word(address);
}

uint32_t psx_cyc_load_half_slow(CPUState* cpu, uint32_t address, uint32_t dst, uint32_t src_mask) {
    load_with_timing(cpu, address, 2, dst, src_mask);
    return psx_read_half(address);
}

uint32_t psx_cyc_load_word(CPUState* cpu, uint32_t address, uint32_t dst, uint32_t src_mask) {
    if (needs_bus(address))
        return psx_cyc_load_word_slow(cpu, address, dst, src_mask);
    if (psx_load_delay_enabled())
        psx_cyc_ram_load_timing(cpu, dst, src_mask);
    uint32_t value;
    // The mask aligns down and folds the 8 MiB region into 2 MiB, so 0x80600012 reads offset 0x10.
    memcpy(&value, g_psx_ram + (address & 0x1FFFFCu), 4);
    return value;
}

uint32_t psx_cyc_load_half(CPUState* cpu, uint32_t address, uint32_t dst, uint32_t src_mask) {
    if (needs_bus(address))
        return psx_cyc_load_half_slow(cpu, address, dst, src_mask);
    if (psx_load_delay_enabled())
        psx_cyc_ram_load_timing(cpu, dst, src_mask);
    uint16_t value;
    memcpy(&value, g_psx_ram + (address & 0x1FFFFEu), 2);
    return value;
}

uint32_t psx_cyc_load_byte(CPUState* cpu, uint32_t address, uint32_t dst, uint32_t src_mask) {
    load_with_timing(cpu, address, 1, dst, src_mask);
    if (psx_cyc_byte_read_needs_bus(address))
        return psx_read_byte(address);
    return g_psx_ram[address & 0x1FFFFFu];
}

uint32_t psx_cyc_lwc2_read(CPUState* cpu, uint32_t address) {
    // LWC2 charges region latency with extra 1 and no destination, and skips the issue and retire
    // steps.
    if (psx_load_delay_enabled())
        region_access(cpu, address & 0x1FFFFFFFu, 4, 1, kNoRegister);
    uint32_t offset = address & 0x1FFFFFu;
    // Offsets past 0x1FFFFC would read beyond RAM with a 4-byte copy, so they go through the bus.
    if (psx_cyc_byte_read_needs_bus(address) || offset > 0x1FFFFCu)
        return psx_read_word(address);
    uint32_t value;
    memcpy(&value, g_psx_ram + offset, 4);
    return value;
}

uint32_t psx_cyc_load_word_timing_only(CPUState* cpu, uint32_t address, uint32_t dst, uint32_t src_mask) {
    load_with_timing(cpu, address, 4, dst, src_mask);
    return 0;
}

} // extern "C"
