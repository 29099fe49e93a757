/*
 * Checks that a save replaces a file as a whole or leaves it alone, and that reading refuses
 * whatever is not a regular file. The tests count the entries of the target's folder, where a
 * second entry is a temporary file. The last one kills a saving child process repeatedly and
 * inspects what it left behind.
 */
#include "platform/bundle/AtomicFile.hpp"

#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace veltrane;
using namespace veltrane::testing;
namespace fs = std::filesystem;

TEST(AtomicFile, ReplacesTheWholeFileWithDefaultPermissions) {
    TemporaryFolder root;
    const fs::path file = root.path() / "settings.json";
    writeFile(file, "old contents that are longer than the new ones");
    // Fixes the umask so that the expected mode is known: 0666 without 022 is 0644. The old mask
    // comes back right after the save, as it belongs to the whole process.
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

TEST(AtomicFile, ReadingANamedPipeFailsAtOnce) {
    TemporaryFolder root;
    const fs::path pipe = root.path() / "settings.json";
    // Nobody opens the writing end, so an ordinary blocking open for reading would hang the test
    // here.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_THROW((void)readWholeFile(pipe), fs::filesystem_error);
}

// A child saves over and over and is killed while a temporary file is there (or after 50 saves): the file
// is always whole, and after the next save nothing but the file is left in its folder.
TEST(AtomicFile, ASaveKilledMidwayLeavesTheFileWholeAndNoTemporaryAfterTheNextSave) {
    TemporaryFolder root;
    const fs::path file = root.path() / "settings.json";
    // Two contents of equal length, 256 KiB, that differ in every byte: a file mixed from both
    // matches neither, and a cut one fails by its length.
    const std::string first(256 * 1024, 'a'), second(256 * 1024, 'b');
    writeFileAtomically(file, first);
    const auto entries = [&] { return std::distance(fs::directory_iterator(root.path()), fs::directory_iterator()); };
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        // Carries one byte from the child for each finished save, which lets the parent count
        // them.
        int saves[2];
        ASSERT_EQ(::pipe(saves), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(saves[0]);
            // Has no exit of its own besides a failed write to the pipe; the parent ends it with
            // SIGKILL. The first pass writes `second`, so the contents change from the start.
            for (int i = 0;; ++i) {
                writeFileAtomically(file, i % 2 ? first : second);
                if (::write(saves[1], "s", 1) != 1)
                    ::_exit(1);
            }
        }
        ::close(saves[1]);
        ::fcntl(saves[0], F_SETFL, O_NONBLOCK);
        int saved = 0;
        char mark;
        // The read does not block, so the folder is looked at again and again between marks. The
        // loop stops at the first glimpse of a second entry or after 50 saves. The kill may still
        // land after that temporary file is gone, which is why there are 20 rounds.
        while (saved < 50 && entries() == 1)
            if (::read(saves[0], &mark, 1) == 1)
                ++saved;
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ::close(saves[0]);

        const std::string left = readWholeFile(file);
        EXPECT_TRUE(left == first || left == second) << "a file of " << left.size() << " bytes";
        // Cleaning up after the killed child falls to this save, so the count is taken after it.
        writeFileAtomically(file, first);
        EXPECT_EQ(entries(), 1);
    }
}
