// The host's side of the mods: the checked psx_mod_set_ setters their plugins
// call, the per-frame hook list, the widescreen projection refresh that turns
// the display aspect into GTE and GPU settings, and the reactions to
// savestate results and restores.
//
// Setters run on the main thread while main activates the plugins, or from
// mod code on the emulation thread (the same thread later); nothing locks.
// A refused value only logs: every variable keeps what it held.
#include "host/mod_setters.h"

#include "gpu/gpu.h"
#include "gpu/gte/gte_precision.h"
#include "gpu/widescreen/widescreen.h"
#include "gpu/widescreen/ws_state.h"
#include "host/config_layers.h"
#include "host/frame.h"
#include "host/host_services.h"
#include "host/host_shell.h"
#include "host/host_state.h"
#include "host/pacing.h"
#include "host/present_ring.h"
#include "host/present_window.h"
#include "host/runtime_diag.h"
#include "host/smooth.h"
#include "media/cdrom.h"
#include "media/mdec.h"
#include "mods/mod_runtime.h"
#include "platform/sdl3.h"
#include "render/gl/gl_renderer.h"
#include "render/vk/vk_renderer.h"
#include "snapshot/netplay.h"
#include "snapshot/savestate.h"
#include "snapshot/snapshot_services.h"

#include <stdio.h>

// The projection last applied by refresh_widescreen_projection. Mode -1 equals none of the modes
// it computes (0, 1 or 2), so its first call always configures the GTE and the GPU.
int32_t g_ws_projection_mode = -1, g_ws_projection_num = 0, g_ws_projection_den = 0;
// Set only when a savestate load succeeds, as SDL tick stamps: now + 90 ms for the minimum and now
// + 700 ms for the maximum.
uint32_t g_savestate_input_guard_min_until = 0;
uint32_t g_savestate_input_guard_max_until = 0;

// A function-local static is built on first use, whatever order other files' initialisers run in.
// Every call returns the same registry.
ModFrameHooks& mod_frame_hooks() {
    static ModFrameHooks registry;
    return registry;
}

// ---- aspect and presentation ------------------------------------------------------------

// 1..99 each and between 4:3 and 32:9 inclusive.
static bool aspect_in_range(uint32_t num, uint32_t den) {
    // Cross-multiplied so no division is needed. num*3 >= den*4 means num:den >= 4:3, and den*32
    // >= num*9 means num:den <= 32:9. For 16:9, 48 >= 36 and 288 >= 144, so it is accepted. For
    // 5:4, 15 < 16, so it is refused. With both terms at most 99, every product fits easily in 32
    // bits.
    return num >= 1 && num <= 99 && den >= 1 && den <= 99 && num * 3 >= den * 4 && den * 32 >= num * 9;
}

// Turns adaptive widening off. refresh_widescreen_projection compares its cached ratio with
// g_video_aspect_num and g_video_aspect_den, so its next call picks up the new aspect.
int psx_mod_set_fixed_display_aspect(uint32_t num, uint32_t den) {
    if (!aspect_in_range(num, den)) {
        fprintf(stderr, "tarnis: mod rejected invalid display aspect %u:%u\n", num, den);
        return 0;
    }
    g_video_aspect_num = int32_t(num);
    g_video_aspect_den = int32_t(den);
    g_ws_adaptive_view = false;
    printf("tarnis: mod selected fixed display aspect %u:%u\n", num, den);
    return 1;
}

// Leaves g_video_aspect_num and g_video_aspect_den as they are: the current aspect is the starting
// point, and max_num:max_den only caps how far it may widen.
int psx_mod_set_adaptive_display_aspect(uint32_t max_num, uint32_t max_den) {
    if (!aspect_in_range(max_num, max_den)) {
        fprintf(stderr, "tarnis: mod rejected invalid adaptive display aspect %u:%u\n", max_num, max_den);
        return 0;
    }
    g_ws_adaptive_view = true;
    g_ws_adaptive_max_num = max_num;
    g_ws_adaptive_max_den = max_den;
    printf("tarnis: mod selected adaptive display aspect (initial %d:%d, range 4:3 through %u:%u)\n",
           g_video_aspect_num, g_video_aspect_den, max_num, max_den);
    return 1;
}

int psx_mod_set_native_vblank_rate(uint32_t fps) {
    if (fps != 0 && (fps < 60 || fps > 1000)) {
        fprintf(stderr, "tarnis: mod rejected invalid native VBlank rate %u FPS\n", fps);
        return 0;
    }
    g_mod_native_vblank_rate = true;
    // The chained assignment gives the guest and the host the same period. For 120 FPS it is
    // 1000/120 = 8.3333 ms. For 0 it is 0.0, which the log line below reports as uncapped pacing.
    g_guest_frame_period_ms = g_frame_period_ms = fps ? 1000.0 / fps : 0.0;
    // Above 60 presents the panel cannot follow, and uncapped has no rate.
    if (fps == 0 || fps > 60)
        g_video_vsync = 0;
    // g_mod_native_vblank_rate was set above even for 0, so uncapped still counts as a mod-chosen
    // native rate.
    if (fps == 0)
        printf("tarnis: mod selected uncapped native guest VBlank pacing\n");
    else
        printf("tarnis: mod selected native guest VBlank pacing at %u FPS (%.4f ms/frame)\n", fps,
               g_guest_frame_period_ms);
    return 1;
}

int psx_mod_set_frame_interpolation(uint32_t presents_per_second) {
    const uint32_t fps = presents_per_second;
    if (fps != 0 && (fps < 60 || fps > 1000)) {
        fprintf(stderr, "tarnis: mod rejected invalid interpolated frame rate %u FPS\n", fps);
        return 0;
    }
    // Renderer 1 is the OpenGL presenter, as the bezel setter notes. Interpolation forces it and
    // turns vsync off. An fps of 0 is stored as is and means the display's refresh, as the first
    // log line says.
    g_video_renderer = 1;
    g_video_vsync = 0;
    g_frame_interpolation = 1;
    g_frame_interpolation_fps = int32_t(fps);
    if (fps == 0)
        printf("tarnis: mod selected display-refresh presentation-only temporal blending; guest timing remains "
               "stock (no motion vectors)\n");
    else
        printf("tarnis: mod selected presentation-only temporal blending at %u presents/s; guest timing remains "
               "stock (no motion vectors)\n",
               fps);
    return 1;
}

int psx_mod_set_frame_interpolation_blend(uint32_t blend) {
    if (blend > 1) {
        fprintf(stderr, "tarnis: mod rejected invalid frame-interpolation blend %u\n", blend);
        return 0;
    }
    // Only 0 or 1 get here; the range check above refused everything else.
    g_frame_interpolation_blend = int32_t(blend);
    printf("tarnis: frame-interpolation blend = %s\n", blend ? "motion-adaptive clarity" : "linear crossfade");
    return 1;
}

int psx_mod_set_auto_skip_fmv(uint32_t on) {
    if (on > 1) {
        fprintf(stderr, "tarnis: mod rejected invalid auto-skip-FMV value %d\n", int(on));
        return 0;
    }
    g_auto_skip_fmv = int32_t(on);
    printf("tarnis: mod %s automatic FMV skipping\n", on ? "enabled" : "disabled");
    return 1;
}

int psx_mod_set_bezel_artwork(const char* path) {
    if (!path || !path[0]) {
        fprintf(stderr, "tarnis: mod rejected empty bezel artwork path\n");
        return 0;
    }
    g_bezel_path = path;
    g_video_renderer = 1; // only the OpenGL presenter draws a bezel
    printf("tarnis: mod selected bezel artwork %s\n", path);
    return 1;
}

// ---- loading, disc and controller ---------------------------------------------------------

int psx_mod_set_load_acceleration(uint32_t multiplier, uint32_t release_frames) {
    // A multiplier of 0 passes this check; only values above the limits are refused.
    if (multiplier > 1024 || release_frames > 60) {
        fprintf(stderr, "tarnis: mod rejected load acceleration (multiplier %u, release frames %u)\n", multiplier,
                release_frames);
        return 0;
    }
    g_mod_load_wall_multiplier = int32_t(multiplier);
    g_mod_load_release_frames = int32_t(release_frames);
    return 1;
}

int psx_mod_set_disc_speed(uint32_t divisor, uint32_t instant_budget) {
    // The two forms accepted. Paced: divisor 1..1024, with the budget ignored. Instant: divisor 0
    // and a budget of 1..256. Divisor 0 with budget 0 fits neither form and is refused.
    const bool paced = divisor >= 1 && divisor <= 1024;
    const bool instant = divisor == 0 && instant_budget >= 1 && instant_budget <= 256;
    if (!paced && !instant) {
        fprintf(stderr, "tarnis: mod rejected disc speed (divisor %u, instant budget %u)\n", divisor, instant_budget);
        return 0;
    }
    g_mod_disc_speed_divisor = int32_t(divisor);
    // -1 marks "no instant budget" in paced mode. For example, (4, 99) stores divisor 4 and rate
    // -1, while (0, 32) stores divisor 0 and rate 32.
    g_mod_disc_instant_rate = paced ? -1 : int32_t(instant_budget);
    return 1;
}

int psx_mod_set_controller_mode_override(int32_t player, uint32_t mode) {
    if (player != 0 || (mode != 1 && mode != 2)) {
        fprintf(stderr, "tarnis: mod rejected controller-mode override (player %u, mode %u)\n", uint32_t(player), mode);
        return 0;
    }
    g_mod_controller_mode_override = int32_t(mode);
    return 1;
}

void mod_register_frame_hook(void (*hook)(void)) {
    // Plain append: there is no de-duplication and no removal.
    if (hook)
        mod_frame_hooks().hooks.push_back(hook);
}

// ---- widescreen projection ---------------------------------------------------------------

void refresh_widescreen_projection(void) {
    // While widescreen is engaged, the function returns without touching the cached mode or ratio,
    // so the next refresh after that compares against the values it held before.
    if (g_ws_engaged)
        return;
    const int32_t num = g_video_aspect_num, den = g_video_aspect_den;
    // Split view needs all three: the local-viewport mode 1, an active netplay session, and a last
    // GPU frame laid out as a vertical split.
    const bool split_view =
        g_netplay_local_viewport == 1 && psx_netplay_active() && gpu_last_frame_vertical_split_screen();
    // With any local-viewport setting, wide depends on split view alone and g_ws_native_wide is
    // ignored.
    const bool wide = g_netplay_local_viewport ? split_view : g_ws_native_wide != 0;
    // 4:3 needs nothing; native-wide renders the extra width itself; anything
    // else squashes X in the GTE.
    const int32_t mode = num * 3 == den * 4 ? 0 : wide ? 2 : 1;
    // Unchanged mode and ratio: nothing is reconfigured, so calling this every frame costs two
    // comparisons.
    if (mode == g_ws_projection_mode && num == g_ws_projection_num && den == g_ws_projection_den)
        return;
    g_ws_projection_mode = mode;
    g_ws_projection_num = num;
    g_ws_projection_den = den;
    // Only mode 1 hands the GTE the real aspect so it squashes X. Modes 0 and 2 keep the GTE at
    // 4:3, and for mode 2 the extra width comes from the GPU setup alone.
    if (mode == 1)
        gte_set_display_aspect(num, den);
    else
        gte_set_display_aspect(4, 3);
    // The GPU always receives the full ratio and the mode, whichever aspect the GTE was given.
    gpu_ws_configure(num, den, g_ws_anchor_addr, g_ws_hud_sprt ? 1 : 0, mode);
}

// ---- savestate results and restores -------------------------------------------------------

void psx_frontend_on_savestate_notify(int is_load, int slot, int ok) {
    char text[192];
    if (ok && !is_load) {
        // Only a successful save changes what the slots hold, so only that case tells the
        // save-state menu.
        psx_savestate_menu_note_slots_changed();
        snprintf(text, sizeof text, "Saved slot %d", slot + 1);
    } else if (ok) {
        // Keys still held from the load request must not reach the game.
        const uint32_t now = uint32_t(SDL_GetTicks());
        // Both windows start from the same tick stamp, so the maximum always lies 610 ms after the
        // minimum.
        g_savestate_input_guard_min_until = now + 90;
        g_savestate_input_guard_max_until = now + 700;
        snprintf(text, sizeof text, "Loaded slot %d", slot + 1);
    } else {
        // Slots are shown one-based, so slot index 0 reads "slot 1". snprintf truncates a long
        // status detail to fit the 192-byte buffer.
        snprintf(text, sizeof text, "%s failed slot %d: %s", is_load ? "Load" : "Save", slot + 1,
                 savestate_last_status_detail());
    }
    host_osd_push(text, 2000);
}

static void force_next_present(void) {
    s_force_present_after_load = true;
}

// Both renderers are restaged without checking which one is active.
static void restage_renderers(void) {
    gl_renderer_restage_vram_after_savestate();
    vk_renderer_restage_vram_after_savestate();
    gl_renderer_invalidate_present();
}

// The mod runtime runs first, so the mods' executable writes are back in place before
// presentation, pacing and audio state are reset around the restored machine.
void psx_frontend_on_savestate_loaded(void) {
    mod_runtime_on_savestate_loaded();
    force_next_present();
    smooth_60_reset();
    // A zeroed pacer keeps the next frame from being timed against the moment before the load.
    s_frame_pacer = FramePacer{0};
    g_audio_cycle_resync = 1;
    gpu_depth24_on_savestate_loaded();
    depth24_on_savestate_loaded(gpu_display_is_depth24() != 0);
    restage_renderers();
    post_load_probe_arm();
}

// A lighter path than a full load. It skips the mod runtime, smoothing and pacer resets and the
// post-load probe, and forces a present only for 24-bit output, recent MDEC work, or a pending FMV
// or active XA stream. A plain 15-bit scene with no streams just clears the cutover blank.
void psx_frontend_on_rb_snap_loaded(void) {
    const bool is24 = gpu_display_is_depth24() != 0;
    const bool mdec = mdec_recently_active(8) != 0;
    g_audio_cycle_resync = 1;
    gpu_depth24_on_savestate_loaded();
    if (is24 || mdec || cdrom_fmv_stream_pending() || cdrom_xa_stream_active()) {
        depth24_on_savestate_loaded(is24 || mdec);
        force_next_present();
    } else {
        depth24_clear_cutover_blank();
    }
    restage_renderers();
    psx_netplay_on_rb_snap_loaded();
}
