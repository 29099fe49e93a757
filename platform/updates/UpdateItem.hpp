#pragma once
// What an update check found and how the user answers it: the item offered, the state of the check that
// found it, and the reply that carries the user's choice back to the updater.

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace veltrane::updates {

// The archive of an installable update.
struct UpdateArchive {
    QUrl url;                  // https, with a host
    std::uint64_t length = 0;  // exact size in bytes
    QByteArray signature;      // Ed25519 over the archive's SHA-256, 64 bytes
};

struct UpdateItem {
    QString version;           // dotted decimal, compared with the running version
    QString displayVersion;    // shown to the user
    std::optional<QString> description;
    std::optional<QString> descriptionFormat;
    std::optional<UpdateArchive> archive;
    // No archive, or an application folder this user cannot replace: the user is told, nothing installs.
    bool informationOnly = true;
};

struct CheckState {
    bool userInitiated = false;
};

// The user's answer; the raw values are part of the updater's interface.
enum class UserChoice { install = 1, dismiss = 2 };

// The updater's reply for one offered update. Move-only; answers at most once. A reply dropped without
// an answer answers dismiss, so an updater never waits for a reply that is gone.
class Reply {
public:
    Reply() = default;
    explicit Reply(std::function<void(UserChoice)> answer) : answer_(std::move(answer)) {}
    Reply(Reply &&other) noexcept : answer_(std::exchange(other.answer_, {})) {}
    Reply &operator=(Reply &&other) noexcept {
        if (this != &other) {
            Reply dropped(std::move(*this));
            answer_ = std::exchange(other.answer_, {});
        }
        return *this;
    }
    Reply(const Reply &) = delete;
    Reply &operator=(const Reply &) = delete;
    ~Reply() { (*this)(UserChoice::dismiss); }

    // Answers; later calls do nothing.
    void operator()(UserChoice choice) {
        if (auto answer = std::exchange(answer_, {}))
            answer(choice);
    }
    explicit operator bool() const { return bool(answer_); }

private:
    std::function<void(UserChoice)> answer_;
};

} // namespace veltrane::updates
