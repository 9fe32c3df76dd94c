// Serial port SIO0 as the guest sees it: the five registers, the one-byte
// shifter with its holding buffer, the device's acknowledge and interrupt
// line 7, and the controller in port 1 that the port routes bytes to.
//
// Everything runs on the emulation thread. Register accesses are polled
// thousands of times a frame, so they only change state; time moves through
// the event schedule, and only while `g_sio_timing_active` is set.
#include "input/sio.h"

#include "core/bus.h"
#include "core/interrupts.h"
#include "core/table_map.h"
#include "debug/card_trace.h"
#include "debug/debug_hooks.h"
#include "debug/debug_server.h"
#include "debug/event_ring.h"
#include "input/memcard.h"
#include "snapshot/pst_writer.h"

#include <stdlib.h>
#include <string.h>

namespace {

// Registers sit at offsets from this base: 0x0 data, 0x4 STAT, 0x8 MODE, 0xA CTRL, 0xE BAUD.
constexpr uint32_t kBase = 0x1F801040u;
constexpr int32_t kShiftCycles = 1088;  // one byte through the shifter
constexpr int32_t kAckDelay = 170;      // exchange to acknowledge
constexpr int32_t kSyncAckDelay = 1258; // write to acknowledge, synchronous pad model
// The retry interval, in cycles, for an acknowledge held back while the guest has not yet taken
// the previous card interrupt.
constexpr int32_t kHeldAckRetry = 16;   // a card acknowledge waiting for I_STAT bit 7 to clear

constexpr uint16_t STAT_TX_READY = 0x0001;
constexpr uint16_t STAT_RX_PRESENT = 0x0002;
constexpr uint16_t STAT_TX_DONE = 0x0004;
constexpr uint16_t STAT_ACK = 0x0080;
constexpr uint16_t STAT_IRQ = 0x0200;

constexpr uint16_t CTRL_TX_ENABLE = 0x0001;
constexpr uint16_t CTRL_SELECT = 0x0002;
constexpr uint16_t CTRL_ACK = 0x0010;
constexpr uint16_t CTRL_RESET = 0x0040;
constexpr uint16_t CTRL_ACK_IRQ = 0x1000;
constexpr uint16_t CTRL_PORT = 0x2000;

// Device names the protocol that takes the next byte. BusOwner records what the first byte after a
// select was: 0x81 card, 0x01 pad, anything else other.
enum Device { DEV_NONE = 0, DEV_PAD = 1, DEV_CARD = 2 };
enum BusOwner { OWNER_NONE = 0, OWNER_CARD = 1, OWNER_PAD = 2, OWNER_OTHER = 3 };

// ---- registers -------------------------------------------------------------

uint8_t sio_tx_data;
// The data register reads 0xFF when no device answered. STAT starts at 0x0005: TX ready and TX
// done.
uint8_t sio_rx_data = 0xFF;
uint16_t sio_stat = 0x0005;
uint16_t sio_mode;
uint16_t sio_ctrl;
uint16_t sio_baud;

// ---- routing ---------------------------------------------------------------

int32_t active_device;
// The slot chosen by CTRL bit 13 when the port last routed a byte from idle.
int32_t selected_slot;
int32_t sio_bus_owner;
// Bytes written since the last select; at 0, the next byte decides the bus owner.
int32_t sio_bus_byte_index;

// ---- pacing ----------------------------------------------------------------

int32_t sio_shift_active;
// A byte in the shifter counts down from kShiftCycles. A second write waits in the one-byte
// buffer, and a third write while both are busy is dropped.
uint8_t sio_shift_byte;
int32_t sio_shift_remaining;
// CTRL bit 12 as it stood when this byte was written; the acknowledge interrupt follows this copy,
// not the live register.
int32_t sio_shift_ack_irq_en;
int32_t sio_tx_buffered;
uint8_t sio_tx_buffer;
int32_t sio_tx_buffer_ack_irq_en;
int32_t sio_pending_ack;
// After a device acknowledges, the acknowledge fires kAckDelay cycles later (kSyncAckDelay in the
// synchronous pad model).
int32_t sio_ack_remaining;
int32_t sio_pending_ack_irq_en;
// STAT reads left before the acknowledge bit clears again; a fired acknowledge sets it to 2.
int32_t sio_ack_visible_reads;
int32_t g_sio_timing_active;
int32_t sio_irq_pending;
int32_t sio_irq_countdown;

// Describe the exchange that the next interrupt belongs to; irq_log copies them into the interrupt
// ring.
uint8_t sio_irq_pending_source;
uint8_t sio_irq_pending_slot;
uint8_t sio_irq_pending_delay;
uint8_t sio_irq_pending_mc_state;
uint32_t sio_irq_pending_byte_seq;

// Set by a device handler that acknowledges the byte it was given; the
// port reads it right after routing.
bool s_device_acked;

// ---- counters (kept by sio_init) -------------------------------------------

uint32_t sio_debug_poll_counter;
uint32_t sio_tx_writes;
uint32_t sio_tx_gated;
uint16_t sio_last_ctrl_on_tx;
uint64_t s_pace_tx_writes_buffered;
uint64_t s_pace_tx_writes_dropped_busy;
uint64_t s_pace_tx_buffer_promoted;
uint64_t s_pace_tx_buffer_promoted_during_card;
uint64_t s_pace_pad_byte_processed_in_card_data; // 0x01 exchanged while a card sends read data
uint64_t s_pace_shift_completes;
uint64_t s_pace_ack_fires;
uint64_t s_sio_advance_called;
uint64_t s_sio_advance_with_work;

// ---- diagnostic logs (kept by sio_init) --------------------------------------
// Plain stores and an index increment: the logs never allocate. The byte
// trace's sequence is also the port's progress counter (sio_get_seq).

static_assert(sizeof(SioTraceEntry) == 28, "byte trace entries are 28 bytes");
static_assert(sizeof(SioIrqRecord) == 40, "interrupt log entries are 40 bytes");

// Each ring's index wraps at its capacity, while its sequence number counts every entry ever
// written.
SioTraceEntry (&sio_trace_buf)[SIO_TRACE_CAPACITY] = table_map_array<SioTraceEntry, SIO_TRACE_CAPACITY>();
uint32_t sio_trace_idx;
uint32_t sio_trace_seq;

SioIrqRecord (&sio_irq_buf)[SIO_IRQ_RING_CAPACITY] = table_map_array<SioIrqRecord, SIO_IRQ_RING_CAPACITY>();
uint32_t sio_irq_idx;
uint32_t sio_irq_seq;

// What the synchronous controller exchange did with each byte, by the device
// active after it: card, pad, none.
struct SioArmAudit {
    uint32_t tx_total;
    uint32_t armed;       // acknowledged with CTRL bit 12: an interrupt is on its way
    uint32_t no_ack;      // the device did not acknowledge
    uint32_t no_ackirqen; // acknowledged, but CTRL bit 12 was clear
    uint16_t ctrl_last;
    uint16_t stat_pre_last;
    uint16_t stat_post_last;
    int32_t countdown;
};
// Indexed by the device active after the byte: 0 card, 1 pad, 2 none.
SioArmAudit s_arm_audit[3];

// Guest byte the logs sample: a counter of the game's card code.
constexpr uint32_t kLoggedCounter = 0x00007514u;

// The last JOY_STAT value a read returned, so that only changes are recorded.
uint16_t s_sr_last_stat = 0x0005;

// ---- the controller --------------------------------------------------------

struct PadSlotState {
    uint8_t pad_connected;
    uint16_t pad_buttons;
    uint8_t pad_stick[4]; // left X, left Y, right X, right Y
    uint8_t pad_analog;
    uint8_t pad_in_config;
    uint8_t analog_mode_locked;
    uint8_t pad_type_req; // 0xFF none, 0 digital, 1 analog
    uint8_t pad_supports_config;
    uint8_t pad_rumble_map[6];
    uint8_t pad_rumble_small;
    uint8_t pad_rumble_large;
};

// After init: disconnected, all buttons released (active-low 0xFFFF), sticks centred, digital, no
// type request, configuration commands allowed, no motor mapped (0xFF) and both motors off.
constexpr PadSlotState kPadAfterInit = {
    0, 0xFFFF, {0x80, 0x80, 0x80, 0x80}, 0, 0, 0, 0xFF, 1, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0, 0};
PadSlotState pad = kPadAfterInit;

enum PadState { PAD_IDLE = 0, PAD_COMMAND = 1, PAD_REPLY = 2 };
int32_t pad_state;
uint8_t pad_current_cmd;
// Sized for 34 bytes, though the replies built here are at most 8.
uint8_t pad_response[34];
uint8_t pad_response_len;
uint8_t pad_response_idx;
// The slot that opened the current pad exchange; pad_command answers only slot 0.
int32_t pad_active_logical;

// In legacy mode, 0x45..0x4D are answered outside configuration mode and the guest cannot switch
// configuration or analog state.
int32_t g_pad_legacy_cfg;
int32_t sio_multitap_analog_hack;

// Read once per process: controller bytes are exchanged at the write.
bool pad_sync_rx() {
    // The variable is read once, on first use; only a value starting with '1' turns the
    // synchronous pad model on.
    static const bool on = [] {
        const char* v = getenv("PSX_SIO_PAD_SYNC_RX");
        return v && v[0] == '1';
    }();
    return on;
}

// Timing stays on while the shifter, the buffer or an acknowledge is pending; sio_advance does
// nothing while it is off.
void timing_settle() {
    if (!sio_shift_active && !sio_tx_buffered && !sio_pending_ack)
        g_sio_timing_active = 0;
}

// Drops the byte in flight, the buffered byte and any pending acknowledge without exchanging them.
// Callers then set the timing flag, STAT and the bus fields themselves.
void cancel_pacing() {
    sio_shift_active = 0;
    sio_shift_remaining = 0;
    sio_tx_buffered = 0;
    sio_pending_ack = 0;
    sio_ack_remaining = 0;
    sio_pending_ack_irq_en = 0;
}

// ---- controller protocol ---------------------------------------------------

void pad_reply(uint8_t byte, bool ack) {
    // Sets the reply and the ready, present and done bits. An acknowledge also sets STAT bit 7 and
    // flags the port; on the paced path the port clears bit 7 again and fires it after kAckDelay.
    sio_rx_data = byte;
    sio_stat |= STAT_TX_READY | STAT_RX_PRESENT | STAT_TX_DONE;
    if (ack) {
        sio_stat |= STAT_ACK;
        s_device_acked = true;
    }
}

void pad_go_idle() {
    pad_state = PAD_IDLE;
    pad_response_len = 0;
    pad_response_idx = 0;
    pad_current_cmd = 0;
}

// 0xFF without an acknowledge ends the exchange from the guest's side; the pad returns to idle.
void pad_refuse() {
    pad_go_idle();
    pad_reply(0xFF, false);
}

// 0xF3 in configuration mode, 0x73 analog, 0x41 digital.
uint8_t pad_id() {
    if (pad.pad_in_config)
        return 0xF3;
    return pad.pad_analog ? 0x73 : 0x41;
}

// ID, 0x5A, buttons low and high, then in analog or configuration mode the
// sticks: right X, right Y, left X, left Y.
void pad_build_poll(uint8_t id, bool with_sticks) {
    pad_response[0] = id;
    pad_response[1] = 0x5A;
    pad_response[2] = uint8_t(pad.pad_buttons & 0xFF);
    pad_response[3] = uint8_t(pad.pad_buttons >> 8);
    pad_response[4] = pad.pad_stick[2];
    pad_response[5] = pad.pad_stick[3];
    pad_response[6] = pad.pad_stick[0];
    pad_response[7] = pad.pad_stick[1];
    // A digital poll is 4 bytes: ID, 0x5A, buttons low, buttons high.
    pad_response_len = with_sticks ? 8 : 4;
}

// Configuration replies are 0xF3, 0x5A and six tail bytes. For 0x45 the second tail byte reports
// the current analog state; outside legacy, 0x4D returns the old rumble map, which the guest's
// parameter bytes then overwrite.
void pad_build_fixed(uint8_t cmd, bool legacy) {
    static const uint8_t k45_tail[6] = {0x03, 0x00, 0x01, 0x02, 0x01, 0x00};
    static const uint8_t k46_tail[6] = {0x00, 0x00, 0x01, 0x02, 0x00, 0x0A};
    static const uint8_t k47_tail[6] = {0x00, 0x00, 0x02, 0x00, 0x01, 0x00};
    static const uint8_t k4c_tail[6] = {0x00, 0x00, 0x00, 0x04, 0x00, 0x00};
    pad_response[0] = 0xF3;
    pad_response[1] = 0x5A;
    uint8_t* tail = pad_response + 2;
    memset(tail, 0, 6);
    switch (cmd) {
    case 0x45:
        memcpy(tail, k45_tail, 6);
        tail[1] = pad.pad_analog ? 0x01 : 0x00;
        break;
    case 0x46:
        memcpy(tail, k46_tail, 6);
        break;
    case 0x47:
        memcpy(tail, k47_tail, 6);
        break;
    case 0x4C:
        memcpy(tail, k4c_tail, 6);
        break;
    case 0x4D:
        if (!legacy)
            memcpy(tail, pad.pad_rumble_map, 6);
        break;
    default: // 0x43, 0x44, 0x4F: all zeros
        break;
    }
    pad_response_len = 8;
}

// The first response byte, the ID, answers the command byte itself; later bytes go out one per
// guest byte from index 1 on.
void pad_begin_reply() {
    pad_state = PAD_REPLY;
    pad_reply(pad_response[0], true);
}

void pad_command(uint8_t cmd) {
    pad_current_cmd = cmd;
    pad_response_idx = 1;
    // Only slot 0's pad is answered: a command from slot 1, or to a disconnected pad, is refused.
    if (pad_active_logical != 0 || !(pad.pad_connected & 1)) {
        pad_refuse();
        return;
    }
    const bool legacy = g_pad_legacy_cfg != 0;
    // Poll 0x42 always works and carries sticks in analog or configuration mode.
    if (cmd == 0x42) {
        pad_build_poll(pad_id(), pad.pad_analog || pad.pad_in_config);
        pad_begin_reply();
        return;
    }
    // Every command except poll requires config capability.
    if (!pad.pad_supports_config) {
        pad_refuse();
        return;
    }
    // Outside configuration mode and legacy mode, 0x43 answers in the poll layout with the current
    // mode's ID.
    if (cmd == 0x43) {
        if (pad.pad_in_config || legacy)
            pad_build_fixed(cmd, legacy);
        else
            pad_build_poll(pad.pad_analog ? 0x73 : 0x41, pad.pad_analog);
        pad_begin_reply();
        return;
    }
    // 0x45, 0x46, 0x47, 0x4C and 0x4D are answered in configuration mode or in legacy mode. 0x44
    // and 0x4F are answered only in configuration mode and outside legacy. Anything else is
    // refused.
    bool answered = false;
    switch (cmd) {
    case 0x45:
    case 0x46:
    case 0x47:
    case 0x4C:
    case 0x4D:
        answered = legacy || pad.pad_in_config;
        break;
    case 0x44:
    case 0x4F:
        answered = !legacy && pad.pad_in_config;
        break;
    default:
        break;
    }
    if (!answered) {
        pad_refuse();
        return;
    }
    pad_build_fixed(cmd, legacy);
    pad_begin_reply();
}

void pad_reply_byte(uint8_t b) {
    // The guest's byte at index i arrives as the reply at index i goes out, and indexes 2..7 carry
    // the command's parameters. Example: poll with map {0x00, 0x01, 0xFF, ...} sets the small
    // motor from the byte at index 2 and the large motor from index 3.
    const int i = pad_response_idx;
    if (i >= 2 && i <= 7) {
        if (pad_current_cmd == 0x42) {
            // Map value 0x00 drives the small motor and 0x01 the large one; any other value
            // ignores that byte.
            const uint8_t motor = pad.pad_rumble_map[i - 2];
            if (motor == 0x00)
                pad.pad_rumble_small = b;
            else if (motor == 0x01)
                pad.pad_rumble_large = b;
        } else if (pad_current_cmd == 0x4D) {
            pad.pad_rumble_map[i - 2] = b;
        }
    }
    if (!g_pad_legacy_cfg) {
        if (pad_current_cmd == 0x43 && i == 2) {
            // 0x43 with 0x01 at index 2 enters configuration mode; any other value leaves it.
            pad.pad_in_config = b == 0x01;
        } else if (pad_current_cmd == 0x44 && i == 2) {
            // 0x44 sets analog directly and cancels the host's pending request, so the guest's
            // choice stands. Index 3 then locks analog mode against host requests (0x03) or
            // unlocks it (0x02).
            pad.pad_analog = b == 0x01;
            pad.pad_type_req = 0xFF;
        } else if (pad_current_cmd == 0x44 && i == 3) {
            if (b == 0x02)
                pad.analog_mode_locked = 0;
            else if (b == 0x03)
                pad.analog_mode_locked = 1;
        }
    }
    // The last response byte goes out without an acknowledge and the pad returns to idle; earlier
    // bytes acknowledge so the guest sends another. Example: a digital poll (length 4)
    // acknowledges at indexes 1 and 2, and index 3 ends it.
    if (i < pad_response_len) {
        const uint8_t out = pad_response[i];
        pad_response_idx++;
        if (pad_response_idx >= pad_response_len) {
            pad_go_idle();
            pad_reply(out, false);
        } else {
            pad_reply(out, true);
        }
        return;
    }
    // A byte beyond the response is refused.
    pad_refuse();
}

void pad_process_byte(uint8_t b) {
    switch (pad_state) {
    case PAD_IDLE:
        // A host type request is applied only between exchanges, and only outside configuration
        // mode and while not locked, so the mode never changes in the middle of a reply.
        if (pad.pad_type_req != 0xFF && !pad.pad_in_config && !pad.analog_mode_locked) {
            pad.pad_analog = pad.pad_type_req;
            pad.pad_type_req = 0xFF;
        }
        // 0x01 addresses the pad; pad_connected holds one bit per slot, and the bit for the
        // selected slot must be set.
        if (b == 0x01 && (pad.pad_connected & (1u << (selected_slot & 1)))) {
            pad_active_logical = selected_slot;
            pad_state = PAD_COMMAND;
            // The start is acknowledged with 0xFF. Any other byte, or an absent pad, gets 0xFF
            // without an acknowledge, and the pad stays idle.
            pad_reply(0xFF, true);
        } else {
            pad_reply(0xFF, false);
        }
        break;
    case PAD_COMMAND:
        pad_command(b);
        break;
    default:
        pad_reply_byte(b);
        break;
    }
}

void pad_protocol_reset() {
    pad_go_idle();
    pad_active_logical = 0;
}

// ---- memory-card protocol --------------------------------------------------

constexpr uint64_t kCardSwitchHorizon = 1128960; // two frames after a card interrupt
constexpr uint64_t kPresentHoldLimit = 5644800;  // ten frames without a card byte

// A card command parked while the guest talks to the other slot or to the pad; the mc_* variables
// below hold the live copy.
struct McSlotState {
    int32_t state;
    uint8_t cmd;
    uint16_t sector;
    uint8_t sector_msb;
    uint8_t sector_lsb;
    uint8_t data[128];
    int32_t data_idx;
    uint8_t checksum;
    uint8_t flag;
};

int32_t mc_state;
int32_t mc_slot;
uint8_t mc_cmd;
uint8_t mc_sector_msb;
uint8_t mc_sector_lsb;
uint16_t mc_sector;
uint8_t mc_data[128];
int32_t mc_data_idx;
uint8_t mc_checksum;
// FLAG starts at 0x08 and is sent in reply to each command byte. It becomes 0x00 once a write
// command completes.
uint8_t mc_flag = 0x08;
McSlotState mc_slots[2] = {McSlotState{0, 0, 0, 0, 0, {}, 0, 0, 0x08}, McSlotState{0, 0, 0, 0, 0, {}, 0, 0, 0x08}};

uint32_t sio_mc_probe_count;
uint32_t sio_mc_ack_count;
uint32_t sio_mc_cmd_count;
uint32_t sio_mc_read_count;
uint32_t sio_mc_read_done;
uint32_t sio_mc_max_state;
uint32_t sio_mc_last_caller;
uint32_t sio_mc_abort_count;
uint32_t sio_mc_abort_state;
uint32_t sio_mc_abort_ctrl;

// Thread switches are deferred until this cycle; card interrupts and torn reads push it forward.
uint64_t s_card_ct_defer_until_cyc;
bool s_present_hold_armed;
uint32_t s_present_hold_seq;
uint64_t s_present_hold_cycle;

enum TxnReason {
    TXN_OPEN = 0,
    TXN_SUCCESS = 1,
    TXN_ABORT_RESELECT = 2,
    TXN_ABORT_RESET = 3,
    TXN_ABORT_SLOT = 4,
    TXN_ABORT_BAD_CMD = 5,
    TXN_ABORT_OTHER = 6,
};

// ---- card hand-off log and the other title's unstick switch ----------------

// Guest words of that title's card wait: it waits while A >= 0 and C == 0,
// and a pulse is worth sending only while B != 0.
constexpr uint32_t kQuvWordA = 0x800A6C10u;
constexpr uint32_t kQuvWordB = 0x800B4E30u;
constexpr uint32_t kQuvWordC = 0x800B4E38u;
// Cycles between unstick pulses, the most pulses per stuck wait, and the most times the mask bit
// may be held.
constexpr uint64_t kQuvPulseGap = 17640;
constexpr int32_t kQuvPulseLimit = 128;
constexpr int32_t kQuvHoldBudget = 32;

enum HandoffKind {
    HO_PROBE_ABORT = 1,
    HO_B7_SET = 2,
    HO_B7_CLEAR = 3,
    HO_TX = 4,
    HO_CARD_ACK = 5,
    HO_UNSTICK = 6,
    HO_SELECT_FLUSH_ACK = 7,
    HO_ACK_DEFERRED = 8,
    HO_NEST_IRQ_PULSE = 9,
    HO_B7_HOLD = 10,
};

constexpr uint32_t kHandoffCap = 256;
CardHandoffRecord s_card_handoff[kHandoffCap];
uint32_t s_card_handoff_idx;
uint32_t s_card_handoff_count;
uint8_t s_card_handoff_armed;
uint8_t s_quv_unstick_pending;
uint64_t s_quv_unstick_cool_cyc;
int32_t s_quv_torn_pulses;
// -1 means the hold budget is not running; it is refilled to kQuvHoldBudget when a hold begins.
int32_t s_quv_hold_budget = -1;

// Another title's fix acting on this game's RAM: on only when asked for
// with exactly "1", read once.
enum { QUV_ENV_UNREAD = 0, QUV_ENV_OFF = 1, QUV_ENV_ON = 2 };
uint8_t s_quv_unstick_env = QUV_ENV_UNREAD;

bool quv_unstick_on() {
    if (s_quv_unstick_env == QUV_ENV_UNREAD) {
        const char* v = getenv("PSX_QUV_CARD_UNSTICK");
        s_quv_unstick_env = (v && strcmp(v, "1") == 0) ? QUV_ENV_ON : QUV_ENV_OFF;
    }
    return s_quv_unstick_env == QUV_ENV_ON;
}

int32_t quv_word(uint32_t address) {
    return int32_t(psx_read_word(address));
}

// The logs sample guest RAM straight from memory: a bus read would count as
// a guest access to the lockstep recorder, and in a lockstep replay would
// consume a recorded read that belongs to the guest.
uint32_t logged_ram_word(uint32_t address) {
    uint32_t v;
    // The mask keeps the offset word-aligned and inside RAM, provided PSX_RAM_SIZE is a power of
    // two; the high address bits, such as the 0x80000000 of a KSEG0 address, fall away.
    memcpy(&v, memory_get_ram_ptr() + (address & (PSX_RAM_SIZE - 4)), 4);
    return v;
}
uint8_t logged_ram_byte(uint32_t address) {
    return memory_get_ram_ptr()[address & (PSX_RAM_SIZE - 1)];
}

// Appends even when the log is not armed; card_handoff_push is the gated form.
void card_handoff_append(int kind, uint8_t byte) {
    CardHandoffRecord& e = s_card_handoff[s_card_handoff_idx];
    e.kind = uint8_t(kind);
    e.byte = byte;
    e.imask = uint16_t(i_mask & 0x7FFu);
    e.pc = g_debug_last_store_pc;
    e.func = g_debug_current_func_addr;
    e.word_a = logged_ram_word(kQuvWordA);
    e.word_b = logged_ram_word(kQuvWordB);
    e.word_c = logged_ram_word(kQuvWordC);
    e.cyc = psx_cycle_count_now();
    // The index wraps at 256, while the count keeps growing, so a reader can tell how many entries
    // were overwritten.
    s_card_handoff_idx = (s_card_handoff_idx + 1) % kHandoffCap;
    s_card_handoff_count++;
}

void card_handoff_push(int kind, uint8_t byte) {
    if (s_card_handoff_armed)
        card_handoff_append(kind, byte);
}

void card_handoff_note_tx(uint8_t byte) {
    // 0x81 sent with CTRL bit 1 (select) set arms the log. Once armed, every 0x81 and every 'R',
    // 'S' and 'W' command byte (0x52, 0x53, 0x57) is logged.
    if (byte == 0x81 && (sio_ctrl & 0x0002)) {
        s_card_handoff_armed = 1;
        card_handoff_append(HO_TX, byte);
    } else if (s_card_handoff_armed && (byte == 0x81 || byte == 0x52 || byte == 0x53 || byte == 0x57)) {
        card_handoff_append(HO_TX, byte);
    }
}

void quv_pulse_irq7() {
    // Bit 7 is enabled in I_MASK and cleared in I_STAT, so the raise that follows sets it anew.
    if (!(i_mask & 0x80u))
        i_mask |= 0x80u;
    i_stat &= ~0x80u;
    psx_irq_raise(7, 0);
}

int32_t sio_txn_open; // a card transaction record is open

void quv_card_unstick_maybe() {
    // A pulse needs the switch on, a pending request, no open transaction and the cool-down over.
    if (!quv_unstick_on() || !s_quv_unstick_pending || sio_txn_open || psx_cycle_count_now() < s_quv_unstick_cool_cyc)
        return;
    const int32_t a = quv_word(kQuvWordA);
    // The wait is over once C is non-zero or A is negative; the pulse count restarts for the next
    // stuck wait.
    if (quv_word(kQuvWordC) != 0 || a < 0) {
        s_quv_unstick_pending = 0;
        s_quv_torn_pulses = 0;
        return;
    }
    if (quv_word(kQuvWordB) == 0) {
        s_quv_unstick_pending = 0;
        return;
    }
    quv_pulse_irq7();
    s_quv_unstick_cool_cyc = psx_cycle_count_now() + kQuvPulseGap;
    card_handoff_push(HO_UNSTICK, uint8_t(a));
    // The count starts at 0, so the 128th pulse clears the request. With the 17,640-cycle gap, the
    // pulses span at least 127 × 17,640 = 2,240,280 cycles.
    if (s_quv_torn_pulses++ >= kQuvPulseLimit - 1)
        s_quv_unstick_pending = 0;
}

constexpr uint32_t kTxnRing = 65536;
CardTxnRecord sio_txn_cur;
CardTxnRecord (&sio_txn_buf)[kTxnRing] = table_map_array<CardTxnRecord, kTxnRing>();
uint32_t sio_txn_idx;
uint32_t sio_txn_seq;

void txn_open() {
    // A second open keeps the record already open.
    if (sio_txn_open)
        return;
    memset(&sio_txn_cur, 0, sizeof sio_txn_cur);
    sio_txn_cur.txn_seq = sio_txn_seq;
    sio_txn_cur.start_byte_seq = sio_trace_seq;
    sio_txn_cur.start_func = g_debug_current_func_addr;
    sio_txn_cur.slot = uint8_t(mc_slot);
    // 0xFFFF means no sector yet; txn_note_byte fills it in from state 6 on.
    sio_txn_cur.sector = 0xFFFF;
    sio_txn_open = 1;
}

// A read abandoned right after its command byte.
void torn_read_check(int reason) {
    const CardTxnRecord& r = sio_txn_cur;
    // Only a record of exactly three bytes, starting 0x81 then 'R', that ends as an abort in a
    // state other than success qualifies.
    if (reason != TXN_ABORT_OTHER || r.bytes != 3 || r.tx[0] != 0x81 || r.tx[1] != 0x52)
        return;
    s_card_handoff_armed = 1;
    s_quv_torn_pulses = 0;
    card_handoff_append(HO_PROBE_ABORT, 0x52);
    const uint64_t until = psx_cycle_count_now() + kCardSwitchHorizon;
    // The deferral horizon only moves forward; a later existing horizon is kept.
    if (s_card_ct_defer_until_cyc < until)
        s_card_ct_defer_until_cyc = until;
    const int32_t a = quv_word(kQuvWordA);
    if (quv_unstick_on() && a >= 0 && quv_word(kQuvWordC) == 0) {
        if (!(i_mask & 0x80u))
            i_mask |= 0x80u;
        i_stat &= ~0x80u;
        card_handoff_push(HO_NEST_IRQ_PULSE, uint8_t(a));
        psx_irq_raise(7, 0);
    }
}

void txn_close(int reason) {
    if (!sio_txn_open)
        return;
    sio_txn_cur.end_reason = uint8_t(reason);
    sio_txn_cur.terminal_state = uint8_t(mc_state);
    sio_txn_cur.end_func = g_debug_current_func_addr;
    // torn_read_check runs before the record is stored, while sio_txn_cur still holds the finished
    // transaction.
    torn_read_check(reason);
    sio_txn_buf[sio_txn_idx] = sio_txn_cur;
    // The ring holds 65,536 records; sio_txn_seq counts every record ever closed.
    sio_txn_idx = (sio_txn_idx + 1) % kTxnRing;
    sio_txn_seq++;
    sio_txn_open = 0;
    // Each close requests an unstick check when the switch is on, and the check runs at once.
    if (quv_unstick_on())
        s_quv_unstick_pending = 1;
    quv_card_unstick_maybe();
}

void txn_note_byte(uint8_t host, uint8_t reply, bool acked_probe) {
    if (!sio_txn_open)
        return;
    CardTxnRecord& r = sio_txn_cur;
    // Only the first 256 bytes are kept, but bytes counts all of them.
    if (r.bytes < 256) {
        r.tx[r.bytes] = host;
        r.rx[r.bytes] = reply;
    }
    r.bytes++;
    r.end_byte_seq = sio_trace_seq;
    if (r.cmd == 0 && mc_cmd != 0)
        r.cmd = mc_cmd;
    // From state 6 on, the sector is known for both reads and writes (writes go through states
    // 13..18).
    if (mc_state >= 6)
        r.sector = mc_sector;
    if (acked_probe)
        r.acks++;
}

bool card_busy() {
    // Busy when the live state or either parked slot is mid-command.
    return mc_state != 0 || mc_slots[0].state != 0 || mc_slots[1].state != 0;
}

void mc_load_slot(int slot) {
    const McSlotState& s = mc_slots[slot];
    mc_state = s.state;
    mc_cmd = s.cmd;
    mc_sector = s.sector;
    mc_sector_msb = s.sector_msb;
    mc_sector_lsb = s.sector_lsb;
    memcpy(mc_data, s.data, sizeof mc_data);
    mc_data_idx = s.data_idx;
    mc_checksum = s.checksum;
    mc_flag = s.flag;
}

void mc_save_slot(int slot) {
    McSlotState& s = mc_slots[slot];
    s.state = mc_state;
    s.cmd = mc_cmd;
    s.sector = mc_sector;
    s.sector_msb = mc_sector_msb;
    s.sector_lsb = mc_sector_lsb;
    memcpy(s.data, mc_data, sizeof mc_data);
    s.data_idx = mc_data_idx;
    s.checksum = mc_checksum;
    s.flag = mc_flag;
}

// Protocol idle on both slots; data buffers and FLAG bytes stay.
void mc_protocol_idle() {
    mc_state = 0;
    mc_cmd = 0;
    mc_sector = 0;
    mc_sector_msb = 0;
    mc_sector_lsb = 0;
    mc_data_idx = 0;
    mc_checksum = 0;
    for (McSlotState& s : mc_slots) {
        s.state = 0;
        s.cmd = 0;
        s.sector = 0;
        s.sector_msb = 0;
        s.sector_lsb = 0;
        s.data_idx = 0;
        s.checksum = 0;
    }
}

void card_abort(uint16_t ctrl) {
    sio_mc_abort_count++;
    sio_mc_abort_state = uint32_t(mc_state);
    sio_mc_abort_ctrl = ctrl;
}

// XOR of the two sector address bytes and all 128 data bytes. The same value is sent after a read
// and checked against the guest's byte after a write.
uint8_t mc_sector_checksum() {
    uint8_t x = mc_sector_msb ^ mc_sector_lsb;
    for (uint8_t b : mc_data)
        x ^= b;
    return x;
}

// Identical to pad_reply: both devices drive the same data and STAT bits.
void card_reply(uint8_t byte, bool ack) {
    sio_rx_data = byte;
    sio_stat |= STAT_TX_READY | STAT_RX_PRESENT | STAT_TX_DONE;
    if (ack) {
        sio_stat |= STAT_ACK;
        s_device_acked = true;
    }
}

// The state counts the bytes into a command. Read: 0x81 → 1, 'R' (reply FLAG) → 2, 0x5A → 3, 0x5D
// → 4, MSB → 5, LSB → 6, 0x5C, 0x5D, MSB, LSB → 10, 128 data bytes → 11, checksum → 12, 'G'. Write
// branches from 5 to 13..18, and 'S' from 3 to 19..22.
void mc_process_byte(uint8_t b) {
    if (uint32_t(mc_state) > sio_mc_max_state)
        sio_mc_max_state = uint32_t(mc_state);
    const int32_t before = mc_state;
    bool acked_probe = false;
    uint8_t reply = 0xFF;
    bool ack = true;
    switch (mc_state) {
    case 0:
        // Only 0x81 starts a command; any other byte goes unacknowledged and the state stays 0.
        if (b != 0x81) {
            ack = false;
            break;
        }
        mc_slot = selected_slot;
        // An absent card leaves the probe unacknowledged, which is how the guest sees an empty
        // slot.
        if (memcard_is_present(mc_slot)) {
            mc_state = 1;
            sio_mc_ack_count++;
            acked_probe = true;
        } else {
            ack = false;
        }
        break;
    case 1:
        mc_cmd = b;
        sio_mc_cmd_count++;
        // Only 'R', 'S' and 'W' are accepted, each answered with the current FLAG; any other
        // command ends without an acknowledge.
        if (b == 'R' || b == 'S' || b == 'W') {
            if (b == 'R')
                sio_mc_read_count++;
            reply = mc_flag;
            mc_state = 2;
        } else {
            mc_state = 0;
            ack = false;
        }
        break;
    case 2:
        reply = 0x5A;
        mc_state = 3;
        break;
    case 3:
        reply = 0x5D;
        mc_state = mc_cmd == 'S' ? 19 : 4;
        break;
    case 4:
        mc_sector_msb = b;
        reply = 0x00;
        mc_state = 5;
        break;
    case 5:
        mc_sector_lsb = b;
        mc_sector = uint16_t(mc_sector_msb << 8 | b);
        mc_data_idx = 0;
        if (mc_cmd == 'R') {
            reply = 0x00;
            // A sector past the card, or a failed read, is sent as 128 bytes of 0xFF; the checksum
            // is taken over those bytes.
            if (mc_sector >= MEMCARD_FRAMES || memcard_read_sector(mc_slot, mc_sector, mc_data) != 0)
                memset(mc_data, 0xFF, sizeof mc_data);
            mc_checksum = mc_sector_checksum();
            mc_state = 6;
        } else {
            // During a write the card echoes the previous byte: the MSB now, the LSB at state 13.
            reply = mc_sector_msb;
            mc_state = 13;
        }
        break;
    case 6:
        reply = 0x5C;
        mc_state = 7;
        break;
    case 7:
        reply = 0x5D;
        mc_state = 8;
        break;
    case 8:
        reply = mc_sector_msb;
        mc_state = 9;
        break;
    case 9:
        reply = mc_sector_lsb;
        mc_data_idx = 0;
        mc_state = 10;
        break;
    case 10:
        reply = mc_data[mc_data_idx++];
        // After the 128th byte (index 127) the checksum follows.
        if (mc_data_idx >= 128)
            mc_state = 11;
        break;
    case 11:
        reply = mc_checksum;
        mc_state = 12;
        break;
    case 12:
        // The final status is 'G', or 0xFF for a sector past the card. Without an acknowledge, the
        // command ends here.
        reply = mc_sector >= MEMCARD_FRAMES ? 0xFF : 'G';
        ack = false;
        mc_state = 0;
        sio_mc_read_done++;
        card_read_summary_record(uint8_t(mc_slot), mc_cmd, mc_sector, mc_checksum, uint8_t(mc_data_idx), mc_data);
        break;
    case 13:
        reply = mc_sector_lsb;
        // State 13 takes the first data byte and state 14 the other 127.
        mc_data[mc_data_idx++] = b;
        mc_state = 14;
        break;
    case 14:
        reply = 0x00;
        mc_data[mc_data_idx++] = b;
        if (mc_data_idx >= 128)
            mc_state = 15;
        break;
    case 15:
        reply = 0x00;
        mc_state = 16;
        if (mc_sector >= MEMCARD_FRAMES) {
            mc_checksum = 0xFF;
        } else if (b == mc_sector_checksum()) {
            // The guest is told 'G' even when the file write fails: the
            // image stays dirty and the next flush tries again. A read-only
            // card refuses the sector: the write-error status, as for a
            // sector past the card.
            if (memcard_write_sector(mc_slot, mc_sector, mc_data) == 0) {
                // Each accepted sector rewrites the card file at once.
                memcard_flush(mc_slot);
                mc_checksum = 'G';
            } else {
                mc_checksum = 0xFF;
            }
        } else {
            // A checksum mismatch stores nothing.
            mc_checksum = 'N';
        }
        break;
    case 16:
        reply = 0x5C;
        mc_state = 17;
        break;
    case 17:
        reply = 0x5D;
        mc_state = 18;
        break;
    case 18:
        reply = mc_checksum;
        ack = false;
        mc_state = 0;
        // FLAG becomes 0x00 after any completed write, whatever its status.
        mc_flag = 0x00;
        break;
    case 19:
        reply = 0x04;
        mc_state = 20;
        break;
    case 20:
        reply = 0x00;
        mc_state = 21;
        break;
    case 21:
        reply = 0x00;
        mc_state = 22;
        break;
    case 22:
        reply = 0x80;
        ack = false;
        mc_state = 0;
        break;
    default:
        ack = false;
        mc_state = 0;
        break;
    }
    card_reply(reply, ack);
    txn_note_byte(b, reply, acked_probe);
    // Falling back to 0 closes the record: from state 1 as a rejected command, from 12, 18 or 22
    // as success, and from anywhere else as an abort.
    if (before != 0 && mc_state == 0) {
        const int reason = before == 1                                      ? TXN_ABORT_BAD_CMD
                           : (before == 12 || before == 18 || before == 22) ? TXN_SUCCESS
                                                                            : TXN_ABORT_OTHER;
        txn_close(reason);
    } else if (before == 0 && mc_state == 0) {
        // An unanswered probe: nothing follows, so the record must not stay
        // open and hold off thread switches for good.
        txn_close(TXN_ABORT_OTHER);
    }
}

// ---- diagnostic records ----------------------------------------------------

enum StarvationEvent {
    SR_TX_WRITE = 1,
    SR_DATA_READ = 2,
    SR_STAT_CHANGED = 3,
    SR_CTRL_WRITE = 4,
    SR_MODE_WRITE = 5,
    SR_BAUD_WRITE = 6,
    SR_SHIFT_START = 7,
    SR_BUFFERED = 8,
    SR_DROPPED = 9,
    SR_SHIFT_DONE = 10,
    SR_ACK_FIRED = 11,
    SR_SELECT = 12,
    SR_DESELECT = 13,
    SR_RESET = 14,
};

// Hands the starvation ring a copy of the port's pacing and routing state.
// `byte` is the byte concerned (written, read, shifted) or a register
// value's low byte; `second` the other byte of the event (the reply, the
// byte already in the shifter or buffer) or the value's high byte. For an
// acknowledge, `second` is 0 visible only, 1 held back, 2 interrupt raised.
void sr_record(int event, uint8_t byte, uint8_t second) {
    const SioStarvationFields f = {sio_shift_active,  sio_shift_remaining, sio_tx_buffered,    sio_pending_ack,
                                   sio_ack_remaining, sio_bus_owner,       sio_bus_byte_index, active_device,
                                   mc_state,          pad_state,           selected_slot,      g_sio_timing_active};
    starvation_ring_record(uint32_t(event), byte, second, sio_ctrl, sio_stat, &f);
}

// The state a byte trace entry compares before and after one routed byte.
struct TraceBefore {
    uint8_t mc_state;
    uint8_t device;
    uint8_t irq_countdown;
    uint32_t aborts;
};

TraceBefore trace_before() {
    const int32_t cd = sio_irq_countdown;
    // The countdown is clamped to 0..255 to fit the entry's byte field.
    return {uint8_t(mc_state), uint8_t(active_device), uint8_t(cd < 0 ? 0 : cd > 255 ? 255 : cd), sio_mc_abort_count};
}

void trace_byte(uint8_t tx, const TraceBefore& before) {
    SioTraceEntry& e = sio_trace_buf[sio_trace_idx];
    e.seq = sio_trace_seq;
    e.tx = tx;
    // The reply is recorded after routing, so rx is the device's answer to tx.
    e.rx = sio_rx_data;
    e.mc_pre = before.mc_state;
    e.mc_post = uint8_t(mc_state);
    e.dev_pre = before.device;
    e.dev_post = uint8_t(active_device);
    e.ctrl = sio_ctrl;
    e.func = g_debug_current_func_addr;
    e.abort = sio_mc_abort_count != before.aborts;
    e.irq_cd = before.irq_countdown;
    e.in_exc = psx_get_in_exception() != 0;
    e.ctr = logged_ram_byte(kLoggedCounter);
    e.sr = memory_get_sr();
    e.slot0 = uint8_t(mc_slots[0].state);
    e.slot1 = uint8_t(mc_slots[1].state);
    sio_trace_idx = (sio_trace_idx + 1) % SIO_TRACE_CAPACITY;
    sio_trace_seq++;
}

// Called right after the port raised interrupt 7; the descriptors say
// which exchange it belongs to.
void irq_log(uint32_t i_stat_before) {
    SioIrqRecord& r = sio_irq_buf[sio_irq_idx];
    r.seq = sio_irq_seq;
    r.byte_seq = sio_irq_pending_byte_seq;
    r.i_stat_before = i_stat_before;
    r.i_stat_after = i_stat;
    r.mc_state = sio_irq_pending_mc_state;
    r.active_device = uint32_t(active_device);
    r.ctrl = sio_ctrl;
    r.func = g_debug_current_func_addr;
    r.counter_7514 = logged_ram_byte(kLoggedCounter);
    r.src = sio_irq_pending_source;
    r.slot = sio_irq_pending_slot;
    r.delay = sio_irq_pending_delay;
    sio_irq_idx = (sio_irq_idx + 1) % SIO_IRQ_RING_CAPACITY;
    sio_irq_seq++;
}

// ---- routing ---------------------------------------------------------------

void route_from_idle_port(uint8_t b, bool consult_suspended) {
    // CTRL bit 13 chooses the slot for every byte routed from idle.
    selected_slot = (sio_ctrl & CTRL_PORT) ? 1 : 0;
    if (b == 0x81 && consult_suspended) {
        // A new probe on a slot whose command was parked aborts that command before the probe is
        // processed.
        mc_load_slot(selected_slot);
        if (mc_state != 0) {
            card_abort(sio_ctrl);
            txn_close(TXN_ABORT_RESELECT);
            mc_state = 0;
        }
        active_device = DEV_CARD;
        mc_slot = selected_slot;
        sio_mc_probe_count++;
        sio_mc_last_caller = g_debug_current_func_addr;
        txn_open();
        mc_process_byte(b);
        return;
    }
    if (b == 0x01) {
        // A pad byte parks the live card command in its slot's record, so the card can resume
        // after the pad exchange.
        if (mc_state != 0) {
            mc_save_slot(mc_slot);
            mc_state = 0;
        }
        active_device = DEV_PAD;
        pad_process_byte(b);
        return;
    }
    // Any other byte resumes a parked command only on the slot that owns it; a parked command on
    // the wrong slot is closed and dropped.
    if (consult_suspended) {
        mc_load_slot(selected_slot);
        if (mc_state != 0 && selected_slot == mc_slot) {
            active_device = DEV_CARD;
            txn_open();
            mc_process_byte(b);
            return;
        }
        if (mc_state != 0)
            txn_close(TXN_ABORT_SLOT);
        mc_state = 0;
    }
    // No device answers: 0xFF with no acknowledge, and the RX-present bit stays as it was.
    sio_rx_data = 0xFF;
    sio_stat |= STAT_TX_READY | STAT_TX_DONE;
}

void sio_process_byte(uint8_t b) {
    const TraceBefore before = trace_before();
    if (active_device == DEV_CARD) {
        if (mc_state != 0) {
            mc_process_byte(b);
        } else if (b == 0x81) {
            txn_open();
            mc_process_byte(b);
        } else {
            // Any other byte after a finished card command leaves the card and is routed again
            // without consulting parked commands.
            active_device = DEV_NONE;
            route_from_idle_port(b, false);
        }
    } else if (active_device == DEV_PAD) {
        pad_process_byte(b);
    } else {
        route_from_idle_port(b, true);
    }
    trace_byte(b, before);
}

void note_irq_descriptors() {
    // Source 1 is a card, 2 anything else. The recorded delay is always kAckDelay, on the
    // synchronous path as well.
    sio_irq_pending_source = active_device == DEV_CARD ? 1 : 2;
    sio_irq_pending_slot = uint8_t(selected_slot);
    sio_irq_pending_delay = kAckDelay;
    sio_irq_pending_mc_state = uint8_t(mc_state);
    sio_irq_pending_byte_seq = sio_trace_seq;
}

// ---- pacing ----------------------------------------------------------------

void sio_handle_shift_complete() {
    const uint8_t exchanged = sio_shift_byte;
    if (sio_shift_byte == 0x01 && mc_state >= 10 && mc_state <= 12)
        s_pace_pad_byte_processed_in_card_data++;
    // Cleared before routing so that the flag reflects this byte alone.
    s_device_acked = false;
    sio_process_byte(sio_shift_byte);
    s_pace_shift_completes++;
    sio_shift_active = 0;
    sio_shift_remaining = 0;
    note_irq_descriptors();
    if (s_device_acked) {
        sio_pending_ack = 1;
        sio_ack_remaining = kAckDelay;
        sio_pending_ack_irq_en = sio_shift_ack_irq_en;
    }
    // The acknowledge shows only when it fires.
    sio_stat &= uint16_t(~STAT_ACK);
    // A buffered byte enters the shifter at once, and TX ready stays clear because a byte is still
    // in flight.
    if (sio_tx_buffered) {
        sio_shift_active = 1;
        sio_shift_byte = sio_tx_buffer;
        sio_shift_remaining = kShiftCycles;
        sio_shift_ack_irq_en = sio_tx_buffer_ack_irq_en;
        sio_tx_buffered = 0;
        s_pace_tx_buffer_promoted++;
        if (sio_bus_owner == OWNER_CARD)
            s_pace_tx_buffer_promoted_during_card++;
        sio_bus_byte_index++;
        sio_stat |= STAT_RX_PRESENT | STAT_TX_DONE;
    } else {
        sio_stat |= STAT_TX_READY | STAT_RX_PRESENT | STAT_TX_DONE;
        // Timing stops only when no acknowledge is left to fire.
        if (!sio_pending_ack)
            g_sio_timing_active = 0;
    }
    sr_record(SR_SHIFT_DONE, exchanged, sio_rx_data);
    if (sio_shift_active)
        sr_record(SR_SHIFT_START, sio_shift_byte, 0);
}

void sio_fire_ack_irq() {
    sio_stat |= STAT_ACK;
    // The acknowledge bit stays visible for two STAT reads.
    sio_ack_visible_reads = 2;
    // No interrupt when neither the byte's copy of CTRL bit 12 nor the live bit is set.
    if (!sio_pending_ack_irq_en && !(sio_ctrl & CTRL_ACK_IRQ)) {
        sio_pending_ack_irq_en = 0;
        timing_settle();
        sr_record(SR_ACK_FIRED, sio_rx_data, 0);
        return;
    }
    const bool card_like = sio_irq_pending_source == 1 || active_device == DEV_CARD;
    // While I_STAT bit 7 is still pending, a card acknowledge is retried every kHeldAckRetry
    // cycles, keeping its interrupt enable.
    if (card_like && (i_stat & 0x80u)) {
        // The guest has not taken the previous card interrupt yet.
        sio_pending_ack = 1;
        sio_ack_remaining = kHeldAckRetry;
        g_sio_timing_active = 1;
        card_handoff_push(HO_ACK_DEFERRED, sio_rx_data);
        sr_record(SR_ACK_FIRED, sio_rx_data, 1);
        return;
    }
    sio_pending_ack_irq_en = 0;
    sio_stat |= STAT_IRQ;
    const uint32_t i_stat_before = i_stat;
    psx_irq_raise(7, 0);
    event_ring_record_aux(EVENT_RING_DEQ, EVENT_RING_SRC_SIO0, 0);
    if (card_like) {
        // A card interrupt defers thread switches for kCardSwitchHorizon cycles after it.
        const uint64_t until = psx_cycle_count_now() + kCardSwitchHorizon;
        if (s_card_ct_defer_until_cyc < until)
            s_card_ct_defer_until_cyc = until;
        card_handoff_push(HO_CARD_ACK, sio_rx_data);
    }
    irq_log(i_stat_before);
    s_pace_ack_fires++;
    timing_settle();
    sr_record(SR_ACK_FIRED, sio_rx_data, 2);
}

void sio_pace_walk(int32_t n) {
    // Each call handles at most one event. An event already due is handled without consuming
    // cycles.
    const bool shift_due = sio_shift_active && sio_shift_remaining <= 0;
    const bool ack_due = sio_pending_ack && sio_ack_remaining <= 0;
    if (n <= 0 && !shift_due && !ack_due)
        return;
    if (shift_due) {
        sio_handle_shift_complete();
        return;
    }
    if (ack_due) {
        sio_pending_ack = 0;
        sio_fire_ack_irq();
        return;
    }
    // The step is cut to the nearest pending event. Example: shift remaining 100 and n = 64 leave
    // 36; with n = 200, the step is 100 and the shift completes, and the rest of n is not carried
    // into this call.
    int32_t step = n;
    if (sio_shift_active && sio_shift_remaining < step)
        step = sio_shift_remaining;
    if (sio_pending_ack && sio_ack_remaining < step)
        step = sio_ack_remaining;
    if (sio_shift_active)
        sio_shift_remaining -= step;
    if (sio_pending_ack)
        sio_ack_remaining -= step;
    if (sio_shift_active && sio_shift_remaining <= 0) {
        sio_handle_shift_complete();
    } else if (sio_pending_ack && sio_ack_remaining <= 0) {
        sio_pending_ack = 0;
        sio_fire_ack_irq();
    }
}

// ---- register writes -------------------------------------------------------

void sio_transmit(uint8_t b) {
    sio_tx_writes++;
    sio_tx_data = b;
    sio_last_ctrl_on_tx = sio_ctrl;
    card_handoff_note_tx(b);
    sr_record(SR_TX_WRITE, b, sio_rx_data);
    // With TX disabled, the write is counted and logged but never sent.
    if (!(sio_ctrl & CTRL_TX_ENABLE)) {
        sio_tx_gated++;
        return;
    }
    // In the synchronous model, a pad byte is exchanged at the write itself; any pacing in
    // progress is abandoned first.
    if (pad_sync_rx() && active_device != DEV_CARD &&
        (b == 0x01 || active_device == DEV_PAD || sio_bus_owner == OWNER_PAD)) {
        const uint16_t stat_before = sio_stat;
        cancel_pacing();
        sio_bus_owner = OWNER_PAD;
        sio_bus_byte_index++;
        g_sio_timing_active = 0;
        s_device_acked = false;
        // As at a paced exchange, STAT bit 7 afterwards is this byte's
        // acknowledge, not one left visible from the byte before.
        sio_stat &= uint16_t(~STAT_ACK);
        sio_process_byte(b);
        const bool armed = s_device_acked && (sio_ctrl & CTRL_ACK_IRQ);
        if (armed) {
            // While the acknowledge is pending, STAT shows the transfer as still busy.
            sio_stat &= uint16_t(~(STAT_TX_READY | STAT_TX_DONE | STAT_ACK));
            sio_pending_ack = 1;
            sio_ack_remaining = kSyncAckDelay;
            sio_pending_ack_irq_en = 1;
            g_sio_timing_active = 1;
            event_ring_record_aux(EVENT_RING_ENQ, EVENT_RING_SRC_SIO0, kSyncAckDelay);
            note_irq_descriptors();
        } else {
            sio_stat |= STAT_TX_READY | STAT_TX_DONE;
        }
        sio_card_arm_audit_record(active_device, sio_ctrl, stat_before, sio_stat, armed, sio_irq_countdown);
        return;
    }
    // The first byte since select names the bus owner.
    if (sio_bus_byte_index == 0)
        sio_bus_owner = b == 0x81 ? OWNER_CARD : b == 0x01 ? OWNER_PAD : OWNER_OTHER;
    sio_bus_byte_index++;
    if (!sio_shift_active) {
        sio_shift_active = 1;
        sio_shift_byte = b;
        sio_shift_remaining = kShiftCycles;
        // CTRL bit 12 is sampled per byte at write time.
        sio_shift_ack_irq_en = (sio_ctrl & CTRL_ACK_IRQ) != 0;
        sio_stat &= uint16_t(~(STAT_TX_READY | STAT_TX_DONE));
        g_sio_timing_active = 1;
        sr_record(SR_SHIFT_START, b, 0);
    } else if (!sio_tx_buffered) {
        sio_tx_buffered = 1;
        sio_tx_buffer = b;
        sio_tx_buffer_ack_irq_en = (sio_ctrl & CTRL_ACK_IRQ) != 0;
        sio_stat &= uint16_t(~STAT_TX_DONE);
        s_pace_tx_writes_buffered++;
        sr_record(SR_BUFFERED, b, sio_shift_byte);
    } else {
        s_pace_tx_writes_dropped_busy++;
        sr_record(SR_DROPPED, b, sio_tx_buffer);
    }
}

// Registers, both protocols and pacing as after power-on.
void port_reset_state() {
    // Pad buttons, sticks and connection survive; only the pad's protocol state goes back to idle.
    mc_protocol_idle();
    sio_stat = 0x0005;
    sio_mode = 0;
    sio_ctrl = 0;
    sio_baud = 0;
    pad_protocol_reset();
    active_device = DEV_NONE;
    sio_irq_pending = 0;
    sio_irq_countdown = 0;
    sio_ack_visible_reads = 0;
    cancel_pacing();
    sio_bus_owner = OWNER_NONE;
    sio_bus_byte_index = 0;
    g_sio_timing_active = 0;
}

// CTRL bit 6: a card command under way is aborted and logged as such.
void sio_reset_port() {
    if (card_busy())
        card_abort(sio_ctrl);
    // Closes the record only if one is open.
    txn_close(TXN_ABORT_RESET);
    port_reset_state();
    sr_record(SR_RESET, 0, 0);
}

void sio_deselect() {
    int32_t held_ack = 0; // a card acknowledge still waiting for I_STAT bit 7
    if (active_device == DEV_CARD) {
        // A byte already due still reaches the card before it lets go.
        if (sio_shift_active && sio_shift_remaining <= 0)
            sio_handle_shift_complete();
        if (sio_pending_ack) {
            card_handoff_push(HO_SELECT_FLUSH_ACK, sio_rx_data);
            sio_pending_ack = 0;
            sio_fire_ack_irq();
            // The acknowledge was held back again: it is re-armed after the reset below, for at
            // least kHeldAckRetry cycles.
            if (sio_pending_ack)
                held_ack = sio_ack_remaining < kHeldAckRetry ? kHeldAckRetry : sio_ack_remaining;
        }
        if (mc_state != 0)
            txn_close(TXN_ABORT_OTHER);
        // FLAG is saved into the slot's record, which mc_protocol_idle keeps, so the next probe on
        // that slot loads it back.
        mc_slots[mc_slot & 1].flag = mc_flag;
    }
    mc_protocol_idle();
    pad_protocol_reset();
    active_device = DEV_NONE;
    cancel_pacing();
    sio_bus_owner = OWNER_NONE;
    sio_bus_byte_index = 0;
    g_sio_timing_active = 0;
    // The held acknowledge survives the reset of pacing, with its interrupt forced on and a card
    // as its source.
    if (held_ack) {
        sio_pending_ack = 1;
        sio_ack_remaining = held_ack;
        sio_pending_ack_irq_en = 1;
        sio_irq_pending_source = 1;
        g_sio_timing_active = 1;
    }
    sio_stat |= STAT_TX_READY | STAT_TX_DONE;
    sr_record(SR_DESELECT, sio_rx_data, 0);
    quv_card_unstick_maybe();
}

void sio_write_ctrl(uint16_t value) {
    const uint16_t old = sio_ctrl;
    sio_ctrl = value;
    // Bit 4 clears STAT's acknowledge and interrupt bits before anything else in the write.
    if (value & CTRL_ACK) {
        sio_stat &= uint16_t(~(STAT_ACK | STAT_IRQ));
        sio_ack_visible_reads = 0;
    }
    if (value & CTRL_RESET) {
        sio_reset_port();
        sr_record(SR_CTRL_WRITE, uint8_t(value), uint8_t(value >> 8));
        return;
    }
    // A rising select starts a new bus ownership.
    if (!(old & CTRL_SELECT) && (value & CTRL_SELECT)) {
        sio_bus_owner = OWNER_NONE;
        sio_bus_byte_index = 0;
        sr_record(SR_SELECT, 0, 0);
    }
    // Dropping TX enable abandons the bytes in flight. The bus owner resets only when select drops
    // in the same write.
    if ((old & CTRL_TX_ENABLE) && !(value & CTRL_TX_ENABLE) &&
        (sio_shift_active || sio_tx_buffered || sio_pending_ack)) {
        cancel_pacing();
        if (!(value & CTRL_SELECT)) {
            sio_bus_owner = OWNER_NONE;
            sio_bus_byte_index = 0;
        }
        g_sio_timing_active = 0;
        sio_stat |= STAT_TX_READY | STAT_TX_DONE;
    }
    // Deselect runs last, after the TX checks of the same write.
    if ((old & CTRL_SELECT) && !(value & CTRL_SELECT))
        sio_deselect();
    sr_record(SR_CTRL_WRITE, uint8_t(value), uint8_t(value >> 8));
}

// ---- snapshot section --------------------------------------------------------

constexpr uint32_t kSnapBytes = 545;
// The old layout lacks the last eight bytes: the rumble map and the two motor values.
constexpr uint32_t kSnapBytesOld = 537; // before the rumble fields

// Everything the section carries, decoded before any of it is applied.
struct SioSnap {
    uint8_t tx_data, rx_data;
    uint16_t stat, mode, ctrl, baud;
    uint8_t pad_analog, pad_connected;
    int32_t pad_state, selected_slot;
    uint8_t pad_response[8];
    uint8_t pad_response_len, pad_response_idx, pad_current_cmd, pad_in_config;
    int16_t pad_type_req;
    int32_t mc_state, mc_slot;
    uint8_t mc_cmd;
    uint16_t mc_sector;
    uint8_t mc_sector_msb, mc_sector_lsb;
    uint8_t mc_data[128];
    int32_t mc_data_idx;
    uint8_t mc_checksum, mc_flag;
    McSlotState slots[2];
    int32_t active_device, timing_active, shift_active;
    uint8_t shift_byte;
    int32_t shift_remaining, tx_buffered;
    uint8_t tx_buffer;
    int32_t shift_ack_irq_en, tx_buffer_ack_irq_en, pending_ack, ack_remaining, pending_ack_irq_en;
    int32_t bus_owner, bus_byte_index, irq_pending, irq_countdown, ack_visible_reads;
    uint8_t irq_source, irq_slot, irq_delay, irq_mc_state;
    uint32_t irq_byte_seq;
    uint8_t rumble_map[6];
    uint8_t rumble_small, rumble_large;
};

bool w_u16(PstWriter* w, uint16_t v) {
    // Unsigned values go through the signed writers; the bit patterns are unchanged.
    return pst_w_i16(w, int16_t(v));
}
bool w_u32(PstWriter* w, uint32_t v) {
    return pst_w_i32(w, int32_t(v));
}

bool sio_w_mcslot(PstWriter* w, const McSlotState& m) {
    return pst_w_i32(w, m.state) && pst_w_u8(w, m.cmd) && w_u16(w, m.sector) && pst_w_u8(w, m.sector_msb) &&
           pst_w_u8(w, m.sector_lsb) && pst_w_bytes(w, m.data, 128) && pst_w_i32(w, m.data_idx) &&
           pst_w_u8(w, m.checksum) && pst_w_u8(w, m.flag);
}

bool sio_snap_emit_regs(PstWriter* w) {
    return pst_w_u8(w, sio_tx_data) && pst_w_u8(w, sio_rx_data) && w_u16(w, sio_stat) && w_u16(w, sio_mode) &&
           w_u16(w, sio_ctrl) && w_u16(w, sio_baud);
}

bool sio_snap_emit_pads(PstWriter* w) {
    return pst_w_u8(w, pad.pad_analog) && pst_w_u8(w, pad.pad_connected) && pst_w_i32(w, pad_state) &&
           pst_w_i32(w, selected_slot) && pst_w_bytes(w, pad_response, 8) && pst_w_u8(w, pad_response_len) &&
           pst_w_u8(w, pad_response_idx) && pst_w_u8(w, pad_current_cmd) && pst_w_u8(w, pad.pad_in_config) &&
           pst_w_i16(w, int16_t(int8_t(pad.pad_type_req)));
}

bool sio_snap_emit_mc(PstWriter* w) {
    return pst_w_i32(w, mc_state) && pst_w_i32(w, mc_slot) && pst_w_u8(w, mc_cmd) && w_u16(w, mc_sector) &&
           pst_w_u8(w, mc_sector_msb) && pst_w_u8(w, mc_sector_lsb) && pst_w_bytes(w, mc_data, 128) &&
           pst_w_i32(w, mc_data_idx) && pst_w_u8(w, mc_checksum) && pst_w_u8(w, mc_flag) &&
           sio_w_mcslot(w, mc_slots[0]) && sio_w_mcslot(w, mc_slots[1]) && pst_w_i32(w, active_device);
}

bool sio_snap_emit_fsm_pace(PstWriter* w) {
    return pst_w_i32(w, g_sio_timing_active) && pst_w_i32(w, sio_shift_active) && pst_w_u8(w, sio_shift_byte) &&
           pst_w_i32(w, sio_shift_remaining) && pst_w_i32(w, sio_tx_buffered) && pst_w_u8(w, sio_tx_buffer) &&
           pst_w_i32(w, sio_shift_ack_irq_en) && pst_w_i32(w, sio_tx_buffer_ack_irq_en) &&
           pst_w_i32(w, sio_pending_ack) && pst_w_i32(w, sio_ack_remaining) && pst_w_i32(w, sio_pending_ack_irq_en) &&
           pst_w_i32(w, sio_bus_owner) && pst_w_i32(w, sio_bus_byte_index) && pst_w_i32(w, sio_irq_pending) &&
           pst_w_i32(w, sio_irq_countdown) && pst_w_i32(w, sio_ack_visible_reads);
}

bool sio_snap_emit_fsm_meta(PstWriter* w) {
    return pst_w_u8(w, sio_irq_pending_source) && pst_w_u8(w, sio_irq_pending_slot) &&
           pst_w_u8(w, sio_irq_pending_delay) && pst_w_u8(w, sio_irq_pending_mc_state) &&
           w_u32(w, sio_irq_pending_byte_seq);
}

bool sio_snap_emit(PstWriter* w) {
    return sio_snap_emit_regs(w) && sio_snap_emit_pads(w) && sio_snap_emit_mc(w) && sio_snap_emit_fsm_pace(w) &&
           sio_snap_emit_fsm_meta(w) && pst_w_bytes(w, pad.pad_rumble_map, 6) && pst_w_u8(w, pad.pad_rumble_small) &&
           pst_w_u8(w, pad.pad_rumble_large);
}

uint32_t counted(bool (*emit)(PstWriter*)) {
    // Runs an emitter against a writer with no buffer and returns its byte count.
    PstWriter w = {nullptr, nullptr, 0};
    emit(&w);
    return uint32_t(w.count);
}

// Little-endian reads over an exactly sized buffer.
struct SnapReader {
    // Reads have no bounds checks; sio_snapshot_read checks the buffer length before the first
    // read.
    const uint8_t* p;
    uint8_t u8() { return *p++; }
    uint16_t u16() {
        const uint16_t v = uint16_t(p[0] | p[1] << 8);
        p += 2;
        return v;
    }
    uint32_t u32() {
        const uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        p += 4;
        return v;
    }
    int32_t i32() { return int32_t(u32()); }
    void bytes(uint8_t* out, size_t n) {
        memcpy(out, p, n);
        p += n;
    }
};

void sio_r_mcslot(SnapReader& r, McSlotState& m) {
    m.state = r.i32();
    m.cmd = r.u8();
    m.sector = r.u16();
    m.sector_msb = r.u8();
    m.sector_lsb = r.u8();
    r.bytes(m.data, 128);
    m.data_idx = r.i32();
    m.checksum = r.u8();
    m.flag = r.u8();
}

bool in_range(int32_t v, int32_t lo, int32_t hi) {
    return v >= lo && v <= hi;
}

// A data index must stay inside the 128-byte buffer, and below its end
// while the state still reads or stores through it.
bool card_regs_valid(int32_t state, int32_t idx) {
    if (!in_range(state, 0, 22) || !in_range(idx, 0, 128))
        return false;
    // States 10 and 14 move one byte of the buffer; state 13 moves one and
    // hands over to 14, which moves another, so it needs room for two.
    if (state == 13)
        return idx <= 126;
    return !((state == 10 || state == 14) && idx > 127);
}

bool snap_valid(const SioSnap& n) {
    // Every index that later addresses an array or selects a state is checked; the other fields
    // are loaded as they are.
    return card_regs_valid(n.mc_state, n.mc_data_idx) && card_regs_valid(n.slots[0].state, n.slots[0].data_idx) &&
           card_regs_valid(n.slots[1].state, n.slots[1].data_idx) && in_range(n.mc_slot, 0, 1) &&
           in_range(n.selected_slot, 0, 1) && in_range(n.active_device, 0, 2) && in_range(n.pad_state, 0, 2) &&
           in_range(n.bus_owner, 0, 3);
}

uint32_t next_event(uint32_t mask) {
    // Cycles until the next port event while interrupt 7 is unmasked, or 0xFFFFFFFF when it is
    // masked or nothing is pending.
    if (!(mask & 0x80u))
        return 0xFFFFFFFFu;
    uint32_t next = (sio_irq_pending && sio_irq_countdown > 0) ? uint32_t(sio_irq_countdown) : 0xFFFFFFFFu;
    if (g_sio_timing_active) {
        if (sio_pending_ack && sio_ack_remaining > 0 && uint32_t(sio_ack_remaining) < next)
            next = uint32_t(sio_ack_remaining);
        if (sio_shift_active && sio_shift_remaining > 0 && uint32_t(sio_shift_remaining) < next)
            next = uint32_t(sio_shift_remaining);
    }
    return next;
}

void access_bookkeeping() {
    // Every 1024th register access polls the debug server.
    if (++sio_debug_poll_counter % 1024u == 0)
        debug_server_poll();
}

} // namespace

extern "C" {

void sio_init(void) {
    // An open record is dropped without logging: nothing aborted it.
    sio_txn_open = 0;
    sio_tx_data = 0;
    sio_rx_data = 0xFF;
    port_reset_state();
    pad = kPadAfterInit;
    pad_state = PAD_IDLE;
    memset(pad_response, 0, sizeof pad_response);
    selected_slot = 0;
    sio_irq_pending_source = 0;
    sio_irq_pending_slot = 0;
    sio_irq_pending_delay = 0;
    // mc_state is already 0 here, from port_reset_state.
    sio_irq_pending_mc_state = uint8_t(mc_state);
    sio_irq_pending_byte_seq = 0;
    mc_protocol_idle();
    mc_slot = 0;
    mc_flag = 0x08;
    mc_slots[0].flag = 0x08;
    mc_slots[1].flag = 0x08;
    s_present_hold_armed = false;
}

int sio_card_protocol_active(void) {
    return card_busy() ? 1 : 0;
}

int sio_should_defer_thread_switch(void) {
    // Switches wait while a card record is open, while a command is mid-way, or until the horizon
    // set by the last card interrupt.
    return (sio_txn_open || card_busy() || psx_cycle_count_now() < s_card_ct_defer_until_cyc) ? 1 : 0;
}

// True while a card command is busy, until no new byte has been exchanged for kPresentHoldLimit
// cycles. Example: with the byte sequence stuck from cycle C on, it returns false from C +
// 5,644,800 on.
bool sio_hold_present_for_card(void) {
    if (!card_busy()) {
        s_present_hold_armed = false;
        return false;
    }
    const uint64_t now = psx_cycle_count_now();
    // The same byte sequence as before keeps the first timestamp; any new byte restarts the clock.
    if (s_present_hold_armed && s_present_hold_seq == sio_trace_seq)
        return now - s_present_hold_cycle < kPresentHoldLimit;
    s_present_hold_seq = sio_trace_seq;
    s_present_hold_cycle = now;
    s_present_hold_armed = true;
    return true;
}

uint32_t sio_get_mc_max_state(void) {
    return sio_mc_max_state;
}

uint32_t sio_get_card_txns(const CardTxnRecord** ring, uint32_t* write_index, int* open) {
    if (ring)
        *ring = sio_txn_buf;
    if (write_index)
        *write_index = sio_txn_idx;
    if (open)
        *open = sio_txn_open;
    return sio_txn_seq;
}

const CardTxnRecord* sio_get_card_txn_live(void) {
    return sio_txn_open ? &sio_txn_cur : nullptr;
}

uint32_t sio_snapshot_bytes(void) {
    return counted(sio_snap_emit);
}

void sio_snapshot_write(uint8_t* buffer) {
    if (!buffer)
        return;
    // The buffer must hold sio_snapshot_bytes() bytes; the end pointer is derived from that size.
    PstWriter w = {buffer, buffer + sio_snapshot_bytes(), 0};
    sio_snap_emit(&w);
}

void sio_snapshot_section_ends(uint32_t ends[5]) {
    // Cumulative end offsets: registers, pads, card, pacing, and the whole section.
    ends[0] = counted(sio_snap_emit_regs);
    ends[1] = ends[0] + counted(sio_snap_emit_pads);
    ends[2] = ends[1] + counted(sio_snap_emit_mc);
    ends[3] = ends[2] + counted(sio_snap_emit_fsm_pace);
    ends[4] = sio_snapshot_bytes();
}

int32_t sio_snapshot_read(const uint8_t* buffer, uint32_t length) {
    // Returns 1 on success and 0 with nothing changed. Only the current length (545) and the old
    // one (537) are accepted.
    if (!buffer || (length != sio_snapshot_bytes() && length != kSnapBytesOld))
        return 0;
    SioSnap n;
    SnapReader r{buffer};
    n.tx_data = r.u8();
    n.rx_data = r.u8();
    n.stat = r.u16();
    n.mode = r.u16();
    n.ctrl = r.u16();
    n.baud = r.u16();
    n.pad_analog = r.u8();
    n.pad_connected = r.u8();
    n.pad_state = r.i32();
    n.selected_slot = r.i32();
    r.bytes(n.pad_response, 8);
    n.pad_response_len = r.u8();
    n.pad_response_idx = r.u8();
    n.pad_current_cmd = r.u8();
    n.pad_in_config = r.u8();
    n.pad_type_req = int16_t(r.u16());
    n.mc_state = r.i32();
    n.mc_slot = r.i32();
    n.mc_cmd = r.u8();
    n.mc_sector = r.u16();
    n.mc_sector_msb = r.u8();
    n.mc_sector_lsb = r.u8();
    r.bytes(n.mc_data, 128);
    n.mc_data_idx = r.i32();
    n.mc_checksum = r.u8();
    n.mc_flag = r.u8();
    sio_r_mcslot(r, n.slots[0]);
    sio_r_mcslot(r, n.slots[1]);
    n.active_device = r.i32();
    n.timing_active = r.i32();
    n.shift_active = r.i32();
    n.shift_byte = r.u8();
    n.shift_remaining = r.i32();
    n.tx_buffered = r.i32();
    n.tx_buffer = r.u8();
    n.shift_ack_irq_en = r.i32();
    n.tx_buffer_ack_irq_en = r.i32();
    n.pending_ack = r.i32();
    n.ack_remaining = r.i32();
    n.pending_ack_irq_en = r.i32();
    n.bus_owner = r.i32();
    n.bus_byte_index = r.i32();
    n.irq_pending = r.i32();
    n.irq_countdown = r.i32();
    n.ack_visible_reads = r.i32();
    n.irq_source = r.u8();
    n.irq_slot = r.u8();
    n.irq_delay = r.u8();
    n.irq_mc_state = r.u8();
    n.irq_byte_seq = r.u32();
    if (length == kSnapBytesOld) {
        // Old snapshots get map entries 0 and 1 as the small and large motors, with both motors
        // off.
        const uint8_t legacy_map[6] = {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
        memcpy(n.rumble_map, legacy_map, 6);
        n.rumble_small = 0;
        n.rumble_large = 0;
    } else {
        r.bytes(n.rumble_map, 6);
        n.rumble_small = r.u8();
        n.rumble_large = r.u8();
    }
    // Nothing is applied until the decoded section passes validation.
    if (!snap_valid(n))
        return 0;

    sio_tx_data = n.tx_data;
    sio_rx_data = n.rx_data;
    sio_stat = n.stat;
    sio_mode = n.mode;
    sio_ctrl = n.ctrl;
    sio_baud = n.baud;
    pad.pad_analog = n.pad_analog;
    pad.pad_connected = n.pad_connected;
    pad_state = n.pad_state;
    selected_slot = n.selected_slot;
    // The snapshot does not carry pad_active_logical; it is taken from the selected slot.
    pad_active_logical = selected_slot;
    memcpy(pad_response, n.pad_response, 8);
    pad_response_len = n.pad_response_len;
    pad_response_idx = n.pad_response_idx;
    pad_current_cmd = n.pad_current_cmd;
    pad.pad_in_config = n.pad_in_config;
    // Only eight response bytes are saved, so a longer reply cannot resume and the pad returns to
    // idle.
    if (pad_response_len > 8)
        pad_go_idle();
    pad.pad_type_req = uint8_t(n.pad_type_req & 0xFF);
    mc_state = n.mc_state;
    mc_slot = n.mc_slot;
    mc_cmd = n.mc_cmd;
    mc_sector = n.mc_sector;
    mc_sector_msb = n.mc_sector_msb;
    mc_sector_lsb = n.mc_sector_lsb;
    memcpy(mc_data, n.mc_data, 128);
    mc_data_idx = n.mc_data_idx;
    mc_checksum = n.mc_checksum;
    mc_flag = n.mc_flag;
    mc_slots[0] = n.slots[0];
    mc_slots[1] = n.slots[1];
    active_device = n.active_device;
    g_sio_timing_active = n.timing_active;
    sio_shift_active = n.shift_active;
    sio_shift_byte = n.shift_byte;
    sio_shift_remaining = n.shift_remaining;
    sio_tx_buffered = n.tx_buffered;
    sio_tx_buffer = n.tx_buffer;
    sio_shift_ack_irq_en = n.shift_ack_irq_en;
    sio_tx_buffer_ack_irq_en = n.tx_buffer_ack_irq_en;
    sio_pending_ack = n.pending_ack;
    sio_ack_remaining = n.ack_remaining;
    sio_pending_ack_irq_en = n.pending_ack_irq_en;
    sio_bus_owner = n.bus_owner;
    sio_bus_byte_index = n.bus_byte_index;
    sio_irq_pending = n.irq_pending;
    sio_irq_countdown = n.irq_countdown;
    sio_ack_visible_reads = n.ack_visible_reads;
    sio_irq_pending_source = n.irq_source;
    sio_irq_pending_slot = n.irq_slot;
    sio_irq_pending_delay = n.irq_delay;
    sio_irq_pending_mc_state = n.irq_mc_state;
    sio_irq_pending_byte_seq = n.irq_byte_seq;
    // The byte trace sequence, the port's progress counter, restarts from the byte sequence of the
    // pending interrupt.
    sio_trace_seq = n.irq_byte_seq;
    memcpy(pad.pad_rumble_map, n.rumble_map, 6);
    pad.pad_rumble_small = n.rumble_small;
    pad.pad_rumble_large = n.rumble_large;
    return 1;
}

uint32_t sio_read(uint32_t address) {
    access_bookkeeping();
    // A zero-cycle tick runs the interrupt countdown before the register is read.
    sio_tick(0);
    switch (address - kBase) {
    case 0x0:
        sio_stat &= uint16_t(~STAT_RX_PRESENT);
        // Lets the bus find the guest store that keeps a byte of card data.
        if (active_device == DEV_CARD && mc_state >= 10 && mc_state <= 12)
            card_data_writes_arm(sio_rx_data, uint16_t(mc_state), uint8_t(mc_data_idx), uint8_t(mc_slot));
        sr_record(SR_DATA_READ, sio_rx_data, 0);
        return sio_rx_data;
    case 0x4: {
        const uint16_t v = sio_stat;
        // The value is captured before the countdown. Example: after a fire sets 2, the first read
        // returns ACK set, the second also returns it and then clears it, and the third sees it
        // clear.
        if (sio_ack_visible_reads > 0 && --sio_ack_visible_reads == 0)
            sio_stat &= uint16_t(~STAT_ACK);
        if (v != s_sr_last_stat) {
            sr_record(SR_STAT_CHANGED, uint8_t(v), uint8_t(s_sr_last_stat));
            s_sr_last_stat = v;
        }
        return v;
    }
    case 0x8:
        return sio_mode;
    case 0xA:
        return sio_ctrl;
    case 0xE:
        return sio_baud;
    default:
        return 0;
    }
}

void sio_write(uint32_t address, uint32_t value) {
    access_bookkeeping();
    debug_server_log_sio_write(address, value, 4);
    const uint16_t v = uint16_t(value);
    switch (address - kBase) {
    case 0x0:
        sio_transmit(uint8_t(v));
        break;
    case 0x8:
        sio_mode = v;
        sr_record(SR_MODE_WRITE, uint8_t(v), uint8_t(v >> 8));
        break;
    case 0xA:
        sio_write_ctrl(v);
        break;
    case 0xE:
        sio_baud = v;
        sr_record(SR_BAUD_WRITE, uint8_t(v), uint8_t(v >> 8));
        break;
    default:
        break;
    }
    // A zero-cycle tick after the write runs the countdown and the unstick check.
    sio_tick(0);
}

void sio_tick(int32_t cycles) {
    if (cycles > 0)
        sio_pace_walk(cycles);
    // The countdown drops by one per call, zero-cycle calls included, so it counts ticks rather
    // than cycles. When it expires, all four STAT bits and interrupt 7 are set.
    if (sio_irq_pending && sio_irq_countdown > 0 && --sio_irq_countdown == 0) {
        sio_stat |= STAT_TX_READY | STAT_TX_DONE | STAT_ACK | STAT_IRQ;
        sio_irq_pending = 0;
        sio_ack_visible_reads = 2;
        const uint32_t i_stat_before = i_stat;
        psx_irq_raise(7, 1);
        event_ring_record_aux(EVENT_RING_DEQ, EVENT_RING_SRC_SIO0, 1);
        irq_log(i_stat_before);
    }
    if (s_quv_unstick_pending)
        quv_card_unstick_maybe();
}

void sio_quv_card_unstick_pump(void) {
    quv_card_unstick_maybe();
}

int sio_card_should_hold_imask_bit7(void) {
    // Holding mask bit 7 needs the switch on and the log armed or an unstick pending. Up to 32
    // holds are granted while the wait lasts; the budget refills only after the conditions lapse.
    if (!quv_unstick_on() || !(s_card_handoff_armed || s_quv_unstick_pending)) {
        s_quv_hold_budget = -1;
        return 0;
    }
    const int32_t a = quv_word(kQuvWordA);
    if (a < 0 || quv_word(kQuvWordC) != 0) {
        s_quv_hold_budget = -1;
        return 0;
    }
    if (s_quv_hold_budget < 0)
        s_quv_hold_budget = kQuvHoldBudget;
    if (s_quv_hold_budget == 0)
        return 0;
    s_quv_hold_budget--;
    card_handoff_push(HO_B7_HOLD, uint8_t(a));
    return 1;
}

void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask) {
    if (!s_card_handoff_armed)
        return;
    // Only changes of mask bit 7 are logged. A clear also triggers an unstick check.
    if (!(old_mask & 0x80u) && (new_mask & 0x80u)) {
        card_handoff_append(HO_B7_SET, 0);
    } else if ((old_mask & 0x80u) && !(new_mask & 0x80u)) {
        card_handoff_append(HO_B7_CLEAR, 0);
        quv_card_unstick_maybe();
    }
}

const CardHandoffRecord* sio_get_card_handoff(uint32_t* write_index, uint32_t* count) {
    if (write_index)
        *write_index = s_card_handoff_idx;
    if (count)
        *count = s_card_handoff_count;
    return s_card_handoff;
}

uint32_t sio_card_handoff_cap(void) {
    return kHandoffCap;
}

uint8_t sio_card_handoff_armed(void) {
    return s_card_handoff_armed;
}

void sio_tick_quantum(void) {
    // One quantum is 64 cycles.
    sio_tick(64);
}

void sio_advance(uint32_t cycles) {
    if (cycles == 0)
        return;
    s_sio_advance_called++;
    if (!g_sio_timing_active)
        return;
    s_sio_advance_with_work++;
    // Cycle counts above INT32_MAX are clamped before the walk.
    sio_pace_walk(cycles > 0x7FFFFFFFu ? 0x7FFFFFFF : int32_t(cycles));
}

uint32_t sio_cycles_to_irq(uint32_t mask) {
    return next_event(mask);
}

uint16_t sio_peek_stat(void) {
    return sio_stat;
}
uint16_t sio_peek_ctrl(void) {
    return sio_ctrl;
}
uint8_t sio_peek_rx_data(void) {
    return sio_rx_data;
}

int32_t sio_get_seq(void) {
    return int32_t(sio_trace_seq);
}
uint32_t sio_get_tx_writes(void) {
    return sio_tx_writes;
}
uint16_t sio_get_last_ctrl_on_tx(void) {
    return sio_last_ctrl_on_tx;
}
uint32_t sio_get_mc_probe_count(void) {
    return sio_mc_probe_count;
}
uint32_t sio_get_mc_ack_count(void) {
    return sio_mc_ack_count;
}
uint32_t sio_get_mc_cmd_count(void) {
    return sio_mc_cmd_count;
}
uint32_t sio_get_mc_read_count(void) {
    return sio_mc_read_count;
}
uint32_t sio_get_mc_read_done(void) {
    return sio_mc_read_done;
}
uint32_t sio_get_mc_last_caller(void) {
    return sio_mc_last_caller;
}
uint32_t sio_get_mc_abort_count(void) {
    return sio_mc_abort_count;
}
uint32_t sio_get_mc_abort_state(void) {
    return sio_mc_abort_state;
}
uint32_t sio_get_mc_abort_ctrl(void) {
    return sio_mc_abort_ctrl;
}
uint64_t sio_get_advance_called(void) {
    return s_sio_advance_called;
}
uint64_t sio_get_advance_with_work(void) {
    return s_sio_advance_with_work;
}
int32_t sio_get_timing_active(void) {
    return g_sio_timing_active;
}

void sio_get_pace_state(SioPaceState out) {
    // Entries 0 and 1 are the fixed values 1 and 64, and entries 11 and 15 are always 0.
    const uint64_t v[16] = {1,
                            64,
                            uint64_t(sio_shift_active),
                            uint64_t(int64_t(sio_shift_remaining)),
                            uint64_t(sio_tx_buffered),
                            uint64_t(sio_pending_ack),
                            uint64_t(int64_t(sio_ack_remaining)),
                            uint64_t(sio_bus_owner),
                            uint64_t(sio_bus_byte_index),
                            s_pace_tx_writes_buffered,
                            s_pace_tx_writes_dropped_busy,
                            0,
                            s_pace_tx_buffer_promoted,
                            s_pace_tx_buffer_promoted_during_card,
                            s_pace_pad_byte_processed_in_card_data,
                            0};
    memcpy(out, v, sizeof v);
}
void sio_get_burst_stats(SioBurstStats out) {
    // The burst statistics are always reported as zero.
    memset(out, 0, sizeof(SioBurstStats));
}

uint32_t sio_get_trace(const SioTraceEntry** entries, uint32_t* write_index) {
    if (entries)
        *entries = sio_trace_buf;
    if (write_index)
        *write_index = sio_trace_idx;
    return sio_trace_seq;
}

uint32_t sio_get_irq_ring(const SioIrqRecord** entries, uint32_t* write_index) {
    if (entries)
        *entries = sio_irq_buf;
    if (write_index)
        *write_index = sio_irq_idx;
    return sio_irq_seq;
}

void sio_card_arm_audit_record(int device, uint16_t ctrl, uint16_t stat_before, uint16_t stat_after, int armed,
                               int32_t countdown) {
    // An armed acknowledge counts as armed; otherwise a visible STAT acknowledge counts as no
    // interrupt enable, and no acknowledge at all as no acknowledge.
    SioArmAudit& a = s_arm_audit[device == DEV_CARD ? 0 : device == DEV_PAD ? 1 : 2];
    a.tx_total++;
    if (armed)
        a.armed++;
    else if (stat_after & STAT_ACK)
        a.no_ackirqen++;
    else
        a.no_ack++;
    a.ctrl_last = ctrl;
    a.stat_pre_last = stat_before;
    a.stat_post_last = stat_after;
    a.countdown = countdown;
}

void sio_get_card_arm_audit(uint32_t out[21]) {
    for (int i = 0; i < 3; i++) {
        const SioArmAudit& a = s_arm_audit[i];
        // Seven words per device, in order card, pad, none. The countdown is exported only for the
        // card, through sio_get_card_arm_countdown_after.
        uint32_t* o = out + 7 * i;
        o[0] = a.tx_total;
        o[1] = a.armed;
        o[2] = a.no_ack;
        o[3] = a.no_ackirqen;
        o[4] = a.ctrl_last;
        o[5] = a.stat_pre_last;
        o[6] = a.stat_post_last;
    }
}

int32_t sio_get_card_arm_countdown_after(void) {
    return s_arm_audit[0].countdown;
}

uint32_t sio_get_tx_gated(void) {
    return sio_tx_gated;
}
uint64_t sio_get_tx_dropped_busy(void) {
    return s_pace_tx_writes_dropped_busy;
}

void sio_get_freeze_diag(uint32_t* irq_pending, uint32_t* cycles_to_irq, uint16_t* joy_stat, uint16_t* joy_ctrl,
                         uint32_t* card_active) {
    if (irq_pending)
        *irq_pending = uint32_t(sio_irq_pending);
    if (cycles_to_irq)
        *cycles_to_irq = uint32_t(sio_irq_countdown);
    if (joy_stat)
        *joy_stat = sio_stat;
    if (joy_ctrl)
        *joy_ctrl = sio_ctrl;
    if (card_active)
        *card_active = uint32_t(card_busy());
}

// ---- pad-slot interface ----------------------------------------------------

void sio_set_pad_state(uint16_t buttons) {
    pad.pad_buttons = buttons;
}
void sio_set_pad_state_slot(int slot, uint16_t buttons) {
    // Only slot 0 exists; calls for any other slot do nothing.
    if (slot == 0)
        pad.pad_buttons = buttons;
}
void sio_set_pad_sticks(int slot, int lx, int ly, int rx, int ry) {
    if (slot != 0)
        return;
    pad.pad_stick[0] = uint8_t(lx);
    pad.pad_stick[1] = uint8_t(ly);
    pad.pad_stick[2] = uint8_t(rx);
    pad.pad_stick[3] = uint8_t(ry);
}
void sio_set_pad_analog(int slot, int analog, int lx, int ly, int rx, int ry) {
    if (slot != 0)
        return;
    // Setting analog directly cancels any pending type request.
    pad.pad_analog = analog != 0;
    pad.pad_type_req = 0xFF;
    sio_set_pad_sticks(slot, lx, ly, rx, ry);
}
void sio_request_pad_type(int slot, int analog) {
    if (slot != 0)
        return;
    const uint8_t want = analog != 0;
    // A request equal to the current mode is dropped; otherwise it waits for pad_process_byte to
    // apply it between exchanges.
    pad.pad_type_req = pad.pad_analog == want ? 0xFF : want;
}
void sio_set_pad_connected(int slot, int connected) {
    if (slot != 0)
        return;
    if (connected) {
        pad.pad_connected |= 1;
    } else {
        pad.pad_connected &= uint8_t(~1u);
        // A disconnected pad also stops both motors.
        pad.pad_rumble_small = 0;
        pad.pad_rumble_large = 0;
    }
}
void sio_connect_pad(int slot) {
    if (slot == 0)
        pad.pad_connected |= 1;
}
void sio_set_pad_config_capable(int slot, int capable) {
    if (slot != 0)
        return;
    pad.pad_supports_config = capable != 0;
    if (!capable) {
        // Losing configuration support leaves configuration mode and stops the motors.
        pad.pad_in_config = 0;
        pad.pad_rumble_small = 0;
        pad.pad_rumble_large = 0;
    }
}
void sio_set_legacy_cfg(int on) {
    g_pad_legacy_cfg = on != 0;
    // Switching legacy mode also leaves configuration mode.
    pad.pad_in_config = 0;
}
int sio_get_legacy_cfg(void) {
    return g_pad_legacy_cfg;
}
void sio_get_pad_rumble(int slot, uint8_t* small_motor, uint8_t* large_motor) {
    // Rumble is reported only for a connected slot 0; anything else reads as both motors off.
    const bool live = slot == 0 && (pad.pad_connected & 1);
    if (small_motor)
        *small_motor = live ? pad.pad_rumble_small : 0;
    if (large_motor)
        *large_motor = live ? pad.pad_rumble_large : 0;
}
uint16_t sio_get_pad_buttons(void) {
    return pad.pad_buttons;
}
uint16_t sio_get_pad_buttons_slot(int slot) {
    return slot == 0 ? pad.pad_buttons : 0xFFFF;
}
int sio_get_pad_connected(int slot) {
    return slot == 0 ? (pad.pad_connected & 1) : 0;
}
int sio_get_pad_analog(int slot) {
    return slot == 0 ? pad.pad_analog : 0;
}
void sio_get_pad_sticks(int slot, uint8_t out[4]) {
    if (!out)
        return;
    for (int i = 0; i < 4; i++)
        out[i] = slot == 0 ? pad.pad_stick[i] : 0x80;
}
// Leaves the pad in a fixed state: the after-init record with only the connected bit set, and the
// protocol idle on slot 0.
void sio_netplay_canonicalize_session_pads(int) {
    pad_state = PAD_IDLE;
    selected_slot = 0;
    pad_active_logical = 0;
    pad_response_len = 0;
    pad_response_idx = 0;
    pad_current_cmd = 0;
    memset(pad_response, 0, sizeof pad_response);
    if (active_device == DEV_PAD)
        active_device = DEV_NONE;
    pad = kPadAfterInit;
    pad.pad_connected = 1;
}
// Multitap support is stubbed: every query reports no multitap, and only the analog flag is
// stored.
void sio_set_multitap(int) {}
void sio_set_multitap_port(int) {}
int sio_get_multitap(void) {
    return 0;
}
int sio_get_multitap_port(void) {
    return 0;
}
int sio_pad_on_multitap(int) {
    return 0;
}
int sio_set_multitap_analog(int on) {
    sio_multitap_analog_hack = on != 0;
    return sio_multitap_analog_hack;
}
int sio_get_multitap_analog(void) {
    return sio_multitap_analog_hack;
}

} // extern "C"
