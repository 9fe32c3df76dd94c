// The host's side of a netplay session. Lock-step play needs both peers on
// the same disc and the same per-peer settings before the guest starts, and
// afterwards a frame callback that never runs ahead of the peer: after each
// frame it waits for the service to admit the next simulation tick, keeps
// the last picture on screen while it waits, and ends the session cleanly
// when the peer is gone or the link stalls for too long.
//
// This build has no network component (snapshot/netplay.cpp): the start
// fails, and every per-frame function returns at once because no session is
// ever active. The code below is what runs once a service reports one.
#include "host/netplay_session.h"

#include "core/cycles.h"
#include "core/fatal.h"
#include "core/scheduler.h"
#include "debug/debug_hooks.h"
#include "debug/latency_ring.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "gpu/widescreen/widescreen.h"
#include "gpu/widescreen/ws_state.h"
#include "host/boot.h"
#include "host/config_layers.h"
#include "host/disc_check.h"
#include "host/host_services.h"
#include "host/host_state.h"
#include "host/mod_setters.h"
#include "host/pacing.h"
#include "host/present_window.h"
#include "host/startup.h"
#include "input/host_input.h"
#include "input/sio.h"
#include "media/disc_identity.h"
#include "media/mdec.h"
#include "platform/close_request.h"
#include "platform/sdl3.h"
#include "render/gl/gl_renderer.h"
#include "render/vk/vk_renderer.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// netplay_soft_exit reads this flag: false makes the end of a session shut the runtime down and
// exit the process.
bool g_netplay_from_lobby = false;
// The highest valid sim tick seen by netplay_resim_present_hold. A resimulated tick at or below it
// counts as stale. It is reset when a session starts.
uint32_t s_netplay_present_sim_watermark = 0;

namespace {

// A catch-up this close to the confirmed frontier finishes before a live
// present would help; further behind, one picture every 150 ms shows that
// the game is moving.
constexpr uint32_t kCatchupLiveMinRemaining = 25;
constexpr uint64_t kCatchupLiveIntervalMs = 150;

constexpr uint64_t kBarrierStallMs = 90000; // load barrier or link never running
constexpr uint64_t kAdmitStallMs = 20000;   // running, yet no admission
// The spacing of the "admit waiting" lines while an admission is delayed but not yet timed out.
constexpr uint64_t kWaitReportMs = 2000;

// How many FMV presents remain to hold in the current cycle of netplay_fmv_present_hold.
int32_t s_netplay_depth24_present_skip = 0;
// Tick stamps of the last held present and the last catch-up live present; 0 means never.
uint64_t s_hold_last_ms = 0, s_catchup_present_ms = 0;
// The sim tick of the last catch-up log line, so the line repeats only when the tick has moved.
uint32_t s_catchup_logged_sim = 0xFFFFFFFFu;
bool s_catchup_logged = false;

// Written only when timing_on() is true. It is cleared by netplay_timing_clear.
NetplayTiming s_timing{};
uint64_t s_timing_admit_end = 0; // performance counter at the last admission's end
uint64_t s_timing_last_present_ms = 0;

// A stamp of SDL's tick count that is never 0 once set, so 0 keeps meaning
// "never".
uint64_t stamp(uint64_t now_ms) {
    // SDL's tick count can read 0 just after start; that stamp becomes 1 so "set" and "never" stay
    // apart.
    return now_ms ? now_ms : 1;
}

bool timing_on(void) {
    // The lambda runs once, so the environment is read once per process. An empty value or one
    // starting with '0' means off. Any other first character, as in "yes", means on.
    static const int on = [] {
        const char* v = getenv("PSX_NETPLAY_TIMING");
        return v && v[0] && v[0] != '0' ? 1 : 0;
    }();
    return on != 0;
}

int fmv_present_divisor(void) {
    // The whole string must be a number from 1 to 8. "3" gives 3, while "3x", "0" and "9" all fall
    // back to 2.
    static const int divisor = [] {
        const char* v = getenv("PSX_NET_FMV_PRESENT_DIV");
        if (!v || !v[0])
            return 2;
        char* end = nullptr;
        const long n = strtol(v, &end, 10);
        return *end == '\0' && n >= 1 && n <= 8 ? int(n) : 2;
    }();
    return divisor;
}

void record_present_gap(uint64_t now_ms) {
    // The first present after a clear or reset only stamps the time. After that, at most 128 gaps
    // are stored; later ones are dropped until the next clear.
    if (s_timing_last_present_ms && s_timing.gap_count < 128)
        s_timing.gaps[s_timing.gap_count++] = uint32_t(now_ms - s_timing_last_present_ms);
    s_timing_last_present_ms = stamp(now_ms);
}

// The local player's pad as the pad sampling composes it (map, keyboard
// binds, the mod controller policy); a headless host has no player and
// sends the neutral sample.
PadSample local_pad_sample(void) {
    PadSample sample{0xFFFF, 0x80, 0x80, 0x80, 0x80, 0, 1};
    if (g_headless)
        return sample;
    // The pad is composed into the serial-port state first, so the getters below read this frame's
    // buttons and sticks.
    sample_pad_into_sio();
    uint8_t sticks[4];
    sio_get_pad_sticks(0, sticks);
    sample.buttons = sio_get_pad_buttons_slot(0);
    sample.s0 = sticks[0];
    sample.s1 = sticks[1];
    sample.s2 = sticks[2];
    sample.s3 = sticks[3];
    sample.analog = sio_get_pad_analog(0) ? 1 : 0;
    return sample;
}

// Drains SDL's queue while the barrier waits: closing the window or Escape
// ends the session, pads may come and go.
void drain_barrier_events(void) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        if (close_request_seen(event)) {
            // The session ends on it; the program runs on.
            close_request_clear();
            netplay_soft_exit("sdl_window_close");
        } else if (event.type == SDL_EVENT_KEY_DOWN && event.key.keysym.sym == SDLK_ESCAPE) {
            netplay_soft_exit("netplay_barrier_escape");
        } else if (event.type == SDL_EVENT_GAMEPAD_ADDED || event.type == SDL_EVENT_GAMEPAD_REMOVED) {
            refresh_player_devices();
        }
    }
    // Gamepad state is refreshed even when no event arrived, because the guest is not running to
    // do it during the wait.
    SDL_UpdateGamepads();
}

// Ends an admission that has waited too long; true when it did.
bool barrier_time_limits(bool running, bool in_load_barrier, uint64_t waited_ms, uint64_t running_ms,
                         uint64_t* last_report_ms, uint64_t now_ms) {
    // If the service writes no stall text, the log shows "?".
    char text[64] = "";
    uint32_t sim = 0, lead = 0;
    psx_netplay_admit_wait_info(text, sizeof text, &sim, &lead);
    const char* stall = text[0] ? text : "?";
    const char* origin = nullptr;
    // The three limits run on different clocks. The load barrier and the link stall use the whole
    // wait since admission began (90 s). The admit stall uses only the time since the link was
    // first seen running (20 s). At most one of a timeout or a report happens per call.
    if (in_load_barrier && waited_ms >= kBarrierStallMs) {
        fprintf(stderr, "tarnis: netplay state barrier timeout sim=%u stall=%s lead=%d — returning to lobby\n", sim,
                stall, int32_t(lead));
        origin = "netplay_load_stall";
    } else if (!running && !in_load_barrier && waited_ms >= kBarrierStallMs) {
        fprintf(stderr, "tarnis: netplay link stall timeout sim=%u stall=%s lead=%d — returning to lobby\n", sim, stall,
                int32_t(lead));
        origin = "netplay_link_stall";
    } else if (running && !in_load_barrier && running_ms >= kAdmitStallMs) {
        fprintf(stderr, "tarnis: netplay admit stall timeout sim=%u stall=%s lead=%d — returning to lobby\n", sim,
                stall, int32_t(lead));
        origin = "netplay_admit_stall";
    } else if (now_ms - *last_report_ms >= kWaitReportMs) {
        fprintf(stderr, "tarnis: netplay admit waiting sim=%u stall=%s lead=%d (%llums%s)\n", sim, stall,
                int32_t(lead), (unsigned long long)waited_ms, running ? "" : ", linking");
        *last_report_ms = now_ms;
    }
    if (!origin)
        return false;
    netplay_soft_exit(origin);
    return true;
}

} // namespace

// ---- local viewport aspect and start -------------------------------------------------------

extern "C" void apply_netplay_local_viewport_aspect(int enabled) {
    // Off, a viewport mode other than 1, or aspect setting 0 all clear the local viewport and
    // leave the display aspect alone.
    if (!enabled || g_netplay_local_viewport != 1 || g_netplay_local_viewport_aspect == 0) {
        gpu_ws_set_netplay_local_viewport(0, 0);
        return;
    }
    gpu_ws_set_netplay_local_viewport(1, psx_netplay_local_slot());
    switch (g_netplay_local_viewport_aspect) {
    case 1:
        // These calls go through the checked mod setters, so each one logs and clears adaptive
        // widening.
        psx_mod_set_fixed_display_aspect(16, 9);
        break;
    case 2:
        psx_mod_set_fixed_display_aspect(21, 9);
        break;
    case 3:
        // Starts at 16:9 and may widen to 21:9 with the window.
        psx_mod_set_fixed_display_aspect(16, 9);
        // The adaptive setter keeps the 16:9 just set as its starting aspect, with 21:9 as its
        // limit.
        psx_mod_set_adaptive_display_aspect(21, 9);
        break;
    default:
        break;
    }
}

std::string netplay_disc_refusal_reason(const TarnisV4::DiscIdentity& identity) {
    return identity.netplay_error.empty() ? "TOC fingerprint missing or policy failed" : identity.netplay_error;
}

bool netplay_session_start(NetplayConfig& config, const std::string& disc) {
    // With a disc path, the fingerprint is recorded and handed to the lobby even when the disc is
    // then refused. Without one, a start needs the verification from an earlier mount.
    if (!disc.empty()) {
        const std::string serial = expected_serial_for_disc(disc, g_lnch_expected_serial);
        const TarnisV4::NetplayDiscExpect expect = netplay_expect_for_disc(disc);
        const TarnisV4::DiscIdentity identity =
            TarnisV4::identify_disc(disc, serial, g_lnch_expected_crc, g_lnch_has_crc, false, &expect);
        g_session_disc_fp = identity.toc_fingerprint;
        // A disc that passes the policy but yields no fingerprint is still refused.
        g_session_netplay_disc_ok = identity.netplay_ok && !identity.toc_fingerprint.empty();
        psx_lobby_set_disc_fp(g_session_disc_fp.c_str());
        if (!g_session_netplay_disc_ok) {
            fprintf(stderr, "tarnis: netplay refused — disc mount not valid for online (%s)\n",
                    netplay_disc_refusal_reason(identity).c_str());
            return false;
        }
    } else if (!g_session_netplay_disc_ok || g_session_disc_fp.empty()) {
        fprintf(stderr,
                "tarnis: netplay refused — no verified disc TOC fingerprint (mount the supported .cue dump)\n");
        return false;
    }
    if (!config.bind[0]) {
        fprintf(stderr, "tarnis: netplay refused — empty bind (bind='%s' peer='%s' session=%u)\n", config.bind,
                config.peer, config.session_id);
        return false;
    }
    // One local player per peer: the peer's own pad drives input player 0.
    config.input_player = 0;
    config.slots = 1;
    // A watermark left over from an earlier session would mark the new session's early ticks
    // stale.
    s_netplay_present_sim_watermark = 0;
    const int result = psx_netplay_start(&config);
    if (result != 0) {
        fprintf(stderr,
                "tarnis: netplay start failed (%d) — built without selka-net, or bind/peer invalid (slot=%d bind=%s "
                "peer=%s)\n",
                result, config.slot, config.bind, config.peer);
        return false;
    }
    // The viewport aspect is applied only once the service has started.
    apply_netplay_local_viewport_aspect(1);
    const char* transport = psx_netplay_transport_name();
    printf("tarnis: netplay transport=%s slot=%d input_player=%d delay=%d force_turn=%d bind=%s peer=%s "
           "session=%u\n",
           transport, config.slot, config.input_player, config.delay, config.force_turn ? 1 : 0, config.bind,
           strcmp(transport, "ice") == 0 ? "(ice)" : config.peer, config.session_id);
    return true;
}

bool netplay_first_tick_admission(void) {
    if (!psx_netplay_active())
        return true;
    // Pumping moves pending OS events into SDL's queue, so the flush discards every quit event
    // raised before the wait.
    SDL_PumpEvents();
    SDL_FlushEvent(SDL_EVENT_QUIT);
    printf("tarnis: netplay waiting for peer START + tick-0 admit…\n");
    fflush(stdout);
    netplay_barrier_admit();
    // The barrier returns either on admission or after a soft exit. Only a lobby-bound exit
    // returns here; a standalone one has already exited the process.
    if (psx_return_to_lobby_requested()) {
        teardown_game_session_keep_lobby();
        psx_lobby_disconnect();
        return false;
    }
    netplay_host_present_uncap();
    // Lockstep play needs every frame simulated. This forces idle skipping and automatic FMV
    // skipping off for every session start.
    if (g_idle_skip_enabled > 0) {
        g_idle_skip_enabled = 0;
        printf("tarnis: netplay — idle_skip forced off\n");
    }
    g_auto_skip_fmv = 0;
    printf("tarnis: netplay lockstep armed (sim_tick=%u, vsync off)\n", psx_netplay_sim_tick());
    return true;
}

// ---- admission -------------------------------------------------------------------------------

void netplay_barrier_admit(void) {
    if (!psx_netplay_active())
        return;
    SDL_PumpEvents();
    SDL_FlushEvent(SDL_EVENT_QUIT);
    const uint64_t start_ms = SDL_GetTicks();
    const uint64_t start_counter = SDL_GetPerformanceCounter();
    if (timing_on()) {
        // guest_ticks gathers the performance-counter span from the previous admission's end to
        // this wait's start, which is the time the guest frame ran.
        if (s_timing_admit_end)
            s_timing.guest_ticks += start_counter - s_timing_admit_end;
        s_timing.frames++;
    }
    uint64_t last_report_ms = start_ms, running_since_ms = 0;
    bool first_pass = true, desync_reported = false;
    while (!psx_netplay_poll_admit()) {
        const bool running = psx_netplay_is_running() != 0;
        psx_netplay_pump();
        // Liveness is refreshed once per admission wait, so the wait's own start is not counted as
        // silence from the peer.
        if (first_pass)
            psx_netplay_touch_peer_liveness();
        first_pass = false;
        const bool in_load_barrier = psx_netplay_in_load_barrier() != 0;
        // The service's running liveness timeout applies only while the link runs outside a load
        // barrier; otherwise 0 is passed.
        const uint32_t liveness = running && !in_load_barrier ? psx_netplay_running_liveness_timeout_ms() : 0;
        if (psx_netplay_peer_disconnected(liveness)) {
            netplay_soft_exit("netplay_peer_disconnect");
            // A standalone session never gets here, because netplay_soft_exit exited the process.
            // A lobby session stops waiting.
            if (psx_return_to_lobby_requested())
                return;
        }
        if (psx_netplay_consume_load_apply_failed()) {
            netplay_soft_exit("netplay_load_failed");
            if (psx_return_to_lobby_requested())
                return;
        }

        const uint64_t now_ms = SDL_GetTicks();
        // Stamped on the first pass that sees the link running, so the 20 s admit limit counts
        // from then.
        if (running && !running_since_ms)
            running_since_ms = stamp(now_ms);
        const uint64_t running_ms = running_since_ms ? now_ms - running_since_ms : 0;
        if (barrier_time_limits(running, in_load_barrier, now_ms - start_ms, running_ms, &last_report_ms, now_ms))
            return;

        psx_lobby_pump();
        uint32_t tick = 0, local = 0, remote = 0;
        // Each admission wait prints the desync once. The loop then re-polls every 16 ms without
        // sampling the pad or draining events.
        if (psx_netplay_input_desync(&tick, &local, &remote)) {
            // The peers disagree on a confirmed input: nothing may run on
            // until the service resolves it.
            if (!desync_reported)
                printf("tarnis: netplay INPUT desync tick=%u local=%08x remote=%08x — stalled\n", tick, local,
                       remote);
            desync_reported = true;
            SDL_Delay(16);
            continue;
        }
        // The sample is staged for the current sim tick, whenever the service asks for it or the
        // rollback tip is holding.
        if (psx_netplay_needs_local_sample() || psx_netplay_rb_tip_holding()) {
            const PadSample sample = local_pad_sample();
            psx_netplay_stage_local(psx_netplay_sim_tick(), &sample, 1);
        }
        // Polled again right after staging, so an admission the sample unlocked skips the flush,
        // event drain and receive wait.
        if (psx_netplay_poll_admit())
            break;
        psx_netplay_rb_flush_resume();
        if (!g_headless)
            drain_barrier_events();
        if (psx_return_to_lobby_requested())
            return;
        // While rollback holds the tip, a media keyframe is busy, or rollback FMV runs outside
        // resimulation, the last picture is re-presented so the window does not freeze.
        if (psx_netplay_rb_tip_holding() || psx_netplay_rb_media_kf_busy() ||
            (psx_netplay_rb_fmv_media_active() && psx_netplay_rb_active() && !psx_netplay_rb_is_resimulating()))
            netplay_hold_last_present_tick();
        psx_netplay_wait_recv(1);
        // Keeps the starvation watchdog informed through a long but legitimate wait.
        starvation_watchdog_heartbeat();
    }
    if (timing_on()) {
        s_timing_admit_end = SDL_GetPerformanceCounter();
        s_timing.admit_ticks += s_timing_admit_end - start_counter;
    }
}

void netplay_soft_exit(const char* origin) {
    // The origin is recorded before anything can exit, and vsync forced off for netplay is
    // restored before the service shuts down.
    psx_crash_trace_set_exit_origin(origin);
    if (g_netplay_vsync_forced_off) {
        g_netplay_vsync_forced_off = false;
        present_apply_swap_interval();
    }
    psx_netplay_shutdown();
    // A session not started from the lobby ends the whole program with status 0.
    if (!g_netplay_from_lobby) {
        shutdown_runtime();
        exit(0);
    }
    printf("tarnis: netplay ended (%s) — returning to lobby\n", origin ? origin : "?");
    psx_request_return_to_lobby();
}

void netplay_host_present_uncap(void) {
    // The flag is set before the swap interval is applied, so the apply sees vsync forced off.
    g_netplay_vsync_forced_off = true;
    present_apply_swap_interval();
}

// ---- held frame and catch-up -------------------------------------------------------------

uint32_t netplay_hold_interval_ms(double period_ms) {
    // The period is rounded to the nearest millisecond, then clamped to 8..33. 16.68 ms gives 17,
    // 5 ms gives 8, and 50 ms gives 33.
    const double rounded = floor(period_ms + 0.5);
    return rounded < 8 ? 8 : rounded > 33 ? 33 : uint32_t(rounded);
}

void netplay_hold_last_present_tick(void) {
    netplay_hold_last_present_tick_at(SDL_GetTicks());
}

void netplay_hold_last_present_tick_at(uint64_t now_ms) {
    const uint32_t interval = netplay_hold_interval_ms(g_frame_period_ms);
    // A held picture must not be blended towards the next one.
    if (g_gl_active)
        gl_renderer_set_interpolation_suspended(1);
    // At most one held present per interval.
    if (s_hold_last_ms && now_ms - s_hold_last_ms < interval)
        return;
    if (g_gl_active) {
        // A failed GL hold leaves s_hold_last_ms unchanged, so the next call retries at once.
        if (!gl_renderer_present_hold_last())
            return;
    } else if (g_vk_active) {
        return;
    } else {
        if (!present_sw_hold_valid())
            return;
        present_sw_hold_redraw();
    }
    if (timing_on() && psx_netplay_active())
        record_present_gap(now_ms);
    s_hold_last_ms = stamp(now_ms);
}

bool netplay_replay_catchup_should_live_present(uint32_t remaining) {
    return netplay_replay_catchup_should_live_present_at(remaining, SDL_GetTicks());
}

bool netplay_replay_catchup_should_live_present_at(uint32_t remaining, uint64_t now_ms) {
    // A catch-up 30 ticks behind with 200 ms since the last live present returns true. One 24
    // ticks behind always returns false.
    if (remaining < kCatchupLiveMinRemaining)
        return false;
    if (s_catchup_present_ms && now_ms - s_catchup_present_ms < kCatchupLiveIntervalMs)
        return false;
    s_catchup_present_ms = stamp(now_ms);
    const uint32_t sim = psx_netplay_sim_tick();
    // The log line is written only when the sim tick differs from the last logged one.
    if (!s_catchup_logged || sim != s_catchup_logged_sim)
        fprintf(stderr, "tarnis: rb catchup frontier_rem=%u sim=%u target=%u present=live\n", remaining, sim,
                psx_netplay_rb_episode_target());
    s_catchup_logged = true;
    s_catchup_logged_sim = sim;
    return true;
}

// ---- frame-body rules ---------------------------------------------------------------------

bool netplay_fmv_present_hold(void) {
    // Only during an active session showing 24-bit output while MDEC was recently active.
    if (!psx_netplay_active() || !gpu_display_is_depth24() || !mdec_recently_active(8))
        return false;
    const int divisor = fmv_present_divisor();
    if (divisor < 2)
        return false;
    // true means hold. With divisor 2, calls alternate present, hold. With divisor 3, the pattern
    // is present, hold, hold.
    if (s_netplay_depth24_present_skip > 0) {
        s_netplay_depth24_present_skip--;
        return true;
    }
    s_netplay_depth24_present_skip = divisor - 1;
    return false;
}

bool netplay_resim_present_hold(void) {
    const uint32_t tick = psx_netplay_sim_tick();
    // Tick 0 and the all-ones tick are treated as having no usable sim position.
    const bool valid = tick != 0 && tick != 0xFFFFFFFFu;
    if (psx_netplay_is_resimulating()) {
        const bool stale = !valid || tick <= s_netplay_present_sim_watermark;
        // Rollback FMV always holds. A stale tick holds unless the catch-up rules allow a live
        // present.
        if (psx_netplay_rb_fmv_media_active() ||
            (stale && !netplay_replay_catchup_should_live_present(psx_netplay_rb_confirmed_remaining()))) {
            netplay_hold_last_present_tick();
            return true;
        }
    }
    // The watermark rises outside resimulation too. After a rollback rewinds the tick, each
    // resimulated frame stays stale until it passes the highest tick already presented.
    if (valid && tick > s_netplay_present_sim_watermark)
        s_netplay_present_sim_watermark = tick;
    return false;
}

// ---- local split screen -------------------------------------------------------------------

int32_t netplay_local_viewport_slot(void) {
    // Only slots 0 and 1 have a half of the split picture; any other slot gives -1.
    if (!g_netplay_local_viewport || !psx_netplay_active() || !gpu_last_frame_vertical_split_screen())
        return -1;
    const int slot = psx_netplay_local_slot();
    return slot == 0 || slot == 1 ? slot : -1;
}

bool crop_present_to_netplay_local_viewport(uint32_t* pixels, int* width, int rows) {
    const int32_t slot = netplay_local_viewport_slot();
    if (slot < 0 || !pixels || !width || *width <= 1 || rows < 0)
        return false;
    // For width 641, half is 320. Slot 0 copies from column 0 and slot 1 from column 321, so
    // column 320 is dropped.
    const int full = *width, half = full / 2;
    // Slot 1 keeps the right half; an odd middle column belongs to neither.
    const int first = slot == 0 ? 0 : full - half;
    for (int y = 0; y < rows; y++)
        memmove(pixels + (size_t)y * half, pixels + (size_t)y * full + first, (size_t)half * sizeof *pixels);
    *width = half;
    return true;
}

// ---- statistics ------------------------------------------------------------------------------

void netplay_note_present(void) {
    // Presents are recorded only during an active session with timing enabled.
    if (!psx_netplay_active() || !timing_on())
        return;
    record_present_gap(SDL_GetTicks());
}

const NetplayTiming& netplay_timing(void) {
    return s_timing;
}

// Also runs as part of netplay_presentation_reset_for_test.
void netplay_timing_clear(void) {
    s_timing = NetplayTiming{};
}

void netplay_presentation_reset_for_test(void) {
    s_netplay_depth24_present_skip = 0;
    s_hold_last_ms = s_catchup_present_ms = 0;
    s_catchup_logged = false;
    s_catchup_logged_sim = 0xFFFFFFFFu;
    s_timing_admit_end = s_timing_last_present_ms = 0;
    s_netplay_present_sim_watermark = 0;
    netplay_timing_clear();
}

// ---- GPU switch ------------------------------------------------------------------------------

bool netplay_gl_dual_quality(void) {
    // GL dual-quality means the netplay GL present path is on, GL is active, FBO presenting is
    // off, and GL keeps dual CPU-authoritative VRAM.
    return s_netplay_gl_present && g_gl_active && !g_gl_fbo_present && gl_renderer_cpu_auth_dual();
}

static int32_t clamped_video_scale(void) {
    // g_video_scale clamped to 1..4.
    return g_video_scale < 1 ? 1 : g_video_scale > 4 ? 4 : g_video_scale;
}

extern "C" void psx_frontend_netplay_force_sw_gpu(void) {
    // Once locked, a call only reapplies the sim scale. For the GL dual path that is the clamped
    // video scale; for an FBO or SDL software present it is 1.
    if (s_netplay_sw_gpu_locked) {
        if (s_netplay_gl_present && gl_renderer_cpu_auth_dual()) {
            gr_set_backend(0);
            gl_renderer_set_cpu_auth_dual(1);
            gr_set_scale(clamped_video_scale());
            s_netplay_sim_native_scale = true;
        } else if ((g_gl_active && g_gl_fbo_present) || (sdl_renderer && sdl_texture && sdl_pixel_buf)) {
            gr_set_scale(1);
            s_netplay_sim_native_scale = true;
        }
        return;
    }
    // VRAM lives on the CPU from here on: bring back what a GPU holds.
    if (g_gl_active && !g_gl_fbo_present && !gl_renderer_cpu_auth_dual())
        gl_renderer_sync_cpu();
    if (g_vk_active) {
        // Vulkan cannot present CPU-authoritative VRAM: it is not used for
        // netplay.
        vk_renderer_sync_cpu();
        vk_renderer_shutdown();
        g_vk_active = false;
    }
    // With GL, the software rasteriser simulates and OpenGL presents at the clamped scale, with
    // VRAM restaged from the CPU copy.
    if (g_gl_active) {
        gr_set_backend(0);
        gl_renderer_set_cpu_auth_dual(1);
        const int32_t scale = clamped_video_scale();
        gr_set_scale(scale);
        g_gl_fbo_present = false;
        s_netplay_gl_present = true;
        gl_renderer_restage_vram_after_savestate();
        gl_renderer_invalidate_present();
        s_netplay_sw_gpu_locked = true;
        latency_ring_set_backend("opengl");
        fprintf(stderr, "tarnis: netplay dual-raster (SW@1x CPU-auth + OpenGL@%dx present; no FBO readback)\n",
                scale);
        return;
    }
    g_gl_fbo_present = true;
    gr_set_backend(0);
    gr_set_scale(1);
    // The lock is set only on success; after a failure, the next call tries the software present
    // again.
    if (ensure_sw_sdl_present() == 0) {
        s_netplay_sw_gpu_locked = true;
        latency_ring_set_backend("software");
        fprintf(stderr, "tarnis: netplay software GPU (CPU-authoritative VRAM; sim scale 1)\n");
    } else {
        fprintf(stderr,
                "tarnis: netplay SW GPU forced but present path failed (expect black/empty window — will retry)\n");
    }
}
