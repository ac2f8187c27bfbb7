/*
 * Polls one printer for its remote-management state and runs the user's commands on it. Each
 * question goes through ask(), which lets only one run at a time and hands a good answer to
 * keep(). Each command goes through act(), which asks again afterwards so the card shows the new
 * state. Periodic polling is governed by shown_ and generation_: stopping or restarting raises the
 * generation, and callbacks of an older one do nothing. Callbacks that can outlive the object
 * check alive_ first.
 */
#include "Remote/OfficeCardModel.h"

#include "Base/Ascii.h"
#include "Base/Log.h"
#include "Driver/RemoteInvites.h"
#include "Remote/OfficeRules.h"
#include "Remote/OfficeTask.h"
#include "Runtime/CancellationError.h"
#include "Runtime/Clock.h"
#include "Text/L10n.h"
#include "Vtl/VtlClient.h"

#include <algorithm>

namespace vantrel {

// The age counts from creation until the first answer comes in.
OfficeCardModel::OfficeCardModel(RemoteFace remote, BoardInfo b, Confirm confirm)
    : remote_(remote), b_(std::move(b)), confirm_(std::move(confirm)), at_(Clock::current()->monotonicMs()) {}

OfficeCardModel::~OfficeCardModel() {
    stopLoop();
}

std::string OfficeCardModel::serial() const {
    return asciiUpper(b_.serial);
}

// After a change of printer the old answer is still held in info_. The serial check hides it, so
// on() and link() fall back to the board record until the new printer has answered.
const RmInfo* OfficeCardModel::answer() const {
    return info_ && infoSerial_ == serial() ? &*info_ : nullptr;
}

bool OfficeCardModel::on() const {
    if (const RmInfo* a = answer())
        return a->on;
    return b_.remoteOn.value_or(false);
}

std::int64_t OfficeCardModel::link() const {
    if (const RmInfo* a = answer())
        return a->link;
    return b_.remoteLink;
}

int OfficeCardModel::deviceCount() const {
    const RmInfo* a = answer();
    return a ? static_cast<int>(a->devices.size()) : 0;
}

std::int64_t OfficeCardModel::ageMs() const {
    return std::max<std::int64_t>(0, Clock::current()->monotonicMs() - at_);
}

void OfficeCardModel::setBoard(BoardInfo b) {
    // Compared before b_ is replaced, since serial() reads from it.
    const bool other = asciiUpper(b.serial) != serial();
    b_ = std::move(b);
    if (other && shown_) {
        stopLoop();
        // stopLoop() has cleared the flag, and loop() would return at once without it.
        shown_ = true;
        startLoop();
    }
    emit();
}

void OfficeCardModel::setShown(bool shown) {
    if (shown == shown_)
        return;
    if (shown) {
        shown_ = true;
        startLoop();
    } else {
        stopLoop();
    }
}

void OfficeCardModel::startLoop() {
    loop(++generation_);
}

void OfficeCardModel::stopLoop() {
    shown_ = false;
    // Stopping the timer does not reach a question already in flight; the new number makes its
    // callback give up.
    ++generation_;
    if (timer_)
        MainActor::stopTimer(*timer_);
    timer_.reset();
}

void OfficeCardModel::loop(std::uint64_t generation) {
    timer_.reset();
    if (!shown_ || generation != generation_)
        return;
    // The next timer starts only when this question has ended, so slow answers never pile up: one
    // that takes 2 s puts the next question about 7 s after this one.
    ask(false, [this, generation, alive = std::weak_ptr<int>(alive_)] {
        if (!alive.lock() || !shown_ || generation != generation_)
            return;
        timer_ = MainActor::startTimer(askEveryMs, false, [this, generation, alive] {
            if (alive.lock())
                loop(generation);
        });
    });
}

void OfficeCardModel::ask(bool probe, std::function<void()> after) {
    // The continuation runs even though no question was sent. Otherwise the polling loop would
    // stop here, and busy_ would stay set after a switch-over.
    if (asking_) {
        if (after)
            after();
        return;
    }
    asking_ = true;
    // Taken now, as the board can change before the answer arrives; keep() then files the answer
    // under the printer that gave it.
    const std::string s = serial();
    officeTask<VtlClient::RmGetAnswer>(
        remote_, s, [probe](VtlClient& c) { return c.rmGet(probe); }, alive_,
        [this, s, after = std::move(after)](Outcome<VtlClient::RmGetAnswer>& outcome) {
            // A cancelled question leaves the error line as it was. A refusal shows the printer's
            // message, and other failures show the connection as lost.
            try {
                auto got = outcome.get();
                if (!got.info) {
                    error_ = got.refused ? got.refused->message : std::string();
                    errorFromQuestion_ = true;
                } else {
                    keep(std::move(*got.info), s);
                }
            } catch (const CancellationError&) {
            } catch (...) {
                error_ = L10n::t("remote.office.lost");
                errorFromQuestion_ = true;
            }
            // Cleared before the continuation runs, so that it may start another question.
            asking_ = false;
            emit();
            if (after)
                after();
        });
    emit();
}

void OfficeCardModel::keep(RmInfo info, std::string from) {
    info_ = std::move(info);
    infoSerial_ = from.empty() ? serial() : std::move(from);
    at_ = Clock::current()->monotonicMs();
    // Only a question's own error goes away with a good answer; the result of a refused command
    // stays readable.
    if (errorFromQuestion_)
        error_.clear();
    errorFromQuestion_ = false;
    remote_.invites().joined(infoSerial_, *info_);
    emit();
}

void OfficeCardModel::act(const std::string& label, Op op, std::function<void()> then) {
    const std::string s = serial();
    officeTask<RmDone>(remote_, s, std::move(op), alive_,
                       [this, s, label, then = std::move(then)](Outcome<RmDone>& outcome) {
                           try {
                               const RmDone done = outcome.get();
                               const int code = static_cast<int>(done.code);
                               // Code 0 is success and clears the line; other codes are shown as
                               // text.
                               error_ = code == 0 ? std::string() : rmText(code);
                               Log::info(
                                   "remote office: " + label + " on " + s + " -> " +
                                   (code == 0 ? std::string("done") : "refused " + std::to_string(code)));
                           } catch (...) {
                               error_ = L10n::t("remote.office.lost");
                           }
                           // Marks the line as a command's result, so the follow-up question below
                           // does not wipe it.
                           errorFromQuestion_ = false;
                           emit();
                           // The continuation runs after a refused or failed command too, which is
                           // how toggle() gets its busy_ released.
                           ask(false, [this, then] {
                               if (then)
                                   then();
                               remote_.refreshSoon();
                               emit();
                           });
                       });
}

void OfficeCardModel::userAct(const std::string& label, Op op) {
    error_.clear();
    emit();
    act(label, std::move(op));
}

void OfficeCardModel::toggle(bool wantOn) {
    if (busy_)
        return;
    // No confirm function counts as cancelled, so nothing is switched without an answer.
    const std::optional<bool> answer = confirm_ ? confirm_(wantOn) : std::nullopt;
    if (!answer)
        return;
    // Switching on ignores the box. Switching off sends wipe when it was ticked and off when it
    // was not.
    const RmSetValue value = wantOn ? RmSetValue::on : *answer ? RmSetValue::wipe : RmSetValue::off;
    const char* label = wantOn ? "on" : *answer ? "off+wipe" : "off";
    busy_ = true;
    error_.clear();
    emit();
    act(
        label, [value](VtlClient& c) { return c.rmSet(value); },
        [this, wantOn] {
            // Held until the follow-up question has ended, so a second switch-over cannot start on
            // a stale state.
            busy_ = false;
            if (!wantOn)
                details_ = false;
        });
}

void OfficeCardModel::openDetails() {
    details_ = !details_;
    error_.clear();
    errorFromQuestion_ = false;
    emit();
    if (!details_)
        return;
    // Opening the panel asks twice: once with the probe flag, then plainly 1.5 s after the first
    // question ended.
    ask(true, [this, alive = std::weak_ptr<int>(alive_)] {
        if (!alive.lock())
            return;
        probeTimer_ = MainActor::startTimer(probeWaitMs, false, [this, alive] {
            if (!alive.lock())
                return;
            probeTimer_.reset();
            ask(false);
        });
    });
}

void OfficeCardModel::share(bool own) {
    error_.clear();
    errorFromQuestion_ = false;
    sharingOwn_ = own;
    sharing_ = true;
    emit();
}

void OfficeCardModel::sheetClosed() {
    // A repeated close does nothing, so one sheet leads to one fresh question.
    if (!sharing_)
        return;
    sharing_ = false;
    emit();
    ask(false);
}

} // namespace vantrel
