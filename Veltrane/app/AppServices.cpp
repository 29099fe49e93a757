#include "Veltrane/app/AppServices.hpp"

#include "Veltrane/async/Sleep.hpp"
#include "Veltrane/model/QtSceneCalendar.hpp"
#include "Veltrane/model/QtScreenSource.hpp"
#include "Veltrane/store/ScenePlugins.hpp"
#include "platform/bundle/AppFolders.hpp"
#include "platform/bundle/Bundle.hpp"

#include <QRandomGenerator>

#include <ctime>

namespace veltrane {

AppServices AppServices::system() {
    AppServices services;
    services.uptime = [] {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
    };
    services.now = [] { return std::chrono::system_clock::now(); };
    services.calendar = [] { return std::make_unique<QtSceneCalendar>(); };
    services.screens = std::make_shared<QtScreenSource>();
    services.plugins = &ScenePlugins::shared();
    services.random = [] { return QRandomGenerator::system()->generate(); };
    services.appSupport = appSupportFolder();
    if (const auto bundle = Bundle::main())
        services.resources = bundle->path() / "Contents/Resources";
    services.sleepAwake = [](std::chrono::duration<double> duration, async::CancellationToken token) -> QCoro::Task<> {
        auto sleep = async::sleepCountingSuspend(duration, std::move(token));
        co_await std::move(sleep);
    };
    services.loginItem = LoginItem::mainApplication();
    services.urlSession = &UrlSession::shared();
    return services;
}

} // namespace veltrane
