// Serial port SIO0: controllers and memory cards.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// One memory-card transaction: a 0x81 probe through the end of its command.
typedef struct CardTxnRecord {
    uint32_t txn_seq;
    uint32_t start_byte_seq;
    uint32_t end_byte_seq;
    uint32_t start_func;
    uint32_t end_func;
    uint8_t slot;
    uint8_t cmd;     // first non-zero command byte
    uint16_t sector; // 0xFFFF until both sector bytes arrived
    uint16_t acks;
    uint8_t terminal_state;
    // 0 open, 1 success, 2 abort_reselect, 3 abort_reset, 4 abort_slot,
    // 5 abort_bad_cmd, 6 abort_other
    uint8_t end_reason;
    uint16_t bytes; // keeps counting past 256
    uint8_t tx[256];
    uint8_t rx[256];
} CardTxnRecord;

// One entry of the card hand-off log.
typedef struct CardHandoffRecord {
    // 1 probe_abort, 2 b7_set, 3 b7_clear, 4 tx, 5 card_ack, 6 unstick,
    // 7 select_flush_ack, 8 ack_deferred_istat7, 9 nest_irq_pulse, 10 b7_hold
    uint8_t kind;
    uint8_t byte;
    uint16_t imask;
    uint32_t pc;
    uint32_t func;
    uint32_t word_a;
    uint32_t word_b;
    uint32_t word_c;
    uint64_t cyc;
} CardHandoffRecord;

// One byte exchanged with a device, as the byte trace keeps it.
typedef struct SioTraceEntry {
    uint32_t seq;
    uint8_t tx;                // byte the guest sent
    uint8_t rx;                // the device's reply
    uint8_t mc_pre, mc_post;   // card protocol state before and after
    uint8_t dev_pre, dev_post; // active device before and after: 0 none, 1 pad, 2 card
    uint16_t ctrl;
    uint32_t func;  // guest function running
    uint8_t abort;  // a card command was aborted by this byte
    uint8_t irq_cd; // countdown interrupt before the byte, capped at 255
    uint8_t in_exc; // a guest exception handler was running
    uint8_t ctr;    // guest byte at 0x00007514
    uint32_t sr;    // COP0 status register
    uint8_t slot0;  // low byte of each slot's saved card state
    uint8_t slot1;
} SioTraceEntry;

// One interrupt 7 raised by the port (acknowledge or countdown).
typedef struct SioIrqRecord {
    uint32_t seq;
    uint32_t byte_seq; // byte trace sequence of the exchange behind it
    uint32_t i_stat_before;
    uint32_t i_stat_after;
    uint32_t mc_state;
    uint32_t active_device;
    uint32_t ctrl;
    uint32_t func;
    uint32_t counter_7514; // guest byte at 0x00007514
    uint8_t src;           // 1 card, 2 pad
    uint8_t slot;
    uint8_t delay;
} SioIrqRecord;

#define SIO_TRACE_CAPACITY 1048576u
#define SIO_IRQ_RING_CAPACITY 1048576u

// The byte trace and the interrupt log; each returns its sequence number
// (entries ever written) and either out-pointer may be null.
uint32_t sio_get_trace(const SioTraceEntry** entries, uint32_t* write_index);
uint32_t sio_get_irq_ring(const SioIrqRecord** entries, uint32_t* write_index);

// Acknowledge-arm audit of the synchronous controller exchange, one record
// per device after the exchange (card, pad, none): exchanges, acknowledges
// armed with CTRL bit 12, no acknowledge, acknowledge without CTRL bit 12,
// and CTRL, STAT before and STAT after at the last exchange. `out` gets the
// three records in that order, seven values each.
void sio_get_card_arm_audit(uint32_t out[21]);
// The countdown interrupt as the last exchange on the card record saw it.
int32_t sio_get_card_arm_countdown_after(void);
// One audit update; device is the active device (0 none, 1 pad, 2 card).
void sio_card_arm_audit_record(int device, uint16_t ctrl, uint16_t stat_before, uint16_t stat_after, int armed,
                               int32_t countdown);
// Ten zeros: the port keeps no burst statistics.
typedef uint64_t SioBurstStats[10];
void sio_get_burst_stats(SioBurstStats out);

// The 256-entry hand-off log; either out-pointer may be null.
const CardHandoffRecord* sio_get_card_handoff(uint32_t* write_index, uint32_t* count);
uint32_t sio_card_handoff_cap(void);
uint8_t sio_card_handoff_armed(void);

// Hands out the ring of closed records (65,536); returns the closed count.
uint32_t sio_get_card_txns(const CardTxnRecord** ring, uint32_t* write_index, int* open);
// The open record, or null.
const CardTxnRecord* sio_get_card_txn_live(void);
// 1 while a card transaction is open or busy, or within two frames of the
// last card interrupt: translated code asks before a guest thread switch.
int sio_should_defer_thread_switch(void);

// Resets registers, pacing, routing and both protocols to power-on state;
// counters, logs and sequence numbers keep their values.
void sio_init(void);

// Runs the game-specific memory-card unstick step when one is pending.
void sio_quv_card_unstick_pump(void);
// True while a memory-card transaction asks presentation to wait.
bool sio_hold_present_for_card(void);

// JOY_DATA, JOY_STAT, MODE, CTRL or BAUD at 0x1F801040-0x1F80105F.
uint32_t sio_read(uint32_t address);
// JOY_DATA starts a byte transfer; CTRL selects, acknowledges or resets.
void sio_write(uint32_t address, uint32_t value);
// With 0: one step of the pending IRQ 7 countdown (what an I_STAT read triggers).
void sio_tick(int32_t cycles);
// Event-schedule entry: one pacing step while a byte or acknowledge is live.
void sio_advance(uint32_t cycles);
// sio_tick(64); nothing inside the system calls it.
void sio_tick_quantum(void);
// Cycles to the port's next event; 0xFFFFFFFF = none.
uint32_t sio_cycles_to_irq(uint32_t mask);
// Non-zero when the memory-card workaround wants I_MASK bit 7 kept set
// although the guest is clearing it.
int sio_card_should_hold_imask_bit7(void);
// Notes I_MASK bit 7 edges for the card hand-off workaround.
void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask);

// The countdown interrupt (pending flag and count), STAT, CTRL and whether
// a card command is busy; every out-pointer is optional.
void sio_get_freeze_diag(uint32_t* irq_pending, uint32_t* cycles_to_irq, uint16_t* joy_stat, uint16_t* joy_ctrl,
                         uint32_t* card_active);

uint32_t sio_get_mc_max_state(void);

uint32_t sio_get_tx_writes(void);
// CTRL as it was at the last JOY_DATA write.
uint16_t sio_get_last_ctrl_on_tx(void);
// Card protocol counters: probes from an idle port, acknowledged probes,
// command bytes, read commands, completed reads, the guest function of the
// last probe, aborted commands with the state and CTRL of the last one.
uint32_t sio_get_mc_probe_count(void);
uint32_t sio_get_mc_ack_count(void);
uint32_t sio_get_mc_cmd_count(void);
uint32_t sio_get_mc_read_count(void);
uint32_t sio_get_mc_read_done(void);
uint32_t sio_get_mc_last_caller(void);
uint32_t sio_get_mc_abort_count(void);
uint32_t sio_get_mc_abort_state(void);
uint32_t sio_get_mc_abort_ctrl(void);
// sio_advance calls, and those that found work.
uint64_t sio_get_advance_called(void);
uint64_t sio_get_advance_with_work(void);
// Timing model 1 (paced), quantum 64, shifter active and remaining,
// buffered, acknowledge scheduled and remaining, bus owner and byte index,
// writes buffered, writes dropped, 0, promotions, promotions during a card
// exchange, pad bytes during card read data, 0.
typedef uint64_t SioPaceState[16];
void sio_get_pace_state(SioPaceState out);
// 1 while the port's cycle pacing has a byte or an acknowledge in flight.
int32_t sio_get_timing_active(void);
// JOY_DATA writes made while TX was disabled.
uint32_t sio_get_tx_gated(void);
// Bytes dropped because the shifter and the holding buffer were both busy.
uint64_t sio_get_tx_dropped_busy(void);

// Current registers, without the side effects of a guest read.
uint16_t sio_peek_stat(void);
uint16_t sio_peek_ctrl(void);
uint8_t sio_peek_rx_data(void);

// The port's progress counter: changes whenever bytes move.
int32_t sio_get_seq(void);
// Non-zero while a memory-card transaction runs on either slot.
int sio_card_protocol_active(void);

// ---- snapshot section ----------------------------------------------------
// 545 bytes; an older 537-byte form (no rumble fields) is also accepted.

uint32_t sio_snapshot_bytes(void);
// Writes sio_snapshot_bytes() bytes; nothing for a null buffer.
void sio_snapshot_write(uint8_t* buffer);
// 1 when restored; 0, with nothing changed, for a wrong length or a section
// whose states or indices are out of range.
int32_t sio_snapshot_read(const uint8_t* buffer, uint32_t length);
// End offsets of registers, pads, card, pacing and the whole section.
void sio_snapshot_section_ends(uint32_t ends[5]);

// ---- pad-slot interface ----------------------------------------------------
// One controller exists, in slot 0 (port 1): setters for any other slot do
// nothing, getters answer as for an absent, idle pad. Byte arguments are
// taken modulo 256; buttons are active low.

void sio_set_pad_state(uint16_t buttons);
void sio_set_pad_state_slot(int slot, uint16_t buttons);
void sio_set_pad_sticks(int slot, int left_x, int left_y, int right_x, int right_y);
// Sets the mode at once (cancelling a pending request) and the sticks.
void sio_set_pad_analog(int slot, int analog, int left_x, int left_y, int right_x, int right_y);
// Applied at the start of the next exchange, unless the guest locked the
// mode or holds the pad in configuration mode.
void sio_request_pad_type(int slot, int analog);
// Disconnecting also stops both motors.
void sio_set_pad_connected(int slot, int connected);
void sio_connect_pad(int slot);
// Clearing it leaves configuration mode and stops both motors.
void sio_set_pad_config_capable(int slot, int capable);
// Legacy configuration: the pad never enters configuration mode and answers
// 0x45, 0x46, 0x47, 0x4C and 0x4D at any time.
void sio_set_legacy_cfg(int on);
int sio_get_legacy_cfg(void);
// Motor levels while slot 0 is connected, else 0 and 0; either pointer may be null.
void sio_get_pad_rumble(int slot, uint8_t* small_motor, uint8_t* large_motor);
uint16_t sio_get_pad_buttons(void);
uint16_t sio_get_pad_buttons_slot(int slot);
int sio_get_pad_connected(int slot);
int sio_get_pad_analog(int slot);
// Left X, left Y, right X, right Y; nothing when out is null.
void sio_get_pad_sticks(int slot, uint8_t out[4]);
// The controller state every netplay session starts from.
void sio_netplay_canonicalize_session_pads(int unused);
// No multitap: these store nothing and answer 0, except the analog flag,
// which the host reads back.
void sio_set_multitap(int on);
void sio_set_multitap_port(int port);
int sio_get_multitap(void);
int sio_get_multitap_port(void);
int sio_pad_on_multitap(int slot);
int sio_set_multitap_analog(int on);
int sio_get_multitap_analog(void);

#ifdef __cplusplus
}
#endif
