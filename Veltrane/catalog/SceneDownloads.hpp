#pragma once
// Downloading catalog scenes: one scene for a switch (fetched when missing, broken or outdated, then shown),
// every scene of a bundle, and what the browser shows of them: the scene downloading, the bundle run, the
// one failure sentence. Each flow runs on the main thread, suspends only while the catalog or the store
// works, and reads the catalog again after every suspension, so a build the catalog no longer publishes is
// never installed.
//
// One per application object, which shows scenes, knows the broken ones and the user's language, and
// mirrors the three values as its own properties. Tasks hold the object weakly and end quietly when it goes.

#include "SceneSDK/SceneState.hpp"
#include "Veltrane/catalog/ProCatalog.hpp"
#include "Veltrane/catalog/SceneArchive.hpp"
#include "platform/async/Cancellation.hpp"

#include <QObject>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace veltrane {

class ScenePlugins;

class SceneDownloads : public QObject {
    Q_OBJECT
public:
    struct Services {
        // Both must outlive the object.
        ProCatalog *catalog = nullptr;
        ScenePlugins *plugins = nullptr;
        // Fetches and checks a scene's archive from the store (downloadArchive); throws its errors.
        std::function<QCoro::Task<SceneArchive>(ProScene scene, std::string bundleId, async::CancellationToken token)> fetch;
        // A scene a switch may choose: a built-in scene or one the catalog lists.
        std::function<bool(const Theme &theme)> listed;
        // A downloaded scene rolled back after failing.
        std::function<bool(const Theme &theme)> broken;
        // Shows a scene on the desktop: a switch's last step.
        std::function<void(const Theme &theme)> apply;
        // A sentence in the user's language.
        std::function<std::string(std::string_view key)> sentence;
        // Cancelled when the owner goes; every download runs under a child of it.
        async::CancellationToken lifetime;
    };

    explicit SceneDownloads(Services services, QObject *parent = nullptr);

    // While a bundle run downloads, only installed scenes can be chosen; while one scene downloads, none.
    bool canSelect(const Theme &theme) const;
    // The catalog lists `theme` and it is not installed, or a newer or mended build of it is published.
    bool needsDownload(const Theme &theme) const;
    // A retry of `theme` fetches it again: it is installed from a catalog build that can be downloaded.
    bool retryDownloads(const Theme &theme) const;

    // Validates the choice, downloads a missing or newer build first, then shows it. Never throws: the
    // outcome shows in downloadError and in what is shown.
    QCoro::Task<> switchScene(Theme theme, bool redownload);
    // Fetches, checks and installs one catalog scene; does not show it. Throws the fetch's errors,
    // async::Cancelled when the catalog moved the scene meanwhile, or BeachFailure.
    QCoro::Task<> downloadScene(ProScene scene, async::CancellationToken token);
    // Installs every missing, broken or outdated scene of a catalog bundle, one after another.
    QCoro::Task<> downloadAllScenes(std::string bundleId);

    const std::optional<Theme> &downloadingTheme() const { return downloadingTheme_; }
    bool downloadingAllScenes() const { return downloadingAllScenes_; }
    // The one sentence the browser shows about the last download; absent: none.
    const std::optional<std::string> &downloadError() const { return downloadError_; }
    void setDownloadError(std::optional<std::string> error);

signals:
    void downloadingThemeChanged();
    void downloadingAllScenesChanged();
    void downloadErrorChanged();

private:
    bool installed(const Theme &theme) const;
    void setDownloadingTheme(std::optional<Theme> theme);
    void setDownloadingAllScenes(bool downloading);

    Services services_;
    std::optional<Theme> downloadingTheme_;
    bool downloadingAllScenes_ = false;
    std::optional<std::string> downloadError_;
};

} // namespace veltrane
