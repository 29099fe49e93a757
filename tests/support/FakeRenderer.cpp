/*
 * Records states, dropping consecutive repeats and those after close, and lets tests fire the
 * callbacks.
 */
#include "tests/support/FakeRenderer.hpp"

namespace veltrane::testing {

void FakeRenderer::update(const SceneState &state) {
    if (closed || (!states.empty() && states.back() == state))
        return;
    states.push_back(state);
}

void FakeRenderer::close() {
    closed = true;
    onFrame = nullptr;
    onFailure = nullptr;
}

void FakeRenderer::frame() {
    // The copy keeps the callback alive if it closes this renderer, which clears onFrame.
    if (auto report = onFrame)
        report();
}

void FakeRenderer::fail() {
    // Taken out first because close() clears it, so a failure is reported once, after closing.
    auto report = std::move(onFailure);
    close();
    if (report)
        report();
}

} // namespace veltrane::testing
