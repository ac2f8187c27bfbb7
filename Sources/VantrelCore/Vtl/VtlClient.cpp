/*
 * Drives the client's side of a VTL session: requests go out as frames, and the calling thread
 * pulls the replies from the connection. Short requests wait for one reply under a fixed deadline,
 * while page and job waits go on as long as the printer is heard from. Frames that a wait is not
 * looking for are absorbed: refusals, job ends, repeat requests and duplex events are kept in
 * shared state, where later calls find them, and some go to callbacks. hello() with a client name
 * has to come first, because the proofs and the protocol level checks use its stored answer.
 */
#include "Vtl/VtlClient.h"

#include "Runtime/Clock.h"
#include "Vtl/VtlAnswers.h"
#include "Vtl/VtlAuth.h"
#include "Vtl/VtlErrors.h"
#include "Vtl/VtlProtocol.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace vantrel {

namespace {

std::int64_t now() {
    return VtlConnection::nowMs();
}

long long clamp(long long v, long long lo, long long hi) {
    return std::min(std::max(v, lo), hi);
}

// One PAGE_DATA or FW_DATA frame, built in place.
Bytes dataFrame(VtlType type, const std::uint8_t* data, std::size_t n) {
    Bytes frame(VtlProtocol::header + n);
    VtlWriter::header(frame, type, n);
    // With n = 0 the frame is a bare header; memcpy() must not be given a null pointer even for no
    // bytes.
    if (n > 0)
        std::memcpy(frame.data() + VtlProtocol::header, data, n);
    return frame;
}

} // namespace

VtlClient::VtlClient(std::shared_ptr<VtlConnection> connection) : connection_(std::move(connection)) {
    // Every answer and event this client awaits or absorbs. PONG is never awaited (it only
    // counts as heard), and a type outside this list is never looked at: the connection drops
    // both as it reads them, so a printer that sends many of them never fills its queue.
    connection_->takeOnly({VtlType::helloOk, VtlType::statusR, VtlType::authOk, VtlType::jobOk,
                           VtlType::jobWait, VtlType::jobNo, VtlType::jobEvent, VtlType::jobDone,
                           VtlType::cancelOk, VtlType::pageGo, VtlType::pageAgain, VtlType::setDone,
                           VtlType::dupEvent, VtlType::fwReady, VtlType::fwResult, VtlType::rmInfo,
                           VtlType::rmInviteOk, VtlType::rmDone});
}

// ---- state ----

std::optional<VtlHello> VtlClient::hello() const {
    std::lock_guard lock(state_);
    return hello_;
}

bool VtlClient::protoAtLeast(int level) const {
    std::lock_guard lock(state_);
    // False until HELLO has been answered, so requests that need a protocol level are refused
    // before then.
    return hello_ && hello_->proto >= level;
}

std::optional<VtlDupEvent> VtlClient::dup() const {
    std::lock_guard lock(dupLock_);
    return dup_;
}

std::optional<VtlJobDone> VtlClient::done() const {
    std::lock_guard lock(state_);
    return done_;
}

int VtlClient::againFrom() const {
    std::lock_guard lock(state_);
    return again_;
}

int VtlClient::takeAgain() {
    std::lock_guard lock(state_);
    // Reads and clears in one step. While the page number stays set, pageBegin() and waitDone()
    // end at once and sendPageData() sends no data.
    return std::exchange(again_, 0);
}

void VtlClient::storeDup(const VtlDupEvent& event) {
    std::lock_guard lock(dupLock_);
    dup_ = event;
}

// ---- the waiting machinery ----

std::optional<VtlFrame> VtlClient::expect(std::int64_t timeoutMs, std::initializer_list<VtlType> types) {
    // Fixed on entry, so absorbed frames do not extend the wait: with a time-out of 5000 ms and an
    // unrelated event after 2000, the next receive gets at most 3000.
    const std::int64_t deadline = saturatingAdd(now(), timeoutMs);
    for (;;) {
        std::int64_t left = deadline - now();
        if (left < 1)
            return std::nullopt;
        std::optional<VtlFrame> frame = connection_->receive(left);
        if (!frame)
            return std::nullopt;
        if (std::find(types.begin(), types.end(), frame->type) != types.end())
            return frame;
        // Events that arrive between a request and its answer are recorded here and not lost.
        absorb(*frame);
    }
}

void VtlClient::absorb(const VtlFrame& frame) {
    switch (frame.type) {
    case VtlType::jobNo: {
        VtlRefusal refusal = VtlAnswers::refusal(frame.payload);
        std::lock_guard lock(state_);
        // The first refusal stays until takeLateRefusal() takes it; later ones are dropped
        // meanwhile.
        if (!refusal_)
            refusal_ = std::move(refusal);
        return;
    }
    case VtlType::jobEvent:
        // Runs on the thread that is waiting, with neither state lock held, so the callback may
        // call the getters.
        if (onEvent)
            onEvent(parseEvent(frame));
        return;
    case VtlType::jobDone: {
        VtlJobDone done = parseDone(frame);
        std::lock_guard lock(state_);
        done_ = std::move(done);
        return;
    }
    case VtlType::pageAgain: {
        const int page = VtlAnswers::page(frame.payload);
        std::lock_guard lock(state_);
        // A newer request replaces the older page number; 0 stands for no request.
        again_ = page;
        return;
    }
    case VtlType::dupEvent: {
        VtlDupEvent event = parseDup(frame);
        // Stored before the callback runs, so a callback that asks dup() sees this event.
        storeDup(event);
        if (onDup)
            onDup(event);
        return;
    }
    default:
        return; // late answers (pongs and unknown types never get this far)
    }
}

void VtlClient::pump() {
    // Takes what has already arrived and does not wait for more.
    while (std::optional<VtlFrame> frame = connection_->tryReceive())
        absorb(*frame);
}

VtlClient::WaitEnd VtlClient::wait(std::int64_t receiveMs, std::int64_t silenceMs,
                                   const std::function<bool()>& over,
                                   const std::function<bool(const VtlFrame&)>& take) {
    std::int64_t lastPing = now();
    // Silence counts from the start of this wait, however long ago the printer last spoke.
    std::int64_t lastHeard = lastPing;
    for (;;) {
        // Asked before each receive, so state left by earlier frames can end the wait at once, and
        // a frame absorbed below is judged on the next round.
        if (over())
            return WaitEnd::over;
        keepTalking(lastPing);
        std::optional<VtlFrame> frame = connection_->receive(receiveMs);
        if (!frame) {
            // Frames the connection dropped (pongs) count as heard too.
            lastHeard = std::max(lastHeard, connection_->lastHeardMs());
            // Tested only after a receive that brought nothing, so the wait can outlast silenceMs
            // by about one receiveMs: with 500 and 2000, a mute printer is given up between
            // roughly 2000 and 2500 ms.
            if (now() - lastHeard > silenceMs)
                return WaitEnd::silent;
            continue;
        }
        lastHeard = now();
        // `take` sees each frame first; one it declines is absorbed like any other.
        if (take && take(*frame))
            return WaitEnd::over;
        absorb(*frame);
    }
}

bool VtlClient::jobEnded() const {
    std::lock_guard lock(state_);
    // A request to repeat a page counts as an end too, since the caller has to go back to that
    // page first.
    return done_ || again_ != 0;
}

void VtlClient::keepTalking(std::int64_t& lastPing) {
    // At most one side frame goes out per round, sent from the waiting thread and so between whole
    // frames of its own.
    if (side) {
        if (std::optional<Bytes> frame = side())
            send(*frame);
    }
    if (now() - lastPing > pingEveryMs) {
        ping();
        lastPing = now();
    }
}

// ---- parsers ----

VtlJobEvent VtlClient::parseEvent(const VtlFrame& frame) {
    return VtlAnswers::event(frame.payload);
}

VtlJobDone VtlClient::parseDone(const VtlFrame& frame) {
    return VtlAnswers::done(frame.payload);
}

VtlDupEvent VtlClient::parseDup(const VtlFrame& frame) {
    return VtlAnswers::dup(frame.payload);
}

VtlFwResult VtlClient::parseFw(const VtlFrame& frame) {
    return VtlAnswers::firmware(frame.payload);
}

// ---- the session and the print job ----

VtlHello VtlClient::hello(const std::string& clientName) {
    send(VtlWriter(VtlType::hello).u16(VtlProtocol::version).str(clientName).toBytes());
    std::optional<VtlFrame> answer = expect(replyTimeoutMs, {VtlType::helloOk});
    if (!answer)
        throw VtlClosedError("VTL: the printer did not answer HELLO");
    VtlHello h = VtlAnswers::hello(answer->payload);
    std::lock_guard lock(state_);
    // A repeated HELLO returns its new answer, but the proofs go on using the nonce and serial of
    // the first.
    if (!hello_)
        hello_ = h; // the session's first answer holds
    return h;
}

void VtlClient::auth() {
    std::optional<VtlHello> h = hello();
    if (!h)
        throw VtlFormatError("HELLO first");
    Bytes proof = VtlAuth::proof(VtlAuth::printDomain, h->nonce, h->serial);
    send(VtlWriter(VtlType::auth).bytes(proof).toBytes());
    if (!expect(replyTimeoutMs, {VtlType::authOk}))
        throw VtlClosedError("VTL: the printer did not answer AUTH");
}

Bytes VtlClient::status() {
    send(VtlWriter::empty(VtlType::status));
    std::optional<VtlFrame> answer = expect(replyTimeoutMs, {VtlType::statusR});
    if (!answer)
        throw VtlClosedError("VTL: the printer did not answer STATUS");
    return std::move(answer->payload);
}

void VtlClient::ping() {
    send(VtlWriter::empty(VtlType::ping));
}

VtlGrant VtlClient::requestJob(std::uint32_t ticket, int pages, const std::string& name,
                               const std::string& user, int flags) {
    const bool level5 = proto5();
    if (flags != 0 && !level5)
        throw VtlFormatError("2-sided printing needs a protocol-5 printer");
    VtlWriter w(VtlType::jobReq);
    // A page count outside the 16-bit field is clamped: 70000 is sent as 65535.
    w.u32(ticket).u16(clamp(pages, 0, 65535)).str(name).str(user);
    // Older printers get the request without this byte; flags that are not 0 were refused above,
    // so nothing is lost silently.
    if (level5)
        w.u8(flags);
    send(w.toBytes());
    std::optional<VtlFrame> answer =
        expect(replyTimeoutMs, {VtlType::jobOk, VtlType::jobWait, VtlType::jobNo});
    if (!answer)
        throw VtlClosedError("VTL: the printer did not answer JOB_REQ");
    return VtlAnswers::grant(answer->type, answer->payload);
}

Bytes VtlClient::queueFrame(std::uint32_t source, std::uint32_t head, const std::string& who,
                            const std::vector<VtlQueueItem>& items) {
    // The count byte and the loop both use this capped number; if they differed, the printer would
    // misread the entries.
    const std::size_t n = std::min<std::size_t>(items.size(), VtlProtocol::queueItems);
    VtlWriter w(VtlType::queue);
    w.u32(source).u32(head).str(who).u8(static_cast<long long>(n));
    for (std::size_t i = 0; i < n; ++i)
        w.u32(items[i].tag).u16(clamp(items[i].pages, 0, 65535)).u8(items[i].usb ? 2 : 1);
    return w.toBytes();
}

bool VtlClient::sendQueue(std::uint32_t source, std::uint32_t head, const std::string& who,
                          const std::vector<VtlQueueItem>& items) {
    // Nothing is sent in these cases. After a successful send no answer is awaited, so true only
    // means that the frame went out.
    if (!hello() || source == 0 || !proto3())
        return false;
    send(queueFrame(source, head, who, items));
    return true;
}

PageGrant VtlClient::pageBegin(const VtlPage& page, int pageNo, std::int64_t silenceMs) {
    const bool level2 = proto2();
    if (page.enc != VtlEncoding::zlib && !level2)
        throw VtlFormatError("a V32 page on a protocol-1 session");
    if (page.codedLength < 0)
        throw VtlFormatError("a page with a negative coded length");
    VtlWriter w(VtlType::pageBegin);
    w.u16(page.widthPx)
        .u16(page.rows)
        .u16(600)
        .u8(1)
        .u8(wire(page.enc))
        .u32(static_cast<std::uint32_t>(page.codedLength));
    if (level2)
        w.u16(pageNo);
    send(w.toBytes());

    PageGrant grant = PageGrant::go;
    // A refusal outranks a finished job, and that outranks a repeat request. The flags are read
    // but not cleared, so a PAGE_AGAIN that nobody took with takeAgain() makes this return `again`
    // without waiting for PAGE_GO.
    auto over = [&] {
        std::lock_guard lock(state_);
        if (refusal_)
            grant = PageGrant::refused;
        else if (done_)
            grant = PageGrant::done;
        else if (again_ != 0)
            grant = PageGrant::again;
        else
            return false;
        return true;
    };
    auto take = [&](const VtlFrame& frame) {
        if (frame.type != VtlType::pageGo)
            return false;
        const int go = VtlAnswers::page(frame.payload);
        // A PAGE_GO for page 3 while page 4 is waiting throws, so no data follows under the wrong
        // page number.
        if (go != pageNo)
            throw VtlFormatError("VTL: PAGE_GO for page " + std::to_string(go) + ", expected " +
                                 std::to_string(pageNo));
        grant = PageGrant::go;
        return true;
    };
    // Unless the wait ended in silence, `grant` was set by whichever of the two lambdas ended it.
    return wait(pollMs, silenceMs, over, take) == WaitEnd::silent ? PageGrant::silent : grant;
}

std::int64_t VtlClient::sendPageData(const VtlPage& page) {
    const std::size_t total = page.zlib.size();
    std::size_t sent = 0;
    while (sent < total) {
        // Incoming frames are absorbed before each chunk so that a PAGE_AGAIN can stop the page.
        // The result is then less than the total and PAGE_END is not sent. A refusal or JOB_DONE
        // does not stop the loop; it waits in the state for a later call.
        pump();
        if (againFrom() != 0)
            return static_cast<std::int64_t>(sent);
        // No wait() runs during a page, so side frames are sent here, between two chunks.
        if (side) {
            if (std::optional<Bytes> frame = side())
                send(*frame);
        }
        std::size_t n = std::min<std::size_t>(total - sent, VtlProtocol::dataChunk);
        send(dataFrame(VtlType::pageData, page.zlib.data() + sent, n));
        sent += n;
    }
    // A PAGE_AGAIN that arrives after the last check does not show in the result, so the caller
    // still has to look at againFrom().
    send(VtlWriter::empty(VtlType::pageEnd));
    return static_cast<std::int64_t>(total);
}

void VtlClient::endJob() {
    send(VtlWriter::empty(VtlType::jobEnd));
}

std::optional<VtlJobDone> VtlClient::waitDone(std::int64_t silenceMs) {
    // Empty means either silence or a repeat request without JOB_DONE; againFrom() tells the two
    // apart.
    if (wait(pollMs, silenceMs, [&] { return jobEnded(); }) == WaitEnd::silent)
        return std::nullopt;
    return done();
}

std::optional<VtlRefusal> VtlClient::takeLateRefusal() {
    try {
        pump();
    } catch (const std::exception&) {
        // The refusal that arrived before the failure still counts.
    }
    std::lock_guard lock(state_);
    // Handing the refusal out also clears it, which makes room for the next one and lets
    // pageBegin() wait again.
    return std::exchange(refusal_, std::nullopt);
}

bool VtlClient::cancel(std::uint32_t job) {
    send(VtlWriter(VtlType::cancel).u32(job).toBytes());
    std::optional<VtlFrame> answer = expect(replyTimeoutMs, {VtlType::cancelOk});
    // False covers two cases: no answer in time, and an answer saying that the job was not known.
    if (!answer)
        return false;
    return VtlAnswers::cancelled(answer->payload);
}

void VtlClient::close() {
    connection_->close();
}

// ---- two-sided printing by hand ----

void VtlClient::passEnd() {
    send(VtlWriter::empty(VtlType::passEnd));
}

void VtlClient::flipGo(std::uint32_t job, std::uint32_t token) {
    send(VtlWriter(VtlType::flipGo).u32(job).u32(token).toBytes());
}

std::optional<VtlDupEvent> VtlClient::resume(std::uint32_t job, std::uint32_t token) {
    send(VtlWriter(VtlType::resume).u32(job).u32(token).toBytes());
    std::optional<VtlFrame> answer = expect(replyTimeoutMs, {VtlType::dupEvent, VtlType::jobNo});
    if (!answer)
        throw VtlClosedError("VTL: the printer did not answer RESUME");
    // This refusal is the answer itself: it bypasses absorb(), so it is not kept for
    // takeLateRefusal().
    if (answer->type == VtlType::jobNo)
        return std::nullopt;
    VtlDupEvent event = parseDup(*answer);
    // expect() returned this event without absorbing it, so it is stored by hand and onDup is not
    // called.
    storeDup(event);
    return event;
}

bool VtlClient::trayOk() {
    send(VtlWriter::empty(VtlType::trayOk));
    std::optional<VtlFrame> answer = expect(replyTimeoutMs, {VtlType::dupEvent});
    if (!answer)
        throw VtlClosedError("VTL: the printer did not answer TRAY_OK");
    VtlDupEvent event = parseDup(*answer);
    storeDup(event);
    return event.gate;
}

std::optional<VtlDupEvent>
VtlClient::waitDup(const std::function<bool(const std::optional<VtlDupEvent>&)>& until,
                   const std::function<bool()>& go, std::int64_t silenceMs) {
    // FLIP_GO goes out at most once per call, however many rounds the state stays at flip.
    bool flipSent = false;
    std::optional<VtlDupEvent> current;
    auto over = [&] {
        const bool ended = jobEnded();
        current = dup();
        // `until` must cope with an empty value, as no duplex event may have arrived yet.
        if (until(current) || ended)
            return true;
        // go() comes last in the test, so it is asked only while a flip is pending; if it says no,
        // it is asked again next round.
        if (!flipSent && current && current->state == VtlDupState::flip && go()) {
            flipGo(current->jobId, current->token);
            flipSent = true;
        }
        return false;
    };
    // Empty can also mean that the job ended before any duplex event came, not only silence.
    if (wait(dupPollMs, silenceMs, over) == WaitEnd::silent)
        return std::nullopt;
    return current;
}

// ---- printer settings ----

VtlSetResult VtlClient::setting(const VtlWriter& writer) {
    // Every setter passes through here, so the level check comes before any byte is sent.
    if (!proto3())
        throw VtlFormatError("SET needs a protocol-3 printer");
    send(writer.toBytes());
    std::optional<VtlFrame> answer = expect(replyTimeoutMs, {VtlType::setDone});
    if (!answer)
        throw VtlClosedError("VTL: the printer did not answer SET");
    return VtlAnswers::setDone(answer->payload);
}

VtlSetResult VtlClient::setName(const std::string& name) {
    return setting(VtlWriter(VtlType::set).u8(wire(VtlSetKey::name)).str(name));
}

VtlSetResult VtlClient::setCal(int x, int y) {
    return setting(VtlWriter(VtlType::set)
                       .u8(wire(VtlSetKey::cal))
                       .u16(clamp(x, -32768, 32767))
                       .u16(clamp(y, -32768, 32767)));
}

VtlSetResult VtlClient::clearCal() {
    return setting(VtlWriter(VtlType::set).u8(wire(VtlSetKey::calClear)));
}

// ---- firmware upload ----

std::optional<VtlFwResult> VtlClient::firmwareBegin(std::int64_t size) {
    std::optional<VtlHello> h = hello();
    if (!h)
        throw VtlFormatError("HELLO first");
    // The size travels in 32 bits; 4294967296 would be cut to 0, so it is refused.
    if (size < 0 || size > std::numeric_limits<std::uint32_t>::max())
        throw VtlFormatError("a firmware file of " + std::to_string(size) + " bytes");
    Bytes proof = VtlAuth::proof(VtlAuth::fwDomain, h->nonce, h->serial);
    send(VtlWriter(VtlType::fwBegin).u32(static_cast<std::uint32_t>(size)).bytes(proof).toBytes());
    std::optional<VtlFrame> answer = expect(firmwareReplyMs, {VtlType::fwReady, VtlType::fwResult});
    if (!answer)
        throw VtlClosedError("VTL: the printer did not answer the firmware upload");
    // A result at this point means the printer has answered without asking for data; an empty
    // return means it is ready for firmwareData().
    if (answer->type == VtlType::fwResult)
        return parseFw(*answer);
    return std::nullopt;
}

void VtlClient::firmwareData(ByteView bytes, std::int64_t from, std::int64_t count) {
    if (count <= 0)
        return;
    // Both values are non-negative here, so their sum fits in 64 unsigned bits where a signed sum
    // could overflow. From 10 with count 5 in a 14-byte file gives 15 and throws.
    if (from < 0 || static_cast<std::uint64_t>(from) + static_cast<std::uint64_t>(count) > bytes.size())
        throw VtlFormatError("the firmware range lies outside the file");
    std::size_t at = static_cast<std::size_t>(from);
    const std::size_t end = at + static_cast<std::size_t>(count);
    while (at < end) {
        std::size_t n = std::min<std::size_t>(end - at, VtlProtocol::dataChunk);
        // Incoming frames are not read in this loop; a caller that sends the file in several
        // ranges can call takeEarlyFwResult() between them.
        send(dataFrame(VtlType::fwData, bytes.data() + at, n));
        at += n;
    }
}

std::optional<VtlFwResult> VtlClient::takeEarlyFwResult() {
    while (std::optional<VtlFrame> frame = connection_->tryReceive()) {
        // Stops at the first result; frames behind it stay queued for the next call.
        if (frame->type == VtlType::fwResult)
            return parseFw(*frame);
        absorb(*frame);
    }
    return std::nullopt;
}

std::optional<VtlFwResult> VtlClient::firmwareResult(std::int64_t timeoutMs) {
    std::optional<VtlFrame> answer = expect(timeoutMs, {VtlType::fwResult});
    if (!answer)
        return std::nullopt;
    return parseFw(*answer);
}

// ---- remote management ----

VtlFrame VtlClient::rm(const VtlWriter& writer, std::initializer_list<VtlType> types) {
    if (!proto4())
        throw VtlFormatError("remote printing needs a protocol-4 printer");
    send(writer.toBytes());
    // RM_DONE is accepted for every request, plus the first type in the list. An empty list just
    // names RM_DONE twice, and types after the first are ignored.
    VtlType extra = types.size() > 0 ? *types.begin() : VtlType::rmDone;
    std::optional<VtlFrame> answer = expect(replyTimeoutMs, {VtlType::rmDone, extra});
    if (!answer)
        throw VtlClosedError("VTL: the printer did not answer");
    return std::move(*answer);
}

RmDone VtlClient::rmDone(const VtlFrame& frame) {
    return VtlAnswers::rmDone(frame.payload);
}

VtlClient::RmGetAnswer VtlClient::rmGet(bool probe) {
    VtlWriter w(VtlType::rmGet);
    if (probe)
        w.u8(1);
    VtlFrame answer = rm(w, {VtlType::rmInfo});
    // RM_DONE in place of the information is the printer's verdict on the request, so exactly one
    // half of the pair is filled.
    if (answer.type == VtlType::rmDone)
        return {std::nullopt, rmDone(answer)};
    return {parseRmInfo(answer), std::nullopt};
}

RmDone VtlClient::rmSet(RmSetValue value) {
    return rmDone(rm(VtlWriter(VtlType::rmSet).u8(wire(value)), {}));
}

VtlClient::RmInviteAnswer VtlClient::rmInvite(RmDuration duration) {
    VtlFrame answer = rm(VtlWriter(VtlType::rmInvite).u8(wire(duration)), {VtlType::rmInviteOk});
    if (answer.type == VtlType::rmDone)
        return {std::nullopt, rmDone(answer)};
    return {VtlAnswers::invite(answer.payload), std::nullopt};
}

RmDone VtlClient::rmInviteCancel() {
    // Cancelling is the invite request itself with a special duration, and only RM_DONE is
    // awaited.
    return rmDone(rm(VtlWriter(VtlType::rmInvite).u8(wire(RmDuration::cancel)), {}));
}

RmDone VtlClient::rmDevice(RmDeviceAction action, const RmFingerprint& fp, RmDuration duration) {
    // The duration byte is sent for every action, so the frame has the same layout each time.
    return rmDone(rm(VtlWriter(VtlType::rmDevice).u8(wire(action)).bytes(fp).u8(wire(duration)), {}));
}

} // namespace vantrel
