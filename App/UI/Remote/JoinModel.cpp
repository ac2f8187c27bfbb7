/*
 * Takes an invitation text from the opening request, the clipboard, typing or a picture and turns
 * it into a joined printer record. There are two ways there: join() does the handshake through
 * remote_.join, while keep() only stores a record that an earlier handshake brought back. Both run
 * as driver tasks and end in finish() on success. What a join left behind sits in joined_,
 * pending_ or unsaved_, and join() looks at these before it reads the text. joining_ bars a second
 * task until the running one's callback clears it.
 */
#include "Remote/JoinModel.h"

#include "Base/Ascii.h"
#include "Base/Log.h"
#include "Remote/OfficeRules.h"
#include "Remote/OfficeTask.h"
#include "Remote/RemoteStream.h"
#include "Text/L10n.h"
#include "Text/RemoteText.h"

namespace vantrel {

namespace {

std::string trimmed(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    // Cannot fail here, since a character other than white space was found above.
    const auto last = s.find_last_not_of(" \t\r\n");
    // Both positions are inclusive, hence the + 1: for " ab " they are 1 and 2, so two characters
    // are kept.
    return s.substr(first, last - first + 1);
}

// An error's description for the log, without anything of the invitation: its fragment, key and
// code in the forms they travel in, and every query string (a relay ticket is made from the code).
std::string withoutSecrets(std::string text, const RemoteWire::Invite& invite) {
    for (const std::string& secret :
         {invite.fragment(), RemoteWire::b64Url(invite.printerKey), RemoteWire::b64Url(invite.code),
          toHex(invite.code), toHex(invite.printerKey)}) {
        // An empty secret would be found at position 0 without end, so the loop skips it. The
        // search starts over after each replacement, which catches repeated occurrences.
        for (auto at = text.find(secret); !secret.empty() && at != std::string::npos; at = text.find(secret))
            text.replace(at, secret.size(), "…");
    }
    // The replacement begins with a question mark itself, so the search goes on one past it; from
    // the same position it would find that mark again and never end.
    for (auto at = text.find('?'); at != std::string::npos; at = text.find('?', at + 1)) {
        // A query runs to the next white space or closing bracket, else to the end of the text:
        // "(a?t=1) b" becomes "(a?…) b".
        const auto end = text.find_first_of(" \t\r\n)", at);
        text.replace(at, (end == std::string::npos ? text.size() : end) - at, "?…");
    }
    return text;
}

} // namespace

JoinModel::JoinModel(RemoteFace remote, std::optional<std::string> link)
    : remote_(remote), link_(std::move(link)) {}

bool JoinModel::offersUse() const {
    if (!joined_)
        return false;
    // The serials are compared without regard to case, so the printer already chosen is not
    // offered again in another spelling.
    return joined_->serial.size() == 12 && asciiUpper(joined_->serial) != asciiUpper(remote_.chosenSerial());
}

void JoinModel::start(const std::optional<std::string>& clipboard) {
    if (started_)
        return;
    // A later showing of the sheet must not overwrite what the user has typed since.
    started_ = true;
    // The request's link goes in even when it does not parse, and fill() then shows the fault.
    // Clipboard text goes in only when it parses, so unrelated copied text stays out of the field.
    if (link_ && !link_->empty()) {
        fill(*link_);
    } else if (text_.empty() && clipboard && RemoteWire::parseInvite(*clipboard)) {
        fill(trimmed(*clipboard));
    }
    emit();
}

void JoinModel::fill(const std::string& text) {
    // The kept record belongs to the text it was joined with. Filling in the same text again keeps
    // it, so Add can still store it.
    if (text != text_)
        unsaved_.reset();
    text_ = text;
    if (RemoteWire::parseInvite(text_)) {
        msg_ = L10n::t("remote.join.confirm");
        bad_ = false;
    } else {
        msg_ = L10n::t("remote.paste.bad");
        bad_ = true;
    }
}

void JoinModel::setText(std::string text) {
    if (text != text_)
        unsaved_.reset(); // another invitation: Add joins it
    text_ = std::move(text);
    // While a task runs or the collision question is up, the message line belongs to them and an
    // edit leaves it alone.
    if (!joining_ && !pending_) {
        // A link typed or pasted in asks to confirm like one opened with the app.
        msg_ = RemoteWire::parseInvite(text_) ? L10n::t("remote.join.confirm") : std::string();
        bad_ = false;
    }
    emit();
}

void JoinModel::join() {
    if (joining_ || joined_ || pending_)
        return;
    // Comes before parsing, because storing the kept record needs nothing from the text.
    if (unsaved_) {
        keep(*unsaved_);
        return;
    }
    const auto invite = RemoteWire::parseInvite(text_);
    if (!invite) {
        say(L10n::t("remote.paste.bad"), true);
        return;
    }
    // Set before say(), which emits: listeners read joining() while they redraw.
    joining_ = true;
    say(L10n::t("remote.paste.joining"), false);
    // Both callbacks hold their own copy of the invitation, as the user can edit text_ while the
    // task runs.
    driverTask<RemotePrinter>(
        remote_, [this, invite = *invite] { return remote_.join(invite); }, alive_,
        [this, invite = *invite](Outcome<RemotePrinter>& outcome) { joinEnded(outcome, invite); });
}

// outcome.get() throws what the task threw, so the catch branches sort the ways a join can end.
// None of them emits; the one emit at the end covers them all.
void JoinModel::joinEnded(Outcome<RemotePrinter>& outcome, const RemoteWire::Invite& invite) {
    try {
        finish(outcome.get());
    } catch (const RemoteSerialTakenError& e) {
        // Without a record there would be nothing to store after a yes, so such a collision ends
        // as an ordinary failure.
        if (e.pending()) {
            pending_ = e.pending();
            const std::string known = remote_.nameOf(asciiUpper(e.serial()), std::nullopt);
            msg_ = L10n::t("remote.join.taken", known);
            bad_ = true;
            Log::warn("remote: the invited printer claims the serial " + Log::escaped(e.serial()) +
                      " of a known printer - asking");
        } else {
            failed(std::current_exception(), invite);
        }
    } catch (const RemoteBookWriteError& e) {
        unsaved(e);
    } catch (...) {
        failed(std::current_exception(), invite);
    }
    // Cleared before the emit, so listeners see the result and the end of the task together.
    joining_ = false;
    emit();
}

// Shared by the handshake and the store-only way. It does not emit; both callers do so after
// clearing joining_.
void JoinModel::finish(const RemotePrinter& p) {
    unsaved_.reset();
    msg_ = L10n::t("remote.join.ok", p.name.empty() ? p.serial : p.name,
                   RemoteText::left(p.until, p.printerNow, 0));
    bad_ = false;
    joined_ = p;
    Log::info("remote: joined " + Log::escaped(p.serial) + " (" + Log::escaped(p.id) + ")");
    remote_.refreshSoon();
}

// Rethrows the error to sort it by type. The particular remote errors are caught before
// std::exception, the general branch, whose text is logged only after withoutSecrets() has cut it.
void JoinModel::failed(std::exception_ptr error, const RemoteWire::Invite& invite) {
    bad_ = true;
    try {
        std::rethrow_exception(error);
    } catch (const RemoteRefusedError& e) {
        msg_ = RemoteOffice::refusedText(e.welcome().verdict);
        Log::warn("remote: the printer refused the invite (" +
                  std::string(remoteVerdictName(e.welcome().verdict)) + ")");
    } catch (const RemoteOfflineError&) {
        msg_ = L10n::t("remote.join.offline");
    } catch (const std::exception& e) {
        msg_ = L10n::t("remote.join.unreachable");
        Log::warn("remote: join failed - " + Log::escaped(withoutSecrets(e.what(), invite)));
    } catch (...) {
        msg_ = L10n::t("remote.join.unreachable");
        Log::warn("remote: join failed - unknown error");
    }
}

void JoinModel::answerTaken(bool yes) {
    if (!pending_ || joining_)
        return;
    // Copied out first, because the reset destroys the record that keep() needs.
    const RemotePrinter pending = *pending_;
    pending_.reset();
    if (!yes) {
        say({}, false);
        return;
    }
    keep(pending);
}

void JoinModel::keep(const RemotePrinter& record) {
    joining_ = true;
    say(L10n::t("remote.paste.joining"), false);
    // The record is copied into the task: the argument may be *unsaved_, which an edit of the text
    // resets while the task runs.
    driverTask<RemotePrinter>(
        remote_, [this, record] { return remote_.keepJoined(record); }, alive_,
        [this](Outcome<RemotePrinter>& outcome) {
            try {
                finish(outcome.get());
            } catch (const RemoteBookWriteError& e) {
                // Puts the record back for Add, so storing can be tried again as often as it fails
                // this way.
                unsaved(e);
            } catch (const std::exception& e) {
                msg_ = L10n::t("remote.join.unreachable");
                bad_ = true;
                Log::warn("remote: join failed - " + Log::escaped(e.what()));
            }
            joining_ = false;
            emit();
        });
}

void JoinModel::unsaved(const RemoteBookWriteError& error) {
    // The book said why in the log; the printer has let this computer in already.
    unsaved_ = error.record();
    msg_ = L10n::t("unsaved.join");
    bad_ = true;
}

void JoinModel::picked(const std::vector<std::string>& texts) {
    Log::info("remote: a picture for an invite - " + std::to_string(texts.size()) + " QR code(s) in it");
    const auto chosen = RemoteOffice::pickInvite(texts);
    // Holds for the branches that only set a message; fill() sets the flag anew by whether the
    // text parses.
    bad_ = true;
    if (!chosen) {
        msg_ = L10n::t("scan.noqr");
    } else {
        switch (RemoteWire::classify(*chosen)) {
        case RemoteWire::Scan::invite:
            fill(*chosen);
            break;
        case RemoteWire::Scan::brokenInvite:
            msg_ = L10n::t("scan.broken");
            break;
        case RemoteWire::Scan::notOurs:
            msg_ = L10n::t("scan.notours");
            break;
        }
    }
    emit();
}

void JoinModel::useJoined() {
    if (joined_)
        remote_.useCloud(*joined_);
}

} // namespace vantrel
