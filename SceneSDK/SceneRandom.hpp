#pragma once
// The scenes' small deterministic generator: a 32-bit linear congruential step whose new state, divided by
// 2^32, is the value read. Every placement and animation choice of the built-in scenes draws from streams
// of it derived from the state's seed, so one state always yields one picture. A plain value.

#include <cstdint>

namespace veltrane {

struct SceneRandom {
    std::uint32_t state = 0;

    constexpr explicit SceneRandom(std::uint32_t initial) : state(initial) {}

    // The stream of one object: seed + offset, wrapping modulo 2^32.
    static constexpr SceneRandom offset(std::uint32_t seed, std::uint32_t offset) {
        return SceneRandom(seed + offset);
    }
    // The stream of one index: seed XOR ((index + 1) × 2,654,435,761 modulo 2^32).
    static constexpr SceneRandom indexed(std::uint32_t seed, std::uint32_t index) {
        return SceneRandom(seed ^ ((index + 1u) * 2654435761u));
    }

    // Advances the state and returns it as a fraction in [0, 1).
    constexpr double next() {
        state = state * 1664525u + 1013904223u;
        return double(state) / 4294967296.0;
    }
    // lo + (hi − lo) × next(), for lo ≤ hi.
    constexpr double next(double lo, double hi) { return lo + (hi - lo) * next(); }
};

} // namespace veltrane
