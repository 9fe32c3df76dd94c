// The guest-program kit builds PS-X EXE files whose headers a loader can
// trust: checked here against the ELF the cross compiler produced.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

uint32_t rd32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

} // namespace

TEST(GuestKit, SumArrayPacksIntoAValidPsxExe) {
    auto exe = read_file(std::string(TARNIS_GUEST_DIR) + "/sum_array.exe");
    auto elf = read_file(std::string(TARNIS_GUEST_DIR) + "/sum_array.elf");
    ASSERT_GE(exe.size(), 4096u) << "header plus at least one 2,048-byte block";
    ASSERT_GE(elf.size(), 52u);

    EXPECT_EQ(std::string(exe.begin(), exe.begin() + 8), "PS-X EXE");
    EXPECT_EQ(rd32(exe, 0x10), rd32(elf, 24)) << "pc0 must be the ELF entry";
    EXPECT_EQ(rd32(exe, 0x10), 0x80010000u) << "the start file comes first in the image";
    EXPECT_EQ(rd32(exe, 0x18), 0x80010000u) << "t_addr";
    uint32_t t_size = rd32(exe, 0x1C);
    EXPECT_EQ(t_size % 2048, 0u);
    EXPECT_EQ(t_size, exe.size() - 2048);
    EXPECT_NE(rd32(exe, 0x30), 0u) << "stack";

    // The image starts with the start file's first instruction: lui $sp, 0x8020
    // (the upper half of the stack address, rounded for the addiu that follows).
    EXPECT_EQ(rd32(exe, 0x800) >> 16, 0x3C1Du) << "lui $sp";
}
