// What opening the desktop set-up window costs on a first launch, when the GPU objects are made and the
// beach scene's code is loaded for the first time, against one more preview still once everything is
// warm. The cold figure is measured once, before the benchmark loop; the warm benchmark reports the cold
// time and their ratio as counters. Runs on the offscreen platform, with lavapipe where there is no GPU.
//   build/bench/SetupLaunchBench

#include "Veltrane/shell/DesktopSetupModel.hpp"
#include "Veltrane/shell/OnboardingPreview.hpp"
#include "Veltrane/shell/ShellImage.hpp"
#include "Veltrane/shell/ShellWindow.hpp"
#include "Veltrane/host/SceneGPU.hpp"
#include "Veltrane/host/SceneLoader.hpp"
#include "Veltrane/store/ScenePlugins.hpp"
#include "platform/codesign/BundleSeal.hpp"

#include <QFile>
#include <QGuiApplication>
#include <QQmlEngine>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>

using namespace veltrane;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Host {
    std::unique_ptr<SceneGPU> gpu;
    std::unique_ptr<ScenePlugins> plugins;
    std::unique_ptr<SceneLoader> loader;
};
Host *host = nullptr;
double coldMilliseconds = 0;

std::optional<OnboardingPreview> preview(double width, double height) {
    std::optional<std::optional<OnboardingPreview>> result;
    [&]() -> QCoro::Task<> {
        result = co_await makeOnboardingPreview(width, height, *host->plugins, host->gpu.get(), host->loader.get());
    }();
    while (!result)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return *result;
}

// From nothing to a shown set-up window with its still: GPU objects, plug-in scan, scene code, frame, view.
void openSetupWindowCold() {
    const auto start = Clock::now();
    const fs::path application = VELTRANE_BENCH_APP;
    SigningTrust trust;
    trust.anchor = builtInAnchor();
    trust.application = application;
    host = new Host;
    host->gpu = std::make_unique<SceneGPU>(application / "Contents/Resources/default.shaderlib");
    host->plugins = std::make_unique<ScenePlugins>(application / "Contents/NoProScenes", application / "Contents/PlugIns",
                                                   false, std::make_shared<ScenePluginFiles>(trust));
    host->loader = std::make_unique<SceneLoader>(*host->plugins);
    auto still = preview(444, 430);
    registerShellQmlTypes();
    QQmlEngine engine;
    ShellWindow window(&engine, QStringLiteral("Set Up Your Desktop"));
    auto *model = new DesktopSetupModel([]() -> QCoro::Task<FinderAccess> { co_return FinderAccess::granted; },
                                        still ? std::optional(still->image) : std::nullopt, FinderAccess::needsConsent,
                                        AppLanguage::english, &window);
    QFile qml(QStringLiteral(":/Veltrane/Shell/DesktopSetupView.qml"));
    qml.open(QIODevice::ReadOnly);
    window.resize(768, 430);
    window.setContent(qml.readAll(), {{QStringLiteral("model"), QVariant::fromValue<QObject *>(model)}});
    window.show();
    QCoreApplication::processEvents();
    coldMilliseconds = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void BM_WarmPreviewStill(benchmark::State &loop) {
    for (auto _ : loop) {
        auto still = preview(444, 430);
        benchmark::DoNotOptimize(still);
    }
    loop.counters["cold_ms"] = coldMilliseconds;
    // cold seconds × iterations ÷ elapsed seconds = cold time ÷ one warm still.
    loop.counters["cold_per_warm"] =
        benchmark::Counter(coldMilliseconds / 1000.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_WarmPreviewStill)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("QT_QUICK_BACKEND", "software", 0);
    QGuiApplication app(argc, argv);
    openSetupWindowCold();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
