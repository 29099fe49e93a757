// The whole road over HTTPS: store configuration in the resources, the feed, a preview, and a signed
// scene downloaded and installed, against a development store whose certificate authority the test
// makes and trusts only in its own session.

#include "Veltrane/catalog/ArchiveDownload.hpp"
#include "Veltrane/catalog/ProCatalog.hpp"
#include "Veltrane/store/ScenePlugins.hpp"
#include "platform/bundle/AppFolders.hpp"
#include "platform/network/UrlSession.hpp"
#include "tests/catalog/CatalogTesting.hpp"
#include "tests/store/SceneBundleFixture.hpp"
#include "tools/veltrane-dev-store/DevStoreLayout.hpp"
#include "tools/veltrane-dev-store/DevStoreServer.hpp"

#include <QBuffer>
#include <QSslCertificate>

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/xattr.h>

using namespace veltrane;
namespace support = veltrane::testing;
namespace fs = std::filesystem;

namespace {

std::optional<std::string> originAttribute(const fs::path &path) {
    char value[1024];
    const ssize_t size = getxattr(path.c_str(), "user.xdg.origin.url", value, sizeof value);
    if (size < 0)
        return std::nullopt;
    return std::string(value, std::size_t(size));
}

TEST(StoreEndToEnd, ConfiguresRefreshesPreviewsDownloadsAndInstallsOverHttps) {
    support::ScopedEnvironment temporaryRoot{"TMPDIR", VELTRANE_TEST_DISK_FOLDER};
    support::TemporaryHome home;
    const fs::path root = home.path();

    // A signed scene, its preview, and a store laid out from them.
    support::SigningAuthority signing;
    const support::SigningTeam team = signing.team("TEAM123456", SigningTier::development);
    const SigningTrust trust = support::makeApplication(root / "Veltrane.app", signing, &team);
    const fs::path bundle = support::makeScene(root / "built", "meadow", team);
    QImage picture(120, 80, QImage::Format_RGB32);
    picture.fill(QColor(90, 160, 70));
    ASSERT_TRUE(picture.save(QString::fromStdString((root / "meadow.jpg").string()), "JPEG"));
    devstore::layOutStore(root / "store", {"fields", "Fields", {{"meadow", "Meadow", bundle, 3, 2, root / "meadow.jpg"}}});

    const auto authority = devstore::makeCertificateAuthority("End-to-end test store");
    devstore::DevStoreServer server(root / "store", devstore::makeServerIdentity(authority));
    const quint16 port = server.listen();
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates({QSslCertificate(QByteArray::fromStdString(authority.certificatePem))});
    UrlSession session(tls);

    // The configuration as the application reads it from its resources.
    const fs::path resources = root / "Resources"; // not inside the signed application: that would break its seal
    const std::string downloadURL = "https://127.0.0.1:" + std::to_string(port) + "/";
    fs::create_directories(resources);
    support::writeFile(resources / "SceneStore.plist",
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>downloadURL</key>"
                       "<string>" + downloadURL + "</string></dict></plist>");
    const auto configuration = loadStoreConfiguration(resources);
    ASSERT_TRUE(configuration);
    const QUrl origin(QString::fromStdString(configuration->downloadURL));

    ProCatalog catalog(origin, ProCatalog::cacheDirectory(origin), session, ProCatalog::shippedFeed(resources), resources);
    EXPECT_EQ(catalog.directory(), appSupportFolder() / "BundleCatalog" / "127.0.0.1");
    ASSERT_EQ(support::complete<std::monostate>([&] { return catalog.refresh({}); }).text, "done");
    ASSERT_FALSE(catalog.unavailable());
    const std::optional<ProScene> meadow = catalog.scene("meadow");
    ASSERT_TRUE(meadow);
    EXPECT_EQ(meadow->bundleRevision, 3);
    EXPECT_TRUE(fs::is_regular_file(catalog.directory() / "catalog.json"));

    const auto fetched = support::complete<QImage>([&] { return catalog.previewImage(*meadow, {}); });
    ASSERT_EQ(fetched.text, "done");
    EXPECT_EQ(fetched.value->size(), QSize(120, 80));
    const qsizetype requests = server.requests().size();
    EXPECT_EQ(support::complete<QImage>([&] { return catalog.previewImage(*meadow, {}); }).text, "done");
    EXPECT_EQ(server.requests().size(), requests) << "the second preview comes from the cache";

    auto downloaded = support::complete<SceneArchive>(
        [&] { return downloadArchive(*meadow, "fields", configuration, session, {}); });
    ASSERT_EQ(downloaded.text, "done");
    const SceneArchive &archive = *downloaded.value;
    if (support::userAttributesWork(archive.directory())) {
        EXPECT_EQ(originAttribute(archive.bundle()), configuration->downloadURL);
        EXPECT_EQ(originAttribute(archive.bundle() / "Contents/Info.plist"), configuration->downloadURL);
    }

    ScenePlugins plugins(root / "ProScenes", std::nullopt, true, std::make_shared<ScenePluginFiles>(trust));
    plugins.install(archive.bundle(), Theme{"meadow"}, meadow->bundleRevision);
    EXPECT_TRUE(plugins.installed().contains(Theme{"meadow"}));
    EXPECT_EQ(plugins.installedRevision(Theme{"meadow"}), 3);
    EXPECT_EQ(server.requests().back(), "/v3/bundles/fields/scenes/meadow/3");
}

TEST(DevStoreLayout, TheSameBundleGivesTheSameArchive) {
    support::TemporaryFolder root;
    support::SigningAuthority signing;
    const support::SigningTeam team = signing.team("TEAM123456", SigningTier::development);
    const fs::path bundle = support::makeScene(root.path() / "built", "meadow", team);
    devstore::zipBundle(bundle, root.path() / "first.zip");
    // Later file times must not change the archive: the store's digest would change with the clock.
    for (const auto &item : fs::recursive_directory_iterator(bundle))
        fs::last_write_time(item.path(), fs::last_write_time(item.path()) + std::chrono::hours(30));
    devstore::zipBundle(bundle, root.path() / "second.zip");
    EXPECT_EQ(devstore::archiveDigest(root.path() / "first.zip"), devstore::archiveDigest(root.path() / "second.zip"));
}

} // namespace
