// Fatal halt, last-run report and the process's crash, soft-exit and exit
// handlers.
//
// The report is assembled in one static 8 MiB buffer and reaches the file in a
// single write(2): the crash path never allocates, and the same writer serves
// the emulation thread and a crash signal on any thread. An atomic try-lock
// keeps two writers out of the buffer; a crash signal that finds it taken
// takes the default action rather than waiting. The soft-exit signals only set
// a flag: the emulation thread ends the process at its next safe point
// (psx_soft_exit_poll), so that exit handlers never run against a guest that
// is still changing state. A crash signal after the display's X server has
// gone is not ours to report: a graphics library faulted on the reply that
// never came, and the run ends as that loss ends it. The crash handler runs
// on an alternate signal stack of the faulting thread: a fault from running
// out of stack leaves no room for its frame on the stack that faulted.
#include "core/fatal.h"

#include "core/bios.h"
#include "core/bus.h"
#include "core/crash_peek.h"
#include "core/crossing_probe.h"
#include "core/dirty_dispatch.h"
#include "core/freeze_dump.h"
#include "core/guarded_stack.h"
#include "core/interrupts.h"
#include "debug/debug_server.h"
#include "debug/diagnostics.h"
#include "host/present.h"
#include "loader/overlay_loader.h"
#include "snapshot/netplay.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#ifndef TARNIS_BUILD_ID
#define TARNIS_BUILD_ID "0000000"
#endif

extern "C" {

const char* g_psx_fatal_reason = nullptr;
uint32_t g_psx_recent_fn[PSX_RECENT_FN_COUNT];
uint32_t g_psx_recent_fn_i = 0;
uint32_t g_psx_recursion_func = 0;

} // extern "C"

namespace {

constexpr uint64_t kReportCapacity = 8388608;
constexpr uint32_t kReasonMax = 383;
constexpr uint32_t kDegradedMax = 639;

const char* volatile s_exit_origin = "unknown";
int (*s_display_gone)(void) = nullptr;
std::atomic<int> s_report_busy{0};
std::atomic<int> s_soft_exit_requested{0};

char s_report[kReportCapacity];
char s_re954[8192];
char s_stack_profile[24576];
char s_xprobe[1048576];
char s_ce_profile[49152];

// The crash handler builds the report with the C library's formatting in
// less than 16 KiB of stack, sanitized or not; the rest is margin, which
// costs address space only.
constexpr uint64_t kSignalStackBytes = 262144;

// The calling thread's signal stack, and the one it replaced (the
// sanitizer's, or none), restored when the thread ends. The record has no
// destructor of its own: a thread-local destructor costs the C library an
// allocation a thread, which a child forked while such a thread runs holds
// with no thread to reach it (a leak to the sanitizer). A key's destructor
// ends it instead, from the thread's fixed key slots.
struct SignalStack {
    void* stack = nullptr;
    uint64_t bytes = 0;
    stack_t previous = {};
};
thread_local SignalStack t_signal_stack;
pthread_key_t s_signal_stack_key;
pthread_once_t s_signal_stack_key_once = PTHREAD_ONCE_INIT;

void end_signal_stack(void* record) {
    SignalStack& own = *static_cast<SignalStack*>(record);
    // A handler that ends the process (the lost display's exit) runs its
    // exit handlers on this very stack: it stays mapped.
    stack_t current;
    if (!own.stack || sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_ONSTACK))
        return;
    sigaltstack(&own.previous, nullptr);
    psx_guarded_stack_unmap(own.stack, own.bytes);
    own.stack = nullptr;
}

void make_signal_stack_key() {
    pthread_key_create(&s_signal_stack_key, end_signal_stack);
}

// Write position into a fixed buffer; pieces that do not fit are dropped.
struct ReportText {
    char* buf;
    uint64_t pos;
    uint64_t cap;
};

__attribute__((format(printf, 2, 3))) void append_fmt(ReportText* t, const char* fmt, ...) {
    uint64_t room = t->cap - t->pos;
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(t->buf + t->pos, room, fmt, ap);
    va_end(ap);
    if (n >= 0 && (uint64_t)n < room)
        t->pos += (uint64_t)n;
    else
        t->buf[t->pos] = 0;
}

void append_raw(ReportText* t, const char* s, uint64_t len) {
    if (t->pos + len > t->cap - 1)
        return;
    memcpy(t->buf + t->pos, s, len);
    t->pos += len;
    t->buf[t->pos] = 0;
}

void append_str(ReportText* t, const char* s) {
    append_raw(t, s, strlen(s));
}

// JSON string body: backslash and quote escaped; control characters dropped
// or turned into a space; an escape pair is never split at the limit.
void escape_json(char* out, uint32_t max, const char* in, bool control_to_space) {
    uint32_t n = 0;
    for (const char* p = in ? in : ""; *p; p++) {
        unsigned char c = (unsigned char)*p;
        if (c < 0x20) {
            if (!control_to_space)
                continue;
            c = ' ';
        }
        bool pair = c == '\\' || c == '"';
        if (n + (pair ? 2u : 1u) > max)
            break;
        if (pair)
            out[n++] = '\\';
        out[n++] = (char)c;
    }
    out[n] = 0;
}

void append_peek(ReportText* t, uint32_t address, uint32_t len) {
    const uint8_t* bytes = nullptr;
    uint32_t n = crash_peek_resolve(address, len, &bytes);
    append_fmt(t, "{\"addr\":\"0x%08X\",\"len\":%u,\"hex\":\"", address, n);
    static const char digits[] = "0123456789abcdef";
    for (uint32_t i = 0; i < n && t->pos + 2 < t->cap - 1; i++) {
        t->buf[t->pos++] = digits[bytes[i] >> 4];
        t->buf[t->pos++] = digits[bytes[i] & 15];
    }
    t->buf[t->pos] = 0;
    append_str(t, "\"}");
}

void append_cpu(ReportText* t, const CPUState* cpu) {
    if (!cpu) {
        append_str(t, "  \"cpu\": null,\n");
        return;
    }
    uint32_t sr = cpu->cop0[PSX_COP0_SR];
    append_fmt(t,
               "  \"cpu\": {\n    \"pc\": \"0x%08X\",\n    \"hi\": \"0x%08X\",\n    \"lo\": \"0x%08X\",\n"
               "    \"sr\": \"0x%08X\",\n    \"cause\": \"0x%08X\",\n    \"epc\": \"0x%08X\",\n"
               "    \"iec\": %u,\n    \"im2\": %u,\n    \"gpr\": [",
               cpu->pc, cpu->hi, cpu->lo, sr, cpu->cop0[PSX_COP0_CAUSE], cpu->cop0[PSX_COP0_EPC], sr & 1u,
               (sr >> 10) & 1u);
    for (int i = 0; i < 32; i++)
        append_fmt(t, "%s\"0x%08X\"", i ? "," : "", cpu->gpr[i]);
    append_str(t, "]\n  },\n");
}

void append_ram_peeks(ReportText* t, const CPUState* cpu) {
    uint32_t ra = cpu ? cpu->gpr[31] : 0;
    uint32_t s0 = cpu ? cpu->gpr[16] : 0;
    append_str(t, "  \"ram_peeks\": {\n    \"ra\": ");
    append_peek(t, crash_peek_ra_start(ra), 64);
    append_str(t, ",\n    \"s0\": ");
    append_peek(t, crash_peek_s0_start(s0), 48);
    append_str(t, ",\n    \"jal_target\": ");
    uint32_t target;
    if (crash_peek_jal_target(ra, &target))
        append_peek(t, target, 64);
    else
        append_str(t, "{\"addr\":\"0x00000000\",\"len\":0,\"hex\":\"\"}");
    append_str(t, ",\n    \"overlay_80165000\": ");
    append_peek(t, 0x80165000u, 64);
    append_str(t, ",\n    \"scratchpad\": ");
    append_peek(t, 0x1F800000u, 1024);
    append_str(t, "\n  },\n");
}

void append_overlay_loader(ReportText* t) {
    uint32_t inprogress = overlay_loader_get_inprogress();
    uint32_t load_freeze = (uint32_t)overlay_loader_load_frozen();
    uint32_t resimulating = psx_netplay_is_resimulating() ? 1u : 0u;
    uint32_t active = 0, valid = 0, regions = 0, last_crc = 0, found = 0;
    overlay_loader_get_status(&active, &valid, &regions, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, &last_crc,
                              &found);
    uint32_t loads = 0, invalidations = 0, revalidations = 0;
    uint64_t native = 0, interp = 0, stale = 0;
    overlay_loader_get_counters(&loads, &invalidations, nullptr, &native, &interp, &stale, nullptr, nullptr, nullptr,
                                nullptr, &revalidations);
    append_fmt(t,
               "  \"overlay_loader\": {\n    \"inprogress\": \"0x%08X\",\n    \"load_freeze\": %u,\n"
               "    \"resimulating\": %u,\n    \"loads_allowed\": %u,\n    \"active\": %u,\n"
               "    \"valid_count\": %u,\n    \"registered\": %u,\n    \"regions_checked\": %u,\n"
               "    \"last_crc\": \"0x%08X\",\n    \"last_file_found\": %u,\n    \"loads\": %u,\n"
               "    \"invalidations\": %u,\n    \"revalidations\": %u,\n    \"stale_blocked\": %llu,\n"
               "    \"disp_native\": %llu,\n    \"disp_interp\": %llu\n  },\n",
               inprogress, load_freeze, resimulating, (load_freeze || resimulating) ? 0u : 1u, active, valid,
               overlay_loader_registered_count(), regions, last_crc, found, loads, invalidations, revalidations,
               (unsigned long long)stale, (unsigned long long)native, (unsigned long long)interp);
}

void append_section(ReportText* t, const char* key, char* buf, int cap, int (*writer)(char*, int)) {
    int n = writer(buf, cap);
    if (n <= 0 || n >= cap)
        return;
    buf[n] = 0;
    append_fmt(t, "  \"%s\": ", key);
    append_raw(t, buf, (uint64_t)n);
    append_str(t, ",\n");
}

void append_tails(ReportText* t) {
    uint64_t total = crash_trace_dispatch_seq_get();
    uint64_t count = total < 256 ? total : 256;
    append_fmt(t, "  \"dispatch_tail\": {\n    \"total\": %llu,\n    \"count\": %llu,\n    \"addrs\": [",
               (unsigned long long)total, (unsigned long long)count);
    for (uint64_t k = 0; k < count; k++)
        append_fmt(t, "%s\"0x%08X\"", k ? "," : "",
                   crash_trace_dispatch_ring_get((uint32_t)((total - count + k) % 65536)));
    append_str(t, "]\n  },\n");

    total = crash_trace_unknown_seq_get();
    count = total < 50 ? total : 50;
    append_fmt(t, "  \"unknown_dispatch_tail\": {\n    \"total\": %llu,\n    \"count\": %llu,\n    \"entries\": [",
               (unsigned long long)total, (unsigned long long)count);
    for (uint64_t k = 0; k < count; k++) {
        UnknownDispatchRecord r;
        crash_trace_unknown_get(&r, total - count + k);
        append_fmt(t,
                   "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"phys\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\","
                   "\"a1\":\"0x%08X\",\"frame\":%u}",
                   k ? "," : "", (unsigned long long)r.seq, r.addr, r.phys, r.ra, r.a0, r.a1, r.frame);
    }
    append_str(t, "]\n  },\n");

    total = g_dirty_ram_block_log_seq;
    append_fmt(t, "  \"dirty_block_tail\": {\n    \"total\": %llu,\n    \"count\": %u,\n    \"entries\": [",
               (unsigned long long)total, total ? 1u : 0u);
    if (total) {
        const DirtyBlockLogEntry* e = &g_dirty_ram_block_log[(total - 1) & (DIRTY_RAM_BLOCK_LOG_SIZE - 1)];
        append_fmt(t,
                   "{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                   "\"frame\":%u}",
                   (unsigned long long)e->seq, e->target, e->ra, e->a0, e->a1, e->frame);
    }
    append_str(t, "]\n  }\n");
}

// Builds the whole report; the caller holds s_report_busy.
uint64_t build_report(const char* reason) {
    ReportText t = {s_report, 0, kReportCapacity};
    s_report[0] = 0;

    char escaped_reason[kReasonMax + 1];
    escape_json(escaped_reason, kReasonMax, reason, false);
    if (!escaped_reason[0])
        strcpy(escaped_reason, "(unknown)");
    const char* degraded = autocompile_degraded_reason();
    bool is_degraded = degraded && degraded[0];
    char escaped_degraded[kDegradedMax + 1];
    escape_json(escaped_degraded, kDegradedMax, is_degraded ? degraded : "", true);
    char escaped_origin[256];
    escape_json(escaped_origin, sizeof escaped_origin - 1, s_exit_origin, false);

    char timestamp[32] = "";
    time_t now = time(nullptr);
    struct tm utc;
    if (gmtime_r(&now, &utc) && !strftime(timestamp, sizeof timestamp, "%Y-%m-%dT%H:%M:%SZ", &utc))
        timestamp[0] = 0;

    append_fmt(&t,
               "{\n  \"reason\": \"%s\",\n  \"exit_origin\": \"%s\",\n  \"autocompile_degraded\": %d,\n"
               "  \"autocompile_degraded_reason\": \"%s\",\n  \"build\": \"%s\",\n  \"timestamp\": \"%s\",\n"
               "  \"frame\": %llu,\n  \"dispatch_depth\": %d,\n  \"last_func_addr\": \"0x%08X\",\n"
               "  \"last_store_pc\": \"0x%08X\",\n",
               escaped_reason, escaped_origin, is_degraded ? 1 : 0, escaped_degraded, TARNIS_BUILD_ID, timestamp,
               (unsigned long long)s_frame_count, (int)g_psx_dispatch_depth, g_debug_current_func_addr,
               g_debug_last_store_pc);

    char unsupported_reason[256];
    escape_json(unsupported_reason, sizeof unsupported_reason - 1,
                g_dirty_ram_last_unsupported_reason ? g_dirty_ram_last_unsupported_reason : "(none)", false);
    append_fmt(&t,
               "  \"interp_unsupported\": {\n    \"midblock_count\": %llu,\n    \"pc\": \"0x%08X\",\n"
               "    \"insn\": \"0x%08X\",\n    \"reason\": \"%s\",\n    \"block_entry\": \"0x%08X\",\n"
               "    \"entry_ra\": \"0x%08X\",\n    \"entry_sp\": \"0x%08X\",\n    \"insns_into_block\": %u\n  },\n",
               (unsigned long long)g_dirty_ram_unsupported_midblock, g_dirty_ram_last_unsupported_pc,
               g_dirty_ram_last_unsupported_insn, unsupported_reason, g_dirty_ram_last_unsupported_entry,
               g_dirty_ram_last_unsupported_entry_ra, g_dirty_ram_last_unsupported_entry_sp,
               g_dirty_ram_last_unsupported_insns);

    const CPUState* cpu = debug_cpu_ptr;
    append_cpu(&t, cpu);
    append_ram_peeks(&t, cpu);
    append_overlay_loader(&t);
    append_fmt(&t, "  \"recursion_func\": \"0x%08X\",\n", g_psx_recursion_func);

    uint32_t total = g_psx_recent_fn_i;
    uint32_t count = total < PSX_RECENT_FN_COUNT ? total : PSX_RECENT_FN_COUNT;
    append_fmt(&t, "  \"recent_fn\": {\n    \"total\": %u,\n    \"count\": %u,\n    \"addrs\": [", total, count);
    for (uint32_t k = 0; k < count; k++)
        append_fmt(&t, "%s\"0x%08X\"", k ? "," : "", g_psx_recent_fn[(total - count + k) % PSX_RECENT_FN_COUNT]);
    append_str(&t, "]\n  },\n");

    // The dirty-RAM site writer brings its own keys and separators.
    int n = dirty_ram_re954_json(s_re954, (int)sizeof s_re954);
    if (n > 0 && n < (int)sizeof s_re954)
        append_raw(&t, s_re954, (uint64_t)n);
    append_section(&t, "stack_profile", s_stack_profile, (int)sizeof s_stack_profile, stack_profile_json);
    append_section(&t, "xprobe", s_xprobe, (int)sizeof s_xprobe, dirty_ram_xprobe_json);
    append_section(&t, "ce_profile", s_ce_profile, (int)sizeof s_ce_profile, ce_profile_json);
    append_tails(&t);
    append_str(&t, "}\n");
    return t.pos;
}

void write_report_file(uint64_t len) {
    int fd = open("psx_last_run_report.json", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    ssize_t written = write(fd, s_report, (size_t)len);
    (void)written; // nothing to report to on the crash path
    close(fd);
}

bool report_try_lock() {
    int expected = 0;
    return s_report_busy.compare_exchange_strong(expected, 1, std::memory_order_acquire);
}

void report_unlock() {
    s_report_busy.store(0, std::memory_order_release);
}

void restore_default_and_raise(int sig) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
    raise(sig);
}

// The fault came inside the library's own call, right after the reply it
// never got, so the exit handlers run here as they would have from Xlib's
// exit on the same loss a moment later. A second fault on the way out ends
// the process at once.
__attribute__((noreturn)) void end_for_lost_display() {
    static std::atomic<int> s_ending{0};
    if (s_ending.exchange(1))
        _exit(1);
    static const char message[] = "tarnis: the display's X server has gone; exiting.\n";
    ssize_t written = write(STDERR_FILENO, message, sizeof message - 1);
    (void)written; // the status still says it
    s_exit_origin = "display_lost";
    exit(1);
}

void psx_signal_handler(int sig) {
    static char reason[64];
    if (s_display_gone && s_display_gone())
        end_for_lost_display();
    if (!report_try_lock()) {
        // Another writer owns the buffer: a crash inside the crash path.
        restore_default_and_raise(sig);
        return;
    }
    snprintf(reason, sizeof reason, "signal_%d", sig);
    write_report_file(build_report(reason));
    report_unlock();
    if (!g_psx_fatal_reason)
        g_psx_fatal_reason = reason;
    freeze_heartbeat_fatal_dump(reason);
    restore_default_and_raise(sig);
}

void psx_soft_exit_handler(int sig) {
    s_soft_exit_requested.store(1);
    // A second signal ends the process at once.
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
}

void psx_atexit_handler() {
    if (!g_psx_fatal_reason)
        psx_crash_trace_dump("atexit");
}

} // namespace

extern "C" {

void psx_crash_trace_dump(const char* reason) {
    if (!report_try_lock())
        return;
    write_report_file(build_report(reason));
    report_unlock();
}

void psx_crash_trace_set_exit_origin(const char* origin) {
    if (origin)
        s_exit_origin = origin;
}

void psx_crash_trace_set_display_check(int (*server_gone)(void)) {
    s_display_gone = server_gone;
}

int psx_crash_trace_install_signal_stack(void) {
    SignalStack& own = t_signal_stack;
    if (own.stack)
        return 0;
    uint64_t bytes = kSignalStackBytes;
    const long least = sysconf(_SC_SIGSTKSZ);
    if (least > 0 && (uint64_t)least > bytes)
        bytes = (uint64_t)least;
    stack_t current;
    if (sigaltstack(nullptr, &current) != 0)
        return -1;
    if (!(current.ss_flags & SS_DISABLE) && current.ss_size >= bytes)
        return 0;
    void* stack = psx_guarded_stack_map(bytes);
    if (!stack)
        return -1;
    stack_t mine;
    memset(&mine, 0, sizeof mine);
    mine.ss_sp = stack;
    mine.ss_size = (size_t)psx_guarded_stack_size(bytes);
    if (sigaltstack(&mine, nullptr) != 0) {
        psx_guarded_stack_unmap(stack, bytes);
        return -1;
    }
    own.stack = stack;
    own.bytes = bytes;
    own.previous = current;
    pthread_once(&s_signal_stack_key_once, make_signal_stack_key);
    pthread_setspecific(s_signal_stack_key, &own);
    return 0;
}

int psx_crash_trace_install_handlers(void) {
    psx_crash_trace_install_signal_stack();
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = psx_signal_handler;
    sa.sa_flags = SA_ONSTACK;
    sigaction(SIGSEGV, &sa, nullptr);
    sigaction(SIGABRT, &sa, nullptr);
    sa.sa_flags = 0;
    sa.sa_handler = psx_soft_exit_handler;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGUSR1, &sa, nullptr);
    psx_ignore_write_signals();
    return atexit(psx_atexit_handler);
}

void psx_ignore_write_signals(void) {
    // A write to a pipe or socket whose reader has gone (a debug client, a
    // FIFO someone named as an output) fails with EPIPE, and a write past the
    // file-size limit with EFBIG, instead of ending the process: the writer
    // then keeps the old file (a card, a savestate) and says what was lost.
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &sa, nullptr);
    sigaction(SIGXFSZ, &sa, nullptr);
}

void psx_soft_exit_poll(void) {
    if (s_soft_exit_requested.load(std::memory_order_relaxed))
        exit(0);
}

void psx_fatal_halt(const char* reason) {
    static bool s_halted = false;
    if (!s_halted) {
        s_halted = true;
        g_psx_fatal_reason = reason ? reason : "(fatal)";
        psx_crash_trace_dump(g_psx_fatal_reason);
        freeze_heartbeat_fatal_dump(g_psx_fatal_reason);
    }
    int running = 0, port = 0;
    debug_server_get_status(&running, &port, nullptr);
    if (!running)
        exit(1);
    fprintf(stderr,
            "FATAL: %s \xE2\x80\x94 emulation halted; TCP debug server stays live on port %d for post-mortem ring "
            "queries.\n",
            g_psx_fatal_reason, port);
    fflush(stderr);
    debug_server_abandon_command(g_psx_fatal_reason);
    for (;;) {
        debug_server_poll();
        psx_soft_exit_poll();
        struct timespec pause = {0, 1000000};
        nanosleep(&pause, nullptr);
    }
}

} // extern "C"

// Memory peeks of the crash path.

uint32_t crash_peek_resolve(uint32_t address, uint32_t len, const uint8_t** bytes) {
    *bytes = nullptr;
    if ((address & 0x1FFFFC00u) == 0x1F800000u) {
        const uint8_t* scratchpad = memory_get_scratchpad_ptr();
        if (!scratchpad)
            return 0;
        uint32_t offset = (address & 0x1FFFFFFFu) - 0x1F800000u;
        *bytes = scratchpad + offset;
        return len < 1024 - offset ? len : 1024 - offset;
    }
    if ((address & 0x1FFFFFFFu) < 0x800000u && g_psx_ram) {
        uint32_t offset = address & 0x1FFFFFu;
        *bytes = g_psx_ram + offset;
        return len < 0x200000u - offset ? len : 0x200000u - offset;
    }
    return 0;
}

int crash_peek_jal_target(uint32_t ra, uint32_t* target) {
    if (ra < 8)
        return 0;
    uint32_t site = (ra & ~3u) - 8;
    uint32_t physical = site & 0x1FFFFFFCu;
    const uint8_t* scratchpad = memory_get_scratchpad_ptr();
    uint32_t word;
    if (physical >= 0x1F800000u && physical <= 0x1F8003FCu && scratchpad)
        memcpy(&word, scratchpad + (physical - 0x1F800000u), 4);
    else if (physical < 0x800000u && g_psx_ram)
        memcpy(&word, g_psx_ram + (site & 0x1FFFFCu), 4);
    else
        return 0;
    uint32_t op = word >> 26;
    if (op != 2 && op != 3)
        return 0;
    *target = (site & 0xF0000000u) | ((word & 0x03FFFFFFu) << 2);
    return 1;
}

uint32_t crash_peek_ra_start(uint32_t ra) {
    return ra < 32 ? ra & ~3u : (ra & ~3u) - 32;
}
uint32_t crash_peek_s0_start(uint32_t s0) {
    return s0 < 16 ? s0 & ~3u : (s0 & ~3u) - 16;
}
