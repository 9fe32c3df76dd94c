// General, CPU and memory commands: the first ones a tool uses. Memory goes
// through the guest bus, so an I/O address reads or writes the device
// register with its usual effects. Every length a request gives is clamped
// before anything is allocated or read.
#include "debug/debug_commands.h"

#include "config/game_options.h"
#include "core/bus.h"
#include "core/fatal.h"
#include "core/interrupts.h"
#include "debug/debug_request.h"
#include "debug/debug_server.h"
#include "debug/debug_server_internal.h"
#include "debug/text_buffer.h"
#include "debug/unknown_dispatch.h"
#include "host/present.h"
#include "translate/text_xlate.h"

#include <stdlib.h>
#include <string.h>

namespace {

// Caps read_ram at 2 MiB per request. The reply needs two hex characters per byte, so the largest
// reply buffer is 2 * 2097152 + 256 = 4194560 bytes.
constexpr int32_t kReadMax = 2 * 1024 * 1024;
// Caps mem_words at 256 words per request, budgeted at 32 reply characters per word.
constexpr int32_t kWordsMax = 256;
constexpr int kXlateSize = 1 << 20;

// The 1 MiB buffer sits at namespace scope rather than on the handler's stack. Each xlate request
// overwrites it before sending.
char s_xlate_buf[kXlateSize];

// Pins a requested length into [lo, hi]. For example, clamp(0, 1, kReadMax) gives 1 and
// clamp(5000000, 1, kReadMax) gives 2097152.
int32_t clamp(int32_t value, int32_t lo, int32_t hi) {
    return value < lo ? lo : value > hi ? hi : value;
}

} // namespace

extern "C" {

void handle_ping(int id, const char*) {
    // Reports the frame counter, the total number of unknown-dispatch misses, and how many
    // distinct ones were seen.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%llu,\"dispatch_miss_total\":%llu,"
                          "\"dispatch_miss_unique\":%d}",
                          id, (unsigned long long)s_frame_count, (unsigned long long)crash_trace_unknown_seq_get(),
                          unknown_dispatch_unique_count());
}

// The reply reaches the client before the process ends; exit() runs the
// handlers registered for process exit (cards flushed, options saved).
void handle_quit(int id, const char*) {
    send_ok(id);
    // send_ok only queues the reply, so it is pushed out here while the server still exists;
    // debug_server_shutdown follows two lines later.
    debug_server_deliver_reply_now();
    // Tags the coming exit with the "tcp_quit" origin in the crash trace, so this exit is told
    // apart from other exits.
    psx_crash_trace_set_exit_origin("tcp_quit");
    debug_server_shutdown();
    exit(0);
}

void handle_xlate(int id, const char* line) {
    char sub[32];
    // Without a "sub" key the request is treated as "stats".
    if (!json_get_str(line, "sub", sub, sizeof sub))
        strcpy(sub, "stats");
    int n = text_xlate_debug_json(sub, s_xlate_buf, kXlateSize);
    // The writer's count is forced into [0, kXlateSize - 1] before it is used as an index. The
    // terminator then always lands inside the buffer, even when the writer reports a negative
    // count or one as large as the buffer (1048576 becomes 1048575).
    if (n < 0)
        n = 0;
    if (n >= kXlateSize)
        n = kXlateSize - 1;
    s_xlate_buf[n] = '\0';
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"xlate\":%s}", id, s_xlate_buf);
}

void handle_game_options(int id, const char*) {
    char text[3072];
    const int32_t n = game_options_debug_json(text, sizeof text);
    // Applies the same bounding as handle_xlate, inline: a negative count terminates at 0, and a
    // count of 3072 or more terminates at 3071.
    text[n < 0 ? 0 : n >= (int32_t)sizeof text ? (int32_t)sizeof text - 1 : n] = '\0';
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"go\":%s}", id, text);
}

void handle_get_registers(int id, const char*) {
    const CPUState* cpu = debug_cpu_ptr;
    if (!cpu) {
        send_error(id, "no cpu");
        return;
    }
    const size_t size = 4096;
    // 4096 bytes is ample: the 32 register strings take about 13 characters each, about 416 in
    // total, and text_appendf is given the size in any case.
    char* text = (char*)malloc(size);
    if (!text) {
        send_error(id, "alloc failed");
        return;
    }
    size_t len = 0;
    text[0] = '\0';
    text_appendf(text, size, &len, "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"gpr\":[", id,
                 (unsigned long long)s_frame_count);
    for (int i = 0; i < 32; i++)
        text_appendf(text, size, &len, "%s\"0x%08X\"", i ? "," : "", cpu->gpr[i]);
    text_appendf(text, size, &len,
                 "],\"hi\":\"0x%08X\",\"lo\":\"0x%08X\",\"cop0_sr\":\"0x%08X\",\"cop0_cause\":\"0x%08X\","
                 "\"cop0_epc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pc\":\"0x%08X\"}",
                 cpu->hi, cpu->lo, cpu->cop0[PSX_COP0_SR], cpu->cop0[PSX_COP0_CAUSE], cpu->cop0[PSX_COP0_EPC], i_stat,
                 i_mask, cpu->pc);
    debug_server_send_line(text);
    free(text);
}

void handle_read_ram(int id, const char* line) {
    uint32_t address = 0;
    if (!json_get_addr(line, "addr", &address)) {
        send_error(id, "missing addr");
        return;
    }
    // "len" defaults to 1 and is clamped to [1, kReadMax]. A zero or negative length still reads
    // one byte.
    const int32_t len = clamp(json_get_int(line, "len", 1), 1, kReadMax);
    // Two characters per byte plus 256 for the envelope. For len = 16 that is 288 bytes: a header
    // of under 90 characters, 32 hex digits, then the closing quote, brace and terminator.
    const size_t size = size_t(len) * 2 + 256;
    char* text = (char*)malloc(size);
    if (!text) {
        send_error(id, "alloc failed");
        return;
    }
    static const char kHex[] = "0123456789abcdef";
    int head =
        snprintf(text, size, "{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"", id, address, len);
    // The hex digits are written straight after the header; the header length returned by snprintf
    // is the write position.
    char* p = text + head;
    for (int32_t i = 0; i < len; i++) {
        // The address is 32-bit and wraps. With len 2 at 0xFFFFFFFF, the reads are 0xFFFFFFFF and
        // then 0x00000000.
        const uint32_t byte = psx_read_byte(address + uint32_t(i)) & 0xFF;
        *p++ = kHex[byte >> 4];
        *p++ = kHex[byte & 15];
    }
    // Copies three bytes: the closing quote, the closing brace and the terminator.
    memcpy(p, "\"}", 3);
    debug_server_send_line(text);
    free(text);
}

void handle_write_ram(int id, const char* line) {
    uint32_t address = 0, value = 0;
    if (!json_get_addr(line, "addr", &address)) {
        send_error(id, "missing addr");
        return;
    }
    if (!json_get_addr(line, "val", &value)) {
        send_error(id, "missing val");
        return;
    }
    // Only the low byte of "val" is written; a val of 0x1234 stores 0x34.
    psx_write_byte(address, value & 0xFF);
    send_ok(id);
}

void handle_mem_words(int id, const char* line) {
    uint32_t address = 0;
    if (!json_get_addr(line, "addr", &address)) {
        send_error(id, "missing addr");
        return;
    }
    // "count" defaults to 16 and is clamped to [1, kWordsMax].
    const int32_t count = clamp(json_get_int(line, "count", 16), 1, kWordsMax);
    const size_t size = size_t(count) * 32 + 256;
    char* text = (char*)malloc(size);
    // The words are read into their own array before formatting. When either allocation fails,
    // both are freed (free of a null pointer does nothing) and "oom" is sent.
    uint32_t* words = (uint32_t*)malloc(sizeof(uint32_t) * size_t(count));
    if (!text || !words) {
        free(text);
        free(words);
        send_error(id, "oom");
        return;
    }
    for (int32_t k = 0; k < count; k++)
        words[k] = psx_read_word(address + 4u * uint32_t(k));
    uint64_t len = (uint64_t)snprintf(text, size, "{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"words\":", id, address);
    append_word_array(text, size, &len, words, count);
    // The closing brace is added only when it and the terminator both fit; otherwise the text goes
    // out as append_word_array left it.
    if (len + 2 < size) {
        text[len++] = '}';
        text[len] = '\0';
    }
    debug_server_send_line(text);
    free(text);
    free(words);
}

} // extern "C"
