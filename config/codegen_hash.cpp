// The codegen configuration hash. Its byte stream is fixed: another program
// that fills the cache computes it too, so the order of the steps, the tags
// and the sort orders below are part of the cache's format.
#include "config/codegen_hash.h"

#include "config/game_config.h"

#include <algorithm>
#include <fmt/format.h>
#include <tuple>

namespace TarnisV4 {

namespace {

// A 32-bit FNV-1a accumulator. Every helper reduces to byte(), so the stream depends only on the
// order of calls and the bytes they feed in.
class ConfigHash {
  public:
    void byte(uint8_t b) { state_ = (state_ ^ b) * 0x01000193u; }

    // Bytes go in least significant first. For example, 0x11223344 feeds 0x44, 0x33, 0x22, 0x11,
    // whatever the host's byte order.
    void word(uint32_t w) {
        for (int i = 0; i < 4; i++)
            byte(static_cast<uint8_t>(w >> (8 * i)));
    }

    // A bool takes a whole word (1 or 0), not a single byte.
    void flag(bool b) { word(b ? 1 : 0); }

    // The trailing zero byte ends each tag, so a tag cannot run into the data or tag that follows
    // it.
    void tag(const char* text) {
        for (const char* p = text; *p; p++)
            byte(static_cast<uint8_t>(*p));
        byte(0);
    }

    // Sizes are truncated to 32 bits before being folded.
    void count(size_t n) { word(static_cast<uint32_t>(n)); }

    // A set of addresses: sorted, each value once.
    void words(const char* name, std::vector<uint32_t> values) {
        // values arrives by copy, so sorting and deduplicating never touch the configuration. For
        // example, {5, 3, 5} folds as count 2, then 3, then 5.
        tag(name);
        std::sort(values.begin(), values.end());
        values.erase(std::unique(values.begin(), values.end()), values.end());
        count(values.size());
        for (uint32_t v : values)
            word(v);
    }

    uint32_t value() const { return state_; }

  private:
    // The state starts from this fixed seed, not from zero.
    uint32_t state_ = 0x8FA669A6;
};

// Copies a record list and sorts the copy by `key`, so that the file's order
// never reaches the stream.
template <class Site, class Key> std::vector<Site> sorted(const std::vector<Site>& sites, Key key) {
    // The comparator orders by key alone. Records with equal keys could land in any order, which
    // is why each caller's key uses every field it folds.
    std::vector<Site> copy = sites;
    std::sort(copy.begin(), copy.end(), [&](const Site& a, const Site& b) { return key(a) < key(b); });
    return copy;
}

} // namespace

uint32_t overlay_codegen_config_hash(const GameConfig& config) {
    const WidescreenTable& widescreen = config.widescreen;
    const WidescreenCullTable& cull = widescreen.cull;
    const RecompilerTable& recompiler = config.recompiler;
    ConfigHash h;

    // Every list is framed by its name and its count, so moving an address from one list to
    // another changes the hash.
    h.words("sprite_tag_funcs", widescreen.sprite_tag_funcs);
    h.words("mod_function_entry_funcs", recompiler.mod_function_entry_funcs);
    h.words("cull_bias", cull.bias_sites);
    h.words("cull_range", cull.range_sites);
    h.words("cull_a1", cull.a1_sites);
    h.words("cull_screen_x", cull.screen_x_sites);
    h.words("cull_slti", cull.slti_sites);
    h.words("cull_slti_lower", cull.slti_lower_sites);
    h.words("cull_bltz", cull.bltz_sites);
    h.words("cull_negsub", cull.negsub_sites);
    h.words("cull_vxrange", cull.vxrange_sites);
    h.words("cull_depth", cull.depth_sites);
    h.words("cull_plane_nx", cull.plane_nx_sites);
    h.words("cull_xclip_load", cull.xclip_load_sites);
    h.words("cull_nclip_keep", cull.nclip_keep_sites);
    h.words("cull_nclip_exact", cull.nclip_exact_sites);
    h.words("cull_branch_keep", cull.branch_keep_sites);
    h.words("cull_w_imms", cull.screen_w_imms);
    h.words("cull_h_imms", cull.screen_h_imms);
    h.words("backdrop_x", widescreen.backdrop.x_sites);
    h.words("backdrop_unsquash", widescreen.backdrop.unsquash_funcs);

    // These scalars come after a single tag, each as a word, in this fixed order.
    h.tag("flags");
    h.flag(cull.auto_screen_x);
    h.flag(cull.auto_backdrop);
    h.word(widescreen.bg2d.init_func);
    h.word(static_cast<uint32_t>(cull.guard_pixels));
    h.word(static_cast<uint32_t>(cull.activation_guard_pixels));

    // Widescreen sites are folded with their addresses as written, segment
    // bits included; the loader rejects duplicates, so every order is total.
    h.tag("signed_x_bounds");
    // The count goes before the records, the same way words() frames its lists.
    h.count(widescreen.signed_x_bound.size());
    for (const auto& site : sorted(widescreen.signed_x_bound, [](const WidescreenSignedBoundSite& s) {
             return std::make_tuple(s.address, s.expected);
         })) {
        h.word(site.address);
        h.word(site.expected);
    }

    h.tag("cull_keep");
    h.count(cull.keep.size());
    for (const auto& site : sorted(cull.keep, [](const WidescreenCullKeepSite& s) {
             return std::make_tuple(s.address, s.expected, s.result);
         })) {
        h.word(site.address);
        h.word(site.expected);
        h.word(site.result);
    }

    h.tag("cull_angle");
    h.count(cull.angle.size());
    for (const auto& site :
         sorted(cull.angle, [](const WidescreenAngleSite& s) { return std::make_tuple(s.address, s.expected); })) {
        h.word(site.address);
        h.word(site.expected);
    }

    const WidescreenAspectCone& cone = cull.aspect_cone;
    h.tag("aspect_cone");
    h.count(cone.sites.size());
    for (const auto& site :
         sorted(cone.sites, [](const WidescreenAspectConeSite& s) { return std::make_tuple(s.address, s.expected); })) {
        h.word(site.address);
        h.word(site.expected);
        h.word(site.cosine_threshold);
        h.word(site.object_reg);
        h.word(site.x_reg);
        h.word(site.z_reg);
        h.word(site.y_reg);
        h.flag(site.queue_guard);
    }
    // The cone's scalar fields follow its sites in this fixed order, with no tag or count.
    for (uint32_t w : {cone.forward_addr, cone.object_type_offset, cone.object_reg, cone.x_reg, cone.z_reg, cone.y_reg,
                       cone.hysteresis_pixels, cone.queue_reserve})
        h.word(w);
    // The queue arrays are folded in their loaded order, unsorted and without counts. Their order
    // therefore changes the hash, and the boundary between the three arrays is not recorded.
    for (const auto* queue_words : {&cone.queue_count_addrs, &cone.queue_capacities, &cone.queue_type_masks})
        for (uint32_t w : *queue_words)
            h.word(w);

    // Patches name instructions, and KUSEG/KSEG aliases are one instruction.
    h.tag("instruction_patches");
    // Addresses are masked to 29 bits for both sorting and folding, so 0x80012340 and 0x00012340
    // hash the same. The count still includes every patch.
    h.count(recompiler.patch.size());
    for (const auto& patch : sorted(recompiler.patch, [](const RecompilerPatch& p) {
             return std::make_tuple(p.address & 0x1FFFFFFFu, p.expected, p.replacement);
         })) {
        h.word(patch.address & 0x1FFFFFFF);
        h.word(patch.expected);
        h.word(patch.replacement);
    }

    // The batch list counts each entry, repeats included.
    h.tag("load_charge_batch");
    h.flag(recompiler.load_charge_batch);
    // This list is sorted but not deduplicated, so {7, 7} folds as count 2, then 7, then 7.
    std::vector<uint32_t> batch = recompiler.load_charge_batch_funcs;
    std::sort(batch.begin(), batch.end());
    h.count(batch.size());
    for (uint32_t w : batch)
        h.word(w);

    return h.value();
}

// The leaf holds the codegen version, the codegen hash, the config hash and the flags. A hash of
// 0x1234 gives "cg10_33cb93c6_gc00001234_f0", because {:08x} pads to eight lowercase digits. Both
// compiler directories share this leaf.
OverlayCacheDirectories overlay_cache_directories(const std::string& cache_root, const std::string& game_id,
                                                  uint32_t config_hash) {
    const std::string leaf = fmt::format("cg{}_{:08x}_gc{:08x}_f{}", kOverlayCodegenVersion, kOverlayCodegenHash,
                                         config_hash, kOverlayCodegenFlags);
    return {fmt::format("{}/{}/gcc/{}/{}", cache_root, game_id, kOverlayCachePlatform, leaf),
            fmt::format("{}/{}/tcc/{}/{}", cache_root, game_id, kOverlayCachePlatform, leaf)};
}

} // namespace TarnisV4
