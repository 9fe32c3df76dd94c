// PS-X EXE parser. parse_file and parse_buffer run the same checks in the
// same order and produce the same texts; parse_file only differs in reading
// the header first and the payload last.
#include "config/ps1_exe.h"

#include "platform/regular_file.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace Tarnis {

namespace {

constexpr uint32_t kRamEnd = 0x80200000u;
constexpr uint32_t kRamSize = 0x200000u;

uint32_t read_le32(const uint8_t* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

uint32_t normalise_address(uint32_t value) {
    return (value >= 1 && value < kRamSize) ? (value | 0x80000000u) : value;
}

bool in_kseg0(uint32_t address) {
    return address >= 0x80000000u && address <= 0x9FFFFFFFu;
}

// Decodes explicitly so that the record does not depend on the host's byte
// order or on the struct's layout matching the file.
PS1ExeHeader decode_header(const uint8_t* bytes) {
    PS1ExeHeader h;
    std::memcpy(h.magic, bytes, 8);
    std::memcpy(h.reserved_08, bytes + 0x08, 8);
    h.entry_pc = normalise_address(read_le32(bytes + 0x10));
    h.initial_gp = normalise_address(read_le32(bytes + 0x14));
    h.load_address = normalise_address(read_le32(bytes + 0x18));
    h.text_size = read_le32(bytes + 0x1C);
    h.reserved_20[0] = read_le32(bytes + 0x20);
    h.reserved_20[1] = read_le32(bytes + 0x24);
    h.bss_address = normalise_address(read_le32(bytes + 0x28));
    h.bss_size = read_le32(bytes + 0x2C);
    h.stack_address = normalise_address(read_le32(bytes + 0x30));
    h.stack_size = normalise_address(read_le32(bytes + 0x34));
    h.initial_sp = normalise_address(read_le32(bytes + 0x38));
    std::memcpy(h.reserved_3c, bytes + 0x3C, sizeof h.reserved_3c);
    return h;
}

// The end of the loaded range; validate_header has bounded it by RAM, so it
// does not wrap.
uint32_t code_end(const PS1ExeHeader& h) {
    return h.load_address + h.text_size;
}

std::string size_mismatch_text(uint32_t text_size, uint64_t actual) {
    return fmt::format("File size mismatch: header specifies {} bytes total (2048 + {}), got {}",
                       (uint64_t)text_size + PS1ExeParser::kHeaderSize, text_size, actual);
}

} // namespace

bool PS1ExeParser::validate_header(const PS1ExeHeader& h, std::string& error) {
    if (std::memcmp(h.magic, "PS-X EXE", 8) != 0) {
        error = fmt::format("Invalid magic identifier. Expected 'PS-X EXE', got '{}'",
                            std::string(h.magic, strnlen(h.magic, 8)));
        return false;
    }
    if (!in_kseg0(h.load_address)) {
        error = fmt::format("Invalid load address 0x{:08X}. Must be in KSEG0 (0x80000000-0x9FFFFFFF)", h.load_address);
        return false;
    }
    if (h.text_size == 0) {
        error = "Invalid file size: 0 bytes";
        return false;
    }
    if (h.text_size > kRamSize) {
        error = fmt::format("Suspicious file size: {} bytes (> 2MB). PS1 only has 2MB RAM", h.text_size);
        return false;
    }
    // Both terms are bounded (KSEG0 and 2 MB), so the sum fits in 64 bits
    // but not always in 32.
    const uint64_t end = (uint64_t)h.load_address + h.text_size;
    if (end > kRamEnd) {
        error = fmt::format("Load region overflows RAM: 0x{:08X}-0x{:08X} (beyond 0x80200000)", h.load_address, end);
        return false;
    }
    if (!in_kseg0(h.entry_pc)) {
        error = fmt::format("Invalid entry point 0x{:08X}. Must be in KSEG0", h.entry_pc);
        return false;
    }
    if (h.entry_pc < h.load_address || h.entry_pc >= end) {
        error = fmt::format("Warning: Entry point 0x{:08X} is outside loaded range [0x{:08X}, 0x{:08X}). This may "
                            "indicate overlay-based loading.",
                            h.entry_pc, h.load_address, end);
    }
    return true;
}

bool PS1Executable::validate(std::string& error) const {
    if (!PS1ExeParser::validate_header(header, error))
        return false;
    if (payload.size() != header.text_size) {
        error =
            fmt::format("Code data size mismatch: header specifies {} bytes, got {}", header.text_size, payload.size());
        return false;
    }
    const uint32_t end = code_end(header);
    if (header.bss_size == 0 || header.bss_address >= end)
        return true;
    const uint64_t bss_end = (uint64_t)header.bss_address + header.bss_size;
    if (header.bss_address >= header.load_address) {
        // Zero-fill would overwrite everything from the BSS start on, so the
        // whole tail must already be zero, whatever bss_size says.
        for (size_t i = header.bss_address - header.load_address; i < payload.size(); i++) {
            if (payload[i] != 0) {
                error = fmt::format("BSS section [0x{:08X}, 0x{:08X}) overlaps non-zero code/data [0x{:08X}, 0x{:08X})",
                                    header.bss_address, bss_end, header.load_address, end);
                return false;
            }
        }
        return true;
    }
    error = fmt::format("BSS section [0x{:08X}, 0x{:08X}) begins before code [0x{:08X}, 0x{:08X})", header.bss_address,
                        bss_end, header.load_address, end);
    return false;
}

std::optional<PS1Executable> PS1ExeParser::parse_buffer(const std::vector<uint8_t>& bytes, std::string& error) {
    if (bytes.size() < kMinimumSize) {
        error = fmt::format("Buffer too small: {} bytes (minimum 2052 bytes)", bytes.size());
        return std::nullopt;
    }
    PS1Executable exe;
    exe.header = decode_header(bytes.data());
    if (!validate_header(exe.header, error))
        return std::nullopt;
    if (bytes.size() != (uint64_t)exe.header.text_size + kHeaderSize) {
        error = size_mismatch_text(exe.header.text_size, bytes.size());
        return std::nullopt;
    }
    exe.payload.assign(bytes.begin() + kHeaderSize, bytes.end());
    if (!exe.validate(error))
        return std::nullopt;
    return exe;
}

namespace {

// Closes the file on every return path.
struct FileCloser {
    FILE* file;
    ~FileCloser() { std::fclose(file); }
};

} // namespace

std::optional<PS1Executable> PS1ExeParser::parse_file(const std::filesystem::path& path, std::string& error) {
    // A directory, FIFO or device is a file this parser cannot open: a FIFO
    // would block and a device never ends.
    FILE* file = regular_file_open(path.c_str(), nullptr);
    if (!file) {
        error = fmt::format("Failed to open file: {}", path.string());
        return std::nullopt;
    }
    FileCloser closer{file};
    // A file that cannot be measured counts as too small.
    struct stat st {};
    const uint64_t size = fstat(fileno(file), &st) == 0 && st.st_size > 0 ? (uint64_t)st.st_size : 0;
    if (size < kMinimumSize) {
        error = fmt::format("File too small: {} bytes (minimum 2052 bytes)", size);
        return std::nullopt;
    }
    uint8_t raw[kHeaderSize];
    if (std::fread(raw, 1, sizeof raw, file) != sizeof raw) {
        error = "Failed to read file";
        return std::nullopt;
    }
    PS1Executable exe;
    exe.header = decode_header(raw);
    if (!validate_header(exe.header, error))
        return std::nullopt;
    if (size != (uint64_t)exe.header.text_size + kHeaderSize) {
        error = size_mismatch_text(exe.header.text_size, size);
        return std::nullopt;
    }
    exe.payload.resize(exe.header.text_size);
    if (std::fread(exe.payload.data(), 1, exe.payload.size(), file) != exe.payload.size()) {
        error = "Failed to read file";
        return std::nullopt;
    }
    if (!exe.validate(error))
        return std::nullopt;
    return exe;
}

bool apply_static_analysis_bound(PS1Executable& exe, uint32_t bound, std::string& error) {
    PS1ExeHeader& h = exe.header;
    if (bound == 0) {
        error = "game.text_size must be nonzero";
        return false;
    }
    if (bound % 4 != 0) {
        error = fmt::format("game.text_size 0x{:X} is not instruction-aligned", bound);
        return false;
    }
    if ((uint64_t)h.load_address + bound > kRamEnd) {
        error = fmt::format("game.text_size 0x{:X} extends past PS1 RAM", bound);
        return false;
    }
    const uint64_t kept_end = (uint64_t)h.load_address + std::min(bound, h.text_size);
    if (h.entry_pc < h.load_address || h.entry_pc >= kept_end) {
        error = fmt::format("game.text_size 0x{:X} excludes entry_pc 0x{:08X}", bound, h.entry_pc);
        return false;
    }
    if (bound > h.text_size) {
        // A bound above the file's size is only the page-rounded reservation
        // that the configuration derives from the header itself.
        const uint64_t page_rounded = ((uint64_t)h.text_size + 0xFFF) & ~(uint64_t)0xFFF;
        if (bound == page_rounded)
            return true;
        error = fmt::format(
            "game.text_size 0x{:X} exceeds PS-X EXE size 0x{:X} and is not its canonical page-rounded reservation",
            bound, h.text_size);
        return false;
    }
    if (bound == h.text_size)
        return true;
    if (bound % 0x1000 != 0) {
        error = fmt::format("truncated game.text_size 0x{:X} must be 4 KiB page-aligned", bound);
        return false;
    }
    if (exe.payload.size() != h.text_size) {
        error = fmt::format("cannot apply analysis bound: EXE payload is {} bytes, header is {}", exe.payload.size(),
                            h.text_size);
        return false;
    }
    h.text_size = bound;
    exe.payload.resize(bound);
    return true;
}

} // namespace Tarnis
