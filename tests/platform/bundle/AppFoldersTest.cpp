/*
 * Checks where the application's folders lie and that the private ones are refused unless they are
 * real folders with mode 0700. TemporaryHome gives each test that asks for those locations its own
 * tree, so the expected paths are built from home.path(). ScopedEnvironment then changes single
 * variables on top of it to reach the fallbacks.
 */
#include "platform/bundle/AppFolders.hpp"

#include "base/BeachFailure.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace veltrane;
using namespace veltrane::testing;
namespace fs = std::filesystem;

namespace {
// Uses lstat, so a symbolic link reports its own mode and not that of its target. The mask keeps
// the set-id and sticky bits as well, so a comparison with 0700 also fails when one of those is
// set.
unsigned modeOf(const fs::path &path) {
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0);
    return info.st_mode & 07777;
}
} // namespace

TEST(AppFolders, FollowTheXdgVariablesAndTheBundleIdentifier) {
    TemporaryHome home;
    EXPECT_EQ(appSupportFolder(), home.path() / "data" / "app.veltrane.Veltrane");
    EXPECT_EQ(cachesFolder(), home.path() / "cache" / "app.veltrane.Veltrane");
    EXPECT_EQ(preferencesFolder(), home.path() / "config" / "app.veltrane.Veltrane");
    ScopedEnvironment relative("XDG_DATA_HOME", "relative/path");   // not absolute: ignored
    EXPECT_EQ(appSupportFolder(), home.path() / "home" / ".local/share" / "app.veltrane.Veltrane");
}

TEST(AppFolders, PrivateTemporaryFolderIsOursAndPrivate) {
    TemporaryHome home;
    const fs::path folder = privateTemporaryFolder();
    EXPECT_EQ(folder, home.path() / "runtime" / "app.veltrane.Veltrane");
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(privateTemporaryFolder(), folder) << "a second call reuses it";

    // Without a usable runtime folder it lives under the caches, never in the shared /tmp.
    ScopedEnvironment noRuntime("XDG_RUNTIME_DIR", std::nullopt);
    const fs::path fallback = privateTemporaryFolder();
    EXPECT_EQ(fallback, home.path() / "cache" / "app.veltrane.Veltrane" / "tmp");
    EXPECT_EQ(modeOf(fallback), 0700u);
}

TEST(AppFolders, TheWorkFolderIsOnDiskEvenWithARuntimeFolder) {
    TemporaryHome home;
    const fs::path folder = privateWorkFolder();
    EXPECT_EQ(folder, home.path() / "cache" / "app.veltrane.Veltrane" / "tmp");
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_NE(privateTemporaryFolder(), folder) << "sockets stay in the runtime folder";

    fs::remove(folder);
    fs::create_directory(folder);
    // An explicit chmod gives exactly 0755, since the umask does not apply to it.
    chmod(folder.c_str(), 0755);
    EXPECT_THROW(privateWorkFolder(), BeachFailure) << "a folder others can read is not ours";
}

TEST(AppFolders, RefusesALinkOrAWideFolderInItsPlace) {
    TemporaryHome home;
    const fs::path expected = home.path() / "runtime" / "app.veltrane.Veltrane";
    const fs::path elsewhere = home.path() / "elsewhere";
    fs::create_directory(elsewhere);
    // The target has the accepted mode, so the link itself is what has to be refused.
    chmod(elsewhere.c_str(), 0700);
    fs::create_directory_symlink(elsewhere, expected);
    EXPECT_THROW(privateTemporaryFolder(), BeachFailure);

    // Removes the link and leaves its target, which frees the name for a real folder with too wide
    // a mode.
    fs::remove(expected);
    fs::create_directory(expected);
    chmod(expected.c_str(), 0755);
    EXPECT_THROW(privateTemporaryFolder(), BeachFailure);
}

TEST(AppFolders, CreateFoldersSetsTheModeWhateverTheUmask) {
    TemporaryFolder root;
    // Under mask 0 a plain creation would leave folders at 0777, while 077 strips the bits for
    // group and others. Both must end at 0700, including the parent folder made on the way. The
    // masks print in decimal, so the two trees are "m0" and "m63".
    for (mode_t mask : {mode_t(0), mode_t(077)}) {
        SCOPED_TRACE(mask);
        const mode_t old = umask(mask);
        const fs::path path = root.path() / ("m" + std::to_string(mask)) / "a" / "b";
        createFolders(path, 0700);
        umask(old);
        EXPECT_EQ(modeOf(path), 0700u);
        EXPECT_EQ(modeOf(path.parent_path()), 0700u);
    }
}
