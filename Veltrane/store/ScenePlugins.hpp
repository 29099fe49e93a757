#pragma once
// The one store of scene bundles: the scenes that can be shown now (built in, downloaded, or left as a loose
// bundle in the store folder), the installed revisions of downloaded scenes with their index files, and
// the process-long record of which scenes' code was loaded or asked for. Main thread only. Created on first
// use and kept for the life of the process.
//
// Store folder "ProScenes" (every folder the store creates is 0700):
//   <id>.ombrelscene                         a loose ("legacy") bundle
//   .downloads/<id>/current.json             the scene's index
//   .downloads/<id>/<UUID>/<id>.ombrelscene  one installed revision (upper-case canonical UUID)

#include "SceneSDK/SceneState.hpp"
#include "Veltrane/store/ScenePlugin.hpp"

#include <QObject>

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace veltrane {

// A revision folder's name: a UUID, read in either case, written in canonical upper case.
struct FolderId {
    std::array<std::uint8_t, 16> bytes{};

    static FolderId random();
    // Absent unless `text` is 36 characters: 8-4-4-4-12 hexadecimal digits.
    static std::optional<FolderId> parse(std::string_view text);
    std::string text() const;
    friend bool operator==(const FolderId &, const FolderId &) = default;
};

struct Download {
    std::int64_t revision = 0;   // 1 to 9,999,999 when valid
    FolderId folder;
    friend bool operator==(const Download &, const Download &) = default;
};

struct DownloadIndex {
    std::optional<Download> current;
    std::optional<Download> previous;
    std::optional<std::int64_t> failedRevision;

    // "current.json". decode throws json::JsonError (a "folder" that is not a UUID included).
    std::string encode() const;
    static DownloadIndex decode(std::string_view bytes);
    friend bool operator==(const DownloadIndex &, const DownloadIndex &) = default;
};

// The file work and verification the store does. Tests replace single steps to make them fail.
class ScenePluginFiles {
public:
    explicit ScenePluginFiles(SigningTrust trust = SigningTrust::ofThisApplication()) : trust_(std::move(trust)) {}
    virtual ~ScenePluginFiles() = default;
    virtual ScenePlugin open(const std::filesystem::path &bundle,
                             ScenePlugin::ResourceBytes resources = ScenePlugin::ResourceBytes::dropped);
    // Folder entries by name; a folder that cannot be listed is empty.
    virtual std::vector<std::string> list(const std::filesystem::path &folder);
    virtual void createFolders(const std::filesystem::path &folder);
    virtual void copyBundle(const std::filesystem::path &from, const std::filesystem::path &to);
    virtual std::string read(const std::filesystem::path &file);
    virtual void writeAtomically(const std::filesystem::path &file, std::string_view bytes);
    // Removes a file or folder; every error is ignored.
    virtual void removeQuietly(const std::filesystem::path &path);

private:
    SigningTrust trust_;
};

class ScenePlugins : public QObject {
    Q_OBJECT

public:
    static constexpr std::int64_t maximumRevision = 9'999'999;

    // The store of this process: appSupportFolder()/"ProScenes", downloads read, built-in scenes from the
    // application bundle's Contents/PlugIns.
    static ScenePlugins &shared();

    ScenePlugins(std::filesystem::path directory, std::optional<std::filesystem::path> builtInPlugIns, bool loadDownloads,
                 std::shared_ptr<ScenePluginFiles> files = std::make_shared<ScenePluginFiles>());

    const std::map<Theme, ScenePlugin> &installed() const { return installed_; }
    const std::set<Theme> &pendingUpdates() const { return pendingUpdates_; }
    const std::map<Theme, DownloadIndex> &downloads() const { return downloads_; }
    const std::filesystem::path &directory() const { return directory_; }
    const std::set<Theme> &attempted() const { return attempted_; }

    static bool isBuiltIn(std::string_view id);

    // The current revision's number; 0 without an index or a current revision.
    std::int64_t installedRevision(const Theme &id) const;
    // The revision is newer than both the installed and the failed revision.
    bool needsUpdate(const Theme &id, std::int64_t revision) const;

    // Installs the unpacked bundle at `bundle` as a new revision of `id`. Throws BeachFailure (or the
    // file system's error); on failure nothing is left behind and nothing changes.
    void install(const std::filesystem::path &bundle, const Theme &id, std::int64_t revision);
    // After the first frame of a new build: drops the older revisions and the loose bundle.
    void confirmRevision(const Theme &id);
    // After a new build failed: rolls the index back; takes effect at the next launch.
    void restore(const Theme &id);

    // The record of loaded code, kept here for the loader (Veltrane/host/SceneLoader).
    // Throws when another build of the plug-in's scene is loaded.
    void checkLoaded(const ScenePlugin &plugin) const;
    // The plug-in verified again right before its code is loaded, with its resources kept, so that the code
    // that runs is the build that was verified and recorded; marks its scene as asked for. Throws
    // "The scene changed after it was verified." when another build has taken the bundle's place.
    ScenePlugin verifyForLoading(const ScenePlugin &plugin);
    // Records the build whose code is now loaded.
    void recordLoaded(const ScenePlugin &plugin);

signals:
    void installedChanged();
    void pendingUpdatesChanged();
    void downloadsChanged();

private:
    struct Candidate {
        DownloadIndex index;
        ScenePlugin plugin;
    };

    void scan(const std::filesystem::path &folder);
    void loadDownloads();
    ScenePlugin verifyDownload(const Download &download, const Theme &id);
    std::optional<Candidate> restoredIndex(const Theme &id, const DownloadIndex &index);
    void writeDownloadIndex(const DownloadIndex &index, const Theme &id);
    void removeStaleFolders(const std::filesystem::path &folder, const std::optional<FolderId> &keeping);
    void setInstalled(const Theme &id, ScenePlugin plugin);
    void addPending(const Theme &id);

    std::filesystem::path downloadsFolder() const { return directory_ / ".downloads"; }
    std::filesystem::path sceneFolder(const Theme &id) const { return downloadsFolder() / id.rawValue; }
    std::filesystem::path legacyBundle(const Theme &id) const { return directory_ / (id.rawValue + ".ombrelscene"); }
    std::filesystem::path revisionBundle(const Theme &id, const FolderId &folder) const {
        return sceneFolder(id) / folder.text() / (id.rawValue + ".ombrelscene");
    }

    std::filesystem::path directory_;
    std::shared_ptr<ScenePluginFiles> files_;
    std::map<Theme, ScenePlugin> installed_;
    std::set<Theme> pendingUpdates_;
    std::map<Theme, DownloadIndex> downloads_;
    std::set<Theme> attempted_;
    std::map<Theme, Sha256Digest> loaded_;
};

} // namespace veltrane
