// The Vulkan renderer's context: loading through SDL, instance, device,
// swapchain and frame cycle, the images, render targets and pipelines it
// draws with, and shut-down.
#include "gpu/software/sw_renderer.h"
#include "platform/sdl3.h"
#include "render/vk/vk_state.h"

#include <stdio.h>
#include <string.h>

namespace vk_render {

// Each command named in the three command lists gets one global function pointer p_<name>. They
// stay null until resolve_global, resolve_instance and resolve_device fill them, in that order, so
// nothing may call a p_ pointer before the stage that resolves it has succeeded.
#define VK_DEFINE_PROC(name) PFN_##name p_##name;
VK_GLOBAL_COMMANDS(VK_DEFINE_PROC)
VK_INSTANCE_COMMANDS(VK_DEFINE_PROC)
VK_DEVICE_COMMANDS(VK_DEFINE_PROC)
#undef VK_DEFINE_PROC

PFN_vkGetInstanceProcAddr g_gipa_hook;
// Filled from SDL at each init; g_gipa_hook above, when non-null, takes its place for the global
// and instance lookups, while SDL's pointer is still stored here.
PFN_vkGetInstanceProcAddr g_sdl_gipa;

// The one renderer context shared by every function in this file; release_all resets it to a
// default Ctx while keeping scale.
Ctx g;

namespace {

// SPIR-V words built into the binary; make_module receives sizeof of each array, which is its size
// in bytes, as the code size.
const uint32_t spv_geo_vert[] = {
#include "geo.vert.spv.inc"
};
const uint32_t spv_geo_frag[] = {
#include "geo.frag.spv.inc"
};
const uint32_t spv_geo_tex_vert[] = {
#include "geo_tex.vert.spv.inc"
};
const uint32_t spv_geo_tex_frag[] = {
#include "geo_tex.frag.spv.inc"
};
const uint32_t spv_blit_vert[] = {
#include "blit.vert.spv.inc"
};
const uint32_t spv_blit_frag[] = {
#include "blit.frag.spv.inc"
};
const uint32_t spv_pack_comp[] = {
#include "pack.comp.spv.inc"
};

// The requested swap interval, passed to choose_present_mode each time a swapchain is made, so a
// change takes effect only at the next swapchain creation.
int s_present_mode_req = 1;
// Counts graphics pipelines that were built successfully; pipelines_created reports it.
uint32_t s_pipelines_created;

// Returns false so callers can write `return fail(...)`; the flush makes the message appear even
// if the process then falls back or exits.
bool fail(const char* message) {
    printf("tarnis: vulkan: %s\n", message);
    fflush(stdout);
    return false;
}

// Ticks of SDL's performance counter; only differences between two calls are used, converted by
// elapsed_us.
uint64_t now() {
    return SDL_GetPerformanceCounter();
}

// Looks up each global command with a null instance, as Vulkan requires for pre-instance commands,
// and stops at the first one missing.
bool resolve_global(PFN_vkGetInstanceProcAddr gipa) {
#define VK_RESOLVE(name)                                                                                               \
    p_##name = reinterpret_cast<PFN_##name>(gipa(VK_NULL_HANDLE, #name));                                             \
    if (!p_##name) {                                                                                                   \
        printf("tarnis: vulkan: missing %s\n", #name);                                                                 \
        return false;                                                                                                  \
    }
    VK_GLOBAL_COMMANDS(VK_RESOLVE)
#undef VK_RESOLVE
    return true;
}

// Resolves instance-level commands through the same loader used for the globals; a failure
// part-way leaves earlier pointers set and later ones stale or null.
bool resolve_instance(PFN_vkGetInstanceProcAddr gipa, VkInstance instance) {
#define VK_RESOLVE(name)                                                                                               \
    p_##name = reinterpret_cast<PFN_##name>(gipa(instance, #name));                                                   \
    if (!p_##name) {                                                                                                   \
        printf("tarnis: vulkan: missing %s\n", #name);                                                                 \
        return false;                                                                                                  \
    }
    VK_INSTANCE_COMMANDS(VK_RESOLVE)
#undef VK_RESOLVE
    return true;
}

// Device commands come from vkGetDeviceProcAddr, which must already be resolved at instance level,
// and are bound to this device.
bool resolve_device(VkDevice device) {
#define VK_RESOLVE(name)                                                                                               \
    p_##name = reinterpret_cast<PFN_##name>(p_vkGetDeviceProcAddr(device, #name));                                    \
    if (!p_##name) {                                                                                                   \
        printf("tarnis: vulkan: missing %s\n", #name);                                                                 \
        return false;                                                                                                  \
    }
    VK_DEVICE_COMMANDS(VK_RESOLVE)
#undef VK_RESOLVE
    return true;
}

// Gathers graphics and present support for each queue family of each physical device and leaves
// the choice of device and family to choose_device, which writes the family into g.qfam.
bool choose_physical_device() {
    uint32_t count = 0;
    // First call only counts; a count of zero ends start-up before any array is filled.
    p_vkEnumeratePhysicalDevices(g.instance, &count, nullptr);
    if (count == 0)
        return fail("no Vulkan physical devices");
    VkPhysicalDevice handles[kMaxPhysicalDevices];
    // The second call fetches at most kMaxPhysicalDevices handles and lowers fetched to the number
    // written, so the loop below never reads past the array.
    uint32_t fetched = kMaxPhysicalDevices;
    p_vkEnumeratePhysicalDevices(g.instance, &fetched, handles);
    DeviceCandidate candidates[kMaxPhysicalDevices] = {};
    for (uint32_t i = 0; i < fetched; i++) {
        VkPhysicalDeviceProperties props;
        p_vkGetPhysicalDeviceProperties(handles[i], &props);
        candidates[i].discrete = props.deviceType == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
        VkQueueFamilyProperties families[kMaxQueueFamilies];
        uint32_t nfam = kMaxQueueFamilies;
        // nfam starts at the array size and is lowered to the number of families actually written,
        // capping it at kMaxQueueFamilies.
        p_vkGetPhysicalDeviceQueueFamilyProperties(handles[i], &nfam, families);
        candidates[i].family_count = nfam;
        for (uint32_t f = 0; f < nfam; f++) {
            VkBool32 present = VK_FALSE;
            // Presentation is tested against the window's surface, so the surface must exist
            // before this runs.
            p_vkGetPhysicalDeviceSurfaceSupportKHR(handles[i], f, g.surface, &present);
            candidates[i].graphics[f] = (families[f].queueFlags & VK_QUEUE_GRAPHICS_BIT) != 0;
            candidates[i].present[f] = present == VK_TRUE;
        }
    }
    if (fetched == 0)
        return fail("no graphics+present queue family");
    const char* error = nullptr;
    // choose_device returns an index into candidates, or a negative value with error set to the
    // message to print.
    int chosen = choose_device(candidates, int(fetched), &g.qfam, &error);
    if (chosen < 0)
        return fail(error);
    g.phys = handles[chosen];
    return true;
}

// Two of every per-frame object, indexed by frame_idx & 1 in acquire_present and finish_present.
bool create_sync() {
    VkCommandBufferAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    ai.commandPool = g.cmd_pool;
    ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    // Both frame command buffers come from cmd_pool, whose reset flag lets acquire_present reset
    // each one on its own.
    ai.commandBufferCount = 2;
    if (p_vkAllocateCommandBuffers(g.dev, &ai, g.cmd) != VK_SUCCESS)
        return fail("vkAllocateCommandBuffers failed");
    VkSemaphoreCreateInfo si{};
    si.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    VkFenceCreateInfo fi{};
    fi.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    // Frame fences start signalled so the first wait on each slot in acquire_present returns at
    // once instead of blocking forever.
    fi.flags = VK_FENCE_CREATE_SIGNALED_BIT;
    for (int k = 0; k < 2; k++) {
        if (p_vkCreateSemaphore(g.dev, &si, nullptr, &g.sem_acquire[k]) != VK_SUCCESS ||
            p_vkCreateSemaphore(g.dev, &si, nullptr, &g.sem_render[k]) != VK_SUCCESS ||
            p_vkCreateFence(g.dev, &fi, nullptr, &g.fence[k]) != VK_SUCCESS)
            return fail("sync object creation failed");
    }
    // The work fence starts unsignalled, unlike the frame fences.
    fi.flags = 0;
    if (p_vkCreateFence(g.dev, &fi, nullptr, &g.work_fence) != VK_SUCCESS)
        return fail("sync object creation failed");
    return true;
}

// Returns the first memory type that is both allowed by mask and has every flag in want. For
// example, mask 0b0110 allows only types 1 and 2, and type 1 is returned if it has all the wanted
// flags.
uint32_t find_memory(uint32_t mask, VkMemoryPropertyFlags want) {
    for (uint32_t i = 0; i < g.memprops.memoryTypeCount; i++)
        if ((mask & (1u << i)) && (g.memprops.memoryTypes[i].propertyFlags & want) == want)
            return i;
    // UINT32_MAX marks no match; every caller checks for it before allocating.
    return UINT32_MAX;
}

// An image in device memory with an optional view. On failure every handle
// not made is null, so the caller's release sees only what exists.
bool make_image(VkFormat format, uint32_t w, uint32_t h, VkImageUsageFlags usage, VkImageAspectFlags aspect,
                VkImage* image, VkDeviceMemory* memory, VkImageView* view) {
    *image = VK_NULL_HANDLE;
    *memory = VK_NULL_HANDLE;
    // view may be null when the caller needs only the image and its memory.
    if (view)
        *view = VK_NULL_HANDLE;
    VkImageCreateInfo ii{};
    ii.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    ii.imageType = VK_IMAGE_TYPE_2D;
    ii.format = format;
    ii.extent = {w, h, 1};
    ii.mipLevels = 1;
    ii.arrayLayers = 1;
    ii.samples = VK_SAMPLE_COUNT_1_BIT;
    ii.tiling = VK_IMAGE_TILING_OPTIMAL;
    ii.usage = usage;
    ii.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    ii.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    // Single mip level, single layer, optimal tiling, starting in UNDEFINED; callers move the
    // layout themselves afterwards.
    if (p_vkCreateImage(g.dev, &ii, nullptr, image) != VK_SUCCESS) {
        *image = VK_NULL_HANDLE;
        return fail("image create failed");
    }
    VkMemoryRequirements req;
    p_vkGetImageMemoryRequirements(g.dev, *image, &req);
    VkMemoryAllocateInfo mi{};
    mi.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    mi.allocationSize = req.size;
    // Image memory is always device-local; there is no fallback to another memory type.
    mi.memoryTypeIndex = find_memory(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    if (mi.memoryTypeIndex == UINT32_MAX || p_vkAllocateMemory(g.dev, &mi, nullptr, memory) != VK_SUCCESS) {
        *memory = VK_NULL_HANDLE;
        return fail("image memory alloc failed");
    }
    // On a bind failure the image and memory stay set in the out-parameters, so release_all frees
    // them.
    if (p_vkBindImageMemory(g.dev, *image, *memory, 0) != VK_SUCCESS)
        return fail("image memory bind failed");
    if (view) {
        VkImageViewCreateInfo vi{};
        vi.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
        vi.image = *image;
        vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
        vi.format = format;
        // The view covers only the given aspect, mip 0 and layer 0.
        vi.subresourceRange = {aspect, 0, 1, 0, 1};
        if (p_vkCreateImageView(g.dev, &vi, nullptr, view) != VK_SUCCESS) {
            *view = VK_NULL_HANDLE;
            return fail("image view failed");
        }
    }
    return true;
}

// Makes a vertex buffer in host-visible, host-coherent memory and keeps it mapped, so CPU writes
// reach the GPU without an explicit flush.
bool create_buffer_mapped(VkDeviceSize size, VkBuffer* buffer, VkDeviceMemory* memory, void** mapped) {
    VkBufferCreateInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bi.size = size;
    bi.usage = VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
    bi.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if (p_vkCreateBuffer(g.dev, &bi, nullptr, buffer) != VK_SUCCESS)
        return fail("vertex buffer failed");
    VkMemoryRequirements req;
    p_vkGetBufferMemoryRequirements(g.dev, *buffer, &req);
    VkMemoryAllocateInfo mi{};
    mi.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    mi.allocationSize = req.size;
    // Both flags must be present; a type that is host-visible but not coherent is not accepted.
    mi.memoryTypeIndex = find_memory(req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                                                             VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    if (mi.memoryTypeIndex == UINT32_MAX || p_vkAllocateMemory(g.dev, &mi, nullptr, memory) != VK_SUCCESS)
        return fail("vertex buffer memory failed");
    p_vkBindBufferMemory(g.dev, *buffer, *memory, 0);
    // Drawing writes straight through this mapping: an unmapped buffer
    // must stop start-up.
    if (p_vkMapMemory(g.dev, *memory, 0, size, 0, mapped) != VK_SUCCESS || !*mapped)
        return fail("vertex buffer memory failed");
    return true;
}

// Returns a null handle on failure, so callers can test several modules together.
VkShaderModule make_module(const uint32_t* code, size_t bytes) {
    VkShaderModuleCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    ci.codeSize = bytes;
    ci.pCode = code;
    VkShaderModule m = VK_NULL_HANDLE;
    if (p_vkCreateShaderModule(g.dev, &ci, nullptr, &m) != VK_SUCCESS)
        return VK_NULL_HANDLE;
    return m;
}

// Makes the scaled colour image, clears it to zero and leaves it in TRANSFER_SRC. The commands are
// only recorded into the one-shot buffer; work_pending marks them for later submission.
bool create_vram_image() {
    // scale is held to 1..4 by set_scale; for example, scale 2 gives a 2048 by 1024 image.
    const uint32_t s = uint32_t(g.scale);
    VkImageCreateInfo ii{};
    ii.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    ii.imageType = VK_IMAGE_TYPE_2D;
    ii.format = VK_FORMAT_R8G8B8A8_UNORM;
    ii.extent = {1024 * s, 512 * s, 1};
    ii.mipLevels = 1;
    ii.arrayLayers = 1;
    ii.samples = VK_SAMPLE_COUNT_1_BIT;
    ii.tiling = VK_IMAGE_TILING_OPTIMAL;
    // Used as copy source and destination, as sampled texture and as colour attachment of the
    // render pass made later.
    ii.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
               VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    ii.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    ii.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (p_vkCreateImage(g.dev, &ii, nullptr, &g.vram_img) != VK_SUCCESS)
        return fail("vram image create failed");
    VkMemoryRequirements req;
    p_vkGetImageMemoryRequirements(g.dev, g.vram_img, &req);
    uint32_t type = find_memory(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    if (type == UINT32_MAX)
        return fail("no device-local memory");
    VkMemoryAllocateInfo mi{};
    mi.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    mi.allocationSize = req.size;
    mi.memoryTypeIndex = type;
    if (p_vkAllocateMemory(g.dev, &mi, nullptr, &g.vram_mem) != VK_SUCCESS)
        return fail("vram memory alloc failed");
    // The bind result is not checked here.
    p_vkBindImageMemory(g.dev, g.vram_img, g.vram_mem, 0);
    // Starts untracked; img_to compares against this field, so it must match the real layout from
    // here on.
    g.vram_layout = VK_IMAGE_LAYOUT_UNDEFINED;
    VkCommandBuffer cb = begin_oneshot();
    if (!cb)
        return fail("vkAllocateCommandBuffers failed");
    // UNDEFINED to TRANSFER_DST through img_to: the contents are discarded, which is harmless
    // because they are cleared next.
    img_to(cb, g.vram_img, &g.vram_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    VkClearColorValue zero{};
    VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    // Clears every channel of every texel to zero.
    p_vkCmdClearColorImage(cb, g.vram_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &range);
    img_to(cb, g.vram_img, &g.vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    // Tells the sync code that the one-shot buffer holds recorded work.
    g.work_pending = true;
    return true;
}

// Layout transition for g.ds_img only; it covers both depth and stencil aspects because a combined
// format's layout changes for both together.
void ds_barrier(VkCommandBuffer cb, VkImageLayout from, VkImageLayout to, VkAccessFlags src_access,
                VkAccessFlags dst_access, VkPipelineStageFlags src_stage, VkPipelineStageFlags dst_stage) {
    VkImageMemoryBarrier b{};
    b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    b.srcAccessMask = src_access;
    b.dstAccessMask = dst_access;
    b.oldLayout = from;
    b.newLayout = to;
    b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = g.ds_img;
    b.subresourceRange = {VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, 0, 1, 0, 1};
    p_vkCmdPipelineBarrier(cb, src_stage, dst_stage, 0, 0, nullptr, 0, nullptr, 1, &b);
}

// Makes the images, render pass, framebuffer, descriptors, pipeline layouts, shader modules,
// compute pipeline and vertex buffers in turn. Each later step uses handles from earlier ones, and
// every failure returns false with whatever was made left for release_all.
bool create_render_targets() {
    const uint32_t s = uint32_t(g.scale);
    VkImageViewCreateInfo vi{};
    vi.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    // The VRAM view is made here, not in create_vram_image, and is the colour attachment of the
    // framebuffer below.
    vi.image = g.vram_img;
    vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
    vi.format = VK_FORMAT_R8G8B8A8_UNORM;
    vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    if (p_vkCreateImageView(g.dev, &vi, nullptr, &g.vram_view) != VK_SUCCESS)
        return fail("vram image view failed");
    // The raw image is 16-bit unsigned, kept at 1024 by 512 whatever the scale, and usable as a
    // storage image by the compute pass.
    if (!make_image(VK_FORMAT_R16_UINT, 1024, 512,
                    VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                        VK_IMAGE_USAGE_STORAGE_BIT,
                    VK_IMAGE_ASPECT_COLOR_BIT, &g.raw_img, &g.raw_mem, &g.raw_view))
        return false;
    // Format support is queried for both combined depth-stencil formats, and
    // choose_depth_stencil_format picks from the two flags.
    VkFormatProperties d24, d32;
    p_vkGetPhysicalDeviceFormatProperties(g.phys, VK_FORMAT_D24_UNORM_S8_UINT, &d24);
    p_vkGetPhysicalDeviceFormatProperties(g.phys, VK_FORMAT_D32_SFLOAT_S8_UINT, &d32);
    g.ds_format = choose_depth_stencil_format(
        (d24.optimalTilingFeatures & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) != 0,
        (d32.optimalTilingFeatures & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) != 0);
    // Sized like the VRAM image so it can share the framebuffer; its view shows only the stencil
    // aspect.
    if (!make_image(g.ds_format, 1024 * s, 512 * s,
                    VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                    VK_IMAGE_ASPECT_STENCIL_BIT, &g.ds_img, &g.ds_mem, &g.ds_view))
        return false;
    // A scaled colour image used only as a copy destination and a sampled texture.
    if (!make_image(VK_FORMAT_R8G8B8A8_UNORM, 1024 * s, 512 * s,
                    VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, VK_IMAGE_ASPECT_COLOR_BIT,
                    &g.scratch_img, &g.scratch_mem, &g.scratch_view))
        return false;
    // An unscaled 1024 by 512 colour image for uploads.
    if (!make_image(VK_FORMAT_R8G8B8A8_UNORM, 1024, 512, VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                    VK_IMAGE_ASPECT_COLOR_BIT, &g.up_img, &g.up_mem, &g.up_view))
        return false;
    // ds_img is not tracked this way; its layout is moved by ds_barrier alone.
    g.raw_layout = g.up_layout = g.scratch_layout = VK_IMAGE_LAYOUT_UNDEFINED;

    VkCommandBuffer cb = begin_oneshot();
    if (!cb)
        return fail("vkAllocateCommandBuffers failed");
    VkImageSubresourceRange colour{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    // Clears the raw image to zero, then leaves it in SHADER_READ_ONLY, the layout the descriptors
    // written below declare.
    img_to(cb, g.raw_img, &g.raw_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    VkClearColorValue zero{};
    p_vkCmdClearColorImage(cb, g.raw_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &colour);
    img_to(cb, g.raw_img, &g.raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    // From UNDEFINED, since the image's prior contents are not needed.
    ds_barrier(cb, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT,
               VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
    // Only the stencil value matters: the range below clears the stencil aspect alone.
    VkClearDepthStencilValue ds_zero{0.0f, 0};
    VkImageSubresourceRange stencil{VK_IMAGE_ASPECT_STENCIL_BIT, 0, 1, 0, 1};
    p_vkCmdClearDepthStencilImage(cb, g.ds_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &ds_zero, 1, &stencil);
    // After this barrier the image stays in DEPTH_STENCIL_ATTACHMENT_OPTIMAL, the layout
    // attachment 1 of the render pass expects on entry and leaves on exit.
    ds_barrier(cb, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
               VK_ACCESS_TRANSFER_WRITE_BIT,
               VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
               VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT);
    // Again only recorded; the clears and barriers wait in the one-shot buffer with those of
    // create_vram_image.
    g.work_pending = true;

    // Attachment 0 is the VRAM image, attachment 1 the depth-stencil image, matching the order of
    // the framebuffer's views.
    VkAttachmentDescription att[2] = {};
    att[0].format = VK_FORMAT_R8G8B8A8_UNORM;
    att[0].samples = VK_SAMPLE_COUNT_1_BIT;
    // LOAD and STORE keep VRAM contents across render passes, so earlier drawing survives each new
    // pass.
    att[0].loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    att[0].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    att[0].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    att[0].stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    // Initial and final layouts are equal, so the pass performs no transition: VRAM must already
    // be in COLOR_ATTACHMENT_OPTIMAL before the pass begins.
    att[0].initialLayout = att[0].finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    att[1].format = g.ds_format;
    att[1].samples = VK_SAMPLE_COUNT_1_BIT;
    // Depth is never kept; only the stencil is loaded and stored between passes.
    att[1].loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    att[1].storeOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    att[1].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    att[1].stencilStoreOp = VK_ATTACHMENT_STORE_OP_STORE;
    att[1].initialLayout = att[1].finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    VkAttachmentReference cref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkAttachmentReference dref{1, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
    VkSubpassDescription sub{};
    sub.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    sub.colorAttachmentCount = 1;
    sub.pColorAttachments = &cref;
    sub.pDepthStencilAttachment = &dref;
    VkRenderPassCreateInfo rp{};
    rp.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    rp.attachmentCount = 2;
    rp.pAttachments = att;
    rp.subpassCount = 1;
    rp.pSubpasses = &sub;
    if (p_vkCreateRenderPass(g.dev, &rp, nullptr, &g.rpass) != VK_SUCCESS)
        return fail("render pass failed");
    // The order of views must match the attachment indices 0 and 1 in cref and dref.
    VkImageView views[2] = {g.vram_view, g.ds_view};
    VkFramebufferCreateInfo fb{};
    fb.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    fb.renderPass = g.rpass;
    fb.attachmentCount = 2;
    fb.pAttachments = views;
    // Framebuffer size follows the scale; at scale 3 it is 3072 by 1536.
    fb.width = 1024 * s;
    fb.height = 512 * s;
    fb.layers = 1;
    if (p_vkCreateFramebuffer(g.dev, &fb, nullptr, &g.fbo) != VK_SUCCESS)
        return fail("framebuffer failed");
    VkSamplerCreateInfo sa{};
    sa.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    // Nearest filtering with clamped edges, so sampling returns exact texel values.
    sa.magFilter = sa.minFilter = VK_FILTER_NEAREST;
    sa.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    sa.addressModeU = sa.addressModeV = sa.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    if (p_vkCreateSampler(g.dev, &sa, nullptr, &g.samp) != VK_SUCCESS)
        return fail("sampler failed");

    // Binding 0 is one combined image sampler; this layout first serves the blit sets, fragment
    // stage only.
    VkDescriptorSetLayoutBinding b0{0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT,
                                    nullptr};
    VkDescriptorSetLayoutCreateInfo dl{};
    dl.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    dl.bindingCount = 1;
    dl.pBindings = &b0;
    if (p_vkCreateDescriptorSetLayout(g.dev, &dl, nullptr, &g.dsl_blit) != VK_SUCCESS)
        return fail("dsl blit");
    // The textured vertex stage reads 4-bit CLUTs from the raw mirror too.
    b0.stageFlags = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
    if (p_vkCreateDescriptorSetLayout(g.dev, &dl, nullptr, &g.dsl_tex) != VK_SUCCESS)
        return fail("dsl tex");
    // The pack layout reads VRAM through a sampler at binding 0 and writes the raw image as a
    // storage image at binding 1.
    VkDescriptorSetLayoutBinding pb[2] = {
        {0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
        {1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr}};
    dl.bindingCount = 2;
    dl.pBindings = pb;
    if (p_vkCreateDescriptorSetLayout(g.dev, &dl, nullptr, &g.dsl_pack) != VK_SUCCESS)
        return fail("dsl pack");
    // Room for 66 sets and 66 sampler descriptors; ds_tex and ds_pack take two sets, so kBlitSets
    // must stay within 64 for all the allocations below to succeed.
    VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 66},
                                     {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1}};
    VkDescriptorPoolCreateInfo dp{};
    dp.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    dp.maxSets = 66;
    dp.poolSizeCount = 2;
    dp.pPoolSizes = sizes;
    if (p_vkCreateDescriptorPool(g.dev, &dp, nullptr, &g.dpool) != VK_SUCCESS)
        return fail("desc pool");
    VkDescriptorSetAllocateInfo da{};
    da.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    da.descriptorPool = g.dpool;
    da.descriptorSetCount = 1;
    da.pSetLayouts = &g.dsl_tex;
    // Each allocation reuses da and changes only the layout pointer.
    if (p_vkAllocateDescriptorSets(g.dev, &da, &g.ds_tex) != VK_SUCCESS)
        return fail("desc set alloc");
    da.pSetLayouts = &g.dsl_pack;
    if (p_vkAllocateDescriptorSets(g.dev, &da, &g.ds_pack) != VK_SUCCESS)
        return fail("desc set alloc");
    da.pSetLayouts = &g.dsl_blit;
    // The blit ring sets are allocated but not written here.
    for (int i = 0; i < kBlitSets; i++)
        if (p_vkAllocateDescriptorSets(g.dev, &da, &g.ds_blit_ring[i]) != VK_SUCCESS)
            return fail("blit set alloc");
    // Sampled views declare SHADER_READ_ONLY, the storage view GENERAL, so the images must be in
    // those layouts whenever the descriptors are used.
    VkDescriptorImageInfo raw_info{g.samp, g.raw_view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkDescriptorImageInfo vram_info{g.samp, g.vram_view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkDescriptorImageInfo storage_info{VK_NULL_HANDLE, g.raw_view, VK_IMAGE_LAYOUT_GENERAL};
    VkWriteDescriptorSet w[3] = {};
    // All three writes start as one sampler descriptor at binding 0; w[2] is then changed to a
    // storage image at binding 1.
    for (auto& x : w) {
        x.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        x.descriptorCount = 1;
        x.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    }
    // The textured set samples the raw image; the pack set samples VRAM and writes raw.
    w[0].dstSet = g.ds_tex;
    w[0].pImageInfo = &raw_info;
    w[1].dstSet = g.ds_pack;
    w[1].pImageInfo = &vram_info;
    w[2].dstSet = g.ds_pack;
    w[2].dstBinding = 1;
    w[2].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    w[2].pImageInfo = &storage_info;
    p_vkUpdateDescriptorSets(g.dev, 3, w, 0, nullptr);

    // One entry per pipeline layout: an optional set layout and a push-constant range starting at
    // offset 0 with the given size and stages.
    struct LayoutSpec {
        VkDescriptorSetLayout* set;
        uint32_t bytes;
        VkShaderStageFlags stages;
        VkPipelineLayout* out;
        const char* message;
    } specs[4] = {
        {nullptr, 12, VK_SHADER_STAGE_VERTEX_BIT, &g.pl_geo, "pl geo"},
        {&g.dsl_tex, 48, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, &g.pl_tex, "pl tex"},
        {&g.dsl_blit, 48, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, &g.pl_blit, "pl blit"},
        {&g.dsl_pack, 12, VK_SHADER_STAGE_COMPUTE_BIT, &g.pl_pack, "pl pack"},
    };
    for (const LayoutSpec& l : specs) {
        VkPushConstantRange range{l.stages, 0, l.bytes};
        VkPipelineLayoutCreateInfo pl{};
        pl.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
        // The flat geometry layout has no descriptor set, only 12 bytes of vertex push constants.
        pl.setLayoutCount = l.set ? 1 : 0;
        pl.pSetLayouts = l.set;
        pl.pushConstantRangeCount = 1;
        pl.pPushConstantRanges = &range;
        if (p_vkCreatePipelineLayout(g.dev, &pl, nullptr, l.out) != VK_SUCCESS)
            return fail(l.message);
    }

    // The six graphics modules are kept because pipelines are built lazily from them; release_all
    // destroys them.
    g.mod_geo_v = make_module(spv_geo_vert, sizeof spv_geo_vert);
    g.mod_geo_f = make_module(spv_geo_frag, sizeof spv_geo_frag);
    g.mod_tex_v = make_module(spv_geo_tex_vert, sizeof spv_geo_tex_vert);
    g.mod_tex_f = make_module(spv_geo_tex_frag, sizeof spv_geo_tex_frag);
    g.mod_blit_v = make_module(spv_blit_vert, sizeof spv_blit_vert);
    g.mod_blit_f = make_module(spv_blit_frag, sizeof spv_blit_frag);
    // Any one null module stops start-up; the others already made are freed by release_all.
    if (!g.mod_geo_v || !g.mod_geo_f || !g.mod_tex_v || !g.mod_tex_f || !g.mod_blit_v || !g.mod_blit_f)
        return fail("shader module failed");
    // The pack module is used by one compute pipeline only, so it is destroyed right after that
    // pipeline is created.
    VkShaderModule pack = make_module(spv_pack_comp, sizeof spv_pack_comp);
    if (!pack)
        return fail("pack module failed");
    VkComputePipelineCreateInfo cp{};
    cp.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
    cp.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    cp.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    cp.stage.module = pack;
    cp.stage.pName = "main";
    cp.layout = g.pl_pack;
    VkResult r = p_vkCreateComputePipelines(g.dev, VK_NULL_HANDLE, 1, &cp, nullptr, &g.pipe_pack);
    // Destroyed whatever the result, so a failed pipeline does not leave the module behind.
    p_vkDestroyShaderModule(g.dev, pack, nullptr);
    if (r != VK_SUCCESS)
        return fail("pack pipeline failed");

    // Sizes come from kGeoVertexBytes and kTexVertexBytes; the mapped pointers g.vmap and g.tmap
    // stay valid until release_all frees the memory.
    if (!create_buffer_mapped(kGeoVertexBytes, &g.vbuf, &g.vbuf_mem, &g.vmap) ||
        !create_buffer_mapped(kTexVertexBytes, &g.tbuf, &g.tbuf_mem, &g.tmap))
        return false;

    // Runs before g.ready is set, after all the recorded clears and transitions.
    vk_gpu_sync_internal();
    g.ready = true;
    // Queues the whole unscaled area, from (0,0) to (1023,511), then flushes it.
    up_add(0, 0, 1023, 511);
    flush_cpu_upload();
    return true;
}

// Releases everything that exists, newest first; safe on a part-made context.
void release_all() {
    // Device objects are destroyed only if a device exists; init sets g.dev to null when the
    // device is gone or cannot be destroyed.
    VkDevice d = g.dev;
    if (d) {
        // Pipelines and caches come first, since they depend on layouts, modules and the render
        // pass freed later.
        if (g.cpres_img)
            p_vkDestroyImage(d, g.cpres_img, nullptr);
        if (g.cpres_imem)
            p_vkFreeMemory(d, g.cpres_imem, nullptr);
        if (g.cpres_buf)
            staging_destroy(g.cpres_buf, g.cpres_mem);
        if (g.osd_buf)
            staging_destroy(g.osd_buf, g.osd_mem);
        for (StagingEntry& e : s_staging_cache)
            if (e.buffer)
                staging_destroy(e.buffer, e.memory);
        // Both caches are filled lazily, so any slot may still be null.
        for (VkPipeline& p : g.pipe_cache)
            if (p)
                p_vkDestroyPipeline(d, p, nullptr);
        // Three levels, features by pass by slot, mirroring the indexing in get_textured_pipeline.
        for (auto& by_pass : g.tex_variant_cache)
            for (auto& by_slot : by_pass)
                for (VkPipeline p : by_slot)
                    if (p)
                        p_vkDestroyPipeline(d, p, nullptr);
        if (g.pipe_pack)
            p_vkDestroyPipeline(d, g.pipe_pack, nullptr);
        // The pack module is not listed because it was freed right after its pipeline was created.
        for (VkShaderModule m : {g.mod_geo_v, g.mod_geo_f, g.mod_tex_v, g.mod_tex_f, g.mod_blit_v, g.mod_blit_f})
            if (m)
                p_vkDestroyShaderModule(d, m, nullptr);
        for (VkPipelineLayout l : {g.pl_geo, g.pl_tex, g.pl_blit, g.pl_pack})
            if (l)
                p_vkDestroyPipelineLayout(d, l, nullptr);
        // Destroying the pool frees every set allocated from it, so the sets are not freed one by
        // one.
        if (g.dpool)
            p_vkDestroyDescriptorPool(d, g.dpool, nullptr);
        for (VkDescriptorSetLayout l : {g.dsl_tex, g.dsl_pack, g.dsl_blit})
            if (l)
                p_vkDestroyDescriptorSetLayout(d, l, nullptr);
        if (g.samp)
            p_vkDestroySampler(d, g.samp, nullptr);
        if (g.fbo)
            p_vkDestroyFramebuffer(d, g.fbo, nullptr);
        if (g.rpass)
            p_vkDestroyRenderPass(d, g.rpass, nullptr);
        // Views are destroyed before their images, which are destroyed together with their memory
        // below.
        for (VkImageView v : {g.vram_view, g.raw_view, g.ds_view, g.scratch_view, g.up_view})
            if (v)
                p_vkDestroyImageView(d, v, nullptr);
        if (g.vbuf)
            p_vkDestroyBuffer(d, g.vbuf, nullptr);
        if (g.vbuf_mem)
            p_vkFreeMemory(d, g.vbuf_mem, nullptr);
        if (g.tbuf)
            p_vkDestroyBuffer(d, g.tbuf, nullptr);
        if (g.tbuf_mem)
            p_vkFreeMemory(d, g.tbuf_mem, nullptr);
        // The two arrays pair by index: image i is bound to memory i.
        VkImage imgs[] = {g.vram_img, g.raw_img, g.ds_img, g.scratch_img, g.up_img};
        VkDeviceMemory mems[] = {g.vram_mem, g.raw_mem, g.ds_mem, g.scratch_mem, g.up_mem};
        for (int i = 0; i < 5; i++) {
            if (imgs[i])
                p_vkDestroyImage(d, imgs[i], nullptr);
            if (mems[i])
                p_vkFreeMemory(d, mems[i], nullptr);
        }
        // Per-frame semaphores and fences for both slots.
        for (int k = 0; k < 2; k++) {
            if (g.sem_acquire[k])
                p_vkDestroySemaphore(d, g.sem_acquire[k], nullptr);
            if (g.sem_render[k])
                p_vkDestroySemaphore(d, g.sem_render[k], nullptr);
            if (g.fence[k])
                p_vkDestroyFence(d, g.fence[k], nullptr);
        }
        if (g.work_fence)
            p_vkDestroyFence(d, g.work_fence, nullptr);
        if (g.swapchain)
            p_vkDestroySwapchainKHR(d, g.swapchain, nullptr);
        // Destroying a pool frees its command buffers, including g.cmd and the one-shot buffer.
        if (g.work_pool)
            p_vkDestroyCommandPool(d, g.work_pool, nullptr);
        if (g.cmd_pool)
            p_vkDestroyCommandPool(d, g.cmd_pool, nullptr);
        // The device goes last, after every object made from it.
        p_vkDestroyDevice(d, nullptr);
    }
    // Surface and instance use instance-level commands and are handled even when no device was
    // made.
    if (g.surface)
        p_vkDestroySurfaceKHR(g.instance, g.surface, nullptr);
    if (g.instance)
        p_vkDestroyInstance(g.instance, nullptr);
    // Scale survives the reset so a value set before a failed init or a shut-down still applies to
    // the next init.
    int scale = g.scale;
    g = Ctx{};
    g.scale = scale;
    // The staging cache lives outside g, so it is cleared separately; its buffers were destroyed
    // above.
    for (StagingEntry& e : s_staging_cache)
        e = StagingEntry{};
    // Upload queue, coherence and draw state are reset so a later init starts from nothing.
    s_up.count = 0;
    coherence_reset();
    draw_reset();
}

// Runs start-up in dependency order: loader, instance, surface, physical device, device, pools,
// then swapchain and GPU resources. It returns false at the first failure and leaves every handle
// it made in g for release_all.
bool init_steps(SDL_Window* window) {
    g.win = window;
    // A null path loads the system's default Vulkan library.
    if (!SDL_Vulkan_LoadLibrary(nullptr))
        return fail("SDL_Vulkan_LoadLibrary failed (no Vulkan ICD?)");
    // Recorded so the failure path knows to unload the library.
    g.library_loaded = true;
    g_sdl_gipa = reinterpret_cast<PFN_vkGetInstanceProcAddr>(SDL_Vulkan_GetVkGetInstanceProcAddr());
    if (!g_sdl_gipa)
        return fail("no vkGetInstanceProcAddr from SDL");
    // The hook, when set, serves all global and instance lookups.
    PFN_vkGetInstanceProcAddr gipa = g_gipa_hook ? g_gipa_hook : g_sdl_gipa;
    if (!resolve_global(gipa))
        return false;
    unsigned ext_count = 0;
    // SDL lists the instance extensions the window's surface needs.
    const char* const* names = SDL_Vulkan_GetInstanceExtensions(&ext_count);
    if (!names)
        return fail("SDL_Vulkan_GetInstanceExtensions failed");
    const char* extensions[kMaxInstanceExtensions];
    // Copies the names into a fixed array of kMaxInstanceExtensions and returns how many were
    // copied.
    uint32_t n_ext = copy_extension_names(names, ext_count, extensions);
    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.pApplicationName = "tarnis";
    // Requests Vulkan 1.1.
    app.apiVersion = VK_API_VERSION_1_1;
    VkInstanceCreateInfo ici{};
    ici.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    ici.pApplicationInfo = &app;
    ici.enabledExtensionCount = n_ext;
    ici.ppEnabledExtensionNames = extensions;
    // Cleared on failure so release_all does not destroy a handle that was never made.
    if (p_vkCreateInstance(&ici, nullptr, &g.instance) != VK_SUCCESS) {
        g.instance = VK_NULL_HANDLE;
        return fail("vkCreateInstance failed");
    }
    // The instance stays in g so release_all can destroy it, unless the destroy command itself is
    // missing.
    if (!resolve_instance(gipa, g.instance)) {
        // Without vkDestroyInstance resolved the instance cannot go back.
        if (!p_vkDestroyInstance)
            g.instance = VK_NULL_HANDLE;
        return false;
    }
    // The surface must exist before the physical device is chosen, because present support is
    // tested against it.
    if (!SDL_Vulkan_CreateSurface(window, g.instance, nullptr, &g.surface)) {
        g.surface = VK_NULL_HANDLE;
        return fail("SDL_Vulkan_CreateSurface failed");
    }
    if (!choose_physical_device())
        return false;
    // Memory properties are cached for find_memory; every later allocation depends on this call.
    p_vkGetPhysicalDeviceMemoryProperties(g.phys, &g.memprops);
    VkPhysicalDeviceProperties props;
    p_vkGetPhysicalDeviceProperties(g.phys, &props);
    printf("tarnis: vulkan: device = %s\n", props.deviceName);
    // One queue from the chosen family serves graphics and presentation alike.
    float priority = 1.0f;
    VkDeviceQueueCreateInfo qi{};
    qi.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    qi.queueFamilyIndex = g.qfam;
    qi.queueCount = 1;
    qi.pQueuePriorities = &priority;
    // The swapchain extension is the only device extension enabled.
    const char* dev_ext = VK_KHR_SWAPCHAIN_EXTENSION_NAME;
    VkDeviceCreateInfo dci{};
    dci.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    dci.queueCreateInfoCount = 1;
    dci.pQueueCreateInfos = &qi;
    dci.enabledExtensionCount = 1;
    dci.ppEnabledExtensionNames = &dev_ext;
    // Cleared on failure for the same reason as the instance.
    if (p_vkCreateDevice(g.phys, &dci, nullptr, &g.dev) != VK_SUCCESS) {
        g.dev = VK_NULL_HANDLE;
        return fail("vkCreateDevice failed");
    }
    if (!resolve_device(g.dev)) {
        if (!p_vkDestroyDevice) {
            // The device cannot be released without its destroy command.
            g.dev = VK_NULL_HANDLE;
        } else {
            // Commands after the missing one may be stale: release only
            // with what every device has, the device itself.
            VkDevice d = g.dev;
            g.dev = VK_NULL_HANDLE;
            p_vkDestroyDevice(d, nullptr);
        }
        return false;
    }
    // Queue 0 of the chosen family, the only queue created.
    p_vkGetDeviceQueue(g.dev, g.qfam, 0, &g.queue);
    VkCommandPoolCreateInfo pci{};
    pci.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    // The frame pool allows resetting single buffers, which acquire_present does each frame.
    pci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    pci.queueFamilyIndex = g.qfam;
    if (p_vkCreateCommandPool(g.dev, &pci, nullptr, &g.cmd_pool) != VK_SUCCESS)
        return fail("vkCreateCommandPool failed");
    // The one-shot pool is transient.
    pci.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    if (p_vkCreateCommandPool(g.dev, &pci, nullptr, &g.work_pool) != VK_SUCCESS)
        return fail("vkCreateCommandPool(work) failed");
    // Order matters: create_vram_image needs the work pool, and create_render_targets needs the
    // VRAM image. A window with zero drawable size at start-up makes create_swapchain, and so
    // init, fail here.
    if (!create_swapchain() || !create_sync() || !create_vram_image() || !create_render_targets())
        return false;
    return true;
}

} // namespace

// Records one barrier that moves a colour image from the layout held in *layout to `to` and
// updates *layout. The tracked field is trusted as the image's real layout, so each layout change
// of these images must go through here.
void img_to(VkCommandBuffer cb, VkImage image, VkImageLayout* layout, VkImageLayout to) {
    // No barrier when the layout already matches.
    if (*layout == to)
        return;
    // Access masks by layout; UNDEFINED and any unlisted layout give 0, meaning no access to wait
    // for or make visible.
    auto access = [](VkImageLayout l) -> VkAccessFlags {
        switch (l) {
        case VK_IMAGE_LAYOUT_GENERAL: return VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
        case VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL:
            return VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
        case VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL: return VK_ACCESS_SHADER_READ_BIT;
        case VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL: return VK_ACCESS_TRANSFER_READ_BIT;
        case VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL: return VK_ACCESS_TRANSFER_WRITE_BIT;
        default: return 0;
        }
    };
    // Shader layouts use ALL_COMMANDS because one image may be read by vertex, fragment or compute
    // stages. For example, UNDEFINED to TRANSFER_DST waits on TOP_OF_PIPE with access 0 and blocks
    // TRANSFER with TRANSFER_WRITE.
    auto stage = [](VkImageLayout l) -> VkPipelineStageFlags {
        switch (l) {
        case VK_IMAGE_LAYOUT_GENERAL:
        case VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL: return VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
        case VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL: return VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
        case VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL:
        case VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL: return VK_PIPELINE_STAGE_TRANSFER_BIT;
        default: return VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT;
        }
    };
    VkImageMemoryBarrier b{};
    b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    b.srcAccessMask = access(*layout);
    b.dstAccessMask = access(to);
    b.oldLayout = *layout;
    b.newLayout = to;
    b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = image;
    // Colour aspect, mip 0, layer 0 only; depth-stencil images use ds_barrier instead.
    b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    p_vkCmdPipelineBarrier(cb, stage(*layout), stage(to), 0, 0, nullptr, 0, nullptr, 1, &b);
    *layout = to;
}

// Exposes make_image to other files; note the aspect argument comes before the image pointer here
// and after usage in make_image.
bool make_device_image(VkFormat format, uint32_t w, uint32_t h, VkImageUsageFlags usage, VkImage* image,
                       VkDeviceMemory* memory, VkImageAspectFlags aspect, VkImageView* view) {
    return make_image(format, w, h, usage, aspect, image, memory, view);
}

uint32_t find_memory_type(uint32_t mask, VkMemoryPropertyFlags want) {
    return find_memory(mask, want);
}

// Builds a swapchain for the current drawable size and stores its images. It returns false with
// g.swapchain still null when the window has no pixels or creation fails; acquire_present retries
// on every later frame.
bool create_swapchain() {
    VkSurfaceCapabilitiesKHR caps;
    p_vkGetPhysicalDeviceSurfaceCapabilitiesKHR(g.phys, g.surface, &caps);
    // At most 16 formats are read; nf is lowered to the number returned.
    VkSurfaceFormatKHR formats[16];
    uint32_t nf = 16;
    p_vkGetPhysicalDeviceSurfaceFormatsKHR(g.phys, g.surface, &nf, formats);
    // Zero formats ends creation before any format is chosen.
    if (nf == 0)
        return fail("vkCreateSwapchainKHR failed");
    g.sc_format = choose_surface_format(formats, nf);
    int ww = 0, wh = 0;
    SDL_Vulkan_GetDrawableSize(g.win, &ww, &wh);
    // choose_extent combines the surface limits with the drawable size.
    VkExtent2D extent = choose_extent(caps, ww, wh);
    if (extent.width == 0 || extent.height == 0)
        return false; // minimised: presents skip until the window has pixels
    // Up to 8 present modes are read and passed with the requested interval to
    // choose_present_mode.
    VkPresentModeKHR modes[8];
    uint32_t nm = 8;
    p_vkGetPhysicalDeviceSurfacePresentModesKHR(g.phys, g.surface, &nm, modes);
    VkSwapchainCreateInfoKHR ci{};
    ci.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
    ci.surface = g.surface;
    // choose_image_count receives the surface's minimum and maximum image counts.
    ci.minImageCount = choose_image_count(caps.minImageCount, caps.maxImageCount);
    ci.imageFormat = g.sc_format.format;
    ci.imageColorSpace = g.sc_format.colorSpace;
    ci.imageExtent = extent;
    ci.imageArrayLayers = 1;
    // Transfer-destination usage lets frames be copied into swapchain images; finish_present
    // expects them to end in TRANSFER_DST.
    ci.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    ci.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    ci.preTransform = caps.currentTransform;
    ci.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    ci.presentMode = choose_present_mode(modes, nm, s_present_mode_req);
    ci.clipped = VK_TRUE;
    if (p_vkCreateSwapchainKHR(g.dev, &ci, nullptr, &g.swapchain) != VK_SUCCESS) {
        g.swapchain = VK_NULL_HANDLE;
        return fail("vkCreateSwapchainKHR failed");
    }
    // The extent and drawable size are saved separately: acquire_present compares the drawable
    // size, finish_present compares the extent.
    g.sc_extent = {int32_t(extent.width), int32_t(extent.height)};
    g.sc_drawable_w = ww;
    g.sc_drawable_h = wh;
    uint32_t count = 0;
    p_vkGetSwapchainImagesKHR(g.dev, g.swapchain, &count, nullptr);
    // Filled to the first count, then resized to the count the second call wrote.
    g.sc_images.assign(count, VK_NULL_HANDLE);
    p_vkGetSwapchainImagesKHR(g.dev, g.swapchain, &count, g.sc_images.data());
    g.sc_images.resize(count);
    return true;
}

// Waits for the device so no image of the old swapchain is still in use, destroys it, and builds a
// new one from scratch. If creation fails, swapchain stays null and acquire_present tries again.
void recreate_swapchain() {
    p_vkDeviceWaitIdle(g.dev);
    if (g.swapchain)
        p_vkDestroySwapchainKHR(g.dev, g.swapchain, nullptr);
    g.swapchain = VK_NULL_HANDLE;
    g.sc_images.clear();
    // The result is not checked here; acquire_present tests g.swapchain instead.
    create_swapchain();
}

// Returns the one-shot command buffer in the recording state, or null on failure. Every caller
// between submissions records into the same buffer, so their commands run together in call order.
VkCommandBuffer begin_oneshot(void) {
    // Counts every call, including ones that reuse the open buffer.
    s_perf_cur.oneshot++;
    // g.work_cb is set only while the buffer is recording, so repeated calls share it.
    if (g.work_cb)
        return g.work_cb;
    // Allocated once: the sync's pool reset returns it to the initial state.
    if (!g.work_cb_alloc) {
        VkCommandBufferAllocateInfo ai{};
        ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
        ai.commandPool = g.work_pool;
        ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        ai.commandBufferCount = 1;
        if (p_vkAllocateCommandBuffers(g.dev, &ai, &g.work_cb_alloc) != VK_SUCCESS) {
            g.work_cb_alloc = VK_NULL_HANDLE;
            return VK_NULL_HANDLE;
        }
    }
    VkCommandBufferBeginInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    if (p_vkBeginCommandBuffer(g.work_cb_alloc, &bi) != VK_SUCCESS)
        return VK_NULL_HANDLE;
    // Publishing the handle marks the buffer as open for the next callers.
    g.work_cb = g.work_cb_alloc;
    return g.work_cb;
}

namespace {

// The graphics pipeline of a draw state; `spec` specialises both stages.
VkPipeline create_pipeline(int kind, int blend, int stencil, int no_color, const VkSpecializationInfo* spec) {
    // Builds one graphics pipeline for the render pass. kind picks the shader pair and layout (0
    // flat, 1 textured, 2 blit), blend picks the blend equation, stencil picks the stencil test,
    // and no_color turns off colour writes.
    VkPipelineShaderStageCreateInfo stages[2] = {};
    // Rows are indexed by kind; kind must be 0, 1 or 2.
    VkShaderModule mods[3][2] = {
        {g.mod_geo_v, g.mod_geo_f}, {g.mod_tex_v, g.mod_tex_f}, {g.mod_blit_v, g.mod_blit_f}};
    VkPipelineLayout layouts[3] = {g.pl_geo, g.pl_tex, g.pl_blit};
    for (int i = 0; i < 2; i++) {
        stages[i].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        stages[i].stage = i ? VK_SHADER_STAGE_FRAGMENT_BIT : VK_SHADER_STAGE_VERTEX_BIT;
        stages[i].module = mods[kind][i];
        stages[i].pName = "main";
        stages[i].pSpecializationInfo = spec;
    }
    // Stride is 24 bytes for flat geometry, a vec2 plus a vec4, and 76 bytes for textured
    // vertices, ending with a float at offset 72.
    VkVertexInputBindingDescription binding{0, kind == 0 ? 24u : 76u, VK_VERTEX_INPUT_RATE_VERTEX};
    // Flat vertices: position at offset 0, colour at offset 8.
    VkVertexInputAttributeDescription geo_attrs[2] = {{0, 0, VK_FORMAT_R32G32_SFLOAT, 0},
                                                      {1, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 8}};
    // Nine textured attributes packed without gaps, offsets 0 to 72 in the order of their
    // locations.
    VkVertexInputAttributeDescription tex_attrs[9] = {
        {0, 0, VK_FORMAT_R32G32_SFLOAT, 0},  {1, 0, VK_FORMAT_R32G32_SFLOAT, 8},
        {2, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 16}, {3, 0, VK_FORMAT_R32G32_SFLOAT, 32},
        {4, 0, VK_FORMAT_R32G32_SFLOAT, 40}, {5, 0, VK_FORMAT_R32_SFLOAT, 48},
        {6, 0, VK_FORMAT_R32_SFLOAT, 52},    {7, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 56},
        {8, 0, VK_FORMAT_R32_SFLOAT, 72}};
    VkPipelineVertexInputStateCreateInfo vin{};
    vin.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
    // The blit kind has no vertex input, so its vertex shader must make its own positions.
    if (kind != 2) {
        vin.vertexBindingDescriptionCount = 1;
        vin.pVertexBindingDescriptions = &binding;
        vin.vertexAttributeDescriptionCount = kind == 0 ? 2 : 9;
        vin.pVertexAttributeDescriptions = kind == 0 ? geo_attrs : tex_attrs;
    }
    VkPipelineInputAssemblyStateCreateInfo ia{};
    ia.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
    ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    VkPipelineViewportStateCreateInfo vp{};
    vp.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
    vp.viewportCount = 1;
    vp.scissorCount = 1;
    VkPipelineRasterizationStateCreateInfo rs{};
    rs.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
    rs.polygonMode = VK_POLYGON_MODE_FILL;
    rs.cullMode = VK_CULL_MODE_NONE;
    rs.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
    rs.lineWidth = 1.0f;
    VkPipelineMultisampleStateCreateInfo ms{};
    ms.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
    ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    VkPipelineDepthStencilStateCreateInfo ds{};
    ds.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
    // Stencil testing is always on; depth testing stays off.
    ds.stencilTestEnable = VK_TRUE;
    VkStencilOpState so{};
    so.failOp = so.depthFailOp = VK_STENCIL_OP_KEEP;
    // Only bit 0 of the stencil value is compared and written.
    so.compareMask = so.writeMask = 1;
    // Mode 0 always passes and writes the dynamic reference into bit 0; modes 1 and 2 pass only
    // where bit 0 equals the reference.
    so.compareOp = stencil == 0 ? VK_COMPARE_OP_ALWAYS : VK_COMPARE_OP_EQUAL;
    // Where the test passes, mode 1 keeps bit 0 and mode 2 flips it.
    so.passOp = stencil == 0 ? VK_STENCIL_OP_REPLACE : stencil == 1 ? VK_STENCIL_OP_KEEP : VK_STENCIL_OP_INVERT;
    ds.front = ds.back = so;
    VkPipelineColorBlendAttachmentState ba{};
    // With no_color the pipeline still writes stencil but leaves VRAM colour untouched.
    ba.colorWriteMask = no_color ? 0
                                 : VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                                       VK_COLOR_COMPONENT_A_BIT;
    float c = 1.0f;
    // Every blend mode adds with factors of one by default, giving src + dst for mode 2; alpha is
    // always src alone.
    if (blend) {
        ba.blendEnable = VK_TRUE;
        ba.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
        ba.dstAlphaBlendFactor = VK_BLEND_FACTOR_ZERO;
        ba.alphaBlendOp = VK_BLEND_OP_ADD;
        ba.colorBlendOp = VK_BLEND_OP_ADD;
        ba.srcColorBlendFactor = ba.dstColorBlendFactor = VK_BLEND_FACTOR_ONE;
        // Mode 1 scales both by the constant 0.5: src*0.5 + dst*0.5.
        if (blend == 1) {
            ba.srcColorBlendFactor = ba.dstColorBlendFactor = VK_BLEND_FACTOR_CONSTANT_ALPHA;
            c = 0.5f;
        } else if (blend == 3) {
            // Mode 3 reverses the subtraction: dst - src.
            ba.colorBlendOp = VK_BLEND_OP_REVERSE_SUBTRACT;
        } else if (blend == 4) {
            // Mode 4 scales only the source: src*0.25 + dst.
            ba.srcColorBlendFactor = VK_BLEND_FACTOR_CONSTANT_ALPHA;
            c = 0.25f;
        }
    }
    VkPipelineColorBlendStateCreateInfo cb{};
    cb.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
    cb.attachmentCount = 1;
    cb.pAttachments = &ba;
    // All four blend constants get c, which is 1.0 unless mode 1 or 4 changed it.
    for (float& k : cb.blendConstants)
        k = c;
    // Viewport, scissor and stencil reference are set when drawing, so one pipeline serves every
    // viewport size and reference value.
    VkDynamicState dyn[3] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR,
                             VK_DYNAMIC_STATE_STENCIL_REFERENCE};
    VkPipelineDynamicStateCreateInfo dy{};
    dy.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
    dy.dynamicStateCount = 3;
    dy.pDynamicStates = dyn;
    VkGraphicsPipelineCreateInfo pi{};
    pi.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
    pi.stageCount = 2;
    pi.pStages = stages;
    pi.pVertexInputState = &vin;
    pi.pInputAssemblyState = &ia;
    pi.pViewportState = &vp;
    pi.pRasterizationState = &rs;
    pi.pMultisampleState = &ms;
    pi.pDepthStencilState = &ds;
    pi.pColorBlendState = &cb;
    pi.pDynamicState = &dy;
    // The layout follows kind, matching the push-constant sizes made in create_render_targets.
    pi.layout = layouts[kind];
    pi.renderPass = g.rpass;
    VkPipeline p = VK_NULL_HANDLE;
    if (p_vkCreateGraphicsPipelines(g.dev, VK_NULL_HANDLE, 1, &pi, nullptr, &p) != VK_SUCCESS) {
        fail("graphics pipeline create failed");
        return VK_NULL_HANDLE;
    }
    // Counted only on success.
    s_pipelines_created++;
    return p;
}

} // namespace

// Returns the cached pipeline for a draw state, building it on first use. An out-of-range slot
// gives null; a failed build leaves the slot null, so the next call tries again.
VkPipeline get_pipeline(int kind, int blend, int stencil, int no_color) {
    // pipeline_slot folds the four arguments into one index.
    int slot = pipeline_slot(kind, blend, stencil, no_color);
    if (slot < 0 || slot >= kPipelineSlots)
        return VK_NULL_HANDLE;
    if (!g.pipe_cache[slot])
        g.pipe_cache[slot] = create_pipeline(kind, blend, stencil, no_color, nullptr);
    return g.pipe_cache[slot];
}

// Returns a specialised textured pipeline for a pass (0 to 2) and feature set, built once and
// cached; if the variant cannot be made, the general textured pipeline is returned instead.
VkPipeline get_textured_pipeline(int blend, int stencil, int no_color, int pass, int features) {
    // The slot is computed as for kind 0, so variants are indexed by blend, stencil and no_color
    // only.
    const int slot = pipeline_slot(0, blend, stencil, no_color);
    if (slot < 0 || slot >= kTexPipelineSlots || pass < 0 || pass > 2 || features < 0 || features >= kTexVariants)
        return VK_NULL_HANDLE;
    VkPipeline& p = g.tex_variant_cache[features][pass][slot];
    // Three bits per feature set, one per pass; features 2 with pass 1 gives bit 7.
    // features*3+pass must stay below the width of the failure mask.
    const uint32_t bit = 1u << (features * 3 + pass);
    // A variant whose build failed is not tried again for that slot.
    if (!p && !(g.tex_variant_failed[slot] & bit)) {
        // Built on first use: a game needs few of them.
        struct {
            VkBool32 point_only, clut4, window, perspective;
            int32_t pass;
            VkBool32 colour;
        } data{(features & kTexPointOnly) != 0,  (features & kTexClut4) != 0,    (features & kTexNoWindow) == 0,
               (features & kTexAffine) == 0, pass, no_color == 0};
        // Six 4-byte constants at offsets 0 to 20, matching the six fields of data in order.
        const VkSpecializationMapEntry entries[6] = {{0, 0, 4}, {1, 4, 4}, {2, 8, 4}, {3, 12, 4}, {4, 16, 4}, {5, 20, 4}};
        static_assert(sizeof data == 24, "six 32-bit specialisation constants");
        const VkSpecializationInfo spec{6, entries, sizeof data, &data};
        // Always kind 1: the same specialisation data applies to both textured stages.
        p = create_pipeline(1, blend, stencil, no_color, &spec);
        if (!p)
            g.tex_variant_failed[slot] |= bit;
    }
    // A variant that failed leaves the batch to the general pipeline.
    return p ? p : get_pipeline(1, blend, stencil, no_color);
}

// Reports how many graphics pipelines create_pipeline has built.
uint32_t pipelines_created(void) {
    return s_pipelines_created;
}

// Values outside 1 to 4 are ignored. Scale is read when the images and framebuffer are made, so a
// change applies at the next init.
void set_scale(int32_t scale) {
    if (scale >= 1 && scale <= 4)
        g.scale = scale;
}

// Width and height of the current swapchain, stored as signed values in g.sc_extent.
VkExtent2D swapchain_extent(void) {
    return VkExtent2D{uint32_t(g.sc_extent.w), uint32_t(g.sc_extent.h)};
}

// Counts presented frames; its low bit picks the frame slot.
uint32_t frame_index(void) {
    return g.frame_idx;
}

// Starts a frame: returns the swapchain image, a recording command buffer, the image index and the
// frame slot. False means no frame this time, for example while minimised, on an out-of-date
// swapchain or on an acquire error.
bool acquire_present(VkImage* image, VkCommandBuffer* cmd, uint32_t* index, uint32_t* slot) {
    // The window's size is read every frame: the first frame after a resize
    // is drawn at the new size, not into the old swapchain, which shows it
    // cropped until a driver reports the surface suboptimal.
    int ww = 0, wh = 0;
    // Compared with the size recorded when the swapchain was made.
    SDL_Vulkan_GetDrawableSize(g.win, &ww, &wh);
    if (g.swapchain && (ww != g.sc_drawable_w || wh != g.sc_drawable_h))
        recreate_swapchain();
    // A failed re-creation left none: try again, and draw this frame on the
    // new one when the retry succeeds.
    if (!g.swapchain && !create_swapchain())
        return false;
    // Two frame slots alternate: frames 0, 2, 4 use slot 0 and frames 1, 3 use slot 1.
    uint32_t k = g.frame_idx & 1;
    // Blocks until the GPU finishes the submission made two frames earlier with this slot, so its
    // command buffer and semaphores can be reused.
    p_vkWaitForFences(g.dev, 1, &g.fence[k], VK_TRUE, UINT64_MAX);
    uint64_t t0 = now();
    // No timeout; the acquire semaphore of this slot is signalled when the image is ready.
    VkResult r = p_vkAcquireNextImageKHR(g.dev, g.swapchain, UINT64_MAX, g.sem_acquire[k], VK_NULL_HANDLE, index);
    s_perf_cur.acquire_us += elapsed_us(now() - t0);
    // The fence is not reset on any early return, so the next wait on this slot still returns at
    // once.
    if (r == VK_ERROR_OUT_OF_DATE_KHR) {
        recreate_swapchain();
        return false;
    }
    // SUBOPTIMAL still gives a usable image; it is handled after presenting.
    if (r != VK_SUCCESS && r != VK_SUBOPTIMAL_KHR)
        return false;
    // Guards the lookup into the stored image list.
    if (*index >= g.sc_images.size())
        return false;
    // Remembered until finish_present, which checks the surface size after presenting.
    g.suboptimal = r == VK_SUBOPTIMAL_KHR;
    // Reset only now that a submission is certain to follow and signal it again.
    p_vkResetFences(g.dev, 1, &g.fence[k]);
    // Allowed because cmd_pool was created with the reset-command-buffer flag.
    p_vkResetCommandBuffer(g.cmd[k], 0);
    VkCommandBufferBeginInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    p_vkBeginCommandBuffer(g.cmd[k], &bi);
    *image = g.sc_images[*index];
    *cmd = g.cmd[k];
    *slot = k;
    return true;
}

// Ends a frame started by acquire_present with the same image, index and slot: draws overlays,
// makes the image presentable, submits, presents and advances the frame count.
void finish_present(VkCommandBuffer cmd, VkImage image, uint32_t index, uint32_t slot) {
    // Overlays are recorded into the same command buffer before the final barrier.
    compose_overlays(cmd, image);
    VkImageMemoryBarrier b{};
    b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    b.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    // The image is expected to be in TRANSFER_DST after compose_overlays; the barrier moves it
    // from there to PRESENT_SRC.
    b.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    b.newLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = image;
    b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    // BOTTOM_OF_PIPE as destination, since presentation needs no later pipeline stage.
    p_vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0, 0, nullptr, 0,
                           nullptr, 1, &b);
    p_vkEndCommandBuffer(cmd);
    // Transfer and colour output wait for the acquire semaphore, so nothing writes the image
    // before the presentation engine releases it.
    VkPipelineStageFlags wait = VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    VkSubmitInfo si{};
    si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    si.waitSemaphoreCount = 1;
    // Semaphores of this frame's slot: the acquire one is waited on, the render one is signalled.
    si.pWaitSemaphores = &g.sem_acquire[slot];
    si.pWaitDstStageMask = &wait;
    si.commandBufferCount = 1;
    si.pCommandBuffers = &cmd;
    si.signalSemaphoreCount = 1;
    si.pSignalSemaphores = &g.sem_render[slot];
    // The slot's fence signals when this work finishes; acquire_present waits on it two frames
    // later.
    p_vkQueueSubmit(g.queue, 1, &si, g.fence[slot]);
    VkPresentInfoKHR pi{};
    pi.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
    pi.waitSemaphoreCount = 1;
    // Presentation waits until the submitted commands have finished.
    pi.pWaitSemaphores = &g.sem_render[slot];
    pi.swapchainCount = 1;
    pi.pSwapchains = &g.swapchain;
    pi.pImageIndices = &index;
    uint64_t t0 = now();
    p_vkQueuePresentKHR(g.queue, &pi);
    s_perf_cur.present_us += elapsed_us(now() - t0);
    // Advanced whatever the present result, switching to the other slot.
    g.frame_idx++;
    // X11 drivers report a resize as SUBOPTIMAL, never OUT_OF_DATE: re-create
    // when the surface no longer matches, or the picture stays in a corner.
    if (g.suboptimal) {
        g.suboptimal = false;
        VkSurfaceCapabilitiesKHR caps;
        // The surface extent is recomputed and compared with the swapchain's; only a real change
        // causes re-creation.
        p_vkGetPhysicalDeviceSurfaceCapabilitiesKHR(g.phys, g.surface, &caps);
        int ww = 0, wh = 0;
        SDL_Vulkan_GetDrawableSize(g.win, &ww, &wh);
        VkExtent2D e = choose_extent(caps, ww, wh);
        if (int32_t(e.width) != g.sc_extent.w || int32_t(e.height) != g.sc_extent.h)
            recreate_swapchain();
    }
}

} // namespace vk_render

using namespace vk_render;

extern "C" {

// Stored only; the next swapchain creation passes it to choose_present_mode.
void vk_renderer_set_present_mode(int interval) {
    s_present_mode_req = interval;
}

// Returns 1 when the context is ready, 0 on failure after releasing everything and unloading the
// library.
int vk_renderer_init_context(SDL_Window* window) {
    // A second call after success changes nothing.
    if (g.ctx_ok)
        return 1;
    perf_reset();
    if (!init_steps(window)) {
        // A failed start releases what it made: the host falls back to
        // software and does not call shut-down.
        bool loaded = g.library_loaded;
        // loaded is read before release_all, because the reset of g clears library_loaded.
        release_all();
        // Unloaded only if this start loaded it.
        if (loaded)
            SDL_Vulkan_UnloadLibrary();
        fflush(stdout);
        return 0;
    }
    g.ctx_ok = true;
    printf("tarnis: vulkan: instance/device/swapchain/VRAM + raw mirror/pipelines ready\n");
    fflush(stdout);
    return 1;
}

// Does nothing without a device, so a second call or a call after a failed init has no effect.
void vk_renderer_shutdown(void) {
    if (!g.dev)
        return;
    // Waits for all GPU work before the sync runs and objects are freed.
    p_vkDeviceWaitIdle(g.dev);
    vk_gpu_sync_internal();
    wide_free_all();
    // Read before release_all resets g, as in the init failure path.
    bool loaded = g.library_loaded;
    release_all();
    if (loaded)
        SDL_Vulkan_UnloadLibrary();
}

} // extern "C"

// Null before a successful init and after shut-down.
VkDevice vk_render::device(void) {
    return g.dev;
}
