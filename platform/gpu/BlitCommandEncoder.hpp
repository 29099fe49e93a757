#pragma once
// Copy-type commands: folds together vkCmdBlitImage chains and their barriers (after a texture's level 0 has
// been filled), and copies of a finished frame into a buffer the CPU reads once the command buffer is done.
// Threads: the thread that records its command buffer.

#include <cstddef>
#include <memory>
#include <vector>

namespace veltrane::gpu {

class Buffer;
class CommandBuffer;
class Texture;
struct Region;

class BlitCommandEncoder {
public:
    explicit BlitCommandEncoder(std::shared_ptr<CommandBuffer> owner);
    ~BlitCommandEncoder();

    // Fills levels 1 … n-1 from level 0 with a linear filter. Nothing for a texture without mipmaps.
    void generateMipmaps(Texture &texture);
    // Copies `region` of level 0 into `buffer` from byte `offset` on, rows packed (width × pixel bytes
    // apart); the bytes are there for the CPU once the command buffer has completed. Fails the command
    // buffer when the region lies outside the texture, the buffer is too short or `offset` is not a
    // multiple of four.
    void copyToBuffer(Texture &texture, const Region &region, Buffer &buffer, std::size_t offset = 0);
    // Copies each of `regions` of level 0 into `buffer` where it lies in a copy of the whole level (rows of
    // the texture's width, packed, from byte 0): the buffer's other bytes keep what they held. Fails the
    // command buffer when a region lies outside the texture or the buffer is shorter than the whole level.
    void copyRegionsInPlace(Texture &texture, const std::vector<Region> &regions, Buffer &buffer);
    void endEncoding();

private:
    std::shared_ptr<CommandBuffer> owner_;
    bool ended_ = false;
};

} // namespace veltrane::gpu
