// What a path check's result says: the hop that is broken, the time the last hop
// adds, whether there is Internet at all, and the grade of the whole way.
#include "Remote/RemoteCheck.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

// The default times, 40 and 120, both grade as good, so a row that names no times tests the flags
// alone. The times stay set even when a hop is marked as failed.
RemoteCheck checked(std::string net, bool serverOk, bool printerOk, std::optional<double> serverMs = 40,
                    std::optional<double> printerMs = 120) {
    RemoteCheck c;
    c.netKind = std::move(net);
    c.serverOk = serverOk;
    c.serverMs = serverMs;
    c.printerOk = printerOk;
    c.printerMs = printerMs;
    return c;
}

// The broken hop nearest to this device is named: with server and printer both failing on ethernet
// it is "server". An empty net kind counts as no Internet only if the server failed too, since an
// answer proves there is a way out.
TEST(RemoteCheck, BrokenHopInternetAndGrade) {
    const std::optional<std::string> none;
    struct Case {
        RemoteCheck c;
        std::optional<std::string> broken;
        bool internet;
        HealthGrade grade;
    };
    // Rows two to four change just the printer's time, which moves the grade while all hops work.
    // Any broken hop gives down, although those rows still carry good times.
    const Case cases[] = {
        {checked("wifi", true, true), none, true, HealthGrade::good},
        {checked("wifi", true, true, 40, 900), none, true, HealthGrade::slow},
        {checked("wifi", true, true, 40, 2500), none, true, HealthGrade::poor},
        {checked("wifi", true, true, 40, std::nullopt), none, true, HealthGrade::unknown},
        {checked("wifi", true, false), "printer", true, HealthGrade::down},
        {checked("", true, false), "printer", true, HealthGrade::down}, // the door answered
        {checked("", true, true), none, true, HealthGrade::good},
        {checked("ethernet", false, true), "server", true, HealthGrade::down},
        {checked("ethernet", false, false), "server", true, HealthGrade::down},
        {checked("", false, true), "net", false, HealthGrade::down},
        {checked("", false, false), "net", false, HealthGrade::down},
    };
    for (const auto& c : cases) {
        // Names the failing row; -1 stands for a missing time.
        SCOPED_TRACE(testing::Message()
                     << "net '" << c.c.netKind << "' server " << c.c.serverOk << " printer " << c.c.printerOk
                     << " ms " << c.c.printerMs.value_or(-1));
        EXPECT_EQ(c.c.broken(), c.broken);
        EXPECT_EQ(c.c.internet(), c.internet);
        EXPECT_EQ(c.c.grade(), c.grade);
    }
}

// The hop is the printer's time less the server's, so 900 and 400 give 500. The two are separate
// measurements, and 300 against 400 gives 0, not -100. If either time is missing there is no hop
// time.
TEST(RemoteCheck, TheLastHopsTimeIsNeverBelowZero) {
    const std::optional<double> none;
    struct Case {
        std::optional<double> server, printer, hop;
    };
    const Case cases[] = {
        {400, 300, 0},     {400, 900, 500},   {400.5, 400.5, 0},
        {none, 900, none}, {400, none, none}, {none, none, none},
    };
    for (const auto& c : cases) {
        auto check = checked("wifi", true, true, c.server, c.printer);
        EXPECT_EQ(check.hopMs(), c.hop) << c.server.value_or(-1) << " " << c.printer.value_or(-1);
    }
}

} // namespace
} // namespace vantrel
