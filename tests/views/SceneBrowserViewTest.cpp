#include "Veltrane/app/Veltrane.hpp"
#include "Veltrane/store/SceneManifest.hpp"
#include "Veltrane/views/SceneBrowserModel.hpp"
#include "tests/views/FakeBrowserSource.hpp"
#include "tests/views/ViewHarness.hpp"

#include <QFile>
#include <QAccessible>
#include <QTcpServer>
#include <gtest/gtest.h>

namespace veltrane {
namespace {

using test::FakeBrowserSource;
using test::proScene;
using test::ViewHarness;

// The English keys the browser shows; in Chinese none of them may be visible.
const char *const englishKeys[] = {
    "Scenes", "Checking for Bundles…", "Couldn’t reach the bundle store.", "Try Again", "Downloading Bundle…",
    "Settings", "Scenes Unavailable", "Free Bundle", "NEW", "Download Bundle", "Downloading Scene…",
    "Applying…", "Use as Wallpaper", "Redownload Scene", "Customize Scene", "Example preview", "Retry",
    "Couldn’t load this scene.", "Changes couldn’t be saved.", "Retry Wallpaper", "Loading Preview…",
    "2 scenes", "1 scene", "Quit Veltrane", "Turn off automatic arrangement of your desktop icons.",
    "Couldn’t change Open at Login. Try again.", "Scene Download", "OK", "12 pt"};

struct BrowserFixture {
    FakeBrowserSource source;
    std::unique_ptr<SceneBrowserModel> model;

    BrowserFixture() {
        SceneBrowserModel::registerTypes();
        SceneBundle bundle;
        bundle.id = "tide";
        bundle.title = "Tide Bundle";
        bundle.scenes = {proScene("reef", "Reef"), proScene("kelp", "Kelp Forest")};
        source.bundles_ = {bundle};
        source.installed_.insert("kelp");
        source.needsDownload_ = {"reef"};
        SceneControl speed;
        speed.id = "speed";
        speed.title = "Wave Speed";
        speed.range = {0, 2};
        speed.step = 0.05;
        speed.initial = 0.35;
        speed.unit = "x";
        speed.symbol = "wind";
        SceneControl size = speed;
        size.id = "size";
        size.title = "Text Size";
        size.range = {8, 40};
        size.step = 1;
        size.initial = 12;
        size.unit = "pt";
        size.symbol = "textformat.size";
        source.controls_["beach"] = {speed, size};
        source.previewAnswer = [](const ProScene &) {
            QImage image(160, 90, QImage::Format_RGB32);
            image.fill(QColor(40, 120, 170));
            return image;
        };
        model = std::make_unique<SceneBrowserModel>(source, std::function<void(SettingsPage)>{});
        model->setVersion("1.2");
    }
    ViewHarness show(QSize size = {1056, 800}) {
        return ViewHarness(QStringLiteral("SceneBrowserView.qml"), {{"model", QVariant::fromValue(model.get())}}, size);
    }
};

TEST(SceneBrowserView, OutsideTitlesShowLiterallyAndLoadNothing) {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    BrowserFixture fixture;
    const QString markup = QStringLiteral("<img src=\"http://127.0.0.1:%1/x\">").arg(server.serverPort());
    fixture.source.bundles_[0].title = markup.toStdString();
    fixture.source.bundles_[0].scenes[0].title = markup.toStdString();
    auto view = fixture.show();
    fixture.model->browseCatalogBundle("tide");
    bool shown = false;
    for (const auto &text : view.shownTexts())
        shown = shown || text.text == markup;
    EXPECT_TRUE(shown) << "the title is shown as it is written";
    view.settle();
    EXPECT_FALSE(server.hasPendingConnections()) << "nothing was fetched from the title";
}

// Messages the QML engine writes while a test runs.
class QmlWarnings {
public:
    QmlWarnings() { previous_ = qInstallMessageHandler(&QmlWarnings::record); }
    ~QmlWarnings() { qInstallMessageHandler(previous_); }
    static inline std::vector<QString> lines;

private:
    static void record(QtMsgType, const QMessageLogContext &, const QString &message) { lines.push_back(message); }
    QtMessageHandler previous_;
};

TEST(SceneBrowserView, OpeningWithTheLivePreviewWarnsOfNoBindingLoop) {
    QmlWarnings warnings;
    QmlWarnings::lines.clear();
    BrowserFixture fixture;
    fixture.source.notifyOnPreviewStart_ = true;
    auto view = fixture.show();
    view.settle();
    for (const QString &line : QmlWarnings::lines)
        EXPECT_FALSE(line.contains(QStringLiteral("Binding loop"))) << line.toStdString();
    EXPECT_EQ(fixture.source.starts, 1) << "the shown live preview runs";
}

TEST(SceneBrowserView, EscapeDismissesTheAlert) {
    BrowserFixture fixture;
    auto view = fixture.show();
    fixture.source.setDownloadError(std::string("Couldn’t download this scene. Check your connection and try again."));
    view.settle();
    ASSERT_TRUE(view.find("downloadAlert")->property("visible").toBool());
    view.save("browser-alert.png");
    view.pressKey(Qt::Key_Escape);
    EXPECT_FALSE(fixture.source.downloadError_.has_value());
}

TEST(SceneBrowserView, ScreenshotsOfItsStates) {
    BrowserFixture fixture;
    auto view = fixture.show();
    const QRect sidebar(8, 8, 228, 780), detail(260, 8, 780, 780);
    struct Shot {
        const char *name;
        std::function<void(BrowserFixture &)> step;
    };
    const Shot shots[] = {
        {"browser-selected-scene.png", [](BrowserFixture &) {}},
        {"browser-free-bundle.png", [](BrowserFixture &f) { f.model->browseFreeBundle(); }},
        {"browser-catalog-bundle.png", [](BrowserFixture &f) { f.model->browseCatalogBundle("tide"); }},
        {"browser-downloading.png", [](BrowserFixture &f) {
             f.model->selectScene("reef", false);
             f.source.setDownloading(std::optional<SceneId>("reef"));
         }},
        {"browser-failed.png", [](BrowserFixture &f) {
             f.source.setDownloading(std::nullopt);
             f.source.failed_ = {"reef"};
             f.source.applyFailed_ = true; // the beach kept showing
             f.source.notifyAll();
         }},
    };
    QImage previous;
    for (const Shot &shot : shots) {
        SCOPED_TRACE(shot.name);
        shot.step(fixture);
        const QImage image = view.save(shot.name);
        EXPECT_TRUE(test::hasDetail(image, sidebar));
        EXPECT_TRUE(test::hasDetail(image, detail));
        EXPECT_NE(image, previous) << "each state looks different";
        if (std::string(shot.name) == "browser-catalog-bundle.png") {
            EXPECT_TRUE(view.find("tile-reef")->property("enabled").toBool()) << "a selectable tile takes clicks";
        }
        previous = image;
    }
}

TEST(SceneBrowserView, NoTextIsCutAtTheSmallestSizeInEitherLanguage) {
    for (AppLanguage language : {AppLanguage::english, AppLanguage::chinese}) {
        SCOPED_TRACE(int(language));
        BrowserFixture fixture;
        fixture.source.saveFailed_ = true;
        fixture.source.applyFailed_ = true;
        fixture.source.loginFailed_ = true;
        fixture.source.unsupported_ = true;
        fixture.source.setLanguage(language);
        auto view = fixture.show({750, 550});
        const std::string suffix = language == AppLanguage::chinese ? "-zh" : "-en";
        struct Step {
            const char *name;
            std::function<void(BrowserFixture &)> step;
        };
        const Step steps[] = {
            {"selected", [](BrowserFixture &) {}},
            {"free", [](BrowserFixture &f) { f.model->browseFreeBundle(); }},
            {"catalog", [](BrowserFixture &f) { f.model->browseCatalogBundle("tide"); }},
            {"previewed", [](BrowserFixture &f) { f.model->selectScene("reef", false); }},
        };
        for (const Step &step : steps) {
            SCOPED_TRACE(step.name);
            step.step(fixture);
            view.save(std::string("browser-750-") + step.name + suffix + ".png");
            for (const auto &text : view.shownTexts()) {
                EXPECT_FALSE(text.truncated) << text.text.toStdString();
                // Below the fold is fine (the detail column scrolls); beside the window is not.
                EXPECT_TRUE(text.bounds.left() >= 0 && text.bounds.right() <= 750) << text.text.toStdString();
                if (language == AppLanguage::chinese) {
                    for (const char *key : englishKeys) {
                        EXPECT_NE(text.text, QString::fromUtf8(key)) << "untranslated";
                    }
                }
            }
        }
    }
}

// Puts a built-in scene's own controls in the fixture and returns its manifest.
SceneManifest useBuiltInControls(BrowserFixture &fixture, const char *sceneId, const char *manifestPath) {
    QFile file(QString::fromUtf8(manifestPath));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(std::string("cannot read ") + manifestPath);
    SceneManifest manifest = SceneManifest::decode(file.readAll().toStdString());
    fixture.source.controls_[sceneId] = manifest.controls;
    fixture.source.setTheme(sceneId);
    fixture.source.notifyAll(); // the browser reads the controls afresh
    return manifest;
}

// The Beach's controls run below the fold at the browser's default size: the detail pane shows its scroll
// bar, not only while it scrolls.
TEST(SceneBrowserView, DetailPaneShowsItsScrollBarWhenItsContentIsTaller) {
    BrowserFixture fixture;
    useBuiltInControls(fixture, "beach", VELTRANE_TEST_SOURCE_DIR "/Beach/Scene.json");
    auto view = fixture.show();
    view.settle();
    view.save("browser-beach-scroll-bar.png");
    EXPECT_TRUE(view.scrollBarShown(QStringLiteral("detailScrollBar")));
}

// A page that fits draws no scroll bar: a bar the height of the view would say there is more to see.
TEST(SceneBrowserView, DetailPaneDrawsNoScrollBarWhenItsContentFits) {
    for (AppLanguage language : {AppLanguage::english, AppLanguage::chinese}) {
        SCOPED_TRACE(int(language));
        BrowserFixture fixture;
        fixture.source.setLanguage(language);
        auto view = fixture.show({750, 550});
        for (const bool free : {true, false}) {
            SCOPED_TRACE(free ? "free bundle" : "catalog bundle");
            if (free)
                fixture.model->browseFreeBundle();
            else
                fixture.model->browseCatalogBundle("tide");
            view.settle();
            view.save(std::string("browser-750-") + (free ? "free" : "catalog") + "-scroll" +
                      (language == AppLanguage::chinese ? "-zh" : "-en") + ".png");
            EXPECT_FALSE(view.scrollBarDrawn(QStringLiteral("detailScrollBar")));
        }
    }
}

// With no icon on the desktop the Beach is open sea, and its island size has nothing to act on: the detail
// pane says so once, under the caption, in the browser's language; with icons, or with the example desktop
// (which has icons), it says nothing of the kind.
TEST(SceneBrowserView, SaysOnceWhyTheIconClearanceChangesNothingWithoutIcons) {
    const struct {
        const char *name;
        AppLanguage language;
        bool live, icons;
        const char *shows; // a part of the note, or none
    } rows[] = {
        {"no-icons-en", AppLanguage::english, true, false, "Island size shapes the scene around your desktop icons."},
        {"no-icons-zh", AppLanguage::chinese, true, false, "没有桌面图标时，它不起作用。"},
        {"icons-en", AppLanguage::english, true, true, nullptr},
        {"example-en", AppLanguage::english, false, false, nullptr},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        BrowserFixture fixture;
        fixture.source.live_ = row.live;
        fixture.source.icons_ = row.icons;
        fixture.source.setLanguage(row.language);
        useBuiltInControls(fixture, "beach", VELTRANE_TEST_SOURCE_DIR "/Beach/Scene.json");
        auto view = fixture.show();
        view.save(std::string("browser-beach-") + row.name + ".png");
        int notes = 0;
        for (const auto &text : view.shownTexts()) {
            if (text.text.contains(QStringLiteral("desktop icons")) || text.text.contains(QStringLiteral("没有桌面图标时"))) {
                ++notes;
                EXPECT_FALSE(text.truncated);
                if (row.shows) {
                    EXPECT_TRUE(text.text.contains(QString::fromUtf8(row.shows))) << text.text.toStdString();
                }
                if (row.language == AppLanguage::chinese) {
                    EXPECT_TRUE(text.text.contains(localized("Island size", AppLanguage::chinese)));
                }
            }
        }
        EXPECT_EQ(notes, row.shows ? 1 : 0);
    }
}

// The name a person hears for the item that has the keyboard focus.
QString focusedName(ViewHarness &view) {
    QQuickItem *item = view.window().activeFocusItem();
    if (!item)
        return {};
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(item);
    return accessible ? accessible->text(QAccessible::Name) : item->property("text").toString();
}

// Tab walks every control once, top to bottom, the sidebar first, and comes round again; Shift+Tab walks back.
TEST(SceneBrowserView, TabReachesEveryControlInOrder) {
    BrowserFixture fixture;
    fixture.source.saveFailed_ = true; // the settings warning's Retry joins the end
    auto view = fixture.show();
    view.window().requestActivate();
    const QStringList order = {"Free Bundle", "Beach",      "Forest",     "Tide Bundle", "Reef",  "Kelp Forest",
                               "Settings",    "Scene Options", "Wave Speed", "Text Size",  "Retry"};
    QStringList forward;
    for (int i = 0; i <= order.size(); ++i) {
        view.pressKey(Qt::Key_Tab);
        forward << focusedName(view);
    }
    EXPECT_EQ(forward, order + QStringList{order.first()}) << forward.join(", ").toStdString();
    QStringList backward;
    for (int i = 0; i < order.size(); ++i) {
        view.pressKey(Qt::Key_Backtab);
        backward.prepend(focusedName(view));
    }
    EXPECT_EQ(backward, order) << backward.join(", ").toStdString();
}

// Up and Down in the sidebar move the focus to the next enabled row and choose it as a click does; a scene
// that would have to be downloaded is only focused; the ends of the list hold.
TEST(SceneBrowserView, ArrowKeysInTheSidebarMoveTheSelection) {
    BrowserFixture fixture;
    auto view = fixture.show();
    view.window().requestActivate();
    view.pressKey(Qt::Key_Tab);
    ASSERT_EQ(focusedName(view), "Free Bundle");
    const struct {
        Qt::Key key;
        const char *focused;
        const char *switched; // the scene chosen by this key, if any
        bool browsing;        // a bundle is browsed afterwards
    } steps[] = {
        {Qt::Key_Up, "Free Bundle", nullptr, false}, // the top holds; nothing was chosen yet
        {Qt::Key_Down, "Beach", "beach", false},
        {Qt::Key_Down, "Forest", "forest", false},
        {Qt::Key_Down, "Tide Bundle", nullptr, true},
        {Qt::Key_Down, "Reef", nullptr, true}, // needs a download: focused only
        {Qt::Key_Down, "Kelp Forest", "kelp", false},
        {Qt::Key_Down, "Kelp Forest", nullptr, false}, // the bottom holds
        {Qt::Key_Up, "Reef", nullptr, false},
        {Qt::Key_Up, "Tide Bundle", nullptr, true},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.focused);
        const std::size_t before = fixture.source.switched.size();
        view.pressKey(step.key);
        EXPECT_EQ(focusedName(view), QString::fromUtf8(step.focused));
        if (step.switched) {
            ASSERT_EQ(fixture.source.switched.size(), before + 1);
            EXPECT_EQ(fixture.source.switched.back(), std::make_pair(SceneId(step.switched), false));
        } else {
            EXPECT_EQ(fixture.source.switched.size(), before);
        }
        EXPECT_EQ(fixture.model->hasBrowsedBundle(), step.browsing);
    }
    view.save("browser-sidebar-keyboard-focus.png"); // the focused row wears a ring
}

// Every title a built-in scene's manifest gives (the scene's and each control's) is a key of the Chinese
// catalog: a control added to a manifest without its translation fails here, seen in the browser itself.
TEST(SceneBrowserView, BuiltInScenesShowNoEnglishTitleInChinese) {
    const struct {
        const char *sceneId;
        const char *manifest;
    } scenes[] = {{"beach", VELTRANE_TEST_SOURCE_DIR "/Beach/Scene.json"},
                  {"forest", VELTRANE_TEST_SOURCE_DIR "/Forest/Scene.json"}};
    for (const auto &scene : scenes) {
        SCOPED_TRACE(scene.sceneId);
        BrowserFixture fixture;
        const SceneManifest manifest = useBuiltInControls(fixture, scene.sceneId, scene.manifest);
        std::vector<QString> english = {QString::fromStdString(manifest.title)};
        for (const auto &control : manifest.controls)
            english.push_back(QString::fromStdString(control.title));
        fixture.source.setLanguage(AppLanguage::chinese);
        auto view = fixture.show();
        view.save(std::string("browser-") + scene.sceneId + "-controls-zh.png");
        int controlTitles = 0;
        for (const auto &text : view.shownTexts()) {
            for (const QString &title : english)
                EXPECT_NE(text.text, title) << "untranslated";
            EXPECT_FALSE(text.text.endsWith(QStringLiteral(" pt"))) << text.text.toStdString();
            for (const auto &control : manifest.controls)
                controlTitles += text.text == localized(control.title, AppLanguage::chinese);
        }
        EXPECT_EQ(controlTitles, int(manifest.controls.size())) << "every control is shown with its title";
    }
}

} // namespace
} // namespace veltrane
