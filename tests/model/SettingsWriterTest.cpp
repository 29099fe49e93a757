// The settings writes over a counting writer: a burst of edits, a write at once, and the object going
// with a write still pending. The failure flag is checked against a real unwritable folder in
// tests/app (VeltraneSettings).

#include "Veltrane/model/SettingsWriter.hpp"

#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace veltrane {
namespace {
using namespace std::chrono_literals;

struct Writes {
    Writes() {
        writer = std::make_unique<SettingsWriter>(SettingsWriter::Services{
            .store = {"/nonexistent/settings.json"},
            .preferences = [this]() -> const Preferences & { return preferences; },
            .write = [this](const PreferenceStore &, const Preferences &written) { themes.push_back(written.theme.rawValue); },
        });
    }
    Preferences preferences;
    std::vector<std::string> themes; // the selected scene of each write
    std::unique_ptr<SettingsWriter> writer;
};

TEST(SettingsWriter, ABurstOfRequestsWritesOnceWhatTheSettingsAreThen) {
    Writes w;
    for (const char *theme : {"forest", "meadow", "dawn"}) {
        w.preferences.theme = Theme{theme};
        w.writer->schedule();
    }
    EXPECT_TRUE(w.writer->pending());
    ASSERT_TRUE(testing::runEventsUntil([&] { return !w.themes.empty(); }));
    testing::runEventsFor(450ms);
    EXPECT_EQ(w.themes, std::vector<std::string>{"dawn"});
    EXPECT_FALSE(w.writer->pending());
}

TEST(SettingsWriter, AWriteAtOnceOrTheObjectGoingDropsThePendingWrite) {
    {
        SCOPED_TRACE("written at once");
        Writes w;
        w.writer->schedule();
        w.writer->writeNow();
        EXPECT_FALSE(w.writer->pending());
        testing::runEventsFor(450ms);
        EXPECT_EQ(w.themes.size(), 1u);
    }
    {
        SCOPED_TRACE("the object goes");
        Writes w;
        w.writer->schedule();
        w.writer.reset();
        testing::runEventsFor(450ms);
        EXPECT_TRUE(w.themes.empty());
    }
}

} // namespace
} // namespace veltrane
