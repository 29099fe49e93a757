// When a buffer kept for reuse is made again at the size its recent uses needed.

#include "platform/gpu/RecentNeed.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using veltrane::gpu::RecentNeed;

namespace {

constexpr std::size_t KiB = 1024, MiB = 1024 * KiB;

// `times` uses in a row, each needing `bytes` of a buffer that holds `capacity`.
struct Uses {
    std::size_t bytes, capacity;
    int times;
};

TEST(RecentNeedTest, RemakesABufferOnlyAfterALongSpellOfMuchSmallerUses) {
    // The first row answers at its 60th use and not before, with the larger 300 KiB. In the third,
    // 3 MiB is over half of 5 MiB, so the 59 uses before it are forgotten and the 59 after it are
    // one short.
    const struct {
        const char *name;
        std::vector<Uses> uses;
        std::optional<std::size_t> last; // what the last use answers
        bool answeredBefore;             // whether any use before it answered
    } rows[] = {
        {"a spell of small uses: the largest of them", {{100 * KiB, 5 * MiB, 30}, {300 * KiB, 5 * MiB, 30}}, 300 * KiB, false},
        {"one use short of the spell", {{100 * KiB, 5 * MiB, RecentNeed::uses - 1}}, std::nullopt, false},
        {"a use of more than half the buffer starts the count again",
         {{100 * KiB, 5 * MiB, 59}, {3 * MiB, 5 * MiB, 1}, {100 * KiB, 5 * MiB, 59}}, std::nullopt, false},
        {"exactly half is no excess", {{2 * MiB, 4 * MiB, 100}}, std::nullopt, false},
        {"an excess below the slack is kept", {{1 * KiB, 200 * KiB, 100}}, std::nullopt, false},
        {"the count starts again after an answer", {{100 * KiB, 5 * MiB, RecentNeed::uses + 1}}, std::nullopt, true},
        {"a buffer not made yet", {{100 * KiB, 0, 100}}, std::nullopt, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        RecentNeed need;
        std::optional<std::size_t> answer;
        bool answeredBefore = false;
        for (const Uses &uses : row.uses) {
            for (int i = 0; i < uses.times; ++i) {
                // Read before the call below replaces `answer`, so it tells of earlier uses only.
                // With RecentNeed::uses + 1 uses the answer comes at the last but one; the final
                // round notes it here and then gets none.
                answeredBefore = answeredBefore || answer.has_value();
                answer = need.use(uses.bytes, uses.capacity);
            }
        }
        EXPECT_EQ(answer, row.last);
        EXPECT_EQ(answeredBefore, row.answeredBefore);
    }
}

} // namespace
