// The runtime block of game.toml: every refusal message, the accepted edge
// values, and the aspect-ratio and filter-name helpers.
#include "config/runtime_block.h"

#include "config/toml_text.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace fs = std::filesystem;
using namespace TarnisV4;

namespace {

// Parses the text as if it were game.toml and reads the runtime block with "/p" as the project
// root, so a relative directory such as memcard_dir "cards" comes back as "/p/cards".
RuntimeConfig read(const std::string& text) {
    return parse_runtime_block(toml_text_parse(text, "game.toml"), "/p");
}

// Returns the message of the std::runtime_error the read throws; any other exception type
// propagates and fails the calling test instead.
std::string message_of(const std::string& text) {
    try {
        read(text);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    // This marker stands in for a successful read, so a case that was expected to be refused shows
    // up as a mismatch and does not pass silently.
    return "(no exception)";
}

// Builds `count` array-of-tables entries with arms 0, 1, 2 and so on, each holding lbas = [1]; the
// distinct arms keep the duplicate check quiet, so only the route count decides. For example, 17
// entries are refused and 16 are read.
std::string routes(int count) {
    std::string text = "[runtime]\n";
    for (int i = 0; i < count; i++)
        text += "[[runtime.warm_cd_routes]]\narm_lba = " + std::to_string(i) + "\nlbas = [1]\n";
    return text;
}

// For example, lba_list(3) gives "[0, 1, 2]"; counts of 64 and 65 probe both sides of the
// per-route limit.
std::string lba_list(int count) {
    std::string text = "[";
    for (int i = 0; i < count; i++)
        text += (i ? ", " : "") + std::to_string(i);
    return text + "]";
}

// Shared prefix of every floor refusal; the value after it is written as eight zero-padded hex
// digits when it fits in 32 bits (0xFFFF becomes "0x0000FFFF"), and in decimal when it is negative
// or too large ("-1", "4294967296").
const char* const kFloorRange =
    "[runtime] overlay_region_floor out of range (0x10000..0x1FFFFF physical, KSEG0/KSEG1 prefix allowed): ";

} // namespace

TEST(RuntimeBlock, EveryRefusalMessage) {
    // Prefix that names the first [[runtime.warm_cd_routes]] entry; a route's errors carry its
    // index.
    const std::string entry0 = "[[runtime.warm_cd_routes]] entry 0";
    // Each case pairs an input text with the exact message its refusal must carry, word for word.
    struct Case {
        std::string text;
        std::string message;
    } cases[] = {
        // [runtime]
        {"[runtime]\ndebug_port = 65536", "[runtime] debug_port out of range (0..65535): 65536"},
        {"[runtime]\ndebug_port = -1", "[runtime] debug_port out of range (0..65535): -1"},
        {"[runtime]\ncontroller = \"Analog\"", "[runtime] controller must be 'digital' or 'dualshock', got 'analog'"},
        {"[runtime]\ninstant_max_per_frame = 0", "[runtime] instant_max_per_frame out of range (1..4096): 0"},
        {"[runtime]\ninstant_max_per_frame = 4294967297",
         "[runtime] instant_max_per_frame out of range (1..4096): 4294967297"},
        // warm CD routes
        {"[runtime]\nwarm_cd_routes = []", "[[runtime.warm_cd_routes]] must contain 1..16 routes"},
        {"[runtime]\nwarm_cd_routes = 5", "[[runtime.warm_cd_routes]] must contain 1..16 routes"},
        {routes(17), "[[runtime.warm_cd_routes]] must contain 1..16 routes"},
        {"[runtime]\nwarm_cd_routes = [1]", "[[runtime.warm_cd_routes]] entries must be tables"},
        {"[runtime.warm_cd_route]\nlbas = [1]", "[runtime.warm_cd_route] arm_lba and lbas are required"},
        {"[[runtime.warm_cd_routes]]\narm_lba = 1", entry0 + " arm_lba and lbas are required"},
        {"[[runtime.warm_cd_routes]]\narm_lba = -1\nlbas = [1]", entry0 + " arm_lba out of range: -1"},
        {"[[runtime.warm_cd_routes]]\narm_lba = 2147483648\nlbas = [1]", entry0 + " arm_lba out of range: 2147483648"},
        {"[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = []", entry0 + " lbas must contain 1..64 entries"},
        {"[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = " + lba_list(65),
         entry0 + " lbas must contain 1..64 entries"},
        {"[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = [1, -5, -6]", entry0 + " LBA out of range: -5"},
        {"[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = [1]\n[[runtime.warm_cd_routes]]\narm_lba = 2\nlbas = "
         "[1]\ninstant_max_per_frame = 4097",
         "[[runtime.warm_cd_routes]] entry 1 instant_max_per_frame out of range (1..4096): 4097"},
        {"[runtime.warm_cd_route]\narm_lba = 1\nlbas = [1]\ninstant_max_per_frame = 0",
         "[runtime.warm_cd_route] instant_max_per_frame out of range (1..4096): 0"},
        {"[[runtime.warm_cd_routes]]\narm_lba = 7\nlbas = [9]\n[[runtime.warm_cd_routes]]\narm_lba = 7\nlbas = [9, 10]",
         "[[runtime.warm_cd_routes]] entry 1 duplicates route arm 7 / first LBA 9"},
        // capture directory
        {"[runtime]\noverlay_capture_persist_dir = \"a\\u0000b\"",
         "runtime.overlay_capture_persist_dir must not contain a NUL byte"},
        {"[runtime]\noverlay_capture_persist_dir = \"C:x\"",
         "runtime.overlay_capture_persist_dir must be project-relative"},
        {"[runtime]\noverlay_capture_persist_dir = \"/x\"",
         "runtime.overlay_capture_persist_dir must be project-relative"},
        {"[runtime]\noverlay_capture_persist_dir = '\\x'",
         "runtime.overlay_capture_persist_dir must be project-relative"},
        {"[runtime]\noverlay_capture_persist_dir = \"a/../b\"",
         "runtime.overlay_capture_persist_dir must stay inside the project"},
        {"[runtime]\noverlay_capture_persist_dir = \"..\"",
         "runtime.overlay_capture_persist_dir must stay inside the project"},
        {"[runtime]\noverlay_capture_persist_dir = 'a\\..\\b'",
         "runtime.overlay_capture_persist_dir must stay inside the project"},
        // region floor and hex lists
        {"[runtime]\noverlay_region_floor = 0xFFFF", std::string(kFloorRange) + "0x0000FFFF"},
        {"[runtime]\noverlay_region_floor = 0x200000", std::string(kFloorRange) + "0x00200000"},
        {"[runtime]\noverlay_region_floor = 0x80200000", std::string(kFloorRange) + "0x80200000"},
        {"[runtime]\noverlay_region_floor = \"0x1000\"", std::string(kFloorRange) + "0x00001000"},
        {"[runtime]\noverlay_region_floor = -1", std::string(kFloorRange) + "-1"},
        {"[runtime]\noverlay_region_floor = 4294967296", std::string(kFloorRange) + "4294967296"},
        {"[runtime]\noverlay_region_floor = \"zz\"",
         "config field 'runtime.overlay_region_floor': expected hex string, got 'zz' (no conversion)"},
        {"[runtime]\noverlay_native_block = [\"80010000\", \"q\"]",
         "config field 'runtime.overlay_native_block': expected hex string, got 'q' (no conversion)"},
        // [lurano_timing]
        {"[lurano_timing]\nextra_late = 61", "[lurano_timing] extra_late out of range (0..60): 61"},
        {"[lurano_timing]\nextra_early = -1", "[lurano_timing] extra_early out of range (0..60): -1"},
        // [video]
        {"[video]\nsupersampling = 5", "[video] supersampling out of range (1..4): 5"},
        {"[video]\nsupersampling = 4294967297", "[video] supersampling out of range (1..4): 4294967297"},
        {"[video]\nwindow_width = 639", "[video] window_width out of range (640..7680): 639"},
        {"[video]\ntexture_filtering = \"linear\"",
         "[video] texture_filtering must be \"nearest\" or \"bilinear\": linear"},
        {"[video]\nfmv_filter = \"Sharp\"",
         "[video] fmv_filter must be \"nearest\", \"bilinear\", \"sharp\" or \"bicubic\": Sharp"},
        {"[video]\nrenderer = \"OpenGL\"", "[video] renderer must be \"software\", \"opengl\" or \"vulkan\": OpenGL"},
        {"[video]\ncrt_filter = \"tv\"", "[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\": tv"},
        {"[video]\nfmv_skip_no_xa_hold = 3", "[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks"},
        {"[video]\nfmv_skip_no_xa_hold = 3601", "[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks"},
        {"[video]\nvsync = \"Off\"", "[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\": Off"},
        {"[video]\nframe_interpolation_fps = 89", "[video] frame_interpolation_fps must be 0 (display) or >= 90"},
        {"[video]\nframe_interpolation_fps = -1", "[video] frame_interpolation_fps must be 0 (display) or >= 90"},
        {"[video]\naspect_ratio = \"3:4\"", "[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no "
                                            "wider than 32:9 (e.g. \"4:3\", \"16:9\"): 3:4"},
        // [audio], [controller]
        {"[audio]\nbuffer_ms = 29", "[audio] buffer_ms out of range (30..500): 29"},
        {"[audio]\nbuffer_ms = 501", "[audio] buffer_ms out of range (30..500): 501"},
        {"[controller]\ndeadzone = 32768", "[controller] deadzone out of range (0..32767): 32768"},
        {"[controller]\nmultitap_port = 3", "[controller] multitap_port must be 1 or 2, got 3"},
        {"[controller]\nanti_deadzone = -1", "[controller] anti_deadzone out of range (0..32767): -1"},
        {"[controller]\np1_mode = \"HYBRID\"",
         "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, not a game.toml "
         "value. Use \"analog\" or \"digital\" here."},
        {"[controller]\ndefault_mode = \"hybrid\"",
         "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, not a game.toml "
         "value. Use \"analog\" or \"digital\" here."},
    };
    // Streaming c.text names the input that failed, because all cases share one expectation.
    for (const Case& c : cases)
        EXPECT_EQ(message_of(c.text), c.message) << c.text;
}

// The deprecated single route is placed ahead of the array's entries, so an array entry that
// repeats its arm and first LBA is reported as the duplicate, at array index 0.
TEST(RuntimeBlock, DeprecatedRouteComesFirstAndWarns) {
    // Capture has to start before the read so that the deprecation warning is collected, not
    // printed.
    testing::internal::CaptureStderr();
    const std::string message = message_of("[runtime.warm_cd_route]\narm_lba = 100\nlbas = [200]\n"
                                           "[[runtime.warm_cd_routes]]\narm_lba = 100\nlbas = [200, 300]\n");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(message, "[[runtime.warm_cd_routes]] entry 0 duplicates route arm 100 / first LBA 200");
    EXPECT_EQ(err, "tarnis: warning: [runtime.warm_cd_route] is deprecated; use [[runtime.warm_cd_routes]]\n");

    // Captured again only to keep the second warning off the output; the text is thrown away.
    testing::internal::CaptureStderr();
    const RuntimeConfig cfg = read("[runtime.warm_cd_route]\narm_lba = 100\nlbas = [200]\n"
                                   "[[runtime.warm_cd_routes]]\narm_lba = 100\nlbas = [201, 201]\n"
                                   "instant_max_per_frame = 4096\n");
    testing::internal::GetCapturedStderr();
    // Arm 100 with first LBA 201 differs from arm 100 with first LBA 200, so both routes are kept.
    // Duplicates are keyed on the pair, not on the arm alone.
    ASSERT_EQ(cfg.warm_cd_routes.size(), 2u);
    EXPECT_EQ(cfg.warm_cd_routes[0].lbas, std::vector<int32_t>{200});
    // A route that gives no instant_max_per_frame receives 32.
    EXPECT_EQ(cfg.warm_cd_routes[0].instant_max_per_frame, 32);
    EXPECT_EQ(cfg.warm_cd_routes[1].lbas, (std::vector<int32_t>{201, 201})) << "repeated LBAs are fine";
    EXPECT_EQ(cfg.warm_cd_routes[1].instant_max_per_frame, 4096);

    // Sixteen routes is the inclusive upper bound.
    EXPECT_EQ(read(routes(16)).warm_cd_routes.size(), 16u);
    // An arm of 2147483647, the largest int32, is still in range, and 64 LBAs is the inclusive
    // upper bound; a value of 2147483648 was refused above.
    EXPECT_EQ(
        read("[[runtime.warm_cd_routes]]\narm_lba = 2147483647\nlbas = " + lba_list(64)).warm_cd_routes[0].lbas.size(),
        64u);
}

// The language comes, in rising precedence, from the default "en", then [localization] language,
// then [localization] default, then [runtime] language.
TEST(RuntimeBlock, LanguagePrecedenceAndList) {
    EXPECT_EQ(read("").language, "en");
    EXPECT_EQ(read("[localization]\nlanguage = \"fr\"").language, "fr");
    EXPECT_EQ(read("[localization]\nlanguage = \"fr\"\ndefault = \"de\"").language, "de");
    EXPECT_EQ(read("[localization]\nlanguage = \"fr\"\ndefault = \"de\"\n[runtime]\nlanguage = \"ja\"").language, "ja");

    // Of these four entries, one has no code and one has an empty code, so only two are kept; an
    // entry without a label takes its code as the label, as "fr" shows.
    const RuntimeConfig cfg = read("[localization]\nlanguages = [ { code = \"fr\" }, { label = \"Deutsch\" },"
                                   " { code = \"\", label = \"Empty\" }, { code = \"ja\", label = \"日本語\" } ]");
    ASSERT_EQ(cfg.languages.size(), 2u);
    EXPECT_EQ(cfg.languages[0].code, "fr");
    EXPECT_EQ(cfg.languages[0].label, "fr");
    EXPECT_EQ(cfg.languages[1].label, "日本語");

    // A value that is not a list is skipped, while a list whose entries are not tables throws the
    // TOML library's type_error.
    EXPECT_TRUE(read("[localization]\nlanguages = \"fr\"").languages.empty()) << "a non-list value is ignored";
    EXPECT_THROW(read("[localization]\nlanguages = [\"fr\"]"), toml::type_error) << "entries must be tables";
}

// Mixed-case names such as "DualShock" are stored lowercased, and each has_ flag records that a
// key is present, even when its value is false.
TEST(RuntimeBlock, RuntimeValuesAccepted) {
    const RuntimeConfig cfg = read(R"(
[runtime]
debug_port = 65535
window_title = "Moonvale"
controller = "DualShock"
memcard_dir = "cards"
disc_speed = "2x"
instant_max_per_frame = 4096
openbios = false
overlay_cache = true
overlay_capture_persist_dir = "captures/run1"
turbo_loads = false
overlay_autocompile_cmd = ""
overlay_autocompile_cmd_tcc = "tcc -shared"
overlay_backend = "tcc"
overlay_region_floor = "0x80010000"
overlay_native_block = ["80010000", "0x80020000", "80010000"]
)");
    EXPECT_TRUE(cfg.has_debug_port);
    EXPECT_EQ(cfg.debug_port, 65535);
    EXPECT_EQ(cfg.window_title, "Moonvale");
    EXPECT_EQ(cfg.controller, "dualshock");
    EXPECT_EQ(cfg.memcard_dir, fs::path("/p/cards"));
    EXPECT_EQ(cfg.disc_speed, "2x");
    EXPECT_EQ(cfg.instant_max_per_frame, 4096);
    EXPECT_FALSE(cfg.openbios);
    // openbios = false leaves bios_hle at its default of true.
    EXPECT_TRUE(cfg.bios_hle) << "default kept";
    EXPECT_TRUE(cfg.overlay_cache);
    EXPECT_EQ(cfg.overlay_capture_persist_dir, "captures/run1");
    EXPECT_TRUE(cfg.has_turbo_loads);
    EXPECT_FALSE(cfg.has_offer_turbo_loads);
    EXPECT_FALSE(cfg.has_overlay_autocompile_cmd) << "an empty command counts as absent";
    EXPECT_TRUE(cfg.has_overlay_autocompile_cmd_tcc);
    EXPECT_EQ(cfg.overlay_autocompile_cmd_tcc, "tcc -shared");
    EXPECT_EQ(cfg.overlay_backend, "tcc");
    EXPECT_TRUE(cfg.has_overlay_region_floor);
    EXPECT_EQ(cfg.overlay_region_floor, 0x80010000u) << "stored with its segment bits";
    // Entries with and without the 0x prefix are both read as hex, and a repeated address is kept,
    // not merged.
    EXPECT_EQ(cfg.overlay_native_block, (std::vector<uint32_t>{0x80010000, 0x80020000, 0x80010000}));

    // An absolute memcard_dir is used as given instead of being joined to the project root.
    EXPECT_EQ(read("[runtime]\nmemcard_dir = \"/abs/cards\"").memcard_dir, fs::path("/abs/cards"));
    // 0x10000 and 0x1FFFFF are both accepted, so both ends of the physical range are inclusive.
    // 0xA01F0000 passes as the KSEG1 prefix on 0x1F0000, while 0x80200000 was refused because
    // 0x200000 lies past the top.
    EXPECT_EQ(read("[runtime]\noverlay_region_floor = 0x10000").overlay_region_floor, 0x10000u);
    EXPECT_EQ(read("[runtime]\noverlay_region_floor = 0x1FFFFF").overlay_region_floor, 0x1FFFFFu);
    EXPECT_EQ(read("[runtime]\noverlay_region_floor = 0xA01F0000").overlay_region_floor, 0xA01F0000u);
    // These sit next to refused spellings: "1:x" is not read as a drive, "..a" and "..b" are not
    // parent steps, and empty components are accepted. A backslash, however, counts as a separator
    // in the refused "a\..\b".
    for (const char* dir : {"", "1:x", "..a/b", "a//b/", "a/..b"})
        EXPECT_EQ(
            read(std::string("[runtime]\noverlay_capture_persist_dir = \"") + dir + "\"").overlay_capture_persist_dir,
            dir);
}

TEST(RuntimeBlock, TimingTable) {
    // The mode is lowercased, and both extras default to 0 whenever the table is present.
    const RuntimeConfig cfg = read("[lurano_timing]\nmode = \"EASY\"");
    EXPECT_TRUE(cfg.has_lurano_timing);
    EXPECT_EQ(cfg.lurano_timing_mode, "easy");
    EXPECT_EQ(cfg.lurano_timing_extra_early, 0);
    EXPECT_EQ(cfg.lurano_timing_extra_late, 0);
    const RuntimeConfig extras = read("[lurano_timing]\nextra_early = 60\nextra_late = 0\nmode = \"anything\"");
    EXPECT_EQ(extras.lurano_timing_extra_early, 60);
    EXPECT_EQ(extras.lurano_timing_mode, "anything") << "stored without a check";
    // The has_ flag is set only when a [lurano_timing] table exists.
    EXPECT_FALSE(read("").has_lurano_timing);
}

TEST(RuntimeBlock, VideoAudioControllerValues) {
    // Empty tables leave every default in place; window_width 0 is not refused, even though an
    // explicit value must lie in 640..7680.
    const RuntimeConfig defaults = read("[video]\n[audio]\n[controller]\n");
    EXPECT_EQ(defaults.supersampling, 1);
    EXPECT_EQ(defaults.window_width, 0);
    EXPECT_TRUE(defaults.antialiasing);
    EXPECT_EQ(defaults.renderer, 1);
    EXPECT_EQ(defaults.vsync, 1);
    EXPECT_EQ(defaults.aspect_ratio_num, 4);
    EXPECT_EQ(defaults.aspect_ratio_den, 3);
    EXPECT_EQ(defaults.buffer_ms, 180);
    EXPECT_FALSE(defaults.has_pad_mode);
    EXPECT_EQ(defaults.fmv_skip_no_xa_hold, 4);

    const RuntimeConfig v = read(R"(
[video]
supersampling = 4
window_width = 7680
renderer = "vulkan"
fmv_filter = "bicubic"
crt_filter = "trinitron"
vsync = "vsync"
pgxp_tolerance = 1.0
fmv_skip_total_table = 0x1800A0000
fmv_skip_end_total = -2
fmv_skip_no_xa_hold = 3600
frame_interpolation_fps = 4294967386
aspect_ratio = "16:9"
[audio]
buffer_ms = 30
[controller]
default_analog = false
p1_mode = "analog"
p1_device = ""
p2_device = "pad0"
deadzone = 0
multitap_port = 2
multitap_analog = false
)");
    // Named choices are stored as their index in the refusal message's list: vulkan is 2, bicubic
    // is 3 and trinitron is 3.
    EXPECT_EQ(v.supersampling, 4);
    EXPECT_EQ(v.window_width, 7680);
    EXPECT_EQ(v.renderer, 2);
    EXPECT_EQ(v.fmv_filter, 3);
    EXPECT_EQ(v.crt_filter, 3);
    EXPECT_EQ(v.vsync, 1) << "\"vsync\" is a synonym of \"on\"";
    EXPECT_EQ(v.pgxp_tolerance, 1.0);
    // 0x1800A0000 keeps only its low 32 bits, which gives 0x800A0000.
    EXPECT_EQ(v.fmv_skip_total_table, 0x800A0000u) << "low 32 bits";
    EXPECT_EQ(v.fmv_skip_end_total, -2);
    EXPECT_EQ(v.fmv_skip_no_xa_hold, 3600);
    // 4294967386 is 2^32 + 90, which narrows to 90 and then meets the >= 90 rule. supersampling =
    // 4294967297 was refused with its full value, so that key is checked before narrowing.
    EXPECT_EQ(v.frame_interpolation_fps, 90) << "checked after narrowing to 32 bits";
    EXPECT_EQ(v.aspect_ratio_num, 16);
    EXPECT_EQ(v.aspect_ratio_den, 9);
    EXPECT_EQ(v.buffer_ms, 30);
    // p1_mode "analog" is stored as 1, and p2_mode, which is left unset, comes out as 2 because
    // default_analog = false.
    EXPECT_TRUE(v.has_pad_mode);
    EXPECT_EQ(v.p1_mode, 1);
    EXPECT_EQ(v.p2_mode, 2);
    // An empty device string counts as absent, while deadzone = 0 still sets has_deadzone.
    EXPECT_FALSE(v.has_p1_device);
    EXPECT_TRUE(v.has_p2_device);
    EXPECT_TRUE(v.has_deadzone);
    EXPECT_EQ(v.deadzone, 0);
    EXPECT_EQ(v.multitap_port, 2);
    EXPECT_TRUE(v.has_multitap_analog);
    EXPECT_FALSE(v.multitap_analog);

    EXPECT_EQ(read("[video]\nvsync = \"immediate\"").vsync, 0);
    // "immediate" maps to 0 and "adaptive" to -1, with "on" and its synonym "vsync" at 1.
    EXPECT_EQ(read("[video]\nvsync = \"adaptive\"").vsync, -1);
    EXPECT_EQ(read("[video]\nframe_interpolation_fps = 0").frame_interpolation_fps, 0);
    EXPECT_EQ(read("[controller]\np2_mode = \"Digital\"").p2_mode, 2);
    // "Digital" is lowercased to 2, and p1_mode "dualshock" is read as analog (1), which overrides
    // default_mode.
    EXPECT_EQ(read("[controller]\ndefault_mode = \"digital\"\np1_mode = \"dualshock\"").p1_mode, 1);
}

// Type mismatches are not turned into runtime_error messages: an integer where pgxp_tolerance
// needs a float, a string port, a non-table runtime, a scalar warm_cd_route, and a boolean floor
// all throw the library's type_error.
TEST(RuntimeBlock, TomlLibraryErrorsPassThrough) {
    EXPECT_THROW(read("[video]\npgxp_tolerance = 1"), toml::type_error);
    EXPECT_THROW(read("[runtime]\ndebug_port = \"4370\""), toml::type_error);
    EXPECT_THROW(read("runtime = 1"), toml::type_error);
    EXPECT_THROW(read("[runtime]\nwarm_cd_route = 3"), toml::type_error);
    EXPECT_THROW(read("[runtime]\noverlay_region_floor = true"), toml::type_error);
}

// Accepted ratios lie between 4:3 and 32:9, and a leading blank is skipped. Refusals cover a
// missing part, the wrong separator, trailing text, 0:0, the empty string, an overflowing number
// and 100:50.
TEST(RuntimeBlock, AspectRatioAndFilterNames) {
    struct Case {
        const char* text;
        bool accepted;
    } cases[] = {
        {"16:9", true},  {"21:9", true},   {"32:9", true},    {"4:3", true},  {" 16:9", true},
        {"3:4", false},  {"33:9", false},  {"100:50", false}, {"16:", false}, {":9", false},
        {"16/9", false}, {"16:9x", false}, {"0:0", false},    {"", false},    {"99999999999999999999:9", false},
    };
    for (const Case& c : cases) {
        // The -7 values show that a refused ratio leaves both outputs untouched.
        int32_t num = -7, den = -7;
        EXPECT_EQ(parse_aspect_ratio(c.text, num, den), c.accepted) << "'" << c.text << "'";
        if (!c.accepted) {
            EXPECT_EQ(num, -7) << "nothing written for '" << c.text << "'";
            EXPECT_EQ(den, -7) << "nothing written for '" << c.text << "'";
        }
    }
    int32_t num = 0, den = 0;
    ASSERT_TRUE(parse_aspect_ratio(" 16:9", num, den));
    EXPECT_EQ(num, 16);
    EXPECT_EQ(den, 9);

    // The name match is case-sensitive: "Bicubic" is refused and leaves the 2 written by the
    // earlier "sharp" in place.
    int32_t filter = -1;
    EXPECT_TRUE(video_fmv_filter_parse("sharp", filter));
    EXPECT_EQ(filter, 2);
    EXPECT_FALSE(video_fmv_filter_parse("Bicubic", filter));
    EXPECT_EQ(filter, 2);
}
