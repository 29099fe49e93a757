#pragma once
// A downloaded scene archive after its checks: the ZIP file was a regular file within the size limit,
// matched the catalog's SHA-256 digest, and was unpacked under strict rules into a fresh private folder
// that holds exactly one scene bundle. The holder of the value owns `directory` and removes it when done.
//
// Making one reads the ZIP and writes files, so it runs on a worker thread; the archive download awaits
// it through unpackSceneArchive() below.
//
// Failures: BeachFailure with the sentence for the refusal; std::filesystem::filesystem_error for a
// file-system error (checking or reading the ZIP, making folders, quarantine attributes), unchanged;
// async::Cancelled when the token was cancelled. After any failure the folder is gone.

#include "platform/async/Worker.hpp"
#include "platform/codesign/SigningKeys.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace veltrane {

class SceneArchive {
public:
    static constexpr std::uint64_t maximumZipSize = 268'435'456;
    static constexpr std::size_t maximumEntries = 2'048;
    static constexpr std::size_t maximumPathBytes = 1'024;
    static constexpr std::size_t maximumComponents = 32;
    static constexpr std::uint64_t unpackBudget = 536'870'912; // declared sizes of all files together
    static constexpr std::size_t chunkSize = 16'384;

    // `zip` is only read. `expectedSHA256`: hexadecimal, compared without regard to case; absent skips
    // the comparison. With a digest, the ZIP is copied into an unnamed private file while it is hashed,
    // and that copy is what gets unpacked, so the bytes unpacked are the bytes compared. `origin`: where
    // the archive came from, recorded on the unpacked files when the ZIP carries no quarantine
    // attributes of its own. `token` is polled between chunks.
    SceneArchive(const std::filesystem::path &zip, const std::optional<std::string> &expectedSHA256,
                 const std::optional<std::string> &origin, const async::CancellationToken &token = {});

    // Where an archive of another bundle kind unpacks, under the same entry rules: its one top-level
    // folder is named exactly `topLevelName`, the private folder is made in `parent` with `folderPrefix`,
    // and files directly in any Contents/MacOS folder (nested bundles included) are executable.
    // With `checkDigest`, the ZIP is first copied into an unnamed private file while it is hashed; the
    // SHA-256 digest goes to checkDigest, which throws to refuse, and the copy is what gets unpacked.
    struct Layout {
        std::string topLevelName;
        std::filesystem::path parent;
        std::string folderPrefix;
        std::function<void(const Sha256Digest &)> checkDigest;
    };
    SceneArchive(const std::filesystem::path &zip, const Layout &layout, const async::CancellationToken &token);

    // Owns the folder: removes it when destroyed unless released. Move-only.
    SceneArchive(SceneArchive &&other) noexcept;
    SceneArchive &operator=(SceneArchive &&other) noexcept;
    SceneArchive(const SceneArchive &) = delete;
    SceneArchive &operator=(const SceneArchive &) = delete;
    ~SceneArchive();

    // The private folder "Veltrane-Scene-<UUID>" inside privateWorkFolder() (or the layout's
    // folder); empty once released
    // or moved from.
    const std::filesystem::path &directory() const { return directory_; }
    // `directory` + the archive's single top-level folder, whose name ends in ".ombrelscene".
    const std::filesystem::path &bundle() const { return bundle_; }

    // Hands the folder over: from now on the caller removes it.
    std::filesystem::path release();

private:
    void unpackInto(int zipFd, const std::filesystem::path &folder, const std::optional<Layout> &layout,
                    std::vector<std::pair<std::string, std::string>> quarantine, const async::CancellationToken &token);

    std::filesystem::path directory_;
    std::filesystem::path bundle_;
};

namespace detail {

struct UnpackJob {
    std::filesystem::path zip;
    std::optional<std::string> expectedSHA256;
    std::optional<std::string> origin;
    async::CancellationToken token;
    SceneArchive operator()() const;
};

} // namespace detail

// Awaitable from a main-thread coroutine: unpacks on a worker thread and yields the SceneArchive.
// Cancelling `token` ends the wait with async::Cancelled at once; the worker stops at its next chunk, and
// whatever it unpacked is removed, even when it had already finished.
inline auto unpackSceneArchive(std::filesystem::path zip, std::optional<std::string> expectedSHA256,
                               std::optional<std::string> origin, async::CancellationToken token) {
    detail::UnpackJob job{std::move(zip), std::move(expectedSHA256), std::move(origin), token};
    return async::onWorker(std::move(token), std::move(job));
}

} // namespace veltrane
