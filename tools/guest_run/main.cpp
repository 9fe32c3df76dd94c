// guest-run <exe> --vblanks N [--bios PATH] [--disc PATH] [--dump ADDR:LEN]... [--png PATH]
//           [--cards DIR] [--pad WORD]
//           [--renderer software|opengl] [--scale 1..4]
//           [--overlay-cache ROOT --game-id ID [--config-hash HEX]]
//
// Runs a guest test program headless and prints its registers and the
// requested RAM ranges; with --png it also writes the displayed picture.
// With --renderer opengl the GPU draws through OpenGL in a hidden window.
// Exit status: 0 after a run, 2 when the program met an instruction the
// interpreter cannot run, 1 for bad arguments, a file or disc image that
// cannot be loaded or a picture that cannot be written.
#include "tools/guest_run/display_png.h"
#include "tools/guest_run/guest_runner.h"

#include "gpu/renderer.h"
#include "platform/sdl3.h"
#include "render/gl/gl_renderer.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

int usage(const char* message) {
    fprintf(stderr,
            "guest-run: %s\nusage: guest-run <exe> --vblanks N [--bios PATH] [--disc PATH] [--dump ADDR:LEN]... "
            "[--png PATH]\n"
            "                 [--cards DIR] [--pad WORD]\n"
            "                 [--renderer software|opengl] [--scale 1..4]\n"
            "                 [--overlay-cache ROOT --game-id ID [--config-hash HEX]]\n",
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

bool parse_dump(const char* text, guest_run::DumpRange* out) {
    const char* colon = strchr(text, ':');
    if (!colon)
        return false;
    const std::string address(text, colon);
    return parse_u32(address.c_str(), &out->address) && parse_u32(colon + 1, &out->length) && out->length > 0 &&
           out->length <= 0x200000;
}

// The OpenGL renderer in a hidden window, set up as the host does it, and
// shut down (with a read-back) when the run is over.
class GlSession {
public:
    ~GlSession() {
        if (window_) {
            gl_renderer_shutdown();
            SDL_DestroyWindow(window_);
        }
        if (video_)
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    bool start(int32_t scale, std::string* error) {
        video_ = SDL_InitSubSystem(SDL_INIT_VIDEO);
        if (!video_) {
            *error = SDL_GetError();
            return false;
        }
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        window_ = SDL_CreateWindow("guest-run", 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (!window_) {
            *error = SDL_GetError();
            return false;
        }
        gl_renderer_set_swap_interval(0);
        gr_set_backend(1);
        gr_set_scale(scale);
        if (!gl_renderer_init_context(window_)) {
            *error = "the OpenGL pipeline could not be started";
            return false;
        }
        return true;
    }

private:
    bool video_ = false;
    SDL_Window* window_ = nullptr;
};

} // namespace

int main(int argc, char** argv) {
    guest_run::Options options;
    options.bios_path = TARNIS_GUEST_RUN_BIOS;
    std::vector<guest_run::DumpRange> dumps;
    std::string png_path;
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
        } else if (strcmp(arg, "--renderer") == 0 && has_value) {
            const char* name = argv[++i];
            if (strcmp(name, "software") == 0)
                options.backend = 0;
            else if (strcmp(name, "opengl") == 0)
                options.backend = 1;
            else
                return usage("--renderer needs software or opengl");
        } else if (strcmp(arg, "--scale") == 0 && has_value) {
            uint32_t scale = 0;
            if (!parse_u32(argv[++i], &scale) || scale < 1 || scale > 4)
                return usage("--scale needs a number from 1 to 4");
            options.scale = int32_t(scale);
        } else if (strcmp(arg, "--overlay-cache") == 0 && has_value) {
            options.overlay_cache = argv[++i];
            if (options.overlay_cache.empty())
                return usage("--overlay-cache needs a directory");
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

    guest_run::Result result;
    std::string error;
    GlSession gl;
    if (options.backend == 1 && !gl.start(options.scale, &error)) {
        fprintf(stderr, "guest-run: OpenGL is not available: %s\n", error.c_str());
        return 1;
    }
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
    return result.unsupported ? 2 : 0;
}
