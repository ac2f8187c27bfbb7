// The grades of remote answer times: `HealthGrade` (the verdict every remote health
// display shares), `RemoteHealth` (thresholds, two replaceable hooks and pure
// grading functions) and `LinkGrade` (the smoothed grade of one remote printer).
//
// Times in `LinkGrade` are milliseconds of the monotonic clock (Clock::monotonicMs),
// never wall-clock time. `LinkGrade` has no lock: its owner calls it under its own.
#pragma once

#include "Base/Bytes.h"
#include "Remote/KelNet.h"
#include "Vtl/VtlRemote.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

// Ordered by value: comparing two grades compares how bad they are.
enum class HealthGrade : int { unknown = 0, good = 1, slow = 2, poor = 3, down = 4 };

std::optional<HealthGrade> healthGradeFromRaw(int raw);

namespace RemoteHealth {

inline constexpr double goodMs = 500;
inline constexpr double slowMs = 2000;
inline constexpr std::int64_t recentDropS = 600;

// One probe of a relay door's /health (see RelayDoors::inOrder).
struct Server {
    bool ok = false;
    std::optional<double> ms;
    std::string colo;
    bool paused = false;
    bool operator==(const Server&) const = default;
};
inline const Server down{};

using NetKindSource = std::function<std::string()>;
using Getter = std::function<FetchResult(const std::string& url)>;

// The kind of network this computer is on ("" at start; the app installs NetKind's).
std::string netKind();
void setNetKind(NetKindSource source);
// The fetch of the health probe: KelNet::get with 8 seconds at start.
FetchResult get(const std::string& url);
void setGet(Getter getter);

// No value: unknown; below 500 ms good; up to 2000 ms slow; anything else (NaN too) poor.
HealthGrade of(std::optional<double> ms);
// The printer's own link to the relay, from its report and its clock (seconds).
HealthGrade ofPrinter(const RmHealth& h, std::int64_t printerNow);
// The worse of two grades, where `unknown` gives way to the other.
HealthGrade worse(HealthGrade a, HealthGrade b);
std::optional<double> median(std::vector<double> values);

// Two requests to a door's /health address; the second one's time and answer count.
// Never fails: anything but two 2xx answers holding JSON objects gives `down`.
Server server(const std::string& url);

} // namespace RemoteHealth

class LinkGrade {
public:
    static constexpr std::size_t samples = 5;
    static constexpr std::int64_t worseAfterMs = 10000;
    static constexpr std::int64_t lostAfterMs = 30000;

    // One status answer at monotonic `now` that took `ms`; `busy`: the printer was
    // working on a job or an update, so the answer says nothing about the link.
    void answered(std::int64_t now, double ms, bool busy);
    // A sign of life within `lostAfterMs` (an answer, or a job that heard from it).
    bool alive(std::int64_t now, std::int64_t jobHeard) const;

    HealthGrade grade() const { return grade_; }
    std::optional<double> ms() const { return ms_; }
    bool busy() const { return busy_; }
    std::int64_t lastAnswer() const { return lastAnswer_; }

private:
    std::vector<double> clean_;
    std::int64_t worseSince_ = 0;
    HealthGrade grade_ = HealthGrade::unknown;
    std::optional<double> ms_;
    bool busy_ = false;
    std::int64_t lastAnswer_ = 0;
};

} // namespace vantrel
