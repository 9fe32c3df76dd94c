// The parse in pieces at its boundaries: the readers' parse hands toml++ the
// text a table header's block or a run of a long array's elements at a time
// and puts the pieces together itself, so every text must read as toml++
// reads the whole of it: the same values, or a refusal where it refuses.
// The pieces are made a few bytes long here as well as their real size, so
// that small texts cross every kind of boundary; and what the check before
// the parse counts must never fall short of what the parse then holds.
#include "config/toml_scan.h"
#include "config/toml_text.h"

#include "tests/support/toml_canonical.h"
#include "tests/support/toml_run_texts.h"
#include "tests/support/toml_shapes.h"
#include "tests/support/tomlpp_whole.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using namespace TarnisV4;

namespace {

// The sizes the readers run with.
const TomlPieceSizes kRealPieces = toml_piece_sizes();

// The pieces the parse cuts while it lives.
class PieceSizes {
  public:
    explicit PieceSizes(TomlPieceSizes sizes) : was_(toml_piece_sizes()) { toml_set_piece_sizes(sizes); }
    ~PieceSizes() { toml_set_piece_sizes(was_); }

  private:
    TomlPieceSizes was_;
};

// The readers' parse of `text`: its tree in canonical form, or "refused"
// and the message.
std::string ours(const std::string& text, uint64_t limit = kTomlSmallFileLimit) {
    try {
        return test_support::toml_canonical(toml_text_parse(text, "pieces.toml", limit));
    } catch (const std::exception& e) {
        return std::string("refused: ") + e.what();
    }
}

std::string whole(const std::string& text) {
    std::string canonical, error;
    return test_support::tomlpp_whole_canonical(text, canonical, error) ? canonical : "refused: " + error;
}

bool refused(const std::string& reading) {
    return reading.rfind("refused", 0) == 0;
}

// The line a refusal names: ours say "(line N, column M)", toml++'s here
// "(line N)".
std::string refused_line(const std::string& reading) {
    const size_t at = reading.find("(line ");
    return at == std::string::npos ? "" : reading.substr(at + 6, reading.find_first_of(",)", at) - at - 6);
}

// Why our reading differs from toml++'s of the whole text, or "": the same
// values, or a refusal at the same line.
std::string differs(const std::string& ours, const std::string& whole) {
    if (refused(ours) != refused(whole) || refused_line(ours) != refused_line(whole))
        return "ours: " + ours.substr(0, 300) + "\ntoml++: " + whole.substr(0, 300);
    if (!refused(ours) && ours != whole) {
        const auto at = std::mismatch(ours.begin(), ours.end(), whole.begin(), whole.end()).first - ours.begin();
        const size_t from = size_t(std::max<ptrdiff_t>(0, at - 60));
        return "values differ from byte " + std::to_string(at) + ": ours " + ours.substr(from, 160) + "\ntoml++ " +
               whole.substr(from, 160);
    }
    return "";
}

// Pieces of one byte (a run at every comma), of a few bytes, and real ones.
const TomlPieceSizes kSizes[] = {{1, 1}, {16, 16}, {40, 64}, kRealPieces};

std::string sizes_text(TomlPieceSizes sizes) {
    return "runs of " + std::to_string(sizes.run_bytes) + " bytes, joins of " + std::to_string(sizes.join_bytes);
}

// Two and three arrays long enough to go in runs, their keys out of order,
// crashed the parse: a run joined the array its block made by the order the
// walk met the arrays, and the parser hands a table's members over in the
// order of their keys. Every order, in every place a long array can stand.
TEST(TomlPieces, LongArraysReadInEveryOrderOfTheirKeys) {
    std::vector<std::vector<std::string>> orders;
    for (std::vector<std::string> names : {std::vector<std::string>{"a", "b"}, {"a", "b", "c"}}) {
        do
            orders.push_back(names);
        while (std::next_permutation(names.begin(), names.end()));
    }
    const char* const places[] = {"", "[t]", "[[x]]", "dotted", "after a short array"};
    for (const TomlPieceSizes sizes : kSizes) {
        const PieceSizes pieces(sizes);
        // 4,200 elements (21 KB) go in runs of the real size; 20 are plenty
        // for tiny ones.
        const size_t elements = sizes.run_bytes == kRealPieces.run_bytes ? 4200 : 20;
        for (const auto& names : orders) {
            for (const char* place : places) {
                const std::string text = test_support::toml_arrays_text(names, elements, place);
                std::string order;
                for (const std::string& name : names)
                    order += name;
                const std::string reading = ours(text);
                EXPECT_EQ(differs(reading, whole(text)), "")
                    << order << " in place \"" << place << "\", " << sizes_text(sizes);
                EXPECT_FALSE(refused(reading)) << order << " in \"" << place << "\": " << reading.substr(0, 300);
            }
        }
    }
}

// Generated texts of several long arrays, headers, `[[x]]` runs, dotted keys
// and inline tables, in every order of keys the draw makes, some of them
// not TOML: read as toml++ reads the whole text, with pieces of every size,
// a text it refuses refused at the line it names (the first fault the text
// meets); and the check's count is never short of what the parse held.
TEST(TomlPieces, GeneratedTextsReadAsTheWholeTextReads) {
    std::mt19937 random(20261215);
    const test_support::TomlDraw draw = [&random](uint32_t range) {
        return uint32_t(random() % std::max<uint32_t>(range, 1));
    };
#if defined(__SANITIZE_ADDRESS__)
    constexpr int kTexts = 400; // instrumented, each read costs ten times as much
#else
    constexpr int kTexts = 1500;
#endif
    size_t read = 0, refusals = 0;
    for (int i = 0; i < kTexts; i++) {
        const std::string text = test_support::toml_piece_text(draw);
        const std::string reference = whole(text);
        (refused(reference) ? refusals : read)++;
        for (const TomlPieceSizes sizes : kSizes) {
            const PieceSizes pieces(sizes);
            const std::string why = differs(ours(text), reference);
            ASSERT_EQ(why, "") << sizes_text(sizes) << ", text " << i << ":\n" << text;
            if (refused(reference))
                continue;
            const TomlParseHeld held = toml_parse_held(text, kTomlSmallFileLimit);
            ASSERT_LE(held.held, held.counted) << sizes_text(sizes) << ", text " << i << ":\n" << text;
        }
    }
    // The draw makes both kinds of text.
    EXPECT_GT(read, size_t(kTexts) / 3);
    EXPECT_GT(refusals, size_t(kTexts) / 10);
}

// Headers that make tables anew in every element of an array of tables,
// and arrays of tables named in several parts or in other spellings, each
// shape repeated as often as the check passes it at each reader's cap: the
// parse then holds no more than the check counted, so the builder never
// refuses what the check passed (it refused `[[a]]`/`[a.b]` after the whole
// parse, the check having counted each header's tables once).
TEST(TomlPieces, TheCheckCountsEveryTableAHeaderMakes) {
    struct Shape {
        const char* what;
        std::string unit; // repeated
        bool at_large_cap;
    } shapes[] = {
        {"a table in each element", "[[a]]\n[a.b]\n", true},
        {"an array of tables in each element", "[[a]]\n[[a.b]]\n", false},
        {"one array of tables named in two parts", "[[a.b]]\n", false},
        {"one array of tables in two spellings", "[['a']]\nk = 1\n[[a]]\n", false},
        {"quoted and escaped parts", "[[\"a\"]]\n[[\"\\u0061\".b]]\n[['a'.\"b\".c]]\n", false},
        {"a table made on the way, then defined", "[[a]]\n[a.b.c]\n[a.b]\n", false},
        {"three levels of arrays of tables", "[[a]]\n[[a.b]]\n[[a.b.c]]\n[[a.b]]\n", true},
        {"an array under a table made on the way", "[[a]]\n[[a.b.c]]\n[[a.b.c]]\n", false},
        {"dotted keys in each element", "[[a]]\nb.c.d = 1\n", false},
        {"blanks around the parts", "[[ a ]]\n[ a . b ]\n", false},
    };
#if defined(__SANITIZE_ADDRESS__)
    // The count does not depend on the cap or the length: instrumented, where
    // filling a cap takes minutes, each shape is held to it 2,000 times.
    constexpr bool kFill = false;
#else
    constexpr bool kFill = true;
#endif
    const uint64_t caps[] = {kTomlSmallFileLimit, kTomlFileLimit};
    for (const Shape& shape : shapes) {
        for (const uint64_t cap : caps) {
            if (cap == kTomlFileLimit && (!shape.at_large_cap || !kFill))
                continue;
            const auto passes = [&](size_t times) {
                try {
                    toml_check_structure(test_support::repeated(shape.unit, times), "t.toml", cap);
                    return true;
                } catch (const TomlTextError&) {
                    return false;
                }
            };
            // The most repetitions the check passes, or as many as the cap
            // holds: from what it counts for a few, as it counts each alike.
            const size_t most = kFill ? cap / shape.unit.size() : 2000;
            const auto counted = [&](size_t times) {
                return toml_scan(test_support::repeated(shape.unit, times), "t.toml", cap).bytes;
            };
            const uint64_t one = counted(1000), each = std::max<uint64_t>(1, (counted(2000) - one) / 1000);
            // Near there, a step of 1/64 at a time to a pass and a refusal,
            // then halves down to a 200th.
            size_t low = std::min<size_t>(most, 1000 + (toml_memory_limit(cap) - one) / each), high = low;
            if (passes(low)) {
                while (high < most && passes(high))
                    low = high, high = std::min(most, high + high / 64 + 1);
                if (passes(high))
                    low = high;
            } else {
                while (low > 1 && !passes(low))
                    high = low, low -= low / 64 + 1;
            }
            while (high > low && high - low > std::max<size_t>(1, low / 200)) {
                const size_t middle = low + (high - low) / 2;
                (passes(middle) ? low : high) = middle;
            }
            const std::string what = std::string(shape.what) + ", " + std::to_string(low) + " times at the " +
                                     std::to_string(cap >> 20) + " MiB cap";
            const std::string text = test_support::repeated(shape.unit, low);
            try {
                const TomlParseHeld held = toml_parse_held(text, cap);
                EXPECT_LE(held.held, held.counted) << what;
            } catch (const std::exception& e) {
                ADD_FAILURE() << what << ": " << e.what();
            }
        }
    }
}

// The first fault the text meets is the one named, though the parser hands
// a table's members over in the order of their keys and a piece's syntax
// error stops its parse before the piece meets what earlier pieces made.
TEST(TomlPieces, TheFirstFaultOfABlockIsNamed) {
    const struct {
        const char* what;
        std::string text;
        std::string place; // in the message
    } cases[] = {
        {"two keys into tables headers defined, the later one first in order",
         "[t.a]\n[t.b]\n[t]\nb.x = 1\na.x = 1\n", "(line 4, column 1)"},
        {"a key into a defined table, then a value that is not TOML", "[t.a]\n[t]\na.x = 1\nk = [1,,2]\n",
         "(line 3, column 1)"},
        {"a value that is not TOML, then a key into a defined table", "[t.a]\n[t]\nk = [1,,2]\na.x = 1\n",
         "(line 3, column 8)"},
        {"a table defined again below a long array", "[t]\n[u]\na = [" + test_support::repeated("1,", 100) + "]\n[t]\n",
         "(line 4, column 1)"},
        // The parser stops at a fault of a value, a line or several further
        // on; the block's key or header met before it clashes.
        {"a table defined again, then a value over lines that is not TOML", "[t]\n[t]\nv = [\n  1,\n  2 2,\n]\n",
         "(line 2, column 1)"},
        {"an array of tables over a table, then an element that is not TOML", "[x]\n[[x]]\nv = [\n  1 1]\n",
         "(line 2, column 1)"},
        {"a table under a value, then an element that is not TOML", "t = 1\n[t.u]\nv = [1,\n  2 2]\n",
         "(line 2, column 1)"},
        {"a dotted key through a defined table, its value not TOML",
         "[a.a]\n['b'.b]\na.\"c\" = [{}]\nd = [1]\n[a]\na.\"c\".c.'b' = [ [ {x=1} ]0,1, ]\n", "(line 6, column 1)"},
        {"a key defined again, its value not TOML", "[t.u]\n[t]\nu = [1 2]\n", "(line 3, column 5)"},
        {"a key defined again, its value not TOML from the start", "[t.u]\n[t]\nu = x\n",
         "cannot define 'u' again (line 3, column 5)"},
        {"a key defined again without a value", "[t.u]\n[t]\nu =\n", "expected value, saw '\\n' (line 3, column 4)"},
        {"a key defined twice in its block, below a table defined again", "[x.y]\n[x]\n[[x]]\nb = 1\nb = [\n]\n",
         "(line 3, column 1)"},
        {"a table's header defined again, then more on its line", "[t]\n[t] x\n", "(line 2, column 5)"},
    };
    for (const TomlPieceSizes sizes : kSizes) {
        const PieceSizes pieces(sizes);
        for (const auto& c : cases) {
            const std::string reading = ours(c.text);
            EXPECT_NE(reading.find(c.place), std::string::npos) << c.what << ", " << sizes_text(sizes) << ": " << reading;
            EXPECT_TRUE(refused(whole(c.text))) << c.what;
        }
    }
}

// A byte order mark may only open the text, as toml++ reads the whole of
// it: one that opened a header's line further on was passed over where a
// piece started there, and refused where `[[x]]` blocks went in one piece.
TEST(TomlPieces, AByteOrderMarkOnlyOpensTheText) {
    const std::string mark = "\xEF\xBB\xBF";
    const struct {
        const char* what;
        std::string text;
        const char* place; // in the message; none for a text read
    } cases[] = {
        {"before an appended [[x]]",
         "[[x]]\nfirst = 1\n" + mark + "[[x]]\nc = [0,1,2,3,4,5,11,]\na = [0,1,2,3,4,5,6,7,8,9,10,11,]\n",
         "(line 3, column 1)"},
        {"before a table's header", "a = 1\n" + mark + "[t]\nb = 2\n", "(line 2, column 1)"},
        {"before a header after a long array", "a = [" + test_support::repeated("1,", 100) + "]\n" + mark + "[t]\n",
         "(line 2, column 1)"},
        {"opening a text that starts with a header", mark + "[[x]]\nb = 2\n[[x]]\n", nullptr},
        {"opening a text", mark + "a = 1\n[t]\n", nullptr},
    };
    for (const TomlPieceSizes sizes : kSizes) {
        const PieceSizes pieces(sizes);
        for (const auto& c : cases) {
            const std::string reading = ours(c.text);
            EXPECT_EQ(differs(reading, whole(c.text)), "") << c.what << ", " << sizes_text(sizes);
            if (c.place) {
                EXPECT_NE(reading.find(c.place), std::string::npos) << c.what << ", " << sizes_text(sizes) << ": " << reading;
            } else {
                EXPECT_FALSE(refused(reading)) << c.what << ", " << sizes_text(sizes) << ": " << reading;
            }
        }
    }
}

// A closer that pairs with nothing ends a long array's brackets early, and
// a table header stands on the line of its `]`: the array ends where that
// line starts, as where a header finds one open, and the line goes to the
// header's block alone. It went to both, and what the scan counted for the
// array's block wrapped round to a refusal of more than the budget.
TEST(TomlPieces, AHeaderOnTheLineACutArrayClosesOnEndsIt) {
    // Long enough to go in runs of the real size too; and a line that puts
    // more bytes before the `]` than the block's count holds besides.
    const std::string elements = test_support::repeated("  1,\n", 4000);
    const std::string line = "  \"" + std::string(1000, 'x') + "\", ";
    const std::string texts[] = {
        "a = [\n  1,\n  2 },\n  3 ], [t]\nb = 1\n",
        "a = [\n  1,\n  2 },\n" + line + "3 ], [t]\nb = 1\n",
        "a = [\n" + elements + "  2 },\n" + line + "3 ] [[t]]\n[u]\n",
    };
    for (const TomlPieceSizes sizes : kSizes) {
        const PieceSizes pieces(sizes);
        for (const std::string& text : texts) {
            const std::string reading = ours(text);
            EXPECT_EQ(differs(reading, whole(text)), "") << sizes_text(sizes) << ":\n" << text.substr(0, 200);
            EXPECT_TRUE(refused(reading) && reading.find("(line ") != std::string::npos)
                << sizes_text(sizes) << ": " << reading.substr(0, 300);
        }
    }
}

// A description that quotes a long key is cut on a whole character, with
// the mark, and still ends its sentence: a table defined again under a key
// of 30 line separators lost "' again" and cut an escape in two.
TEST(TomlPieces, ADescriptionQuotingALongKeyEndsWhole) {
    const std::string separators = test_support::repeated("\xE2\x80\xA8", 30);
    const std::string escaped = test_support::repeated("\\xE2\\x80\\xA8", 20) + "\xE2\x80\xA6";
    const struct {
        const char* what;
        std::string text;
        std::string sentence; // the description as the message shows it
    } cases[] = {
        {"a table defined again", "[t.\"" + separators + "\"]\na = 1\n\n[u]\nb = 2\n\n[t.\"" + separators + "\"]\n",
         "cannot define table '" + escaped + "' again (line 7, column 1)"},
        {"an array of tables over a table", "[\"" + separators + "\"]\n[[\"" + separators + "\"]]\n",
         "cannot make '" + escaped + "' an array of tables: it is already defined (line 2, column 1)"},
    };
    for (const auto& c : cases) {
        const std::string reading = ours(c.text);
        EXPECT_NE(reading.find(c.sentence), std::string::npos) << c.what << ": " << reading;
    }
    // The parser's own description of a key found twice in one block.
    const std::string key = "\"" + test_support::repeated("\xC3\xA9", 300) + "\"";
    const std::string reading = ours(key + " = 1\n" + key + " = 2\n");
    const std::string first_line = reading.substr(0, reading.find('\n'));
    EXPECT_NE(first_line.find("\xE2\x80\xA6"), std::string::npos) << first_line;
    EXPECT_NE(first_line.find("(line 2, column "), std::string::npos) << first_line;
    EXPECT_LT(first_line.size(), 600u) << first_line;
}

} // namespace
