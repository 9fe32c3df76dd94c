// The instruction-log freeze as the dirty-RAM dispatch counts it: with the
// native-call log on (PSX_OVERLAY_FP_LOG=1, read once), each dispatch of a
// generated library's function at the freeze address counts, and exactly
// the nth one freezes the log. The commands arm and read it.
#include "debug/debug_hooks.h"
#include "tests/debug/dispatch_support.h"
#include "tests/loader/kit_fixture.h"
#include "tests/support/scoped_env.h"

using debug_dispatch::query;
using debug_dispatch::run;
using namespace loader_test;

namespace {

[[maybe_unused]] ::testing::Environment* const g_environment =
    test_support::binary_environment({{"PSX_OVERLAY_FP_LOG", "1"}});

const Program kPatch{"overlay_patch", {{"f", 5, 0}}};

class InsnFreeze : public KitFixture {
  protected:
    void SetUp() override {
        ASSERT_TRUE(overlay_fp_enabled()) << "runs with PSX_OVERLAY_FP_LOG=1";
        g_insn_log_frozen = 0;
    }
    void TearDown() override {
        run(R"({"cmd":"insn_freeze","addr":"0"})");
        g_insn_log_frozen = 0;
    }
    // [count, frozen] after one call of f through the dirty-RAM dispatch.
    std::string call_f(uint32_t entry) {
        prepare({"f", 5, 0});
        EXPECT_EQ(dirty_ram_dispatch(&cpu, entry, kReturn), 1);
        EXPECT_EQ(cpu.gpr[2], 6u);
        return query(run(R"({"cmd":"insn_freeze_status"})"), "[doc['count'], doc['frozen']]");
    }
};

TEST_F(InsnFreeze, ExactlyTheNthDispatchFreezes) {
    load_program(kPatch);
    const uint32_t entry = entry_of("f");
    char request[96];
    snprintf(request, sizeof request, "{\"cmd\":\"insn_freeze\",\"addr\":\"%08X\",\"nth\":0}", entry);
    run(request);
    for (const char* expected : {"[1, 0]", "[2, 0]", "[3, 0]"})
        EXPECT_EQ(call_f(entry), expected) << "nth 0 never freezes";

    // The address is kept; the count starts again.
    run(R"({"cmd":"insn_freeze","nth":2})");
    EXPECT_EQ(call_f(entry), "[1, 0]");
    EXPECT_EQ(call_f(entry), "[2, 1]");
    EXPECT_EQ(call_f(entry), "[3, 1]");
    // Cleared after the nth dispatch, later dispatches do not freeze again.
    run(R"({"cmd":"insn_freeze_target"})");
    EXPECT_EQ(call_f(entry), "[4, 0]");

    // Another function's address is not counted.
    run(R"({"cmd":"insn_freeze","addr":"1234","nth":1})");
    EXPECT_EQ(call_f(entry), "[0, 0]");
}

} // namespace
