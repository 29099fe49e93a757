#pragma once
// Running catalog coroutines to their end from a test, and naming how they ended.

#include "base/BeachFailure.hpp"
#include "platform/async/Cancellation.hpp"
#include "platform/network/UrlError.hpp"
#include "tests/support/TestSupport.hpp"

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace veltrane::testing {

// How an awaited operation ended: "done", a URL error's code name, "cancelled", or a BeachFailure's
// sentence.
template <typename T> struct Ending {
    std::string text;
    std::optional<T> value;
    bool finished() const { return !text.empty(); }
};

template <typename T, typename Start> QCoro::Task<> runInto(Start start, std::shared_ptr<Ending<T>> ending) {
    try {
        auto task = start();
        if constexpr (std::is_void_v<T> || std::is_same_v<T, std::monostate>) {
            co_await task;
        } else {
            ending->value.emplace(co_await task);
        }
        ending->text = "done";
    } catch (const UrlError &error) {
        ending->text = toString(error.code());
    } catch (const async::Cancelled &) {
        ending->text = "cancelled";
    } catch (const BeachFailure &failure) {
        ending->text = failure.description();
    }
}

// Starts `start()` (a function returning a QCoro task of T) and returns its ending, filled when it ends.
template <typename T, typename Start> std::shared_ptr<Ending<T>> begin(Start start) {
    auto ending = std::make_shared<Ending<T>>();
    runInto<T>(std::move(start), ending);
    return ending;
}

// Starts and waits (running the event loop) for the end.
template <typename T, typename Start> Ending<T> complete(Start start) {
    auto ending = begin<T>(std::move(start));
    runEventsUntil([&] { return ending->finished(); }, std::chrono::milliseconds(30'000));
    return std::move(*ending);
}

} // namespace veltrane::testing
