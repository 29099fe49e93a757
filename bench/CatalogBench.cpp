// The catalog's costs on the main thread and the download's throughput:
//   - decodeFeed of a 131,072-byte feed at every limit (32 bundles, 128 scenes, 100-character titles),
//     beside the bare JSON parse of the same bytes (counter "ratioToParse");
//   - the checks of a 2048 × 2048 preview JPEG;
//   - a 128 MiB archive fetched from the development store running in its own process, over HTTP and
//     HTTPS (bytes per second, counter "ratioToCopy" against a plain copy of the same file), and the
//     whole download with its digest check and unpacking;
//   - the peak memory taken while downloading an endless body from a server in another process, until
//     the body limit refuses it (counter "ratioToLimit": the growth of the peak against that limit).

#include "Veltrane/catalog/ArchiveDownload.hpp"
#include "Veltrane/catalog/ProCatalog.hpp"
#include "base/StrictJson.hpp"
#include "platform/codesign/SigningKeys.hpp"
#include "platform/network/UrlSession.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/ZipWriter.hpp"
#include "tools/veltrane-dev-store/DevCertificates.hpp"

#include <QBuffer>
#include <QCoreApplication>
#include <QProcess>
#include <QSslCertificate>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace veltrane;
namespace support = veltrane::testing;
namespace fs = std::filesystem;

namespace {

// Titles sit at 100 characters while taking more bytes: 90 + é + one flag + 8 is 100 as a reader
// counts them, but 90 + 2 + 8 + 8 = 108 bytes in UTF-8. 32 bundles of 4 scenes give the 128
// scenes.
std::string fullFeed() {
    nlohmann::json bundles = nlohmann::json::array();
    for (int b = 0; b < 32; ++b) {
        nlohmann::json scenes = nlohmann::json::array();
        for (int s = 0; s < 4; ++s)
            scenes.push_back({{"id", "scene-" + std::to_string(b) + "-" + std::to_string(s)},
                              {"title", std::string(90, 'T') + "\xc3\xa9\xf0\x9f\x87\xab\xf0\x9f\x87\xb7" + std::string(8, 't')},
                              {"apiVersion", 1}, {"previewRevision", 9'999'999}, {"bundleRevision", 9'999'999},
                              {"archiveSHA256", std::string(64, 'f')}});
        bundles.push_back({{"id", "bundle-" + std::to_string(b)}, {"title", std::string(100, 'B')}, {"sceneCount", 32},
                           {"scenes", scenes}});
    }
    nlohmann::json feed = {{"version", 2}, {"bundles", bundles}, {"padding", ""}};
    // The size is taken while the padding is still empty, so adding the missing number of plain
    // letters, one byte each and none escaped, brings the compact dump to exactly 131,072 bytes.
    // The rest of the feed must stay below that size, since the subtraction is unsigned.
    feed["padding"] = std::string(131'072 - feed.dump().size(), 'p');
    return feed.dump();
}

// Mean wall seconds of one call; times must be above zero because it is the divisor.
double secondsOf(const std::function<void()> &work, int times) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < times; ++i)
        work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / times;
}

void BM_DecodeFullFeed(benchmark::State &loop) {
    const std::string feed = fullFeed();
    // Parse and decode are both timed by secondsOf over 50 runs, outside the benchmark's own loop,
    // so the two sides of the ratio are measured alike. A decode of 300 µs beside a parse of 200
    // µs gives 1.5.
    const double parse = secondsOf([&] { benchmark::DoNotOptimize(json::parse(feed)); }, 50);
    for (auto _ : loop)
        benchmark::DoNotOptimize(decodeFeed(feed));
    const double decode = secondsOf([&] { benchmark::DoNotOptimize(decodeFeed(feed)); }, 50);
    loop.counters["ratioToParse"] = decode / parse;
}
BENCHMARK(BM_DecodeFullFeed)->Unit(benchmark::kMicrosecond);

void BM_ParseFeedJsonOnly(benchmark::State &loop) {
    const std::string feed = fullFeed();
    for (auto _ : loop)
        benchmark::DoNotOptimize(json::parse(feed));
}
BENCHMARK(BM_ParseFeedJsonOnly)->Unit(benchmark::kMicrosecond);

void BM_CheckLargestPreview(benchmark::State &loop) {
    QImage image(2048, 2048, QImage::Format_RGB32);
    // The low eight bits make red repeat every 256 columns and green every 256 rows, with their
    // exclusive or in blue: the pixel at x = 300, y = 5 becomes (44, 5, 41). Drawing and encoding
    // happen before the loop, so only the decoding is timed.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x & 255, y & 255, (x ^ y) & 255));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    for (auto _ : loop)
        benchmark::DoNotOptimize(ProCatalog::decodePreviewJPEG(bytes));
}
BENCHMARK(BM_CheckLargestPreview)->Unit(benchmark::kMillisecond);

// A store with one 128 MiB archive of incompressible bytes, served by the development store program.
struct Store {
    // Must stay the first member: folder and zip are initialised from it, in the order of
    // declaration.
    support::TemporaryHome home;
    fs::path folder = home.path() / "store";
    // The path below the folder is the one BM_FetchArchive asks for, and its "bench" and "big" are
    // the ids BM_DownloadAndUnpackArchive passes. Change them together.
    fs::path zip = folder / "v3/bundles/bench/scenes/big/1";
    std::string digest;
    devstore::CertificateAuthority authority = devstore::makeCertificateAuthority("Bench store");

    Store() {
        std::vector<support::ZipEntry> entries{support::ZipEntry::folder("big.ombrelscene/")};
        // A fixed seed yields the same bytes on each run. It must not be zero, because shifts and
        // exclusive ors would then produce zeros for ever.
        std::uint64_t state = 0x9e3779b97f4a7c15ull;
        // Four files of 32 MiB make the 128 MiB. The generator's state carries over from one to
        // the next, so their contents differ.
        for (int i = 0; i < 4; ++i) {
            std::string data(32 << 20, '\0');
            for (std::size_t j = 0; j + 8 <= data.size(); j += 8) {
                state ^= state << 13, state ^= state >> 7, state ^= state << 17;
                std::memcpy(&data[j], &state, 8);
            }
            entries.push_back(support::ZipEntry::file("big.ombrelscene/Contents/Resources/r" + std::to_string(i), data));
        }
        const std::string bytes = support::zipArchive(entries);
        // Taken over the finished zip, not over the files in it; BM_DownloadAndUnpackArchive hands
        // it on as the scene's digest.
        digest = toHex(sha256(bytes));
        fs::create_directories(zip.parent_path());
        support::writeFile(zip, bytes);
        fs::create_directories(folder / "tls");
        // The server process is given only this folder, so the authority is written there;
        // sessionFor trusts the same certificate from memory.
        support::writeFile(folder / "tls/ca.pem", authority.certificatePem);
        support::writeFile(folder / "tls/ca-key.pem", authority.keyPem);
    }
};

// Built at the first call, so runs filtered to the other benchmarks don't pay for making 128 MiB.
// The archive benchmarks reach it through Server before their loops begin, which keeps the cost
// out of their times.
Store &store() {
    static Store instance;
    return instance;
}

// The development store in a process of its own; yields its base address.
struct Server {
    QProcess process;
    QUrl base;
    explicit Server(bool https) {
        QStringList arguments{"serve", QString::fromStdString(store().folder.string())};
        if (!https)
            arguments << "--http";
        process.start(VELTRANE_BENCH_DEV_STORE, arguments);
        // Blocks until the program prints, for at most 10 s. The address is whatever follows the
        // first space of its first line.
        process.waitForReadyRead(10'000);
        const QString line = QString::fromUtf8(process.readLine()).trimmed();
        base = QUrl(line.section(' ', 1));
    }
    ~Server() {
        process.kill();
        process.waitForFinished();
    }
};

std::unique_ptr<UrlSession> sessionFor(bool https) {
    if (!https)
        return std::make_unique<UrlSession>();
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // This replaces the list of authorities instead of adding to it, so the HTTPS session accepts
    // only certificates that lead to the bench authority.
    tls.setCaCertificates({QSslCertificate(QByteArray::fromStdString(store().authority.certificatePem))});
    return std::make_unique<UrlSession>(tls);
}

// Lets the synchronous benchmarks wait for a coroutine: the event loop turns, so that network
// events are delivered, until either a value or an exception has been stored. The exception is
// rethrown here, in the caller's context, and the optional spares T a default constructor.
template <typename T> T await(QCoro::Task<T> task) {
    std::optional<T> result;
    std::exception_ptr error;
    [&]() -> QCoro::Task<> {
        try {
            result.emplace(co_await task);
        } catch (...) {
            error = std::current_exception();
        }
    }();
    support::runEventsUntil([&] { return result || error; }, std::chrono::minutes(5));
    if (error)
        std::rethrow_exception(error);
    return std::move(*result);
}

// The yardstick for ratioToCopy: the mean of three copies within the temporary home. Overwriting
// must be allowed because the second and third copy find the first one's file, which is removed at
// the end.
double copySeconds() {
    const fs::path copy = store().home.path() / "copy.zip";
    const double seconds = secondsOf(
        [&] {
            fs::copy_file(store().zip, copy, fs::copy_options::overwrite_existing);
        },
        3);
    fs::remove(copy);
    return seconds;
}

void BM_FetchArchive(benchmark::State &loop) {
    const bool https = loop.range(0) != 0;
    Server server(https);
    const auto session = sessionFor(https);
    const QUrl url = server.base.resolved(QUrl("v3/bundles/bench/scenes/big/1"));
    // Timed by hand because the ratio needs the seconds inside this function. Only the awaited GET
    // counts; releasing the response at the end of each pass does not.
    double total = 0;
    for (auto _ : loop) {
        const auto start = std::chrono::steady_clock::now();
        UrlResponse response = await(session->get(UrlRequest{url, std::chrono::seconds(45), 268'435'456, UrlRequest::Body::file}, {}));
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (response.status != 200)
            loop.SkipWithError("no archive");
    }
    const auto size = fs::file_size(store().zip);
    loop.SetBytesProcessed(std::int64_t(loop.iterations() * size));
    // Mean seconds of a fetch over mean seconds of a copy: 0.3 s against 0.1 s gives 3.
    loop.counters["ratioToCopy"] = (total / double(loop.iterations())) / copySeconds();
}
// Argument 0 runs over HTTP and 1 over HTTPS. Real time is used because the server's work and the
// waiting don't show in this process's CPU time; three passes are enough at 128 MiB each.
BENCHMARK(BM_FetchArchive)->Arg(0)->Arg(1)->ArgName("https")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_DownloadAndUnpackArchive(benchmark::State &loop) {
    Server server(true);
    const auto session = sessionFor(true);
    const SceneStoreConfiguration configuration{server.base.toString().toStdString()};
    const ProScene scene{"big", "Big", 1, 1, 1, store().digest};
    for (auto _ : loop) {
        SceneArchive archive = await(downloadArchive(scene, "bench", configuration, *session, {}));
        benchmark::DoNotOptimize(archive.bundle());
    }
    // The rate counts the bytes of the zip, not those unpacked from it.
    loop.SetBytesProcessed(std::int64_t(loop.iterations() * fs::file_size(store().zip)));
}
BENCHMARK(BM_DownloadAndUnpackArchive)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The process's peak resident size in bytes since the last reset.
std::uint64_t peakResident() {
    // The kernel gives this figure in kB after a six-character label; stoull skips the blanks and
    // stops at the unit, so 2048 kB becomes 2,097,152 bytes. Without such a line the result is 0.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:"))
            return std::stoull(line.substr(6)) * 1024;
    return 0;
}

void resetPeakResident() {
    // Writing 5 lowers the recorded peak to the current resident size. The temporary stream is
    // flushed and closed within this statement, so the reset has happened when the function
    // returns.
    std::ofstream("/proc/self/clear_refs") << "5";
}

// A child process that answers one connection with a 200 head and then bytes without end, as fast as
// the connection takes them. Only system calls after the fork.
struct EndlessServer {
    pid_t child = -1;
    QUrl url;
    EndlessServer() {
        const int listening = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        // The port was left at zero, so the kernel picks a free one and getsockname reads it back
        // for the URL. Listening starts before the fork, so a client may connect before the child
        // reaches accept.
        if (::bind(listening, reinterpret_cast<sockaddr *>(&address), size) != 0 || ::listen(listening, 1) != 0 ||
            ::getsockname(listening, reinterpret_cast<sockaddr *>(&address), &size) != 0)
            throw std::runtime_error("no listening socket");
        url = QUrl(QStringLiteral("http://127.0.0.1:%1/endless").arg(ntohs(address.sin_port)));
        // No Content-Length is sent, so the client cannot refuse the body from its head and has to
        // count what arrives.
        static const char head[] = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n";
        // Filled before the fork, because the child must not allocate: another thread may have
        // held the allocator's lock at that moment.
        std::vector<char> chunk(1 << 20, 'x');
        child = ::fork();
        if (child == 0) {
            const int peer = ::accept(listening, nullptr, nullptr);
            char request[4096];
            (void)!::read(peer, request, sizeof request);
            if (::write(peer, head, sizeof head - 1) > 0)
                while (::write(peer, chunk.data(), chunk.size()) > 0) {
                }
            ::_exit(0);
        }
        ::close(listening);
    }
    ~EndlessServer() {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
};

// How a GET ended: "answered" or the URL error's code name. A named coroutine whose arguments live in its
// frame: the transfer is awaited long after the call returns.
QCoro::Task<> fetchEnding(UrlSession &session, UrlRequest request, std::string *ending) {
    // The text is set only when the transfer is over, so a non-empty string is the caller's sign
    // to stop waiting. The string must outlive the coroutine.
    try {
        auto get = session.get(std::move(request), {});
        co_await get;
        *ending = "answered";
    } catch (const UrlError &error) {
        *ending = toString(error.code());
    }
}

void BM_DownloadEndlessBody(benchmark::State &loop) {
    constexpr std::uint64_t limit = 268'435'456;
    UrlSession session;
    std::uint64_t grown = 0;
    for (auto _ : loop) {
        // A new server for each pass, since one answers a single connection.
        EndlessServer server;
        // The order matters: reading the peak just after the reset gives the baseline, and as the
        // peak can only rise from there the unsigned difference below holds.
        resetPeakResident();
        const std::uint64_t before = peakResident();
        std::string ending;
        fetchEnding(session, UrlRequest{server.url, std::chrono::seconds(45), limit, UrlRequest::Body::file}, &ending);
        support::runEventsUntil([&] { return !ending.empty(); }, std::chrono::minutes(5));
        if (ending != "dataLengthExceedsMaximum")
            loop.SkipWithError(("the endless body ended otherwise: " + ending).c_str());
        // Keeps the worst pass. A growth of 64 MiB reports peakMiB 64 and ratioToLimit 0.25.
        grown = std::max(grown, peakResident() - before);
    }
    loop.counters["peakMiB"] = double(grown) / double(1 << 20);
    loop.counters["ratioToLimit"] = double(grown) / double(limit);
}
BENCHMARK(BM_DownloadEndlessBody)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

int main(int argc, char **argv) {
    // Has to exist before any benchmark runs, as the sessions, the server process and the event
    // loop depend on it. No GUI application is needed, since QImage works without one.
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
