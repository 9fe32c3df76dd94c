// PS-X EXE files: a 2,048-byte header followed by the code and data that the
// console copies to one contiguous range of main RAM. The parser reads,
// normalises and validates them; failures are an empty result plus a text
// in the caller's string, never an exception or a log line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Tarnis {

// The header as stored, copied unchanged from the file except for the seven
// normalised address words (entry_pc, initial_gp, load_address, bss_address,
// stack_address, stack_size, initial_sp): a value in 1..0x1FFFFF gets bit
// 31 set, so a physical RAM address becomes its KSEG0 alias.
struct PS1ExeHeader {
    char magic[8]; // "PS-X EXE", no terminator
    uint8_t reserved_08[8];
    uint32_t entry_pc;
    uint32_t initial_gp;
    uint32_t load_address;
    uint32_t text_size; // payload bytes, header excluded
    uint32_t reserved_20[2];
    uint32_t bss_address;
    uint32_t bss_size;
    uint32_t stack_address;
    uint32_t stack_size;
    uint32_t initial_sp;
    uint8_t reserved_3c[0x7C4];
};
static_assert(sizeof(PS1ExeHeader) == 2048, "the header is one 2 KiB sector");

struct PS1Executable {
    PS1ExeHeader header;
    std::vector<uint8_t> payload; // exactly header.text_size bytes

    // The header checks again, then the payload and BSS checks.
    bool validate(std::string& error) const;
};

class PS1ExeParser {
  public:
    static constexpr size_t kHeaderSize = 2048;
    static constexpr size_t kMinimumSize = kHeaderSize + 4;

    // Reads and checks the header before the payload, so a huge or
    // mislabelled file is refused without being read into memory.
    static std::optional<PS1Executable> parse_file(const std::filesystem::path& path, std::string& error);
    static std::optional<PS1Executable> parse_buffer(const std::vector<uint8_t>& bytes, std::string& error);
    // May return true and still leave a warning in `error`.
    static bool validate_header(const PS1ExeHeader& header, std::string& error);
};

// Narrows `exe` to a configured text size `text_size`; on success it may
// shorten the payload in place.
bool apply_static_analysis_bound(PS1Executable& exe, uint32_t text_size, std::string& error);

} // namespace Tarnis
