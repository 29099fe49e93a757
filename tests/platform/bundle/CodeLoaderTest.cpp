#include "platform/bundle/CodeLoader.hpp"

#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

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

TEST(CodeLoader, EachLoadRunsItsOwnCode) {
    // Two different objects, and the first again, loaded one after the other in one process: each call
    // reaches the code of its own bytes, each load is a new object.
    const struct {
        const char *file;
        int answer;
    } loads[] = {{CODE_LOADER_FIXTURE, 42}, {CODE_LOADER_OTHER_FIXTURE, 43}, {CODE_LOADER_FIXTURE, 42}};
    std::vector<void *> handles;
    for (const auto &load : loads) {
        SCOPED_TRACE(load.file);
        const LoadedCode code = loadCodeFromBytes(veltrane::testing::readFile(load.file), "fixture");
        auto *answer = reinterpret_cast<int (*)()>(findSymbol(code, "veltraneFixtureAnswer"));
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(answer(), load.answer);
        EXPECT_EQ(std::count(handles.begin(), handles.end(), code.handle), 0) << "a new object";
        handles.push_back(code.handle);
    }
}

TEST(CodeLoader, RefusesBytesThatAreNotASharedObject) {
    for (const std::string bytes : {std::string(), std::string("\x7f" "ELF garbage"), std::string(4096, '\0')}) {
        SCOPED_TRACE(bytes.size());
        EXPECT_THROW(loadCodeFromBytes(bytes, "garbage"), std::runtime_error);
    }
}
