#pragma once
// Hands a file to the desktop's "open with" chooser: the desktop portal's OpenURI.OpenFile on the session
// bus (the file as a read-only descriptor, the chooser always asked for, placed by the desktop over the
// anchor window); where the portal is missing from the bus or refuses the call, `xdg-open` with the path,
// started with an argument list, never through a shell. Main thread; reports nothing to its caller: a
// chooser that cannot be shown is not detected.

#include <QObject>
#include <QString>

#include <filesystem>

class QWindow;

namespace veltrane {

class SharingService : public QObject {
    Q_OBJECT

public:
    // "xdg-open", found on PATH.
    explicit SharingService(QString opener = QStringLiteral("xdg-open"), QObject *parent = nullptr);

    // Returns at once; the portal's answer arrives later. `anchor` may be none.
    void share(const std::filesystem::path &file, QWindow *anchor);

signals:
    // For the tests: the file went to the portal (`portal` true) or to the opener program.
    void handedOver(bool portal);

private:
    void openWithProgram(const std::filesystem::path &file);

    QString opener_;
};

// The portal's name for a window: "x11:" and its X window id in hexadecimal; empty without a window.
QString portalParentWindow(QWindow *window);

} // namespace veltrane
