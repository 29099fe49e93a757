#include "platform/gpu/DriverThreads.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace veltrane::gpu {
namespace {

TEST(DriverThreads, TwoRasteriserThreadsUnlessTheUserChoseHowMany) {
    struct Case {
        std::map<std::string, std::string> environment;
        std::vector<EnvironmentVariable> expected;
    };
    const Case cases[] = {
        {{}, {{"LP_NUM_THREADS", "2"}}},
        {{{"LP_NUM_THREADS", "6"}}, {}},
        {{{"LP_NUM_THREADS", "0"}}, {}}, // drawing on the calling thread is the user's choice too
        {{{"LP_NUM_THREADS", ""}}, {}},
        {{{"GALLIUM_DRIVER", "llvmpipe"}}, {{"LP_NUM_THREADS", "2"}}},
    };
    for (const Case &c : cases) {
        const auto lookup = [&](const char *name) -> const char * {
            const auto found = c.environment.find(name);
            return found == c.environment.end() ? nullptr : found->second.c_str();
        };
        EXPECT_EQ(driverThreadVariables(lookup), c.expected) << c.environment.size();
    }
}

} // namespace
} // namespace veltrane::gpu
