// The app's one view of the printers joined through the relay: a look (the
// printer's status, fetched over the relay on demand and reused for a minute), a
// watch (one channel held open, a status request every two seconds), a route for
// the job runner, the smoothed health of each printer's relay link, and a check of
// the way to a printer hop by hop (network, relay door, printer).
//
// Every answer and failure passes through `keep`, which stores the latest look per
// printer, logs only when the printer's reachability changes and tells `changed`.
// A failure within 30 s of a sign of life is a blip: logged, not stored. Tables are
// keyed by the printer id of the book, never by a claimed serial. Every welcome is
// checked before the book stores it: one that claims the serial of another joined
// printer or of one in `localSerials` fails the look with RemoteSerialTakenError
// and changes nothing. Texts a printer sends reach the log escaped.
//
// Threads: any. The lock guards the tables and grades only; it is never held across
// network work, log lines or `changed`. Network work runs through `blocking`, so
// cancelling the calling task closes the link at once.
#pragma once

#include "Remote/RemoteBook.h"
#include "Remote/RemoteCheck.h"
#include "Remote/RemoteHealth.h"
#include "Remote/RemoteTarget.h"
#include "Status/BoardInfo.h"
#include "Vtl/VtlLink.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

// What the job runner gets for a printer that is not on the local network.
struct RemoteRoute {
    std::optional<BoardInfo> look; // the printer's status when it answered just now
    std::exception_ptr why;        // why it was out of reach
    // A new link through the relay at every call; throws, CancellationError when the calling
    // task is cancelled while the link opens.
    std::function<std::shared_ptr<VtlLink>()> connect;
};

class RemoteLooks : public std::enable_shared_from_this<RemoteLooks> {
public:
    struct Look {
        std::chrono::system_clock::time_point at;
        std::optional<BoardInfo> info;
        std::exception_ptr why;
        std::optional<double> statusMs;
    };
    struct LinkView {
        HealthGrade grade = HealthGrade::unknown;
        std::optional<double> ms;
        bool busy = false;
        bool alive = false;
    };

    RemoteLooks(std::function<std::shared_ptr<const RemoteIdentity>()> me,
                std::function<std::string()> deviceName);

    std::int64_t lookEveryMs = 60000;
    std::int64_t watchEveryMs = 2000;
    std::int64_t watchRetryMs = 10000;
    std::int64_t refusedRetryMs = 60000;
    std::function<void()> changed;
    // The serials of the printers this computer reaches itself (local network, cable);
    // called from any thread. Settable before the first look.
    std::function<std::vector<std::string>()> localSerials;

    RemoteTarget target(const RemotePrinter& p) const;
    // Never throws: a failure is a look with `why`. Runs in the calling task; a look
    // cancelled with its task is given back with its `why` but neither stored nor logged.
    Look look(const RemotePrinter& p, bool fresh);
    // Returns when the calling task is cancelled or the printer has left the book.
    void watch(const RemotePrinter& p);
    // Nothing yet; each call of the function looks afresh and gives the route,
    // or none when no joined printer has that serial.
    std::function<std::optional<RemoteRoute>()> route(std::string serial);
    // Never throws: every failure is in the result. `rounds` status requests (at least
    // one) are graded and their median stored as a look, as a look's would be.
    RemoteCheck check(const RemotePrinter& p, int rounds = 1);
    LinkView link(const std::string& id);
    std::optional<Look> last(const std::string& id);
    void forget(const std::string& id);
    void jobStarted(const std::string& id, std::function<std::int64_t()> heard);
    void jobEnded(const std::string& id);

    // Stores a look, logs a change of reachability, calls `changed`.
    void keep(const RemotePrinter& p, const Look& look);
    // One answer to the printer's grade.
    void graded(const std::string& id, const BoardInfo& record, double ms);
    // Whether a failure is only a blip: a sign of life within 30 s, unless refused or offline.
    bool momentary(const std::string& id, const std::exception_ptr& error);
    // The printer answering must be the one in the book (letter case aside; an empty book serial passes).
    static void checkSerial(const std::string& bookSerial, const std::string& helloSerial);

private:
    struct Probe {
        BoardInfo record;
        double ms = 0;
    };
    LinkGrade& gradeOf(const std::string& id);    // lock held
    std::int64_t jobHeard(const std::string& id); // lock held
    // One status request, timed; `restarts`: tell PrinterRestarts about the uptime.
    static Probe probe(VtlClient& client, bool restarts = true);

    std::function<std::shared_ptr<const RemoteIdentity>()> me_;
    std::function<std::string()> deviceName_;
    std::mutex lock_;
    std::map<std::string, Look> looks_;
    std::map<std::string, LinkGrade> grades_;
    std::map<std::string, std::function<std::int64_t()>> jobs_;
};

} // namespace vantrel
