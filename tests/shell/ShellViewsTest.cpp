// The set-up view and the notice view as QML builds them on the offscreen platform: what they show for
// each state, in English and Simplified Chinese. Each view is also saved under test-artifacts/.

#include "Veltrane/shell/DesktopSetupModel.hpp"
#include "Veltrane/shell/ShellImage.hpp"
#include "Veltrane/shell/ShellWindow.hpp"
#include "tests/shell/ShellFixture.hpp"

#include <QFile>
#include <QQmlEngine>
#include <QQuickItem>

#include <gtest/gtest.h>

namespace veltrane::testing {
namespace {

// Types are registered before each read, so a test that builds SetupView needs no registration of
// its own; NoticeView loads by URL instead, and its test registers them itself. A file that does
// not open is recorded as a failure, and the caller goes on with an empty array.
QByteArray resource(const char *name) {
    registerShellQmlTypes();
    QFile file(QStringLiteral(":/Veltrane/Shell/") + QLatin1String(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

// A missing item gives a text such as "<missing status>" instead of a null dereference, so the
// failed comparison names the item. The root itself must not be null.
QString textOf(QQuickItem *root, const char *name) {
    QObject *item = root->findChild<QObject *>(name);
    return item ? item->property("text").toString() : QStringLiteral("<missing %1>").arg(name);
}

void save(QQuickWindow &window, const std::string &name) {
    // The window has to be on screen and the event loop has to run for a moment before the grab,
    // so that the scene is laid out and drawn. The picture is for people to look at; no assertion
    // reads it.
    window.show();
    runEventsFor(std::chrono::milliseconds(50));
    window.grabWindow().save(QString::fromStdString(testArtifactPath(name).string()));
}

// The engine is declared before the window that is built on it, and members are destroyed in
// reverse order, so the window goes first. The model is a child of the window and is deleted with
// it, which is why a bare pointer is enough.
struct SetupView {
    SetupView(FinderAccess access, AppLanguage language, Gate *gate = nullptr)
        : window(&engine, QStringLiteral("Set Up Your Desktop")) {
        // The first argument stands in for the question put to the desktop. It answers denied
        // whatever access the view started with, so a finished check always ends in the refused
        // state.
        model = new DesktopSetupModel(
            [gate]() -> QCoro::Task<FinderAccess> {
                // With a gate the answer waits for its opened signal, which holds the view in its
                // checking state for as long as a test wants. The lambda keeps a bare pointer, so
                // the gate must outlive a check that is still waiting; tests declare it before the
                // view.
                if (gate)
                    co_await qCoro(gate, &Gate::opened);
                co_return FinderAccess::denied;
            },
            std::nullopt, access, language, &window);
        // The icon positions expected further down hold for this size alone: the pane is 768 - 324
        // = 444 wide and 430 high.
        window.resize(768, 430);
        window.setContent(resource("DesktopSetupView.qml"), {{QStringLiteral("model"), QVariant::fromValue<QObject *>(model)}});
    }
    QQmlEngine engine;
    ShellWindow window;
    DesktopSetupModel *model;
};

TEST(DesktopSetupView, StatusLineFollowsTheAnswer) {
    struct Row {
        FinderAccess access;
        AppLanguage language;
        const char *status;
    };
    // The rows for needsConsent and granted expect the same line: having access already does not
    // change what the view says. One Chinese row shows that the status text follows the language
    // too.
    const std::vector<Row> rows = {
        {FinderAccess::needsConsent, AppLanguage::english, "Click Continue to allow this. Without it, the scene can’t keep your icons clear."},
        {FinderAccess::granted, AppLanguage::english, "Click Continue to allow this. Without it, the scene can’t keep your icons clear."},
        {FinderAccess::denied, AppLanguage::english, "Reading your desktop icons was refused. Click Continue to ask again."},
        {FinderAccess::unavailable, AppLanguage::english, "Your desktop icons can’t be read yet. Click Continue to try again."},
        {FinderAccess::denied, AppLanguage::chinese, "读取桌面图标的请求被拒绝。点按“继续”再次请求。"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.status);
        SetupView view(row.access, row.language);
        // Content that failed to load must end the test here, because textOf dereferences the root
        // it is given.
        ASSERT_TRUE(view.window.hasContent());
        EXPECT_EQ(textOf(view.window.content(), "status"), QString::fromUtf8(row.status));
    }
}

TEST(DesktopSetupView, FlatColourWithFiveIconsWithoutAStill) {
    for (AppLanguage language : {AppLanguage::english, AppLanguage::chinese}) {
        SetupView view(FinderAccess::needsConsent, language);
        QQuickItem *root = view.window.content();
        ASSERT_NE(root, nullptr);
        QQuickItem *flat = root->findChild<QQuickItem *>("flatColour");
        ASSERT_NE(flat, nullptr);
        EXPECT_TRUE(flat->isVisible());
        EXPECT_EQ(flat->property("color").value<QColor>(), QColor::fromRgbF(0.03f, 0.56f, 0.66f));
        QQuickItem *pane = root->findChild<QQuickItem *>("previewPane");
        // 324 is the width left for the rest of the window, which gives the pane its 444.
        EXPECT_EQ(pane->width(), 768 - 324);
        std::vector<QPointF> centres;
        // Children come in the pane's own order, so the expected points must be listed in that
        // order as well. Other children are passed over by object name, and the point (18, 18)
        // inside each icon is mapped to pane coordinates.
        for (QQuickItem *icon : pane->childItems())
            if (icon->objectName() == QLatin1String("sampleIcon"))
                centres.push_back(icon->mapToItem(pane, QPointF(18, 18)));
        // The table's fractions of a 444 × 430 pane.
        const std::vector<QPointF> expected = {{106.56, 275.2}, {217.56, 124.7}, {279.72, 124.7}, {341.88, 124.7}, {284.16, 189.2}};
        // The sizes must agree before the loop indexes both lists.
        ASSERT_EQ(centres.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            // The margin absorbs floating-point rounding. The first point, for example, lies at
            // 0.24 of the width and 0.64 of the height: 0.24 × 444 = 106.56 and 0.64 × 430 =
            // 275.2.
            EXPECT_NEAR(centres[i].x(), expected[i].x(), 0.01) << i;
            EXPECT_NEAR(centres[i].y(), expected[i].y(), 0.01) << i;
        }
        save(view.window, language == AppLanguage::english ? "desktop-setup-en.png" : "desktop-setup-zh-Hans.png");
    }
}

TEST(DesktopSetupView, ContinueIsDisabledWhileChecking) {
    Gate gate;
    SetupView view(FinderAccess::needsConsent, AppLanguage::english, &gate);
    QQuickItem *root = view.window.content();
    QObject *button = root->findChild<QObject *>("continue");
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->property("enabled").toBool());
    // Invoking the signal by name runs the handlers as a press would, without mouse events. No
    // events run before the next check, so the button must already be disabled when the handler
    // returns; otherwise a quick second press could start another check.
    QMetaObject::invokeMethod(button, "clicked");
    EXPECT_FALSE(button->property("enabled").toBool());
    EXPECT_TRUE(root->findChild<QQuickItem *>("progress")->isVisible());
    save(view.window, "desktop-setup-checking.png");
    // Opening the gate lets the waiting coroutine go on to its denied answer. The view may need
    // turns of the event loop to follow, hence the wait before the status is read.
    emit gate.opened();
    ASSERT_TRUE(runEventsUntil([&] { return button->property("enabled").toBool(); }));
    EXPECT_EQ(textOf(root, "status"), "Reading your desktop icons was refused. Click Continue to ask again.");
}

struct NoticeView {
    NoticeView(QString version, QString notes, AppLanguage language) {
        // The window takes its size from the root item, so the width checked by the test is the
        // view's own and not one set here.
        window.setResizeMode(QQuickView::SizeViewToRootObject);
        // Initial properties must be set before setSource, which creates the root item with them.
        // The language crosses into QML as a plain int.
        window.setInitialProperties({{"version", version}, {"notes", notes}, {"language", int(language)}});
        window.setSource(QUrl(QStringLiteral("qrc:/Veltrane/Shell/MenuBarNoticeView.qml")));
    }
    QQuickView window;
};

TEST(MenuBarNoticeView, ShowsTheNoticeAsPlainText) {
    registerShellQmlTypes();
    // The 400 letters hold 44 runs of nine, each replaced by ten characters, with four letters
    // left over: 44 × 10 + 4 = 444 characters. The spaces give the text places to wrap.
    const QString longNotes = QString(400, QLatin1Char('w')).replace(QRegularExpression("w{9}"), "wide note ");
    struct Row {
        const char *name;
        QString notes;
        AppLanguage language;
        const char *headline;
        bool notesShown;
        const char *artifact;
    };
    const std::vector<Row> rows = {
        {"empty notes: no text line", "", AppLanguage::english, "Veltrane 2.1 is available", false, "notice-empty.png"},
        {"markup stays literal", "<b>x</b>", AppLanguage::english, "Veltrane 2.1 is available", true, "notice-markup.png"},
        {"long notes stop after five lines", longNotes, AppLanguage::english, "Veltrane 2.1 is available", true,
         "notice-long.png"},
        {"Simplified Chinese", "更快的场景", AppLanguage::chinese, "Veltrane 2.1 现已推出", true, "notice-zh-Hans.png"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        NoticeView view("2.1", row.notes, row.language);
        QQuickItem *root = view.window.rootObject();
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->width(), 312);
        EXPECT_EQ(textOf(root, "headline"), QString::fromUtf8(row.headline));
        QQuickItem *notes = root->findChild<QQuickItem *>("notes");
        // Without notes the item still exists but is hidden, so it can be looked up in every row.
        EXPECT_EQ(notes->isVisible(), row.notesShown);
        EXPECT_EQ(notes->property("textFormat").toInt(), int(Qt::PlainText));
        EXPECT_LE(notes->property("lineCount").toInt(), 5);
        // The line limit alone would also hold for a short text; truncated shows that the long one
        // really was cut.
        if (row.notes == longNotes) {
            EXPECT_TRUE(notes->property("truncated").toBool());
        }
        save(view.window, row.artifact);
    }
}

} // namespace
} // namespace veltrane::testing
