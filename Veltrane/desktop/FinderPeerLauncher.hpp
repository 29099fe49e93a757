#pragma once
// Starts the stand-in Finder that serves the real desktop, when no Finder answers. Linux has no Finder:
// the peer program shipped in the application folder reads the desktop folder and the positions the
// icon-drawing file manager keeps. It runs in a session of its own, so it outlives this process (a new
// Veltrane finds it again, with the same process id) and ends with the desktop session.

#include <chrono>
#include <filesystem>

namespace veltrane {

// The peer program inside the application folder that holds `executable` (Contents/MacOS).
std::filesystem::path finderPeerProgram(const std::filesystem::path &executable);

// True when a Finder answers, at once or after starting `program --desktop` and waiting up to `patience`
// for it. Blocks: call it off the main thread. Logs why a start failed.
bool ensureFinderPeer(const std::filesystem::path &program,
                      std::chrono::milliseconds patience = std::chrono::milliseconds(3000));

} // namespace veltrane
