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

// Frames are drawn into the canvas's slots while the writer's thread encodes the ones before, and each
// frame is started on the device before the one ahead of it is awaited and handed to the writer, so the
// device never waits for the main thread. Progress moves after every sixth frame: 1/288, 7/288, … 283/288.
QCoro::Task<> writeMovie(ExportCanvas &canvas, ExportSize size, fs::path staged, QPointer<ExportSession> session,
                         std::string job, async::CancellationToken token) {
    MovieSettings settings{int(size.width), int(size.height), {}};
    if (session)
        settings.encoderFault = session->services().encoderFault;
    MovieWriter writer(staged, settings);
    const auto throwWriterError = [&writer](const char *otherwise) {
        const std::string error = writer.error();
        throw BeachFailure(error.empty() ? otherwise : error);
    };
    // The frame drawn last, not yet handed to the writer, and the one after it. While the writer has a free
    // slot, its queue and the frame ahead hold at most `ExportCanvas::slotCount` - 1 slots, so the next frame's
    // slot is free.
    std::optional<QCoro::Task<>> ahead, next;
    std::exception_ptr failure;
    try {
        for (int n = 0; n <= movieFrames; ++n) {
            token.throwIfCancelled();
            while (!writer.ready()) {
                if (!writer.writing())
                    throwWriterError("The video encoder stopped.");
                co_await async::sleepFor(inputWait, token);
            }
            if (n < movieFrames)
                next = canvas.drawFrame(n % ExportCanvas::slotCount, size.width, size.height, n / 24.0 + firstSceneTime,
                                        token);
            if (ahead) {
                const int drawn = n - 1;
                co_await *ahead;
                token.throwIfCancelled();
                if (!writer.append({drawn, canvas.readFrame(drawn % ExportCanvas::slotCount)}))
                    throwWriterError("Could not append the video frame.");
                if (drawn % 6 == 0 && session)
                    session->reportProgress(job, (drawn + 1) / double(movieFrames));
            }
            ahead = std::move(next);
            next.reset();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Frames still being drawn end before the canvas they draw into can go (a finished one only
        // gives its outcome again).
        for (auto *drawing : {&ahead, &next}) {
            if (*drawing) {
                try {
                    co_await **drawing;
                } catch (...) {
                }
            }
        }
        std::rethrow_exception(failure);
    }
    writer.finish();
    while (writer.writing())
        co_await async::sleepFor(inputWait, token);
    if (!writer.completed())
        throwWriterError("Could not finish the video.");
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
