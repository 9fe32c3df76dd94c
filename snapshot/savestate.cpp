// Savestate requests and admission. A request only stages a slot; the work
// happens in savestate_poll, which the scheduler calls right before it
// dispatches a guest thread and the interrupt check calls at its poll
// points. The translated game runs as native code, so a save is taken only
// where the guest can later be restarted: at a dispatchable PC with a stack
// in RAM (or the scratchpad at the scheduler boundary). Elsewhere the save
// unwinds to the scheduler boundary or waits, for 2 s at most. A load checks
// the image's CPU context first, applies the image and restarts the guest
// through the scheduler; a load that is refused at any point leaves the
// machine as it was.
//
// savestate_poll may leave by longjmp (psx_scheduler_snapshot_at,
// psx_scheduler_resume_at): nothing with a destructor may be alive there.
#include "snapshot/savestate_internal.h"

#include "core/bios.h"
#include "core/clock.h"
#include "core/interrupts.h"
#include "core/scheduler.h"
#include "loader/overlay_loader.h"
#include "media/cdrom.h"
#include "snapshot/boot_state.h"
#include "snapshot/netplay.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

extern "C" {
// Host shell.
void psx_frontend_on_savestate_loaded(void);
// Host callback told of every save or load outcome: is_load is 1 for loads and ok is 1 on success.
void psx_frontend_on_savestate_notify(int is_load, int slot, int ok);
int psx_netplay_is_host(void);
// Read by judge: any nonzero depth rules out unwinding.
int overlay_loader_call_unit_depth(void);
}

namespace {

// How long a deferred save may keep waiting, counted from its first deferral, before it is
// refused.
constexpr double kSaveDeferLimitMs = 2000.0;

// Staged slot, or -1 when nothing is staged; a blob load is staged as slot 0.
int s_save_pending = -1;
int s_load_pending = -1;
// The slot whose deferral is being timed, and the time it started. A new slot restarts the clock;
// a repeated deferral of the same slot does not.
int s_save_defer_slot = -1;
double s_save_defer_t0;
// Owned copy of an image passed through the blob protocol; while set, the staged load reads it
// instead of the slot file.
uint8_t* s_load_blob;
size_t s_load_blob_len;
// Sticky outcome flags that the host reads and clears through the savestate_take_* calls.
bool s_save_failed;
bool s_load_failed;
bool s_load_completed;
// Resume pc of the last successful save; 0 after any failure.
uint32_t s_last_save_pc;

// A pc the guest can be restarted at: nonzero, word aligned, not one of three excluded addresses,
// and dispatchable.
bool resumable(uint32_t pc) {
    return pc != 0 && (pc & 3) == 0 && pc != 0x80000000u && pc != 0x80000080u && pc != 0xBFC00180u &&
           psx_is_dispatchable(pc);
}
// True when none of the 0x1F800000 bits are set. For example, 0x80010000 passes, while 0x1F800100
// and 0xBFC00000 do not.
bool ram_pc(uint32_t pc) {
    return (pc & 0x1F800000u) == 0;
}
// Stack pointer that is nonzero, word aligned and clear of the 0x1F800000 bits.
bool strict_stack(uint32_t sp) {
    return sp != 0 && (sp & 0x1F800003u) == 0;
}
// Also admits a word-aligned stack inside the 1 KB window whose masked address is exactly
// 0x1F800000, for example 0x1F8003F0.
bool loose_stack(uint32_t sp) {
    return sp != 0 && (sp & 3) == 0 && ((sp & 0x1F800000u) == 0 || (sp & 0x1FFFFC00u) == 0x1F800000u);
}
// The load-side test: a loaded image is accepted only at such a pc and stack.
bool serialisable(uint32_t pc, uint32_t sp) {
    return resumable(pc) && ram_pc(pc) && loose_stack(sp);
}

// The generation rises on every finish, so the host can tell a new outcome from the last one even
// when last_ok is unchanged.
void finish(bool load, bool ok) {
    g_savestate_status.generation++;
    g_savestate_status.pending = 0;
    g_savestate_status.last_ok = ok ? 1 : 0;
    (void)load;
}

// Marks a request pending in the shared status; finish clears it.
void stage(bool load, int slot) {
    g_savestate_status.pending = 1;
    g_savestate_status.last_load = load ? 1 : 0;
    g_savestate_status.last_slot = slot;
}

void release_blob() {
    free(s_load_blob);
    s_load_blob = nullptr;
    s_load_blob_len = 0;
}

// The plain save and load requests go through this test; the _protocol entry points skip it.
bool netplay_refuses() {
    if (!psx_netplay_active())
        return false;
    fprintf(stderr, psx_netplay_is_host() ? "savestate: during netplay use host Shift+F / F (synced path)\n"
                                          : "savestate: netplay guest cannot save/load (host-only)\n");
    return true;
}

// The admission record of a staged save.
SaveAdmission judge(const CPUState* cpu, uint32_t hint) {
    // The same ordered candidates as the rewind uses; the first resumable one wins, or 0 when none
    // qualifies.
    const uint32_t candidates[] = {
        psx_irq_resume_context_snapshot_site() ? psx_irq_resume_context_snapshot_pc() : 0u,
        hint,
        cpu ? cpu->pc : 0u,
        psx_compiled_irq_resume_pc(),
        psx_last_irq_check_pc(),
        psx_netplay_rb_sticky_bb_pc(),
        cpu ? cpu->gpr[31] : 0u,
    };
    uint32_t resolved = 0;
    for (uint32_t pc : candidates)
        if (resumable(pc)) {
            resolved = pc;
            break;
        }
    SaveAdmission r = {};
    r.hle_scheduler = psx_hle_scheduler_enabled() ? 1 : 0;
    r.at_boundary = psx_scheduler_snapshot_boundary_active() ? 1 : 0;
    r.hint_pc = hint;
    r.resolved_pc = resolved;
    r.cpu_pc = cpu ? cpu->pc : 0;
    r.resume_pc_dispatchable = resumable(resolved) ? 1 : 0;
    r.pump_site_safe = psx_irq_resume_context_snapshot_safe_at(resolved) ? 1 : 0;
    const uint32_t sp = cpu ? cpu->gpr[29] : 0;
    const bool pc_ok = ram_pc(resolved) && resumable(resolved);
    // Inside a scheduler run the save is never written in place. It needs a strict stack and a RAM
    // pc. It may unwind only when the scheduler can take a disk snapshot, the dispatch depth is
    // exactly 1 and no overlay call unit is active.
    if (r.hle_scheduler && !r.at_boundary) {
        r.guest_context_safe = cpu && strict_stack(sp) && pc_ok;
        r.can_unwind = r.guest_context_safe && psx_scheduler_disk_snapshot_ready() && g_psx_dispatch_depth == 1 &&
                       overlay_loader_call_unit_depth() == 0;
    } else {
        // At the boundary, or without the HLE scheduler, no unwind is offered and the context is
        // judged directly; the loose stack test is allowed only at the boundary.
        r.can_unwind = 0;
        r.guest_context_safe = cpu && pc_ok && (r.at_boundary ? loose_stack(sp) : strict_stack(sp));
    }
    return r;
}

void save_refused_by_timeout(const SaveAdmission& r, int slot, const char* reason, bool waiting_boundary) {
    // Gives up the save for good: clears the staged slot and the deferral, records the failure and
    // tells the host.
    s_save_pending = -1;
    s_save_defer_slot = -1;
    s_last_save_pc = 0;
    s_save_failed = true;
    savestate_set_status_detail("save rejected: no serializable scheduler boundary within 2s");
    finish(false, false);
    fprintf(stderr, "savestate: SAVE FAILED slot %d — %s [%s] (hint=0x%08X resolved=0x%08X safe=%d site=%d)\n", slot,
            waiting_boundary ? "no scheduler snapshot boundary" : "no safe resume PC", reason, r.hint_pc,
            r.resolved_pc, int(r.pump_site_safe), int(psx_irq_resume_context_snapshot_site()));
    savestate_diag("save_reject", slot, "reason=bounded_timeout last=%s hint=0x%08X resolved=0x%08X", reason,
                   r.hint_pc, r.resolved_pc);
    psx_frontend_on_savestate_notify(0, slot, 0);
}

// False when the save was deferred (a staged load must wait too).
bool save_step(CPUState* cpu, uint32_t hint) {
    // One attempt at the staged save. UNWIND jumps toward the scheduler boundary through
    // psx_scheduler_snapshot_at; if that call comes back, the attempt counts as deferred. DEFER
    // keeps waiting up to kSaveDeferLimitMs. NOW writes the slot file.
    const int slot = s_save_pending;
    const SaveAdmission r = judge(cpu, hint);
    int decision = savestate_admission_decide(&r);
    const char* reason = savestate_admission_reason(&r);
    const uint32_t sp = cpu ? cpu->gpr[29] : 0, ra = cpu ? cpu->gpr[31] : 0;

    if (decision == SAVESTATE_ADMIT_UNWIND) {
        fprintf(stderr, "savestate: admitting slot %d at scheduler boundary (hint=0x%08X resolved=0x%08X)\n", slot,
                hint, r.resolved_pc);
        savestate_diag("save_admission", slot,
                       "outcome=unwind_to_flat_scheduler hint=0x%08X resolved=0x%08X sp=0x%08X ra=0x%08X", hint,
                       r.resolved_pc, sp, ra);
        psx_scheduler_snapshot_at(r.resolved_pc); // returns only outside a scheduler run
        decision = SAVESTATE_ADMIT_DEFER;
    }
    if (decision == SAVESTATE_ADMIT_DEFER) {
        const bool waiting_boundary = r.hle_scheduler && !r.at_boundary;
        // Only the first deferral of a slot starts the clock and logs; later polls only check the
        // elapsed time. Example: deferred first at 5000 ms, polls before 7000 return false, and
        // the first poll at or after 7000 refuses the save.
        if (s_save_defer_slot != slot) {
            s_save_defer_slot = slot;
            s_save_defer_t0 = boot_state_mono_ms();
            fprintf(stderr, "savestate: deferring slot %d — %s [%s] (hint=0x%08X resolved=0x%08X safe=%d site=%d)\n",
                    slot, waiting_boundary ? "waiting for scheduler snapshot boundary" : "no safe resume PC", reason,
                    hint, r.resolved_pc, int(r.pump_site_safe), int(psx_irq_resume_context_snapshot_site()));
            savestate_diag("save_defer", slot, "reason=%s hint=0x%08X resolved=0x%08X sp=0x%08X ra=0x%08X", reason,
                           hint, r.resolved_pc, sp, ra);
        }
        if (boot_state_mono_ms() - s_save_defer_t0 < kSaveDeferLimitMs)
            return false;
        save_refused_by_timeout(r, slot, reason, waiting_boundary);
        return true;
    }

    // Admitted: the request is consumed before writing, so a failure below is reported rather than
    // retried.
    s_save_pending = -1;
    s_save_defer_slot = -1;
    // A hint of 0 reaches this point only when the resolved pc matches the CPU's own pc, as
    // savestate_admission_decide requires.
    if (hint == 0 && r.resolved_pc)
        fprintf(stderr, "savestate: slot %d resume_pc was 0 — using fallback pc=0x%08X\n", slot, r.resolved_pc);
    char path[600];
    if (!savestate_slot_path(uint32_t(slot), path, sizeof path)) {
        s_last_save_pc = 0;
        s_save_failed = true;
        finish(false, false);
        psx_frontend_on_savestate_notify(0, slot, 0);
        return true;
    }
    // The image is made from a copy, so the live CPU's pc is left untouched.
    CPUState copy = *cpu;
    copy.pc = r.resolved_pc;
    const bool ok = boot_state_save(&copy, savestate_configured_bios(), savestate_configured_entry(), path) != 0;
    if (ok) {
        s_last_save_pc = r.resolved_pc;
        s_save_failed = false;
        savestate_set_status_detail("saved slot %d", slot + 1);
        savestate_capture_thumb(uint32_t(slot));
    } else {
        s_last_save_pc = 0;
        s_save_failed = true;
        savestate_set_status_detail("save rejected: file write failed");
    }
    finish(false, ok);
    fprintf(stderr, "savestate: %s slot %d @ pc=0x%08X -> %s\n", ok ? "SAVED" : "SAVE FAILED", slot, r.resolved_pc,
            path);
    // The file size is read back only for the diagnostic line; it is 0 when the save or the stat
    // failed.
    struct stat st;
    const long long bytes = ok && stat(path, &st) == 0 ? (long long)st.st_size : 0;
    savestate_diag("save_write", slot,
                   "outcome=%s path=\"%s\" bytes=%lld pc=0x%08X sp=0x%08X ra=0x%08X return_tcb=0x%08X",
                   ok ? "success" : "failed", path, bytes, r.resolved_pc, sp, ra,
                   psx_scheduler_snapshot_return_tcb());
    psx_frontend_on_savestate_notify(0, slot, ok ? 1 : 0);
    return true;
}

void load_failed(int slot) {
    s_load_failed = true;
    psx_frontend_on_savestate_notify(1, slot, 0);
    finish(true, false);
}

// Context check for boot_state_load_checked, testing both the pc and the stack pointer.
int serialisable_context(uint32_t pc, uint32_t sp) {
    return serialisable(pc, sp) ? 1 : 0;
}

// The whole load is one transaction (boot_state_load_checked): a refused
// image, before or after its apply, leaves the machine as it was and names
// its cause in the status text.
void load_step(CPUState* cpu) {
    // The request is consumed at once, so every exit below ends this load. The blob is freed on
    // the no-cpu path and after a blob load.
    const int slot = s_load_pending;
    s_load_pending = -1;
    const double start = boot_state_mono_ms();
    // A staged blob takes precedence over the slot file.
    const bool blob = s_load_blob && s_load_blob_len;
    if (!cpu) {
        release_blob();
        fprintf(stderr, "savestate: LOAD FAILED slot %d (no CPU)\n", slot);
        load_failed(slot);
        return;
    }
    char reason[256];
    if (blob) {
        const size_t len = s_load_blob_len;
        const bool ok = boot_state_load_checked(s_load_blob, len, savestate_configured_bios(),
                                                savestate_configured_entry(), cpu, serialisable_context, reason,
                                                sizeof reason) != 0;
        release_blob();
        if (!ok) {
            fprintf(stderr, "savestate: LOAD FAILED blob (%zu bytes, entry=%08X): %s\n", len,
                    savestate_configured_entry(), reason);
            load_failed(slot);
            return;
        }
    } else {
        char path[600];
        if (!savestate_slot_path(uint32_t(slot), path, sizeof path)) {
            fprintf(stderr, "savestate: LOAD FAILED slot %d (no path)\n", slot);
            load_failed(slot);
            return;
        }
        const bool ok = boot_state_load_file_checked(path, savestate_configured_bios(), savestate_configured_entry(),
                                                     cpu, serialisable_context, reason, sizeof reason) != 0;
        if (!ok) {
            savestate_diag("load_preflight", slot, "outcome=rejected path=\"%s\" reason=\"%s\"", path, reason);
            savestate_set_status_detail("load rejected: %s", reason);
            fprintf(stderr, "savestate: LOAD FAILED slot %d %s: %s\n", slot, path, reason);
            savestate_diag("load_apply", slot, "outcome=failed path=\"%s\"", path);
            load_failed(slot);
            return;
        }
        savestate_diag("load_preflight", slot, "outcome=accepted path=\"%s\" pc=0x%08X sp=0x%08X ra=0x%08X", path,
                       cpu->pc, cpu->gpr[29], cpu->gpr[31]);
    }

    // After a checked load the CPU holds the image's pc, which is where the guest resumes.
    const uint32_t resume = cpu->pc;
    savestate_set_status_detail("loaded slot %d", slot + 1);
    savestate_diag("load_apply", slot, "outcome=success pc=0x%08X sp=0x%08X ra=0x%08X return_tcb=0x%08X", resume,
                   cpu->gpr[29], cpu->gpr[31], psx_scheduler_snapshot_return_tcb());
    // t1 and t2 split the timing line into the load itself and the resync and frontend work after
    // it.
    const double t1 = boot_state_mono_ms();
    psx_cycles_resync_after_restore(cpu);
    interrupts_resync_after_restore();
    cdrom_accelerate_after_savestate();
    s_load_completed = true;
    finish(true, true);
    psx_frontend_on_savestate_loaded();
    savestate_diag("load_resume", slot, "outcome=ready_for_flat_redispatch pc=0x%08X", resume);
    const double t2 = boot_state_mono_ms();
    fprintf(stderr, "savestate: LOADED slot %d -> resuming pc=0x%08X (boot=%.1f frontend=%.1f poll_total=%.1f ms)%s\n",
            slot, resume, t1 - start, t2 - t1, t2 - start, blob ? " [blob]" : "");
    psx_frontend_on_savestate_notify(1, slot, 1);
    psx_scheduler_resume_at(resume);
}

} // namespace

extern "C" {

// Stages a save without the netplay test. It rejects unconfigured storage or a slot at or beyond
// SAVESTATE_SLOTS; the unsigned cast also rejects negative slots. Restaging clears the deferral,
// so the 2 s clock starts over.
int savestate_request_save_protocol(int slot) {
    if (!savestate_is_configured()) {
        savestate_set_status_detail("save rejected: storage is not configured");
        savestate_diag("save_reject", slot, "reason=not_configured");
        return 0;
    }
    if (uint32_t(slot) >= SAVESTATE_SLOTS) {
        savestate_set_status_detail("save rejected: invalid slot %d", slot + 1);
        savestate_diag("save_reject", slot, "reason=invalid_slot");
        return 0;
    }
    s_save_failed = false;
    s_last_save_pc = 0;
    s_save_defer_slot = -1;
    s_save_pending = slot;
    savestate_set_status_detail("save slot %d requested", slot + 1);
    savestate_diag("save_request", slot, "outcome=staged");
    stage(false, slot);
    return 1;
}

int savestate_request_save(int slot) {
    return netplay_refuses() ? 0 : savestate_request_save_protocol(slot);
}

// Loads are refused up front without the HLE scheduler. A staged load replaces any earlier staged
// slot.
static int stage_load(int slot) {
    if (!savestate_is_configured()) {
        savestate_set_status_detail("load rejected: storage is not configured");
        savestate_diag("load_reject", slot, "reason=not_configured");
        return 0;
    }
    if (uint32_t(slot) >= SAVESTATE_SLOTS) {
        savestate_set_status_detail("load rejected: invalid slot %d", slot + 1);
        savestate_diag("load_reject", slot, "reason=invalid_slot");
        return 0;
    }
    if (!psx_hle_scheduler_enabled()) {
        fprintf(stderr, "savestate: load requires the HLE scheduler (default); PSX_HLE_SCHEDULER=0 run cannot load "
                        "states.\n");
        savestate_set_status_detail("load rejected: HLE scheduler is disabled");
        savestate_diag("load_reject", slot, "reason=hle_scheduler_disabled");
        return 0;
    }
    s_load_failed = false;
    s_load_completed = false;
    s_load_pending = slot;
    savestate_set_status_detail("load slot %d requested", slot + 1);
    savestate_diag("load_request", slot, "outcome=staged");
    stage(true, slot);
    return 1;
}

int savestate_request_load(int slot) {
    return netplay_refuses() ? 0 : stage_load(slot);
}

// Drops any staged blob, so that the slot file is what gets read.
int savestate_request_load_protocol(int slot) {
    release_blob();
    return stage_load(slot);
}

// Copies the caller's bytes, so data need not outlive the call, and stages them as a load of slot
// 0, replacing any earlier blob. Unlike the slot requests, it sets no status detail and does not
// call stage.
int savestate_request_load_blob_protocol(const uint8_t* data, size_t len) {
    if (!savestate_is_configured()) {
        fprintf(stderr, "savestate: load_blob — not configured\n");
        return 0;
    }
    if (!data || len == 0 || len > BOOT_STATE_MAX_BYTES)
        return 0;
    if (!psx_hle_scheduler_enabled()) {
        fprintf(stderr, "savestate: load_blob requires the HLE scheduler\n");
        return 0;
    }
    uint8_t* copy = static_cast<uint8_t*>(malloc(len));
    if (!copy) {
        fprintf(stderr, "savestate: load_blob malloc(%zu) failed\n", len);
        return 0;
    }
    memcpy(copy, data, len);
    release_blob();
    s_load_blob = copy;
    s_load_blob_len = len;
    s_load_failed = false;
    s_load_completed = false;
    s_load_pending = 0;
    return 1;
}

int savestate_pending(void) {
    return s_save_pending >= 0 || s_load_pending >= 0;
}

// Each take returns its flag and clears it, so each outcome is reported once.
int savestate_take_load_completed(void) {
    const int v = s_load_completed;
    s_load_completed = false;
    return v;
}
int savestate_take_load_failed(void) {
    const int v = s_load_failed;
    s_load_failed = false;
    return v;
}
int savestate_take_save_failed(void) {
    const int v = s_save_failed;
    s_save_failed = false;
    return v;
}
uint32_t savestate_last_save_pc(void) {
    return s_last_save_pc;
}

// Compares the low 29 bits, so addresses that differ only in the top three bits match, for example
// 0x80010000 and 0x00010000; a cpu_pc of 0 never matches.
int savestate_admission_pc_matches_cpu(uint32_t pc, uint32_t cpu_pc) {
    return cpu_pc != 0 && ((pc ^ cpu_pc) & 0x1FFFFFFFu) == 0;
}

// Checks run in a fixed order and the first verdict is returned. savestate_admission_reason
// follows the same order, so its text names the check that decided.
int savestate_admission_decide(const SaveAdmission* r) {
    if (r->hle_scheduler && !r->at_boundary)
        return r->can_unwind ? SAVESTATE_ADMIT_UNWIND : SAVESTATE_ADMIT_DEFER;
    if (!r->guest_context_safe || !r->pump_site_safe)
        return SAVESTATE_ADMIT_DEFER;
    if (r->hint_pc == 0 && !savestate_admission_pc_matches_cpu(r->resolved_pc, r->cpu_pc))
        return SAVESTATE_ADMIT_DEFER;
    if (!r->resume_pc_dispatchable)
        return SAVESTATE_ADMIT_DEFER;
    return SAVESTATE_ADMIT_NOW;
}

const char* savestate_admission_reason(const SaveAdmission* r) {
    if (r->hle_scheduler && !r->at_boundary)
        return "waiting_flat_scheduler";
    if (!r->guest_context_safe)
        return "unsafe_guest_context";
    if (!r->pump_site_safe)
        return "dirty_pump_site";
    if (r->hint_pc == 0 && !savestate_admission_pc_matches_cpu(r->resolved_pc, r->cpu_pc))
        return "no_hint_stale_fallback";
    if (!r->resume_pc_dispatchable)
        return "resume_pc_not_dispatchable";
    return "ok";
}

// When both are staged, the save runs first, and the load follows in the same poll only if the
// save step finished.
void savestate_poll(CPUState* cpu, uint32_t resume_pc) {
    if (s_save_pending < 0 && s_load_pending < 0)
        return;
    if (s_save_pending >= 0 && !save_step(cpu, resume_pc))
        return;
    if (s_load_pending >= 0)
        load_step(cpu);
}

// A second route for a staged save at interrupt returns. With a loose stack, a RAM-resident
// resumable return pc and a ready scheduler snapshot, it jumps to the boundary at return_pc
// directly, skipping judge and the deferral clock.
void savestate_poll_irq_return(CPUState* cpu, uint32_t return_pc) {
    if (!cpu || s_save_pending < 0)
        return;
    if (!loose_stack(cpu->gpr[29]) || !ram_pc(return_pc) || !resumable(return_pc) ||
        !psx_scheduler_disk_snapshot_ready())
        return;
    savestate_diag("save_admission", s_save_pending,
                   "outcome=irq_return_to_flat_scheduler resolved=0x%08X sp=0x%08X ra=0x%08X return_tcb=0x%08X",
                   return_pc, cpu->gpr[29], cpu->gpr[31], psx_scheduler_snapshot_return_tcb());
    psx_scheduler_snapshot_at(return_pc);
}

} // extern "C"
