// Veltrane's entry point: one process per session (a second launch asks the first to bring a window
// forward and ends), the application object and its shell on the real services, then the event loop.
// SIGTERM, SIGINT and SIGHUP end the loop, and the object shuts down (a pending settings change is written).

#include "Veltrane/shell/AppShell.hpp"
#include "Veltrane/shell/CrashReporting.hpp"
#include "Veltrane/shell/ShellUpdates.hpp"
#include "Veltrane/shell/SingleInstance.hpp"
#include "Veltrane/shell/UpdateInstaller.hpp"
#include "Veltrane/app/Veltrane.hpp"
#include "platform/async/MainThread.hpp"
#include "Veltrane/views/AppSettingsModel.hpp"
#include "Veltrane/views/SceneBrowserModel.hpp"
#include "Veltrane/desktop/FinderGeometry.hpp"
#include "Veltrane/desktop/FinderPeerLauncher.hpp"
#include "Veltrane/host/SceneGPU.hpp"
#include "platform/bundle/AppFolders.hpp"
#include "platform/codesign/BundleSeal.hpp"
#include "platform/codesign/SigningKeys.hpp"
#include "platform/gpu/DriverThreads.hpp"
#include "platform/gpu/ShaderCacheSeed.hpp"
#include "platform/log/Log.hpp"
#include "platform/system/MemoryRelease.hpp"
#include "platform/system/ProcessEnvironment.hpp"
#include "platform/system/TerminationSignals.hpp"

#include <QApplication>
#include <QtConcurrent/QtConcurrentRun>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace {

// The settings window's switch over this build's crash reporting.
class ApplicationCrashReporting : public veltrane::CrashReportingControl {
public:
    std::optional<std::string> address() const override { return veltrane::crashReportDSN(); }
    void configure() override { veltrane::configureCrashReporting(); }
};

// The first run after an update: "--remove-replaced <folder>" names the application folder this version
// replaced. It is removed when it is what the update made of it (a hidden sibling of this application);
// the arguments are then used up, and the launch goes on as any other.
void removeReplacedApplication(int &argc, char *argv[]) {
    if (argc != 3 || std::string_view(argv[1]) != "--remove-replaced")
        return;
    std::error_code error;
    // <application>/Contents/MacOS/Veltrane
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error && !veltrane::removeReplacedApplication(program.parent_path().parent_path().parent_path(), argv[2]))
        std::fprintf(stderr, "Veltrane: not removed: %s\n", argv[2]);
    argc = 1;
}

// --help and --version are answered before Qt looks for a display, so that they work anywhere.
bool answeredCommandLine(int argc, char *argv[]) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("Veltrane %s\n", VELTRANE_VERSION);
            return true;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf("Usage: Veltrane [--help] [--version]\n"
                        "A live desktop wallpaper: draws an animated scene on the desktop, shaped around the\n"
                        "desktop icons, with a tray menu, a scene browser and settings. Started again while\n"
                        "running, it brings the running copy's window forward.\n"
                        "  --help     show this text\n"
                        "  --version  show the version\n");
            return true;
        }
    }
    return false;
}

// Mesa's shader cache for this process, seeded with the driver code the build compiled for the built-in
// scenes' first frames (platform/gpu/ShaderCacheSeed.hpp): a cold launch then draws its first frame without
// compiling it. Before any thread starts: the driver reads these variables when it loads, and the programs
// Veltrane starts get the environment without them.
void useShaderCacheSeed() {
    std::error_code error;
    // <application>/Contents/MacOS/Veltrane
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return;
    std::string note;
    const auto variables = veltrane::gpu::useShaderCacheSeed(
        program.parent_path().parent_path() / "Resources" / "ShaderSeed", veltrane::cachesFolder() / "ShaderCache",
        [](const char *name) { return std::getenv(name); }, &note);
    if (!note.empty())
        veltrane::log("gpu", "shader seed left out: " + note);
    for (const auto &[name, value] : variables)
        veltrane::setOwnEnvironmentVariable(name, value);
}

// A driver that draws on the processor rasterises with half the cores unless the user chose how many
// (platform/gpu/DriverThreads.hpp). Before any thread starts, like the shader seed.
void limitRasteriserThreads() {
    const auto environment = [](const char *name) { return std::getenv(name); };
    for (const auto &[name, value] : veltrane::gpu::driverThreadVariables(environment, veltrane::gpu::usableCores()))
        veltrane::setOwnEnvironmentVariable(name, value);
}

// The application proper, from the first scene's GPU objects to the shut-down after the event loop. Its
// objects are gone when it returns.
int run(veltrane::SingleInstance &instance) {
    // The GPU objects every scene draws with (device, shared pipelines, textures) are made on a worker
    // while the main thread verifies the scene bundles and builds the application; the first scene waits
    // for them only if they are not ready by then.
    (void)QtConcurrent::run([] { veltrane::SceneGPU::prepareShared(); });

    veltrane::TerminationSignals termination;
    QObject::connect(&termination, &veltrane::TerminationSignals::received, QCoreApplication::instance(), [](int) { QCoreApplication::quit(); });

    // Linux has no Finder: the stand-in shipped beside the program serves the desktop icons. Started, off
    // the main thread, when none answers.
    (void)QtConcurrent::run(
        [program = veltrane::finderPeerProgram(QCoreApplication::applicationFilePath().toStdString())] {
            veltrane::ensureFinderPeer(program);
        });

    // One Finder reader: the desktop polling and the set-up's permission question share its queue.
    veltrane::FinderGeometry finder;
    veltrane::Veltrane veltrane(veltrane::AppServices::system(finder));
    veltrane::ShellServices shellServices = veltrane::ShellServices::system(veltrane, finder);
    shellServices.makeBrowserModel = [&veltrane](veltrane::AppShell &shell) -> QObject * {
        QPointer<veltrane::AppShell> owner(&shell);
        return veltrane::SceneBrowserModel::make(
            veltrane,
            [owner](veltrane::SettingsPage page) {
                if (owner)
                    owner->openSettingsWindow(page);
            },
            [owner] {
                if (owner)
                    owner->terminate();
            },
            [owner] {
                if (owner && owner->services().openLoginItemsSettings)
                    owner->services().openLoginItemsSettings();
            });
    };
    shellServices.makeSettingsModel = [&veltrane](veltrane::AppShell &, veltrane::SettingsPage page) -> QObject * {
        return veltrane::AppSettingsModel::make(veltrane, std::make_unique<ApplicationCrashReporting>(), page);
    };
    veltrane::ShellUpdates updates;
    updates.setInstanceHandover([&instance] { instance.close(); }, [&instance] { instance.listen(); });
    updates.install(shellServices);
    veltrane::AppShell shell(veltrane, std::move(shellServices));
    updates.setShell(&shell);
    instance.onReopen = [&shell] { shell.reopen(); };
    shell.launch();
    const int status = QApplication::exec();
    veltrane.shutDown();
    // The next launch compiles none of the pipelines this one compiled.
    veltrane::SceneGPU::saveSharedPipelineCache();
    return status;
}

} // namespace

int main(int argc, char *argv[]) {
    removeReplacedApplication(argc, argv);
    if (answeredCommandLine(argc, argv))
        return 0;
    veltrane::configureAllocator();        // before any thread allocates
    veltrane::keepCryptoUntilExit();       // before any thread uses OpenSSL
    useShaderCacheSeed();                  // before any thread starts
    limitRasteriserThreads();              // before any thread starts
    veltrane::TerminationSignals::block(); // before Qt starts any thread
    // The application's own signature (every file of the bundle read and hashed) is checked on a worker
    // while Qt starts; the scene store waits for it only if it is not done by then. It loads no library, so
    // it does not hold up Qt's own loading, as starting the graphics driver here would.
    (void)QtConcurrent::run([] { (void)veltrane::SigningTrust::ofThisApplication().identity(); });
    QApplication app(argc, argv);
    QApplication::setApplicationName("Veltrane");
    QApplication::setQuitOnLastWindowClosed(false);

    veltrane::SingleInstance instance;
    if (instance.askRunningToReopen())
        return 0;
    instance.listen();
    const int status = run(instance);
    // The tasks cancelled at shut-down end before the event queue goes with the application object.
    veltrane::async::finishPostedWork();
    return status;
}
