#pragma once
// Copy-type commands: folds together vkCmdBlitImage chains and their barriers. Rare (after a texture's
// level 0 has been filled).
// Threads: the thread that records its command buffer.

#include <memory>

namespace veltrane::gpu {

class CommandBuffer;
class Texture;

class BlitCommandEncoder {
public:
    explicit BlitCommandEncoder(std::shared_ptr<CommandBuffer> owner);
    ~BlitCommandEncoder();

    // Fills levels 1 … n-1 from level 0 with a linear filter. Nothing for a texture without mipmaps.
    void generateMipmaps(Texture &texture);
    void endEncoding();

private:
    std::shared_ptr<CommandBuffer> owner_;
    bool ended_ = false;
};

} // namespace veltrane::gpu
