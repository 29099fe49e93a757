/*
 * Runs one export job at a time, from a staged file to a finished one. start() resets the session,
 * gives the job a fresh id and token, and launches the body and a timeout. The body reports back
 * through reportProgress(), reportPlayer(), publish() and fail() with that id, and a report from a
 * job that is no longer current changes nothing. publish() and fail() both end in cancelJob(),
 * which releases what the job held; what survives a job is the file, the player and the flags,
 * until the next reset().
 */
#include "Veltrane/export/ExportSession.hpp"

#include "base/BeachFailure.hpp"
#include "platform/async/Sleep.hpp"
#include "Veltrane/host/SceneRenderer.hpp"
#include "platform/log/Log.hpp"
#include "platform/bundle/AppFolders.hpp"
#include "platform/bundle/FileDescriptor.hpp"
#include "platform/media/MoviePlayer.hpp"

#include <QUuid>

#include <cerrno>
#include <cmath>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veltrane {
namespace fs = std::filesystem;
namespace {

// Upper bounds on width times height, in pixels.
constexpr double stillBudget = 16'000'000, movieBudget = 2'050'000;
// Far above any texture a device offers; keeps the conversion to an integer defined.
constexpr double largestSide = 1 << 24;
constexpr const char *stagingRefused = "Veltrane couldn’t prepare its private temporary folder.";

std::uint32_t evenSide(double side) {
    const double whole = std::trunc(side);
    if (!(whole >= 2)) // below 2, and NaN
        return 2;
    // Clearing the lowest bit rounds down to an even number: 1081.7 becomes 1081, then 1080.
    return std::uint32_t(std::min(whole, largestSide)) & ~1u;
}

// Canonical UUID text in either case: 8-4-4-4-12 hexadecimal digits.
bool isUUID(std::string_view text) {
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i])))
            return false;
    }
    return true;
}

// The name without its last extension; a name that only starts with a dot keeps it.
std::string_view withoutExtension(std::string_view name) {
    // Lets the purge match both a job's folder, named by the bare UUID, and a UUID followed by an
    // extension.
    const auto dot = name.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
}

QCoro::Task<> sleepOut(async::CancellationToken token) {
    // Counted on the clock that keeps running through a suspend: a minute is a minute of the user's time.
    co_await async::sleepCountingSuspend(ExportSession::timeoutInterval, std::move(token));
}

// The arguments are taken by value because the coroutine is still using them long after start()
// has returned. The session is held weakly, since it can be destroyed during the wait.
QCoro::Task<> runTimeout(QPointer<ExportSession> session, std::string job, async::CancellationToken token,
                         std::function<QCoro::Task<>(async::CancellationToken)> sleep) {
    try {
        auto sleeping = sleep(token);
        co_await sleeping;
    } catch (const async::Cancelled &) {
        co_return;
    }
    // Checked again after the wait: the sleep may end normally although the job was cancelled,
    // finished or replaced meanwhile.
    if (token.isCancelled() || !session || !session->isCurrent(job))
        co_return;
    session->fail(job, "job " + job + " stopped: it did not finish in time");
}

} // namespace

// Makes one path component out of any title. "../a/b" first becomes ".. a b", then loses its
// leading dots and spaces, giving "a b.mp4" for a movie. A title with nothing left becomes
// "Veltrane".
std::string stagedFileName(std::string_view title, ExportFormat format) {
    constexpr std::size_t longest = 200; // leaves room for the extension within a file name's 255 bytes
    std::string name;
    for (const char c : title) {
        const auto byte = static_cast<unsigned char>(c);
        name += byte < 0x20 || byte == 0x7f || c == '/' ? ' ' : c;
    }
    const auto first = name.find_first_not_of(". ");
    name.erase(0, first == std::string::npos ? name.size() : first);
    if (name.size() > longest) {
        std::size_t cut = longest;
        // UTF-8 continuation bytes have the form 10xxxxxx. If byte 200 is the last of a three-byte
        // character, the cut moves back to 198, where that character starts.
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
            --cut; // never inside a character
        name.resize(cut);
    }
    // Comes after the cut, which can itself leave a space at the end.
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    return (name.empty() ? std::string("Veltrane") : name) + "." + rawValue(format);
}

ExportSize exportPixelSize(Size points, ExportFormat format, double maxScale) {
    const double budget = format == ExportFormat::png ? stillBudget : movieBudget;
    // Scaling both sides by this root makes the area equal to the budget. For 1000 x 500 points
    // and maxScale 3, a PNG's root is about 5.66, so 3 applies and gives 3000 x 1500; a movie's
    // root is about 2.025, giving 2024 x 1012.
    const double root = std::sqrt(budget / (points.width * points.height));
    // Written so that an undefined root (zero area) takes maxScale, as an infinite one does.
    const double scale = root < maxScale ? root : maxScale;
    return {evenSide(points.width * scale), evenSide(points.height * scale)};
}

// Fills in only the services left empty, so a caller can replace one and keep the defaults for the
// others.
ExportSession::ExportSession(Services services, QObject *parent) : QObject(parent), services_(std::move(services)) {
    if (!services_.preview)
        services_.preview = [] { return new SceneRenderer(); };
    if (!services_.body)
        services_.body = runExport;
    if (!services_.canvas)
        services_.canvas = SceneCanvas::factory();
    if (!services_.timeout)
        services_.timeout = sleepOut;
}

// Releases things directly instead of through reset(), which would emit change signals from an
// object being destroyed. An unfinished staged file is removed; a finished one is left in place.
ExportSession::~ExportSession() {
    token_.cancel();
    if (renderer_) {
        renderer_->close();
        renderer_->deleteLater();
    }
    if (staging_)
        removeStaged(*staging_);
    if (player_)
        player_->deleteLater();
}

fs::path ExportSession::stagingDirectory() { return privateWorkFolder() / "Veltrane-Exports"; }

void ExportSession::prepareStagingDirectory() {
    const fs::path folder = stagingDirectory();
    // A folder left from an earlier run is accepted here, then has to pass the checks below.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw BeachFailure(stagingRefused);
    // Opened without following a link, so the checks and the mode apply to the folder itself.
    const FileDescriptor opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    // The mode is set again because mkdir leaves an existing folder's mode alone and applies the
    // umask to a new one.
    if (opened.get() < 0 || ::fstat(opened.get(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
        ::fchmod(opened.get(), 0700) != 0)
        throw BeachFailure(stagingRefused);
}

void ExportSession::prepareJobFolder(const fs::path &staged) {
    prepareStagingDirectory();
    // Inside the folder just checked; a new folder of its own keeps files of one name apart.
    if (staged.empty() || ::mkdir(staged.parent_path().c_str(), 0700) != 0)
        throw BeachFailure(stagingRefused);
}

// Removes UUID-named entries last modified more than an hour before `now`. At 12:00 an entry from
// 10:59 goes and one from exactly 11:00 stays. Other names are left alone.
void ExportSession::purgeStaleExports(std::chrono::system_clock::time_point now) {
    fs::path folder;
    try {
        folder = stagingDirectory();
    } catch (const BeachFailure &) {
        return; // nothing of ours to purge; the purge reports nothing
    }
    FileDescriptor opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (opened.get() < 0 || ::fstat(opened.get(), &info) != 0 || info.st_uid != ::geteuid())
        return;
    const int fd = opened.get();
    // On success the listing owns the descriptor and closedir() closes it, while `fd` stays usable
    // for fstatat() until then. On failure ownership does not pass, so it is closed by hand.
    DIR *listing = ::fdopendir(opened.release());
    if (!listing) {
        ::close(fd);
        return;
    }
    const auto limit = now - std::chrono::seconds(3600);
    // Names are gathered first, so the folder does not change while readdir() is walking it.
    std::vector<std::string> stale;
    while (const dirent *entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == ".." || !isUUID(withoutExtension(name)))
            continue;
        struct stat entryInfo {};
        // A link is judged by its own age, not by that of its target.
        if (::fstatat(fd, entry->d_name, &entryInfo, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        const auto modified = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(entryInfo.st_mtim.tv_sec) + std::chrono::nanoseconds(entryInfo.st_mtim.tv_nsec)));
        if (modified < limit)
            stale.emplace_back(name);
    }
    for (const std::string &name : stale) {
        // remove_all removes links themselves, never what they point at.
        std::error_code ignored;
        fs::remove_all(folder / name, ignored);
    }
    ::closedir(listing);
}

// Expects a path of the form staging folder, job id, file name, so the parent is the job's own
// folder. The file has to go first for the folder to be empty. Errors are ignored because the job
// may have ended before creating either.
void ExportSession::removeStaged(const fs::path &staged) {
    std::error_code ignored;
    fs::remove(staged, ignored);
    fs::remove(staged.parent_path(), ignored); // only an empty folder goes
}

void ExportSession::start(const SceneState &state, ExportFormat format, double maxScale, std::string_view title) {
    reset();
    const ExportSize size = exportPixelSize(state.size, format, maxScale);
    const std::string id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    job_ = id;
    // reset() has cancelled the previous token, so the new job needs another.
    token_ = async::CancellationToken();

    if (services_.preview) {
        SceneRendering *preview = services_.preview();
        QPointer<ExportSession> weak(this);
        // Captures the id, so a late failure from an old preview cannot end a newer job.
        preview->onFailure = [weak, id] {
            if (weak)
                weak->fail(id, "job " + id + " stopped: its preview renderer failed");
        };
        setRenderer(preview);
    } else {
        setRenderer(nullptr);
    }
    SceneState exported = state;
    // Set on a copy that both the preview and the job use; the caller's state is untouched.
    exported.motion = MotionPolicy::still;
    if (renderer_)
        renderer_->update(exported);

    fs::path staged;
    try {
        staged = stagingDirectory() / id / stagedFileName(title, format);
        // Must be set before the body runs: publish() does nothing without it, and cancelJob()
        // uses it to find the file to remove.
        staging_ = staged;
    } catch (const BeachFailure &) {
        // The job fails with this sentence when it prepares the folder.
    }
    // The body runs at once up to its first wait, so a scene that cannot be made fails the job here,
    // with the job's own log line, before the preview's first draw would report the same failure.
    QCoro::Task<> work = services_.body(ExportJob{id, staged, exported, format, size, this, token_});
    // The body may have published or failed before its first wait. cancelJob() has then already
    // cleaned up, and storing the task or starting a timeout would leave them behind with no job.
    if (!isCurrent(id))
        return; // ended already
    work_.emplace(std::move(work));
    timeout_.emplace(runTimeout(this, id, token_, services_.timeout));
}

// Also runs when no job exists. The id goes first, so whatever the cancellation sets off finds no
// current job and its reports are dropped.
void ExportSession::cancelJob() {
    job_.reset();
    token_.cancel();
    work_.reset();
    timeout_.reset();
    if (SceneRendering *closing = renderer_) {
        closing->close();
        // Deferred because this can be running inside the renderer's own onFailure call, which
        // still has to return into it.
        closing->deleteLater();
    }
    setRenderer(nullptr);
    // Still set only if the job did not publish, so the file is unfinished.
    if (staging_) {
        removeStaged(*staging_);
        staging_.reset();
    }
}

void ExportSession::reset() {
    cancelJob();
    if (player_) {
        player_->pause();
        setPlayer(nullptr);
    }
    // The file stays on disk if it was shared, copied as a movie, or is still wanted by an open
    // save. This has to be decided before the path and sharing_ are cleared below.
    if (file_ && !sharing_ && !(pendingSave_ && pendingSave_->file == *file_))
        removeStaged(*file_);
    setFile(std::nullopt);
    sharing_ = false;
    setFailed(false);
    setActionFailed(false);
    setProgress(0);
}

QObject *ExportSession::playerObject() const { return player_; }

QUrl ExportSession::fileUrl() const {
    return file_ ? QUrl::fromLocalFile(QString::fromStdString(file_->string())) : QUrl();
}

void ExportSession::reportProgress(const std::string &job, double progress) {
    if (isCurrent(job))
        setProgress(progress);
}

// Takes ownership of the player in either case; one from an ended job is deleted at once.
void ExportSession::reportPlayer(const std::string &job, MoviePlayer *player) {
    if (isCurrent(job))
        setPlayer(player);
    else
        delete player;
}

void ExportSession::publish(const std::string &job) {
    if (!isCurrent(job) || !staging_)
        return;
    setProgress(1);
    const fs::path finished = *staging_;
    // Emptied before cancelJob(), which would otherwise delete the file just finished.
    staging_.reset();
    setFile(finished);
    cancelJob();
}

// The first failure wins: cancelJob() clears the id, so a second report for the same job returns
// early and is not logged. An empty description fails the job without a log line.
void ExportSession::fail(const std::string &job, const std::string &description) {
    if (!isCurrent(job))
        return;
    if (!description.empty())
        log("export", description);
    cancelJob();
    // Comes after the cleanup, so handlers of failedChanged find the job already gone.
    setFailed(true);
}

// Does not release the previous renderer; cancelJob() closes it and schedules its deletion before
// calling this.
void ExportSession::setRenderer(SceneRendering *renderer) {
    renderer_ = renderer;
    emit rendererChanged();
}

void ExportSession::setProgress(double progress) {
    if (progress_ == progress)
        return;
    progress_ = progress;
    emit progressChanged();
}

void ExportSession::setFailed(bool failed) {
    if (failed_ == failed)
        return;
    failed_ = failed;
    emit failedChanged();
}

void ExportSession::setFile(std::optional<fs::path> file) {
    if (file_ == file)
        return;
    file_ = std::move(file);
    emit fileChanged();
}

void ExportSession::setPlayer(MoviePlayer *player) {
    if (player_ == player)
        return;
    // Deletion waits for the event loop, so listeners can switch over on playerChanged while the
    // old object still exists.
    if (player_)
        player_->deleteLater();
    player_ = player;
    emit playerChanged();
}

void ExportSession::setActionFailed(bool failed) {
    if (actionFailed_ == failed)
        return;
    actionFailed_ = failed;
    emit actionFailedChanged();
}

} // namespace veltrane
