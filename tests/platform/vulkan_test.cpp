// Vulkan on Mesa's software device: an instance, the lavapipe device, and a
// shader module made from SPIR-V that glslc compiled at build time.
#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <string>
#include <vector>

namespace {

// The words come from a generated include, so sizeof this array is the module's byte size: four
// bytes per word, which keeps codeSize a multiple of four as Vulkan requires.
const uint32_t kSmokeFragment[] = {
#include "smoke.frag.spv.inc"
};

} // namespace

// Each Vulkan object is made from the one before it: instance, software physical device, logical
// device, shader module. They are destroyed in the reverse order at the end.
TEST(Vulkan, LavapipeDeviceRunsAnEmbeddedShader) {
    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.pApplicationName = "tarnis-smoke";
    app.apiVersion = VK_API_VERSION_1_1;
    VkInstanceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    info.pApplicationInfo = &app;
    VkInstance instance = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateInstance(&info, nullptr, &instance), VK_SUCCESS);

    // This is the two-call enumeration: the first call only reports how many devices there are,
    // and the second fills a vector of that size. With no devices the vector stays empty and the
    // check below fails.
    uint32_t count = 0;
    vkEnumeratePhysicalDevices(instance, &count, nullptr);
    std::vector<VkPhysicalDevice> devices(count);
    vkEnumeratePhysicalDevices(instance, &count, devices.data());
    VkPhysicalDevice lavapipe = VK_NULL_HANDLE;
    // No loop exit: a later device that matches overwrites an earlier one, so the last CPU-type or
    // "llvmpipe"-named device wins.
    for (VkPhysicalDevice d : devices) {
        VkPhysicalDeviceProperties props;
        vkGetPhysicalDeviceProperties(d, &props);
        if (props.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU ||
            std::string(props.deviceName).find("llvmpipe") != std::string::npos)
            lavapipe = d;
    }
    ASSERT_NE(lavapipe, VK_NULL_HANDLE) << "no software Vulkan device among " << count;

    // pQueuePriorities points at this local, so it must stay alive until vkCreateDevice returns.
    float priority = 1.0f;
    VkDeviceQueueCreateInfo queue{};
    queue.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    // Queue family 0 is taken without querying the device's families.
    queue.queueFamilyIndex = 0;
    queue.queueCount = 1;
    queue.pQueuePriorities = &priority;
    VkDeviceCreateInfo device_info{};
    device_info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    device_info.queueCreateInfoCount = 1;
    device_info.pQueueCreateInfos = &queue;
    VkDevice device = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateDevice(lavapipe, &device_info, nullptr, &device), VK_SUCCESS);

    // The first word must be the SPIR-V magic number. As an ASSERT, a failure here stops the test
    // before a bad embed reaches vkCreateShaderModule.
    ASSERT_EQ(kSmokeFragment[0], 0x07230203u) << "SPIR-V magic";
    VkShaderModuleCreateInfo module_info{};
    module_info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    module_info.codeSize = sizeof kSmokeFragment;
    module_info.pCode = kSmokeFragment;
    VkShaderModule module = VK_NULL_HANDLE;
    // This is an EXPECT, so cleanup still runs on failure. Vulkan accepts VK_NULL_HANDLE in
    // vkDestroyShaderModule, so a failed creation is still destroyed without harm.
    EXPECT_EQ(vkCreateShaderModule(device, &module_info, nullptr, &module), VK_SUCCESS);

    vkDestroyShaderModule(device, module, nullptr);
    vkDestroyDevice(device, nullptr);
    vkDestroyInstance(instance, nullptr);
}
