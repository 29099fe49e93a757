// A new scene state is built on every icon move, control change and visibility change; equality is
// tested first so that an unchanged state costs neither an encoding nor a scene rebuild. These measure
// both sides of that trade for a crowded desktop (130 icons).

#include "SceneSDK/SceneState.hpp"

#include <benchmark/benchmark.h>

using namespace veltrane;

static SceneState crowdedState() {
    SceneState state;
    state.theme = Theme::beach();
    state.seed = 42;
    state.parameters = {{"distance", 0.4}, {"density", 0.7}, {"waves", 1}};
    state.size = {1440, 900};
    state.scale = 2;
    state.insets = {0, 25, 0, 0};
    state.source = GeometrySource::live;
    for (int i = 0; i < 130; ++i)
        state.icons.push_back(IconPlacement{{{double(i % 13) * 100, double(i / 13) * 90}, {80, 80}},
                                            {double(i % 13) * 100 + 40, double(i / 13) * 90 + 30}, 64, false});
    return state;
}

static void BM_EqualStates(benchmark::State &loop) {
    const SceneState a = crowdedState(), b = crowdedState();
    for (auto _ : loop)
        benchmark::DoNotOptimize(a == b);
}
BENCHMARK(BM_EqualStates);

static void BM_Encode(benchmark::State &loop) {
    const SceneState state = crowdedState();
    for (auto _ : loop)
        benchmark::DoNotOptimize(encodeSceneState(state));
}
BENCHMARK(BM_Encode);

static void BM_Decode(benchmark::State &loop) {
    const std::string text = encodeSceneState(crowdedState());
    for (auto _ : loop)
        benchmark::DoNotOptimize(decodeSceneState(text));
}
BENCHMARK(BM_Decode);
