// Programs Veltrane starts get the environment it was started with, not what it set for its own libraries.

#include "platform/system/ProcessEnvironment.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

using namespace veltrane;
namespace fs = std::filesystem;

namespace {

TEST(ProcessEnvironment, StartedProgramsGetTheEnvironmentThisProcessStartedWith) {
    veltrane::testing::TemporaryFolder folder;
    // As if the process had been started with the first and without the second.
    veltrane::testing::ScopedEnvironment kept("VELTRANE_TEST_STARTED_WITH", "the user's value");
    veltrane::testing::ScopedEnvironment added("VELTRANE_TEST_NOT_STARTED_WITH", std::nullopt);
    setOwnEnvironmentVariable("VELTRANE_TEST_STARTED_WITH", "this process's own");
    setOwnEnvironmentVariable("VELTRANE_TEST_NOT_STARTED_WITH", "this process's own");
    EXPECT_STREQ(std::getenv("VELTRANE_TEST_STARTED_WITH"), "this process's own");
    EXPECT_STREQ(std::getenv("VELTRANE_TEST_NOT_STARTED_WITH"), "this process's own");

    // The started program writes its environment, whole, through a rename.
    const fs::path written = folder.path() / "environment";
    ASSERT_TRUE(startDetachedProgram(QStringLiteral("/bin/sh"),
                                     {QStringLiteral("-c"), QStringLiteral("env > \"$0.part\" && mv \"$0.part\" \"$0\""),
                                      QString::fromStdString(written.string())}));
    for (int tries = 0; tries < 500 && !fs::exists(written); ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::string environment = "\n" + veltrane::testing::readFile(written);
    EXPECT_NE(environment.find("\nVELTRANE_TEST_STARTED_WITH=the user's value\n"), std::string::npos) << environment;
    EXPECT_EQ(environment.find("\nVELTRANE_TEST_NOT_STARTED_WITH="), std::string::npos) << environment;
}

} // namespace
