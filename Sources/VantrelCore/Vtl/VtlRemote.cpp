/*
 * Decodes an RM_INFO payload front to back into an RmInfo and answers questions about single
 * devices from it. The base fields are required; health, seen devices and blocked devices follow
 * in that order, and parsing stops where the payload ends between them. A cut inside a part throws
 * instead.
 */
#include "Vtl/VtlRemote.h"

#include "Vtl/VtlReader.h"

#include <algorithm>

namespace vantrel {

namespace {

RmFingerprint fingerprint(VtlReader& r) {
    return r.array<std::tuple_size_v<RmFingerprint>>();
}

std::optional<int> health16(VtlReader& r) {
    int v = r.u16();
    // 0xFFFF marks an unknown time, so 65534 is the largest that can be reported.
    if (v == 0xFFFF)
        return std::nullopt;
    return v;
}

} // namespace

std::optional<bool> RmInfo::connected(const RmFingerprint& fp) const {
    if (!seen)
        return std::nullopt;
    // Blocking wins over a recent sighting: a blocked device seen 10 seconds ago still counts as
    // not connected.
    if (isBlocked(fp))
        return false;
    return std::any_of(seen->begin(), seen->end(),
                       [&](const RmSeen& s) { return s.fp == fp && s.agoS <= connectedWithin; });
}

bool RmInfo::isBlocked(const RmFingerprint& fp) const {
    // Without a reported list the answer is false, even if the blocked count is above zero.
    return blockedDevices &&
           std::find(blockedDevices->begin(), blockedDevices->end(), fp) != blockedDevices->end();
}

RmInfo RmInfo::parse(ByteView payload) {
    VtlReader r(payload);
    RmInfo info;
    info.on = r.u8() != 0;
    info.link = r.u8();
    info.now = r.u32();
    info.id = r.str();
    // The count byte is read once, and zero leaves the list empty. Fields must be read in wire
    // order, as nothing in the payload names them.
    for (int n = r.u8(); n > 0; --n) {
        RmDevice d;
        d.fp = fingerprint(r);
        d.name = r.str();
        d.kind = r.u8();
        d.until = r.u32();
        d.added = r.u32();
        d.last = r.u32();
        info.devices.push_back(std::move(d));
    }
    info.blocked = r.u8();
    for (int n = r.u8(); n > 0; --n) {
        RmLogLine l;
        l.fp = fingerprint(r);
        l.at = r.u32();
        l.pages = r.u16();
        info.log.push_back(l);
    }
    info.joins = r.u32();
    for (int n = r.u8(); n > 0; --n) {
        RmJoin j;
        j.seq = r.u32();
        j.fp = fingerprint(r);
        j.until = r.u32();
        j.code4 = r.array<4>();
        info.lastJoins.push_back(j);
    }
    // Any mark other than 1 ends parsing here, and the bytes after it are ignored.
    if (r.remaining() == 0 || r.u8() != 1)
        return info;
    RmHealth h;
    h.rttMs = health16(r);
    h.avgMs = health16(r);
    h.maxMs = health16(r);
    h.upSince = r.u32();
    h.drops = r.u16();
    h.lastDrop = r.u32();
    h.lastWhy = static_cast<RmDropReason>(r.u8());
    h.door = r.str();
    h.colo = r.str();
    info.health = std::move(h);
    if (r.remaining() == 0)
        return info;
    // Created before the count is read, so a reported empty list differs from an absent one:
    // connected() then says false, not nothing.
    info.seen.emplace();
    for (int n = r.u8(); n > 0; --n) {
        RmSeen s;
        s.fp = fingerprint(r);
        s.agoS = r.u16();
        info.seen->push_back(s);
    }
    if (r.remaining() == 0)
        return info;
    info.blockedDevices.emplace();
    for (int n = r.u8(); n > 0; --n)
        info.blockedDevices->push_back(fingerprint(r));
    return info;
}

} // namespace vantrel
