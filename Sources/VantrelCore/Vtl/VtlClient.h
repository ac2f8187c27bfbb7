// One printer-protocol session with one printer over one connection.
//
// Every call blocks its thread until the printer has answered, the time is up
// or the session is lost. One thread drives a client at a time; other threads
// may read `done()`, `againFrom()` and `dup()` while it waits, and may close
// the connection, which wakes the driver with the lost-session error.
// Callbacks run on the driving thread and must not call into the same client.
//
// A session runs: hello, auth, requestJob until granted (status now and then
// while waiting in line), then per page pageBegin and on `go` sendPageData,
// then endJob and waitDone.
#pragma once

#include "Base/Bytes.h"
#include "Vtl/VtlConnection.h"
#include "Vtl/VtlFrame.h"
#include "Vtl/VtlMessages.h"
#include "Vtl/VtlPage.h"
#include "Vtl/VtlRemote.h"
#include "Vtl/VtlWriter.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vantrel {

class VtlClient {
public:
    using EventHandler = std::function<void(const VtlJobEvent&)>;
    using DupHandler = std::function<void(const VtlDupEvent&)>;
    // A whole frame the owner wants sent while the client waits, or nothing.
    using SideFrame = std::function<std::optional<Bytes>()>;

    explicit VtlClient(std::shared_ptr<VtlConnection> connection);

    VtlConnection& connection() { return *connection_; }

    // Set before the session starts, from the driving thread.
    EventHandler onEvent;
    DupHandler onDup;
    SideFrame side;
    // The limits below are milliseconds of Clock::current(), so a test with a
    // ManualClock steps them.
    // How long a request waits for its answer.
    std::int64_t replyTimeoutMs = 10000;
    // How often a long wait sends PING.
    std::int64_t pingEveryMs = 10000;
    // The longest single receive of the page, job-end and two-sided waits; the
    // silence limit, pings and side frames are looked at between receives.
    std::int64_t pollMs = 1000;
    std::int64_t dupPollMs = 250;
    // How long FW_BEGIN waits for FW_READY or FW_RESULT.
    std::int64_t firmwareReplyMs = 30000;

    // The printer's HELLO answer, once hello() succeeded.
    std::optional<VtlHello> hello() const;
    bool proto2() const { return protoAtLeast(2); }
    bool proto3() const { return protoAtLeast(3); }
    bool proto4() const { return protoAtLeast(4); }
    bool proto5() const { return protoAtLeast(5); }
    std::optional<VtlDupEvent> dup() const;
    std::optional<VtlJobDone> done() const;
    int againFrom() const;

    // ---- the session and the print job ----
    VtlHello hello(const std::string& clientName);
    void auth();
    // The printer's status JSON, unchanged.
    Bytes status();
    void ping();
    VtlGrant requestJob(std::uint32_t ticket, int pages, const std::string& name, const std::string& user,
                        int flags);
    static Bytes queueFrame(std::uint32_t source, std::uint32_t head, const std::string& who,
                            const std::vector<VtlQueueItem>& items);
    // False, without sending, before HELLO, for source 0, or below level 3.
    bool sendQueue(std::uint32_t source, std::uint32_t head, const std::string& who,
                   const std::vector<VtlQueueItem>& items);
    PageGrant pageBegin(const VtlPage& page, int pageNo, std::int64_t silenceMs);
    // The zlib bytes sent: all of them, or fewer when PAGE_AGAIN stopped the page.
    std::int64_t sendPageData(const VtlPage& page);
    void endJob();
    std::optional<VtlJobDone> waitDone(std::int64_t silenceMs);
    // The page of the last PAGE_AGAIN (0 for none), cleared.
    int takeAgain();
    // The first JOB_NO that no job request waited for, cleared; never fails.
    std::optional<VtlRefusal> takeLateRefusal();
    bool cancel(std::uint32_t job);
    // Handles every queued frame without waiting.
    void pump();
    void close();

    // ---- two-sided printing by hand ----
    void passEnd();
    void flipGo(std::uint32_t job, std::uint32_t token);
    std::optional<VtlDupEvent> resume(std::uint32_t job, std::uint32_t token);
    bool trayOk();
    std::optional<VtlDupEvent> waitDup(const std::function<bool(const std::optional<VtlDupEvent>&)>& until,
                                       const std::function<bool()>& go, std::int64_t silenceMs);

    // ---- printer settings ----
    VtlSetResult setName(const std::string& name);
    VtlSetResult setCal(int x, int y);
    VtlSetResult clearCal();

    // ---- firmware upload ----
    // An early result when the printer refused at once, nothing when it is ready.
    std::optional<VtlFwResult> firmwareBegin(std::int64_t size);
    void firmwareData(ByteView bytes, std::int64_t from, std::int64_t count);
    std::optional<VtlFwResult> takeEarlyFwResult();
    std::optional<VtlFwResult> firmwareResult(std::int64_t timeoutMs);

    // ---- remote management ----
    struct RmGetAnswer {
        std::optional<RmInfo> info;
        std::optional<RmDone> refused;
    };
    struct RmInviteAnswer {
        std::optional<RmInviteOk> invite;
        std::optional<RmDone> refused;
    };
    RmGetAnswer rmGet(bool probe);
    RmDone rmSet(RmSetValue value);
    RmInviteAnswer rmInvite(RmDuration duration);
    RmDone rmInviteCancel();
    RmDone rmDevice(RmDeviceAction action, const RmFingerprint& fp, RmDuration duration);

    // Payload parsers; VtlFormatError "VTL frame too short" for short payloads.
    static VtlJobEvent parseEvent(const VtlFrame& frame);
    static VtlJobDone parseDone(const VtlFrame& frame);
    static VtlDupEvent parseDup(const VtlFrame& frame);
    static VtlFwResult parseFw(const VtlFrame& frame);
    static RmInfo parseRmInfo(const VtlFrame& frame) { return RmInfo::parse(frame.payload); }

private:
    bool protoAtLeast(int level) const;
    void send(const Bytes& frame) { connection_->send(frame); }
    std::optional<VtlFrame> expect(std::int64_t timeoutMs, std::initializer_list<VtlType> types);
    void absorb(const VtlFrame& frame);
    enum class WaitEnd { over, silent };
    // The one long wait: until `over()` holds (looked at before each receive) or
    // `take` takes a frame as its answer; every other frame is absorbed. Sends
    // side frames and pings meanwhile, receives at most `receiveMs` at a time, and
    // gives up when nothing has arrived for longer than `silenceMs`.
    WaitEnd wait(std::int64_t receiveMs, std::int64_t silenceMs, const std::function<bool()>& over,
                 const std::function<bool(const VtlFrame&)>& take = {});
    // JOB_DONE or PAGE_AGAIN has come.
    bool jobEnded() const;
    // Sends the owner's side frame, if any, and a PING when one is due.
    void keepTalking(std::int64_t& lastPing);
    VtlSetResult setting(const VtlWriter& writer);
    VtlFrame rm(const VtlWriter& writer, std::initializer_list<VtlType> types);
    static RmDone rmDone(const VtlFrame& frame);
    void storeDup(const VtlDupEvent& event);

    std::shared_ptr<VtlConnection> connection_;

    mutable std::mutex state_; // guards the four fields below
    std::optional<VtlHello> hello_;
    std::optional<VtlJobDone> done_;
    std::optional<VtlRefusal> refusal_;
    int again_ = 0;

    mutable std::mutex dupLock_;
    std::optional<VtlDupEvent> dup_;
};

} // namespace vantrel
