#pragma once
// What the X server says about the whole desktop, as notices: the current virtual desktop changed, another
// application came to the front, a new application window appeared, the screen saver started or stopped.
// One per application object; main thread only. Uses its own X connection (the display Qt uses, or
// $DISPLAY), read from the event loop: no timer, no polling.
//
// An application "comes to the front" when the process owning `_NET_ACTIVE_WINDOW` changes (the window's
// `_NET_WM_PID`; the window itself where that is missing), not on every window change within one
// application. A "new window" is one that appears in the window manager's `_NET_CLIENT_LIST`. Without a
// window manager neither list exists and nothing is reported.
//
// The screen counts as asleep while the MIT-SCREEN-SAVER extension reports the saver on (or cycling). DPMS
// levels have no notification in the X protocol version Debian 12 ships, so they are not followed; the
// saver starts before the screens are powered down.

#include <QObject>

#include <memory>

namespace veltrane {

class RootEvents : public QObject {
    Q_OBJECT
public:
    // Connects to the display; an object without a connection reports nothing.
    explicit RootEvents(QObject *parent = nullptr);
    ~RootEvents() override;

    bool connected() const;
    bool screenSaverActive() const;

signals:
    void activeSpaceChanged();
    void applicationActivated();
    void applicationLaunched();
    void screenSaverChanged(bool active);

private:
    void readEvents();
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace veltrane
