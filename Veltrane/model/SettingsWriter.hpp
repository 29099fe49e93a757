#pragma once
// Writes the user's settings file: at once, or after a burst of edits (350 ms after the last request, so a
// dragged slider writes once), and tells whether the last write failed. A failed write leaves the settings
// in memory as edited, and the file as it was.
//
// One per application object, which hands in the settings as they are now. Main thread only. A pending write
// holds the object weakly and is dropped with it.

#include "Veltrane/model/PreferenceStore.hpp"
#include "platform/async/Cancellation.hpp"

#include <QObject>

#include <functional>
#include <optional>

namespace veltrane {

class SettingsWriter : public QObject {
    Q_OBJECT
public:
    struct Services {
        PreferenceStore store;
        // The settings as they are now.
        std::function<const Preferences &()> preferences;
        // Writes them; absent: store.save(). Throws as PreferenceStore::save does.
        std::function<void(const PreferenceStore &store, const Preferences &preferences)> write;
    };

    explicit SettingsWriter(Services services, QObject *parent = nullptr);
    ~SettingsWriter() override;

    // Writes 350 ms from now, unless another request or a write comes first.
    void schedule();
    // Writes now; a scheduled write is dropped.
    void writeNow();

    const PreferenceStore &store() const { return services_.store; }
    // A scheduled write has not run yet.
    bool pending() const { return scheduled_.has_value(); }
    // The last write failed.
    bool failed() const { return failed_; }

signals:
    void failedChanged();

private:
    Services services_;
    std::optional<async::CancellationToken> scheduled_;
    bool failed_ = false;
};

} // namespace veltrane
