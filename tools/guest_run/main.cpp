// guest-run <exe> --vblanks N [--bios PATH] [--disc PATH] [--dump ADDR:LEN]... [--png PATH]
//           [--cards DIR] [--pad WORD] [--wav PATH]
//           [--renderer software|opengl|vulkan] [--scale 1..4] [--widescreen NUM:DEN:MODE]
//           [--geometry-correction]
//           [--debug-port N] [--overlay-cache ROOT --game-id ID [--config-hash HEX]] [--game GAME_TOML]
//           [--state-dir DIR] [--save-at N SLOT] [--load SLOT] [--digests] [--state-out FILE]
//           [--xlate DIR [--lang CODE]]
//
// Runs a guest test program headless and prints its registers and the
// requested RAM ranges; with --png it also writes the displayed picture (at
// the software rasteriser's internal scale, and wide in native-wide mode),
// with --wav the sound the SPU rendered during the run (44,100 Hz stereo).
// With --renderer opengl or vulkan the GPU draws through that API in a hidden
// window; SIGINT and SIGTERM end such a run as they end a software one, and
// a display that goes away ends it with status 1 and a message.
// --geometry-correction draws projected vertices at their sub-pixel
// positions (visible from --scale 2).
// With --game the overlay worker prepares the capture store and the loader
// from that game.toml, as the runtime does, and captures are written at the
// end. With --debug-port the debug server answers on 127.0.0.1 during the run
// (0 selects 4370); its "quit" ends the runner with status 0.
// With --state-dir savestate slots live in DIR: --save-at saves slot SLOT
// (0..11) at the Nth vblank, --load loads SLOT before the run; --digests
// prints one line of device digests per vblank and --state-out writes a raw
// image of the machine after the run.
// With --xlate the translation tables of DIR/translations are loaded for
// "en", as main loads the game's, and --lang then sets the run's language.
// Exit status: 0 after a run, 2 when the program met an instruction the
// interpreter cannot run, 1 for bad arguments, a file or disc image that
// cannot be loaded or a picture or sound file that cannot be written.
#include "tools/guest_run/display_png.h"
#include "tools/guest_run/guest_runner.h"

#include "core/bus.h"
#include "core/fatal.h"
#include "debug/audio_trace.h"
#include "gpu/renderer.h"
#include "platform/sdl3.h"
#include "render/gl/gl_renderer.h"
#include "render/vk/vk_renderer.h"
#include "snapshot/boot_state.h"
#include "snapshot/savestate.h"
#include "translate/text_xlate.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

int usage(const char* message) {
    fprintf(
        stderr,
        "guest-run: %s\nusage: guest-run <exe> --vblanks N [--bios PATH] [--disc PATH] [--dump ADDR:LEN]... "
        "[--png PATH]\n"
        "                 [--cards DIR] [--pad WORD] [--wav PATH]\n"
        "                 [--renderer software|opengl|vulkan] [--scale 1..4] [--widescreen NUM:DEN:MODE]\n"
        "                 [--geometry-correction]\n"
        "                 [--debug-port N] [--overlay-cache ROOT --game-id ID [--config-hash HEX]] [--game GAME_TOML]\n"
        "                 [--state-dir DIR] [--save-at N SLOT] [--load SLOT] [--digests] [--state-out FILE]\n"
        "                 [--xlate DIR [--lang CODE]]\n",
        message);
    return 1;
}

bool parse_u32(const char* text, uint32_t* out) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = strtoull(text, &end, 0);
    if (end == text || *end != 0 || errno || v > 0xFFFFFFFFull)
        return false;
    *out = uint32_t(v);
    return true;
}

// NUM:DEN:MODE with a positive aspect and mode 0, 1 or 2.
bool parse_widescreen(const char* text, guest_run::Options* out) {
    unsigned num = 0, den = 0, mode = 0;
    char tail = 0;
    if (sscanf(text, "%u:%u:%u%c", &num, &den, &mode, &tail) != 3)
        return false;
    if (num == 0 || den == 0 || num > 64 || den > 64 || mode > 2)
        return false;
    out->ws_num = int32_t(num);
    out->ws_den = int32_t(den);
    out->ws_mode = int32_t(mode);
    return true;
}

bool parse_dump(const char* text, guest_run::DumpRange* out) {
    const char* colon = strchr(text, ':');
    if (!colon)
        return false;
    const std::string address(text, colon);
    return parse_u32(address.c_str(), &out->address) && parse_u32(colon + 1, &out->length) && out->length > 0 &&
           out->length <= 0x200000;
}

// Set while SDL reads the window system's events: Xlib calls exit from
// inside that read when its display has gone away.
bool s_reading_events = false;

// At that exit: says why, and ends the process at once, since the run's
// threads (the debug server's, the renderer's) are still going and the
// destructors that would follow expect them stopped.
void say_display_lost() {
    if (!s_reading_events)
        return;
    fputs("guest-run: the display connection was lost; the run ends\n", stderr);
    fflush(stdout);
    fflush(stderr);
    _exit(1);
}

// A hardware renderer (1 OpenGL, 2 Vulkan) in a hidden window, set up as the
// host does it, and shut down (OpenGL with a read-back) when the run is over.
// SDL is kept from taking SIGINT and SIGTERM over: its handlers only queue a
// quit event that says nothing of the signal, so the run would either go on
// or end with a made-up status. With the default handling both end the
// runner as they end a software run, with the status a shell expects.
class HardwareSession {
  public:
    ~HardwareSession() {
        if (window_) {
            if (backend_ == 1)
                gl_renderer_shutdown();
            else
                vk_renderer_shutdown();
            SDL_DestroyWindow(window_);
        }
        if (video_)
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    bool start(int32_t backend, int32_t scale, std::string* error) {
        backend_ = backend;
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        video_ = SDL_InitSubSystem(SDL_INIT_VIDEO);
        if (!video_) {
            *error = SDL_GetError();
            return false;
        }
        if (backend == 1) {
            SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
            SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
            SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        }
        window_ = SDL_CreateWindow("guest-run", 64, 64,
                                   (backend == 1 ? SDL_WINDOW_OPENGL : SDL_WINDOW_VULKAN) | SDL_WINDOW_HIDDEN);
        if (!window_) {
            *error = SDL_GetError();
            return false;
        }
        if (backend == 1)
            gl_renderer_set_swap_interval(0);
        else
            vk_renderer_set_present_mode(0);
        gr_set_backend(backend);
        gr_set_scale(scale);
        if (!(backend == 1 ? gl_renderer_init_context(window_) : vk_renderer_init_context(window_))) {
            *error =
                backend == 1 ? "the OpenGL pipeline could not be started" : "the Vulkan renderer could not be started";
            return false;
        }
        atexit(say_display_lost);
        return true;
    }

    // Once a vblank: reading the window's events is how a lost display is
    // noticed (Xlib then ends the process, say_display_lost tells why);
    // nothing in the events concerns a hidden window's run.
    static void read_events() {
        s_reading_events = true;
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
        }
        s_reading_events = false;
    }

  private:
    int32_t backend_ = 0;
    bool video_ = false;
    SDL_Window* window_ = nullptr;
};

} // namespace

int main(int argc, char** argv) {
    // As the host does: a debug client or output pipe that goes away, or a
    // card or picture write past the file-size limit, is an error to the
    // writer, not the end of the run.
    psx_ignore_write_signals();
    guest_run::Options options;
    options.bios_path = TARNIS_GUEST_RUN_BIOS;
    options.argv0 = argv[0];
    std::vector<guest_run::DumpRange> dumps;
    std::string png_path;
    std::string wav_path;
    std::string state_out;
    std::string xlate_dir;
    std::string language;
    bool have_vblanks = false;
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (strcmp(arg, "--vblanks") == 0 && has_value) {
            if (!parse_u32(argv[++i], &options.vblanks) || options.vblanks == 0)
                return usage("--vblanks needs a positive number");
            have_vblanks = true;
        } else if (strcmp(arg, "--bios") == 0 && has_value) {
            options.bios_path = argv[++i];
        } else if (strcmp(arg, "--disc") == 0 && has_value) {
            options.disc_path = argv[++i];
            if (options.disc_path.empty())
                return usage("--disc needs a file name");
        } else if (strcmp(arg, "--cards") == 0 && has_value) {
            options.cards_dir = argv[++i];
            if (options.cards_dir.empty())
                return usage("--cards needs a directory");
        } else if (strcmp(arg, "--pad") == 0 && has_value) {
            uint32_t word = 0;
            if (!parse_u32(argv[++i], &word) || word > 0xFFFF)
                return usage("--pad needs a 16-bit button word");
            options.pad_buttons = uint16_t(word);
        } else if (strcmp(arg, "--dump") == 0 && has_value) {
            guest_run::DumpRange d;
            if (!parse_dump(argv[++i], &d))
                return usage("--dump needs ADDR:LEN with 1 <= LEN <= 0x200000");
            dumps.push_back(d);
        } else if (strcmp(arg, "--png") == 0 && has_value) {
            png_path = argv[++i];
            if (png_path.empty())
                return usage("--png needs a file name");
        } else if (strcmp(arg, "--wav") == 0 && has_value) {
            wav_path = argv[++i];
            if (wav_path.empty())
                return usage("--wav needs a file name");
        } else if (strcmp(arg, "--renderer") == 0 && has_value) {
            const char* name = argv[++i];
            if (strcmp(name, "software") == 0)
                options.backend = 0;
            else if (strcmp(name, "opengl") == 0)
                options.backend = 1;
            else if (strcmp(name, "vulkan") == 0)
                options.backend = 2;
            else
                return usage("--renderer needs software, opengl or vulkan");
        } else if (strcmp(arg, "--scale") == 0 && has_value) {
            uint32_t scale = 0;
            if (!parse_u32(argv[++i], &scale) || scale < 1 || scale > 4)
                return usage("--scale needs a number from 1 to 4");
            options.scale = int32_t(scale);
        } else if (strcmp(arg, "--debug-port") == 0 && has_value) {
            uint32_t port = 0;
            if (!parse_u32(argv[++i], &port) || port > 65535)
                return usage("--debug-port needs a port from 0 to 65535");
            options.debug_port = int32_t(port);
        } else if (strcmp(arg, "--widescreen") == 0 && has_value) {
            if (!parse_widescreen(argv[++i], &options))
                return usage("--widescreen needs NUM:DEN:MODE, an aspect up to 64:64 and mode 0, 1 or 2");
        } else if (strcmp(arg, "--geometry-correction") == 0) {
            options.geometry_correction = true;
        } else if (strcmp(arg, "--overlay-cache") == 0 && has_value) {
            options.overlay_cache = argv[++i];
            if (options.overlay_cache.empty())
                return usage("--overlay-cache needs a directory");
        } else if (strcmp(arg, "--game") == 0 && has_value) {
            options.game_config = argv[++i];
            if (options.game_config.empty())
                return usage("--game needs a game.toml");
        } else if (strcmp(arg, "--game-id") == 0 && has_value) {
            options.overlay_game_id = argv[++i];
            // The id names a folder under the cache root: one plain component.
            if (options.overlay_game_id.empty() || options.overlay_game_id.find('/') != std::string::npos ||
                options.overlay_game_id == "." || options.overlay_game_id == "..")
                return usage("--game-id needs a name without '/'");
        } else if (strcmp(arg, "--config-hash") == 0 && has_value) {
            char* end = nullptr;
            errno = 0;
            const char* text = argv[++i];
            const unsigned long long v = strtoull(text, &end, 16);
            if (end == text || *end != 0 || errno || v > 0xFFFFFFFFull)
                return usage("--config-hash needs a 32-bit hex number");
            options.overlay_config_hash = uint32_t(v);
        } else if (strcmp(arg, "--state-dir") == 0 && has_value) {
            options.state_dir = argv[++i];
            if (options.state_dir.empty())
                return usage("--state-dir needs a directory");
        } else if (strcmp(arg, "--save-at") == 0 && i + 2 < argc) {
            uint32_t vblank = 0, slot = 0;
            if (!parse_u32(argv[++i], &vblank) || vblank == 0 || !parse_u32(argv[++i], &slot) || slot > 11)
                return usage("--save-at needs a positive vblank and a slot from 0 to 11");
            options.save_at = vblank;
            options.save_slot = int32_t(slot);
        } else if (strcmp(arg, "--load") == 0 && has_value) {
            uint32_t slot = 0;
            if (!parse_u32(argv[++i], &slot) || slot > 11)
                return usage("--load needs a slot from 0 to 11");
            options.load_slot = int32_t(slot);
        } else if (strcmp(arg, "--digests") == 0) {
            options.digests = true;
        } else if (strcmp(arg, "--state-out") == 0 && has_value) {
            state_out = argv[++i];
            if (state_out.empty())
                return usage("--state-out needs a file name");
        } else if (strcmp(arg, "--xlate") == 0 && has_value) {
            xlate_dir = argv[++i];
            if (xlate_dir.empty())
                return usage("--xlate needs a directory");
        } else if (strcmp(arg, "--lang") == 0 && has_value) {
            language = argv[++i];
            if (language.empty())
                return usage("--lang needs a language code");
        } else if (arg[0] == '-' || !options.exe_path.empty()) {
            return usage((std::string("unexpected argument ") + arg).c_str());
        } else {
            options.exe_path = arg;
        }
    }
    if (options.exe_path.empty())
        return usage("no program given");
    if (!have_vblanks)
        return usage("--vblanks is required");
    if (options.overlay_cache.empty() != options.overlay_game_id.empty())
        return usage("--overlay-cache and --game-id go together");
    if ((options.save_at || options.load_slot >= 0) && options.state_dir.empty())
        return usage("--save-at and --load need --state-dir");
    if (!language.empty() && xlate_dir.empty())
        return usage("--lang needs --xlate");

    // As main does: the tables with the game's default language, then the
    // run's language.
    if (!xlate_dir.empty()) {
        text_xlate_init(xlate_dir.c_str(), "en");
        if (!language.empty())
            text_xlate_set_language(language.c_str());
    }

    guest_run::Result result;
    std::string error;
    HardwareSession hardware;
    if (options.backend != 0 && !hardware.start(options.backend, options.scale, &error)) {
        fprintf(stderr, "guest-run: %s is not available: %s\n", options.backend == 1 ? "OpenGL" : "Vulkan",
                error.c_str());
        return 1;
    }
    if (options.backend != 0)
        options.after_vblank = [](uint64_t) { HardwareSession::read_events(); };
    if (!guest_run::run(options, &result, &error)) {
        fprintf(stderr, "guest-run: %s\n", error.c_str());
        return 1;
    }

    // Report sections, in order; a display dump is one more entry here.
    static const guest_run::Reporter reporters[] = {guest_run::report_registers, guest_run::report_unsupported,
                                                    guest_run::report_dumps, guest_run::report_overlay};
    const guest_run::ReportContext context{options, result, dumps};
    for (guest_run::Reporter reporter : reporters)
        reporter(context, stdout);
    // The picture is the one report that can fail: no file, and the run fails.
    if (!png_path.empty() && !guest_run::write_display_png(png_path, &error)) {
        fprintf(stderr, "guest-run: %s\n", error.c_str());
        return 1;
    }
    if (!state_out.empty()) {
        uint8_t* image = nullptr;
        size_t length = 0;
        CPUState cpu = result.cpu;
        char why[160];
        if (!boot_state_save_buffer_raw(&cpu, memory_get_bios_checksum(), result.entry_pc, &image, &length) ||
            !boot_state_write_file_atomic(state_out.c_str(), image, length, why, sizeof why)) {
            free(image);
            fprintf(stderr, "guest-run: %s: cannot write the machine image\n", state_out.c_str());
            return 1;
        }
        free(image);
    }
    if (!result.save_error.empty()) {
        fprintf(stderr, "guest-run: save failed: %s\n", result.save_error.c_str());
        return 1;
    }
    if (!result.load_error.empty()) {
        fprintf(stderr, "guest-run: load failed: %s\n", result.load_error.c_str());
        return 1;
    }
    if (!wav_path.empty() && audio_trace_dump_wav(AUDIO_TAP_SPU_OUT, wav_path.c_str(), -1, 0) < 0) {
        fprintf(stderr, "guest-run: %s: cannot write the rendered sound\n", wav_path.c_str());
        return 1;
    }
    return result.unsupported ? 2 : 0;
}
