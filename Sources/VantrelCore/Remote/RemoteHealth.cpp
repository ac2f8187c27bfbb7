/*
 * Turns answer times into grades and smooths the grade of one printer over several answers. Single
 * times, medians and the printer's own report pass through the same two limits, so they are graded
 * alike. The two hooks are shared by all threads; one mutex guards them and is held only while a
 * hook is copied or replaced. A `LinkGrade` improves with one better answer but gets worse only
 * when the median of its recent answers stays worse for a while.
 */
#include "Remote/RemoteHealth.h"

#include "Base/Json.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace vantrel {

namespace {

std::mutex hookLock;
RemoteHealth::NetKindSource netKindHook;
RemoteHealth::Getter getHook;

HealthGrade gradeOf(double ms) {
    if (ms < RemoteHealth::goodMs)
        return HealthGrade::good;
    if (ms <= RemoteHealth::slowMs)
        return HealthGrade::slow;
    return HealthGrade::poor;
}

} // namespace

std::optional<HealthGrade> healthGradeFromRaw(int raw) {
    if (raw < 0 || raw > 4)
        return std::nullopt;
    return static_cast<HealthGrade>(raw);
}

namespace RemoteHealth {

std::string netKind() {
    NetKindSource source;
    {
        // The hook is copied under the lock and called after it is released, so a slow hook blocks
        // nobody and may itself call `setNetKind`.
        std::lock_guard guard(hookLock);
        source = netKindHook;
    }
    return source ? source() : std::string();
}

void setNetKind(NetKindSource source) {
    std::lock_guard guard(hookLock);
    netKindHook = std::move(source);
}

FetchResult get(const std::string& url) {
    Getter getter;
    {
        std::lock_guard guard(hookLock);
        getter = getHook;
    }
    return getter ? getter(url) : KelNet::get(url, 8);
}

void setGet(Getter getter) {
    std::lock_guard guard(hookLock);
    getHook = std::move(getter);
}

HealthGrade of(std::optional<double> ms) {
    if (!ms)
        return HealthGrade::unknown;
    if (std::isnan(*ms))
        return HealthGrade::poor;
    return gradeOf(*ms);
}

HealthGrade ofPrinter(const RmHealth& h, std::int64_t printerNow) {
    if (h.upSince == 0)
        return HealthGrade::down;
    // A recent drop outranks a good average: one 599 s ago gives poor, one 600 s ago no longer
    // does. A 0 in either time means it is not known and skips the test.
    if (h.lastDrop != 0 && printerNow != 0 && printerNow - h.lastDrop < recentDropS)
        return HealthGrade::poor;
    std::optional<int> ms = h.avgMs ? h.avgMs : h.rttMs;
    if (!ms)
        return HealthGrade::unknown;
    return gradeOf(double(*ms));
}

HealthGrade worse(HealthGrade a, HealthGrade b) {
    if (a == HealthGrade::unknown)
        return b;
    if (b == HealthGrade::unknown)
        return a;
    return std::max(a, b);
}

std::optional<double> median(std::vector<double> values) {
    if (values.empty())
        return std::nullopt;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    // An even count takes the mean of the middle two: 100, 200, 300 and 900 give 250.
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

Server server(const std::string& url) {
    Server result;
    for (int round = 0; round < 2; ++round) {
        FetchResult fetched;
        try {
            fetched = get(url);
        } catch (const std::exception&) {
            return down;
        }
        auto json = tryParseJson(
            std::string_view(reinterpret_cast<const char*>(fetched.body.data()), fetched.body.size()));
        if (!json || !json->is_object())
            return down;
        auto colo = json->find("colo");
        auto paused = json->find("paused");
        result.ok = true;
        result.ms = fetched.ms;
        // A missing field or one of another type falls back to its default and does not fail the
        // probe.
        result.colo = colo != json->end() && colo->is_string() ? colo->get<std::string>() : "";
        result.paused = paused != json->end() && paused->is_boolean() && paused->get<bool>();
    }
    return result;
}

} // namespace RemoteHealth

void LinkGrade::answered(std::int64_t now, double ms, bool busy) {
    lastAnswer_ = now;
    busy_ = busy;
    if (busy) {
        worseSince_ = 0;
        return;
    }
    const HealthGrade e = RemoteHealth::of(ms);
    // The older samples are dropped here, or their slow times would pull the next medians back
    // down.
    if (grade_ == HealthGrade::unknown || e < grade_) {
        clean_ = {ms};
        grade_ = e;
        ms_ = ms;
        worseSince_ = 0;
        return;
    }
    if (clean_.size() >= samples)
        clean_.erase(clean_.begin());
    clean_.push_back(ms);
    const auto m = RemoteHealth::median(clean_);
    const HealthGrade l = RemoteHealth::of(m);
    if (l <= grade_) {
        worseSince_ = 0;
        ms_ = m;
        return;
    }
    // The first worse median only starts the clock: begun at 5000, the grade falls at 15000 at the
    // earliest. Until then `ms_` keeps the time that belongs to the grade shown.
    if (worseSince_ == 0)
        worseSince_ = now;
    if (now - worseSince_ < worseAfterMs)
        return;
    grade_ = l;
    worseSince_ = 0;
    ms_ = m;
}

bool LinkGrade::alive(std::int64_t now, std::int64_t jobHeard) const {
    const std::int64_t last = std::max(lastAnswer_, jobHeard);
    return last != 0 && now - last <= lostAfterMs;
}

} // namespace vantrel
