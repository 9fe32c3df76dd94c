// The Vulkan renderer's live objects, shared by its source files only.
#pragma once

#include "render/vk/vk_internal.h"

#include <vector>

struct SDL_Window;

namespace vk_render {

constexpr int kBlitSets = 64;
constexpr VkDeviceSize kGeoVertexBytes = 1572864;
constexpr VkDeviceSize kTexVertexBytes = 1867776;

struct Ctx {
    SDL_Window* win;
    bool library_loaded;
    bool ctx_ok, ready, suboptimal;
    int32_t scale = 1;
    VkInstance instance;
    VkSurfaceKHR surface;
    VkPhysicalDevice phys;
    uint32_t qfam;
    VkPhysicalDeviceMemoryProperties memprops;
    VkDevice dev;
    VkQueue queue;
    VkCommandPool cmd_pool, work_pool;
    VkCommandBuffer cmd[2];
    VkSemaphore sem_acquire[2], sem_render[2];
    VkFence fence[2];
    uint32_t frame_idx;
    VkSwapchainKHR swapchain;
    VkSurfaceFormatKHR sc_format;
    struct {
        int32_t w, h;
    } sc_extent;
    int32_t sc_drawable_w, sc_drawable_h; // the window's size the swapchain was made for
    std::vector<VkImage> sc_images;

    VkImage vram_img, raw_img, ds_img, scratch_img, up_img;
    VkDeviceMemory vram_mem, raw_mem, ds_mem, scratch_mem, up_mem;
    VkImageView vram_view, raw_view, ds_view, scratch_view, up_view;
    VkImageLayout vram_layout, raw_layout, up_layout, scratch_layout;
    VkFormat ds_format;
    VkRenderPass rpass;
    VkFramebuffer fbo;
    VkSampler samp;
    VkDescriptorSetLayout dsl_tex, dsl_blit, dsl_pack;
    VkDescriptorPool dpool;
    VkDescriptorSet ds_tex, ds_pack, ds_blit_ring[kBlitSets];
    int32_t ds_blit_idx;
    VkPipelineLayout pl_geo, pl_tex, pl_blit, pl_pack;
    VkShaderModule mod_geo_v, mod_geo_f, mod_tex_v, mod_tex_f, mod_blit_v, mod_blit_f;
    VkPipeline pipe_pack;
    VkPipeline pipe_cache[kPipelineSlots];
    // Specialised textured pipelines by left-out features, pass and
    // draw-state slot, each built on first use; a failed one is not tried
    // again (bit features * 3 + pass of its slot's word).
    VkPipeline tex_variant_cache[kTexVariants][3][kTexPipelineSlots];
    uint64_t tex_variant_failed[kTexPipelineSlots];
    VkBuffer vbuf, tbuf;
    VkDeviceMemory vbuf_mem, tbuf_mem;
    void *vmap, *tmap;

    VkCommandBuffer work_cb;
    bool work_pending;
    // The work command buffer is allocated once and begun again after each
    // sync; its submission signals work_fence, so a sync waits for it alone.
    VkCommandBuffer work_cb_alloc;
    VkFence work_fence;

    // CPU-frame and overlay staging.
    int32_t cpres_w, cpres_h;
    VkImage cpres_img;
    VkDeviceMemory cpres_imem;
    VkBuffer cpres_buf;
    VkDeviceMemory cpres_mem;
    void* cpres_map;
    VkImageLayout cpres_layout;
    VkBuffer osd_buf;
    VkDeviceMemory osd_mem;
    void* osd_map;
    uint64_t osd_cap;
};
extern Ctx g;

void img_to(VkCommandBuffer cb, VkImage image, VkImageLayout* layout, VkImageLayout to);
// An image in device memory, with a view when `view` is given; handles not
// made are null on failure.
bool make_device_image(VkFormat format, uint32_t w, uint32_t h, VkImageUsageFlags usage, VkImage* image,
                       VkDeviceMemory* memory, VkImageAspectFlags aspect = VK_IMAGE_ASPECT_COLOR_BIT,
                       VkImageView* view = nullptr);
uint32_t find_memory_type(uint32_t mask, VkMemoryPropertyFlags want);
bool create_swapchain();
bool acquire_present(VkImage* image, VkCommandBuffer* cmd, uint32_t* index, uint32_t* slot);
void finish_present(VkCommandBuffer cmd, VkImage image, uint32_t index, uint32_t slot);
void compose_overlays(VkCommandBuffer cmd, VkImage image);
void coherence_reset(void);
VkDescriptorSet next_blit_set(VkImageView view);
void mark_gpu_dirty(void);

// The drawing state the graphics pipeline sets before each primitive.
struct DrawState {
    bool semi_en;
    int32_t semi_mode;
    bool mask_set, mask_check;
    int32_t tw_mask_x, tw_mask_y, tw_off_x, tw_off_y;
    int32_t mod_r = 128, mod_g = 128, mod_b = 128;
    bool mod_raw, texfilter;
    bool pc_valid, pq_valid;
    float pc_x[3], pc_y[3], pq[3];
    int32_t da_x1 = 0, da_y1 = 0, da_x2 = 1023, da_y2 = 511;
};
extern DrawState s_draw;
void flush_textured(void);
void compact_geometry(void);
void compact_textured(void);
void textured_reset(void);
// Barriers and the VRAM render pass over the whole scaled target.
void begin_vram_pass(VkCommandBuffer cb);
// The same barriers and render pass on another colour target of VRAM's
// height, `width` pixels wide before scaling.
void begin_attachment_pass(VkCommandBuffer cb, VkImage image, VkImageLayout* layout, VkFramebuffer framebuffer,
                           int32_t width);
void set_scissor_clipped(VkCommandBuffer cb, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
void set_draw_area_scissor(VkCommandBuffer cb);
void draw_reset(void);

// Wide surfaces (vk_wide.cpp): whether one is the current target, the x
// offset and half-extent that place VRAM x on it, whether a rectangle spans
// its whole 4:3 view, and the render pass that draws into it over the
// drawing area's rows.
bool wide_target_current(void);
float wide_x_offset(void);
float wide_half_extent(void);
bool wide_spans_view(int32_t x, int32_t w);
void wide_pass_begin(VkCommandBuffer cb);
// Waits for the device, then destroys every surface (shut-down, new width).
void wide_free_all(void);
// Forgets the surfaces and the geometry without destroying anything.
void wide_reset(void);
// The colour image (and its tracked layout) of the surface serving
// framebuffer X; false when none does.
bool wide_present_source(int32_t x_base, VkImage* image, VkImageLayout** layout);

} // namespace vk_render
