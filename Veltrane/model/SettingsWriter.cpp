/*
 * Delays and merges settings writes. Each schedule() cancels the previous token and starts a
 * coroutine that sleeps and then calls writeNow(), which also drops a waiting request. The
 * settings are fetched at the moment of writing, so the last edits are included.
 */
#include "Veltrane/model/SettingsWriter.hpp"

#include "Veltrane/model/SetIfChanged.hpp"
#include "platform/async/Sleep.hpp"

#include <QPointer>

#include <QCoro/QCoroTask>

namespace veltrane {

SettingsWriter::SettingsWriter(Services services, QObject *parent) : QObject(parent), services_(std::move(services)) {}

SettingsWriter::~SettingsWriter() {
    if (scheduled_)
        scheduled_->cancel();
}

void SettingsWriter::schedule() {
    if (scheduled_)
        scheduled_->cancel();
    scheduled_.emplace();
    // Both values are parameters, not captures: the coroutine frame keeps its own copies, while
    // captures would die with the temporary lambda at the first suspension.
    [](QPointer<SettingsWriter> self, async::CancellationToken token) -> QCoro::Task<> {
        try {
            auto sleep = async::sleepFor(std::chrono::milliseconds(350), token);
            co_await std::move(sleep);
        } catch (const async::Cancelled &) {
        }
        // Cut short or not, only a request that still stands writes.
        if (!token.isCancelled() && self)
            self->writeNow();
    }(QPointer(this), *scheduled_);
}

void SettingsWriter::writeNow() {
    if (scheduled_) {
        // The sleeping coroutine holds its own token, so resetting the member alone would not stop
        // it.
        scheduled_->cancel();
        scheduled_.reset();
    }
    bool failed = false;
    try {
        const Preferences &preferences = services_.preferences();
        services_.write ? services_.write(services_.store, preferences) : services_.store.save(preferences);
    } catch (const std::exception &) {
        // Shown only as failed(); the settings stay in memory as edited.
        failed = true;
    }
    setIfChanged(this, failed_, failed, &SettingsWriter::failedChanged);
}

} // namespace veltrane
