// One launcher frame without a window, in its three parts: ImGui's NewFrame,
// draw_ui on the dashboard (under the first-run wizard, and bare with its
// game panel, two controller cards and both memory cards), the settings
// page, the controller page and the Mods page (over a provider of 500
// features, each with an option), and Render (the draw lists, without GL). Each is timed alone over full frames (manual time);
// a 60 Hz frame has 16.68 ms.
#include "launcher/launcher_model.h"
#include "tests/ui/headless_imgui.h"
#include "tests/ui/mods_fake.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string.h>

namespace {

const char* const kRenderers[] = {"Software", "OpenGL (Recommended)", "Vulkan"};

struct Launcher {
    LauncherTheme theme = launcher_theme_for("psx");
    SelkaLauncherCConfig config{};
    LauncherModel model;
    mods_fake::FakeMods mods;
    Launcher() {
        // 500 installed features in 50 packages and 10 groups; the first
        // shown has an integer, a choice and a boolean option.
        for (int i = 0; i < 500; i++) {
            const std::string package = "package" + std::to_string(i / 10);
            const std::string id = "feature" + std::to_string(i);
            SelkaLauncherCModFeature& f =
                mods.add_feature(package.c_str(), id.c_str(), ("Feature " + std::to_string(i)).c_str(),
                                 ("Group " + std::to_string(i % 10)).c_str());
            mods_fake::put(f.description, "Changes how the game plays in one small way.");
            mods_fake::put(f.package_version, "1.0.0");
            f.enabled = i % 3 == 0;
        }
        mods.add_option("package0", "feature0", "speed", 2, "40").max = 100;
        mods.add_option("package0", "feature0", "mode", 1, "a").choice_count = 2;
        mods.options.back().choices = {{"a", "Alpha"}, {"b", "Beta"}};
        mods.add_option("package0", "feature0", "fast", 0, "true");
        config.mod_provider = mods.provider();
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

// part 0 NewFrame, 1 draw_ui, 2 Render; `view` the page drawn, under the
// first-run wizard when `wizard`.
void frame_part(benchmark::State& state, int part, int view, bool wizard = true) {
    Launcher l;
    launcher_model_set_view(&l.model, view);
    l.model.setup_wizard_open = view == 0 && wizard;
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
void BM_LauncherDrawDashboardPanels(benchmark::State& state) {
    frame_part(state, 1, 0, false);
}
void BM_LauncherDrawSettings(benchmark::State& state) {
    frame_part(state, 1, 1);
}
void BM_LauncherDrawController(benchmark::State& state) {
    frame_part(state, 1, 2);
}
void BM_LauncherDrawMods(benchmark::State& state) {
    frame_part(state, 1, 4);
}
void BM_LauncherRender(benchmark::State& state) {
    frame_part(state, 2, 0);
}

BENCHMARK(BM_LauncherNewFrame)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LauncherDrawDashboard)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LauncherDrawDashboardPanels)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LauncherDrawSettings)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LauncherDrawController)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LauncherDrawMods)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LauncherRender)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
