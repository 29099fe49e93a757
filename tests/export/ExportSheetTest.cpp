// The export sheet over a session whose jobs the test controls: a still is a real PNG written at once, a
// movie is written by the real movie writer from a CPU canvas, and a job can be held running. The sheet is
// loaded as the shell loads it, as the content of a window, on the test's X server; every state is saved
// as a screenshot under test-artifacts/export-sheet/.

#include "Veltrane/export/ExportSheetModel.hpp"

#include "Veltrane/export/Announcer.hpp"
#include "Veltrane/host/SceneRenderer.hpp"
#include "Veltrane/host/SceneView.hpp"
#include "tests/export/ExportFakes.hpp"
#include "tests/export/SheetFakes.hpp"
#include "tests/support/GuiInput.hpp"
#include "tests/support/TestSupport.hpp"

#include <QAccessible>
#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

using namespace veltrane;
using namespace veltrane::testing;
namespace fs = std::filesystem;

namespace {

// Runs during static initialization, before main(), so a QGuiApplication created there picks the
// xcb platform. The comma expression exists to give the constant a value.
const bool onX11 = (::setenv("QT_QPA_PLATFORM", "xcb", 1), true);

// The token is taken by value, so it lives in the coroutine's frame while suspended. The latch is
// a bare pointer and has to outlive the wait, as the fixture's `release` does.
QCoro::Task<> waitFor(async::SharedCompletion<> *latch, async::CancellationToken token) {
    auto waiting = latch->wait(std::move(token));
    co_await waiting;
}

// Tests set the flags, call open(), drive the sheet or its model, then read the items by object
// name. Members are destroyed in reverse order, so the engine goes before the source and the
// session, and the temporary home goes last.
class ExportSheetTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The style has to be chosen before any QML that imports Qt Quick Controls is loaded, and
        // the types registered before the sheet's QML names them.
        QQuickStyle::setStyle("Fusion");
        SceneView::registerQmlType();
        ExportSheetModel::registerQmlTypes();
    }

    ExportSheetTest() {
        ExportSession::Services services;
        services.preview = [] { return new FakeRenderer; };
        services.canvas = FakeCanvas::factory(canvas);
        services.savePanel = [this] { return new FakeSavePanel(panels); };
        // Stands in for the real export job. The flags are read through `this` when the job runs,
        // so a test can change them between two jobs of one session. With no hold, the failing and
        // PNG paths have no suspension point and end inside the call that starts them; several
        // tests check the result right after createPreview().
        services.body = [this](ExportJob job) -> QCoro::Task<> {
            // The hold comes before the choice of outcome, so a held job has neither failed nor
            // produced a file while a test looks at it.
            if (holdJobs) {
                auto waiting = waitFor(&release, job.token);
                co_await waiting;
            }
            if (failJobs) {
                job.session->fail(job.id, "refused by the test");
                co_return;
            }
            if (job.format == ExportFormat::mp4) {
                co_await runExport(job);
                co_return;
            }
            // QImage::save() does not create missing folders, so the staged file's folder has to
            // exist first.
            ExportSession::prepareJobFolder(job.staged);
            QImage still(160, 100, QImage::Format_RGB32);
            // A gradient whose channels stay within 0 to 255: the last pixel, x = 159 and y = 99,
            // is (199, 90, 219).
            for (int y = 0; y < still.height(); ++y)
                for (int x = 0; x < still.width(); ++x)
                    still.setPixel(x, y, qRgb(40 + x, 90, 120 + y));
            // The format is named explicitly, so the encoding does not depend on the staged path's
            // extension.
            still.save(QString::fromStdString(job.staged.string()), "PNG");
            job.session->publish(job.id);
        };
        // The source takes a reference to the session, so the session is made first.
        session = std::make_unique<ExportSession>(services);
        source = std::make_unique<FakeSheetSource>(*session);
    }

    ~ExportSheetTest() override {
        // The sheet goes while the session its model reads is still alive; resetting the session
        // afterwards happens while the flags and the latch that the job body uses still exist.
        closeSheet();
        session->reset();
    }

    // The view goes before its model, as the presenter does it.
    void closeSheet() {
        // Deleting null does nothing, so this may run at the end of a loop and again in the
        // destructor. The model is the window's child and dies with it: `model` is not to be used
        // again until the next open().
        delete sheet;
        sheet = nullptr;
        delete window;
        window = nullptr;
    }

    // Shows the sheet for `format` as a dialog's content would be.
    void open(ExportFormat format) {
        window = new QQuickWindow;
        model = new ExportSheetModel(source.get(), format, window);
        QQmlComponent component(&engine, QUrl("qrc:/Veltrane/Export/ExportSheet.qml"));
        // Initial properties are set before the object is completed, so the sheet's bindings find
        // the model from the start.
        QObject *made = component.createWithInitialProperties({{"sheet", QVariant::fromValue(model)}});
        ASSERT_NE(made, nullptr) << component.errorString().toStdString();
        sheet = qobject_cast<QQuickItem *>(made);
        // Two parents are needed: the QObject parent owns the item, the visual parent puts it in
        // the window's scene so that it is drawn and gets input.
        sheet->setParent(window);
        sheet->setParentItem(window->contentItem());
        // QQuickItem has no dismissed() member to point to, so the signal is looked up by name at
        // run time.
        QObject::connect(sheet, SIGNAL(dismissed()), window, SLOT(close()));
        QObject::connect(window, &QQuickWindow::visibleChanged, window, [this] { ++visibilityChanges; });
        // Sized before it is shown, so the first exposed frame already has the sheet's dimensions.
        fit();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }
    void fit() {
        // The height is rounded up so that a fraction does not cut the last row: an implicit
        // height of 410.25 gives 411.
        window->resize(int(sheet->width()), int(std::ceil(sheet->implicitHeight())));
    }

    // Other test programs share the X server and may take the focus: the key goes in at once after the
    // window is active again, with no event handled in between.
    void pressKey(Qt::Key key) {
        ASSERT_TRUE(runEventsUntil([&] {
            // Activation is a request that the window system grants later, so the check normally
            // fails at first and succeeds on a later pass.
            if (QGuiApplication::focusWindow() != window)
                window->requestActivate();
            return QGuiApplication::focusWindow() == window;
        }));
        clickKey(window, key);
    }

    // Searches the whole object tree below the sheet by objectName and gives null when nothing
    // matches.
    QQuickItem *find(const char *name) const { return sheet->findChild<QQuickItem *>(name); }
    // A missing item counts as not shown. isVisible() is the effective state, so an item inside a
    // hidden section is not shown either.
    bool shown(const char *name) const {
        QQuickItem *item = find(name);
        return item && item->isVisible();
    }
    // The item must exist, since the result of find() is used unchecked; it may be hidden.
    QString textOf(const char *name) const { return find(name)->property("text").toString(); }

    void screenshot(const std::string &name) {
        // A still is decoded in the background: its height arrives later.
        runEventsUntil([&] {
            auto *still = find("imagePreview");
            return !still->isVisible() || still->height() > 0;
        });
        // The first pause lets the layout settle so that fit() reads the final implicit height;
        // the second lets the resized window redraw before it is grabbed.
        runEventsFor(std::chrono::milliseconds(200));
        fit();
        runEventsFor(std::chrono::milliseconds(200));
        const QImage grabbed = window->grabWindow();
        const fs::path path = testArtifactPath("export-sheet/" + name + ".png");
        fs::create_directories(path.parent_path());
        grabbed.save(QString::fromStdString(path.string()));
    }

    TemporaryHome home;
    std::shared_ptr<CanvasLog> canvas = std::make_shared<CanvasLog>();
    std::shared_ptr<PanelLog> panels = std::make_shared<PanelLog>();
    // Read by the job body, so they are set before the preview is requested.
    bool holdJobs = false, failJobs = false;
    async::SharedCompletion<> release;
    std::unique_ptr<ExportSession> session;
    std::unique_ptr<FakeSheetSource> source;
    QQmlEngine engine;
    ExportSheetModel *model = nullptr;
    QQuickWindow *window = nullptr;
    QQuickItem *sheet = nullptr;
    int visibilityChanges = 0;
};

// Each row opens a new sheet on an empty session, brings the session to one state and compares the
// whole sheet with the table. A failed job, for example, returns to the options, with "Try Again"
// on the primary button.
TEST_F(ExportSheetTest, ShowsWhatTheSessionStateCallsFor) {
    const struct {
        const char *name;
        ExportFormat format;
        bool hold, fail, actionFailed;
        const char *middle;   // the one middle section shown
        const char *primary;  // the primary button's text, or none while a job runs
        bool copy;            // "Copy Image" offered
    } rows[] = {
        {"running-mp4", ExportFormat::mp4, true, false, false, "running", nullptr, false},
        {"running-png", ExportFormat::png, true, false, false, "running", nullptr, false},
        {"failed", ExportFormat::png, false, true, false, "options", "Try Again", false},
        {"finished-png", ExportFormat::png, false, false, false, "imagePreview", "Done", true},
        {"finished-mp4", ExportFormat::mp4, false, false, false, "animationPreview", "Done", false},
        {"action-failed", ExportFormat::png, false, false, true, "imagePreview", "Done", true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        holdJobs = row.hold;
        failJobs = row.fail;
        open(row.format);
        // Also shows that the previous row's reset left no job behind.
        ASSERT_FALSE(session->job()) << "opening the sheet starts nothing";
        EXPECT_TRUE(shown("options"));
        EXPECT_EQ(textOf("primaryButton"), "Create Preview");

        // A real click at a point 8 pixels inside the button, converted to window coordinates, so
        // mouse delivery is covered as well as the handler.
        clickMouse(window, find("primaryButton")->mapToScene(QPointF(8, 8)).toPoint());
        ASSERT_TRUE(runEventsUntil([&] {
            // A held job counts as reached once it has a renderer. A movie's file alone is not
            // enough, since its preview needs the player; a PNG is ready with its file.
            return row.hold ? session->renderer() != nullptr : session->failed() || session->player() || (session->file() && row.format == ExportFormat::png);
        }, std::chrono::seconds(60)));
        // Set directly on a finished export: the preview and its buttons are expected to stay,
        // with the failure text added.
        if (row.actionFailed)
            session->setActionFailed(true);
        if (!row.hold && !row.fail) {
            // A preview section may appear later than the session state it depends on.
            ASSERT_TRUE(runEventsUntil([&] { return shown(row.middle); }));
        }
        // Compared as std::string, because comparing the two char pointers would test addresses
        // instead of text.
        for (const char *middle : {"options", "running", "imagePreview", "animationPreview"})
            EXPECT_EQ(shown(middle), std::string(middle) == row.middle) << middle;
        EXPECT_EQ(shown("primaryButton"), row.primary != nullptr);
        if (row.primary) {
            EXPECT_EQ(textOf("primaryButton"), row.primary);
        }
        EXPECT_EQ(shown("cancelButton"), std::string(row.middle) == "options" || std::string(row.middle) == "running");
        // Saving is offered for both finished formats: `copy` covers the PNG rows, the animation
        // section covers the movie.
        EXPECT_EQ(shown("saveButton"), row.copy || std::string(row.middle) == "animationPreview");
        EXPECT_EQ(shown("copyButton"), row.copy);
        EXPECT_EQ(shown("previewFailure"), row.fail);
        EXPECT_EQ(shown("actionFailure"), row.actionFailed);
        EXPECT_EQ(shown("movieProgress"), row.hold && row.format == ExportFormat::mp4);
        EXPECT_EQ(shown("imageProgress"), row.hold && row.format == ExportFormat::png);
        screenshot(row.name);

        if (row.hold)
            release.complete();
        // The held job is released before the sheet closes and the session resets. The latch is
        // then replaced, so the next held row does not start with a completed one.
        closeSheet();
        session->reset();
        release = {};
    }
}

TEST_F(ExportSheetTest, OffersThePickerOnlyWhenTheLayoutIsKnown) {
    source->layoutKnown_ = false;
    open(ExportFormat::png);
    EXPECT_TRUE(shown("sampleLayoutNote"));
    EXPECT_FALSE(shown("layoutPicker"));
    screenshot("options-note");

    source->layoutKnown_ = true;
    // Setting the field notifies nobody; the signal makes the sheet read it again. The checks
    // follow with no events run, so the update has to be immediate.
    emit source->changed();
    EXPECT_TRUE(shown("layoutPicker"));
    EXPECT_FALSE(shown("sampleLayoutNote"));
    EXPECT_EQ(find("layoutChoice")->property("currentIndex").toInt(), 0) << "Current Layout first";
    EXPECT_EQ(textOf("layoutNote"), "Keeps your icon positions. Uses sample icon artwork and shapes in place of file names.");
    screenshot("options-picker");

    // Emits the signal as a user's pick would, but leaves currentIndex at 0, so the note has to
    // follow the signal's argument.
    QMetaObject::invokeMethod(find("layoutChoice"), "activated", Q_ARG(int, 1));
    EXPECT_EQ(textOf("layoutNote"), "Uses a sample icon arrangement.") << "at once";
    pressKey(Qt::Key_Return);
    // Comparing the whole vector also proves that Return asked for one preview, not two.
    EXPECT_EQ(source->samples, std::vector<bool>{true}) << "the choice goes to the preview";
}

TEST_F(ExportSheetTest, TheExportIsNamedAfterTheSelectedScene) {
    source->title = QStringLiteral("Veltrane Forest");
    open(ExportFormat::png);
    model->createPreview(false);
    // No wait is needed: an unheld PNG job finishes within createPreview().
    ASSERT_TRUE(session->file());
    EXPECT_EQ(session->file()->filename(), "Veltrane Forest.png");
}

TEST_F(ExportSheetTest, SizesAndCoversFollowTheApplication) {
    // The hold keeps the sheet in its running state long enough to check the cover; the release
    // below then lets the real movie be written.
    holdJobs = true;
    source->reduceMotion_ = true;
    open(ExportFormat::mp4);
    model->createPreview(false);
    ASSERT_TRUE(runEventsUntil([&] { return shown("running"); }));
    EXPECT_TRUE(shown("motionCover")) << "Reduce Motion hides the moving preview";
    release.complete();
    ASSERT_TRUE(runEventsUntil([&] { return shown("animationPreview"); }, std::chrono::seconds(60)));
    // No display: aspect 1.6, so min(522 / 1.6, 330) = 326.25 points.
    runEventsUntil([&] { return find("animationPreview")->height() > 0; });
    // Here the width is the limit. An aspect of 1.5 would give 348 and be capped at 330.
    EXPECT_DOUBLE_EQ(find("animationPreview")->height(), 326.25);
}

TEST_F(ExportSheetTest, EscapeAndReturnPressTheButtonsOfEachState) {
    const struct {
        const char *name;
        bool finish;
        Qt::Key key;
        bool closes, starts;
    } rows[] = {
        {"Escape cancels the options", false, Qt::Key_Escape, true, false},
        {"Return creates the preview", false, Qt::Key_Return, false, true},
        {"Return is Done once finished", true, Qt::Key_Return, true, false},
        {"Escape does nothing once finished", true, Qt::Key_Escape, false, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        open(ExportFormat::png);
        if (row.finish) {
            model->createPreview(false);
            ASSERT_TRUE(session->file());
        }
        // Recorded before the key, so that a finished row's existing file is not mistaken for a
        // preview the key started.
        const bool hadFile = session->file().has_value();
        pressKey(row.key);
        // Gives a close time to happen, and in the rows that expect none, gives a wrong one time
        // to show.
        runEventsFor(std::chrono::milliseconds(50));
        EXPECT_EQ(!window->isVisible(), row.closes);
        EXPECT_EQ(!hadFile && session->file().has_value(), row.starts);
        closeSheet();
        session->reset();
    }
}

TEST_F(ExportSheetTest, ConfirmsASaveOrACopyBrieflyAndAloud) {
    // A plain file used as a folder in the last row: nothing can be created beneath it, so that
    // save has to fail.
    const fs::path regular = home.path() / "regular";
    writeFile(regular, "x");
    const struct {
        const char *name;
        ExportFormat format;
        bool copy;                       // else a save answered with `chosen`
        std::optional<fs::path> chosen;
        QString confirmation;            // shown and announced; empty: nothing
    } rows[] = {
        {"saved-png", ExportFormat::png, false, home.path() / "Beach.png", "Image saved."},
        {"saved-mp4", ExportFormat::mp4, false, home.path() / "Forest.mp4", "Animation saved."},
        {"copied-png", ExportFormat::png, true, std::nullopt, "Image copied."},
        {"save cancelled", ExportFormat::png, false, std::nullopt, ""},
        {"save refused", ExportFormat::png, false, regular / "Beach.png", ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        open(row.format);
        model->createPreview(false);
        ASSERT_TRUE(runEventsUntil([&] { return session->file().has_value(); }, std::chrono::seconds(60)));
        // New for each row and captured by reference; closeSheet() destroys the model, and its
        // callbacks with it, before this goes out of scope.
        std::vector<QString> alerts;
        // Replaced once the file exists, so announcements made before that are not collected, and
        // no screen reader has to be running.
        model->announcer().isActive = [] { return true; };
        model->announcer().deliver = [&](QAccessibleEvent *event) {
            alerts.push_back(event->accessibleInterface()->text(QAccessible::Name));
        };
        model->confirmationShown = std::chrono::seconds(2); // long enough for the screenshot
        // For a movie the file can exist before the finished section and its buttons are shown.
        ASSERT_TRUE(runEventsUntil([&] { return shown(row.copy ? "copyButton" : "saveButton"); }));
        QMetaObject::invokeMethod(find(row.copy ? "copyButton" : "saveButton"), "clicked");
        if (!row.copy) {
            // Exactly one panel also means that none is left from an earlier row. Answering with
            // nullopt is the user's cancel.
            ASSERT_EQ(panels->open.size(), 1u);
            panels->open.front()->answer(row.chosen);
        }
        ASSERT_TRUE(runEventsUntil([&] { return !session->pendingSave(); }));
        // A cancelled or refused save should show nothing, so a wrong confirmation gets a moment
        // to appear before the check.
        runEventsFor(std::chrono::milliseconds(50));
        const bool confirmed = !row.confirmation.isEmpty();
        EXPECT_EQ(shown("actionConfirmation"), confirmed);
        // The full list is compared, so a confirmation announced twice fails as well.
        EXPECT_EQ(alerts, confirmed ? std::vector<QString>{row.confirmation} : std::vector<QString>{});
        if (confirmed) {
            EXPECT_EQ(textOf("actionConfirmation"), row.confirmation);
            if (row.format == ExportFormat::png && !row.copy)
                screenshot("after-a-save");
            // The limit is well above the two seconds set earlier, so a slow machine does not fail
            // the row.
            EXPECT_TRUE(runEventsUntil([&] { return !shown("actionConfirmation"); }, std::chrono::seconds(20)))
                << "shown briefly";
        }
        closeSheet();
        session->reset();
    }
}

TEST_F(ExportSheetTest, AnnouncesChangesOnlyWhileAccessibilityIsActive) {
    // What a screen reader would hear: the alerts' names, read through their accessible interfaces.
    std::vector<QString> alerts;
    bool active = false;
    // Makes a model with no view, owned by the session, so it keeps listening whether or not the
    // caller keeps the pointer. `active` is captured by reference and read at each query, so the
    // first model starts announcing when the flag changes later.
    const auto sheetModel = [&] {
        auto *made = new ExportSheetModel(source.get(), ExportFormat::png, session.get());
        made->announcer().isActive = [&] { return active; };
        made->announcer().deliver = [&](QAccessibleEvent *event) {
            if (event->type() == QAccessible::Alert && event->accessibleInterface()->role() == QAccessible::AlertMessage)
                alerts.push_back(event->accessibleInterface()->text(QAccessible::Name));
        };
        return made;
    };
    failJobs = true;
    model = sheetModel();
    model->createPreview(false);
    EXPECT_TRUE(alerts.empty()) << "accessibility is off";

    active = true;
    // The session is already in its failed state here, so this tests what a model does on
    // construction. It stays alive as the second listener.
    sheetModel();
    EXPECT_TRUE(alerts.empty()) << "a failure present at opening is not announced";
    failJobs = false;
    model->createPreview(false); // the failure clears, the preview is ready
    // The reset clears the finished preview and is expected to announce nothing.
    session->reset();
    failJobs = true;
    model->createPreview(false);
    // Two sheets listen: each change is announced by both.
    EXPECT_EQ(alerts, (std::vector<QString>{"Export preview ready.", "Export preview ready.",
                                             "Couldn’t create the preview.", "Couldn’t create the preview."}));
}

} // namespace
