// Pictures kept between launches: what was kept reads back byte for byte, and any file that is not exactly
// the picture asked for reads as nothing, whatever its bytes.

#include "SceneSDK/KeptPicture.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

using namespace veltrane;
namespace fs = std::filesystem;

namespace {

// A picture of 4 × 3 pixels at four bytes each, 48 bytes in all. The sides differ so that
// exchanging them makes a different key with the same byte count.
const PictureKey key{0x1234'5678'9abc'def0, 4, 3, 4 * 3 * 4};

std::vector<std::uint8_t> pixels() {
    std::vector<std::uint8_t> bytes(key.byteCount);
    // Multiplying by the odd number 7 keeps all 48 bytes different even after wrapping at 256, so
    // a shifted or reordered read cannot compare equal.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = std::uint8_t(i * 7 + 1);
    return bytes;
}

} // namespace

TEST(KeptPicture, ReadsBackWhatWasKeptAndReplacesIt) {
    veltrane::testing::TemporaryFolder folder;
    // The parent folder does not exist, so the first read must fail quietly and keepPicture has to
    // create the folder itself.
    const fs::path file = folder.path() / "not yet made" / "Atlas";
    EXPECT_FALSE(readKeptPicture(file, key));
    ASSERT_TRUE(keepPicture(file, key, pixels()));
    EXPECT_EQ(readKeptPicture(file, key), pixels());

    std::vector<std::uint8_t> other = pixels();
    other[5] ^= 0xff;
    ASSERT_TRUE(keepPicture(file, key, other));
    EXPECT_EQ(readKeptPicture(file, key), other);
    // Nothing of another length is kept.
    EXPECT_FALSE(keepPicture(file, key, std::vector<std::uint8_t>(key.byteCount - 1)));
    // A refused call must leave the earlier file as it was, so the length has to be checked before
    // anything is replaced.
    EXPECT_EQ(readKeptPicture(file, key), other);
}

TEST(KeptPicture, AnyOtherFileReadsAsNothing) {
    veltrane::testing::TemporaryFolder folder;
    const fs::path kept = folder.path() / "kept";
    ASSERT_TRUE(keepPicture(kept, key, pixels()));
    const std::string good = veltrane::testing::readFile(kept);
    // Whatever precedes the pixels is the header. Its length is taken from the kept file, so the
    // rows need not know the layout beyond the hash ending it.
    const std::size_t header = good.size() - key.byteCount;

    const struct {
        const char *name;
        // A function rather than a string, so each row can alter its own copy of the good bytes.
        std::function<std::string()> bytes; // written in place of the kept file
        // The last two rows leave the file intact and change only the question. A 3 × 4 picture
        // also has 48 bytes, so the length matches and the stored sides have to tell them apart.
        PictureKey asked;
        std::string why;
    } rows[] = {
        {"a pixel changed", [&] { std::string b = good; b[header + 9] ^= 1; return b; }, key, "damaged"},
        {"the hash changed", [&] { std::string b = good; b[header - 1] ^= 1; return b; }, key, "damaged"},
        {"cut short", [&] { return good.substr(0, good.size() - 1); }, key, "not the length of the picture asked for"},
        {"one byte more", [&] { return good + '\0'; }, key, "not the length of the picture asked for"},
        {"empty", [] { return std::string(); }, key, "not the length of the picture asked for"},
        {"another format's bytes of the same length", [&] { return std::string(good.size(), 'x'); }, key,
         "not a kept picture"},
        {"another artwork's picture", [&] { return good; }, PictureKey{key.drawnFrom + 1, 4, 3, key.byteCount},
         "another picture"},
        {"the same bytes with other sides", [&] { return good; }, PictureKey{key.drawnFrom, 3, 4, key.byteCount},
         "another picture"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path file = folder.path() / "file";
        // Each row overwrites the same file, so no result may depend on what an earlier read found
        // there.
        veltrane::testing::writeFile(file, row.bytes());
        std::string why;
        EXPECT_FALSE(readKeptPicture(file, row.asked, &why));
        EXPECT_EQ(why, row.why);
    }

    // Not a regular file: never opened for reading its bytes, never waited on.
    const fs::path folderInPlace = folder.path() / "folder";
    fs::create_directory(folderInPlace);
    const fs::path pipe = folder.path() / "pipe";
    // Opening a pipe for reading normally blocks until something opens it for writing, and nothing
    // here does. The kind of file must be checked without such an open, or the test would hang.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    for (const fs::path &file : {folderInPlace, pipe}) {
        std::string why;
        EXPECT_FALSE(readKeptPicture(file, key, &why));
        EXPECT_EQ(why, "not a regular file") << file;
    }
}
