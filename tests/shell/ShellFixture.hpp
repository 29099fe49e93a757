#pragma once
// A shell on fakes: the Finder's answers, the screen, the save panel, the modal window and the update
// notice are the test's; the windows are real Qt Quick windows on the offscreen platform; the application
// object runs on the fakes of AppFixture.

#include "Veltrane/shell/AppShell.hpp"
#include "Veltrane/shell/DesktopSetupModel.hpp"
#include "Veltrane/shell/ShellWindow.hpp"
#include "tests/app/AppFixture.hpp"

#include <QCoro/QCoroSignal>
#include <QWindow>

namespace veltrane::testing {

// Holds the Finder's answer until the test opens it.
class Gate : public QObject {
    Q_OBJECT
signals:
    void opened();
};

struct ShellFixture {
    explicit ShellFixture(std::vector<std::string> builtIn = {"beach", "forest"},
                          const std::map<std::string, std::string> &titles = {})
        : app(std::move(builtIn), {}, titles) {}

    void settings(bool setupComplete, bool adaptation) {
        app.writeSettings(std::string(R"({"desktopIconSetupComplete":)") + (setupComplete ? "true" : "false") +
                          R"(,"adaptation":)" + (adaptation ? "true" : "false") + "}");
    }

    AppShell &make() {
        Veltrane &model = app.make();
        ShellServices services;
        services.finderAccess = [this](bool prompt) -> QCoro::Task<FinderAccess> {
            prompts.push_back(prompt);
            if (holdAnswer)
                co_await qCoro(&gate, &Gate::opened);
            co_return answer;
        };
        services.activeScreen = [this] { return screen; };
        services.makePreview = [this](double width, double height) -> QCoro::Task<std::optional<OnboardingPreview>> {
            previewAsked = QSizeF(width, height);
            co_return std::nullopt;
        };
        services.modalWindow = [this] { return modal.data(); };
        services.savePanelOpen = [this] { return savePanel; };
        services.bringSavePanelForward = [this] { ++savePanelForward; };
        services.purgeStaleExports = [] {};
        services.terminate = [this] { ++terminated; };
        services.openLoginItemsSettings = [this] { ++loginSettingsOpened; };
        services.trayItem = false;
        services.defaults = UserDefaults(app.home.path() / "defaults.json");
        services.notice = [this] { return notice; };
        services.replyToNotice = [this](bool install) { replies.push_back(install); };
        services.hasUpdater = [this] { return updater; };
        services.newScenes = [this] { return newScenes; };
        services.checkForUpdates = [this] { ++updateChecks; };
        if (!browserRoot.isEmpty())
            services.browserRoot = browserRoot;
        shell = std::make_unique<AppShell>(model, std::move(services));
        return *shell;
    }

    // Runs the launch and the set-up decision to their end.
    void launch() {
        shell->launch();
        runEventsUntil([this] { return shell->desktopSetup() || shell->started(); });
    }

    DesktopSetupModel *setupModel() const {
        return shell->desktopSetup() ? shell->desktopSetup()->findChild<DesktopSetupModel *>() : nullptr;
    }

    AppFixture app;
    std::unique_ptr<AppShell> shell;
    FinderAccess answer = FinderAccess::granted;
    bool holdAnswer = false;
    Gate gate;
    std::vector<bool> prompts;
    std::optional<QRect> screen = QRect(0, 0, 1440, 875);
    std::optional<QSizeF> previewAsked;
    QPointer<QWindow> modal;
    bool savePanel = false;
    int savePanelForward = 0;
    int terminated = 0;
    int loginSettingsOpened = 0;
    std::optional<UpdateNotice> notice;
    std::vector<bool> replies;
    bool updater = false;
    bool newScenes = false;
    // The browser's content when not empty (the shell's own view otherwise).
    QByteArray browserRoot;
    int updateChecks = 0;
};

} // namespace veltrane::testing
