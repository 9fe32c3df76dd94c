// psxexe_pack: turns a statically linked little-endian MIPS ELF into a PS-X
// EXE (a 2,048-byte header, then the loadable image padded to 2,048 bytes).
// Used at build time for the guest test programs.
//
//   psxexe_pack input.elf output.exe [--stack ADDRESS]
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

uint32_t rd32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t rd16(const std::vector<uint8_t>& b, size_t at) {
    return uint16_t(b[at] | b[at + 1] << 8);
}
void wr32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++)
        b[at + i] = uint8_t(v >> (8 * i));
}

int fail(const char* fmt, const char* arg) {
    fprintf(stderr, "psxexe_pack: ");
    fprintf(stderr, fmt, arg);
    fprintf(stderr, "\n");
    return 1;
}

struct Segment {
    uint32_t vaddr, offset, filesz, memsz;
};

// Guest RAM as the EXE loader takes it: 2 MB at the start of KSEG0.
constexpr uint32_t kRamBase = 0x80000000u;
constexpr uint64_t kRamEnd = 0x80200000u;

// A loadable segment lands in guest RAM, or the message says why not. The
// image is sized from the segments' span, so one address outside RAM asks
// for gigabytes and one whose end wraps writes outside the image.
bool segment_in_ram(const Segment& s, unsigned index, const char* path) {
    uint64_t end = uint64_t(s.vaddr) + s.memsz;
    if (end > 0x100000000ull) {
        fprintf(stderr, "psxexe_pack: %s: segment %u at 0x%08X with 0x%X bytes wraps past the end of the address space\n",
                path, index, s.vaddr, s.memsz);
        return false;
    }
    if (s.vaddr < kRamBase || end > kRamEnd) {
        fprintf(stderr,
                "psxexe_pack: %s: segment %u at 0x%08X-0x%08llX lies outside guest RAM (0x80000000-0x801FFFFF)\n",
                path, index, s.vaddr, (unsigned long long)(end - 1));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        return fail("%s", "usage: psxexe_pack input.elf output.exe [--stack ADDRESS]");
    uint32_t stack = 0x801FFFF0u;
    for (int i = 3; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--stack") == 0)
            stack = uint32_t(strtoul(argv[i + 1], nullptr, 0));
        else
            return fail("unknown option %s", argv[i]);
    }

    std::ifstream in(argv[1], std::ios::binary);
    if (!in)
        return fail("cannot open %s", argv[1]);
    std::vector<uint8_t> elf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (elf.size() < 52 ||
        memcmp(elf.data(),
               "\x7F"
               "ELF",
               4) != 0 ||
        elf[4] != 1 || elf[5] != 1 || rd16(elf, 18) != 8)
        return fail("%s is not a 32-bit little-endian MIPS ELF file", argv[1]);

    uint32_t entry = rd32(elf, 24);
    uint32_t phoff = rd32(elf, 28);
    uint16_t phentsize = rd16(elf, 42), phnum = rd16(elf, 44);
    std::vector<Segment> loads;
    for (uint16_t i = 0; i < phnum; i++) {
        size_t at = size_t(phoff) + size_t(i) * phentsize;
        if (at + 32 > elf.size())
            return fail("%s has a truncated program header table", argv[1]);
        if (rd32(elf, at) != 1 /* PT_LOAD */ || rd32(elf, at + 20) == 0)
            continue;
        Segment s{rd32(elf, at + 8), rd32(elf, at + 4), rd32(elf, at + 16), rd32(elf, at + 20)};
        if (size_t(s.offset) + s.filesz > elf.size())
            return fail("%s has a segment past the end of the file", argv[1]);
        if (s.filesz > s.memsz) {
            fprintf(stderr, "psxexe_pack: %s: segment %u stores more bytes than it occupies in memory\n", argv[1],
                    unsigned(i));
            return 1;
        }
        if (!segment_in_ram(s, i, argv[1]))
            return 1;
        loads.push_back(s);
    }
    if (loads.empty())
        return fail("%s has no loadable segment", argv[1]);

    uint32_t base = UINT32_MAX, file_end = 0, mem_end = 0;
    for (const Segment& s : loads) {
        base = std::min(base, s.vaddr);
        file_end = std::max(file_end, s.vaddr + s.filesz);
        mem_end = std::max(mem_end, s.vaddr + s.memsz);
    }
    uint32_t text_size = (file_end - base + 2047) & ~2047u;
    std::vector<uint8_t> image(2048 + text_size, 0);
    for (const Segment& s : loads)
        std::copy_n(elf.begin() + s.offset, s.filesz, image.begin() + 2048 + (s.vaddr - base));

    memcpy(image.data(), "PS-X EXE", 8);
    wr32(image, 0x10, entry);
    wr32(image, 0x14, 0); // gp: the kit builds with -G0, so nothing is gp-relative
    wr32(image, 0x18, base);
    wr32(image, 0x1C, text_size);
    uint32_t bss_start = base + text_size;
    wr32(image, 0x28, mem_end > bss_start ? bss_start : 0);
    wr32(image, 0x2C, mem_end > bss_start ? mem_end - bss_start : 0);
    wr32(image, 0x30, stack);
    wr32(image, 0x38, stack);
    const char* region = "Sony Computer Entertainment Inc. for North America area";
    memcpy(image.data() + 0x4C, region, strlen(region));

    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    if (!out)
        return fail("cannot write %s", argv[2]);
    return 0;
}
