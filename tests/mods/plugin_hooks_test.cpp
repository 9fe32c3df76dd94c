// Plugins at run time: the four built-in ones through a real commit and
// activation (what each passes to the host's setters), the plugin interface's
// option and resource reads, activation and vblank order, function-entry
// callbacks reached from the core's dirty-RAM dispatcher, and code words.
#include "core/dirty_dispatch.h"
#include "core/dirty_ram.h"
#include "gpu/gpu.h"
#include "gpu/gte/gte_precision.h"
#include "gpu/gte/pgxp.h"
#include "host/config_layers.h"
#include "host/host_state.h"
#include "mods/plugin_registry.h"
#include "mods/psx_mod.h"
#include "runtime_fixture.h"
#include "tests/core/machine_fixture.h"
#include "tests/core/support/interp_backend.h"
#include "tests/core/support/mips_code.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace mods_test;
using namespace TarnisV4;

// Static initialisers of this binary ran before main, so whatever the
// registry holds when the first test starts was registered there.
std::map<std::string, RegisteredPlugin> g_registered_at_start;
// Takes one snapshot of the plugin registry before any case runs. A global environment's SetUp
// comes after static initialisation and before the first test, so registrations or clears made
// later by cases cannot change what the snapshot holds.
class RegistryAtStart : public ::testing::Environment {
  public:
    void SetUp() override { g_registered_at_start = mod_registry::registered_plugins(); }
};
// AddGlobalTestEnvironment keeps the environment for the whole run. Binding its result to a
// namespace-scope constant makes the call happen during static initialisation; the pointer itself
// is never read.
[[maybe_unused]] ::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new RegistryAtStart);

TEST(BuiltinPlugins, AreRegisteredBeforeTheFirstTest) {
    // Each of the four built-in ids must be in the snapshot with an activation function and
    // without a vblank function. The streamed id names the one that fails.
    for (const char* id : {"psx.fast-loading", "psx.cd-speed", "psx.pgxp", "psx.bezel"}) {
        const auto found = g_registered_at_start.find(id);
        ASSERT_NE(found, g_registered_at_start.end()) << id;
        EXPECT_NE(found->second.activation, nullptr) << id;
        EXPECT_EQ(found->second.vblank, nullptr) << id << " has no vblank function";
    }
}

// A choice option whose only choice, and default, is `value`: admission
// takes any text as a choice value.
std::string choice_option(const std::string& feature, const std::string& id, const std::string& value) {
    // The option is emitted as manifest text: one [[option]] table followed by a single
    // [[option.choice]] whose value equals the default. A case therefore sets what a plugin reads
    // through the default alone, with no stored selection. For example, choice_option("pgxp",
    // "cpu_mode", "true") gives cpu_mode the value "true".
    return "[[option]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\nlabel = \"" + id +
           "\"\ntype = \"choice\"\ndefault = \"" + value + "\"\n\n  [[option.choice]]\n  value = \"" + value +
           "\"\n  label = \"" + id + "\"\n\n";
}

// The built-in plugin's own package: feature `feature`, on by default, with
// its plugin entry and `options`.
std::string builtin_package(const std::string& package, const std::string& feature, const std::string& plugin,
                            const std::string& options, const std::string& extra = "") {
    // The package targets every game ("*") and has one feature, on by default, with one [[plugin]]
    // entry bound to it. `options` and `extra` are appended verbatim, so `extra` can carry further
    // [[plugin]] or [[resource]] tables.
    return "format_version = 5\nid = \"" + package + "\"\nversion = \"1.0.0\"\nname = \"" + package +
           "\"\n\n[[target]]\ngame_id = \"*\"\n\n[[feature]]\nid = \"" + feature + "\"\nname = \"" + feature +
           "\"\ndefault_enabled = true\n\n[[plugin]]\nfeature = \"" + feature + "\"\nid = \"" + plugin + "\"\n\n" +
           options + extra;
}

void reset_host_values() {
    // The cases expect -1 for any setter that no plugin called. Every host value goes back to it,
    // and the PGXP switches go off, before each activation.
    g_mod_load_wall_multiplier = g_mod_load_release_frames = -1;
    g_mod_disc_speed_divisor = g_mod_disc_instant_rate = -1;
    g_bezel_path.clear();
    gte_geometry_correction_set(0);
    gpu_texture_correction_set(0);
    pgxp_set_cpu_mode(0);
}

TEST(BuiltinPlugins, PassWhatTheirOptionsSayToTheHostSetters) {
    test_support::TempDir art("tarnis-bezel");
    const std::string artwork = art.path + "/frame.png";
    put(artwork, "png");
    // A path of 1,024 bytes or more does not fit the plugin's buffer.
    std::string deep = art.path;
    // Components of 120 bytes are added until the directory reaches 900 bytes. The file name then
    // pads the whole path to exactly 1,030 bytes, since deep.size() + 1 + (1030 - deep.size() - 1)
    // = 1030.
    while (deep.size() < 900)
        deep += "/" + std::string(120, 'd');
    const std::string long_artwork = deep + "/" + std::string(1030 - deep.size() - 1, 'f');
    put(long_artwork, "png");
    ASSERT_GE(long_artwork.size(), 1024u);

    const std::string fast = "psx.enhancement.fast-loading", cd = "psx.enhancement.cd-speed";
    const std::string resource = "[[resource]]\nfeature = \"bezel\"\nid = \"artwork\"\nlabel = \"Artwork\"\n\n";
    // Every expected host value defaults to -1, so a case lists only the values its plugin should
    // set. pgxp_cpu_mode also says whether PGXP ran, and out/err are the exact captured stdout and
    // stderr.
    struct Case {
        const char* name;
        std::string package, manifest;
        std::string artwork;         // the resource path chosen for psx.bezel, if any
        int load = -1, release = -1; // the host values afterwards
        int divisor = -1, instant = -1;
        int pgxp_cpu_mode = -1; // -1: the PGXP plugin did not run
        std::string out, err;
    };
    auto fast_loading = [&](const std::string& options) {
        return builtin_package(fast, "fast-loading", "psx.fast-loading", options);
    };
    auto multiplier = [&](const std::string& value) { return choice_option("fast-loading", "multiplier", value); };
    auto cd_speed = [&](const std::string& options) {
        return builtin_package(cd, "cd-speed", "psx.cd-speed", options);
    };
    // For fast-loading, a multiplier of 8, " 8" or "+8" gives 8 with release 0, while 0, -3, "8x"
    // or no multiplier give 4; uncapped "true" gives 0 and beats the multiplier, but "True" does
    // not count. For cd-speed, instant alone gives divisor 0 and rate 32, a budget of 300 or a
    // multiplier of 1025 is refused on stderr with nothing set, and 6 gives divisor 6. Bezel
    // either prints the chosen path or reports no image.
    const std::vector<Case> cases = {
        {"uncapped", fast, fast_loading(choice_option("fast-loading", "uncapped", "true") + multiplier("8")), "", 0, 0},
        {"multiplier 8", fast, fast_loading(multiplier("8")), "", 8, 0},
        {"multiplier ' 8'", fast, fast_loading(multiplier(" 8")), "", 8, 0},
        {"multiplier '+8'", fast, fast_loading(multiplier("+8")), "", 8, 0},
        {"multiplier 0", fast, fast_loading(multiplier("0")), "", 4, 0},
        {"multiplier -3", fast, fast_loading(multiplier("-3")), "", 4, 0},
        {"multiplier 8x", fast, fast_loading(multiplier("8x")), "", 4, 0},
        {"no multiplier", fast, fast_loading(""), "", 4, 0},
        {"uncapped 'True'", fast, fast_loading(choice_option("fast-loading", "uncapped", "True")), "", 4, 0},
        {"instant without a budget", cd, cd_speed(choice_option("cd-speed", "instant", "true")), "", -1, -1, 0, 32},
        {"instant budget 300", cd,
         cd_speed(choice_option("cd-speed", "instant", "true") + choice_option("cd-speed", "instant_budget", "300")),
         "", -1, -1, -1, -1, -1, "", "tarnis: mod rejected disc speed (divisor 0, instant budget 300)\n"},
        {"cd multiplier", cd, cd_speed(choice_option("cd-speed", "multiplier", "6")), "", -1, -1, 6, -1},
        {"cd multiplier 1025", cd, cd_speed(choice_option("cd-speed", "multiplier", "1025")), "", -1, -1, -1, -1, -1,
         "", "tarnis: mod rejected disc speed (divisor 1025, instant budget 0)\n"},
        {"pgxp", "psx.enhancement.pgxp", builtin_package("psx.enhancement.pgxp", "pgxp", "psx.pgxp", ""), "", -1, -1,
         -1, -1, 0},
        {"pgxp cpu mode", "psx.enhancement.pgxp",
         builtin_package("psx.enhancement.pgxp", "pgxp", "psx.pgxp", choice_option("pgxp", "cpu_mode", "true")), "", -1,
         -1, -1, -1, 1},
        {"bezel", "my.bezel", builtin_package("my.bezel", "bezel", "psx.bezel", "", resource), artwork, -1, -1, -1, -1,
         -1, "tarnis: mod selected bezel artwork " + artwork + "\n"},
        {"bezel without a path", "my.bezel", builtin_package("my.bezel", "bezel", "psx.bezel", "", resource), "", -1,
         -1, -1, -1, -1, "tarnis: bezel artwork enabled with no image selected\n"},
        {"bezel path too long", "my.bezel", builtin_package("my.bezel", "bezel", "psx.bezel", "", resource),
         long_artwork, -1, -1, -1, -1, -1, "tarnis: bezel artwork enabled with no image selected\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own mods root and runtime, so only this case's package is installed
        // when the plan is committed.
        ModsRoot mods;
        mods.add(c.package, "1.0.0", c.manifest);
        initialize_runtime(mods.root);
        std::string error, printed;
        // The resource path is stored through the manager before the commit, so the committed plan
        // carries it to psx.bezel.
        if (!c.artwork.empty()) {
            ASSERT_TRUE(
                mod_runtime_state().manager.set_feature_resource_path(c.package, "bezel", "artwork", c.artwork, &error))
                << error;
        }
        ASSERT_TRUE(commit_capturing(mods.root / "none.cue", &error, printed)) << error;
        // Resetting between commit and activation means every host value checked below was written
        // during activation.
        reset_host_values();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        mod_runtime_activate_plugins();
        std::fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
        EXPECT_EQ(g_mod_load_wall_multiplier, c.load);
        EXPECT_EQ(g_mod_load_release_frames, c.release);
        EXPECT_EQ(g_mod_disc_speed_divisor, c.divisor);
        EXPECT_EQ(g_mod_disc_instant_rate, c.instant);
        // A PGXP run switches both geometry and texture correction on and sets the CPU mode from
        // its option. Without that run, all three stay at their reset values.
        const bool pgxp = c.pgxp_cpu_mode >= 0;
        EXPECT_EQ(gte_geometry_correction_enabled() != 0, pgxp);
        EXPECT_EQ(gpu_texture_correction_enabled() != 0, pgxp);
        EXPECT_EQ(pgxp_cpu_mode(), pgxp ? c.pgxp_cpu_mode : 0);
        // The bezel path is set only when the plugin announced a selection. A missing path, or one
        // too long for the buffer, leaves it empty.
        EXPECT_EQ(g_bezel_path, c.out.find("selected bezel") != std::string::npos ? artwork : "");
    }
    reset_host_values();
}

// ---- the plugin interface ---------------------------------------------------------------------

std::vector<std::string> g_calls;
std::string g_resource;
// Stays -1 until probe_activation runs, so a case can tell a refused read (0) from no activation
// at all.
int g_resource_result = -1;

void probe_activation() {
    // The buffer starts as "x", so the expected empty string shows that a refused read clears the
    // buffer rather than leaving it untouched.
    char path[16] = "x";
    g_resource_result = psx_mod_current_resource_path("art", path, sizeof path);
    g_resource = path;
    g_calls.push_back("probe activation");
}
void probe_vblank() {
    g_calls.push_back("probe vblank");
}
void quiet_activation() {
    g_calls.push_back("quiet activation");
}

// These registrations run during static initialisation through a chain of &&, so each one happens
// only if the earlier ones succeeded. test.probe gets both functions and test.quiet only an
// activation function; SetUp asserts the result.
const bool g_test_plugins_registered = psx_mod_register_activation_plugin("test.probe", probe_activation) &&
                                       psx_mod_register_vblank_plugin("test.probe", probe_vblank) &&
                                       psx_mod_register_activation_plugin("test.quiet", quiet_activation);

class PluginInterface : public ::testing::Test {
  protected:
    ModsRoot mods;

    void SetUp() override {
        ASSERT_TRUE(g_test_plugins_registered);
        g_calls.clear();
        g_resource_result = -1;
        // Package "t" binds both test plugins to its feature "main", probe first, and gives it the
        // choice option "level" with the value "seven".
        mods.add("t", "1.0.0",
                 builtin_package("t", "main", "test.probe", choice_option("main", "level", "seven"),
                                 "[[plugin]]\nfeature = \"main\"\nid = \"test.quiet\"\n\n"));
        initialize_runtime(mods.root);
    }
    void commit() {
        std::string error, printed;
        ASSERT_TRUE(commit_capturing(mods.root / "none.cue", &error, printed)) << error;
    }
    // The plan's resource "art" of the probe's feature, with `path`.
    void give_resource(const std::string& path) {
        // The resource is appended straight to the runtime plan, without resolution. A later
        // commit rebuilds the plan and drops it, so callers commit first.
        mod_runtime_state().plan.resources.push_back({"t", "main", "art", path});
    }
};

TEST_F(PluginInterface, OptionValuesNeedACommittedPlan) {
    char value[16] = "x";
    EXPECT_EQ(psx_mod_option_value("t", "main", "level", value, sizeof value), 0) << "before a commit";
    EXPECT_STREQ(value, "");
    commit();
    EXPECT_EQ(psx_mod_option_value("t", "main", "level", value, sizeof value), 1);
    EXPECT_STREQ(value, "seven");
    // "seven" needs six bytes with its terminator, so a five-byte buffer is refused and cleared
    // rather than truncated.
    EXPECT_EQ(psx_mod_option_value("t", "main", "level", value, 5), 0) << "five bytes hold four characters";
    EXPECT_STREQ(value, "");
    EXPECT_EQ(psx_mod_option_value("t", "main", "none", value, sizeof value), 0);
    EXPECT_EQ(psx_mod_option_value(nullptr, "main", "level", value, sizeof value), 0);

    testing::internal::CaptureStdout();
    // The netplay clear prints; its output is captured and dropped. It removes the plan, so option
    // reads fail and neither activation nor vblank reaches a plugin.
    mod_runtime_clear_for_netplay(nullptr);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(psx_mod_option_value("t", "main", "level", value, sizeof value), 0) << "after the netplay clear";
    mod_runtime_activate_plugins();
    mod_runtime_on_vblank();
    EXPECT_TRUE(g_calls.empty()) << "no plan, no plugins";
}

TEST_F(PluginInterface, ResourcePathsOnlyInsideAPluginAndOnlyWhenTheyFit) {
    commit();
    char path[16] = "x";
    give_resource("123456789012345");
    // The resource exists in the plan, yet a read made while no plugin function is running returns
    // 0.
    EXPECT_EQ(psx_mod_current_resource_path("art", path, sizeof path), 0) << "outside a plugin";
    EXPECT_STREQ(path, "");

    struct Case {
        std::string path;
        int result;
        std::string seen;
    } cases[] = {{"123456789012345", 1, "123456789012345"}, {"1234567890123456", 0, ""}, {"", 0, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Committing again each round resets the plan, so only this round's "art" resource is
        // present when activation runs.
        commit();
        give_resource(c.path);
        mod_runtime_activate_plugins();
        EXPECT_EQ(g_resource_result, c.result);
        EXPECT_EQ(g_resource, c.seen);
    }
}

TEST_F(PluginInterface, ActivationAndVblankRunInPlanOrder) {
    commit();
    ASSERT_EQ(mod_runtime_state().plan.plugins.size(), 2u);
    mod_runtime_activate_plugins();
    mod_runtime_on_vblank();
    // Activation follows the plan's plugin order, probe then quiet, and vblank reaches only
    // plugins registered with a vblank function.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"probe activation", "quiet activation", "probe vblank"}))
        << "the plugin without a vblank function runs at activation only";

    g_calls.clear();
    // A copy of the first plan entry is appended. Vblank walks the plan's list as it stands, with
    // no removal of repeats.
    mod_runtime_state().plan.plugins.push_back(mod_runtime_state().plan.plugins.front());
    mod_runtime_on_vblank();
    EXPECT_EQ(g_calls, (std::vector<std::string>{"probe vblank", "probe vblank"})) << "listed twice, runs twice";
}

// ---- function entries and code words ------------------------------------------------------------

std::vector<uint32_t> g_entries;
void entry_callback(CPUState*, uint32_t address) {
    g_entries.push_back(address);
}

class FunctionEntries : public machine_test::Machine {
  protected:
    void SetUp() override {
        Machine::SetUp();
        mips_code::reset_cpu(&cpu);
        // Sets the stack and return registers. 0x80030000 in gpr[31] matches the third argument
        // the cases pass to dirty_ram_dispatch.
        cpu.gpr[29] = 0x801FF000u;
        cpu.gpr[31] = 0x80030000u;
        interp_backend::activate();
        g_psx_call_bail = 0;
        g_psx_dispatch_depth = 0;
        g_entries.clear();
    }
};

TEST_F(FunctionEntries, CallbacksRunForTheirExactAddressFromDirtyDispatch) {
    // A callback slot is keyed by id and address. The same pair twice is refused and a new address
    // under the same id is accepted; an empty id, address 0 or a null callback are refused.
    EXPECT_EQ(psx_mod_register_function_entry_plugin("hook", 0x80010000u, entry_callback), 1);
    EXPECT_EQ(psx_mod_register_function_entry_plugin("hook", 0x80010000u, entry_callback), 0) << "twice";
    EXPECT_EQ(psx_mod_register_function_entry_plugin("hook", 0x80010100u, entry_callback), 1) << "another address";
    EXPECT_EQ(psx_mod_register_function_entry_plugin("", 0x80010200u, entry_callback), 0);
    EXPECT_EQ(psx_mod_register_function_entry_plugin("hook", 0, entry_callback), 0);
    EXPECT_EQ(psx_mod_register_function_entry_plugin("hook", 0x80010200u, nullptr), 0);

    using namespace mips_code;
    // ADDIU puts 7 in r2, JR_RA returns and NOP fills the delay slot. The words go at RAM offset
    // 0x10000, which 0x80010000 maps to, and are marked executable so dispatch can run them.
    const uint32_t function[] = {ADDIU(2, 0, 7), JR_RA, NOP};
    std::memcpy(memory_get_ram_ptr() + 0x10000, function, sizeof function);
    dirty_ram_mark_executable_range(0x10000, sizeof function);
    // Dispatch returns 1, r2 holding 7 shows the code ran, and the callback saw exactly the entry
    // address.
    EXPECT_EQ(dirty_ram_dispatch(&cpu, 0x80010000u, 0x80030000u), 1);
    EXPECT_EQ(cpu.gpr[2], 7u);
    EXPECT_EQ(g_entries, (std::vector<uint32_t>{0x80010000u}));
    g_entries.clear();
    // The KUSEG address runs the same RAM words but is not the registered address, so no callback
    // fires.
    EXPECT_EQ(dirty_ram_dispatch(&cpu, 0x00010000u, 0x80030000u), 1);
    EXPECT_TRUE(g_entries.empty()) << "the same code through its KUSEG address";
}

TEST_F(FunctionEntries, CodeWordsMarkTheirPage) {
    const auto page_dirty = [](uint32_t offset) {
        // One bitmap word covers 128 KiB (offset >> 17), with one bit per 4 KiB page ((offset >>
        // 12) & 31). Offset 0x10000 is word 0, bit 16, and its neighbours 0x0F000 and 0x11000 are
        // bits 15 and 17.
        return (dirty_ram_get_bitmap_word(offset >> 17) >> ((offset >> 12) & 31)) & 1;
    };
    // Starts from a clean bitmap, so a dirty bit can only come from the code write below.
    dirty_ram_reset_for_boot();
    ASSERT_FALSE(page_dirty(0x10000));
    // A write through the KSEG0 address is read back through KUSEG and marks only the page it
    // lands in.
    psx_mod_write_code_word(0x80010000u, 0x24020007u);
    EXPECT_EQ(psx_mod_read_word(0x00010000u), 0x24020007u);
    EXPECT_TRUE(page_dirty(0x10000));
    EXPECT_FALSE(page_dirty(0x11000));
    EXPECT_FALSE(page_dirty(0x0F000));
}

} // namespace
