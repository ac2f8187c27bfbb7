/*
 * Checks that hold codes 2 to 5 each map to one printer condition, while 0, 1, 6, 7 and a negative
 * code give no condition at all.
 */
#include "Jobs/JobProgress.h"

#include <gtest/gtest.h>

using namespace vantrel;

namespace {
using C = PrinterCondition;
} // namespace

TEST(JobProgress, ConditionFromJobHold) {
    const std::pair<std::int64_t, std::optional<C>> cases[] = {
        {0, {}}, {1, {}}, {2, C::paperOut}, {3, C::jam}, {4, C::coverOpen}, {5, C::noCartridge},
        {6, {}}, {7, {}}, {-3, {}},
    };
    for (const auto& [hold, expected] : cases) {
        JobProgress p("held", 1, 2, 100, std::nullopt, 0);
        p.hold = hold;
        EXPECT_EQ(p.condition(), expected) << hold;
    }
}
