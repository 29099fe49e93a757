#include "platform/bundle/AtomicFile.hpp"

#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace veltrane;
using namespace veltrane::testing;
namespace fs = std::filesystem;

TEST(AtomicFile, ReplacesTheWholeFileWithDefaultPermissions) {
    TemporaryFolder root;
    const fs::path file = root.path() / "settings.json";
    writeFile(file, "old contents that are longer than the new ones");
    const mode_t old = umask(022);
    writeFileAtomically(file, "new");
    umask(old);
    EXPECT_EQ(readWholeFile(file), "new");
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    EXPECT_EQ(std::distance(fs::directory_iterator(root.path()), fs::directory_iterator()), 1);
}

TEST(AtomicFile, FailureLeavesNoTemporaryFileAndTheTargetAlone) {
    TemporaryFolder root;
    const fs::path target = root.path() / "settings.json";
    fs::create_directories(target / "inside");  // a non-empty folder cannot be renamed over
    EXPECT_THROW(writeFileAtomically(target, "bytes"), fs::filesystem_error);
    EXPECT_TRUE(fs::is_directory(target / "inside"));
    EXPECT_EQ(std::distance(fs::directory_iterator(root.path()), fs::directory_iterator()), 1);

    EXPECT_THROW(writeFileAtomically(root.path() / "missing" / "file", "bytes"), fs::filesystem_error);
    EXPECT_THROW((void)readWholeFile(target), fs::filesystem_error) << "a folder is not a file";
    EXPECT_THROW((void)readWholeFile(root.path() / "absent"), fs::filesystem_error);
}
