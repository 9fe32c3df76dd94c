// What the setup host's files share: the host state, the path conventions
// and the child-process helpers. Not part of the module's interface; tests
// read the state through it.
//
// The state is used on the main thread, except that the generate, rebuild
// and build-tools steps run on the launcher's job thread. No lock: one job
// runs at a time, and while it runs the launcher defers its persist calls,
// the only ones that change the state from the UI thread.
//
// Paths follow fixed limits: a joined path that would not fit its limit (in
// characters plus the terminator, as the launcher's buffers count) is
// unusable, and the step skips the candidate, leaves the file unwritten or
// fails, as each step says.
#pragma once

#include "launcher/setup_host.h"

#include <string>
#include <vector>

namespace setup_host {

constexpr size_t kPath = 1100;     // most paths
constexpr size_t kLongPath = 1200; // sidecars beside the product, the stamp, the probe
constexpr size_t kRootPath = 1024; // the project root and the directories tested for it
constexpr int kMaxDiscs = 8;
constexpr size_t kDiscPath = 1024;

struct State {
    const tarnis_codegen_host_config* cfg = nullptr;
    std::string project_root;
    std::string display, cmake_target, exe_basename;
    std::string build_dir, exe_path; // build-path resolution
    bool ready = false;              // the toolkit script and the configuration were found
    std::string cli_path, game_toml;
    std::string python; // interpreter name or path
    std::string cmake;
    // The toolchain's bin directory the toolkit reported. Later children get
    // its parent as TARNIS_TOOLCHAIN_DIR in their environment; the process's
    // own environment is never changed from the job thread.
    std::string cli_toolchain_bin;
    // The game configuration's disc roster; the entries point into the paths.
    int num_discs = 0;
    char disc_paths[kMaxDiscs][kDiscPath] = {};
    SelkaLauncherCDisc disc_roster[kMaxDiscs] = {};
    // The wizard's choice: an empty BIOS is OpenBIOS, explicit once chosen.
    std::string wizard_bios;
    bool wizard_bios_explicit = false;
    std::string wizard_discs[kMaxDiscs];
    int wizard_disc_count = 0;
    std::string tc_repair_note; // nothing in this program fills it
    std::string loop_breaker_note;
};

State& state();

// ---- record fields ------------------------------------------------------------------------

// The field's text, or `fallback` when it is none or empty.
const char* field(const char* value, const char* fallback);
bool record_present(const tarnis_codegen_host_config* cfg);
// Remembers the record and copies the names the host keeps from it.
void take_record(const tarnis_codegen_host_config* cfg);
const char* game_dispatch(const tarnis_codegen_host_config* cfg);

// Writes the formatted reason into the caller's buffer (cut to `size`);
// returns 0, the steps' failure result.
__attribute__((format(printf, 3, 4))) int fail(char* err, size_t size, const char* format, ...);

// ---- paths ------------------------------------------------------------------------------------

// {dir}/{name}, no '/' added after an empty dir or one ending in '/' or '\';
// false when the result would not fit `limit` bytes.
bool join_path(std::string* out, const std::string& dir, const std::string& name, size_t limit = kPath);
// Trailing separators, the last component and the separators before it
// dropped; "." when nothing is left (the parent of /x is ".").
std::string text_parent(const std::string& path);
// The text after the last separator that is followed by a character.
std::string last_component(const std::string& path);
bool is_regular(const std::string& path);   // symbolic links followed
bool is_directory(const std::string& path); // symbolic links followed
// The first line of a regular file, at most `max_chars` characters, with
// trailing tabs, line breaks and spaces removed; "" when there is none.
std::string first_line(const std::string& path, size_t max_chars);
// A one-line file: the text and a newline; an empty text removes the file.
void write_line_file(const std::string& path, const std::string& text);
// The same for {dir}/{name}; nothing when the path does not fit.
void write_sidecar_in(const std::string& dir, const char* name, const std::string& text);

// {text parent of exe_path}/{name}; nothing when `exe_path` is empty.
void write_sidecar_near_exe(const std::string& exe_path, const char* name, const std::string& text);

bool discover_project_root();
bool looks_like_project_root(const std::string& dir);
bool resolve_cli_path(const std::string& root, std::string* out);
bool resolve_build_paths();
// The names in {root}/{subdir} of at least 12 characters that end in
// "_dispatch.c", in directory order, and the folder's path; false when the
// folder cannot be listed.
bool dispatch_sources(const char* subdir, std::string* dir, std::vector<std::string>* names);
// No {stem}_full.c beside any {stem}_dispatch.c under {root}/tarnis/generated.
bool bios_backends_missing();
// The first of the path, {root}/{path} and {product dir}/{path} (the last
// two for a relative path) that is a regular file, fully resolved.
bool absolutize_existing_file(const std::string& path, std::string* out);

// ---- the launcher configuration ---------------------------------------------------------

// The loop-breaker note when a Generate less than six hours ago left the
// sources missing (also on standard error); none otherwise.
const char* host_loop_breaker_note();
// Removes {root}/.tarnis_last_generate.
void host_clear_generate_stamp();

// ---- the steps ----------------------------------------------------------------------------

// Records the wizard's disc set with the toolkit's script.
void host_update_disc_set(SelkaProgressFn progress, void* user);
// The BIOS to generate from (possibly an adopted retail dump); false for
// OpenBIOS.
bool resolve_bios_arg(std::string* out);

// ---- programs and child processes ------------------------------------------------------

// The current environment with `name` set to `value` (and
// TARNIS_TOOLCHAIN_DIR added when the toolkit reported a toolchain), as
// "NAME=value" texts.
std::vector<std::string> child_environment(const char* name = nullptr, const char* value = nullptr);
// Whether PATH (or a path with a '/') leads to an executable regular file.
bool find_on_path(const char* name);
bool find_python();
// The native build tools answer --version: cmake, Python, ninja, a C and a
// C++ compiler.
bool system_toolchain_ready();

} // namespace setup_host
