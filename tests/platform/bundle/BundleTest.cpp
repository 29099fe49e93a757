/*
 * Checks the property list reader and the bundle lookup built on such lists. The helpers produce
 * input in three ways: through libplist, as XML text, and byte by byte, so that single fields of a
 * binary list can be made wrong. The tables of rows then feed these bytes to
 * PropertyList::fromBytes, which must accept them or throw PropertyListError. The bundle test
 * writes a small folder tree and reopens it after changing its Info.plist.
 */
#include "platform/bundle/Bundle.hpp"
#include "platform/bundle/PropertyList.hpp"

#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <plist/plist.h>

#include <cstdint>
#include <optional>
#include <vector>

#include <sys/stat.h>

using namespace veltrane;
using namespace veltrane::testing;
namespace fs = std::filesystem;

namespace {

// Holds one integer value among the strings, so that asking for it as a string can be tested.
const std::string xmlInfo = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
  <key>CFBundleIdentifier</key><string>app.veltrane.scene.meadow</string>
  <key>CFBundleExecutable</key><string>meadow.so</string>
  <key>NSPrincipalClass</key><string>meadow_entry</string>
  <key>CFBundleVersion</key><integer>3</integer>
</dict></plist>)";

// The same dictionary written by libplist in the binary form.
std::string binaryInfo() {
    // Sets the two keys that the test reads from both forms. The dictionary takes ownership of the
    // nodes put into it, so the single plist_free below releases them too.
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "CFBundleIdentifier", plist_new_string("app.veltrane.scene.meadow"));
    plist_dict_set_item(dict, "CFBundleExecutable", plist_new_string("meadow.so"));
    char *bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(dict, &bytes, &length);
    // Copies by length, because binary data may contain zero bytes, and does so before libplist's
    // buffer is freed.
    std::string result(bytes, length);
    plist_to_bin_free(bytes);
    plist_free(dict);
    return result;
}

// A dictionary {"a": [[...]]} written by libplist, `depth` containers deep in all.
std::string nestedBinary(int depth) {
    plist_t dict = plist_new_dict();
    plist_t inner = plist_new_string("x");
    // Counting starts at 2 because the dictionary is the first container. Depth 3 runs twice and
    // gives {"a": [["x"]]}: one dictionary and two arrays.
    for (int level = 2; level <= depth; ++level) {
        plist_t array = plist_new_array();
        plist_array_append_item(array, inner);
        // Moves one level out: the array just made becomes the content of the next one, or of the
        // dictionary at the end.
        inner = array;
    }
    plist_dict_set_item(dict, "a", inner);
    char *bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(dict, &bytes, &length);
    std::string result(bytes, length);
    plist_to_bin_free(bytes);
    plist_free(dict);
    return result;
}

std::string repeated(std::string_view text, int times) {
    std::string result;
    for (int i = 0; i < times; ++i)
        result += text;
    return result;
}

// `depth` containers deep in all; `before` goes inside the dictionary, ahead of its one key.
std::string nestedXml(int depth, const std::string &before = {}) {
    // The dictionary counts as one level, hence depth - 1 arrays: nestedXml(2) has a single array
    // inside it.
    return "<plist version=\"1.0\"><dict>" + before + "<key>a</key>" + repeated("<array>", depth - 1) +
        "<string>x</string>" + repeated("</array>", depth - 1) + "</dict></plist>";
}

// Writes the most significant byte first. With width 8 the shift runs from 56 down to 0, so the
// value 1 becomes seven zero bytes followed by 0x01.
void putBigEndian(std::string &out, std::uint64_t value, int width) {
    for (int shift = 8 * (width - 1); shift >= 0; shift -= 8)
        out += char((value >> shift) & 0xFF);
}

// A binary list with the objects and trailer given: offsets (1 byte each) are written after the objects.
struct BinaryList {
    std::string objects;              // after "bplist00"
    // The header "bplist00" takes 8 bytes, so the first object starts at offset 8.
    std::vector<std::uint8_t> offsets = {8};
    // These change just the two size bytes in the trailer; bytes() goes on writing one byte per
    // offset, which is how a row makes the trailer disagree with the data.
    std::uint8_t offsetSize = 1, referenceSize = 1;
    // Overrides the number stated in the trailer without adding offsets to the table.
    std::optional<std::uint64_t> count; // else offsets.size()
    // An index into the offset table, not a byte position.
    std::uint64_t top = 0;
    std::optional<std::uint64_t> table; // else where the offsets are written

    // Lays out header, objects, offset table and a trailer of 32 bytes: 6 zeros, 2 sizes and three
    // numbers of 8 bytes. For the empty dictionary the table lies at 9, the trailer starts at 10
    // and the whole list has 42 bytes.
    std::string bytes() const {
        std::string out = "bplist00" + objects;
        const std::uint64_t at = out.size();
        for (const auto offset : offsets)
            out += char(offset);
        out += std::string(6, '\0');
        out += char(offsetSize);
        out += char(referenceSize);
        putBigEndian(out, count.value_or(offsets.size()), 8);
        putBigEndian(out, top, 8);
        putBigEndian(out, table.value_or(at), 8);
        return out;
    }
};

// The smallest binary list with a dictionary at the top: {} (marker 0xD0).
const BinaryList emptyDictionary{"\xD0"};

} // namespace

TEST(PropertyList, ChecksBinaryAndNestedInputBeforeParsing) {
    // Changes a copy of the valid empty dictionary, so a row is refused for the one thing it
    // alters.
    const auto with = [](auto change) {
        BinaryList list = emptyDictionary;
        change(list);
        return list.bytes();
    };
    std::string trailerOnly = "bplist00";
    trailerOnly += std::string(6, '\0') + "\x01\x01";
    putBigEndian(trailerOnly, 1, 8);
    putBigEndian(trailerOnly, 0, 8);
    // The largest 64-bit value: adding even a one-byte table to it wraps round to 0, so a bounds
    // check on the plain sum would let it through.
    putBigEndian(trailerOnly, 0xffffffffffffffffull, 8);
    // Most rows sit next to a limit. A count of 2 puts the end of the table at 11, past the
    // trailer's start at 10, and depths 32 and 33 lie on either side of maximumDepth. Tags inside
    // comments, CDATA or processing instructions must not count: closing ones would hide real
    // depth, and 40 opening ones would make 32 permitted levels look too deep.
    const struct {
        const char *name;
        std::string bytes;
        bool accepted;
    } rows[] = {
        {"the smallest dictionary", emptyDictionary.bytes(), true},
        {"trailer only, offset table at 2^64 - 1", trailerOnly, false},
        {"offset table at 2^64 - 1", with([](BinaryList &l) { l.table = 0xffffffffffffffffull; }), false},
        {"offset table inside the header", with([](BinaryList &l) { l.table = 3; }), false},
        {"offset table running into the trailer", with([](BinaryList &l) { l.count = 2; }), false},
        {"no objects", with([](BinaryList &l) { l.count = 0; }), false},
        {"more objects than bytes", with([](BinaryList &l) { l.count = 1u << 30; }), false},
        {"top object outside the table", with([](BinaryList &l) { l.top = 1; }), false},
        {"offset size 0", with([](BinaryList &l) { l.offsetSize = 0; }), false},
        {"reference size 9", with([](BinaryList &l) { l.referenceSize = 9; }), false},
        {"an object offset inside the header", with([](BinaryList &l) { l.offsets = {2}; }), false},
        {"an object offset inside the offset table", with([](BinaryList &l) { l.offsets = {9}; }), false},
        {"a reference out of range", with([](BinaryList &l) { l.objects = "\xD1\x05\x05"; }), false},
        {"a count larger than the data", with([](BinaryList &l) { l.objects = "\xDF\x13\x7f\xff\xff\xff\xff\xff\xff\xff"; }),
         false},
        {"a dictionary holding itself", with([](BinaryList &l) { l.objects = "\xD1\x00\x00"; }), false},
        {"32 levels written by libplist", nestedBinary(PropertyList::maximumDepth), true},
        {"33 levels written by libplist", nestedBinary(PropertyList::maximumDepth + 1), false},
        {"32 levels of XML", nestedXml(PropertyList::maximumDepth), true},
        {"33 levels of XML", nestedXml(PropertyList::maximumDepth + 1), false},
        {"2,600 levels of XML after a comment of closing tags",
         nestedXml(2'600, "<!--" + repeated("</array>", 2'600) + "-->"), false},
        {"100 levels of XML after a CDATA section of closing tags",
         nestedXml(100, "<key>b</key><string><![CDATA[" + repeated("</array>", 100) + "]]></string>"), false},
        {"100 levels of XML after a processing instruction of closing tags",
         nestedXml(100, "<?x " + repeated("</dict>", 100) + "?>"), false},
        {"32 levels of XML after a comment of opening tags", nestedXml(32, "<!--" + repeated("<array>", 40) + "-->"),
         true},
        {"a closing tag with nothing open", "</array>" + nestedXml(2), false},
        {"an unterminated comment", nestedXml(2, "<!-- </array>"), false},
        {"7,000 nested arrays (63 KB)", deeplyNestedBinaryPropertyList(7'000), false},
        {"30 nested arrays in the same form", deeplyNestedBinaryPropertyList(30), true},
        {"116,000 nested arrays (1 MB)", deeplyNestedBinaryPropertyList(116'000), false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        if (row.accepted)
            EXPECT_NO_THROW(PropertyList::fromBytes(row.bytes));
        else
            EXPECT_THROW(PropertyList::fromBytes(row.bytes), PropertyListError);
    }
}

TEST(PropertyList, ReadsStringsFromXmlAndBinaryAndRefusesOtherInput) {
    for (const auto &bytes : {xmlInfo, binaryInfo()}) {
        const PropertyList list = PropertyList::fromBytes(bytes);
        EXPECT_EQ(list.string("CFBundleIdentifier"), "app.veltrane.scene.meadow");
        EXPECT_EQ(list.string("CFBundleExecutable"), "meadow.so");
        EXPECT_EQ(list.string("Missing"), std::nullopt);
    }
    EXPECT_EQ(PropertyList::fromBytes(xmlInfo).string("CFBundleVersion"), std::nullopt) << "an integer is no string";

    // Input that must fail for different reasons. The cut list keeps its first 20 bytes and so
    // loses its trailer. The oversized one is valid XML followed by maximumSize spaces, which puts
    // it over the limit by the length of xmlInfo.
    const struct {
        const char *name;
        std::string bytes;
    } bad[] = {
        {"empty", ""},
        {"not a property list", "hello"},
        {"an array at the top", "<plist version=\"1.0\"><array><string>x</string></array></plist>"},
        {"a cut binary list", binaryInfo().substr(0, 20)},
        {"larger than allowed", xmlInfo + std::string(PropertyList::maximumSize, ' ')},
    };
    // A named pipe is refused at once, never waited on.
    TemporaryFolder folder;
    ASSERT_EQ(::mkfifo((folder.path() / "Info.plist").c_str(), 0600), 0);
    EXPECT_THROW(PropertyList::readFile(folder.path() / "Info.plist"), PropertyListError);
    for (const auto &row : bad) {
        SCOPED_TRACE(row.name);
        EXPECT_THROW(PropertyList::fromBytes(row.bytes), PropertyListError);
    }
}

TEST(Bundle, FindsInfoKeysResourcesAndTheExecutable) {
    TemporaryFolder folder;
    const fs::path root = folder.path() / "meadow.ombrelscene";
    // The last component is a folder whose name fits the resource "Scene.json" with extension "d",
    // for the check below that folders are not returned.
    fs::create_directories(root / "Contents/Resources/Scene.json.d");
    writeFile(root / "Contents/Info.plist", xmlInfo);
    writeFile(root / "Contents/Resources/Scene.json", "{}");

    const auto bundle = Bundle::open(root);
    ASSERT_TRUE(bundle.has_value());
    EXPECT_EQ(bundle->identifier(), "app.veltrane.scene.meadow");
    EXPECT_EQ(bundle->principalClass(), "meadow_entry");
    // The MacOS folder is not created here, so the path comes from the key alone and says nothing
    // about whether the executable exists.
    EXPECT_EQ(bundle->executablePath(), root / "Contents/MacOS/meadow.so");
    EXPECT_EQ(bundle->resourcePath("Scene", "json"), root / "Contents/Resources/Scene.json");
    EXPECT_EQ(bundle->resourcePath("scene", "json"), std::nullopt) << "names compare exactly";
    EXPECT_EQ(bundle->resourcePath("Scene", "JSON"), std::nullopt);
    EXPECT_EQ(bundle->resourcePath("Scene.json", "d"), std::nullopt) << "a folder is no resource";
    // Contents/Info.plist does exist at that place, so the empty answer comes from refusing the
    // name and not from a missing file.
    EXPECT_EQ(bundle->resourcePath("../Info", "plist"), std::nullopt);

    // An executable name that would leave the MacOS folder is no executable.
    writeFile(root / "Contents/Info.plist", R"(<plist version="1.0"><dict>
        <key>CFBundleExecutable</key><string>../../escape.so</string></dict></plist>)");
    EXPECT_EQ(Bundle::open(root)->executablePath(), std::nullopt);

    // A folder without Info.plist is a bundle without keys; a file is no bundle.
    fs::remove(root / "Contents/Info.plist");
    ASSERT_TRUE(Bundle::open(root).has_value());
    EXPECT_EQ(Bundle::open(root)->identifier(), std::nullopt);
    EXPECT_FALSE(Bundle::open(root / "Contents/Resources/Scene.json").has_value());
    EXPECT_FALSE(Bundle::main().has_value()) << "the test program does not run from a bundle";
}
