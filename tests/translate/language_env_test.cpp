// PSX_LANG overrides both the game's default language and the run's: this
// binary runs with PSX_LANG=fr.
#include "tests/support/scoped_env.h"
#include "tests/translate/xlate_fixture.h"

namespace {

using namespace xlate_test;

[[maybe_unused]] ::testing::Environment* const g_environment = test_support::binary_environment({{"PSX_LANG", "fr"}});

TEST(XlateLanguageOverride, EnvironmentLanguageWins) {
    GameDir dir;
    dir.write("table.toml", "[[entry]]\nsrc_hex = \"82A082A2\"\nen = \"Hi\"\nfr = \"Salut\"\n");
    EXPECT_EQ(load(dir, "en"), summary(1, 0, 0, 0, 1, dir.translations, "fr", true));
    // Neither a change nor a reload.
    EXPECT_EQ(stderr_of([] { text_xlate_set_language("de"); }), "");
    EXPECT_EQ(stderr_of([] { text_xlate_set_language(nullptr); }), "");
    EXPECT_NE(debug_json("stats").find("\"lang\":\"fr\""), std::string::npos) << debug_json("stats");
}

} // namespace
