/*
 * Checks how many threads the software rasteriser gets and when that number is handed over as
 * LP_NUM_THREADS. The lookup reads a map instead of the process's environment, so the result does
 * not depend on the machine.
 */
#include "platform/gpu/DriverThreads.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace veltrane::gpu {
namespace {

TEST(DriverThreads, HalfTheCoresAtLeastTwoUnlessTheUserChoseHowMany) {
    const std::pair<int, int> counts[] = {{1, 1}, {2, 2}, {3, 2}, {4, 2}, {6, 3}, {8, 4}, {64, 32}};
    for (const auto &[cores, threads] : counts)
        EXPECT_EQ(rasteriserThreads(cores), threads) << cores << " cores";

    struct Case {
        std::map<std::string, std::string> environment;
        std::vector<EnvironmentVariable> expected;
    };
    const Case cases[] = {
        {{}, {{"LP_NUM_THREADS", "4"}}},
        {{{"LP_NUM_THREADS", "6"}}, {}},
        {{{"LP_NUM_THREADS", "0"}}, {}}, // drawing on the calling thread is the user's choice too
        {{{"LP_NUM_THREADS", ""}}, {}},
        {{{"GALLIUM_DRIVER", "llvmpipe"}}, {{"LP_NUM_THREADS", "4"}}},
    };
    for (const Case &c : cases) {
        // Null means unset and an empty string means set to nothing, so the row with an empty
        // LP_NUM_THREADS still counts as a choice and expects no variables.
        const auto lookup = [&](const char *name) -> const char * {
            const auto found = c.environment.find(name);
            return found == c.environment.end() ? nullptr : found->second.c_str();
        };
        EXPECT_EQ(driverThreadVariables(lookup, 8), c.expected) << c.environment.size();
    }
}

} // namespace
} // namespace veltrane::gpu
