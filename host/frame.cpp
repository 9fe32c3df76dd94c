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
#include "host/pacing.h"
#include "host/present.h"
#include "host/present_window.h"
#include "input/host_input.h"
#include "input/sio.h"
#include "loader/code_provider.h"
#include "loader/overlay_autocapture.h"
#include "media/cdrom.h"
#include "media/host_audio.h"
#include "media/mdec.h"
#include "media/spu.h"
#include "platform/sdl3.h"
#include "snapshot/netplay.h"
#include "snapshot/snapshot_services.h"

#include <stdio.h>
#include <stdlib.h>

extern "C" {
uint64_t s_frame_count = 0;
int s_audio_gate = 0;
int sdl_audio_fadein_left = 0;
int g_audio_unmute_resync = 0;
int g_audio_cycle_resync = 0;
}

uint64_t g_turbo_loads_frames = 0;
int32_t g_turbo_audio_sink_active = 0;

// One audio block: 1764 stereo frames, a 25 Hz slice at 44.1 kHz.
static const int kAudioBlockFrames = 1764;
static const int kUnmuteHangoverFrames = 8;

static int32_t s_load_run = 0, s_release_run = 0;
static int32_t s_turbo_present_skip = 0, s_fmv_skip_present_skip = 0;
static uint32_t s_fmv_skip_last_mdec = 0;
static int32_t s_fmv_skip_hold = 0;
static bool s_audio_muted = false, s_sink_was_active = false;
static int32_t s_audio_hangover = 0;
static int s_last_read_active = -1, s_last_loading = -1, s_last_turbo = -1;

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
}

// ---- load acceleration, FMV skip, audio -------------------------------------------------

static bool resimulating(void) {
    return psx_netplay_is_resimulating() || psx_selfcheck_resim_active();
}

bool load_accel_step(bool loading) {
    if (!g_turbo_loads_enabled || psx_netplay_active() || psx_selfcheck_resim_active()) {
        s_load_run = s_release_run = 0;
        return false;
    }
    if (loading) {
        const int32_t previous = s_load_run;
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

void frame_audio_step(bool fmv_skipping, bool turbo) {
    audio_trace_note_frame((uint32_t)s_frame_count);
    if (fmv_skipping) {
        if (!s_audio_muted) {
            // One last block, faded from the current gain to silence, so the
            // cut does not click. It goes to the output with the pump.
            const float gain = (1.0f - (float)sdl_audio_fadein_left / kAudioBlockFrames) * host_volume_get() / 100.0f;
            sdl_audio_fadein_left = 0;
            audio_trace_event(5, kAudioBlockFrames, 0);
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

bool load_accel_present(bool turbo, bool* paced) {
    if (!turbo)
        return true;
    g_turbo_loads_frames++;
    if (g_turbo_load_wall_multiplier >= 2 && g_frame_period_ms > 0) {
        frame_pacer_wait(&s_frame_pacer, present_effective_period_ms() / g_turbo_load_wall_multiplier);
        latency_ring_mark(1);
        *paced = true;
    }
    s_turbo_present_skip = (s_turbo_present_skip + 1) % 30;
    return s_turbo_present_skip == 0;
}

// One entry in the load-transition ring whenever the read, loading or turbo
// state changes.
static void note_load_transition(bool loading, bool turbo) {
    const int read_active = cdrom_data_read_active() ? 1 : 0;
    if (read_active == s_last_read_active && (int)loading == s_last_loading && (int)turbo == s_last_turbo)
        return;
    s_last_read_active = read_active;
    s_last_loading = loading;
    s_last_turbo = turbo;
    present_ring_note_load_transition(read_active, loading, turbo, s_load_run > 65535 ? 65535 : s_load_run);
}

// ---- events ---------------------------------------------------------------------------------

static void pump_events(void) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        if (event.type == SDL_EVENT_QUIT) {
            psx_crash_trace_set_exit_origin("sdl_window_close");
            shutdown_runtime();
            exit(0);
        }
    }
}

// ---- the body and the tail --------------------------------------------------------------------

FrameResult sdl_vblank_present_body(void) {
    psx_scheduler_top_level_resume_clear();
    s_frame_count++;

    overlay_autocapture_tick();
    if (const CodeProvider* provider = code_provider_active(); provider && provider->poll_main)
        provider->poll_main();

    if (!g_headless)
        pump_events();

    // Input.
    const bool netplay = psx_netplay_active() != 0;
    bool debug_input = false;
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

    latency_ring_frame_begin();
    if (!resimulating())
        cdrom_savestate_boost_vblank();

    const bool loading = fntrace_is_game_started() && (cdrom_load_in_progress() || cdrom_savestate_cd_wait_active());
    const bool accelerate = load_accel_step(loading);
    const bool turbo = psx_bios_hle_boot_turbo_active() || accelerate;
    note_load_transition(loading, turbo);

    bool fmv_skipping = false;
    if (g_auto_skip_fmv && !netplay && !resimulating())
        fmv_skipping = fmv_skip_step(mdec_get_decode_count(), cdrom_xa_stream_active() != 0);

    if (!resimulating())
        frame_audio_step(fmv_skipping, turbo);

    if (g_headless)
        return {netplay, true};

    refresh_host_display_cadence(0, 0);

    bool paced = false;
    if (!load_accel_present(turbo, &paced))
        return {netplay, true};
    if (fmv_skipping) {
        s_fmv_skip_present_skip = (s_fmv_skip_present_skip + 1) % 30;
        if (s_fmv_skip_present_skip != 0)
            return {netplay, true};
    }

    if (!netplay && !psx_selfcheck_resim_active()) {
        present_track_video_standard();
        if (!paced && present_should_wall_pace())
            frame_pacer_wait(&s_frame_pacer, present_effective_period_ms());
        latency_ring_mark(1);
        if (g_low_latency_input && !psx_selfcheck_input_locked()) {
            SDL_GameControllerUpdate();
            SDL_PumpEvents();
            sample_pad_into_sio();
            if (debug_input)
                debug_server_reapply_input_override();
            latency_ring_restamp_input();
        }
    }

    if (gpu_depth24_present_hold_tick())
        return {netplay, false};

    present_frame();
    return {netplay, false};
}

void sdl_vblank_present(void) {
    const FrameResult result = sdl_vblank_present_body();
    psx_selfcheck_flush_load();
    if (!result.netplay)
        return;
    // Netplay sessions do not exist in this build; the body never reports one.
}
