// Determinism self-check: at intervals, snapshot the machine at a resumable
// pc, record a span of frame boundaries (pad inputs and per-device digests),
// then reload the snapshot and re-simulate the span several times with the
// recorded inputs, comparing digests part by part. Replay 1 against the
// recording shows restore drift, replay 1 against 2 a cold difference, and
// replay 2 against 3 decides PASS or FAIL. Optional: a flipped digest bit to
// prove the comparison bites, and a pseudo-random pad masher.
#include "core/bus.h"
#include "core/clock.h"
#include "core/cycles.h"
#include "core/dirty_dispatch.h"
#include "core/dirty_ram.h"
#include "core/fntrace.h"
#include "core/interrupts.h"
#include "core/kernel_bless.h"
#include "core/lockstep.h"
#include "core/scheduler.h"
#include "gpu/gpu.h"
#include "host/present.h"
#include "input/sio.h"
#include "loader/overlay_loader.h"
#include "media/spu.h"
#include "snapshot/boot_state.h"
#include "snapshot/digest.h"
#include "snapshot/netplay.h"
#include "snapshot/savestate.h"
#include "snapshot/snapshot_services.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Called after every snapshot reload in this file.
extern "C" void psx_frontend_on_rb_snap_loaded(void);

namespace {

// Size of every per-index row array; the span setting is clamped to at most this.
constexpr uint32_t kMaxSpan = 120;
constexpr uint32_t kPorts = 8;
// The first window cannot open before this boundary count, whatever the interval.
constexpr uint32_t kFirstWindow = 900;
// Boundaries allowed, after arming or scheduling a reload, to reach a resumable poll before the
// window is cancelled.
constexpr uint32_t kArmBoundaries = 10;

// The order matters: the query functions below compare with >=. Arming and later defer presents,
// Recording and later lock input, and Reload and later replay recorded input.
enum Phase : int32_t { kOff = 0, kIdle = 1, kArming = 2, kRecording = 3, kReload = 4, kReplay = 5 };

// One frame boundary: the pads seen and the digests taken at it.
struct SelfCheckRow {
    PadSample pads[kPorts];
    CoreDigestParts core;
    uint32_t av, aux, cd, spad, dma;
    SioDigestParts sio;
};

// Bits the masher may clear from the pad word, chosen by index modulo 12.
constexpr uint16_t sc_mash_bits[12] = {0x0010, 0x0040, 0x0080, 0x0020, 0x1000, 0x2000,
                                       0x4000, 0x8000, 0x0400, 0x0800, 0x0100, 0x0200};

// Settings.
uint32_t s_interval = 600, s_span = 32, s_prime = 1, s_mash_rate = 75, s_mash_seed = 0xC0FFEE;
bool s_fault, s_mash;

int32_t s_phase = kOff;
CPUState* s_cpu;
uint32_t s_bios_checksum, s_entry_pc;
// s_boundary counts psx_selfcheck_finish_frame calls while not off. Window, deadline and snapshot
// positions are all values of this counter.
uint32_t s_boundary, s_next_window, s_arm_deadline, s_window;

// The snapshot taken at arming, owned here. It is kept through all replays of a window and freed
// on report or cancel.
uint8_t* s_blob;
size_t s_blob_len;
// Saved at snapshot time and restored on every reload, so each replay's cycles-since-vblank and
// frame count start where the recording did.
uint32_t s_snap_boundary, s_snap_csv;
uint64_t s_snap_frame;

// Pads noted since the last boundary. Every boundary clears it, so a row only holds inputs from
// its own frame.
PadSample s_staged[kPorts];
SelfCheckRow s_rec[kMaxSpan];
// The rows, registers, cycle counts, cycles since vblank and raw pcs of the previous counted
// replay, indexed like s_rec.
SelfCheckRow s_r1[kMaxSpan];
uint32_t s_r1_gpr[kMaxSpan][32];
uint64_t s_r1_cyc[kMaxSpan];
uint32_t s_r1_csv[kMaxSpan];
uint32_t s_r1_pc[kMaxSpan];

// s_pass is the counted replay number, 1 to 3, and is 0 before the first counted reload.
// s_prime_left is the number of warm-up replays still to run.
uint32_t s_pass, s_prime_left, s_replay_index;
// s_warming marks warm-up replays whose rows are not compared. While s_load_after_present is set,
// the reload waits for psx_selfcheck_flush_load.
bool s_warming, s_load_after_present;

uint32_t s_drift_count, s_drift_first;
char s_drift_parts[128];
uint32_t s_cold_count, s_cold_first, s_warm_count, s_warm_first;
uint32_t s_passed, s_failed;

// Post-load state of counted replay 1, compared after each later reload to see whether loading
// alone reproduces it.
bool s_ref_valid;
SelfCheckRow s_ref_row;
uint32_t s_ref_gpr[32];
uint32_t s_ref_pc;
uint64_t s_ref_cyc, s_ref_frame;

// An all-ones word means no mash bits are cleared. s_mash_latched holds the last boundary at which
// the masher advanced, so it steps at most once per boundary.
uint16_t s_mash_word = 0xFFFF;
uint32_t s_mash_latched = 0xFFFFFFFFu, s_mash_state, s_mash_hold, s_mash_edges;

// An empty value counts the same as an unset one.
const char* env_value(const char* name) {
    const char* v = getenv(name);
    return v && v[0] ? v : nullptr;
}

// Unsigned decimal; unset or empty gives the default, anything else parses
// (text that is not a number reads 0) and is clamped by the caller.
unsigned long env_number(const char* name, unsigned long fallback) {
    const char* v = env_value(name);
    return v ? strtoul(v, nullptr, 10) : fallback;
}

// For example, an interval of 5 with bounds 120 to 1000000 gives 120.
uint32_t clamp(unsigned long v, uint32_t lo, uint32_t hi) {
    return v < lo ? lo : v > hi ? hi : uint32_t(v);
}

// Can be called repeatedly; free of a null pointer does nothing.
void release_blob() {
    free(s_blob);
    s_blob = nullptr;
    s_blob_len = 0;
}

// The pc is zeroed on a copy, so the CPU digest leaves it out without touching the live state. The
// raw pc is logged separately.
void capture_digests(SelfCheckRow* row) {
    CPUState copy = *s_cpu;
    copy.pc = 0;
    netplay_core_digest_parts(&copy, &row->core);
    row->av = netplay_av_digest();
    row->aux = netplay_aux_digest();
    row->cd = netplay_cdrom_digest();
    row->spad = netplay_spad_digest();
    row->dma = netplay_dma_digest();
    netplay_sio_digest_parts(&row->sio);
}

// Pads are zeroed so that rows captured during replay compare pads only where a caller copies them
// in.
void capture_row(SelfCheckRow* row) {
    memset(row->pads, 0, sizeof row->pads);
    capture_digests(row);
}

// Appends "name" (comma-separated) for every differing part; answers their
// count. The core sum, the serial port's rest and the pads are not compared.
int sc_diff_parts(const SelfCheckRow& a, const SelfCheckRow& b, char* text, size_t size) {
    const struct {
        const char* name;
        uint32_t x, y;
    } parts[] = {
        {"cpu", a.core.cpu, b.core.cpu},
        {"clk", a.core.clk, b.core.clk},
        {"tim", a.core.tim, b.core.tim},
        {"ram", a.core.ram, b.core.ram},
        {"dirty", a.core.dirty, b.core.dirty},
        {"av", a.av, b.av},
        {"aux", a.aux, b.aux},
        {"cd", a.cd, b.cd},
        {"spad", a.spad, b.spad},
        {"dma", a.dma, b.dma},
        {"sioR", a.sio.regs, b.sio.regs},
        {"sioP", a.sio.pads, b.sio.pads},
        {"sioM", a.sio.card, b.sio.card},
        {"sioT", a.sio.pacing, b.sio.pacing},
    };
    char out[128];
    size_t len = 0;
    out[0] = '\0';
    int n = 0;
    for (const auto& p : parts) {
        if (p.x == p.y)
            continue;
        // Once snprintf truncates, len stops at one below the buffer size, so later writes only
        // place a terminator.
        const int w = snprintf(out + len, sizeof out - len, "%s%s", n ? "," : "", p.name);
        if (w > 0)
            len = len + size_t(w) < sizeof out ? len + size_t(w) : sizeof out - 1;
        n++;
    }
    if (n && text && size) {
        strncpy(text, out, size - 1);
        text[size - 1] = '\0';
    }
    return n;
}

// Lists at most 12 registers as expected/now. " ..." is added when the cap is reached, even if
// exactly 12 registers differ.
void sc_dump_gpr_diff(const uint32_t* expected, const CPUState* cpu, const char* label) {
    char text[512];
    size_t len = 0;
    text[0] = '\0';
    int n = 0;
    for (int r = 0; r < 32 && n < 12; r++) {
        const uint32_t now = cpu ? cpu->gpr[r] : 0;
        if (expected[r] == now)
            continue;
        const int w = snprintf(text + len, sizeof text - len, "%sr%d=%08x/%08x", n ? " " : "", r, expected[r], now);
        if (w > 0)
            len = len + size_t(w) < sizeof text ? len + size_t(w) : sizeof text - 1;
        n++;
    }
    fprintf(stderr, "tarnis: selfcheck %s gpr_diff n=%d %s%s\n", label, n, n ? text : "(none)", n == 12 ? " ..." : "");
}

// Undoes what the window set up, including the overlay-load freeze from arming. It then returns to
// idle with the next window one interval from now.
void sc_cancel(const char* reason) {
    fprintf(stderr, "tarnis: selfcheck win#%u aborted (%s)\n", s_window, reason);
    release_blob();
    overlay_loader_set_load_freeze(0);
    s_load_after_present = false;
    s_warming = false;
    s_phase = kIdle;
    s_next_window = s_boundary + s_interval;
}

// Defers the reload until after the next present. While the flag is set, psx_selfcheck_poll leaves
// the load to psx_selfcheck_flush_load. The deadline cancels the window if no load happens within
// kArmBoundaries boundaries.
void schedule_reload() {
    s_phase = kReload;
    s_load_after_present = true;
    s_arm_deadline = s_boundary + kArmBoundaries;
}

// Only ports recorded as valid are driven. Multitap ports lose config capability first.
void apply_row_pads(const SelfCheckRow& row) {
    for (uint32_t p = 0; p < kPorts; p++) {
        const PadSample& s = row.pads[p];
        if (!s.valid)
            continue;
        if (sio_pad_on_multitap(int(p)))
            sio_set_pad_config_capable(int(p), 0);
        sio_set_pad_state_slot(int(p), s.buttons);
        sio_set_pad_sticks(int(p), s.s0, s.s1, s.s2, s.s3);
        sio_request_pad_type(int(p), s.analog != 0);
    }
}

void store_previous(uint32_t x, const SelfCheckRow& row) {
    s_r1[x] = row;
    for (int r = 0; r < 32; r++)
        s_r1_gpr[x][r] = s_cpu ? s_cpu->gpr[r] : 0;
    s_r1_cyc[x] = psx_get_cycle_count();
    s_r1_csv[x] = interrupts_get_cycles_since_vblank();
    s_r1_pc[x] = s_cpu ? s_cpu->pc : 0;
}

// The verdict rests only on the warm count (replay 2 against 3). Cold and restore-drift counts are
// reported but never fail a window.
void sc_report() {
    char drift[160];
    if (s_drift_count)
        snprintf(drift, sizeof drift, "restore-drift %u/%u (first idx=%u parts=%s)", s_drift_count, s_span,
                 s_drift_first, s_drift_parts);
    else
        snprintf(drift, sizeof drift, "restore-drift 0/%u", s_span);
    if (s_warm_count) {
        s_failed++;
        fprintf(stderr,
                "tarnis: selfcheck win#%u FAIL warm-resim(#2vs#3) mismatched=%u/%u first_idx=%u; cold(#1vs#2) "
                "mismatched=%u/%u first_idx=%u; %s (pass=%u fail=%u)",
                s_window, s_warm_count, s_span, s_warm_first, s_cold_count, s_span, s_cold_first, drift, s_passed,
                s_failed);
    } else {
        s_passed++;
        fprintf(stderr,
                "tarnis: selfcheck win#%u PASS warm-resim(#2vs#3) %u/%u; cold(#1vs#2) mismatched=%u/%u; %s (pass=%u "
                "fail=%u)",
                s_window, s_span, s_span, s_cold_count, s_span, drift, s_passed, s_failed);
    }
    if (s_mash)
        fprintf(stderr, " mash_edges=%u", s_mash_edges);
    fprintf(stderr, "\n");
    overlay_loader_set_load_freeze(0);
}

// Runs once per replay boundary; x is the index before it advances. A warm-up replay only counts
// through the span. When the last one ends, s_pass is reset so the next reload starts counted
// replay 1. With prime 2 this gives two warm spans, then three counted ones.
void replay_compare(SelfCheckRow& row) {
    const uint32_t x = s_replay_index;
    if (s_warming) {
        if (++s_replay_index < s_span)
            return;
        if (s_prime_left)
            s_prime_left--;
        if (s_prime_left) {
            fprintf(stderr, "tarnis: selfcheck win#%u ambient-prime pass done (%u left)\n", s_window, s_prime_left);
        } else {
            fprintf(stderr, "tarnis: selfcheck win#%u ambient-prime done — starting counted resims\n", s_window);
            s_warming = false;
            s_pass = 0;
        }
        schedule_reload();
        return;
    }
    char parts[128];
    char label[64];
    if (s_pass == 1) {
        // Copying the recorded pads makes the row comparable to the recording in everything the
        // diff looks at. The first drift keeps its part list for the report.
        memcpy(row.pads, s_rec[x].pads, sizeof row.pads);
        store_previous(x, row);
        if (sc_diff_parts(s_rec[x], row, parts, sizeof parts)) {
            if (!s_drift_count) {
                s_drift_first = x;
                memcpy(s_drift_parts, parts, sizeof parts);
            }
            s_drift_count++;
        }
    } else if (s_pass == 2) {
        // Compares against replay 1 and then overwrites that slot with this replay's row, so
        // replay 3 is compared against replay 2.
        if (sc_diff_parts(s_r1[x], row, parts, sizeof parts)) {
            if (!s_cold_count) {
                s_cold_first = x;
                s_cold_count = 1;
                fprintf(stderr, "tarnis: selfcheck win#%u COLD idx=%u parts=%s raw_pc=%08x/%08x\n", s_window, x, parts,
                        s_r1_pc[x], s_cpu ? s_cpu->pc : 0);
                snprintf(label, sizeof label, "win#%u cold idx=%u", s_window, x);
                sc_dump_gpr_diff(s_r1_gpr[x], s_cpu, label);
                interrupts_log_last_vblank_irqctx(label);
            } else {
                s_cold_count++;
            }
        }
        store_previous(x, row);
    } else if (s_pass == 3) {
        if (sc_diff_parts(s_r1[x], row, parts, sizeof parts)) {
            const bool first = s_warm_count == 0;
            if (first)
                s_warm_first = x;
            s_warm_count++;
            const SelfCheckRow& p = s_r1[x];
            const uint64_t cyc = psx_get_cycle_count();
            fprintf(stderr,
                    "tarnis: selfcheck win#%u DIVERGE idx=%u parts=%s core=%08x/%08x ram=%08x/%08x cpu=%08x/%08x "
                    "clk=%08x/%08x av=%08x/%08x cd=%08x/%08x sioT=%08x/%08x cyc=%llu/%llu d_cyc=%lld csv=%u/%u "
                    "host_f=%llu raw_pc=%08x/%08x\n",
                    s_window, x, parts, p.core.core, row.core.core, p.core.ram, row.core.ram, p.core.cpu, row.core.cpu,
                    p.core.clk, row.core.clk, p.av, row.av, p.cd, row.cd, p.sio.pacing, row.sio.pacing,
                    (unsigned long long)s_r1_cyc[x], (unsigned long long)cyc, (long long)(cyc - s_r1_cyc[x]),
                    s_r1_csv[x], interrupts_get_cycles_since_vblank(), (unsigned long long)s_frame_count, s_r1_pc[x],
                    s_cpu ? s_cpu->pc : 0);
            if (first) {
                snprintf(label, sizeof label, "win#%u idx=%u", s_window, x);
                sc_dump_gpr_diff(s_r1_gpr[x], s_cpu, label);
                interrupts_log_last_vblank_irqctx(label);
            }
        }
    }
    if (++s_replay_index < s_span)
        return;
    if (s_pass == 1) {
        // The flip lands in replay 1's stored RAM digest at the middle index (16 for span 32)
        // after replay 1 has finished. Replay 2 therefore reports a cold mismatch there, then
        // overwrites the row with its own.
        if (s_fault) {
            s_r1[s_span / 2].core.ram ^= 1u;
            fprintf(stderr, "tarnis: selfcheck win#%u fault injected idx=%u\n", s_window, s_span / 2);
        }
        schedule_reload();
    } else if (s_pass == 2) {
        schedule_reload();
    } else {
        sc_report();
        release_blob();
        s_load_after_present = false;
        s_phase = kIdle;
        s_next_window = s_boundary + s_interval;
    }
}

// Rejects undispatchable or misaligned addresses and three fixed addresses. It accepts the ROM
// range 0xBFC00000–0xBFCFFFFF, or RAM physical 0x1000–0x1FFFFF in any segment. For example,
// 0x80010000 (physical 0x10000) is accepted and 0x00000800 is refused.
bool resumable(uint32_t c) {
    if (!psx_is_dispatchable(c) || (c & 3) || c == 0x80000000u || c == 0x80000080u || c == 0xBFC00180u)
        return false;
    if (c >= 0xBFC00000u && c <= 0xBFCFFFFFu)
        return true;
    const uint32_t phys = c & 0x1FFFFFFFu;
    return phys >= 0x00001000u && phys <= 0x001FFFFFu;
}

// Candidates are tried in order. If none is resumable the phase stays Arming and the next poll
// tries again until the arm deadline. The snapshot is taken from a copy carrying the chosen pc, so
// the live CPU is untouched.
void take_snapshot(CPUState* cpu, uint32_t resume_pc) {
    const uint32_t candidates[] = {resume_pc, psx_last_irq_check_pc(), psx_compiled_irq_resume_pc(), cpu->gpr[31],
                                   cpu->pc};
    uint32_t pc = 0;
    bool found = false;
    for (uint32_t c : candidates)
        if (resumable(c)) {
            pc = c;
            found = true;
            break;
        }
    if (!found)
        return;
    CPUState copy = *cpu;
    copy.pc = pc;
    release_blob();
    if (!boot_state_save_buffer_raw(&copy, s_bios_checksum, s_entry_pc, &s_blob, &s_blob_len)) {
        release_blob();
        sc_cancel("snap save failed");
        return;
    }
    s_snap_boundary = s_boundary;
    s_snap_csv = interrupts_get_cycles_since_vblank();
    s_snap_frame = s_frame_count;
    s_phase = kRecording;
    fprintf(stderr, "tarnis: selfcheck win#%u snap boundary=%u pc=0x%08x bytes=%zu span=%u csv=%u host_f=%llu%s\n",
            s_window, s_snap_boundary, pc, s_blob_len, s_span, s_snap_csv, (unsigned long long)s_snap_frame,
            pc != resume_pc ? " (picked)" : "");
}

// The flag is cleared before loading, so a failed load cancels once and is not retried at the next
// present. After the load, cycles, interrupt state, cycles since vblank and frame count are
// brought back to snapshot time. Deferred presents and CD audio are cleared.
void reload(CPUState* cpu, const char* via) {
    if (!cpu) {
        sc_cancel("load with null cpu");
        return;
    }
    if (!s_blob || !s_blob_len) {
        sc_cancel("no snap blob");
        return;
    }
    s_load_after_present = false;
    uint64_t bless[6] = {};
    psx_kernel_bless_stats(bless);
    fprintf(stderr,
            "tarnis: selfcheck win#%u load ambient pre pass=%d via=%s dirty_resume=%08x irq_resume=%08x "
            "irq_chk_pc=%08x irq_chk_cyc=%llu tot_chk=%llu fast_m=%u code_gen=%u stores=%llu irqctx=%llu ls_sup=%d "
            "ls_mode=%d idle_skip=%d ovl=%d txt_div=%u kb_clean=%llu kb_mism=%llu\n",
            s_window, s_warming ? 0 : int(s_pass + 1), via ? via : "?", g_dirty_safe_resume_pc,
            psx_compiled_irq_resume_pc(), psx_last_irq_check_pc(), (unsigned long long)psx_last_irq_check_cycle(),
            (unsigned long long)psx_interrupt_total_checks(), psx_interrupt_fast_maintenance(), g_dirty_ram_code_gen,
            (unsigned long long)g_guest_store_count, (unsigned long long)g_irqctx_seq, int(g_ls_suppress_record),
            int(g_ls_mode), int(g_idle_skip_enabled), int(overlay_loader_registered_count()),
            dirty_ram_text_diverged_pages(), (unsigned long long)bless[1], (unsigned long long)bless[2]);
    if (!boot_state_load_buffer(s_blob, s_blob_len, s_bios_checksum, s_entry_pc, cpu)) {
        sc_cancel("snap load failed");
        return;
    }
    psx_cycles_resync_after_restore(cpu);
    interrupts_resync_after_restore();
    interrupts_set_cycles_since_vblank(s_snap_csv);
    s_frame_count = s_snap_frame;
    overlay_loader_clear_lazy_miss();
    spu_cd_audio_reset();
    psx_frontend_on_rb_snap_loaded();
    gpu_vblank_release_present_flush_guard();
    gpu_vblank_clear_deferred_present();
    s_replay_index = 0;
    s_cpu = cpu;

    if (s_warming) {
        s_phase = kReplay;
        fprintf(stderr, "tarnis: selfcheck win#%u ambient-prime begin pc=0x%08x span=%u via=%s\n", s_window, cpu->pc,
                s_span, via ? via : "?");
    } else {
        // Counters and the reference are cleared only at the first counted reload of a window.
        if (s_pass == 0) {
            s_warm_count = s_warm_first = s_cold_count = s_cold_first = 0;
            s_drift_count = s_drift_first = 0;
            s_drift_parts[0] = '\0';
            s_ref_valid = false;
        }
        s_pass++;
        s_phase = kReplay;
        // Captured right after the load, before any replay boundary, so later reloads can be
        // checked against replay 1's starting state.
        SelfCheckRow p;
        capture_row(&p);
        const uint64_t cyc = psx_get_cycle_count();
        const int ovl = int(overlay_loader_registered_count()), freeze = overlay_loader_load_frozen();
        if (s_pass == 1) {
            s_ref_valid = true;
            s_ref_row = p;
            memcpy(s_ref_gpr, cpu->gpr, sizeof s_ref_gpr);
            s_ref_pc = cpu->pc;
            s_ref_cyc = cyc;
            s_ref_frame = s_frame_count;
            fprintf(stderr,
                    "tarnis: selfcheck win#%u replay#1 begin pc=0x%08x span=%u post_load core=%08x ram=%08x cpu=%08x "
                    "clk=%08x cyc=%llu host_f=%llu ovl=%d freeze=%d\n",
                    s_window, cpu->pc, s_span, p.core.core, p.core.ram, p.core.cpu, p.core.clk, (unsigned long long)cyc,
                    (unsigned long long)s_frame_count, ovl, freeze);
        } else if (s_ref_valid) {
            char parts[128];
            const int n = sc_diff_parts(s_ref_row, p, parts, sizeof parts);
            const SelfCheckRow& r = s_ref_row;
            fprintf(stderr,
                    "tarnis: selfcheck win#%u replay#%d begin pc=0x%08x span=%u post_load %s parts=%s "
                    "core=%08x/%08x ram=%08x/%08x cpu=%08x/%08x clk=%08x/%08x cyc=%llu/%llu host_f=%llu/%llu ovl=%d "
                    "freeze=%d\n",
                    s_window, int(s_pass), cpu->pc, s_span, n ? "MISMATCH" : "MATCH", n ? parts : "-", r.core.core,
                    p.core.core, r.core.ram, p.core.ram, r.core.cpu, p.core.cpu, r.core.clk, p.core.clk,
                    (unsigned long long)s_ref_cyc, (unsigned long long)cyc, (unsigned long long)s_ref_frame,
                    (unsigned long long)s_frame_count, ovl, freeze);
            char label[64];
            if (n) {
                snprintf(label, sizeof label, "win#%u post_load", s_window);
                sc_dump_gpr_diff(s_ref_gpr, cpu, label);
            } else if (memcmp(s_ref_gpr, cpu->gpr, sizeof s_ref_gpr) != 0) {
                snprintf(label, sizeof label, "win#%u post_load_gpr", s_window);
                sc_dump_gpr_diff(s_ref_gpr, cpu, label);
            }
            if (cpu->pc != s_ref_pc)
                fprintf(stderr, "tarnis: selfcheck win#%u post_load PC 0x%08x vs 0x%08x\n", s_window, s_ref_pc,
                        cpu->pc);
        }
    }
    // Control goes back to the scheduler at the restored pc, not at the pc of the poll or present
    // that triggered the reload.
    psx_scheduler_resume_at(cpu->pc);
}

// A 13/17/5 xorshift. Zero would stay zero forever, so it is mapped to a fixed nonzero value.
uint32_t mash_next(uint32_t x) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x ? x : 0xA5A5A5A5u;
}

} // namespace

extern "C" {

// Enabled when the variable is set and does not start with '0'. It requires the HLE scheduler.
// Every setting is clamped: interval 120–1000000, span 4–120, prime 0–4, rate 1–100, seed at least
// 1. Idle skip is forced off.
void psx_selfcheck_init(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc) {
    const char* on = env_value("PSX_RB_SELFCHECK");
    if (!on || on[0] == '0')
        return;
    if (!psx_hle_scheduler_enabled()) {
        fprintf(stderr, "tarnis: selfcheck disabled — requires the HLE scheduler (rewind longjmp)\n");
        return;
    }
    // A fresh run: nothing of an earlier one in this process carries over.
    release_blob();
    s_boundary = s_window = s_passed = s_failed = 0;
    s_load_after_present = s_warming = false;
    s_cpu = cpu;
    s_bios_checksum = bios_checksum;
    s_entry_pc = entry_pc;
    s_interval = clamp(env_number("PSX_RB_SELFCHECK_INTERVAL", 600), 120, 1000000);
    s_span = clamp(env_number("PSX_RB_SELFCHECK_SPAN", 32), 4, kMaxSpan);
    s_fault = env_number("PSX_RB_SELFCHECK_FAULT", 0) != 0;
    s_prime = clamp(env_number("PSX_RB_SELFCHECK_PRIME", 1), 0, 4);
    s_mash = env_number("PSX_RB_SELFCHECK_MASH", 0) != 0;
    s_mash_rate = clamp(env_number("PSX_RB_SELFCHECK_MASH_RATE", 75), 1, 100);
    // The lower bound of 1 keeps a seed of 0 from starting the masher at zero.
    s_mash_seed = clamp(env_number("PSX_RB_SELFCHECK_MASH_SEED", 0xC0FFEE), 1, 0xFFFFFFFFu);

    s_mash_word = 0xFFFF;
    s_mash_hold = 0;
    s_mash_latched = 0xFFFFFFFFu;
    s_mash_edges = 0;
    s_mash_state = s_mash_seed;
    s_phase = kIdle;
    s_next_window = kFirstWindow;
    if (g_idle_skip_enabled != 0) {
        g_idle_skip_enabled = 0;
        fprintf(stderr, "tarnis: selfcheck — idle_skip forced off\n");
    }
    fprintf(stderr, "tarnis: selfcheck enabled interval=%u span=%u fault=%d prime=%u mash=%d rate=%u seed=%u\n",
            s_interval, s_span, int(s_fault), s_prime, int(s_mash), s_mash_rate, s_mash_seed);
}

int psx_selfcheck_enabled(void) {
    return s_phase != kOff ? 1 : 0;
}

int psx_selfcheck_defer_present(void) {
    return s_phase >= kArming ? 1 : 0;
}

int psx_selfcheck_resim_active(void) {
    return s_phase >= kRecording ? 1 : 0;
}

int psx_selfcheck_replay_input(void) {
    return s_phase >= kReload ? 1 : 0;
}

int psx_selfcheck_input_locked(void) {
    return s_phase >= kRecording ? 1 : 0;
}

// Negative ports fail the unsigned range check. Samples are only kept while arming or recording;
// other phases drop them.
void psx_selfcheck_note_pad(int port, uint16_t buttons, uint8_t s0, uint8_t s1, uint8_t s2, uint8_t s3, int analog) {
    if (uint32_t(port) >= kPorts || (s_phase != kArming && s_phase != kRecording))
        return;
    PadSample& s = s_staged[port];
    s.buttons = buttons;
    s.s0 = s0;
    s.s1 = s1;
    s.s2 = s2;
    s.s3 = s3;
    s.analog = uint8_t(analog);
    s.valid = 1;
}

// Off during reload and replay, so replays see only the recorded pads. A press clears 1 to 3 table
// bits, plus one more bit 8% of the time, and holds for 1 to 3 further boundaries. A release
// restores all ones and holds 0 to 2. At rate 75, x%100 below 75 presses.
int psx_selfcheck_mash_override(uint16_t* word) {
    if (!word || !s_mash || s_phase == kOff || s_phase == kReload || s_phase == kReplay)
        return 0;
    if (s_boundary != s_mash_latched) {
        s_mash_latched = s_boundary;
        if (s_mash_hold) {
            s_mash_hold--;
        } else {
            const uint16_t previous = s_mash_word;
            const uint32_t x = mash_next(s_mash_state);
            if (x % 100 < s_mash_rate) {
                uint32_t y = mash_next(x);
                const uint32_t k = y % 3 + 1;
                uint16_t bits = 0;
                for (uint32_t i = 0; i < k; i++) {
                    y = mash_next(y);
                    bits |= sc_mash_bits[y % 12];
                }
                y = mash_next(y);
                if (y % 100 < 8)
                    bits |= 0x0008;
                s_mash_word = uint16_t(~bits);
                y = mash_next(y);
                s_mash_state = y;
                s_mash_hold = y % 3 + 1;
            } else {
                const uint32_t y = mash_next(x);
                s_mash_word = 0xFFFF;
                s_mash_state = y;
                s_mash_hold = y % 3;
            }
            if (s_mash_word != previous)
                s_mash_edges++;
        }
    }
    *word = s_mash_word;
    return 1;
}

// s_boundary advances on every call while the self-check is on. Netplay turns the self-check off
// for the rest of the run.
void psx_selfcheck_finish_frame(int hold) {
    if (s_phase == kOff)
        return;
    if (psx_netplay_active()) {
        fprintf(stderr, "tarnis: selfcheck off (netplay active)\n");
        release_blob();
        overlay_loader_set_load_freeze(0);
        s_phase = kOff;
        return;
    }
    if (s_phase == kReplay)
        psx_scheduler_top_level_resume_clear();
    const uint32_t b = ++s_boundary;
    switch (s_phase) {
    case kIdle:
        // A window opens only when not held, when it is due, once the game has started, on a
        // display that is not 24-bit, and with no user savestate staged. Overlay loads stay frozen
        // until report or cancel.
        if (hold || b < s_next_window || !fntrace_is_game_started() || gpu_display_is_depth24() || savestate_pending())
            return;
        s_window++;
        memset(s_staged, 0, sizeof s_staged);
        overlay_loader_set_load_freeze(1);
        s_phase = kArming;
        s_arm_deadline = b + kArmBoundaries;
        return;
    case kArming:
        // Pads from arming are dropped; the recording only counts inputs after the snapshot.
        memset(s_staged, 0, sizeof s_staged);
        if (b > s_arm_deadline)
            sc_cancel("no BB-edge save opportunity");
        return;
    case kRecording: {
        if (savestate_pending()) {
            sc_cancel("user savestate during record");
            return;
        }
        // The first boundary after the snapshot is row 0. With the snapshot at 1000, b=1001 gives
        // row 0, and b=1000+span stores the last row and schedules the first reload.
        const uint32_t i = b - s_snap_boundary - 1;
        if (i < s_span) {
            memcpy(s_rec[i].pads, s_staged, sizeof s_staged);
            capture_digests(&s_rec[i]);
        }
        memset(s_staged, 0, sizeof s_staged);
        if (b - s_snap_boundary >= s_span) {
            s_pass = 0;
            s_prime_left = s_prime;
            s_warming = s_prime != 0;
            schedule_reload();
        }
        return;
    }
    case kReload:
        if (b > s_arm_deadline)
            sc_cancel("no BB-edge load opportunity");
        return;
    case kReplay: {
        if (savestate_pending()) {
            sc_cancel("user savestate during replay");
            return;
        }
        // The recorded inputs for this index are driven before the row is taken and compared.
        apply_row_pads(s_rec[s_replay_index]);
        SelfCheckRow row;
        capture_row(&row);
        replay_compare(row);
        return;
    }
    default:
        return;
    }
}

// Called after a present; it performs the reload that schedule_reload deferred.
void psx_selfcheck_flush_load(void) {
    if (s_phase == kReload && s_load_after_present && !psx_netplay_active())
        reload(s_cpu, "present");
}

// Called at resumable points: it snapshots while arming, or reloads when no present-bound load is
// pending.
void psx_selfcheck_poll(CPUState* cpu, uint32_t resume_pc) {
    if ((s_phase != kArming && s_phase != kReload) || !cpu || psx_netplay_active())
        return;
    if (s_phase == kArming)
        take_snapshot(cpu, resume_pc);
    else if (!s_load_after_present)
        reload(cpu, "poll");
}

} // extern "C"
