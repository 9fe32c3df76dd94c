// The debug server as the rest of the runtime sees it: its status, the poll
// point of the emulation thread, the CPU record it reads, the reply
// primitives and the helpers that command handlers share.
#pragma once

#include "core/cpu_state.h"

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

// Starts the server on 127.0.0.1 (emulation thread, once): a port of 0 or
// less keeps 4370. Returns 1 when it listens with its I/O thread running;
// otherwise it has logged why and stays stopped.
int debug_server_init(int port);

// Starts the server when the user asked for it: `cli_port` (--debug-port, -1
// when not given) wins over `config_port` ([runtime] debug_port, -1 when not
// set); 0 selects 4370. `debug_dir` is the folder the commands write their
// files in (debug/debug_paths.h). Call after debug_server_set_cpu. Returns 1
// when the server was started and listens.
int debug_server_start_if_asked(int cli_port, int config_port, const char* debug_dir);

// Runs one handed-over request, if any, on the calling (emulation) thread.
// Returns at once when the server never started, no request waits, or the
// call comes from inside a handler.
void debug_server_poll(void);
// Called by the fatal halt before it serves: a handler whose work ended in
// the halt never returns, so its request is answered here with an error
// naming the reason. Nothing happens outside a handler.
void debug_server_abandon_command(const char* reason);

// Each pointer may be null: listening 1 while the socket listens, the TCP
// port (4370 unless started with another) and the errno of the last failed
// socket or bind (0 when none failed).
void debug_server_get_status(int* listening, int* port, int* err);

// Stops the I/O thread and closes the listening socket; harmless when the
// server never started.
void debug_server_shutdown(void);

// The guest CPU record the handlers and the trace functions read; null until
// debug_server_set_cpu.
extern CPUState* debug_cpu_ptr;

// Non-zero while the RAM read watch is armed.
extern int32_t g_ram_read_watch_active;
// Records a RAM word read inside the armed range during the selected frame.
void debug_server_trace_ram_read_watch(uint32_t offset, uint32_t value);
void debug_server_set_cpu(CPUState* cpu);
// Registers 31 and 29 of the registered record, 0 while none is registered.
uint32_t debug_guest_ra(void);
uint32_t debug_guest_sp(void);

// Asks for the frame recorder to stay quiet (around full-motion video).
// PSX_DEBUG_FMV_QUIET beginning with "0" forbids it. Returns the new flag.
int debug_server_set_fmv_quiet(int on);
int debug_server_fmv_quiet(void);

// Milliseconds replies have spent on their way out (from the first byte
// offered to the last sent or the client given up), and dropped clients
// (never any).
uint64_t debug_server_get_tcp_stall_ms(void);
uint64_t debug_server_get_tcp_drops(void);

// Reply primitives, effective only while a handler runs: append the text and
// one newline. A piece that would take the reply past 64 MiB, or whose
// memory cannot be had, is left out and the reply so far kept.
void debug_server_send_line(const char* text);
void debug_server_send_fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Appends {"id":ID,"ok":true}, or {"id":ID,"ok":false,"error":TEXT}.
void send_ok(int id);
void send_error(int id, const char* text);

// Writes the JSON array ["0x%08X",...] of the first count words at
// buffer + *position and advances *position. Words are added only while
// *position < size - 16, so the closing bracket always fits; nothing is
// written past size, and the text is terminated when room is left.
void append_word_array(char* buffer, uint64_t size, uint64_t* position, const uint32_t* words, int count);

// Reads one unsigned 32-bit number (decimal, 0x hexadecimal or leading-zero
// octal) after optional white space. On success stores it, moves the cursor
// past it and returns 1; otherwise returns 0 and changes neither.
int parse_u32(const char** cursor, uint32_t* out);

void debug_server_log_thread_event(int kind, CPUState* cpu, uint32_t a, uint32_t b, uint32_t c);

void debug_server_log_restore_event(int kind, uint32_t pc, uint32_t value);

// Freeze-dump sections: each writes its JSON value into f.
void debug_server_freeze_dump_dma_state_json(FILE* f);

void debug_server_freeze_dump_dma_trace_json(FILE* f, int max_entries);

void debug_server_freeze_dump_mdec_state_json(FILE* f);

void debug_server_freeze_dump_mdec_trace_json(FILE* f, int max_entries);

void debug_server_freeze_dump_irq_trace_json(FILE* f, int max_entries);

void debug_server_freeze_dump_wtrace_all_json(FILE* f, int max_entries);

void debug_server_freeze_dump_wtrace_json(FILE* f, int max_entries);

void debug_server_freeze_dump_frame_history_json(FILE* f, int max_entries);

void debug_server_freeze_dump_sio_pc_json(FILE* f, int max_entries);

void debug_server_freeze_dump_thread_trace_json(FILE* f, int max_entries);

void debug_server_freeze_dump_restore_trace_json(FILE* f, int max_entries);

void debug_server_freeze_dump_fn_entry_json(FILE* f, int max_entries);

void debug_server_freeze_dump_dirty_block_json(FILE* f, int max_entries);

#ifdef __cplusplus
}
#endif
