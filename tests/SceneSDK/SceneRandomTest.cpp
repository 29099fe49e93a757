// The scenes' generator. Expected values worked out with Python integers:
//   s = (s * 1664525 + 1013904223) % 2**32; value = s / 2**32.

#include "SceneSDK/SceneRandom.hpp"

#include <gtest/gtest.h>

using namespace veltrane;

TEST(SceneRandom, FirstValuesFromStateZero) {
    SceneRandom random(0);
    EXPECT_EQ(random.next(), 1013904223.0 / 4294967296.0);
    // The state is the numerator of the value just returned: 0 × 1664525 + 1013904223.
    EXPECT_EQ(random.state, 1013904223u);
    EXPECT_EQ(random.next(), 1196435762.0 / 4294967296.0);
    EXPECT_EQ(random.next(), 3519870697.0 / 4294967296.0);
}

TEST(SceneRandom, SameStateSameStreamAndRange) {
    SceneRandom a(139712), b(139712);
    for (int i = 0; i < 1000; ++i) {
        const double value = a.next();
        ASSERT_EQ(value, b.next());
        ASSERT_GE(value, 0.0);
        ASSERT_LT(value, 1.0);
    }
    SceneRandom ranged(0);
    // A bounded draw is low + (high − low) × value, here 100 + 185 × 0.236…, about 143.67.
    EXPECT_DOUBLE_EQ(ranged.next(100, 285), 100 + 185 * (1013904223.0 / 4294967296.0));
    // Equal bounds leave a width of zero, so the draw gives 3 whatever the state.
    EXPECT_EQ(SceneRandom(7).next(3, 3), 3.0);
}

TEST(SceneRandom, StreamsDerivedFromTheSeed) {
    struct Row {
        const char *name;
        SceneRandom random;
        std::uint32_t expected;
    };
    const Row rows[] = {
        {"offset adds", SceneRandom::offset(139712, 97), 139809u},
        {"offset wraps modulo 2^32", SceneRandom::offset(4294967295u, 97), 96u},
        {"index 0 xors 2654435761", SceneRandom::indexed(139712, 0), 2654296177u},
        {"index product wraps", SceneRandom::indexed(0, 1), 1013904226u}, // 2 × 2654435761 − 2^32
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Compares the state before any draw. The indexed rows fit (index + 1) × 2654435761 modulo
        // 2^32, xored with the seed, so index 0 changes the seed too.
        EXPECT_EQ(row.random.state, row.expected);
    }
}
