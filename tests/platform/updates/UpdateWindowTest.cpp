// The updater's own window as a person sees it: each stage is rendered to build/test-artifacts/ for a look
// by eye, and the buttons answer the reply.
#include "platform/updates/StandardUserDriver.hpp"

#include "tests/support/TestSupport.hpp"

#include <QDir>
#include <QImage>
#include <QQuickWindow>

#include <gtest/gtest.h>

using namespace veltrane;
using namespace veltrane::updates;
namespace support = veltrane::testing;

// Takes one driver per language through an offer and then an error in the same window. The
// pictures are only saved, not compared, so the test itself checks that they can be written, that
// the reply is answered and that the window closes.
TEST(UpdateWindow, ShowsEachStageInBothLanguages) {
    const QString artifacts = QStringLiteral(VELTRANE_TEST_ARTIFACTS);
    QDir().mkpath(artifacts);
    UpdateItem item;
    item.version = QStringLiteral("2.1");
    item.displayVersion = QStringLiteral("2.1");
    // The tags are there on purpose: they should appear literally in the picture.
    item.description = QStringLiteral("<b>Not bold</b>: release notes are shown as plain text.\nSecond line.");
    item.informationOnly = false;
    for (const QString &language : {QStringLiteral("en"), QStringLiteral("zh-Hans")}) {
        SCOPED_TRACE(language.toStdString());
        StandardUserDriver driver(std::nullopt);
        driver.setLanguage(language);
        std::string answer;
        driver.showUpdateFound(item, CheckState{true}, Reply([&](UserChoice choice) {
                                   answer = choice == UserChoice::install ? "install" : "dismiss";
                               }));
        auto *window = qobject_cast<QQuickWindow *>(driver.window());
        ASSERT_TRUE(window);
        // A window has to be exposed before it has content worth grabbing; the extra 200 ms lets
        // it finish drawing.
        ASSERT_TRUE(support::runEventsUntil([&] { return window->isExposed(); }));
        support::runEventsFor(std::chrono::milliseconds(200));
        EXPECT_TRUE(window->grabWindow().save(artifacts + "/update-window-found-" + language + ".png"));

        driver.showUpdaterError(QStringLiteral("The update server could not be reached. Check your connection and try again."));
        support::runEventsFor(std::chrono::milliseconds(200));
        EXPECT_TRUE(window->grabWindow().save(artifacts + "/update-window-error-" + language + ".png"));
        // The offer's reply is still unanswered when the error replaces it, so later() must both
        // answer it and hide the window. An empty answer would mean the reply was never called.
        driver.later();
        EXPECT_EQ(answer, "dismiss");
        EXPECT_FALSE(window->isVisible());
    }
}
