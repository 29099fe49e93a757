/*
 * Keeps callbacks in a map shared by all copies of a token and runs them when one copy cancels. A
 * registration refers to that map weakly and removes its own entry by id, so it may outlive the
 * token. A child token is an ordinary token whose state holds a registration with its parent. The
 * map has no lock; only the cancelled flag is atomic.
 */
#include "platform/async/Cancellation.hpp"

#include <map>
#include <utility>
#include <vector>

namespace veltrane::async {

struct CancellationToken::State {
    std::atomic<bool> cancelled{false};
    std::map<std::uint64_t, std::function<void()>> callbacks;
    // Starts at 1 so that 0, the id of an empty registration, never matches an entry. Rising ids
    // also make the map's order the registration order.
    std::uint64_t nextId = 1;
    CancellationRegistration parentLink;
};


CancellationRegistration::CancellationRegistration(std::weak_ptr<void> state, std::uint64_t id)
    : state_(std::move(state)), id_(id) {}

CancellationRegistration::CancellationRegistration(CancellationRegistration &&other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

CancellationRegistration &CancellationRegistration::operator=(CancellationRegistration &&other) noexcept {
    if (this != &other) {
        // The old callback has to be unregistered before its id is overwritten, or nothing could
        // remove it any more.
        reset();
        state_ = std::move(other.state_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

CancellationRegistration::~CancellationRegistration() { reset(); }

void CancellationRegistration::reset() {
    if (auto locked = state_.lock()) {
        auto *state = static_cast<CancellationToken::State *>(locked.get());
        state->callbacks.erase(id_);
    }
    state_.reset();
    id_ = 0;
}

CancellationToken::CancellationToken() : state_(std::make_shared<State>()) {}

void CancellationToken::cancel() const {
    // The flag is set before any callback runs, so one registered during the loop runs at once
    // instead of entering the map.
    if (state_->cancelled.exchange(true))
        return;
    // A callback may unregister later ones or drop the last copy of another token: take the list first,
    // then run each entry only while it is still registered.
    const auto keep = state_;
    std::vector<std::uint64_t> ids;
    ids.reserve(keep->callbacks.size());
    for (const auto &[id, _] : keep->callbacks)
        ids.push_back(id);
    for (const auto id : ids) {
        auto found = keep->callbacks.find(id);
        if (found == keep->callbacks.end())
            continue;
        // Moved out and erased before the call, so a callback may reset its own registration
        // without destroying itself while running. If callback 1 resets registration 3, the lookup
        // of 3 fails and it is skipped.
        auto callback = std::move(found->second);
        keep->callbacks.erase(found);
        callback();
    }
}

bool CancellationToken::isCancelled() const noexcept { return state_->cancelled.load(); }

void CancellationToken::throwIfCancelled() const {
    if (isCancelled())
        throw Cancelled{};
}

CancellationRegistration CancellationToken::onCancel(std::function<void()> callback) const {
    if (isCancelled()) {
        callback();
        return {};
    }
    const auto id = state_->nextId++;
    state_->callbacks.emplace(id, std::move(callback));
    return CancellationRegistration(std::weak_ptr<void>(std::static_pointer_cast<void>(state_)), id);
}

CancellationToken CancellationToken::child() const {
    CancellationToken result;
    std::weak_ptr<State> weakChild = result.state_;
    // The callback holds the child weakly, so the parent does not keep it alive; when the child's
    // last copy goes, parentLink unregisters it. Under a cancelled parent the callback runs at
    // once and the child is returned already cancelled.
    result.state_->parentLink = onCancel([weakChild] {
        if (auto child = weakChild.lock()) {
            CancellationToken handle;
            handle.state_ = child;
            handle.cancel();
        }
    });
    return result;
}

} // namespace veltrane::async
