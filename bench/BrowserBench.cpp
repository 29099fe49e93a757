// What the scene browser's view model costs to bring up to date: 32 catalog bundles of 4 scenes each (the
// catalog's limits), one change of the download state, every row recomputed. The counter
// "rebuilds_per_frame" is how many such updates fit in one frame of a 24 fps animation (41.7 ms).

#include "Veltrane/views/SceneBrowserModel.hpp"
#include "tests/views/FakeBrowserSource.hpp"

#include <QGuiApplication>
#include <benchmark/benchmark.h>

namespace {

using namespace veltrane;

void ModelRebuildAfterOneChange(benchmark::State &state) {
    test::FakeBrowserSource source;
    for (int b = 0; b < 32; ++b) {
        SceneBundle bundle;
        bundle.id = "bundle" + std::to_string(b);
        bundle.title = "Bundle " + std::to_string(b);
        for (int s = 0; s < 4; ++s)
            bundle.scenes.push_back(test::proScene(bundle.id + "scene" + std::to_string(s), "Scene"));
        bundle.sceneCount = 4;
        source.bundles_.push_back(bundle);
    }
    SceneBrowserModel model(source, {});
    bool downloading = false;
    for (auto _ : state) {
        downloading = !downloading;
        source.setDownloading(downloading ? std::optional<SceneId>("bundle3scene1") : std::nullopt);
        benchmark::DoNotOptimize(model.sidebarRows().rows().size());
    }
    state.counters["rebuilds_per_frame"] =
        benchmark::Counter(double(state.iterations()) * 0.0417, benchmark::Counter::kIsRate);
}
BENCHMARK(ModelRebuildAfterOneChange)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
