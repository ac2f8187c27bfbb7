/*
 * Carries an invitation from its making to its end. `make` asks the printer for one and `offer`
 * either shows it as a link or, in own mode, lets this computer join with it through `takeOwn`.
 * While a link is open, `tick` counts it down and `poll` asks whether somebody used it; `took`
 * then ends it. A filled `link_` is the mark of a running offer: clearing it stops the ticks,
 * whether by expiry, a join or `takeBack`.
 */
#include "Remote/ShareModel.h"

#include "Base/Ascii.h"
#include "Base/Log.h"
#include "Remote/OfficeRules.h"
#include "Remote/OfficeTask.h"
#include "Remote/RemoteBook.h"
#include "Remote/RemoteStream.h"
#include "Runtime/Clock.h"
#include "Text/L10n.h"
#include "Text/RemoteText.h"
#include "Vtl/VtlClient.h"

#include <algorithm>

namespace vantrel {

ShareModel::ShareModel(RemoteFace remote, BoardInfo b, bool own)
    : remote_(remote), b_(std::move(b)), own_(own), untilMs_(now()), nowMs_(untilMs_), nextPollMs_(untilMs_) {
}

ShareModel::~ShareModel() {
    if (timer_)
        MainActor::stopTimer(*timer_);
}

// Monotonic time, so setting the computer's clock neither lengthens nor shortens an offer.
std::int64_t ShareModel::now() const {
    return Clock::current()->monotonicMs();
}

void ShareModel::setDur(int code) {
    // Codes outside the range are pulled to its ends, 0 to 1 and 9 to 4, so `make` casts only 1 to
    // 4 to `RmDuration`.
    dur_ = std::clamp(code, 1, 4);
    emit();
}

void ShareModel::copiedLink() {
    copied_ = true;
    emit();
}

void ShareModel::make() {
    // One request at a time. `making_` stays true until the link is shown, the request fails or,
    // in own mode, the join has ended.
    if (making_)
        return;
    making_ = true;
    msg_.clear();
    expired_ = false;
    const auto duration = static_cast<RmDuration>(dur_);
    const std::string serial = asciiUpper(b_.serial);
    // Captured by value, so the log names the duration that was asked for even if `setDur` is
    // called before the answer.
    const int dur = dur_;
    emit();
    officeTask<VtlClient::RmInviteAnswer>(
        remote_, serial, [duration](VtlClient& c) { return c.rmInvite(duration); }, alive_,
        [this, dur](Outcome<VtlClient::RmInviteAnswer>& outcome) {
            VtlClient::RmInviteAnswer got;
            try {
                // `get` throws what the task failed with, so a lost connection is told apart from
                // an answer without an invitation, which is a refusal.
                got = outcome.get();
            } catch (...) {
                msg_ = L10n::t("remote.office.lost");
                making_ = false;
                emit();
                return;
            }
            if (!got.invite) {
                msg_ = rmText(got.refused ? static_cast<int>(got.refused->code) : 1);
                making_ = false;
                emit();
                return;
            }
            offer(*got.invite, dur);
        });
}

void ShareModel::offer(const RmInviteOk& ok, int dur) {
    const std::string serial = asciiUpper(b_.serial);
    RemoteWire::Invite invite{ok.id, Bytes(ok.key.begin(), ok.key.end()),
                              Bytes(ok.code.begin(), ok.code.end())};
    // The printer's list of joins carries only four bytes of a code; `took` compares them with
    // these.
    code4_ = Bytes(ok.code.begin(), ok.code.begin() + 4);
    const std::int64_t t = now();
    // Seconds become milliseconds on the monotonic clock: an offer of 600 s ends at `t` + 600000.
    untilMs_ = t + RemoteOffice::offerSeconds(ok.lifeS) * 1000;
    nextPollMs_ = t + pollEveryMs;
    nowMs_ = t;
    copied_ = false;
    remote_.invites().made(ok.code);
    Log::info("remote office: an invitation of " + serial + " for duration " + std::to_string(dur) +
              ", alive " + std::to_string(ok.lifeS) + " s");
    // Own mode never fills `link_`, so there is no countdown, no polling and nothing for
    // `takeBack` to do.
    if (own_) {
        takeOwn(invite);
        return;
    }
    link_ = invite.webLink();
    making_ = false;
    emit();
    // Called after `link_` is set, since `tick` returns at once when it is empty.
    tick();
}

void ShareModel::tick() {
    timer_.reset();
    if (link_.empty())
        return;
    nowMs_ = now();
    if (nowMs_ >= untilMs_) {
        link_.clear();
        expired_ = true;
        emit();
        return;
    }
    emit();
    auto next = [this, alive = std::weak_ptr<int>(alive_)] {
        // `alive` is tested first, because after the model's end even reading `link_` would be
        // invalid. The link may have been cleared while a poll was under way, and then no further
        // tick starts.
        if (!alive.lock() || link_.empty())
            return;
        timer_ = MainActor::startTimer(tickMs, false, [this, alive] {
            if (alive.lock())
                tick();
        });
    };
    // When a poll is due, the next tick starts only from its answer, so the poll and the timer do
    // not both continue the chain.
    if (!polling_ && nowMs_ >= nextPollMs_)
        poll(next);
    else
        next();
}

void ShareModel::poll(std::function<void()> after) {
    polling_ = true;
    const std::string serial = asciiUpper(b_.serial);
    officeTask<VtlClient::RmGetAnswer>(
        remote_, serial, [](VtlClient& c) { return c.rmGet(false); }, alive_,
        [this, after = std::move(after)](Outcome<VtlClient::RmGetAnswer>& outcome) {
            try {
                const auto got = outcome.get();
                if (got.info)
                    took(*got.info);
            } catch (...) {
                // Not shown: the next poll follows.
            }
            polling_ = false;
            // Counted from the answer, not from the request, so a slow printer still gets the full
            // pause between two polls.
            nextPollMs_ = now() + pollEveryMs;
            emit();
            after();
        });
}

void ShareModel::took(const RmInfo& info) {
    // The answer may arrive after `takeBack` has cleared the link; a join is then no longer
    // reported.
    if (link_.empty())
        return;
    const auto j = std::find_if(info.lastJoins.begin(), info.lastJoins.end(), [&](const RmJoin& x) {
        return Bytes(x.code4.begin(), x.code4.end()) == code4_;
    });
    if (j == info.lastJoins.end())
        return;
    std::string name;
    // A join names its device only by `fp`, so the name is looked up in the device list. If the
    // device is missing there or has no name, a general word takes its place.
    const auto d = std::find_if(info.devices.begin(), info.devices.end(),
                                [&](const RmDevice& x) { return x.fp == j->fp; });
    if (d != info.devices.end())
        name = d->name;
    if (name.empty())
        name = L10n::t("remote.kind.other");
    // The end is measured against the printer's own `now`, as both times come from its clock.
    joined_ = Joined{name, RemoteText::until(j->until, info.now)};
    link_.clear();
    remote_.invites().joined(asciiUpper(b_.serial), info);
    Log::info("remote: " + Log::escaped(name) + " took the invite made here");
    emit();
}

void ShareModel::takeOwn(const RemoteWire::Invite& invite) {
    // The printer made the invitation on this network a moment ago: this computer reaches it itself,
    // so the serial it claims through the relay is expected to be a known one.
    const std::string serial = asciiUpper(b_.serial);
    driverTask<RemotePrinter>(
        remote_, [this, invite] { return remote_.join(invite, true); }, alive_,
        [this, serial](Outcome<RemotePrinter>& outcome) {
            try {
                const RemotePrinter p = outcome.get();
                joined_ = Joined{RemoteWire::deviceName(remote_.userName()),
                                 RemoteText::until(p.until, p.printerNow)};
                Log::info("remote: this computer took its own invite to " + Log::escaped(p.serial) + " (" +
                          p.id + ")");
            } catch (...) {
                std::string key = "remote.join.unreachable";
                try {
                    // Throws the current exception again to sort it by type; one that fits no
                    // handler keeps the "unreachable" text.
                    throw;
                } catch (const RemoteRefusedError& e) {
                    const RemoteVerdict v = e.welcome().verdict;
                    key = v == RemoteVerdict::full      ? "remote.join.full"
                          : v == RemoteVerdict::blocked ? "remote.join.blocked"
                          : v == RemoteVerdict::off     ? "remote.join.off"
                          : v == RemoteVerdict::noTime  ? "remote.join.notime"
                                                        : "remote.join.refused";
                } catch (const RemoteOfflineError&) {
                    key = "remote.join.offline";
                } catch (const RemoteBookWriteError&) {
                    key = "unsaved.join"; // logged by the book
                } catch (...) {
                }
                msg_ = L10n::t(key);
                Log::info("remote: this computer could not take its own invite - " + msg_);
                // The invitation was not used, so the printer is asked to drop it. The result is
                // ignored: the user is already told why the join failed.
                officeTask<RmDone>(
                    remote_, serial, [](VtlClient& c) { return c.rmInviteCancel(); },
                    std::weak_ptr<int>(alive_), [](Outcome<RmDone>&) {});
            }
            making_ = false;
            emit();
        });
}

// Acts only on an open link; after a join or an expiry `link_` is already empty and the printer is
// not asked.
void ShareModel::takeBack() {
    if (link_.empty())
        return;
    link_.clear();
    if (timer_)
        MainActor::stopTimer(*timer_);
    timer_.reset();
    // The sheet may be gone by the answer: the log line does not need it.
    auto keep = std::make_shared<int>(0);
    // The callback holds `keep` itself, so its guard lasts as long as the callback does, not as
    // long as the model. For that reason it must not touch `this`.
    officeTask<RmDone>(
        remote_, asciiUpper(b_.serial), [](VtlClient& c) { return c.rmInviteCancel(); },
        std::weak_ptr<int>(keep),
        [keep](Outcome<RmDone>& outcome) {
            try {
                outcome.get();
                Log::info("remote: the QR was closed unused - its invite taken back");
            } catch (...) {
            }
        });
    emit();
}

} // namespace vantrel
