// host-testbios in a real window on the test display, on both presentations
// of the default renderer (OpenGL): with its 3.3 core context, and falling
// back to software when Mesa is asked for 2.1. The screenshot service
// captures what the window shows, and closing the window ends the run.
#include "tests/host/main_run.h"
#include "tests/support/discgen/discgen.h"

#include <gtest/gtest.h>
#include <stb_image.h>

#include <stdio.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// A disc booting `guest`, in a folder of its own.
struct Disc {
    std::string dir, cue;
    explicit Disc(const char* guest) {
        dir = main_run::make_temp_dir();
        const std::string cnf = "BOOT = cdrom:\\SLUS_999.01;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFFF0\r\n";
        discgen::DiscSpec spec;
        spec.files.push_back({"SYSTEM.CNF", std::vector<uint8_t>(cnf.begin(), cnf.end())});
        spec.files.push_back({"SLUS_999.01", discgen::read_bytes(guest)});
        spec.data_sectors = 400;
        spec.audio_sectors = 0;
        cue = discgen::write_two_track_set(dir, spec).cue;
    }
    ~Disc() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

// `opengl` false asks Mesa for 2.1, which the OpenGL renderer refuses.
main_run::Run run_windowed(const Disc& disc, const std::string& shot, bool opengl = false) {
    main_run::Options o;
    o.args = {"--no-launcher", "--bios", TARNIS_TESTBIOS_ROM, "--disc", disc.cue};
    o.env = {{"PSX_FORCE_INTERP", "1"}, {"SDL_AUDIODRIVER", "dummy"}, {"TESTBIOS_SHOT", shot}};
    if (!opengl)
        o.env.push_back({"MESA_GL_VERSION_OVERRIDE", "2.1"});
    o.keep_display = true;
    return main_run::run(TARNIS_TESTBIOS_EXE, o);
}

size_t count(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        n++;
    return n;
}

struct Image {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    uint32_t at(int x, int y) const {
        const uint8_t* p = &rgb[((size_t)y * w + x) * 3];
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
};

bool load_png(const std::string& path, Image* out) {
    int channels = 0;
    stbi_uc* pixels = stbi_load(path.c_str(), &out->w, &out->h, &channels, 3);
    if (!pixels)
        return false;
    out->rgb.assign(pixels, pixels + (size_t)out->w * out->h * 3);
    stbi_image_free(pixels);
    return true;
}

// The quadrants' centres and the square in the 4:3 picture area of a shot,
// with full intensity shown as `full`; black bars around it.
void expect_quadrants(const std::string& shot, uint32_t full) {
    Image image;
    ASSERT_TRUE(load_png(shot, &image)) << stbi_failure_reason();
    // The 4:3 picture area, centred in the window.
    int aw = image.w, ah = image.h;
    if (aw * 3 > ah * 4)
        aw = ah * 4 / 3;
    else
        ah = aw * 3 / 4;
    const int ax = (image.w - aw) / 2, ay = (image.h - ah) / 2;
    const struct {
        const char* what;
        int fx, fy; // eighths of the picture area
        uint32_t rgb;
    } samples[] = {{"red", 2, 2, full << 16},
                   {"green", 6, 2, full << 8},
                   {"blue", 2, 6, full},
                   {"white", 6, 6, full * 0x010101u},
                   {"yellow", 4, 4, full * 0x010100u}};
    for (const auto& s : samples) {
        const uint32_t got = image.at(ax + aw * s.fx / 8, ay + ah * s.fy / 8);
        EXPECT_EQ(got, s.rgb) << s.what << " in a " << image.w << "x" << image.h << " shot: 0x" << std::hex << got;
    }
    if (ax > 2) {
        EXPECT_EQ(image.at(ax / 2, image.h / 2), 0u) << "pillar bars are black";
    }
    if (ay > 2) {
        EXPECT_EQ(image.at(image.w / 2, ay / 2), 0u) << "letterbox bars are black";
    }
}

TEST(TestBiosWindow, TheScreenshotShowsTheLetterboxedPicture) {
    ASSERT_NE(getenv("DISPLAY"), nullptr) << "needs an X display";
    Disc disc(TARNIS_TESTBIOS_QUADRANTS);
    const std::string shot = disc.dir + "/shot.png";
    const main_run::Run r = run_windowed(disc, shot);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("tarnis: renderer backend requested: opengl\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("tarnis: GL context creation failed"), std::string::npos) << r.out;
    EXPECT_EQ(count(r.out, "tarnis: present cadence:"), 1u) << r.out;
    EXPECT_NE(r.out.find("testbios: shot ok=1 seq=1\n"), std::string::npos) << r.out;
    // The software presentation shows 31 in five bits as 248.
    expect_quadrants(shot, 0xF8);
}

TEST(TestBiosWindow, OnOpenGLTheScreenshotShowsTheSamePicture) {
    ASSERT_NE(getenv("DISPLAY"), nullptr) << "needs an X display";
    Disc disc(TARNIS_TESTBIOS_QUADRANTS);
    const std::string shot = disc.dir + "/shot.png";
    const main_run::Run r = run_windowed(disc, shot, true);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("tarnis: OpenGL context created ("), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("tarnis: GL GPU pipeline ready (internal scale "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("tarnis: GL context creation failed"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("testbios: shot ok=1 seq=1\n"), std::string::npos) << r.out;
    // The GPU holds 31 in five bits as 31 x 8, shown as 248, as the software
    // presentation shows it.
    expect_quadrants(shot, 0xF8);
}

TEST(TestBiosWindow, AShotIntoAMissingDirectoryLeavesNoFile) {
    ASSERT_NE(getenv("DISPLAY"), nullptr) << "needs an X display";
    Disc disc(TARNIS_TESTBIOS_QUADRANTS);
    const std::string shot = disc.dir + "/missing/shot.png";
    const main_run::Run r = run_windowed(disc, shot);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("testbios: shot refused (open failed)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("testbios: shot ok=0 seq=0\n"), std::string::npos) << r.out;
    EXPECT_FALSE(std::filesystem::exists(shot));
    EXPECT_FALSE(std::filesystem::exists(disc.dir + "/missing")) << "the shot made no folder";
}

TEST(TestBiosWindow, ClosingTheWindowEndsTheRun) {
    ASSERT_NE(getenv("DISPLAY"), nullptr) << "needs an X display";
    Disc disc(TARNIS_TESTBIOS_WINDOW_CLOSE);
    const main_run::Run r = run_windowed(disc, disc.dir + "/shot.png");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("testbios: done"), std::string::npos) << "the guest did not run to its end\n" << r.out;
    EXPECT_FALSE(r.has_file("psx_cps_exit_trace.json")) << "the window close leaves no exit trace";
}

} // namespace
