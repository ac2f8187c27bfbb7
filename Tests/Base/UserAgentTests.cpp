/*
 * Pins the exact default user agent string, version included.
 */
#include "Base/UserAgent.h"

#include <gtest/gtest.h>

using namespace vantrel;

TEST(Agent, DefaultUserAgent) {
    EXPECT_EQ(Agent::userAgent(), "VANTREL-Driver-iOS/1.0");
}
