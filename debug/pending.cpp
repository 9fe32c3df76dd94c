// Stand-ins for debug-server services whose modules are not built yet: the
// RAM read watch is never armed, the freeze-dump sections are empty and the
// dispatch tail and call-entry profile hold nothing.
#include "debug/debug_hooks.h"
#include "debug/debug_server.h"
#include "debug/diagnostics.h"

#include <stdio.h>

extern "C" {

int32_t g_ram_read_watch_active = 0;

void debug_server_trace_ram_read_watch(uint32_t, uint32_t) {}

void debug_server_freeze_dump_dma_state_json(FILE* f) {
    fputs("{\"dpcr\":\"0x00000000\",\"dicr\":\"0x00000000\",\"channels\":[", f);
    for (int ch = 0; ch < 7; ch++)
        fprintf(f,
                "%s{\"ch\":%d,\"madr\":\"0x00000000\",\"bcr\":\"0x00000000\",\"chcr\":\"0x00000000\",\"active\":0,"
                "\"remaining_words\":0,\"cycles_accum\":0}",
                ch ? "," : "", ch);
    fputs("]}", f);
}
static void empty_trace_object(FILE* f) {
    fputs("{\"total\":0,\"oldest\":0,\"entries\":[],\"emitted\":0}", f);
}
void debug_server_freeze_dump_dma_trace_json(FILE* f, int) {
    empty_trace_object(f);
}
void debug_server_freeze_dump_mdec_state_json(FILE* f) {
    fputs("{}", f);
}
void debug_server_freeze_dump_mdec_trace_json(FILE* f, int) {
    empty_trace_object(f);
}
void debug_server_freeze_dump_irq_trace_json(FILE* f, int) {
    fputs("{\"total\":0,\"armed\":0,\"entries\":[],\"emitted\":0}", f);
}
void debug_server_freeze_dump_wtrace_all_json(FILE* f, int) {
    fputs("[]", f);
}
void debug_server_freeze_dump_wtrace_json(FILE* f, int) {
    fputs("[]", f);
}
void debug_server_freeze_dump_frame_history_json(FILE* f, int) {
    fputs("[]", f);
}
void debug_server_freeze_dump_sio_pc_json(FILE* f, int) {
    fputs("[]", f);
}
void debug_server_freeze_dump_thread_trace_json(FILE* f, int) {
    fputs("[]", f);
}
void debug_server_freeze_dump_restore_trace_json(FILE* f, int) {
    fputs("[]", f);
}
void debug_server_freeze_dump_fn_entry_json(FILE* f, int) {
    fputs("[]", f);
}
void debug_server_freeze_dump_dirty_block_json(FILE* f, int) {
    fputs("[]", f);
}
uint32_t crash_trace_dispatch_ring_get(uint32_t) {
    return 0;
}
uint64_t crash_trace_dispatch_seq_get(void) {
    return 0;
}
int ce_profile_json(char* buf, int cap) {
    if (!buf || cap <= 0)
        return 0;
    int n = snprintf(buf, (size_t)cap,
                     "{\"cur_frame\":4294967295,\"cur_entries\":0,\"cur_max_kb\":0,"
                     "\"trip\":{\"frame\":0,\"kb\":0,\"base\":0,\"dealloc\":0,\"sp\":0},\"frames\":[]}");
    return (n > 0 && n < cap) ? n : 0;
}

// The instruction log is never armed yet.
uint32_t g_insn_freeze_addr = 0;
uint32_t g_insn_freeze_count = 0;
uint32_t g_insn_freeze_nth = 0;
int32_t g_insn_log_frozen = 0;

} // extern "C"
