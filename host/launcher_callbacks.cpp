// Launcher callbacks. The disc-preparation callback runs an interpreter on
// a script with a user-chosen file name: the name goes to the child as one
// argument (no shell ever sees it), and only the script shipped beside the
// executable is run.
#include "host/launcher_callbacks.h"

#include "core/bios.h"
#include "core/checksum.h"
#include "host/bios_image.h"
#include "host/config_layers.h"
#include "host/disc_check.h"
#include "host/host_services.h"
#include "host/host_state.h"
#include "host/runtime_paths.h"
#include "input/memcard.h"
#include "media/disc_identity.h"

#include <spawn.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>

#include <exception>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

// Passed to posix_spawnp so that each child gets the launcher's own environment.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// The only file size launcher_bios_verify accepts.
constexpr uint32_t kBiosBytes = 524288;
// A match only changes the message; a mismatch sets crc_mismatch but does not by itself clear
// usable.
constexpr uint32_t kExpectedBiosCrc = 0xD786F0B9u;

// The format attribute lets the compiler check each call's arguments against its format string.
void set_message(char (&dst)[160], const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void set_message(char (&dst)[160], const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(dst, sizeof dst, fmt, ap);
    va_end(ap);
}

// A null or zero-size destination is left alone. Passing src as a "%s" argument keeps any '%' in
// it from being read as a format, and snprintf truncates and terminates the copy.
void copy_out(char* dst, size_t size, const std::string& src) {
    if (!dst || size == 0)
        return;
    snprintf(dst, size, "%s", src.c_str());
}

// Exit status of one child: its own code, 127 when it never started, 128 + n
// when signal n ended it.
int run_child(const std::vector<std::string>& args) {
    // The pointers point into `args`, which outlives the spawn. posix_spawnp searches PATH for
    // argv[0] and does not write through the cast pointers.
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return 127;
    int status = 0;
    // The wait is retried when a signal interrupts it, and any other error counts as a child that
    // never ran.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return 127;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return 127;
}

} // namespace

// Returns 0 only for a null `out`. Every other outcome returns 1 and reports through usable,
// crc_mismatch, needs_generate and the message. With no path, OpenBIOS is usable when allowed and
// either bundled or no BIOS registry is compiled in; otherwise the BIOS is required.
int launcher_bios_verify(const char* path, SelkaLauncherCBiosVerify* out) {
    if (!out)
        return 0;
    memset(out, 0, sizeof *out);
    const char* label = psx_expected_bios_label();
    if (!path || !path[0]) {
        if (s_openbios_allowed && psx_bios_bundled()) {
            out->usable = 1;
            set_message(out->message, "Using bundled OpenBIOS.");
        } else if (s_openbios_allowed && psx_bios_registry_count == 0) {
            out->usable = 1;
            set_message(out->message,
                        "OpenBIOS will be emitted on Generate & rebuild (optional: pick %s). Play uses build-release/ "
                        "after rebuild.",
                        label);
        } else {
            set_message(out->message, "PlayStation BIOS required (%s).", label);
        }
        return 1;
    }
    try {
        std::string p = resolve_bios_path(path, g_lnch_argv0.c_str()).string();
        if (p.empty())
            p = path;
        // Opened at its end so that tellg gives the file size; a 262144-byte file, for example, is
        // rejected before any read.
        std::ifstream in(p, std::ios::binary | std::ios::ate);
        if (!in) {
            set_message(out->message, "BIOS file not found.");
            return 1;
        }
        const long long size = (long long)in.tellg();
        if (size != kBiosBytes) {
            set_message(out->message, "BIOS must be exactly %lld bytes (got %lld). Use %s.", (long long)kBiosBytes,
                        size, label);
            return 1;
        }
        std::vector<uint8_t> bytes(kBiosBytes);
        in.seekg(0);
        if (!in.read(reinterpret_cast<char*>(bytes.data()), kBiosBytes)) {
            set_message(out->message, "Failed to read BIOS file.");
            return 1;
        }
        const uint32_t crc = crc32_compute(bytes.data(), bytes.size());
        if (crc == kExpectedBiosCrc) {
            set_message(out->message, "%s (CRC OK).", label);
        } else {
            out->crc_mismatch = 1;
            set_message(out->message, "CRC32 %08X (this build expects %s, CRC32 %08X).", crc, "SCPH-5552",
                        kExpectedBiosCrc);
        }
        // When backends are compiled in, the file must match one of them. That decision overrides
        // the CRC outcome for usable and replaces the message.
        if (psx_bios_registry_count != 0) {
            if (!bios_backend_for_file(p, nullptr, nullptr)) {
                out->needs_generate = 1;
                out->usable = 0;
                set_message(out->message, "This BIOS is not compiled into the current build. Generate & rebuild to "
                                          "switch (or use OpenBIOS).");
            } else {
                out->usable = 1;
            }
        } else {
            out->usable = 1;
        }
    } catch (const std::exception& e) {
        out->usable = 0;
        set_message(out->message, "BIOS check failed: %s", e.what());
    } catch (...) {
        out->usable = 0;
        set_message(out->message, "BIOS check failed.");
    }
    return 1;
}

// Verdict 3 means the disc could not be opened, has no CD001, fails an expected serial, or threw
// an exception. Verdict 2 means a computed CRC differs from an expected one, and 1 means neither.
// When the disc yields no serial, the expected one is reported instead.
int launcher_disc_verify(const char* path, SelkaLauncherCDiscVerify* out) {
    if (!path || !path[0] || !out)
        return 0;
    memset(out, 0, sizeof *out);
    try {
        const std::string expected = expected_serial_for_disc(path, g_lnch_expected_serial);
        const TarnisV4::DiscIdentity id =
            TarnisV4::identify_disc(path, expected, g_lnch_expected_crc, g_lnch_has_crc, g_lnch_has_crc, nullptr);
        copy_out(out->serial, sizeof out->serial, id.serial.empty() ? expected : id.serial);
        copy_out(out->region, sizeof out->region, id.region);
        out->identified = id.has_cd001 ? 1 : 0;
        const bool bad = !id.opened || !id.has_cd001 || (id.serial_expected && !id.serial_match);
        const bool warn = id.crc_expected && id.crc_computed && !id.crc_match;
        out->verdict = bad ? 3 : warn ? 2 : 1;
    } catch (...) {
        out->verdict = 3;
    }
    // No netplay session is carried: nothing here rules the disc out of one.
    out->netplay_ok = 1;
    // Every call, whatever the verdict, drops the session fingerprint and netplay acceptance.
    g_session_disc_fp.clear();
    g_session_netplay_disc_ok = false;
    return 1;
}

// Returns 0 without touching `out` for a missing argument or a nonzero summary result.
int launcher_memcard_inspect(const char* path, SelkaLauncherCMemcard* out) {
    if (!path || !path[0] || !out)
        return 0;
    MemcardSummary summary{};
    if (memcard_summary_path(path, &summary) != 0)
        return 0;
    out->valid = summary.valid;
    out->host_info = uint32_t(summary.used_blocks);
    memcpy(out->block_used, summary.used, sizeof out->block_used);
    return 1;
}

std::string launcher_prepare_disc_root(const char* argv0) {
    const fs::path dir = exe_dir_from_argv(argv0 ? argv0 : "");
    std::error_code ec;
    return fs::is_regular_file(dir / "tools" / "prepare_disc.py", ec) ? dir.string() : "";
}

// On success returns 1 with the launch path in `out`. On failure returns 0, leaves `out` empty and
// puts the reason in `error` when there is room.
int launcher_prepare_disc(const char* source, char* out, uint32_t out_size, char* error, uint32_t error_size) {
    if (!source || !source[0] || !out || out_size == 0)
        return 0;
    out[0] = '\0';
    if (error && error_size)
        error[0] = '\0';
    auto fail = [&](const std::string& why) {
        copy_out(error, error_size, why);
        return 0;
    };
    std::error_code ec;
    if (!fs::is_regular_file(source, ec))
        return fail("Source dump not found.");
    const std::string root = launcher_prepare_disc_root(g_lnch_argv0.c_str());
    if (root.empty())
        return fail("tools/prepare_disc.py not found near the executable.");
    const fs::path script = fs::path(root) / "tools" / "prepare_disc.py";
    const fs::path outdir = fs::path(root) / "wyrrin";
    // A failure to create the directory is ignored here; the script's exit status and the check
    // for its output decide the result.
    fs::create_directories(outdir, ec);
    // The source name travels as a single argv element. When python3 fails, including with 127
    // because it could not be started, python is tried next.
    int status = run_child({"python3", script.string(), source, "--out-dir", outdir.string()});
    if (status != 0)
        status = run_child({"python", script.string(), source, "--out-dir", outdir.string()});
    if (status != 0) {
        char text[128];
        snprintf(text, sizeof text, "prepare_disc.py failed (exit %d). Check the dump is 2448 bytes/sector.", status);
        return fail(text);
    }
    const fs::path cue = outdir / "Wyrrin Duelists (USA).cue";
    const fs::path bin = outdir / "Wyrrin Duelists (USA).bin";
    // The .cue file is preferred, and the .bin file is used only when no .cue exists.
    const fs::path pick = fs::exists(cue, ec) ? cue : bin;
    if (!fs::exists(pick, ec))
        return fail("prepare_disc finished but no .cue/.bin was written.");
    copy_out(out, out_size, normalize_disc_path_for_launch(pick.string()));
    return 1;
}
