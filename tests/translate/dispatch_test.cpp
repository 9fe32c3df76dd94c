// Capture and replacement of string arguments at function dispatch, over
// real bus RAM.
#include "tests/translate/xlate_fixture.h"

#include <stdlib.h>

namespace {

using namespace xlate_test;

constexpr uint32_t kSource = 0x80100001u; // RAM before it is 0x00

// Builds one [[entry]] table. `text` goes into the TOML string as is, so an escape written here as
// \\n reaches the table as \n. The term line is added only when `term` is given.
std::string entry(const Bytes& source, const std::string& text, const char* term = nullptr) {
    std::string t = "[[entry]]\nsrc_hex = \"" + hex(source) + "\"\nen = \"" + text + "\"\n";
    if (term)
        t += std::string("term = \"") + term + "\"\n";
    return t;
}

// `bytes` is taken by value, so the caller's vector is unchanged and the tail goes onto a local
// copy.
Bytes with(Bytes bytes, const Bytes& tail) {
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
}

const Bytes kAi = {0x82, 0xA0, 0x82, 0xA2};

// The capture list's record of a source, "" when there is none.
std::string capture_of(const Bytes& source) {
    // Capture records spell hex in lower case, so the source is formatted with %02x to match.
    std::string wanted;
    char pair[4];
    for (uint8_t b : source) {
        snprintf(pair, sizeof pair, "%02x", b);
        wanted += pair;
    }
    // A 32 MiB limit lets the whole list fit. The record is then cut out by searching from the
    // nearest '{' before the hex key to the next '}' after it.
    const std::string list = debug_json("all", 32u << 20);
    const size_t at = list.find("\"hex\":\"" + wanted + "\"");
    if (at == std::string::npos)
        return "";
    const size_t start = list.rfind('{', at);
    return list.substr(start, list.find('}', at) - start + 1);
}

// The fixture adds nothing of its own; put, dispatch, at, stat and the CPU registers come from
// XlateMachine.
class XlateDispatch : public XlateMachine {};

TEST_F(XlateDispatch, ArgumentPointsAtAFullWidthCopyBelowTheStack) {
    GameDir dir;
    load_table(dir, entry(kAi, "Hi"));
    put(0x80100000, with(kAi, {0x00}));
    // Hits are read before dispatching, so the check is relative to whatever earlier loads left.
    const long long hits = stat("hits");
    dispatch(0x80100000);
    // a0 (gpr[4]) now points at the copy at kScratch: the translation "Hi" as two two-byte
    // characters followed by a 00 terminator.
    EXPECT_EQ(cpu.gpr[4], kScratch);
    EXPECT_EQ(at(kScratch, 5), (Bytes{0x82, 0x67, 0x82, 0x89, 0x00}));
    EXPECT_EQ(at(0x80100000, 5), with(kAi, {0x00})) << "the source stays";
    EXPECT_EQ(stat("hits"), hits + 1);

    // Capture is turned on only inside in_child, with PSX_XLATE_CAPTURE set before load runs
    // again.
    in_child([&] {
        setenv("PSX_XLATE_CAPTURE", "1", 1);
        load(dir);
        dispatch(0x80100000);
        const std::string record = capture_of(kAi);
        EXPECT_NE(record.find("\"hash\":\"492984b98ca2071f\""), std::string::npos) << record;
        EXPECT_NE(record.find("\"addr\":\"80100000\",\"pc\":\"80012340\""), std::string::npos) << record;
        EXPECT_NE(record.find("\"len\":4,\"count\":1,\"term\":\"nul\",\"xl\":true"), std::string::npos) << record;
    });
}

TEST_F(XlateDispatch, HookDoesNothingWhenNothingIsArmed) {
    GameDir dir;
    load(dir);
    const long long calls = stat("calls");
    put(0x80100000, with(kAi, {0x00}));
    dispatch(0x80100000);
    // With no table loaded, the hook counts no call and a0 still points at the source.
    EXPECT_EQ(stat("calls"), calls);
    EXPECT_EQ(cpu.gpr[4], 0x80100000u);
}

TEST_F(XlateDispatch, CopiesAndTheirTerminators) {
    GameDir dir;
    const Bytes ai_ffff = with(kAi, {0xFF, 0xFF});
    const Bytes ai_nul = with(kAi, {0x00});
    Bytes long_prefix(511, 'A');
    const Bytes long_run = with(Bytes(600, 'A'), {0x00});
    // Each case gives the bytes put at kSource, the table to load, and the expected copy. An empty
    // copy means no replacement, so a0 stays kSource and the hit count is unchanged.
    const struct {
        const char* what;
        Bytes in_ram;     // the source and its terminator
        std::string table;
        Bytes copy;       // empty: the register keeps its value
    } cases[] = {
        {"FF FF source, nul entry: the line feed becomes FE FF and the copy ends FF FF", ai_ffff,
         entry(kAi, "A\\nB"), {0x82, 0x60, 0xFE, 0xFF, 0x82, 0x61, 0xFF, 0xFF}},
        {"none entry: the line feed goes and the copy ends 00", ai_ffff, entry(kAi, "A\\nB", "none"),
         {0x82, 0x60, 0x82, 0x61, 0x00}},
        {"ffff entry over a 00 source", ai_nul, entry(kAi, "A\\nB", "FFFF"),
         {0x82, 0x60, 0xFE, 0xFF, 0x82, 0x61, 0xFF, 0xFF}},
        {"nul entry over a 00 source: no line feed", ai_nul, entry(kAi, "A\\nB"), {0x82, 0x60, 0x82, 0x61, 0x00}},
        {"carriage return and form feed", ai_nul, entry(kAi, "A\\rB\\f"),
         {0x82, 0x60, 0x10, 0xFC, 0x82, 0x61, 0x30, 0xFC, 0x00}},
        {"a tab makes a 00 source unclean", with(kAi, {0x09, 0x00}), entry(with(kAi, {0x09}), "Hi"), {}},
        {"an FF FF source needs no clean test", with(kAi, {0x09, 0xFF, 0xFF}), entry(with(kAi, {0x09}), "Hi"),
         {0x82, 0x67, 0x82, 0x89, 0xFF, 0xFF}},
        {"nothing left after the control pass", ai_nul, entry(kAi, "\\n\\n"), {}},
        {"ASCII text", {'A', 'B', 'C', 'D', 0x00}, entry({'A', 'B', 'C', 'D'}, "ok"), {0x82, 0x8F, 0x82, 0x8B, 0x00}},
        {"two ASCII characters are not text", {'A', 'B', 0x00}, entry({'A', 'B'}, "ok"), {}},
        {"511 bytes and a terminator", with(long_prefix, {0x00}), entry(long_prefix, "ok"),
         {0x82, 0x8F, 0x82, 0x8B, 0x00}},
        {"no terminator within 512 bytes", long_run, entry(long_prefix, "ok"), {}},
        {"a pair reaching offset 511", with(with(Bytes(510, 'A'), kAi), {0x00}),
         entry(with(Bytes(510, 'A'), kAi), "ok"), {}},
    };
    // Each case loads its own table, so an entry from an earlier case cannot match a later source.
    for (const auto& c : cases) {
        load_table(dir, c.table);
        put(kSource, c.in_ram);
        const long long hits = stat("hits");
        dispatch(kSource);
        if (c.copy.empty()) {
            EXPECT_EQ(cpu.gpr[4], kSource) << c.what;
            EXPECT_EQ(stat("hits"), hits) << c.what;
        } else {
            EXPECT_EQ(cpu.gpr[4], kScratch) << c.what;
            EXPECT_EQ(at(kScratch, c.copy.size()), c.copy) << c.what;
            EXPECT_EQ(stat("hits"), hits + 1) << c.what;
        }
        // The source bytes are checked in every case, whether or not a copy was made.
        EXPECT_EQ(at(kSource, c.in_ram.size()), c.in_ram) << c.what << ": the source stays";
    }
}

// A fresh copy must not be taken for a string again: pointers into the 516
// bytes from a recent copy's start are passed over.
TEST_F(XlateDispatch, RecentScratchCopiesAreIgnored) {
    GameDir dir;
    load_table(dir, entry(kAi, "Hi"));
    put(0x80100000, with(kAi, {0x00}));
    dispatch(0x80100000);
    // This first dispatch makes a fresh copy at kScratch, and the 516-byte window is measured from
    // that copy's start.
    ASSERT_EQ(cpu.gpr[4], kScratch);
    const uint32_t other_stack = 0x801F0000u, other_scratch = 0x801EF700u;
    put(kScratch + 515, with(kAi, {0x00}));
    // A second stack makes any new copy land at other_scratch, 0x900 below 0x801F0000, so a
    // replaced pointer can be told apart from kScratch.
    dispatch(kScratch + 515, 0xFFFFFFFFu, other_stack);
    // kScratch + 515 lies inside the window, so the matching string there is passed over.
    EXPECT_EQ(cpu.gpr[4], kScratch + 515) << "inside the window";
    put(kScratch + 516, with(kAi, {0x00}));
    dispatch(kScratch + 516, 0xFFFFFFFFu, other_stack);
    // kScratch + 516 is the first address past the window, so the string there is replaced.
    EXPECT_EQ(cpu.gpr[4], other_scratch) << "past the window";
}

TEST_F(XlateDispatch, StackOutsideKseg0RamReplacesNothing) {
    GameDir dir;
    load_table(dir, entry(kAi, "Hi"));
    put(kSource, with(kAi, {0x00}));
    const long long hits = stat("hits");
    // A stack at 0x00100000 lies outside KSEG0 RAM, so no copy is made and hits stay the same.
    dispatch(kSource, 0xFFFFFFFFu, 0x00100000u);
    EXPECT_EQ(cpu.gpr[4], kSource);
    EXPECT_EQ(stat("hits"), hits);
    // The lowest stack that is still replaced.
    dispatch(kSource, 0xFFFFFFFFu, 0x80001000u);
    // The copy lands 0x900 below the stack: 0x80001000 - 0x900 = 0x80000700.
    EXPECT_EQ(cpu.gpr[4], 0x80000700u);
    EXPECT_EQ(at(0x80000700u, 5), (Bytes{0x82, 0x67, 0x82, 0x89, 0x00}));
}

// Each translated argument of one call gets its own copy, 520 bytes below
// the one before.
TEST_F(XlateDispatch, TwoTranslatedArgumentsGetTwoIntactCopies) {
    GameDir dir;
    const Bytes abcd = {'A', 'B', 'C', 'D'};
    load_table(dir, entry(kAi, "Hi") + entry(abcd, "ok"));
    put(0x80100000, with(kAi, {0x00}));
    put(0x80100010, with(abcd, {0x00}));
    // a0 and a1 both point at translated sources. a1's copy sits 520 bytes below a0's, so the two
    // copies do not overlap.
    dispatch(0x80100000, 0x80100010);
    EXPECT_EQ(cpu.gpr[4], kScratch);
    EXPECT_EQ(cpu.gpr[5], kScratch - 520);
    EXPECT_EQ(at(kScratch, 5), (Bytes{0x82, 0x67, 0x82, 0x89, 0x00}));
    EXPECT_EQ(at(kScratch - 520, 5), (Bytes{0x82, 0x8F, 0x82, 0x8B, 0x00}));
    // The same string twice.
    dispatch(0x80100000, 0x80100000);
    EXPECT_EQ(cpu.gpr[4], kScratch);
    EXPECT_EQ(cpu.gpr[5], kScratch - 520);
    EXPECT_EQ(at(kScratch - 520, 5), (Bytes{0x82, 0x67, 0x82, 0x89, 0x00}));
}

TEST_F(XlateDispatch, WhatIsCaptured) {
    GameDir dir;
    in_child([&] {
        setenv("PSX_XLATE_CAPTURE", "1", 1);
        load_table(dir, entry({'A', 'B', 'C', 'D'}, "ok"));
        // `captured` means distinct_captured rises by one for that dispatch. The addresses step by
        // 0x40 so that each case's bytes stay clear of the next.
        const struct {
            const char* what;
            Bytes before;  // the bytes just before the string
            Bytes string;  // with its terminator
            bool captured;
        } cases[] = {
            {"hiragana after 00", {0x00}, {0x82, 0xA4, 0x82, 0xA6, 0x00}, true},
            {"katakana after FF FF", {0xFF, 0xFF}, {0x83, 0x41, 0x83, 0x43, 0x83, 0x45, 0xFF, 0xFF}, true},
            {"Japanese after another byte", {0x41}, {0x82, 0xA8, 0x82, 0xAA, 0x00}, false},
            {"Japanese after a single FF", {0x41, 0xFF}, {0x82, 0xAC, 0x82, 0xAE, 0x00}, false},
            {"ASCII", {0x00}, {'A', 'B', 'C', 'D', 0x00}, false},
            {"mostly ASCII", {0x00}, {0x82, 0xB0, 0x82, 0xB2, 'x', 'y', 'z', 'w', 'v', 0x00}, false},
            {"kanji without kana", {0x00}, {0x88, 0xA0, 0x88, 0xA1, 0x88, 0xA2, 0x00}, false},
        };
        uint32_t address = 0x80100100;
        for (const auto& c : cases) {
            put(address - uint32_t(c.before.size()), c.before);
            put(address, c.string);
            const long long distinct = stat("distinct_captured");
            dispatch(address);
            EXPECT_EQ(stat("distinct_captured"), distinct + (c.captured ? 1 : 0)) << c.what;
            address += 0x40;
        }
        // ABCD has a table entry but is ASCII, which is not captured.
        put(0x80100400, {0x00, 'A', 'B', 'C', 'D', 0x00});
        long long distinct = stat("distinct_captured");
        dispatch(0x80100401);
        EXPECT_EQ(cpu.gpr[4], kScratch) << "ASCII with an entry is replaced";
        EXPECT_EQ(stat("distinct_captured"), distinct) << "but not captured";
        // 600 bytes of kana with no terminator.
        Bytes run;
        // 300 two-byte pairs make 600 bytes with the terminator only at offset 600, so no
        // terminator falls within the 512 bytes searched.
        for (int i = 0; i < 300; i++)
            run.insert(run.end(), {0x82, 0xA0});
        put(0x80100800, run);
        put(0x80100800 + 600, {0x00});
        distinct = stat("distinct_captured");
        dispatch(0x80100800);
        EXPECT_EQ(stat("distinct_captured"), distinct);

        // A known string counts its sightings and remembers the last.
        put(0x80100F00, {0x00, 0x82, 0xA4, 0x82, 0xA6, 0x00});
        // ra is set before the second sighting. The first case already put these same bytes at
        // 0x80100100, so the record shows count 2 with this call's addr and ra.
        cpu.gpr[31] = 0x80011110;
        dispatch(0x80100F01);
        const std::string record = capture_of({0x82, 0xA4, 0x82, 0xA6});
        EXPECT_NE(record.find("\"addr\":\"80100f01\",\"pc\":\"80012340\",\"ra\":\"80011110\",\"len\":4,\"count\":2"),
                  std::string::npos)
            << record;
    });
}

TEST_F(XlateDispatch, CaptureMapHoldsSixtyThousandStrings) {
    GameDir dir;
    in_child([&] {
        setenv("PSX_XLATE_CAPTURE", "1", 1);
        load(dir);
        // The three varying bytes are i % 83, i / 83 % 83 and i / 6889 (83 * 83), so each i gets
        // different bytes; for example, i = 6890 gives 1, 0 and 1. The 00 on each side frames the
        // string, and dispatch is called one byte in.
        auto kana = [](uint32_t i) {
            return Bytes{0x00, 0x82, uint8_t(0x9F + i % 83), 0x82, uint8_t(0x9F + i / 83 % 83), 0x82,
                         uint8_t(0x9F + i / 6889), 0x82, 0xA0, 0x00};
        };
        // Counting starts from the current total, so strings captured earlier in this process fill
        // part of the 60000 slots.
        for (uint32_t i = uint32_t(stat("distinct_captured")); i < 60000; i++) {
            put(0x80100000, kana(i));
            dispatch(0x80100001);
        }
        ASSERT_EQ(stat("distinct_captured"), 60000);
        put(0x80100000, kana(60000));
        dispatch(0x80100001);
        // Once the map is full, a new string takes no slot.
        EXPECT_EQ(stat("distinct_captured"), 60000) << "a new string once the map is full";
        // kana(7) is already in the map, so this sighting raises its count to 2.
        put(0x80100000, kana(7));
        dispatch(0x80100001);
        const Bytes seven = kana(7);
        // The leading 00 and the trailing terminator are cut off to leave the string alone.
        EXPECT_NE(capture_of(Bytes(seven.begin() + 1, seven.end() - 1)).find("\"count\":2"), std::string::npos);
    });
}

// The fixed-address passes run on the first hook call and every 512th.
TEST_F(XlateDispatch, FixedAddressPassesRunEvery512thCall) {
    GameDir dir;
    load_table(dir, "[[glyph_label]]\naddr = 0x80100800\nsrc_hex = \"82A082A2\"\nen = \"OK\"\n");
    // After this, calls % 512 is 1. The passes run when the count is one more than a multiple of
    // 512, so the next 511 dispatches run none.
    run_fixed_passes();
    ASSERT_EQ(stat("calls") % 512, 1);
    // The label's bytes are written after the pass, so only a later pass can patch them.
    put(0x80100800, kAi);
    for (int i = 1; i < 512; i++) {
        dispatch(0xFFFFFFFFu);
        ASSERT_EQ(at(0x80100800, 4), kAi) << "call " << i << " after a pass";
    }
    // This is call 512 after the pass, which brings the count back to 1 modulo 512, so the passes
    // run and patch the label's four bytes.
    dispatch(0xFFFFFFFFu);
    EXPECT_EQ(at(0x80100800, 4), (Bytes{0x6E, 0x82, 0x6A, 0x82}));
    EXPECT_EQ(stat("glyph_patched"), 1);
    EXPECT_EQ(stat("glyph_pending"), 0);
}

} // namespace
