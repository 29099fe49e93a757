#pragma once
// A non-modal chooser of the place to save one file: the desktop's own chooser where Qt's platform theme
// offers one (portal, GTK), else Qt's dialog, centred on the screen it is given. The application stays
// usable while it is open. Made by whoever saves; the completion runs exactly once, on the main thread,
// when the user confirms or cancels, or when close() is called (as cancelled). Needs a QApplication.

#include <QObject>
#include <QPointer>
#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

class QFileDialog;
class QScreen;
class QWindow;

namespace veltrane {

class SavePanel : public QObject {
    Q_OBJECT

public:
    struct Options {
        QString mimeType;      // "image/png", "video/mp4": the only type offered
        QString name;          // the name field, with its suffix
        QString suffix;        // added to a typed name that has none
        QScreen *screen = nullptr; // where the panel is centred; none: where the system puts it
        std::filesystem::path folder; // where the panel starts; empty: where the system chooses
    };
    // The place the user chose, or nothing when the panel was cancelled or closed.
    using Completion = std::function<void(std::optional<std::filesystem::path> chosen)>;

    using QObject::QObject;

    // Shows the panel once; a second call does nothing.
    virtual void open(Options options, Completion completion) = 0;
    // Raises the open panel and gives it the keyboard.
    virtual void bringToFront() = 0;
    // Closes the panel as cancelled; its completion runs now unless it ran before.
    virtual void close() = 0;
    // The panel's window while it is shown, for the shell; none for a native chooser of another process.
    virtual QWindow *window() const = 0;
};

// The application's panel over QFileDialog. Deletes itself later once its completion has run.
class FileDialogSavePanel final : public SavePanel {
    Q_OBJECT

public:
    FileDialogSavePanel();
    ~FileDialogSavePanel() override;

    void open(Options options, Completion completion) override;
    void bringToFront() override;
    void close() override;
    QWindow *window() const override;

private:
    void finish(std::optional<std::filesystem::path> chosen);

    std::unique_ptr<QFileDialog> dialog_;
    Completion completion_;
};

// Centres `window` on `screen`'s available area, shrinking it to fit; does nothing without a screen or for
// an empty window.
void centerWindow(QWindow *window, QScreen *screen);

// The screen for a new window: the focused window's, else the one under the pointer, else the primary one.
QScreen *activeScreen();

} // namespace veltrane
