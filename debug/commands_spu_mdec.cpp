// SPU, MDEC and FMV commands: SPU registers and mixing counters, the 24
// voices, a peek into sound RAM, the SPU event ring, the MDEC decoder state
// and its (empty) event trace, and one view of the automatic FMV skip with
// what the decoder and the drive are doing. The SPU commands name their
// failures under "err", the MDEC ones under "error".
#include "debug/debug_commands.h"

#include "core/interrupts.h"
#include "debug/command_support.h"
#include "debug/debug_server.h"
#include "debug/text_buffer.h"
#include "host/config_layers.h"
#include "input/sio.h"
#include "media/cdrom.h"
#include "media/mdec.h"
#include "media/spu.h"

#include <inttypes.h>
#include <stdlib.h>

namespace {

// Number of voices walked by the voices listing, numbered 0 to 23.
constexpr uint32_t kVoices = 24;
// Keeps the low 24 bits, one per voice, of every voice bitmap printed below.
constexpr uint32_t kMask24 = 0xFFFFFF;
// Keeps the low 20 bits of the sound RAM addresses printed with five hex digits.
constexpr uint32_t kMask20 = 0xFFFFF;
// Caps the peek length; the default is 16 bytes.
constexpr int32_t kSpuPeekMax = 4096;
// Caps the events count. At 256 bytes each, the largest text buffer is 4096 × 256 + 256 =
// 1,048,832 bytes.
constexpr int32_t kSpuEventsMax = 4096;
// Longest config path printed. The FMV reply buffer allows six bytes for each path byte plus 1024.
constexpr size_t kConfigPathMax = 1023;

// Error form used by the SPU commands. The text goes in unescaped, and callers here pass only
// fixed words.
void send_err(int id, const char* text) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"err\":\"%s\"}", id, text);
}

// Any kind not listed prints as "?".
const char* spu_event_name(uint8_t kind) {
    switch (kind) {
    case SPU_EVENT_KEYON:
        return "KEYON";
    case SPU_EVENT_KEYOFF:
        return "KEYOFF";
    case SPU_EVENT_END_STOP:
        return "END_STOP";
    case SPU_EVENT_END_LOOP:
        return "END_LOOP";
    case SPU_EVENT_IRQ:
        return "IRQ";
    default:
        return "?";
    }
}

} // namespace

extern "C" {

void handle_spu_status(int id, const char*) {
    SpuDebugInfo d;
    SpuGlobalState g;
    spu_debug_info(&d);
    spu_get_global_state(&g);
    // Control keeps 16 bits and capture_pos 12. The IRQ and reverb addresses use the 20-bit mask.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"ctrl\":\"0x%04X\",\"active_mask\":\"0x%06X\",\"main_l\":%d,\"main_r\":%d,"
        "\"cd_l\":%d,\"cd_r\":%d,\"key_on_count\":%u,\"render_frames\":%" PRIu64 ",\"nonzero_frames\":%" PRIu64
        ",\"last_peak\":%d,\"peak\":%d,\"cd_frames\":%u,\"cd_push_frames\":%" PRIu64 ",\"cd_overflow_frames\":%" PRIu64
        ",\"cd_underflow_frames\":%" PRIu64 ",\"pmon\":\"0x%06X\",\"non\":\"0x%06X\",\"eon\":\"0x%06X\","
        "\"endx\":\"0x%06X\",\"irq_flag\":%u,\"irq_addr\":\"0x%05X\",\"reverb_on\":%u,\"reverb_mbase\":\"0x%05X\","
        "\"reverb_cur\":\"0x%05X\",\"capture_pos\":\"0x%03X\",\"noise_lfsr\":\"0x%04X\",\"sweep_l_mask\":\"0x%06X\","
        "\"sweep_r_mask\":\"0x%06X\",\"sweep_main\":%u}",
        id, d.control & 0xFFFF, d.active_mask & kMask24, d.main_volume_left, d.main_volume_right, d.cd_volume_left,
        d.cd_volume_right, d.key_on_count, d.render_frames, d.nonzero_frames, d.last_peak, d.peak, d.cd_frame_count,
        d.cd_push_frames, d.cd_overflow_frames, d.cd_underflow_frames, g.pmon & kMask24, g.non & kMask24,
        g.eon & kMask24, g.endx & kMask24, g.irq_flag, g.irq_address & kMask20, g.reverb_enable,
        g.reverb_base & kMask20, g.rev_cur & kMask20, g.capture_pos & 0xFFF, g.noise_lfsr, g.left_sweep_mask & kMask24,
        g.right_sweep_mask & kMask24, g.main_sweep_flags);
}

void handle_spu_voices(int id, const char*) {
    // If DebugReplyText fails, the object tests false and the command answers "alloc".
    DebugReplyText text(16384, SIZE_MAX);
    if (!text) {
        send_err(id, "alloc");
        return;
    }
    SpuGlobalState g;
    spu_get_global_state(&g);
    text.appendf("{\"id\":%d,\"ok\":true,\"ctrl\":\"0x%04X\",\"main_l\":\"0x%04X\",\"main_r\":\"0x%04X\","
                 "\"kon\":\"0x%06X\",\"koff\":\"0x%06X\",\"pmon\":\"0x%06X\",\"non\":\"0x%06X\",\"eon\":\"0x%06X\","
                 "\"endx\":\"0x%06X\",\"active_mask\":\"0x%06X\",\"voices\":[",
                 id, g.control, g.main_volume_left, g.main_volume_right, g.kon_latch & kMask24, g.koff_latch & kMask24,
                 g.pmon & kMask24, g.non & kMask24, g.eon & kMask24, g.endx & kMask24, g.active_mask & kMask24);
    for (uint32_t v = 0; v < kVoices; v++) {
        SpuVoiceState s;
        spu_get_voice_state(v, &s);
        // start and loop are multiplied by 8 before printing, while cur_addr and repeat_addr print
        // as stored. For example, a start of 0x0200 prints as 0x01000.
        text.appendf("%s{\"v\":%u,\"active\":%u,\"vol_l\":\"0x%04X\",\"vol_r\":\"0x%04X\",\"pitch\":\"0x%04X\","
                     "\"start\":\"0x%05X\",\"loop\":\"0x%05X\",\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\","
                     "\"cur_addr\":\"0x%05X\",\"repeat_addr\":\"0x%05X\",\"flags\":\"0x%02X\",\"sample_idx\":%u,"
                     "\"phase\":\"0x%04X\",\"env\":\"0x%04X\",\"env_phase\":%u,\"vol_cur_l\":%d,\"vol_cur_r\":%d}",
                     v ? "," : "", v, s.active, s.volume_left, s.volume_right, s.pitch, uint32_t(s.start_address) * 8,
                     uint32_t(s.repeat_address) * 8, s.adsr_low, s.adsr_high, s.cur_addr, s.repeat_addr, s.flags,
                     s.sample_idx, s.phase, s.env, s.env_phase, s.effective_left, s.effective_right);
    }
    text.appendf("]}");
    text.send();
}

void handle_spu_ram(int id, const char* line) {
    // addr defaults to 0 and is not range-checked here.
    const uint32_t address = uint32_t(json_get_int(line, "addr", 0));
    // len defaults to 16 and is clamped at 4096. The text buffer gives two hex digits per byte
    // plus 128.
    const uint32_t wanted = uint32_t(debug_arg_count(line, "len", 16, kSpuPeekMax));
    uint8_t* bytes = (uint8_t*)malloc(wanted);
    DebugReplyText text(size_t(wanted) * 2 + 128, SIZE_MAX);
    if (!bytes || !text) {
        free(bytes);
        send_err(id, "alloc");
        return;
    }
    // copied may be below wanted. The reply's len reports copied, the bytes actually turned into
    // hex.
    const uint32_t copied = spu_ram_peek(address, bytes, wanted);
    text.appendf("{\"id\":%d,\"ok\":true,\"addr\":\"0x%05X\",\"len\":%u,\"hex\":\"", id, address, copied);
    text.append_hex(bytes, copied, true);
    text.appendf("\"}");
    text.send();
    free(bytes);
}

void handle_spu_events(int id, const char* line) {
    // count defaults to 256 and is limited to 4096. It sizes both the event copy and the text, at
    // 256 bytes per event.
    const uint32_t count = uint32_t(debug_arg_count(line, "count", 256, kSpuEventsMax));
    SpuEvent* events = (SpuEvent*)malloc(sizeof(SpuEvent) * count);
    DebugReplyText text(size_t(count) * 256 + 256, SIZE_MAX);
    if (!events || !text) {
        free(events);
        send_err(id, "alloc");
        return;
    }
    // n is how many events spu_event_get copied, and it is the count reported.
    const uint32_t n = spu_event_get(events, count);
    text.appendf("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"count\":%u,\"events\":[", id, spu_event_total(), n);
    for (uint32_t i = 0; i < n; i++) {
        const SpuEvent& e = events[i];
        text.appendf("%s{\"seq\":%" PRIu64 ",\"frame\":%u,\"kind\":\"%s\",\"v\":%u,\"pitch\":\"0x%04X\","
                     "\"addr\":\"0x%05X\",\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\",\"vol_l\":\"0x%04X\","
                     "\"vol_r\":\"0x%04X\"}",
                     i ? "," : "", e.seq, e.frame, spu_event_name(e.kind), e.voice, e.pitch, e.address, e.adsr & 0xFFFF,
                     e.adsr >> 16, e.volumes & 0xFFFF, e.volumes >> 16);
    }
    text.appendf("]}");
    text.send();
    free(events);
}

void handle_spu_events_reset(int id, const char*) {
    spu_event_reset();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}

void handle_mdec_state(int id, const char*) {
    char trace_total[48];
    // Pre-formatted with its leading comma: 15 characters plus up to 20 digits, so 48 bytes
    // suffice. It is handed to debug_send_object along with the captured decoder state.
    snprintf(trace_total, sizeof trace_total, ",\"trace_total\":%" PRIu64, mdec_debug_get_event_total());
    debug_send_object(id, debug_capture([](FILE* f) { debug_server_freeze_dump_mdec_state_json(f); }), trace_total);
}

// The decoder keeps no event log, so the window is always empty; the
// requested lower bound is echoed for the client's bookkeeping.
void handle_mdec_trace(int id, const char* line) {
    // seq_lo defaults to 0. The reply's seq_hi and oldest are fixed at 0.
    const uint64_t seq_lo = debug_arg_u64(line, "seq_lo", 0, nullptr);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"oldest\":0,\"seq_lo\":%" PRIu64
                          ",\"seq_hi\":0,\"entries\":[],\"emitted\":0}",
                          id, mdec_debug_get_event_total(), seq_lo);
}

void handle_mdec_trace_clear(int id, const char*) {
    mdec_debug_clear();
    send_ok(id);
}

void handle_fmv_state(int id, const char*) {
    int32_t auto_skip = 0, no_xa_hold = 0;
    uint32_t total_table = 0, movie_id = 0;
    const char* path = nullptr;
    // The path may stay null, in which case "(null)" is printed in its place.
    debug_get_fmv_config(&auto_skip, &total_table, &movie_id, &no_xa_hold, &path);
    MdecDebugState m;
    mdec_debug_get_state(&m);
    // 1023 × 6 + 1024 = 7162 bytes: six bytes for each path byte plus 1024 for the other fields.
    char text[kConfigPathMax * 6 + 1024];
    size_t len = 0;
    text[0] = '\0';
    text_appendf(text, sizeof text, &len, "{\"id\":%d,\"ok\":true,\"config_path\":\"", id);
    // Escaping keeps quotes and backslashes in the path from breaking the line.
    text_append_json_escaped(text, sizeof text, &len, path ? path : "(null)", kConfigPathMax);
    text_appendf(text, sizeof text, &len,
                 "\",\"auto_skip_fmv\":%d,\"fmv_skip_no_xa_hold\":%d,\"fmv_skip_total_table\":\"0x%08X\","
                 "\"fmv_skip_movie_id\":\"0x%08X\",\"mdec_decode_count\":%u,\"mdec_decode_macroblocks\":%u,"
                 "\"mdec_dma_out_words\":%u,\"xa_stream_active\":%d,\"cd_dataready_fires\":%" PRIu64
                 ",\"cd_irq_delivered\":%" PRIu64 ",\"pad1\":\"0x%04X\"}",
                 auto_skip, no_xa_hold, total_table, movie_id, mdec_get_decode_count(), m.decode_macroblocks,
                 m.dma_out_words, cdrom_xa_stream_active(), cdrom_get_dataready_fires(), g_cdrom_deliver_count,
                 sio_get_pad_buttons());
    debug_server_send_line(text);
}

} // extern "C"
