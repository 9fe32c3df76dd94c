// The plugin and built-in resolver registries: the name rule, slots that are
// never overwritten, and invoking what is not there. Each case starts and
// ends with both registries empty.
#include "mods/plugin_registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace TarnisV4;

// Each registered function appends its name, so the list shows which registration was invoked and
// in what order.
std::vector<std::string> g_calls;
void first_activation() {
    g_calls.push_back("first activation");
}
void second_activation() {
    g_calls.push_back("second activation");
}
void vblank() {
    g_calls.push_back("vblank");
}

// The two resolvers differ only in what they return; Resolvers tells from the stored target which
// one was kept.
bool resolver_a(const ModPackage&, const ModSelection&, const ModBuiltinResolverContext&,
                std::vector<ModResolution::Write>&, std::vector<std::string>&) {
    return true;
}
bool resolver_b(const ModPackage&, const ModSelection&, const ModBuiltinResolverContext&,
                std::vector<ModResolution::Write>&, std::vector<std::string>&) {
    return false;
}

class Registries : public ::testing::Test {
  protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    // Also runs in TearDown, so the entries a case registers do not outlast it.
    static void clear() {
        mod_clear_plugins_for_tests();
        mod_clear_builtin_resolvers_for_tests();
        g_calls.clear();
    }
};

TEST_F(Registries, NameRule) {
    // From the rows, an id of 1 to 96 characters is accepted. Upper case, a space, a slash, or a
    // dot at either end is refused, while a leading '-' or '_' is allowed.
    const struct {
        std::string id;
        bool accepted;
    } rows[] = {
        {std::string(97, 'a'), false}, {"", false},  {"Ab", false},  {"a b", false},
        {"a/b", false},                {".a", false}, {"a.", false}, {std::string(96, 'a'), true},
        {"-a", true},                  {"_a", true},  {"psx.bezel", true},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(mod_register_activation_plugin(row.id, first_activation), row.accepted) << '"' << row.id << '"';
        EXPECT_EQ(mod_plugin_registered(row.id), row.accepted) << '"' << row.id << '"';
        EXPECT_EQ(mod_register_builtin_resolver(row.id, resolver_a), row.accepted) << '"' << row.id << '"';
    }
    // Four rows are accepted, each with a different id, so each registry ends with exactly four
    // entries.
    EXPECT_EQ(mod_registry::registered_plugins().size(), 4u);
    EXPECT_EQ(mod_registry::builtin_resolvers().size(), 4u);
}

TEST_F(Registries, SlotsAreNeverOverwritten) {
    EXPECT_FALSE(mod_plugin_registered("psx.bezel"));
    EXPECT_FALSE(mod_register_activation_plugin("psx.bezel", nullptr));
    EXPECT_FALSE(mod_plugin_registered("psx.bezel")) << "a refusal makes no entry";
    // The first registration keeps the slot: a second activation function is refused. A vblank
    // invoke before any vblank registration calls nothing.
    EXPECT_TRUE(mod_register_activation_plugin("psx.bezel", first_activation));
    EXPECT_FALSE(mod_register_activation_plugin("psx.bezel", second_activation));
    mod_invoke_activation_plugin("psx.bezel");
    mod_invoke_vblank_plugin("psx.bezel"); // no vblank function yet
    EXPECT_EQ(g_calls, (std::vector<std::string>{"first activation"}));

    // Vblank has its own slot under the same id, filled once like the activation slot.
    EXPECT_TRUE(mod_register_vblank_plugin("psx.bezel", vblank));
    EXPECT_FALSE(mod_register_vblank_plugin("psx.bezel", vblank));
    EXPECT_TRUE(mod_plugin_registered("psx.bezel"));
    mod_invoke_vblank_plugin("psx.bezel");
    EXPECT_EQ(g_calls, (std::vector<std::string>{"first activation", "vblank"}));

    // Nothing happens for what is not registered.
    mod_invoke_activation_plugin("psx.unknown");
    mod_invoke_vblank_plugin("psx.unknown");
    EXPECT_EQ(g_calls.size(), 2u);
    EXPECT_FALSE(mod_plugin_registered("psx.unknown"));
}

TEST_F(Registries, CEntryPoints) {
    // The C entry points return 1 or 0. They refuse a null id or one that breaks the name rule,
    // and keep the same first-wins slots.
    EXPECT_EQ(psx_mod_register_activation_plugin(nullptr, first_activation), 0);
    EXPECT_EQ(psx_mod_register_vblank_plugin(nullptr, vblank), 0);
    EXPECT_EQ(psx_mod_register_activation_plugin("Bad", first_activation), 0);
    EXPECT_EQ(psx_mod_register_activation_plugin("psx.pgxp", first_activation), 1);
    EXPECT_EQ(psx_mod_register_activation_plugin("psx.pgxp", second_activation), 0);
    EXPECT_EQ(psx_mod_register_vblank_plugin("psx.pgxp", vblank), 1);
    EXPECT_TRUE(mod_plugin_registered("psx.pgxp"));
}

TEST_F(Registries, Resolvers) {
    // A default-constructed, empty function is refused and leaves no entry.
    EXPECT_FALSE(mod_register_builtin_resolver("demo", ModBuiltinResolver()));
    EXPECT_TRUE(mod_registry::builtin_resolvers().empty());
    EXPECT_TRUE(mod_register_builtin_resolver("demo", resolver_a));
    EXPECT_FALSE(mod_register_builtin_resolver("demo", resolver_b));
    using Function = decltype(&resolver_a);
    // target<Function>() gives the stored pointer only when the held callable has exactly that
    // type; otherwise it gives null.
    const Function* kept = mod_registry::builtin_resolvers().at("demo").target<Function>();
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(*kept, &resolver_a) << "the first registration stays";

    mod_clear_builtin_resolvers_for_tests();
    EXPECT_TRUE(mod_registry::builtin_resolvers().empty());
}

} // namespace
