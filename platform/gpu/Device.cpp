/*
 * Opens a Vulkan 1.3 device and makes the textures, buffers, shader libraries, pipelines and
 * queues that belong to it. Device::makeDefault fills a DeviceCore through createCore; every
 * object made afterwards shares that core, so the Vulkan handles last until the last holder lets
 * go. One mutex in the core guards both the VkQueue and the pool of one-shot command buffers used
 * for initial clears. Beside this, process-wide counters track driver work in flight, so that exit
 * can wait for it; once that wait is over, DeviceCore's destructor leaves the driver alone.
 * Validation messages gather in a process-wide log.
 */
#include "platform/gpu/Device.hpp"

#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/CommandQueue.hpp"
#include "platform/gpu/Library.hpp"
#include "platform/gpu/RenderPipelineState.hpp"
#include "platform/gpu/Texture.hpp"
#include "platform/gpu/VulkanCore.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace veltrane::gpu {

namespace {

// Kept for the whole process: a device may be released on a queue's waiter thread while the process exits.
struct ValidationLog {
    // Guards messages: the validation layer calls back on whichever thread made the Vulkan call,
    // so several threads may append at once.
    std::mutex mutex;
    std::vector<std::string> messages;
};

ValidationLog &validationLog() {
    // Made at first use and never deleted, so a message that arrives while statics are being
    // destroyed still finds a live log.
    static auto *log = new ValidationLog;
    return *log;
}

// Prints before taking the lock, so a slow stderr does not hold up other threads that append or
// read. The list grows until clearValidationMessages empties it.
void recordValidation(std::string message) {
    std::fprintf(stderr, "Veltrane gpu: validation: %s\n", message.c_str());
    std::lock_guard lock(validationLog().mutex);
    validationLog().messages.push_back(std::move(message));
}

VKAPI_ATTR VkBool32 VKAPI_CALL onValidationMessage(VkDebugUtilsMessageSeverityFlagBitsEXT,
                                                   VkDebugUtilsMessageTypeFlagsEXT,
                                                   const VkDebugUtilsMessengerCallbackDataEXT *data, void *) {
    // Both the callback data and its text are checked, because building a std::string from a null
    // pointer is undefined.
    recordValidation(data && data->pMessage ? data->pMessage : "(no text)");
    // VK_FALSE lets the Vulkan call that caused the message go on; VK_TRUE would ask the layer to
    // abort it.
    return VK_FALSE;
}

// Process-wide count of what still needs the driver. The mutex covers busy, devices and
// heldSinceWork; gone is atomic so that destructors can ask for it without the lock.
struct DriverUse {
    std::mutex mutex;
    // Signalled by driverWorkEnded after each decrement; the waiter checks for itself whether busy
    // has reached 0.
    std::condition_variable idle;
    int busy = 0;    // command buffers in flight and waiter threads of gone queues
    int devices = 0; // open instances; the loader loads the driver anew when this rises from 0
    bool heldSinceWork = false; // the exit handler registered again once the loaded driver finished work
    // Set at the end of the exit wait and not cleared again: from then on Vulkan handles are
    // abandoned instead of destroyed.
    std::atomic<bool> gone{false};
};

// Leaked on purpose: used during exit, from any thread.
DriverUse &driverUse() {
    static auto *use = new DriverUse;
    return *use;
}

void waitUntilIdle(DriverUse &use) {
    std::unique_lock lock(use.mutex);
    // The predicate is tested first, so an idle driver costs no wait. The bound of five seconds
    // keeps a hung GPU from blocking process exit for good; on a timeout the caller simply goes
    // on.
    use.idle.wait_for(lock, std::chrono::seconds(5), [&] { return use.busy == 0; });
}

// May run several times in one exit: from the thread_local's destructor and once for each atexit
// registration. A later run waits again only if busy is above 0, then stores the same flag again.
void waitForDriverWorkAtExit() {
    DriverUse &use = driverUse();
    waitUntilIdle(use);
    // Set even when the wait timed out. The release store pairs with the acquire load in
    // driverGone, so a thread that sees true also sees what was written before it.
    use.gone.store(true, std::memory_order_release);
}

// Exit runs the exiting thread's thread_local destructors before any handler registered with atexit, the
// destructors of every static included. This one is made on the thread that loads the library (the main
// thread, for a library the program links), so a program that leaves main or calls exit there waits for the
// driver's work before anything is torn down: even while the driver's compiler is still at its first
// compile, whose globals would otherwise go first. The atexit handlers stay for an exit from another thread.
struct WaitAtExitOfTheLoadingThread {
    ~WaitAtExitOfTheLoadingThread() { waitForDriverWorkAtExit(); }
    // Empty on purpose: calling it counts as a use of the thread_local object, and that use is
    // what gets it constructed and its destructor registered for the thread.
    void arm() {}
};
thread_local WaitAtExitOfTheLoadingThread waitAtExitOfTheLoadingThread;
// A namespace-scope thread_local may be left unmade until its thread first uses it. This
// initialiser runs while the library loads and makes that use, so the loading thread owns an
// instance. Without it the destructor might never be registered.
[[maybe_unused]] const bool armedAtLoad = (waitAtExitOfTheLoadingThread.arm(), true);

bool validationRequested() {
    const char *value = std::getenv("VELTRANE_GPU_VALIDATION");
    // Only the exact text 1 turns validation on; an unset variable, an empty one or a value such
    // as "true" leaves it off.
    return value && std::string(value) == "1";
}

// Asks for the count first, then for the entries. With no layers installed the vector is empty and
// the answer is false. The check matters because vkCreateInstance fails outright when an enabled
// layer is missing.
bool layerAvailable(const char *name) {
    std::uint32_t count = 0;
    vkEnumerateInstanceLayerProperties(&count, nullptr);
    std::vector<VkLayerProperties> layers(count);
    vkEnumerateInstanceLayerProperties(&count, layers.data());
    return std::any_of(layers.begin(), layers.end(),
                       [&](const VkLayerProperties &layer) { return std::strcmp(layer.layerName, name) == 0; });
}

// Always returns false, so that a bool function can store its reason and leave in one statement. A
// null error means the caller does not want the text.
bool fail(std::string *error, const std::string &text) {
    if (error)
        *error = text;
    return false;
}

// Returns VK_NULL_HANDLE when creation fails; createCore makes all its samplers first and looks
// for null ones in one later check.
VkSampler makeSampler(VkDevice device, VkSamplerAddressMode mode) {
    VkSamplerCreateInfo info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    info.magFilter = VK_FILTER_LINEAR;
    info.minFilter = VK_FILTER_LINEAR;
    info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_LINEAR;
    info.addressModeU = info.addressModeV = info.addressModeW = mode;
    // No upper clamp on the level of detail, so sampling can reach the smallest level of a
    // mipmapped texture. The zero left by the initialiser would pin it to level 0.
    info.maxLod = VK_LOD_CLAMP_NONE;
    VkSampler sampler = VK_NULL_HANDLE;
    vkCreateSampler(device, &info, nullptr, &sampler);
    return sampler;
}

// Fills the core step by step and stops at the first failure with false and a reason. It undoes
// nothing itself: whatever was created stays in the core, and the core's destructor releases it.
// Handles must therefore be stored in the core as soon as they exist.
bool createCore(DeviceCore &core, std::string *error) {
    const bool validate = validationRequested();
    const char *validationLayer = "VK_LAYER_KHRONOS_validation";
    std::vector<const char *> layers, extensions;
    if (validate) {
        if (layerAvailable(validationLayer)) {
            layers.push_back(validationLayer);
            extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
        } else {
            // A missing layer is logged but does not stop the device from opening; the entry lets
            // a reader of validationMessages tell "nothing was checked" from "nothing was found".
            recordValidation("validation requested, but the Khronos validation layer is not installed");
        }
    }
    VkApplicationInfo application{VK_STRUCTURE_TYPE_APPLICATION_INFO};
    application.pApplicationName = "Veltrane";
    application.apiVersion = VK_API_VERSION_1_3;
    VkInstanceCreateInfo instanceInfo{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    instanceInfo.pApplicationInfo = &application;
    instanceInfo.enabledLayerCount = std::uint32_t(layers.size());
    instanceInfo.ppEnabledLayerNames = layers.data();
    instanceInfo.enabledExtensionCount = std::uint32_t(extensions.size());
    instanceInfo.ppEnabledExtensionNames = extensions.data();
    if (vkCreateInstance(&instanceInfo, nullptr, &core.instance) != VK_SUCCESS)
        return fail(error, "Vulkan is not available.");
    // Called as soon as the instance exists, before any step that can fail: the destructor calls
    // deviceClosed whenever an instance is set, so the count stays balanced even if opening stops
    // further down.
    deviceOpened();

    // A layer in the list means the debug utils extension was enabled with it, which the messenger
    // needs.
    if (!layers.empty()) {
        // An extension command is not guaranteed to be exported by the loader library, so its
        // address is asked for at run time; null means it is not available and is logged below.
        auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
            vkGetInstanceProcAddr(core.instance, "vkCreateDebugUtilsMessengerEXT"));
        VkDebugUtilsMessengerCreateInfoEXT info{VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
        info.messageSeverity =
            VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
        info.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                           VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT |
                           VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT;
        info.pfnUserCallback = onValidationMessage;
        if (!create || create(core.instance, &info, nullptr, &core.messenger) != VK_SUCCESS)
            recordValidation("the validation messenger could not be installed");
    }

    std::uint32_t count = 0;
    vkEnumeratePhysicalDevices(core.instance, &count, nullptr);
    if (count == 0)
        return fail(error, "No Vulkan device is available.");
    std::vector<VkPhysicalDevice> devices(count);
    vkEnumeratePhysicalDevices(core.instance, &count, devices.data());
    // Takes the first device in the order the loader reports; nothing is ranked. If that one lacks
    // a needed feature, opening fails and the others are not tried.
    core.physical = devices.front();

    VkPhysicalDeviceProperties properties{};
    vkGetPhysicalDeviceProperties(core.physical, &properties);
    core.name = properties.deviceName;
    // Remembered because makeTexture lays out some shared render targets differently on a
    // processor-based device.
    core.runsOnCPU = properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU;
    // Checked before the feature query below, because the Vulkan 1.3 feature structure may only be
    // chained for a device that supports that version.
    if (properties.apiVersion < VK_API_VERSION_1_3)
        return fail(error, "The Vulkan device " + core.name + " does not support Vulkan 1.3.");
    VkPhysicalDeviceVulkan13Features features13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
    VkPhysicalDeviceFeatures2 features{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
    // Chaining features13 makes the one query fill both structures.
    features.pNext = &features13;
    vkGetPhysicalDeviceFeatures2(core.physical, &features);
    if (!features13.dynamicRendering || !features13.synchronization2)
        return fail(error, "The Vulkan device " + core.name + " lacks dynamic rendering or synchronization2.");
    std::uint32_t extensionCount = 0;
    vkEnumerateDeviceExtensionProperties(core.physical, nullptr, &extensionCount, nullptr);
    std::vector<VkExtensionProperties> deviceExtensions(extensionCount);
    vkEnumerateDeviceExtensionProperties(core.physical, nullptr, &extensionCount, deviceExtensions.data());
    // Push descriptors are an extension in Vulkan 1.3, so they must be found in the device's list
    // before they can be enabled; enabling an absent extension makes vkCreateDevice fail.
    if (std::none_of(deviceExtensions.begin(), deviceExtensions.end(), [](const VkExtensionProperties &e) {
            return std::strcmp(e.extensionName, VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME) == 0;
        }))
        return fail(error, "The Vulkan device " + core.name + " lacks push descriptors.");

    std::uint32_t familyCount = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(core.physical, &familyCount, nullptr);
    std::vector<VkQueueFamilyProperties> families(familyCount);
    vkGetPhysicalDeviceQueueFamilyProperties(core.physical, &familyCount, families.data());
    // The first family with graphics is used for everything. A graphics family also accepts
    // transfer commands, so clears and copies need no second queue and images never change owner
    // between families.
    auto graphics = std::find_if(families.begin(), families.end(), [](const VkQueueFamilyProperties &family) {
        return family.queueFlags & VK_QUEUE_GRAPHICS_BIT;
    });
    if (graphics == families.end())
        return fail(error, "The Vulkan device " + core.name + " has no graphics queue.");
    // The position in the array is the family index Vulkan expects: a match in the third entry
    // gives 2.
    core.queueFamily = std::uint32_t(graphics - families.begin());

    const float priority = 1;
    VkDeviceQueueCreateInfo queueInfo{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
    queueInfo.queueFamilyIndex = core.queueFamily;
    queueInfo.queueCount = 1;
    queueInfo.pQueuePriorities = &priority;
    // A fresh structure rather than the one queried above: passing features13 back would switch on
    // every 1.3 feature the device has, while only these two are used.
    VkPhysicalDeviceVulkan13Features enable13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
    enable13.dynamicRendering = VK_TRUE;
    enable13.synchronization2 = VK_TRUE;
    const char *push = VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME;
    VkDeviceCreateInfo deviceInfo{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
    deviceInfo.pNext = &enable13;
    deviceInfo.queueCreateInfoCount = 1;
    deviceInfo.pQueueCreateInfos = &queueInfo;
    deviceInfo.enabledExtensionCount = 1;
    deviceInfo.ppEnabledExtensionNames = &push;
    if (vkCreateDevice(core.physical, &deviceInfo, nullptr, &core.device) != VK_SUCCESS)
        return fail(error, "The Vulkan device " + core.name + " could not be opened.");
    vkGetDeviceQueue(core.device, core.queueFamily, 0, &core.queue);
    vkGetPhysicalDeviceMemoryProperties(core.physical, &core.memory);
    // The push descriptor command is fetched for this device and kept in the core, since the
    // loader need not export extension commands.
    core.pushDescriptorSet = reinterpret_cast<PFN_vkCmdPushDescriptorSetKHR>(
        vkGetDeviceProcAddr(core.device, "vkCmdPushDescriptorSetKHR"));
    if (!core.pushDescriptorSet)
        return fail(error, "The Vulkan device " + core.name + " lacks push descriptors.");

    // Vendor, device and cache UUID together identify the driver build whose cache data can be
    // reused. loadPipelineCache hands them to the decoder along with a saved file.
    core.cacheIdentity.vendorID = properties.vendorID;
    core.cacheIdentity.deviceID = properties.deviceID;
    std::memcpy(core.cacheIdentity.uuid.data(), properties.pipelineCacheUUID, VK_UUID_SIZE);
    VkPipelineCacheCreateInfo cacheInfo{VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO};
    // Starts empty. Saved data is merged in later by loadPipelineCache, so a device works with or
    // without a cache file.
    if (vkCreatePipelineCache(core.device, &cacheInfo, nullptr, &core.pipelineCache) != VK_SUCCESS)
        return fail(error, "The Vulkan device " + core.name + " could not be set up.");

    core.limits.maxTextureDimension = properties.limits.maxImageDimension2D;
    core.limits.maxInlineBytes = kMaxInlineBytes;
    core.limits.bufferSlots = kSlots;
    core.limits.textureSlots = kSlots;
    // Buffers are bound as storage buffers, so the largest range a shader may see is also the
    // largest buffer makeBuffer accepts.
    core.limits.maxBufferLength = properties.limits.maxStorageBufferRange;
    // At least 16, or more if the device asks for it: a device minimum of 4 gives 16, one of 64
    // gives 64. Vulkan's value is a power of two, so the larger of the two satisfies both.
    core.limits.bufferOffsetAlignment =
        std::max<std::size_t>(16, std::size_t(properties.limits.minStorageBufferOffsetAlignment));

    core.samplers[0] = makeSampler(core.device, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE);
    core.samplers[1] = makeSampler(core.device, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE);
    core.samplers[2] = makeSampler(core.device, VK_SAMPLER_ADDRESS_MODE_REPEAT);
    core.samplers[3] = makeSampler(core.device, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE);

    std::array<VkDescriptorSetLayoutBinding, kBindingCount> bindings{};
    // One set serves both stages. Bindings below kFragmentBufferBinding are storage buffers for
    // the vertex stage, those from there up to kTextureBinding are storage buffers for the
    // fragment stage, and the rest are textures with their samplers. Shaders and encoders must
    // number their bindings the same way.
    for (std::uint32_t i = 0; i < kBindingCount; ++i) {
        bindings[i].binding = i;
        bindings[i].descriptorCount = 1;
        if (i < kFragmentBufferBinding) {
            bindings[i].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
            bindings[i].stageFlags = VK_SHADER_STAGE_VERTEX_BIT;
        } else if (i < kTextureBinding) {
            bindings[i].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
            bindings[i].stageFlags = VK_SHADER_STAGE_FRAGMENT_BIT;
        } else {
            bindings[i].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
            bindings[i].stageFlags = VK_SHADER_STAGE_FRAGMENT_BIT;
        }
    }
    VkDescriptorSetLayoutCreateInfo setInfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    // Marks the set as pushed: its descriptors are written straight into the command buffer, so no
    // descriptor pool or allocated set exists.
    setInfo.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR;
    setInfo.bindingCount = kBindingCount;
    setInfo.pBindings = bindings.data();
    VkPipelineLayoutCreateInfo layoutInfo{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    layoutInfo.setLayoutCount = 1;
    // Points at a handle that is still null here. The chained condition below creates the set
    // layout first, and only then does vkCreatePipelineLayout read through this pointer, so the
    // order of those calls must stay.
    layoutInfo.pSetLayouts = &core.setLayout;
    VkCommandPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    // Tells the driver that command buffers from this pool are short-lived: each is recorded once,
    // submitted and freed.
    poolInfo.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    poolInfo.queueFamilyIndex = core.queueFamily;
    // Evaluated left to right and stopped at the first failure. The last term catches any sampler
    // that makeSampler could not create.
    if (vkCreateDescriptorSetLayout(core.device, &setInfo, nullptr, &core.setLayout) != VK_SUCCESS ||
        vkCreatePipelineLayout(core.device, &layoutInfo, nullptr, &core.pipelineLayout) != VK_SUCCESS ||
        vkCreateCommandPool(core.device, &poolInfo, nullptr, &core.oneShotPool) != VK_SUCCESS ||
        std::count(core.samplers.begin(), core.samplers.end(), VK_NULL_HANDLE) > 0)
        return fail(error, "The Vulkan device " + core.name + " could not be set up.");

    // No pointer to the mapping is asked for, hence the null last argument; the memory is released
    // together with the core.
    if (!core.makeBuffer(256, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, core.placeholderBuffer,
                         core.placeholderBufferMemory, nullptr))
        return fail(error, "The Vulkan device " + core.name + " could not be set up.");
    VkImageCreateInfo imageInfo{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    imageInfo.imageType = VK_IMAGE_TYPE_2D;
    imageInfo.format = VK_FORMAT_R8G8B8A8_UNORM;
    imageInfo.extent = {1, 1, 1};
    imageInfo.mipLevels = imageInfo.arrayLayers = 1;
    imageInfo.samples = VK_SAMPLE_COUNT_1_BIT;
    imageInfo.tiling = VK_IMAGE_TILING_OPTIMAL;
    // Transfer destination is needed for the clear below, sampled for use in shaders afterwards.
    imageInfo.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    if (vkCreateImage(core.device, &imageInfo, nullptr, &core.placeholderImage) != VK_SUCCESS)
        return fail(error, "The Vulkan device " + core.name + " could not be set up.");
    VkMemoryRequirements requirements{};
    vkGetImageMemoryRequirements(core.device, core.placeholderImage, &requirements);
    VkMemoryAllocateInfo allocation{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    allocation.allocationSize = requirements.size;
    // With no property flags required, this picks the first memory type the image allows; the host
    // never touches this memory.
    allocation.memoryTypeIndex = core.memoryType(requirements.memoryTypeBits, 0);
    VkImageViewCreateInfo viewInfo{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    viewInfo.image = core.placeholderImage;
    viewInfo.viewType = VK_IMAGE_VIEW_TYPE_2D;
    viewInfo.format = imageInfo.format;
    viewInfo.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    if (vkAllocateMemory(core.device, &allocation, nullptr, &core.placeholderImageMemory) != VK_SUCCESS ||
        vkBindImageMemory(core.device, core.placeholderImage, core.placeholderImageMemory, 0) != VK_SUCCESS ||
        vkCreateImageView(core.device, &viewInfo, nullptr, &core.placeholderView) != VK_SUCCESS)
        return fail(error, "The Vulkan device " + core.name + " could not be set up.");
    const VkImage placeholder = core.placeholderImage;
    // Clears the single texel to zero and leaves the image in the shader-read layout, so it can be
    // sampled without a further barrier. submitNow waits, so this is also the first proof that the
    // queue carries out work before the device is handed out.
    if (!core.submitNow([&](VkCommandBuffer commandBuffer) {
            imageBarrier(commandBuffer, placeholder, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1);
            VkClearColorValue zero{};
            VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
            vkCmdClearColorImage(commandBuffer, placeholder, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &range);
            imageBarrier(commandBuffer, placeholder, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                         VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, 1);
        }))
        return fail(error, "The Vulkan device " + core.name + " could not be set up.");
    return true;
}

VkBlendFactor vulkanBlend(BlendFactor factor) {
    switch (factor) {
    case BlendFactor::zero: return VK_BLEND_FACTOR_ZERO;
    case BlendFactor::one: return VK_BLEND_FACTOR_ONE;
    case BlendFactor::sourceAlpha: return VK_BLEND_FACTOR_SRC_ALPHA;
    case BlendFactor::oneMinusSourceAlpha: return VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    }
    // Reached only by a value outside the enumeration. The switch has no default case, which lets
    // compilers warn when a new factor is added without a mapping.
    return VK_BLEND_FACTOR_ONE;
}

} // namespace

// Any format other than rg8Unorm counts as 4 bytes, so a new format of another size must be added
// here as well as in vulkanFormat.
std::size_t bytesPerPixel(PixelFormat format) { return format == PixelFormat::rg8Unorm ? 2 : 4; }

VkFormat vulkanFormat(PixelFormat format) {
    switch (format) {
    case PixelFormat::bgra8Unorm: return VK_FORMAT_B8G8R8A8_UNORM;
    case PixelFormat::rgba8Unorm: return VK_FORMAT_R8G8B8A8_UNORM;
    case PixelFormat::rg8Unorm: return VK_FORMAT_R8G8_UNORM;
    }
    return VK_FORMAT_UNDEFINED;
}

std::vector<std::string> validationMessages() {
    std::lock_guard lock(validationLog().mutex);
    // Returns a copy made under the lock, so the caller can walk it while other threads keep
    // adding messages.
    return validationLog().messages;
}

void clearValidationMessages() {
    std::lock_guard lock(validationLog().mutex);
    validationLog().messages.clear();
}

// Moves an image between layouts and orders everything before the barrier against everything after
// it. A negative level covers levels 0 to levels - 1; otherwise only that one level changes. With
// levels 5, level -1 covers all five, while level 2 covers just the third.
void imageBarrier(VkCommandBuffer commandBuffer, VkImage image, VkImageLayout from, VkImageLayout to,
                  std::uint32_t levels, int level) {
    VkImageMemoryBarrier2 barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
    // All commands on both sides is the broadest scope, so callers need not name the stages that
    // touched the image or will touch it next. The price is less overlap on the GPU.
    barrier.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    // Only writes need to be made available; for earlier reads the ordering of the stages is
    // enough.
    barrier.srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
    barrier.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    barrier.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
    if (to == VK_IMAGE_LAYOUT_GENERAL) { // a texture the host reads in place (TextureImpl::mapped)
        barrier.dstStageMask |= VK_PIPELINE_STAGE_2_HOST_BIT;
        barrier.dstAccessMask |= VK_ACCESS_2_HOST_READ_BIT;
    }
    // Passing VK_IMAGE_LAYOUT_UNDEFINED as the old layout lets the driver discard the contents, so
    // use it only when everything is about to be overwritten.
    barrier.oldLayout = from;
    barrier.newLayout = to;
    barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image;
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, level < 0 ? 0u : std::uint32_t(level),
                                level < 0 ? levels : 1u, 0, 1};
    VkDependencyInfo dependency{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
    dependency.imageMemoryBarrierCount = 1;
    dependency.pImageMemoryBarriers = &barrier;
    vkCmdPipelineBarrier2(commandBuffer, &dependency);
}

void deviceOpened() {
    DriverUse &use = driverUse();
    bool loaded = false;
    {
        std::lock_guard lock(use.mutex);
        // Post-increment: the first open instance sees 0 and registers the exit handler, a second
        // one sees 1 and does not. After all have closed, the next open sees 0 again and registers
        // anew for the freshly loaded driver.
        loaded = use.devices++ == 0;
        if (loaded)
            use.heldSinceWork = false;
    }
    // Exit handlers run in reverse order of registration. Registered after vkCreateInstance, this
    // one runs before handlers the driver set up while loading.
    if (loaded)
        std::atexit(waitForDriverWorkAtExit);
}

// Pairs with deviceOpened and is called after vkDestroyInstance, once that instance no longer
// holds the driver.
void deviceClosed() {
    std::lock_guard lock(driverUse().mutex);
    --driverUse().devices;
}

// Each call must be matched by one driverWorkEnded, or the wait at exit runs into its time limit.
void driverWorkBegan() {
    std::lock_guard lock(driverUse().mutex);
    ++driverUse().busy;
}

// Call it before driverWorkEnded for the same work: once busy drops to 0 an exiting thread may go
// on, and the new handler must be registered by then.
void driverFinishedWork() {
    DriverUse &use = driverUse();
    bool first = false;
    {
        std::lock_guard lock(use.mutex);
        // Decided under the lock, so that of several threads finishing at once exactly one
        // registers the handler. deviceOpened resets the flag when the driver is loaded anew.
        first = !use.heldSinceWork;
        use.heldSinceWork = true;
    }
    // The driver's compiler makes some of its globals at its first compile, after the handler registered at
    // loading: exit would tear those down first. Registered again once work has finished, and before anyone
    // can see it finished (and so exit), the handler runs before them.
    if (first)
        std::atexit(waitForDriverWorkAtExit);
}

void driverWorkEnded() {
    DriverUse &use = driverUse();
    {
        std::lock_guard lock(use.mutex);
        --use.busy;
    }
    // Notified after the lock is released, so the woken thread does not run straight into a held
    // mutex. The object is never freed, so it cannot vanish between the two steps.
    use.idle.notify_all();
}


bool driverGone() { return driverUse().gone.load(std::memory_order_acquire); }

// Also cleans up after a createCore that stopped halfway: Vulkan's destroy calls ignore null
// handles, and the device, messenger and instance are each tested first. Children go before their
// device, and the device before the instance.
DeviceCore::~DeviceCore() {
    // After the exit wait the driver's own globals may already be destroyed, so calling into it
    // could crash. The handles are left to the operating system.
    if (driverGone())
        return;
    if (device) {
        // No object may be destroyed while the GPU uses it; this waits for everything submitted to
        // any of the device's queues.
        vkDeviceWaitIdle(device);
        vkDestroyImageView(device, placeholderView, nullptr);
        vkDestroyImage(device, placeholderImage, nullptr);
        vkFreeMemory(device, placeholderImageMemory, nullptr);
        vkDestroyBuffer(device, placeholderBuffer, nullptr);
        vkFreeMemory(device, placeholderBufferMemory, nullptr);
        vkDestroyCommandPool(device, oneShotPool, nullptr);
        vkDestroyPipelineCache(device, pipelineCache, nullptr);
        for (VkSampler sampler : samplers)
            vkDestroySampler(device, sampler, nullptr);
        vkDestroyPipelineLayout(device, pipelineLayout, nullptr);
        vkDestroyDescriptorSetLayout(device, setLayout, nullptr);
        vkDestroyDevice(device, nullptr);
    }
    // Comes after the device so that messages about its destruction are still logged, and before
    // the instance that owns the messenger.
    if (messenger) {
        auto destroy = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
            vkGetInstanceProcAddr(instance, "vkDestroyDebugUtilsMessengerEXT"));
        if (destroy)
            destroy(instance, messenger, nullptr);
    }
    if (instance) {
        vkDestroyInstance(instance, nullptr);
        deviceClosed();
    }
}

// Bit i of typeBits says whether memory type i is allowed. With typeBits 6 (binary 110), type 0 is
// skipped and types 1 and 2 are tried in that order; the first that has all the flags wins. Flags
// of 0 accept the first allowed type. UINT32_MAX means none fits, so callers that depend on the
// flags must test for it.
std::uint32_t DeviceCore::memoryType(std::uint32_t typeBits, VkMemoryPropertyFlags flags) const {
    for (std::uint32_t i = 0; i < memory.memoryTypeCount; ++i)
        if ((typeBits & (1u << i)) && (memory.memoryTypes[i].propertyFlags & flags) == flags)
            return i;
    return UINT32_MAX;
}

// Creates a buffer in host-visible, coherent memory that stays mapped for its whole life, so the
// host can write without flushing. On failure after the buffer was made, it and its memory are
// released and the handles set to null, so an owner's destructor does not free them again.
bool DeviceCore::makeBuffer(VkDeviceSize size, VkBufferUsageFlags usage, VkBuffer &buffer, VkDeviceMemory &memoryOut,
                            void **mapped, bool zeroed) {
    VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    info.size = size;
    info.usage = usage;
    if (vkCreateBuffer(device, &info, nullptr, &buffer) != VK_SUCCESS)
        return false;
    VkMemoryRequirements requirements{};
    vkGetBufferMemoryRequirements(device, buffer, &requirements);
    VkMemoryAllocateInfo allocation{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    // The required size may be larger than the requested one because of alignment, so the
    // allocation follows the driver's figure.
    allocation.allocationSize = requirements.size;
    allocation.memoryTypeIndex = memoryType(requirements.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                                                                             VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    void *pointer = nullptr;
    if (allocation.memoryTypeIndex == UINT32_MAX ||
        vkAllocateMemory(device, &allocation, nullptr, &memoryOut) != VK_SUCCESS) {
        vkDestroyBuffer(device, buffer, nullptr);
        buffer = VK_NULL_HANDLE;
        return false;
    }
    if (vkBindBufferMemory(device, buffer, memoryOut, 0) != VK_SUCCESS ||
        vkMapMemory(device, memoryOut, 0, VK_WHOLE_SIZE, 0, &pointer) != VK_SUCCESS) {
        vkDestroyBuffer(device, buffer, nullptr);
        vkFreeMemory(device, memoryOut, nullptr);
        buffer = VK_NULL_HANDLE;
        memoryOut = VK_NULL_HANDLE;
        return false;
    }
    // Clears only the requested size; padding the driver added beyond it is outside the buffer.
    if (zeroed)
        std::memset(pointer, 0, size);
    if (mapped)
        *mapped = pointer;
    return true;
}

// Does not wait: the caller watches the fence. Vulkan demands that only one thread at a time uses
// a queue, which queueMutex ensures for frames and one-shot work alike.
VkResult DeviceCore::submit(VkCommandBuffer commandBuffer, VkFence fence) {
    VkSubmitInfo info{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    info.commandBufferCount = 1;
    info.pCommandBuffers = &commandBuffer;
    std::lock_guard lock(queueMutex);
    return vkQueueSubmit(queue, 1, &info, fence);
}

// Holds queueMutex until the GPU has finished, so every other submission waits as well; meant for
// rare setup work. record runs under that lock and should do nothing but record commands.
bool DeviceCore::submitNow(const std::function<void(VkCommandBuffer)> &record) {
    std::lock_guard lock(queueMutex);
    OneShot work;
    bool ok = submitLocked(record, work) &&
              vkWaitForFences(device, 1, &work.fence, VK_TRUE, UINT64_MAX) == VK_SUCCESS;
    releaseLocked(work);
    return ok;
}

// On success the caller owns the work and must pass it to retire before anything the commands use
// is destroyed. On failure it has already been released and reset.
bool DeviceCore::submitLater(const std::function<void(VkCommandBuffer)> &record, OneShot &work) {
    std::lock_guard lock(queueMutex);
    if (submitLocked(record, work))
        return true;
    releaseLocked(work);
    return false;
}

// Waits outside the lock, so other threads can go on submitting meanwhile, and takes it only to
// give the command buffer back to the shared pool. Work that was never submitted has no fence and
// is not waited for; a second call finds everything null and does nothing.
void DeviceCore::retire(OneShot &work) {
    if (work.fence)
        vkWaitForFences(device, 1, &work.fence, VK_TRUE, UINT64_MAX);
    std::lock_guard lock(queueMutex);
    releaseLocked(work);
}

// Requires queueMutex to be held, as it uses both the one-shot pool and the queue. On failure work
// may still hold a command buffer or fence, so the caller must pass it to releaseLocked.
bool DeviceCore::submitLocked(const std::function<void(VkCommandBuffer)> &record, OneShot &work) {
    VkCommandBufferAllocateInfo allocation{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    allocation.commandPool = oneShotPool;
    allocation.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    allocation.commandBufferCount = 1;
    if (vkAllocateCommandBuffers(device, &allocation, &work.commandBuffer) != VK_SUCCESS) {
        // A failed call must not leave a handle behind, because releaseLocked frees whatever is
        // not null.
        work.commandBuffer = VK_NULL_HANDLE;
        return false;
    }
    VkFenceCreateInfo fenceInfo{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    if (vkCreateFence(device, &fenceInfo, nullptr, &work.fence) != VK_SUCCESS) {
        work.fence = VK_NULL_HANDLE;
        return false;
    }
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    if (vkBeginCommandBuffer(work.commandBuffer, &begin) != VK_SUCCESS)
        return false;
    record(work.commandBuffer);
    if (vkEndCommandBuffer(work.commandBuffer) != VK_SUCCESS)
        return false;
    VkSubmitInfo info{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    info.commandBufferCount = 1;
    info.pCommandBuffers = &work.commandBuffer;
    if (vkQueueSubmit(queue, 1, &info, work.fence) == VK_SUCCESS)
        return true;
    // Never submitted: nothing to wait for.
    vkDestroyFence(device, work.fence, nullptr);
    // Null tells releaseLocked that the fence is already gone. Had it been kept, a wait on it
    // would never end, since no submission will signal it.
    work.fence = VK_NULL_HANDLE;
    return false;
}

// Requires queueMutex, because freeing a command buffer changes the shared pool, and requires that
// the GPU no longer runs the work. The reset at the end makes a repeated call do nothing.
void DeviceCore::releaseLocked(OneShot &work) {
    if (work.fence)
        vkDestroyFence(device, work.fence, nullptr);
    if (work.commandBuffer)
        vkFreeCommandBuffers(device, oneShotPool, 1, &work.commandBuffer);
    work = {};
}

Device::Device(std::shared_ptr<DeviceCore> core) : core_(std::move(core)) {}
Device::~Device() = default;

namespace {

// Null, with the reason in `error` when the caller asked for one.
std::nullptr_t refuse(std::string *error, std::string reason) {
    if (error)
        *error = std::move(reason);
    return nullptr;
}

} // namespace

// When createCore fails, the core's only owner is this function, so returning destroys the partly
// built core and releases what it had opened.
std::shared_ptr<Device> Device::makeDefault(std::string *error) {
    auto core = std::make_shared<DeviceCore>();
    if (!createCore(*core, error))
        return nullptr;
    return std::make_shared<Device>(std::move(core));
}

const std::string &Device::name() const { return core_->name; }
bool Device::runsOnCPU() const { return core_->runsOnCPU; }
const Limits &Device::limits() const { return core_->limits; }

// The queue gets its own share of the core, so the Vulkan device stays open for it even after this
// Device is gone.
std::shared_ptr<CommandQueue> Device::makeCommandQueue() { return std::make_shared<CommandQueue>(core_); }

namespace {

// Whether the device can make an image of `info`'s format, usage and size laid out in rows.
bool readableInPlace(const DeviceCore &core, const VkImageCreateInfo &info) {
    const VkFormat format = info.format;
    const VkImageUsageFlags usage = info.usage;
    VkImageFormatProperties limits{};
    if (vkGetPhysicalDeviceImageFormatProperties(core.physical, format, VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_LINEAR,
                                                 usage, 0, &limits) != VK_SUCCESS ||
        info.extent.width > limits.maxExtent.width || info.extent.height > limits.maxExtent.height)
        return false;
    VkFormatProperties properties{};
    vkGetPhysicalDeviceFormatProperties(core.physical, format, &properties);
    // Transfer both ways is needed in every case: new textures are cleared by a transfer command,
    // and their image usage includes copying from them.
    VkFormatFeatureFlags needed = VK_FORMAT_FEATURE_TRANSFER_SRC_BIT | VK_FORMAT_FEATURE_TRANSFER_DST_BIT;
    if (usage & VK_IMAGE_USAGE_SAMPLED_BIT)
        needed |= VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT | VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT;
    if (usage & VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT)
        needed |= VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT | VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BLEND_BIT;
    // Every needed bit must be present; a nonzero result alone would accept a format that, for
    // example, can be drawn to but not blended.
    return (properties.linearTilingFeatures & needed) == needed;
}

} // namespace

// Checks the request, creates the image, its memory and two views, then queues a clear to zero. It
// returns without waiting for the GPU. Each failure gives null with a reason.
std::shared_ptr<Texture> Device::makeTexture(const TextureDescriptor &descriptor, std::string *error) {
    const std::uint32_t maximum = core_->limits.maxTextureDimension;
    const std::string size = std::to_string(descriptor.width) + "×" + std::to_string(descriptor.height);
    if (descriptor.width == 0 || descriptor.height == 0 || descriptor.width > maximum || descriptor.height > maximum)
        return refuse(error, "A texture of " + size + " pixels is outside the limit of 1 to " +
                                 std::to_string(maximum) + " pixels a side.");
    if ((descriptor.usage & (shaderRead | renderTarget)) == 0)
        return refuse(error, "A texture needs a declared use: shader read or render target.");
    const std::string noMemory = "The GPU has no memory for a texture of " + size + " pixels.";
    auto impl = std::make_unique<TextureImpl>();
    impl->core = core_;
    impl->descriptor = descriptor;
    // Adds one level for each halving of the longer side until it reaches 1. For 300×200 the sides
    // 300, 150, 75, 37, 18, 9, 4 and 2 add 8 levels below the first.
    if (descriptor.mipmapped)
        for (std::uint32_t side = std::max(descriptor.width, descriptor.height); side > 1; side /= 2)
            ++impl->levels;
    // The layout the texture is left in between uses. Shader reading wins when a texture is both
    // sampled and drawn to; an in-place texture replaces this with the general layout further
    // down.
    impl->restingLayout = (descriptor.usage & shaderRead) ? VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL
                                                         : VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    VkDevice device = core_->device;
    VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = vulkanFormat(descriptor.format);
    info.extent = {descriptor.width, descriptor.height, 1};
    info.mipLevels = impl->levels;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    // Transfer use is always on: the clear below writes through it, and it allows copies in both
    // directions without the caller declaring them.
    info.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    if (descriptor.usage & shaderRead)
        info.usage |= VK_IMAGE_USAGE_SAMPLED_BIT;
    if (descriptor.usage & renderTarget)
        info.usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    // On a device that draws on the processor every texture lies in host memory anyway: a shared target
    // (one level, not sampled) is laid out in rows and read where it lies, without a copy through a buffer.
    const bool inPlace = core_->runsOnCPU && descriptor.storage == StorageMode::shared && impl->levels == 1 &&
                         !(descriptor.usage & shaderRead) && readableInPlace(*core_, info);
    info.tiling = inPlace ? VK_IMAGE_TILING_LINEAR : VK_IMAGE_TILING_OPTIMAL;
    // The host may read a mapped image only in the general layout (or the preinitialised one), so
    // the texture has to rest there.
    if (inPlace)
        impl->restingLayout = VK_IMAGE_LAYOUT_GENERAL;
    if (vkCreateImage(device, &info, nullptr, &impl->image) != VK_SUCCESS)
        return refuse(error, noMemory);
    VkMemoryRequirements requirements{};
    vkGetImageMemoryRequirements(device, impl->image, &requirements);
    VkMemoryAllocateInfo allocation{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    allocation.allocationSize = requirements.size;
    allocation.memoryTypeIndex =
        inPlace ? core_->memoryType(requirements.memoryTypeBits,
                                    VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT)
                : core_->memoryType(requirements.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    // Device-local memory is a preference, so any allowed type will do if there is none. An
    // in-place texture has no such way out: it cannot be mapped unless its memory is host-visible.
    if (allocation.memoryTypeIndex == UINT32_MAX && !inPlace)
        allocation.memoryTypeIndex = core_->memoryType(requirements.memoryTypeBits, 0);
    if (allocation.memoryTypeIndex == UINT32_MAX ||
        vkAllocateMemory(device, &allocation, nullptr, &impl->memory) != VK_SUCCESS ||
        vkBindImageMemory(device, impl->image, impl->memory, 0) != VK_SUCCESS)
        return refuse(error, noMemory);
    // The memory stays mapped for as long as it exists, so the host can read pixels without
    // mapping it again.
    if (inPlace) {
        const VkImageSubresource level0{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0};
        VkSubresourceLayout layout{};
        vkGetImageSubresourceLayout(device, impl->image, &level0, &layout);
        void *mapped = nullptr;
        if (vkMapMemory(device, impl->memory, 0, VK_WHOLE_SIZE, 0, &mapped) != VK_SUCCESS)
            return refuse(error, noMemory);
        // The first pixel need not lie at the start of the memory, so the driver's offset is
        // added.
        impl->mapped = static_cast<std::uint8_t *>(mapped) + layout.offset;
        // Rows may be padded: the driver's pitch can exceed width times bytes per pixel, so a
        // reader must step by this value from row to row.
        impl->rowPitch = layout.rowPitch;
    }
    VkImageViewCreateInfo view{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    view.image = impl->image;
    view.viewType = VK_IMAGE_VIEW_TYPE_2D;
    view.format = info.format;
    view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, impl->levels, 0, 1};
    if (vkCreateImageView(device, &view, nullptr, &impl->sampledView) != VK_SUCCESS)
        return refuse(error, noMemory);
    // Reuses the view description with one level only, because a view used as a colour attachment
    // may not span several. Drawing thus goes to level 0, while the sampled view covers the whole
    // chain.
    view.subresourceRange.levelCount = 1;
    if (vkCreateImageView(device, &view, nullptr, &impl->attachmentView) != VK_SUCCESS)
        return refuse(error, noMemory);
    // Start in the resting layout with defined (zero) contents. Not waited for: whatever uses the texture
    // next is queued after it (reads and uploads go through the same queue), and the texture waits for it
    // before it goes. A new texture is thus never held up behind work already on the queue.
    TextureImpl &texture = *impl;
    // The lambda may refer to the local texture because submitLater runs it before returning; only
    // the GPU's part comes later. The work is kept in texture.clearing, so that its fence can be
    // waited for before the image is destroyed.
    if (!core_->submitLater([&](VkCommandBuffer commandBuffer) {
            imageBarrier(commandBuffer, texture.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                         texture.levels);
            VkClearColorValue zero{};
            // Covers every level, so the smaller ones of a mipmapped texture are defined too, even
            // before anyone fills them.
            VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, texture.levels, 0, 1};
            vkCmdClearColorImage(commandBuffer, texture.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &range);
            imageBarrier(commandBuffer, texture.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, texture.restingLayout,
                         texture.levels);
        },
                                texture.clearing))
        return refuse(error, noMemory);
    return std::make_shared<Texture>(std::move(impl));
}

std::shared_ptr<Buffer> Device::makeBuffer(std::size_t length, const void *bytes, std::string *error) {
    // Vulkan does not allow buffers of size zero, and a longer one could not be bound whole as a
    // storage buffer.
    if (length == 0 || length > core_->limits.maxBufferLength)
        return refuse(error, "A buffer of " + std::to_string(length) + " bytes is outside the limit of 1 to " +
                                 std::to_string(core_->limits.maxBufferLength) + " bytes.");
    auto impl = std::make_unique<BufferImpl>();
    impl->core = core_;
    impl->length = length;
    if (!core_->makeBuffer(length, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT, impl->buffer,
                           impl->memory, &impl->mapped))
        return refuse(error, "The GPU has no memory for a buffer of " + std::to_string(length) + " bytes.");
    // A plain host copy is enough: the memory is mapped and coherent, and no GPU work can refer to
    // a buffer this new. The caller must supply at least length readable bytes.
    if (bytes)
        std::memcpy(impl->mapped, bytes, length);
    return std::make_shared<Buffer>(std::move(impl));
}

// Reads the whole file into memory, parses it there and keeps only the resulting functions; no
// Vulkan call is made. Shader modules are created later, for each pipeline. An unreadable file and
// a malformed one give different texts.
std::shared_ptr<Library> Device::makeLibrary(const std::filesystem::path &path, std::string *error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        fail(error, "The shader library " + path.string() + " cannot be read.");
        return nullptr;
    }
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    std::string reason;
    auto functions = parseShaderLibrary(bytes, &reason);
    if (!functions) {
        fail(error, "The shader library " + path.string() + " is malformed: " + reason);
        return nullptr;
    }
    return std::make_shared<Library>(std::move(*functions));
}

const PipelineCacheIdentity &Device::pipelineCacheIdentity() const { return core_->cacheIdentity; }

// Adds saved pipeline data to the cache in use. The decoder compares the file with this device's
// identity and gives its own reason when it refuses. False leaves the device usable; pipelines are
// then compiled without the saved data.
bool Device::loadPipelineCache(const std::vector<std::uint8_t> &file, std::string *reason) {
    const auto data = decodePipelineCacheFile(file.data(), file.size(), core_->cacheIdentity, reason);
    if (!data)
        return false;
    VkPipelineCacheCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO};
    info.initialDataSize = data->size();
    info.pInitialData = data->data();
    // The data goes into a temporary cache that is merged, so pipelines already compiled in this
    // run keep their entries. The temporary one is destroyed whether or not the merge worked.
    VkPipelineCache loaded = VK_NULL_HANDLE;
    if (vkCreatePipelineCache(core_->device, &info, nullptr, &loaded) != VK_SUCCESS)
        return fail(reason, "refused by the driver");
    const VkResult merged = vkMergePipelineCaches(core_->device, core_->pipelineCache, 1, &loaded);
    vkDestroyPipelineCache(core_->device, loaded, nullptr);
    return merged == VK_SUCCESS || fail(reason, "refused by the driver");
}

// Returns an empty vector when the driver reports an error or the cache outgrew the buffer on all
// four attempts, so callers must treat empty as nothing to save.
std::vector<std::uint8_t> Device::pipelineCacheFile() const {
    std::vector<std::uint8_t> data;
    // The cache may grow between asking its size and reading it: ask again until the copy is whole.
    for (int attempt = 0; attempt < 4; ++attempt) {
        std::size_t size = 0;
        if (vkGetPipelineCacheData(core_->device, core_->pipelineCache, &size, nullptr) != VK_SUCCESS)
            return {};
        data.resize(size);
        const VkResult result = vkGetPipelineCacheData(core_->device, core_->pipelineCache, &size, data.data());
        if (result == VK_SUCCESS) {
            // The second call sets size to the bytes actually written, which can be fewer than
            // first announced; the unused tail must not end up in the file.
            data.resize(size);
            return encodePipelineCacheFile(data);
        }
        // Only VK_INCOMPLETE, meaning the buffer was too small, is worth another attempt; any
        // other result would not improve by asking again.
        if (result != VK_INCOMPLETE)
            return {};
    }
    return {};
}

// Checks both functions before touching Vulkan, so a wrong name or stage gives a readable text
// instead of a driver error. It then builds the shader modules, compiles the pipeline through the
// shared cache and drops the modules again.
std::shared_ptr<RenderPipelineState> Device::makeRenderPipelineState(const RenderPipelineDescriptor &descriptor,
                                                                     std::string *error) {
    if (!descriptor.library) {
        fail(error, "The pipeline has no shader library.");
        return nullptr;
    }
    // Index 0 is the vertex function and index 1 the fragment function in every two-element array
    // here, so the loops can treat both alike.
    const ShaderFunction *functions[2] = {descriptor.library->function(descriptor.vertexFunction),
                                          descriptor.library->function(descriptor.fragmentFunction)};
    const std::string *names[2] = {&descriptor.vertexFunction, &descriptor.fragmentFunction};
    const ShaderStage stages[2] = {ShaderStage::vertex, ShaderStage::fragment};
    for (int i = 0; i < 2; ++i) {
        if (!functions[i]) {
            fail(error, "Function “" + *names[i] + "” was not found in the shader library.");
            return nullptr;
        }
        if (functions[i]->stage != stages[i]) {
            fail(error, "Function “" + *names[i] + "” is not a " + (i == 0 ? "vertex" : "fragment") + " function.");
            return nullptr;
        }
    }
    VkDevice device = core_->device;
    VkShaderModule modules[2] = {VK_NULL_HANDLE, VK_NULL_HANDLE};
    // Skips null entries, so it also serves when the second module fails after the first was made.
    auto releaseModules = [&] {
        for (VkShaderModule module : modules)
            if (module)
                vkDestroyShaderModule(device, module, nullptr);
    };
    for (int i = 0; i < 2; ++i) {
        VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
        // Vulkan wants the size in bytes while spirv holds 32-bit words: 100 words give 400.
        info.codeSize = functions[i]->spirv.size() * 4;
        info.pCode = functions[i]->spirv.data();
        if (functions[i]->spirv.empty() || vkCreateShaderModule(device, &info, nullptr, &modules[i]) != VK_SUCCESS) {
            releaseModules();
            fail(error, "Function “" + *names[i] + "” is not valid SPIR-V.");
            return nullptr;
        }
    }
    VkPipelineShaderStageCreateInfo shaderStages[2]{};
    for (int i = 0; i < 2; ++i) {
        shaderStages[i].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        shaderStages[i].stage = i == 0 ? VK_SHADER_STAGE_VERTEX_BIT : VK_SHADER_STAGE_FRAGMENT_BIT;
        shaderStages[i].module = modules[i];
        // The entry point inside each module must be called main, whatever name the function has
        // in the library; the library's name is used only for looking it up.
        shaderStages[i].pName = "main";
    }
    // Left empty: there are no vertex attributes, so vertex shaders fetch their data from the
    // storage buffers bound to their stage.
    VkPipelineVertexInputStateCreateInfo vertexInput{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
    VkPipelineInputAssemblyStateCreateInfo assembly{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
    // The topology is dynamic, so a draw sets its own; this value fixes the class. Unless a device
    // lifts the rule, draws may then use triangle lists, strips or fans, but not lines or points.
    assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    VkPipelineViewportStateCreateInfo viewport{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
    // Only the counts are fixed. The rectangles are dynamic state, so an encoder has to set both
    // before drawing, and one pipeline fits targets of any size.
    viewport.viewportCount = viewport.scissorCount = 1;
    VkPipelineRasterizationStateCreateInfo raster{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
    raster.polygonMode = VK_POLYGON_MODE_FILL;
    raster.cullMode = VK_CULL_MODE_NONE;
    raster.lineWidth = 1;
    VkPipelineMultisampleStateCreateInfo multisample{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
    multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    VkPipelineColorBlendAttachmentState attachment{};
    attachment.blendEnable = descriptor.blend.enabled ? VK_TRUE : VK_FALSE;
    attachment.srcColorBlendFactor = vulkanBlend(descriptor.blend.sourceRGB);
    attachment.dstColorBlendFactor = vulkanBlend(descriptor.blend.destinationRGB);
    attachment.colorBlendOp = VK_BLEND_OP_ADD;
    attachment.srcAlphaBlendFactor = vulkanBlend(descriptor.blend.sourceAlpha);
    attachment.dstAlphaBlendFactor = vulkanBlend(descriptor.blend.destinationAlpha);
    attachment.alphaBlendOp = VK_BLEND_OP_ADD;
    attachment.colorWriteMask =
        VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
    VkPipelineColorBlendStateCreateInfo blend{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
    blend.attachmentCount = 1;
    blend.pAttachments = &attachment;
    const VkDynamicState dynamicStates[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR,
                                            VK_DYNAMIC_STATE_PRIMITIVE_TOPOLOGY};
    VkPipelineDynamicStateCreateInfo dynamic{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
    dynamic.dynamicStateCount = 3;
    dynamic.pDynamicStates = dynamicStates;
    const VkFormat format = vulkanFormat(descriptor.colorFormat);
    // Takes the place of a render pass object: with dynamic rendering the pipeline only names the
    // colour format. That format must match the texture drawn to, so a target in another format
    // needs its own pipeline.
    VkPipelineRenderingCreateInfo rendering{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
    rendering.colorAttachmentCount = 1;
    rendering.pColorAttachmentFormats = &format;
    VkGraphicsPipelineCreateInfo info{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
    info.pNext = &rendering;
    info.stageCount = 2;
    info.pStages = shaderStages;
    info.pVertexInputState = &vertexInput;
    info.pInputAssemblyState = &assembly;
    info.pViewportState = &viewport;
    info.pRasterizationState = &raster;
    info.pMultisampleState = &multisample;
    info.pColorBlendState = &blend;
    info.pDynamicState = &dynamic;
    // All pipelines share this one layout, so descriptors are pushed the same way whichever
    // pipeline is bound.
    info.layout = core_->pipelineLayout;
    auto impl = std::make_unique<PipelineImpl>();
    impl->core = core_;
    impl->descriptor = descriptor;
    const VkResult result = vkCreateGraphicsPipelines(device, core_->pipelineCache, 1, &info, nullptr, &impl->pipeline);
    // Modules are needed only while the pipeline is being created, so they are released here on
    // success and failure alike, before the result is looked at.
    releaseModules();
    if (result != VK_SUCCESS) {
        fail(error, "The pipeline of “" + descriptor.vertexFunction + "” and “" + descriptor.fragmentFunction +
                        "” did not compile (Vulkan error " + std::to_string(int(result)) + ").");
        return nullptr;
    }
    return std::make_shared<RenderPipelineState>(std::move(impl));
}

} // namespace veltrane::gpu
