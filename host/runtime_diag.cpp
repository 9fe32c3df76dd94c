// Runtime performance and frame diagnostics of the host frame (see
// runtime_diag.h). Everything here runs on the emulation thread inside the
// frame body and prints to the standard streams; the debug server reads the
// stack profile through stack_profile_json on the same thread.
#include "host/runtime_diag.h"

#include "core/bios.h"
#include "core/bus.h"
#include "core/cycles.h"
#include "core/dirty_dispatch.h"
#include "core/interrupts.h"
#include "core/vsync_query.h"
#include "debug/audio_trace.h"
#include "debug/debug_server.h"
#include "debug/text_buffer.h"
#include "gpu/gpu.h"
#include "gpu/gpu_diag.h"
#include "host/frame.h"
#include "host/osd.h"
#include "host/pacing.h"
#include "host/present.h"
#include "host/present_window.h"
#include "loader/overlay_autocapture.h"
#include "loader/overlay_capture.h"
#include "loader/overlay_loader.h"
#include "media/cdrom.h"
#include "media/host_audio.h"
#include "platform/sdl3.h"
#include "render/gl/gl_renderer.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

// Five seconds between cadence reports unless PSX_RUNTIME_PERF_DIAG_MS sets another interval
// inside the 250 to 600000 ms range that runtime_perf_init enforces.
constexpr uint32_t kDefaultIntervalMs = 5000;
// Ring size for the stack profile; at one sample per 128 frames the ring spans the last 65536
// frames before old samples are overwritten.
constexpr uint32_t kStackProfileSlots = 512;
// Number of probe steps an armed post-load probe runs: one step per PostLoadProbeScope
// destruction, so 300 scopes after arming.
constexpr int kProbeFrames = 300;
// Capacity of each PcTable; addresses beyond the eighth distinct one are not recorded.
constexpr int kProbeTableSlots = 8;

// ---- performance diagnostics ---------------------------------------------------

// The counters a report and the benchmark window compare.
struct PerfCounters {
    // Tick totals accumulated by runtime_perf_tick, runtime_perf_pacer_wait and
    // runtime_perf_timed; convert them with ticks_ms, which divides by the counter frequency.
    uint64_t guest_work = 0, pacer = 0, autocapture = 0, provider_poll = 0; // performance-counter ticks
    uint64_t frames = 0;
    uint64_t dirty_insns = 0, dirty_dispatches = 0;
    uint64_t overlay_native = 0, overlay_interp = 0, overlay_stale = 0;
    uint32_t loads = 0, invalidations = 0, unregistered = 0, revalidations = 0;
    uint32_t capture_triggers = 0;
    int32_t capture_overlays = 0;
    uint64_t capture_last_dispatch_delta = 0;
    uint64_t spu_frames = 0, underruns = 0, overflows = 0;
    uint64_t gl[6] = {};
    uint64_t shadow_calls = 0, divergences = 0;
};

// Process-wide state of the performance diagnostics, built lazily by the first runtime_perf_tick;
// the bench and report sections each hold the snapshot the next comparison subtracts from.
struct RuntimePerf {
    bool initialised = false;
    bool enabled = false;
    uint32_t interval_ms = kDefaultIntervalMs;
    uint64_t frequency = 1;
    uint64_t last_body_end = 0;
    PerfCounters work; // the four work counters and the frame count
    uint64_t bench_start = 0, bench_end = 0;
    bool bench_started = false, bench_done = false;
    PerfCounters bench_snapshot;
    uint64_t bench_start_time = 0;
    bool reported = false; // the first call only takes the snapshot
    PerfCounters report_snapshot;
    uint64_t report_time = 0;
};
RuntimePerf g_runtime_perf;

// A variable counts as set when it is non-empty and does not start with '0': "1" and "false" turn
// it on, while "", "0" and "0x1" leave it off.
bool env_on(const char* name) {
    const char* v = getenv(name);
    return v && v[0] && v[0] != '0';
}

uint64_t now_ticks(void) {
    return SDL_GetPerformanceCounter();
}

// Converts counter ticks using the frequency runtime_perf_init stored; it stays 1 when diagnostics
// are off. Example: at a frequency of 1000000, 2500 ticks give 2.5 ms.
double ticks_ms(uint64_t ticks) {
    return double(ticks) * 1000.0 / double(g_runtime_perf.frequency);
}

// A whole decimal number, nothing else.
bool parse_decimal(const char* text, uint64_t* out) {
    if (!text || !*text)
        return false;
    uint64_t value = 0;
    for (const char* p = text; *p; p++) {
        // Digits only, so signs, spaces and trailing text fail. The overflow guard refuses another
        // digit once value exceeds (UINT64_MAX - 9) / 10, so value * 10 + 9 can never wrap; a few
        // of the very largest values are refused as well.
        if (!isdigit((unsigned char)*p) || value > (UINT64_MAX - 9) / 10)
            return false;
        value = value * 10 + uint64_t(*p - '0');
    }
    *out = value;
    return true;
}

// Runs once, from the first runtime_perf_tick. With the switch off it returns before reading the
// frequency or the other variables, so the rest of the perf code just tests enabled.
void runtime_perf_init(void) {
    RuntimePerf& p = g_runtime_perf;
    p.initialised = true;
    p.enabled = env_on("PSX_RUNTIME_PERF_DIAG");
    if (!p.enabled)
        return;
    p.frequency = SDL_GetPerformanceFrequency();
    // A zero frequency is replaced by 1 so ticks_ms never divides by zero.
    if (p.frequency == 0)
        p.frequency = 1;
    if (const char* v = getenv("PSX_RUNTIME_PERF_DIAG_MS")) {
        uint64_t ms = 0;
        // The interval is clamped rather than rejected: "100" gives 250 ms and "900000" gives
        // 600000 ms. Non-numeric text keeps the 5000 ms default and prints a warning.
        if (parse_decimal(v, &ms))
            p.interval_ms = ms < 250 ? 250 : ms > 600000 ? 600000 : uint32_t(ms);
        else
            fprintf(stderr, "tarnis: ignoring invalid PSX_RUNTIME_PERF_DIAG_MS='%s'\n", v);
    }
    if (const char* v = getenv("PSX_BENCH_WINDOW")) {
        const char* colon = strchr(v, ':');
        uint64_t start = 0, end = 0;
        const std::string first = colon ? std::string(v, size_t(colon - v)) : std::string();
        // Without a colon the first part is empty and parse_decimal rejects it, so "5" fails.
        // "0:10" and "10:10" fail the range checks. On failure bench_end stays 0, which disables
        // the bench window.
        if (colon && parse_decimal(first.c_str(), &start) && parse_decimal(colon + 1, &end) && start >= 1 &&
            end > start) {
            p.bench_start = start;
            p.bench_end = end;
        } else {
            fprintf(stderr,
                    "tarnis: ignoring invalid PSX_BENCH_WINDOW='%s' (expected start:end, start >= 1, end > start)\n",
                    v);
        }
    }
    // Printed only when enabled, so its presence in the output confirms the interval and window
    // actually in use.
    printf("tarnis: runtime perf diagnostics enabled: interval=%u ms", p.interval_ms);
    if (p.bench_end)
        printf(", bench=%llu:%llu", (unsigned long long)p.bench_start, (unsigned long long)p.bench_end);
    printf("\n");
    fflush(stdout);
}

PerfCounters read_counters(void) {
    // Starts from the accumulated work counters and frame count, then overwrites the remaining
    // fields with fresh reads from each subsystem.
    PerfCounters c = g_runtime_perf.work;
    c.dirty_insns = g_dirty_ram_insns_run;
    c.dirty_dispatches = g_dirty_window_dispatches;
    uint32_t last_pc = 0, last_addr = 0, last_size = 0, regions = 0;
    // The last-PC, address, size and region outputs are required by the call but are discarded
    // here.
    overlay_loader_get_counters(&c.loads, &c.invalidations, &c.unregistered, &c.overlay_native, &c.overlay_interp,
                                &c.overlay_stale, &last_pc, &last_addr, &last_size, &regions, &c.revalidations);
    int enabled = 0;
    overlay_autocapture_get_status(&enabled, &c.capture_triggers, &c.capture_last_dispatch_delta);
    // capture_overlays is a current count rather than a running total, so the "+" difference in
    // the reports can be negative.
    c.capture_overlays = int32_t(overlay_capture_count());
    AudioTraceStats audio;
    audio_trace_get_stats(&audio);
    c.spu_frames = audio.frames[AUDIO_TAP_SPU_OUT];
    double fill = 0, target = 0, adjust = 0;
    int legacy = 0, rate = 0;
    psx_audio_out_stats(&fill, &target, &c.underruns, &c.overflows, &adjust, &legacy, &rate);
    // In legacy audio mode the underrun count comes from g_legacy_underruns and overflows are
    // forced to 0, replacing whatever psx_audio_out_stats returned.
    if (audio_legacy_mode()) {
        c.underruns = g_legacy_underruns;
        c.overflows = 0;
    }
    // Fills all six gl slots. print_cadence treats the first three as counts and the last three as
    // ticks.
    gl_renderer_runtime_diag(c.gl);
    uint32_t detail = 0;
    overlay_loader_get_shadow_summary(&c.shadow_calls, &c.divergences, &detail);
    return c;
}

void print_bench(const PerfCounters& a, const PerfCounters& b, uint64_t wall_ticks) {
    typedef unsigned long long ull;
    const RuntimePerf& p = g_runtime_perf;
    // The frame count printed is bench_end minus bench_start from the configuration, not a count
    // of ticks. Every other field is b minus a, except capture_last_dispatch_delta, which is b's
    // current value.
    printf("[BENCH] window=%llu:%llu frames=%llu wall_ms=%.3f guest_work_ms=%.3f pacer_ms=%.3f autocapture_main_ms=%.3f "
           "provider_poll_ms=%.3f dirty_insns=+%llu dirty_dispatches=+%llu overlay_native=+%llu overlay_interp=+%llu "
           "overlay_loads=+%u overlay_invalidations=+%u overlay_unregistered=+%u overlay_stale=+%llu "
           "overlay_revalidations=+%u capture_triggers=+%u capture_overlays=+%d capture_last_dispatch_delta=%llu\n",
           ull(p.bench_start), ull(p.bench_end), ull(p.bench_end - p.bench_start), ticks_ms(wall_ticks),
           ticks_ms(b.guest_work - a.guest_work), ticks_ms(b.pacer - a.pacer), ticks_ms(b.autocapture - a.autocapture),
           ticks_ms(b.provider_poll - a.provider_poll), ull(b.dirty_insns - a.dirty_insns),
           ull(b.dirty_dispatches - a.dirty_dispatches), ull(b.overlay_native - a.overlay_native),
           ull(b.overlay_interp - a.overlay_interp), b.loads - a.loads, b.invalidations - a.invalidations,
           b.unregistered - a.unregistered, ull(b.overlay_stale - a.overlay_stale), b.revalidations - a.revalidations,
           b.capture_triggers - a.capture_triggers, b.capture_overlays - a.capture_overlays,
           ull(b.capture_last_dispatch_delta));
    fflush(stdout);
}

void print_cadence(const PerfCounters& a, const PerfCounters& b, double secs) {
    typedef unsigned long long ull;
    // A zero-length interval yields zero rates instead of a division by zero.
    const double per_s = secs > 0 ? 1.0 / secs : 0.0;
    double fill = 0, target = 0, adjust = 0;
    int legacy = 0, rate = 0;
    psx_audio_out_stats(&fill, &target, nullptr, nullptr, &adjust, &legacy, &rate);
    // The cadence line reports the current fill and correction, not differences. Only underruns
    // and overflows are taken from the snapshots, so null is passed for those two here.
    if (audio_legacy_mode()) {
        // The legacy path reports what waits in the device queue.
        fill = double(psx_sdl_audio_queued_size()) / 176400.0 * 1000.0;
        // Legacy mode has no rate correction to report.
        adjust = 0;
    }
    uint32_t hot = 0;
    uint64_t hot_calls = 0;
    // Called once per cadence line; the hot native address and its call count are printed as
    // returned.
    overlay_loader_take_hot_native(&hot, &hot_calls);
    uint64_t shadow = 0, div = 0;
    uint32_t first_div = 0;
    overlay_loader_get_shadow_summary(&shadow, &div, &first_div);
    uint64_t load_total = 0, load_max = 0, load_last = 0; // microseconds
    overlay_loader_get_load_timing(&load_total, &load_max, &load_last);
    // Rates are per second of the elapsed interval. For example, 300 frames over secs = 5.0 print
    // guest=60.00 Hz. Tick fields are first converted to ms, so the work figures read as ms of
    // work per second.
    printf("tarnis: runtime cadence: guest=%.2f Hz, spu=%.1f Hz, audio_fill=%.1f ms, underruns=+%llu, overflows=+%llu, "
           "corr=%+.5f; GL upload=%.1f calls/s %.1f rect/s %.2f Mpix/s, cpu=%.1f tex=%.1f draw=%.1f ms/s; work "
           "guest=%.1f pacer=%.1f autocapture=%.1f provider_poll=%.1f ms/s, dirty=%.0f insn/s %.0f dispatch/s; overlay "
           "native=+%llu interp=+%llu hot_native=0x%08X/+%llu shadow=+%llu div=+%llu first_div=0x%08X loads=+%u "
           "revalidations=+%u load_wall=%.1f ms max=%.1f last=%.1f ms; capture triggers=+%u overlays=+%d "
           "last_dispatch_delta=%llu\n",
           double(b.frames - a.frames) * per_s, double(b.spu_frames - a.spu_frames) * per_s, fill,
           ull(b.underruns - a.underruns), ull(b.overflows - a.overflows), adjust, double(b.gl[0] - a.gl[0]) * per_s,
           double(b.gl[1] - a.gl[1]) * per_s, double(b.gl[2] - a.gl[2]) * per_s / 1e6,
           ticks_ms(b.gl[3] - a.gl[3]) * per_s, ticks_ms(b.gl[4] - a.gl[4]) * per_s,
           ticks_ms(b.gl[5] - a.gl[5]) * per_s, ticks_ms(b.guest_work - a.guest_work) * per_s,
           ticks_ms(b.pacer - a.pacer) * per_s, ticks_ms(b.autocapture - a.autocapture) * per_s,
           ticks_ms(b.provider_poll - a.provider_poll) * per_s, double(b.dirty_insns - a.dirty_insns) * per_s,
           double(b.dirty_dispatches - a.dirty_dispatches) * per_s, ull(b.overlay_native - a.overlay_native),
           ull(b.overlay_interp - a.overlay_interp), hot, ull(hot_calls), ull(b.shadow_calls - a.shadow_calls),
           ull(b.divergences - a.divergences), first_div, b.loads - a.loads, b.revalidations - a.revalidations,
           double(load_total) / 1000.0, double(load_max) / 1000.0, double(load_last) / 1000.0,
           b.capture_triggers - a.capture_triggers, b.capture_overlays - a.capture_overlays,
           ull(b.capture_last_dispatch_delta));
    fflush(stdout);
}

// ---- FPS telemetry -----------------------------------------------------------------

struct FpsTelemetry {
    int enabled = -1; // -1 not read yet
    bool guest_line = false;
    bool sampled = false;
    uint64_t time = 0, frames = 0, vblanks = 0, cycles = 0;
    bool have_base_title = false;
    std::string base_title;
};
FpsTelemetry s_fps;

// Reads the environment at most once. After that only fps_telemetry_toggle changes enabled;
// runtime_diag_reset_for_test sets it back to -1 so it is read again.
void fps_read_switch(void) {
    if (s_fps.enabled >= 0)
        return;
    const char* v = getenv("PSX_FPS_TELEMETRY");
    // Tri-state: -1 until read, then 0 or 1.
    s_fps.enabled = env_on("PSX_FPS_TELEMETRY") ? 1 : 0;
    // A value beginning with '2' also passes env_on, so PSX_FPS_TELEMETRY=2 both enables telemetry
    // and adds the [GUEST] line.
    s_fps.guest_line = v && v[0] == '2';
}

// ---- stack profile -----------------------------------------------------------------

struct StackSample {
    // The frame number truncated to 32 bits, and a kilobyte value that stack_profile_note_frame
    // always writes as 0.
    uint32_t frame, kilobytes;
};
StackSample g_stack_prof[kStackProfileSlots];
uint32_t g_stack_prof_seq = 0;
uint32_t g_stack_frame_now = 0;

// ---- post-load probe ---------------------------------------------------------------

// A small table of program counters and their hits; further ones dropped.
struct PcTable {
    // Parallel arrays: hits[i] counts the notes of pc[i]. Entries at index n and beyond are
    // uninitialised and never read.
    uint32_t pc[kProbeTableSlots];
    uint32_t hits[kProbeTableSlots];
    int n = 0;
    // Linear search, so an address already present only gains a hit; a new address is appended
    // while space remains and is dropped silently once eight are stored.
    void note(uint32_t address) {
        for (int i = 0; i < n; i++)
            if (pc[i] == address) {
                hits[i]++;
                return;
            }
        if (n < kProbeTableSlots) {
            pc[n] = address;
            hits[n++] = 1;
        }
    }
    // Prints every address with its hit count in insertion order, on a single stderr line.
    void print(const char* name, const char* when) const {
        fprintf(stderr, "post_load_probe %s (%s):", name, when);
        for (int i = 0; i < n; i++)
            fprintf(stderr, " 0x%08X\xC3\x97%u", pc[i], hits[i]);
        fprintf(stderr, "\n");
    }
};

// The counters a probe step reports as differences.
struct ProbeCounters {
    // chk and ci each hold the six totals their diagnostic calls return, in argument order;
    // probe_step prints them as differences between consecutive steps.
    uint64_t chk[6] = {};
    uint64_t ci[6] = {};
    uint64_t horizon_hits = 0, horizon_cycles = 0;
    uint64_t gp0 = 0;
    uint64_t vb_raised = 0, vb_delivered = 0, vb_presented = 0;
    uint64_t dirty_blocks = 0, dirty_insns = 0, dirty_pumps = 0, stores = 0;
    uint64_t idle_skips = 0, idle_cycles = 0;
    uint64_t cycles = 0;
};

// remaining counts down to 0, which ends the probe; index counts steps from 1. previous holds the
// counters from the last step, stall_run counts consecutive steps with no GP0 commands, and the
// two tables collect PCs seen during the current stall.
struct PostLoadProbe {
    int remaining = 0;
    int index = 0;
    ProbeCounters previous;
    uint64_t swap_total = 0, skip_total = 0, dirty_total = 0, gp0_total = 0;
    int stall_run = 0;
    PcTable stall_pcs, live_pcs;
    uint64_t start_ticks = 0;
};
PostLoadProbe s_probe;

// All values are running totals; probe_step subtracts the previous step's copy, except cycles,
// which it prints as an absolute value.
ProbeCounters probe_counters(void) {
    ProbeCounters c;
    psx_interrupt_check_path_diag(&c.chk[0], &c.chk[1], &c.chk[2], &c.chk[3], &c.chk[4], &c.chk[5]);
    overlay_loader_get_ci_skip_diag(&c.ci[0], &c.ci[1], &c.ci[2], &c.ci[3], &c.ci[4], &c.ci[5]);
    psx_vsync_query_hle_horizon_totals(&c.horizon_hits, &c.horizon_cycles);
    c.gp0 = gpu_get_gp0_count();
    c.vb_raised = interrupts_vblank_raise_count();
    c.vb_delivered = g_vblank_deliver_count;
    c.vb_presented = s_frame_count;
    c.dirty_blocks = g_dirty_ram_blocks_run;
    c.dirty_insns = g_dirty_ram_insns_run;
    c.dirty_pumps = g_dirty_pump_count;
    c.stores = g_guest_store_count;
    c.idle_skips = g_idle_skip_count;
    c.idle_cycles = g_idle_skip_cycles;
    c.cycles = psx_get_cycle_count();
    return c;
}

// A guest RAM word, 0 outside RAM.
uint32_t ram_word(uint32_t address) {
    // Returns 0 when there is no RAM pointer yet, so a probe armed early prints zeros instead of
    // failing.
    const uint8_t* ram = memory_get_ram_ptr();
    // The top three address bits are dropped before the range test. Example: 0x80200010 masks to
    // 0x00200010, which is below 0x800000, so the word is read.
    if (!ram || (address & 0x1FFFFFFFu) >= 0x800000u)
        return 0;
    uint32_t word;
    // The offset keeps address bits 2 to 20 only. For 0x80200010 that is 0x10, and an unaligned
    // 0x80000103 reads from 0x100. memcpy avoids an unaligned load.
    memcpy(&word, ram + (address & 0x1FFFFCu), 4);
    return word;
}

// One probe step. It updates the running totals, tracks stalls, prints a detailed line on selected
// steps, and finishes the probe when remaining reaches 0.
void probe_step(bool turbo, bool reached) {
    PostLoadProbe& p = s_probe;
    // Decremented before the checks, so the 300th step sees remaining == 0 and prints both its
    // detail line and the DONE summary.
    p.remaining--;
    p.index++;
    const ProbeCounters now = probe_counters();
    const ProbeCounters& was = p.previous;
    uint64_t skips = 0, swaps = 0, dirty_marks = 0;
    int forced = 0;
    // Returns the renderer's present counts; they are added directly to the totals and not
    // subtracted like the ProbeCounters values.
    gl_renderer_present_probe_take(&skips, &swaps, &dirty_marks, &forced);
    // GP0 commands issued since the previous step; a count of 0 is what counts as a stall.
    const uint64_t gp0 = now.gp0 - was.gp0;
    p.swap_total += swaps;
    p.skip_total += skips;
    p.dirty_total += dirty_marks;
    p.gp0_total += gp0;

    // A null debug CPU pointer makes every register-derived field 0.
    const CPUState* cpu = debug_cpu_ptr;
    const uint32_t live = cpu ? cpu->pc : 0, ra = cpu ? cpu->gpr[31] : 0;
    const uint32_t irq_pc = g_irq_check.last_check_pc, resume = g_dirty_safe_resume_pc;
    const uint32_t func = g_debug_current_func_addr;
    // While a stall lasts, each step notes the interrupt-check PC (or the safe resume PC when that
    // is 0), the current function and the live PC, so the tables show where the guest spins.
    const bool stall = gp0 == 0;
    if (stall) {
        p.stall_run++;
        p.stall_pcs.note(irq_pc ? irq_pc : resume);
        p.stall_pcs.note(func);
        p.live_pcs.note(live);
    } else if (p.stall_run > 0) {
        // The first step with GP0 activity after a stall reports its length and the collected
        // tables, then clears them so the next stall starts fresh.
        fprintf(stderr,
                "post_load_probe STALL_END at #%d after %d vblanks (irq_pc=0x%08X resume=0x%08X func=0x%08X "
                "live=0x%08X ra=0x%08X unit=%d disp=%d)\n",
                p.index, p.stall_run, irq_pc, resume, func, live, ra, g_call_unit_depth, g_psx_dispatch_depth);
        p.stall_pcs.print("stall_pcs", "end");
        p.live_pcs.print("live_pcs", "end");
        p.stall_pcs = PcTable();
        p.live_pcs = PcTable();
        p.stall_run = 0;
    }

    // Steps 1 to 32, every stalled step, every 15th step and the last step print a detail line.
    // Example: step 45 prints, while step 46 prints only if it stalled.
    if (p.index <= 32 || stall || p.index % 15 == 0 || p.remaining == 0) {
        typedef unsigned long long ull;
        GpuDisplayInfo d;
        gpu_get_display_info(&d);
        CdromDebugState cd = {};
        cdrom_debug_snapshot(&cd);
        uint32_t in_exception = 0;
        uint64_t cooldown = 0;
        // Only the exception flag and the cooldown are requested; null outputs are skipped.
        psx_get_freeze_diag(nullptr, nullptr, &in_exception, &cooldown, nullptr, nullptr);
        int gpu_dirty = 0;
        gl_renderer_diag(&gpu_dirty, nullptr, nullptr);
        const uint32_t sr = cpu ? cpu->cop0[PSX_COP0_SR] : 0, cause = cpu ? cpu->cop0[PSX_COP0_CAUSE] : 0;
        const uint32_t gp = cpu ? cpu->gpr[28] : 0;
        // The current thread: the TCB the PCB pointer at 0x108 names.
        const uint32_t tcb = ram_word(ram_word(0x80000108u));
        fprintf(stderr,
                "post_load_probe #%d: live=0x%08X ra=0x%08X irq_pc=0x%08X resume=0x%08X func=0x%08X store=0x%08X "
                "idle=0x%08X unit=%d disp=%d turbo=%d reached=%d swap=%llu skip=%llu dirty_marks=%llu force=%d "
                "rect_dirty=%d fb=%ux%u@(%u,%u) dis=%d d24=%d gp0=%llu cd(pend=%d cmd=0x%02X dly=%d read=%d rdly=%d "
                "xa=%d wait=%d boost=%d) exc=%d cool=%d istat=0x%X imask=0x%X vb(r=%llu d=%llu a=%llu) tcb=0x%08X "
                "gp9f8=%d gpA48=%d dirty_blks=%llu dins=%llu dpump=%llu stores=%llu sr=0x%08X iec=%d im2=%d "
                "cause=0x%08X cyc=%llu host_ms=%.2f chk(e=%llu fsr=%llu fn=%llu mid=%llu eval=%llu irq=%llu) "
                "ci(unit=%llu supp=%llu none=%llu sr=%llu deliv=%llu enter=%llu) adv(n=%llu sum=%llu max=%u "
                "svc=%llu) idle_skip(n=%llu cyc=%llu) hz(n=%llu cyc=%llu)\n",
                p.index, live, ra, irq_pc, resume, func, g_debug_last_store_pc, g_idle_skip_last_pc,
                g_call_unit_depth, g_psx_dispatch_depth, turbo ? 1 : 0, reached ? 1 : 0, ull(swaps), ull(skips),
                ull(dirty_marks), forced, gpu_dirty, uint32_t(d.width), uint32_t(d.height), uint32_t(d.x),
                uint32_t(d.y), d.disabled ? 1 : 0, d.is24 ? 1 : 0, ull(gp0), cd.pending_active, cd.pending_cmd,
                cd.pending_in, cd.reading, cd.read_delay, cdrom_xa_stream_active(),
                cdrom_savestate_cd_wait_active(), cdrom_savestate_boost_vblanks_remaining(), int(in_exception),
                int(cooldown), i_stat, i_mask, ull(now.vb_raised - was.vb_raised),
                ull(now.vb_delivered - was.vb_delivered), ull(now.vb_presented - was.vb_presented), tcb,
                int32_t(ram_word(gp + 0x9F8u)), int32_t(ram_word(gp + 0xA48u)),
                ull(now.dirty_blocks - was.dirty_blocks), ull(now.dirty_insns - was.dirty_insns),
                ull(now.dirty_pumps - was.dirty_pumps), ull(now.stores - was.stores), sr, int(sr & 1u),
                int((sr >> 10) & 1u), cause, ull(now.cycles), double(now_ticks() - p.start_ticks) * 1000.0 /
                                                                   double(SDL_GetPerformanceFrequency()),
                ull(now.chk[0] - was.chk[0]), ull(now.chk[1] - was.chk[1]), ull(now.chk[2] - was.chk[2]),
                ull(now.chk[3] - was.chk[3]), ull(now.chk[4] - was.chk[4]), ull(now.chk[5] - was.chk[5]),
                ull(now.ci[0] - was.ci[0]), ull(now.ci[1] - was.ci[1]), ull(now.ci[2] - was.ci[2]),
                ull(now.ci[3] - was.ci[3]), ull(now.ci[4] - was.ci[4]), ull(now.ci[5] - was.ci[5]),
                // The runtime keeps no HLE-advance statistics.
                0ull, 0ull, 0u, 0ull, ull(now.idle_skips - was.idle_skips), ull(now.idle_cycles - was.idle_cycles),
                ull(now.horizon_hits - was.horizon_hits), ull(now.horizon_cycles - was.horizon_cycles));
    }
    // Stored whether or not a line was printed, so printed differences cover only the step since
    // the last one, not the steps since the last printed line.
    p.previous = now;

    // A stall that lasts to the final step never reaches the STALL_END branch, so its tables are
    // printed here instead.
    if (p.remaining == 0) {
        if (p.stall_run > 0) {
            p.stall_pcs.print("stall_pcs", "done-still-stalled");
            p.live_pcs.print("live_pcs", "done-still-stalled");
        }
        fprintf(stderr, "post_load_probe DONE: n=%d swap_tot=%llu skip_tot=%llu dirty_tot=%llu gp0_tot=%llu\n",
                p.index, (unsigned long long)p.swap_total, (unsigned long long)p.skip_total,
                (unsigned long long)p.dirty_total, (unsigned long long)p.gp0_total);
    }
    fflush(stderr);
}

} // namespace

// ---- performance diagnostics ---------------------------------------------------------

void runtime_perf_tick(void) {
    // The first call initialises the perf state; calls made while it is disabled cost one flag
    // test.
    RuntimePerf& p = g_runtime_perf;
    if (!p.initialised)
        runtime_perf_init();
    if (!p.enabled)
        return;
    // A zero last_body_end means no frame scope has ended yet, so the first tick adds no guest
    // time. After that, guest_work collects the time between the frame scope's end and this tick.
    const uint64_t now = now_ticks();
    // The guest ran between the last body end and now.
    if (p.last_body_end)
        p.work.guest_work += now - p.last_body_end;
    p.work.frames++;
    // Compared by equality: the window opens only on a tick that sees s_frame_count equal to
    // bench_start, and closes with a single BENCH line on the tick that sees bench_end. bench_done
    // keeps it from running again.
    if (p.bench_end && !p.bench_done) {
        if (!p.bench_started && s_frame_count == p.bench_start) {
            p.bench_started = true;
            p.bench_snapshot = read_counters();
            p.bench_start_time = now;
        } else if (p.bench_started && s_frame_count == p.bench_end) {
            // Wall time is measured from the start snapshot's tick to this tick.
            p.bench_done = true;
            print_bench(p.bench_snapshot, read_counters(), now - p.bench_start_time);
        }
    }
    // The first enabled tick only takes the baseline. Later ticks report once the elapsed time
    // reaches the interval, dividing by the actual elapsed time: for example, 5012 ms gives secs =
    // 5.012.
    if (!p.reported) {
        p.reported = true;
        p.report_snapshot = read_counters();
        p.report_time = now;
    } else if (ticks_ms(now - p.report_time) >= double(p.interval_ms)) {
        const PerfCounters counters = read_counters();
        print_cadence(p.report_snapshot, counters, ticks_ms(now - p.report_time) / 1000.0);
        // The new counters become the next baseline, so each report covers only its own interval.
        p.report_snapshot = counters;
        p.report_time = now;
    }
}

bool runtime_perf_enabled(void) {
    return g_runtime_perf.enabled;
}

// The wait is always performed; when enabled, its duration is also added to the pacer counter.
void runtime_perf_pacer_wait(FramePacer* pacer, double period_ms) {
    if (!g_runtime_perf.enabled) {
        frame_pacer_wait(pacer, period_ms);
        return;
    }
    const uint64_t start = now_ticks();
    frame_pacer_wait(pacer, period_ms);
    g_runtime_perf.work.pacer += now_ticks() - start;
}

// The step is always run; when enabled, it is timed. Any work kind other than
// RUNTIME_PERF_AUTOCAPTURE is counted as provider polling.
void runtime_perf_timed(RuntimePerfWork work, void (*step)(void)) {
    if (!g_runtime_perf.enabled) {
        step();
        return;
    }
    const uint64_t start = now_ticks();
    step();
    const uint64_t spent = now_ticks() - start;
    if (work == RUNTIME_PERF_AUTOCAPTURE)
        g_runtime_perf.work.autocapture += spent;
    else
        g_runtime_perf.work.provider_poll += spent;
}

// Marks the end of the frame body. The time from here to the next runtime_perf_tick is counted as
// guest work.
RuntimePerfFrameScope::~RuntimePerfFrameScope() {
    if (g_runtime_perf.enabled)
        g_runtime_perf.last_body_end = now_ticks();
}

// ---- FPS telemetry -------------------------------------------------------------------

void fps_telemetry_step(void) {
    // Does nothing unless telemetry is on, either from the environment or from a toggle.
    fps_read_switch();
    if (s_fps.enabled != 1)
        return;
    // Uses SDL_GetTicks milliseconds, not the performance counter, so the update period is
    // measured in whole milliseconds.
    const uint64_t now = SDL_GetTicks();
    const uint64_t frames = s_frame_count, vblanks = interrupts_vblank_raise_count(), cycles = psx_get_cycle_count();
    // The first sample after enabling, or after any toggle, only records baselines and the window
    // title. The title is captured once, so the suffixes added later never stack on top of each
    // other.
    if (!s_fps.sampled) {
        s_fps.sampled = true;
        s_fps.time = now;
        s_fps.frames = frames;
        s_fps.vblanks = vblanks;
        s_fps.cycles = cycles;
        if (!s_fps.have_base_title) {
            const char* title = sdl_window ? SDL_GetWindowTitle(sdl_window) : nullptr;
            s_fps.base_title = title ? title : "";
            s_fps.have_base_title = true;
        }
        return;
    }
    // Updates at most once per second. Calls within 1000 ms of the last update return without
    // touching the baselines.
    if (now - s_fps.time < 1000)
        return;
    const double secs = double(now - s_fps.time) / 1000.0;
    // v is the guest vblank rate and n the nominal rate for the video standard. Example: 60
    // vblanks over 1.002 s give v of about 59.9 against n = 59.94.
    const double v = double(vblanks - s_fps.vblanks) / secs;
    const double n = gpu_video_standard_is_pal() ? 50.0 : 59.94;
    // r is the cycle count per second scaled by this constant; h is the host loop rate from
    // s_frame_count.
    const double r = double(cycles - s_fps.cycles) / 33868800.0 / secs;
    const double h = double(frames - s_fps.frames) / secs;
    double d = 0;
    // A display rate is shown only while OpenGL frame interpolation is enabled. It uses the
    // renderer's target rate and falls back to the host refresh rate when the target is not
    // positive.
    if (g_gl_active) {
        int enabled = 0, suspended = 0, history = 0;
        double host_hz = 0, target_hz = 0;
        uint64_t swaps = 0;
        gl_renderer_interpolation_diag(&enabled, &suspended, &history, &host_hz, &target_hz, &swaps);
        if (enabled)
            d = target_hz > 0 ? target_hz : g_host_refresh_hz;
    }
    // Without a window nothing is drawn to the title or the on-screen status; the stderr lines are
    // still printed.
    if (sdl_window) {
        char title[512], status[128];
        if (d > 0) {
            // The title is always rebuilt from the captured base title plus one bracketed suffix;
            // the status text is the same figures without the title.
            snprintf(title, sizeof title, "%s  [Guest %.1f Hz/%.0f  %.0f%% RT | Host %.0f | Display %.0f fps]",
                     s_fps.base_title.c_str(), v, n, 100.0 * r, h, d);
            snprintf(status, sizeof status, "Guest %.1f Hz/%.0f  %.0f%% RT | Host %.0f | Display %.0f FPS", v, n,
                     100.0 * r, h, d);
        } else {
            snprintf(title, sizeof title, "%s  [Guest %.1f Hz/%.0f  %.0f%% RT | Host %.0f fps]",
                     s_fps.base_title.c_str(), v, n, 100.0 * r, h);
            snprintf(status, sizeof status, "Guest %.1f Hz/%.0f  %.0f%% RT | Host %.0f FPS", v, n, 100.0 * r, h);
        }
        SDL_SetWindowTitle(sdl_window, title);
        host_osd_set_status(status);
    }
    // The [GUEST] line is printed only for PSX_FPS_TELEMETRY values beginning with '2'.
    if (s_fps.guest_line)
        fprintf(stderr,
                "[GUEST] vblank=%.2f Hz nominal=%.2f speed=%.3fx realtime=%.3f host_loop=%.1f fps window=%.2fs "
                "cycles=%llu\n",
                v, n, v / n, r, h, secs, (unsigned long long)(cycles - s_fps.cycles));
    // Netplay sessions do not exist in this build: the plain line always.
    fprintf(stderr, "[FPS] game: %.1f fps (%.2fx) | frames: %llu\n", v, r, (unsigned long long)frames);
    fflush(stderr);
    // The new baselines make each report cover one window of at least a second.
    s_fps.time = now;
    s_fps.frames = frames;
    s_fps.vblanks = vblanks;
    s_fps.cycles = cycles;
}

void fps_telemetry_toggle(void) {
    fps_read_switch();
    // Reads the environment first, so the first toggle inverts the configured state rather than
    // the -1 placeholder.
    s_fps.enabled = s_fps.enabled == 1 ? 0 : 1;
    // Clearing sampled makes the next step take a fresh baseline, so the first rates after
    // enabling do not span the time it was off.
    s_fps.sampled = false;
    if (s_fps.enabled)
        return;
    // On disable, the window title and status line go back to their untouched state.
    if (s_fps.have_base_title && sdl_window)
        SDL_SetWindowTitle(sdl_window, s_fps.base_title.c_str());
    host_osd_set_status(nullptr);
    // The saved title is dropped, so the next enable captures whatever title the window has at
    // that moment.
    s_fps.base_title.clear();
    s_fps.have_base_title = false;
}

// Reading the switch here lets callers query the state before any telemetry step has run.
bool fps_telemetry_enabled(void) {
    fps_read_switch();
    return s_fps.enabled == 1;
}

// ---- stack profile ---------------------------------------------------------------------

void stack_profile_note_frame(uint64_t frame) {
    // Stores the current frame on every call; a sample is kept only when the frame is a multiple
    // of 128 (0, 128, 256 and so on).
    g_stack_frame_now = uint32_t(frame);
    if ((frame & 127u) != 0)
        return;
    // The host keeps no stack depth: the kilobyte field is always 0.
    g_stack_prof[g_stack_prof_seq % kStackProfileSlots] = StackSample{uint32_t(frame), 0};
    // The slot is seq % 512, so after 512 samples each new one overwrites the oldest.
    g_stack_prof_seq++;
}

extern "C" int stack_profile_json(char* buf, int cap) {
    // A null buffer or a non-positive capacity returns 0 and writes nothing.
    if (!buf || cap <= 0)
        return 0;
    const size_t size = size_t(cap);
    // The number of samples held: all of them until the ring fills, then 512.
    const uint32_t count = g_stack_prof_seq < kStackProfileSlots ? g_stack_prof_seq : kStackProfileSlots;
    size_t len = 0;
    // Starts the text empty, so a capacity of 1 returns just the empty string.
    buf[0] = '\0';
    // The header's stride of 128 matches the sampling step in stack_profile_note_frame; both
    // kilobyte fields are constant 0.
    text_appendf(buf, size, &len, "{\"now\":{\"f\":%u,\"kb\":%u},\"max_kb\":%u,\"stride\":%u,\"count\":%u,\"samples\":[",
                 g_stack_frame_now, 0u, 0u, 128u, count);
    // The index of the oldest retained sample, so samples are listed from oldest to newest.
    // Example: seq 600 gives first 88, starting at slot 88 % 512.
    const uint32_t first = g_stack_prof_seq - count;
    // Samples stop once fewer than 48 bytes remain, leaving room for the closing "]}" after the
    // last sample written.
    for (uint32_t i = 0; i < count && len + 48 < size; i++) {
        const StackSample& s = g_stack_prof[(first + i) % kStackProfileSlots];
        text_appendf(buf, size, &len, "%s{\"f\":%u,\"kb\":%u}", i ? "," : "", s.frame, s.kilobytes);
    }
    text_appendf(buf, size, &len, "]}");
    // The bytes in the buffer, never more: a short buffer gives shorter text.
    return int(len);
}

// ---- post-load probe -------------------------------------------------------------------

void post_load_probe_arm(void) {
    const char* v = getenv("PSX_POST_LOAD_PROBE");
    // Only the first character is checked: "1" and "10" arm the probe, while "yes" and "true" do
    // not.
    if (!v || v[0] != '1')
        return;
    // Re-arming discards any probe in progress together with its stall tables.
    s_probe = PostLoadProbe();
    // Taking the baseline at arm time means the first step's differences cover only what happened
    // after the load.
    s_probe.previous = probe_counters();
    s_probe.remaining = kProbeFrames;
    s_probe.start_ticks = now_ticks();
    // Clears the renderer's present counters so the first step's swap and skip counts start from
    // arm time.
    gl_renderer_present_probe_reset();
    fprintf(stderr, "savestate: post_load_probe armed (300 vblanks; PSX_POST_LOAD_PROBE=1; live_pc/ci/adv diag on)\n");
    fflush(stderr);
}

// Each destruction runs one step while the probe is armed, carrying the scope's turbo and reached
// flags into the detail line.
PostLoadProbeScope::~PostLoadProbeScope() {
    if (s_probe.remaining > 0)
        probe_step(turbo_, reached_);
}

// Returns every diagnostic to its startup state. The old stack samples stay in the array but are
// unreachable, because count derives from a sequence reset to 0.
void runtime_diag_reset_for_test(void) {
    g_runtime_perf = RuntimePerf();
    s_fps = FpsTelemetry();
    g_stack_prof_seq = 0;
    g_stack_frame_now = 0;
    s_probe = PostLoadProbe();
}
