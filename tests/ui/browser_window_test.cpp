// The launcher's own file browser in a real window, clicked as a person
// clicks: the X server presses the pointer's button (XTest), and the gaps
// between two presses are the behaviour under test, so they are timed;
// every other step waits for the state it needs. Each case runs in a child
// on an X server of its own, whose desktop publishes nothing or what the
// case has it publish.
#include "launcher/launcher_platform.h"
#include "platform/sdl3.h"
#include "tests/launcher/model_fixture.h"
#include "tests/launcher/window_fixture.h"
#include "tests/support/private_display.h"
#include "tests/ui/window_frames.h"
#include "tests/ui/x_desktop.h"
#include "ui/launcher_imgui.h"
#include "ui/launcher_ui.h"
#include "ui/test_probe.h"

#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Two presses on the folder's row `gap` seconds apart; the second lands on
// the row of the folder's first file once the first press opened it.
struct Presses {
    double gap;
    bool second_picks;
};

// A double click as ImGui measured it may differ from the gap asked for
// when the machine held the launcher up at one press and not the other;
// such a try says nothing and is made again.
constexpr double kMeasureTolerance = 0.04;

bool contains(const test_probe::Item& item, ImVec2 at) {
    return at.x >= item.min.x && at.x < item.max.x && at.y >= item.min.y && at.y < item.max.y;
}

ImVec2 centre(const test_probe::Item& item) {
    return ImVec2(floorf((item.min.x + item.max.x) / 2), floorf((item.min.y + item.max.y) / 2));
}

// Drives the presses of one launcher run from its frames, a step per state.
class DoubleClicks {
  public:
    DoubleClicks(std::vector<Presses> presses, bool wizard) : presses_(std::move(presses)), wizard_(wizard) {}

    std::vector<std::string> picked; // what each pair of presses left in the File field
    std::vector<double> measured;    // the gap between them as ImGui measured it
    int remade = 0;                  // tries made again for a gap the machine bent
    float double_click_time = 0;     // ImGui's, as the launcher set it

    void frame(LauncherPlatform* p, LauncherModel* m) {
        const ImGuiIO& io = ImGui::GetIO();
        double_click_time = io.MouseDoubleClickTime;
        const Clock::time_point now = Clock::now();
        const Clock::duration frame_time = now - last_frame_;
        last_frame_ = now;
        switch (step_) {
        case Step::Open:
            open(m);
            step_ = Step::Aim;
            return;
        case Step::Aim:
            aim(p);
            return;
        case Step::FirstDown:
            if (!io.MouseDown[0])
                return;
            first_click_ = io.MouseClickedTime[0];
            x_desktop::press(false);
            step_ = Step::FirstUp;
            return;
        case Step::FirstUp:
            // The second press goes out only once ImGui has seen the button up.
            if (io.MouseDown[0])
                return;
            if (now + 2 * frame_time < at_gap(first_press_)) // the next frame comes in time for it
                return;
            std::this_thread::sleep_until(at_gap(first_press_));
            x_desktop::press(true);
            step_ = Step::SecondDown;
            return;
        case Step::SecondDown: {
            if (!io.MouseDown[0])
                return;
            second_click_ = io.MouseClickedTime[0];
            const test_probe::Item* file = test_probe::find("clip.bin");
            landed_on_file_ = file && contains(*file, io.MousePos);
            x_desktop::press(false);
            step_ = Step::SecondUp;
            return;
        }
        case Step::SecondUp:
            if (io.MouseDown[0])
                return;
            finish(m);
            return;
        }
    }

  private:
    enum class Step { Open, Aim, FirstDown, FirstUp, SecondDown, SecondUp };

    double gap() const { return presses_[picked.size()].gap; }
    Clock::time_point at_gap(Clock::time_point from) const {
        return from + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(gap()));
    }

    // The browser as the dashboard's disc button or the wizard's BIOS
    // button opens it: at the home folder, nothing chosen.
    void open(LauncherModel* m) {
        static const char* const kDisc[] = {"*.cue", "*.bin"};
        static const char* const kBios[] = {"*.bin", "*.rom"};
        request_file_picker(m, wizard_ ? Bios : Game, nullptr, wizard_ ? kBios : kDisc, 2, nullptr, wizard_);
        last_row_ = ImVec2(-1, -1);
    }

    // Points at the folder's row once it holds still and the last click is
    // past its double-click time, then presses.
    void aim(LauncherPlatform* p) {
        const ImGuiIO& io = ImGui::GetIO();
        const test_probe::Item* folder = test_probe::find("[Folder] Downloads");
        if (!folder)
            return;
        const bool still = folder->min.x == last_row_.x && folder->min.y == last_row_.y;
        last_row_ = folder->min;
        if (!still || ImGui::GetTime() - io.MouseClickedTime[0] <= io.MouseDoubleClickTime)
            return;
        const ImVec2 target = centre(*folder);
        if (io.MousePos.x != target.x || io.MousePos.y != target.y) {
            void* display = nullptr;
            unsigned long window = 0;
            if (sdl3_x11_window(p->window, &display, &window))
                x_desktop::move_pointer(window, int(target.x), int(target.y));
            return;
        }
        EXPECT_STREQ(g_rom_picker.selected, "") << "a file was chosen before the presses";
        x_desktop::press(true);
        first_press_ = Clock::now();
        step_ = Step::FirstDown;
    }

    void finish(LauncherModel* m) {
        step_ = Step::Open;
        const double gap_seen = second_click_ - first_click_;
        if (fabs(gap_seen - gap()) > kMeasureTolerance) {
            remade++;
            return;
        }
        EXPECT_TRUE(landed_on_file_) << "the second press of a pair " << gap() << " s apart missed clip.bin's row";
        EXPECT_EQ(fs::path(g_rom_picker.directory).filename(), "Downloads") << "the folder did not open";
        measured.push_back(gap_seen);
        picked.push_back(fs::path(g_rom_picker.selected).filename().string());
        if (picked.size() == presses_.size())
            m->result = 2;
    }

    std::vector<Presses> presses_;
    bool wizard_;
    Step step_ = Step::Open;
    ImVec2 last_row_{-1, -1};
    Clock::time_point first_press_, last_frame_ = Clock::now();
    double first_click_ = 0, second_click_ = 0;
    bool landed_on_file_ = false;
};

std::string seconds(double value) {
    char text[32];
    snprintf(text, sizeof text, "%.3f s", value);
    return text;
}

void put(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
}

// Two presses on a folder at a person's pace (the desktop's double-click
// time, else 0.5 s) open it and pick nothing, though the second lands on
// the folder's first file; two presses farther apart are two clicks, and
// the second picks that file.
TEST(LauncherBrowser, ASlowDoubleClickOnAFolderPicksNothing) {
    const struct {
        const char* what;
        bool wizard;
        int published_ms; // 0: the desktop publishes no time
        float time;
        std::vector<Presses> presses;
    } cases[] = {
        {"the dashboard's disc browser", false, 0, 0.5f, {{0.12, false}, {0.35, false}, {0.45, false}, {0.8, true}}},
        {"the wizard's BIOS browser", true, 0, 0.5f, {{0.45, false}}},
        {"a desktop time of 250 ms", false, 250, 0.25f, {{0.35, true}}},
    };
    for (const auto& c : cases) {
        window_test::in_child([&c] {
            test_support::PrivateDisplay server("1280x1024x24");
            ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
            setenv("DISPLAY", server.name().c_str(), 1);
            std::string why;
            ASSERT_TRUE(x_desktop::usable(&why)) << why;
            if (c.published_ms) {
                ASSERT_TRUE(x_desktop::publish_double_click_time(c.published_ms));
            }
            // The launcher's own browser, as where no desktop dialog runs.
            const fs::path here = fs::current_path();
            fs::create_directories(here / "bin");
            setenv("PATH", (here / "bin").c_str(), 1);
            setenv("HOME", (here / "home").c_str(), 1);
            put(here / "home/Downloads/clip.bin");
            put(here / "home/Downloads/other.bin");
            setenv("LNG_FORCE_USABLE_BOUNDS", "1280x1024", 1);

            SelkaLauncherCConfig config = model_test::psx_config();
            config.setup_present = config.setup_required = c.wizard ? 1 : 0;
            SelkaLauncherCSettings settings = model_test::sane_settings();
            DoubleClicks clicks(c.presses, c.wizard);
            const Clock::time_point give_up = Clock::now() + std::chrono::minutes(2);
            window_frames::watch_focused([&](LauncherPlatform* p, LauncherModel* m, int) {
                clicks.frame(p, m);
                if (Clock::now() > give_up) {
                    ADD_FAILURE() << c.what << ": " << clicks.picked.size() << " of " << c.presses.size()
                                  << " pairs done in two minutes, " << clicks.remade << " made again";
                    m->result = 2;
                }
            });
            char out[512] = "";
            selka_launcher_run_window("Browser test", &settings, &config, nullptr, nullptr, out, sizeof out);
            EXPECT_EQ(clicks.double_click_time, c.time) << c.what;
            ASSERT_EQ(clicks.picked.size(), c.presses.size()) << c.what;
            for (size_t i = 0; i < c.presses.size(); i++)
                EXPECT_EQ(clicks.picked[i], c.presses[i].second_picks ? "clip.bin" : "")
                    << c.what << ": presses " << seconds(c.presses[i].gap) << " apart (" << seconds(clicks.measured[i])
                    << " as ImGui measured them)";
        });
    }
}

} // namespace
