/*
 * Carries one firmware image to a printer and judges the outcome. `run` sends the upload to a
 * blocking thread; `upload` opens and closes the link, and `uploadOn` talks over it. The upload
 * ends either with a verdict, which `run` returns at once, or with a `Watch`: the old version,
 * uptime and start time noted before sending. `watch` then polls the printer and compares it with
 * those notes. `uncertain` links the two halves: it is true when the whole file went out but no
 * verdict came back.
 */
#include "Updates/FwUpdater.h"

#include "Base/Ascii.h"
#include "Base/Error.h"
#include "Base/Log.h"
#include "Runtime/Blocking.h"
#include "Runtime/Clock.h"
#include "Runtime/Task.h"
#include "Updates/FwCodes.h"
#include "Updates/FwVersion.h"
#include "Vtl/VtlClient.h"
#include "Vtl/VtlErrors.h"
#include "Vtl/VtlProtocol.h"

#include <algorithm>

namespace vantrel {

namespace {

FwResult failed(std::string key, std::string arg = {}, std::string detail = {}) {
    return FwResult{false, std::move(key), std::move(arg), std::move(detail), false};
}

constexpr std::int64_t lateRefusalMs = 100;

const char* notTakenDetail =
    "the answer was lost and the printer did not take the file; it keeps its current firmware";

// The host name without a trailing ".local", upper-cased.
std::string nickOf(std::string host) {
    if (host.size() >= 6 && host.ends_with(".local"))
        host.resize(host.size() - 6);
    return asciiUpper(host);
}

// Compares parsed versions rather than texts; a version that cannot be parsed equals nothing, not
// even itself.
bool sameVersion(const std::string& a, const std::string& b) {
    const auto x = FwVersion::parse(a);
    return x && x == FwVersion::parse(b);
}

} // namespace

// An empty `now` or `sleep` is replaced by the default; the default sleep raises negative pauses
// to 0.
FwUpdater::FwUpdater(std::string serial, std::string newVersion, Bytes file, Connect connect, Probe probe,
                     Now now, Sleep sleep)
    : serial_(std::move(serial)), newVersion_(std::move(newVersion)), file_(std::move(file)),
      connect_(std::move(connect)), probe_(std::move(probe)),
      now_(now ? std::move(now) : Now([] { return Clock::current()->monotonicMs(); })),
      sleep_(sleep ? std::move(sleep)
                   : Sleep([](std::int64_t ms) { Task::sleep(std::max<std::int64_t>(0, ms)); })) {}

FwResult FwUpdater::run(const Progress& progress) {
    progress(FwStep::checking, 0);
    LinkBox box;
    // The box is shared by both sides: the upload puts its link in, and a cancelled task closes
    // that link to end a blocked call.
    Upload outcome = blocking([&box] { box.cancel(); }, [&] { return upload(box, progress); });
    if (outcome.verdict)
        return *outcome.verdict;
    return watch(progress, outcome.watch);
}

FwUpdater::Upload FwUpdater::upload(LinkBox& box, const Progress& progress) {
    std::shared_ptr<VtlLink> link;
    try {
        link = connect_();
        box.set(link);
    } catch (const std::exception& e) {
        return Upload{failed("fw.err.unreachable", "", describe(e)), {}};
    }
    Upload outcome;
    try {
        outcome = uploadOn(*link, progress);
    } catch (...) {
        // The link is closed on the error path as well as the normal one; the outcome holds its
        // own values and does not need it.
        link->close();
        throw;
    }
    link->close();
    return outcome;
}

FwUpdater::Upload FwUpdater::resultHandling(const VtlFwResult& r, const Watch& w) {
    Log::info("fw update: result '" + Log::escaped(r.code) + "' " + Log::escaped(r.message));
    if (!r.ok)
        return Upload{FwCodes::result(r), {}};
    // A differing version is only logged, since `watch` judges by what the printer runs after its
    // restart.
    if (!r.version.empty() && r.version != newVersion_) {
        Log::warn("fw update: the printer says it wrote " + Log::escaped(r.version) + ", the manifest says " +
                  newVersion_);
    }
    // The printer has confirmed the file, so finding the old version later means a rollback, not a
    // file that was never taken.
    Watch certain = w;
    certain.uncertain = false;
    return Upload{std::nullopt, certain};
}

FwUpdater::Upload FwUpdater::uploadOn(VtlLink& link, const Progress& progress) {
    VtlClient& client = link.client();
    Watch w;
    const std::int64_t size = static_cast<std::int64_t>(file_.size());
    try {
        const VtlHello hello = client.hello(clientName);
        // The serial is checked before any image data goes out, so a different printer answering
        // at this address is left untouched.
        if (asciiUpper(hello.serial) != asciiUpper(serial_))
            return Upload{failed("fw.err.unreachable", "", "answered as " + hello.serial), {}};
        const BoardInfo b = BoardInfo::parse(client.status());
        w.old = b.firmware;
        w.uptime = b.uptimeSeconds;
        w.direct = b.viaDirectAp;
        w.nick = nickOf(b.host);
        if (b.updating())
            return Upload{failed("fw.err.updating"), {}};
        const std::optional<int> newer = FwVersion::compare(newVersion_, b.firmware);
        if (!newer)
            return Upload{failed("fw.err.other", "version", "printer reports '" + b.firmware + "'"), {}};
        if (*newer <= 0)
            return Upload{failed("fw.err.current"), {}};
        // Pairs with the uptime just read: `watch` adds the time elapsed since here to predict the
        // uptime without a restart.
        w.t0 = now_();
        Log::info("fw update: " + Log::escaped(serial_) + " over " + link.route() + ", " +
                  Log::escaped(b.firmware) + " -> " + newVersion_ + " (" + std::to_string(size) + " B)");
        // An answer at this point replaces the transfer: a refusal ends the update, an ok goes
        // straight to the watch.
        if (std::optional<VtlFwResult> early = client.firmwareBegin(size))
            return resultHandling(*early, w);
        progress(FwStep::uploading, 0);
        std::int64_t sent = 0;
        while (sent < size) {
            const std::int64_t n = std::min<std::int64_t>(size - sent, VtlProtocol::dataChunk);
            client.firmwareData(file_, sent, n);
            sent += n;
            // The product is 64-bit and cut down: 333 of 1000 bytes gives 33. An empty file never
            // enters the loop, so there is no division by zero.
            progress(FwStep::uploading, static_cast<int>(sent * 100 / size));
            // After the last frame the verdict is left to the long wait below; an ok before that
            // is a protocol error, as the file is incomplete.
            if (sent < size) {
                if (std::optional<VtlFwResult> early = client.takeEarlyFwResult()) {
                    if (early->ok) {
                        return Upload{failed("fw.err.other", "protocol",
                                             "the printer said ok before the whole file was sent"),
                                      {}};
                    }
                    return resultHandling(*early, w);
                }
            }
        }
    } catch (const VtlClosedError& e) {
        // A code means the printer gave its reason for closing. Without one, `lostSession` looks
        // for a refusal still on its way.
        if (e.code() != VtlErrCode::none) {
            switch (e.code()) {
            case VtlErrCode::auth:
                return Upload{failed("fw.err.auth", "", e.description()), {}};
            case VtlErrCode::busy:
                return Upload{failed("fw.err.busy", "", e.description()), {}};
            case VtlErrCode::updating:
                return Upload{failed("fw.err.updating", "", e.description()), {}};
            default:
                return Upload{failed("fw.err.other", "protocol", e.description()), {}};
            }
        }
        return lostSession(client, e);
    } catch (const std::exception& e) {
        return lostSession(client, e);
    }

    progress(FwStep::verifying, 100);
    // From here a missing answer or broken link no longer proves failure, because the printer may
    // already be installing; both lead to the watch.
    w.uncertain = true;
    try {
        const std::optional<VtlFwResult> verdict = client.firmwareResult(answerTimeoutMs);
        if (!verdict)
            return Upload{std::nullopt, w};
        return resultHandling(*verdict, w);
    } catch (const std::exception& e) {
        Log::warn("fw update: no answer after the whole file (" + describe(e) + ") - watching the printer");
        return Upload{std::nullopt, w};
    }
}

FwUpdater::Upload FwUpdater::lostSession(VtlClient& client, const std::exception& error) {
    // A refusal sent just before the session broke may still be on its way: wait up to
    // 0.1 s for it, or for the reader to reach the end of what the printer sent.
    std::optional<VtlFwResult> late;
    try {
        late = client.firmwareResult(lateRefusalMs);
    } catch (...) {
    }
    // Only a refusal counts. A late ok, silence or a second error all report the connection
    // failure with the first error's text.
    if (late && !late->ok)
        return Upload{FwCodes::result(*late), {}};
    return Upload{failed("fw.err.connection", "", describe(error)), {}};
}

FwResult FwUpdater::watch(const Progress& progress, const Watch& w) {
    progress(w.uncertain ? FwStep::verifying : FwStep::restarting, 100);
    const std::int64_t start = now_();
    std::int64_t notTakenSince = -1;
    bool seenNew = false;
    bool seenOld = false;
    const std::string wanted = asciiUpper(serial_);
    // A restart shows as uptime lagging the prediction by more than 3 s. From 1000 s, 60 s later
    // 1060 is expected: a reported 1058 is no restart, 12 is one.
    const auto restarted = [&](const BoardInfo& b, std::int64_t at) {
        return b.uptimeSeconds + 3 < w.uptime + (at - w.t0) / 1000;
    };
    const auto rollback = [](const BoardInfo& b) {
        return failed("fw.err.rollback", "", "back on " + b.firmware);
    };
    const auto otherVersion = [](const BoardInfo& b) {
        return failed("fw.err.otherver", b.firmware, "came back on " + b.firmware);
    };
    const auto unconfirmed = [&] {
        return failed("fw.err.unconfirmed", newVersion_, "new version seen, never confirmed");
    };
    const auto done = [&] { return FwResult{true, "fw.done", newVersion_, "", false}; };

    while (now_() - start < windowMs) {
        sleep_(pollMs);
        const std::optional<BoardInfo> b = probe_();
        const std::int64_t at = now_();
        // Silence or another printer's answer is no evidence either way, and it does not reset the
        // grace period.
        if (!b || asciiUpper(b->serial) != wanted)
            continue;
        if (b->updating()) {
            progress(*b->ota == 3 ? FwStep::restarting : FwStep::verifying, 100);
            // An update in progress shows the file was taken, so the grace period has to start
            // afresh.
            notTakenSince = -1;
            continue;
        }
        if (sameVersion(b->firmware, newVersion_)) {
            if (b->uptimeSeconds >= confirmedUptimeS)
                return done();
            seenNew = true;
        } else if (!w.old.empty() && sameVersion(b->firmware, w.old)) {
            // The old version counts as a rollback only after the new one was seen or a restart
            // happened; otherwise the printer may simply not have restarted yet.
            if (seenNew || restarted(*b, at))
                return rollback(*b);
            // With the default 2 s polls and 6 s grace, an old version first seen at 2 s is
            // reported as not taken at about 8 s.
            if (w.uncertain) {
                if (notTakenSince < 0)
                    notTakenSince = at;
                if (at - notTakenSince >= notTakenGraceMs)
                    return failed("fw.err.connection", "", notTakenDetail);
            }
            seenOld = true;
            seenNew = false;
        } else if (restarted(*b, at)) {
            return otherVersion(*b);
        }
    }

    // One last probe after the window catches a printer that changed since the last poll. Here the
    // new version with under 15 s of uptime is unconfirmed, as there is no time left to wait.
    const std::optional<BoardInfo> b = probe_();
    const std::int64_t at = now_();
    if (b && asciiUpper(b->serial) == wanted && !b->updating()) {
        if (FwVersion::compare(b->firmware, newVersion_) == 0)
            return b->uptimeSeconds >= confirmedUptimeS ? done() : unconfirmed();
        if (!w.old.empty() && FwVersion::compare(b->firmware, w.old) == 0) {
            if (seenNew || restarted(*b, at))
                return rollback(*b);
            if (!w.uncertain)
                return failed("fw.err.rollback", "", "never restarted");
            // If the old version is first seen in this probe, the elapsed time is 0, so under the
            // default grace the result is a timeout.
            if (notTakenSince < 0)
                notTakenSince = at;
            if (at - notTakenSince >= notTakenGraceMs)
                return failed("fw.err.connection", "", notTakenDetail);
            FwResult timeout = failed("fw.err.timeout", w.nick);
            timeout.direct = w.direct;
            return timeout;
        }
        if (restarted(*b, at))
            return otherVersion(*b);
    }
    // The last probe settled nothing, so earlier sightings decide: the new version first, then an
    // old one that had confirmed the file.
    if (seenNew)
        return unconfirmed();
    if (seenOld && !w.uncertain)
        return failed("fw.err.rollback", "", "never restarted");
    FwResult timeout = failed("fw.err.timeout", w.nick);
    // `failed` sets `direct` to false, so the timeout has to carry over the access-point fact
    // noted before the upload.
    timeout.direct = w.direct;
    return timeout;
}

} // namespace vantrel
