#include "platform/bundle/CodeLoader.hpp"

#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace veltrane;

TEST(CodeLoader, RunsTheBytesItWasGivenNotTheFile) {
    veltrane::testing::TemporaryFolder folder;
    const auto copy = folder.path() / "fixture.so";
    std::filesystem::copy_file(CODE_LOADER_FIXTURE, copy);
    const std::string bytes = veltrane::testing::readFile(copy);
    // The file is replaced after its bytes were read: what loads is still what was read.
    veltrane::testing::writeFile(copy, "not code");

    const LoadedCode code = loadCodeFromBytes(bytes, "fixture");
    auto *answer = reinterpret_cast<int (*)()>(findSymbol(code, "veltraneFixtureAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(findSymbol(code, "noSuchSymbol"), nullptr);
}

TEST(CodeLoader, RefusesBytesThatAreNotASharedObject) {
    for (const std::string bytes : {std::string(), std::string("\x7f" "ELF garbage"), std::string(4096, '\0')}) {
        SCOPED_TRACE(bytes.size());
        EXPECT_THROW(loadCodeFromBytes(bytes, "garbage"), std::runtime_error);
    }
}
