#include "tools/guest_run/guest_runner.h"

#include "config/game_config.h"
#include "config/ps1_exe.h"
#include "core/bus.h"
#include "core/clock.h"
#include "core/cycles.h"
#include "core/dirty_dispatch.h"
#include "core/dirty_ram.h"
#include "core/fntrace.h"
#include "core/interpreter.h"
#include "core/scheduler.h"
#include "core/thread_start.h"
#include "debug/audio_trace.h"
#include "debug/debug_server.h"
#include "debug/input_override.h"
#include "debug/text_buffer.h"
#include "gpu/gpu.h"
#include "gpu/gte/gte.h"
#include "gpu/gte/gte_precision.h"
#include "gpu/renderer.h"
#include "gpu/widescreen/widescreen.h"
#include "host/present.h"
#include "input/memcard.h"
#include "input/sio.h"
#include "loader/code_provider.h"
#include "loader/overlay_autocapture.h"
#include "loader/overlay_capture.h"
#include "loader/overlay_loader.h"
#include "loader/overlay_worker.h"
#include "media/cdrom.h"
#include "media/cue_sheet.h"
#include "media/dma.h"
#include "media/mdec.h"
#include "media/spu.h"
#include "snapshot/digest.h"
#include "snapshot/savestate.h"
#include "snapshot/snapshot_services.h"
#include "tests/core/support/interp_backend.h"

#include <stdlib.h>
#include <string.h>

#include <exception>
#include <thread>

namespace guest_run {

namespace {

// About one NTSC frame of guest cycles. Only the fallback stop uses it: the
// run normally ends on raised vblanks.
constexpr uint64_t kCyclesPerFrame = 564480;
constexpr uint32_t kDefaultStack = 0x801FFFF0u;
// The SPU renders one 44,100 Hz frame per 768 guest cycles, at most 2,048
// frames a pump: a longer stall loses time instead of rendering a burst.
constexpr uint64_t kCyclesPerAudioFrame = 768;
constexpr uint64_t kMaxAudioFrames = 2048;

CPUState s_cpu;
uint64_t s_vblank_stop; // interrupts_vblank_raise_count() at which the run ends
uint64_t s_cycle_stop;  // fallback: guest cycle at which the run ends
const char* s_stop_reason;
uint64_t s_vblank_base;  // interrupts_vblank_raise_count() when the run began
uint64_t s_vblanks_seen; // vblanks handled by the pump so far
const Options* s_options;
bool s_save_staged;
const std::function<void(uint64_t)>* s_after_vblank; // the run's hook, or null

int16_t s_audio[kMaxAudioFrames * 2];
// The guest cycles of the last pumps (a minute and more of vblanks), for
// runs put back in time by a reload.
constexpr size_t kPumpHistory = 8192;
uint64_t s_pump_cycles[kPumpHistory];
uint64_t s_pump_next;
uint64_t s_audio_last_cycle; // guest cycle of the last pump

// After a savestate load the clock is the loaded image's: the fallback stop
// and the audio pump follow it. The saving run last pumped at the vblank
// before the save, so the pump resumes from there; noticed in the pump of
// the next vblank, that one lies a whole frame back.
void follow_load(bool at_vblank) {
    if (!savestate_take_load_completed())
        return;
    s_cycle_stop = psx_cycle_count + (s_options->vblanks + 2) * kCyclesPerFrame;
    s_audio_last_cycle = psx_cycle_count - (at_vblank ? kCyclesPerFrame : interrupts_get_cycles_since_vblank());
}

void stop_if_due() {
    if (interrupts_vblank_raise_count() >= s_vblank_stop)
        s_stop_reason = "vblanks";
    else if (psx_cycle_count >= s_cycle_stop)
        s_stop_reason = "cycle budget";
    else
        return;
    psx_request_return_to_lobby();
}

// Renders the SPU frames of the guest cycles since the last pump, as the
// host's audio pump does, so that SPU interrupts happen in guest time. What
// is rendered reaches audio tap 0, from which --wav writes it.
void render_audio() {
    // Frames follow the absolute guest clock, so a run resumed from a
    // savestate renders at the same cycles as the run that saved it.
    const uint64_t now = psx_cycle_count;
    // A rewind or self-check reload put the clock back: the pump resumes
    // from the last pump that lies before it, as the run that took the
    // snapshot did.
    if (now < s_audio_last_cycle) {
        uint64_t before = 0;
        for (uint64_t cycle : s_pump_cycles)
            if (cycle < now && cycle > before)
                before = cycle;
        s_audio_last_cycle = before ? before : now - kCyclesPerFrame;
    }
    s_pump_cycles[s_pump_next++ % kPumpHistory] = now;
    uint64_t frames = now / kCyclesPerAudioFrame - s_audio_last_cycle / kCyclesPerAudioFrame;
    s_audio_last_cycle = now;
    if (frames > kMaxAudioFrames)
        frames = kMaxAudioFrames;
    if (frames)
        spu_render(s_audio, int(frames));
}

// The mid-frame pump runs right after each vblank is raised (the Nth vblank
// is raised but never delivered) and, while the SPU interrupt is enabled,
// at every SPU sample boundary.
void midframe_pump() {
    follow_load(true);
    render_audio();
    const uint64_t raised = interrupts_vblank_raise_count() - s_vblank_base;
    while (s_vblanks_seen < raised) {
        s_vblanks_seen++;
        if (s_options->digests) {
            CPUState copy = s_cpu;
            copy.pc = 0;
            printf("digest %u core=%08X av=%08X aux=%08X cd=%08X spad=%08X dma=%08X sio=%08X\n",
                   unsigned(s_vblanks_seen), netplay_core_digest(&copy), netplay_av_digest(), netplay_aux_digest(),
                   netplay_cdrom_digest(), netplay_spad_digest(), netplay_dma_digest(), netplay_sio_digest());
        }
        if (s_options->on_vblank)
            s_options->on_vblank(s_vblanks_seen);
        // The host's headless order: pad 1 (the masher's word or the fixed
        // one) unless recorded input replays, then savestate staging, the
        // self-check's boundary and its due reload, which does not return.
        const bool selfcheck = psx_selfcheck_enabled();
        if (selfcheck && !psx_selfcheck_replay_input()) {
            uint16_t word = s_options->pad_buttons;
            psx_selfcheck_mash_override(&word);
            sio_set_pad_state_slot(0, word);
            psx_selfcheck_note_pad(0, word, 0x80, 0x80, 0x80, 0x80, 0);
        }
        if (s_options->save_at && s_vblanks_seen == s_options->save_at && !s_save_staged) {
            s_save_staged = true;
            savestate_request_save(s_options->save_slot);
        }
        if (selfcheck) {
            psx_selfcheck_finish_frame(0);
            psx_selfcheck_flush_load();
        }
    }
    stop_if_due();
}

void between_runs(CPUState*) {
    follow_load(false);
    stop_if_due();
}

// What the host's present callback does first: the widescreen frame stamps
// count presented frames. Then its input step: the --pad word, with what a
// debug tool injects for this frame on top.
void count_frame() {
    s_frame_count++;
    if (s_options) {
        sio_set_pad_state_slot(0, s_options->pad_buttons);
        debug_server_apply_input_override();
    }
    if (s_options && !s_options->game_config.empty()) {
        overlay_autocapture_tick();
        if (const CodeProvider* provider = code_provider_active(); provider && provider->poll_main)
            provider->poll_main();
    }
    if (s_after_vblank && *s_after_vblank)
        (*s_after_vblank)(interrupts_vblank_raise_count() - s_vblank_base - 1);
}

// Why the drive has no disc: a CUE sheet refused as a whole says why itself.
std::string disc_refusal(const std::string& path) {
    if (TarnisV4::path_has_extension_ci(path, ".cue")) {
        const TarnisV4::CueSheet sheet = TarnisV4::parse_cue_sheet(path);
        if (!sheet.error.empty())
            return sheet.error;
    }
    return path + ": cannot open the disc image";
}

} // namespace

bool run(const Options& options, Result* result, std::string* error) {
    std::string parse_error;
    auto exe = Tarnis::PS1ExeParser::parse_file(options.exe_path, parse_error);
    if (!exe) {
        *error = options.exe_path + ": " + parse_error;
        return false;
    }
    const Tarnis::PS1ExeHeader& h = exe->header;
    const uint32_t load = h.load_address & 0x1FFFFFFF;
    if (load >= PSX_RAM_SIZE || exe->payload.size() > PSX_RAM_SIZE - load) {
        *error = options.exe_path + ": payload does not fit in guest RAM";
        return false;
    }

    memory_init(options.bios_path.c_str());
    // The SPU first: the CD-ROM drive empties its CD-audio ring on init.
    audio_trace_init();
    spu_init();
    // Drawing programs need a GPU in its reset state, drawn by the chosen
    // renderer whatever an earlier run selected.
    if (options.backend == 0 || gr_backend() != options.backend)
        gr_set_backend(options.backend);
    gr_set_scale(options.scale);
    gpu_init();
    gpu_set_vblank_callback(count_frame);
    gpu_ws_configure(options.ws_num, options.ws_den, 0, 0, options.ws_mode);
    // The GTE squashes near geometry only in X-scaling mode, as the host's
    // projection refresh sets it.
    if (options.ws_mode == 1)
        gte_set_display_aspect(options.ws_num, options.ws_den);
    else
        gte_set_display_aspect(4, 3);
    // Switching re-derives precise tracking; a caller that turned tracking
    // on by itself keeps it while the switch stays where it is.
    if (gte_geometry_correction_enabled() != (options.geometry_correction ? 1 : 0))
        gte_geometry_correction_set(options.geometry_correction ? 1 : 0);
    dma_init();
    mdec_init();
    cdrom_init(options.disc_path.empty() ? nullptr : options.disc_path.c_str());
    if (!options.disc_path.empty() && !cdrom_has_disc()) {
        *error = disc_refusal(options.disc_path);
        return false;
    }
    memcard_init_slots(options.cards_dir.empty() ? nullptr : options.cards_dir.c_str(), nullptr);
    sio_init();
    sio_set_pad_connected(0, 1);
    sio_set_pad_analog(0, 0, 0x80, 0x80, 0x80, 0x80);
    sio_set_pad_config_capable(0, 1);
    sio_set_pad_state_slot(0, options.pad_buttons);
    psx_cpu_reset(&s_cpu);
    // The GTE's derived registers as a loaded state has them, so that a
    // run resumed from a savestate matches the run that saved it.
    gte_canonicalize_cpu_state(&s_cpu);
    interp_backend::activate();
    interp_backend::between_runs = between_runs;
    dirty_ram_ld_delay_discard();
    g_unsupported_seen = false;

    // The run begins at the program's entry, so the game counts as entered
    // from the start (the self-check waits for that). Marked before the
    // program is copied in: the mark resets what counts as its clean image.
    psx_selfcheck_init(&s_cpu, memory_get_bios_checksum(), h.entry_pc);
    if (psx_selfcheck_enabled()) {
        fntrace_set_game_range(h.entry_pc);
        fntrace_maybe_mark_game_started(&s_cpu, h.entry_pc);
    }
    memcpy(memory_get_ram_ptr() + load, exe->payload.data(), exe->payload.size());
    dirty_ram_mark_executable_range(load, uint32_t(exe->payload.size()));

    // The overlay worker, as main runs it: on a thread of its own, joined
    // before the guest starts; a failure ends the run.
    if (!options.game_config.empty()) {
        std::exception_ptr failure;
        try {
            const TarnisV4::GameConfig game = TarnisV4::load_game_config(options.game_config);
            const OverlayWorkerInputs inputs = overlay_worker_inputs(game, options.argv0);
            std::thread worker = psx_thread_start([&inputs, &failure] {
                try {
                    overlay_worker_run(inputs);
                } catch (...) {
                    failure = std::current_exception();
                }
            });
            worker.join();
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& e) {
                *error = "overlay cache init failed: " + text_shown_lines(e.what());
            }
            return false;
        }
        // The program is the game. Its start is marked before it runs: the
        // game-start actions drop the executable's pages from dirty RAM (they
        // would be translated code), and a guest program has only the
        // interpreter, so its pages are marked again afterwards.
        fntrace_set_game_range(h.entry_pc);
        fntrace_mark_game_started(&s_cpu);
        dirty_ram_mark_executable_range(load, uint32_t(exe->payload.size()));
    }

    // The loader starts once per process, after the program is in RAM so
    // that resident libraries validate against it.
    if (!options.overlay_cache.empty()) {
        uint32_t active = 0;
        overlay_loader_get_status(&active, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr,
                                  nullptr);
        if (!active)
            overlay_loader_init(options.overlay_cache.c_str(), options.overlay_game_id.c_str(),
                                options.overlay_config_hash);
    }

    s_cpu.pc = h.entry_pc;
    s_cpu.gpr[28] = h.initial_gp;
    const uint32_t sp = h.stack_address ? h.stack_address + h.stack_size : kDefaultStack;
    s_cpu.gpr[29] = sp;
    s_cpu.gpr[30] = sp;
    // BEV clear: exceptions vector into RAM, since ROM code cannot be interpreted.
    s_cpu.cop0[PSX_COP0_SR] = 0;

    const uint64_t vblanks_before = interrupts_vblank_raise_count();
    const uint64_t cycles_before = psx_get_cycle_count();
    s_vblank_stop = vblanks_before + options.vblanks;
    s_after_vblank = &options.after_vblank;
    s_cycle_stop = cycles_before + (options.vblanks + 2) * kCyclesPerFrame;
    s_stop_reason = nullptr;
    s_audio_last_cycle = psx_cycle_count;
    memset(s_pump_cycles, 0, sizeof s_pump_cycles);
    s_pump_next = 0;
    s_vblank_base = vblanks_before;
    s_vblanks_seen = 0;
    s_options = &options;
    s_save_staged = false;
    if (!options.state_dir.empty())
        savestate_configure(options.state_dir.c_str(), memory_get_bios_checksum(), h.entry_pc, "scph1001", 0);
    if (options.load_slot >= 0 && !savestate_request_load(options.load_slot)) {
        *error = std::string("load failed: ") + savestate_last_status_detail();
        return false;
    }
    psx_set_midframe_audio_pump(midframe_pump);
    psx_clear_return_to_lobby();

    // The debug folder of a headless run is "debug" in the current directory.
    debug_server_set_cpu(&s_cpu);
    if (options.debug_port >= 0 && !debug_server_start_if_asked(options.debug_port, -1, "debug")) {
        *error = "the debug server could not listen on port " + std::to_string(options.debug_port);
        return false;
    }

    psx_scheduler_run(&s_cpu);
    if (options.debug_port >= 0)
        debug_server_shutdown();
    memcard_flush_all();

    if (!options.game_config.empty()) {
        // The loader's part of the host's shut-down.
        autocompile_shutdown();
        overlay_autocapture_shutdown();
        overlay_capture_wait_pending();
        overlay_capture_write_json();
    }

    psx_set_midframe_audio_pump(nullptr);
    gpu_set_vblank_callback(nullptr);
    s_after_vblank = nullptr;
    psx_clear_return_to_lobby();
    interp_backend::between_runs = nullptr;
    // The escape left the interpreter's frames without their epilogues.
    g_dirty_interp_active = 0;
    g_exec_phase = 0;
    g_psx_dispatch_depth = 0;

    *result = Result{};
    result->cpu = s_cpu;
    result->entry_pc = h.entry_pc;
    result->vblanks = interrupts_vblank_raise_count() - vblanks_before;
    result->cycles = psx_get_cycle_count() - cycles_before;
    if (g_unsupported_seen) {
        result->unsupported = true;
        result->unsupported_pc = g_unsupported_pc;
        result->unsupported_insn = g_unsupported_insn;
        result->unsupported_reason = g_unsupported_reason ? g_unsupported_reason : "";
        result->end_reason = "unsupported instruction";
    } else if (s_stop_reason) {
        result->end_reason = s_stop_reason;
    } else if (interp_backend::declines) {
        result->end_reason = "declined";
    } else {
        result->end_reason = "program stopped";
    }
    interp_backend::declines = 0;
    if (options.load_slot >= 0 && (savestate_take_load_failed() || savestate_pending()))
        result->load_error = savestate_last_status_detail();
    if (options.save_at && (!s_save_staged || savestate_take_save_failed() || savestate_pending()))
        result->save_error =
            s_save_staged && !savestate_pending() ? savestate_last_status_detail() : "the save was not reached";
    return true;
}

uint32_t read_word(uint32_t address) {
    return psx_read_word(address);
}

const CPUState& running_cpu() {
    return s_cpu;
}

std::vector<uint8_t> read_bytes(uint32_t address, uint32_t length) {
    std::vector<uint8_t> bytes(length);
    for (uint32_t i = 0; i < length; i++)
        bytes[i] = uint8_t(psx_read_byte(address + i));
    return bytes;
}

void report_registers(const ReportContext& context, FILE* out) {
    const Result& r = context.result;
    fprintf(out, "end=%s\n", r.end_reason.c_str());
    fprintf(out, "vblanks=%llu\n", (unsigned long long)r.vblanks);
    fprintf(out, "cycles=%llu\n", (unsigned long long)r.cycles);
    fprintf(out, "pc=0x%08X\n", r.cpu.pc);
    for (int i = 1; i < 32; i++)
        fprintf(out, "r%d=0x%08X\n", i, r.cpu.gpr[i]);
    fprintf(out, "hi=0x%08X\nlo=0x%08X\n", r.cpu.hi, r.cpu.lo);
    fprintf(out, "sr=0x%08X\ncause=0x%08X\nepc=0x%08X\n", r.cpu.cop0[PSX_COP0_SR], r.cpu.cop0[PSX_COP0_CAUSE],
            r.cpu.cop0[PSX_COP0_EPC]);
}

void report_unsupported(const ReportContext& context, FILE* out) {
    const Result& r = context.result;
    if (r.unsupported)
        fprintf(out, "unsupported pc=0x%08X insn=0x%08X reason=%s\n", r.unsupported_pc, r.unsupported_insn,
                r.unsupported_reason.c_str());
}

void report_dumps(const ReportContext& context, FILE* out) {
    for (const DumpRange& d : context.dumps) {
        const std::vector<uint8_t> bytes = read_bytes(d.address, d.length);
        for (uint32_t line = 0; line < d.length; line += 16) {
            fprintf(out, "%08X:", d.address + line);
            for (uint32_t i = line; i < d.length && i < line + 16; i++)
                fprintf(out, " %02X", bytes[i]);
            fputc('\n', out);
        }
    }
}

void report_overlay(const ReportContext& context, FILE* out) {
    if (context.options.overlay_cache.empty() && context.options.game_config.empty())
        return;
    uint32_t invalidations = 0, revalidations = 0, valid = 0, selfmod = 0;
    uint64_t native = 0, interp = 0;
    overlay_loader_get_counters(nullptr, &invalidations, nullptr, &native, &interp, nullptr, nullptr, nullptr, nullptr,
                                nullptr, &revalidations);
    overlay_loader_get_reload_debug(&valid, &selfmod, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    uint64_t shadow_calls = 0, divergences = 0;
    overlay_loader_get_shadow_summary(&shadow_calls, &divergences, nullptr);
    if (shadow_calls)
        fprintf(out, "overlay: shadow_calls=%llu divergences=%llu\n", (unsigned long long)shadow_calls,
                (unsigned long long)divergences);
    fprintf(out,
            "overlay: native=%llu interp=%llu would_run=%llu valid=%u invalidations=%u revalidations=%u selfmod=%u\n",
            (unsigned long long)native, (unsigned long long)interp,
            (unsigned long long)overlay_loader_would_run_count(), valid, invalidations, revalidations, selfmod);
    fprintf(out, "overlay: last=%s\n", overlay_loader_last_msg());
}

} // namespace guest_run
