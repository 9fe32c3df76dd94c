// Smoke tests of the real libraries and programs the runtime depends on.
#include "core/checksum.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stb_image.h>
#include <toml.hpp>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Gives each test an empty directory of its own under TARNIS_TEST_TMP, removing anything an
// earlier run left there.
fs::path scratch_dir(const std::string& name) {
    fs::path dir = fs::path(TARNIS_TEST_TMP) / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

std::vector<uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Appends x most significant byte first, as PNG stores lengths and sizes: 13 becomes 00 00 00 0D.
void put_be32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 3; i >= 0; i--)
        v.push_back(uint8_t(x >> (8 * i)));
}

// Lays out one PNG chunk; the length counts the data alone, but the CRC after it covers the four
// type bytes and the data together, which is why they are joined first.
void png_chunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data) {
    put_be32(png, uint32_t(data.size()));
    std::vector<uint8_t> typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    png.insert(png.end(), typed.begin(), typed.end());
    put_be32(png, crc32_compute(typed.data(), typed.size()));
}

// A small RGB PNG written by hand, so stb_image decodes bytes it never saw.
std::vector<uint8_t> make_png(int w, int h, const std::vector<uint8_t>& rgb) {
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    put_be32(ihdr, uint32_t(w));
    put_be32(ihdr, uint32_t(h));
    // Bit depth 8, colour type 2 (RGB), then compression, filter and interlace methods, all 0.
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    png_chunk(png, "IHDR", ihdr);
    std::vector<uint8_t> raw;
    // Each scanline is a filter byte of 0 (none) followed by w*3 RGB bytes, so rgb must hold at
    // least w*h*3 bytes; for 5x3 that is 3 rows of 16 bytes, 48 in all.
    for (int y = 0; y < h; y++) {
        raw.push_back(0);
        raw.insert(raw.end(), rgb.begin() + y * w * 3, rgb.begin() + (y + 1) * w * 3);
    }
    // compressBound leaves room for the worst case, and the buffer is then cut to the size
    // compress2 reports.
    uLongf packed_size = compressBound(uLong(raw.size()));
    std::vector<uint8_t> packed(packed_size);
    EXPECT_EQ(compress2(packed.data(), &packed_size, raw.data(), uLong(raw.size()), 9), Z_OK);
    packed.resize(packed_size);
    png_chunk(png, "IDAT", packed);
    png_chunk(png, "IEND", {});
    return png;
}

// Runs the command through the shell with all output discarded and returns the raw status, which
// is 0 when the command exits with 0.
int run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str());
}

} // namespace

TEST(Libraries, Toml11ParsesTablesAndDefaults) {
    std::istringstream text("[game]\nname = \"Moonvale Tales\"\n[video]\nscale = 3\n");
    auto data = toml::parse(text, "game.toml");
    EXPECT_EQ(toml::find<std::string>(data, "game", "name"), "Moonvale Tales");
    EXPECT_EQ(toml::find<int>(data, "video", "scale"), 3);
    // find_or returns the fallback because the key is absent.
    EXPECT_EQ(toml::find_or<int>(data, "video", "missing", 7), 7);
}

TEST(Libraries, FmtFormats) {
    // {:08X} pads to eight upper-case hex digits.
    EXPECT_EQ(fmt::format("{}: 0x{:08X}", "entry", 0x80010000u), "entry: 0x80010000");
}

TEST(Libraries, ZlibLevelOneRoundTrip) {
    std::vector<uint8_t> data(300000);
    std::mt19937 rng(3);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = uint8_t(i % 251 < 200 ? i & 0x0F : rng()); // compressible with noise
    uLongf packed_size = compressBound(uLong(data.size()));
    std::vector<uint8_t> packed(packed_size);
    ASSERT_EQ(compress2(packed.data(), &packed_size, data.data(), uLong(data.size()), 1), Z_OK);
    EXPECT_LT(packed_size, data.size());
    // The output buffer is exactly the original size, and uncompress writes the size it produced
    // into back_size.
    std::vector<uint8_t> back(data.size());
    uLongf back_size = uLongf(back.size());
    ASSERT_EQ(uncompress(back.data(), &back_size, packed.data(), packed_size), Z_OK);
    EXPECT_EQ(back_size, data.size());
    EXPECT_EQ(back, data);
}

TEST(Libraries, StbImageDecodesAPngMadeHere) {
    const int w = 5, h = 3;
    std::vector<uint8_t> rgb(w * h * 3);
    for (size_t i = 0; i < rgb.size(); i++)
        rgb[i] = uint8_t(i * 17);
    auto png = make_png(w, h, rgb);
    int got_w = 0, got_h = 0, channels = 0;
    // The final 3 asks for RGB whatever the file holds; channels receives the file's own count.
    unsigned char* pixels = stbi_load_from_memory(png.data(), int(png.size()), &got_w, &got_h, &channels, 3);
    ASSERT_NE(pixels, nullptr) << stbi_failure_reason();
    EXPECT_EQ(got_w, w);
    EXPECT_EQ(got_h, h);
    EXPECT_EQ(std::vector<uint8_t>(pixels, pixels + rgb.size()), rgb);
    stbi_image_free(pixels);
}

TEST(Tools, Xdelta3EncodesAndDecodes) {
    fs::path dir = scratch_dir("xdelta3");
    std::vector<uint8_t> source(100000), target;
    for (size_t i = 0; i < source.size(); i++)
        source[i] = uint8_t(i * 7);
    target = source;
    // One flipped byte and four inserted ones, so the patch must carry both a change and a shift;
    // the target is 100004 bytes long.
    target[500] ^= 0xFF;
    target.insert(target.begin() + 7000, {1, 2, 3, 4});
    write_file(dir / "source.bin", source);
    write_file(dir / "target.bin", target);
    ASSERT_EQ(run("xdelta3 -e -f -s " + (dir / "source.bin").string() + " " + (dir / "target.bin").string() + " " +
                  (dir / "patch.vcdiff").string()),
              0);
    ASSERT_EQ(run("xdelta3 -d -f -s " + (dir / "source.bin").string() + " " + (dir / "patch.vcdiff").string() + " " +
                  (dir / "out.bin").string()),
              0);
    EXPECT_EQ(read_file(dir / "out.bin"), target);
}

TEST(Tools, ChdmanMakesACdImage) {
    fs::path dir = scratch_dir("chdman");
    // 300 raw sectors of 2352 bytes, matching the MODE2/2352 track in the cue sheet.
    std::vector<uint8_t> track(2352 * 300);
    for (size_t i = 0; i < track.size(); i++)
        track[i] = uint8_t(i * 13 + (i >> 9));
    write_file(dir / "disc.bin", track);
    std::ofstream(dir / "disc.cue") << "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    ASSERT_EQ(run("chdman createcd -f -i " + (dir / "disc.cue").string() + " -o " + (dir / "disc.chd").string()), 0);
    auto chd = read_file(dir / "disc.chd");
    ASSERT_GE(chd.size(), 124u);
    // A CHD file opens with this eight-byte tag.
    EXPECT_EQ(std::string(chd.begin(), chd.begin() + 8), "MComprHD");
}

TEST(Tools, ZenityIsPresentForTheFileDialogLayer) {
    // command -v is a shell builtin, and it works here because run goes through the shell.
    EXPECT_EQ(run("command -v zenity"), 0);
}
