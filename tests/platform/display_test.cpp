// A real window under X: an OpenGL 3.3 core context on Mesa, and one Dear
// ImGui frame drawn into it, both read back from the framebuffer.
#include "platform/sdl3.h"

#include <GL/gl.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>

#include <array>

namespace {

// Owns an SDL window and its GL context; open() builds them in order and stops at the first
// failure, leaving whatever was made for the destructor to release.
struct GlWindow {
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;

    bool open(int w, int h) {
        if (!SDL_Init(SDL_INIT_VIDEO))
            return false;
        // Context attributes only affect contexts created afterwards, so they must be set before
        // SDL_GL_CreateContext; here they ask for a double-buffered 3.3 core profile.
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        window = SDL_CreateWindow("tarnis smoke", w, h, SDL_WINDOW_OPENGL);
        if (!window)
            return false;
        context = SDL_GL_CreateContext(window);
        return context && SDL_GL_MakeCurrent(window, context);
    }
    ~GlWindow() {
        if (context)
            SDL_GL_DestroyContext(context);
        if (window)
            SDL_DestroyWindow(window);
        // Runs even when open() failed part way, so every test leaves SDL shut down for the next
        // one.
        SDL_Quit();
    }
};

// Reads one RGBA pixel from the framebuffer; GL counts y from the bottom row.
std::array<uint8_t, 4> pixel_at(int x, int y) {
    std::array<uint8_t, 4> p{};
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
    return p;
}

} // namespace

TEST(Display, OpenGl33CoreContextClearsAndReadsBack) {
    GlWindow w;
    ASSERT_TRUE(w.open(64, 48)) << SDL_GetError();
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    ASSERT_NE(version, nullptr);
    EXPECT_GE(version[0], '3') << version;
    glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // glFinish makes the clear complete before the pixel is read back.
    glFinish();
    auto p = pixel_at(10, 10);
    EXPECT_EQ(p[0], 255);
    EXPECT_EQ(p[1], 0);
    EXPECT_EQ(p[2], 0);
    SDL_GL_SwapWindow(w.window);
}

TEST(Display, ImGuiRendersAFrameIntoTheWindow) {
    GlWindow w;
    ASSERT_TRUE(w.open(200, 150)) << SDL_GetError();
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    // With no ini file, ImGui neither loads nor saves window settings, so one run cannot change
    // the next.
    ImGui::GetIO().IniFilename = nullptr;
    ASSERT_TRUE(ImGui_ImplSDL2_InitForOpenGL(w.window, w.context));
    ASSERT_TRUE(ImGui_ImplOpenGL3_Init("#version 330"));

    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    // The first frame builds the font atlas; the second is the one read back.
    for (int frame = 0; frame < 2; frame++) {
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplSDL2_NewFrame();
        ImGui::NewFrame();
        // The rectangle spans x 50 to 150 and y 40 to 110; in a 150-high window the read-back
        // point (100, 75) lies inside whether y counts from the top or the bottom, and (5, 5) lies
        // outside.
        ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(50, 40), ImVec2(150, 110), IM_COL32(0, 255, 0, 255));
        ImGui::Render();
        glViewport(0, 0, 200, 150);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        glFinish();
    }
    auto inside = pixel_at(100, 75);
    auto outside = pixel_at(5, 5);
    EXPECT_EQ(inside[1], 255) << "ImGui's rectangle is missing";
    EXPECT_EQ(inside[0], 0);
    EXPECT_EQ(outside[1], 0) << "the clear colour should show outside the rectangle";

    // Shut down in the reverse order of initialisation.
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
}
