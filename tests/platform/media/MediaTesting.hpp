#pragma once
// Movies for the media tests, made and read with FFmpeg directly rather than through the code under test.

#include "platform/media/MovieWriter.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace veltrane::testing {

// What FFmpeg reads back from a movie file.
struct MovieFacts {
    double seconds = 0;               // container duration
    std::string videoCodec, tag;      // codec name, four-character tag of the first video stream
    int width = 0, height = 0;
    int primaries = 0, transfer = 0, matrix = 0, range = 0; // AVColorPrimaries, …, AVColorRange
    bool audio = false;
    int frames = 0;                   // decoded video frames
    std::vector<std::array<int, 3>> centres; // RGB of each decoded frame's centre pixel, BT.709 limited range
};
MovieFacts readMovie(const std::filesystem::path &file);

// A 288-frame grey movie in MP4 written with `videoCodec` ("libx264", "mpeg4"), with or without an AAC
// stream of 12 s of silence.
void writeForeignMovie(const std::filesystem::path &file, const std::string &videoCodec, bool audio);

// A frame of one colour, RGB `rgb`, as the GPU's read-back gives it: BGRA rows, here with a few bytes of
// padding after each row.
MovieFrame solidFrame(std::int64_t index, int width, int height, std::array<std::uint8_t, 3> rgb);

// A movie of `frames` frames of one colour each, RGB `colourOf(n)`, written by the movie writer.
void writeColourMovie(const std::filesystem::path &file, int frames, int width, int height,
                      const std::function<std::array<std::uint8_t, 3>(int frame)> &colourOf);

} // namespace veltrane::testing
