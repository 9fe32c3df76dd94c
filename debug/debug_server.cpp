// The debug server's state as the emulation thread sees it: the registered
// CPU record, the reply buffer that handlers append to, the helpers handlers
// share, and the hooks other subsystems call that record nothing. The TCP
// transport (start, stop, status, the poll point) is debug_transport.cpp; the
// command table and the dispatcher are debug_commands.cpp.
#include "debug/debug_server.h"
#include "debug/debug_hooks.h"
#include "debug/debug_server_internal.h"

#include <ctype.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

constexpr uint64_t kReplyInitialCapacity = 65536;
constexpr uint64_t kReplyMaxCapacity = 64ull << 20;

bool s_in_command = false;
char* s_resp_buf = nullptr;
uint64_t s_resp_cap = 0;
uint64_t s_resp_len = 0;

CPUState* s_cpu = nullptr;

int s_fmv_quiet = 0;
int s_fmv_quiet_allowed = -1; // -1 until PSX_DEBUG_FMV_QUIET has been read

// Makes room for `extra` more bytes after the reply, doubling from the
// current capacity. Returns false (reply untouched) past 64 MiB or when the
// memory cannot be had.
bool reply_reserve(uint64_t extra) {
    uint64_t need = s_resp_len + extra;
    if (need <= s_resp_cap)
        return true;
    if (need > kReplyMaxCapacity)
        return false;
    uint64_t cap = s_resp_cap ? s_resp_cap : kReplyInitialCapacity;
    while (cap < need)
        cap *= 2;
    if (cap > kReplyMaxCapacity)
        return false;
    char* grown = (char*)realloc(s_resp_buf, cap);
    if (!grown)
        return false;
    s_resp_buf = grown;
    s_resp_cap = cap;
    return true;
}

void reply_append(const char* text, uint64_t length) {
    if (!reply_reserve(length + 2))
        return;
    memcpy(s_resp_buf + s_resp_len, text, length);
    s_resp_buf[s_resp_len + length] = '\n';
    s_resp_buf[s_resp_len + length + 1] = '\0';
    s_resp_len += length + 1;
}

} // namespace

extern "C" {

CPUState* debug_cpu_ptr = nullptr;
RelaxedAtomic<uint32_t> g_psx_last_fn_entry{0};

// ---- the CPU record and the quiet flag -------------------------------------

void debug_server_set_cpu(CPUState* cpu) {
    s_cpu = cpu;
    debug_cpu_ptr = cpu;
}

uint32_t debug_guest_ra(void) {
    return s_cpu ? s_cpu->gpr[31] : 0;
}

uint32_t debug_guest_sp(void) {
    return s_cpu ? s_cpu->gpr[29] : 0;
}

int debug_server_set_fmv_quiet(int on) {
    if (s_fmv_quiet_allowed < 0) {
        const char* v = getenv("PSX_DEBUG_FMV_QUIET");
        s_fmv_quiet_allowed = (v && v[0] == '0') ? 0 : 1;
    }
    s_fmv_quiet = (on && s_fmv_quiet_allowed) ? 1 : 0;
    return s_fmv_quiet;
}

int debug_server_fmv_quiet(void) {
    return s_fmv_quiet;
}

// ---- command runs and the reply buffer -------------------------------------

void debug_server_command_begin(void) {
    s_resp_len = 0;
    if (s_resp_buf)
        s_resp_buf[0] = '\0';
    s_in_command = true;
}

void debug_server_command_end(void) {
    s_in_command = false;
}

int debug_server_in_command(void) {
    return s_in_command ? 1 : 0;
}

int debug_server_reply_prepare(void) {
    return reply_reserve(1) ? 1 : 0;
}

const char* debug_server_reply(uint64_t* length) {
    if (length)
        *length = s_resp_len;
    return s_resp_buf;
}

void debug_server_send_line(const char* text) {
    if (!s_in_command || !text)
        return;
    reply_append(text, strlen(text));
}

// Formats straight into the reply buffer: one pass when the piece fits the
// room left, a second after growing when it does not.
void debug_server_send_fmt(const char* format, ...) {
    if (!s_in_command || !format)
        return;
    va_list ap;
    va_start(ap, format);
    va_list again;
    va_copy(again, ap);
    uint64_t room = s_resp_cap > s_resp_len ? s_resp_cap - s_resp_len : 0;
    int n = vsnprintf(room ? s_resp_buf + s_resp_len : nullptr, room, format, ap);
    va_end(ap);
    if (n >= 0 && (uint64_t)n + 2 > room && reply_reserve((uint64_t)n + 2))
        n = vsnprintf(s_resp_buf + s_resp_len, (uint64_t)n + 1, format, again);
    else if (n >= 0 && (uint64_t)n + 2 > room)
        n = -1;
    va_end(again);
    if (n < 0) {
        if (s_resp_buf)
            s_resp_buf[s_resp_len] = '\0';
        return;
    }
    s_resp_buf[s_resp_len + n] = '\n';
    s_resp_buf[s_resp_len + n + 1] = '\0';
    s_resp_len += (uint64_t)n + 1;
}

// ---- helpers shared by the handlers ----------------------------------------

void send_ok(int id) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

void send_error(int id, const char* text) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, text);
}

void append_word_array(char* buffer, uint64_t size, uint64_t* position, const uint32_t* words, int count) {
    if (!buffer || !position || *position >= size)
        return;
    uint64_t pos = *position;
    // The opening and closing brackets must both fit before the final NUL.
    if (size - pos < 3) {
        buffer[pos] = '\0';
        return;
    }
    buffer[pos++] = '[';
    for (int i = 0; words && i < count && size >= 16 && pos < size - 16; i++)
        pos += (uint64_t)snprintf(buffer + pos, size - pos, "%s\"0x%08X\"", i ? "," : "", words[i]);
    buffer[pos++] = ']';
    buffer[pos] = '\0';
    *position = pos;
}

int parse_u32(const char** cursor, uint32_t* out) {
    if (!cursor || !*cursor || !out)
        return 0;
    const char* p = *cursor;
    while (*p && isspace((unsigned char)*p))
        p++;
    if (*p == '\0' || *p == '-')
        return 0;
    errno = 0;
    char* end = nullptr;
    unsigned long long value = strtoull(p, &end, 0);
    if (end == p || errno == ERANGE || value > 0xFFFFFFFFull)
        return 0;
    *out = (uint32_t)value;
    *cursor = end;
    return 1;
}

// ---- hooks that record nothing ---------------------------------------------

void debug_server_log_probe(void) {}
void debug_server_log_restore_event(int, uint32_t, uint32_t) {}
void debug_server_log_thread_event(int, CPUState*, uint32_t, uint32_t, uint32_t) {}
void debug_server_log_sio_write(uint32_t, uint32_t, uint32_t) {}
void debug_server_log_call_entry_fn(uint32_t address) {
    g_psx_last_fn_entry = address;
}
void debug_server_log_call_entry_cpu(void) {}
void debug_server_cyc_observe(void) {}
void debug_server_trace_dispatch(void) {}
void debug_server_trace_write_check(uint32_t, uint32_t, uint32_t, uint32_t) {}
void debug_server_trace_mmio_write(uint32_t, uint32_t, uint32_t) {}
void debug_server_trace_mmio_read(uint32_t, uint32_t, uint32_t) {}
// Pausing does not exist, so there is never anything to wait for.
void debug_server_wait_if_paused(void) {}
int debug_server_check_watchpoints(void) {
    return s_fmv_quiet;
}
int debug_server_is_connected(void) {
    return 0;
}

void starvation_ring_record(uint32_t, uint8_t, uint8_t, uint16_t, uint16_t, const SioStarvationFields*) {}
void starvation_watchdog_heartbeat(void) {}
void starvation_watchdog_check(void) {}
void starvation_ring_pc_sample(void) {}
void starvation_ring_reset(void) {}
void starvation_ring_dump(void) {}
uint64_t starvation_ring_total(void) {
    return 0;
}
int starvation_ring_get(uint64_t, void*) {
    return 0;
}

} // extern "C"
