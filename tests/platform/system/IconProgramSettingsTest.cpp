// Nemo's ignored desktop handlers through the keyfile GSettings back end in the test's own config folder (a
// process reads its back end once, so this program holds one test), with Nemo's installed schema.

#include "platform/system/IconProgramSettings.hpp"

#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

namespace veltrane {
namespace {

TEST(IconProgramSettings, NemoKeepsTheUsersEntriesAndListsOurWindowOnce) {
    testing::TemporaryHome home;
    testing::ScopedEnvironment backend("GSETTINGS_BACKEND", "keyfile");
    const auto keyfile = home.path() / "config/glib-2.0/settings/keyfile";
    std::filesystem::create_directories(keyfile.parent_path());
    testing::writeFile(keyfile, "[org/nemo/desktop]\nignored-desktop-handlers=['conky', 'Veltrane']\n");

    const auto first = letNemoIgnoreDesktopWindows({"Veltrane", "veltrane"});
    if (!first)
        GTEST_SKIP() << "Nemo's settings schema is not installed";
    EXPECT_EQ(*first, (std::vector<std::string>{"conky", "Veltrane", "veltrane"}));
    EXPECT_NE(testing::readFile(keyfile).find("['conky', 'Veltrane', 'veltrane']"), std::string::npos)
        << testing::readFile(keyfile);
    EXPECT_EQ(letNemoIgnoreDesktopWindows({"veltrane"}), first) << "listed twice";
}

} // namespace
} // namespace veltrane
