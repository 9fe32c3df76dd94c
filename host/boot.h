// The pieces of start-up and shut-down that main runs between reading its
// configuration and handing the CPU to the scheduler, and after it returns:
// player 1 and disc speed from their texts, the text-image guard, the BIOS
// HLE plan report, the guest start traces, the exit trace and the orderly
// shut-down. Each piece is a function of its inputs so it runs without main.
#pragma once

#include "core/bios.h"
#include "core/cpu_state.h"

#include <stdint.h>
#include <stdio.h>

#include <string>

// The disc image the drive mounted at start-up ("" when the drive is empty).
const char* host_mounted_disc_path(void);
void host_set_mounted_disc_path(const std::string& path);

// ---- Player 1 ----------------------------------------------------------------------

struct PadChoice {
    int kind = 1;     // 0 none, 1 keyboard, 2 gamepad
    std::string guid; // the named gamepad, at most 39 characters
};
// " Keyboard " is the keyboard; "auto", "gamepad" and "controller" any gamepad;
// other text names one gamepad.
PadChoice pad_choice_from_device(const std::string& device);
// 2 (digital) for the keyboard or a multitap pad without analog; else `mode`.
int effective_pad_mode(int kind, int mode, bool on_multitap_without_analog);

// ---- Disc --------------------------------------------------------------------------

// "instant" 0, "4x" 4, "2x" 2, else 1; a mod's divisor of 0 or more wins.
int disc_speed_divisor(const std::string& text, int mod_divisor);
// The boot file named by a SYSTEM.CNF text ("cdrom:\SLUS_907.31;1" gives
// "SLUS_907.31"); "" when it names none.
std::string system_cnf_boot_name(const std::string& text);
// Reads "SYSTEM.CNF" of an open disc image and returns its boot file name.
std::string disc_boot_file_name(const std::string& disc_path);

struct TextGuardInput {
    std::string exe_path;      // the game's own EXE, "" when none
    uint32_t load_address = 0; // where its text lies
    std::string disc_path;     // the mounted disc, "" when none
};
// Registers the game's text with the dirty-RAM module from the local EXE,
// else from the disc's boot file, and reports which on `out`. False when
// neither gave an image.
bool arm_text_image_guard(const TextGuardInput& in, FILE* out);

// ---- Guest start -------------------------------------------------------------------

struct BiosBootFlags {
    bool bios_hle = false, keep_intro = false, fast_boot = false;
};
// Applies PSX_BIOS_HLE and PSX_BIOS_HLE_KEEP_INTRO, runs the plan against the
// active image, configures it and reports the result on `out`.
void configure_bios_hle(BiosBootFlags flags, uint32_t entry_pc, FILE* out);

// PSX_LOAD_SLOT: decimal digits (blanks around them allowed) naming 0..11.
bool parse_load_slot(const char* text, int* slot);

constexpr int kParityWatchMax = 6;
// The PSX_PARITY_WATCH list: comma-separated numbers (base from their
// prefix), empty pieces skipped, at most six kept. Returns the count.
int parse_parity_watch(const char* text, uint32_t out[kParityWatchMax]);
// The parity and device-event traces the environment asks for.
void arm_guest_traces(FILE* out);

// ---- Shut-down ---------------------------------------------------------------------

// The exit trace (final registers, the call-trace tail, 40 stack words) into
// `path`; false when the file cannot be opened.
bool write_exit_trace(const char* path, const CPUState* cpu);
// Netplay, rewind, cards, capture tools, audio, the gamepad and the debug
// server, in that order.
void shutdown_runtime(void);
// Ends the game but not the process, for the lobby: the session's services,
// audio, the gamepad and the window go; the overlay tools and the debug
// server stay. Returns the lobby's answer to "not ready".
int teardown_game_session_keep_lobby(void);
// The end of main after the scheduler returns: back to the lobby when the
// session asked for it and came from there; else the exit trace, the
// completion lines, the shut-down and the window. main returns the result.
int end_main_run(const CPUState* cpu);
