#include "platform/bundle/Bundle.hpp"
#include "platform/bundle/PropertyList.hpp"

#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <plist/plist.h>

using namespace veltrane;
using namespace veltrane::testing;
namespace fs = std::filesystem;

namespace {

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
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "CFBundleIdentifier", plist_new_string("app.veltrane.scene.meadow"));
    plist_dict_set_item(dict, "CFBundleExecutable", plist_new_string("meadow.so"));
    char *bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(dict, &bytes, &length);
    std::string result(bytes, length);
    plist_to_bin_free(bytes);
    plist_free(dict);
    return result;
}

} // namespace

TEST(PropertyList, ReadsStringsFromXmlAndBinaryAndRefusesOtherInput) {
    for (const auto &bytes : {xmlInfo, binaryInfo()}) {
        const PropertyList list = PropertyList::fromBytes(bytes);
        EXPECT_EQ(list.string("CFBundleIdentifier"), "app.veltrane.scene.meadow");
        EXPECT_EQ(list.string("CFBundleExecutable"), "meadow.so");
        EXPECT_EQ(list.string("Missing"), std::nullopt);
    }
    EXPECT_EQ(PropertyList::fromBytes(xmlInfo).string("CFBundleVersion"), std::nullopt) << "an integer is no string";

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
    for (const auto &row : bad) {
        SCOPED_TRACE(row.name);
        EXPECT_THROW(PropertyList::fromBytes(row.bytes), PropertyListError);
    }
}

TEST(Bundle, FindsInfoKeysResourcesAndTheExecutable) {
    TemporaryFolder folder;
    const fs::path root = folder.path() / "meadow.ombrelscene";
    fs::create_directories(root / "Contents/Resources/Scene.json.d");
    writeFile(root / "Contents/Info.plist", xmlInfo);
    writeFile(root / "Contents/Resources/Scene.json", "{}");

    const auto bundle = Bundle::open(root);
    ASSERT_TRUE(bundle.has_value());
    EXPECT_EQ(bundle->identifier(), "app.veltrane.scene.meadow");
    EXPECT_EQ(bundle->principalClass(), "meadow_entry");
    EXPECT_EQ(bundle->executablePath(), root / "Contents/MacOS/meadow.so");
    EXPECT_EQ(bundle->resourcePath("Scene", "json"), root / "Contents/Resources/Scene.json");
    EXPECT_EQ(bundle->resourcePath("scene", "json"), std::nullopt) << "names compare exactly";
    EXPECT_EQ(bundle->resourcePath("Scene", "JSON"), std::nullopt);
    EXPECT_EQ(bundle->resourcePath("Scene.json", "d"), std::nullopt) << "a folder is no resource";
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
