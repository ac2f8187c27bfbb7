// What the share sheet knows and does, without Qt: the chosen duration, the one-time invitation the
// printer made (its link while offered, the first 4 bytes of its code), the countdown and the poll of
// the printer every 1.5 s while the code is offered, who took it, and taking an unused one back when
// the sheet goes. In own mode this computer joins with the invitation at once and it is never offered.
// Main actor only; `changed` tells the sheet to redraw. The link lives only in memory and never
// reaches a log.
#pragma once

#include "Driver/RemoteFace.h"
#include "Runtime/Executor.h"
#include "Runtime/Signal.h"
#include "Status/BoardInfo.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vantrel {

class ShareModel {
public:
    static constexpr std::int64_t tickMs = 500;
    static constexpr std::int64_t pollEveryMs = 1500;

    struct Joined {
        std::string name;
        std::string forHow;
        bool operator==(const Joined&) const = default;
    };

    ShareModel(RemoteFace remote, BoardInfo b, bool own);
    ~ShareModel();
    ShareModel(const ShareModel&) = delete;
    ShareModel& operator=(const ShareModel&) = delete;

    const BoardInfo& board() const { return b_; }
    bool own() const { return own_; }
    int dur() const { return dur_; }
    const std::string& link() const { return link_; }
    bool making() const { return making_; }
    bool polling() const { return polling_; }
    bool copied() const { return copied_; }
    bool expired() const { return expired_; }
    const std::string& msg() const { return msg_; }
    const std::optional<Joined>& joined() const { return joined_; }
    // Milliseconds the code is still offered (as the countdown shows it).
    std::int64_t leftMs() const { return untilMs_ - nowMs_; }

    void setDur(int code);
    void make();
    // The link was copied.
    void copiedLink();
    // The sheet went away: an offered code is taken back on the printer.
    void takeBack();
    // The printer made invitation `ok` for duration `dur`: offered (or, in own mode, joined).
    void offer(const RmInviteOk& ok, int dur);
    // A fresh answer of the printer while a code is offered: did a device take it?
    void took(const RmInfo& info);

    Signal<> changed;

private:
    void tick();
    void poll(std::function<void()> after);
    void takeOwn(const RemoteWire::Invite& invite);
    void emit() { changed.emit(); }
    std::int64_t now() const;

    RemoteFace remote_;
    BoardInfo b_;
    bool own_;
    int dur_ = 1;
    std::string link_;
    Bytes code4_;
    std::int64_t untilMs_;
    std::int64_t nowMs_;
    std::int64_t nextPollMs_;
    bool polling_ = false;
    bool making_ = false;
    bool copied_ = false;
    bool expired_ = false;
    std::string msg_;
    std::optional<Joined> joined_;
    std::optional<Executor::TimerId> timer_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace vantrel
