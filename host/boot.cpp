// Start-up and shut-down pieces of main. Texts that come from outside
// (configuration values, environment variables, SYSTEM.CNF, EXE files) are
// read defensively: a bad value is ignored or reported, never trusted for a
// size or an offset.
#include "host/boot.h"

#include "core/dirty_dispatch.h"
#include "core/dirty_ram.h"
#include "core/fatal.h"
#include "core/fntrace.h"
#include "core/precise.h"
#include "core/scheduler.h"
#include "debug/debug_server.h"
#include "debug/device_trace.h"
#include "debug/parity_trace.h"
#include "host/host_services.h"
#include "host/host_shell.h"
#include "host/host_state.h"
#include "host/menus.h"
#include "host/pacing.h"
#include "host/present_window.h"
#include "host/screenshot.h"
#include "host/startup.h"
#include "input/memcard.h"
#include "loader/overlay_loader.h"
#include "media/host_audio.h"
#include "media/iso_reader.h"
#include "render/gl/gl_renderer.h"
#include "snapshot/snapshot_services.h"

#include "platform/sdl3.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The pointer from host_mounted_disc_path stays valid until the next host_set_mounted_disc_path.
std::string s_mounted_disc;

std::string lower(std::string s) {
    for (char& c : s)
        c = char(tolower((unsigned char)c));
    return s;
}

// The image bytes after a PS-X EXE header, kept for the process lifetime
// (the dirty-RAM module keeps the pointer).
uint8_t* keep_text_image(std::vector<uint8_t>&& bytes) {
    // Reallocating the outer list moves the inner vectors, which keeps each image's buffer in
    // place, so pointers handed out earlier stay valid.
    static std::vector<std::vector<uint8_t>> kept;
    kept.push_back(std::move(bytes));
    return kept.back().data();
}

constexpr size_t kExeHeaderBytes = 2048;
// 0x200000 bytes of text plus the 2048-byte header, that is, 0x200800 bytes in all.
constexpr size_t kLargestExe = 0x200000 + kExeHeaderBytes;

} // namespace

const char* host_mounted_disc_path(void) {
    return s_mounted_disc.c_str();
}

void host_set_mounted_disc_path(const std::string& path) {
    s_mounted_disc = path;
}

// ---- Player 1 ----------------------------------------------------------------------

PadChoice pad_choice_from_device(const std::string& device) {
    // Matching uses the trimmed, lower-cased text, but the GUID keeps the trimmed original's case.
    PadChoice choice;
    const std::string trimmed = trim_copy(device);
    const std::string name = lower(trimmed);
    if (name == "none") {
        choice.kind = 0;
    } else if (name == "keyboard") {
        choice.kind = 1;
    } else if (name == "auto" || name == "gamepad" || name == "controller") {
        choice.kind = 2;
    } else {
        choice.kind = 2;
        choice.guid = trimmed.substr(0, 39);
    }
    return choice;
}

int effective_pad_mode(int kind, int mode, bool on_multitap_without_analog) {
    // The keyboard and a multitap pad without analog are forced to mode 2, whatever mode was asked
    // for.
    return on_multitap_without_analog || kind == 1 ? 2 : mode;
}

// ---- Disc --------------------------------------------------------------------------

int disc_speed_divisor(const std::string& text, int mod_divisor) {
    // Unknown text such as "8x" gives 1. A negative mod_divisor means no mod override. Example:
    // "2x" with mod 0 gives 0.
    int divisor = text == "instant" ? 0 : text == "4x" ? 4 : text == "2x" ? 2 : 1;
    if (mod_divisor >= 0)
        divisor = mod_divisor;
    return divisor;
}

std::string system_cnf_boot_name(const std::string& text) {
    // The lower-cased copy has the same length, so its index is valid in the original. Example:
    // "BOOT = cdrom:\SLUS_907.31;1" skips the backslash and stops at ';'.
    const size_t at = lower(text).find("cdrom:");
    if (at == std::string::npos)
        return "";
    size_t i = at + 6;
    while (i < text.size() && (text[i] == '\\' || text[i] == '/'))
        i++;
    std::string name;
    // Names are cut at 64 characters.
    for (; i < text.size() && name.size() < 64; i++) {
        const char c = text[i];
        if (c == '\0' || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ';')
            break;
        name += c;
    }
    return name;
}

namespace {

// A whole file of the disc's file system, "" on any failure; `limit` bounds
// what is read.
bool read_disc_file(PS1::ISOReader& iso, const std::string& name, size_t limit, std::vector<uint8_t>* out) {
    PS1::ISOFileEntry entry;
    if (!iso.FindFile(name, &entry) || entry.is_directory)
        return false;
    // A file longer than limit is cut to limit bytes and still returns true.
    const size_t size = entry.size < limit ? entry.size : limit;
    out->assign(size, 0);
    uint8_t sector[2048];
    // Whole sectors are read, but only the remainder of the last one is copied. A 3000-byte file
    // takes 2048 then 952 bytes.
    for (size_t done = 0; done < size; done += sizeof sector) {
        if (!iso.ReadSector(entry.lba + uint32_t(done / sizeof sector), sector))
            return false;
        const size_t n = size - done < sizeof sector ? size - done : sizeof sector;
        memcpy(out->data() + done, sector, n);
    }
    return true;
}

} // namespace

std::string disc_boot_file_name(const std::string& disc_path) {
    PS1::ISOReader iso;
    if (disc_path.empty() || !iso.Open(disc_path))
        return "";
    std::vector<uint8_t> cnf;
    // At most 2047 bytes of SYSTEM.CNF are read.
    if (!read_disc_file(iso, "SYSTEM.CNF", 2047, &cnf))
        return "";
    return system_cnf_boot_name(std::string(cnf.begin(), cnf.end()));
}

bool arm_text_image_guard(const TextGuardInput& in, FILE* out) {
    // Removes the top three address bits, so 0x80010000 becomes 0x00010000.
    const uint32_t low = in.load_address & 0x1FFFFFFFu;
    if (!in.exe_path.empty()) {
        std::error_code ec;
        // A size error, an empty or oversized file, or a failed read all fall through to the disc.
        const uintmax_t size = fs::file_size(in.exe_path, ec);
        // Guest RAM bounds any text the guard can describe.
        if (!ec && size > kExeHeaderBytes && size <= kLargestExe) {
            std::ifstream file(in.exe_path, std::ios::binary);
            std::vector<uint8_t> bytes(size_t(size) - kExeHeaderBytes);
            file.seekg(std::streamoff(kExeHeaderBytes));
            if (file.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()))) {
                const uint32_t length = uint32_t(bytes.size());
                // length fits 32 bits because it is at most 0x200000.
                dirty_ram_register_text_image(low, keep_text_image(std::move(bytes)), length);
                fprintf(out, "tarnis: text image guard armed (0x%08X..0x%08X, local EXE)\n", in.load_address,
                        in.load_address + length);
                return true;
            }
        }
    }
    if (!in.disc_path.empty()) {
        PS1::ISOReader iso;
        std::vector<uint8_t> cnf, exe;
        if (iso.Open(in.disc_path) && read_disc_file(iso, "SYSTEM.CNF", 2047, &cnf)) {
            const std::string name = system_cnf_boot_name(std::string(cnf.begin(), cnf.end()));
            // The read is bounded by kLargestExe. The header is then erased, so the registered
            // image starts at the text.
            if (!name.empty() && read_disc_file(iso, name, kLargestExe, &exe) && exe.size() > kExeHeaderBytes) {
                exe.erase(exe.begin(), exe.begin() + kExeHeaderBytes);
                const uint32_t size = uint32_t(exe.size());
                dirty_ram_register_text_image(low, keep_text_image(std::move(exe)), size);
                fprintf(out, "tarnis: text image guard armed (0x%08X..0x%08X, disc %s)\n", in.load_address,
                        in.load_address + size, name.c_str());
                return true;
            }
        }
    }
    fprintf(out, "tarnis: WARNING: text image guard NOT armed (no local EXE, no disc boot EXE) — native text "
                 "dispatch will be conservative\n");
    return false;
}

// ---- Guest start -------------------------------------------------------------------

void configure_bios_hle(BiosBootFlags flags, uint32_t entry_pc, FILE* out) {
    // The environment overrides the configuration flags in either direction.
    flags.bios_hle = env_flag_or("PSX_BIOS_HLE", flags.bios_hle);
    flags.keep_intro = env_flag_or("PSX_BIOS_HLE_KEEP_INTRO", flags.keep_intro);
    BiosHlePlanRequest request{};
    request.native_calls_requested = flags.bios_hle;
    request.keep_intro_requested = flags.keep_intro;
    request.fast_boot_requested = flags.fast_boot;
    // The plan sees which image anchors and entry point exist, and may refuse what was requested.
    request.header_has_deliver_event_ret = psx_bios_image.deliver_event_ret != 0;
    request.header_has_shell_entry = psx_bios_image.shell_entry_phys != 0;
    request.entry_pc_known = entry_pc != 0;
    const BiosHlePlan plan = psx_bios_hle_plan(request);
    const char* image = psx_bios_image.image_id ? psx_bios_image.image_id : "?";
    if (plan.warn_native_calls_unavailable)
        fprintf(out,
                "tarnis: bios_hle kernel-call tier unavailable on %s (no DeliverEvent anchor); kernel calls stay "
                "LLE\n",
                image);
    if (plan.warn_boot_skip_unavailable)
        fprintf(out, "tarnis: BIOS boot-skip unavailable on %s (no shell entry anchor); playing the real intro\n",
                image);
    // The plan's decisions are applied, not the request.
    psx_bios_hle_configure(plan.enable_native_calls, plan.enable_boot_skip);
    fprintf(out, "tarnis: bios_backend=%s  bios_boot=%s  image=%s\n", psx_bios_hle_backend_name(),
            psx_bios_hle_boot_skip_enabled() ? "HLE (shell skipped)" : "LLE (real intro)", image);
}

bool parse_load_slot(const char* text, int* slot) {
    if (!text)
        return false;
    const char* p = text;
    while (*p == ' ' || *p == '\t')
        p++;
    int value = 0, digits = 0;
    while (isdigit((unsigned char)*p)) {
        // Checking before multiplying stops runaway input: for "123", the value 12 is rejected
        // before the third digit is read.
        if (value > 11)
            return false;
        value = value * 10 + (*p - '0');
        digits++;
        p++;
    }
    while (*p == ' ' || *p == '\t')
        p++;
    // Rejects blank text and trailing characters ("3a"). Example: " 7 " gives 7.
    if (digits == 0 || *p != '\0' || value > 11)
        return false;
    *slot = value;
    return true;
}

// Null text gives 0. Pieces beyond six are ignored.
int parse_parity_watch(const char* text, uint32_t out[kParityWatchMax]) {
    int count = 0;
    const char* p = text;
    while (p && *p && count < kParityWatchMax) {
        const char* comma = strchr(p, ',');
        const std::string piece = comma ? std::string(p, size_t(comma - p)) : std::string(p);
        if (!piece.empty())
            out[count++] = uint32_t(strtoul(piece.c_str(), nullptr, 0));
        if (!comma)
            break;
        p = comma + 1;
    }
    return count;
}

void arm_guest_traces(FILE* out) {
    if (env_on("PSX_PARITY_TRACE")) {
        // Used when the variables are unset.
        const uint32_t tcb = env_unsigned("PSX_PARITY_TCB", 0xA000E35Cu);
        const uint32_t trigger = env_unsigned("PSX_PARITY_TRIGGER", 0x800CD3F8u);
        uint32_t watch[kParityWatchMax] = {0x801FEB78u, 0x8006D9ACu, 0x800CD3F8u,
                                           0x800CD3FCu, 0x800CD404u, 0x800200F4u};
        int count = kParityWatchMax;
        const char* list = getenv("PSX_PARITY_WATCH");
        // A non-empty list replaces all six defaults; a list of only commas leaves zero watches.
        // An empty variable keeps the defaults.
        if (list && list[0])
            count = parse_parity_watch(list, watch);
        parity_trace_config(tcb, trigger, 0x88, 0, watch, count);
        parity_trace_arm(1);
        fprintf(out, "tarnis: parity trace ARMED tcb=0x%08X trigger=0x%08X (%d watch)\n", tcb, trigger, count);
        fflush(out);
    }
    // The device trace comes with the parity trace, or alone via PSX_DEVTRACE.
    if (env_on("PSX_PARITY_TRACE") || env_on("PSX_DEVTRACE")) {
        device_trace_arm(1);
        fprintf(out, "tarnis: device-event trace ARMED\n");
        fflush(out);
    }
}

// ---- Shut-down ---------------------------------------------------------------------

bool write_exit_trace(const char* path, const CPUState* cpu) {
    FILE* f = fopen(path, "wb");
    if (!f)
        return false;
    const unsigned long long seq = g_fntrace_seq;
    fprintf(f,
            "{\n  \"final_pc\": \"0x%08X\",\n  \"final_ra\": \"0x%08X\",\n  \"final_sp\": \"0x%08X\",\n  "
            "\"fntrace_seq\": %llu,\n  \"tail\": [\n",
            cpu->pc, cpu->gpr[31], cpu->gpr[29], seq);
    // The ring exists only once a dispatch was recorded.
    const unsigned long long tail = g_fntrace_ring ? (seq < 128 ? seq : 128) : 0;
    // At most the last 128 dispatches are written. Example: seq 300 writes 172 to 299. A zero tail
    // skips the loop.
    for (unsigned long long k = seq - tail; k < seq; k++) {
        const FntraceEntry& e = g_fntrace_ring[k & (FNTRACE_RING_SIZE - 1)];
        fprintf(f,
                "    {\"seq\":%llu,\"frame\":%u,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"a0\":\"0x%"
                "08X\",\"a1\":\"0x%08X\"}%s\n",
                k, e.frame, e.pc, e.ra, e.sp, e.a0, e.a1, k + 1 < seq ? "," : "");
    }
    fprintf(f, "  ],\n  \"stack\": [\n");
    // Example: sp 0x801FFF03 aligns to 0x801FFF00, so the dump covers 0x801FFEC0 to 0x801FFF5C.
    const uint32_t base = (cpu->gpr[29] & ~3u) - 64;
    for (uint32_t i = 0; i < 40; i++) {
        const uint32_t addr = base + 4 * i;
        // Without a read hook, every word is written as 0.
        const uint32_t value = cpu->read_word ? cpu->read_word(addr) : 0;
        fprintf(f, "    {\"addr\":\"0x%08X\",\"val\":\"0x%08X\"}%s\n", addr, value, i + 1 < 40 ? "," : "");
    }
    fprintf(f, "  ]\n}\n");
    fclose(f);
    return true;
}

// Card writes lost at the end of a session are said on screen too: the
// window stays up, showing the held frame, until the message has been read.
static void show_unsaved_card_writes(void) {
    // Returns at once when headless, when there is no window, or when neither card has unsaved
    // writes.
    if (g_headless || !sdl_window || (memcard_unsaved_writes(0) == 0 && memcard_unsaved_writes(1) == 0))
        return;
    const uint64_t end = SDL_GetTicks() + MEMCARD_UNSAVED_MESSAGE_MS;
    // Pumping events keeps the window responsive while the message shows. Each pass waits 16 ms.
    while (SDL_GetTicks() < end) {
        SDL_PumpEvents();
        present_held_frame();
        SDL_Delay(16);
    }
}

// The session's services: netplay, rewind, and the cards written out.
static void stop_session_services(void) {
    psx_netplay_shutdown();
    psx_rewind_shutdown();
    memcard_flush_all();
    show_unsaved_card_writes();
}

// The audio device (which stops SDL's audio thread before the resampler's
// buffers go) and the gamepad with its rumble.
static void release_audio_and_gamepad(void) {
    // Zero marks the device closed, so a second teardown skips it.
    if (sdl_audio_device != 0) {
        psx_sdl_audio_clear(sdl_audio_device);
        psx_sdl_audio_close(sdl_audio_device);
        sdl_audio_device = 0;
    }
    psx_audio_output_shutdown();
    PlayerInput& p1 = g_players[0];
    if (p1.gamepad) {
        // Rumble is stopped before closing, and only when a motor was running.
        if (p1.rumble_small || p1.rumble_large)
            SDL_GameControllerRumble(static_cast<SDL_Gamepad*>(p1.gamepad), 0, 0, 0);
        SDL_CloseGamepad(static_cast<SDL_Gamepad*>(p1.gamepad));
        p1.gamepad = nullptr;
        // -1 marks no joystick bound.
        p1.joystick_id = -1;
    }
    // Reset even when no gamepad was open.
    p1.rumble_small = p1.rumble_large = 0;
}

void shutdown_runtime(void) {
    stop_session_services();
    autocompile_shutdown();
    overlay_autocapture_shutdown();
    // Pending captures are awaited before the JSON is written, so it includes them.
    overlay_capture_wait_pending();
    overlay_capture_write_json();
    release_audio_and_gamepad();
    debug_server_shutdown();
    // No present is coming for a shot still waiting: its temporary goes.
    present_shot_discard();
}

int teardown_game_session_keep_lobby(void) {
    // The vsync that netplay forced off is restored before the window goes.
    if (g_netplay_vsync_forced_off) {
        g_netplay_vsync_forced_off = false;
        present_apply_swap_interval();
    }
    // The overlay tools and the debug server stay: the process goes on in
    // the lobby.
    stop_session_services();
    release_audio_and_gamepad();
    host_window_tear_down();
    // Cleared so the next session starts without the netplay overrides.
    s_netplay_sw_gpu_locked = s_netplay_gl_present = s_netplay_sim_native_scale = false;
    gl_renderer_set_cpu_auth_dual(0);
    const int ready = psx_lobby_set_ready(0);
    psx_lobby_clear_launch_pending();
    psx_clear_return_to_lobby();
    return ready;
}

int end_main_run(const CPUState* cpu) {
    // Only a session that came from the lobby returns to it. Others take the normal exit path.
    if (psx_return_to_lobby_requested() && g_netplay_from_lobby) {
        teardown_game_session_keep_lobby();
        psx_lobby_disconnect();
        SDL_Quit();
        return 0;
    }
    // Written to the working directory on every normal end.
    write_exit_trace("psx_cps_exit_trace.json", cpu);
    // With PSX_EXIT_HALT set, the halt comes before the completion lines and the shut-down.
    if (env_on("PSX_EXIT_HALT"))
        psx_fatal_halt("top-level dispatch returned PC=0 (abnormal boot exit — inspect live)");
    printf("tarnis runtime: execution completed, PC=0x%08X\n", cpu->pc);
    printf("tarnis runtime: [slice diag] slice_fired=%llu slice_irq_taken=%llu dirty_insns=%llu exit_pc=0x%08X "
           "reason=%u iter=%u dispatchable=%u dirty=%u in_text=%u want=%u\n",
           (unsigned long long)g_slice_fired, (unsigned long long)g_slice_irq_taken,
           (unsigned long long)g_dirty_ram_insns_run, g_slice_exit_pc, g_slice_exit_reason, g_slice_exit_iter,
           g_slice_exit_dispatchable, g_slice_exit_dirty, g_slice_exit_in_text, g_slice_exit_want);
    // The window is torn down after the runtime shut-down, then SDL is quit last.
    shutdown_runtime();
    host_window_tear_down();
    SDL_Quit();
    return 0;
}
