/*
 * Writes ZIP files, many of them deliberately malformed, and checks what SceneArchive makes of
 * them: the sentence it fails with, or the folder it unpacks into. One helper turns each expected
 * ending into text, so most tests are tables of archives and endings. The private work folder is
 * the shared state: a failure must leave it empty, and a test that unpacks successfully clears it
 * before the next row. The last tests run the same work on a worker thread through a coroutine and
 * cancel it at different moments.
 */
#include "Veltrane/catalog/SceneArchive.hpp"

#include "base/BeachFailure.hpp"
#include "platform/bundle/AppFolders.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/ZipWriter.hpp"

#include <QCoro/QCoroTask>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <map>
#include <set>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace veltrane;
namespace support = veltrane::testing;
using support::ZipEntry;
namespace fs = std::filesystem;

namespace {

// These sentences are compared whole, curly apostrophes included, so a change of wording in the
// code under test has to be repeated here.
const std::string chooseZip = "Choose a ZIP containing one signed .ombrelscene bundle.";
const std::string zipTooLarge = "The scene ZIP is too large to install.";
const std::string digestDiffers =
    "The download doesn’t match the published scene. Check for scene updates and try again.";
const std::string zipUnreadable = "The scene ZIP couldn’t be read.";
const std::string unpackedTooLarge = "The unpacked scene is too large.";
const std::string zipDamaged = "The scene ZIP is damaged or could not be unpacked.";

// What a call ended with: the sentence of a BeachFailure, "file error", "cancelled" or "unpacked".
struct Outcome {
    // The archive is present only when the ending is "unpacked". It owns the unpacked folder, so
    // the folder lasts as long as the Outcome unless a test removes it first.
    std::string ending;
    std::optional<SceneArchive> archive;
};

Outcome attempt(const fs::path &zip, const std::optional<std::string> &digest = std::nullopt,
                const std::optional<std::string> &origin = std::nullopt, const async::CancellationToken &token = {}) {
    try {
        SceneArchive archive(zip, digest, origin, token);
        // The move hands the folder to the Outcome. The local archive is destroyed on return and,
        // having been moved from, leaves the folder alone.
        return {"unpacked", std::move(archive)};
    } catch (const BeachFailure &failure) {
        return {failure.description(), std::nullopt};
    } catch (const fs::filesystem_error &) {
        return {"file error", std::nullopt};
    } catch (const async::Cancelled &) {
        return {"cancelled", std::nullopt};
    }
}

std::set<fs::path> treeOf(const fs::path &root) {
    // Collects paths and not contents, without the root itself. Two equal sets mean that nothing
    // was added or removed, not that no file was changed.
    std::set<fs::path> paths;
    for (const auto &item : fs::recursive_directory_iterator(root))
        paths.insert(item.path());
    return paths;
}

unsigned modeOf(const fs::path &path) {
    struct stat info {};
    // lstat looks at a link itself instead of its target. The mask drops the file type and keeps
    // the permission bits: 0100600 becomes 0600.
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

std::string repeat(std::size_t count, char character) { return std::string(count, character); }

// A file path in bundle "A.ombrelscene" of exactly `total` bytes, in components of at most 200 bytes.
std::string pathOfLength(std::size_t total) {
    // The prefix takes 23 bytes and each round adds 201. For 1,025 the path grows to 224, 425, 626
    // and 827 bytes, and 198 letters complete it; for 1,024 it is 197. The total must exceed 23,
    // since below that the unsigned subtraction wraps round.
    std::string path = "A.ombrelscene/Contents/";
    while (total - path.size() > 201)
        path += repeat(200, 'p') + "/";
    return path + repeat(total - path.size(), 'f');
}

std::string pathOfDepth(std::size_t components) {
    // Starts with two components and adds one per round: for 33 the loop runs 31 times. The
    // argument must be at least 2.
    std::string path = "A.ombrelscene/Contents";
    for (std::size_t i = 2; i < components; ++i)
        path += "/d";
    return path;
}

// The tests work on the real disk under the build folder (a tmpfs /tmp may lack user extended
// attributes), each in fresh XDG folders.
class SceneArchiveTest : public ::testing::Test {
protected:
    // The order of these members matters. TMPDIR has to be set before the home folder is created
    // in it, and the private folder is asked for once the home is in place.
    support::ScopedEnvironment temporaryRoot{"TMPDIR", VELTRANE_TEST_DISK_FOLDER};
    support::TemporaryHome home;
    fs::path privateFolder = privateWorkFolder();
    fs::path zip = home.path() / "download.zip";
};

TEST_F(SceneArchiveTest, RefusesMalformedArchivesLeavingNothingBehind) {
    // The folder entry comes on top of the files, so many(2'048) gives 2,049 entries, one more
    // than UnpacksArchivesAtTheLimits gets through.
    auto many = [](std::size_t files) {
        std::vector<ZipEntry> entries{ZipEntry::folder("A.ombrelscene/")};
        for (std::size_t i = 0; i < files; ++i)
            entries.push_back(ZipEntry::file("A.ombrelscene/Contents/f" + std::to_string(i), "x"));
        return entries;
    };
    auto withName = [](std::string name) { return std::vector{ZipEntry::file(std::move(name), "data")}; };
    // The header claims three bytes while the data has four, so the mismatch shows only when the
    // data is read.
    ZipEntry longer = ZipEntry::file("A.ombrelscene/Contents/x", "abcd");
    longer.declaredSize = 3;
    ZipEntry wrongCrc = ZipEntry::file("A.ombrelscene/Contents/x", "abc");
    // Flipping the lowest bit gives 0x352441c3, a checksum that cannot match the data.
    wrongCrc.crc = 0x352441c2 ^ 1u; // CRC-32 of "abc" is 0x352441c2 (Python: zlib.crc32(b"abc"))
    ZipEntry overBudget = ZipEntry::file("A.ombrelscene/Contents/big", "");
    // One byte over 512 MiB. The entry has no data at all, so the refusal rests on the size in the
    // header.
    overBudget.declaredSize = 536'870'913;
    ZipEntry atBudget = overBudget;
    // Exactly at the budget the size is accepted, and the entry fails later because the promised
    // data is absent. The two endings together fix the limit as inclusive.
    atBudget.declaredSize = 536'870'912;
    ZipEntry rest = ZipEntry::file("A.ombrelscene/Contents/rest", "");
    // Comes to 536,870,903. With the ten bytes of the other file in that row the sum is
    // 536,870,913, one over the budget, though neither entry exceeds it alone.
    rest.declaredSize = 536'870'912 - 10 + 1;
    // The byte 0xff cannot occur in UTF-8, while the entry still declares its name to be UTF-8.
    ZipEntry notUtf8 = ZipEntry::file("A.ombrelscene/Contents/\xff", "x");
    ZipEntry cp437Control = ZipEntry::file("A.ombrelscene/Contents/a\x07", "x");
    // Without the flag the name is read as code page 437, so this checks that control characters
    // are refused on that path too.
    cp437Control.utf8Name = false;
    // The explicit length is what carries the NUL into the string; built from the literal alone,
    // it would end before that byte.
    ZipEntry nulCp437 = ZipEntry::file(std::string("A.ombrelscene/Contents/a\0b", 25), "x");
    nulCp437.utf8Name = false;

    struct Row {
        const char *name;
        std::vector<ZipEntry> entries;
        std::string ending;
    };
    // Names, file types and layout end in the sentence about choosing a ZIP, sizes and damaged
    // data in their own. In the modes the leading digits give the type: 0120000 is a link, 010000
    // a FIFO, 020000 a character device. Some literals are split before "b" because a hexadecimal
    // escape would otherwise take that letter as another digit. In the last row "x" is a file when
    // "x/y" needs it as a folder, which comes out while writing.
    const std::vector<Row> rows = {
        {"no entries", {}, chooseZip},
        {"symbolic link instead of a file", {ZipEntry::file("A.ombrelscene/Contents/Info.plist", "/etc/passwd", 0120777)}, chooseZip},
        {"FIFO mode", {ZipEntry::file("A.ombrelscene/Contents/pipe", "", 010644)}, chooseZip},
        {"character device mode", {ZipEntry::file("A.ombrelscene/Contents/dev", "", 020644)}, chooseZip},
        {"link below a good folder", {ZipEntry::folder("A.ombrelscene/"), ZipEntry::file("A.ombrelscene/Contents", "/", 0120777)}, chooseZip},
        {"'..' inside the bundle", withName("A.ombrelscene/Contents/../x"), chooseZip},
        {"'..' at the top", withName("../A.ombrelscene/Contents/x"), chooseZip},
        {"absolute path", withName("/A.ombrelscene/Contents/x"), chooseZip},
        {"empty component", withName("A.ombrelscene//Contents/x"), chooseZip},
        {"'.' component", withName("A.ombrelscene/./Contents/x"), chooseZip},
        {"two trailing slashes", {ZipEntry::folder("A.ombrelscene//")}, chooseZip},
        {"empty name", withName(""), chooseZip},
        {"backslash", withName("A.ombrelscene/Contents/..\\x"), chooseZip},
        {"colon", withName("A.ombrelscene/Contents/a:b"), chooseZip},
        {"tab (Cc)", withName("A.ombrelscene/Contents/a\tb"), chooseZip},
        {"C1 control character (Cc, U+0085)", withName("A.ombrelscene/Contents/a\xc2\x85" "b"), chooseZip},
        {"C0 control byte in a UTF-8 name", withName("A.ombrelscene/Contents/a\x01" "b"), chooseZip},
        {"NUL byte in a UTF-8 name", withName(std::string("A.ombrelscene/Contents/a\0b", 25)), chooseZip},
        {"NUL byte in a CP437 name", {nulCp437}, chooseZip},
        {"NUL byte ending the bundle's name", withName(std::string("A.ombrelscene\0/Contents/x", 26)), chooseZip},
        {"control character in a CP437 name", {cp437Control}, chooseZip},
        {"format character (Cf, U+202E)", withName("A.ombrelscene/Contents/a\xe2\x80\xae" "b"), chooseZip},
        {"zero-width space (Cf, U+200B)", withName("A.ombrelscene/Contents/\xe2\x80\x8b"), chooseZip},
        {"second top-level bundle differing in case",
         {ZipEntry::file("A.ombrelscene/Contents/Info.plist", "1"), ZipEntry::file("a.ombrelscene/Contents/info.plist", "2")},
         chooseZip},
        {"top-level file named like a bundle", {ZipEntry::file("A.ombrelscene", "x")}, chooseZip},
        {"top-level folder that is not a bundle", withName("A/Contents/x"), chooseZip},
        {"file outside Contents", withName("A.ombrelscene/Resources/x"), chooseZip},
        {"case twins", {ZipEntry::file("A.ombrelscene/Contents/X", "1"), ZipEntry::file("A.ombrelscene/Contents/x", "2")}, chooseZip},
        {"NFC and NFD twins (é as U+00E9, then e + U+0301)",
         {ZipEntry::file("A.ombrelscene/Contents/caf\xc3\xa9", "1"), ZipEntry::file("A.ombrelscene/Contents/cafe\xcc\x81", "2")},
         chooseZip},
        {"same folder twice", {ZipEntry::folder("A.ombrelscene/"), ZipEntry::folder("A.ombrelscene/")}, chooseZip},
        {"2,049 entries", many(2'048), chooseZip},
        {"path of 1,025 bytes", withName(pathOfLength(1'025)), chooseZip},
        {"33 components", withName(pathOfDepth(33)), chooseZip},
        {"declared size one byte over the budget", {overBudget}, unpackedTooLarge},
        {"declared sizes together over the budget", {ZipEntry::file("A.ombrelscene/Contents/ten", "0123456789"), rest}, unpackedTooLarge},
        {"declared size at the budget with no data", {atBudget}, zipDamaged},
        {"data one byte longer than declared", {longer}, zipDamaged},
        {"wrong CRC-32", {wrongCrc}, zipDamaged},
        {"damaged entry after good ones", {ZipEntry::folder("A.ombrelscene/"), ZipEntry::file("A.ombrelscene/Contents/ok", "ok"), wrongCrc}, zipDamaged},
        {"name flagged UTF-8 that is not", {notUtf8}, zipUnreadable},
        {"file where a folder must go",
         {ZipEntry::file("A.ombrelscene/Contents/x", "1"), ZipEntry::file("A.ombrelscene/Contents/x/y", "2")},
         "file error"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        support::writeZip(zip, row.entries);
        // Taken after the ZIP is written, so the comparison below also shows that a refused ZIP is
        // left in place.
        const auto before = treeOf(home.path());
        const Outcome outcome = attempt(zip);
        EXPECT_EQ(outcome.ending, row.ending);
        EXPECT_EQ(treeOf(home.path()), before);
    }
}

TEST_F(SceneArchiveTest, ChecksTheFileBeforeUnpacking) {
    // A valid archive for the link row, so that the refusal there is due to the link and not to
    // what it points at.
    const auto good = support::zipArchive({ZipEntry::file("A.ombrelscene/Contents/Info.plist", "plist")});
    // Extending with truncate gives a file of the wanted length without writing its data. It reads
    // as zeros, which is no ZIP. The inner function copies the size, because the outer parameter
    // is gone by the time a row is made.
    auto sparse = [](std::uint64_t size) {
        return [size](const fs::path &path) {
            support::writeFile(path, "");
            ASSERT_EQ(truncate(path.c_str(), off_t(size)), 0);
        };
    };
    struct Row {
        const char *name;
        std::function<void(const fs::path &)> make;
        std::string ending;
    };
    // The FIFO has no writer, so a plain blocking open for reading would hang on it. The sizes lie
    // at 256 MiB and one byte above.
    const std::vector<Row> rows = {
        {"missing file", [](const fs::path &) {}, "file error"},
        {"empty file", [](const fs::path &path) { support::writeFile(path, ""); }, chooseZip},
        {"folder", [](const fs::path &path) { fs::create_directory(path); }, chooseZip},
        {"FIFO", [](const fs::path &path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, chooseZip},
        {"symbolic link to a good archive",
         [&](const fs::path &path) {
             support::writeFile(path.string() + ".real", good);
             fs::create_symlink(path.string() + ".real", path);
         },
         chooseZip},
        {"not a ZIP", [](const fs::path &path) { support::writeFile(path, "PK but no archive"); }, zipUnreadable},
        // Exactly the limit passes the size check and then fails as a ZIP; one byte more is too large.
        {"268,435,456 bytes", sparse(268'435'456), zipUnreadable},
        {"268,435,457 bytes", sparse(268'435'457), zipTooLarge},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path path = home.path() / "checked" / "download.zip";
        // Removing the whole folder clears whatever the last row made, be it a file, a folder, a
        // FIFO or a link with its target beside it.
        fs::remove_all(path.parent_path());
        fs::create_directory(path.parent_path());
        row.make(path);
        EXPECT_EQ(attempt(path).ending, row.ending);
        EXPECT_TRUE(fs::is_empty(privateFolder));
    }
}

TEST_F(SceneArchiveTest, ComparesTheDigestOfTheUnpackedBytes) {
    // The expected digest comes from another program: coreutils' sha256sum, lower-case hexadecimal.
    support::writeZip(zip, {ZipEntry::file("A.ombrelscene/Contents/Info.plist", "plist")});
    FILE *pipe = popen(("sha256sum " + zip.string()).c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    // Sixty-four digits and a closing zero. The program prints the file name after the digest, and
    // reading exactly 64 bytes leaves that out.
    char buffer[65] = {};
    ASSERT_EQ(fread(buffer, 1, 64, pipe), 64u);
    pclose(pipe);
    const std::string digest = buffer;
    std::string upper = digest;
    for (char &c : upper)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    std::string wrong = digest;
    // Swaps the last digit between 0 and 1, so the text stays a well-formed digest and is certain
    // to differ.
    wrong.back() = wrong.back() == '0' ? '1' : '0';

    struct Row {
        const char *name;
        std::optional<std::string> digest;
        std::string ending;
    };
    // An empty digest is not the same as none: it is compared and refused, while nullopt skips the
    // comparison.
    const std::vector<Row> rows = {
        {"lower-case digest", digest, "unpacked"},
        {"upper-case digest", upper, "unpacked"},
        {"one digit off", wrong, digestDiffers},
        {"empty digest", std::string(), digestDiffers},
        {"no digest", std::nullopt, "unpacked"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        Outcome outcome = attempt(zip, row.digest);
        EXPECT_EQ(outcome.ending, row.ending);
        if (outcome.archive)
            fs::remove_all(outcome.archive->directory());
        EXPECT_TRUE(fs::is_empty(privateFolder));
    }
}

TEST_F(SceneArchiveTest, OwnsItsFolderUntilReleased) {
    support::writeZip(zip, {ZipEntry::file("A.ombrelscene/Contents/Info.plist", "plist")});
    fs::path kept;
    {
        std::optional<SceneArchive> moved;
        {
            SceneArchive archive(zip, std::nullopt, std::nullopt);
            const fs::path folder = archive.directory();
            // The new owner keeps the same folder and the old one reports an empty path. The old
            // one is destroyed at the end of this block, and the folder must survive that.
            moved.emplace(std::move(archive));
            EXPECT_TRUE(archive.directory().empty());
            EXPECT_EQ(moved->directory(), folder);
        }
        EXPECT_TRUE(fs::is_directory(moved->bundle())) << "a moved-from archive removes nothing";
        // A second unpacking of the same ZIP gets a folder of its own, so for a moment there are
        // two. After the assignment below one is left.
        SceneArchive other(zip, std::nullopt, std::nullopt);
        kept = other.bundle();
        *moved = std::move(other); // the folder it held before goes
        EXPECT_EQ(fs::is_empty(privateFolder), false);
        EXPECT_EQ(std::distance(fs::directory_iterator(privateFolder), fs::directory_iterator()), 1);
    }
    // Both owners are gone by now, and the one that still had a folder has removed it.
    EXPECT_TRUE(fs::is_empty(privateFolder));

    SceneArchive released(zip, std::nullopt, std::nullopt);
    const fs::path bundle = released.bundle();
    // After release() the folder belongs to the caller: moving and destroying the archive leaves
    // the files, and the test has to delete them itself.
    const fs::path folder = released.release();
    { SceneArchive gone = std::move(released); }
    EXPECT_TRUE(fs::is_regular_file(bundle / "Contents/Info.plist"));
    fs::remove_all(folder);
}

TEST_F(SceneArchiveTest, UnpacksArchivesAtTheLimits) {
    std::vector<ZipEntry> entries2048{ZipEntry::folder("A.ombrelscene/")};
    // The folder entry and files f1 to f2047 make 2,048 entries.
    for (int i = 1; i < 2'048; ++i)
        entries2048.push_back(ZipEntry::file("A.ombrelscene/Contents/f" + std::to_string(i), "x"));
    // 0x82 is "é" in code page 437 (Python: b"\x82".decode("cp437")).
    ZipEntry cp437 = ZipEntry::file("A.ombrelscene/Contents/caf\x82", "cp437");
    cp437.utf8Name = false;
    ZipEntry dosFolder = ZipEntry::folder("A.ombrelscene/Contents/Resources/");
    // Without a Unix mode, the trailing slash of the name is what is left to tell that the entry
    // is a folder.
    dosFolder.unixMode.reset();

    struct Row {
        const char *name;
        std::vector<ZipEntry> entries;
        std::string expectedFile; // inside the bundle's folder
    };
    // The first 14 bytes, "A.ombrelscene/", are cut off because the expected file is looked up
    // inside the bundle. The code page 437 name is expected on disk in UTF-8, as the two bytes c3
    // a9.
    const std::vector<Row> rows = {
        {"path of 1,024 bytes", {ZipEntry::file(pathOfLength(1'024), "x")}, pathOfLength(1'024).substr(14)},
        {"32 components", {ZipEntry::file(pathOfDepth(32), "x")}, pathOfDepth(32).substr(14)},
        {"2,048 entries", entries2048, "Contents/f2047"},
        {"CP437 name", {cp437}, "Contents/caf\xc3\xa9"},
        {"UTF-8 name", {ZipEntry::file("A.ombrelscene/Contents/caf\xc3\xa9", "utf8")}, "Contents/caf\xc3\xa9"},
        {"MS-DOS folder entry", {dosFolder, ZipEntry::file("A.ombrelscene/Contents/Resources/r", "r")}, "Contents/Resources/r"},
        {"empty file", {ZipEntry::file("A.ombrelscene/Contents/empty", "")}, "Contents/empty"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        support::writeZip(zip, row.entries);
        const auto before = treeOf(home.path());
        const Outcome outcome = attempt(zip);
        ASSERT_EQ(outcome.ending, "unpacked");
        const SceneArchive &archive = *outcome.archive;
        EXPECT_EQ(archive.directory().parent_path(), privateFolder);
        EXPECT_TRUE(archive.directory().filename().string().starts_with("Veltrane-Scene-"));
        EXPECT_EQ(archive.bundle(), archive.directory() / "A.ombrelscene");
        EXPECT_TRUE(fs::is_regular_file(archive.bundle() / row.expectedFile));
        // Each path that was not there before must be the archive's folder or lie in it. The added
        // slash keeps a neighbour whose name merely begins the same from passing.
        for (const auto &path : treeOf(home.path())) {
            if (!before.contains(path)) {
                EXPECT_TRUE(path.string().starts_with(archive.directory().string() + "/") || path == archive.directory())
                    << path;
            }
        }
        fs::remove_all(archive.directory());
    }
}

std::map<std::string, std::string> userAttributes(const fs::path &path) {
    std::map<std::string, std::string> found;
    // The names arrive in one block, each closed by a zero byte. With "user.a" and "user.b" the
    // length is 14 and the steps start at 0 and 7. On an error the length is negative, the
    // expectation fails and the loop does not run.
    char names[4096];
    const ssize_t length = llistxattr(path.c_str(), names, sizeof names);
    EXPECT_GE(length, 0) << path;
    for (ssize_t start = 0; start < length;) {
        const std::string name = names + start;
        start += ssize_t(name.size()) + 1;
        char value[1024];
        const ssize_t size = lgetxattr(path.c_str(), name.c_str(), value, sizeof value);
        // A failed read gives -1, which is raised to 0 and recorded as an empty value.
        found[name] = std::string(value, std::size_t(std::max<ssize_t>(size, 0)));
    }
    return found;
}

TEST_F(SceneArchiveTest, SetsModesAndQuarantineOnAGoodArchive) {
    if (!support::userAttributesWork(home.path()))
        GTEST_SKIP() << "the file system under " << home.path() << " keeps no user extended attributes";
    // The modes stored here run against the expected ones on purpose: the plain file is marked
    // executable and the program is not.
    const std::vector<ZipEntry> entries = {
        ZipEntry::folder("A.ombrelscene/"),
        ZipEntry::file("A.ombrelscene/Contents/Info.plist", "plist", 0100777),
        ZipEntry::file("A.ombrelscene/Contents/MacOS/A", "code", 0100644),
        ZipEntry::file("A.ombrelscene/Contents/MacOS/Sub/B", "more", 0100755),
        ZipEntry::file("A.ombrelscene/Contents/Resources/picture", "pixels"),
    };
    const std::map<std::string, std::string> fresh = {{"user.xdg.origin.url", "https://store.example/"},
                                                      {"user.xdg.publisher", "Veltrane"}};
    // When the ZIP has attributes of its own, its origin and referrer are carried over, the origin
    // argument is not used, and the unrelated attribute is left behind.
    const std::map<std::string, std::string> carried = {{"user.xdg.origin.url", "https://elsewhere.example/a.zip"},
                                                        {"user.xdg.referrer.url", "https://elsewhere.example/"}};
    struct Row {
        const char *name;
        std::map<std::string, std::string> zipAttributes;
        std::optional<std::string> origin;
        std::map<std::string, std::string> expected;
    };
    const std::vector<Row> rows = {
        {"new attributes from the origin", {}, "https://store.example/", fresh},
        {"the archive's own attributes", {{"user.xdg.origin.url", "https://elsewhere.example/a.zip"},
                                          {"user.xdg.referrer.url", "https://elsewhere.example/"},
                                          {"user.unrelated", "x"}},
         "https://store.example/", carried},
        {"neither", {}, std::nullopt, {}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        support::writeZip(zip, entries);
        // Set after the ZIP is written, since the attributes belong to the file on disk and not to
        // the archive's contents.
        for (const auto &[name, value] : row.zipAttributes)
            ASSERT_EQ(setxattr(zip.c_str(), name.c_str(), value.data(), value.size(), 0), 0);
        const auto zipBefore = support::readFile(zip);
        const Outcome outcome = attempt(zip, std::nullopt, row.origin);
        ASSERT_EQ(outcome.ending, "unpacked");
        const fs::path bundle = outcome.archive->bundle();

        // The permissions come from the location and not from the ZIP. Folders get 0700, and so
        // does a file directly in Contents/MacOS: A was stored as 0644. B lies one folder deeper
        // and gets 0600 in spite of its 0755.
        const std::vector<std::pair<fs::path, unsigned>> modes = {
            {outcome.archive->directory(), 0700}, {bundle, 0700},
            {bundle / "Contents", 0700},          {bundle / "Contents/Info.plist", 0600},
            {bundle / "Contents/MacOS", 0700},    {bundle / "Contents/MacOS/A", 0700},
            {bundle / "Contents/MacOS/Sub", 0700}, {bundle / "Contents/MacOS/Sub/B", 0600},
            {bundle / "Contents/Resources", 0700}, {bundle / "Contents/Resources/picture", 0600},
        };
        for (const auto &[path, mode] : modes)
            EXPECT_EQ(modeOf(path), mode) << path;
        EXPECT_EQ(support::readFile(bundle / "Contents/MacOS/Sub/B"), "more");

        // The empty string stands for the bundle folder itself. It and the files are marked; the
        // folders inside it are not.
        for (const char *marked : {"", "Contents/Info.plist", "Contents/MacOS/A", "Contents/MacOS/Sub/B",
                                   "Contents/Resources/picture"})
            EXPECT_EQ(userAttributes(bundle / marked), row.expected) << marked;
        for (const char *unmarked : {"Contents", "Contents/MacOS", "Contents/Resources"})
            EXPECT_TRUE(userAttributes(bundle / unmarked).empty()) << unmarked;
        EXPECT_EQ(support::readFile(zip), zipBefore);
        fs::remove_all(outcome.archive->directory());
        // The file is removed and not just overwritten, so that attributes set for one row cannot
        // remain on the ZIP of the next.
        fs::remove(zip);
    }

    // Any failure other than a file system without user attributes fails the unpacking: here an origin
    // longer than a disk block, which no common file system keeps as one attribute value.
    support::writeZip(zip, entries);
    // The ZIP just written has no attributes of its own, so the overlong origin is the value to be
    // set. The failure comes after files have been unpacked, and they have to go as well.
    EXPECT_EQ(attempt(zip, std::nullopt, "https://store.example/" + repeat(100'000, 'u')).ending, "file error");
    EXPECT_TRUE(fs::is_empty(privateFolder));
}

std::vector<ZipEntry> largeArchive() {
    std::vector<ZipEntry> entries{ZipEntry::folder("A.ombrelscene/")};
    // Eight files of 1,048,576 bytes each, 8 MiB in all, so that unpacking takes long enough to be
    // interrupted.
    for (int i = 0; i < 8; ++i)
        entries.push_back(ZipEntry::file("A.ombrelscene/Contents/Resources/r" + std::to_string(i), repeat(1 << 20, 'r')));
    return entries;
}

TEST_F(SceneArchiveTest, CancellationRemovesWhatWasUnpacked) {
    support::writeZip(zip, largeArchive());
    async::CancellationToken token;
    // Cancelled before the constructor runs, so the ending does not depend on timing.
    token.cancel();
    EXPECT_EQ(attempt(zip, std::nullopt, std::nullopt, token).ending, "cancelled");
    EXPECT_TRUE(fs::is_empty(privateFolder));
}

// The parameters are taken by value because the coroutine outlives the call and keeps its own
// copies. The text stays empty until the end, which is what the test waits for; an exception other
// than Cancelled would leave it empty.
QCoro::Task<> awaitUnpacking(fs::path zip, async::CancellationToken token, std::shared_ptr<std::string> ending) {
    try {
        auto unpacking = unpackSceneArchive(zip, std::nullopt, std::nullopt, token);
        const SceneArchive archive = co_await unpacking;
        *ending = "unpacked";
        // Reached only if the cancellation came too late. The folder is then removed here, and the
        // test fails on the text alone.
        fs::remove_all(archive.directory());
    } catch (const async::Cancelled &) {
        *ending = "cancelled";
    }
}

TEST_F(SceneArchiveTest, CancellingTheCallerRemovesTheUnpackedFolder) {
    support::writeZip(zip, largeArchive());
    enum class When { beforeTheStart, whileUnpacking, afterTheWorkerFinished };
    const std::vector<std::pair<const char *, When>> rows = {{"before the start", When::beforeTheStart},
                                                             {"while unpacking", When::whileUnpacking},
                                                             {"after the worker finished", When::afterTheWorkerFinished}};
    for (const auto &[name, when] : rows) {
        SCOPED_TRACE(name);
        async::CancellationToken token;
        if (when == When::beforeTheStart)
            token.cancel();
        auto ending = std::make_shared<std::string>();
        // Runs up to its first wait and returns; the rest needs the event loop. An event loop that
        // has not run yet is what makes the third case possible.
        awaitUnpacking(zip, token, ending);
        if (when == When::whileUnpacking) {
            // Lets the event loop run briefly with the worker busy. The row needs the unpacking to
            // take longer than this: a result delivered by then would end as "unpacked".
            support::runEventsFor(std::chrono::milliseconds(2));
            token.cancel();
        } else if (when == When::afterTheWorkerFinished) {
            // The worker finishes and posts its result, which the main thread has not taken yet (the
            // worker runs in Qt's global pool; no event is processed while waiting for it).
            QThreadPool::globalInstance()->waitForDone();
            // The archive is complete at this point, but the caller must still end as cancelled,
            // and the undelivered result has to take its folder with it.
            token.cancel();
        }
        ASSERT_TRUE(support::runEventsUntil([&] { return !ending->empty(); }));
        EXPECT_EQ(*ending, "cancelled");
        // Waits separately, because the caller may end before the worker has stopped and cleaned
        // up. It also gives the next row an empty folder to start from.
        ASSERT_TRUE(support::runEventsUntil([&] { return fs::is_empty(privateFolder); }));
    }
}

TEST_F(SceneArchiveTest, UnpacksOnAWorkerForTheCaller) {
    support::writeZip(zip, largeArchive());
    auto ending = std::make_shared<std::string>();
    std::optional<SceneArchive> kept;
    // Everything is passed as a parameter and nothing captured: captures live in the temporary
    // lambda object, which is gone after this statement, while parameters are kept with the
    // coroutine. The reference to `kept` holds because the test waits below.
    [](fs::path zip, std::shared_ptr<std::string> ending, std::optional<SceneArchive> &kept) -> QCoro::Task<> {
        auto unpacking = unpackSceneArchive(zip, std::nullopt, std::nullopt, {});
        // Stored before the text is set, so once the wait below sees a text the archive is there.
        // Moving it out of the result keeps the folder until the test ends.
        kept.emplace(co_await unpacking);
        *ending = "unpacked";
    }(zip, ending, kept);
    ASSERT_TRUE(support::runEventsUntil([&] { return !ending->empty(); }));
    // The last of the eight files at its full 1 MiB shows that the unpacking ran to the end.
    EXPECT_EQ(fs::file_size(kept->bundle() / "Contents/Resources/r7"), 1u << 20);
}

} // namespace
