// Every message of the game.toml reader, each from the smallest file that
// produces it; "$" in an expected text stands for the absolute file path.
#include "fixture.h"

#include <gtest/gtest.h>

#include <map>

using namespace game_config_test;

namespace {

// Together with kRecompiler this gives a file that loads. Project writes GAME.EXE with a default
// header, so load address and text size are detected from it.
const std::string kGame = "[game]\nname = \"g\"\nexe = \"GAME.EXE\"\n";
const std::string kRecompiler = "[recompiler]\nseeds = \"s\"\n";

// Returns the reader's exception text with the first occurrence of the config path replaced by
// "$". For example, "<path>: missing [recompiler] block" becomes "$: missing [recompiler] block".
// Messages that do not include the path come back unchanged. A successful load returns a sentinel
// text, so the expected value can never match by accident.
std::string load_error(const std::string& toml_text) {
    Project p(toml_text);
    try {
        p.load();
    } catch (const std::exception& e) {
        std::string text = e.what();
        const size_t at = text.find(p.where());
        if (at != std::string::npos)
            text.replace(at, p.where().size(), "$");
        return text;
    }
    return "(loaded without error)";
}

// Fixes expected and replacement at "0" so that a case turns only on the id or the address.
std::string patch(const std::string& id, const std::string& address) {
    return "[[recompiler.patch]]\nid = \"" + id + "\"\naddress = \"" + address +
           "\"\nexpected = \"0\"\nreplacement = \"0\"\n";
}

// An aspect cone that loads, with keys replaced or added by `changes`
// (an empty value drops the key) and `sites` as its site list.
std::string aspect_cone(const std::map<std::string, std::string>& changes,
                        const std::string& sites = "[[widescreen.cull.aspect_cone.sites]]\naddress = \"80034000\"\n"
                                                   "expected = \"28420200\"\n") {
    // Holds a complete, valid cone, so each case can break exactly one key through changes.
    std::map<std::string, std::string> keys = {
        {"forward_addr", "\"80032000\""},
        {"object_type_offset", "12"},
        {"object_reg", "4"},
        {"x_reg", "5"},
        {"z_reg", "6"},
        {"y_reg", "7"},
        {"queue_count_addrs", "[\"80033000\", \"80033002\", \"80033004\"]"},
        {"queue_capacities", "[16, 32, 64]"},
        {"queue_type_masks", "[\"1\", \"2\", \"C\"]"},
    };
    // An entry in changes overrides the default or adds a new key. An empty value is kept here and
    // only skipped when the text is written.
    for (const auto& [key, value] : changes)
        keys[key] = value;
    std::string text = kGame + kRecompiler + "[widescreen.cull.aspect_cone]\n";
    // std::map visits keys in sorted order, so the keys are written alphabetically whatever order
    // changes uses.
    for (const auto& [key, value] : keys)
        if (!value.empty())
            text += key + " = " + value + "\n";
    // Sites follow the table keys. Passing "" leaves no sites at all, while "sites = []\n" puts an
    // empty sites key inside the aspect_cone table.
    return text + sites;
}

// Prefixes one site body with its array-of-tables header; several calls concatenate to form
// several sites.
std::string cone_site(const std::string& body) {
    return "[[widescreen.cull.aspect_cone.sites]]\n" + body;
}

// what is streamed out when a case fails, so the failure names the case rather than a long TOML
// text.
struct Case {
    const char* what;
    std::string toml_text;
    std::string message;
};

} // namespace

// Each case must fail with exactly its message. Messages without "$: " come from reader paths that
// do not prefix the file path, such as netplay, bg2d and the empty patch id.
TEST(GameConfigMessages, EveryMessageInFull) {
    const std::string ws = kGame + kRecompiler + "[widescreen]\n";
    const std::string cull = kGame + kRecompiler + "[widescreen.cull]\n";
    const std::string bg2d = kGame + kRecompiler + "[widescreen.bg2d]\n";
    // Has an address but no expected or result, so each keep case appends those two keys itself.
    const std::string keep = cull + "[[widescreen.cull.keep]]\naddress = \"80030000\"\n";
    const std::string angle = cull + "[[widescreen.cull.angle]]\n";
    // Sets three of the five keys named in the message, so the set is incomplete.
    const std::string vsync =
        "[load_accel.vsync_query]\nfunc = \"1\"\ncounter_addr = \"2\"\ngpustat_ptr_addr = \"3\"\n";
    // Common message prefixes for the aspect-cone table and for its sites.
    const std::string aspect = "$: [widescreen.cull.aspect_cone] ";
    const std::string sites = "$: [[widescreen.cull.aspect_cone.sites]] ";

    // Grouped by table in the order the file's sections appear. Each text is the smallest one that
    // triggers its message.
    const Case cases[] = {
        // [game]
        {"no game table", kRecompiler, "$: missing [game] (or [program]) block"},
        {"no exe", "[game]\nname = \"g\"\n" + kRecompiler, "$: [game] missing 'exe' or 'rom' field"},
        {"no load address, no header", "[game]\nname = \"g\"\nexe = \"none.exe\"\n" + kRecompiler,
         "game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header"},
        {"no text size, no header",
         "[game]\nname = \"g\"\nexe = \"none.exe\"\nload_address = \"80010000\"\n" + kRecompiler,
         "game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header"},
        // [netplay]
        {"viewport", kGame + "[netplay]\nlocal_viewport = \"Horizontal\"\n" + kRecompiler,
         "[netplay] local_viewport must be \"vertical_split\", got 'horizontal'"},
        {"viewport aspect", kGame + "[netplay]\nlocal_viewport = \"VERTICAL_SPLIT\"\nlocal_viewport_aspect = \"4:3\"\n",
         "[netplay] local_viewport_aspect must be \"16:9\", \"21:9\", or \"adaptive\", got '4:3'"},
        {"aspect without viewport", kGame + "[netplay]\nlocal_viewport_aspect = \"16:9\"\n" + kRecompiler,
         "[netplay] local_viewport_aspect requires local_viewport"},
        // [recompiler]
        {"no recompiler table", kGame, "$: missing [recompiler] block"},
        {"no seeds", kGame + "[recompiler]\n", "$: [recompiler] missing 'seeds' field"},
        {"discovery case", kGame + kRecompiler + "discovery = \"Reachable\"\n",
         "$: [recompiler].discovery must be 'whole-image' or 'reachable'"},
        {"empty id before alignment", kGame + kRecompiler + patch("", "80012346"),
         "recompiler.patch.id must not be empty"},
        {"patch alignment", kGame + kRecompiler + patch("a", "0x80012346"),
         "$: recompiler patch 'a' address 0x80012346 is not instruction-aligned"},
        {"duplicate id", kGame + kRecompiler + patch("a", "80012344") + patch("a", "80012348"),
         "$: duplicate [[recompiler.patch]] id 'a'"},
        {"aliased patch", kGame + kRecompiler + patch("a", "80012344") + patch("b", "A0012344"),
         "$: duplicate [[recompiler.patch]] physical address 0x00012344 (KUSEG/KSEG aliases are one site)"},
        // [load_accel]
        {"vsync partial", kGame + kRecompiler + vsync,
         "$: [load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, and timer1_cache_addr "
         "must be set together"},
        // [widescreen]
        {"sprite tags without anchor", ws + "sprite_tag_funcs = [\"80010000\"]\n",
         "$: [widescreen] sprite_tag_funcs requires sprite_anchor_addr"},
        {"sprite anchor 0", ws + "sprite_tag_funcs = [\"80010000\"]\nsprite_anchor_addr = \"0\"\n",
         "$: [widescreen] sprite_tag_funcs requires sprite_anchor_addr"},
        {"gameplay address alone", ws + "gameplay_state_addr = \"80010000\"\n",
         "$: [widescreen] gameplay_state_addr and gameplay_state_values must be set together"},
        {"gameplay values empty", ws + "gameplay_state_addr = \"80010000\"\ngameplay_state_values = []\n",
         "$: [widescreen] gameplay_state_values must not be empty"},
        {"packet hi alone", ws + "nw_left_hud_packet_hi = \"80010000\"\n",
         "$: [widescreen] nw_left_hud_packet_lo and nw_left_hud_packet_hi must be set together"},
        {"packet range empty", ws + "nw_left_hud_packet_lo = \"80010000\"\nnw_left_hud_packet_hi = \"80010000\"\n",
         "$: [widescreen] nw_left_hud_packet range is empty or reversed"},
        {"edge scale 99", ws + "nw_textured_edge_scale = 99\n",
         "$: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"},
        {"edge scale 401", ws + "nw_textured_edge_scale = 401\n",
         "$: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"},
        {"edge scale -1", ws + "nw_textured_edge_scale = -1\n",
         "$: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"},
        {"bound not LUI", ws + "[[widescreen.signed_x_bound]]\naddress = \"80010000\"\nexpected = \"24010000\"\n",
         "$: [[widescreen.signed_x_bound]] expected must be LUI"},
        {"bound aliased",
         ws + "[[widescreen.signed_x_bound]]\naddress = \"80010000\"\nexpected = \"3C010000\"\n"
              "[[widescreen.signed_x_bound]]\naddress = \"00010000\"\nexpected = \"3C010000\"\n",
         "$: duplicate [[widescreen.signed_x_bound]] address 0x00010000"},
        // [widescreen.bg2d]: no path
        {"ring_cols 0", bg2d + "ring_cols = 0\n", "widescreen.bg2d.ring_cols must be a positive 32-bit integer"},
        {"packet_cap 2^32", bg2d + "packet_cap = 4294967296\n",
         "widescreen.bg2d.packet_cap must be a positive 32-bit integer"},
        {"layer_count -1", bg2d + "layer_count = -1\n",
         "widescreen.bg2d.layer_count must be a positive 32-bit integer"},
        {"ring_cols 48", bg2d + "ring_cols = 48\n", "widescreen.bg2d.ring_cols must be a power of two"},
        // [widescreen.cull]
        {"guard -1", cull + "guard_pixels = -1\n", "$: [widescreen.cull] guard_pixels must be in [0, 256]"},
        {"guard 257", cull + "guard_pixels = 257\n", "$: [widescreen.cull] guard_pixels must be in [0, 256]"},
        {"activation guard 257", cull + "activation_guard_pixels = 257\n",
         "$: [widescreen.cull] activation_guard_pixels must be in [0, 256]"},
        {"keep function 0x2C", keep + "expected = \"0044102C\"\nresult = 1\n",
         "$: [[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU"},
        {"keep result 2", keep + "expected = \"0044102A\"\nresult = 2\n",
         "$: [[widescreen.cull.keep]] result must be 0 or 1"},
        {"keep result -1", keep + "expected = \"2842FF00\"\nresult = -1\n",
         "$: [[widescreen.cull.keep]] result must be 0 or 1"},
        {"keep aliased",
         keep + "expected = \"0044102A\"\nresult = 1\n[[widescreen.cull.keep]]\naddress = \"A0030000\"\n"
                "expected = \"0044102B\"\nresult = 0\n",
         "$: duplicate [[widescreen.cull.keep]] address 0xA0030000"},
        {"angle rs 1", angle + "address = \"80010000\"\nexpected = \"24220040\"\n",
         "$: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]"},
        {"angle imm 0", angle + "address = \"80010000\"\nexpected = \"24020000\"\n",
         "$: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]"},
        {"angle imm 1024", angle + "address = \"80010000\"\nexpected = \"24020400\"\n",
         "$: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]"},
        {"angle imm -1", angle + "address = \"80010000\"\nexpected = \"2402FFFF\"\n",
         "$: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]"},
        {"angle misaligned", angle + "address = \"80010002\"\nexpected = \"20020040\"\n",
         "$: cull-angle address 0x80010002 is not instruction-aligned"},
        {"angle aliased",
         angle + "address = \"80010000\"\nexpected = \"24020040\"\n[[widescreen.cull.angle]]\n"
                 "address = \"A0010000\"\nexpected = \"24020041\"\n",
         "$: duplicate cull-angle address 0xA0010000"},
        // [widescreen.cull.aspect_cone]
        {"type offset", aspect_cone({{"object_type_offset", "65536"}}),
         aspect + "object_type_offset must be in [0, 65535]"},
        {"register", aspect_cone({{"z_reg", "32"}}), aspect + "register indices must be in [0, 31]"},
        {"hysteresis", aspect_cone({{"hysteresis_pixels", "257"}}),
         aspect + "hysteresis_pixels and queue_reserve must be in [0, 256]"},
        {"forward odd", aspect_cone({{"forward_addr", "\"80032001\""}}),
         aspect + "forward_addr must be halfword-aligned"},
        {"two count addresses", aspect_cone({{"queue_count_addrs", "[\"80033000\", \"80033002\"]"}}),
         aspect + "queue_count_addrs must contain exactly three values"},
        {"two capacities", aspect_cone({{"queue_capacities", "[4, 4]"}}),
         aspect + "queue_capacities must contain exactly three values"},
        {"four masks", aspect_cone({{"queue_type_masks", "[\"1\", \"2\", \"4\", \"8\"]"}}),
         aspect + "queue_type_masks must contain exactly three values"},
        {"negative capacity", aspect_cone({{"queue_capacities", "[4, -1, 4]"}}),
         aspect + "queue_capacities values must be non-negative"},
        {"odd count address", aspect_cone({{"queue_count_addrs", "[\"80033000\", \"80033003\", \"80033004\"]"}}),
         aspect + "queue_count_addrs values must be halfword-aligned"},
        {"zero capacity", aspect_cone({{"queue_capacities", "[4, 0, 4]"}}),
         aspect + "queue_capacities values must be in [1, 32767]"},
        {"capacity 32768", aspect_cone({{"queue_capacities", "[4, 4, 32768]"}}),
         aspect + "queue_capacities values must be in [1, 32767]"},
        {"reserve", aspect_cone({{"queue_reserve", "4"}, {"queue_capacities", "[8, 4, 8]"}}),
         aspect + "queue_reserve must be smaller than every queue capacity"},
        {"masks 1 2 3", aspect_cone({{"queue_type_masks", "[\"1\", \"2\", \"3\"]"}}),
         aspect + "queue_type_masks must not overlap"},
        {"masks 1 1", aspect_cone({{"queue_type_masks", "[\"1\", \"1\", \"4\"]"}}),
         aspect + "queue_type_masks must not overlap"},
        {"no sites", aspect_cone({}, ""), aspect + "requires at least one [[...sites]] entry"},
        {"empty sites", aspect_cone({}, "sites = []\n"), aspect + "requires at least one [[...sites]] entry"},
        {"site not a compare", aspect_cone({}, cone_site("address = \"80034000\"\nexpected = \"2C420200\"\n")),
         sites + "expected must be signed SLTI or SLT"},
        {"SLT with shift", aspect_cone({}, cone_site("address = \"80034000\"\nexpected = \"0044106A\"\n")),
         sites + "expected must be signed SLTI or SLT"},
        {"SLT needs threshold", aspect_cone({}, cone_site("address = \"80034000\"\nexpected = \"0044102A\"\n")),
         sites + "cosine_threshold must be in [1, 1023] (and is required for SLT)"},
        {"SLT threshold not integer",
         aspect_cone({}, cone_site("address = \"80034000\"\nexpected = \"0044102A\"\ncosine_threshold = \"9\"\n")),
         sites + "cosine_threshold must be in [1, 1023] (and is required for SLT)"},
        {"SLTI immediate 0xFC00", aspect_cone({}, cone_site("address = \"80034000\"\nexpected = \"2842FC00\"\n")),
         sites + "cosine_threshold must be in [1, 1023] (and is required for SLT)"},
        {"SLTI threshold 1024",
         aspect_cone({}, cone_site("address = \"80034000\"\nexpected = \"28420200\"\ncosine_threshold = 1024\n")),
         sites + "cosine_threshold must be in [1, 1023] (and is required for SLT)"},
        {"site register", aspect_cone({}, cone_site("address = \"80034000\"\nexpected = \"28420200\"\nx_reg = 40\n")),
         sites + "x_reg must be in [0, 31]"},
        {"site misaligned", aspect_cone({}, cone_site("address = \"80034002\"\nexpected = \"28420200\"\n")),
         "$: aspect-cone address 0x80034002 is not instruction-aligned"},
        {"site aliased",
         aspect_cone({}, cone_site("address = \"80034000\"\nexpected = \"28420200\"\n") +
                             cone_site("address = \"00034000\"\nexpected = \"28420100\"\n")),
         "$: duplicate aspect-cone address 0x00034000"},
    };
    // Cases run in sequence within one test; a failing case is reported and the loop continues
    // with the next one.
    for (const Case& t : cases)
        EXPECT_EQ(load_error(t.toml_text), t.message) << t.what;
}

// Each text sits exactly on a range edge that a failing case in EveryMessageInFull steps just
// past, such as edge scale 0, 100 and 400, guards 0 and 256, capacity 32767 with reserve 3,
// threshold 1023, and ring_cols 1 with packet_cap 2^32 − 1.
TEST(GameConfigMessages, AcceptedBoundaryValues) {
    const std::string ws = kGame + kRecompiler + "[widescreen]\n";
    const std::string cull = kGame + kRecompiler + "[widescreen.cull]\n";
    // Some texts set values that other lists reject: misaligned addresses for keep and
    // signed_x_bound, and one address shared by keep and angle. The reader accepts all of these.
    for (const std::string& text : {
             ws + "nw_textured_edge_scale = 0\n",
             ws + "nw_textured_edge_scale = 100\n",
             ws + "nw_textured_edge_scale = 400\n",
             cull + "guard_pixels = 0\nactivation_guard_pixels = 256\n",
             // plain integers keep their low 32 bits before the check
             cull + "guard_pixels = 4294967297\n",
             cull + "[[widescreen.cull.keep]]\naddress = \"80030002\"\nexpected = \"2842FF00\"\nresult = 0\n",
             // one address may sit in several lists
             cull + "[[widescreen.cull.keep]]\naddress = \"80030000\"\nexpected = \"0044102A\"\nresult = 1\n"
                    "[[widescreen.cull.angle]]\naddress = \"80030000\"\nexpected = \"24020040\"\n",
             ws + "[[widescreen.signed_x_bound]]\naddress = \"80010002\"\nexpected = \"3C010000\"\n",
             aspect_cone({{"queue_reserve", "3"}, {"queue_capacities", "[4, 4, 32767]"}}),
             aspect_cone({}, cone_site("address = \"80034000\"\nexpected = \"0044102A\"\ncosine_threshold = 1023\n")),
             kGame + kRecompiler + "[widescreen.bg2d]\nring_cols = 1\npacket_cap = 4294967295\n",
         }) {
        // The text itself is streamed on failure, because these entries have no label.
        EXPECT_EQ(load_error(text), "(loaded without error)") << text;
    }
}

// Each pair puts two faulty tables in one file and checks which message the reader reports first.
TEST(GameConfigMessages, FirstFaultInReadingOrderWins) {
    const std::string bad_netplay = "[netplay]\nlocal_viewport_aspect = \"16:9\"\n";
    const std::string bad_widescreen = "[widescreen]\nnw_textured_edge_scale = 1\n";
    const std::string bad_cull = "[widescreen.cull]\nguard_pixels = 999\n";
    const std::string bad_bg2d = "[widescreen.bg2d]\nring_cols = 3\n";
    // Fails on its own, as confirmed below, so it works as a competing fault.
    const std::string bad_runtime = "[lurano_timing]\nextra_late = 61\n";
    // [netplay] comes before the test for [recompiler].
    EXPECT_EQ(load_error(kGame + bad_netplay), "[netplay] local_viewport_aspect requires local_viewport");
    // The cull table is read after the keys under [widescreen] and before bg2d.
    EXPECT_EQ(load_error(kGame + kRecompiler + bad_cull + bad_widescreen),
              "$: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]");
    // bg2d is written before cull in the file, and the cull fault still wins.
    EXPECT_EQ(load_error(kGame + kRecompiler + bad_bg2d + bad_cull),
              "$: [widescreen.cull] guard_pixels must be in [0, 256]");
    // The runtime block is read last.
    EXPECT_EQ(load_error(kGame + kRecompiler + bad_runtime + bad_bg2d),
              "widescreen.bg2d.ring_cols must be a power of two");
    // Without this, the check above could pass just because the runtime text is accepted.
    EXPECT_NE(load_error(kGame + kRecompiler + bad_runtime), "(loaded without error)");
    // Patches are read whole, in order: the second patch's fault is not reached
    // while the first one fails.
    EXPECT_EQ(load_error(kGame + kRecompiler + patch("a", "80012346") + patch("", "0")),
              "$: recompiler patch 'a' address 0x80012346 is not instruction-aligned");
}

// Uses load_game_config directly rather than load_error, so the message keeps the real path and no
// "$" replacement happens.
TEST(GameConfigMessages, MissingFileAndSyntaxError) {
    const std::filesystem::path dir = fresh_project();
    // The parent directory "nowhere" is never created, so the reader cannot find the file.
    const std::filesystem::path missing = dir / "nowhere" / "game.toml";
    try {
        TarnisV4::load_game_config(missing);
        FAIL() << "a missing file loaded";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "game config not found: " + missing.string());
    }

    // The unclosed table header is a syntax error. Only the prefix is pinned, because the rest of
    // the text comes from the TOML library.
    const std::string syntax = load_error(kGame + "[recompiler\n");
    // rfind with position 0 can only match at the start, so a result of 0 means the text starts
    // with the prefix.
    EXPECT_EQ(syntax.rfind("TOML syntax error in $: ", 0), 0u) << syntax;
}

// The hex case pins the full text. The two library cases check only that loading fails and, for
// the wrong type, that no "$: " path prefix was added.
TEST(GameConfigMessages, LibraryAndHexErrorsPassThrough) {
    // Texts of the TOML library are not pinned; hex texts are ours.
    EXPECT_EQ(load_error(kGame + kRecompiler + "[data_shards]\nfuncs = [\"zz\"]\n"),
              "config field 'data_shards.funcs': expected hex string, got 'zz' (no conversion)");
    // seeds is an integer where a string is expected, so the library reports the error.
    const std::string wrong_type = load_error(kGame + "[recompiler]\nseeds = 1\n");
    EXPECT_NE(wrong_type, "(loaded without error)");
    EXPECT_EQ(wrong_type.find("$: "), std::string::npos) << "a library error should pass through unchanged";
    // The patch has an id but no address, expected or replacement, so loading must fail; the
    // message text is not checked.
    const std::string missing_key = load_error(kGame + kRecompiler + "[[recompiler.patch]]\nid = \"a\"\n");
    EXPECT_NE(missing_key, "(loaded without error)");
}
