// Saving, copying and sharing a finished export.

#include "platform/async/Worker.hpp"
#include "Veltrane/export/ExportSession.hpp"
#include "platform/sharing/SharingService.hpp"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

namespace veltrane {
namespace fs = std::filesystem;
namespace {

QString qtPath(const fs::path &path) { return QString::fromStdString(path.string()); }

// Writes a copy of `from` to `to` through a temporary file beside `to` that is renamed over it, so a
// reader sees the old file or the whole new one. Runs on a worker.
bool copyAtomically(const fs::path &from, const fs::path &to) {
    QFile source(qtPath(from));
    QSaveFile target(qtPath(to));
    if (!source.open(QIODevice::ReadOnly) || !target.open(QIODevice::WriteOnly))
        return false;
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 read = source.read(chunk.data(), chunk.size());
        if (read < 0)
            return false; // the save file is discarded with its temporary file
        if (read == 0)
            break;
        if (target.write(chunk.constData(), read) != read)
            return false;
    }
    return target.commit();
}

bool isMovie(const fs::path &file) { return file.extension() == ".mp4"; }

// Where a first save panel starts: the user's pictures folder (xdg-user-dir PICTURES) when it exists,
// else the home folder; never the process's working folder.
fs::path picturesFolder() {
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (!pictures.isEmpty() && QFileInfo(pictures).isDir())
        return pictures.toStdString();
    return QDir::homePath().toStdString();
}

} // namespace

// The save panel's completion: the copy when the user confirmed, then the session's bookkeeping when it
// still exists. Runs on even when the session is gone, and keeps its own copy of the file's path.
QCoro::Task<> finishSave(QPointer<ExportSession> session, std::uint64_t number, fs::path file,
                         std::optional<fs::path> chosen) {
    bool failed = false;
    if (chosen) {
        auto copying = async::onWorker(async::CancellationToken(), [file, to = *chosen] { return copyAtomically(file, to); });
        failed = !co_await copying;
    }
    if (!session)
        co_return;
    if (failed)
        session->setActionFailed(true);
    else if (chosen)
        session->lastSaveFolder_ = chosen->parent_path();
    if (chosen && !failed)
        emit session->saved();
    if (session->pendingSave_ && session->pendingSave_->number == number)
        session->pendingSave_.reset();
    if (session->onSavePanelDismissed)
        session->onSavePanelDismissed();
}

void ExportSession::save(ExportFormat format) {
    if (!file_)
        return;
    if (pendingSave_) {
        if (pendingSave_->file == *file_) {
            if (pendingSave_->panel)
                pendingSave_->panel->bringToFront();
            return;
        }
        // Left from an earlier export: it would write that file, perhaps a still named as a movie.
        if (QPointer<SavePanel> stale = pendingSave_->panel)
            stale->close();
    }
    setActionFailed(false);
    SavePanel *panel = services_.savePanel ? services_.savePanel() : new FileDialogSavePanel;
    QScreen *screen = services_.activeScreen ? services_.activeScreen() : activeScreen();
    const std::uint64_t number = ++saves_;
    pendingSave_ = PendingSave{panel, *file_, number};
    const QString raw = QString::fromStdString(rawValue(format));
    panel->open({format == ExportFormat::png ? QStringLiteral("image/png") : QStringLiteral("video/mp4"),
                 QString::fromStdString(suggestedSaveName(format)), raw, screen,
                 lastSaveFolder_.empty() ? picturesFolder() : lastSaveFolder_},
                [weak = QPointer<ExportSession>(this), number, file = *file_](std::optional<fs::path> chosen) {
                    // The task runs on by itself; dropping it here does not stop it.
                    (void)finishSave(weak, number, file, std::move(chosen));
                });
}

void ExportSession::copyImage() {
    auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!file_ || !application) {
        setActionFailed(true);
        return;
    }
    QFile source(qtPath(*file_));
    if (!source.open(QIODevice::ReadOnly)) {
        setActionFailed(true);
        return;
    }
    auto *data = new QMimeData;
    if (isMovie(*file_)) {
        // A movie's bytes are no image: it goes as a file, the way file managers copy one.
        const QUrl url = QUrl::fromLocalFile(qtPath(*file_));
        data->setUrls({url});
        data->setData(QStringLiteral("x-special/gnome-copied-files"), "copy\n" + url.toEncoded());
        sharing_ = true; // a paste may come after a reset
    } else {
        const QByteArray bytes = source.readAll();
        if (source.error() != QFileDevice::NoError) {
            delete data;
            setActionFailed(true);
            return;
        }
        data->setData(QStringLiteral("image/png"), bytes);
    }
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->setMimeData(data); // takes it, replacing what the clipboard held
    // X11 reports no failure: the clipboard is ours afterwards or it did not take the data.
    const bool refused = QGuiApplication::platformName() == QLatin1String("xcb") && !clipboard->ownsClipboard();
    setActionFailed(refused);
    if (!refused)
        emit copied();
}

void ExportSession::share(QWindow *anchor) {
    if (!file_)
        return;
    sharing_ = true;
    if (services_.share) {
        services_.share(*file_, anchor);
        return;
    }
    if (!sharingService_)
        sharingService_ = new SharingService(QStringLiteral("xdg-open"), this);
    sharingService_->share(*file_, anchor);
}

} // namespace veltrane
