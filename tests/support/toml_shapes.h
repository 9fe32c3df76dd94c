// TOML text for the tests and the benchmark of the guarded TOML reader: real
// translation tables at the sizes authors make them from the capture map,
// and the shapes that cost the TOML library most for their size.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <unordered_set>
#include <vector>

namespace test_support {

// What a generated translation table holds besides its labels, patches and
// separators.
struct TableShape {
    int entries = 0;
    // Each array as one `name = [ {...}, ... ]`, an element a line, rather
    // than `[[name]]` tables.
    bool inline_arrays = false;
    // An in-place address on every this many entries.
    int ram_addr_every = 10;
    // The languages each entry gives its text in.
    std::vector<std::string> languages = {"en"};
};

// A translation table as its authors write one: entries of 20 to 60 source
// bytes (Shift-JIS, each its own) and 20 to 120 bytes of UTF-8 text in each
// language, then 200 glyph labels, 20 VRAM patches of 16x16 and 100
// separators.
inline std::string translation_table(const TableShape& shape) {
    const int entries = shape.entries;
    const bool inline_arrays = shape.inline_arrays;
    uint32_t seed = 12345;
    const auto next = [&seed](uint32_t range) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % range;
    };
    const auto hex = [](const std::vector<uint8_t>& bytes) {
        static const char digits[] = "0123456789ABCDEF";
        std::string text;
        for (const uint8_t b : bytes) {
            text += digits[b >> 4];
            text += digits[b & 15];
        }
        return text;
    };
    const auto source = [&](int index, size_t length) {
        // Kana pairs, the first three spelling the index so every source differs.
        std::vector<uint8_t> bytes;
        for (int digit = 0; digit < 3; digit++) {
            bytes.push_back(0x82);
            bytes.push_back(uint8_t(0x9F + (index >> (digit * 6) & 63)));
        }
        while (bytes.size() + 2 <= length) {
            bytes.push_back(0x83);
            bytes.push_back(uint8_t(0x40 + next(0x56)));
        }
        return hex(bytes);
    };
    const auto words = [&](size_t length) {
        static const char* const pieces[] = {"the ", "moon ", "vale ", "caf\xC3\xA9 ", "tale ", "\xE2\x80\x94 ", "go "};
        std::string text;
        while (text.size() < length)
            text += pieces[next(7)];
        return text;
    };
    const auto halfwords = [&](int count) {
        std::vector<uint8_t> bytes;
        for (int i = 0; i < count * 2; i++)
            bytes.push_back(uint8_t(next(256)));
        return hex(bytes);
    };

    struct Array {
        const char* name;
        std::vector<std::vector<std::string>> items; // "key = value" pairs
    };
    Array entry{"entry", {}}, label{"glyph_label", {}}, patch{"vram_patch", {}}, sep{"msg_sep", {}};
    char number[32];
    for (int i = 0; i < entries; i++) {
        std::vector<std::string> item = {"src_hex = \"" + source(i, 20 + next(41)) + "\""};
        for (const std::string& language : shape.languages)
            item.push_back(language + " = \"" + words(20 + next(101)) + "\"");
        item.push_back("term = \"nul\"");
        if (i % shape.ram_addr_every == 0) {
            snprintf(number, sizeof number, "ram_addr = 0x%08X", 0x80100000u + uint32_t(i) * 16);
            item.push_back(number);
        }
        entry.items.push_back(item);
    }
    for (int i = 0; i < 200; i++) {
        snprintf(number, sizeof number, "addr = 0x%08X", 0x80180000u + uint32_t(i) * 32);
        label.items.push_back(
            {number, "src_hex = \"" + source(i, 8) + "\"", "en = \"" + words(6) + "\"", "width = 16"});
    }
    for (int i = 0; i < 20; i++) {
        patch.items.push_back({"x = " + std::to_string(640 + (i % 16) * 16), "y = " + std::to_string((i / 16) * 16),
                               "w = 16", "h = 16", "src_hex = \"" + halfwords(256) + "\"",
                               "en_hex = \"" + halfwords(256) + "\""});
    }
    for (int i = 0; i < 100; i++) {
        snprintf(number, sizeof number, "addr = 0x%08X", 0x801C0000u + uint32_t(i) * 64);
        sep.items.push_back({number});
    }

    std::string text = "# Moonvale Tales, English\n";
    for (const Array* array : {&entry, &label, &patch, &sep}) {
        if (inline_arrays)
            text += std::string(array->name) + " = [\n";
        for (const auto& item : array->items) {
            if (inline_arrays) {
                text += "  { ";
                for (size_t k = 0; k < item.size(); k++)
                    text += (k ? ", " : "") + item[k];
                text += " },\n";
            } else {
                text += "[[" + std::string(array->name) + "]]\n";
                for (const std::string& pair : item)
                    text += pair + "\n";
            }
        }
        if (inline_arrays)
            text += "]\n";
    }
    return text;
}

// The table of the tests and the benchmark: `entries` entries in English,
// an in-place address on every tenth.
inline std::string translation_table(int entries, bool inline_arrays) {
    TableShape shape;
    shape.entries = entries;
    shape.inline_arrays = inline_arrays;
    return translation_table(shape);
}

// `count` VRAM patches of 64x64, each an inline table on a line of its own.
inline std::string inline_vram_patches(int count) {
    std::string square;
    for (int i = 0; i < 64 * 64; i++)
        square += i & 1 ? "1F00" : "00FC";
    std::string text = "vram_patch = [\n";
    for (int i = 0; i < count; i++) {
        text += "  { x = " + std::to_string((i % 16) * 64) + ", y = " + std::to_string((i / 16 % 8) * 64) +
                ", w = 64, h = 64, src_hex = \"" + square + "\", en_hex = \"" + square + "\" },\n";
    }
    return text + "]\n";
}

// The most 64x64 inline VRAM patches that fit in 16 MiB, `n` unused.
inline std::string inline_vram_patches_sized(size_t) {
    int count = 0;
    while (inline_vram_patches(count + 8).size() <= (16u << 20))
        count += 8;
    return inline_vram_patches(count);
}

// Quoted keys, `count` of them, each of 16 printable ASCII bytes and all
// giving one value under the standard library's std::hash<std::string>
// (64-bit MurmurHash2 with its fixed seed). The blocks of that hash can be
// undone, so for any second half there is one first half that lands on the
// chosen value; one in about 3,300 is printable and holds no quote or
// backslash. A few tens of microseconds a key: the keys made so far are
// kept for the next call.
inline const std::vector<std::string>& colliding_keys(size_t count) {
    constexpr uint64_t m = 0xC6A4A7935BD1E995ull;
    uint64_t m_inverse = m; // Newton's iteration for the inverse modulo 2^64
    for (int i = 0; i < 6; i++)
        m_inverse *= 2 - m * m_inverse;
    const auto mix = [](uint64_t k) {
        k *= m;
        k ^= k >> 47;
        return k * m;
    };
    const auto unmix = [m_inverse](uint64_t k) {
        k *= m_inverse;
        k ^= k >> 47; // its own inverse: 47 is more than half of 64
        return k * m_inverse;
    };
    const uint64_t start = 0xC70F6907ull ^ (16 * m); // the seed, mixed with the length
    const uint64_t target = 0x0123456789ABCDEFull;   // the value after both blocks
    const auto quotable = [](char c) { return c >= 0x20 && c <= 0x7E && c != '"' && c != '\\'; };
    static std::vector<std::string> keys;
    static std::unordered_set<uint64_t> seconds;
    static uint64_t state = 0x9E3779B97F4A7C15ull;
    while (keys.size() < count) {
        char second[8];
        for (char& c : second) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            c = char('a' + (state >> 33) % 26);
        }
        uint64_t second_block;
        memcpy(&second_block, second, 8);
        const uint64_t after_first = (target * m_inverse) ^ mix(second_block);
        const uint64_t first_block = unmix((after_first * m_inverse) ^ start);
        char first[8];
        memcpy(first, &first_block, 8);
        bool printable = true;
        for (const char c : first)
            printable = printable && quotable(c);
        if (printable && seconds.insert(second_block).second)
            keys.push_back(std::string(first, 8) + std::string(second, 8));
    }
    return keys;
}

// `count` bare keys of 16 letters, digits, `_` and `-`, in no order.
inline std::vector<std::string> random_keys(size_t count) {
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-";
    uint64_t state = 0x2545F4914F6CDD1Dull;
    std::vector<std::string> keys(count);
    for (std::string& key : keys) {
        for (int i = 0; i < 16; i++) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            key += alphabet[state % 64];
        }
    }
    return keys;
}

// `groups` times: a table header of about 4,000 bytes, `[gN . p1 . p2 ...
// p21]` with blanks after its dots, then a short header re-opening each of
// the tables it made on the way, `[gN]`, `[gN.p1]`, ... `[gN.p1. ... .p20]`.
inline std::string reopened_headers(size_t groups) {
    std::string text;
    for (size_t g = 0; g < groups; g++) {
        const std::string root = "g" + std::to_string(g);
        text += "[" + root;
        for (int part = 1; part <= 21; part++)
            text += "." + std::string(185, ' ') + "p" + std::to_string(part);
        text += "]\n";
        std::string reopened = root;
        for (int part = 0; part <= 20; part++) {
            text += "[" + reopened + "]\n";
            reopened += ".p" + std::to_string(part + 1);
        }
    }
    return text;
}

// A table of `count` such keys, one `"key" = 1` a line.
inline std::string colliding_key_table(size_t count) {
    const std::vector<std::string>& keys = colliding_keys(count);
    std::string text = "[x]\n";
    for (size_t i = 0; i < count; i++)
        text += "\"" + keys[i] + "\" = 1\n";
    return text;
}

} // namespace test_support
