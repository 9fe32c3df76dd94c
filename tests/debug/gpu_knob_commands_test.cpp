// GPU state and command-history commands over the GP0 ring fed directly,
// and the renderer, widescreen, geometry-correction, GTE and loader knobs,
// one table per family of what each request answers and changes.
#include "core/clock.h"
#include "gpu/gpu.h"
#include "gpu/gpu_diag.h"
#include "gpu/gte/gte_precision.h"
#include "gpu/gte/pgxp.h"
#include "gpu/software/sw_renderer.h"
#include "gpu/widescreen/widescreen.h"
#include "gpu/widescreen/ws_backdrop.h"
#include "host/config_layers.h"
#include "loader/data_shard.h"
#include "loader/overlay_capture.h"
#include "loader/overlay_loader.h"
#include "tests/debug/family_fixture.h"

#include <filesystem>

namespace {

using namespace debug_family;
namespace fs = std::filesystem;

// One request with the exact reply expected back, so a stray field or a changed error text fails
// the case.
struct Case {
    const char* request;
    std::string reply; // the whole reply, newlines included
};

// Runs the cases in order, and later cases rely on that: a request that changes a setting is
// followed by one that reads it back.
void expect_replies(const std::vector<Case>& cases) {
    for (const Case& c : cases)
        EXPECT_EQ(run(c.request), c.reply) << c.request;
}

// Fixture for the GPU command family; run, field, fields and query come from the shared family
// fixture.
class GpuCommands : public Family {};

// Before anything is recorded, the ring stats report a capacity of 1048576 and keep 12 words per
// command; gp1_dump needs the server's rings, and gpu_frame_dump needs a frame.
TEST_F(GpuCommands, CommandRingHistoriesAndQuads) {
    // Before any GP0 command and before the server's rings.
    expect_replies({
        {R"j({"cmd":"gpu_ring_stats","id":1})j",
         "{\"id\":1,\"ok\":true,\"total\":0,\"capacity\":1048576,\"max_words\":12,\"oldest_frame\":0,"
         "\"newest_frame\":0}\n"},
        {R"j({"cmd":"gp1_dump","id":1})j", "{\"id\":1,\"ok\":false,\"error\":\"gp1 trace not initialized\"}\n"},
        {R"j({"cmd":"gpu_frame_dump","id":1})j", "{\"id\":1,\"ok\":false,\"error\":\"missing frame\"}\n"},
        {R"j({"cmd":"a0_history","id":1})j", "{\"id\":1,\"ok\":true,\"count\":0,\"uploads\":[]}\n"},
        {R"j({"cmd":"c0_history","id":1})j", "{\"id\":1,\"ok\":true,\"count\":0,\"reads\":[]}\n"},
        // Nothing drawn, nothing in the census: no file either.
        {R"j({"cmd":"ws_census","id":1,"start":0,"end":10})j",
         "{\"id\":1,\"ok\":true,\"rows\":0,\"path\":\"psx_census.csv\",\"seq\":0}\n"},
    });
    // An empty census writes no file into the debug folder.
    EXPECT_FALSE(fs::exists(debug + "/psx_census.csv"));
    debug_server_allocate_rings();
    // Once the rings exist, an oversized count on an empty GP1 trace gives an empty list instead
    // of an error.
    expect_replies({{R"j({"cmd":"gp1_dump","id":1,"count":99999999,"newest":1})j",
                     "{\"id\":1,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}\n"}});

    // Commands recorded now are stamped with frame 7; the 20-word command keeps only its first 12
    // words, while n still reports 20.
    s_frame_count = 7;
    uint32_t words[20];
    for (uint32_t i = 0; i < 20; i++)
        words[i] = 0x3C000000u + i;
    gp0_ring_record(words, 20);
    // A second, four-word command on the same frame, with opcode 0x80.
    const uint32_t copy[4] = {0x80000000u, 0, 0x00100010u, 0x00020002u};
    gp0_ring_record(copy, 4);
    const std::string dump = run(R"j({"cmd":"gpu_frame_dump","id":2,"frame":7})j");
    EXPECT_EQ(fields(dump, {"frame", "count", "max_words", "op", "n"}), "7 2 12 \"0x3C\" 20");
    EXPECT_EQ(field(dump, "w"), "[\"0x3C000000\",\"0x3C000001\",\"0x3C000002\",\"0x3C000003\",\"0x3C000004\","
                                "\"0x3C000005\",\"0x3C000006\",\"0x3C000007\",\"0x3C000008\",\"0x3C000009\","
                                "\"0x3C00000A\",\"0x3C00000B\"]");
    // Only the VRAM copy carries the stack pointer and the call sites.
    const std::string second = dump.substr(dump.find("},{") + 2);
    // The first "csp" in the reply lies after the first entry ends, so the 0x3C entry carries
    // none.
    EXPECT_EQ(dump.find("\"csp\""), dump.find("\"csp\"", dump.find("},{")));
    EXPECT_EQ(fields(second, {"op", "csp"}), "\"0x80\" \"0x801FFF00\"");
    EXPECT_NE(second.find("\"bld\":["), std::string::npos) << second;
    // A frame with no commands still answers ok, with a count of 0.
    EXPECT_EQ(run(R"j({"cmd":"gpu_frame_dump","id":2,"frame":8})j"),
              "{\"id\":2,\"ok\":true,\"frame\":8,\"count\":0,\"max_words\":12,\"entries\":[]}\n");
    // A count of 0 does not mean all: frame 7 then yields one entry instead of two. A request
    // without an id is answered with id 0.
    EXPECT_EQ(field(run(R"j({"cmd":"gpu_frame_dump","frame":7,"count":0})j"), "count"), "1");
    // Both recorded commands belong to frame 7, so it is both the oldest and the newest frame.
    EXPECT_EQ(fields(run(R"j({"cmd":"gpu_ring_stats"})j"), {"total", "oldest_frame", "newest_frame"}), "2 7 7");

    expect_replies({
        {R"j({"cmd":"capture_quads","id":3})j", "{\"id\":3,\"ok\":true}\n"},
        {R"j({"cmd":"get_quads","id":3})j", "{\"id\":3,\"ok\":true,\"count\":0,\"quads\":[]}\n"},
    });
    // A Gouraud quad drawn while armed, then read twice.
    gpu_write_gp0(0xE3000000u);
    gpu_write_gp0(0xE4000000u | 1023u | (511u << 10));
    gpu_arm_shaded_quad_capture();
    // Four colour and vertex pairs; a vertex word holds y in the high half and x in the low one,
    // so 0x00100030 becomes 48,16.
    const uint32_t quad[8] = {0x380000FFu, 0x00100010u, 0x0000FF00u, 0x00100030u,
                              0x00FF0000u, 0x00300010u, 0x00FFFFFFu, 0x00300030u};
    for (uint32_t w : quad)
        gpu_write_gp0(w);
    const std::string quads = "{\"id\":3,\"ok\":true,\"count\":1,\"quads\":[{\"v\":[16,16,48,16,16,48,48,48],"
                              "\"c\":[\"0x0000FF\",\"0x00FF00\",\"0xFF0000\",\"0xFFFFFF\"]}]}\n";
    // Reading the quads twice gives the same list, so get_quads does not consume the capture.
    expect_replies({{R"j({"cmd":"get_quads","id":3})j", quads}, {R"j({"cmd":"get_quads","id":3})j", quads}});
    // Only the three words written through gpu_write_gp0 are counted, once per opcode; the
    // commands fed straight into the ring with gp0_ring_record do not appear.
    EXPECT_EQ(field(run(R"j({"cmd":"gpu_opcodes"})j"), "opcodes"), "{\"0x38\":1,\"0xE3\":1,\"0xE4\":1}");

    const std::string state = run(R"j({"cmd":"gpu_state","id":4})j");
    // Checks the shape of the large gpu_state reply instead of its text, which depends on many
    // unrelated defaults.
    EXPECT_EQ(query(state, "[doc['depth'], doc['disabled'], len(doc['ws']['aspect_cone']['queue_highwater']), "
                           "len(doc['vertical_split']), sorted(doc['ws']['auto_ui'].keys())]"),
              "[15, 1, 3, 3, [\"candidates\", \"configured\", \"dense\", \"ot_rank\", \"transforms\"]]");
}

TEST_F(GpuCommands, RendererAndWidescreenKnobs) {
    // Rejected values give error replies, while accepted ones are clamped or kept. tag_rects 5
    // becomes 1, a negative backdrop margin means whole-row and a positive one widen-cols, a
    // non-number keeps the previous 8, and synth_recurse gives no reply at all.
    expect_replies({
        {R"j({"cmd":"vk_perf","id":1})j", "{\"id\":1,\"ok\":true,\"vk_perf\":[]}\n"},
        {R"j({"cmd":"synth_recurse","id":1})j", ""},
        {R"j({"cmd":"ws_margin","id":1,"value":-2})j",
         "{\"id\":1,\"ok\":false,\"error\":\"missing value (>=0 to force, -1 to clear)\"}\n"},
        {R"j({"cmd":"ws_margin","id":1})j",
         "{\"id\":1,\"ok\":false,\"error\":\"missing value (>=0 to force, -1 to clear)\"}\n"},
        {R"j({"cmd":"ws_hud_mode","id":1,"tag_rects":-1})j", "{\"id\":1,\"ok\":false,\"error\":\"missing tag_rects (0|1)\"}\n"},
        {R"j({"cmd":"ws_hud_mode","id":1,"tag_rects":5})j", "{\"id\":1,\"ok\":true,\"tag_rects\":1}\n"},
        {R"j({"cmd":"ws_hud_mode","id":1,"tag_rects":0})j", "{\"id\":1,\"ok\":true,\"tag_rects\":0}\n"},
        {R"j({"cmd":"ws_aspect","id":1,"num":16,"den":0})j",
         "{\"id\":1,\"ok\":false,\"error\":\"need num>0 den>0 (4 3 = squash off)\"}\n"},
        {R"j({"cmd":"ws_aspect","id":1,"num":4,"den":3})j", "{\"id\":1,\"ok\":true,\"num\":4,\"den\":3}\n"},
        {R"j({"cmd":"ws_backdrop_margin","id":1,"m":-5})j", "{\"id\":1,\"ok\":true,\"margin\":-5,\"mode\":\"whole-row\"}\n"},
        {R"j({"cmd":"ws_backdrop_margin","id":1,"m":0})j", "{\"id\":1,\"ok\":true,\"margin\":0,\"mode\":\"off\"}\n"},
        {R"j({"cmd":"ws_backdrop_margin","id":1,"m":8})j", "{\"id\":1,\"ok\":true,\"margin\":8,\"mode\":\"widen-cols\"}\n"},
        {R"j({"cmd":"ws_backdrop_margin","id":1,"m":"x"})j", "{\"id\":1,\"ok\":true,\"margin\":8,\"mode\":\"widen-cols\"}\n"},
        {R"j({"cmd":"ws_dome","id":1})j", "{\"id\":1,\"ok\":true,\"on\":1,\"num\":16,\"den\":9}\n"},
        {R"j({"cmd":"ws_aspect_cone_site","id":1})j", "{\"id\":1,\"ok\":false,\"error\":\"missing address\"}\n"},
        {R"j({"cmd":"ws_aspect_cone_site","id":1,"address":"80012340"})j",
         "{\"id\":1,\"ok\":false,\"error\":\"aspect-cone site not configured\"}\n"},
        {R"j({"cmd":"ws_dome_probe","id":1,"on":1,"thr":2000})j", "{\"id\":1,\"ok\":true,\"n\":0,\"funcs\":[]}\n"},
        {R"j({"cmd":"qvt6_freshfix","id":1,"on":3})j",
         "{\"id\":1,\"ok\":true,\"freshfix\":1,\"last_refill_cols\":0,\"validate_total\":0,\"validate_bad\":-1}\n"},
        {R"j({"cmd":"ws_census","id":1,"action":"onx"})j",
         "{\"id\":1,\"ok\":false,\"error\":\"missing start/end (or action on|off)\"}\n"},
        {R"j({"cmd":"ws_census","id":1,"start":0,"end":10,"out":"../c.csv"})j",
         "{\"id\":1,\"ok\":false,\"error\":\"path outside debug folder\"}\n"},
    });
    // The accepted 4:3 aspect reaches the GTE as a ratio of exactly 1.
    int32_t num = 0, den = 0;
    gte_get_display_aspect(&num, &den);
    EXPECT_EQ(num * 1000 / den, 1000) << "4:3 squashes nothing";
    gte_ws_get_dome_expand(&num, &den);
    // The default dome factor is 16:9 over 4:3, that is num/den = 48/36.
    EXPECT_EQ(int64_t(num) * 36, int64_t(den) * 48) << "16:9 widens the dome by 48/36";
    // Setting the dome to 4:3 makes the factor 1/1.
    EXPECT_EQ(run(R"j({"cmd":"ws_dome","num":4,"den":3})j"), "{\"id\":0,\"ok\":true,\"on\":1,\"num\":4,\"den\":3}\n");
    gte_ws_get_dome_expand(&num, &den);
    EXPECT_EQ(num, den) << "4:3 leaves the factor 1/1";
    // Turns off the freshfix switch the earlier request turned on.
    gpu_ws_qvt6_set_freshfix(0);

    // A value of -1 clears the margin override, which then reports -1.
    EXPECT_EQ(fields(run(R"j({"cmd":"ws_margin","value":-1})j"), {"ok", "override"}), "true -1");
    EXPECT_EQ(field(run(R"j({"cmd":"ws_far_threshold","t":1200})j"), "threshold"), "1200");
    EXPECT_EQ(run(R"j({"cmd":"ws_far_threshold","id":1})j"),
              "{\"id\":1,\"ok\":true,\"threshold\":1200,\"sz_min\":0,\"sz_max\":0,\"sz_n\":0,\"sz_far\":0}\n");
    // Puts the far threshold back directly after the request set it to 1200.
    gte_ws_set_far_threshold(900);

    // ws_nw writes g_ws_native_wide: 0 turns it off, -1 leaves it as it is, and any other value
    // turns it on.
    psx_ws_set_native_wide(1);
    EXPECT_EQ(field(run(R"j({"cmd":"ws_nw","on":0})j"), "native_wide"), "0");
    EXPECT_EQ(g_ws_native_wide, 0);
    EXPECT_EQ(field(run(R"j({"cmd":"ws_nw","on":-1})j"), "native_wide"), "0");
    EXPECT_EQ(field(run(R"j({"cmd":"ws_nw","on":7})j"), "native_wide"), "1");

    // Saves the backdrop globals the next requests change. thresh -1 leaves the phase threshold
    // alone, which is why it needs no restore.
    const int32_t stretch_on = g_ws_bd_stretch_on, stretch_pct = g_ws_bd_stretch_pct;
    const int32_t phase_mode = g_ws_bd_phase_mode, phase_thresh = g_ws_bd_phase_thresh;
    EXPECT_EQ(fields(run(R"j({"cmd":"ws_backdrop_stretch","on":0,"pct":150,"thresh":-1})j"), {"on", "pct", "thresh"}),
              "0 150 " + std::to_string(phase_thresh));
    // The lo address keeps only its low bits (80010000 becomes 00010000), hi stays zero, the clut
    // is stored in lowercase, and mode 2 also turns the stretch on.
    EXPECT_EQ(fields(run(R"j({"cmd":"ws_dbg_stretch","mode":2,"clut":"1A2B","lo":"80010000"})j"),
                     {"mode", "on", "lo", "hi", "clut"}),
              "2 1 \"00010000\" \"00000000\" \"1a2b\"");
    EXPECT_EQ(g_ws_bd_phase_mode, 1);
    // Mode 0 keeps the clut set before.
    EXPECT_EQ(fields(run(R"j({"cmd":"ws_dbg_stretch","mode":0})j"), {"mode", "clut"}), "0 \"1a2b\"");
    g_ws_bd_stretch_on = stretch_on;
    g_ws_bd_stretch_pct = stretch_pct;
    g_ws_bd_phase_mode = phase_mode;

    EXPECT_EQ(fields(run(R"j({"cmd":"ws_census","action":"on"})j"), {"ok", "on"}), "true 1");
    EXPECT_EQ(fields(run(R"j({"cmd":"ws_census","action":"off"})j"), {"ok", "on"}), "true 0");
    // Only the presence of the ring's keys is checked, since their contents depend on what was
    // drawn earlier.
    EXPECT_EQ(query(run(R"j({"cmd":"ws_backdrop_ring"})j"), "[doc['ok'], 'seq' in doc, 'ents' in doc]"),
              "[true, true, true]");
    EXPECT_EQ(query(run(R"j({"cmd":"ws_ui_groups"})j"), "[doc['ok'], doc['join_gap']]"), "[true, 24]");
}

TEST_F(GpuCommands, GeometryCorrectionPgxpAndGte) {
    // Starts with both corrections off, so the request below can be seen to change only geometry.
    gpu_texture_correction_set(0);
    gte_geometry_correction_set(0);
    const float tolerance = pgxp_tolerance();
    // geometry -1 leaves the switch where it was, here off.
    EXPECT_EQ(fields(run(R"j({"cmd":"pgxp","geometry":-1})j"), {"enabled"}), "0");
    EXPECT_EQ(fields(run(R"j({"cmd":"pgxp","geometry":1})j"), {"enabled"}), "1");
    EXPECT_EQ(gpu_texture_correction_enabled(), 0) << "texture correction keeps its value";
    EXPECT_EQ(gte_geometry_correction_enabled(), 1);
    struct Tolerance {
        const char* request;
        const char* stored;
    };
    // Numbers and numeric strings are both parsed, a non-numeric string keeps the previous 0.5,
    // and a negative value is stored as it is; each one prints with three decimals.
    const Tolerance tolerances[] = {
        {R"j({"cmd":"pgxp","tolerance":0.25})j", "0.250"},
        {R"j({"cmd":"pgxp","tolerance":"0.5"})j", "0.500"},
        {R"j({"cmd":"pgxp","tolerance":"x1"})j", "0.500"},
        {R"j({"cmd":"pgxp","tolerance":-1})j", "-1.000"},
    };
    for (const Tolerance& t : tolerances)
        EXPECT_EQ(field(run(t.request), "tolerance"), t.stored) << t.request;
    // Puts back the saved tolerance and the CPU mode so that later tests see their defaults.
    pgxp_set_tolerance(tolerance);
    EXPECT_EQ(fields(run(R"j({"cmd":"pgxp","geometry":0,"cpu_mode":1})j"), {"enabled", "cpu_mode"}), "0 1");
    pgxp_set_cpu_mode(0);
    EXPECT_EQ(query(run(R"j({"cmd":"geom_correction"})j"), "[doc['geometry_correction'], len(doc['pgxp']), "
                                                          "sorted(doc['texcorr'].keys())]"),
              "[0, 13, [\"armed\", \"attempts\", \"no_correction\", \"no_depth\", \"no_source\"]]");

    // With nothing recorded, the GTE rings answer with empty lists: a large count is accepted and
    // a negative offset is reported as 0.
    expect_replies({
        {R"j({"cmd":"gte_ring_dump","id":1,"count":9999})j",
         "{\"id\":1,\"ok\":true,\"total\":0,\"emitted\":0,\"entries\":[]}\n"},
        {R"j({"cmd":"gte_intpl_dump","id":1,"offset":-3})j",
         "{\"id\":1,\"ok\":true,\"total\":0,\"emitted\":0,\"offset\":0,\"entries\":[]}\n"},
        {R"j({"cmd":"gte_frame_stats","id":1,"frames":0})j", "{\"id\":1,\"ok\":true,\"emitted\":0,\"frames\":[]}\n"},
        {R"j({"cmd":"gte_latch_dump","id":1})j", "{\"id\":1,\"ok\":true,\"latch_total\":0,\"emitted\":0,\"entries\":[]}\n"},
    });
    // Marker values in the first control register and the last data register show that each array
    // is printed whole and in order.
    cpu.gte_ctrl[0] = 0xC0C0C0C0u;
    cpu.gte_data[31] = 0xDADADADAu;
    const std::string state = run(R"j({"cmd":"gte_state","id":2})j");
    EXPECT_EQ(state.rfind("{\"id\":2,\"ok\":true,\"gte_exec\":0,\"gte_ctrl\":[\"0xC0C0C0C0\",", 0), 0u) << state;
    EXPECT_NE(state.find("\"0xDADADADA\"]}\n"), std::string::npos) << state;
    // With no CPU attached, gte_state answers with an error instead of reading registers.
    debug_server_set_cpu(nullptr);
    EXPECT_EQ(run(R"j({"cmd":"gte_state","id":2})j"), "{\"id\":2,\"ok\":false,\"error\":\"no cpu\"}\n");
}

TEST_F(GpuCommands, LoaderSwitches) {
    // Loader replies end with an empty line (\n\n), while their errors end with a single newline.
    // A ratelimit of 0 is raised to 1, a mode in the wrong case falls back to normal, and a
    // blocked address keeps only its low bits.
    expect_replies({
        {R"j({"cmd":"overlay_irq_ratelimit","id":1,"n":0})j",
         "{\"id\":1,\"ok\":true,\"irq_suppress\":1,\"ratelimit\":1}\n\n"},
        {R"j({"cmd":"overlay_irq_ratelimit","id":1,"n":5})j",
         "{\"id\":1,\"ok\":true,\"irq_suppress\":1,\"ratelimit\":5}\n\n"},
        {R"j({"cmd":"overlay_irq_suppress_off","id":1})j",
         "{\"id\":1,\"ok\":true,\"irq_suppress\":0,\"was_suppressed\":0}\n\n"},
        {R"j({"cmd":"overlay_native_event_granularity","id":1,"mode":"Conservative"})j",
         "{\"id\":1,\"ok\":true,\"event_granularity\":\"normal\"}\n\n"},
        {R"j({"cmd":"overlay_native_event_granularity","id":1})j",
         "{\"id\":1,\"ok\":false,\"error\":\"missing mode (conservative|normal)\"}\n"},
        {R"j({"cmd":"overlay_native_block","id":1,"clear":1,"addr":"80045678"})j",
         "{\"id\":1,\"ok\":true,\"count\":1,\"hits\":0,\"blocked\":[\"0x00045678\"]}\n\n"},
        {R"j({"cmd":"overlay_native_block","id":1,"clear":1})j",
         "{\"id\":1,\"ok\":true,\"count\":0,\"hits\":0,\"blocked\":[]}\n\n"},
        {R"j({"cmd":"autocompile_run","id":1})j", "{\"id\":1,\"ok\":true,\"started\":0,\"backend\":\"gcc\"}\n\n"},
        {R"j({"cmd":"overlay_diff_on","id":1})j", "{\"id\":1,\"ok\":true,\"diff_mode\":1}\n\n"},
        {R"j({"cmd":"overlay_diff_off","id":1})j", "{\"id\":1,\"ok\":true,\"diff_mode\":0}\n\n"},
        {R"j({"cmd":"overlay_rescan","id":1})j", "{\"id\":1,\"ok\":true}\n\n"},
    });
    // The lowercase mode sets g_event_step_conservative, which is then cleared by hand.
    EXPECT_EQ(field(run(R"j({"cmd":"overlay_native_event_granularity","mode":"conservative"})j"), "event_granularity"),
              "\"conservative\"");
    EXPECT_EQ(g_event_step_conservative, 1);
    g_event_step_conservative = 0;

    ds_set_enabled(0);
    // Only 1 switches the data shards on; enable 2 leaves them off.
    EXPECT_EQ(field(run(R"j({"cmd":"data_shards","enable":2})j"), "enabled"), "0");
    const std::string shards = run(R"j({"cmd":"data_shards","id":3,"enable":1})j");
    EXPECT_EQ(shards.rfind("{\"id\":3,\"ok\":true,\"enabled\":1,\"enters\":", 0), 0u) << shards;
    // Unlike the loader commands above, data_shards ends with a single newline.
    EXPECT_EQ(shards.substr(shards.size() - 2), "}\n") << "no empty line after data_shards";
    ds_set_enabled(0);

    // Texts from paths and messages are escaped; the loader's own JSON is
    // embedded as it comes. One parse of all the replies as a list. The
    // capture dump writes the store, here in the case's own folder rather
    // than the working directory's default.
    overlay_loader_init((dir.path + "/no\"such\\cache").c_str(), "id\"1", 0);
    // Keeps the default capture path so it can be restored after the dump writes its store into
    // the case's folder.
    const std::string default_store = overlay_capture_path();
    const std::string store = dir.path + "/overlay_captures.json";
    ASSERT_EQ(overlay_capture_set_path(store.c_str()), 1);
    const std::string status = run(R"j({"cmd":"overlay_loader_status"})j");
    EXPECT_EQ(status.substr(status.size() - 2), "\n\n");
    // The newlines between replies are whitespace to JSON, so the joined text parses as one list
    // of nine objects; doc[6] is the autocompile_status reply.
    std::string all = "[" + status;
    for (const char* request :
         {R"j({"cmd":"overlay_candidates"})j", R"j({"cmd":"overlay_candidates","pc":"80010000","lazy":1})j",
          R"j({"cmd":"overlay_native_ring"})j", R"j({"cmd":"overlay_shadow_dump"})j",
          R"j({"cmd":"overlay_shadow_detail"})j", R"j({"cmd":"autocompile_status"})j",
          R"j({"cmd":"overlay_cps_probe","addr":"80011000"})j", R"j({"cmd":"overlay_capture_dump"})j"})
        all += "," + run(request);
    all += "]";
    EXPECT_EQ(query(all, "[len(doc), all(d['ok'] for d in doc), len(doc[0]), doc[6]['autocapture']['gate']]"),
              "[9, true, 44, \"none\"]");
    EXPECT_NE(status.find(R"("game_id":"id\"1",)"), std::string::npos) << status;
    EXPECT_NE(status.find(R"(/no\"such\\cache",)"), std::string::npos) << status;
    EXPECT_TRUE(fs::is_regular_file(store)) << "the capture dump wrote no store";
    overlay_capture_set_path(default_store.c_str());
}

} // namespace
