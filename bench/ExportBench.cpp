// What an export costs, drawn by the scene host on the default device, each benchmark meant to run in its
// own process so its peak memory is its own:
//   ExportBench --benchmark_filter=MovieExport/beach   a 12 s movie of the Beach at 1908 × 1072, from start()
//                                                      to the file (/forest: the Forest; /colour: the colour
//                                                      test scene of tests/fixtures/colour-scene)
//   ExportBench --benchmark_filter=EncodeFloor    288 colour-scene frames rendered first, then encoded in a
//                                                 plain libavcodec loop at the writer's settings: its
//                                                 encodeSeconds are the floor no export can go below
//   ExportBench --benchmark_filter=StillExport    a 5120 × 2880 still, from start() to the file
//   ExportBench --benchmark_filter=FrameReadBack  the per-frame read-back of a 1908 × 1072 frame
// Each reports the cores it may use, its seconds, the CPU seconds it took, the margin to the 60 s time-out
// and the process's peak resident memory. bench/export-movies runs them side by side, on every core and
// under `taskset -c 0,1`.

#include "Veltrane/export/ExportSession.hpp"
#include "Veltrane/host/MetalScene.hpp"
#include "Veltrane/host/SceneGPU.hpp"
#include "Veltrane/host/SceneLoader.hpp"
#include "Veltrane/host/SceneRenderer.hpp"
#include "platform/codesign/BundleSeal.hpp"
#include "platform/gpu/DriverThreads.hpp"
#include "platform/gpu/Texture.hpp"
#include "platform/media/MovieWriter.hpp"
#include "tests/store/SceneBundleFixture.hpp"
#include "tests/support/TestSupport.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sched.h>
#include <sys/resource.h>

using namespace veltrane;
using namespace veltrane::testing;
namespace fs = std::filesystem;

namespace {

// A 2560 × 1440 display at scale 2: a 1908 × 1072 movie and a 5120 × 2880 still.
SceneState displayState(const std::string &theme = "colour") {
    SceneState state;
    state.theme = Theme{theme};
    state.seed = 40 + 256 * 90;
    state.size = {2560, 1440};
    state.scale = 2;
    state.source = GeometrySource::ambient;
    return state;
}

struct Host {
    TemporaryFolder folder;
    std::unique_ptr<SceneGPU> gpu;
    std::unique_ptr<ScenePlugins> store;
    std::unique_ptr<SceneLoader> loader;
    // The colour scene signed as the tests sign it; any other theme from the built application's plug-ins.
    explicit Host(const std::string &theme = "colour") {
        gpu = std::make_unique<SceneGPU>(VELTRANE_BENCH_SHADER_LIBRARY);
        if (theme != "colour") {
            SigningTrust trust{builtInAnchor(), fs::path(VELTRANE_BENCH_APP)};
            store = std::make_unique<ScenePlugins>(folder.path() / "ProScenes",
                                                   fs::path(VELTRANE_BENCH_APP) / "Contents" / "PlugIns", false,
                                                   std::make_shared<ScenePluginFiles>(trust));
            loader = std::make_unique<SceneLoader>(*store);
            return;
        }
        const fs::path signing = VELTRANE_BENCH_SIGNING_DIR;
        const SigningTeam development{TeamCertificate::decode(readFile(signing / "development.cert")),
                                      PrivateKey::readFile(signing / "team.key")};
        SigningAuthority unused;
        SigningTrust trust = makeApplication(folder.path() / "Veltrane.app", unused, &development);
        trust.anchor = builtInAnchor();
        store = std::make_unique<ScenePlugins>(folder.path() / "ProScenes", fs::path(VELTRANE_BENCH_COLOUR_SCENES),
                                               false, std::make_shared<ScenePluginFiles>(trust));
        loader = std::make_unique<SceneLoader>(*store);
    }
};

double processorSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

void report(benchmark::State &loop, double seconds, double cpuSeconds) {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    sched_getaffinity(0, sizeof cores, &cores);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    loop.counters["cores"] = CPU_COUNT(&cores);
    loop.counters["seconds"] = seconds;
    loop.counters["cpuSeconds"] = cpuSeconds;
    loop.counters["marginTo60s"] = 60 - seconds;
    loop.counters["peakMB"] = double(usage.ru_maxrss) / 1024;
}

// Wall seconds and CPU seconds from start() to the file, or to the failure (the 60 s time-out among them),
// with the share of the frames done by then.
struct ExportRun {
    double seconds = 0, cpuSeconds = 0, progress = 0;
    bool finished = false;
};

ExportRun exportRun(ExportFormat format, const std::string &theme = "colour") {
    TemporaryHome home;
    Host host(theme);
    ExportSession::Services services;
    services.canvas = SceneCanvas::factory(host.loader.get(), host.gpu.get());
    // The sheet's still preview, as in the application, drawing with the same loader and device.
    services.preview = [loader = host.loader.get(), gpu = host.gpu.get()] {
        SceneRenderer::Environment environment;
        environment.makeScene = [loader, gpu](const SceneState &state, const std::optional<ScenePlugin> &plugin) {
            return std::make_unique<MetalScene>(state, plugin, loader, gpu);
        };
        return new SceneRenderer(std::nullopt, environment);
    };
    ExportSession session(services);
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = processorSeconds();
    double progress = 0;
    QObject::connect(&session, &ExportSession::progressChanged, [&] { progress = std::max(progress, session.progress()); });
    session.start(displayState(theme), format, 2);
    if (!runEventsUntil([&] { return !session.job(); }, std::chrono::minutes(5)))
        throw std::runtime_error("the export did not end");
    ExportRun run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.cpuSeconds = processorSeconds() - cpuStart;
    run.finished = session.file().has_value();
    run.progress = run.finished ? 1 : progress;
    session.reset();
    return run;
}

void reportExport(benchmark::State &loop, const ExportRun &run) {
    loop.SetIterationTime(run.seconds);
    report(loop, run.seconds, run.cpuSeconds);
    if (!run.finished) {
        char text[128];
        std::snprintf(text, sizeof text, "no file: failed after %.1f s (%.1f CPU-s) with %.0f%% of the frames done",
                      run.seconds, run.cpuSeconds, run.progress * 100);
        loop.SkipWithError(text);
    }
}

void BM_MovieExport(benchmark::State &loop, const char *theme) {
    for (auto _ : loop)
        reportExport(loop, exportRun(ExportFormat::mp4, theme));
}

void BM_StillExport(benchmark::State &loop) {
    for (auto _ : loop)
        reportExport(loop, exportRun(ExportFormat::png));
}

// The 288 frames drawn and read back one after the other into 4:2:0 pictures, then encoded by a plain
// libavcodec loop with the writer's settings: the time the export would need without any overlap.
void BM_EncodeFloor(benchmark::State &loop) {
    const int width = 1908, height = 1072;
    for (auto _ : loop) {
        TemporaryHome home;
        Host host;
        SceneState state = displayState();
        state.motion = MotionPolicy::still;
        MetalScene scene(state, std::nullopt, host.loader.get(), host.gpu.get());
        auto texture = host.gpu->makeFrameTexture(width, height);
        SwsContext *scaler = sws_getContext(width, height, AV_PIX_FMT_BGRA, width, height, AV_PIX_FMT_YUV420P,
                                            SWS_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
        const int *bt709 = sws_getCoefficients(SWS_CS_ITU709);
        sws_setColorspaceDetails(scaler, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
        std::vector<std::uint8_t> bgra(std::size_t(width) * height * 4);
        std::vector<AVFrame *> pictures;

        const auto start = std::chrono::steady_clock::now();
        for (int n = 0; n < 288; ++n) {
            auto task = scene.frame(n / 24.0 + 0.7, texture, {});
            bool drawn = false;
            auto waiter = [](QCoro::Task<> task, bool &drawn) -> QCoro::Task<> {
                co_await std::move(task);
                drawn = true;
            }(std::move(task), drawn);
            runEventsUntil([&] { return drawn; }, std::chrono::minutes(1));
            if (!texture->getBytes(bgra.data(), std::size_t(width) * 4, {0, 0, std::uint32_t(width), std::uint32_t(height)}))
                throw std::runtime_error("read-back failed");
            AVFrame *picture = av_frame_alloc();
            picture->format = AV_PIX_FMT_YUV420P;
            picture->width = width;
            picture->height = height;
            av_frame_get_buffer(picture, 0);
            const std::uint8_t *planes[1] = {bgra.data()};
            const int strides[1] = {width * 4};
            sws_scale(scaler, planes, strides, 0, height, picture->data, picture->linesize);
            picture->pts = n;
            pictures.push_back(picture);
        }
        const double rendered = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpuEncoding = processorSeconds();

        const fs::path file = home.path() / "floor.mp4";
        AVFormatContext *format = nullptr;
        avformat_alloc_output_context2(&format, nullptr, "mp4", file.c_str());
        const AVCodec *h264 = avcodec_find_encoder_by_name("libx264");
        AVStream *stream = avformat_new_stream(format, nullptr);
        AVCodecContext *codec = avcodec_alloc_context3(h264);
        codec->width = width;
        codec->height = height;
        codec->pix_fmt = AV_PIX_FMT_YUV420P;
        codec->time_base = {1, 24};
        codec->framerate = {24, 1};
        codec->gop_size = 48;
        codec->bit_rate = movieBitRate(width, height);
        codec->color_primaries = AVCOL_PRI_BT709;
        codec->color_trc = AVCOL_TRC_BT709;
        codec->colorspace = AVCOL_SPC_BT709;
        codec->color_range = AVCOL_RANGE_MPEG;
        codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        av_opt_set(codec->priv_data, "preset", "veryfast", 0);
        avcodec_open2(codec, h264, nullptr);
        avcodec_parameters_from_context(stream->codecpar, codec);
        stream->time_base = codec->time_base;
        avio_open(&format->pb, file.c_str(), AVIO_FLAG_WRITE);
        if (avformat_write_header(format, nullptr) < 0)
            throw std::runtime_error("header failed");
        AVPacket *packet = av_packet_alloc();
        auto drain = [&] {
            while (avcodec_receive_packet(codec, packet) == 0) {
                packet->duration = 1;
                av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
                packet->stream_index = stream->index;
                av_interleaved_write_frame(format, packet);
            }
        };
        for (AVFrame *picture : pictures) {
            avcodec_send_frame(codec, picture);
            drain();
        }
        avcodec_send_frame(codec, nullptr);
        drain();
        av_write_trailer(format);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

        avio_closep(&format->pb);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_free_context(format);
        for (AVFrame *picture : pictures)
            av_frame_free(&picture);
        sws_freeContext(scaler);
        loop.SetIterationTime(seconds);
        loop.counters["renderSeconds"] = rendered;
        loop.counters["encodeSeconds"] = seconds - rendered;
        loop.counters["encodeCpuSeconds"] = processorSeconds() - cpuEncoding;
        report(loop, seconds, processorSeconds());
    }
}

// The one copy through the CPU that each movie frame costs here: reading a finished 1908 × 1072 frame
// back from the device on the encoder's side.
void BM_FrameReadBack(benchmark::State &loop) {
    const std::uint32_t width = 1908, height = 1072;
    Host host;
    auto texture = host.gpu->makeFrameTexture(width, height);
    std::vector<std::uint8_t> bgra(std::size_t(width) * height * 4);
    for (auto _ : loop) {
        if (!texture->getBytes(bgra.data(), std::size_t(width) * 4, {0, 0, width, height}))
            throw std::runtime_error("read-back failed");
        benchmark::DoNotOptimize(bgra.data());
    }
    loop.SetBytesProcessed(std::int64_t(loop.iterations()) * std::int64_t(bgra.size()));
}

} // namespace

BENCHMARK(BM_FrameReadBack)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MovieExport, beach, "beach")->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_MovieExport, forest, "forest")->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_MovieExport, colour, "colour")->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_EncodeFloor)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_StillExport)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

int main(int argc, char **argv) {
    // The rasteriser threads the application draws with (set in its main before any thread starts).
    const auto environment = [](const char *name) { return std::getenv(name); };
    for (const auto &[name, value] : veltrane::gpu::driverThreadVariables(environment, veltrane::gpu::usableCores()))
        ::setenv(name.c_str(), value.c_str(), 1);
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
