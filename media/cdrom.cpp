// CD-ROM drive. The guest sees four byte ports behind an index register;
// behind them sit the command table with its first and second responses, a
// read engine that turns a started read into sectors at the drive's pace in
// an eight-slot ring, the lid, and the pace settings that let loading run
// faster than the real drive. Interrupts are strictly serialised through
// `irq_flag`: a second response, a held INT1 and the lid INT5 each wait for
// the guest to acknowledge the one before.
//
// Everything runs on the emulation thread. The disc is reached only through
// the reader's C interface. The diagnostics rings at the end of the file
// never change what the guest sees.
#include "media/cdrom.h"

#include "core/bus.h"
#include "core/clock.h"
#include "core/cycles.h"
#include "core/interrupts.h"
#include "debug/audio_trace.h"
#include "debug/event_ring.h"
#include "debug/text_buffer.h"
#include "host/present.h"
#include "media/dma.h"
#include "media/iso_reader.h"
#include "media/spu.h"
#include "media/xa_audio.h"
#include "snapshot/netplay.h"
#include "snapshot/pst_writer.h"

#include <chrono>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// ---- Constants -------------------------------------------------------------------

constexpr uint32_t kSlotBytes = 2340;
// Ring of delivered sectors. s_ring_write names the newest slot and the guest reads the slot
// s_ring_read names; both are kept in 0..7.
constexpr int kRingSlots = 8;
// Cycles per sector at the 1x pace; the 2x value is exactly half. A read's first sector waits
// twice the step.
constexpr int32_t kSectorTime1x = 451584;
constexpr int32_t kSectorTime2x = 225792;
// The vblank-length period used by the paced modes: a rate of r sectors per period gives a step of
// 564480 / r, so 32 gives 17640 cycles.
constexpr int32_t kVblankCycles = 564480;
// Floor for the paced steps of sector_step and for scaled_delay, so even the fastest settings
// leave each sector its own scheduling point.
constexpr int32_t kMinDelay = 500;
constexpr uint64_t kIrqPresentDelay = 5000;
// How long the lid stays open after a disc change or a forced reinsert, and after restoring a
// state whose status shows the lid open.
constexpr uint64_t kLidOpenCycles = 67737600;
// During the post-savestate boost, pending second responses, read delays and interrupt
// presentation are cut to at most this many cycles; the boost lasts this many vblanks.
constexpr int32_t kSavestateDelayCap = 4096;
constexpr int kSavestateBoostVblanks = 180;
// Bounds on registered warm routes and on the LBAs of one route; a registration beyond either is
// ignored.
constexpr int kMaxWarmRoutes = 16;
constexpr int kMaxWarmRouteLbas = 64;

// Interrupt codes stored in irq_flag, one at a time. present_cdrom_irq matches the code's low
// three bits against irq_enable, so INT5 (binary 101) is raised when enable bit 0 or bit 2 is set.
enum : uint8_t { INT1 = 1, INT2 = 2, INT3 = 3, INT4 = 4, INT5 = 5 };

// ---- Controller state --------------------------------------------------------------

struct CdSectorSlot {
    // Holds 2048 user bytes, 2060 synthesized bytes or 2340 raw bytes, depending on the mode and
    // the source.
    uint8_t data[kSlotBytes];
    int32_t size; // 0 = empty
    int32_t pos;  // next byte for the guest
};

// The second response of a command. Only one can wait, and any newly executed command cancels it.
// It fires from process_pending once it is due and no interrupt is outstanding.
struct PendingResponse {
    uint8_t cmd;
    int32_t active;
    int32_t phase;
    uint64_t due;
};

// One command written while an interrupt was unacknowledged. A later write replaces it, and it
// runs once the flag is clear.
struct QueuedCommand {
    uint8_t cmd;
    uint8_t params[16];
    int32_t count;
    int32_t present;
};

// close_due is the cycle at which the lid closes. shell_latch keeps status bit 0x10 set after
// closing until the next Getstat has reported it.
struct LidState {
    uint64_t close_due;
    uint8_t open;
    uint8_t shell_latch;
};

// The mounted image, null for no disc; cdrom_init closes it and cdrom_replace_disc replaces it.
iso_handle* s_disc;

// index_reg (0..3) selects the register bank behind ports 1 to 3, and irq_flag holds the
// unacknowledged code. stat_reg starts at 0x10, the same no-disc status cdrom_init uses.
uint8_t index_reg, request_reg, irq_enable = 0x1F, irq_flag, stat_reg = 0x10, mode_reg;
uint8_t param_fifo[16];
int32_t param_count;
uint8_t response_fifo[16];
// The guest reads response_fifo[response_read] up to response_count; response_clear resets both.
int32_t response_read, response_count;
PendingResponse pending;
QueuedCommand queued_cmd;
// Earliest cycle at which the current code may reach the interrupt controller; 0 when it need not
// wait.
uint64_t cdrom_irq_present_due;
int32_t cdrom_intc_request_latched, cdrom_irq_generation, cdrom_intc_latched_generation;
uint8_t seek_min, seek_sec, seek_sect;
// LBA of the last Setloc, -1 before any.
int32_t s_setloc_lba = -1;
// A Setloc not yet consumed by a read start or a finished seek.
uint8_t setloc_pending;
// Set when the last Setloc moved 17 or more sectors; it selects the long seek delay.
int32_t setloc_seek_far;
uint8_t filter_file, filter_channel, cd_muted;
// Volumes written by the guest collect in cd_pending_vol. They reach cd_decode_vol, the matrix the
// audio uses, only on the apply write.
uint8_t cd_pending_vol[4] = {0x80, 0x00, 0x00, 0x80};
uint8_t cd_decode_vol[4] = {0x80, 0x00, 0x00, 0x80};
// The four bytes GetID reports after its fixed header; a disc's region may replace them.
uint8_t disc_scex[4] = {'S', 'C', 'E', 'A'};
LidState s_lid;
uint8_t s_lid_irq_pending;
// The last valid replacement Q subchannel record, served by GetlocP when the image has
// replacements.
uint8_t s_subq_last[12];
int32_t s_subq_last_valid;

// ---- Read engine state ---------------------------------------------------------------

int32_t reading;
// The command that started the stream, and the MSF of the next sector to read.
uint8_t read_cmd;
int32_t read_min, read_sec, read_sect;
// Cycles until the next sector. It can go below zero by one step's overshoot, which read_step
// carries into the next step.
int32_t read_delay;
// Scheduled cycle of the next sector, used only by the timing records.
uint64_t s_cd_timing_next_due;
CdSectorSlot s_sector_ring[kRingSlots];
// Indices into s_sector_ring: read_sector_at fills the slot after s_ring_write, and the guest's
// read index then jumps to it.
uint32_t s_ring_read, s_ring_write;
// A data-ready INT1 held back because another interrupt was unacknowledged: the status and slot it
// will report, and a 500-cycle grace that starts at the acknowledge.
uint8_t pending_dataready, pending_dataready_stat;
int32_t pending_dataready_slot;
uint64_t pending_present_due;
// Cycles the accelerated read has paused for a slow guest since the last sector; the pause ends
// once this reaches one base sector time.
int32_t s_accel_block_accum;
// The last sector read, delivered or not, kept for GetlocL, the history and the debug copies; -1
// before any.
int32_t last_sector_lba = -1, last_sector_size, last_sector_frame;
uint8_t last_sector_mode, last_sector_have_raw, last_sector_raw_mode, last_sector_xa_file, last_sector_xa_channel,
    last_sector_xa_submode, last_sector_xa_coding;
uint8_t last_sector_buffer[kSlotBytes];

// ---- Audio stream state (decoding and playback are the CD-audio work's) ----------

int32_t xa_stream_active;
// Identity of the XA stream being decoded, 0xFF when there is none; a change in any field restarts
// the ADPCM history.
uint8_t xa_stream_file = 0xFF, xa_stream_channel = 0xFF, xa_stream_coding = 0xFF;
// ADPCM decoder history, two values per channel.
int32_t xa_hist_l[2], xa_hist_r[2];
// CD-DA playback: track, next LBA, cycles to the next sector, and a data-end INT4 waiting for the
// flag to clear.
int32_t cdda_playing, cdda_track, cdda_lba, cdda_delay, cdda_data_end_pending;
uint64_t cdda_sectors_played;

// ---- Speed and warm routes ------------------------------------------------------------

struct WarmRoute {
    int32_t arm_lba;
    int32_t lbas[kMaxWarmRouteLbas];
    int32_t count;
    int32_t rate;
};

// 1 is the drive's own pace, and n > 1 divides every data step by n; 0 switches to
// g_instant_max_per_frame sectors per vblank period. Realtime reads ignore it.
int32_t g_disc_speed_divisor = 1;
// The divisor that cdrom_notify_game_started copies into g_disc_speed_divisor.
int32_t g_game_divisor = 1;
int32_t g_instant_max_per_frame = 32;
// Registered routes: an arm LBA, the Setloc targets expected after it, and the rate used while the
// route is being followed.
WarmRoute s_warm_routes[kMaxWarmRoutes];
int32_t s_warm_routes_count;
// configured is set once any route is registered, and enabled can switch matching off. armed and
// active, with their LBA, index and next entry, are the matcher's state.
uint8_t s_warm_route_configured;
int32_t s_warm_route_enabled;
uint8_t s_warm_route_armed;
int32_t s_warm_route_armed_lba = -1;
uint8_t s_warm_route_active;
int32_t s_warm_route_active_index = -1;
int32_t s_warm_route_next;
int32_t s_warm_route_last_lba = -1;
uint64_t s_warm_route_matches, s_warm_route_mismatches, s_warm_route_sectors, s_warm_route_consumer_waits,
    s_warm_route_consumer_wait_cycles;
// Vblanks left of the post-savestate boost; while this is positive, the delay caps are reapplied
// every vblank.
int32_t s_savestate_cd_boost_vblanks;

// ---- Diagnostics state --------------------------------------------------------------

CdromTraceEntry s_trace[CDROM_TRACE_CAPACITY];
uint64_t s_trace_seq;
CdromCommandRecord s_command_history[CDROM_HISTORY_CAPACITY];
uint64_t s_command_seq;
CdromSectorRecord s_sector_history[CDROM_HISTORY_CAPACITY];
uint64_t s_sector_seq;
CdTimingRecord s_cd_timing[CDROM_TIMING_CAPACITY];
uint64_t s_timing_total;
uint64_t s_timing_window_seq, s_timing_window_cycle, s_timing_stream_starts;
int64_t s_timing_last_int1 = -1; // record of the newest INT1, -1 when none
int64_t s_timing_held = -1;      // record of the held INT1
CdReadBurst s_bursts[CDROM_BURST_CAPACITY];
uint32_t s_burst_total;

// Counters: INT1s held and lost, guest reads from an exhausted slot, unread sectors overwritten,
// accelerated waits and their cycles, INT1s raised, and read starts.
uint64_t s_int1_held, s_int1_lost, s_ring_starved, s_ring_dropped, s_accel_waits, s_accel_wait_cycles,
    s_dataready_fires, s_read_starts;

// Count and summed cycles of the delays scheduled by each kind of command; cdrom_timing_reset
// zeroes them.
struct DelayProbe {
    uint64_t count, cycles;
};
DelayProbe s_probe_read_start, s_probe_pause, s_probe_seek, s_probe_motor, s_probe_stop;

// The diagnostics are defined at the end of the file but called throughout it.
void trace_cdrom(uint8_t kind, uint32_t addr, uint32_t val, uint8_t w);
void record_command_history(uint8_t kind, uint8_t cmd, const uint8_t* params, int n);
void cd_bisect_cmd_log(const char* tag, uint8_t cmd, const uint8_t* params, int n);
void timing_open_record(int32_t lba, uint8_t flags);
CdTimingRecord* timing_at(int64_t seq);
void burst_note_sector(void);
void sector_history_note(int32_t lba, int delivered, int xa_audio, const uint8_t* bytes);

// ---- Small helpers ------------------------------------------------------------------

uint64_t now() {
    return psx_cycle_count;
}

// Difference to a future cycle, clamped to 0..0x7FFFFFFF.
uint32_t cycles_until(uint64_t due) {
    // Clamped so that deadlines beyond 0x7FFFFFFF cycles fit the 32-bit schedule and the int32_t
    // snapshot fields.
    const uint64_t n = now();
    if (due <= n)
        return 0;
    const uint64_t d = due - n;
    return d > 0x7FFFFFFFu ? 0x7FFFFFFFu : uint32_t(d);
}

// 0x25 gives 37 - 2 * 6 = 25. Digits are not checked, so 0x1A gives 20.
int bcd_decode(uint8_t v) {
    return v - (v >> 4) * 6;
}

// 25 gives 0x25. Values from 100 up push the high nibble past 9, so 125 gives 0xC5.
uint8_t bcd_encode(int v) {
    return uint8_t((v / 10) << 4 | v % 10);
}

// Absolute time of an LBA, as plain numbers.
void lba_to_msf(int64_t lba, int* m, int* s, int* f) {
    // LBAs before -150 clamp to 00:00:00. LBA 0 gives 00:02:00, and LBA 4500 is 4650 frames,
    // 01:02:00.
    if (lba < -150)
        lba = -150;
    const int64_t l = lba + 150;
    *m = int(l / 4500 % 1000000);
    *s = l / 75 % 60;
    *f = l % 75;
}

// Inverse of lba_to_msf with no range check: 00:02:00 gives 0, and anything earlier is negative.
int32_t msf_to_lba(int m, int s, int f) {
    return (m * 60 + s) * 75 + f - 150;
}

// The stream's next sector as an LBA.
int32_t read_position_lba() {
    return msf_to_lba(read_min, read_sec, read_sect);
}

// A disc is usable only when one is mounted and the lid is closed.
bool disc_usable() {
    return s_disc && !s_lid.open;
}

bool env_switch_on(const char* name) {
    const char* v = getenv(name);
    return v && v[0] && v[0] != '0';
}

// Read once at first use; later changes to the variable are ignored.
bool bisect_switch() {
    static const bool on = env_switch_on("PSX_RB_CD_BISECT");
    return on;
}

bool dma_trace_switch() {
    static const bool on = env_switch_on("PSX_CD_DMA_TRACE");
    return on;
}

// The slot that the guest's port reads and DMA reads draw from.
CdSectorSlot& current_slot() {
    return s_sector_ring[s_ring_read % kRingSlots];
}

bool slot_has_unread(const CdSectorSlot& slot) {
    return slot.size > 0 && slot.pos < slot.size;
}

// A read from an exhausted slot is counted only when the write index differs from the read index.
void note_starved_if_behind() {
    if (s_ring_read != s_ring_write)
        s_ring_starved++;
}

void response_clear() {
    response_read = response_count = 0;
}

// Bytes past the sixteenth are dropped.
void response_push(uint8_t byte) {
    if (response_count < 16)
        response_fifo[response_count++] = byte;
}

// ---- Audio state resets --------------------------------------------------------------

void reset_xa_state() {
    xa_hist_l[0] = xa_hist_l[1] = xa_hist_r[0] = xa_hist_r[1] = 0;
    xa_stream_file = xa_stream_channel = xa_stream_coding = 0xFF;
    xa_stream_active = 0;
}

// Keeps cdda_lba and the played count; only playback and its pending INT4 stop.
void stop_cdda() {
    cdda_playing = cdda_track = cdda_delay = cdda_data_end_pending = 0;
}

// Hands decoded CD audio to the SPU's ring. The mix is rendered in chunks
// (a vblank's worth, a pump's), so the SPU first renders up to this cycle:
// frames owed to the time before the push must not take the frames that
// arrive with it, or a stream supplied at exactly its playback rate runs dry
// just before each next push.
void push_cd_audio(const int16_t* frames, int count) {
    psx_audio_pump_to_now();
    spu_cd_audio_push(frames, count);
}

// Reports runs of silence in an XA sector's frames to the audio trace;
// `tag` marks the scan after the volume stage.
void trace_xa_silence(int32_t lba, const int16_t* frames, int count, uint32_t tag) {
    // The run length, capped at 0x3FFF, fills the low 14 bits and the first frame fills bits 14 to
    // 27, leaving bit 28 for the tag. First frame 100 with a run of 20 gives 1638420.
    cd_silent_runs(frames, count, [&](int first, int run) {
        const uint32_t value = uint32_t(run < 0x3FFF ? run : 0x3FFF) | ((uint32_t(first) << 14) & 0x0FFFC000u);
        audio_trace_event(AUDIO_EV_XA_ZERO, uint32_t(lba), value | tag);
    });
}

// Decodes an accepted XA sector, resamples it to 44,100 Hz, applies the
// volume matrix and hands it to the SPU.
void xa_play_sector(int32_t lba, const uint8_t* raw, uint8_t coding) {
    // Static so the large frame buffers stay off the stack; every call overwrites them.
    static int16_t decoded[2 * kXaMaxDecodedFrames];
    static int16_t output[2 * kXaMaxOutputFrames];
    const int n = xa_decode_sector(raw, coding & 1, xa_hist_l, xa_hist_r, decoded);
    trace_xa_silence(lba, decoded, n, 0);
    // Non-zero coding bits 2-3 mean an 18,900 Hz source and zero means 37,800 Hz; xa_accept_sector
    // lets only rate values 0 and 1 through.
    const int out = xa_resample(decoded, n, ((coding >> 2) & 3) ? 18900 : 37800, output);
    cd_volume_matrix(output, out, cd_decode_vol);
    trace_xa_silence(lba, output, out, 0x10000000u);
    push_cd_audio(output, out);
    // Trace value: file, channel and coding in the top three bytes, and output frames / 32 in the
    // low byte.
    trace_cdrom('A', uint32_t(lba),
                uint32_t(xa_stream_file) << 24 | uint32_t(xa_stream_channel) << 16 | uint32_t(coding) << 8 |
                    uint32_t(out / 32),
                0);
}

// Decides whether a real-time audio sector plays as XA and plays it. Returns
// 1 when it was consumed as audio.
int xa_accept_sector(int32_t lba, const uint8_t* raw) {
    // Bytes 16 to 19 of the raw sector are the XA subheader: file, channel, submode and coding.
    const uint8_t file = raw[16], channel = raw[17], submode = raw[18], coding = raw[19];
    const uint32_t identity = uint32_t(file) << 24 | uint32_t(channel) << 16;
    // With filtering on (mode 0x08), only the file and channel set by Setfilter play. Other
    // sectors are refused here, and read_sector_at then withholds them.
    if ((mode_reg & 0x08) && (file != filter_file || channel != filter_channel)) {
        trace_cdrom('a', 0, identity | uint32_t(submode) << 8 | coding, 0);
        return 0;
    }
    // Only 4-bit ADPCM at the two accepted rates plays. Anything else is refused and goes to
    // ordinary delivery unless filtering withholds it.
    const bool four_bit = (coding & 0x30) == 0;
    const int rate_bits = (coding >> 2) & 3;
    if (!four_bit || rate_bits > 1) {
        trace_cdrom('X', 0, identity | uint32_t(submode) << 8 | coding, 0);
        return 0;
    }
    // A new stream, or a change of file, channel or coding, restarts the decoder history so that
    // one stream's state does not carry into another.
    if (!xa_stream_active || file != xa_stream_file || channel != xa_stream_channel || coding != xa_stream_coding) {
        xa_hist_l[0] = xa_hist_l[1] = xa_hist_r[0] = xa_hist_r[1] = 0;
        xa_stream_file = file;
        xa_stream_channel = channel;
        xa_stream_coding = coding;
        xa_stream_active = 1;
    }
    xa_play_sector(lba, raw, coding);
    return 1;
}

// ---- Interrupts -------------------------------------------------------------------------

void set_irq(uint8_t code) {
    cdrom_irq_generation++;
    irq_flag = code;
    cdrom_intc_request_latched = 0;
    cdrom_irq_present_due = now() + kIrqPresentDelay;
    trace_cdrom('I', 0, code, 0);
    if (!(irq_enable & code & 7))
        trace_cdrom('f', 0, code, 0);
    event_ring_record_aux(EVENT_RING_DEQ, EVENT_RING_SRC_CDROM_IRQ, code);
}

void present_cdrom_irq() {
    if (cdrom_irq_present_due && now() < cdrom_irq_present_due)
        return;
    if ((irq_flag & irq_enable & 7) && !cdrom_intc_request_latched) {
        psx_irq_raise(2, irq_flag);
        cdrom_intc_request_latched = 1;
        cdrom_intc_latched_generation = cdrom_irq_generation;
        event_ring_record(EVENT_RING_ISTAT_RAISE, 2);
        trace_cdrom('F', 0, irq_flag, 0);
        // For a data-ready INT1, only the first exposure is stamped in its timing record, so a
        // later raise does not move it.
        if (irq_flag == INT1) {
            CdTimingRecord* r = timing_at(s_timing_last_int1);
            if (r && !(r->flags & 0x20)) {
                r->flags |= 0x20;
                r->intc = now();
            }
        }
    }
}

void present_lid_open_irq_if_ready() {
    // Waits until no interrupt is outstanding, then reports the open lid as INT5 with status 0x11
    // and the bytes 0x11 and 0x08. lid_close_if_due waits for this to happen.
    if (!s_lid_irq_pending || irq_flag != 0)
        return;
    stat_reg = 0x11;
    response_clear();
    response_push(0x11);
    response_push(0x08);
    set_irq(INT5);
    present_cdrom_irq();
    s_lid_irq_pending = 0;
}

void lid_close_if_due() {
    // Closes only after the lid INT5 has gone out and close_due has passed. Status keeps bits 1 to
    // 4, adds 0x02 with a disc and keeps 0x10 for the shell latch, so 0x11 becomes 0x12.
    if (!s_lid.open || s_lid_irq_pending || now() < s_lid.close_due)
        return;
    s_lid.open = 0;
    s_lid.close_due = 0;
    stat_reg = uint8_t((stat_reg & 0x1E) | (s_disc ? 0x02 : 0) | 0x10);
    trace_cdrom('w', 0, s_disc ? 1 : 0, 0);
}

// ---- Sector ring ----------------------------------------------------------------------------

void ring_empty() {
    // Forgets every slot's contents (the bytes stay in memory) and returns both indices to slot 0.
    for (CdSectorSlot& slot : s_sector_ring) {
        slot.size = 0;
        slot.pos = 0;
    }
    s_ring_read = s_ring_write = 0;
}

// Discards a held INT1 together with its slot and grace timer.
void drop_held_int1() {
    pending_dataready = 0;
    pending_dataready_stat = 0;
    pending_dataready_slot = 0;
    pending_present_due = 0;
}

void stop_reading() {
    // Stops the stream and its held INT1; status bits are left for the callers to set.
    reading = 0;
    read_cmd = 0;
    read_delay = 0;
    s_cd_timing_next_due = 0;
    drop_held_int1();
}

// ---- Pace -------------------------------------------------------------------------------------

bool warm_route_active() {
    return s_warm_route_active != 0;
}

// XA streaming, or mode bit 0x40 or 0x08, makes a read realtime: it keeps the drive's own pace
// whatever the speed settings.
bool realtime_read() {
    return xa_stream_active || (mode_reg & 0x48);
}

// Realtime reads use the base step with no floor. Otherwise a warm route sets the rate, a divisor
// n divides the base, and 0 uses the instant rate, all floored at kMinDelay. At 1x, divisor 4
// gives 112896, and instant rate 4096 gives 137, raised to 500. With a divisor, the first step's
// base is doubled before dividing.
int32_t sector_step(bool first) {
    int32_t base = (mode_reg & 0x80) ? kSectorTime2x : kSectorTime1x;
    if (first)
        base *= 2;
    if (realtime_read())
        return base;
    int32_t step;
    if (warm_route_active()) {
        const int idx = s_warm_route_active_index;
        // An index outside the table falls back to 32 sectors per period.
        const int32_t rate = idx >= 0 && idx < s_warm_routes_count ? s_warm_routes[idx].rate : 32;
        step = kVblankCycles / rate;
    } else if (g_disc_speed_divisor != 0) {
        step = base / g_disc_speed_divisor;
    } else {
        step = kVblankCycles / g_instant_max_per_frame;
    }
    return step < kMinDelay ? kMinDelay : step;
}

// D(x): motor and seek delays under the speed divisor or the instant rate.
int32_t scaled_delay(int32_t x) {
    // Motor and seek delays are x / divisor, or the instant step whatever x is, floored at
    // kMinDelay: 30000 at divisor 2 gives 15000, and at divisor 100 gives 500.
    const int32_t d = g_disc_speed_divisor != 0 ? x / g_disc_speed_divisor : kVblankCycles / g_instant_max_per_frame;
    return d < kMinDelay ? kMinDelay : d;
}

void schedule_second_response(uint8_t cmd, uint32_t delay) {
    // Replaces any second response already waiting.
    pending.cmd = cmd;
    pending.active = 1;
    pending.phase = 1;
    pending.due = now() + delay;
}

void probe_note(DelayProbe& probe, uint32_t delay) {
    probe.count++;
    probe.cycles += delay;
}

// ---- Warm routes ------------------------------------------------------------------------------

void warm_route_reset_matcher() {
    // Clears only the matcher; the routes, the enable switch and the counters stay.
    s_warm_route_armed = 0;
    s_warm_route_armed_lba = -1;
    s_warm_route_active = 0;
    s_warm_route_active_index = -1;
    s_warm_route_next = 0;
    s_warm_route_last_lba = -1;
}

void warm_route_on_setloc(int32_t lba) {
    // A Setloc to any route's arm LBA re-arms, even in the middle of a route. While active,
    // repeating the last LBA is ignored, and anything but the next expected entry drops the route
    // as a mismatch. While armed, the next Setloc must be the first entry of a route with that arm
    // LBA. For a route armed at 1000 with entries 2000 and 2100: 1000 arms, 2000 activates, 2100
    // advances, and any further new target is a mismatch.
    if (!s_warm_route_configured || !s_warm_route_enabled)
        return;
    for (int i = 0; i < s_warm_routes_count; i++) {
        if (s_warm_routes[i].arm_lba == lba) {
            warm_route_reset_matcher();
            s_warm_route_armed = 1;
            s_warm_route_armed_lba = lba;
            s_warm_route_last_lba = lba;
            return;
        }
    }
    if (s_warm_route_active) {
        if (lba == s_warm_route_last_lba)
            return;
        const int idx = s_warm_route_active_index;
        if (idx < 0 || idx >= s_warm_routes_count || s_warm_route_next >= s_warm_routes[idx].count ||
            s_warm_routes[idx].lbas[s_warm_route_next] != lba) {
            warm_route_reset_matcher();
            s_warm_route_mismatches++;
            return;
        }
        s_warm_route_last_lba = lba;
        s_warm_route_next++;
        return;
    }
    if (s_warm_route_armed) {
        for (int i = 0; i < s_warm_routes_count; i++) {
            if (s_warm_routes[i].arm_lba == s_warm_route_armed_lba && s_warm_routes[i].lbas[0] == lba) {
                s_warm_route_armed = 0;
                s_warm_route_armed_lba = -1;
                s_warm_route_active = 1;
                s_warm_route_active_index = i;
                s_warm_route_next = 1;
                s_warm_route_last_lba = lba;
                s_warm_route_matches++;
                return;
            }
        }
        s_warm_route_armed = 0;
        s_warm_route_armed_lba = -1;
        s_warm_route_mismatches++;
    }
}

// The guest has not taken the previous sector yet.
bool consumer_behind() {
    // A held INT1, or an unacknowledged interrupt while no CD-ROM DMA is running, means the guest
    // is still busy with the last sector.
    return pending_dataready || (irq_flag != 0 && !dma_cdrom_transfer_active());
}

// ---- Subchannel Q ------------------------------------------------------------------------------

void subq_refresh(int32_t lba) {
    // Only images with replacement Q data are consulted; a failed or invalid read keeps the
    // previous record.
    if (!s_disc || !iso_has_subq_replacements(s_disc) || lba < 0)
        return;
    uint8_t q[12];
    int valid = 0;
    if (iso_read_subq(s_disc, uint32_t(lba), q, sizeof q, &valid) && valid) {
        memcpy(s_subq_last, q, sizeof q);
        s_subq_last_valid = 1;
    }
}

// Forgets the old disc's record and primes a new one from LBA 0.
void subq_reset_for_disc() {
    memset(s_subq_last, 0, sizeof s_subq_last);
    s_subq_last_valid = 0;
    subq_refresh(0);
}

// ---- Reading ----------------------------------------------------------------------------------------

void start_read_stream(uint8_t cmd) {
    // Starting a stream ends CD-DA, clears status bit 0x80, empties the ring and clears request
    // bit 0x80 so the guest must ask for data again, then drops any held INT1. With mode 0x40 the
    // XA state restarts. Reading begins at the Setloc position and sets status 0x20.
    stop_cdda();
    stat_reg &= 0x7F;
    ring_empty();
    request_reg &= 0x7F;
    drop_held_int1();
    if (mode_reg & 0x40) {
        reset_xa_state();
        spu_cd_audio_reset();
    }
    setloc_pending = 0;
    read_min = seek_min;
    read_sec = seek_sec;
    read_sect = seek_sect;
    read_cmd = cmd;
    // The first sector's step is doubled; with divisor 2 at 1x, that is 451584 cycles.
    read_delay = sector_step(true);
    s_cd_timing_next_due = now() + uint32_t(read_delay);
    reading = 1;
    stat_reg |= 0x20;
    event_ring_record_aux(EVENT_RING_ENQ, EVENT_RING_SRC_CDROM_READ, read_delay);
    s_read_starts++;
    s_timing_stream_starts++;
    probe_note(s_probe_read_start, uint32_t(read_delay));
    if (bisect_switch()) {
        // A diagnostic line, printed only when PSX_RB_CD_BISECT is on; nothing here changes state.
        const uint32_t present_d = cdrom_irq_present_due > now() ? uint32_t(cdrom_irq_present_due - now()) : 0;
        fprintf(stderr,
                "tarnis: rb cd-bisect ReadN-arm cyc=%llu csv=%u rd0=%d mode=%02x div=%d cmd=%02x lba=%d "
                "seek=%02d:%02d:%02d irq_f=%02x present_d=%d\n",
                (unsigned long long)now(), interrupts_get_cycles_since_vblank(), read_delay, mode_reg,
                g_disc_speed_divisor, cmd, read_position_lba(), read_min, read_sec, read_sect, irq_flag,
                int(present_d));
    }
}

// Carries sectors into seconds and seconds into minutes: 00:59:74 becomes 01:00:00.
void advance_read_position() {
    if (++read_sect >= 75) {
        read_sect = 0;
        if (++read_sec >= 60) {
            read_sec = 0;
            read_min++;
        }
    }
}

// Reads one sector into the ring. 1 when it was delivered as data, 0 when
// it was consumed as audio or withheld.
int read_sector_at(int min, int sec, int sect) {
    // A raw read supplies the user bytes together with the mode and the XA subheader. Without it,
    // the cooked 2048-byte read is tried, and if that also fails the sector reads as zeros.
    const int32_t lba = msf_to_lba(min, sec, sect);
    uint8_t raw[2352];
    uint8_t user[2048];
    bool have_raw = false;
    uint8_t raw_mode = 0, file = 0, channel = 0, submode = 0, coding = 0;
    // Negative LBAs, which lie before 00:02:00, are never read from the image.
    if (s_disc && lba >= 0 && iso_read_raw_sector(s_disc, uint32_t(lba), raw, sizeof raw)) {
        have_raw = true;
        memcpy(user, raw + 24, sizeof user);
        raw_mode = raw[15];
        if (raw_mode == 2) {
            file = raw[16];
            channel = raw[17];
            submode = raw[18];
            coding = raw[19];
        }
    } else if (!(s_disc && lba >= 0 && iso_read_sector(s_disc, uint32_t(lba), user, sizeof user))) {
        memset(user, 0, sizeof user);
    }
    subq_refresh(lba);

    // Realtime audio is a Mode 2 raw sector whose submode has both bit 0x04 and bit 0x40 set.
    const bool realtime_audio = have_raw && raw_mode == 2 && (submode & 0x04) && (submode & 0x40);
    int xa_audio = 0;
    // Played as XA only with mode bit 0x40 and the drive not muted; when muted, the sector is
    // treated as data or withheld.
    if (realtime_audio && (mode_reg & 0x40) && !cd_muted)
        xa_audio = xa_accept_sector(lba, raw);
    const bool withheld = !xa_audio && realtime_audio && (mode_reg & 0x08);

    int delivered = 0;
    // Audio and withheld sectors never enter the ring and raise no INT1; only the last-sector copy
    // records their user bytes.
    if (xa_audio || withheld) {
        memcpy(last_sector_buffer, user, sizeof user);
        memset(last_sector_buffer + sizeof user, 0, kSlotBytes - sizeof user);
        last_sector_size = 2048;
        trace_cdrom('s', uint32_t(lba),
                    uint32_t(file) << 24 | uint32_t(channel) << 16 | uint32_t(submode) << 8 | coding, 0);
    } else {
        // Fills the slot after the newest one; overwriting a slot the guest has not finished
        // reading counts as a drop.
        const uint32_t target = (s_ring_write + 1) % kRingSlots;
        CdSectorSlot& slot = s_sector_ring[target];
        if (slot_has_unread(slot))
            s_ring_dropped++;
        memset(slot.data, 0, sizeof slot.data);
        // With mode 0x20, a raw sector gives 2340 bytes from byte 12 on. A cooked one gets a BCD
        // MSF and mode 2 header, then the user data at offset 12, 2060 bytes in all; LBA 16 starts
        // 00 02 16 02. Otherwise the slot holds the 2048 user bytes.
        if (mode_reg & 0x20) {
            if (have_raw) {
                memcpy(slot.data, raw + 12, kSlotBytes);
                slot.size = kSlotBytes;
            } else {
                int m, s, f;
                lba_to_msf(lba, &m, &s, &f);
                slot.data[0] = bcd_encode(m);
                slot.data[1] = bcd_encode(s);
                slot.data[2] = bcd_encode(f);
                slot.data[3] = 0x02;
                memcpy(slot.data + 12, user, sizeof user);
                slot.size = 2060;
            }
        } else {
            memcpy(slot.data, user, sizeof user);
            slot.size = 2048;
        }
        slot.pos = 0;
        s_ring_write = target;
        memcpy(last_sector_buffer, slot.data, kSlotBytes);
        last_sector_size = slot.size;
        burst_note_sector();
        if (warm_route_active())
            s_warm_route_sectors++;
        delivered = 1;
        trace_cdrom('S', uint32_t(lba), uint32_t(lba), 0);
    }
    // Recorded for every sector, delivered or not.
    last_sector_lba = lba;
    last_sector_frame = int32_t(uint32_t(s_frame_count));
    last_sector_mode = mode_reg;
    last_sector_have_raw = have_raw ? 1 : 0;
    last_sector_raw_mode = raw_mode;
    last_sector_xa_file = file;
    last_sector_xa_channel = channel;
    last_sector_xa_submode = submode;
    last_sector_xa_coding = coding;
    // The history takes the slot bytes for a delivered sector and the user bytes otherwise.
    sector_history_note(lba, delivered, xa_audio, delivered ? last_sector_buffer : user);
    return delivered;
}

// ---- Commands ---------------------------------------------------------------------------------------

void respond(uint8_t code, std::initializer_list<uint8_t> bytes) {
    // Appends to whatever the FIFO already holds, so callers clear it first, and then sets the
    // code.
    for (uint8_t b : bytes)
        response_push(b);
    set_irq(code);
}

// Responds with the status byte alone.
void respond_stat(uint8_t code) {
    respond(code, {stat_reg});
}

// With a stream running the read position decides; after one, the last sector does; and with
// neither status bit 0x80 nor 0x20 set the delay is 5000 cycles. The delay grows with the LBA and
// doubles without mode 0x80: LBA 4500 gives 42596 + 1124584 = 1167180, or 2334360 at 1x.
int32_t pause_delay() {
    int32_t lba;
    if (reading)
        lba = read_position_lba();
    else if (stat_reg & 0xA0)
        lba = last_sector_lba;
    else
        return 5000;
    if (lba < 0)
        lba = 0;
    int64_t d = int64_t(lba) * 42596 / 4500 + 1124584;
    if (!(mode_reg & 0x80))
        d *= 2;
    return d > 0x7FFFFFFF ? 0x7FFFFFFF : int32_t(d);
}

void command_play(const uint8_t* params, int n) {
    // Play follows an explicit track parameter, or else the Setloc position, whose track is the
    // last one with a pregap at or before it. An audio track starts CD-DA at 1x. An explicit
    // non-audio track is refused with 0x10. Otherwise only the playing status is set and nothing
    // plays.
    if (!disc_usable()) {
        respond(INT5, {uint8_t(stat_reg | 1)});
        return;
    }
    const int tracks = iso_track_count(s_disc);
    int track = 0;
    int32_t lba;
    const bool explicit_track = n >= 1 && params[0] != 0;
    if (explicit_track) {
        track = bcd_decode(params[0]);
        lba = int32_t(iso_track_start_lba(s_disc, track));
    } else {
        // Without a Setloc LBA the seek MSF is used; a negative position is taken as 0.
        lba = s_setloc_lba >= 0 ? s_setloc_lba : msf_to_lba(seek_min, seek_sec, seek_sect);
        if (lba < 0)
            lba = 0;
        // A position before track 1's pregap stays at track 0 and so plays nothing.
        if (tracks > 0 && uint32_t(lba) >= iso_track_pregap_lba(s_disc, 1)) {
            for (int i = 1; i <= tracks; i++)
                if (iso_track_pregap_lba(s_disc, i) <= uint32_t(lba))
                    track = i;
        }
    }
    if (track >= 1 && track <= tracks && iso_track_is_audio(s_disc, track)) {
        stop_reading();
        spu_cd_audio_reset();
        cdda_playing = 1;
        cdda_track = track;
        cdda_lba = lba;
        cdda_delay = kSectorTime1x;
        cdda_data_end_pending = 0;
        // Keeps bits 0, 2, 3 and 4, clears 0x20 and 0x40, and sets 0x80 and 0x02: 0x22 becomes
        // 0x82.
        stat_reg = uint8_t((stat_reg & 0x1D) | 0x82);
        respond_stat(INT3);
    } else if (explicit_track) {
        respond(INT5, {uint8_t(stat_reg | 1), 0x10});
    } else {
        stop_reading();
        cdda_data_end_pending = 0;
        stat_reg = uint8_t((stat_reg & 0x1D) | 0x82);
        respond_stat(INT3);
    }
}

void command_read(uint8_t cmd) {
    if (!disc_usable()) {
        respond(INT5, {uint8_t(stat_reg | 1)});
        return;
    }
    // A read that is already running continues without a restart unless a newer Setloc points
    // elsewhere. In that case setloc_pending is dropped and only INT3 answers.
    if (reading && (!setloc_pending || read_position_lba() == s_setloc_lba)) {
        setloc_pending = 0;
        respond_stat(INT3);
        return;
    }
    start_read_stream(cmd);
    respond_stat(INT3);
}

// The position comes from CD-DA's LBA and track, else the stream's read position, else the last
// sector (or the Setloc LBA before any). Images with replacement Q data return bytes 1 to 8 of the
// record as they stand.
void command_getloc_p() {
    int32_t lba;
    int track = 1;
    int32_t track_start = 0;
    if (cdda_playing) {
        lba = cdda_lba;
        track = cdda_track;
        track_start = int32_t(iso_track_start_lba(s_disc, track));
    } else if (reading) {
        lba = read_position_lba();
    } else {
        lba = last_sector_lba >= 0 ? last_sector_lba : s_setloc_lba;
    }
    if (s_disc && iso_has_subq_replacements(s_disc)) {
        subq_refresh(lba);
        if (s_subq_last_valid) {
            for (int i = 1; i <= 8; i++)
                response_push(s_subq_last[i]);
            set_irq(INT3);
            return;
        }
    }
    // Otherwise the answer is built from track, index 1, relative MSF and absolute MSF. Outside
    // CD-DA the track start is 0, so reading at LBA 4500 reports track 01, index 01, 01:00:00 and
    // 01:02:00.
    int64_t rel = int64_t(lba) - track_start;
    if (rel < 0)
        rel = 0;
    const int rm = int(rel / 4500 % 100), rs = int(rel / 75 % 60), rf = int(rel % 75);
    int am, as, af;
    lba_to_msf(lba, &am, &as, &af);
    respond(INT3, {bcd_encode(track), 0x01, bcd_encode(rm), bcd_encode(rs), bcd_encode(rf), bcd_encode(am),
                   bcd_encode(as), bcd_encode(af)});
}

// Any waiting second response is cancelled first. The parameters are copied and the response FIFO
// cleared; after the command, the parameter FIFO is emptied, the interrupt presented and the
// command logged.
void exec_command(uint8_t cmd) {
    trace_cdrom('C', 0, cmd, 0);
    event_ring_record_aux(EVENT_RING_ENQ, EVENT_RING_SRC_CDROM_CMD, cmd);
    if (pending.active) {
        pending.active = 0;
        trace_cdrom('X', 0, pending.cmd, 0);
    }
    uint8_t params[16];
    const int n = param_count < 16 ? param_count : 16;
    memcpy(params, param_fifo, size_t(n));
    response_clear();

    switch (cmd) {
    case 0x01: // Getstat
        // Status gains 0x02 with a usable disc, or 0x10 without one. Once the lid has closed, this
        // Getstat reports the latched 0x10 once and then clears it.
        stat_reg |= disc_usable() ? 0x02 : 0x10;
        respond_stat(INT3);
        if (!s_lid.open && s_lid.shell_latch) {
            s_lid.shell_latch = 0;
            stat_reg &= ~0x10;
        }
        break;
    case 0x02: // Setloc
        // Needs three BCD parameters; otherwise only the status answers. The distance is measured
        // from the last sector or from the previous Setloc, and 17 or more sectors selects the
        // long seek.
        if (n >= 3) {
            seek_min = uint8_t(bcd_decode(params[0]));
            seek_sec = uint8_t(bcd_decode(params[1]));
            seek_sect = uint8_t(bcd_decode(params[2]));
            const int32_t target = msf_to_lba(seek_min, seek_sec, seek_sect);
            const int32_t current = last_sector_lba >= 0 ? last_sector_lba : s_setloc_lba;
            const int64_t distance = target > current ? int64_t(target) - current : int64_t(current) - target;
            s_setloc_lba = target;
            setloc_pending = 1;
            // A Setloc to 1017 with the last sector at 1000 is a far seek; one to 1016 is a near
            // seek.
            setloc_seek_far = distance >= 17 ? 1 : 0;
            warm_route_on_setloc(target);
        }
        respond_stat(INT3);
        break;
    case 0x03:
        command_play(params, n);
        break;
    case 0x06: // ReadN
    case 0x1B: // ReadS
        command_read(cmd);
        break;
    case 0x07: // MotorOn
        // With motor bit 0x02 already set, MotorOn fails with INT5 and 0x20. Otherwise INT3 comes
        // now, and an INT2 that sets the bit follows after a scaled 30000 cycles.
        if (stat_reg & 0x02) {
            respond(INT5, {uint8_t(stat_reg | 1), 0x20});
        } else {
            respond_stat(INT3);
            const int32_t d = scaled_delay(30000);
            schedule_second_response(cmd, uint32_t(d));
            probe_note(s_probe_motor, uint32_t(d));
        }
        break;
    case 0x08: { // Stop
        // Stop ends reading, CD-DA and XA and keeps only status bits 0 to 4; its later INT2 also
        // clears 0x02.
        stop_reading();
        stop_cdda();
        reset_xa_state();
        spu_cd_audio_reset();
        stat_reg &= 0x1F;
        respond_stat(INT3);
        const int32_t d = scaled_delay(30000);
        schedule_second_response(cmd, uint32_t(d));
        probe_note(s_probe_stop, uint32_t(d));
        break;
    }
    case 0x09: { // Pause
        // The delay is taken before stop_reading because it depends on the stream's position.
        // Status keeps 0x40 but loses 0x80 and 0x20, and the later INT2 clears 0x20 again.
        const int32_t d = pause_delay();
        stop_reading();
        stop_cdda();
        reset_xa_state();
        spu_cd_audio_reset();
        stat_reg &= 0x5F;
        respond_stat(INT3);
        schedule_second_response(cmd, uint32_t(d));
        probe_note(s_probe_pause, uint32_t(d));
        break;
    }
    case 0x0A: // Init
        // Init resets the status to 0x02 or 0x10; its INT2 follows after a fixed 131072 cycles,
        // not scaled.
        stop_reading();
        stop_cdda();
        spu_cd_audio_reset();
        reset_xa_state();
        stat_reg = disc_usable() ? 0x02 : 0x10;
        respond_stat(INT3);
        schedule_second_response(cmd, 131072);
        break;
    case 0x0B: // Mute
        cd_muted = 1;
        respond_stat(INT3);
        break;
    case 0x0C: // Demute
        cd_muted = 0;
        respond_stat(INT3);
        break;
    case 0x0D: // Setfilter
        // Needs two parameters; a new filter restarts the XA stream state.
        if (n >= 2) {
            filter_file = params[0];
            filter_channel = params[1];
            reset_xa_state();
        }
        respond_stat(INT3);
        break;
    case 0x0E: // Setmode
        // Clearing mode bit 0x40 ends any XA stream and resets the SPU's CD audio.
        if (n >= 1) {
            mode_reg = params[0];
            if (!(mode_reg & 0x40)) {
                reset_xa_state();
                spu_cd_audio_reset();
            }
        }
        respond_stat(INT3);
        break;
    case 0x0F: // Getparam
        // Returns the status, the mode, a zero byte, and the filter's file and channel.
        respond(INT3, {stat_reg, mode_reg, 0, filter_file, filter_channel});
        break;
    case 0x10: { // GetlocL
        // Minutes, seconds and frame in BCD of the last sector (or of the read position before
        // any), its raw mode (2 when no raw data was read), and the XA subheader it carried.
        const int32_t lba = last_sector_lba >= 0 ? last_sector_lba : read_position_lba();
        int m, s, f;
        lba_to_msf(lba, &m, &s, &f);
        respond(INT3,
                {bcd_encode(m), bcd_encode(s), bcd_encode(f), uint8_t(last_sector_have_raw ? last_sector_raw_mode : 2),
                 last_sector_xa_file, last_sector_xa_channel, last_sector_xa_submode, last_sector_xa_coding});
        break;
    }
    case 0x11:
        command_getloc_p();
        break;
    case 0x13: { // GetTN
        // First track 1 and the last track in BCD, clamped to 1..99; without a disc, one track is
        // reported.
        int tracks = s_disc ? iso_track_count(s_disc) : 1;
        if (tracks < 1)
            tracks = 1;
        respond(INT3, {stat_reg, 0x01, bcd_encode(tracks > 99 ? 99 : tracks)});
        break;
    }
    case 0x14: { // GetTD
        // Parameter 0, 0xAA or none asks for the end of the image; anything else asks for a
        // track's start. Only minutes and seconds are returned: 300000 sectors give 300150 frames,
        // 66:42, answered as 0x66 0x42.
        if (!disc_usable()) {
            respond(INT5, {uint8_t(stat_reg | 1), 0x80});
            break;
        }
        const int track = n >= 1 ? bcd_decode(params[0]) : 0;
        const int32_t lba = (n < 1 || params[0] == 0 || params[0] == 0xAA)
                                ? int32_t(iso_sector_count(s_disc))
                                : int32_t(iso_track_start_lba(s_disc, track));
        int m, s, f;
        lba_to_msf(lba, &m, &s, &f);
        respond(INT3, {stat_reg, bcd_encode(m), bcd_encode(s)});
        break;
    }
    case 0x15:   // SeekL
    case 0x16: { // SeekP
        // A seek clears 0x80 and sets status 0x40. Its INT2 clears 0x40, sets 0x20 and consumes
        // the Setloc. A far seek waits a scaled 1806336 cycles, a near one a scaled 2048.
        if (!disc_usable()) {
            respond(INT5, {uint8_t(stat_reg | 0x05)});
            break;
        }
        reset_xa_state();
        spu_cd_audio_reset();
        stop_cdda();
        stat_reg = uint8_t((stat_reg & 0x3F) | 0x40);
        respond_stat(INT3);
        const int32_t d = scaled_delay(setloc_seek_far ? 1806336 : 2048);
        schedule_second_response(cmd, uint32_t(d));
        probe_note(s_probe_seek, uint32_t(d));
        break;
    }
    case 0x19: // Test
        // Only sub-command 0x20 has an answer of its own, four fixed bytes; every other form
        // returns the status.
        if (n >= 1 && params[0] == 0x20)
            respond(INT3, {0x94, 0x09, 0x19, 0xC0});
        else
            respond_stat(INT3);
        break;
    case 0x1A: // GetID
        // GetID's second response follows after a fixed 33868 cycles and reports the region bytes,
        // or INT5 when no disc is usable.
        respond_stat(INT3);
        schedule_second_response(cmd, 33868);
        break;
    case 0x1E: // ReadTOC
        // ReadTOC's INT2 follows after a fixed 30000000 cycles, unaffected by the speed settings.
        respond_stat(INT3);
        schedule_second_response(cmd, 30000000);
        break;
    default:
        // Unknown commands answer INT5 with status bit 0x01 set.
        respond(INT5, {uint8_t(stat_reg | 1)});
        break;
    }

    param_count = 0;
    present_cdrom_irq();
    record_command_history('C', cmd, params, n);
    cd_bisect_cmd_log("ISSUE", cmd, params, n);
}

void process_pending() {
    // Fires only when due and with no interrupt outstanding, so an unacknowledged interrupt delays
    // a second response past its due cycle.
    if (!pending.active || now() < pending.due || irq_flag != 0)
        return;
    const uint8_t cmd = pending.cmd;
    pending.active = 0;
    pending.due = 0;
    response_clear();
    switch (cmd) {
    case 0x07:
        stat_reg |= 0x02;
        respond_stat(INT2);
        break;
    case 0x08:
        stat_reg &= 0x1D;
        respond_stat(INT2);
        break;
    case 0x09:
        stat_reg &= 0xDF;
        respond_stat(INT2);
        break;
    case 0x0A:
    case 0x1E:
        respond_stat(INT2);
        break;
    case 0x15:
    case 0x16:
        // Clears 0x40 and 0x20, then sets 0x20: 0x42 becomes 0x22.
        stat_reg = uint8_t((stat_reg & 0x9F) | 0x20);
        setloc_seek_far = 0;
        setloc_pending = 0;
        respond_stat(INT2);
        break;
    case 0x1A:
        if (!disc_usable())
            respond(INT5, {uint8_t(stat_reg | 0x08), 0x80});
        else
            respond(INT2, {stat_reg, 0x00, 0x20, 0x00, disc_scex[0], disc_scex[1], disc_scex[2], disc_scex[3]});
        break;
    case 0x06:
    case 0x1B:
        // No command in this file schedules a read as a second response; only a restored snapshot
        // can leave one waiting, and it then delivers the next sector with INT1.
        if (reading) {
            const int delivered = read_sector_at(read_min, read_sec, read_sect);
            advance_read_position();
            if (delivered) {
                // The guest's read index moves to the freshly filled slot before the INT1.
                s_ring_read = s_ring_write;
                respond_stat(INT1);
            }
        }
        break;
    default:
        break;
    }
    present_cdrom_irq();
    cd_bisect_cmd_log("DONE", cmd, nullptr, 0);
}

void run_queued_command() {
    // Once the flag is clear, runs the queued command through the normal path with its own
    // parameters; the queue is emptied before the command executes.
    if (!queued_cmd.present || irq_flag != 0)
        return;
    const int n = queued_cmd.count < 16 ? queued_cmd.count : 16;
    memcpy(param_fifo, queued_cmd.params, size_t(n));
    param_count = n;
    const uint8_t cmd = queued_cmd.cmd;
    memset(&queued_cmd, 0, sizeof queued_cmd);
    exec_command(cmd);
}

void write_command(uint8_t cmd) {
    // Runs at once when no interrupt is outstanding. Otherwise the command and its parameters wait
    // in the single queue slot, and the parameter FIFO is emptied.
    if (irq_flag == 0) {
        exec_command(cmd);
        return;
    }
    queued_cmd.cmd = cmd;
    const int n = param_count < 16 ? param_count : 16;
    memcpy(queued_cmd.params, param_fifo, size_t(n));
    queued_cmd.count = n;
    queued_cmd.present = 1;
    param_count = 0;
    trace_cdrom('Q', 0, cmd, 0);
    record_command_history('Q', cmd, queued_cmd.params, n);
    cd_bisect_cmd_log("QUEUE", cmd, queued_cmd.params, n);
}

void acknowledge(uint8_t value) {
    const uint8_t old = irq_flag;
    irq_flag = uint8_t(irq_flag & (~value | 0xE0));
    if ((old & 0x1F) && !(irq_flag & 0x1F)) {
        cdrom_intc_request_latched = 0;
        present_lid_open_irq_if_ready();
    }
    if (value & 0x40)
        param_count = 0;
    if (pending_dataready && pending_present_due == 0)
        pending_present_due = now() + 500;
    process_pending();
    run_queued_command();
}

// ---- Time step ------------------------------------------------------------------------------------

void deliver_held_int1() {
    // An expired grace is cleared first; the held INT1 then goes out once the flag is clear.
    if (pending_present_due && now() >= pending_present_due)
        pending_present_due = 0;
    if (!pending_dataready || irq_flag != 0 || pending_present_due)
        return;
    pending_dataready = 0;
    response_clear();
    response_push(pending_dataready_stat);
    // The guest reads the slot the INT1 was held for.
    s_ring_read = uint32_t(pending_dataready_slot);
    set_irq(INT1);
    if (CdTimingRecord* r = timing_at(s_timing_held)) {
        r->flags |= 0x10;
        r->irq_arm = now();
    }
    s_timing_last_int1 = s_timing_held;
    s_timing_held = -1;
    present_cdrom_irq();
    s_dataready_fires++;
}

void read_step(uint32_t cycles) {
    // On a warm route, a busy guest stops the countdown entirely.
    if (warm_route_active() && consumer_behind()) {
        s_warm_route_consumer_waits++;
        s_warm_route_consumer_wait_cycles += cycles;
        return;
    }
    const int32_t base = (mode_reg & 0x80) ? kSectorTime2x : kSectorTime1x;
    // In accelerated data reads (not XA, mode bits 0x08, 0x20 and 0x40 clear, divisor not 1), a
    // busy guest pauses the countdown until the paused cycles reach one base sector time; after
    // that the read goes on regardless.
    if (!xa_stream_active && !(mode_reg & 0x68) && g_disc_speed_divisor != 1 && consumer_behind() &&
        s_accel_block_accum < base) {
        s_accel_block_accum += int32_t(cycles);
        s_accel_waits++;
        s_accel_wait_cycles += cycles;
        return;
    }
    read_delay -= int32_t(cycles);
    if (read_delay > 0)
        return;

    const int32_t lba = read_position_lba();
    // Once the sector is due there are three outcomes. If a DMA is running during an interrupt,
    // the new sector silently refills the ring. If another interrupt is outstanding, its INT1 is
    // held. Otherwise the INT1 goes out now.
    if (irq_flag != 0 && dma_cdrom_transfer_active()) {
        const int delivered = read_sector_at(read_min, read_sec, read_sect);
        advance_read_position();
        if (delivered)
            s_ring_read = s_ring_write;
        timing_open_record(lba, delivered ? 0x03 : 0x02);
    } else if (irq_flag != 0) {
        const int delivered = read_sector_at(read_min, read_sec, read_sect);
        advance_read_position();
        timing_open_record(lba, delivered ? 0x05 : 0x00);
        if (delivered) {
            s_ring_read = s_ring_write;
            // The newer sector takes the held INT1's place, and the older one's timing record is
            // marked lost.
            if (pending_dataready) {
                s_int1_lost++;
                if (CdTimingRecord* r = timing_at(s_timing_held))
                    r->flags |= 0x08;
                trace_cdrom('P', uint32_t(lba), uint32_t(lba), 0);
            }
            pending_dataready = 1;
            pending_dataready_stat = stat_reg;
            pending_dataready_slot = int32_t(s_ring_write);
            s_int1_held++;
            // The held INT1's timing record is the one timing_open_record has just made.
            s_timing_held = int64_t(s_timing_total) - 1;
        }
    } else {
        // Notes that the guest left unread bytes in the slot it is about to be moved away from.
        if (slot_has_unread(current_slot()))
            trace_cdrom('O', 0, uint32_t(current_slot().pos), 0);
        const int delivered = read_sector_at(read_min, read_sec, read_sect);
        advance_read_position();
        timing_open_record(lba, delivered ? 0x11 : 0x00);
        if (delivered) {
            response_clear();
            response_push(stat_reg);
            s_ring_read = s_ring_write;
            set_irq(INT1);
            s_timing_last_int1 = int64_t(s_timing_total) - 1;
            present_cdrom_irq();
            s_dataready_fires++;
        }
    }

    // The overshoot carries into the next step to keep the average pace; a delay that is still not
    // positive restarts at one step. A delay of -100 with a step of 112896 gives 112796.
    s_accel_block_accum = 0;
    const int32_t step = sector_step(false);
    read_delay += step;
    if (read_delay <= 0)
        read_delay = step;
    s_cd_timing_next_due = now() + uint32_t(read_delay);
}

void lid_open(uint64_t cycles) {
    // Opening sets status 0x11, schedules the close and holds the INT5 until the flag is clear.
    stat_reg = 0x11;
    s_lid.close_due = now() + cycles;
    s_lid.open = 1;
    s_lid.shell_latch = 1;
    s_lid_irq_pending = 1;
    trace_cdrom('O', 0, uint32_t(cycles), 0);
}

// ---- Snapshot record ---------------------------------------------------------------------------

// The section's fields as plain values: captured from the live state,
// written, decoded from a buffer and checked before anything is committed.
struct CdSnap {
    uint8_t index_reg, stat_reg, request_reg, irq_enable, irq_flag;
    int32_t latched, generation, latched_generation;
    int32_t present_in;
    uint8_t param_fifo[16];
    int32_t param_count;
    uint8_t response_fifo[16];
    int32_t response_read, response_count;
    uint8_t slot_data[kSlotBytes];
    int32_t slot_pos, slot_avail, slot_size;
    uint8_t last_buffer[kSlotBytes];
    int32_t last_lba, last_size;
    uint8_t subq[12];
    int32_t subq_valid;
    int32_t frame;
    uint8_t last_mode, last_have_raw, last_raw_mode, last_file, last_channel, last_submode, last_coding;
    uint8_t seek_min, seek_sec, seek_sect;
    int32_t setloc_lba, seek_far, reading, read_min, read_sec, read_sect;
    uint8_t mode_reg, read_cmd;
    int32_t read_delay;
    uint8_t filter_file, filter_channel, muted;
    int32_t cdda_playing, cdda_track, cdda_lba, cdda_delay, cdda_data_end;
    uint64_t cdda_played;
    int32_t hist[4];
    uint8_t xa_file, xa_channel, xa_coding;
    int32_t xa_active;
    int32_t divisor, game_divisor, instant_rate;
    uint8_t pending_cmd;
    int32_t pending_active, pending_in, pending_phase;
    uint8_t queued_cmd;
    uint8_t queued_params[16];
    int32_t queued_count, queued_present;
    uint8_t dataready, dataready_stat;
};

// Visits every field in section order: f(pointer, size in bytes, is_block).
template <class F> void snap_fields(CdSnap& s, F&& f) {
    auto u8 = [&](uint8_t& v) { f(&v, 1, false); };
    auto i32 = [&](int32_t& v) { f(&v, 4, false); };
    auto block = [&](uint8_t* p, uint32_t n) { f(p, n, true); };
    u8(s.index_reg), u8(s.stat_reg), u8(s.request_reg), u8(s.irq_enable), u8(s.irq_flag);
    i32(s.latched), i32(s.generation), i32(s.latched_generation);
    i32(s.present_in);
    block(s.param_fifo, 16), i32(s.param_count);
    block(s.response_fifo, 16), i32(s.response_read), i32(s.response_count);
    block(s.slot_data, kSlotBytes);
    i32(s.slot_pos), i32(s.slot_avail), i32(s.slot_size);
    block(s.last_buffer, kSlotBytes);
    i32(s.last_lba), i32(s.last_size);
    block(s.subq, 12), i32(s.subq_valid);
    i32(s.frame);
    u8(s.last_mode), u8(s.last_have_raw), u8(s.last_raw_mode), u8(s.last_file), u8(s.last_channel), u8(s.last_submode),
        u8(s.last_coding), u8(s.seek_min), u8(s.seek_sec), u8(s.seek_sect);
    i32(s.setloc_lba), i32(s.seek_far), i32(s.reading), i32(s.read_min), i32(s.read_sec), i32(s.read_sect);
    u8(s.mode_reg), u8(s.read_cmd), i32(s.read_delay), u8(s.filter_file), u8(s.filter_channel), u8(s.muted);
    i32(s.cdda_playing), i32(s.cdda_track), i32(s.cdda_lba), i32(s.cdda_delay), i32(s.cdda_data_end);
    f(&s.cdda_played, 8, false);
    i32(s.hist[0]), i32(s.hist[1]), i32(s.hist[2]), i32(s.hist[3]);
    u8(s.xa_file), u8(s.xa_channel), u8(s.xa_coding), i32(s.xa_active);
    i32(s.divisor), i32(s.game_divisor), i32(s.instant_rate);
    u8(s.pending_cmd), i32(s.pending_active), i32(s.pending_in), i32(s.pending_phase);
    u8(s.queued_cmd), block(s.queued_params, 16), i32(s.queued_count), i32(s.queued_present);
    u8(s.dataready), u8(s.dataready_stat);
}

// Only the slot the guest is reading is saved, and deadlines are stored as cycles from now.
void snap_capture(CdSnap& s) {
    memset(&s, 0, sizeof s);
    s.index_reg = index_reg, s.stat_reg = stat_reg, s.request_reg = request_reg, s.irq_enable = irq_enable;
    s.irq_flag = irq_flag;
    s.latched = cdrom_intc_request_latched, s.generation = cdrom_irq_generation;
    s.latched_generation = cdrom_intc_latched_generation;
    // A present delay that has already passed is saved as 0.
    s.present_in = int32_t(cdrom_irq_present_due ? cycles_until(cdrom_irq_present_due) : 0);
    memcpy(s.param_fifo, param_fifo, 16), s.param_count = param_count;
    memcpy(s.response_fifo, response_fifo, 16), s.response_read = response_read, s.response_count = response_count;
    const CdSectorSlot& slot = current_slot();
    memcpy(s.slot_data, slot.data, kSlotBytes);
    s.slot_pos = slot.pos, s.slot_avail = slot_has_unread(slot) ? 1 : 0, s.slot_size = slot.size;
    memcpy(s.last_buffer, last_sector_buffer, kSlotBytes);
    s.last_lba = last_sector_lba, s.last_size = last_sector_size;
    memcpy(s.subq, s_subq_last, 12), s.subq_valid = s_subq_last_valid;
    s.frame = 0;
    s.last_mode = last_sector_mode, s.last_have_raw = last_sector_have_raw, s.last_raw_mode = last_sector_raw_mode;
    s.last_file = last_sector_xa_file, s.last_channel = last_sector_xa_channel;
    s.last_submode = last_sector_xa_submode, s.last_coding = last_sector_xa_coding;
    s.seek_min = seek_min, s.seek_sec = seek_sec, s.seek_sect = seek_sect;
    s.setloc_lba = s_setloc_lba, s.seek_far = setloc_seek_far, s.reading = reading;
    s.read_min = read_min, s.read_sec = read_sec, s.read_sect = read_sect;
    s.mode_reg = mode_reg, s.read_cmd = read_cmd, s.read_delay = read_delay;
    s.filter_file = filter_file, s.filter_channel = filter_channel, s.muted = cd_muted;
    s.cdda_playing = cdda_playing, s.cdda_track = cdda_track, s.cdda_lba = cdda_lba, s.cdda_delay = cdda_delay;
    s.cdda_data_end = cdda_data_end_pending, s.cdda_played = cdda_sectors_played;
    s.hist[0] = xa_hist_l[0], s.hist[1] = xa_hist_l[1], s.hist[2] = xa_hist_r[0], s.hist[3] = xa_hist_r[1];
    s.xa_file = xa_stream_file, s.xa_channel = xa_stream_channel, s.xa_coding = xa_stream_coding;
    s.xa_active = xa_stream_active;
    s.divisor = g_disc_speed_divisor, s.game_divisor = g_game_divisor, s.instant_rate = g_instant_max_per_frame;
    s.pending_cmd = pending.cmd, s.pending_active = pending.active;
    s.pending_in = int32_t(pending.active ? cycles_until(pending.due) : 0), s.pending_phase = pending.phase;
    s.queued_cmd = queued_cmd.cmd, memcpy(s.queued_params, queued_cmd.params, 16);
    s.queued_count = queued_cmd.count, s.queued_present = queued_cmd.present;
    s.dataready = pending_dataready, s.dataready_stat = pending_dataready_stat;
}

// Writes each field by its size; this file also uses a writer with null pointers to measure the
// length.
void cdrom_snap_emit(PstWriter* w, CdSnap& s) {
    bool ok = true;
    snap_fields(s, [&](void* p, uint32_t n, bool is_block) {
        if (!ok)
            return;
        if (is_block)
            ok = pst_w_bytes(w, p, n);
        else if (n == 1)
            ok = pst_w_u8(w, *static_cast<uint8_t*>(p));
        else if (n == 4)
            ok = pst_w_i32(w, *static_cast<int32_t*>(p));
        else
            ok = pst_w_u64(w, *static_cast<uint64_t*>(p));
    });
}

// Savestates are user files: every count and index that later addresses
// a buffer or divides is checked before the state changes.
bool snap_valid(const CdSnap& s) {
    // For example, index_reg must name a bank 0..3, response_read may not pass response_count, and
    // instant_rate stays in 1..4096 because sector_step and scaled_delay divide by it.
    return s.index_reg <= 3 && s.irq_flag <= 7 && s.param_count >= 0 && s.param_count <= 16 && s.response_count >= 0 &&
           s.response_count <= 16 && s.response_read >= 0 && s.response_read <= s.response_count &&
           s.queued_count >= 0 && s.queued_count <= 16 && s.last_size >= 0 && s.last_size <= int32_t(kSlotBytes) &&
           s.divisor >= 0 && s.game_divisor >= 0 && s.instant_rate >= 1 && s.instant_rate <= 4096 &&
           // Positions and delays that later feed sums and products.
           s.read_min >= 0 && s.read_min < 1000 && s.read_sec >= 0 && s.read_sec < 60 && s.read_sect >= 0 &&
           s.read_sect < 75 && s.read_delay >= -(1 << 30) &&
           // CD audio: a track of the disc, a position that counts up by one
           // per sector played and a delay that counts down by cycles.
           s.cdda_track >= 0 && s.cdda_track <= 99 && s.cdda_lba >= 0 && s.cdda_lba < (1 << 30) &&
           s.cdda_delay >= -(1 << 30);
}

// Deadlines become now plus the stored offset. The saved slot becomes slot 0, with both ring
// indices at 0 and its position clamped to its size. The grace timer, a pending Setloc and the
// accelerated pause all start afresh.
void snap_apply(const CdSnap& s) {
    const uint64_t t = now();
    index_reg = s.index_reg, stat_reg = s.stat_reg, request_reg = s.request_reg, irq_enable = s.irq_enable;
    irq_flag = s.irq_flag;
    cdrom_intc_request_latched = s.latched, cdrom_irq_generation = s.generation;
    cdrom_intc_latched_generation = s.latched_generation;
    cdrom_irq_present_due = s.present_in > 0 ? t + uint32_t(s.present_in) : 0;
    memcpy(param_fifo, s.param_fifo, 16), param_count = s.param_count;
    memcpy(response_fifo, s.response_fifo, 16), response_read = s.response_read, response_count = s.response_count;

    ring_empty();
    CdSectorSlot& slot = s_sector_ring[0];
    // A saved slot size outside 1..2340 leaves slot 0 empty.
    if (s.slot_size > 0 && s.slot_size <= int32_t(kSlotBytes)) {
        memcpy(slot.data, s.slot_data, kSlotBytes);
        slot.size = s.slot_size;
        slot.pos = s.slot_pos >= 0 && s.slot_pos <= s.slot_size ? s.slot_pos : 0;
    } else {
        memset(slot.data, 0, kSlotBytes);
    }
    memcpy(last_sector_buffer, s.last_buffer, kSlotBytes);
    last_sector_lba = s.last_lba, last_sector_size = s.last_size;
    memcpy(s_subq_last, s.subq, 12), s_subq_last_valid = s.subq_valid;
    last_sector_frame = s.frame;
    last_sector_mode = s.last_mode, last_sector_have_raw = s.last_have_raw, last_sector_raw_mode = s.last_raw_mode;
    last_sector_xa_file = s.last_file, last_sector_xa_channel = s.last_channel;
    last_sector_xa_submode = s.last_submode, last_sector_xa_coding = s.last_coding;
    seek_min = s.seek_min, seek_sec = s.seek_sec, seek_sect = s.seek_sect;
    s_setloc_lba = s.setloc_lba, setloc_seek_far = s.seek_far, reading = s.reading;
    read_min = s.read_min, read_sec = s.read_sec, read_sect = s.read_sect;
    mode_reg = s.mode_reg, read_cmd = s.read_cmd, read_delay = s.read_delay;
    filter_file = s.filter_file, filter_channel = s.filter_channel, cd_muted = s.muted;
    cdda_playing = s.cdda_playing, cdda_track = s.cdda_track, cdda_lba = s.cdda_lba, cdda_delay = s.cdda_delay;
    cdda_data_end_pending = s.cdda_data_end, cdda_sectors_played = s.cdda_played;
    xa_hist_l[0] = s.hist[0], xa_hist_l[1] = s.hist[1], xa_hist_r[0] = s.hist[2], xa_hist_r[1] = s.hist[3];
    xa_stream_file = s.xa_file, xa_stream_channel = s.xa_channel, xa_stream_coding = s.xa_coding;
    xa_stream_active = s.xa_active;
    g_disc_speed_divisor = s.divisor, g_game_divisor = s.game_divisor, g_instant_max_per_frame = s.instant_rate;
    pending.cmd = s.pending_cmd, pending.active = s.pending_active, pending.phase = s.pending_phase;
    pending.due = s.pending_active ? t + uint32_t(s.pending_in > 0 ? s.pending_in : 0) : 0;
    queued_cmd.cmd = s.queued_cmd, memcpy(queued_cmd.params, s.queued_params, 16);
    queued_cmd.count = s.queued_count, queued_cmd.present = s.queued_present;
    pending_dataready = s.dataready, pending_dataready_stat = s.dataready_stat;
    // The held INT1 points at slot 0, where the saved sector now lives.
    pending_dataready_slot = 0;
    pending_present_due = 0;
    setloc_pending = 0;
    s_accel_block_accum = 0;
    // Timing resumes read_delay cycles from now; a delay that is not positive leaves it
    // unscheduled.
    s_cd_timing_next_due = reading && read_delay > 0 ? t + uint32_t(read_delay) : 0;

    // With a disc, the lid is rebuilt from the status: bits 0x11 both set reopen it for the full
    // open time, and 0x10 sets the shell latch.
    memset(&s_lid, 0, sizeof s_lid);
    s_lid_irq_pending = 0;
    if (s_disc && (stat_reg & 0x11) == 0x11) {
        s_lid.open = 1;
        s_lid.close_due = t + kLidOpenCycles;
    }
    if (s_disc && (stat_reg & 0x10))
        s_lid.shell_latch = 1;
}

// ---- CD-DA playback -------------------------------------------------------------------

// The INT4 that ends playback, once no other interrupt waits for its
// acknowledge.
void deliver_cdda_data_end() {
    // Waits for the flag to clear, then reports the status with INT4.
    if (!cdda_data_end_pending || irq_flag != 0)
        return;
    cdda_data_end_pending = 0;
    response_clear();
    response_push(stat_reg);
    set_irq(INT4);
    present_cdrom_irq();
}

// The report INT1 of a played sector: position and the left channel's peak.
void cdda_report(int32_t lba, const uint8_t* raw) {
    // Reports only on sectors 0, 10, ..., 70 of each second. Odd tens give the position within the
    // track, with 0x80 in the seconds byte; even tens give the absolute position. The last two
    // bytes carry the left samples' peak, with -32768 clamped to 0x7FFF. Absolute frame 160 is
    // sector 10, a track report.
    const int32_t abs_frame = lba + 150;
    const int sector = int(abs_frame % 75);
    if (sector % 10 != 0)
        return;
    int peak = 0;
    // Each 4-byte stereo frame starts with the left sample, little-endian; 588 frames make a
    // sector.
    for (int k = 0; k < 588; k++) {
        const int v = int16_t(uint16_t(raw[4 * k] | raw[4 * k + 1] << 8));
        const int mag = v < 0 ? -v : v;
        if (mag > peak)
            peak = mag;
    }
    if (peak > 0x7FFF)
        peak = 0x7FFF;
    const int32_t track_start = int32_t(iso_track_start_lba(s_disc, cdda_track));
    int32_t pos;
    uint8_t sec_flag = 0;
    if ((sector / 10) & 1) {
        pos = lba - track_start;
        if (pos < 0)
            pos = -pos;
        sec_flag = 0x80;
    } else {
        pos = abs_frame;
    }
    response_clear();
    respond(INT1, {stat_reg, bcd_encode(cdda_track), uint8_t(lba >= track_start ? 1 : 0), bcd_encode(pos / 4500),
                   uint8_t(bcd_encode(pos / 75 % 60) | sec_flag), bcd_encode(pos % 75), uint8_t(peak & 0xFF),
                   uint8_t(peak >> 8)});
    present_cdrom_irq();
}

// Where the current track's audio ends: the next track's pregap, or the end
// of the image for the last one.
int32_t cdda_track_end() {
    // For a track n below the last, this is track n + 1's pregap; otherwise it is the image's
    // sector count.
    const int tracks = iso_track_count(s_disc);
    if (cdda_track >= 1 && cdda_track < tracks)
        return int32_t(iso_track_pregap_lba(s_disc, cdda_track + 1));
    return int32_t(iso_sector_count(s_disc));
}

// Plays the sectors that fell due, always at single speed, at most 16 a
// step; a larger backlog is dropped rather than played in a burst.
void cdda_step(uint32_t cycles) {
    // Plays at most 16 due sectors per call, at 1x. Reports come only with mode 0x04 and a clear
    // flag, and muting zeroes the samples after the report has taken its peak.
    static uint8_t raw[2352];
    static int16_t frames[2 * 588];
    cdda_delay -= int32_t(cycles);
    for (int played = 0; cdda_playing && cdda_delay <= 0 && played < 16; played++) {
        const int32_t lba = cdda_lba;
        if (!(s_disc && lba >= 0 && iso_read_raw_sector(s_disc, uint32_t(lba), raw, sizeof raw)))
            memset(raw, 0, sizeof raw);
        // The report needs the flag to be clear, so it is skipped while another interrupt waits.
        if ((mode_reg & 0x04) && irq_flag == 0)
            cdda_report(lba, raw);
        if (cd_muted)
            memset(raw, 0, sizeof raw);
        for (int k = 0; k < 2 * 588; k++)
            frames[k] = int16_t(uint16_t(raw[2 * k] | raw[2 * k + 1] << 8));
        cd_volume_matrix(frames, 588, cd_decode_vol);
        push_cd_audio(frames, 588);
        trace_cdrom('a', uint32_t(lba), uint32_t(lba), uint8_t(cdda_track));
        cdda_sectors_played++;
        cdda_lba++;
        cdda_delay += kSectorTime1x;

        // An end of 0 counts as reached. At the end, auto-pause mode 0x02, the last track or a
        // non-audio next track stops playback with INT4; otherwise playback runs on into the next
        // track.
        const int32_t end = cdda_track_end();
        if (end != 0 && cdda_lba < end)
            continue;
        const int tracks = iso_track_count(s_disc);
        if ((mode_reg & 0x02) || cdda_track >= tracks || !iso_track_is_audio(s_disc, cdda_track + 1)) {
            stop_cdda();
            stat_reg &= 0x7F;
            cdda_data_end_pending = 1;
            deliver_cdda_data_end();
        } else {
            cdda_track++;
        }
    }
    // A backlog beyond 16 sectors is dropped: the next sector waits a full 1x step.
    if (cdda_playing && cdda_delay <= 0)
        cdda_delay = kSectorTime1x;
}

} // namespace

extern "C" {

// ---- Ports -----------------------------------------------------------------------------------

uint32_t cdrom_read(uint32_t address) {
    // Status bits: 0x08 parameter FIFO empty, 0x10 parameter FIFO not full, 0x20 response bytes
    // left, 0x40 data requested and unread, 0x80 a command queued.
    uint32_t value = 0;
    switch (address & 3) {
    case 0: {
        value = index_reg;
        if (param_count == 0)
            value |= 0x08;
        if (param_count < 16)
            value |= 0x10;
        if (response_read < response_count)
            value |= 0x20;
        // Set only while data is requested and the current slot still has unread bytes.
        if ((request_reg & 0x80) && slot_has_unread(current_slot()))
            value |= 0x40;
        if (queued_cmd.present)
            value |= 0x80;
        break;
    }
    case 1:
        // Reads past the last response byte return 0 and do not advance.
        if (response_read < response_count)
            value = response_fifo[response_read++];
        break;
    case 2: {
        CdSectorSlot& slot = current_slot();
        // Data bytes flow only while request bit 0x80 is set; a read from an exhausted slot
        // returns 0.
        if ((request_reg & 0x80) && slot_has_unread(slot))
            value = slot.data[slot.pos++];
        else if (request_reg & 0x80)
            note_starved_if_behind();
        break;
    }
    case 3:
        // Odd banks read the flag with bits 5 to 7 set; even banks read the enable mask.
        value = (index_reg & 1) ? uint32_t(irq_flag | 0xE0) : irq_enable;
        break;
    }
    trace_cdrom('R', address, value, 1);
    return value;
}

void cdrom_write(uint32_t address, uint32_t value) {
    const uint8_t v = uint8_t(value);
    trace_cdrom('W', address, v, 1);
    const uint32_t port = address & 3;
    // Port 0 only selects the bank. The other ports dispatch on bank * 4 + port, so bank 1 port 3
    // is 7, the acknowledge.
    if (port == 0) {
        index_reg = v & 3;
        return;
    }
    switch (index_reg << 2 | port) {
    case 0 << 2 | 1:
        write_command(v);
        break;
    case 0 << 2 | 2:
        if (param_count < 16)
            param_fifo[param_count++] = v;
        break;
    case 0 << 2 | 3:
        // Clearing request bit 0x80 rewinds the current slot, so the next request reads the sector
        // from its start.
        request_reg = v;
        if (!(v & 0x80))
            current_slot().pos = 0;
        break;
    case 1 << 2 | 2:
        irq_enable = v & 0x1F;
        break;
    case 1 << 2 | 3:
        acknowledge(v);
        break;
    case 2 << 2 | 2:
        // The four volume bytes stay pending until a bank 3 port 3 write with bit 0x20 copies
        // them.
        cd_pending_vol[0] = v;
        break;
    case 2 << 2 | 3:
        cd_pending_vol[1] = v;
        break;
    case 3 << 2 | 1:
        cd_pending_vol[3] = v;
        break;
    case 3 << 2 | 2:
        cd_pending_vol[2] = v;
        break;
    case 3 << 2 | 3:
        if (v & 0x20)
            memcpy(cd_decode_vol, cd_pending_vol, sizeof cd_decode_vol);
        break;
    default: // bank 1 and 2 command port: ignored
        break;
    }
}

// ---- Time step and schedule ----------------------------------------------------------------

void cdrom_advance(uint32_t cycles) {
    // The lid, the pending second response, the queued command and the held INT1 come before
    // reading and CD-DA. The lid and presentation steps run again at the end, so anything that
    // became ready during this step is raised without waiting for the next one.
    present_lid_open_irq_if_ready();
    lid_close_if_due();
    present_cdrom_irq();
    process_pending();
    run_queued_command();
    deliver_held_int1();
    if (reading)
        read_step(cycles);
    if (cdda_playing)
        cdda_step(cycles);
    deliver_cdda_data_end();
    present_lid_open_irq_if_ready();
    lid_close_if_due();
    present_cdrom_irq();
}

void cdrom_tick(void) {
    // A fixed step of 33868 cycles.
    cdrom_advance(33868);
}

uint32_t cdrom_cycles_to_irq(uint32_t mask) {
    if (!(mask & 4))
        return 0xFFFFFFFFu;
    uint32_t r = 0xFFFFFFFFu;
    // Once line 2 is raised nothing more is due for this code: answering 0
    // until the acknowledge would have the schedule step one cycle at a time.
    if ((irq_flag & irq_enable & 7) && !cdrom_intc_request_latched)
        r = cdrom_irq_present_due ? cycles_until(cdrom_irq_present_due) : 0;
    // A due response waiting behind an unacknowledged flag adds nothing here; it runs from the
    // acknowledge.
    if (pending.active) {
        if (pending.due > now()) {
            const uint32_t d = cycles_until(pending.due);
            r = d < r ? d : r;
        } else if (irq_flag == 0) {
            r = 0;
        }
    }
    if (pending_dataready && pending_present_due) {
        const uint32_t d = cycles_until(pending_present_due);
        r = d < r ? d : r;
    }
    // A warm route waiting for a busy guest does not count down, so its read adds no deadline.
    if (reading && !(warm_route_active() && consumer_behind())) {
        if (read_delay > 0 && uint32_t(read_delay) < r)
            r = uint32_t(read_delay);
    }
    // A sector's push must land on its own cycle; a waiting data-end INT4
    // needs nothing from the schedule, it follows the acknowledge.
    if (cdda_playing) {
        // A CD-DA sector that is already overdue gives 0.
        const uint32_t d = cdda_delay > 0 ? uint32_t(cdda_delay) : 0;
        r = d < r ? d : r;
    }
    return r;
}

// ---- Lifecycle --------------------------------------------------------------------------------

void cdrom_init(const char* disc_path) {
    // Resets every register, the ring, the streams, the warm routes and the records. The speed
    // divisor returns to 1, while the game divisor and instant rate stay as they are.
    param_count = 0;
    memset(param_fifo, 0, sizeof param_fifo);
    memset(response_fifo, 0, sizeof response_fifo);
    response_clear();
    for (CdSectorSlot& slot : s_sector_ring)
        memset(slot.data, 0, sizeof slot.data);
    ring_empty();
    memset(last_sector_buffer, 0, sizeof last_sector_buffer);
    g_disc_speed_divisor = 1;
    index_reg = request_reg = irq_flag = 0;
    irq_enable = 0x1F;
    memset(&s_lid, 0, sizeof s_lid);
    s_lid_irq_pending = 0;
    cdrom_intc_request_latched = cdrom_irq_generation = cdrom_intc_latched_generation = 0;
    cdrom_irq_present_due = 0;
    last_sector_lba = -1;
    last_sector_size = last_sector_frame = 0;
    last_sector_mode = last_sector_have_raw = last_sector_raw_mode = 0;
    last_sector_xa_file = last_sector_xa_channel = last_sector_xa_submode = last_sector_xa_coding = 0;
    stop_reading();
    stop_cdda();
    cdda_lba = 0;
    cdda_sectors_played = 0;
    reset_xa_state();
    spu_cd_audio_reset();
    s_accel_block_accum = 0;
    memset(&pending, 0, sizeof pending);
    memset(&queued_cmd, 0, sizeof queued_cmd);
    read_min = read_sec = read_sect = 0;
    seek_min = seek_sec = seek_sect = 0;
    s_setloc_lba = -1;
    setloc_pending = 0;
    setloc_seek_far = 0;
    mode_reg = filter_file = filter_channel = cd_muted = 0;
    s_warm_routes_count = 0;
    s_warm_route_configured = 0;
    s_warm_route_enabled = 0;
    warm_route_reset_matcher();
    s_warm_route_matches = s_warm_route_mismatches = s_warm_route_sectors = 0;
    s_warm_route_consumer_waits = s_warm_route_consumer_wait_cycles = 0;
    cdrom_debug_clear_sector_history();
    memset(s_subq_last, 0, sizeof s_subq_last);
    s_subq_last_valid = 0;

    // A null path unmounts: "no disc" must not keep an earlier run's image.
    if (s_disc) {
        // The image is closed even when no new path is given, so a null path leaves no disc.
        iso_close(s_disc);
        s_disc = nullptr;
    }
    if (disc_path) {
        // A path that fails to open leaves no disc and the no-disc status 0x10.
        s_disc = iso_open(disc_path);
        subq_reset_for_disc();
    }
    stat_reg = s_disc ? 0x02 : 0x10;
    cdrom_debug_clear_trace();
    cdrom_debug_clear_command_history();
    trace_cdrom('N', 0, s_disc ? 1 : 0, 0);
}

// Copies the first four bytes at region; null keeps the current bytes.
void cdrom_set_disc_scex(const uint32_t* region) {
    if (region)
        memcpy(disc_scex, region, sizeof disc_scex);
}

int cdrom_has_disc(void) {
    return disc_usable() ? 1 : 0;
}

int cdrom_replace_disc(const char* path, const uint32_t* region) {
    // Refused during netplay, for an empty path, or when the new image does not open; the current
    // disc then stays. Otherwise the streams stop, the new image is installed, and the lid opens
    // for kLidOpenCycles.
    if (!path || !path[0] || psx_netplay_active())
        return 0;
    iso_handle* fresh = iso_open(path);
    if (!fresh)
        return 0;
    stop_reading();
    stop_cdda();
    reset_xa_state();
    spu_cd_audio_reset();
    ring_empty();
    // The request bit is cleared so the guest must ask again before reading from the new disc.
    request_reg &= 0x7F;
    drop_held_int1();
    iso_handle* old = s_disc;
    s_disc = fresh;
    if (region)
        memcpy(disc_scex, region, sizeof disc_scex);
    subq_reset_for_disc();
    trace_cdrom('W', 0, iso_sector_count(s_disc), uint8_t(iso_track_count(s_disc)));
    lid_open(kLidOpenCycles);
    present_lid_open_irq_if_ready();
    // The old handle is closed only after the new one is installed.
    iso_close(old);
    return 1;
}

void debug_force_cd_reinsert(void) {
    // Simulates reinserting the same disc: the streams stop and the lid opens, to close later.
    stop_reading();
    stop_cdda();
    reset_xa_state();
    spu_cd_audio_reset();
    drop_held_int1();
    lid_open(kLidOpenCycles);
    present_lid_open_irq_if_ready();
}

// ---- DMA side ------------------------------------------------------------------------------------

int cdrom_dma_ready(void) {
    // DMA needs a whole word left. The sizes read_sector_at produces (2048, 2060, 2340) are all
    // multiples of four, so such a sector drains completely.
    const CdSectorSlot& slot = current_slot();
    if ((request_reg & 0x80) && slot.size - slot.pos >= 4)
        return 1;
    if (!slot_has_unread(slot))
        note_starved_if_behind();
    return 0;
}

uint32_t cdrom_dma_read(void) {
    CdSectorSlot& slot = current_slot();
    // Refused reads return 0; words are assembled little-endian from the slot.
    if (!(request_reg & 0x80) || slot.size - slot.pos < 4) {
        if (!slot_has_unread(slot))
            note_starved_if_behind();
        return 0;
    }
    const uint8_t* p = slot.data + slot.pos;
    const uint32_t word = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    slot.pos += 4;
    if (dma_trace_switch())
        trace_cdrom('D', uint32_t(slot.pos - 4), word, 4);
    return word;
}

uint32_t cdrom_dma_sector_word_count(void) {
    const CdSectorSlot& slot = current_slot();
    // An empty slot falls back to the size the mode would deliver: 2340 bytes gives 585 words and
    // 2048 gives 512.
    const uint32_t size = slot.size > 0 ? uint32_t(slot.size) : ((mode_reg & 0x20) ? kSlotBytes : 2048u);
    return (size + 3) / 4;
}

int cdrom_get_setloc_lba(void) {
    return s_setloc_lba;
}

// ---- Status queries ------------------------------------------------------------------------------

int cdrom_get_delivered_lba(void) {
    return last_sector_lba;
}

// A data read, not an XA stream.
int cdrom_data_read_active(void) {
    return reading && !xa_stream_active;
}

int cdrom_xa_stream_active(void) {
    return xa_stream_active != 0;
}

int cdrom_fmv_stream_pending(void) {
    // XA streaming, or a read with any of mode bits 0x08, 0x20 or 0x40 set.
    return xa_stream_active || (reading && (mode_reg & 0x68));
}

int cdrom_load_in_progress(void) {
    // A load is in progress while a data read runs or when the newest burst's last sector came
    // within the last 30 frames; XA streaming never counts.
    if (xa_stream_active)
        return 0;
    if (reading)
        return 1;
    if (s_burst_total == 0)
        return 0;
    // The newest burst sits at index total - 1, modulo capacity.
    const CdReadBurst& newest = s_bursts[(s_burst_total - 1) % CDROM_BURST_CAPACITY];
    return uint64_t(newest.last_frame) + 30 >= uint32_t(s_frame_count);
}

// ---- Speed and warm routes ------------------------------------------------------------------------

void cdrom_set_speed(int divisor) {
    // Stored as given; 0 selects the instant rate.
    g_disc_speed_divisor = divisor;
}

void cdrom_set_game_speed(int divisor) {
    g_game_divisor = divisor;
}

// Switches from the boot divisor to the game's.
void cdrom_notify_game_started(void) {
    g_disc_speed_divisor = g_game_divisor;
}

void cdrom_set_instant_rate(int rate) {
    // Clamped to 1..4096, the same range snap_valid demands.
    g_instant_max_per_frame = rate < 1 ? 1 : rate > 4096 ? 4096 : rate;
}

int cdrom_get_instant_rate(void) {
    return g_instant_max_per_frame;
}

void cdrom_register_warm_route(int arm_lba, const int* lbas, int count, int rate) {
    // Ignored for a null or empty list, more than kMaxWarmRouteLbas entries, a negative arm LBA or
    // a full table. The rate is clamped to 1..4096, and registering enables matching and restarts
    // the matcher.
    if (!lbas || count < 1 || count > kMaxWarmRouteLbas || arm_lba < 0 || s_warm_routes_count >= kMaxWarmRoutes)
        return;
    WarmRoute& route = s_warm_routes[s_warm_routes_count++];
    route.arm_lba = arm_lba;
    memcpy(route.lbas, lbas, sizeof(int) * size_t(count));
    route.count = count;
    route.rate = rate < 1 ? 1 : rate > 4096 ? 4096 : rate;
    s_warm_route_configured = 1;
    s_warm_route_enabled = 1;
    warm_route_reset_matcher();
}

void cdrom_warm_route_set_enabled(int enabled) {
    // Disabling also drops any armed or active route.
    s_warm_route_enabled = enabled != 0;
    if (!enabled)
        warm_route_reset_matcher();
}

// ---- Savestate acceleration ---------------------------------------------------------------------

void cdrom_apply_savestate_delay_caps(int verbose) {
    // Cuts every deadline further than kSavestateDelayCap from now back to that point; read delays
    // during XA streaming are left alone.
    const uint64_t t = now();
    // Only deadlines further away than the cap move; nearer ones keep their time.
    if (pending.active && pending.due > t + kSavestateDelayCap) {
        if (verbose)
            fprintf(stderr, "cdrom: savestate clamped pending cmd=0x%02X delay %d -> %d\n", pending.cmd,
                    int(cycles_until(pending.due)), kSavestateDelayCap);
        pending.due = t + kSavestateDelayCap;
    }
    if (reading && !xa_stream_active && read_delay > kSavestateDelayCap) {
        if (verbose)
            fprintf(stderr, "cdrom: savestate clamped read_delay %d -> %d\n", read_delay, kSavestateDelayCap);
        read_delay = kSavestateDelayCap;
        s_cd_timing_next_due = t + kSavestateDelayCap;
    }
    if (cdrom_irq_present_due > t + kSavestateDelayCap)
        cdrom_irq_present_due = t + kSavestateDelayCap;
}

void cdrom_accelerate_after_savestate(void) {
    // Read once; a value starting with '1' makes the first capping verbose.
    static const char* const probe = getenv("PSX_POST_LOAD_PROBE");
    s_savestate_cd_boost_vblanks = kSavestateBoostVblanks;
    if (probe) {
        cdrom_apply_savestate_delay_caps(probe[0] == '1');
        fprintf(stderr, "cdrom: savestate boost armed for %d vblanks (delay cap %d)\n", kSavestateBoostVblanks,
                kSavestateDelayCap);
    } else {
        cdrom_apply_savestate_delay_caps(0);
    }
}

void cdrom_savestate_boost_vblank(void) {
    // The caps are reapplied every vblank while the boost counts down.
    cdrom_apply_savestate_delay_caps(0);
    if (s_savestate_cd_boost_vblanks > 0)
        s_savestate_cd_boost_vblanks--;
}

int cdrom_savestate_cd_wait_active(void) {
    // True during the boost while a second response is still ahead or a data read is running.
    if (s_savestate_cd_boost_vblanks <= 0)
        return 0;
    return (pending.active && pending.due > now()) || (reading && !xa_stream_active);
}

int cdrom_savestate_boost_vblanks_remaining(void) {
    return s_savestate_cd_boost_vblanks;
}

void cdrom_resync_deadlines_after_restore(void) {
    // Recomputes the timing deadline and forgets the lid state, leaving the lid closed with no
    // INT5 pending.
    s_cd_timing_next_due = reading && read_delay > 0 ? now() + uint32_t(read_delay) : 0;
    memset(&s_lid, 0, sizeof s_lid);
    s_lid_irq_pending = 0;
}

// ---- Snapshot section -------------------------------------------------------------------------

uint32_t cdrom_snapshot_bytes(void) {
    // The size comes from emitting a zeroed record through a counting writer; the length does not
    // depend on the values.
    static CdSnap s; // 5 KB: kept off the stack
    memset(&s, 0, sizeof s);
    PstWriter w = {nullptr, nullptr, 0};
    cdrom_snap_emit(&w, s);
    return uint32_t(w.count);
}

// Measures first, then writes exactly that many bytes, so out must hold cdrom_snapshot_bytes()
// bytes.
void cdrom_snapshot_write(uint8_t* out) {
    if (!out)
        return;
    static CdSnap s;
    snap_capture(s);
    PstWriter count = {nullptr, nullptr, 0};
    cdrom_snap_emit(&count, s);
    // The second writer is bounded by the measured count.
    PstWriter w = {out, out + count.count, 0};
    cdrom_snap_emit(&w, s);
}

int cdrom_snapshot_read(const uint8_t* in, uint32_t length) {
    // The exact-length check keeps every field read inside the buffer.
    if (!in || length != cdrom_snapshot_bytes())
        return 0;
    static CdSnap s;
    memset(&s, 0, sizeof s);
    uint32_t offset = 0;
    snap_fields(s, [&](void* p, uint32_t n, bool is_block) {
        if (is_block) {
            memcpy(p, in + offset, n);
        } else {
            uint64_t v = 0;
            // Fields are little-endian: 01 02 00 00 reads as 513.
            for (uint32_t i = 0; i < n; i++)
                v |= uint64_t(in[offset + i]) << (8 * i);
            if (n == 1)
                *static_cast<uint8_t*>(p) = uint8_t(v);
            else if (n == 4)
                *static_cast<int32_t*>(p) = int32_t(uint32_t(v));
            else
                *static_cast<uint64_t*>(p) = v;
        }
        offset += n;
    });
    // Validation runs on the decoded copy, before snap_apply touches any state, so a refused
    // buffer leaves the drive as it was.
    if (!snap_valid(s))
        return 0;
    snap_apply(s);
    return 1;
}

} // extern "C"

// ---- Diagnostics ----------------------------------------------------------------------------------

namespace {

// Each entry records the trace kind together with the drive's registers, FIFO counts and current
// slot at that moment.
void trace_cdrom(uint8_t kind, uint32_t addr, uint32_t val, uint8_t w) {
    const uint64_t seq = s_trace_seq++;
    CdromTraceEntry& e = s_trace[seq % CDROM_TRACE_CAPACITY];
    const CdSectorSlot& slot = current_slot();
    e.seq = seq;
    e.addr = addr;
    e.val = val;
    e.func = g_debug_current_func_addr;
    e.pc = g_debug_last_store_pc;
    e.frame = uint32_t(s_frame_count);
    e.i_stat = i_stat;
    e.kind = kind;
    e.w = w;
    e.index = index_reg;
    e.stat = stat_reg;
    e.irq_enable = irq_enable;
    e.irq_flag = irq_flag;
    e.param = uint8_t(param_count);
    e.resp_read = uint8_t(response_read);
    e.resp_count = uint8_t(response_count);
    e.sector_avail = slot_has_unread(slot) ? 1 : 0;
    e.request = request_reg;
    e.mode = mode_reg;
    e.pending_cmd = pending.cmd;
    e.pending = uint8_t(pending.active);
    e.reading = uint8_t(reading);
    e.read_cmd = read_cmd;
    e.sector_pos = slot.pos;
    e.sector_size = slot.size;
    e.pending_delay = int32_t(pending.active ? cycles_until(pending.due) : 0);
    e.read_delay = read_delay;
}

// Records the command with its parameters (at most 16) and the drive state when it was issued or
// queued.
void record_command_history(uint8_t kind, uint8_t cmd, const uint8_t* params, int n) {
    const uint64_t seq = s_command_seq++;
    CdromCommandRecord& r = s_command_history[seq % CDROM_HISTORY_CAPACITY];
    memset(&r, 0, sizeof r);
    r.seq = seq;
    r.cycle = now();
    r.frame = uint32_t(s_frame_count);
    r.func = g_debug_current_func_addr;
    r.pc = g_debug_last_store_pc;
    r.i_stat = i_stat;
    r.kind = kind;
    r.cmd = cmd;
    r.param_count = uint8_t(n < 16 ? n : 16);
    if (params)
        memcpy(r.params, params, r.param_count);
    r.stat = stat_reg;
    r.request = request_reg;
    r.irq_enable = irq_enable;
    r.irq_flag = irq_flag;
    r.mode = mode_reg;
    r.seek_msf[0] = seek_min, r.seek_msf[1] = seek_sec, r.seek_msf[2] = seek_sect;
    r.read_msf[0] = uint8_t(read_min), r.read_msf[1] = uint8_t(read_sec), r.read_msf[2] = uint8_t(read_sect);
    r.read_cmd = read_cmd;
    r.reading = uint8_t(reading);
    r.pending_cmd = pending.cmd;
    r.pending = uint8_t(pending.active);
    r.queued_cmd = queued_cmd.cmd;
    r.queued = uint8_t(queued_cmd.present);
}

// Bytes as "%02x" joined by commas, "-" when none.
void hex_list(char* out, size_t size, const uint8_t* bytes, int n) {
    // Up to 16 bytes as two digits each with commas between, at most 47 characters, which fits the
    // 50-byte buffers used below.
    size_t len = 0;
    out[0] = '\0';
    if (!bytes || n <= 0) {
        text_appendf(out, size, &len, "-");
        return;
    }
    for (int i = 0; i < n && i < 16; i++)
        text_appendf(out, size, &len, i ? ",%02x" : "%02x", bytes[i]);
}

void cd_bisect_cmd_log(const char* tag, uint8_t cmd, const uint8_t* params, int n) {
    // Runs only while netplay's CD bisect is on; GetTN and GetTD also log the track count or the
    // LBA they answer with.
    if (!psx_netplay_cd_bisect_active())
        return;
    char p[50], r[50];
    hex_list(p, sizeof p, params, n);
    hex_list(r, sizeof r, response_fifo, response_count);
    int tracks = 0, td_lba = -1;
    if (cmd == 0x13 && s_disc)
        tracks = iso_track_count(s_disc);
    if (cmd == 0x14 && params && n >= 1 && s_disc)
        td_lba = (params[0] == 0 || params[0] == 0xAA) ? int(iso_sector_count(s_disc))
                                                       : int(iso_track_start_lba(s_disc, bcd_decode(params[0])));
    fprintf(stderr,
            "tarnis: rb cd-cmd %s sim=%u cyc=%llu csv=%u cmd=%02x n=%d params=%s stat=%02x rn=%d resp=%s irq_f=%02x "
            "mode=%02x reading=%d pend=%d/%d pend_cmd=%02x seek=%02d:%02d:%02d lba=%d rMSF=%02d:%02d:%02d tracks=%d "
            "td_lba=%d resim=%d\n",
            tag, psx_netplay_sim_tick(), (unsigned long long)now(), interrupts_get_cycles_since_vblank(), cmd, n, p,
            stat_reg, response_count, r, irq_flag, mode_reg, reading, pending.active,
            int(pending.active ? cycles_until(pending.due) : 0), pending.active ? pending.cmd : 0, seek_min, seek_sec,
            seek_sect, s_setloc_lba, read_min, read_sec, read_sect, tracks, td_lba, psx_netplay_is_resimulating());
}

CdTimingRecord* timing_at(int64_t seq) {
    // Returns null for a negative or future sequence, for one the ring has already overwritten, or
    // for a slot reused by a different sequence.
    if (seq < 0 || uint64_t(seq) >= s_timing_total || s_timing_total - uint64_t(seq) > CDROM_TIMING_CAPACITY)
        return nullptr;
    CdTimingRecord& r = s_cd_timing[uint64_t(seq) % CDROM_TIMING_CAPACITY];
    return r.seq == uint64_t(seq) ? &r : nullptr;
}

void timing_open_record(int32_t lba, uint8_t flags) {
    const uint64_t seq = s_timing_total++;
    CdTimingRecord& r = s_cd_timing[seq % CDROM_TIMING_CAPACITY];
    memset(&r, 0, sizeof r);
    r.seq = seq;
    r.due = s_cd_timing_next_due ? s_cd_timing_next_due : now();
    r.buffer = now();
    r.frame = uint32_t(s_frame_count);
    r.lba = lba;
    r.flags = flags;
    if (flags & 0x10)
        r.irq_arm = now();
}

uint64_t monotonic_ms() {
    using namespace std::chrono;
    return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void burst_note_sector() {
    // A sector within 30 frames of the newest burst's last one extends that burst and updates its
    // pace; otherwise a new burst starts. On a warm route the divisor is recorded as 0.
    const uint32_t frame = uint32_t(s_frame_count);
    const uint64_t ms = monotonic_ms();
    const bool warm = warm_route_active();
    const int idx = s_warm_route_active_index;
    const uint32_t rate = warm ? uint32_t(idx >= 0 && idx < s_warm_routes_count ? s_warm_routes[idx].rate : 32)
                               : uint32_t(g_instant_max_per_frame);
    const uint32_t divisor = warm ? 0 : uint32_t(g_disc_speed_divisor);
    if (s_burst_total > 0) {
        CdReadBurst& newest = s_bursts[(s_burst_total - 1) % CDROM_BURST_CAPACITY];
        // 30 frames is the same window cdrom_load_in_progress uses to count a load as recent.
        if (uint64_t(newest.last_frame) + 30 >= frame) {
            newest.last_frame = frame;
            newest.last_ms = ms;
            newest.sectors++;
            newest.rate = rate;
            newest.divisor = divisor;
            return;
        }
    }
    CdReadBurst& b = s_bursts[s_burst_total % CDROM_BURST_CAPACITY];
    s_burst_total++;
    b.first_frame = b.last_frame = frame;
    b.first_ms = b.last_ms = ms;
    b.sectors = 1;
    b.rate = rate;
    b.divisor = divisor;
}

void sector_history_note(int32_t lba, int delivered, int xa_audio, const uint8_t* bytes) {
    // Keeps the first 128 bytes; a sector that was not delivered is recorded at 2048 bytes with
    // skip reason 1.
    const uint64_t seq = s_sector_seq++;
    CdromSectorRecord& r = s_sector_history[seq % CDROM_HISTORY_CAPACITY];
    r.seq = seq;
    r.lba = lba;
    r.size = delivered ? last_sector_size : 2048;
    r.frame = uint32_t(s_frame_count);
    r.mode = mode_reg;
    r.have_raw = last_sector_have_raw;
    r.raw_mode = last_sector_raw_mode;
    r.xa_file = last_sector_xa_file;
    r.xa_channel = last_sector_xa_channel;
    r.xa_submode = last_sector_xa_submode;
    r.xa_coding = last_sector_xa_coding;
    r.data_delivered = uint8_t(delivered);
    r.xa_audio_delivered = uint8_t(xa_audio);
    r.skip_reason = delivered ? 0 : 1;
    r.bytes_len = 128;
    memcpy(r.bytes, bytes, 128);
}

template <class T> void ring_clear(T* ring, uint64_t* seq, uint64_t capacity) {
    // Zeroes only the entries that were ever written and restarts the sequence.
    const uint64_t used = *seq < capacity ? *seq : capacity;
    memset(ring, 0, size_t(used) * sizeof(T));
    *seq = 0;
}

} // namespace

extern "C" {

// Fills a zeroed state with the registers, the FIFOs, the current slot, the deadlines as cycles
// from now, and the counters.
void cdrom_debug_snapshot(CdromDebugState* out) {
    if (!out)
        return;
    memset(out, 0, sizeof *out);
    const CdSectorSlot& slot = current_slot();
    out->trace_seq = s_trace_seq;
    out->index = index_reg, out->stat = stat_reg, out->request = request_reg, out->irq_enable = irq_enable;
    out->irq_flag = irq_flag, out->mode = mode_reg;
    out->seek_min = seek_min, out->seek_sec = seek_sec, out->seek_sect = seek_sect;
    out->pending_cmd = pending.cmd, out->queued_cmd = queued_cmd.cmd, out->queued_present = uint8_t(queued_cmd.present);
    out->queued_param_count = uint8_t(queued_cmd.count);
    out->has_disc = cdrom_has_disc(), out->param_count = param_count;
    out->response_read = response_read, out->response_count = response_count;
    out->sector_pos = slot.pos, out->sector_avail = slot_has_unread(slot) ? 1 : 0, out->sector_size = slot.size;
    out->reading = reading, out->read_min = read_min, out->read_sec = read_sec, out->read_sect = read_sect;
    out->read_cmd = read_cmd, out->filter_file = filter_file, out->filter_channel = filter_channel;
    out->muted = cd_muted;
    out->read_delay = read_delay;
    out->irq_present_in = int32_t(cdrom_irq_present_due ? cycles_until(cdrom_irq_present_due) : 0);
    out->pending_active = pending.active;
    out->pending_in = int32_t(pending.active ? cycles_until(pending.due) : 0);
    out->pending_phase = pending.phase;
    out->speed_divisor = g_disc_speed_divisor;
    out->i_stat = int32_t(i_stat);
    out->last_sector_lba = last_sector_lba, out->last_sector_size = last_sector_size;
    out->last_sector_frame = last_sector_frame;
    out->last_sector_mode = last_sector_mode, out->last_sector_have_raw = last_sector_have_raw;
    out->int1_held = s_int1_held, out->int1_lost = s_int1_lost, out->ring_starved = s_ring_starved;
    out->ring_dropped = s_ring_dropped, out->accel_waits = s_accel_waits, out->accel_wait_cycles = s_accel_wait_cycles;
    out->int1_held_now = pending_dataready;
}

// Returns the ring and its total count; entry seq lives at seq modulo capacity.
uint64_t cdrom_debug_get_trace(CdromTraceEntry** out) {
    if (out)
        *out = s_trace;
    return s_trace_seq;
}

uint64_t cdrom_debug_get_command_history(CdromCommandRecord** out) {
    if (out)
        *out = s_command_history;
    return s_command_seq;
}

uint64_t cdrom_debug_get_sector_history(CdromSectorRecord** out) {
    if (out)
        *out = s_sector_history;
    return s_sector_seq;
}

void cdrom_debug_clear_trace(void) {
    ring_clear(s_trace, &s_trace_seq, CDROM_TRACE_CAPACITY);
}

void cdrom_debug_clear_command_history(void) {
    ring_clear(s_command_history, &s_command_seq, CDROM_HISTORY_CAPACITY);
}

void cdrom_debug_clear_sector_history(void) {
    ring_clear(s_sector_history, &s_sector_seq, CDROM_HISTORY_CAPACITY);
}

// The slot info is always filled. The copy starts at pos within the last sector and is cut to its
// size: with size 2048, pos 2000 and len 100, 48 bytes are copied.
uint32_t cdrom_debug_copy_last_sector(uint32_t pos, uint32_t len, uint8_t* dst, CdromLastSectorInfo* out) {
    const CdSectorSlot& slot = current_slot();
    if (out) {
        out->avail = slot_has_unread(slot) ? 1 : 0;
        out->pos = slot.pos;
        out->size = slot.size;
        out->lba = last_sector_lba;
        out->last_size = last_sector_size;
        out->frame = last_sector_frame;
        out->mode = last_sector_mode;
        out->have_raw = last_sector_have_raw;
    }
    const uint32_t size = last_sector_size > 0 ? uint32_t(last_sector_size) : 0;
    if (!dst || size == 0 || pos >= size)
        return 0;
    const uint32_t n = len < size - pos ? len : size - pos;
    memcpy(dst, last_sector_buffer + pos, n);
    return n;
}

uint64_t cdrom_timing_total(void) {
    return s_timing_total;
}

int cdrom_timing_record(uint64_t seq, CdTimingRecord* out) {
    // Sequences above INT64_MAX are refused before timing_at's signed index is formed.
    const CdTimingRecord* r = seq > uint64_t(INT64_MAX) ? nullptr : timing_at(int64_t(seq));
    if (!r)
        return 0;
    if (out)
        *out = *r;
    return 1;
}

void cdrom_timing_reset(void) {
    // Starts a new statistics window: records from before it, and the delay probes, no longer
    // count.
    s_timing_window_seq = s_timing_total;
    s_timing_window_cycle = now();
    s_timing_stream_starts = 0;
    s_probe_read_start = s_probe_pause = s_probe_seek = s_probe_motor = s_probe_stop = DelayProbe{};
}

int cdrom_timing_stats_json(char* buf, int size) {
    // Walks the window's records that are still in the ring. Each delivered sector is compared
    // with its due cycle, and the output is a list of JSON members without braces, cut to size.
    if (!buf || size <= 0)
        return 0;
    typedef unsigned long long ull;
    uint64_t data = 0, exact = 0, early = 0, late = 0, late_sum = 0, late_max = 0, bins[5] = {0, 0, 0, 0, 0};
    uint64_t armed = 0, arm_sum = 0, arm_max = 0, exposed = 0, exp_sum = 0, exp_max = 0, over = 0;
    uint64_t pended = 0, lost = 0, refills = 0, records = 0;
    uint64_t min_due = UINT64_MAX, max_buffer = 0;
    // first is the oldest sequence still in the ring; the walk starts at the later of it and the
    // window start.
    const uint64_t first = s_timing_total > CDROM_TIMING_CAPACITY ? s_timing_total - CDROM_TIMING_CAPACITY : 0;
    const uint64_t start = s_timing_window_seq > first ? s_timing_window_seq : first;
    for (uint64_t seq = start; seq < s_timing_total; seq++) {
        const CdTimingRecord* r = timing_at(int64_t(seq));
        if (!r)
            continue;
        records++;
        if (r->flags & 0x04)
            pended++;
        if (r->flags & 0x08)
            lost++;
        if (r->flags & 0x02)
            refills++;
        if (!(r->flags & 0x01))
            continue;
        data++;
        if (r->due < min_due)
            min_due = r->due;
        if (r->buffer > max_buffer)
            max_buffer = r->buffer;
        if (r->buffer == r->due) {
            exact++;
            bins[0]++;
        } else if (r->buffer < r->due) {
            early++;
        } else {
            const uint64_t l = r->buffer - r->due;
            late++;
            late_sum += l;
            late_max = l > late_max ? l : late_max;
            // Late cycles 1 to 64 go to bin 1, 65 to 1024 to bin 2, 1025 to 5000 to bin 3, and
            // more to bin 4.
            bins[l <= 64 ? 1 : l <= 1024 ? 2 : l <= 5000 ? 3 : 4]++;
        }
        if (r->flags & 0x10) {
            const uint64_t d = r->irq_arm > r->buffer ? r->irq_arm - r->buffer : 0;
            armed++;
            arm_sum += d;
            arm_max = d > arm_max ? d : arm_max;
        }
        if (r->flags & 0x20) {
            const uint64_t d = r->intc > r->buffer ? r->intc - r->buffer : 0;
            exposed++;
            exp_sum += d;
            exp_max = d > exp_max ? d : exp_max;
            if (d > uint64_t(kSectorTime1x))
                over++;
        }
    }
    // span runs from the earliest due cycle to the latest delivery among delivered sectors;
    // dropped counts window records the ring has already overwritten.
    const uint64_t span = data && max_buffer > min_due ? max_buffer - min_due : 0;
    const uint64_t window = now() > s_timing_window_cycle ? now() - s_timing_window_cycle : 0;
    const uint64_t dropped = s_timing_total - s_timing_window_seq > CDROM_TIMING_CAPACITY
                                 ? s_timing_total - s_timing_window_seq - CDROM_TIMING_CAPACITY
                                 : 0;
    // The summed probe delays are reported as latency_upper_cycles.
    const uint64_t latency = s_probe_read_start.cycles + s_probe_pause.cycles + s_probe_seek.cycles +
                             s_probe_motor.cycles + s_probe_stop.cycles;
    size_t len = 0;
    buf[0] = '\0';
    text_appendf(
        buf, size_t(size), &len,
        "\"stream_starts\":%llu,\"records\":%llu,\"dropped\":%llu,\"data_sectors\":%llu,\"schedule_exact\":%llu,"
        "\"schedule_early\":%llu,\"schedule_late\":%llu,\"late_cycles_avg\":%llu,\"late_cycles_max\":%llu,"
        "\"late_bins\":[%llu,%llu,%llu,%llu,%llu],\"irq_armed\":%llu,\"arm_delay_avg\":%llu,\"arm_delay_max\":%llu,"
        "\"intc_exposed\":%llu,\"exposure_delay_avg\":%llu,\"exposure_delay_max\":%llu,"
        "\"exposure_over_1x_sector\":%llu,\"pended\":%llu,\"lost\":%llu,\"dma_refills\":%llu,"
        "\"data_span_cycles\":%llu,\"window_cycles\":%llu,\"read_start_count\":%llu,\"read_start_cycles\":%llu,"
        "\"pause_count\":%llu,\"pause_cycles\":%llu,\"seek_count\":%llu,\"seek_cycles\":%llu,\"motor_count\":%llu,"
        "\"motor_cycles\":%llu,\"stop_count\":%llu,\"stop_cycles\":%llu,\"latency_upper_cycles\":%llu",
        ull(s_timing_stream_starts), ull(records), ull(dropped), ull(data), ull(exact), ull(early), ull(late),
        ull(late ? late_sum / late : 0), ull(late_max), ull(bins[0]), ull(bins[1]), ull(bins[2]), ull(bins[3]),
        ull(bins[4]), ull(armed), ull(armed ? arm_sum / armed : 0), ull(arm_max), ull(exposed),
        ull(exposed ? exp_sum / exposed : 0), ull(exp_max), ull(over), ull(pended), ull(lost), ull(refills), ull(span),
        ull(window), ull(s_probe_read_start.count), ull(s_probe_read_start.cycles), ull(s_probe_pause.count),
        ull(s_probe_pause.cycles), ull(s_probe_seek.count), ull(s_probe_seek.cycles), ull(s_probe_motor.count),
        ull(s_probe_motor.cycles), ull(s_probe_stop.count), ull(s_probe_stop.cycles), ull(latency));
    return int(len);
}

int cdrom_warm_route_stats_json(char* buf, int size) {
    if (!buf || size <= 0)
        return 0;
    typedef unsigned long long ull;
    int arm_lba = -1, entries = 0, rate = 0;
    // Shows the active route, else the first registered one, else none.
    const int shown =
        s_warm_route_active && s_warm_route_active_index >= 0 && s_warm_route_active_index < s_warm_routes_count
            ? s_warm_route_active_index
            : (s_warm_routes_count > 0 ? 0 : -1);
    if (shown >= 0) {
        arm_lba = s_warm_routes[shown].arm_lba;
        entries = s_warm_routes[shown].count;
        rate = s_warm_routes[shown].rate;
    }
    size_t len = 0;
    buf[0] = '\0';
    text_appendf(buf, size_t(size), &len,
                 "\"configured\":%d,\"enabled\":%d,\"armed\":%d,\"active\":%d,\"routes\":%d,\"active_route\":%d,"
                 "\"arm_lba\":%d,\"route_entries\":%d,\"next_entry\":%d,\"rate\":%d,\"matches\":%llu,"
                 "\"mismatches\":%llu,\"sectors\":%llu,\"consumer_waits\":%llu,\"consumer_wait_cycles\":%llu",
                 int(s_warm_route_configured), s_warm_route_enabled, int(s_warm_route_armed), int(s_warm_route_active),
                 s_warm_routes_count, s_warm_route_active ? s_warm_route_active_index : -1, arm_lba, entries,
                 s_warm_route_next, rate, ull(s_warm_route_matches), ull(s_warm_route_mismatches),
                 ull(s_warm_route_sectors), ull(s_warm_route_consumer_waits), ull(s_warm_route_consumer_wait_cycles));
    return int(len);
}

int cdrom_get_bursts(CdReadBurst* out, int max) {
    // Copies at most max bursts, newest first.
    if (!out || max <= 0)
        return 0;
    uint32_t n = s_burst_total < CDROM_BURST_CAPACITY ? s_burst_total : CDROM_BURST_CAPACITY;
    if (uint32_t(max) < n)
        n = uint32_t(max);
    // Index total - 1 - i walks back from the newest.
    for (uint32_t i = 0; i < n; i++)
        out[i] = s_bursts[(s_burst_total - 1 - i) % CDROM_BURST_CAPACITY];
    return int(n);
}

uint32_t cdrom_get_burst_total(void) {
    return s_burst_total;
}

uint64_t cdrom_get_dataready_fires(void) {
    return s_dataready_fires;
}

uint64_t g_cd_overwrite_count;
uint32_t g_cd_overwrite_first_prev, g_cd_overwrite_first_new, g_cd_overwrite_first_frame;
uint32_t g_cd_overwrite_last_prev, g_cd_overwrite_last_new, g_cd_overwrite_last_frame;

} // extern "C"
