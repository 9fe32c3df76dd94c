// The host's side of a netplay session: the checks and the start before
// the guest runs, the first-tick wait, the per-frame admission loop, the
// held-frame presenter while the peer or a re-simulation is pending, the
// local half of a split screen, present-gap statistics, the switch to
// CPU-authoritative VRAM and the session's end.
//
// The network component is not part of this build: psx_netplay_active never
// reports a session, so everything below answers at once or does nothing
// after the start has failed. All of it runs on the emulation thread.
#pragma once

#include "snapshot/netplay.h"

#include <stdint.h>

#include <string>

namespace TarnisV4 {
struct DiscIdentity;
}

// The session came from the launcher's lobby: its end returns there instead
// of ending the process.
extern bool g_netplay_from_lobby;
// The highest simulation tick presented live.
extern uint32_t s_netplay_present_sim_watermark;

// ---- start ----------------------------------------------------------------------------

// The parenthesis of "disc mount not valid for online (...)": the identity's
// own reason, or a generic one when it gives none.
std::string netplay_disc_refusal_reason(const TarnisV4::DiscIdentity& identity);
// Verifies the disc (`disc` empty: the one the launcher verified earlier),
// fixes input player 0 and one slot, and starts the session; false after a
// refusal or the start failure on standard error.
bool netplay_session_start(NetplayConfig& config, const std::string& disc);
// Waits for the peer's start and tick 0 (nothing without a session); false
// when the session was abandoned for the lobby and main must end with 0.
bool netplay_first_tick_admission(void);

// ---- per frame ------------------------------------------------------------------------

// Waits until the service admits the next simulation tick, presenting the
// held frame meanwhile and ending the session on a stall or a lost peer.
void netplay_barrier_admit(void);
// Ends the session (not the process unless it was started outside the
// lobby), naming why.
void netplay_soft_exit(const char* origin);
// Presents go uncapped for the session (vsync no longer owns the cadence).
void netplay_host_present_uncap(void);
// How often the held frame is shown again: the frame period rounded to whole
// milliseconds, within 8..33.
uint32_t netplay_hold_interval_ms(double period_ms);
// Shows the held frame again, at most once per hold interval; `now_ms` is
// SDL's tick count.
void netplay_hold_last_present_tick(void);
void netplay_hold_last_present_tick_at(uint64_t now_ms);
// During a rollback catch-up with more than 24 confirmed frames left, a
// live present at most every 150 ms.
bool netplay_replay_catchup_should_live_present(uint32_t remaining);
bool netplay_replay_catchup_should_live_present_at(uint32_t remaining, uint64_t now_ms);
// 0 or 1 while this peer sees only its half of a vertical split screen,
// else -1.
int32_t netplay_local_viewport_slot(void);
// Keeps the local half of each of `rows` rows of `*width` pixels, packed to
// the new width; false, nothing changed, without a local half to keep.
bool crop_present_to_netplay_local_viewport(uint32_t* pixels, int* width, int rows);
// Notes a finished present for the present-gap statistics.
void netplay_note_present(void);
// OpenGL presents the CPU-authoritative VRAM at its own scale.
bool netplay_gl_dual_quality(void);
// Frame-body rules: a 24-bit movie frame held under the present divisor,
// and a re-simulated frame that is not shown (the watermark moves on for a
// frame that is). True: the body returns without presenting.
bool netplay_fmv_present_hold(void);
bool netplay_resim_present_hold(void);

// Present-gap and admission statistics (PSX_NETPLAY_TIMING), for the
// frame-rate report.
struct NetplayTiming {
    uint64_t admit_ticks, guest_ticks, frames; // performance-counter ticks
    uint32_t gaps[128];                         // milliseconds between presents
    uint32_t gap_count;
};
const NetplayTiming& netplay_timing(void);
void netplay_timing_clear(void);

// Forgets the presentation state a session leaves (hold and catch-up
// stamps, divisor count, watermark, statistics), so cases start alike.
void netplay_presentation_reset_for_test(void);

extern "C" void psx_frontend_netplay_force_sw_gpu(void);
