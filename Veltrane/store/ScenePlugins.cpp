/*
 * Keeps the process's table of usable scenes and the on-disk revisions behind it. At construction
 * it fills the table from loose bundles, then downloads, then built-in plug-ins, each later source
 * replacing an entry with the same id. An install copies a bundle into a fresh folder, verifies it
 * there and only then writes the index that names it; confirming a revision deletes what came
 * before it, and restoring points the index back. Once a scene's code has been asked for, index
 * changes no longer touch the running table: the id is marked pending, and the new index is read
 * at the next launch.
 */
#include "Veltrane/store/ScenePlugins.hpp"

#include "base/BeachFailure.hpp"
#include "base/StrictJson.hpp"
#include "platform/log/Log.hpp"
#include "platform/bundle/AppFolders.hpp"
#include "platform/bundle/AtomicFile.hpp"
#include "platform/bundle/Bundle.hpp"

#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <regex>
#include <sys/stat.h>

namespace veltrane {
namespace fs = std::filesystem;
using json::Json;

namespace {

constexpr const char *outOfDate = "This scene download is out of date.";
constexpr const char *invalidRevision = "The scene revision is invalid.";
constexpr const char *differentScene = "The downloaded file contains a different scene.";
constexpr const char *differentBuildLoaded = "Quit and reopen the app before loading a different build of this scene.";
constexpr const char *changedAfterVerification = "The scene changed after it was verified.";

bool isHidden(const std::string &name) { return !name.empty() && name.front() == '.'; }

// Both ends count: 1 and 9,999,999 pass, 0 and 10,000,000 do not. An index's number is not tested
// while it is decoded but in verifyDownload, so one out of range fails like a bundle that does not
// verify and leads to the rollback.
bool validRevision(std::int64_t revision) { return revision >= 1 && revision <= ScenePlugins::maximumRevision; }

std::string errorText(const std::exception &error) { return error.what(); }

// The ids the catalog may offer: a letter, then letters, digits, dots and hyphens, at most 80 in all.
bool isSceneId(std::string_view id) {
    // Compiled once, at the first call. No slash can match and the first character is a letter, so
    // an accepted id is a single path component that is neither hidden nor "..".
    static const std::regex pattern("^[a-zA-Z][a-zA-Z0-9.-]{0,79}$");
    return std::regex_match(id.begin(), id.end(), pattern);
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // The callers test for a negative value, since 0 is a valid digit.
    return -1;
}

Json encodeDownload(const Download &download) {
    return Json{{"revision", download.revision}, {"folder", download.folder.text()}};
}

Download decodeDownload(const Json &value) {
    json::asObject(value, "download");
    const auto folder = FolderId::parse(json::asString(json::required(value, "folder"), "folder"));
    if (!folder)
        json::fail("folder", "a UUID");
    return Download{json::asInteger<std::int64_t>(json::required(value, "revision"), "revision"), *folder};
}

// The path counts as well as the build: the same bytes in another folder are a change, because
// verifyForLoading opens the bundle again at its recorded path and confirmRevision compares that
// path with the index.
bool samePlugin(const ScenePlugin &a, const ScenePlugin &b) {
    return a.bundle().path() == b.bundle().path() && a.signature() == b.signature();
}

} // namespace

// MARK: folder ids and the index file

FolderId FolderId::random() {
    // The RFC 4122 form is exactly 16 bytes, which is what the array holds.
    const QByteArray raw = QUuid::createUuid().toRfc4122();
    FolderId id;
    std::copy(raw.begin(), raw.end(), id.bytes.begin());
    return id;
}

std::optional<FolderId> FolderId::parse(std::string_view text) {
    if (text.size() != 36)
        return std::nullopt;
    FolderId id;
    std::size_t byte = 0;
    // Reads two digits at a time and steps over the four hyphens. The groups have 8, 4, 4, 4 and
    // 12 digits, all even, so a pair starts at 34 at the latest and i + 1 stays inside the 36
    // characters. "AF" gives 10 * 16 + 15 = 175.
    for (std::size_t i = 0; i < text.size();) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-')
                return std::nullopt;
            ++i;
            continue;
        }
        const int high = hexValue(text[i]), low = hexValue(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        id.bytes[byte++] = std::uint8_t(high * 16 + low);
        i += 2;
    }
    return id;
}

std::string FolderId::text() const {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The hyphens stand before bytes 4, 6, 8 and 10, which puts them at characters 8, 13, 18
        // and 23, where parse expects them.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

// Absent fields are left out of the object, so an empty index is written as an object without
// keys.
std::string DownloadIndex::encode() const {
    Json object = Json::object();
    if (current)
        object["current"] = encodeDownload(*current);
    if (previous)
        object["previous"] = encodeDownload(*previous);
    if (failedRevision)
        object["failedRevision"] = *failedRevision;
    return json::dump(object);
}

DownloadIndex DownloadIndex::decode(std::string_view bytes) {
    const Json object = json::parse(bytes);
    json::asObject(object, "index");
    DownloadIndex index;
    if (const Json *current = json::optional(object, "current"))
        index.current = decodeDownload(*current);
    if (const Json *previous = json::optional(object, "previous"))
        index.previous = decodeDownload(*previous);
    if (const Json *failed = json::optional(object, "failedRevision"))
        index.failedRevision = json::asInteger<std::int64_t>(*failed, "failedRevision");
    return index;
}

// MARK: file work

ScenePlugin ScenePluginFiles::open(const fs::path &bundle, ScenePlugin::ResourceBytes resources) {
    return ScenePlugin::open(bundle, trust_, resources);
}

std::vector<std::string> ScenePluginFiles::list(const fs::path &folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        names.push_back(it->path().filename().string());
    // An error midway drops the names already read too: callers get the whole folder or nothing.
    // For removeStaleFolders that means nothing is deleted.
    if (error)
        return {};
    // Directory order is unspecified; sorting makes scans and their log lines come in the same
    // order each time.
    std::sort(names.begin(), names.end());
    return names;
}

void ScenePluginFiles::createFolders(const fs::path &folder) { veltrane::createFolders(folder, 0700); }

void ScenePluginFiles::copyBundle(const fs::path &from, const fs::path &to) {
    // Links are copied as links: verification refuses them afterwards.
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

std::string ScenePluginFiles::read(const fs::path &file) { return readWholeFile(file); }

void ScenePluginFiles::writeAtomically(const fs::path &file, std::string_view bytes) { writeFileAtomically(file, bytes); }

void ScenePluginFiles::removeQuietly(const fs::path &path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

// MARK: the store

ScenePlugins &ScenePlugins::shared() {
    // Held by a pointer that is never deleted, so no destructor of the store runs at process exit.
    static ScenePlugins *store = [] {
        std::optional<fs::path> builtIn;
        if (const auto main = Bundle::main())
            builtIn = main->builtInPlugInsFolder();
        return new ScenePlugins(appSupportFolder() / "ProScenes", builtIn, true);
    }();
    return *store;
}

ScenePlugins::ScenePlugins(fs::path directory, std::optional<fs::path> builtInPlugIns, bool loadDownloadsToo,
                           std::shared_ptr<ScenePluginFiles> files)
    : directory_(std::move(directory)), files_(std::move(files)) {
    // Later readings replace earlier ones: built in > downloaded > loose bundle.
    scan(directory_);
    if (loadDownloadsToo)
        loadDownloads();
    if (builtInPlugIns)
        scan(*builtInPlugIns);
}

bool ScenePlugins::isBuiltIn(std::string_view id) {
    std::string lower(id);
    // Case is ignored, so "Forest" is reserved as well as "forest". The unsigned char parameter
    // matters: std::tolower is undefined for negative char values.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower == "beach" || lower == "forest";
}

// Replaces the entry for the id and signals, unless path and build are both unchanged.
void ScenePlugins::setInstalled(const Theme &id, ScenePlugin plugin) {
    const auto found = installed_.find(id);
    if (found != installed_.end() && samePlugin(found->second, plugin))
        return;
    installed_.insert_or_assign(id, std::move(plugin));
    emit installedChanged();
}

void ScenePlugins::addPending(const Theme &id) {
    // insert reports whether the id was new, so a repeated update of one scene signals once.
    if (pendingUpdates_.insert(id).second)
        emit pendingUpdatesChanged();
}

void ScenePlugins::scan(const fs::path &folder) {
    for (const auto &name : files_->list(folder)) {
        if (isHidden(name) || fs::path(name).extension() != ".ombrelscene")
            continue;
        try {
            ScenePlugin plugin = files_->open(folder / name);
            const std::string &id = plugin.manifest().id;
            // The file name must be the manifest id plus the extension, which is also the path
            // legacyBundle builds. A renamed bundle is passed over without a log entry.
            if (name != id + ".ombrelscene")
                continue;
            setInstalled(Theme{id}, std::move(plugin));
        } catch (const std::exception &error) {
            log("scene " + name, errorText(error));
        }
    }
}

void ScenePlugins::loadDownloads() {
    for (const auto &name : files_->list(downloadsFolder())) {
        if (isHidden(name) || isBuiltIn(name))
            continue;
        const Theme id{name};
        DownloadIndex index;
        const fs::path indexFile = sceneFolder(id) / "current.json";
        try {
            index = DownloadIndex::decode(files_->read(indexFile));
        } catch (const std::exception &error) {
            log("Pro scene " + name, errorText(error));
            // A first install that never wrote its index (the process ended mid-copy) leaves revision
            // folders nothing refers to. An index that exists but cannot be read keeps them: it may
            // name one.
            struct stat info {};
            if (::lstat(indexFile.c_str(), &info) != 0 && errno == ENOENT)
                removeStaleFolders(sceneFolder(id), std::nullopt);
            continue;
        }
        // Recorded before the bundle is verified, so installedRevision gives the index's number
        // even when neither this revision nor a fallback can be opened.
        downloads_[id] = index;
        emit downloadsChanged();
        if (!index.current)
            continue;
        try {
            setInstalled(id, verifyDownload(*index.current, id));
            continue;
        } catch (const std::exception &) {
            // The rollback below decides.
        }
        // The current revision did not verify. The rollback is written to disk before its plug-in
        // is shown, so that table and index agree; if the write fails, a loose bundle found by the
        // earlier scan stays in place.
        auto candidate = restoredIndex(id, index);
        if (!candidate)
            continue;
        try {
            writeDownloadIndex(candidate->index, id);
        } catch (const std::exception &error) {
            log("Pro scene " + name, errorText(error));
            continue;
        }
        setInstalled(id, std::move(candidate->plugin));
    }
}

std::int64_t ScenePlugins::installedRevision(const Theme &id) const {
    const auto found = downloads_.find(id);
    if (found == downloads_.end() || !found->second.current)
        return 0;
    return found->second.current->revision;
}

bool ScenePlugins::needsUpdate(const Theme &id, std::int64_t revision) const {
    std::int64_t failed = 0;
    if (const auto found = downloads_.find(id); found != downloads_.end())
        failed = found->second.failedRevision.value_or(0);
    // With revision 4 installed and 6 recorded as failed, 6 is not offered again but 7 is. Without
    // an index both numbers are 0 and revision 1 already counts as newer.
    return revision > std::max(installedRevision(id), failed);
}

// Opens the revision's bundle with full verification and requires its manifest to carry the
// expected id. A validly signed bundle of another scene is refused here.
ScenePlugin ScenePlugins::verifyDownload(const Download &download, const Theme &id) {
    if (!validRevision(download.revision))
        throw BeachFailure(invalidRevision);
    ScenePlugin plugin = files_->open(revisionBundle(id, download.folder));
    if (plugin.manifest().id != id.rawValue)
        throw BeachFailure(differentScene);
    return plugin;
}

void ScenePlugins::install(const fs::path &bundle, const Theme &id, std::int64_t revision) {
    // The id becomes a path component: only the catalog's id form is accepted, never a built-in id.
    if (!isSceneId(id.rawValue) || isBuiltIn(id.rawValue) || !validRevision(revision) ||
        revision < installedRevision(id))
        throw BeachFailure(outOfDate);
    // A random folder for each install: even the same revision installed again, which the test
    // above allows, never writes into a folder that the index or a running scene uses.
    const Download download{revision, FolderId::random()};
    const fs::path revisionFolder = sceneFolder(id) / download.folder.text();
    files_->createFolders(revisionFolder);
    // A lambda, because ScenePlugin has no default constructor to declare first and assign inside
    // the try.
    ScenePlugin plugin = [&] {
        try {
            files_->copyBundle(bundle, revisionBundle(id, download.folder));
            // The copy is verified, not the source, so what was checked is what the index will
            // name.
            return verifyDownload(download, id);
        } catch (...) {
            files_->removeQuietly(revisionFolder);
            throw;
        }
    }();
    DownloadIndex index;
    // An existing fallback is kept over the unconfirmed current revision. With 5 confirmed,
    // installing 6 makes 5 the previous one; installing 7 before 6 is confirmed still leaves 5,
    // not 6. The new index also starts without a failed revision.
    if (const auto found = downloads_.find(id); found != downloads_.end())
        index.previous = found->second.previous ? found->second.previous : found->second.current;
    index.current = download;
    try {
        // From this write on the new revision is the installed one; until then the old index still
        // names the old folders.
        writeDownloadIndex(index, id);
    } catch (...) {
        files_->removeQuietly(revisionFolder);
        throw;
    }
    // The scene's code may already be in the process, so the table keeps the build it has.
    if (attempted_.count(id))
        addPending(id);
    else
        setInstalled(id, std::move(plugin));
}

void ScenePlugins::confirmRevision(const Theme &id) {
    // The index already describes the next launch, not what runs now, so it says nothing about
    // which files can go.
    if (pendingUpdates_.count(id))
        return;
    const auto found = downloads_.find(id);
    if (found == downloads_.end())
        return;
    // A copy, so that a failed write leaves the recorded index as it was.
    DownloadIndex index = found->second;
    // Older files go only when what runs is the index's current revision. Otherwise (its verification
    // failed at launch and the rollback could not be written) they are the working fallback.
    const auto plugin = installed_.find(id);
    const bool runningCurrent = index.current && plugin != installed_.end() &&
                                plugin->second.bundle().path() == revisionBundle(id, index.current->folder);
    if (index.current && !runningCurrent)
        return;
    // The index stops naming the previous revision before its folder is deleted. If the write
    // fails, the files stay, because the index on disk still refers to them.
    if (index.previous) {
        index.previous.reset();
        try {
            writeDownloadIndex(index, id);
        } catch (const std::exception &) {
            return;
        }
    }
    removeStaleFolders(sceneFolder(id), index.current ? std::optional(index.current->folder) : std::nullopt);
    // Without a current revision the loose bundle is what a rollback left in use, so it is kept.
    if (index.current)
        files_->removeQuietly(legacyBundle(id));
}

void ScenePlugins::restore(const Theme &id) {
    if (pendingUpdates_.count(id))
        return;
    const auto found = downloads_.find(id);
    if (found == downloads_.end() || !found->second.current)
        return;
    auto candidate = restoredIndex(id, found->second);
    if (!candidate)
        return;
    try {
        writeDownloadIndex(candidate->index, id);
    } catch (const std::exception &error) {
        log("couldn’t restore scene " + id.rawValue, errorText(error));
        return;
    }
    // The installed table is left alone, and the pending mark makes later calls to restore and
    // confirmRevision for this id return at once.
    addPending(id);
}

// Finds what to fall back to without writing anything: first the previous revision, then the loose
// bundle, each verified again. The result carries the abandoned revision's number as failed, so
// going from 6 back to 5 gives current 5, no previous, failed 6.
std::optional<ScenePlugins::Candidate> ScenePlugins::restoredIndex(const Theme &id, const DownloadIndex &index) {
    const std::int64_t failed = index.current ? index.current->revision : 0;
    if (index.previous) {
        try {
            ScenePlugin plugin = verifyDownload(*index.previous, id);
            return Candidate{DownloadIndex{index.previous, std::nullopt, failed}, std::move(plugin)};
        } catch (const std::exception &) {
        }
    }
    try {
        ScenePlugin plugin = files_->open(legacyBundle(id));
        // A loose bundle has no revision, so the index gets no current entry and installedRevision
        // becomes 0; the failed number alone then holds back the same download.
        if (plugin.manifest().id == id.rawValue)
            return Candidate{DownloadIndex{std::nullopt, std::nullopt, failed}, std::move(plugin)};
    } catch (const std::exception &) {
    }
    return std::nullopt;
}

void ScenePlugins::writeDownloadIndex(const DownloadIndex &index, const Theme &id) {
    // The file comes first: if writing throws, the map and its listeners still see the old index.
    files_->writeAtomically(sceneFolder(id) / "current.json", index.encode());
    const auto found = downloads_.find(id);
    if (found != downloads_.end() && found->second == index)
        return;
    downloads_.insert_or_assign(id, index);
    emit downloadsChanged();
}

void ScenePlugins::removeStaleFolders(const fs::path &folder, const std::optional<FolderId> &keeping) {
    for (const auto &name : files_->list(folder)) {
        const auto folderId = FolderId::parse(name);
        // Only names that parse as UUIDs are removed, so "current.json" survives. An empty
        // `keeping` equals no parsed id, and every revision folder goes.
        if (folderId && folderId != keeping)
            files_->removeQuietly(folder / name);
    }
}

// MARK: the record of loaded code

void ScenePlugins::checkLoaded(const ScenePlugin &plugin) const {
    const auto found = loaded_.find(Theme{plugin.manifest().id});
    // A scene with no recorded build passes, and so does the recorded build itself.
    if (found != loaded_.end() && found->second != plugin.signature())
        throw BeachFailure(differentBuildLoaded);
}

ScenePlugin ScenePlugins::verifyForLoading(const ScenePlugin &plugin) {
    ScenePlugin fresh = files_->open(plugin.bundle().path(), ScenePlugin::ResourceBytes::kept);
    if (fresh.signature() != plugin.signature())
        throw BeachFailure(changedAfterVerification);
    // Marked only after the fresh verification succeeded. From here on, install treats a new
    // revision of this scene as pending.
    attempted_.insert(Theme{plugin.manifest().id});
    return fresh;
}

void ScenePlugins::recordLoaded(const ScenePlugin &plugin) {
    // emplace leaves an existing entry alone: the first build recorded for a scene stays the one
    // checkLoaded compares with.
    loaded_.emplace(Theme{plugin.manifest().id}, plugin.signature());
}

} // namespace veltrane
