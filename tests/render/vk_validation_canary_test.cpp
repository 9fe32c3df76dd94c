// Must fail: one invalid call under the validation layer. Its ctest entry is
// marked WILL_FAIL, so it passes only when the layer is loaded and its
// message fails the case, which is what the other Vulkan entries rely on.
#include "platform/sdl3.h"
#include "render/vk/vk_internal.h"

#include <gtest/gtest.h>

#include <vector>

using namespace vk_render;

TEST(VkValidationCanary, ZeroSizedBufferIsReported) {
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO));
    SDL_Window* window = SDL_CreateWindow("tarnis vulkan canary", 64, 64, SDL_WINDOW_VULKAN | SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr);
    std::vector<uint16_t> vram(1024 * 512);
    vkb_init(vram.data());
    ASSERT_EQ(vk_renderer_init_context(window), 1);
    VkBufferCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    info.size = 0;
    info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    VkBuffer buffer = VK_NULL_HANDLE;
    if (p_vkCreateBuffer(device(), &info, nullptr, &buffer) == VK_SUCCESS)
        p_vkDestroyBuffer(device(), buffer, nullptr);
    vk_renderer_shutdown();
    SDL_DestroyWindow(window);
}
