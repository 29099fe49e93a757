#pragma once
// Comparing rendered frames (BGRA bytes, rows from the top): how far one frame is from another, where they
// differ, and saving frames as PNG for a person to look at.

#include "SceneSDK/VeltraneSceneV1.h"

#include <cstdint>
#include <string>
#include <vector>

namespace veltrane::testing {

struct FrameDifference {
    double meanLevels = 0;   // mean absolute difference over the colour channels, in 8-bit levels
    double farFraction = 0;  // fraction of pixels with a channel more than `far` levels apart
    int largest = 0;         // largest channel difference
};

FrameDifference frameDifference(const std::vector<std::uint8_t> &a, const std::vector<std::uint8_t> &b, int far);

// Pixels outside every rectangle (fractions of the frame, top-left origin) whose channels differ by more
// than `tolerance` levels.
std::size_t differencesOutside(const std::vector<std::uint8_t> &a, const std::vector<std::uint8_t> &b,
                               std::uint32_t width, std::uint32_t height,
                               const std::vector<VeltraneSceneRect> &rects, int tolerance);

// Writes BGRA bytes (opaque) as a PNG under test-artifacts/<name>.
void saveFramePNG(const std::vector<std::uint8_t> &bgra, std::uint32_t width, std::uint32_t height,
                  const std::string &name);

} // namespace veltrane::testing
