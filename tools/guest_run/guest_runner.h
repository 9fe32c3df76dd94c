// Headless guest-program runner: loads a PS-X EXE into guest RAM, runs it
// through the interpreter with the devices ticking until N vblanks were
// raised, and reports what the program left behind.
#pragma once

#include "core/cpu_state.h"

#include <stdint.h>
#include <stdio.h>

#include <functional>
#include <string>
#include <vector>

namespace guest_run {

struct Options {
    std::string exe_path;
    std::string bios_path; // a 512 KiB image for memory_init
    uint32_t vblanks = 1;
    std::string disc_path;         // a disc image for the CD-ROM drive; empty: no disc
    std::string cards_dir;         // memory cards "card1.mcd" and "card2.mcd" there; empty: no cards
    uint16_t pad_buttons = 0xFFFF; // the digital pad in port 1, active low
    int32_t backend = 0;           // renderer switch number: 0 software, 1 OpenGL, 2 Vulkan (started by the caller)
    int32_t scale = 1;             // internal scale 1..4
    // Serve the debug server on this port during the run; -1: no server, 0: 4370.
    int32_t debug_port = -1;
    // Widescreen aspect and mode (0 off, 1 GTE X scaling, 2 native wide),
    // configured as the host's projection refresh does.
    int32_t ws_num = 4, ws_den = 3, ws_mode = 0;
    // Triangles from projected vertices reach the rasteriser at the
    // sub-pixel positions RTPS computed.
    bool geometry_correction = false;
    // Generated-code cache; empty: no loader, everything interpreted.
    std::string overlay_cache;
    std::string overlay_game_id;
    uint32_t overlay_config_hash = 0;
    // A game configuration: the overlay worker runs as main runs it (with
    // `argv0` naming the executable's folder), the program's entry is the
    // game's, autocapture and the code provider tick each vblank, and the run
    // ends with the capture shut-down steps. Empty: none.
    std::string game_config;
    std::string argv0;
    // Savestates: the writable-state folder (empty: none), a save of slot
    // `save_slot` staged at vblank `save_at` (0: none), a load of
    // `load_slot` staged before the run (-1: none).
    std::string state_dir;
    uint32_t save_at = 0;
    int32_t save_slot = -1;
    int32_t load_slot = -1;
    // One line of device digests per vblank, to standard output.
    bool digests = false;
    // Runs after each raised vblank, where the host's frame body would run
    // (pad sampling, say), with the 0-based number of that vblank in the run.
    std::function<void(uint64_t vblank)> after_vblank;
    // Runs in the vblank pump, after the digest line and before the pad,
    // savestate and self-check steps, with the 1-based number of the vblank
    // (raised ones, replays included).
    std::function<void(uint64_t vblank)> on_vblank;
};

struct Result {
    std::string end_reason; // "vblanks", "cycle budget", "program stopped", "declined", "unsupported instruction"
    uint64_t vblanks = 0;   // raised during the run
    uint64_t cycles = 0;    // guest cycles during the run
    CPUState cpu = {};
    bool unsupported = false;
    uint32_t unsupported_pc = 0;
    uint32_t unsupported_insn = 0;
    std::string unsupported_reason;
    // Savestate outcome: empty when every staged request succeeded.
    uint32_t entry_pc = 0; // the program's, as savestates name it
    std::string save_error;
    std::string load_error;
};

// False with a message in `error` when the program or the disc cannot be loaded.
bool run(const Options& options, Result* result, std::string* error);

// The guest processor as the run leaves it; during a run (from on_vblank,
// say) as the last interrupt check saw it.
const CPUState& running_cpu();

// Guest memory after the run, read through the bus.
uint32_t read_word(uint32_t address);
std::vector<uint8_t> read_bytes(uint32_t address, uint32_t length);

// One report section of the CLI; reporters run in registration order.
struct DumpRange {
    uint32_t address;
    uint32_t length;
};
struct ReportContext {
    const Options& options;
    const Result& result;
    const std::vector<DumpRange>& dumps;
};
using Reporter = void (*)(const ReportContext& context, FILE* out);
void report_registers(const ReportContext& context, FILE* out);
void report_unsupported(const ReportContext& context, FILE* out);
void report_dumps(const ReportContext& context, FILE* out);
// The loader's counters and last message; nothing without --overlay-cache.
void report_overlay(const ReportContext& context, FILE* out);

} // namespace guest_run
