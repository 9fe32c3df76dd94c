// The guarded TOML reader and every reader built on it: text that is not
// UTF-8 (which the TOML library would read past its buffer on), and paths
// that name a directory, a FIFO, a device or an oversized file, are refused
// before the library sees a byte, each reader answering as it does for any
// file it cannot parse.
#include "config/bios_profile.h"
#include "config/game_config.h"
#include "config/game_options.h"
#include "config/pad_mode.h"
#include "config/toml_text.h"
#include "config/user_settings.h"
#include "core/fiber.h"
#include "core/guarded_stack.h"
#include "mods/package_manager.h"
#include "translate/text_xlate.h"

#include "test_files.h"
#include "tests/support/quoted_text.h"
#include "tests/support/toml_shapes.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <ucontext.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;
using namespace TarnisV4;
using config_test::read_file;
using config_test::TempDir;
using config_test::write_file;

namespace {

constexpr size_t npos = std::string_view::npos;

TEST(TomlText, FindsTheFirstByteThatIsNotUtf8) {
    struct Case {
        const char* what;
        std::string text;
        size_t offset; // npos: valid
    } cases[] = {
        {"ASCII", "a = 'b' # c\n", npos},
        {"empty", "", npos},
        {"NUL is a code point", std::string("a\0b", 3), npos},
        {"two bytes, smallest and largest", "\xC2\x80\xDF\xBF", npos},
        {"three bytes around the surrogates", "\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF", npos},
        {"four bytes up to U+10FFFF", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", npos},
        {"byte order mark", "\xEF\xBB\xBFx", npos},
        {"0xFF", "ab\xFF", 2},
        {"stray continuation byte", "a\x80", 1},
        {"overlong two-byte NUL", "x = \xC0\x80", 4},
        {"overlong C1 lead", "\xC1\xBF", 0},
        {"overlong three bytes", "\xE0\x9F\xBF", 0},
        {"overlong four bytes", "\xF0\x8F\xBF\xBF", 0},
        {"high surrogate", "\xED\xA0\x80", 0},
        {"low surrogate", "ok\xED\xBF\xBF", 2},
        {"above U+10FFFF", "\xF4\x90\x80\x80", 0},
        {"F5 lead", "\xF5\x80\x80\x80", 0},
        {"cut short at the end", "abc\xE2\x82", 3},
        {"cut short by ASCII", "\xE2\x82x = 1", 0},
        {"lead byte alone at the end", "z\xC3", 1},
        {"third byte not a continuation", "\xF0\x90\x41\x80", 0},
        {"first bad sequence after good ones", "\xC3\xA9\xE2\x82\xAC\xFE", 5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(utf8_invalid_offset(c.text), c.offset) << c.what;
}

std::string nested_arrays(int depth) {
    return "a = " + std::string(size_t(depth), '[') + std::string(size_t(depth), ']') + "\n";
}

std::string nested_inline_tables(int depth) {
    std::string text = "a = ";
    for (int i = 0; i < depth; i++)
        text += "{ b = ";
    text += "1";
    for (int i = 0; i < depth; i++)
        text += " }";
    return text + "\n";
}

// `parts` parts joined by `dot`.
std::string dotted_key(int parts, const std::string& dot = ".") {
    std::string key = "k";
    for (int i = 1; i < parts; i++)
        key += dot + "k";
    return key;
}

// The parser, the walk that hands its tree over and the values' own copies
// and destructors all recurse a level a bracket or key part (a few thousand
// levels overflow the stack); the scan before the parse must count what the
// parser will nest, and only that: brackets and dots inside strings and
// comments are text. Nesting counts every bracket and key part on the way
// down, a header's parts included.
TEST(TomlText, RefusesNestingPastTheLimit) {
    const std::string deep = "nesting deeper than 128 levels";
    const std::string many(200, '[');
    std::string closed_arrays = "a = [";
    for (int i = 0; i < 200; i++)
        closed_arrays += "[1],";
    closed_arrays += "]\n";
    struct Case {
        std::string what;
        std::string text;
        std::string refusal; // empty: handed to the parser and parsed
    } cases[] = {
        {"127 nested arrays under a key", nested_arrays(127), ""},
        {"128 nested arrays under a key", nested_arrays(128), deep},
        {"129 nested arrays", nested_arrays(129), deep},
        {"10,000 nested arrays", nested_arrays(10000), deep},
        {"63 nested inline tables, a key part each", nested_inline_tables(63), ""},
        {"64 nested inline tables, a key part each", nested_inline_tables(64), deep},
        {"129 nested inline tables", nested_inline_tables(129), deep},
        {"arrays in inline tables", "a = " + std::string(65, '[') + nested_inline_tables(64).substr(4), deep},
        {"headers of arrays of tables and tables", "[[t]]\nx = 1\n[[t]]\nx = 2\n[u.v]\n", ""},
        {"200 brackets opening a header", many, deep},
        {"200 closed arrays in one", closed_arrays, ""},
        {"brackets in a basic string", "a = \"" + many + "\"\n", ""},
        {"brackets after an escaped quote", "a = \"\\\"" + many + "\"\n", ""},
        {"brackets in a literal string", "a = '" + many + "'\n", ""},
        {"brackets in a multi-line basic string", "a = \"\"\"\n" + many + "\\\"\"\" \"\"\"\"\"\n", ""},
        {"brackets in a multi-line literal string", "a = '''\n" + many + "''''\n", ""},
        {"brackets in a comment", "# " + many + "\na = 1\n", ""},
        {"brackets in a quoted key", "\"" + many + "\" = 1\n", ""},
        {"brackets after five closing quotes", "a = \"\"\"x\"\"\"\"\"\nb = " + many, deep},
        {"brackets after an empty literal string", "a = ''\nb = " + many, deep},
        {"brackets on the line after an unclosed string", "a = \"x\nb = " + many, deep},
        {"65-part key", dotted_key(65) + " = 1\n", ""},
        {"128-part key", dotted_key(128) + " = 1\n", ""},
        {"129-part key", dotted_key(129) + " = 1\n", deep},
        {"128-part table header", "[" + dotted_key(128) + "]\n", ""},
        {"129-part table header", "[" + dotted_key(129) + "]\n", deep},
        {"126-part key in an inline table", "a = { " + dotted_key(126) + " = 1 }\n", ""},
        {"127-part key in an inline table", "a = { " + dotted_key(127) + " = 1 }\n", deep},
        {"129 parts with blanks around the dots", dotted_key(129, " . ") + " = 1\n", deep},
        {"100,000-part key", dotted_key(100000) + " = 1\n", deep},
        {"dots inside quoted parts", "\"" + std::string(300, '.') + "\".k = 1\n", ""},
        {"keys of 128 parts one after another", dotted_key(128) + " = 1\nx." + dotted_key(127) + " = 2\n", ""},
        {"a 64-part key under a 64-part header", "[" + dotted_key(64) + "]\n" + dotted_key(64) + " = 1\n", ""},
        {"an array there", "[" + dotted_key(64) + "]\n" + dotted_key(64) + " = [1]\n", deep},
        {"an array of tables is a level more", "[[" + dotted_key(64) + "]]\n" + dotted_key(64) + " = 1\n", deep},
        {"each header starts again", "[" + dotted_key(64) + "]\nx = 1\n[y]\n" + dotted_key(64) + " = 1\n", ""},
        {"64-part keys in nested inline tables", "a = { " + dotted_key(64) + " = { " + dotted_key(64) + " = 1 } }\n",
         deep},
        {"floats in an array", "a = [1.5, 2.5, 3.5, 4.5]\n", ""},
    };
    for (const Case& c : cases) {
        try {
            toml_text_parse(c.text, "t.toml");
            EXPECT_EQ(c.refusal, "") << c.what << ": parsed";
        } catch (const TomlTextError& e) {
            EXPECT_EQ(e.kind(), TomlTextError::Kind::too_deep) << c.what;
            EXPECT_TRUE(e.in_text()) << c.what;
            EXPECT_EQ(std::string(e.what()), "t.toml: " + c.refusal) << c.what;
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.what << ": the parser refused it: " << e.what();
        }
    }
}

using test_support::repeated;

const std::string kTooManyValues = "more than 22 MiB of values and tables";
const std::string kTooManyLargeValues = "more than 170 MiB of values and tables";
const std::string kTooManyKeys = "more than 8192 keys under one table header or in one inline table";
const std::string kTooManyHeaders = "more than 8192 different table headers";

// `appends` appends to an array of tables whose first header holds `blanks`
// blanks.
std::string padded_header(size_t blanks, size_t appends) {
    return "[[zz" + std::string(blanks, ' ') + "]]\n" + repeated("[[zz]]\n", appends);
}

// `count` lines `kN = 1`, a header `[tN]` before every `per_table`th.
std::string key_lines(size_t count, size_t per_table) {
    std::string text;
    for (size_t i = 0; i < count; i++) {
        if (i % per_table == 0 && i > 0)
            text += "[t" + std::to_string(i) + "]\n";
        text += "k" + std::to_string(i) + " = 1\n";
    }
    return text;
}

// Every value and table costs the readers' tree and the parser's hundreds
// of bytes and a few microseconds: 16 MiB of empty inline tables took the
// parser 12 s and 528 MB. So the scan counts, in bytes, what the parse will
// hold (the readers' values, and the parser's tree of one piece of the text
// at a time) and refuses past what the largest real files of the reader's
// size cap need; and it refuses a table given more keys, or a file more
// headers, than any real one has. The shapes that cost the library the
// readers used to parse with most (values on long lines or below long runs
// of comment lines, appends under a padded first header) now cost what their
// size does, and pass. The largest real files pass (the translation and mod
// store tests load them whole).
TEST(TomlText, RefusesTextPastItsReadersBudget) {
    const std::string comment_block = repeated("# " + std::string(58, 'c') + "\n", 1000);
    const std::string long_line = "a = [\n\"" + std::string(20000, 'x') + "\"\n";
    const auto inline_keys = [](int count) {
        std::string keys = "a = {";
        for (int i = 0; i < count; i++)
            keys += (i ? ",k" : "k") + std::to_string(i) + "=\"\"";
        return keys + "}\n";
    };
    const auto headers = [](int count) {
        std::string text;
        for (int i = 0; i < count; i++)
            text += "[h" + std::to_string(i) + "]\n";
        return text;
    };
    constexpr uint64_t small = kTomlSmallFileLimit, large = kTomlFileLimit;
    struct Case {
        std::string what;
        std::string text;
        uint64_t limit;      // the reader's size cap, which sets its budget
        std::string refusal; // empty: handed to the parser and parsed
    } cases[] = {
        {"1,000 values on one line", "a = [" + repeated("1,", 1000) + "]\n", small, ""},
        {"40,000 values on one line", "a = [" + repeated("1,", 40000) + "]\n", small, ""},
        {"and for a large file", "a = [" + repeated("1,", 40000) + "]\n", large, ""},
        {"8,192 keys in one inline table", inline_keys(8192), small, ""},
        {"8,193", inline_keys(8193), small, kTooManyKeys},
        {"8,192 key-value lines in one table", key_lines(8192, 10000), small, ""},
        {"8,193", key_lines(8193, 10000), small, kTooManyKeys},
        {"and for a large file", key_lines(8193, 10000), large, kTooManyKeys},
        {"40,000 key-value lines, 16 a table", key_lines(40000, 16), small, ""},
        {"8,192 different headers", headers(8192), small, ""},
        {"8,193", headers(8193), large, kTooManyHeaders},
        {"a long comment block above a line of values", comment_block + "a = [1, 2, 3, 4, 5, 6, 7, 8]\n", small, ""},
        {"16,000 comment lines above 16,000 values", "a = [\n" + repeated("#\n", 16000) + repeated("1,", 16000) + "]\n",
         small, ""},
        {"lines led by # in a multi-line string", "a = \"\"\"\n" + comment_block + "\"\"\"\nb = [1, 2, 3]\n", small,
         ""},
        {"10,000 values below a 20,000-byte line", long_line + repeated(",1", 10000) + "]\n", small, ""},
        {"250,000 values one per line", "a = [\n" + repeated("1,\n", 250000) + "]\n", small, kTooManyValues},
        {"and for a large file", "a = [\n" + repeated("1,\n", 250000) + "]\n", large, ""},
        {"1,200,000 empty inline tables", "a = [\n" + repeated("{},\n", 1200000) + "]\n", large, kTooManyLargeValues},
        {"31,990 appends under an 800 KB first header", padded_header(800000, 31990), small, ""},
        {"60,000 appends under a header of 1,000 blanks", padded_header(1000, 60000), large, ""},
        {"headers re-opening what 4,000-byte headers made", test_support::reopened_headers(180), small, ""},
    };
    for (const Case& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        try {
            // Large texts that pass are only checked: parsing them is the
            // benchmark's work.
            if (c.limit == large && c.refusal.empty())
                toml_check_structure(c.text, "t.toml", c.limit);
            else
                toml_text_parse(c.text, "t.toml", c.limit);
            EXPECT_EQ(c.refusal, "") << c.what << ": parsed";
        } catch (const TomlTextError& e) {
            EXPECT_EQ(e.kind(), TomlTextError::Kind::too_costly) << c.what;
            EXPECT_TRUE(e.in_text()) << c.what;
            EXPECT_EQ(std::string(e.what()), "t.toml: " + c.refusal) << c.what;
            EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 2.0) << c.what;
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.what << ": the parser refused it: " << e.what();
        }
    }
    // The largest real files pass, up to the size cap in each shape their
    // authors write, the dearest a table whose texts average 8 bytes (the
    // translation tests load them and the other tables of short texts whole).
    for (const bool inline_arrays : {false, true}) {
        EXPECT_NO_THROW(toml_check_structure(test_support::translation_table(60000, inline_arrays), "t.toml", large));
        std::vector<test_support::TableShape> shapes = test_support::real_table_shapes(inline_arrays, size_t(large));
        shapes.push_back(test_support::eight_byte_text_table_shape(inline_arrays, size_t(large)));
        for (const test_support::TableShape& shape : shapes) {
            const std::string text = test_support::translation_table(shape);
            ASSERT_LE(text.size(), size_t(large));
            EXPECT_GT(text.size(), size_t(large) - (80 << 10));
            EXPECT_NO_THROW(toml_check_structure(text, "t.toml", large)) << shape.languages.size() << " languages";
        }
    }
    EXPECT_NO_THROW(toml_check_structure(test_support::inline_vram_patches(480), "t.toml", large));
    for (const bool empty_values : {false, true}) {
        test_support::StateShape state{0, 1, 4096, empty_values ? 2u : 5u, size_t(small), empty_values};
        EXPECT_NO_THROW(toml_check_structure(test_support::mod_state_text(state), "state.toml", small)) << empty_values;
    }

    // Where the budget stops: what the values hold, in bytes, whatever
    // their number. An element of an array holds about 100 bytes, an empty
    // inline table about 160, a key-value line about 170 and more for a key
    // of 16 bytes or more, which is kept apart from its map node; a number or
    // a time holds as much whatever dots it has. The parser's tree of the
    // piece being parsed comes on top: a run of 16 KiB of short elements,
    // a few per cent of the 1 MiB readers' budget.
    const auto passes = [](const std::string& text, const std::string& name, uint64_t limit) {
        try {
            toml_check_structure(text, name, limit);
            return std::string("passes");
        } catch (const TomlTextError& e) {
            return std::string(e.reason());
        }
    };
    const auto elements = [](const char* element, uint64_t count) {
        return "a = [\n" + repeated(element, size_t(count)) + "]\n";
    };
    const auto key_lines_of = [](size_t key_bytes, uint64_t count) {
        std::string text;
        for (uint64_t i = 0; i < count; i++) {
            if (i % 16 == 0)
                text += "[[t]]\n";
            const std::string number = std::to_string(i);
            text += std::string(key_bytes - number.size(), 'k') + number + " = 1\n";
        }
        return text;
    };
    for (const uint64_t limit : {small, large}) {
        const uint64_t budget = toml_memory_limit(limit);
        const std::string refusal = limit == small ? kTooManyValues : kTooManyLargeValues;
        EXPECT_EQ(passes(elements("1,\n", budget / 115), "t.toml", limit), "passes") << limit;
        EXPECT_EQ(passes(elements("1,\n", budget / 90), "t.toml", limit), refusal) << limit;
        EXPECT_EQ(passes(elements("{},\n", budget / 190), "t.toml", limit), "passes") << limit;
        EXPECT_EQ(passes(elements("{},\n", budget / 150), "t.toml", limit), refusal) << limit;
    }
    const uint64_t small_budget = toml_memory_limit(small);
    EXPECT_EQ(passes(elements("07:32:00.5,\n", small_budget / 115), "t.toml", small), "passes");
    EXPECT_EQ(passes(key_lines_of(8, small_budget / 220), "t.toml", small), "passes");
    EXPECT_EQ(passes(key_lines_of(40, small_budget / 220), "t.toml", small), kTooManyValues);
    // Nothing depends on the name a text is read under: the values share
    // one copy of it.
    const std::string long_name = "/" + std::string(3999, 'p');
    const uint64_t budget = toml_memory_limit(large);
    EXPECT_EQ(passes(elements("1,\n", budget / 105), long_name, large), "passes");
    EXPECT_EQ(passes(elements("1,\n", budget / 90), long_name, large), kTooManyLargeValues);
}

// Runs `parse` on a fiber of the emulation thread's kind with a stack of
// `bytes`: a guest thread's fiber, the smallest stack any reader runs on
// (the in-game menu reads settings.toml there).
void on_fiber_stack_of(size_t bytes, const std::function<void()>& parse) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer cannot follow a switch of context: a thread of its own.
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
    pthread_t thread;
    const auto run = [](void* call) -> void* {
        (*static_cast<const std::function<void()>*>(call))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&parse)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    return;
#endif
    struct Call {
        const std::function<void()>* parse;
        PsxFiber* back;
    };
    Call call{&parse, psx_fiber_convert_thread()};
    ASSERT_NE(call.back, nullptr);
    PsxFiber* fiber = psx_fiber_create(
        bytes,
        [](void* arg) {
            Call* c = static_cast<Call*>(arg);
            (*c->parse)();
            psx_fiber_switch(c->back);
        },
        &call);
    ASSERT_NE(fiber, nullptr);
    psx_fiber_switch(fiber);
    psx_fiber_destroy(fiber);
}

// The deepest text the scan passes, in each form that costs the parser, the
// walk and the values' copies the most stack per level, parses (and is
// copied and destroyed, as readers do) on a guest thread's 256 KiB; a level
// more is refused. The parser alone needs that for about 250 nested inline
// tables. Under the sanitizers every frame of this program's own code is
// several times larger, and the parse runs on a thread of 2 MiB.
TEST(TomlText, TheDeepestTextItPassesParsesOnASmallStack) {
#if defined(__SANITIZE_ADDRESS__)
    constexpr size_t kStack = 2048 * 1024;
#else
    constexpr size_t kStack = 256 * 1024;
#endif
    const auto arrays_of_inline_tables = [](int depth) {
        return "a = " + repeated("[{ b = ", size_t(depth)) + "1" + repeated(" }]", size_t(depth)) + "\n";
    };
    std::string issue = "[" + dotted_key(64) + "]\na = ";
    for (int i = 0; i < 128; i++)
        issue += "{ " + dotted_key(64) + " = ";
    issue += "1" + repeated(" }", 128) + "\n";
    const struct {
        std::string what;
        std::string text;
        bool passes;
    } cases[] = {
        {"127 nested arrays", nested_arrays(127), true},
        {"128", nested_arrays(128), false},
        {"63 nested inline tables", nested_inline_tables(63), true},
        {"64", nested_inline_tables(64), false},
        {"42 arrays of inline tables", arrays_of_inline_tables(42), true},
        {"43", arrays_of_inline_tables(43), false},
        {"a 128-part key", dotted_key(128) + " = 1\n", true},
        {"129", dotted_key(129) + " = 1\n", false},
        {"a 127-part header over a key", "[" + dotted_key(127) + "]\nk = 1\n", true},
        {"a 128-part one", "[" + dotted_key(128) + "]\nk = 1\n", false},
        {"an array of tables 126 parts deep in another", "[[a]]\n[[a." + dotted_key(125) + "]]\nk = 1\n", true},
        {"64-part keys in 128 inline tables under a 64-part header", issue, false},
    };
    for (const auto& c : cases) {
        std::string outcome;
        on_fiber_stack_of(kStack, [&] {
            try {
                const TomlValue root = toml_text_parse(c.text, "t.toml");
                const TomlValue copy = root;
                outcome = copy.is_table() ? "parsed" : "not a table";
            } catch (const std::exception& e) {
                outcome = e.what();
            }
        });
        EXPECT_EQ(outcome, c.passes ? "parsed" : "t.toml: nesting deeper than 128 levels") << c.what;
    }
}

// How one reader answered for a file: "read", "refused" (the upsert) or
// "refused: " followed by the message or the settings reader's reason.
struct Reader {
    const char* name;
    std::function<std::string(const fs::path&)> outcome;
    bool syntax_message; // wraps bad text in "TOML syntax error in <path>: "
    const char* too_large = "larger than 16 MiB";
};

std::string refused_or_read(const std::function<void()>& read) {
    try {
        read();
        return "read";
    } catch (const std::exception& e) {
        return std::string("refused: ") + e.what();
    }
}

const std::vector<Reader>& readers() {
    static const std::vector<Reader> list = {
        {"settings.toml",
         [](const fs::path& p) {
             const UserSettings s = load_user_settings(p);
             return s.parse_error ? "refused: " + s.parse_error_text : std::string("read");
         },
         false, "larger than 1 MiB"},
        {"game.toml", [](const fs::path& p) { return refused_or_read([&] { load_game_config(p); }); }, true},
        {"BIOS profile", [](const fs::path& p) { return refused_or_read([&] { load_bios_config(p); }); }, true},
        {"game_options.toml", [](const fs::path& p) { return refused_or_read([&] { load_game_options(p); }); }, false},
        {"controller upsert",
         [](const fs::path& p) {
             return std::string(upsert_game_toml_controller_bool(p, "multitap_analog", true) ? "written" : "refused");
         },
         false},
    };
    return list;
}

std::string expected_refusal(const Reader& reader, const fs::path& path, const std::string& reason, bool bad_text) {
    if (std::string(reader.name) == "controller upsert")
        return "refused";
    if (bad_text && reader.syntax_message)
        return "refused: TOML syntax error in " + path.string() + ": " + reason;
    return "refused: " + path.string() + ": " + reason;
}

size_t entries_in(const fs::path& dir) {
    return (size_t)std::distance(fs::directory_iterator(dir), fs::directory_iterator());
}

TEST(TomlReaders, RefuseTextThatIsNotUtf8) {
    struct Sample {
        std::string what;
        std::string text;
        size_t offset;
    };
    std::vector<Sample> samples;
    samples.push_back({"the 3-byte reproducer",
                       read_file(std::string(TARNIS_SOURCE_DIR) + "/tests/config/data/toml-literal-string-bad-utf8.toml"), 1});
    // Each place puts the bad bytes between a prefix and a suffix; the
    // [controller] table gives the upsert a line it would otherwise edit.
    const struct {
        const char* what;
        const char* prefix;
        const char* suffix;
    } places[] = {
        {"bare key", "[controller]\nmultitap_analog = false\nkey", " = 1\n"},
        {"quoted key", "[controller]\nmultitap_analog = false\n\"key", "\" = 1\n"},
        {"literal key", "[controller]\nmultitap_analog = false\n'key", "' = 1\n"},
        {"basic string", "[controller]\nmultitap_analog = false\nname = \"a", "\"\n"},
        {"literal string", "[controller]\nmultitap_analog = false\nname = 'a", "'\n"},
        {"multi-line literal string", "name = '''a", "'''\n[controller]\nmultitap_analog = false\n"},
        {"comment", "[controller] # pads ", "\nmultitap_analog = false\n"},
        {"literal string at the end of the file", "[controller]\nmultitap_analog = false\nname = '", ""},
    };
    const struct {
        const char* what;
        const char* bytes;
    } bad[] = {{"0xFF", "\xFF"}, {"overlong C0 80", "\xC0\x80"}, {"surrogate ED A0 80", "\xED\xA0\x80"}};
    for (const auto& place : places) {
        for (const auto& b : bad) {
            samples.push_back({std::string(b.what) + " in a " + place.what,
                               std::string(place.prefix) + b.bytes + place.suffix, std::string(place.prefix).size()});
        }
    }

    for (const Sample& sample : samples) {
        for (const Reader& reader : readers()) {
            const TempDir dir;
            const fs::path path = dir.path() / "file.toml";
            write_file(path, sample.text);
            const std::string reason = "not valid UTF-8 at byte offset " + std::to_string(sample.offset);
            EXPECT_EQ(reader.outcome(path), expected_refusal(reader, path, reason, true))
                << reader.name << ", " << sample.what;
            EXPECT_EQ(read_file(path), sample.text) << reader.name << " changed the file, " << sample.what;
            EXPECT_EQ(entries_in(dir.path()), 1u) << reader.name << " left a file behind, " << sample.what;
        }
    }
}

// 10,000 nested arrays (20 KB) overflowed the stack inside the library in
// every reader; each now refuses the file as it refuses bad text, and keeps it.
TEST(TomlReaders, RefuseDeepNestingAsBadText) {
    const struct {
        const char* what;
        std::string text;
        std::string reason;
    } samples[] = {
        {"10,000 nested arrays", "[controller]\nmultitap_analog = false\n" + nested_arrays(10000),
         "nesting deeper than 128 levels"},
        {"100,000-part key", "[controller]\nmultitap_analog = false\n" + dotted_key(100000) + " = 1\n",
         "nesting deeper than 128 levels"},
    };
    for (const auto& sample : samples) {
        for (const Reader& reader : readers()) {
            const TempDir dir;
            const fs::path path = dir.path() / "file.toml";
            write_file(path, sample.text);
            EXPECT_EQ(reader.outcome(path), expected_refusal(reader, path, sample.reason, true))
                << reader.name << ", " << sample.what;
            EXPECT_EQ(read_file(path), sample.text) << reader.name << " changed the file, " << sample.what;
            EXPECT_EQ(entries_in(dir.path()), 1u) << reader.name << " left a file behind, " << sample.what;
        }
    }
    const TempDir dir;
    write_file(dir.path() / "settings.toml", nested_arrays(10000));
    const UserSettings settings = load_user_settings(dir.path() / "settings.toml");
    EXPECT_TRUE(settings.parse_error);
    EXPECT_FALSE(settings.unreadable) << "deep nesting is bad text, not an unreadable file";
}

// The library quotes the offending line in its messages. A line that holds
// terminal controls (ESC and BEL are refused in a string, but quoted all the
// same; C1 controls and bidirectional overrides are valid in a comment)
// reaches every reader's message escaped, with its line breaks kept.
bool holds_raw_controls(const std::string& message) {
    for (const char c : message) {
        if (c == '\x1B' || c == '\x07')
            return true;
    }
    return message.find("\xC2\x9B") != npos || message.find("\xE2\x80\xAE") != npos;
}

TEST(TomlReaders, ShowTheQuotedLineEscaped) {
    const std::string line = "name = = \"\x1B]0;title\x07\x1B[2J\" # \xC2\x9B" "2J \xE2\x80\xAE";
    const std::string shown = "name = = \"\\x1B]0;title\\x07\\x1B[2J\" # \\xC2\\x9B2J \\xE2\\x80\\xAE";
    for (const Reader& reader : readers()) {
        if (std::string(reader.name) == "controller upsert")
            continue;
        const TempDir dir;
        const fs::path path = dir.path() / "file.toml";
        write_file(path, "[game]\n" + line + "\n");
        const std::string outcome = reader.outcome(path);
        EXPECT_EQ(outcome.rfind("refused: ", 0), 0u) << reader.name << ": " << outcome;
        EXPECT_FALSE(holds_raw_controls(outcome)) << reader.name << ": " << outcome;
        EXPECT_NE(outcome.find(shown), npos) << reader.name << ": " << outcome;
        EXPECT_NE(outcome.find('\n'), npos) << reader.name << " lost the message's line breaks: " << outcome;
    }
    // The library's own type, for readers that tell its faults apart.
    EXPECT_THROW(toml_text_parse(line + "\n", "x.toml"), toml::syntax_error);

    // A reader's fault the library reports by quoting a line: a value of
    // the wrong type, the comment on its line holding the controls.
    std::string reason;
    EXPECT_FALSE(toml_read_guarded(
        [] {
            const TomlValue root = toml_text_parse("name = 1 # \xC2\x9B"
                                                   "2J \xE2\x80\xAE\n",
                                                   "x.toml");
            toml::find<std::string>(root, "name");
        },
        reason));
    EXPECT_FALSE(holds_raw_controls(reason)) << reason;
    EXPECT_NE(reason.find("# \\xC2\\x9B2J \\xE2\\x80\\xAE"), npos) << reason;
}

// Every reader of TOML, the mod store's and the translation tables' too,
// given a folder holding `file` with the text: "read", or "refused" with the
// reader's message if it gives one.
struct FolderReader {
    std::string name;
    std::string file;
    std::function<std::string(const fs::path& folder)> outcome;
};

std::vector<FolderReader> every_reader() {
    std::vector<FolderReader> list;
    for (const Reader& reader : readers())
        list.push_back(
            {reader.name, "file.toml", [&reader](const fs::path& dir) { return reader.outcome(dir / "file.toml"); }});
    list.push_back({"manifest.toml", "manifest.toml", [](const fs::path& dir) {
                        ModPackage package;
                        std::string error;
                        return ModPackageManager::read_manifest(dir / "manifest.toml", package, &error)
                                   ? std::string("read")
                                   : "refused: " + error;
                    }});
    list.push_back({"state.toml", "state.toml", [](const fs::path& dir) {
                        ModPackageManager store(dir);
                        std::string error;
                        return store.load_state(&error) ? std::string("read") : "refused: " + error;
                    }});
    // Tables that do not parse are skipped without a word, those refused for
    // their size or cost with one; the summary line counts the files read.
    list.push_back({"translation table", "translations/table.toml", [](const fs::path& dir) {
                        testing::internal::CaptureStderr();
                        text_xlate_init(dir.c_str(), "en");
                        const std::string output = testing::internal::GetCapturedStderr();
                        if (output.find(" from 1 file(s) ") != std::string::npos)
                            return std::string("read");
                        const size_t skipped = output.find("[xlate] skipped ");
                        return skipped == npos
                                   ? std::string("refused")
                                   : "refused: " + output.substr(skipped, output.find('\n', skipped) - skipped);
                    }});
    return list;
}

// Process time spent since `start`, in seconds: what a reader's own work
// cost, whatever else the machine is doing.
double cpu_seconds_since(double start) {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9 - start;
}

// The processor time of `work`, the least of up to three runs, taken until
// one is under `bound`: a machine busy with other tests can stretch any one
// run by half and more, never shorten it.
double least_cpu_seconds(const std::function<void()>& work, double bound) {
    double least = 0;
    for (int run = 0; run < 3; run++) {
        const double start = cpu_seconds_since(0);
        work();
        const double seconds = cpu_seconds_since(start);
        least = run == 0 ? seconds : std::min(least, seconds);
        if (least < bound)
            break;
    }
    return least;
}

// The seconds of a read (`with`) and of the read it is held to (`without`),
// measured one after the other, again up to three times until `with` is
// under `ratio` times `without` and `slack` seconds: a busy machine
// stretches runs in spells, and two runs in turn meet the same spell. The
// pair nearest to that is returned.
struct TimedPair {
    double without = 0, with = 0;
    double over(double ratio, double slack) const { return with - (without * ratio + slack); }
};
TimedPair timed_against(const std::function<double()>& without, const std::function<double()>& with, double ratio,
                        double slack) {
    TimedPair best;
    for (int run = 0; run < 3; run++) {
        TimedPair pair;
        pair.without = without();
        pair.with = with();
        if (run == 0 || pair.over(ratio, slack) < best.over(ratio, slack))
            best = pair;
        if (best.over(ratio, slack) < 0)
            break;
    }
    return best;
}

// Text that kept every reader busy for seconds to minutes, or took hundreds
// of megabytes, or nested past what a small stack holds: each reader now
// reads it or refuses it at once, as it refuses any bad text, and leaves it
// as it was. A manifest of re-opened headers took `mod-tool read-manifest`
// 8.9 s; keys given to one table in an order of the text's choosing cost
// three times what spread keys do; `[[a]]` and `[a.b]` repeated past what
// the 1 MiB readers may hold were refused only after the whole parse (at
// 1 MiB 0.24-0.7 s, 24-32 MB), and now by the check before it.
TEST(TomlReaders, AnswerCostlyTextQuickly) {
    const std::string controller = "[controller]\nmultitap_analog = false\n";
    const std::string deep = "nesting deeper than 128 levels";
    std::string colliding = "[x]\n";
    for (const std::string& key : test_support::colliding_keys(8193))
        colliding += "\"" + key + "\" = 1\n";
    const struct {
        const char* what;
        std::string text;
        std::string small_reason; // the refusal of the 1 MiB readers, if any
        std::string large_reason; // of the 16 MiB readers
    } samples[] = {
        {"40,000 values on one line", controller + "a = [" + repeated("1,", 40000) + "]\n", "", ""},
        {"12,000 comment lines above 12,000 values",
         controller + "a = [\n" + repeated("#\n", 12000) + repeated("1,", 12000) + "]\n", "", ""},
        {"200,000 empty inline tables", controller + "a = [\n" + repeated("{},\n", 200000) + "]\n", kTooManyValues,
         ""},
        {"31,990 appends under an 800 KB first header", controller + padded_header(800000, 31990), "", ""},
        {"headers re-opening what 4,000-byte headers made", controller + test_support::reopened_headers(180), "",
         ""},
        // Each header makes a table in a new element, counted every time:
        // just past what the 1 MiB readers pass (44,191 times).
        {"[[a]] then [a.b], 46,000 times", controller + repeated("[[a]]\n[a.b]\n", 46000), kTooManyValues, ""},
        {"8,193 keys of one hash value in one table", controller + colliding, kTooManyKeys, kTooManyKeys},
        {"64-part keys in inline tables under a 64-part header",
         controller + "[" + dotted_key(64) + "]\na = { " + dotted_key(64) + " = { " + dotted_key(64) + " = 1 } }\n",
         deep, deep},
    };
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's allocator makes each of 92,000 tables about ten times
    // dearer (0.12 s becomes 1.5 s on an idle machine).
    constexpr double kAtOnce = 5.0;
#else
    constexpr double kAtOnce = 2.0;
#endif
    for (const auto& sample : samples) {
        for (const FolderReader& reader : every_reader()) {
            const TempDir dir;
            const fs::path path = dir.path() / reader.file;
            fs::create_directories(path.parent_path());
            write_file(path, sample.text);
            std::string outcome;
            const double seconds = least_cpu_seconds([&] { outcome = reader.outcome(dir.path()); }, kAtOnce);
            EXPECT_LT(seconds, kAtOnce) << reader.name << ", " << sample.what;
            const bool small =
                reader.name == "settings.toml" || reader.name == "manifest.toml" || reader.name == "state.toml";
            const std::string& reason = small ? sample.small_reason : sample.large_reason;
            if (!reason.empty()) {
                EXPECT_EQ(outcome.rfind("refused", 0), 0u) << reader.name << ", " << sample.what << ": " << outcome;
                // Each reader names the refusal of its own budget.
                if (outcome != "refused")
                    EXPECT_NE(outcome.find(path.string() + ": " + reason), std::string::npos)
                        << reader.name << ", " << sample.what << ": " << outcome;
            }
            if (reader.name != "controller upsert")
                EXPECT_EQ(read_file(path), sample.text) << reader.name << " changed the file, " << sample.what;
        }
    }
    // Set aside as a bad file, not left as an unreadable one.
    const TempDir dir;
    write_file(dir.path() / "settings.toml", samples[2].text);
    const UserSettings settings = load_user_settings(dir.path() / "settings.toml");
    EXPECT_TRUE(settings.parse_error);
    EXPECT_FALSE(settings.unreadable);
}

// Keys of one hash value made each insert compare against every key before
// it in the hash maps the readers' tables used to be (45,000 of them in
// 1 MiB took 15 s, against 1.4 s for other keys; the test makes 20,000 in
// tables of 4,000, 2.4 s against 0.3 s in one table), and a line of strings
// made the parse build and free a copy of the line per string, the heap
// handing its top back to the kernel at each free and taking fresh pages at
// the next (2,500 quoted keys on a 27 KB line, 31,000 page faults and 5 s
// on a busy machine). Both now cost what other text of their size does.
TEST(TomlReaders, CollidingKeysAndLinesOfStringsCostWhatOtherTextDoes) {
    constexpr size_t kKeys = 20000, kPerTable = 4000;
    const std::vector<std::string>& keys = test_support::colliding_keys(kKeys);
    for (size_t i = 0; i < kKeys; i++)
        ASSERT_EQ(std::hash<std::string>{}(keys[i]), std::hash<std::string>{}(keys[0])) << keys[i];
    std::string colliding, ordinary;
    char key[32];
    for (size_t i = 0; i < kKeys; i++) {
        if (i % kPerTable == 0) {
            colliding += "[x" + std::to_string(i / kPerTable) + "]\n";
            ordinary += "[x" + std::to_string(i / kPerTable) + "]\n";
        }
        colliding += "\"" + keys[i] + "\" = 1\n";
        std::snprintf(key, sizeof key, "\"k%015zu\" = 1\n", i);
        ordinary += key;
    }
    ASSERT_EQ(ordinary.size(), colliding.size());
    const auto seconds = [](const std::string& text) {
        const double start = cpu_seconds_since(0);
        const TomlValue root = toml_text_parse(text, "manifest.toml", kTomlSmallFileLimit);
        for (size_t table = 0; table < kKeys / kPerTable; table++)
            EXPECT_EQ(root.at("x" + std::to_string(table)).as_table().size(), size_t{kPerTable});
        return cpu_seconds_since(start);
    };
    const double other = seconds(ordinary);
    const double same_hash = seconds(colliding);
    EXPECT_LT(same_hash, 3 * other + 0.5) << "keys of one hash value took " << same_hash << " s, others " << other;

    // A manifest of them reads as quickly (refused for its unknown tables).
    const TempDir dir;
    write_file(dir.path() / "manifest.toml", "format_version = 5\nid = \"p\"\nversion = \"1.0.0\"\n" + colliding);
    ModPackage package;
    std::string error;
    const double start = cpu_seconds_since(0);
    ModPackageManager::read_manifest(dir.path() / "manifest.toml", package, &error);
    EXPECT_LT(cpu_seconds_since(start), 3 * other + 0.5);

    std::string quoted = "x = {";
    for (int i = 0; i < 2500; i++)
        quoted += (i ? ",\"k" : "\"k") + std::to_string(i) + "\"=\"\"";
    quoted += "}\n";
    struct rusage before {
    }, after{};
    getrusage(RUSAGE_SELF, &before);
    const TomlValue root = toml_text_parse(quoted, "settings.toml", kTomlSmallFileLimit);
    getrusage(RUSAGE_SELF, &after);
    EXPECT_EQ(root.at("x").as_table().size(), 2500u);
#if !defined(__SANITIZE_ADDRESS__) // the sanitizer's allocator keeps freed blocks apart
    EXPECT_LT(after.ru_minflt - before.ru_minflt, 5000) << "page faults while parsing a line of 5,000 strings";
#endif
}

// settings.toml, state.toml and manifests are a few KiB in real use: each
// refuses more than 1 MiB as a file too large (settings.toml is then left
// where it is); the files that may grow large read up to 16 MiB (above).
TEST(TomlReaders, SmallFilesStopAt1MiB) {
    constexpr size_t kMiB = size_t(1) << 20;
    const auto padded = [](const std::string& text, size_t size) {
        return text + "#" + std::string(size - text.size() - 2, 'c') + "\n";
    };
    for (const FolderReader& reader : every_reader()) {
        if (reader.name != "settings.toml" && reader.name != "manifest.toml" && reader.name != "state.toml")
            continue;
        const TempDir dir;
        const fs::path path = dir.path() / reader.file;
        write_file(path, padded("", kMiB + 1));
        EXPECT_EQ(reader.outcome(dir.path()), "refused: " + path.string() + ": larger than 1 MiB") << reader.name;
    }
    const TempDir dir;
    write_file(dir.path() / "settings.toml", padded("[audio]\nvolume = 50\n", kMiB));
    const UserSettings at_limit = load_user_settings(dir.path() / "settings.toml");
    EXPECT_FALSE(at_limit.parse_error) << at_limit.parse_error_text;
    EXPECT_EQ(at_limit.volume, 50);
    write_file(dir.path() / "settings.toml", padded("[audio]\nvolume = 50\n", kMiB + 1));
    EXPECT_TRUE(load_user_settings(dir.path() / "settings.toml").unreadable);
}

TEST(TomlReaders, ValidUtf8OutsideAsciiStillReads) {
    const TempDir dir;
    const fs::path path = dir.path() / "settings.toml";
    write_file(path, "# r\xC3\xA9glages \xF0\x9F\x8E\xAE\n[netplay]\nplayer_name = '\xE3\x83\xA6\xE3\x83\xBC'\n");
    const UserSettings s = load_user_settings(path);
    EXPECT_FALSE(s.parse_error) << s.parse_error_text;
    EXPECT_EQ(s.netplay_player_name, "\xE3\x83\xA6\xE3\x83\xBC");

    const fs::path game = dir.path() / "game.toml";
    write_file(game, "# \xC3\xA9\n[controller]\nmultitap_analog = false\n");
    EXPECT_TRUE(upsert_game_toml_controller_bool(game, "multitap_analog", true));
    EXPECT_EQ(read_file(game), "# \xC3\xA9\n[controller]\nmultitap_analog = true\n");
}

// A FIFO with no writer, a directory, a device and a file one byte over the
// limit: every reader answers at once (a child process that has not answered
// within the timeout counts as blocked) and nothing is changed.
TEST(TomlReaders, RefuseWhatIsNotARegularFileWithoutBlocking) {
    const TempDir dir;
    const fs::path fifo = dir.path() / "fifo.toml";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const fs::path directory = dir.path() / "directory.toml";
    fs::create_directory(directory);
    const fs::path oversized = dir.path() / "oversized.toml";
    write_file(oversized, "");
    fs::resize_file(oversized, kTomlFileLimit + 1); // sparse: costs no disk

    struct Case {
        const char* what;
        fs::path path;
        std::string reason;
        bool may_write; // false: a device the upsert must not be pointed at, whatever it does
    } cases[] = {
        {"FIFO", fifo, "not a regular file", true},
        {"directory", directory, "not a regular file", true},
        {"device", "/dev/zero", "not a regular file", false},
        {"file over 16 MiB", oversized, "", true},
    };
    for (const Case& c : cases) {
        for (const Reader& reader : readers()) {
            if (!c.may_write && std::string(reader.name) == "controller upsert")
                continue;
            const std::string outcome = config_test::run_with_timeout(20, [&] { return reader.outcome(c.path); });
            const std::string reason = c.reason.empty() ? reader.too_large : c.reason;
            EXPECT_EQ(outcome, expected_refusal(reader, c.path, reason, false)) << reader.name << ", " << c.what;
        }
    }
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_TRUE(fs::is_directory(directory));
    EXPECT_TRUE(fs::is_empty(directory));
    EXPECT_EQ(fs::file_size(oversized), kTomlFileLimit + 1);
    EXPECT_EQ(entries_in(dir.path()), 3u);
}

TEST(TomlText, ReadsAFileOfExactlyTheLimit) {
    const TempDir dir;
    const fs::path path = dir.path() / "limit.toml";
    write_file(path, "");
    fs::resize_file(path, kTomlFileLimit);
    EXPECT_EQ(toml_file_read(path).size(), kTomlFileLimit);

    try {
        toml_file_read(dir.path() / "missing.toml");
        ADD_FAILURE() << "a missing file was read";
    } catch (const TomlTextError& e) {
        EXPECT_EQ(e.kind(), TomlTextError::Kind::unreadable);
        EXPECT_EQ(std::string(e.what()), (dir.path() / "missing.toml").string() + ": No such file or directory");
    }
}

// toml_file_read kept a 64 KiB buffer on the stack, as large as the guard
// below a fiber's stack: called with less stack than that left, its frame
// reached past the guard into whatever lay below it. The read now fits in
// a small frame: it reads a file on 32 KiB of stack above such a guard, in
// a child, where the old frame faults in the guard.
TEST(TomlText, ReadsAFileOnASmallStack) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer follows no switch of context, and its frames are of another size";
#endif
    const TempDir dir;
    static fs::path s_path;
    s_path = dir.path() / "game.toml";
    write_file(s_path, "[game]\nname = \"g\"\n");
    const std::string answer = config_test::run_with_timeout(60, [] {
        constexpr size_t kStack = 32 * 1024;
        static ucontext_t s_caller, s_small;
        static std::string s_text;
        void* stack = psx_guarded_stack_map(kStack);
        if (!stack || getcontext(&s_small) != 0)
            return std::string("no stack");
        s_small.uc_stack.ss_sp = stack;
        s_small.uc_stack.ss_size = psx_guarded_stack_size(kStack);
        s_small.uc_link = &s_caller;
        makecontext(
            &s_small, [] { s_text = toml_file_read(s_path); }, 0);
        swapcontext(&s_caller, &s_small);
        return s_text;
    });
    EXPECT_EQ(answer, "[game]\nname = \"g\"\n");
}

// The upsert used to take a file it could not read for an empty one and
// replace it with the [controller] table alone.
TEST(ControllerUpsert, LeavesAFileItCannotReadAlone) {
    const TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    const fs::path path = dir.path() / "game.toml";
    const std::string text = "[game]\nname = \"x\"\n";
    write_file(path, text);
    ASSERT_EQ(chmod(path.c_str(), 0222), 0); // writable, not readable
    EXPECT_EQ(
        config_test::run_unprivileged([&] { return upsert_game_toml_controller_bool(path, "multitap_analog", true); }),
        0);
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    EXPECT_EQ(read_file(path), text);
    EXPECT_EQ(entries_in(dir.path()), 1u);
}

} // namespace

namespace {

// The message of what `read` throws, or "" when it returns.
std::string message_of(const std::function<void()>& read) {
    try {
        read();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// A value of the wrong type and a missing key, in a manifest, game.toml and
// a translation table: each reader's message names the file (the manifest
// reader by its whole path, the library by the file's own name) and shows
// the line of the value, or of the table the key is missing from.
TEST(TomlReaders, TypeErrorsAndMissingKeysNameTheFileAndTheLine) {
    const TempDir dir;
    const fs::path manifest = dir.path() / "manifest.toml";
    const fs::path game = dir.path() / "game.toml";
    const fs::path table = dir.path() / "translations" / "dialogue.toml";
    fs::create_directories(table.parent_path());
    const auto manifest_error = [&](const std::string& text) {
        write_file(manifest, text);
        ModPackage package;
        std::string error;
        EXPECT_FALSE(ModPackageManager::read_manifest(manifest, package, &error));
        return error;
    };
    const auto game_error = [&](const std::string& text) {
        write_file(game, text);
        return message_of([&] { load_game_config(game); });
    };
    const auto table_error = [&](const std::string& text, const char* key) {
        write_file(table, text);
        return message_of([&] {
            const TomlValue root = toml_file_parse(table);
            toml::find<std::string>(toml::find(root, "entry").as_array().at(0), key);
        });
    };
    const std::string head = "format_version = 5\nid = \"p\"\nversion = \"1.0.0\"\n";
    const struct {
        const char* what;
        std::string message;
        std::string file; // as the message names it
        std::string line; // as the message shows it, with its number
    } cases[] = {
        {"manifest, a name of the wrong type", manifest_error(head + "name = 42\n"), manifest.string() + ": ",
         " 4 | name = 42"},
        {"manifest, a feature without its id",
         manifest_error(head + "name = \"P\"\n[[target]]\ngame_id = \"g\"\n[[feature]]\nname = \"F\"\n"),
         manifest.string() + ": ", " 7 | [[feature]]"},
        {"game.toml, a name of the wrong type", game_error("[game]\nname = 42\nexe = \"GAME.EXE\"\n"),
         " --> game.toml", " 2 | name = 42"},
        {"game.toml, a game without its name", game_error("# the game\n[game]\nexe = \"GAME.EXE\"\n"),
         " --> game.toml", " 2 | [game]"},
        {"translation table, a text of the wrong type",
         table_error("[[entry]]\nsrc_hex = \"82A0\"\nen = 42\n", "en"), " --> dialogue.toml", " 3 | en = 42"},
        {"translation table, an entry without its source", table_error("x = 1\n\n[[entry]]\nen = \"Hi\"\n", "src_hex"),
         " --> dialogue.toml", " 3 | [[entry]]"},
    };
    for (const auto& c : cases) {
        EXPECT_NE(c.message.find(c.file), npos) << c.what << ":\n" << c.message;
        EXPECT_NE(c.message.find(c.line), npos) << c.what << ":\n" << c.message;
    }
    // The library is given the file's own name: the folders above it are
    // the readers' to show.
    EXPECT_EQ(cases[4].message.find(dir.path().string()), npos) << cases[4].message;
}

// A syntax error names the parser's reason, the line and the column, and
// shows the line; the readers put their own words and the path before it.
TEST(TomlReaders, SyntaxErrorsShowTheLineAndColumn) {
    const TempDir dir;
    const fs::path path = dir.path() / "game.toml";
    write_file(path, "[game]\nname = \"x\"\nexe = \n");
    const std::string message = message_of([&] { load_game_config(path); });
    EXPECT_EQ(message.rfind("TOML syntax error in " + path.string() + ": [error] ", 0), 0u) << message;
    EXPECT_NE(message.find("(line 3, column 7)"), npos) << message;
    EXPECT_NE(message.find(" --> game.toml"), npos) << message;
    EXPECT_NE(message.find(" 3 | exe = "), npos) << message;
    // The column counts characters, and the caret stands under the
    // character as the line is shown: a character outside ASCII takes one
    // column, one shown escaped the columns of its escape.
    const struct {
        const char* what;
        std::string text;
        std::string quoted; // the line as shown, and the caret under it
    } carets[] = {
        {"after text outside ASCII", "a = \"\xC3\xA9\xE2\x80\x94\" b\n",
         " 1 | a = \"\xC3\xA9\xE2\x80\x94\" b\n   |          ^--- here"},
        {"after characters shown escaped", "a = \"\xE2\x80\xA8\" b # \xE2\x80\xA8\n",
         " 1 | a = \"\\xE2\\x80\\xA8\" b # \\xE2\\x80\\xA8\n   |                    ^--- here"},
        {"on an escaped character", "a = \"x\x7F\"\n", " 1 | a = \"x\\x7F\"\n   |       ^--- here"},
    };
    for (const auto& c : carets) {
        const std::string text = message_of([&] { toml_text_parse(c.text, "t.toml"); });
        EXPECT_NE(text.find(c.quoted), npos) << c.what << ":\n" << text;
    }
    // On a long line a piece around the place is quoted, "…" where the line
    // goes on, and a value's place as readers' errors show it.
    std::string line = "a = [";
    for (int i = 0; i < 300; i++)
        line += "\"\xC3\xA9\xE2\x80\x94\", ";
    const std::string long_line = message_of([&] { toml_text_parse(line + "x]\n", "t.toml"); });
    EXPECT_NE(long_line.find("(line 1, column " + std::to_string(5 + 300 * 6 + 1) + ")"), npos) << long_line;
    // 80 columns before the place: 13 strings and the end of another.
    const std::string before = "\xE2\x80\xA6, " + repeated("\"\xC3\xA9\xE2\x80\x94\", ", 13);
    EXPECT_NE(long_line.find(" 1 | " + before + "x]\n"), npos) << long_line;
    EXPECT_NE(long_line.find("\n   | " + std::string(1 + 80, ' ') + "^--- here"), npos) << long_line;
    const TomlValue root = toml_text_parse(line + "\"last\"]\n", "t.toml");
    const toml::source_location last = root.at("a").as_array().back().location();
    EXPECT_EQ(last.line_str(), before + "\"last\"]");
    EXPECT_EQ(last.column(), 1 + 80 + 1u);
    EXPECT_EQ(last.region(), 6u);
}

// A fault is placed, and quoted, as the file holds it. A table header that
// cannot stand is placed at the header (it was placed on the line after it,
// so the message quoted that line); a fault in or just after a number or a
// time that the parser is handed in a shorter form is placed where the file
// has it, and the value quoted as written (the description quoted
// '0x8000000000000000' for a value written with 60 zeros more).
TEST(TomlReaders, FaultsArePlacedAndQuotedAsWritten) {
    const std::string zeros(60, '0'), digits(80, '5');
    const struct {
        const char* what;
        std::string text;
        std::string place;  // "(line L, column C)"
        std::string shown;  // in the message: the quoted line and the caret, or the value as written
        std::string absent; // not in the message
    } cases[] = {
        {"an array of tables over a key", "format_version = 5\ntarget = 1\n[[target]]\ngame_id = \"g\"\n",
         "(line 3, column 1)", " 3 | [[target]]\n   | ^--- here", " 4 | "},
        {"a table defined twice", "[a]\nb = 1\n\n  [a]\nc = 2\n", "(line 4, column 3)", " 4 |   [a]\n   |   ^--- here",
         " 5 | "},
        {"a table under a value", "a = 1\n[b]\n[a.c]\nd = 2\n", "(line 3, column 1)", " 3 | [a.c]\n   | ^--- here",
         " 4 | "},
        {"an integer past 64 bits after 60 zeros", "a = 0x" + zeros + "8000000000000000\n", "(line 1, column 83)",
         "'0x" + zeros + "8000000000000000'", "'0x8000000000000000'"},
        {"a letter after 80 digits of seconds", "a = 07:32:00." + digits + "x\n", "(line 1, column 94)",
         "saw 'x'", "(line 1, column 23)"},
        {"a letter after a long date and time", "a = [1979-05-27T07:32:00." + digits + "Zx]\n",
         "(line 1, column 107)", "saw 'x'", "(line 1, column 36)"},
    };
    for (const auto& c : cases) {
        const std::string message = message_of([&] { toml_text_parse(c.text, "manifest.toml"); });
        EXPECT_NE(message.find(c.place), npos) << c.what << ":\n" << message;
        EXPECT_NE(message.find(c.shown), npos) << c.what << ":\n" << message;
        EXPECT_EQ(message.find(c.absent), npos) << c.what << ":\n" << message;
    }
}

// A syntax error or a value of the wrong type at the start of a line that
// runs to the 16 MiB cap (a comment of line separators, each shown as a
// 12-byte escape) took seconds and hundreds of megabytes, and printed the
// whole line escaped (67 MB). The message now quotes a piece of the line
// and costs less than reading the same file without the error.
TEST(TomlReaders, ErrorsOnALongLineStayShortAndCheap) {
    const TempDir dir;
    const fs::path path = dir.path() / "game.toml";
    const auto filled = [](const std::string& head) {
        return head + repeated("\xE2\x80\xA8", (kTomlFileLimit - head.size() - 1) / 3) + "\n";
    };
    // The time to read the game's name from the file, as the reader does.
    const auto cost = [&](const std::string& text, std::string* message) {
        write_file(path, text);
        const double start = cpu_seconds_since(0);
        *message = message_of([&] { toml::find<std::string>(toml_file_parse(path), "game", "name"); });
        return cpu_seconds_since(start);
    };
    std::string valid, syntax, type;
    const std::string valid_text = filled("[game]\nexe = \"X\"\nname = \"x\" # ");
    const auto against_valid = [&](const std::string& text, std::string* message) {
        return timed_against([&] { return cost(valid_text, &valid); }, [&] { return cost(text, message); }, 1.2, 0.05);
    };
    const TimedPair syntax_error = against_valid(filled("[game]\nexe = \"X\"\nname = \"x\" 2 # "), &syntax);
    const TimedPair type_error = against_valid(filled("[game]\nexe = \"X\"\nname = 1 # "), &type);
    EXPECT_EQ(valid, "") << valid.substr(0, 400);
    EXPECT_NE(syntax.find(" 3 | name = \"x\" 2 # \\xE2\\x80\\xA8"), npos) << syntax.substr(0, 400);
    EXPECT_NE(type.find(" 3 | name = 1 # \\xE2\\x80\\xA8"), npos) << type.substr(0, 400);
    for (const std::string* message : {&syntax, &type}) {
        EXPECT_LT(message->size(), 4096u) << message->substr(0, 400);
        EXPECT_NE(message->find("\xE2\x80\xA6\n"), npos) << "no mark where the line was cut: " << *message;
    }
    EXPECT_LT(syntax_error.over(1.2, 0.05), 0) << syntax_error.with << " s against " << syntax_error.without << " s";
    EXPECT_LT(type_error.over(1.2, 0.05), 0) << type_error.with << " s against " << type_error.without << " s";
    // The reader puts its own words and the path around it.
    write_file(path, filled("[game]\nexe = \"X\"\nname = \"x\" 2 # "));
    EXPECT_LT(message_of([&] { load_game_config(path); }).size(), 4096u + path.string().size() + 64);
}

// What one read cost in a child process of its own: its processor time, how
// far it raised the peak resident size, and the message it ended in, shown
// as the program shows every reader's message ("" when it read).
struct ReadCost {
    double seconds = -1;
    long grown_kib = 0;
    std::string message;
};

ReadCost read_cost(const std::function<void()>& read) {
    const std::string answer = config_test::run_with_timeout(600, [&] {
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        const double start = cpu_seconds_since(0);
        const std::string message = text_shown_lines(message_of(read));
        const double seconds = cpu_seconds_since(start);
        getrusage(RUSAGE_SELF, &after);
        return std::to_string(seconds) + " " + std::to_string(after.ru_maxrss - before.ru_maxrss) + "\n" + message;
    });
    ReadCost cost;
    const size_t line = answer.find('\n');
    if (line == npos) {
        cost.message = answer; // "blocked" or "crashed"
        return cost;
    }
    cost.seconds = std::stod(answer.substr(0, line));
    cost.grown_kib = std::stol(answer.substr(answer.find(' ') + 1, line));
    cost.message = answer.substr(line + 1);
    return cost;
}

// The readers' own messages quoted a value whole: an option name of line
// separators to the 16 MiB cap made every start print 67 MB and peak at
// 226 MB, where reading the same name without the fault took 111 MB; so did
// a cull site, a netplay viewport, a controller, a patch id and a BIOS
// profile's address copy. Each message now quotes a piece of the value, as
// the TOML layer quotes a line, and the read that ends in it costs no more
// than the read of a file that holds the same value and ends well: as much
// memory, and as much processor time give or take what a busy machine
// varies (such a read is mostly copying, whose time varies by a third
// there). The option name fills the file; the other values, whose messages
// come the same way, are a MiB (under the sanitizers, whose reads take
// several times as long, an eighth of that and of the cap).
TEST(TomlReaders, MessagesQuoteAPieceOfALongValue) {
#if defined(__SANITIZE_ADDRESS__)
    constexpr size_t kScale = 8;
#else
    constexpr size_t kScale = 1;
#endif
    // Line separators, three bytes each.
    constexpr size_t kLong = (kTomlFileLimit - 1024) / kScale / 3 * 3, kShort = (1u << 20) / kScale / 3 * 3;
    const std::string value = test_support::line_separators(kLong / 3);
    const std::string piece = test_support::quoted_line_separators();
    const std::string game = "[game]\nexe = \"GAME.EXE\"\nload_address = \"80010000\"\nentry_pc = \"80010000\"\n"
                             "text_size = \"1000\"\nstack_base = \"801FFFF0\"\n";
    const std::string recompiler = "[recompiler]\nseeds = \"s\"\n";
    const std::string program = "rom = \"b.bin\"\nload_address = \"BFC00000\"\ntext_size = \"80000\"\n";
    // Each reader, and a file of its that holds the value where no message
    // quotes it and reads.
    struct Reader {
        std::function<void(const fs::path&)> read;
        std::string before, after;
    };
    const Reader options{[](const fs::path& p) { load_game_options(p); }, "[[option]]\nname = \"",
                         "\"\naddr = \"80010000\"\nsize = 1\n"};
    const Reader game_toml{[](const fs::path& p) { load_game_config(p); }, game + "name = \"", "\"\n" + recompiler};
    const Reader profile{[](const fs::path& p) { load_bios_config(p); }, "[program]\nname = \"",
                         "\"\n" + program + recompiler};
    const struct {
        const char* what;
        const Reader* reader;
        size_t bytes; // of the value
        std::string before, after;
        std::string message; // what the message holds around the piece quoted
    } cases[] = {
        {"an option's name", &options, kLong, "[[option]]\nname = \"", "\"\naddr = \"80010000\"\nsize = 3\n",
         "game_options [[option]] '" + piece + "' size must be 1 or 2: 3"},
        {"a cull site", &game_toml, kShort,
         game + "name = \"g\"\n" + recompiler + "[widescreen.cull]\nbias_sites = [\"", "\"]\n",
         "config field 'widescreen.cull.bias_sites': expected hex string, got '" + piece + "' (no conversion)"},
        {"the netplay viewport", &game_toml, kShort,
         game + "name = \"g\"\n" + recompiler + "[netplay]\nlocal_viewport = \"", "\"\n",
         "[netplay] local_viewport must be \"vertical_split\", got '" + piece + "'"},
        {"the controller", &game_toml, kShort, game + "name = \"g\"\n" + recompiler + "[runtime]\ncontroller = \"",
         "\"\n", "[runtime] controller must be 'digital' or 'dualshock', got '" + piece + "'"},
        {"a patch id", &game_toml, kShort, game + "name = \"g\"\n" + recompiler + "[[recompiler.patch]]\nid = \"",
         "\"\naddress = \"80010002\"\nexpected = \"0\"\nreplacement = \"0\"\n",
         ": recompiler patch '" + piece + "' address 0x80010002 is not instruction-aligned"},
        {"a BIOS profile's address copy", &profile, kShort,
         "[program]\nname = \"b\"\n" + program + recompiler + "[[recompiler.address_model.copy]]\nname = \"",
         "\"\nrom_lo = \"0\"\nrom_hi = \"0\"\nram_lo = \"0\"\nruntime_base = \"0\"\ndispatch_key = \"x\"\n",
         ": address_model.copy '" + piece + "': dispatch_key must be \"ram\" or \"rom\", got 'x'"},
    };
    const TempDir dir;
    const fs::path path = dir.path() / "file.toml";
    std::map<std::pair<const Reader*, size_t>, ReadCost> reads;
    for (const auto& c : cases) {
        const std::string_view shared = std::string_view(value).substr(0, c.bytes);
        const std::string good = c.reader->before + std::string(shared) + c.reader->after;
        const std::string faulty = c.before + std::string(shared) + c.after;
        ReadCost& read = reads[{c.reader, c.bytes}];
        if (read.seconds < 0) {
            write_file(path, good);
            read = read_cost([&] { c.reader->read(path); });
            ASSERT_EQ(read.message, "") << c.what << ": the file without the fault: " << read.message.substr(0, 400);
        }
        const auto seconds_of = [&](const std::string& text) {
            write_file(path, text);
            return read_cost([&] { c.reader->read(path); }).seconds;
        };
        write_file(path, faulty);
        const ReadCost fault = read_cost([&] { c.reader->read(path); });
        TimedPair time{read.seconds, fault.seconds};
        if (time.over(1.5, 0.1) >= 0)
            time = timed_against([&] { return seconds_of(good); }, [&] { return seconds_of(faulty); }, 1.5, 0.1);
        EXPECT_NE(fault.message.find(c.message), npos) << c.what << ": " << fault.message.substr(0, 400);
        EXPECT_LT(fault.message.size(), 2048u + path.string().size()) << c.what << ": " << fault.message.substr(0, 400);
        EXPECT_LE(fault.grown_kib, read.grown_kib + 4096) << c.what << ", against " << read.grown_kib << " KiB";
        EXPECT_LT(time.over(1.5, 0.1), 0) << c.what << ": " << time.with << " s, against " << time.without << " s";
    }
}

} // namespace
