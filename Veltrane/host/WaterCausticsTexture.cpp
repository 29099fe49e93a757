// The water-caustics texture as computed at build time by veltrane-caustics, embedded in the program.
#include "Veltrane/host/WaterCaustics.hpp"

asm(".section .rodata\n"
    ".balign 64\n"
    ".global veltraneCausticsTexture\n"
    ".hidden veltraneCausticsTexture\n"
    "veltraneCausticsTexture:\n"
    ".incbin \"" VELTRANE_CAUSTICS_FILE "\"\n"
    ".previous\n");

extern "C" const std::uint8_t veltraneCausticsTexture[];

namespace veltrane {

std::span<const std::uint8_t> causticsTexture() {
    return {veltraneCausticsTexture, std::size_t(causticsSize) * causticsSize * 4};
}

} // namespace veltrane
