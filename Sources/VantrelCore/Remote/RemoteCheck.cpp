/*
 * Works out verdicts from the fields of a finished check; a broken hop outranks every measured
 * time.
 */
#include "Remote/RemoteCheck.h"

#include <algorithm>

namespace vantrel {

bool RemoteCheck::internet() const {
    return !netKind.empty() || serverOk;
}

std::optional<double> RemoteCheck::hopMs() const {
    if (!printerMs || !serverMs)
        return std::nullopt;
    // The two times come from separate requests, so 180 ms and 200 ms give 0, not -20.
    return std::max(*printerMs - *serverMs, 0.0);
}

std::optional<std::string> RemoteCheck::broken() const {
    if (serverOk)
        return printerOk ? std::nullopt : std::optional<std::string>("printer");
    return netKind.empty() ? "net" : "server";
}

HealthGrade RemoteCheck::grade() const {
    if (!serverOk || !printerOk)
        return HealthGrade::down;
    return printerMs ? RemoteHealth::of(printerMs) : HealthGrade::unknown;
}

} // namespace vantrel
