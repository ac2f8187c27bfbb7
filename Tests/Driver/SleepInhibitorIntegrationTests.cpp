// The idle-sleep inhibitor against logind (python-dbusmock's logind on a private bus): one
// inhibitor with the holder's reason while any holder runs, none once the last one ends.
#include "Platform/SleepInhibitor.h"
#include "RealTimeWait.h"
#include "Support/LogCapture.h"
#include "Support/LogindMock.h"

#include <QCoreApplication>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

using namespace vantrel;

namespace {

// Counts the inhibitors logind lists with `why` as their reason (dbus-send prints each field quoted).
int held(const test::LogindMock& logind, const std::string& why) {
    const std::string list = logind.inhibitors();
    int n = 0;
    for (auto at = list.find("\"" + why + "\""); at != std::string::npos;
         at = list.find("\"" + why + "\"", at + 1))
        ++n;
    return n;
}

using vantrel::test::eventually;

} // namespace

TEST(SleepInhibitorLogind, OneIdleInhibitorWithItsReasonWhileAnyHolderRuns) {
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    test::LogindMock logind;
    ASSERT_TRUE(logind.ready()) << "dbus-daemon and python3-dbusmock";
    test::LogCapture log;
    for (const std::string reason : {"printing", "printer firmware update"}) {
        SCOPED_TRACE(reason);
        SleepInhibitor inhibitor(reason, logind.address());
        inhibitor.begin();
        inhibitor.begin();
        EXPECT_TRUE(inhibitor.held());
        EXPECT_EQ(held(logind, reason), 1) << logind.inhibitors();
        const std::string list = logind.inhibitors();
        EXPECT_NE(list.find("\"idle\""), std::string::npos) << list;
        EXPECT_NE(list.find("\"KEL VANTREL\""), std::string::npos) << list;
        EXPECT_NE(list.find("\"block\""), std::string::npos) << list;

        inhibitor.end();
        EXPECT_TRUE(inhibitor.held()) << "one holder still runs";
        EXPECT_EQ(held(logind, reason), 1);
        inhibitor.end();
        EXPECT_FALSE(inhibitor.held());
        EXPECT_TRUE(eventually([&] { return held(logind, reason) == 0; })) << logind.inhibitors();

        // Taken again for the next job; the inhibitor going ends it too.
        {
            SleepInhibitor again(reason, logind.address());
            again.begin();
            EXPECT_EQ(held(logind, reason), 1);
        }
        EXPECT_TRUE(eventually([&] { return held(logind, reason) == 0; })) << logind.inhibitors();
    }
    EXPECT_TRUE(log.starting("W power:").empty()) << "logind answered every time";
}
