// What the printing-from-outside card knows and does, without Qt: the printer's last answer, the
// error line, the switch-over in flight, the details panel and the share sheet flags; the question
// every 5 s while the card is on screen, the switch-over behind a confirmation, and the common runner
// of one remote-management command. Main actor only; `changed` tells the card to redraw.
//
// A refusal or a failure stays on the card until the user acts there again (the switch, a device
// command, the share button, the details button); an answer stored by a question clears only the
// error of a question.
#pragma once

#include "Driver/RemoteFace.h"
#include "Runtime/Executor.h"
#include "Runtime/Signal.h"
#include "Status/BoardInfo.h"
#include "Vtl/VtlRemote.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vantrel {

class OfficeCardModel {
public:
    static constexpr std::int64_t askEveryMs = 5000;
    static constexpr std::int64_t probeWaitMs = 1500;
    static constexpr int fullAt = 10;

    // Asks the user before a switch-over: nothing when cancelled, else whether the wipe box was
    // ticked (always false when switching on).
    using Confirm = std::function<std::optional<bool>(bool wantOn)>;
    using Op = std::function<RmDone(VtlClient&)>;

    OfficeCardModel(RemoteFace remote, BoardInfo b, Confirm confirm);
    ~OfficeCardModel();
    OfficeCardModel(const OfficeCardModel&) = delete;
    OfficeCardModel& operator=(const OfficeCardModel&) = delete;

    // A newer record of the printer; another serial restarts the periodic question.
    void setBoard(BoardInfo b);
    // On screen: the question every 5 s runs only while shown.
    void setShown(bool shown);

    // --- derived ---
    const BoardInfo& board() const { return b_; }
    std::string serial() const;
    const RmInfo* answer() const;
    bool on() const;
    std::int64_t link() const;
    int deviceCount() const;
    bool full() const { return deviceCount() >= fullAt; }
    std::int64_t ageMs() const;

    // --- state ---
    const std::string& error() const { return error_; }
    bool busy() const { return busy_; }
    bool details() const { return details_; }
    bool sharing() const { return sharing_; }
    bool sharingOwn() const { return sharingOwn_; }
    bool asking() const { return asking_; }

    // --- actions ---
    void toggle(bool wantOn);
    void openDetails();
    // The share sheet, in own mode (this computer joins) or not.
    void share(bool own);
    // The share sheet went away, by its own buttons or otherwise.
    void sheetClosed();
    // One command on the printer; `then` runs after the follow-up question.
    void act(const std::string& label, Op op, std::function<void()> then = {});
    // The runner the device boxes and the footer get (the user's own action there).
    void userAct(const std::string& label, Op op);
    // One question; `after` runs once it ended (at once when another is in flight).
    void ask(bool probe, std::function<void()> after = {});
    // Stores an answer of printer `from` (upper case; empty: the card's printer) as a question
    // does, and hands it to the tracker.
    void keep(RmInfo info, std::string from = {});

    Signal<> changed;

private:
    void loop(std::uint64_t generation);
    void stopLoop();
    void startLoop();
    void emit() { changed.emit(); }

    RemoteFace remote_;
    BoardInfo b_;
    Confirm confirm_;
    std::optional<RmInfo> info_;
    std::string infoSerial_;
    std::int64_t at_;
    std::string error_;
    bool errorFromQuestion_ = false;
    bool busy_ = false;
    bool details_ = false;
    bool sharing_ = false;
    bool sharingOwn_ = false;
    bool asking_ = false;
    bool shown_ = false;
    std::uint64_t generation_ = 0;
    std::optional<Executor::TimerId> timer_;
    std::optional<Executor::TimerId> probeTimer_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace vantrel
