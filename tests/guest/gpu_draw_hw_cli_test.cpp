// The drawing guest programs through guest-run on a hardware renderer
// (HW_RENDERER in the environment: "opengl", or "vulkan" under the validation
// layer its ctest entry sets) at scales 1, 2 and 4: the picture equals the software
// run's (pixel for pixel for textures and read-back; the triangle program may
// differ on a few edge pixels), the words the programs store come out the
// same, and no validation message appears.
#include <gtest/gtest.h>
#include <stb_image.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

const std::string kRenderer = getenv("HW_RENDERER") ? getenv("HW_RENDERER") : "opengl";

struct CliRun {
    int status = -1;
    std::string out, err;
};

std::string slurp(int fd) {
    std::string s;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        s.append(buffer, size_t(n));
    return s;
}

// Runs guest-run with `args` (and `env` added), both streams captured.
CliRun run_cli(const std::vector<std::string>& args, const char* env = nullptr) {
    std::vector<std::string> copies = args;
    std::string program = TARNIS_GUEST_RUN_EXE;
    std::vector<char*> argv{program.data()};
    for (std::string& a : copies)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    char err_path[] = "/tmp/hw_cli_errXXXXXX";
    const int err_fd = mkstemp(err_path);
    CliRun run;
    int fds[2];
    if (err_fd < 0 || pipe(fds) != 0)
        return run;
    const pid_t pid = fork();
    if (pid == 0) {
        if (env)
            putenv(const_cast<char*>(env));
        dup2(fds[1], 1);
        dup2(err_fd, 2);
        close(fds[0]);
        close(fds[1]);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    run.out = slurp(fds[0]);
    close(fds[0]);
    int wstatus = 0;
    if (pid > 0 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus))
        run.status = WEXITSTATUS(wstatus);
    lseek(err_fd, 0, SEEK_SET);
    run.err = slurp(err_fd);
    close(err_fd);
    unlink(err_path);
    return run;
}

std::string exe(const char* name) {
    return std::string(TARNIS_GUEST_DIR) + "/" + name + ".exe";
}

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    std::string dump; // the --dump lines
};

Picture draw(const char* name, const std::vector<std::string>& extra, const char* env = nullptr) {
    char dir[] = "/tmp/hw_cli_XXXXXX";
    Picture p;
    if (!mkdtemp(dir)) {
        ADD_FAILURE() << "no temporary directory";
        return p;
    }
    const std::string path = std::string(dir) + "/picture.png";
    std::vector<std::string> args = {exe(name), "--vblanks", "3", "--png", path, "--dump", "0x80100000:256"};
    args.insert(args.end(), extra.begin(), extra.end());
    const CliRun run = run_cli(args, env);
    EXPECT_EQ(run.status, 0) << name << ":\n" << run.out << run.err;
    EXPECT_EQ(run.err.find("Validation Error"), std::string::npos) << name << ":\n" << run.err;
    int channels = 0;
    uint8_t* data = stbi_load(path.c_str(), &p.width, &p.height, &channels, 3);
    if (data) {
        p.rgb.assign(data, data + size_t(p.width) * size_t(p.height) * 3);
        stbi_image_free(data);
    }
    remove(path.c_str());
    rmdir(dir);
    const size_t at = run.out.find("80100000:");
    p.dump = at == std::string::npos ? "" : run.out.substr(at);
    return p;
}

struct Program {
    const char* name;
    bool exact;
};

class HwGuestRun : public testing::TestWithParam<int> {};

TEST_P(HwGuestRun, PicturesAndStoredWordsMatchTheSoftwareRun) {
    const Program programs[] = {{"gpu_shapes", false}, {"gpu_textures", true}, {"gpu_readback", true},
                                {"gpu_feedback", true}};
    for (const Program& program : programs) {
        const Picture sw = draw(program.name, {"--renderer", "software"});
        const Picture hw = draw(program.name, {"--renderer", kRenderer, "--scale", std::to_string(GetParam())});
        ASSERT_FALSE(sw.rgb.empty()) << program.name;
        ASSERT_EQ(hw.width, sw.width) << program.name;
        ASSERT_EQ(hw.height, sw.height) << program.name;
        EXPECT_EQ(hw.dump, sw.dump) << program.name;
        if (program.exact) {
            EXPECT_TRUE(hw.rgb == sw.rgb) << program.name;
            continue;
        }
        // Triangle edges may fall one pixel apart: at most 2 % of the picture.
        size_t differing = 0;
        for (size_t i = 0; i < sw.rgb.size(); i += 3)
            differing += sw.rgb[i] != hw.rgb[i] || sw.rgb[i + 1] != hw.rgb[i + 1] || sw.rgb[i + 2] != hw.rgb[i + 2];
        EXPECT_LE(differing * 50, size_t(sw.width) * size_t(sw.height)) << program.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Scales, HwGuestRun, testing::Values(1, 2, 4));

// The native-wide picture (every frame gameplay) is the renderer's wide
// surface of the displayed framebuffer, at the internal scale.
TEST(HwGuestRunWide, TheWidePictureMatchesTheSoftwareRun) {
    const std::vector<std::string> wide = {"--widescreen", "16:9:2", "--scale", "2"};
    std::vector<std::string> sw_args = wide, hw_args = wide;
    sw_args.insert(sw_args.end(), {"--renderer", "software"});
    hw_args.insert(hw_args.end(), {"--renderer", kRenderer});
    const Picture sw = draw("gpu_widescreen", sw_args, "PSX_WS_FORCE_2D=1");
    const Picture hw = draw("gpu_widescreen", hw_args, "PSX_WS_FORCE_2D=1");
    ASSERT_EQ(sw.width, 852);
    ASSERT_EQ(sw.height, 480);
    ASSERT_EQ(hw.width, sw.width);
    ASSERT_EQ(hw.height, sw.height);
    // Flat rectangles in the same 5-bit words; the line, a quad one pixel
    // wide on the GPU, may cover other rows at the scale: pixels may differ
    // only on an outline of the software picture (a neighbour of another
    // colour), at most 2 % of the picture.
    auto five = [](const Picture& p, int x, int y) {
        const uint8_t* c = &p.rgb[(size_t(y) * size_t(p.width) + size_t(x)) * 3];
        return (c[0] >> 3) << 10 | (c[1] >> 3) << 5 | (c[2] >> 3);
    };
    size_t differing = 0, inside = 0;
    for (int y = 0; y < sw.height; y++)
        for (int x = 0; x < sw.width; x++) {
            if (five(sw, x, y) == five(hw, x, y))
                continue;
            differing++;
            bool outline = false;
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++) {
                    const int nx = x + dx, ny = y + dy;
                    if (nx >= 0 && ny >= 0 && nx < sw.width && ny < sw.height)
                        outline = outline || five(sw, nx, ny) != five(sw, x, y);
                }
            inside += !outline;
        }
    EXPECT_EQ(inside, 0u) << "pixels off every outline differ";
    EXPECT_LE(differing * 50, size_t(sw.width) * size_t(sw.height));
}

// No OpenGL on SDL's dummy video driver; no Vulkan without a driver.
TEST(HwGuestRunErrors, WithoutTheApiTheRunnerSaysWhy) {
    const bool gl = kRenderer == "opengl";
    const CliRun run = run_cli({exe("gpu_shapes"), "--vblanks", "3", "--renderer", kRenderer},
                               gl ? "SDL_VIDEODRIVER=dummy" : "VK_ICD_FILENAMES=/nonexistent.json");
    EXPECT_EQ(run.status, 1);
    const char* says = gl ? "guest-run: OpenGL is not available: " : "guest-run: Vulkan is not available: ";
    EXPECT_NE(run.err.find(says), std::string::npos) << run.err;
}

TEST(HwGuestRunErrors, BadRendererAndScaleAreRefused) {
    EXPECT_EQ(run_cli({exe("gpu_shapes"), "--vblanks", "3", "--renderer", "direct3d"}).status, 1);
    EXPECT_EQ(run_cli({exe("gpu_shapes"), "--vblanks", "3", "--scale", "5"}).status, 1);
    EXPECT_EQ(run_cli({exe("gpu_shapes"), "--vblanks", "3", "--scale", "0"}).status, 1);
}

} // namespace
