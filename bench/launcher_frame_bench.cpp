// One launcher frame without a window, in its three parts: ImGui's NewFrame,
// draw_ui on the dashboard and on the settings page, and Render (the draw
// lists, without GL). Each is timed alone over full frames (manual time);
// a 60 Hz frame has 16.68 ms.
#include "launcher/launcher_model.h"
#include "tests/ui/headless_imgui.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string.h>

namespace {

const char* const kRenderers[] = {"Software", "OpenGL (Recommended)", "Vulkan"};

struct Launcher {
    LauncherTheme theme = launcher_theme_for("psx");
    SelkaLauncherCConfig config{};
    LauncherModel model;
    Launcher() {
        config.title = "Moonvale Tales";
        config.system_name = "PLAYSTATION";
        config.console_id = "psx";
        config.players = 2;
        config.media_noun = "Disc";
        config.renderer_labels = kRenderers;
        config.renderer_count = 3;
        config.setup_present = 1;
        config.offer_bios = 1;
        launcher_model_init(&model, nullptr, &config, nullptr);
        headless_imgui_begin(theme, 1100, 880, TARNIS_ASSETS_FONTS);
    }
    ~Launcher() { headless_imgui_end(); }
};

using Clock = std::chrono::steady_clock;

// part 0 NewFrame, 1 draw_ui, 2 Render; `view` the page drawn.
void frame_part(benchmark::State& state, int part, int view) {
    Launcher l;
    launcher_model_set_view(&l.model, view);
    l.model.setup_wizard_open = view == 0;
    for (auto _ : state) {
        ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
        const auto t0 = Clock::now();
        ImGui::NewFrame();
        const auto t1 = Clock::now();
        draw_ui(&l.model, l.theme, 1100.0f);
        const auto t2 = Clock::now();
        ImGui::Render();
        const auto t3 = Clock::now();
        const auto span = part == 0 ? t1 - t0 : part == 1 ? t2 - t1 : t3 - t2;
        state.SetIterationTime(std::chrono::duration<double>(span).count());
        benchmark::DoNotOptimize(ImGui::GetDrawData());
    }
}

void BM_LauncherNewFrame(benchmark::State& state) {
    frame_part(state, 0, 0);
}
void BM_LauncherDrawDashboard(benchmark::State& state) {
    frame_part(state, 1, 0);
}
void BM_LauncherDrawSettings(benchmark::State& state) {
    frame_part(state, 1, 1);
}
void BM_LauncherRender(benchmark::State& state) {
    frame_part(state, 2, 0);
}

BENCHMARK(BM_LauncherNewFrame)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LauncherDrawDashboard)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LauncherDrawSettings)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LauncherRender)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
