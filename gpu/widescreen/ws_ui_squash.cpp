// The automatic UI squash and the GP0 ordering-table rank.
//
// In GTE X scaling the presenter stretches the whole picture, so a game's 2D
// interface comes out too wide. Before a GPU linked-list DMA runs, the
// pre-pass walks the ordering table the game built, collects the rectangles
// and axis-aligned textured quads of its last segment (drawn on top: the
// interface), joins those that belong together (a counter and its label, a
// row of icons) and anchors each group at the left edge, the centre or the
// right edge. GP0 then squashes each collected primitive about its group's
// anchor, so groups stay together and keep their corner.
//
// The rank hooks run for every list node and the transforms for every
// primitive: both return after one test when the squash is off. The
// pre-pass reads each list word once; grouping is quadratic in the kept
// items and skipped for dense frames.
#include "gpu/widescreen/ws_ui_squash.h"
#include "core/bus.h"
#include "debug/text_buffer.h"
#include "gpu/gpu.h"
#include "gpu/gpu_core.h"
#include "gpu/gpu_diag.h"
#include "gpu/widescreen/widescreen.h"
#include "gpu/widescreen/ws_state.h"

#include <string.h>

namespace {

// One collected interface candidate. x is relative to the local-viewport base while anchor is
// absolute. root is the index of the item's group representative after grouping. src is masked the
// same way find_item masks the GP0 source address, so a later command can find the item.
struct PrepassItem {
    uint32_t key;
    int32_t x, w, y, h;
    int32_t anchor; // absolute: local-viewport base added
    int32_t root;
    uint32_t src; // packet address & 0x1FFFFC
    uint16_t rank;
    int32_t y_copy, h_copy;
    uint8_t op;
};

// Diagnostic copy of an item dropped for being below the top rank; only the first eight per list
// are kept.
struct DroppedItem {
    int32_t x, y, w, h;
    uint16_t rank;
    uint8_t op;
};

// Indexes ws_ui_rejected, so its six values must match that array's size.
enum Rejection { REJECT_OPCODE, REJECT_NOT_AXIS, REJECT_DEGENERATE, REJECT_TOO_BIG, REJECT_CAP, REJECT_RANK };

// kMaxItems caps the items collected per list and sizes the grouping scratch arrays. kNodeLimit
// bounds the node walk, and a list longer than that counts as never ending. kJoinGap is the widest
// horizontal gap, in pixels, that still joins two boxes.
constexpr int32_t kMaxItems = 2048;
constexpr uint32_t kNodeLimit = 262145;
constexpr int32_t kJoinGap = 24;

PrepassItem ws_ui_prepass[kMaxItems];
int32_t ws_ui_prepass_count;
// 0xFFFF means no list has been ranked; the diagnostics report it as -1.
uint16_t ws_ui_prepass_rank = 0xFFFF;
int32_t ws_auto_ui_squash;
int32_t ws_auto_ui_dense;
uint32_t ws_ui_rejected[6];
DroppedItem ws_ui_dropped[8];
int32_t ws_ui_dropped_count;
uint64_t ws_auto_ui_candidate_count;
uint64_t ws_auto_ui_transform_count;

// Scratch for grouping: s_parent holds union-find parents indexed like the records.
WsUiGroupRecord s_records[kMaxItems];
int32_t s_parent[kMaxItems];

// Moves bit 10 to the sign bit and shifts back arithmetically: 0x3FF gives 1023, 0x400 gives -1024
// and 0x7FF gives -1.
inline int32_t sign_extend_11(uint32_t v) {
    return int32_t(v << 21) >> 21;
}

// Squashing needs an X factor other than 1/1, and no 4:3 fallback for this frame.
inline bool squash_active() {
    return ws_xnum != ws_xden && !gpu_ws_present_native_43();
}

inline int32_t display_height() {
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    return info.height ? info.height : 240;
}

// d scaled by ws_xnum / ws_xden, rounded half away from zero.
inline int32_t scale(int32_t d) {
    // The half-denominator bias takes d's sign before the division truncates. With a factor of
    // 3/4, d = 10 gives (2 + 30) / 4 = 8, and d = -10 gives (-2 - 30) / 4 = -8.
    return (ws_xden / (d < 0 ? -2 : 2) + d * ws_xnum) / ws_xden;
}

// Too big to be interface: the whole screen, or more than half its width
// and a quarter of its height.
bool too_big(int32_t min_x, int32_t max_x, int32_t min_y, int32_t max_y, int32_t base, int32_t width, int32_t height) {
    // The full-screen test offsets only x by the viewport base. On a 320x240 display a 200x70 box
    // is too big, but a 200x60 box is not, because 60 is not above 240 / 4.
    if (min_x <= base && max_x >= base + width && min_y <= 0 && max_y >= height)
        return true;
    return max_x - min_x > width / 2 && max_y - min_y > height / 4;
}

int32_t anchor_for_extent(int32_t left, int32_t right, int32_t width) {
    const int32_t t = 3 * (left + right);
    if (t < 2 * width)
        return 0;
    if (t > 4 * width)
        return width;
    return width / 2;
}

// Distance between [a, a + aw) and [b, b + bw), 0 when they touch.
inline int32_t span_gap(int32_t a, int32_t aw, int32_t b, int32_t bw) {
    // Half-open spans: [0,10) and [15,20) give 5, while [0,10) and [10,20) give 0.
    if (a + aw < b)
        return b - (a + aw);
    if (b + bw < a)
        return a - (b + bw);
    return 0;
}

int32_t find_root(int32_t i) {
    // Path halving: each step points i at its grandparent, which keeps later lookups short.
    while (s_parent[i] != i) {
        s_parent[i] = s_parent[s_parent[i]];
        i = s_parent[i];
    }
    return i;
}

// One packet of a list node: collected, or counted under its rejection.
void collect_packet(const uint32_t* p, uint32_t address, uint16_t segment, int32_t base, int32_t width,
                    int32_t height) {
    // The cap is checked before decoding, so every packet past 2048 only counts as REJECT_CAP.
    if (ws_ui_prepass_count >= kMaxItems) {
        ws_ui_rejected[REJECT_CAP]++;
        return;
    }
    const uint32_t op = p[0] >> 24;
    int32_t min_x, max_x, min_y, max_y;
    // Textured four-vertex polygons (0x2C-0x2F, 0x3C-0x3F). With bit 4, Gouraud, a colour word
    // precedes each later vertex, so vertices sit every 3 words instead of every 2.
    if ((op & 0xEC) == 0x2C) {
        const int first = 1, stride = (op & 0x10) ? 3 : 2;
        int32_t xs[4], ys[4];
        for (int k = 0; k < 4; k++) {
            const uint32_t v = p[first + k * stride];
            xs[k] = sign_extend_11(v);
            ys[k] = sign_extend_11(v >> 16);
        }
        if (!ws_axis_aligned_quad(xs, ys)) {
            ws_ui_rejected[REJECT_NOT_AXIS]++;
            return;
        }
        min_x = max_x = xs[0];
        min_y = max_y = ys[0];
        for (int k = 1; k < 4; k++) {
            min_x = xs[k] < min_x ? xs[k] : min_x;
            max_x = xs[k] > max_x ? xs[k] : max_x;
            min_y = ys[k] < min_y ? ys[k] : min_y;
            max_y = ys[k] > max_y ? ys[k] : max_y;
        }
    } else if (op < 0x60 || op >= 0x80) {
        ws_ui_rejected[REJECT_OPCODE]++;
        return;
    } else {
        int32_t w, h;
        // Size bits: 1, 2 and 3 are fixed 1, 8 and 16 pixel squares. 0 reads a size word, which is
        // word 3 when textured (bit 2) and word 2 otherwise; the two cases cap the size by masking
        // and by clamping respectively.
        switch ((op >> 3) & 3) {
        case 1:
            w = h = 1;
            break;
        case 2:
            w = h = 8;
            break;
        case 3:
            w = h = 16;
            break;
        default:
            if (op & 4) {
                w = int32_t(p[3] & 0x3FF);
                h = int32_t((p[3] >> 16) & 0x1FF);
            } else {
                w = int32_t(p[2] & 0xFFFF) < 1023 ? int32_t(p[2] & 0xFFFF) : 1023;
                h = int32_t(p[2] >> 16) < 511 ? int32_t(p[2] >> 16) : 511;
            }
            break;
        }
        // A zero-sized rectangle draws nothing and cannot anchor a group.
        if (w == 0 || h == 0) {
            ws_ui_rejected[REJECT_DEGENERATE]++;
            return;
        }
        min_x = sign_extend_11(p[1]);
        min_y = sign_extend_11(p[1] >> 16);
        max_x = min_x + w;
        max_y = min_y + h;
    }
    if (too_big(min_x, max_x, min_y, max_y, base, width, height)) {
        ws_ui_rejected[REJECT_TOO_BIG]++;
        return;
    }
    const int32_t w = max_x - min_x, h = max_y - min_y;
    uint32_t page = 0;
    // For textured quads the texture-page half of the second UV word is moved to bits 11-19;
    // rectangles keep page 0.
    if ((op & 0xE4) == 0x24)
        page = (p[(op & 0x10) ? 5 : 4] >> 5) & 0xFF800;
    const int32_t centre = min_y + int16_t(h) / 2;
    // centre / 3 masked to multiples of 8 changes every 24 pixels: centres 0-23 give 0 and 24-47
    // give 8. Items in the same row therefore share a band.
    const uint32_t band = centre < 0 ? 0 : (uint32_t(uint16_t(centre)) / 3) & 0xF8;
    // The key mixes texture page, row band and the high half of word 2 multiplied by a constant.
    // Equal keys join across gaps up to kJoinGap at any vertical distance.
    const uint32_t k = page ^ band ^ ((p[2] >> 16) * 0x9E3779B1u);
    const uint32_t family = op < 0x60 ? 1 : 2;
    PrepassItem& item = ws_ui_prepass[ws_ui_prepass_count];
    // Substituting 1 keeps the key nonzero when k equals the family.
    item.key = k == family ? 1 : k ^ family;
    item.x = min_x - base;
    item.w = w;
    item.y = item.y_copy = min_y;
    item.h = item.h_copy = h;
    item.anchor = 0;
    item.root = ws_ui_prepass_count;
    item.src = address & 0x1FFFFC;
    item.rank = segment;
    item.op = uint8_t(op);
    ws_ui_prepass_count++;
}

// Packets of one node, from its first word; a malformed packet ends it.
void collect_node(uint32_t node, uint32_t words, uint16_t segment, int32_t base, int32_t width, int32_t height) {
    // Packets start at the word after the node header.
    uint32_t pos = 0;
    while (pos < words) {
        const uint32_t address = psx_mod_gpu_dma_resolve_address(node + 4 + 4 * pos);
        const uint32_t first = psx_read_word(address);
        const int32_t count = gp0_command_word_count(first >> 24);
        // Stops on an unknown or empty count, on a 0xA0-0xBF CPU-to-VRAM transfer, or on a packet
        // that would run past the node.
        if (count <= 0 || (first >> 29) == 5 || pos + uint32_t(count) > words)
            return;
        // Only the first 12 words are copied, but pos still advances by the full count. Words that
        // are not read stay 0.
        uint32_t packet[12] = {};
        packet[0] = first;
        for (int32_t k = 1; k < count && k < 12; k++)
            packet[k] = psx_read_word(psx_mod_gpu_dma_resolve_address(node + 4 + 4 * (pos + uint32_t(k))));
        collect_packet(packet, address, segment, base, width, height);
        pos += uint32_t(count);
    }
}

// Keeps the items of the highest rank, in order; the others are counted
// (and the first eight listed) as drawn below the interface.
void keep_top_rank() {
    // The highest segment number is the one drawn last, which is on top.
    uint16_t top = 0;
    for (int32_t i = 0; i < ws_ui_prepass_count; i++)
        top = ws_ui_prepass[i].rank > top ? ws_ui_prepass[i].rank : top;
    ws_ui_prepass_rank = top;
    int32_t kept = 0;
    for (int32_t i = 0; i < ws_ui_prepass_count; i++) {
        const PrepassItem& item = ws_ui_prepass[i];
        if (item.rank == top) {
            // A stable in-place compaction: kept never passes i, and root is reset to the new
            // index.
            ws_ui_prepass[kept] = item;
            ws_ui_prepass[kept].root = kept;
            kept++;
            continue;
        }
        ws_ui_rejected[REJECT_RANK]++;
        if (ws_ui_dropped_count < 8)
            ws_ui_dropped[ws_ui_dropped_count++] = {item.x, item.y, item.w, item.h, item.rank, item.op};
    }
    ws_ui_prepass_count = kept;
}

// Linear search; when two items share a packet address, the first one wins.
const PrepassItem* find_item(int32_t source) {
    const uint32_t key = uint32_t(source) & 0x1FFFFC;
    for (int32_t i = 0; i < ws_ui_prepass_count; i++)
        if (ws_ui_prepass[i].src == key)
            return &ws_ui_prepass[i];
    return nullptr;
}

// The collected item of the current primitive when its box qualifies.
const PrepassItem* transform_item(int32_t min_x, int32_t max_x, int32_t min_y, int32_t max_y) {
    if (!ws_auto_ui_squash || ws_ui_prepass_count == 0)
        return nullptr;
    // -1 means the current command has no known list address.
    const int32_t source = g_gpu.gp0_cmd_source_addr;
    if (source == -1 || !squash_active() || psx_ws_prim_is_tagged())
        return nullptr;
    // The live box must pass the same too-big limits as at collection; otherwise the primitive is
    // left unchanged even when its packet was collected.
    if (too_big(min_x, max_x, min_y, max_y, gpu_ws_netplay_local_viewport_base_x(), ws_disp_w(), display_height()))
        return nullptr;
    return find_item(source);
}

} // namespace

// -1 outside a linked list. Each empty node raises it by one, mirroring the pre-pass's segment
// counter, which wraps from 0xFFFF to 0 on the first empty node.
int16_t gp0_ot_rank = -1;

extern "C" {

// ---- ordering-table rank ---------------------------------------------------------

void gpu_ws_begin_linked_list(void) {
    gp0_ot_rank = -1;
}

void gpu_set_gp0_linked_list_node(uint32_t, uint32_t words) {
    if (words == 0)
        gp0_ot_rank = int16_t(gp0_ot_rank + 1);
}

void gpu_ws_end_linked_list(void) {
    gp0_ot_rank = -1;
}

// Allows a paused list to resume with its rank intact.
void gpu_ws_restore_linked_list_rank(int32_t rank) {
    gp0_ot_rank = int16_t(rank);
}

// ---- pre-pass ----------------------------------------------------------------------

void gpu_ws_set_auto_ui_squash(int32_t flag) {
    // Any switch clears the collected items and counters, so transforms do nothing until the next
    // pre-pass.
    ws_auto_ui_squash = flag != 0;
    ws_ui_prepass_count = 0;
    ws_ui_prepass_rank = 0xFFFF;
    ws_auto_ui_dense = 0;
    ws_auto_ui_candidate_count = ws_auto_ui_transform_count = 0;
}

void gpu_ws_prepass_linked_list(uint32_t start) {
    // Per-list state is cleared first, so a disabled or inactive squash leaves an empty item set.
    ws_ui_prepass_count = 0;
    ws_auto_ui_dense = 0;
    memset(ws_ui_rejected, 0, sizeof ws_ui_rejected);
    ws_ui_dropped_count = 0;
    ws_ui_prepass_rank = 0xFFFF;
    if (!ws_auto_ui_squash || !squash_active())
        return;
    const int32_t base = gpu_ws_netplay_local_viewport_base_x();
    const int32_t width = ws_disp_w();
    const int32_t height = display_height();

    uint32_t address = start;
    // Nodes before the first empty node are not collected. For nodes [empty, A, empty, B, C], A
    // gets segment 0 and B and C get segment 1; keep_top_rank then keeps only B and C.
    uint16_t segment = 0xFFFF;
    bool ended = false;
    for (uint32_t n = 0; n < kNodeLimit; n++) {
        const uint32_t node = psx_mod_gpu_dma_resolve_address(address);
        const uint32_t header = psx_read_word(node);
        const uint32_t words = header >> 24;
        if (words == 0)
            segment = uint16_t(segment + 1);
        else if (segment != 0xFFFF)
            collect_node(node, words, segment, base, width, height);
        // The end marker is checked after the node's packets are collected, so the last node still
        // counts.
        if ((header & 0xFFFFFF) == 0xFFFFFF) {
            ended = true;
            break;
        }
        address = header & 0xFFFFFF;
    }
    // A list that never ends (a loop the game left behind) squashes nothing.
    if (!ended) {
        ws_ui_prepass_count = 0;
        return;
    }
    if (ws_ui_prepass_count == 0)
        return;
    keep_top_rank();
    // 32 or more top-rank items, with GTE game mode off, skip grouping and anchor every item at
    // the centre.
    ws_auto_ui_dense = ws_ui_prepass_count >= 32 && !ws_gte_game_mode_cfg;

    const int32_t n = ws_ui_prepass_count;
    for (int32_t i = 0; i < n; i++) {
        const PrepassItem& item = ws_ui_prepass[i];
        s_records[i] = {item.key, item.x, item.w, item.y, item.h, 0, i};
    }
    ws_ui_group_assign(s_records, n, width, ws_auto_ui_dense);
    for (int32_t i = 0; i < n; i++) {
        // Grouping works on viewport-relative x; adding the base makes the anchor absolute,
        // matching the raw GP0 coordinates it is applied to.
        ws_ui_prepass[i].anchor = s_records[i].anchor + base;
        ws_ui_prepass[i].root = s_records[i].root;
    }
}

// ---- grouping ----------------------------------------------------------------------

int32_t ws_ui_anchor_for_bounds(int32_t x, int32_t w, int32_t width) {
    return anchor_for_extent(x, x + w, width);
}

// Needs a positive count, records and a width of at least 1; otherwise records are left untouched.
void ws_ui_group_assign(WsUiGroupRecord* records, int32_t n, int32_t width, int32_t dense) {
    if (n <= 0 || !records || width < 1)
        return;
    if (dense) {
        for (int32_t i = 0; i < n; i++) {
            records[i].anchor = int32_t(uint32_t(width) >> 1);
            records[i].root = i;
        }
        return;
    }
    // s_parent holds only kMaxItems entries, so larger inputs skip union-find.
    if (n > kMaxItems) {
        // More than the pre-pass ever collects: each box on its own.
        for (int32_t i = 0; i < n; i++) {
            records[i].anchor = anchor_for_extent(records[i].x, records[i].x + records[i].w, width);
            records[i].root = i;
        }
        return;
    }
    for (int32_t i = 0; i < n; i++)
        s_parent[i] = i;
    for (int32_t i = 0; i < n; i++) {
        const WsUiGroupRecord& a = records[i];
        for (int32_t j = i + 1; j < n; j++) {
            const WsUiGroupRecord& b = records[j];
            const int32_t hgap = span_gap(a.x, a.w, b.x, b.w);
            const int32_t vgap = span_gap(a.y, a.h, b.y, b.h);
            const bool overlap = a.x < b.x + b.w && b.x < a.x + a.w;
            // Joins boxes that overlap horizontally and are at most 4 pixels apart vertically,
            // boxes with the same key within 24 pixels horizontally, or neighbours in draw order
            // close on both axes. Example: same key, x 10 w 20 and x 40 w 8 gives a gap of 10, so
            // they join.
            const bool join = (overlap && vgap <= 4) || (a.key == b.key && hgap <= kJoinGap) ||
                              (j == i + 1 && hgap <= kJoinGap && vgap <= 4);
            if (!join)
                continue;
            const int32_t ri = find_root(i), rj = find_root(j);
            // The root of j is attached under the root of i.
            if (ri != rj)
                s_parent[rj] = ri;
        }
    }
    // Flattening makes every s_parent a root, so group membership becomes a plain equality test.
    for (int32_t i = 0; i < n; i++)
        s_parent[i] = find_root(i);
    // Quadratic: each item rescans all items for its group's extent. Members of a group share that
    // extent and so share one anchor.
    for (int32_t i = 0; i < n; i++) {
        int32_t left = records[i].x, right = records[i].x + records[i].w;
        for (int32_t j = 0; j < n; j++) {
            if (s_parent[j] != s_parent[i])
                continue;
            left = records[j].x < left ? records[j].x : left;
            right = records[j].x + records[j].w > right ? records[j].x + records[j].w : right;
        }
        records[i].anchor = anchor_for_extent(left, right, width);
        records[i].root = s_parent[i];
    }
}

// ---- transforms ----------------------------------------------------------------------

void ws_auto_ui_transform_quad(int32_t xs[4], const int32_t ys[4]) {
    if (!ws_auto_ui_squash || ws_ui_prepass_count == 0)
        return;
    // Only axis-aligned quads are squashed; y is never changed.
    if (!ws_axis_aligned_quad(xs, ys))
        return;
    int32_t min_x = xs[0], max_x = xs[0], min_y = ys[0], max_y = ys[0];
    for (int k = 1; k < 4; k++) {
        min_x = xs[k] < min_x ? xs[k] : min_x;
        max_x = xs[k] > max_x ? xs[k] : max_x;
        min_y = ys[k] < min_y ? ys[k] : min_y;
        max_y = ys[k] > max_y ? ys[k] : max_y;
    }
    const PrepassItem* item = transform_item(min_x, max_x, min_y, max_y);
    if (!item)
        return;
    ws_auto_ui_candidate_count++;
    for (int k = 0; k < 4; k++)
        xs[k] = item->anchor + scale(xs[k] - item->anchor);
    ws_auto_ui_transform_count++;
}

// Returns 1 only when x and w were rewritten. A missing pointer or a non-positive width leaves
// them unchanged.
int32_t ws_auto_ui_transform_rect(int32_t* x, int32_t y, int32_t* w, int32_t h) {
    if (!ws_auto_ui_squash || ws_ui_prepass_count == 0 || !x || !w || *w <= 0)
        return 0;
    const PrepassItem* item = transform_item(*x, *x + *w, y, y + h);
    if (!item)
        return 0;
    ws_auto_ui_candidate_count++;
    *x = item->anchor + scale(*x - item->anchor);
    // Width rounds half up and never drops below 1: with factor 3/4, w = 1 gives (3 + 2) / 4 = 1,
    // and w = 2 gives 2.
    const int32_t scaled = (ws_xnum * *w + ws_xden / 2) / ws_xden;
    *w = scaled < 2 ? 1 : scaled;
    ws_auto_ui_transform_count++;
    return 1;
}

// ---- diagnostics -----------------------------------------------------------------------

void ws_ui_fill_debug(GpuWsDebugInfo* out) {
    out->ui_auto_squash = ws_auto_ui_squash;
    out->ui_dense = ws_auto_ui_dense;
    out->ui_rank = ws_ui_prepass_rank == 0xFFFF ? -1 : int32_t(ws_ui_prepass_rank);
    out->ui_candidates = ws_auto_ui_candidate_count;
    out->ui_transforms = ws_auto_ui_transform_count;
}

int32_t psx_ws_ui_groups_json(char* buf, int32_t size) {
    // Writes the object body without its outer braces and returns the length that text_appendf
    // accumulated.
    if (!buf || size <= 0)
        return 0;
    const size_t cap = size_t(size);
    size_t len = 0;
    buf[0] = '\0';
    text_appendf(buf, cap, &len,
                 "\"active\":%d,\"squash\":%d,\"dense\":%d,\"rank\":%d,\"disp_x\":%d,\"disp_w\":%d,\"join_gap\":%d,"
                 "\"rejected\":{\"opcode\":%u,\"not_axis\":%u,\"degenerate\":%u,\"too_big\":%u,\"cap\":%u,"
                 "\"rank\":%u},\"n\":%u,",
                 squash_active() ? 1 : 0, ws_auto_ui_squash, ws_auto_ui_dense,
                 ws_ui_prepass_rank == 0xFFFF ? -1 : int32_t(ws_ui_prepass_rank),
                 gpu_ws_netplay_local_viewport_base_x(), ws_disp_w(), kJoinGap, ws_ui_rejected[REJECT_OPCODE],
                 ws_ui_rejected[REJECT_NOT_AXIS], ws_ui_rejected[REJECT_DEGENERATE], ws_ui_rejected[REJECT_TOO_BIG],
                 ws_ui_rejected[REJECT_CAP], ws_ui_rejected[REJECT_RANK], uint32_t(ws_ui_prepass_count));
    text_appendf(buf, cap, &len, "\"rank_dropped\":[");
    // Each list stops while at least 120 (or 220) bytes remain, so the closing brackets still fit.
    for (int32_t i = 0; i < ws_ui_dropped_count && int64_t(len) < int64_t(size) - 120; i++) {
        const DroppedItem& d = ws_ui_dropped[i];
        text_appendf(buf, cap, &len, "%s{\"op\":\"%02x\",\"rank\":%u,\"x\":%d,\"w\":%d,\"y\":%d,\"h\":%d}",
                     i ? "," : "", unsigned(d.op), unsigned(d.rank), d.x, d.w, d.y, d.h);
    }
    text_appendf(buf, cap, &len, "],\"items\":[");
    for (int32_t i = 0; i < ws_ui_prepass_count && int64_t(len) < int64_t(size) - 220; i++) {
        const PrepassItem& it = ws_ui_prepass[i];
        const int32_t middle = it.y + it.h / 2;
        // The band here is middle / 24 masked to 5 bits, for display only; the key uses its own
        // band.
        const uint32_t band = middle < 0 ? 0 : uint32_t(middle / 24) & 0x1F;
        text_appendf(buf, cap, &len,
                     "%s{\"i\":%u,\"op\":\"%02x\",\"key\":\"%08x\",\"root\":%u,\"x\":%d,\"w\":%d,\"y\":%d,\"h\":%d,"
                     "\"band\":%u,\"family\":%u,\"anchor\":%d,\"src\":\"%08x\"}",
                     i ? "," : "", uint32_t(i), unsigned(it.op), it.key, uint32_t(it.root), it.x, it.w, it.y_copy,
                     it.h_copy, band, it.op < 0x60 ? 1u : 2u, it.anchor, it.src);
    }
    text_appendf(buf, cap, &len, "]");
    return int32_t(len);
}

} // extern "C"
