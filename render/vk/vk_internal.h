// Internal to the Vulkan renderer (render/vk/*.cpp), its tests and its
// benchmark: the entry-point table (which tests may wrap), the choosers, box
// maths, the upload queue, the staging cache and the frame records. The
// choosers, boxes, queue and JSON writer make no Vulkan call.
#pragma once

#define VK_NO_PROTOTYPES
#include "render/vk/vk_renderer.h"

#include <vulkan/vulkan.h>

#include <stdint.h>

#define VK_GLOBAL_COMMANDS(X) X(vkCreateInstance) X(vkEnumerateInstanceExtensionProperties) X(vkEnumerateInstanceLayerProperties)

#define VK_INSTANCE_COMMANDS(X)                                                                                        \
    X(vkDestroyInstance) X(vkEnumeratePhysicalDevices) X(vkGetPhysicalDeviceProperties)                                \
    X(vkGetPhysicalDeviceQueueFamilyProperties) X(vkGetPhysicalDeviceMemoryProperties)                                 \
    X(vkGetPhysicalDeviceFormatProperties) X(vkGetPhysicalDeviceSurfaceSupportKHR)                                     \
    X(vkGetPhysicalDeviceSurfaceCapabilitiesKHR) X(vkGetPhysicalDeviceSurfaceFormatsKHR)                               \
    X(vkGetPhysicalDeviceSurfacePresentModesKHR) X(vkCreateDevice) X(vkDestroySurfaceKHR) X(vkGetDeviceProcAddr)

#define VK_DEVICE_COMMANDS(X)                                                                                          \
    X(vkDestroyDevice) X(vkGetDeviceQueue) X(vkDeviceWaitIdle) X(vkQueueWaitIdle) X(vkCreateSwapchainKHR)              \
    X(vkDestroySwapchainKHR) X(vkGetSwapchainImagesKHR) X(vkAcquireNextImageKHR) X(vkQueuePresentKHR)                  \
    X(vkCreateImageView) X(vkDestroyImageView) X(vkCreateImage) X(vkDestroyImage) X(vkGetImageMemoryRequirements)      \
    X(vkBindImageMemory) X(vkCreateBuffer) X(vkDestroyBuffer) X(vkGetBufferMemoryRequirements) X(vkBindBufferMemory)   \
    X(vkAllocateMemory) X(vkFreeMemory) X(vkMapMemory) X(vkUnmapMemory) X(vkCreateCommandPool)                         \
    X(vkDestroyCommandPool) X(vkResetCommandPool) X(vkAllocateCommandBuffers) X(vkFreeCommandBuffers)                  \
    X(vkBeginCommandBuffer) X(vkEndCommandBuffer) X(vkResetCommandBuffer) X(vkQueueSubmit) X(vkCreateSemaphore)        \
    X(vkDestroySemaphore) X(vkCreateFence) X(vkDestroyFence) X(vkWaitForFences) X(vkResetFences)                       \
    X(vkCmdPipelineBarrier) X(vkCmdClearColorImage) X(vkCmdClearDepthStencilImage) X(vkCmdCopyBufferToImage)           \
    X(vkCmdCopyImageToBuffer) X(vkCmdBlitImage) X(vkCmdCopyImage) X(vkCreateRenderPass) X(vkDestroyRenderPass)         \
    X(vkCreateFramebuffer) X(vkDestroyFramebuffer) X(vkCreateShaderModule) X(vkDestroyShaderModule)                    \
    X(vkCreatePipelineLayout) X(vkDestroyPipelineLayout) X(vkCreateGraphicsPipelines) X(vkCreateComputePipelines)      \
    X(vkDestroyPipeline) X(vkCreateDescriptorSetLayout) X(vkDestroyDescriptorSetLayout) X(vkCreateDescriptorPool)      \
    X(vkDestroyDescriptorPool) X(vkAllocateDescriptorSets) X(vkUpdateDescriptorSets) X(vkCreateSampler)                \
    X(vkDestroySampler) X(vkCmdBeginRenderPass) X(vkCmdEndRenderPass) X(vkCmdBindPipeline)                             \
    X(vkCmdBindVertexBuffers) X(vkCmdBindDescriptorSets) X(vkCmdPushConstants) X(vkCmdSetViewport)                     \
    X(vkCmdSetScissor) X(vkCmdSetStencilReference) X(vkCmdDispatch) X(vkCmdDraw) X(vkCmdClearAttachments)

namespace vk_render {

#define VK_DECLARE_PROC(name) extern PFN_##name p_##name;
VK_GLOBAL_COMMANDS(VK_DECLARE_PROC)
VK_INSTANCE_COMMANDS(VK_DECLARE_PROC)
VK_DEVICE_COMMANDS(VK_DECLARE_PROC)
#undef VK_DECLARE_PROC

// When set, start-up resolves every command through this instead of SDL's
// vkGetInstanceProcAddr (which stays in g_sdl_gipa): tests hide or wrap
// commands with it.
extern PFN_vkGetInstanceProcAddr g_gipa_hook;
extern PFN_vkGetInstanceProcAddr g_sdl_gipa;

// ---- choosers (no Vulkan calls) ------------------------------------------

constexpr int kMaxPhysicalDevices = 8;
constexpr int kMaxQueueFamilies = 16;
constexpr int kMaxInstanceExtensions = 16;

struct DeviceCandidate {
    bool discrete;
    uint32_t family_count;
    bool graphics[kMaxQueueFamilies];
    bool present[kMaxQueueFamilies];
};

// Index of the chosen device (first kMaxPhysicalDevices considered; the
// first discrete one, else the first usable) with its family, or -1 with the
// failure message in *error.
int choose_device(const DeviceCandidate* devices, int count, uint32_t* family, const char** error);
VkSurfaceFormatKHR choose_surface_format(const VkSurfaceFormatKHR* formats, uint32_t count);
// Surface's current extent, or the window's pixels when the surface leaves
// it to us; clamped to the surface's limits.
VkExtent2D choose_extent(const VkSurfaceCapabilitiesKHR& caps, int window_w, int window_h);
uint32_t choose_image_count(uint32_t min_count, uint32_t max_count);
VkPresentModeKHR choose_present_mode(const VkPresentModeKHR* modes, uint32_t count, int interval);
// Copies at most kMaxInstanceExtensions names; returns how many.
uint32_t copy_extension_names(const char* const* names, uint32_t count, const char** out);
VkFormat choose_depth_stencil_format(bool d24s8_attachable, bool d32s8_attachable);
// Direct-mapped pipeline cache slot of a draw state.
int pipeline_slot(int kind, int blend, int stencil, int no_color);
constexpr int kPipelineSlots = 180;

// ---- box maths -------------------------------------------------------------

struct Box {
    int32_t x, y, w, h;
};
Box box_4_3(int32_t W, int32_t H);
// Where a CPU frame of `rows` rows goes in the 4:3 box.
Box cpu_frame_dest(const Box& box, int32_t rows);
// The box a wide surface (width, offset) fills on a W x H swapchain: its
// central 4:3 view at 4:3, the margins beside it.
Box box_wide(int32_t W, int32_t H, int32_t wide_w, int32_t offset);

enum OverlayKind { OverlayMessage, OverlayVolume, OverlayRewind, OverlayMenu };
// Position and copied size of one overlay on a W x H swapchain; w or h <= 0
// means skipped.
Box overlay_place(OverlayKind kind, int32_t width, int32_t height, int32_t W, int32_t H, float slide);

// ---- upload queue ----------------------------------------------------------

struct UploadRect {
    int32_t flag, x1, y1, x2, y2;
};
constexpr int kUploadRects = 64;
struct UploadQueue {
    UploadRect rects[kUploadRects];
    int32_t count;
};
// Queues an inclusive rectangle, merging it with queued ones; a full queue
// is flushed through `flush` when `ready`, else collapsed to one box.
void upload_queue_add(UploadQueue& q, int32_t x1, int32_t y1, int32_t x2, int32_t y2, bool ready,
                      void (*flush)(void));
// A transfer's area split at the VRAM edges (at most four rectangles).
void upload_queue_add_transfer(UploadQueue& q, int32_t x, int32_t y, int32_t w, int32_t h, bool ready,
                               void (*flush)(void));

// The renderer's queue and the module-level forms the drawing code uses.
extern UploadQueue s_up;
void up_add(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
void up_add_transfer(int32_t x, int32_t y, int32_t w, int32_t h);

// ---- staging cache ---------------------------------------------------------

struct StagingEntry {
    VkBuffer buffer;
    VkDeviceMemory memory;
    uint64_t size;
    void* mapped;
    uint32_t in_use;
};
constexpr int kStagingSlots = 16;
constexpr int kPendingRelease = 1024;
// Best-fitting free cached slot for `size` bytes, or -1.
int staging_pick(const StagingEntry* cache, uint64_t size);
extern StagingEntry s_staging_cache[kStagingSlots];

// ---- frame records ---------------------------------------------------------

struct FrameRecord {
    uint32_t f;
    uint64_t qpc;
    uint32_t wait_us, acquire_us, present_us, alloc, alloc_kb, oneshot, submit, sync, pack, blit, upload, copy, geo,
        tex, wide, wclr;
};
constexpr int kPerfRing = 256;
extern FrameRecord s_perf_cur;
extern FrameRecord s_perf_ring[kPerfRing];
extern uint32_t s_perf_head;
extern uint32_t s_present_idx;
void perf_finish_frame(void);
void perf_reset(void);
uint32_t elapsed_us(uint64_t ticks);

// ---- CPU-side operations and 24-bit video ---------------------------------

struct DirtyBox {
    bool valid;
    int32_t x1, y1, x2, y2; // inclusive
};
} // namespace vk_render
struct GpuDisplayInfo;
namespace vk_render {
// The VRAM a 24-bit display scans out: x, y and its width in 16-bit words
// (at least 8) and height (at least 1).
Box depth24_band(const GpuDisplayInfo& info);
// Whether a transfer while in 24-bit mode looks like a displayed frame
// (large, over the band, frame-sized), which is presented from `vram`.
bool depth24_frame_transfer(int32_t x, int32_t y, int32_t w, int32_t h, const GpuDisplayInfo& info);
void depth24_mark_scanout_band(void);
DirtyBox depth24_scanout_band(void);
void depth24_reset(void);

void vkb_fill_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t colour);
int32_t vkb_render_display(uint32_t* out, int32_t stride, int32_t x, int32_t y, int32_t w, int32_t h);
int32_t vkb_render_display_hires(uint32_t* out, int32_t stride, int32_t x, int32_t y, int32_t w, int32_t h);
void vkb_vram_write(int32_t x, int32_t y, uint16_t word);
uint16_t vkb_vram_read(int32_t x, int32_t y);
void vkb_vram_transfer_in(int32_t x, int32_t y, int32_t w, int32_t h, const uint16_t* words);
void vkb_vram_transfer_out(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t* out);

// ---- drawing (untextured batch and copies) ---------------------------------

void flush_geometry(void);
void flush_textured(void);
void vkb_set_scale(int32_t n);
int32_t vkb_scale(void);
void vkb_set_texture_filter(int32_t on);
int32_t vkb_texture_filter(void);
void vkb_set_semi_transparency(int32_t enable, int32_t mode);
void vkb_set_mask_bits(int32_t set, int32_t check);
void vkb_set_texture_window(int32_t w);
void vkb_set_color_modulation(uint8_t r, uint8_t g, uint8_t b, int32_t raw);
void vkb_set_precise_triangle(int32_t valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
void vkb_set_perspective_triangle(int32_t valid, float q0, float q1, float q2);
void vkb_draw_flat_triangle(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint16_t c);
void vkb_draw_gouraud_triangle(int32_t x0, int32_t y0, uint16_t c0, int32_t x1, int32_t y1, uint16_t c1, int32_t x2,
                               int32_t y2, uint16_t c2);
void vkb_draw_flat_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t c);
void vkb_draw_line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint16_t c);
void vkb_draw_shaded_line(int32_t x0, int32_t y0, uint16_t c0, int32_t x1, int32_t y1, uint16_t c1);
void vkb_set_draw_area(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
void vkb_get_draw_area(int32_t* x1, int32_t* y1, int32_t* x2, int32_t* y2);
void vkb_set_draw_offset(int32_t x, int32_t y);
void vkb_copy_rect(int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h);

// ---- textured drawing -------------------------------------------------------

struct TriangleLimits {
    int32_t limits[4]; // u min, v min, u max, v max
    int32_t shift_u, shift_v;
};
// Sampling limits and coordinate shift of a textured triangle (no Vulkan).
TriangleLimits triangle_limits(const int32_t* xs, const int32_t* ys, const int32_t* us, const int32_t* vs);
// One axis of a textured rectangle from s0 to s1: limits and the shifted
// coordinates.
void rect_axis_limits(int32_t s0, int32_t s1, int32_t* lo, int32_t* hi, int32_t* s0_out, int32_t* s1_out);
void vkb_draw_textured_triangle(int32_t x0, int32_t y0, int32_t u0, int32_t v0, int32_t x1, int32_t y1, int32_t u1,
                                int32_t v1, int32_t x2, int32_t y2, int32_t u2, int32_t v2, int32_t clut_x,
                                int32_t clut_y, int32_t page);
void vkb_draw_shaded_textured_triangle(int32_t x0, int32_t y0, int32_t u0, int32_t v0, uint32_t c0, int32_t x1,
                                       int32_t y1, int32_t u1, int32_t v1, uint32_t c1, int32_t x2, int32_t y2,
                                       int32_t u2, int32_t v2, uint32_t c2, int32_t clut_x, int32_t clut_y,
                                       int32_t page, int32_t raw);
void vkb_draw_textured_rect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u, int32_t v, int32_t clut_x,
                            int32_t clut_y, int32_t page);
void vkb_draw_textured_rect_scaled(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u0, int32_t v0, int32_t u1,
                                   int32_t v1, int32_t clut_x, int32_t clut_y, int32_t page);

// ---- wide surfaces -----------------------------------------------------------

void vkb_wide_configure(int32_t width, int32_t offset);
void vkb_wide_set_target(int32_t framebuffer_x);
void vkb_wide_disable_target(void);
void vkb_wide_clear(int32_t framebuffer_x, int32_t y, int32_t h, uint16_t colour);
void vkb_wide_clear_margins(int32_t framebuffer_x, int32_t y, int32_t h, uint16_t colour, int32_t sides);
int32_t vkb_render_wide_display(uint32_t* out, int32_t stride, int32_t framebuffer_x, int32_t y, int32_t h);
int32_t wide_width(void);
int32_t wide_offset(void);
// The current target's slot, -1 when none.
int32_t wide_current_slot(void);
// The framebuffer X a slot serves, -1 when the slot is free.
int32_t wide_slot_key(int slot);

// ---- renderer operations the tests drive ----------------------------------

// The area drawn since the last pack pass.
DirtyBox pack_box(void);

// The GPU core's `vram` bound by vkb_init (null before).
uint16_t* bound_vram(void);

void vkb_init(uint16_t* vram);
void flush_cpu_upload(void);
void pack_flush(void);
void ensure_cpu(void);
void vk_gpu_sync_internal(void);
VkCommandBuffer begin_oneshot(void);
int make_staging(uint64_t size, VkBuffer* buffer, VkDeviceMemory* memory, void** mapped);
void staging_release(VkBuffer buffer, VkDeviceMemory memory);
void staging_destroy(VkBuffer buffer, VkDeviceMemory memory);
VkPipeline get_pipeline(int kind, int blend, int stencil, int no_color);
// What a textured pipeline leaves out when no primitive of its batch needs
// it (kTex* bits).
constexpr int kTexPointOnly = 1; // bilinear filtering
constexpr int kTexClut4 = 2;     // 8- and 15-bit textures: the 4-bit CLUT comes from the vertex stage
constexpr int kTexNoWindow = 4;  // the texture window
constexpr int kTexAffine = 8;    // the perspective-correct coordinate
constexpr int kTexVariants = 16;
constexpr int kTexPipelineSlots = 30;
// The textured pipeline of a draw state specialised to pass 0 (opaque),
// 1 (semi-transparent texels without bit 15) or 2 (texels with it) and to
// `features`; falls back to get_pipeline(1, ...) when it cannot be built.
VkPipeline get_textured_pipeline(int blend, int stencil, int no_color, int pass, int features);
// Pipelines created since start (a cache hit creates none).
uint32_t pipelines_created(void);
int32_t blit_sets_used(void);
void set_scale(int32_t scale);
bool gpu_dirty(void);
void mark_pack_box(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
VkExtent2D swapchain_extent(void);
uint32_t frame_index(void);
VkDevice device(void);

} // namespace vk_render
