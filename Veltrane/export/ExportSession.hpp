#pragma once
// The application's one export session (the application object's `exporter`): at most one job at a time
// turns the current scene into a PNG still or a silent 12-second H.264 movie, staged in
// "Veltrane-Exports/<job UUID>/" inside the private work folder (on disk) under a name people read, the
// scene's title ("Veltrane Beach.png"): the file viewers, choosers and pastes show that name. It shows a still preview while the job runs and
// publishes the job's progress and outcome to the export sheet. Main thread only.
//
// Job identity: every task of a job carries the job's identifier and leaves the published state alone
// once the session's `job` is another one or none; ending or replacing a job cancels its token first, so a
// stale task never publishes. No locks.

#include "SceneSDK/SceneState.hpp"
#include "platform/async/Cancellation.hpp"
#include "Veltrane/export/ExportCanvas.hpp"
#include "Veltrane/export/ExportFormat.hpp"
#include "platform/sharing/SavePanel.hpp"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace veltrane {

class MoviePlayer;
class ExportSession;
class SharingService;

// The live still preview of a running job: a scene renderer in the application, a fake in tests. The
// session makes it with its failure callback, updates it with the export state, closes it when the job
// ends and then deletes it later; a closed preview never calls its failure callback.
struct ExportPreviewHooks {
    std::function<QObject *(std::function<void()> onFailure)> make; // none: the job shows no preview
    std::function<void(QObject *, const SceneState &)> update;
    std::function<void(QObject *)> close;
};

// Hooks for any renderer type with `update(state)`, `close()` and an `onFailure` callback member, as the
// scene renderer has; `make` builds one for the state's installed scene.
template <typename Renderer>
ExportPreviewHooks previewHooks(std::function<Renderer *()> make) {
    return {[make](std::function<void()> onFailure) -> QObject * {
                Renderer *renderer = make();
                renderer->onFailure = std::move(onFailure);
                return renderer;
            },
            [](QObject *renderer, const SceneState &state) { static_cast<Renderer *>(renderer)->update(state); },
            [](QObject *renderer) { static_cast<Renderer *>(renderer)->close(); }};
}

// The staged file's name: `title` with its format's extension, made safe as one file name (no slash, no
// control character, no leading dot, at most 200 bytes of whole UTF-8 characters); "Veltrane" for a title
// with nothing left.
std::string stagedFileName(std::string_view title, ExportFormat format);

// Pixel size of an export; even, at least 2 × 2.
struct ExportSize {
    std::uint32_t width = 2, height = 2;
    friend bool operator==(const ExportSize &, const ExportSize &) = default;
};

// The size rule: a budget of 16,000,000 pixels for a still and 2,050,000 for a movie, scaled from the
// state's size in points by the root of budget over area, but never above `maxScale`; each side
// truncated, at least 2, else rounded down to even.
ExportSize exportPixelSize(Size points, ExportFormat format, double maxScale);

// Everything one job's body is handed.
struct ExportJob {
    std::string id;                  // canonical upper-case UUID
    std::filesystem::path staged;    // <staging folder>/<id>/<name>; empty when the staging folder was refused at start
    SceneState state;                // motion still
    ExportFormat format = ExportFormat::png;
    ExportSize size;
    QPointer<ExportSession> session;
    async::CancellationToken token;  // cancelled when the job ends or is replaced
};

// The job body: renders, writes and checks the file and reports through the session.
QCoro::Task<> runExport(ExportJob job);

// Writes the 12-second movie of `canvas` into `staged`: 288 frames of 1/24 s from scene time 0.7 s,
// reporting progress after every sixth frame. Throws the writer's sentences, its FFmpeg errors, the
// canvas's errors and Cancelled.
QCoro::Task<> writeMovie(ExportCanvas &canvas, ExportSize size, std::filesystem::path staged,
                         QPointer<ExportSession> session, std::string job, async::CancellationToken token);

class ExportSession : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject *renderer READ renderer NOTIFY rendererChanged)
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(bool failed READ failed NOTIFY failedChanged)
    Q_PROPERTY(QUrl file READ fileUrl NOTIFY fileChanged)
    Q_PROPERTY(QObject *player READ playerObject NOTIFY playerChanged)
    Q_PROPERTY(bool actionFailed READ actionFailed NOTIFY actionFailedChanged)

public:
    static constexpr std::chrono::seconds timeoutInterval{60};

    // What a session works with; every member has the application's default when left empty.
    struct Services {
        ExportPreviewHooks preview;                                  // a SceneRenderer of the state's scene
        std::function<QCoro::Task<>(ExportJob)> body;                // runExport
        ExportCanvasFactory canvas;                                  // the scene host
        std::function<int(std::int64_t frame)> encoderFault;         // none
        std::function<QCoro::Task<>(async::CancellationToken)> timeout; // sleeps timeoutInterval
        std::function<SavePanel *()> savePanel;                      // a FileDialogSavePanel
        std::function<QScreen *()> activeScreen;                     // activeScreen()
        std::function<void(const std::filesystem::path &, QWindow *anchor)> share; // a SharingService
    };

    explicit ExportSession(Services services = {}, QObject *parent = nullptr);
    ~ExportSession() override;

    // "Veltrane-Exports" in the private work folder. Creates only the private work folder;
    // throws its BeachFailure when that folder is refused.
    static std::filesystem::path stagingDirectory();
    // Makes the staging folder (0700) or takes an existing real folder of this user and sets it back to
    // 0700. Throws "Veltrane couldn’t prepare its private temporary folder." for anything else.
    static void prepareStagingDirectory();
    // Prepares the staging folder, then makes the job's own folder that holds `staged` (0700); throws the
    // same sentence when either is refused, an empty `staged` included.
    static void prepareJobFolder(const std::filesystem::path &staged);
    // Removes entries of the staging folder named by a UUID (any case, any extension; a job's folder with
    // what it holds) and modified more than an hour before `now`; keeps everything else, follows no link,
    // reports nothing.
    static void purgeStaleExports(std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
    // Removes a staged file and then its job's folder, when that is left empty.
    static void removeStaged(const std::filesystem::path &staged);

    // Ends whatever was there and starts a new job for `state` (its motion made still); the file is named
    // after `title` (stagedFileName).
    void start(const SceneState &state, ExportFormat format, double maxScale, std::string_view title = "Veltrane");
    // Ends the running job and removes its unfinished file.
    void cancelJob();
    // Cancels the job, drops the result (unless it is shared or awaits a save) and returns to rest.
    void reset();

    QObject *renderer() const { return renderer_; }
    double progress() const { return progress_; }
    bool failed() const { return failed_; }
    const std::optional<std::filesystem::path> &file() const { return file_; }
    QUrl fileUrl() const;
    MoviePlayer *player() const { return player_; }
    QObject *playerObject() const;
    bool actionFailed() const { return actionFailed_; }
    const std::optional<std::string> &job() const { return job_; }
    const std::optional<std::filesystem::path> &staging() const { return staging_; }

    // Opens a save panel for the finished file, or brings forward the one open for it; a panel left open
    // for an earlier export is closed as cancelled first. The copy is written when the user confirms,
    // atomically (a new file renamed over the old), off the main thread; a failure sets `actionFailed`,
    // success emits `saved`. Nothing without a finished file.
    void save(ExportFormat format);
    // Puts the finished file on the clipboard: a still as "image/png" bytes only; a movie as a file the
    // way file managers paste one (the file is then kept by a reset, as a shared one is). Sets
    // `actionFailed` when there is no file, it cannot be read or the clipboard did not take it; clears it
    // and emits `copied` otherwise.
    void copyImage();
    // Hands the finished file to the desktop's "open with" chooser over `anchor`'s window; a reset then
    // keeps the file. Nothing without a finished file; reports nothing.
    void share(QWindow *anchor);

    // Called after every close of a save panel, once `pendingSave` is clear (the shell's activation rule).
    std::function<void()> onSavePanelDismissed;
    // The open save panel and the file it will copy.
    struct PendingSave {
        QPointer<SavePanel> panel;     // gone once the panel has closed and its copy is being written
        std::filesystem::path file;
        std::uint64_t number = 0;      // tells a late completion whether it is still the pending one
    };
    const std::optional<PendingSave> &pendingSave() const { return pendingSave_; }
    bool sharing() const { return sharing_; }
    void setActionFailed(bool failed);

    // For the job body. Each is a no-op unless `job` is the current job.
    bool isCurrent(const std::string &job) const { return job_ && *job_ == job; }
    void reportProgress(const std::string &job, double progress);
    void reportPlayer(const std::string &job, MoviePlayer *player);
    void publish(const std::string &job);
    // Logs "Veltrane export: <description>" (nothing for an empty one: the time-out), ends the job, sets
    // `failed`.
    void fail(const std::string &job, const std::string &description);

    const Services &services() const { return services_; }

signals:
    void rendererChanged();
    void progressChanged();
    void failedChanged();
    void fileChanged();
    void playerChanged();
    void actionFailedChanged();
    // A save panel's copy was written; the clipboard took a copy.
    void saved();
    void copied();

private:
    void setRenderer(QObject *renderer);
    void setProgress(double progress);
    void setFailed(bool failed);
    void setFile(std::optional<std::filesystem::path> file);
    void setPlayer(MoviePlayer *player);

    Services services_;
    QPointer<QObject> renderer_; // the preview may also go on its own (a renderer deleted after a failure)
    double progress_ = 0;
    bool failed_ = false;
    std::optional<std::filesystem::path> file_;
    MoviePlayer *player_ = nullptr;
    bool actionFailed_ = false;

    std::optional<std::string> job_;
    async::CancellationToken token_;
    std::optional<QCoro::Task<>> work_, timeout_;
    std::optional<std::filesystem::path> staging_;
    bool sharing_ = false;
    std::optional<PendingSave> pendingSave_;
    // The folder of the last successful save: the next save panel starts there.
    std::filesystem::path lastSaveFolder_;
    std::uint64_t saves_ = 0;
    friend QCoro::Task<> finishSave(QPointer<ExportSession>, std::uint64_t, std::filesystem::path,
                                    std::optional<std::filesystem::path>);
    SharingService *sharingService_ = nullptr; // made on the first share
};

} // namespace veltrane
