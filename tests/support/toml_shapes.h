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

// `piece`, `times` times over.
inline std::string repeated(const std::string& piece, size_t times) {
    std::string text;
    text.reserve(piece.size() * times);
    for (size_t i = 0; i < times; i++)
        text += piece;
    return text;
}

// What a generated translation table holds besides its labels, patches and
// separators.
struct TableShape {
    int entries = 0;
    // When not 0: as many entries as keep the whole table within this many
    // bytes (and within 80 KiB of it), `entries` ignored.
    size_t filling = 0;
    // Each array as one `name = [ {...}, ... ]`, an element a line, rather
    // than `[[name]]` tables.
    bool inline_arrays = false;
    // An in-place address on every this many entries.
    int ram_addr_every = 10;
    // A terminator on every entry.
    bool term = true;
    // The languages each entry gives its text in, and the bytes of each
    // text: at least `text_min`, `text_range` more at most.
    std::vector<std::string> languages = {"en"};
    uint32_t text_min = 20, text_range = 101;
    // Each text exactly the length drawn, of plain words, the last cut
    // short; otherwise words up to at least that length.
    bool cut_texts = false;
    // The bytes of each entry's source: at least `source_min`,
    // `source_range` more at most.
    uint32_t source_min = 20, source_range = 41;
    // The glyph labels, VRAM patches and separators after the entries.
    int glyph_labels = 200, vram_patches = 20, separators = 100;
    // The arrays in the order written (entries first, when filling).
    std::vector<std::string> order = {"entry", "glyph_label", "vram_patch", "msg_sep"};
};

// `count` language codes: the 40 the largest real tables use, then other
// two-letter codes.
inline std::vector<std::string> language_codes(size_t count) {
    static const char* const kLanguages[] = {"en", "fr", "de", "es", "it", "pt", "nl", "sv", "da", "nb",
                                             "fi", "pl", "cs", "hu", "ro", "ru", "uk", "el", "tr", "ar",
                                             "he", "hi", "th", "vi", "id", "ms", "ko", "zh", "zh_tw", "ca",
                                             "eu", "gl", "hr", "sr", "sl", "sk", "bg", "lt", "lv", "et"};
    std::vector<std::string> codes;
    for (size_t i = 0; i < count && i < 40; i++)
        codes.push_back(kLanguages[i]);
    for (char a = 'a'; a <= 'z' && codes.size() < count; a++) {
        for (char b = 'a'; b <= 'z' && codes.size() < count; b++) {
            const std::string code{a, b};
            bool taken = false;
            for (size_t i = 0; i < 40; i++)
                taken = taken || code == kLanguages[i];
            if (!taken)
                codes.push_back(code);
        }
    }
    return codes;
}

// A translation table as its authors write one: entries of 20 to 60 source
// bytes (Shift-JIS, each its own) and 20 to 120 bytes of UTF-8 text in each
// language, then 200 glyph labels, 20 VRAM patches of 16x16 and 100
// separators.
inline std::string translation_table(const TableShape& shape) {
    uint32_t seed = 12345;
    const auto next = [&seed](uint32_t range) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % range;
    };
    // Everything is written straight into the text, a value at a time: the
    // tests make tables of 16 MiB under the sanitizers too.
    const auto hex_byte = [](std::string& out, uint32_t byte) {
        static const char digits[] = "0123456789ABCDEF";
        out += digits[byte >> 4 & 15];
        out += digits[byte & 15];
    };
    const auto source = [&](std::string& out, int index, size_t length) {
        // Kana pairs, the first three spelling the index so every source differs.
        for (int digit = 0; digit < 3; digit++) {
            hex_byte(out, 0x82);
            hex_byte(out, uint32_t(0x9F + (index >> (digit * 6) & 63)));
        }
        for (size_t bytes = 6; bytes + 2 <= length; bytes += 2) {
            hex_byte(out, 0x83);
            hex_byte(out, 0x40 + next(0x56));
        }
    };
    const auto words = [&](std::string& out, size_t length) {
        static const char* const pieces[] = {"the ", "moon ", "vale ", "caf\xC3\xA9 ", "tale ", "\xE2\x80\x94 ", "go "};
        const size_t start = out.size();
        if (shape.cut_texts) {
            while (out.size() - start < length)
                out += pieces[next(3)];
            out.resize(start + length);
            return;
        }
        while (out.size() - start < length)
            out += pieces[next(7)];
    };
    const auto halfwords = [&](std::string& out, int count) {
        for (int i = 0; i < count * 2; i++)
            hex_byte(out, next(256));
    };

    // One item of an array, in the array's form: a `[[name]]` table of
    // key-value lines, or an inline table on a line of its own.
    std::string item;
    int pairs = 0;
    const auto start_item = [&](const char* array) {
        item.clear();
        pairs = 0;
        if (shape.inline_arrays)
            item += "  { ";
        else
            item += "[[" + std::string(array) + "]]\n";
    };
    // Opens the next key-value pair; the caller writes the value.
    const auto pair = [&](const std::string& key) -> std::string& {
        if (pairs++ > 0)
            item += shape.inline_arrays ? ", " : "\n";
        item += key + " = ";
        return item;
    };
    const auto end_item = [&] { item += shape.inline_arrays ? " },\n" : "\n"; };
    std::string text = "# Moonvale Tales, English\n";
    const auto start_array = [&](const char* array) {
        if (shape.inline_arrays)
            text += std::string(array) + " = [\n";
    };
    const auto end_array = [&] {
        if (shape.inline_arrays)
            text += "]\n";
    };

    char number[32];
    // What the labels, patches and separators after the entries take, at most.
    constexpr size_t kTail = 80 << 10;
    const auto write_entries = [&] {
        start_array("entry");
        const size_t entries_start = text.size();
        for (int i = 0; shape.filling ? text.size() - entries_start + kTail < shape.filling : i < shape.entries; i++) {
            start_item("entry");
            pair("src_hex") += '"';
            source(item, i, shape.source_min + next(shape.source_range));
            item += '"';
            for (const std::string& language : shape.languages) {
                pair(language) += '"';
                words(item, shape.text_min + next(shape.text_range));
                item += '"';
            }
            if (shape.term)
                pair("term") += "\"nul\"";
            if (i % shape.ram_addr_every == 0) {
                snprintf(number, sizeof number, "0x%08X", 0x80100000u + uint32_t(i) * 16);
                pair("ram_addr") += number;
            }
            end_item();
            if (shape.filling && text.size() - entries_start + item.size() + kTail > shape.filling)
                break;
            text += item;
        }
        end_array();
    };
    const auto write_glyph_labels = [&] {
        start_array("glyph_label");
        for (int i = 0; i < shape.glyph_labels; i++) {
            start_item("glyph_label");
            snprintf(number, sizeof number, "0x%08X", 0x80180000u + uint32_t(i) * 32);
            pair("addr") += number;
            pair("src_hex") += '"';
            source(item, i, 8);
            item += '"';
            pair("en") += '"';
            words(item, 6);
            item += '"';
            pair("width") += "16";
            end_item();
            text += item;
        }
        end_array();
    };
    const auto write_vram_patches = [&] {
        start_array("vram_patch");
        for (int i = 0; i < shape.vram_patches; i++) {
            start_item("vram_patch");
            pair("x") += std::to_string(640 + (i % 16) * 16);
            pair("y") += std::to_string((i / 16) * 16);
            pair("w") += "16";
            pair("h") += "16";
            pair("src_hex") += '"';
            halfwords(item, 256);
            item += '"';
            pair("en_hex") += '"';
            halfwords(item, 256);
            item += '"';
            end_item();
            text += item;
        }
        end_array();
    };
    const auto write_separators = [&] {
        start_array("msg_sep");
        for (int i = 0; i < shape.separators; i++) {
            start_item("msg_sep");
            snprintf(number, sizeof number, "0x%08X", 0x801C0000u + uint32_t(i) * 64);
            pair("addr") += number;
            end_item();
            text += item;
        }
        end_array();
    };
    for (const std::string& array : shape.order) {
        if (array == "entry")
            write_entries();
        else if (array == "glyph_label")
            write_glyph_labels();
        else if (array == "vram_patch")
            write_vram_patches();
        else if (array == "msg_sep")
            write_separators();
    }
    return text;
}

// The shapes of the largest real tables, each as many entries as fill
// `bytes` (0: as many as `entries` says): an in-place address on every
// entry, in one language and in two (texts of 20 to 56 bytes, 13.6 MB for
// 60,000 entries); 20 and 40 languages (texts of 10 to 46 bytes: 9 MB for
// 11,100 entries, 7.5 MB for 5,000), an address on every tenth.
inline std::vector<TableShape> real_table_shapes(bool inline_arrays, size_t bytes) {
    std::vector<TableShape> shapes(4);
    const size_t languages[] = {1, 2, 20, 40};
    for (size_t i = 0; i < shapes.size(); i++) {
        shapes[i].inline_arrays = inline_arrays;
        shapes[i].filling = bytes;
        shapes[i].ram_addr_every = i < 2 ? 1 : 10;
        shapes[i].languages = language_codes(languages[i]);
        if (i > 0) {
            shapes[i].text_min = i == 1 ? 20 : 10;
            shapes[i].text_range = 37;
        }
    }
    return shapes;
}

// Tables of short texts their authors write, each as many entries as fill
// `bytes`, sources of 8 to 60 bytes, each text of a length drawn in its
// range: texts of 10 to 32 bytes in 7 languages with a terminator, in 8,
// in 6 with an in-place address on each entry, in 5 with both and in 20
// with a terminator; texts of 4 to 16 bytes in 20 and 64 languages with an
// address on each.
inline std::vector<TableShape> short_text_table_shapes(bool inline_arrays, size_t bytes) {
    struct Kind {
        size_t languages;
        uint32_t text_min, text_max;
        int ram_addr_every;
        bool term;
    };
    const Kind kinds[] = {{7, 10, 32, 10, true}, {8, 10, 32, 10, false}, {6, 10, 32, 1, false}, {5, 10, 32, 1, true},
                          {20, 10, 32, 10, true}, {20, 4, 16, 1, true},  {64, 4, 16, 1, true}};
    std::vector<TableShape> shapes;
    for (const Kind& kind : kinds) {
        TableShape shape;
        shape.filling = bytes;
        shape.inline_arrays = inline_arrays;
        shape.languages = language_codes(kind.languages);
        shape.text_min = kind.text_min;
        shape.text_range = kind.text_max - kind.text_min + 1;
        shape.ram_addr_every = kind.ram_addr_every;
        shape.term = kind.term;
        shape.cut_texts = true;
        shape.source_min = 8;
        shape.source_range = 53;
        shapes.push_back(shape);
    }
    return shapes;
}

// The costliest table whose texts average 8 bytes: texts of exactly 8
// bytes in each of the 184 languages of two-letter codes, an address on
// each entry, as many entries as fill `bytes`.
inline TableShape eight_byte_text_table_shape(bool inline_arrays, size_t bytes) {
    TableShape shape;
    shape.filling = bytes;
    shape.inline_arrays = inline_arrays;
    shape.languages = language_codes(184);
    shape.text_min = 8;
    shape.text_range = 1;
    shape.cut_texts = true;
    shape.source_min = 8;
    shape.source_range = 53;
    shape.ram_addr_every = 1;
    return shape;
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

// The mod store's selections as its state.toml holds them: `packages`
// packages of `features` features, each feature with a value for each of
// `options` options, under option ids of `id_bytes` bytes.
struct StateShape {
    int packages = 0, features = 0, options = 0;
    size_t id_bytes = 0;
    // When not 0: as many packages as keep the file within this many bytes,
    // `packages` ignored.
    size_t filling = 0;
    // Every value "" rather than "12".
    bool empty_values = false;
};

// An id of `bytes` bytes, `prefix` then `n` with leading zeros, so that ids
// sort as their numbers do.
inline std::string state_id(const char* prefix, int n, size_t bytes) {
    const std::string number = std::to_string(n);
    return prefix + std::string(bytes - strlen(prefix) - number.size(), '0') + number;
}

// state.toml in the store's own layout (what it writes back byte for byte):
// packages p0000... each with only its id, then every feature f00... of each
// package enabled, each value "12" (or ""). Option ids of two bytes are two
// of the 64 characters of bare keys, in their order.
inline std::string mod_state_text(const StateShape& shape) {
    static const char kKeyCharacters[] = "-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";
    const auto option_id = [&](int o) {
        if (shape.id_bytes == 2)
            return std::string{kKeyCharacters[o / 64 % 64], kKeyCharacters[o % 64]};
        return state_id("o", o, shape.id_bytes);
    };
    std::string features;
    const auto package_features = [&](int p) {
        std::string text;
        for (int f = 0; f < shape.features; f++) {
            text += "\n[[feature]]\npackage_id = \"" + state_id("p", p, 5) + "\"\nid = \"" + state_id("f", f, 3) +
                    "\"\nenabled = true\n[feature.values]\n";
            for (int o = 0; o < shape.options; o++)
                text += option_id(o) + (shape.empty_values ? " = \"\"\n" : " = \"12\"\n");
        }
        return text;
    };
    std::string text = "format_version = 2\n";
    int packages = shape.packages;
    if (shape.filling) {
        const size_t per_package = package_features(0).size() + 24;
        packages = int((shape.filling - text.size()) / per_package);
    }
    for (int p = 0; p < packages; p++) {
        text += "\n[[package]]\nid = \"" + state_id("p", p, 5) + "\"\n";
        features += package_features(p);
    }
    return text + features;
}

// Quoted keys, `count` of them, each of 16 printable ASCII bytes and all
// giving one value under the standard library's std::hash<std::string>
// (64-bit MurmurHash2 with its fixed seed). The blocks of that hash can be
// undone, so for any second half there is one first half that lands on the
// chosen value; one in about 3,300 is printable and holds no quote or
// backslash. A few tens of microseconds a key: the keys made so far are
// kept for the next call.
struct CollidingKeys {
    std::vector<std::string> keys;
    std::unordered_set<uint64_t> seconds;
    uint64_t state = 0x9E3779B97F4A7C15ull;
};
inline CollidingKeys& colliding_keys_made() {
    static CollidingKeys made;
    return made;
}
// Frees the keys made so far (the next call makes them again).
inline void colliding_keys_release() {
    colliding_keys_made() = CollidingKeys{};
}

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
    CollidingKeys& made = colliding_keys_made();
    std::vector<std::string>& keys = made.keys;
    std::unordered_set<uint64_t>& seconds = made.seconds;
    uint64_t& state = made.state;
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
