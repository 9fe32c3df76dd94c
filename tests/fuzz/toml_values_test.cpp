// The readers' values are what the TOML library they are written against
// would have built: every TOML input the tests hold (the fuzz corpora of
// every TOML reader, findings included, the configuration tests' files, the
// generated shapes of real tables, and a table of every kind of value) is
// parsed through the guarded parse (its pieces of the real size, and of a
// few bytes) and by that library directly, and both must accept or refuse
// it alike and give the same tree, each value placed at the same bytes of
// the text (tables and arrays aside, which each parser places where it sees
// them start). Text that is not TOML is also quoted
// where the parser stopped, the caret under the character. Text the guard
// refuses before any parse (not UTF-8, nested too deep, too costly) is left
// out of the comparison: the library would read past its buffer, overflow
// its stack or take minutes on it.
//
// Where the two disagree, TOML 1.0 decides, and every such input is listed
// below with the rule; nothing else may differ.
#include "config/toml_scan.h"
#include "config/toml_text.h"
#include "tests/support/toml_shapes.h"

#include <gtest/gtest.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using TarnisV4::TomlValue;

struct Input {
    std::string name;
    std::string text;
    // For a text that is not TOML: the lines of our message that quote where
    // it went wrong, the caret under the character as the line is shown.
    // The library is not asked (it crashes on one of them).
    std::string place = "";
};

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The TOML text a harness's input carries, as the harness takes it apart.
std::string toml_of(const std::string& harness, const std::string& bytes) {
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    if (harness == "game_options") {
        FuzzedDataProvider in(data, bytes.size());
        return in.ConsumeRandomLengthString(bytes.size());
    }
    if (harness == "controller_upsert") {
        FuzzedDataProvider in(data, bytes.size());
        in.ConsumeIntegralInRange<size_t>(0, 3);
        in.ConsumeBool();
        const std::vector<uint8_t> text = in.ConsumeRemainingBytes<uint8_t>();
        return std::string(text.begin(), text.end());
    }
    return bytes;
}

std::vector<Input> corpus_inputs() {
    static const char* const kHarnesses[] = {"settings_toml", "game_toml", "game_options", "bios_profile",
                                             "mod_manifest",  "mod_state", "controller_upsert", "xlate_table",
                                             "toml_text"};
    std::vector<Input> inputs;
    for (const char* harness : kHarnesses) {
        for (const auto& entry : fs::recursive_directory_iterator(fs::path(FUZZ_CORPUS_DIR) / harness)) {
            if (entry.is_regular_file())
                inputs.push_back({fs::relative(entry.path(), FUZZ_CORPUS_DIR).string(),
                                  toml_of(harness, read_bytes(entry.path()))});
        }
    }
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(TARNIS_SOURCE_DIR) / "tests")) {
        if (entry.is_regular_file() && entry.path().extension() == ".toml" &&
            entry.path().string().find("/fuzz/corpus/") == std::string::npos)
            inputs.push_back({fs::relative(entry.path(), TARNIS_SOURCE_DIR).string(), read_bytes(entry.path())});
    }
    std::sort(inputs.begin(), inputs.end(), [](const Input& a, const Input& b) { return a.name < b.name; });
    return inputs;
}

// Every kind of value and key in the forms TOML allows them.
std::vector<Input> value_inputs() {
    return {
        {"integers", "a = 0\nb = +17\nc = -17\nd = 1_000_000\ne = 0xDEAD_beef\nf = 0o755\ng = 0b1101\n"
                     "h = 9223372036854775807\ni = -9223372036854775808\nj = -0\n"},
        {"floats", "a = 1.5\nb = -0.01\nc = 5e+22\nd = 1e06\ne = -2E-2\nf = 6.626e-34\ng = 224_617.445_991\n"
                   "h = 0.1\ni = 1.7976931348623157e308\nj = 4.9e-324\nk = 3.141592653589793238462643\n"},
        {"special floats", "a = inf\nb = +inf\nc = -inf\nd = nan\ne = +nan\nf = -nan\ng = -0.0\nh = +0.0\n"},
        {"booleans", "a = true\nb = false\n"},
        {"basic strings", "a = \"tab\\tnew\\nquote\\\" back\\\\ \\b\\f\\r\"\nb = \"\\u00E9\\U0001F600\"\nc = \"\"\n"
                          "d = \"caf\xC3\xA9 \xE2\x80\x94\"\n"},
        {"literal strings", "a = 'C:\\Users\\x'\nb = '<\\i\\c*\\s*>'\nc = ''\nd = 'it''s'\n"},
        {"multi-line strings",
         "a = \"\"\"\nRoses\nViolets\"\"\"\nb = \"\"\"one \\\n    two \\\n  three\"\"\"\n"
         "c = '''\nfirst\n  second\n'''\nd = \"\"\"\"\"quotes\"\"\"\"\"\ne = '''''x'''''\n"},
        {"multi-line strings with CR LF",
         "a = \"\"\"a\r\nb\"\"\"\r\nb = \"\"\"\r\n\\u00E9\\t\\\"x\\\\ \\U0001F600 \\\r\n   \r\n  c\r\n\"\"\"\r\n"
         "c = '''\r\nfirst\r\n  second\r\n'''\r\nd = \"\"\"\"\"x\r\n\"\"\"\"\"\r\n"},
        {"dates and times", "a = 1979-05-27T07:32:00Z\nb = 1979-05-27T00:32:00-07:00\nc = 1979-05-27T00:32:00.999999-07:00\n"
                            "d = 1979-05-27 07:32:00Z\ne = 1979-05-27T07:32:00\nf = 1979-05-27T00:32:00.999999\n"
                            "g = 1979-05-27\nh = 07:32:00\ni = 00:32:00.999999\nj = 1979-05-27t07:32:00z\n"
                            "k = 00:32:00.123\nl = 1979-05-27T07:32:00.123456789123Z\n"},
        {"leap seconds", "a = 2016-12-31T23:59:60Z\nb = 2016-12-31T23:59:60.5+05:45\nc = 23:59:60\n"
                         "d = [1990-12-31 23:59:60, '23:59:60', \"x\"]\ne = { f = 23:59:60 } # 23:59:60\n"},
        {"arrays", "a = [1, 2, 3]\nb = [\"a\", 'b', \"\"\"c\"\"\"]\nc = [[1, 2], [\"x\"]]\nd = [1, 2.0, \"three\", true]\n"
                   "e = []\nf = [\n  1,\n  2, # comment\n]\ng = [{x = 1}, {y = [2]}]\n"},
        {"tables", "[t]\na = 1\n[t.u]\nb = 2\n[v.w.x]\nc = 3\n[v]\nd = 4\n[\"quoted key\".'literal key']\ne = 5\n"
                   "[ s . t ]\nf = 6\n"},
        {"inline tables", "a = {}\nb = { x = 1, y = \"two\" }\nc = { d.e = 1, d.f = [1] }\nd = { e = { f = {} } }\n"},
        {"dotted keys", "a.b.c = 1\na.b.d = 2\n\"x.y\".z = 3\nsite.\"google.com\" = true\n3.14159 = \"pi\"\n"},
        {"arrays of tables",
         "[[fruit]]\nname = \"apple\"\n[fruit.physical]\ncolor = \"red\"\n[[fruit.variety]]\nname = \"red delicious\"\n"
         "[[fruit.variety]]\nname = \"granny smith\"\n[[fruit]]\nname = \"banana\"\n[[fruit.variety]]\nname = \"plantain\"\n"},
        {"keys", "bare_key = 1\nbare-key = 2\n1234 = 3\n\"\" = 4\n\"\xC3\xA9\" = 5\n'quoted \"value\"' = 6\n"},
        {"keys in the order they sort against the order they are written",
         "a = { z = 'caf\xC3\xA9 \xE2\x82\xAC', y = 1, x = \"\xF0\x9F\x98\x80\", w = 22, v = 'ab' }\n"
         "b = { c = 1, b = 22, a = 333 }\n" +
             [] {
                 // Lines past 512 characters, with characters of two bytes and without.
                 std::string text;
                 for (const char* value : {"'\xC3\xA9'", "'e'"}) {
                     text += text.empty() ? "c = {" : "d = {";
                     for (int i = 99; i >= 0; i--)
                         text += (i == 99 ? " k" : ", k") + std::to_string(i) + " = " + (i % 3 ? "'x'" : value);
                     text += ", a = [1, 'two'] }\n";
                 }
                 return text;
             }()},
        {"byte order mark", "\xEF\xBB\xBF" "a = 1\n"},
        {"values after a byte order mark",
         "\xEF\xBB\xBF" "a = [-nan, 'literal', \"\"\"x\r\ny\"\"\", 2016-12-31T23:59:60Z, 'caf\xC3\xA9', 1.5]\r\n"},
        {"fractional seconds past 64 digits",
         "a = 07:32:00." + std::string(70, '9') + "\nb = 1979-05-27T07:32:00.1" + std::string(80, '2') +
             "+05:45\nc = 1979-05-27 23:59:60." + std::string(65, '5') + "Z\n"},
        {"numbers past 128 characters",
         "a = 0x" + std::string(130, '0') + "1\nb = 0o" + std::string(200, '0') + "7\nc = 0b" + std::string(150, '0') +
             "1_0\nd = 3.14159265358979323846264338327950288419716939937510582097494459230781640628620899862803482534"
             "211706798214808651328230664709384460955058223172535940812848111745028410270193852110555964462294895\n"
             "e = 1" + test_support::repeated("_0", 80) + ".5\nf = [0." + std::string(140, '0') + "1e+0" + std::string(60, '0') +
             "3, -1.0" + std::string(120, '0') + "]\ng = { h = 0x" + test_support::repeated("0_", 70) + "FF }\n"},
        {"exponents past 308", "a = 1e-400\nb = 4.9e-324\nc = 1.7976931348623157e308\nd = 17976931348623157e292\n"},
        {"a float past the largest", "a = 1e400\nb = -1E+400\n"},
        {"line endings", "a = 1\r\nb = [\r\n 2,\r\n]\r\n[t]\r\nc = 'x'\r\n"},
        {"empty", ""},
        {"comments only", "# one\n   # two\n\n"},
        {"translation table", test_support::translation_table(50, false)},
        {"translation table, inline arrays", test_support::translation_table(50, true)},
        {"inline VRAM patches", test_support::inline_vram_patches(2)},
        {"re-opened headers", test_support::reopened_headers(2)},
        // Refused by both.
        {"key without a value", "a =\n"},
        {"value without a key", "= 1\n"},
        {"duplicate key", "a = 1\na = 2\n"},
        {"table defined twice", "[t]\n[t]\n"},
        {"unclosed array", "a = [1, 2\n"},
        {"unclosed string", "a = \"x\n"},
        {"bad escape", "a = \"\\q\"\n"},
        {"integer overflow", "a = 9223372036854775808\n"},
        {"leading zero", "a = 012\n"},
        {"bad date", "a = 1979-13-27\n"},
        {"two values on a line", "a = 1 b = 2\n"},
        {"control character in a string", "a = \"\x01\"\n"},
        {"surrogate escape", "a = \"\\uD800\"\n"},
        {"escape past U+10FFFF", "a = \"\\U00110000\"\n"},
        {"float without digits after the point", "a = 1.\n"},
        {"float without digits before the point", "a = .1\n"},
        {"exponent without digits", "a = 1e\n"},
        {"signed hex", "a = +0x1\n"},
        {"upper-case hex prefix", "a = 0XFF\n"},
        {"double underscore", "a = 1__0\n"},
        {"leading underscore", "a = _1\n"},
        {"time without seconds", "a = 07:32\n"},
        {"date-time without seconds", "a = 1979-05-27T07:32Z\n"},
        {"time with an offset", "a = 07:32:00Z\n"},
        {"seconds of 61", "a = 23:59:61\n"},
        {"table over a dotted key's table", "a.b = 1\n[a]\nc = 2\n"},
        {"key into an inline table", "a = {}\na.b = 1\n"},
        {"array of tables over an array", "a = []\n[[a]]\n"},
        {"table over an array of tables", "[[a]]\n[a]\n"},
        {"DEL in a comment", "a = 1 # \x7F\n"},
        {"control character in a comment", "a = 1 # \x01\n"},
        {"lone CR", "a = 1\rb = 2\n"},
        {"newline in a key", "\"a\nb\" = 1\n"},
        // Not TOML, and quoted where the parser stopped.
        {"a header under a value", "a = []\n[[a.b]]\n", " 2 | [[a.b]]\n   | ^--- here"},
        {"an array open at the end", "a = [1,\n2,\n3", " 3 | 3\n   |  ^--- here"},
        {"an array open at the last line's end", "a = [1,\n2,\n3\n", " 3 | 3\n   |  ^--- here"},
        {"after a byte order mark", "\xEF\xBB\xBF" "a = 1 x\n", " 1 | a = 1 x\n   |       ^--- here"},
        {"after characters outside ASCII", "a = \"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\" x\n",
         " 1 | a = \"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\" x\n   |           ^--- here"},
        {"after characters shown escaped", "a = \"\xE2\x80\xA8\xC2\x85\" x\n",
         " 1 | a = \"\\xE2\\x80\\xA8\\xC2\\x85\" x\n   | " + std::string(27, ' ') + "^--- here"},
        {"far along a long line", "a = [" + test_support::repeated("'\xC3\xA9', ", 2000) + "x]\n",
         " 1 | \xE2\x80\xA6" + test_support::repeated("'\xC3\xA9', ", 16) + "x]\n   | " + std::string(81, ' ') + "^--- here"},
        {"in the middle of a long line", "a = [" + test_support::repeated("1, ", 1000) + "x, " + test_support::repeated("2, ", 1000) + "]\n",
         " 1 | \xE2\x80\xA6, " + test_support::repeated("1, ", 26) + "x, " + test_support::repeated("2, ", 52) + "2\xE2\x80\xA6\n   | " +
             std::string(81, ' ') + "^--- here"},
    };
}

// Why `a` and `b` differ, or empty when they are the same tree. Floats are
// the same when their bits are, or both are NaN of one sign.
std::string difference(const TomlValue& a, const TomlValue& b, const std::string& at) {
    if (a.type() != b.type())
        return at + ": " + toml::stringize(a.type()) + " against " + toml::stringize(b.type());
    switch (a.type()) {
    case toml::value_t::table: {
        const auto& x = a.as_table();
        const auto& y = b.as_table();
        for (const auto& [key, value] : x) {
            const auto it = y.find(key);
            if (it == y.end())
                return at + "." + key + ": only in the first";
            const std::string inner = difference(value, it->second, at + "." + key);
            if (!inner.empty())
                return inner;
        }
        for (const auto& [key, value] : y)
            if (!x.count(key))
                return at + "." + key + ": only in the second";
        return "";
    }
    case toml::value_t::array: {
        const auto& x = a.as_array();
        const auto& y = b.as_array();
        if (x.size() != y.size())
            return at + ": " + std::to_string(x.size()) + " elements against " + std::to_string(y.size());
        for (size_t i = 0; i < x.size(); i++) {
            const std::string inner = difference(x[i], y[i], at + "[" + std::to_string(i) + "]");
            if (!inner.empty())
                return inner;
        }
        return "";
    }
    case toml::value_t::floating: {
        const double x = a.as_floating(), y = b.as_floating();
        if (std::isnan(x) && std::isnan(y) && std::signbit(x) == std::signbit(y))
            return "";
        return std::memcmp(&x, &y, sizeof x) == 0 ? "" : at + ": " + toml::format(a) + " against " + toml::format(b);
    }
    case toml::value_t::string:
        if (a.as_string().str != b.as_string().str || a.as_string().kind != b.as_string().kind)
            return at + ": \"" + a.as_string().str + "\" against \"" + b.as_string().str + "\"";
        return "";
    default:
        return a == b ? "" : at + ": " + toml::format(a) + " against " + toml::format(b);
    }
}

// Where the library placed a value it parsed: its bytes in the text.
std::pair<size_t, size_t> library_bytes(const TomlValue& value) {
    const auto* region = dynamic_cast<const toml::detail::region*>(toml::detail::get_region(value));
    if (!region)
        return {std::string::npos, std::string::npos};
    return {size_t(region->first() - region->begin()), size_t(region->last() - region->begin())};
}

// Why the places of `a` (ours) and `b` (the library's) differ, or empty.
// Values that are neither tables nor arrays are placed alike; tables are
// placed where each parser sees them start (a header, a key, a brace).
std::string place_difference(const TomlValue& a, const TomlValue& b, const std::string& at) {
    if (a.is_table()) {
        for (const auto& [key, value] : a.as_table()) {
            const std::string inner = place_difference(value, b.as_table().at(key), at + "." + key);
            if (!inner.empty())
                return inner;
        }
        return "";
    }
    if (a.is_array()) {
        for (size_t i = 0; i < a.as_array().size(); i++) {
            const std::string inner =
                place_difference(a.as_array()[i], b.as_array()[i], at + "[" + std::to_string(i) + "]");
            if (!inner.empty())
                return inner;
        }
        return "";
    }
    const auto ours = TarnisV4::toml_value_bytes(a), library = library_bytes(b);
    if (ours == library)
        return "";
    return at + " at bytes " + std::to_string(ours.first) + "-" + std::to_string(ours.second) + " against " +
           std::to_string(library.first) + "-" + std::to_string(library.second);
}

// What the library makes of an input: its tree, or why it refused it.
// Not asked when the guard refuses the text before any parse, or when the
// input says where ours stops.
struct LibraryReading {
    bool asked = false;
    TomlValue value;
    std::string error;
};

LibraryReading library_reading(const Input& input) {
    LibraryReading reading;
    try {
        TarnisV4::toml_check_structure(input.text, "t.toml");
        if (TarnisV4::utf8_invalid_offset(input.text) != std::string_view::npos || !input.place.empty())
            return reading;
    } catch (const TarnisV4::TomlTextError&) {
        return reading;
    }
    reading.asked = true;
    try {
        std::istringstream stream(input.text);
        reading.value = toml::parse<toml::discard_comments, std::map, std::vector>(stream, "t.toml");
    } catch (const std::exception& e) {
        reading.error = e.what();
    }
    return reading;
}

// One input through ours, with the pieces as they are set, against the
// library: "" when they agree, else what differs.
std::string compare(const Input& input, const LibraryReading& library) {
    try {
        TarnisV4::toml_check_structure(input.text, "t.toml");
        if (TarnisV4::utf8_invalid_offset(input.text) != std::string_view::npos)
            return "";
    } catch (const TarnisV4::TomlTextError&) {
        return ""; // refused before any parse
    }
    std::string ours_error;
    TomlValue ours;
    try {
        ours = TarnisV4::toml_text_parse(input.text, "t.toml");
    } catch (const std::exception& e) {
        ours_error = e.what();
    }
    if (!input.place.empty()) {
        if (ours_error.empty())
            return "accepted";
        return ours_error.find(input.place) == std::string::npos ? "placed otherwise: " + ours_error.substr(0, 600)
                                                                 : "";
    }
    if (!ours_error.empty() || !library.error.empty()) {
        if (ours_error.empty())
            return "accepted, the library refused it: " + library.error.substr(0, 300);
        if (library.error.empty())
            return "refused, the library accepted it: " + ours_error.substr(0, 300);
        return "";
    }
    const std::string differs = difference(ours, library.value, "root");
    if (!differs.empty())
        return "different values at " + differs;
    const std::string placed = place_difference(ours, library.value, "root");
    return placed.empty() ? "" : "placed otherwise: " + placed;
}

// Runs `work(i)` for every i below `count` on every core.
void on_every_core(size_t count, const std::function<void(size_t)>& work) {
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < std::max(1u, std::thread::hardware_concurrency()); w++) {
        workers.emplace_back([&] {
            for (size_t i = next++; i < count; i = next++)
                work(i);
        });
    }
    for (std::thread& worker : workers)
        worker.join();
}

TEST(TomlValues, EveryInputReadsAsTheLibraryReadsIt) {
    std::vector<Input> inputs = corpus_inputs();
    for (Input& input : value_inputs()) {
        input.name = "value table: " + input.name;
        inputs.push_back(std::move(input));
    }
    // Texts that stand in several corpora once each; the library takes
    // seconds over some of them, so they are compared on every core.
    std::set<std::string> seen;
    std::vector<const Input*> distinct;
    for (const Input& input : inputs)
        if (seen.insert(input.text).second)
            distinct.push_back(&input);
    ASSERT_GT(distinct.size(), 60u) << "the corpora were not found under " << FUZZ_CORPUS_DIR;

    std::vector<LibraryReading> library(distinct.size());
    on_every_core(distinct.size(), [&](size_t i) { library[i] = library_reading(*distinct[i]); });
    std::vector<std::string> outcomes(distinct.size());
    on_every_core(distinct.size(), [&](size_t i) { outcomes[i] = compare(*distinct[i], library[i]); });
    // The parse hands its parser the text a piece at a time: with pieces of
    // one byte and of a few (every long array in runs, every run of
    // `[[name]]` blocks apart or joined), each input reads as it does with
    // the real ones.
    const TarnisV4::TomlPieceSizes real = TarnisV4::toml_piece_sizes();
    for (const TarnisV4::TomlPieceSizes sizes : {TarnisV4::TomlPieceSizes{1, 1}, TarnisV4::TomlPieceSizes{24, 48}}) {
        TarnisV4::toml_set_piece_sizes(sizes);
        std::vector<std::string> in_pieces(distinct.size());
        on_every_core(distinct.size(), [&](size_t i) { in_pieces[i] = compare(*distinct[i], library[i]); });
        for (size_t i = 0; i < distinct.size(); i++)
            EXPECT_EQ(in_pieces[i], outcomes[i]) << distinct[i]->name << ", runs of " << sizes.run_bytes << " bytes";
    }
    TarnisV4::toml_set_piece_sizes(real);

    // The inputs on which TOML 1.0 sides against the library.
    const std::map<std::string, std::string> known = {
        {"value table: integer overflow",
         "an integer that cannot be represented losslessly must be refused; the library took it"},
        {"value table: a float past the largest",
         "a float is an IEEE 754 binary64, to which 1e400 rounds as infinity; the library took the largest finite"},
        {"toml_text/long_numbers.toml", "the same float past the largest"},
        {"toml_text/table_defined_after_its_sub_table.toml",
         "a table may be defined after a table under it ([a.b.c], then [a]); the library refused it"},
    };
    std::map<std::string, std::string> found;
    for (size_t i = 0; i < distinct.size(); i++)
        if (!outcomes[i].empty())
            found[distinct[i]->name] = outcomes[i];
    for (const auto& [name, outcome] : found)
        EXPECT_TRUE(known.count(name)) << name << ": " << outcome;
    for (const auto& [name, rule] : known)
        EXPECT_TRUE(found.count(name)) << name << " no longer differs (" << rule << ")";
}

} // namespace
