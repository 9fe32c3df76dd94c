// Resolution, last stage: makes the raw plan safe to apply, then names it.
//
// At most one package may provide a derived disc; a plugin id belongs to one
// feature; no two writes may disagree about the stock bytes they guard or
// put different values into one byte, and no overlay may differ from a write
// or another overlay where they meet. Entries that agree in every respect
// are merged silently. The later entry in list order is always the one
// refused, so each refusal is reported once, with both owners.
//
// Built-in resolvers append writes that nothing has checked, so every write
// is tested for shape first: a malformed one could otherwise index past its
// guard here and in the runtime.
//
// Every entry is compared with every kept entry of its target, then byte by
// byte over the overlaps: quadratic, but each comparison first tests the two
// ranges, and a plan holds at most a few thousand entries.
#include "mods/resolve_stages.h"
#include "mods/rules.h"

#include <cinttypes>
#include <cstdio>
#include <optional>

namespace TarnisV4 {

namespace {

using Write = ModResolution::Write;
using Overlay = ModResolution::Overlay;

const char* target_name(ModPatchTarget target) {
    switch (target) {
    case ModPatchTarget::main_exe:
        return "main_exe";
    case ModPatchTarget::disc_raw:
        return "disc_raw";
    default:
        return "disc_user";
    }
}

std::string hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%" PRIx64, value);
    return text;
}

// One byte of a target: "disc_raw:0x930-0x931".
std::string byte_resource(ModPatchTarget target, uint64_t address) {
    return std::string(target_name(target)) + ":0x" + hex(address) + "-0x" + hex(address + 1);
}

void refuse(ModResolution& plan, const std::string& package_id, const std::string& feature_id, const char* how,
            const std::string& resource, const std::string& other_package_id, const std::string& other_feature_id) {
    ModResolution::Diagnostic diagnostic;
    diagnostic.message =
        package_id + "/" + feature_id + how + resource + " with " + other_package_id + "/" + other_feature_id;
    diagnostic.resource = resource;
    diagnostic.package_id = package_id;
    diagnostic.feature_id = feature_id;
    diagnostic.other_package_id = other_package_id;
    diagnostic.other_feature_id = other_feature_id;
    plan.errors.push_back(diagnostic.message);
    plan.diagnostics.push_back(std::move(diagnostic));
}

// ---- derived discs and plugins ----

void refuse_second_derived_disc(ModResolution& plan) {
    if (plan.derived_discs.size() <= 1)
        return;
    std::string providers;
    for (const ModResolution::DerivedDisc& disc : plan.derived_discs)
        providers += (providers.empty() ? "" : ", ") + disc.package_id;
    plan.errors.push_back("more than one derived-disc provider is active: " + providers);
}

void settle_plugins(ModResolution& plan) {
    std::vector<ModResolution::Plugin> kept;
    for (ModResolution::Plugin& plugin : plan.plugins) {
        bool keep = true;
        for (const ModResolution::Plugin& other : kept) {
            if (other.id != plugin.id)
                continue;
            if (other.package_id != plugin.package_id || other.feature_id != plugin.feature_id)
                refuse(plan, plugin.package_id, plugin.feature_id, " collides at ", "plugin:" + plugin.id,
                       other.package_id, other.feature_id);
            keep = false;
            break;
        }
        if (keep)
            kept.push_back(std::move(plugin));
    }
    plan.plugins = std::move(kept);
}

// ---- writes ----

// Bytes placed at an address (or stream offset): a guard, the bytes a write
// puts in place, or a payload.
struct Span {
    uint64_t start;
    const uint8_t* bytes;
    uint64_t size;
    uint64_t end() const { return start + size; }
};

Span span_of(uint64_t start, const std::vector<uint8_t>& bytes) {
    return {start, bytes.data(), bytes.size()};
}

// The lowest address both spans cover where they hold different bytes.
std::optional<uint64_t> first_difference(const Span& a, const Span& b) {
    const uint64_t low = std::max(a.start, b.start), high = std::min(a.end(), b.end());
    for (uint64_t at = low; at < high; at++) {
        if (a.bytes[at - a.start] != b.bytes[at - b.start])
            return at;
    }
    return std::nullopt;
}

// What a write puts in place: its whole replacement, or each field.
std::vector<Span> written_spans(const Write& write) {
    if (write.fields.empty())
        return {span_of(write.address, write.replace)};
    std::vector<Span> spans;
    for (const Write::Field& field : write.fields)
        spans.push_back(span_of(write.address + field.offset, field.replace));
    return spans;
}

uint64_t guard_end(const Write& write) {
    return write.address + write.expected.size();
}

// What a consumer may rely on: a guard that does not wrap the address
// space, a full replacement, or fields in order inside the guard.
bool well_formed(const Write& write) {
    const uint64_t size = write.expected.size();
    if (size == 0 || write.address > UINT64_MAX - size)
        return false;
    if (write.fields.empty())
        return write.replace.size() == size;
    if (!write.replace.empty())
        return false;
    uint64_t previous_end = 0;
    for (const Write::Field& field : write.fields) {
        if (field.replace.empty() || field.offset < previous_end || field.offset > size ||
            field.replace.size() > size - field.offset)
            return false;
        previous_end = field.offset + field.replace.size();
    }
    return true;
}

bool same_write(const Write& a, const Write& b) {
    return a.address == b.address && a.expected == b.expected && a.replace == b.replace && a.fields == b.fields;
}

// The first byte both write with different values: the kept write's spans
// in order, for each the new write's spans in order. Their guards agree
// wherever both write (a disagreement was refused first), so the values
// alone decide.
std::optional<uint64_t> write_collision(const Write& kept, const Write& write) {
    const std::vector<Span> theirs = written_spans(kept), ours = written_spans(write);
    for (const Span& a : theirs) {
        for (const Span& b : ours) {
            if (const auto at = first_difference(a, b))
                return at;
        }
    }
    return std::nullopt;
}

void settle_writes(ModResolution& plan) {
    std::vector<Write> kept;
    for (Write& write : plan.writes) {
        if (!well_formed(write)) {
            plan.errors.push_back(write.package_id + "/" + write.feature_id + ": resolver emitted invalid write");
            continue;
        }
        bool keep = true;
        for (const Write& other : kept) {
            if (other.target != write.target || other.address >= guard_end(write) || write.address >= guard_end(other))
                continue;
            if (same_write(other, write)) {
                keep = false;
            } else if (const auto at = first_difference(span_of(other.address, other.expected),
                                                        span_of(write.address, write.expected))) {
                refuse(plan, write.package_id, write.feature_id, " has an incompatible guard at ",
                       byte_resource(write.target, *at), other.package_id, other.feature_id);
                keep = false;
            } else if (const auto at = write_collision(other, write)) {
                refuse(plan, write.package_id, write.feature_id, " collides at ", byte_resource(write.target, *at),
                       other.package_id, other.feature_id);
                keep = false;
            }
            if (!keep)
                break;
        }
        if (keep)
            kept.push_back(std::move(write));
    }
    plan.writes = std::move(kept);
}

// ---- overlays ----

uint64_t overlay_end(const Overlay& overlay) {
    return overlay.offset + overlay.payload.size();
}

// The first byte a kept write puts under the overlay with another value.
// The write's guard is not compared: the overlay replaces the stock bytes.
std::optional<uint64_t> overlay_write_collision(const Write& write, const Overlay& overlay) {
    for (const Span& span : written_spans(write)) {
        if (const auto at = first_difference(span, span_of(overlay.offset, overlay.payload)))
            return at;
    }
    return std::nullopt;
}

void settle_overlays(ModResolution& plan) {
    std::vector<Overlay> kept;
    for (Overlay& overlay : plan.overlays) {
        bool keep = true;
        for (const Write& write : plan.writes) {
            if (write.target != overlay.target || write.address >= overlay_end(overlay) ||
                overlay.offset >= guard_end(write))
                continue;
            if (const auto at = overlay_write_collision(write, overlay)) {
                refuse(plan, overlay.package_id, overlay.feature_id, " collides at ",
                       byte_resource(overlay.target, *at), write.package_id, write.feature_id);
                keep = false;
                break;
            }
        }
        for (size_t i = 0; keep && i < kept.size(); i++) {
            const Overlay& other = kept[i];
            if (other.target != overlay.target || other.offset >= overlay_end(overlay) ||
                overlay.offset >= overlay_end(other))
                continue;
            if (other.offset == overlay.offset && other.payload == overlay.payload &&
                other.expected_sha256 == overlay.expected_sha256) {
                keep = false;
            } else if (const auto at = first_difference(span_of(other.offset, other.payload),
                                                        span_of(overlay.offset, overlay.payload))) {
                refuse(plan, overlay.package_id, overlay.feature_id, " collides at ",
                       byte_resource(overlay.target, *at), other.package_id, other.feature_id);
                keep = false;
            }
        }
        if (keep)
            kept.push_back(std::move(overlay));
    }
    plan.overlays = std::move(kept);
}

} // namespace

// ---- canonical text ----

std::string mod_plan_canonical_text(const ModResolution& plan, const std::map<std::string, ModSelection>& selections,
                                    const std::string& disc_sha256) {
    static const ModSelection kEmptySelection;
    std::string text = "source_disc=" + disc_sha256 + "\n";
    for (const ModPackage* package : plan.packages) {
        const auto found = selections.find(package->id);
        const ModSelection& selection = found == selections.end() ? kEmptySelection : found->second;
        text += package->id + "@" + package->version + "\n";
        for (const ModFeature& feature : package->features) {
            text += "feature:" + feature.id + "=" +
                    (feature_effectively_enabled(feature, selection) ? "enabled" : "disabled") + "\n";
            for (const ModOption& option : package->options) {
                if (option.feature == feature.id)
                    text += "feature:" + feature.id + ":" + option.id + "=" +
                            effective_option_value(*package, selection, feature.id, option.id) + "\n";
            }
        }
    }
    for (const Write& write : plan.writes) {
        const std::string owner = ":" + write.package_id + ":" + write.feature_id + "\n";
        const std::string place = std::string(target_name(write.target)) + "@" + hex(write.address);
        if (write.fields.empty()) {
            text += place + ":" + hex_bytes(write.expected) + ">" + hex_bytes(write.replace) + owner;
            continue;
        }
        text += "sparse_" + place + ":guard=" + hex_bytes(write.expected) + ":owned=";
        for (const Write::Field& field : write.fields)
            text += hex(field.offset) + "=" + hex_bytes(field.replace) + ",";
        text += owner;
    }
    for (const Overlay& overlay : plan.overlays) {
        text += std::string(overlay.target == ModPatchTarget::disc_raw ? "disc_raw_overlay" : "disc_user_overlay") +
                "@" + hex(overlay.offset) + ":" + overlay.sha256 + ":" + overlay.expected_sha256 + ":" +
                overlay.package_id + ":" + overlay.feature_id + "\n";
    }
    for (const ModResolution::DerivedDisc& disc : plan.derived_discs) {
        text += "derived_disc:" + disc.kind + ":" + disc.patch_sha256 + ":" + std::to_string(disc.output_size) + ":" +
                disc.output_sha256 + ":" + disc.package_id + "\n";
    }
    for (const ModResolution::Plugin& plugin : plan.plugins)
        text += "plugin:" + plugin.id + ":" + plugin.package_id + ":" + plugin.feature_id + "\n";
    for (const ModResolution::Resource& resource : plan.resources) {
        text += "resource:" + resource.package_id + ":" + resource.feature_id + ":" + resource.id + "=" +
                resource.path + "\n";
    }
    return text;
}

void settle_mod_plan(ModResolution& plan, const std::map<std::string, ModSelection>& selections,
                     const std::string& disc_sha256) {
    refuse_second_derived_disc(plan);
    settle_plugins(plan);
    settle_writes(plan);
    settle_overlays(plan);
    if (!plan.errors.empty()) {
        plan.packages.clear();
        plan.writes.clear();
        plan.overlays.clear();
        plan.derived_discs.clear();
        plan.plugins.clear();
        plan.resources.clear();
        return;
    }
    plan.fingerprint = fingerprint_text(mod_plan_canonical_text(plan, selections, disc_sha256));
    plan.ok = true;
}

} // namespace TarnisV4
