// The committed plan's main_exe writes over the real bus and RAM: applied at
// the first dispatch of the entry (any mirror) through the core's dispatch
// hook, all or none, and again after a savestate restore, with the guards a
// restore before the entry needs.
#include "core/dirty_ram.h"
#include "core/fntrace.h"
#include "host/mod_setters.h"
#include "runtime_fixture.h"
#include "tests/core/machine_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using namespace mods_test;
using namespace TarnisV4;

constexpr uint32_t kEntry = 0x00010000u;

class ExeWrites : public machine_test::Machine {
  protected:
    ModsRoot mods;
    std::string out, err;

    void SetUp() override {
        Machine::SetUp();
        // Stock bytes 01..10 from the entry on, put straight into RAM so
        // that no page starts out dirty.
        for (uint32_t i = 0; i < 16; i++)
            memory_get_ram_ptr()[kEntry + i] = uint8_t(i + 1);
        dirty_ram_reset_for_boot();
    }

    // Commits one package with `body` and the runtime initialised for entry
    // 0x00010000.
    void commit(const std::string& body) {
        mods.add("p", "1.0.0", package_text("p", "", body));
        std::string error;
        ASSERT_TRUE(mod_runtime_initialize(mods.root, "SLUS-99901", kEntry, "", &error)) << error;
        recommit();
    }
    void recommit() {
        std::string error, printed;
        ASSERT_TRUE(commit_capturing(mods.root / "none.cue", &error, printed)) << error;
    }

    template <typename Step> void capture(Step step) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        step();
        std::fflush(stdout);
        out = testing::internal::GetCapturedStdout();
        err = testing::internal::GetCapturedStderr();
    }
    void dispatch(uint32_t pc) {
        capture([&] { fntrace_record(&cpu, pc); });
    }
    void restore() {
        capture([] { psx_frontend_on_savestate_loaded(); });
    }

    std::string ram(uint32_t offset, size_t length) const {
        std::string hex;
        char byte[4];
        for (size_t i = 0; i < length; i++) {
            std::snprintf(byte, sizeof byte, "%s%02X", i ? " " : "", memory_get_ram_ptr()[offset + i]);
            hex += byte;
        }
        return hex;
    }
    static bool page_dirty(uint32_t offset) {
        return (dirty_ram_get_bitmap_word(offset >> 17) >> ((offset >> 12) & 31)) & 1;
    }
    static std::string fp() { return mod_runtime_fingerprint(); }
};

const std::string kTwoWrites = write_patch("main_exe", "address = 0x80010000", "01 02", "A1 A2") +
                               write_patch("main_exe", "address = 0x80010004", "05 06", "B5 B6");

TEST_F(ExeWrites, EntryDispatchAppliesThePlanThroughAnyMirror) {
    commit(kTwoWrites);
    ASSERT_FALSE(page_dirty(kEntry));
    dispatch(0x80020000u);
    EXPECT_EQ(out + err, "") << "another function";
    EXPECT_EQ(ram(kEntry, 8), "01 02 03 04 05 06 07 08");

    dispatch(0x80010000u);
    EXPECT_EQ(out, "tarnis: applied mod plan " + fp() + "\n");
    EXPECT_EQ(err, "");
    EXPECT_EQ(ram(kEntry, 8), "A1 A2 03 04 B5 B6 07 08");
    EXPECT_TRUE(page_dirty(kEntry)) << "patched code is no longer the translated image";

    dispatch(0x80010000u);
    EXPECT_EQ(out, "") << "handled once per plan";

    // A new commit arms the entry again; the KSEG1 mirror matches too.
    std::memcpy(memory_get_ram_ptr() + kEntry, "\x01\x02\x03\x04\x05\x06", 6);
    recommit();
    dispatch(0xA0010000u);
    EXPECT_EQ(out, "tarnis: applied mod plan " + fp() + "\n");
    EXPECT_EQ(ram(kEntry, 8), "A1 A2 03 04 B5 B6 07 08");
}

TEST_F(ExeWrites, OneDifferingGuardByteAppliesNothing) {
    memory_get_ram_ptr()[kEntry + 5] = 0xEE;
    commit(kTwoWrites);
    dispatch(0x80010000u);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "tarnis: mod plan " + fp() +
                       " rejected at 0x80010005 (expected-byte guard failed; booting unmodified)\n");
    EXPECT_EQ(ram(kEntry, 8), "01 02 03 04 05 EE 07 08") << "the first write, which matched, is not applied either";
    EXPECT_FALSE(page_dirty(kEntry));

    // A restore after that rejection stores nothing without its guards,
    // until the next commit.
    restore();
    EXPECT_EQ(out + err, "");
    EXPECT_EQ(ram(kEntry, 8), "01 02 03 04 05 EE 07 08");
}

TEST_F(ExeWrites, WhatThePlanHoldsDecidesWhatIsPrinted) {
    struct Case {
        const char* name;
        std::string body;
        std::string at_entry;   // stdout of the entry dispatch
        std::string at_restore; // stdout of a restore after it
        std::string ram_after;  // the first 10 bytes
    };
    const std::string sparse = "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0x80010000\n"
                               "expected = \"01 02 03 04 05 06 07 08 09 0A\"\n"
                               "fields = [{offset = 0, replace = \"C1\"}, {offset = 8, replace = \"C9 CA\"}]\n\n";
    const Case cases[] = {
        {"no writes", "", "", "", "01 02 03 04 05 06 07 08 09 0A"},
        {"only a disc write", write_patch("disc_user", "offset = 10240", "01", "02"), "applied", "",
         "01 02 03 04 05 06 07 08 09 0A"},
        {"sparse fields at 0 and 8", sparse, "applied", "reapplied", "C1 02 03 04 05 06 07 08 C9 CA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp(); // stock RAM again; the package is rewritten in place
        commit(c.body);
        dispatch(0x80010000u);
        EXPECT_EQ(out, c.at_entry.empty() ? "" : "tarnis: applied mod plan " + fp() + "\n");
        EXPECT_EQ(err, "");
        restore();
        EXPECT_EQ(out, c.at_restore.empty() ? "" : "tarnis: reapplied mod plan " + fp() + " after savestate restore\n");
        EXPECT_EQ(ram(kEntry, 10), c.ram_after);
    }
}

TEST_F(ExeWrites, RestoreBeforeTheEntryAcceptsBytesThePlanAlreadyStored) {
    commit(kTwoWrites);
    dispatch(0x80010000u);
    ASSERT_EQ(ram(kEntry, 8), "A1 A2 03 04 B5 B6 07 08");

    // A fresh commit of the same plan: the state saved after the apply
    // comes back before the entry has been dispatched.
    recommit();
    restore();
    EXPECT_EQ(out, "tarnis: reapplied mod plan " + fp() + " after savestate restore\n");
    EXPECT_EQ(err, "");
    dispatch(0x80010000u);
    EXPECT_EQ(out, "") << "the restore handled the entry";

    // A byte that is neither stock nor patched rejects the restore, and the
    // next entry dispatch checks the guards again.
    recommit();
    memory_get_ram_ptr()[kEntry + 4] = 0x77;
    restore();
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "tarnis: mod plan " + fp() +
                       " rejected after savestate restore at 0x80010004 (expected-byte guard failed)\n");
    EXPECT_EQ(ram(kEntry, 8), "A1 A2 03 04 77 B6 07 08");
    dispatch(0x80010000u);
    EXPECT_EQ(err, "tarnis: mod plan " + fp() +
                       " rejected at 0x80010000 (expected-byte guard failed; booting unmodified)\n");
}

TEST_F(ExeWrites, OfTwoWritesToOneByteTheRestoreAcceptsTheLater) {
    // The resolver refuses two packages writing one byte, so the plan gets
    // its second write here: both guard 0x01 at the entry, and 0xD2, the
    // later one's byte, is what a state saved after the apply holds there.
    commit(write_patch("main_exe", "address = 0x80010000", "01", "D1"));
    ModResolution::Write later = mod_runtime_state().plan.writes.front();
    later.replace = {0xD2};
    mod_runtime_state().plan.writes.push_back(later);

    memory_get_ram_ptr()[kEntry] = 0xD1;
    restore();
    EXPECT_EQ(err, "tarnis: mod plan " + fp() +
                       " rejected after savestate restore at 0x80010000 (expected-byte guard failed)\n");
    memory_get_ram_ptr()[kEntry] = 0xD2;
    restore();
    EXPECT_EQ(err, "");
    EXPECT_EQ(out, "tarnis: reapplied mod plan " + fp() + " after savestate restore\n");
    EXPECT_EQ(ram(kEntry, 1), "D2");
}

} // namespace
