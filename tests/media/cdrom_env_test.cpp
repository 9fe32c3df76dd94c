// Switches read once per process: each ctest entry runs this binary with one
// setting, and the test checks the standard-error lines in a child.
#include "tests/core/support/child.h"
#include "tests/media/cdrom_fixture.h"

#include <stdlib.h>

using namespace cdrom_test;

namespace {

// A plain substring search, so a match may sit anywhere in the text, including inside a longer
// line; the callers put the trailing newline into `line` when the whole line has to match.
bool has_line(const std::string& text, const std::string& line) {
    return text.find(line) != std::string::npos;
}

TEST_F(Drive, PostLoadProbeLines) {
    const char* probe = getenv("PSX_POST_LOAD_PROBE");
    // The steps run in a child, and the result counts only when `r.exited` is true. The child
    // sends command 0x1E, steps a million cycles so its response is still pending, then calls
    // cdrom_accelerate_after_savestate, which is the call expected to print both lines below.
    const child::Result r = child::run([&] {
        exec(0x1E);
        machine.step(1000000);
        cdrom_accelerate_after_savestate();
    });
    ASSERT_TRUE(r.exited);
    const std::string clamp = "cdrom: savestate clamped pending cmd=0x1E delay 29000000 -> 4096\n";
    const std::string armed = "cdrom: savestate boost armed for 180 vblanks (delay cap 4096)\n";
    if (!probe) {
        EXPECT_EQ(r.stderr_text, "");
    } else {
        // The clamp line is expected only when the value starts with '1': "1" wants it, while "0"
        // or "2" want it absent. The armed line is wanted for any set value.
        EXPECT_EQ(has_line(r.stderr_text, clamp), probe[0] == '1') << r.stderr_text;
        EXPECT_TRUE(has_line(r.stderr_text, armed)) << r.stderr_text;
    }
}

TEST_F(Drive, ReadBisectLine) {
    const char* bisect = getenv("PSX_RB_CD_BISECT");
    const child::Result r = child::run([&] {
        setloc(16);
        exec(0x06);
    });
    ASSERT_TRUE(r.exited);
    const std::string prefix = "tarnis: rb cd-bisect ReadN-arm cyc=";
    size_t lines = 0;
    // Counts every occurrence of the prefix. The search resumes at at + 1, so each match is
    // counted once and none is skipped.
    for (size_t at = r.stderr_text.find(prefix); at != std::string::npos; at = r.stderr_text.find(prefix, at + 1))
        lines++;
    // Off when the variable is unset, empty or starts with '0'. Any other value, such as "1" or
    // "yes", turns it on.
    const bool on = bisect && bisect[0] && bisect[0] != '0';
    EXPECT_EQ(lines, on ? 1u : 0u) << r.stderr_text;
    if (on) {
        // rfind with start position 0 is a starts-with test, so nothing may be printed before the
        // bisect line.
        EXPECT_EQ(r.stderr_text.rfind(prefix, 0), 0u) << "the line begins with the prefix";
        // seek=00:02:16 is LBA 16 plus 150, that is 166 = 2 × 75 + 16. 903168 is twice 451584.
        EXPECT_TRUE(has_line(r.stderr_text, " rd0=903168 mode=00 div=1 cmd=06 lba=16 seek=00:02:16 ")) << r.stderr_text;
    }
}

} // namespace

namespace {

// Unlike the two tests above, this one runs in-process, so it sees the variable as set for this
// process.
TEST_F(Drive, DmaWordTrace) {
    const char* trace = getenv("PSX_CD_DMA_TRACE");
    setloc(16);
    exec(0x06);
    ASSERT_TRUE(wait_flag());
    select(0);
    cdrom_write(kPort3, 0x80);
    // The trace is cleared after the read and the request bit are set up, so only the four DMA
    // reads below can leave entries.
    cdrom_debug_clear_trace();
    for (int i = 0; i < 4; i++)
        cdrom_dma_read();
    CdromTraceEntry* ring = nullptr;
    const uint64_t total = cdrom_debug_get_trace(&ring);
    const bool on = trace && trace[0] && trace[0] != '0';
    ASSERT_EQ(total, on ? 4u : 0u);
    if (on) {
        EXPECT_EQ(ring[0].kind, 'D');
        // The word packs the slot's first four bytes with byte 0 lowest, which is the same
        // assembly DmaWordsAreTheSlotBytes checks with memcpy.
        EXPECT_EQ(ring[0].val, 0x30444301u) << "01 'C' 'D' '0'";
    }
}

} // namespace
