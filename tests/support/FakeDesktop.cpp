/*
 * Puts a renderer directly below above in the stack, or on top when above is not found; closing
 * also takes the window off screen.
 */
#include "tests/support/FakeDesktop.hpp"

#include <algorithm>

namespace veltrane::testing {

void FakeDesktop::addRenderer(SceneRendering *renderer, SceneRendering *above) {
    stack.insert(std::find(stack.begin(), stack.end(), above), renderer);
}

void FakeDesktop::close() {
    closed = true;
    onScreen = false;
}

} // namespace veltrane::testing
