// Fatal freeze dump and the freeze-dump policy.
//
// The only freeze dump this program writes itself is the fatal one (wedge kind
// 4), once per run, on the fatal halt or a crash signal. Its buffers are
// static; the debug server's section writers may allocate their own. The
// policy is pure bookkeeping for a watchdog that owns the record.
#include "core/freeze_dump.h"

#include "core/bios.h"
#include "core/bus.h"
#include "core/clock.h"
#include "core/crash_peek.h"
#include "core/dirty_dispatch.h"
#include "core/interrupts.h"
#include "debug/debug_server.h"
#include "host/present.h"
#include "input/sio.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

namespace {

// Set while a dump file is open, so a second dump started in the meantime, such as a crash signal
// during the dump, returns without writing.
std::atomic<uint64_t> s_dump_in_progress{0};
uint32_t s_dump_sequence = 0;
// Used in the file name and the "backend" field; freeze_heartbeat_start replaces it.
char s_backend[32] = "psx-runtime";

// The stdio buffer and the CPU section's text are static, so the fatal path does not allocate
// them.
char s_io_buf[65536];
char s_cpu_section[6144];

// pos counts the bytes written before the terminator and stays below cap.
struct SectionText {
    char* buf;
    size_t pos;
    size_t cap;
};

// vsnprintf returns the full length even when it cuts the text, so pos advances by at most room -
// 1 and the terminator stays inside. With cap 10, pos 7 and "abcd", only "ab" is kept and pos
// becomes 9. From then on room is 1 and each later piece adds nothing.
__attribute__((format(printf, 2, 3))) void section_fmt(SectionText* t, const char* fmt, ...) {
    size_t room = t->cap - t->pos;
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(t->buf + t->pos, room, fmt, ap);
    va_end(ap);
    // A piece that does not fit is cut at the buffer's end.
    if (n < 0)
        t->buf[t->pos] = 0;
    else
        t->pos += (size_t)n < room ? (size_t)n : room - 1;
}

// crash_peek_resolve reports how many of the len bytes can be read and where they are. The
// record's len is that count, so an unreadable address gives len 0 and an empty hex string.
void hb_append_ram_peek(SectionText* t, const char* key, uint32_t address, uint32_t len) {
    const uint8_t* bytes = nullptr;
    uint32_t n = crash_peek_resolve(address, len, &bytes);
    section_fmt(t, "\"%s\":{\"addr\":\"0x%08X\",\"len\":%u,\"hex\":\"", key, address, n);
    for (uint32_t i = 0; i < n; i++)
        section_fmt(t, "%02x", bytes[i]);
    section_fmt(t, "\"}");
}

// Without a debug CPU every register reads as zero, and ra and s0 are forced to 0 for the peeks.
// iec is SR bit 0 and im2 is SR bit 10.
void build_cpu_section(SectionText* t) {
    static const CPUState zero_cpu = {};
    const CPUState* cpu = debug_cpu_ptr ? debug_cpu_ptr : &zero_cpu;
    uint32_t sr = cpu->cop0[PSX_COP0_SR];
    section_fmt(t,
                "  \"cpu\":{\"pc\":\"0x%08X\",\"hi\":\"0x%08X\",\"lo\":\"0x%08X\",\"sr\":\"0x%08X\","
                "\"cause\":\"0x%08X\",\"epc\":\"0x%08X\",\"iec\":%u,\"im2\":%u,\"gpr\":[",
                cpu->pc, cpu->hi, cpu->lo, sr, cpu->cop0[PSX_COP0_CAUSE], cpu->cop0[PSX_COP0_EPC], sr & 1u,
                (sr >> 10) & 1u);
    for (int i = 0; i < 32; i++)
        section_fmt(t, "%s\"0x%08X\"", i ? "," : "", cpu->gpr[i]);
    section_fmt(t, "]},\n  \"scratchpad\":\"");
    // A missing scratchpad leaves the hex string empty.
    if (const uint8_t* scratchpad = memory_get_scratchpad_ptr())
        for (int i = 0; i < 1024; i++)
            section_fmt(t, "%02x", scratchpad[i]);
    section_fmt(t, "\",\n  \"ram_peeks\":{");
    uint32_t ra = debug_cpu_ptr ? cpu->gpr[31] : 0;
    uint32_t s0 = debug_cpu_ptr ? cpu->gpr[16] : 0;
    hb_append_ram_peek(t, "ra", crash_peek_ra_start(ra), 64);
    section_fmt(t, ",");
    hb_append_ram_peek(t, "s0", crash_peek_s0_start(s0), 48);
    section_fmt(t, ",");
    uint32_t target;
    // When no JAL target is found, a zero-length record keeps the key present.
    if (crash_peek_jal_target(ra, &target))
        hb_append_ram_peek(t, "jal_target", target, 64);
    else
        section_fmt(t, "\"jal_target\":{\"addr\":\"0x00000000\",\"len\":0,\"hex\":\"\"}");
    section_fmt(t, ",");
    // The overlay window is RAM only: without RAM the record has length 0.
    if (g_psx_ram)
        hb_append_ram_peek(t, "overlay_80165000", 0x80165000u, 64);
    else
        section_fmt(t, "\"overlay_80165000\":{\"addr\":\"0x80165000\",\"len\":0,\"hex\":\"\"}");
    section_fmt(t, "}");
}

struct Section {
    const char* key;
    void (*writer)(FILE*, int);
    // Passed to the writer as its second argument.
    int limit;
};

// The irq array holds, in order, total_checks, dispatch_count, in_exception, exception_entries and
// exception_reentry_blocks. From sio, only entries 2 to 4 are written, as status, control and
// card-active.
void write_dump(FILE* f, int64_t seconds, uint64_t frame, uint64_t cycles, uint32_t func, uint32_t store_pc,
                const uint64_t irq[5], const uint32_t sio[5], uint32_t stat, uint32_t mask, uint32_t mc_max,
                uint32_t tx_writes) {
    fprintf(f,
            "{\n  \"backend\":\"%s\",\n  \"wall_clock_epoch\":%lld,\n  \"frame_count\":%llu,\n"
            "  \"psx_cycle_count\":%llu,\n  \"current_func\":\"0x%08X\",\n  \"last_store_pc\":\"0x%08X\",\n"
            "  \"total_checks\":%llu,\n  \"dispatch_count\":%llu,\n  \"in_exception\":%llu,\n"
            "  \"exception_entries\":%llu,\n  \"exception_reentry_blocks\":%llu,\n"
            "  \"sio_stat\":\"0x%04X\",\n  \"sio_ctrl\":\"0x%04X\",\n  \"sio_card_active\":%u,\n"
            "  \"i_stat\":\"0x%08X\",\n  \"i_mask\":\"0x%08X\",\n  \"mc_max_state\":%u,\n  \"tx_writes\":%u,\n",
            s_backend, (long long)seconds, (unsigned long long)frame, (unsigned long long)cycles, func, store_pc,
            (unsigned long long)irq[0], (unsigned long long)irq[1], (unsigned long long)irq[2],
            (unsigned long long)irq[3], (unsigned long long)irq[4], sio[2], sio[3], sio[4], stat, mask, mc_max,
            tx_writes);
    fprintf(f,
            "  \"dirty_ram_blocks\":%llu,\n  \"dirty_ram_insns\":%llu,\n  \"dirty_pump_max_gap_insns\":%llu,\n"
            "  \"dirty_pump_count\":%llu,\n  \"tcp_send_stall_ms\":%llu,\n  \"tcp_clients_dropped\":%u,\n"
            "  \"bail_first\":%llu,\n  \"bail_resolved\":%llu,\n  \"bail_flattened\":%llu,\n"
            "  \"bail_anomaly\":%llu,\n  \"present_slow_count\":%u,\n  \"present_vsync_disabled\":%d,\n"
            "  \"wedge_kind\":4,\n  \"wedge_kind_name\":\"fatal\",\n",
            (unsigned long long)g_dirty_ram_blocks_run, (unsigned long long)g_dirty_ram_insns_run,
            (unsigned long long)g_dirty_pump_max_gap_insns, (unsigned long long)g_dirty_pump_count,
            (unsigned long long)debug_server_get_tcp_stall_ms(), (unsigned)debug_server_get_tcp_drops(),
            (unsigned long long)g_psx_bail_first, (unsigned long long)g_psx_bail_resolved,
            (unsigned long long)g_psx_bail_flattened, (unsigned long long)g_psx_bail_anomaly, g_present_slow_count,
            g_present_vsync_disabled);
    // These caps repeat the limits that the section writers below are called with.
    fputs("  \"caps\":{\"wtrace_all\":262144,\"wtrace\":65536,\"frames\":3600,\"sio_pc\":65536,\"thread\":65536,"
          "\"restore\":65536,\"fn_entry\":65536,\"dirty_block\":262144,\"dma_trace\":2048,\"mdec_trace\":1024,"
          "\"irq_trace\":2048},\n",
          f);
    fputs("  \"heartbeat_ring\":[\n  ],\n", f);

    fputs("  \"dma_state\":", f);
    debug_server_freeze_dump_dma_state_json(f);
    fputs(",\n", f);
    fputs("  \"dma_trace\":", f);
    debug_server_freeze_dump_dma_trace_json(f, 2048);
    fputs(",\n", f);
    fputs("  \"mdec_state\":", f);
    debug_server_freeze_dump_mdec_state_json(f);
    fputs(",\n", f);
    static const Section sections[] = {
        {"mdec_trace", debug_server_freeze_dump_mdec_trace_json, 1024},
        {"irq_trace", debug_server_freeze_dump_irq_trace_json, 2048},
        {"wtrace_all", debug_server_freeze_dump_wtrace_all_json, 262144},
        {"wtrace", debug_server_freeze_dump_wtrace_json, 65536},
        {"frame_history", debug_server_freeze_dump_frame_history_json, 3600},
        {"sio_pc_trace", debug_server_freeze_dump_sio_pc_json, 65536},
        {"thread_trace", debug_server_freeze_dump_thread_trace_json, 65536},
        {"restore_trace", debug_server_freeze_dump_restore_trace_json, 65536},
        {"fn_entry", debug_server_freeze_dump_fn_entry_json, 65536},
        {"dirty_block", debug_server_freeze_dump_dirty_block_json, 262144},
    };
    // Every section ends with a comma, so the CPU section, written last, can close the object
    // without one.
    for (const Section& s : sections) {
        fprintf(f, "  \"%s\":", s.key);
        s.writer(f, s.limit);
        fputs(",\n", f);
    }
    fputs("  \"main_stack\":[],\n", f);

    SectionText t = {s_cpu_section, 0, sizeof s_cpu_section};
    s_cpu_section[0] = 0;
    build_cpu_section(&t);
    fputs(s_cpu_section, f);
    fputs("\n}\n", f);
}

} // namespace

extern "C" {

// A null or empty name keeps the previous one; longer names are cut to 31 characters.
void freeze_heartbeat_start(const char* backend) {
    if (!backend || !backend[0])
        return;
    snprintf(s_backend, sizeof s_backend, "%s", backend);
}

// With "psx-runtime", 12 seconds and sequence 0 the name is 37 characters long, so cap must be at
// least 38. Output that had to be cut returns 0.
int freeze_dump_format_path(char* buf, uint64_t cap, const char* backend, int64_t epoch_seconds, uint32_t sequence) {
    if (!buf || !backend || cap == 0)
        return 0;
    int n = snprintf(buf, cap, "psx_freeze_dump_%s_%lld_%u.json", backend, (long long)epoch_seconds, sequence);
    return n > 0 && (uint64_t)n < cap ? 1 : 0;
}

// The once flag is set before anything else, so a failed open or a dump already in progress also
// uses up the run's only dump. The reason argument is not written anywhere.
void freeze_heartbeat_fatal_dump(const char*) {
    static bool s_fatal_dumped = false;
    if (s_fatal_dumped)
        return;
    s_fatal_dumped = true;

    uint64_t irq[5] = {};
    uint32_t in_exception = 0, dispatch_count = 0;
    uint64_t cooldown = 0;
    // All values are read before the in-progress flag is taken and the file is opened.
    psx_get_freeze_diag(&irq[0], &dispatch_count, &in_exception, &cooldown, &irq[3], &irq[4]);
    irq[1] = dispatch_count;
    irq[2] = in_exception;
    uint32_t sio[5] = {};
    uint16_t joy_stat = 0, joy_ctrl = 0;
    sio_get_freeze_diag(&sio[0], &sio[1], &joy_stat, &joy_ctrl, &sio[4]);
    sio[2] = joy_stat;
    sio[3] = joy_ctrl;
    int64_t seconds = (int64_t)time(nullptr);
    uint64_t frame = s_frame_count;
    uint64_t cycles = psx_get_cycle_count();
    uint32_t func = g_debug_current_func_addr;
    uint32_t store_pc = g_debug_last_store_pc;
    uint32_t stat = i_stat, mask = i_mask;
    uint32_t mc_max = sio_get_mc_max_state();
    uint32_t tx_writes = sio_get_tx_writes();

    // exchange returns the previous value, so 1 means another dump holds the flag.
    if (s_dump_in_progress.exchange(1))
        return;
    uint32_t sequence = s_dump_sequence++;
    char path[128];
    FILE* f = nullptr;
    // A name that does not fit or a failed open clears the flag and leaves no file behind.
    if (freeze_dump_format_path(path, sizeof path, s_backend, seconds, sequence))
        f = fopen(path, "w");
    if (!f) {
        s_dump_in_progress.store(0);
        return;
    }
    // setvbuf has to come before the first write; the static 64 KiB buffer makes the stream fully
    // buffered.
    setvbuf(f, s_io_buf, _IOFBF, sizeof s_io_buf);
    write_dump(f, seconds, frame, cycles, func, store_pc, irq, sio, stat, mask, mc_max, tx_writes);
    bool failed = ferror(f) != 0;
    if (fclose(f) != 0)
        failed = true;
    // A stream error or a failed close removes the file, so a dump that hit an error is not left
    // on disk.
    if (failed)
        unlink(path);
    s_dump_in_progress.store(0);
}

// A null policy or a busy observation changes nothing. Healthy observations count only during an
// episode, and 20 in a row end it. Ignored kinds leave the streak alone. Within an episode, only a
// kind-1 wedge arriving after another kind is acted on. For example, with nothing done yet, the
// sequence 2, 2, 1 returns 1, 0, 1: the first 2 opens the episode, the second belongs to it, and
// the 1 takes it over.
int freeze_dump_policy_observe(FreezeDumpPolicy* p, uint32_t kind, int busy) {
    if (!p || busy)
        return 0;
    if (kind == 0) {
        if (p->episode_active && ++p->healthy_streak >= 20) {
            p->healthy_streak = 0;
            p->episode_kind = 0;
            p->episode_active = 0;
        }
        return 0;
    }
    if (kind != 1 && kind != 2 && kind != 3 && kind != 5)
        return 0;
    p->healthy_streak = 0;
    if (p->episode_active) {
        if (kind != 1 || p->episode_kind == 1)
            return 0;
        p->episode_kind = 1; // a kind-1 wedge takes over the episode
    } else {
        p->episode_active = 1;
        p->episode_kind = kind;
        if (kind != 1) {
            if (p->done_other) {
                p->suppressed++;
                return 0;
            }
            p->pending_kind = kind;
            return 1;
        }
    }
    // Kind 1 reaches this point both when it opens an episode and when it takes one over.
    if (p->done_kind1) {
        p->suppressed++;
        return 0;
    }
    p->pending_kind = 1;
    return 1;
}

// Does nothing unless a dump is pending. Success marks the class (kind 1, or all others) done, so
// later episodes of that class only count as suppressed. A failure ends the episode, so the next
// wedge opens a new one and retries; the third failure of a class marks it done as well.
void freeze_dump_policy_record_result(FreezeDumpPolicy* p, int ok) {
    if (!p || p->pending_kind == 0)
        return;
    bool kind1 = p->pending_kind == 1;
    uint32_t* done = kind1 ? &p->done_kind1 : &p->done_other;
    uint32_t* failures = kind1 ? &p->failures_kind1 : &p->failures_other;
    if (ok) {
        *done = 1;
        p->dumps_written++;
    } else {
        p->dumps_failed++;
        if (++*failures >= 3)
            *done = 1;
        p->healthy_streak = 0;
        p->episode_kind = 0;
        p->episode_active = 0;
    }
    p->pending_kind = 0;
}

} // extern "C"
