// The tray icon follows the notices as they change: a notice that comes and the notices seen
// each redraw it at once, with no status report of the printer in between.
#include "Platform/Defaults.h"
#include "Runtime/ClockOverride.h"
#include "Runtime/MainActor.h"
#include "Runtime/ManualClock.h"
#include "Runtime/RunLoop.h"
#include "Shell/IconWatch.h"
#include "Support/LoopWait.h"
#include "Support/QuietDriver.h"
#include "Support/TempDir.h"
#include "Support/TestKey.h"

#include <gtest/gtest.h>

using namespace vantrel;

TEST(IconWatch, theBellFollowsTheNoticesAtOnce) {
    test::useTestKey();
    test::TempDir dir;
    auto clock = std::make_shared<ManualClock>(1000, 1'800'000'000'000);
    ClockOverride over{clock};
    auto loop = std::make_shared<RunLoop>(clock);
    MainActor::install(loop);
    {
        Driver driver(
            test::quietDriverOptions(dir / "home", std::make_shared<Defaults>(dir / "defaults.json"), clock));
        loop->runUntilIdle();
        std::vector<std::int64_t> bells; // the unseen count at each redraw
        auto watch = watchIcon(driver, [&] { bells.push_back(driver.notices().unseen()); });

        driver.notices().onRemoteJoined("A1B2C3D4E5F6", "Office laptop", "7 days");
        ASSERT_TRUE(test::settle(*loop, [&] { return !bells.empty() && bells.back() == 1; }));
        driver.notices().markAllSeen();
        EXPECT_TRUE(test::settle(*loop, [&] { return bells.back() == 0; }))
            << "the bell stays until a status";
    }
    loop->runUntilIdle();
    MainActor::install(nullptr);
}
