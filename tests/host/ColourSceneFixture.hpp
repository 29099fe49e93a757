#pragma once
// The colour scene (tests/fixtures/colour-scene, signed by the build) for the scene host's GPU tests: a test
// suite gets one store of the build's colour scenes, their loader and a SceneGPU of the build's shader
// library. The test program defines VELTRANE_TEST_SIGNING_DIR, VELTRANE_TEST_COLOUR_SCENES and
// VELTRANE_TEST_SHADER_LIBRARY.
//
// The colour scene fills its target with red = seed % 256, green = (seed / 256) % 256 and
// blue = (time × 100) % 256.

#include "Veltrane/host/SceneGPU.hpp"
#include "Veltrane/host/SceneLoader.hpp"
#include "Veltrane/store/ScenePlugins.hpp"
#include "platform/gpu/Device.hpp"
#include "tests/store/SceneBundleFixture.hpp"
#include "tests/support/TestSupport.hpp"

#include <QColor>

#include <gtest/gtest.h>

#include <cmath>

namespace veltrane::testing {

// A colour scene state of 64 by 48 points at scale 1, without icons; seed 40 + 256 × 90 draws red 40, green 90.
inline SceneState colourState(std::uint32_t seed = 40 + 256 * 90, MotionPolicy motion = MotionPolicy::still) {
    SceneState state;
    state.theme = Theme{"colour"};
    state.seed = seed;
    state.size = {64, 48};
    state.scale = 1;
    state.insets = {0, 0, 0, 0};
    state.source = GeometrySource::ambient;
    state.motion = motion;
    return state;
}

// The colour the colour scene draws for `seed` at scene time `time`.
inline QRgb colourOf(std::uint32_t seed, double time) {
    return qRgb(int(seed % 256), int((seed / 256) % 256), int(long(std::floor(time * 100 + 0.5)) % 256));
}

class ColourSceneTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        gpu = new SceneGPU(VELTRANE_TEST_SHADER_LIBRARY);
        folder = new TemporaryFolder;
        store = makeBuildSignedStore(folder->path(), VELTRANE_TEST_COLOUR_SCENES, VELTRANE_TEST_SIGNING_DIR).release();
        loader = new SceneLoader(*store);
    }
    static void TearDownTestSuite() {
        delete loader;
        delete store;
        delete gpu;
        delete folder;
    }

    // A validation run (VELTRANE_GPU_VALIDATION) turns any Vulkan validation message into a failure.
    void SetUp() override { gpu::clearValidationMessages(); }
    void TearDown() override {
        for (const auto &message : gpu::validationMessages())
            ADD_FAILURE() << "Vulkan validation: " << message;
    }

    static inline SceneGPU *gpu = nullptr;
    static inline TemporaryFolder *folder = nullptr;
    static inline ScenePlugins *store = nullptr;
    static inline SceneLoader *loader = nullptr;
};

} // namespace veltrane::testing
