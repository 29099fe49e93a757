#pragma once
// One live picture of a scene as its owner drives it: the application object's desktop, candidate and
// preview renderers and the export sheet's preview. SceneRenderer is the real one; tests drive their owners
// with a fake. Owned by whoever made it, through the QObject tree; dropped with close() and deleteLater(),
// never deleted inside its own callbacks.

#include "SceneSDK/SceneState.hpp"

#include <QObject>
#include <QPointer>

#include <functional>

namespace veltrane {

class SceneRendering : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Takes a new state; an equal state, or any state after close(), is ignored.
    virtual void update(const SceneState &state) = 0;
    // Ends the renderer for good and drops both callbacks. A second call does nothing.
    virtual void close() = 0;
    // A host shows the picture in a window that is on screen and not fully covered.
    virtual bool isVisibleInWindow() const = 0;
    // Lets go of memory kept only to spare the next frames making it again (their frame buffers); the
    // picture stays. For when frames may not come for a while, or many megabytes were just given back.
    virtual void releaseSpareMemory() {}

    // Closes `renderer`, lets the event loop delete it and forgets it.
    static void drop(QPointer<SceneRendering> &renderer) {
        if (renderer) {
            renderer->close();
            renderer->deleteLater();
        }
        renderer = nullptr;
    }

    // Called once, when the first frame is ready. Dropped by close().
    std::function<void()> onFrame;
    // Called once, after a failure has been logged and has closed the renderer: the renderer is closed
    // before the call, so the owner may drop it from inside. Dropped by close(); never called after it.
    std::function<void()> onFailure;

signals:
    // The window showing the picture came on screen or went off it.
    void visibilityChanged();
};

} // namespace veltrane
