#include "Veltrane/catalog/SceneStoreConfiguration.hpp"

#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <plist/plist.h>

using namespace veltrane;
namespace support = veltrane::testing;
namespace fs = std::filesystem;

namespace {

std::string xmlPlist(const std::string &body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body + "</plist>";
}

std::string withAddress(const std::string &address) {
    return xmlPlist("<dict><key>downloadURL</key><string>" + address + "</string></dict>");
}

// The same dictionary in the binary form, written by libplist.
std::string binaryPlist(const std::string &address) {
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "downloadURL", plist_new_string(address.c_str()));
    char *bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(dict, &bytes, &length);
    std::string result(bytes, length);
    plist_to_bin_free(bytes);
    plist_free(dict);
    return result;
}

TEST(SceneStoreConfiguration, AcceptsOnlyAnHttpsStoreRoot) {
    struct Row {
        const char *name;
        std::string bytes;
        bool configured;
    };
    const std::vector<Row> rows = {
        {"https and a host", withAddress("https://store.example"), true},
        {"with the path /", withAddress("https://store.example/"), true},
        {"with a port", withAddress("https://store.example:8443"), true},
        {"with a port and /", withAddress("https://127.0.0.1:8443/"), true},
        {"binary property list", binaryPlist("https://store.example/"), true},
        {"extra keys", xmlPlist("<dict><key>mirror</key><integer>3</integer><key>downloadURL</key>"
                                "<string>https://store.example/</string></dict>"), true},
        {"http", withAddress("http://store.example/"), false},
        {"scheme in capitals", withAddress("HTTPS://store.example/"), false},
        {"one path segment", withAddress("https://store.example/v1"), false},
        {"one path segment and a slash", withAddress("https://store.example/v1/"), false},
        {"two slashes as the path", withAddress("https://store.example//"), false},
        {"a user", withAddress("https://me@store.example/"), false},
        {"a user and a password", withAddress("https://me:secret@store.example/"), false},
        {"an empty user part", withAddress("https://@store.example/"), false},
        {"a query", withAddress("https://store.example/?v=1"), false},
        {"a bare ?", withAddress("https://store.example/?"), false},
        {"a fragment", withAddress("https://store.example/#top"), false},
        {"a bare #", withAddress("https://store.example/#"), false},
        {"no host", withAddress("https:///"), false},
        {"no scheme", withAddress("//store.example/"), false},
        {"not an address", withAddress("https://store example/"), false},
        {"empty address", withAddress(""), false},
        {"address as a number", xmlPlist("<dict><key>downloadURL</key><integer>443</integer></dict>"), false},
        {"no downloadURL", xmlPlist("<dict><key>store</key><string>https://store.example/</string></dict>"), false},
        {"an array at the top", xmlPlist("<array><string>https://store.example/</string></array>"), false},
        {"not a property list", "downloadURL=https://store.example/", false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const auto configuration = validateStoreConfiguration(row.bytes);
        EXPECT_EQ(configuration.has_value(), row.configured);
    }
    // The address is kept as written, not normalised.
    EXPECT_EQ(validateStoreConfiguration(withAddress("https://Store.Example:8443"))->downloadURL, "https://Store.Example:8443");
}

TEST(SceneStoreConfiguration, ReadsTheFirstFileThatExists) {
    const std::string valid = withAddress("https://store.example/");
    const std::string other = withAddress("https://pro.example/");
    struct Row {
        const char *name;
        std::optional<std::string> sceneStore, pro;
        std::optional<std::string> expected;
    };
    const std::vector<Row> rows = {
        {"neither file", std::nullopt, std::nullopt, std::nullopt},
        {"only Pro.plist", std::nullopt, other, "https://pro.example/"},
        {"only SceneStore.plist", valid, std::nullopt, "https://store.example/"},
        {"both valid", valid, other, "https://store.example/"},
        {"SceneStore.plist invalid: Pro.plist is not read", withAddress("http://store.example/"), other, std::nullopt},
        {"SceneStore.plist empty", std::string(), other, std::nullopt},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        support::TemporaryFolder resources;
        if (row.sceneStore)
            support::writeFile(resources.path() / "SceneStore.plist", *row.sceneStore);
        if (row.pro)
            support::writeFile(resources.path() / "Pro.plist", *row.pro);
        const auto configuration = loadStoreConfiguration(resources.path());
        ASSERT_EQ(configuration.has_value(), row.expected.has_value());
        if (configuration) {
            EXPECT_EQ(configuration->downloadURL, *row.expected);
        }
    }
}

} // namespace
