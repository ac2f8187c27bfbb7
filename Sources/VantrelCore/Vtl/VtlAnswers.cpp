/*
 * Turns answer payloads into records by reading their fields strictly in wire order. Each function
 * puts its own reader at the start of the payload, and every read moves that reader on, so the
 * order of the statements is the wire format: swapping two reads changes the meaning of both
 * fields.
 */
#include "Vtl/VtlAnswers.h"

#include "Vtl/VtlReader.h"

namespace vantrel::VtlAnswers {

namespace {

// A DONE answer: what it answers (a request or a setting) and its code, a byte each, then a message.
template <class Done, class Of, class Code> Done doneAnswer(ByteView payload) {
    VtlReader r(payload);
    const auto of = static_cast<Of>(r.u8());
    const auto code = static_cast<Code>(r.u8());
    // Braces evaluate their items from left to right, and both bytes are already read, so the
    // message comes last.
    return Done{of, code, r.str()};
}

} // namespace

VtlHello hello(ByteView payload) {
    VtlReader r(payload);
    VtlHello h;
    h.proto = r.u16();
    h.firmware = r.str();
    h.serial = r.str();
    h.model = r.str();
    h.nonce = r.text(32);
    return h;
}

VtlGrant grant(VtlType type, ByteView payload) {
    VtlReader r(payload);
    switch (type) {
    case VtlType::jobOk:
        return VtlGrant::ok(r.u32());
    case VtlType::jobWait: {
        // Ticket and position are read into locals first, because C++ does not fix the order in
        // which the arguments of a call are evaluated.
        const std::uint32_t ticket = r.u32();
        const int position = r.u16();
        return VtlGrant::wait(ticket, position, r.u16());
    }
    default: {
        // refusal() starts again at the first byte with its own reader; nothing has been read from
        // r on this path.
        VtlRefusal no = refusal(payload);
        return VtlGrant::no(no.code, std::move(no.message));
    }
    }
}

VtlRefusal refusal(ByteView payload) {
    VtlReader r(payload);
    const auto code = static_cast<VtlErrCode>(r.u16());
    return {code, r.str()};
}

int page(ByteView payload) {
    return VtlReader(payload).u16();
}

bool cancelled(ByteView payload) {
    VtlReader r(payload);
    // Read only to step over the job id and reach the flag behind it.
    r.u32(); // the job
    return r.u8() != 0;
}

VtlJobEvent event(ByteView payload) {
    VtlReader r(payload);
    VtlJobEvent e;
    e.jobId = r.u32();
    e.phase = r.u8();
    e.sheetsOut = r.u16();
    e.pages = r.u16();
    e.hold = r.u8();
    e.message = r.str();
    return e;
}

VtlJobDone done(ByteView payload) {
    VtlReader r(payload);
    VtlJobDone d;
    d.jobId = r.u32();
    d.outcome = static_cast<VtlOutcome>(r.u8());
    d.sheetsOut = r.u16();
    d.end = r.text(2);
    d.message = r.str();
    return d;
}

VtlDupEvent dup(ByteView payload) {
    VtlReader r(payload);
    VtlDupEvent d;
    d.jobId = r.u32();
    d.state = static_cast<VtlDupState>(r.u8());
    d.token = r.u32();
    d.fronts = r.u16();
    d.secondsLeft = r.u16();
    d.gate = r.u8() != 0;
    d.skipped = r.u16();
    // One count byte, then that many page numbers: a count of 3 reads three 16-bit values, 0
    // leaves the list empty. The list can hold 255 pages at most; `skipped` is a field of its own.
    for (int n = r.u8(); n > 0; --n)
        d.skipPages.push_back(r.u16());
    return d;
}

VtlSetResult setDone(ByteView payload) {
    return doneAnswer<VtlSetResult, VtlSetKey, VtlSetCode>(payload);
}

VtlFwResult firmware(ByteView payload) {
    VtlReader r(payload);
    VtlFwResult f;
    f.ok = r.u8() != 0;
    f.code = r.str();
    f.message = r.str();
    f.version = r.str();
    return f;
}

RmInviteOk invite(ByteView payload) {
    VtlReader r(payload);
    RmInviteOk invite;
    invite.id = r.str();
    invite.key = r.array<32>();
    invite.code = r.array<16>();
    invite.lifeS = r.u16();
    return invite;
}

RmDone rmDone(ByteView payload) {
    return doneAnswer<RmDone, VtlType, RmCode>(payload);
}

} // namespace vantrel::VtlAnswers
