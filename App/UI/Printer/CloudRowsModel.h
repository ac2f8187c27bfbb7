// The rows of a printer joined through the relay, Qt-free: the picker's row (title, standing line)
// and the Connection card's lines (kind, graded status and why, server, time left), read from the
// remote book, the relay watcher's looks and link views and the last check of the way there.
//
// `CloudCheckLoop` checks that way now and then while the Connection card is on screen: at once,
// then every 20 s while no status of the printer is known and every 60 s once one is, on a 5 s
// beat of the main actor's clock; never for a printer that is no longer allowed or has expired. A
// check blocks a task of its own; its result comes back to the main actor and is dropped when the
// loop stopped, moved on to another printer, or went.
#pragma once

#include "Remote/RemoteBook.h"
#include "Remote/RemoteCheck.h"
#include "Remote/RemoteHealth.h"
#include "Remote/RemoteLooks.h"
#include "Runtime/Clock.h"
#include "Runtime/Executor.h"
#include "Runtime/Task.h"
#include "Text/Palette.h"
#include "Text/RemoteText.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::CloudRowsModel {

// What the rows read; each a function so tests script it (the app: RemoteBook and Driver::remote()).
struct Source {
    std::function<std::optional<RemotePrinter>(const std::string& serial)> bySerial;
    std::function<std::optional<RemoteLooks::Look>(const std::string& id)> last;
    std::function<RemoteLooks::LinkView(const std::string& id)> link;
    // One check of the way to the printer, one round; blocks, never throws.
    std::function<RemoteCheck(const RemotePrinter& printer)> check;
    // Starts a task (default: Task::spawn).
    std::function<TaskHandle<void>(std::function<void()>)> spawn;
};

// A check counts this long after it was made.
inline constexpr std::int64_t freshMs = 600'000;
inline constexpr std::int64_t beatMs = 5000;
inline constexpr std::int64_t unknownEveryMs = 20'000;
inline constexpr std::int64_t knownEveryMs = 60'000;

std::int64_t msOf(std::chrono::system_clock::time_point at);

struct Health {
    HealthGrade grade = HealthGrade::unknown;
    std::string status;
    std::optional<std::string> reason;
    bool operator==(const Health&) const = default;
};

// The link's grade, status and reason. `link` is the link view of the printer (when it exists).
Health health(const std::optional<RemoteCheck>& fresh, bool newer,
              const std::optional<RemoteLooks::Look>& last, const std::optional<RemotePrinter>& printer,
              const std::optional<RemoteLooks::LinkView>& link, std::int64_t nowMs);
Palette::Argb gradeColor(HealthGrade grade);
// "KEL Cloud", with the door's city and its answer time once a fresh check reached it.
std::string serverText(const std::optional<RemoteCheck>& fresh);

struct Line {
    std::string label;
    std::string value;
    Palette::Argb color = 0;
    bool last = false;
    bool operator==(const Line&) const = default;
};

// The Connection card's lines for the chosen serial and the loop's last check.
std::vector<Line> lines(const std::string& chosenSerial, const std::optional<RemoteCheck>& check,
                        const Source& source, std::int64_t nowMs);

// The picker row of a joined printer: its title (the directory's name, unless that is only the serial
// and the book keeps a name) and its standing line.
std::string
rowTitle(const RemotePrinter& printer, const std::optional<RemoteLooks::Look>& last,
         const std::function<std::string(const std::string&, const std::optional<BoardInfo>&)>& nameOf);
RemoteText::Line standing(const RemotePrinter& printer, const std::optional<RemoteLooks::Look>& last,
                          std::int64_t nowMs);

class CloudCheckLoop {
public:
    // `changed` runs on the main actor after each beat and each stored check.
    CloudCheckLoop(Source source, std::shared_ptr<Clock> clock, std::function<void()> changed);
    ~CloudCheckLoop();
    CloudCheckLoop(const CloudCheckLoop&) = delete;
    CloudCheckLoop& operator=(const CloudCheckLoop&) = delete;

    // Starts checking `serial` (the first beat runs now); a running loop for another serial ends
    // first and its check is forgotten. The same serial again changes nothing.
    void start(const std::string& serial);
    void stop();
    bool running() const { return timer_.has_value(); }
    const std::string& serial() const { return serial_; }
    const std::optional<RemoteCheck>& check() const { return check_; }
    // Checks started so far (tests and benchmarks).
    int started() const { return started_; }

private:
    void beat();

    Source source_;
    std::shared_ptr<Clock> clock_;
    std::function<void()> changed_;
    std::string serial_;
    std::optional<Executor::TimerId> timer_;
    std::optional<std::int64_t> lastCheckMs_; // monotonic
    std::optional<TaskHandle<void>> task_;
    std::optional<RemoteCheck> check_;
    std::uint64_t generation_ = 0;
    int started_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace vantrel::CloudRowsModel
