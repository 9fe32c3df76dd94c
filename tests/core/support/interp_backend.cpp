/*
 * Runs BIOS dispatches by interpreting guest code in RAM through dirty_ram_dispatch. Each dispatch
 * loops over interpreted runs until the PC becomes 0 or, for a call, reaches the return address,
 * and calls the optional between_runs hook between two runs. A declined run is counted, its PC is
 * kept for inspection and the dispatch ends. activate installs the backend record built from these
 * two dispatch functions.
 */
#include "tests/core/support/interp_backend.h"

#include "core/dirty_dispatch.h"

namespace interp_backend {

BiosImageHeader header = {};
void (*between_runs)(CPUState* cpu) = nullptr;
uint64_t declines = 0;
uint32_t last_declined_pc = 0;

namespace {

// One interpreted run; false when the dispatch was declined (pc is then 0).
bool run_once(CPUState* cpu, uint32_t ret) {
    const uint32_t pc = cpu->pc;
    if (dirty_ram_dispatch(cpu, pc, ret))
        return true;
    declines++;
    last_declined_pc = pc;
    // Clearing pc on a decline is what stops the loops in dispatch and dispatch_call.
    cpu->pc = 0;
    return false;
}

void dispatch(CPUState* cpu, uint32_t pc) {
    // The depth counter is raised for the whole dispatch, so code running inside sees that a
    // dispatch is in progress.
    g_psx_dispatch_depth++;
    cpu->pc = pc;
    while (cpu->pc != 0 && run_once(cpu, 0))
        if (between_runs && cpu->pc != 0)
            between_runs(cpu);
    g_psx_dispatch_depth--;
}

void dispatch_call(CPUState* cpu, uint32_t target, uint32_t return_address) {
    g_psx_dispatch_depth++;
    cpu->pc = target;
    while (cpu->pc != 0 && cpu->pc != return_address && run_once(cpu, return_address))
        if (between_runs && cpu->pc != 0 && cpu->pc != return_address)
            between_runs(cpu);
    // Reaching the return address counts as a normal return and leaves pc at 0, the same end state
    // as a finished top-level dispatch.
    if (cpu->pc == return_address)
        cpu->pc = 0;
    g_psx_dispatch_depth--;
}

} // namespace

BiosBackend backend = {&header, dispatch, dispatch_call, nullptr, 0};

void activate() {
    psx_bios_activate(&backend);
}

} // namespace interp_backend
