// What the join sheet knows and does, without Qt. An invitation link is outside input: a link opened
// with the app, pasted or read from a picture only fills the field and asks the user to confirm; only
// Add (or Return) joins. A printer that claims the serial of one this computer already knows is
// stored only after the user says yes to the question naming that printer, without a second
// handshake (the printer spent its one-time code on the first). A join this computer could not
// store (a full disk) says so and is not shown as joined; Add then stores the printer's record
// again, also without a second handshake, until the field's text changes. No log line, message
// or file holds the link, its fragment, key or code. Main actor only; `changed` tells the sheet
// to redraw.
#pragma once

#include "Driver/RemoteFace.h"
#include "Remote/RemoteBook.h"
#include "Runtime/Outcome.h"
#include "Runtime/Signal.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

class JoinModel {
public:
    JoinModel(RemoteFace remote, std::optional<std::string> link);
    JoinModel(const JoinModel&) = delete;
    JoinModel& operator=(const JoinModel&) = delete;

    const std::string& text() const { return text_; }
    const std::string& msg() const { return msg_; }
    bool bad() const { return bad_; }
    bool joining() const { return joining_; }
    const std::optional<RemotePrinter>& joined() const { return joined_; }
    // The collision question is up (the known printer's name is in `msg`).
    bool asking() const { return pending_.has_value(); }
    // "Use this printer" is offered on the joined face.
    bool offersUse() const;

    // The first appearance: the request's link fills the field, else an invitation on the
    // clipboard fills the empty field; an invitation asks to confirm.
    void start(const std::optional<std::string>& clipboard);
    // What the user typed or pasted; an invitation asks to confirm.
    void setText(std::string text);
    // Add or Return: joins, or stores a join that could not be stored before.
    void join();
    // The texts read from the chosen picture (none: cancelled, nothing happens).
    void picked(const std::vector<std::string>& texts);
    // The answer to the collision question.
    void answerTaken(bool yes);
    // "Use this printer".
    void useJoined();
    // The end of a join: the printer joined, or what went wrong (a collision asks).
    void joinEnded(Outcome<RemotePrinter>& outcome, const RemoteWire::Invite& invite);

    Signal<> changed;

private:
    void fill(const std::string& text);
    void finish(const RemotePrinter& p);
    // Stores the record of a join without a handshake (a confirmed collision, a join not stored).
    void keep(const RemotePrinter& record);
    // The record could not be stored: says so and keeps it for Add.
    void unsaved(const RemoteBookWriteError& error);
    void failed(std::exception_ptr error, const RemoteWire::Invite& invite);
    void emit() { changed.emit(); }
    // Shows `msg` (as a fault when `bad`) and tells the sheet.
    void say(std::string msg, bool bad) {
        msg_ = std::move(msg);
        bad_ = bad;
        emit();
    }

    RemoteFace remote_;
    std::optional<std::string> link_;
    bool started_ = false;
    std::string text_;
    std::string msg_;
    bool bad_ = false;
    bool joining_ = false;
    std::optional<RemotePrinter> joined_;
    std::optional<RemotePrinter> pending_;
    std::optional<RemotePrinter> unsaved_; // joined, not stored: Add stores it
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace vantrel
