// Process entry: one straight start-up sequence on the main thread, which
// then becomes the emulation thread inside psx_scheduler_run. The host has no
// loop of its own; after the scheduler returns, the run is shut down.
//
// Every refused start returns 1 from here, after its message; the exit
// handlers (the crash trace's report, the memory cards, the game options)
// then run from the C library. No object with a destructor may be created
// between psx_scheduler_run and the escapes that leave guest code, which is
// why everything the run needs is built before it starts.
#include "config/game_config.h"
#include "config/game_options.h"
#include "core/bios.h"
#include "core/bus.h"
#include "core/clock.h"
#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/dirty_dispatch.h"
#include "core/fatal.h"
#include "core/fntrace.h"
#include "core/freeze_dump.h"
#include "core/interrupts.h"
#include "core/precise.h"
#include "core/scheduler.h"
#include "core/thread_start.h"
#include "core/timers.h"
#include "debug/audio_trace.h"
#include "debug/debug_hooks.h"
#include "debug/debug_server.h"
#include "debug/latency_ring.h"
#include "debug/text_buffer.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "host/bios_image.h"
#include "host/boot.h"
#include "host/boot_media.h"
#include "host/config_layers.h"
#include "host/disc_check.h"
#include "host/host_services.h"
#include "host/host_shell.h"
#include "host/host_state.h"
#include "host/launcher_handoff.h"
#include "host/present.h"
#include "host/present_window.h"
#include "host/runtime_paths.h"
#include "host/startup.h"
#include "input/host_input.h"
#include "input/memcard.h"
#include "input/sio.h"
#include "launcher/launcher.h"
#include "loader/overlay_loader.h"
#include "loader/overlay_worker.h"
#include "media/cdrom.h"
#include "media/disc_path.h"
#include "media/dma.h"
#include "media/host_audio.h"
#include "media/mdec.h"
#include "media/spu.h"
#include "mods/mod_runtime.h"
#include "platform/close_request.h"
#include "platform/display_watch.h"
#include "platform/sdl3.h"
#include "render/backends.h"
#include "render/gl/gl_renderer.h"
#include "snapshot/netplay.h"
#include "snapshot/snapshot_services.h"
#include "ui/launcher_ui.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Lives for the whole run: the scheduler, the debug server and the snapshot
// code keep its address.
CPUState s_cpu;

// Holds the overlay cache thread and any exception it raised. join checks joinable, so
// run_launcher's quit paths and main's later join can both call it, and so can a run whose thread
// never started.
struct OverlayWorker {
    std::thread thread;
    std::exception_ptr failure;
    void join() {
        if (thread.joinable())
            thread.join();
    }
};

// ---- Renderer backend and GPU ----------------------------------------------------------

void start_backend_and_gpu(bool netplay) {
    // The netplay flags are reset first, so each call starts from the offline state.
    s_netplay_gl_present = false;
    s_netplay_sim_native_scale = false;
    gl_renderer_set_cpu_auth_dual(0);
    // Offline, the chosen backend is used as is: 1 OpenGL, 2 Vulkan, anything else software.
    if (!netplay) {
        host_select_backend(g_video_renderer);
        printf("tarnis: renderer backend requested: %s\n", g_video_renderer == 1   ? "opengl"
                                                           : g_video_renderer == 2 ? "vulkan"
                                                                                   : "software");
    } else {
        s_netplay_sim_native_scale = true;
        // In netplay, Vulkan falls back to software and changes the global. OpenGL runs
        // dual-raster, with software authority at native scale and OpenGL for presentation and FBO
        // present turned off. Software stays software.
        if (g_video_renderer == 2) {
            printf("tarnis: netplay — Vulkan present not yet CPU-auth; using software window (was vulkan)\n");
            g_video_renderer = 0;
            gr_set_backend(0);
            printf("tarnis: renderer backend requested: software (netplay sim)\n");
        } else if (g_video_renderer == 1) {
            s_netplay_gl_present = true;
            g_gl_fbo_present = false;
            gl_renderer_set_cpu_auth_dual(1);
            host_select_backend(1);
            printf("tarnis: netplay — dual-raster (SW@1x CPU-auth + OpenGL present quality; no FBO readback)\n");
            printf("tarnis: renderer backend requested: opengl (netplay dual-raster)\n");
        } else {
            gr_set_backend(0);
            printf("tarnis: renderer backend requested: software (netplay sim)\n");
        }
    }
    gpu_init();
    // The scale is clamped to 1..4. Example: 0 gives 1 and 7 gives 4.
    const int scale = g_video_scale <= 0 ? 1 : g_video_scale >= 5 ? 4 : g_video_scale;
    // Only the dual-raster OpenGL present keeps supersampling in netplay. Every other netplay
    // backend is forced to 1x.
    if (netplay && s_netplay_gl_present && gl_renderer_cpu_auth_dual()) {
        gr_set_scale(scale);
        if (scale >= 2)
            printf("tarnis: netplay GL present supersampling %dx (SW authority stays 1x)\n", scale);
    } else if (netplay || s_netplay_sim_native_scale) {
        gr_set_scale(1);
        if (scale >= 2)
            printf("tarnis: netplay sim supersampling clamped to 1x (settings %dx kept for offline)\n", scale);
    } else {
        gr_set_scale(scale);
    }
    // Read back from the renderer, so the messages below and later state see the scale actually in
    // effect.
    g_video_scale = gr_scale();
    gr_set_texture_filter(g_video_texfilter);
    apply_correction_switches();
    if (g_video_geometry_correction || g_video_perspective_texturing)
        printf("tarnis: geometry correction %s, perspective texturing %s%s\n",
               g_video_geometry_correction ? "on" : "off", g_video_perspective_texturing ? "on" : "off",
               g_video_geometry_correction && g_video_scale < 2 ? " (needs [video] supersampling >= 2 to be visible)"
                                                                : "");
    gl_renderer_set_display_aspect(g_video_aspect_num, g_video_aspect_den);
    // A 4:3 ratio is detected by cross-multiplying. Example: 16:9 gives 16 * 3 = 48 against 9 * 4
    // = 36, which engages widescreen.
    if (g_video_aspect_num * 3 != g_video_aspect_den * 4) {
        g_ws_engaged = true;
        printf("tarnis: widescreen %d:%d (%s%s%s; engages at game entry)\n", g_video_aspect_num, g_video_aspect_den,
               g_ws_native_wide ? "native-wide, present 1:1" : "GTE X-squash + stretched present",
               g_ws_anchor_addr ? " + sprite tags" : "", g_ws_hud_sprt ? " + HUD squash" : "");
    }
    gpu_set_screen_kind(uint32_t(g_video_screen));
    if (g_video_scale >= 2 || g_video_texfilter)
        printf("tarnis: supersampling %dx (antialiasing %s, texture filter %s)\n", g_video_scale,
               g_video_aa ? "on" : "off", g_video_texfilter ? "bilinear" : "nearest");
    if (g_video_screen != 0)
        printf("tarnis: screen-colour model %s\n", g_video_screen == 1   ? "crt"
                                                   : g_video_screen == 2 ? "composite"
                                                                         : "trinitron");
}

// ---- Devices and the disc ---------------------------------------------------------------

void set_up_player_one(const ConfigState& cfg, bool netplay) {
    // Player one takes its pad kind and GUID from the device text. At most 39 GUID bytes are
    // copied into the cleared buffer.
    PlayerInput& p1 = g_players[0];
    const PadChoice pad = pad_choice_from_device(cfg.p1_device);
    p1.pad_mode = cfg.controller_mode;
    p1.kind = pad.kind;
    memset(p1.guid, 0, sizeof p1.guid);
    memcpy(p1.guid, pad.guid.data(), pad.guid.size() < 39 ? pad.guid.size() : 39);
    p1.deadzone = cfg.p1_deadzone;
    // In netplay the session pads are canonicalised, and the local setup of connection, analog
    // mode and configuration is skipped.
    if (netplay) {
        sio_netplay_canonicalize_session_pads(1);
        return;
    }
    // A pad on the multitap with multitap analog off counts as digital. The effective mode then
    // decides analog (mode 1) and whether the pad accepts configuration (any mode but 2).
    const bool multitap_digital = sio_pad_on_multitap(0) && !sio_get_multitap_analog();
    const int mode = effective_pad_mode(pad.kind, cfg.controller_mode, multitap_digital);
    // The pad is connected when a pad kind was chosen or any developer input is enabled.
    sio_set_pad_connected(0, pad.kind != 0 || dev_any_input_enabled());
    sio_set_pad_analog(0, mode == 1, 0x80, 0x80, 0x80, 0x80);
    sio_set_pad_config_capable(0, mode != 2);
}

// False after the "Disc Could Not Be Mounted" text.
bool mount_disc(const std::string& path) {
    // An empty path starts an empty drive and counts as success. Failure means a path was given
    // but no disc could be mounted.
    cdrom_init(path.empty() ? nullptr : path.c_str());
    host_set_mounted_disc_path(path);
    if (path.empty() || cdrom_has_disc())
        return true;
    std::string text = "The disc image was found and verified, but the CD-ROM drive could not mount it, so the game "
                       "would boot with an empty drive.\n\nSelected:\n" +
                       path;
    // The message adds the resolved mount path when it differs, then the resolver's own message.
    // The recorded mounted path is cleared before returning false.
    const TarnisV4::DiscPathResolution resolved = TarnisV4::resolve_disc_path(path);
    if (!resolved.mount_path.empty() && resolved.mount_path != path)
        text += "\nMounted as:\n" + resolved.mount_path;
    if (!resolved.message.empty())
        text += "\n\n" + resolved.message;
    text += "\n\nIf this is a .cue, check that every FILE line it names exists next to it; selecting the .bin "
            "directly also works.";
    fprintf(stderr, "%s: %s\n", "Disc Could Not Be Mounted", text.c_str());
    host_set_mounted_disc_path("");
    return false;
}

// Identification checks against the serial and CRC taken from the game config. The licence region
// reaches the drive only when disc_region_licence recognises it.
void identify_mounted_disc(const std::string& path) {
    if (path.empty())
        return;
    const TarnisV4::DiscIdentity id =
        TarnisV4::identify_disc(path, g_lnch_expected_serial, g_lnch_expected_crc, g_lnch_has_crc, false, nullptr);
    uint32_t region = 0;
    if (disc_region_licence(id.region, &region))
        cdrom_set_disc_scex(&region);
    if (!id.region.empty())
        printf("tarnis: disc region %s (serial %s)\n", id.region.c_str(), id.serial.c_str());
}

// Warm routes, region, text-image guard, disc patches, speed, cards, exit
// handlers and game-start detection; false when the disc cannot be mounted.
bool bring_up_devices(const ConfigState& cfg, const TarnisV4::GameConfig* game, const std::string& mount,
                      bool netplay) {
    // sio_init runs before set_up_player_one, which sets SIO pad state. The SPU shadow switch is
    // set before spu_init.
    dma_init();
    mdec_init();
    timers_init();
    interrupts_init();
    sio_init();
    psx_event_step_conservative_env_init();
    set_up_player_one(cfg, netplay);

    spu_shadow_set_enabled(g_audio_spu_hq ? 1 : 0);
    if (g_audio_spu_hq)
        printf("tarnis: SPU float-shadow enabled (verified-enhancement)\n");
    spu_init();

    // The disc is mounted before the warm routes, identification and the text guard, which read
    // the mounted path.
    if (!mount_disc(mount))
        return false;
    if (game) {
        for (const auto& route : game->runtime.warm_cd_routes) {
            cdrom_register_warm_route(route.arm_lba, route.lbas.data(), int(route.lbas.size()),
                                      route.instant_max_per_frame);
            printf("tarnis: warm CD route armed at LBA %d (%zu entries, %d sectors/frame)\n", route.arm_lba,
                   route.lbas.size(), route.instant_max_per_frame);
        }
    }
    identify_mounted_disc(host_mounted_disc_path());
    if (game) {
        TextGuardInput guard;
        guard.exe_path = cfg.exe_path;
        guard.load_address = cfg.load_address;
        guard.disc_path = host_mounted_disc_path();
        arm_text_image_guard(guard, stdout);
    }
    mod_runtime_enable_disc_patches();

    // The divisor comes from the game's disc_speed text and the mod divisor. A mod instant rate
    // wins over the config one, and 0 leaves the drive's own rate.
    const std::string speed = game && game->runtime.has_disc_speed ? game->runtime.disc_speed : "";
    const int divisor = disc_speed_divisor(speed, g_mod_disc_speed_divisor);
    cdrom_set_game_speed(divisor);
    const int config_rate = game && game->runtime.has_instant_max_per_frame ? game->runtime.instant_max_per_frame : 0;
    const int rate = g_mod_disc_instant_rate > 0 ? g_mod_disc_instant_rate : config_rate;
    if (rate > 0)
        cdrom_set_instant_rate(rate);
    if (divisor != 1)
        printf("tarnis: disc speed divisor=%d (applied post-BIOS, instant budget %d/frame)\n", divisor,
               cdrom_get_instant_rate());

    // Empty card paths and an empty memcard_dir are passed as null.
    MemcardConfig cards{};
    cards.slot[0].path = cfg.memcard_card1.empty() ? nullptr : cfg.memcard_card1.c_str();
    cards.slot[0].enabled = cfg.memcard_enable1;
    cards.slot[1].path = cfg.memcard_card2.empty() ? nullptr : cfg.memcard_card2.c_str();
    cards.slot[1].enabled = cfg.memcard_enable2;
    memcard_init_slots(cfg.memcard_dir.empty() ? nullptr : cfg.memcard_dir.c_str(), &cards);
    // Registered here, so any later return 1 from main still saves the cards and game options.
    // atexit runs in reverse order, so the game options are saved before the cards are flushed.
    atexit(memcard_flush_all);
    atexit(game_options_save_now);
    freeze_heartbeat_start("psx-runtime");
    if (cfg.entry_pc != 0)
        fntrace_set_game_range(cfg.entry_pc);
    return true;
}

// Window-side start: hints, SDL video and gamepads, input files and audio.
bool bring_up_host_io(const ConfigState& cfg, const char* argv0) {
    // Headless runs skip SDL and open audio output with false.
    if (g_headless) {
        audio_trace_init();
        psx_audio_output_open(false);
        printf("tarnis: headless frontend enabled\n");
        return true;
    }
    SDL_SetHint("SDL_RENDER_SCALE_QUALITY", g_video_aa ? "1" : "0");
    SDL_SetHint("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1");
    SDL_SetHint("SDL_JOYSTICK_HIDAPI", "1");
    SDL_SetHint("SDL_JOYSTICK_RAWINPUT", "0");
    SDL_SetHintWithPriority("SDL_JOYSTICK_ENHANCED_REPORTS", "1", SDL_HINT_OVERRIDE);
    SDL_SetHint("SDL_JOYSTICK_HIDAPI_XBOX", "1");
    const uint32_t wanted = SDL_INIT_VIDEO | SDL_INIT_GAMEPAD;
    // The display watch starts here only when video is not already up. When the launcher ran, it
    // started the watch together with SDL video.
    if (!SDL_WasInit(SDL_INIT_VIDEO))
        display_watch_start();
    // Only the missing subsystems are initialised.
    if (SDL_WasInit(wanted) != wanted && !SDL_InitSubSystem(wanted)) {
        fprintf(stderr, "SDL_Init failed: %s\n", SDL_GetError());
        return false;
    }
    close_request_watch();
    load_input_config(argv0);
    // The player's deadzone wins, then the general one, then 3277, which launcher_deadzone_percent
    // shows as 10 percent. The value is capped at 32767.
    int deadzone = cfg.p1_deadzone;
    if (deadzone < 0)
        deadzone = cfg.general_deadzone >= 0 ? cfg.general_deadzone : 3277;
    if (deadzone > 32767)
        deadzone = 32767;
    g_players[0].deadzone = deadzone;
    controller_deadzone = deadzone;
    refresh_player_devices();
    audio_trace_init();
    psx_audio_output_open(true);
    return true;
}

// ---- Guest start ---------------------------------------------------------------------------

void load_hotkey_map(const char* argv0) {
    // config.ini beside the executable wins over one in the working directory. With neither, the
    // key map loader gets null.
    std::error_code ec;
    const fs::path beside = fs::path(exe_dir_from_argv(argv0)) / "config.ini";
    if (fs::is_regular_file(beside, ec))
        host_keymap_load(beside.c_str());
    else if (fs::is_regular_file("config.ini", ec))
        host_keymap_load("config.ini");
    else
        host_keymap_load(nullptr);
}

void configure_savestates(const ConfigState& cfg) {
    // Without an entry PC there is no save-state or rewind configuration at all.
    if (cfg.entry_pc == 0)
        return;
    BiosBackend* shipped = psx_bios_bundled();
    // The token is "openbios" for the bundled image and "scph1001" otherwise. The wordsum is 0
    // when there is no bundled backend or header.
    const char* token = psx_bios_image.bundled ? "openbios" : "scph1001";
    const uint32_t wordsum = shipped && shipped->header ? shipped->header->image_wordsum : 0;
    const std::string state_dir = cfg.memcard_dir.empty() ? exe_dir_from_argv(g_lnch_argv0.c_str()) : cfg.memcard_dir;
    // States are scoped to a disc only for games with two or more discs.
    savestate_set_disc_scope(cfg.discs.size() >= 2 ? cfg.disc_number : 0);
    savestate_configure(state_dir.c_str(), memory_get_bios_checksum(), cfg.entry_pc, token, wordsum);
    psx_rewind_set_enabled(g_rewind_enabled);
    psx_rewind_set_depth(g_rewind_depth);
    psx_rewind_set_interval(g_rewind_interval);
    psx_rewind_configure(memory_get_bios_checksum(), cfg.entry_pc);
    int slot = 0;
    // A PSX_LOAD_SLOT load is staged only offline; during netplay it is reported and ignored.
    if (parse_load_slot(getenv("PSX_LOAD_SLOT"), &slot)) {
        if (psx_netplay_active())
            printf("tarnis: PSX_LOAD_SLOT=%d ignored (use the save-state menu after netplay starts)\n", slot);
        else if (savestate_request_load(slot))
            printf("tarnis: PSX_LOAD_SLOT=%d staged\n", slot);
    }
}

// The debug server listens only when asked: --debug-port wins over the
// game's [runtime] debug_port. Request paths resolve in "debug" under the
// working directory, beside the run's other diagnostics.
void start_debug_server(const StartupContext& ctx, const TarnisV4::GameConfig* game) {
    // -1 means the game config asks for no port.
    const int config_port = game && game->runtime.has_debug_port ? int(game->runtime.debug_port) : -1;
    if ((ctx.debug_port >= 0 || config_port >= 0) && !debug_server_start_if_asked(ctx.debug_port, config_port, "debug"))
        fprintf(stderr, "tarnis: debug server not started; running without it\n");
}

void prepare_guest_start(const ConfigState& cfg, const char* argv0) {
    // The CPU is reset first, and BIOS HLE is configured before s_cpu is bound to the debug
    // server, netplay and the self-check.
    psx_cpu_reset(&s_cpu);
    BiosBootFlags flags;
    flags.bios_hle = cfg.bios_hle;
    flags.keep_intro = cfg.bios_hle_keep_intro;
    flags.fast_boot = cfg.fast_boot;
    configure_bios_hle(flags, cfg.entry_pc, stdout);
    load_hotkey_map(argv0);
    configure_savestates(cfg);
    psx_netplay_bind_guest_saves();
    debug_server_set_cpu(&s_cpu);
    psx_netplay_bind_cpu(&s_cpu);
    psx_selfcheck_init(&s_cpu, memory_get_bios_checksum(), cfg.entry_pc);
    printf("tarnis runtime: executing from PC=0x%08X\n", s_cpu.pc);
    printf("tarnis: thread scheduler = %s (PSX_HLE_SCHEDULER)\n",
           psx_hle_scheduler_enabled() ? "HLE (deterministic TCB)" : "LLE (host fibers)");
    fflush(stdout);
    arm_guest_traces(stdout);
}

// Resets of the per-run state, then the backend for the image and its mapping.
bool activate_bios(const std::string& path) {
    // The per-run counters are reset before validation, so they are zero even when activation
    // fails.
    printf("tarnis runtime: loading BIOS from %s%s\n", path.c_str(), "");
    psx_cycles_reset_for_boot();
    starvation_ring_reset();
    gpu_vblank_clear_deferred_present();
    psx_netplay_cold_reset();
    s_frame_count = 0;
    g_debug_current_func_addr = 0;
    g_debug_last_store_pc = 0;
    g_call_unit_depth = 0;
    g_psx_dispatch_depth = 0;
    if (!validate_bios_for_launch(path)) {
        fprintf(stderr, "tarnis: BIOS activate failed for %s%s\n", path.c_str(), "");
        return false;
    }
    memory_init(path.c_str());
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // Both streams are line-buffered, so lines from stdout and stderr do not interleave mid-line.
    // The buffers are static because stdio still uses them after main returns.
    static char stdout_buffer[1024], stderr_buffer[1024];
    setvbuf(stdout, stdout_buffer, _IOLBF, sizeof stdout_buffer);
    setvbuf(stderr, stderr_buffer, _IOLBF, sizeof stderr_buffer);
    fputs("tarnis: main() entered\n", stderr);
    fflush(stderr);
    launcher_boot_timing_mark("host:main_enter");

    psx_game_codegen_forward_if_built(argc, argv);
    psx_crash_trace_install_handlers();
    psx_crash_trace_set_display_check(display_watch_server_gone);
    launcher_boot_timing_mark("host:crash_handlers");

    StartupContext ctx;
    parse_command_line(ctx, argc, argv);
    const char* argv0 = ctx.argv0.c_str();
    g_lnch_argv0 = ctx.argv0;

    ConfigState cfg;
    std::optional<TarnisV4::GameConfig> game;
    // A game config that fails to load ends the run with 1. One that loads supplies the serial and
    // CRC later used to identify the disc.
    if (ctx.game_config_path) {
        try {
            game = TarnisV4::load_game_config(*ctx.game_config_path);
        } catch (const std::exception& e) {
            // The TOML library and the reader quote the file's own bytes.
            fprintf(stderr, "tarnis: failed to load --game %s: %s\n", ctx.game_config_path->c_str(),
                    text_shown_lines(e.what()).c_str());
            return 1;
        }
        apply_game_config(*game, ctx, cfg);
        g_lnch_expected_serial = cfg.game_id;
        g_lnch_has_crc = game->game.has_disc_crc;
        g_lnch_expected_crc = game->game.disc_crc;
    }
    launcher_boot_timing_mark("host:game_config_done");

    // Later layers override earlier ones: user settings, mod clamps, environment, state folder,
    // then game options.
    apply_user_settings(ctx, cfg);
    apply_mod_owned_clamps();
    apply_environment_overrides();
    std::error_code dir_error;
    if (!apply_writable_state_dir(ctx, cfg, dir_error)) {
        fprintf(stderr, "tarnis: cannot create --memcard-dir %s: %s\n", ctx.memcard_dir->c_str(),
                dir_error.message().c_str());
        return 1;
    }
    apply_game_options(ctx, cfg);

    std::string mod_error;
    const fs::path mods_dir = fs::path(exe_dir_from_argv(argv0)) / "mods";
    if (!TarnisV4::mod_runtime_initialize(mods_dir, cfg.game_id, cfg.entry_pc, cfg.exe_path, &mod_error))
        fprintf(stderr, "tarnis: mods unavailable: %s\n", mod_error.c_str());

    launcher_boot_timing_mark("host:pre_overlay_worker");
    // The worker starts before the launcher, so the overlay cache builds while the window is open.
    // It captures worker by reference; every way out of main after this point joins it first.
    OverlayWorker worker;
    if (game && game->runtime.overlay_cache) {
        const OverlayWorkerInputs inputs = overlay_worker_inputs(*game, ctx.argv0);
        // A thread that cannot be created throws std::system_error out of main.
        worker.thread = psx_thread_start([inputs, &worker] {
            try {
                overlay_worker_run(inputs);
            } catch (...) {
                // The exception is kept and reported on the main thread after the join.
                worker.failure = std::current_exception();
            }
        });
    }

    const LauncherOutcome outcome = run_launcher(ctx, cfg, [&worker] { worker.join(); });
    if (outcome == LauncherOutcome::Quit)
        return 0;
    if (outcome == LauncherOutcome::Relaunch)
        return 1;

    worker.join();
    if (worker.failure) {
        try {
            std::rethrow_exception(worker.failure);
        } catch (const std::exception& e) {
            fprintf(stderr, "tarnis: overlay cache init failed: %s\n", e.what());
        } catch (...) {
            fprintf(stderr, "tarnis: overlay cache init failed: %s\n", "unknown error");
        }
        return 1;
    }

    // Netplay clears the mods; an offline run commits the selected mods for the chosen disc.
    if (ctx.netplay.enabled) {
        if (!TarnisV4::mod_runtime_clear_for_netplay(&mod_error)) {
            fprintf(stderr, "tarnis: cannot clear mods for netplay: %s\n", mod_error.c_str());
            return 1;
        }
    } else if (!TarnisV4::mod_runtime_commit(ctx.disc_path.value_or(""), &mod_error)) {
        fprintf(stderr, "tarnis: cannot launch with selected mods: %s\n", mod_error.c_str());
        return 1;
    }
    if (!apply_after_launcher(ctx, cfg, dir_error)) {
        fprintf(stderr, "tarnis: cannot create --memcard-dir %s: %s\n", ctx.memcard_dir->c_str(),
                dir_error.message().c_str());
        return 1;
    }

    std::string bios;
    if (!choose_bios(ctx, &bios))
        return 1;
    std::string disc;
    if (!choose_disc(ctx, cfg, game.has_value(), &disc))
        return 1;
    // An empty disc gives an empty mount path, which mount_disc accepts as an empty drive.
    const std::string mount = disc.empty() ? "" : disc_to_mount(disc);

    const bool netplay = ctx.netplay.enabled != 0;
    // Order: BIOS and per-run resets, backend and GPU, devices and disc, host input and audio,
    // then the window.
    if (!activate_bios(bios))
        return 1;
    start_backend_and_gpu(netplay);
    if (!bring_up_devices(cfg, game ? &*game : nullptr, mount, netplay))
        return 1;
    if (!bring_up_host_io(cfg, argv0))
        return 1;
    if (!g_headless && !host_window_bring_up(cfg.window_title.c_str(), argv0))
        return 1;
    latency_ring_set_backend(g_vk_active ? "vulkan" : g_gl_active ? "opengl" : "software");
    latency_ring_set_present_mode(present_effective_swap_interval());
    log_present_cadence();
    // Frames reach the screen through this vblank callback.
    gpu_set_vblank_callback(sdl_vblank_present);

    if (netplay && !netplay_session_start(ctx.netplay, disc))
        return 1;

    prepare_guest_start(cfg, argv0);
    // Ends with status 0 when netplay does not admit the first tick.
    if (!netplay_first_tick_admission())
        return 0;
    start_debug_server(ctx, game ? &*game : nullptr);
    // The main thread becomes the emulation thread here. end_main_run's result is the process
    // status.
    psx_scheduler_run(&s_cpu);
    return end_main_run(&s_cpu);
}
