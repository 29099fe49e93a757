/*
 * Shows one save dialog and reports its outcome once. open() keeps the completion and builds the
 * dialog; accepting, cancelling and close() all lead to finish(), which empties the stored
 * completion, hides the dialog, schedules the panel's deletion and then calls the completion. The
 * two free functions choose a screen and place a window on it.
 */
#include "platform/sharing/SavePanel.hpp"

#include <QCursor>
#include <QFileDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWindow>

namespace veltrane {

FileDialogSavePanel::FileDialogSavePanel() = default;

FileDialogSavePanel::~FileDialogSavePanel() {
    // The finished handler reads dialog_ and completion_, so it is cut off before those members
    // are destroyed.
    if (dialog_)
        dialog_->disconnect(this);
}

void FileDialogSavePanel::open(Options options, Completion completion) {
    if (dialog_)
        return;
    completion_ = std::move(completion);
    dialog_ = std::make_unique<QFileDialog>();
    dialog_->setAcceptMode(QFileDialog::AcceptSave);
    dialog_->setFileMode(QFileDialog::AnyFile);
    dialog_->setWindowModality(Qt::NonModal);
    dialog_->setMimeTypeFilters({options.mimeType});
    dialog_->setDefaultSuffix(options.suffix);
    if (!options.folder.empty())
        dialog_->setDirectory(QString::fromStdString(options.folder.string()));
    dialog_->selectFile(options.name);
    connect(dialog_.get(), &QFileDialog::finished, this, [this](int result) {
        const QStringList files = dialog_->selectedFiles();
        // Accepting without any selected file counts as a cancel.
        if (result == QDialog::Accepted && !files.isEmpty())
            finish(std::filesystem::path(files.first().toStdString()));
        else
            finish(std::nullopt);
    });
    dialog_->show();
    // A native chooser has no window of ours; Qt's own dialog is placed here.
    if (QWindow *shown = window())
        centerWindow(shown, options.screen);
}

void FileDialogSavePanel::bringToFront() {
    if (!dialog_)
        return;
    dialog_->raise();
    dialog_->activateWindow();
}

void FileDialogSavePanel::close() {
    if (dialog_ && dialog_->isVisible())
        dialog_->reject(); // emits finished, which runs the completion
    // After reject() the completion is already gone and this does nothing; it matters when the
    // dialog was not visible and so emitted no signal.
    finish(std::nullopt);
}

QWindow *FileDialogSavePanel::window() const {
    return dialog_ && dialog_->isVisible() ? dialog_->windowHandle() : nullptr;
}

void FileDialogSavePanel::finish(std::optional<std::filesystem::path> chosen) {
    if (!completion_)
        return;
    // Emptied before the call, so a completion that calls close() again finds nothing left to run.
    Completion completion = std::exchange(completion_, nullptr);
    if (dialog_)
        dialog_->hide();
    // Deferred, because this often runs inside the dialog's own finished signal.
    deleteLater();
    completion(std::move(chosen));
}

void centerWindow(QWindow *window, QScreen *screen) {
    if (!window || !screen)
        return;
    const QRect visible = screen->availableGeometry();
    const QRect frame = window->frameGeometry();
    if (frame.width() <= 0 || frame.height() <= 0)
        return;
    // Sizes are of the whole frame, while resize() takes the inside without title bar and borders.
    // A frame of 1000 by 1300 with a 40-pixel title bar, on an area 1080 high, becomes 1000 by
    // 1080, so the inside is resized to 1000 by 1040.
    const QSize size(std::min(visible.width(), frame.width()), std::min(visible.height(), frame.height()));
    const QSize margins = frame.size() - window->geometry().size();
    window->resize(size - margins);
    window->setFramePosition(visible.center() - QPoint(size.width() / 2, size.height() / 2));
}

QScreen *activeScreen() {
    if (QWindow *focused = QGuiApplication::focusWindow(); focused && focused->screen())
        return focused->screen();
    if (QScreen *pointed = QGuiApplication::screenAt(QCursor::pos()))
        return pointed;
    return QGuiApplication::primaryScreen();
}

} // namespace veltrane
