// The per-vblank host frame. The host has no loop of its own: the GPU's
// vblank tick calls sdl_vblank_present once per emulated frame, with the
// guest stopped, and everything the host does between two frames happens
// here in a fixed order: events, input, load acceleration, FMV skipping,
// audio, fast forward, pacing and the present. Emulation thread only; the
// audio ring it feeds is shared with SDL's audio thread under its lock.
#include "host/frame.h"

#include "core/bios.h"
#include "core/bus.h"
#include "core/fatal.h"
#include "core/fntrace.h"
#include "core/scheduler.h"
#include "debug/audio_trace.h"
#include "debug/input_override.h"
#include "debug/latency_ring.h"
#include "gpu/gpu.h"
#include "host/boot.h"
#include "host/config_layers.h"
#include "host/host_services.h"
#include "host/host_shell.h"
#include "host/menus.h"
#include "host/osd.h"
#include "host/pacing.h"
#include "host/present.h"
#include "host/present_ring.h"
#include "host/present_window.h"
#include "host/runtime_diag.h"
#include "host/window_mode.h"
#include "input/host_input.h"
#include "input/sio.h"
#include "loader/code_provider.h"
#include "loader/overlay_autocapture.h"
#include "media/cdrom.h"
#include "media/host_audio.h"
#include "media/mdec.h"
#include "media/spu.h"
#include "platform/close_request.h"
#include "platform/sdl3.h"
#include "render/backends.h"
#include "render/gl/gl_renderer.h"
#include "snapshot/netplay.h"
#include "snapshot/snapshot_services.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

extern "C" {
// Counted once per frame body and handed to the audio trace and the stack profiler as the frame
// number.
uint64_t s_frame_count = 0;
// 0 while audio plays normally, 1 while FMV skipping mutes it, 2 while the turbo audio sink
// swallows it.
int s_audio_gate = 0;
// Frames of fade-in still to go; audio_resume sets it to one block, and muting reads it to start
// the fade-out from the current gain.
int sdl_audio_fadein_left = 0;
int g_audio_unmute_resync = 0;
int g_audio_cycle_resync = 0;
}

uint64_t g_turbo_loads_frames = 0;
bool g_ws_adaptive_view = false;
uint32_t g_ws_adaptive_max_num = 16, g_ws_adaptive_max_den = 9;
int32_t g_turbo_audio_sink_active = 0;

// One audio block: 1764 stereo frames, a 25 Hz slice at 44.1 kHz.
static const int kAudioBlockFrames = 1764;
// Frames without FMV skipping that must pass before muted audio resumes, so short gaps between
// skipped movies stay silent.
static const int kUnmuteHangoverFrames = 8;

// s_load_run counts consecutive loading frames; s_release_run counts accelerated frames still owed
// after loading stops.
static int32_t s_load_run = 0, s_release_run = 0;
// Each counts presents modulo 30, so only one frame in 30 reaches the screen while turbo or FMV
// skipping runs.
static int32_t s_turbo_present_skip = 0, s_fmv_skip_present_skip = 0;
static uint32_t s_fmv_skip_last_mdec = 0;
static int32_t s_fmv_skip_hold = 0;
static bool s_audio_muted = false, s_sink_was_active = false;
static int32_t s_audio_hangover = 0;
// -1 matches no real state, so the first call always records an entry.
static int s_last_read_active = -1, s_last_loading = -1, s_last_turbo = -1;
static bool s_pad_menu_was_down = false, s_pad_rewind_was_down = false;
static int32_t s_fast_forward_speed = -2; // -2 not read yet, -1 maximum, else 2..16
static bool s_turbo_was_down = false;
static int32_t s_turbo_skip = 0;

// Sets s_fast_forward_speed back to -2, so the next call reads the environment again.
void frame_reset_for_test(void) {
    s_load_run = s_release_run = 0;
    s_turbo_present_skip = s_fmv_skip_present_skip = 0;
    s_fmv_skip_last_mdec = 0;
    s_fmv_skip_hold = 0;
    s_audio_muted = s_sink_was_active = false;
    s_audio_hangover = 0;
    s_last_read_active = s_last_loading = s_last_turbo = -1;
    g_turbo_loads_frames = 0;
    g_turbo_audio_sink_active = 0;
    s_audio_gate = 0;
    sdl_audio_fadein_left = 0;
    g_audio_unmute_resync = 0;
    s_pad_menu_was_down = s_pad_rewind_was_down = false;
    runtime_diag_reset_for_test();
    s_fast_forward_speed = -2;
    s_turbo_was_down = false;
    s_turbo_skip = 0;
}

// ---- load acceleration, FMV skip, audio -------------------------------------------------

static bool resimulating(void) {
    // Netplay rollback and self-check resimulation replay frames already played; the side effects
    // below are skipped while either runs.
    return psx_netplay_is_resimulating() || psx_selfcheck_resim_active();
}

// Acceleration starts on the fourth consecutive loading frame, or at once while a release run is
// still counting, which bridges short gaps between reads. With a release of 10 frames and a
// 5-frame load, frames 1 to 3 run normally, frames 4 and 5 are accelerated, and 10 more
// accelerated frames follow.
bool load_accel_step(bool loading) {
    if (!g_turbo_loads_enabled || psx_netplay_active() || psx_selfcheck_resim_active()) {
        s_load_run = s_release_run = 0;
        return false;
    }
    if (loading) {
        const int32_t previous = s_load_run;
        // The cap keeps the counter from overflowing during a very long load.
        if (s_load_run < 0x100000)
            s_load_run++;
        const bool accelerate = previous > 2 || s_release_run > 0;
        if (accelerate)
            s_release_run = g_turbo_load_release_frames;
        return accelerate;
    }
    s_load_run = 0;
    if (s_release_run > 0) {
        s_release_run--;
        return true;
    }
    return false;
}

// A change in the MDEC decode count means a movie frame was decoded. With XA audio the hold is 4:
// the skip fires on the change and on the next three frames without a decode. Without XA it fires
// only if no_xa mode is on and its hold is positive. Firing either writes the end total into the
// movie's halfword entry (movie id 3 gives table + 6) or holds the button on pad slot 1.
bool fmv_skip_step(uint32_t count, bool xa) {
    const bool changed = count != s_fmv_skip_last_mdec;
    s_fmv_skip_last_mdec = count;
    const bool wanted = xa || g_fmv_skip_no_xa;
    bool fire;
    if (changed && wanted) {
        s_fmv_skip_hold = !xa ? g_fmv_skip_no_xa_hold : 4;
        fire = xa || s_fmv_skip_hold > 0;
    } else {
        if (s_fmv_skip_hold > 0)
            s_fmv_skip_hold--;
        fire = s_fmv_skip_hold > 0 && wanted;
    }
    if (!fire)
        return false;
    if (g_fmv_skip_total_table != 0) {
        const uint32_t movie = psx_read_byte((uint32_t)g_fmv_skip_movie_id);
        psx_write_half((uint32_t)g_fmv_skip_total_table + 2 * movie, (uint16_t)g_fmv_skip_end_total);
    } else {
        sio_set_pad_state_slot(1, 0xFFF7); // Start held, active-low
    }
    return true;
}

// Audio resumes after a mute: fade in and let the output re-synchronise.
static void audio_resume(int trace_b) {
    sdl_audio_fadein_left = kAudioBlockFrames;
    audio_trace_event(6, kAudioBlockFrames, (uint32_t)trace_b);
    g_audio_unmute_resync = 1;
}

// The first skipping frame queues one faded block and mutes. Each later skipping frame rearms the
// hangover, so audio resumes on the eighth frame after skipping ends. Until then the pump is not
// called at all.
void frame_audio_step(bool fmv_skipping, bool turbo) {
    audio_trace_note_frame((uint32_t)s_frame_count);
    if (fmv_skipping) {
        if (!s_audio_muted) {
            // One last block, faded from the current gain to silence, so the
            // cut does not click. It goes to the output with the pump.
            const float gain = (1.0f - (float)sdl_audio_fadein_left / kAudioBlockFrames) * host_volume_get() / 100.0f;
            sdl_audio_fadein_left = 0;
            audio_trace_event(5, kAudioBlockFrames, 0);
            // Static, so the 7056-byte block is not put on the stack each time.
            static int16_t block[kAudioBlockFrames * 2];
            spu_render(block, kAudioBlockFrames);
            for (int i = 0; i < kAudioBlockFrames; i++) {
                const float g = gain * (float)(kAudioBlockFrames - i) / kAudioBlockFrames;
                block[2 * i] = (int16_t)(block[2 * i] * g);
                block[2 * i + 1] = (int16_t)(block[2 * i + 1] * g);
            }
            host_audio_queue_block(block, kAudioBlockFrames);
            s_audio_muted = true;
        }
        s_audio_gate = 1;
        s_audio_hangover = kUnmuteHangoverFrames;
        return;
    }
    if (s_audio_muted) {
        if (s_audio_hangover > 0)
            s_audio_hangover--;
        if (s_audio_hangover > 0)
            return;
        s_audio_muted = false;
        audio_resume(0);
    }
    // While turbo runs with the sink enabled, audio goes to the sink; leaving the sink fades the
    // output back in.
    const bool sink = g_turbo_audio_sink_enabled && turbo;
    if (sink) {
        if (!s_sink_was_active)
            audio_trace_event(5, 0, 2);
        g_turbo_audio_sink_active = 1;
        s_audio_gate = 2;
    } else {
        g_turbo_audio_sink_active = 0;
        s_audio_gate = 0;
        if (s_sink_was_active)
            audio_resume(2);
    }
    s_sink_was_active = sink;
    sdl_audio_pump(sink);
}

// Turbo frames are counted. With a multiplier of at least 2 and a known frame period, each one
// waits for the period divided by the multiplier: 3 with 16.7 ms gives about 5.6 ms. `paced` then
// tells the caller the wall wait is done.
bool load_accel_present(bool turbo, bool* paced) {
    if (!turbo)
        return true;
    g_turbo_loads_frames++;
    if (g_turbo_load_wall_multiplier >= 2 && g_frame_period_ms > 0) {
        runtime_perf_pacer_wait(&s_frame_pacer, present_effective_period_ms() / g_turbo_load_wall_multiplier);
        latency_ring_mark(1);
        *paced = true;
    }
    // The counter runs 1 to 29 and then 0, so the first turbo frame after a fresh start is not
    // shown.
    s_turbo_present_skip = (s_turbo_present_skip + 1) % 30;
    return s_turbo_present_skip == 0;
}

// One entry in the load-transition ring whenever the read, loading or turbo
// state changes.
static void note_load_transition(bool loading, bool turbo) {
    // s_load_run is clamped to 65535 for the entry.
    const int read_active = cdrom_data_read_active() ? 1 : 0;
    if (read_active == s_last_read_active && (int)loading == s_last_loading && (int)turbo == s_last_turbo)
        return;
    s_last_read_active = read_active;
    s_last_loading = loading;
    s_last_turbo = turbo;
    present_ring_note_load_transition(read_active, loading, turbo, s_load_run > 65535 ? 65535 : s_load_run);
}

// ---- events and hotkeys -----------------------------------------------------------------------

// Into the fullscreen kind the settings name (borderless when they say windowed).
static void toggle_fullscreen(void) {
    if (SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_FULLSCREEN) {
        host_window_set_fullscreen(0);
        host_osd_push("Windowed", 1500);
    } else {
        host_window_set_fullscreen(g_fullscreen == 2 ? 2 : 1);
        host_osd_push("Fullscreen", 1500);
    }
}

// One key press; false when it ends the frame (netplay exit).
static bool handle_key_down(const SDL_KeyboardEvent& key) {
    // Escape during netplay ends the session before any hotkey is checked. Fresh presses run the
    // first chain, where only the first matching hotkey acts and the menus never open over each
    // other. The runtime-menu match ignores the scancode.
    const int32_t code = key.keysym.sym, scancode = key.keysym.scancode;
    const uint32_t mods = key.keysym.mod;
    const bool netplay = psx_netplay_active() != 0;
    if (code == SDLK_ESCAPE && netplay) {
        netplay_soft_exit("netplay_escape");
        return false;
    }
    if (!key.repeat) {
        if (host_keymap_match_event(HOTKEY_REWIND, code, scancode, mods)) {
            psx_rewind_toggle();
        } else if (host_keymap_match_event(HOTKEY_SAVESTATE_MENU, code, scancode, mods)) {
            if (!psx_rewind_is_open() && !runtime_settings_menu_open)
                savestate_menu_toggle(code);
        } else if (host_keymap_match(HOTKEY_RUNTIME_MENU, code, mods)) {
            if (netplay)
                host_osd_push("Runtime settings are unavailable during netplay", 1800);
            else if (!psx_rewind_is_open() && !savestate_menu_is_open())
                runtime_settings_menu_toggle(code);
        } else if (host_keymap_match(HOTKEY_SWAP_CONTROLLER_PORTS, code, mods)) {
            controller_port_route_toggle();
        }
    }
    // This is checked before the repeat test, so auto-repeat of Ctrl+C triggers the reinsert
    // again. Among the other keys, repeats only change the volume, so a held volume key keeps
    // stepping while the other hotkeys act once per press.
    if (code == SDLK_c && (mods & SDL_KMOD_CTRL)) {
        printf("[DEBUG] Forzando reinserci\xC3\xB3n de CD...\n");
        debug_force_cd_reinsert();
        host_osd_push("CD reinsert", 1500);
    } else if (key.repeat) {
        if (host_keymap_match_event(HOTKEY_VOLUME_UP, code, scancode, mods))
            host_volume_adjust(5);
        else if (host_keymap_match_event(HOTKEY_VOLUME_DOWN, code, scancode, mods))
            host_volume_adjust(-5);
    } else if (host_keymap_match_event(HOTKEY_DISPLAY_PERF, code, scancode, mods)) {
        fps_telemetry_toggle();
        host_osd_push(fps_telemetry_enabled() ? "FPS readout on" : "FPS readout off", 1500);
    } else if (host_keymap_match_event(HOTKEY_VOLUME_UP, code, scancode, mods)) {
        host_volume_adjust(5);
    } else if (host_keymap_match_event(HOTKEY_VOLUME_DOWN, code, scancode, mods)) {
        host_volume_adjust(-5);
    } else if (host_keymap_match_event(HOTKEY_FULLSCREEN, code, scancode, mods) && sdl_window) {
        toggle_fullscreen();
    }
    return true;
}

// A close request ends the run (during netplay: the session); false when
// the frame must end at once.
static bool act_on_close_request(void) {
    // Outside netplay this never returns: the exit origin is recorded, the runtime shut down and
    // the process ended with status 0.
    if (!close_request_pending())
        return true;
    if (psx_netplay_active()) {
        close_request_clear();
        netplay_soft_exit("sdl_window_close");
        return false;
    }
    psx_crash_trace_set_exit_origin("sdl_window_close");
    shutdown_runtime();
    exit(0);
}

// Drains SDL's queue; false when the frame must end at once. A close
// request counts from wherever SDL queued it: one that the launcher's last
// frame, a menu or any other reader took out of the queue ends the run here.
static bool pump_events(void) {
    // Checked before polling, so a request already taken from the queue elsewhere still acts this
    // frame.
    if (!act_on_close_request())
        return false;
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        // Polling stops at the close event; during netplay the events behind it stay queued for
        // the next frame.
        if (close_request_seen(event)) {
            return act_on_close_request();
        } else if (sdl3_is_window_uncovered(event)) {
            // An uncovered window asks for a full redraw on the next present.
            present_next_frame_whole();
        } else if (event.type == SDL_EVENT_GAMEPAD_ADDED) {
            refresh_player_devices();
        } else if (event.type == SDL_EVENT_GAMEPAD_REMOVED) {
            player_gamepad_removed(event.cdevice.which);
        } else if (event.type == SDL_EVENT_KEY_DOWN) {
            if (!handle_key_down(event.key))
                return false;
        }
    }
    return true;
}

// Gamepad chords for the save-state menu and rewind, on their press only.
static void pad_hotkeys(void) {
    // Edge-triggered: a chord held across frames acts once, on the frame it goes down.
    const bool menu = hotkey_pad_binding_down(g_hotkey_pad_save_state_menu);
    if (menu && !s_pad_menu_was_down && !psx_rewind_is_open() && !runtime_settings_menu_open)
        savestate_menu_toggle(0);
    s_pad_menu_was_down = menu;
    const bool rewind = hotkey_pad_binding_down(g_hotkey_pad_rewind);
    if (rewind && !s_pad_rewind_was_down && !psx_rewind_is_open())
        psx_rewind_toggle();
    s_pad_rewind_was_down = rewind;
}

// ---- fast forward ---------------------------------------------------------------------------------

int32_t fast_forward_speed(void) {
    // Read once. "max", "MAX" or "0" mean no limit (-1); a whole decimal 2 to 16 is taken as
    // given; anything else, such as "8x" or "1", keeps the default 4.
    if (s_fast_forward_speed == -2) {
        s_fast_forward_speed = 4;
        if (const char* v = getenv("PSX_FAST_FORWARD_SPEED")) {
            char* end = nullptr;
            const long n = strtol(v, &end, 10);
            if (!strcmp(v, "max") || !strcmp(v, "MAX") || !strcmp(v, "0"))
                s_fast_forward_speed = -1;
            else if (end != v && *end == 0 && n >= 2 && n <= 16)
                s_fast_forward_speed = (int32_t)n;
        }
    }
    return s_fast_forward_speed;
}

static bool turbo_held(void) {
    // Held keys count only while the window has input focus, or when there is no window.
    if (!host_keymap_down(HOTKEY_TURBO, SDL_GetKeyboardState(nullptr), SDL_GetModState()))
        return false;
    return !sdl_window || (SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_INPUT_FOCUS);
}

bool fast_forward_step(bool held) {
    if (!held) {
        s_turbo_skip = 0;
        s_turbo_was_down = false;
        return true;
    }
    const int32_t speed = fast_forward_speed();
    const int32_t mask = speed >= 2 && speed <= 4 ? 2 : 4;
    if (!s_turbo_was_down) {
        char text[32];
        if (speed < 0)
            snprintf(text, sizeof text, "Fast forward: max");
        else
            snprintf(text, sizeof text, "Fast forward: %dx", speed);
        host_osd_push(text, 900);
        s_turbo_was_down = true;
    }
    if (speed >= 2 && g_frame_period_ms > 0) {
        runtime_perf_pacer_wait(&s_frame_pacer, present_effective_period_ms() / speed);
        latency_ring_mark(1);
    }
    // mask is a power of two, so the counter alternates 1,0 for mask 2 and cycles 1,2,3,0 for mask
    // 4.
    s_turbo_skip = (s_turbo_skip + 1) & (mask - 1);
    return s_turbo_skip == 0;
}

// ---- adaptive aspect ---------------------------------------------------------------------------------

void adaptive_aspect_for(int w, int h, int32_t* num, int32_t* den) {
    // The caller passes positive sizes. Up to one pixel wider than 4:3 still counts as 4:3:
    // 1025x768 gives 1024*3 = 3072 <= 3072. At or beyond the maximum ratio the maximum is used:
    // 1920x1080 meets 16:9 exactly. Between the two, the window's own ratio is reduced: 1280x800
    // gives 8:5.
    if ((uint32_t)(w - 1) * 3u <= (uint32_t)h * 4u) {
        *num = 4;
        *den = 3;
    } else if ((uint64_t)w * g_ws_adaptive_max_den >= (uint64_t)h * g_ws_adaptive_max_num) {
        *num = (int32_t)g_ws_adaptive_max_num;
        *den = (int32_t)g_ws_adaptive_max_den;
    } else {
        // Euclid's algorithm; `a` ends as the greatest common divisor, 160 for 1280x800.
        int a = w, b = h;
        while (b) {
            const int t = a % b;
            a = b;
            b = t;
        }
        *num = w / a;
        *den = h / a;
    }
}

// Acts only when the ratio changes. The logical width follows from a height of 480 times the
// scale, with integer division: 16:9 at scale 2 gives 960 and 1706.
static void adaptive_aspect_step(void) {
    if (!sdl_window || !g_ws_adaptive_view)
        return;
    int w = 0, h = 0;
    SDL_GetWindowSize(sdl_window, &w, &h);
    if (w <= 0 || h <= 0)
        return;
    int32_t num, den;
    adaptive_aspect_for(w, h, &num, &den);
    if (num == g_video_aspect_num && den == g_video_aspect_den)
        return;
    g_video_aspect_num = num;
    g_video_aspect_den = den;
    gl_renderer_set_display_aspect(num, den);
    if (sdl_renderer) {
        const int logical_h = g_video_scale * 480;
        g_logical_w = num * logical_h / den;
        SDL_SetRenderLogicalPresentation(sdl_renderer, g_logical_w, logical_h, SDL_LOGICAL_PRESENTATION_LETTERBOX);
    }
    refresh_widescreen_projection();
}

// ---- the body and the tail --------------------------------------------------------------------

static void code_provider_poll(void) {
    code_provider_active()->poll_main();
}

// Order matters: events and menus come first, then input, load and FMV state, audio, then the
// present-skip decisions, pacing and the present. Frames skipped before the present return true as
// their second value and reached or held frames return false; the tail reads those values.
FrameResult sdl_vblank_present_body(void) {
    // Both run when the body is left, by any path.
    RuntimePerfFrameScope perf_scope;
    PostLoadProbeScope probe_scope(false);

    psx_scheduler_top_level_resume_clear();
    s_frame_count++;

    runtime_perf_tick();
    if (!psx_netplay_in_load_barrier())
        fps_telemetry_step();
    stack_profile_note_frame(s_frame_count);

    runtime_perf_timed(RUNTIME_PERF_AUTOCAPTURE, overlay_autocapture_tick);
    if (const CodeProvider* provider = code_provider_active(); provider && provider->poll_main)
        runtime_perf_timed(RUNTIME_PERF_PROVIDER_POLL, code_provider_poll);

    if (!g_headless) {
        // A close or netplay exit ends the frame with nothing more done, and the tail does no
        // netplay work for it.
        if (!pump_events())
            return {false, false};
        host_window_tick();
        pad_hotkeys();
        psx_rewind_note_frame();
        rewind_slide_step();
        host_osd_step();
        host_menus_hold();
    }

    // Input.
    const bool netplay = psx_netplay_active() != 0;
    bool debug_input = false;
    // Netplay supplies its own inputs, and a self-check replay supplies its own. Otherwise
    // headless runs use a mash override or release every button, and windowed runs sample the
    // pads. The debug override applies only on these local paths.
    if (netplay) {
        psx_netplay_finish_frame();
    } else if (!psx_selfcheck_replay_input()) {
        if (g_headless) {
            uint16_t pad = 0xFFFF;
            if (psx_selfcheck_mash_override(&pad)) {
                apply_input_override_to_sio(pad);
            } else {
                sio_set_pad_state_slot(0, 0xFFFF);
                sio_set_pad_state_slot(1, 0xFFFF);
            }
        } else {
            sample_pad_into_sio();
        }
        // A debug tool's injected input goes on top of what was sampled.
        debug_server_apply_input_override();
        debug_input = true;
    }
    psx_selfcheck_finish_frame(0);
    if (!g_headless)
        update_controller_rumble();

    latency_ring_frame_begin();
    if (!resimulating())
        cdrom_savestate_boost_vblank();

    // Loads before the game has started never count as loading.
    const bool loading = fntrace_is_game_started() && (cdrom_load_in_progress() || cdrom_savestate_cd_wait_active());
    const bool accelerate = load_accel_step(loading);
    // probe_scope learns only of load acceleration, not of the HLE boot turbo.
    const bool turbo = psx_bios_hle_boot_turbo_active() || accelerate;
    probe_scope.set_turbo(accelerate);
    note_load_transition(loading, turbo);

    bool fmv_skipping = false;
    if (g_auto_skip_fmv && !netplay && !resimulating())
        fmv_skipping = fmv_skip_step(mdec_get_decode_count(), cdrom_xa_stream_active() != 0);

    if (!resimulating())
        frame_audio_step(fmv_skipping, turbo);

    // Headless runs stop after audio: nothing is presented or paced.
    if (g_headless)
        return {netplay, true};

    refresh_host_display_cadence(0, 0);

    const bool fast_forward = turbo_held();
    // Fast forward is checked first, so its skip counter and the load skip counter both advance on
    // frames that reach here.
    if (!fast_forward_step(fast_forward))
        return {netplay, true};

    bool paced = false;
    if (!load_accel_present(turbo, &paced))
        return {netplay, true};
    if (fmv_skipping) {
        s_fmv_skip_present_skip = (s_fmv_skip_present_skip + 1) % 30;
        if (s_fmv_skip_present_skip != 0)
            return {netplay, true};
    }
    if (netplay_fmv_present_hold())
        return {netplay, false};

    if (!netplay && !psx_selfcheck_resim_active()) {
        present_track_video_standard();
        // The wall wait happens once: not when fast forward or load acceleration already waited
        // this frame.
        if (!fast_forward && !paced && present_should_wall_pace())
            runtime_perf_pacer_wait(&s_frame_pacer, present_effective_period_ms());
        latency_ring_mark(1);
        // After the wait the pads are sampled again just before the present, the debug override
        // reapplied and the input stamp moved, so the frame shows the newest input.
        if (g_low_latency_input && !psx_selfcheck_input_locked()) {
            SDL_UpdateGamepads();
            SDL_PumpEvents();
            sample_pad_into_sio();
            if (debug_input)
                debug_server_reapply_input_override();
            latency_ring_restamp_input();
        }
    }

    for (void (*hook)(void) : mod_frame_hooks().hooks)
        hook();

    adaptive_aspect_step();

    if (gpu_depth24_present_hold_tick())
        return {netplay, false};

    // The projection is refreshed every frame while not engaged. Once engaged and the game has
    // started, engagement is dropped and the mode cleared to -1 before the refresh.
    if (!g_ws_engaged) {
        refresh_widescreen_projection();
    } else if (fntrace_is_game_started()) {
        g_ws_engaged = false;
        g_ws_projection_mode = -1;
        refresh_widescreen_projection();
    }

    if (netplay && netplay_resim_present_hold())
        return {netplay, false};

    if (host_window_present_held())
        return {netplay, false};

    probe_scope.reached_present();
    present_frame();
    return {netplay, false};
}

// Every frame flushes the self-check load. The rest is netplay only: it admits the barrier unless
// a lobby return is pending and flushes the rollback resume. It then paces, unless the body
// already paced, a lobby return, resimulation or tip hold is active, or a catch-up frame is taken
// from the budget (never while a 24-bit display is shown).
void sdl_vblank_present(void) {
    const FrameResult result = sdl_vblank_present_body();
    psx_selfcheck_flush_load();
    if (!result.netplay)
        return;
    if (!psx_return_to_lobby_requested())
        netplay_barrier_admit();
    psx_netplay_rb_flush_resume();
    if (result.paced || psx_return_to_lobby_requested() || psx_netplay_is_resimulating() ||
        psx_netplay_rb_tip_holding())
        return;
    // Catch-up frames run unpaced until the budget is spent.
    if (!gpu_display_is_depth24() && psx_netplay_catchup_budget() > 0) {
        psx_netplay_catchup_consume_frame();
        return;
    }
    present_track_video_standard();
    if (present_should_wall_pace())
        runtime_perf_pacer_wait(&s_frame_pacer, present_effective_period_ms());
    latency_ring_mark(1);
}
