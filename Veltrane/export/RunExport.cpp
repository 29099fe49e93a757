// The body of one export job: the still or the movie rendered into the staged file, the movie checked,
// and the outcome published into the session under the job identity rule.

#include "Veltrane/export/ExportSession.hpp"

#include "base/BeachFailure.hpp"
#include "platform/async/MainThread.hpp"
#include "platform/async/Sleep.hpp"
#include "platform/async/Worker.hpp"
#include "platform/media/MovieCheck.hpp"
#include "platform/media/MoviePlayer.hpp"
#include "platform/media/MovieWriter.hpp"

#include <cerrno>
#include <sys/stat.h>
#include <system_error>

namespace veltrane {
namespace fs = std::filesystem;
namespace {

constexpr int movieFrames = 288;
constexpr double firstSceneTime = 0.7; // where a renderer's clock starts: the preview shows the same moment
constexpr auto inputWait = std::chrono::milliseconds(5);

// Removes the staged file and its job's folder when the job ends any way but finished.
struct StagedFile {
    fs::path path;
    bool finished = false;
    ~StagedFile() {
        if (!finished && !path.empty())
            ExportSession::removeStaged(path);
    }
};

} // namespace

// Frames are drawn into the canvas's slots while the writer's thread encodes the ones before. Progress
// moves after every sixth frame: 1/288, 7/288, … 283/288.
QCoro::Task<> writeMovie(ExportCanvas &canvas, ExportSize size, fs::path staged, QPointer<ExportSession> session,
                         std::string job, async::CancellationToken token) {
    MovieSettings settings{int(size.width), int(size.height), {}};
    if (session)
        settings.encoderFault = session->services().encoderFault;
    MovieWriter writer(staged, settings);
    for (int n = 0; n < movieFrames; ++n) {
        token.throwIfCancelled();
        while (!writer.ready()) {
            if (!writer.writing()) {
                const std::string error = writer.error();
                throw BeachFailure(error.empty() ? "The video encoder stopped." : error);
            }
            co_await async::sleepFor(inputWait, token);
        }
        const int slot = n % MovieWriter::frameSlots;
        auto drawing = canvas.drawFrame(slot, size.width, size.height, n / 24.0 + firstSceneTime, token);
        co_await drawing;
        token.throwIfCancelled();
        if (!writer.append({n, canvas.readFrame(slot)})) {
            const std::string error = writer.error();
            throw BeachFailure(error.empty() ? "Could not append the video frame." : error);
        }
        if (n % 6 == 0 && session)
            session->reportProgress(job, (n + 1) / double(movieFrames));
    }
    writer.finish();
    while (writer.writing())
        co_await async::sleepFor(inputWait, token);
    if (!writer.completed()) {
        const std::string error = writer.error();
        throw BeachFailure(error.empty() ? "Could not finish the video." : error);
    }
}

QCoro::Task<> runExport(ExportJob job) {
    StagedFile staged{job.staged};
    const async::CancellationToken &token = job.token;
    std::optional<std::string> failure;
    try {
        token.throwIfCancelled();
        ExportSession::prepareJobFolder(job.staged);
        if (!job.session)
            throw async::Cancelled{};
        const std::unique_ptr<ExportCanvas> canvas = job.session->services().canvas(job.state);
        auto writing = job.format == ExportFormat::png
                           ? canvas->writePNG(job.size.width, job.size.height, job.staged, firstSceneTime, token)
                           : writeMovie(*canvas, job.size, job.staged, job.session, job.id, token);
        co_await writing;
        token.throwIfCancelled();
        if (::chmod(job.staged.c_str(), 0600) != 0)
            throw std::system_error(errno, std::generic_category(), job.staged.string());
        if (job.format == ExportFormat::mp4) {
            auto checking = async::onWorker(token, [file = job.staged] { checkMovie(file); });
            co_await checking;
            token.throwIfCancelled();
            auto player = std::make_unique<MoviePlayer>(job.staged);
            if (!job.session)
                throw async::Cancelled{};
            job.session->reportPlayer(job.id, player.release());
        }
        token.throwIfCancelled();
        if (!job.session)
            throw async::Cancelled{};
        staged.finished = true;
        job.session->publish(job.id);
    } catch (const async::Cancelled &) {
        // Only cancelJob() cancels, so the job is over and reports nothing.
    } catch (const std::exception &error) {
        failure = error.what();
    }
    if (failure && job.session)
        job.session->fail(job.id, *failure);
}

} // namespace veltrane
