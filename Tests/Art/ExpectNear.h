// Checks that a point of the art lies where a test wants it, within a tolerance.
#pragma once

#include "Art/ArtCamera.h"

#include <gtest/gtest.h>

namespace vantrel::test {

inline void expectNear(ArtPoint got, ArtPoint want, double tolerance = 0.01) {
    EXPECT_NEAR(got.x, want.x, tolerance);
    EXPECT_NEAR(got.y, want.y, tolerance);
}

} // namespace vantrel::test
