// The window icon: "tarnis.png" beside the executable, found once per
// process. Every failure leaves the window with the system's icon.
#include "host/host_shell.h"
#include "platform/sdl3.h"

#include <stb_image.h>

#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

static std::string parent_absolute(const char* path) {
    std::error_code error;
    // Returns "" when the path cannot be made absolute, so the caller moves on to the next source.
    const fs::path absolute = fs::absolute(fs::path(path), error);
    return error ? std::string() : absolute.parent_path().string();
}

const char* psx_window_icon_path(const char* argv0) {
    static std::string s_path;
    // s_found is set before the search, so a failed search is never tried again: the process keeps
    // "" even if a later argv0 is given.
    static bool s_found = false;
    if (s_found)
        return s_path.c_str();
    s_found = true;
    std::string base;
    // The folder is taken from, in order, the APPIMAGE file, argv0, SDL's base path, then ".".
    if (const char* appimage = getenv("APPIMAGE"); appimage && appimage[0])
        base = parent_absolute(appimage);
    if (base.empty() && argv0 && argv0[0])
        base = parent_absolute(argv0);
    if (base.empty()) {
        if (char* sdl_base = SDL_GetBasePath()) {
            base = sdl_base;
            SDL_free(sdl_base);
        }
    }
    if (base.empty())
        base = ".";
    const fs::path root(base);
    // The first regular file among these three wins; if none exists, s_path stays "".
    for (const fs::path& candidate :
         {root / "assets" / "tarnis.png", root / "tarnis.png", root / ".." / "assets" / "tarnis.png"}) {
        std::error_code error;
        if (fs::is_regular_file(candidate, error)) {
            s_path = candidate.string();
            break;
        }
    }
    return s_path.c_str();
}

void psx_apply_window_icon(SDL_Window* window, const char* argv0) {
    if (!window)
        return;
    const char* path = psx_window_icon_path(argv0);
    if (!path[0])
        return;
    FILE* f = fopen(path, "rb");
    if (!f)
        return;
    std::string bytes;
    long size = -1;
    // A size of zero, a failed seek or a short read leaves `bytes` empty, and no icon is set.
    if (fseek(f, 0, SEEK_END) == 0 && (size = ftell(f)) > 0 && fseek(f, 0, SEEK_SET) == 0) {
        bytes.resize((size_t)size);
        if (fread(bytes.data(), 1, bytes.size(), f) != bytes.size())
            bytes.clear();
    }
    fclose(f);
    if (bytes.empty())
        return;
    int w = 0, h = 0, channels = 0;
    // The last argument asks stb for four channels whatever the file holds, so each row is w * 4
    // bytes.
    stbi_uc* pixels = stbi_load_from_memory((const stbi_uc*)bytes.data(), (int)bytes.size(), &w, &h, &channels, 4);
    if (pixels && w > 0 && h > 0) {
        // The surface borrows `pixels` rather than owning them, so it is destroyed before the
        // pixels are freed.
        SDL_Surface* surface = SDL_CreateSurfaceFrom(w, h, SDL_PIXELFORMAT_ABGR8888, pixels, w * 4);
        if (surface) {
            SDL_SetWindowIcon(window, surface);
            SDL_DestroySurface(surface);
        }
    }
    // This runs on the failure path too; stbi_image_free accepts a null pointer.
    stbi_image_free(pixels);
}
