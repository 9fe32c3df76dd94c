// The automatic UI squash over ordering tables built in guest RAM: which
// items the pre-pass keeps (last segment, list shape, every rejection
// counter), the grouping step, the transforms GP0 applies, the ordering-table
// rank hooks and the JSON the debug server reads.
#include "core/bus.h"
#include "gpu/gpu.h"
#include "gpu/gpu_diag.h"
#include "gpu/widescreen/widescreen.h"
#include "gpu/widescreen/ws_draw.h"
#include "gpu/widescreen/ws_state.h"
#include "gpu/widescreen/ws_ui_squash.h"
#include "host/present.h"
#include "tests/gpu/gpu_fixture.h"

#include <string.h>

#include <string>
#include <vector>

namespace {

// Recording slots that the transform tests read back: a rectangle the squash changed is recorded
// in the scaled textured slot, and one left alone is recorded in the plain textured slot.
enum { SLOT_FLAT_RECT = 18, SLOT_TEX_RECT = 19, SLOT_TEX_RECT_SCALED = 20 };

using Packet = std::vector<uint32_t>;
// A node: its packets, none for an empty (segment) node.
using Node = std::vector<Packet>;

// A 16x16 textured sprite at (x, y) with CLUT word `clut`.
Packet sprite(int32_t x, int32_t y, uint32_t clut = 0x7FC0) {
    // Word 1 holds y in the high half and x masked to 11 bits in the low half, and word 2 holds
    // the CLUT in its high half with texture coordinates 0. For example, sprite(10, 30) gives
    // 0x001E000A as its position word.
    return {0x7C808080u, uint32_t(uint16_t(y)) << 16 | uint16_t(x & 0x7FF), clut << 16};
}

// A variable textured rectangle.
Packet rect(int32_t x, int32_t y, int32_t w, int32_t h) {
    // The fourth word is h << 16 | w, so rect(280, 20, 32, 16) gives a position word of 0x00140118
    // and a size word of 0x00100020.
    return {0x64808080u, uint32_t(uint16_t(y)) << 16 | uint16_t(x & 0x7FF), 0x7FC00000u,
            uint32_t(h) << 16 | uint32_t(w)};
}

class UiSquash : public GpuTest {
  protected:
    // List nodes start here, in kseg0. Links keep only the low 24 bits, and packet_addresses keeps
    // the address masked to 0x1FFFFFFF.
    static constexpr uint32_t kList = 0x80100000u;
    // Address of the first word of each packet, in list order.
    std::vector<uint32_t> packet_addresses;
    // Address one past the last node that build wrote.
    uint32_t list_end = kList;

    void SetUp() override {
        GpuTest::SetUp();
        // Clears all 2 MiB of RAM so that no node left by an earlier test can be walked.
        memset(memory_get_ram_ptr(), 0, 0x200000);
        gpu_write_gp1(0x08000001u);
        gpu_write_gp1(0x06000000u | 0x260u | (0xC60u << 12));
        gpu_write_gp1(0x07000000u | 16u | (256u << 10));
        // The drawing area covers all 1024x512 of VRAM with a zero offset, so the collected
        // primitives are not clipped.
        gp0({0xE3000000u, 0xE4000000u | 1023u | (511u << 10), 0xE5000000u});
        // 16:9 in mode 1. Mode 2 is shown later to have no X scaling and so collects nothing.
        gpu_ws_configure(16, 9, 0, 0, 1);
        gpu_ws_set_full_2d(1);
        gpu_ws_set_gte_game_mode(0);
        gpu_ws_set_auto_ui_squash(1);
        gpu_ws_reset_fmv_cache();
        s_frame_count = 30000;
        recording::clear();
    }
    // Puts 4:3 back and turns the squash and full 2D off, so that later tests start unscaled.
    void TearDown() override {
        gpu_ws_set_auto_ui_squash(0);
        gpu_ws_configure(4, 3, 0, 0, 0);
        gpu_ws_set_full_2d(0);
    }

    // Writes the nodes one after another from kList; returns the start.
    uint32_t build(const std::vector<Node>& nodes, bool loop_last = false) {
        uint32_t address = kList;
        packet_addresses.clear();
        for (size_t i = 0; i < nodes.size(); i++) {
            uint32_t words = 0;
            for (const Packet& p : nodes[i])
                words += uint32_t(p.size());
            const uint32_t next = address + 4 + 4 * words;
            const bool last = i + 1 == nodes.size();
            // The last node ends the list with 0xFFFFFF. With loop_last it links to itself
            // instead, so the walk never reaches an end.
            const uint32_t link = last ? (loop_last ? address & 0xFFFFFF : 0xFFFFFFu) : next & 0xFFFFFF;
            psx_write_word(address, words << 24 | link);
            uint32_t at = address + 4;
            for (const Packet& p : nodes[i]) {
                // Recorded as the physical address that send later passes to gpu_set_gp0_source,
                // so GP0 can match the packet to what the pre-pass collected.
                packet_addresses.push_back(at & 0x1FFFFFFF);
                for (uint32_t w : p) {
                    psx_write_word(at, w);
                    at += 4;
                }
            }
            address = next;
        }
        list_end = address;
        return kList;
    }

    static std::string json(int32_t size = 1 << 16) {
        std::vector<char> buf(static_cast<size_t>(size));
        int32_t n = psx_ws_ui_groups_json(buf.data(), size);
        // The returned length must equal the string written, with the terminator included in the
        // buffer.
        EXPECT_EQ(size_t(n), strlen(buf.data()));
        return buf.data();
    }

    static int32_t count() {
        const std::string text = json();
        // "n" is the first top-level key with that spelling, so the first match is the item count.
        const size_t at = text.find("\"n\":");
        return std::stoi(text.substr(at + 4));
    }

    static uint32_t rejected(const char* name) {
        const std::string text = json();
        const std::string key = std::string("\"") + name + "\":";
        // The search starts at "rejected" because "rank" also appears earlier as a top-level key.
        const size_t at = text.find(key, text.find("\"rejected\""));
        return uint32_t(std::stoul(text.substr(at + key.size())));
    }

    // Sends a packet to GP0 as the DMA walker would, from its list address.
    static void send(uint32_t address, const Packet& p) {
        for (uint32_t w : p) {
            // The source is set before every word, as a DMA walk would, so each word is tied to
            // its own list address.
            gpu_set_gp0_source(address);
            gpu_write_gp0(w);
            address += 4;
        }
    }
};

TEST_F(UiSquash, OnlyTheLastSegmentIsKept) {
    // Four empty nodes open segments 0 to 3, so the ten sprites after them have rank 3. Two more
    // empty nodes bring the last node to rank 5.
    std::vector<Node> nodes = {{}, {}, {}, {}}; // segments 0..3
    Node low;
    for (int k = 0; k < 10; k++)
        low.push_back(sprite(10 + 20 * k, 30));
    nodes.push_back(low); // segment 3
    nodes.push_back({});  // 4
    nodes.push_back({});  // 5
    nodes.push_back({sprite(100, 200), sprite(120, 200)});
    gpu_ws_prepass_linked_list(build(nodes));
    EXPECT_EQ(count(), 2);
    // The ten sprites of rank 3 are counted as rank rejections. Only the two sprites in the last
    // segment are kept.
    EXPECT_EQ(rejected("rank"), 10u);
    const std::string text = json();
    EXPECT_NE(text.find("\"rank\":5,"), std::string::npos) << text;
    const size_t dropped = text.find("\"rank_dropped\":[");
    const std::string list = text.substr(dropped, text.find(']', dropped) - dropped);
    size_t entries = 0;
    // Counts the objects in rank_dropped. Only eight appear, although ten were dropped.
    for (size_t at = list.find("{\"op\""); at != std::string::npos; at = list.find("{\"op\"", at + 1))
        entries++;
    EXPECT_EQ(entries, 8u) << "only the first eight are listed";
    EXPECT_NE(list.find("{\"op\":\"7c\",\"rank\":3,\"x\":10,\"w\":16,\"y\":30,\"h\":16}"), std::string::npos);
    GpuWsDebugInfo info;
    gpu_ws_get_debug(&info);
    EXPECT_EQ(info.ui_rank, 5);
    EXPECT_EQ(info.ui_auto_squash, 1);
}

TEST_F(UiSquash, PacketsBeforeTheFirstEmptyNodeAndEndlessListsGiveNothing) {
    gpu_ws_prepass_linked_list(build({{sprite(10, 10)}, {sprite(40, 10)}}));
    EXPECT_EQ(count(), 0) << "no segment opened";
    // The same shape as the next list, but its last empty node links to itself.
    gpu_ws_prepass_linked_list(build({{}, {sprite(10, 10)}, {}}, true));
    EXPECT_EQ(count(), 0) << "a list that loops";
    gpu_ws_prepass_linked_list(build({{}, {sprite(10, 10)}, {}}));
    EXPECT_EQ(count(), 1) << "the same list, ended";
}

TEST_F(UiSquash, EachRejectionHasItsCounter) {
    struct Case {
        const char* counter;
        Packet packet;
    };
    // Each packet sits alone after one empty node. 0x20 and 0xE1 are counted as opcode rejections.
    // The quad's second vertex is at y 0x12 instead of 0x10, so it is not axis-aligned. 0x00100000
    // is a size of 0 wide by 16 high, which is degenerate. 0x00F00140 (320x240) and 0x00400100
    // (256x64) are both too big.
    const Case cases[] = {
        {"opcode", {0x20FFFFFFu, 0x00100010u, 0x00100020u, 0x00200010u}},
        {"opcode", {0xE1000000u}},
        {"not_axis", {0x2C808080u, 0x00100010u, 0, 0x00120030u, 0, 0x00300010u, 0, 0x00300030u, 0}},
        {"degenerate", {0x60FFFFFFu, 0x00100010u, 0x00100000u}},
        {"too_big", {0x60FFFFFFu, 0x00000000u, 0x00F00140u}},
        {"too_big", {0x60FFFFFFu, 0x00100010u, 0x00400100u}},
    };
    for (const Case& t : cases) {
        gpu_ws_prepass_linked_list(build({{}, {t.packet}}));
        EXPECT_EQ(rejected(t.counter), 1u) << t.counter;
        EXPECT_EQ(count(), 0) << t.counter;
    }
    // An axis-aligned textured quad is collected.
    gpu_ws_prepass_linked_list(
        build({{}, {{0x2C808080u, 0x00100010u, 0, 0x00100030u, 0, 0x00300010u, 0, 0x00300030u, 0}}}));
    EXPECT_EQ(count(), 1);
    // A CPU->VRAM transfer ends the node: the sprite after it is not seen.
    gpu_ws_prepass_linked_list(build({{}, {{0xA0000000u, 0, 0x00010001u}, sprite(10, 10)}}));
    EXPECT_EQ(count(), 0);
}

TEST_F(UiSquash, MoreThan2048ItemsCountCapRejections) {
    std::vector<Node> nodes = {{}};
    // Twenty-five nodes of 85 sprites make 2125 items, all in segment 0 behind the single empty
    // node. The first 2048 are kept and the remaining 77 are counted against the cap.
    for (int n = 0; n < 25; n++) {
        Node node;
        for (int k = 0; k < 85; k++)
            node.push_back(sprite(k, n));
        nodes.push_back(node);
    }
    gpu_ws_prepass_linked_list(build(nodes));
    EXPECT_EQ(count(), 2048);
    EXPECT_EQ(rejected("cap"), 25u * 85u - 2048u);
}

TEST(UiGrouping, JoinRulesAndAnchors) {
    struct Case {
        int32_t gap;
        bool joined;
    };
    // The first box ends at x 116. A gap of 20 joins it to the next box and a gap of 30 does not;
    // the empty-state JSON reports join_gap 24.
    for (Case t : {Case{20, true}, Case{30, false}}) {
        WsUiGroupRecord r[2] = {{7, 100, 16, 50, 16, 0, 0}, {7, 116 + t.gap, 16, 50, 16, 0, 0}};
        ws_ui_group_assign(r, 2, 320, 0);
        EXPECT_EQ(r[1].root == r[0].root, t.joined) << "gap " << t.gap;
    }
    // Different keys, not consecutive: only overlap joins.
    WsUiGroupRecord far[3] = {{1, 100, 16, 50, 16, 0, 0}, {2, 0, 8, 200, 8, 0, 0}, {3, 120, 16, 50, 16, 0, 0}};
    ws_ui_group_assign(far, 3, 320, 0);
    EXPECT_NE(far[2].root, far[0].root) << "4 pixels apart but different keys and not consecutive";

    struct Bounds {
        int32_t left, right, anchor;
    };
    // The span is passed as left, width and screen width. A span near the left edge anchors at 0,
    // one near the right edge at 320, and a central one at 160.
    for (Bounds b : {Bounds{10, 60, 0}, Bounds{270, 310, 320}, Bounds{140, 180, 160}}) {
        EXPECT_EQ(ws_ui_anchor_for_bounds(b.left, b.right - b.left, 320), b.anchor) << b.left;
        // The same span as a group of two boxes.
        WsUiGroupRecord g[2] = {{5, b.left, 10, 0, 8, 0, 0}, {5, b.right - 10, 10, 0, 8, 0, 0}};
        ws_ui_group_assign(g, 2, 320, 0);
        EXPECT_EQ(g[0].anchor, b.anchor) << b.left;
        EXPECT_EQ(g[1].anchor, b.anchor) << b.left;
    }
    WsUiGroupRecord dense[3] = {{1, 0, 8, 0, 8, 0, 0}, {1, 300, 8, 0, 8, 0, 0}, {1, 8, 8, 0, 8, 0, 0}};
    // With the dense flag, every record anchors at 160 and is its own root, even records 0 and 2,
    // which share a key and touch.
    ws_ui_group_assign(dense, 3, 320, 1);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(dense[i].anchor, 160);
        EXPECT_EQ(dense[i].root, i);
    }
    // A null array and a zero screen width only need to return.
    ws_ui_group_assign(nullptr, 3, 320, 0);
    ws_ui_group_assign(dense, 3, 0, 0);
}

TEST_F(UiSquash, DenseFramesAnchorEverythingAtTheCentre) {
    Node node;
    // Thirty-two sprites at 9-pixel steps over four rows count as a dense frame.
    for (int k = 0; k < 32; k++)
        node.push_back(sprite(k * 9, 8 * (k % 4)));
    gpu_ws_prepass_linked_list(build({{}, node}));
    ASSERT_EQ(count(), 32);
    GpuWsDebugInfo info;
    gpu_ws_get_debug(&info);
    EXPECT_EQ(info.ui_dense, 1);
    const std::string text = json();
    EXPECT_EQ(text.find("\"anchor\":0,"), std::string::npos);
    EXPECT_NE(text.find("\"anchor\":160,"), std::string::npos);
    gpu_ws_set_gte_game_mode(1);
    // kList still holds the same list. With GTE gameplay configured, it is no longer dense.
    gpu_ws_prepass_linked_list(kList);
    gpu_ws_get_debug(&info);
    EXPECT_EQ(info.ui_dense, 0) << "GTE gameplay configured";
}

TEST_F(UiSquash, CollectedPrimitivesSquashAboutTheirAnchor) {
    // A right-hand box (anchor 320) and a full-screen-width flat bar.
    gpu_ws_prepass_linked_list(build({{}, {rect(280, 20, 32, 16)}}));
    ASSERT_EQ(count(), 1);
    // Anchored at 320, x = 320 - (320 - 280) * 3/4 = 290 and w = 32 * 3/4 = 24, which is what the
    // scaled slot records.
    send(packet_addresses[0], rect(280, 20, 32, 16));
    RecordedCall c = recording::calls_of(SLOT_TEX_RECT_SCALED).back();
    EXPECT_EQ(c.args[0], 290);
    EXPECT_EQ(c.args[2], 24);
    GpuWsDebugInfo info;
    gpu_ws_get_debug(&info);
    EXPECT_EQ(info.ui_candidates, 1u);
    EXPECT_EQ(info.ui_transforms, 1u);

    // The same primitive from outside the list, or tagged, stays put.
    recording::clear();
    // Written without a source address, so it cannot be matched to the collected packet and draws
    // at 280 unscaled.
    gp0({rect(280, 20, 32, 16)[0], rect(280, 20, 32, 16)[1], rect(280, 20, 32, 16)[2], rect(280, 20, 32, 16)[3]});
    EXPECT_EQ(recording::calls_of(SLOT_TEX_RECT).back().args[0], 280) << "source -1";
    int32_t x = 0, w = 320;
    // Makes the collected packet's address the current source, so that the direct transform calls
    // below are checked against it.
    send(packet_addresses[0], {0xE1000000u});
    EXPECT_EQ(ws_auto_ui_transform_rect(&x, 0, &w, 240), 0) << "covers the screen";
    x = 280;
    w = 32;
    EXPECT_EQ(ws_auto_ui_transform_rect(&x, 20, &w, 16), 1);
    EXPECT_EQ(x, 290);

    gpu_ws_configure(16, 9, 0x80001000u, 0, 1);
    CPUState cpu{};
    cpu.read_word = psx_read_word;
    // The packet is the first in its node, so 4 bytes before it is the node header. That address
    // goes to psx_ws_sprite_tag in register a0.
    cpu.gpr[4] = packet_addresses[0] - 4;
    psx_ws_sprite_tag(&cpu);
    x = 280;
    w = 32;
    EXPECT_EQ(ws_auto_ui_transform_rect(&x, 20, &w, 16), 0) << "tagged";
    EXPECT_EQ(x, 280);
}

TEST_F(UiSquash, QuadTransformMovesEveryVertex) {
    // The vertices are at x 280 and 312, with y 20 and 36, the same box as in the rectangle test.
    const Packet quad = {0x2C808080u, 0x00140118u, 0, 0x00140138u, 0, 0x00240118u, 0, 0x00240138u, 0};
    gpu_ws_prepass_linked_list(build({{}, {quad}}));
    ASSERT_EQ(count(), 1);
    send(packet_addresses[0], {0xE1000000u});
    int32_t xs[4] = {280, 312, 280, 312};
    const int32_t ys[4] = {20, 20, 36, 36};
    ws_auto_ui_transform_quad(xs, ys);
    // About the anchor 320, 280 maps to 290 and 312 maps to 320 - 8 * 3/4 = 314.
    EXPECT_EQ(std::vector<int32_t>(xs, xs + 4), (std::vector<int32_t>{290, 314, 290, 314}));
    int32_t slanted[4] = {280, 312, 281, 312};
    ws_auto_ui_transform_quad(slanted, ys);
    EXPECT_EQ(slanted[0], 280) << "not axis-aligned";
}

TEST_F(UiSquash, OffOrInactiveCollectsNothing) {
    const uint32_t start = build({{}, {sprite(10, 10)}});
    gpu_ws_set_auto_ui_squash(0);
    gpu_ws_prepass_linked_list(start);
    EXPECT_EQ(count(), 0);
    gpu_ws_set_auto_ui_squash(1);
    // Mode 2 leaves the squash on but has nothing to undo in X.
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_prepass_linked_list(start);
    EXPECT_EQ(count(), 0) << "native wide has no X scaling";
}

TEST_F(UiSquash, JsonOfTheEmptyStateAndSmallBuffers) {
    gpu_ws_set_auto_ui_squash(0);
    gpu_ws_configure(4, 3, 0, 0, 0);
    gpu_ws_prepass_linked_list(kList);
    // Nothing is collected: rank is -1, every rejection counter is 0, and both arrays are empty.
    EXPECT_EQ(json(), "\"active\":0,\"squash\":0,\"dense\":0,\"rank\":-1,\"disp_x\":0,\"disp_w\":320,\"join_gap\":24,"
                      "\"rejected\":{\"opcode\":0,\"not_axis\":0,\"degenerate\":0,\"too_big\":0,\"cap\":0,\"rank\":0},"
                      "\"n\":0,\"rank_dropped\":[],\"items\":[]");

    gpu_ws_configure(16, 9, 0, 0, 1);
    gpu_ws_set_auto_ui_squash(1);
    Node node;
    for (int k = 0; k < 40; k++)
        node.push_back(sprite(k * 7, 100));
    // The sprite in segment 0 is dropped by rank, and the forty sprites in segment 1 are kept.
    gpu_ws_prepass_linked_list(build({{}, {sprite(0, 0)}, {}, node}));
    for (int32_t size : {1, 16, 64, 4096}) {
        // Sixteen guard bytes past the stated size must stay untouched, whatever the size.
        std::vector<char> buf(size_t(size) + 16, '\x5A');
        const int32_t n = psx_ws_ui_groups_json(buf.data(), size);
        EXPECT_LT(n, size) << size;
        EXPECT_EQ(buf[size_t(n)], '\0') << size;
        for (size_t k = size_t(size); k < buf.size(); k++)
            ASSERT_EQ(buf[k], '\x5A') << "guard byte overwritten at size " << size;
    }
    std::vector<char> buf(4096);
    const int32_t n = psx_ws_ui_groups_json(buf.data(), 4096);
    // 4096 bytes are enough for the whole text, so it ends with the closing bracket of items.
    EXPECT_EQ(buf[size_t(n) - 1], ']');
}

TEST_F(UiSquash, RankHooksFollowTheEmptyNodes) {
    gpu_ws_begin_linked_list();
    EXPECT_EQ(gp0_ot_rank, -1);
    // The second argument is the node's word count. A count of 0 raises the rank and a count of 3
    // leaves it unchanged.
    gpu_set_gp0_linked_list_node(0x100, 0);
    gpu_set_gp0_linked_list_node(0x104, 3);
    EXPECT_EQ(gp0_ot_rank, 0);
    gpu_set_gp0_linked_list_node(0x110, 0);
    EXPECT_EQ(gp0_ot_rank, 1);
    // Sets the rank directly, as when a walk resumes partway.
    gpu_ws_restore_linked_list_rank(41);
    EXPECT_EQ(gp0_ot_rank, 41);
    gpu_ws_end_linked_list();
    EXPECT_EQ(gp0_ot_rank, -1);
}

} // namespace
