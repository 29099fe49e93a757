#pragma once
// Reads back a written movie and accepts it only as the export promises it: 12 seconds (±0.05 s, from
// the container), no audio stream, and a first video stream of H.264 stored as 'avc1'. Any thread.

#include <filesystem>

namespace veltrane {

struct MovieRules {
    double shortest = 11.95, longest = 12.05; // seconds
};

// Throws FileReadCorruptFile for a movie that breaks a rule, and a BeachFailure with FFmpeg's text for
// one that cannot be opened or read.
void checkMovie(const std::filesystem::path &file, MovieRules rules = {});

} // namespace veltrane
