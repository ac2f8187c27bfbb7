/*
 * Keeps the joined printers in one JSON file with a copy in memory, shared by the whole process
 * behind one lock. Lookups go through load(), which fills the copy on first use; put(), remove()
 * and answered() alter a list taken from load() and hand it to save(), which writes the file and
 * only then replaces the copy. After a successful change the lock is released and the change
 * callback runs. join() opens a channel with an invite and stores what the printer answered. Until
 * setFile() has named a file, lookups find nothing and changes are not kept.
 */
#include "Remote/RemoteBook.h"

#include "Base/Ascii.h"
#include "Base/AtomicFile.h"
#include "Base/Log.h"
#include "Remote/RemoteVtlLink.h"
#include "Runtime/Clock.h"
#include "Runtime/Task.h"

#include <algorithm>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>
#include <system_error>
#include <utility>

namespace vantrel {

namespace {

// `a - b`, or nothing when it does not fit.
std::optional<std::int64_t> difference(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (__builtin_sub_overflow(a, b, &out))
        return std::nullopt;
    return out;
}

// The membership's length as the printer saw it, less what this device counted
// since; 0 for stored values that overflow.
std::int64_t timeLeftMs(const RemotePrinter& p, std::int64_t nowMs) {
    // The printer's clock and this device's clock are never compared with each other; only
    // differences within one clock are used. With until 1000 and printerNow 400 the span is 600 s,
    // or 600000 ms; if nowMs is 60000 past lastAnswer, 540000 ms are left.
    auto span = difference(p.until, p.printerNow);
    std::int64_t spanMs = 0;
    if (!span || __builtin_mul_overflow(*span, std::int64_t{1000}, &spanMs))
        return 0;
    auto since = difference(nowMs, p.lastAnswer);
    if (!since)
        return 0;
    // A device clock set back to before the last answer counts as no time passed, so the result
    // can't exceed the span the printer granted.
    auto left = difference(spanMs, std::max<std::int64_t>(*since, 0));
    return left ? std::max<std::int64_t>(*left, 0) : 0;
}

// A missing member or one of another type reads as empty text, so that it doesn't throw and cost
// the whole list.
std::string text(const Json& object, const char* member) {
    auto it = object.find(member);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A missing or non-numeric member reads as 0, which for `until` means a membership without end.
std::int64_t number(const Json& object, const char* member) {
    auto it = object.find(member);
    return it != object.end() && it->is_number() ? cutToInteger(*it) : 0;
}

// `lock` guards `file` and `cache` and is held during file access; `changedLock` guards only
// `changed`, so setting the callback never waits for the disk. The cache carries the path it was
// read from, and load() uses it only while that path is still the current one.
struct State {
    std::recursive_mutex lock;
    std::optional<std::filesystem::path> file;
    std::optional<std::pair<std::filesystem::path, std::vector<RemotePrinter>>> cache;
    std::function<void()> changed;
    std::mutex changedLock;
};

State& state() {
    static State s;
    return s;
}

void notify() {
    std::function<void()> changed;
    {
        // The callback is copied under its lock and called outside it, so it may itself call
        // setChanged() or read the book.
        std::lock_guard guard(state().changedLock);
        changed = state().changed;
    }
    if (changed)
        changed();
}

std::vector<RemotePrinter> readList(const Json& top) {
    std::vector<RemotePrinter> list;
    if (!top.is_array())
        return list;
    // An element that fromJson() refuses is left out and the others are kept in their order.
    for (const auto& element : top) {
        if (auto p = RemotePrinter::fromJson(element))
            list.push_back(std::move(*p));
    }
    return list;
}

// The lock must be held.
std::vector<RemotePrinter> load() {
    auto& s = state();
    if (!s.file)
        return {};
    // The caller gets its own copy, which it may change or move from without touching the cache.
    if (s.cache && s.cache->first == *s.file)
        return s.cache->second;
    std::vector<RemotePrinter> list;
    std::error_code ec;
    if (std::filesystem::exists(*s.file, ec)) {
        try {
            std::ifstream in(*s.file, std::ios::binary);
            if (!in)
                throw JsonError(std::string("could not open the file"));
            std::ostringstream bytes;
            bytes << in.rdbuf();
            list = readList(parseJson(bytes.str()));
        } catch (const std::exception& e) {
            Log::info("remote: " + s.file->filename().string() + " unreadable - " +
                      Log::escaped(describe(e)));
        }
    }
    // The result is cached even when the file is absent or unreadable, so the list is then empty
    // and the file isn't tried again until reread(), setFile() or a successful save.
    s.cache = std::pair(*s.file, list);
    return list;
}

// The lock must be held. Writes the list and makes it the copy in memory; nothing when that
// worked, else why not (logged), the copy in memory then as it was.
std::optional<std::string> save(const std::vector<RemotePrinter>& list) {
    auto& s = state();
    // Having no file counts as success: callers go on as usual, but nothing is stored.
    if (!s.file)
        return std::nullopt;
    Json array = Json::array();
    for (const auto& p : list)
        array.push_back(p.toJson());
    const std::string textOut = array.dump();
    std::error_code ec;
    std::filesystem::create_directories(s.file->parent_path(), ec);
    std::optional<std::string> failure;
    if (ec) {
        failure = ec.message();
    } else if (!writeFileAtomically(*s.file, view(textOut))) {
        failure = "the file could not be replaced";
    }
    if (failure) {
        Log::warn("remote: could not write " + s.file->filename().string() + " - " + *failure +
                  "; the joined printers stay as they were");
        return failure;
    }
    // Reached only after the write succeeded, so later lookups don't show a change that the file
    // lacks.
    s.cache = std::pair(*s.file, list);
    return std::nullopt;
}

// Whether `serial` belongs to a joined printer other than `id` or to one of `localSerials`.
bool serialTaken(const std::vector<RemotePrinter>& list, std::string_view id, const std::string& serial,
                 const std::vector<std::string>& localSerials) {
    // Serials are compared without regard to case. The printer's own entry is exempt by its id, so
    // answering again with the same serial is no clash. Callers leave out empty serials
    // beforehand.
    const auto claimed = asciiLower(serial);
    return std::any_of(localSerials.begin(), localSerials.end(),
                       [&](const std::string& s) { return asciiLower(s) == claimed; }) ||
           std::any_of(list.begin(), list.end(),
                       [&](const RemotePrinter& p) { return p.id != id && asciiLower(p.serial) == claimed; });
}

} // namespace

// A key that doesn't decode gives empty bytes; records read from the file can't have one, since
// fromJson() checks the decoding and the length.
Bytes RemotePrinter::keyBytes() const {
    auto bytes = RemoteWire::fromB64Url(key);
    return bytes ? *bytes : Bytes();
}

// Nothing means a membership without end, which is different from 0, where no time is left.
std::optional<std::int64_t> RemotePrinter::leftMs(std::int64_t nowMs) const {
    if (until == 0)
        return std::nullopt;
    return timeLeftMs(*this, nowMs);
}

bool RemotePrinter::expired(std::int64_t nowMs) const {
    // The printer's own verdict comes first and holds even when `until` is 0 or time seems to be
    // left.
    if (lastVerdict == "Expired")
        return true;
    if (until == 0)
        return false;
    return timeLeftMs(*this, nowMs) == 0;
}

// Compares with the verdict names that answered() and join() store as text in `lastVerdict`.
bool RemotePrinter::lost() const {
    return lastVerdict == "Unknown" || lastVerdict == "Blocked";
}

// The member names must stay the same as those in fromJson(), or stored values would read back as
// empty or 0.
Json RemotePrinter::toJson() const {
    return Json{{"id", id},
                {"key", key},
                {"name", name},
                {"serial", serial},
                {"until", until},
                {"printerNow", printerNow},
                {"lastAnswer", lastAnswer},
                {"lastVerdict", lastVerdict},
                {"added", added}};
}

// Only the id and the key decide whether a record is accepted, the key by decoding to exactly
// keyLength bytes. The other members fall back to empty text or 0.
std::optional<RemotePrinter> RemotePrinter::fromJson(const Json& object) {
    if (!object.is_object())
        return std::nullopt;
    RemotePrinter p;
    p.id = text(object, "id");
    p.key = text(object, "key");
    if (!RemoteWire::isPrinterId(p.id))
        return std::nullopt;
    auto key = RemoteWire::fromB64Url(p.key);
    if (!key || key->size() != RemoteWire::keyLength)
        return std::nullopt;
    p.name = text(object, "name");
    p.serial = text(object, "serial");
    p.until = number(object, "until");
    p.printerNow = number(object, "printerNow");
    p.lastAnswer = number(object, "lastAnswer");
    p.lastVerdict = text(object, "lastVerdict");
    p.added = number(object, "added");
    return p;
}

namespace RemoteBook {

std::optional<std::filesystem::path> file() {
    std::lock_guard guard(state().lock);
    return state().file;
}

void setFile(std::optional<std::filesystem::path> file) {
    std::lock_guard guard(state().lock);
    state().file = std::move(file);
    // Dropping the cache makes the next lookup read the new file, even if its path is the same as
    // before.
    state().cache.reset();
}

void setChanged(std::function<void()> changed) {
    std::lock_guard guard(state().changedLock);
    state().changed = std::move(changed);
}

std::vector<RemotePrinter> all() {
    std::lock_guard guard(state().lock);
    return load();
}

std::optional<RemotePrinter> find(std::string_view id) {
    std::lock_guard guard(state().lock);
    for (auto& p : load()) {
        if (p.id == id)
            return p;
    }
    return std::nullopt;
}

std::optional<RemotePrinter> bySerial(std::string_view serial) {
    // Only a serial of 12 characters is looked up, so an empty or cut one can't match records that
    // have no serial.
    if (serial.size() != 12)
        return std::nullopt;
    const auto wanted = asciiLower(serial);
    std::lock_guard guard(state().lock);
    for (auto& p : load()) {
        if (asciiLower(p.serial) == wanted)
            return p;
    }
    return std::nullopt;
}

// Replaces whatever has the same id or, for a serial of 12 characters, the same serial in either
// case, and adds the record at the end. A printer that comes back under a new id thus takes the
// place of its old entry, while records with an empty serial don't push each other out.
void put(const RemotePrinter& record) {
    {
        std::lock_guard guard(state().lock);
        const bool bySerial = record.serial.size() == 12;
        const auto serial = asciiLower(record.serial);
        std::vector<RemotePrinter> kept;
        for (auto& p : load()) {
            if (p.id == record.id || (bySerial && asciiLower(p.serial) == serial))
                continue;
            kept.push_back(std::move(p));
        }
        kept.push_back(record);
        if (auto failure = save(kept))
            throw RemoteBookWriteError(*failure, record);
    }
    notify();
}

// An id that isn't in the list is no error: the list is saved unchanged and the callback still
// runs.
void remove(std::string_view id) {
    {
        std::lock_guard guard(state().lock);
        auto list = load();
        std::erase_if(list, [&](const RemotePrinter& p) { return p.id == id; });
        if (auto failure = save(list))
            throw RemoteBookWriteError(*failure);
    }
    notify();
}

// Reading, checking and saving happen under one hold of the lock, so no other change to the book
// can come between them. Nothing is returned for a printer that is no longer in the book, so a
// late answer can't bring it back.
std::optional<RemotePrinter> answered(std::string_view id, const RemoteWire::Welcome& welcome,
                                      const std::vector<std::string>& localSerials) {
    RemotePrinter updated;
    std::string oldVerdict;
    {
        std::lock_guard guard(state().lock);
        auto list = load();
        auto it = std::find_if(list.begin(), list.end(), [&](const RemotePrinter& p) { return p.id == id; });
        if (it == list.end())
            return std::nullopt;
        // The serial the printer had when it was joined (confirmed by the user if need be) stays
        // its own; another one may not be one this computer already knows.
        if (!welcome.serial.empty() && asciiLower(welcome.serial) != asciiLower(it->serial) &&
            serialTaken(list, id, welcome.serial, localSerials))
            throw RemoteSerialTakenError(welcome.serial);
        oldVerdict = it->lastVerdict;
        updated = *it;
        // Empty or zero fields of the answer leave the stored values as they are.
        if (!welcome.printerName.empty())
            updated.name = welcome.printerName;
        if (!welcome.serial.empty())
            updated.serial = welcome.serial;
        // With any other verdict the stored end of the membership stays.
        if (welcome.verdict == RemoteVerdict::ok || welcome.verdict == RemoteVerdict::joined ||
            welcome.verdict == RemoteVerdict::expired)
            updated.until = welcome.until;
        if (welcome.now != 0)
            updated.printerNow = welcome.now;
        updated.lastAnswer = Clock::current()->wallMs();
        updated.lastVerdict = std::string(remoteVerdictName(welcome.verdict));
        *it = updated;
        // After a failed write the caller still gets the updated record, but the verdict isn't
        // logged and the callback doesn't run.
        if (save(list))
            return updated; // logged; the book keeps what it held
    }
    // Logged only when the verdict changes, whereas the callback runs after each saved answer.
    if (oldVerdict != updated.lastVerdict) {
        Log::info("remote: printer " + Log::escaped(updated.serial) + " (" + updated.id + ") now says " +
                  updated.lastVerdict + " (was " +
                  (oldVerdict.empty() ? std::string("-") : Log::escaped(oldVerdict)) + ")");
    }
    notify();
    return updated;
}

RemotePrinter join(const RemoteWire::Invite& invite, std::shared_ptr<const RemoteIdentity> me,
                   const std::string& deviceName, const std::vector<std::string>& localSerials,
                   bool confirmed) {
    RemoteTarget t{invite.printerId, invite.printerKey, std::move(me),
                   deviceName,       RemoteKind::mac,   invite.code};
    auto channel = RemoteVtlLink::openChannel(t, Task::currentStop());
    // Closes the stream on every way out, including the exceptions below. It is declared after
    // `channel` and so destroyed before it, while the stream it refers to still exists.
    struct CloseAlways {
        RemoteStream& s;
        ~CloseAlways() { s.close(); }
    } closing{*channel.stream};
    const auto& welcome = channel.welcome;
    const std::int64_t now = Clock::current()->wallMs();
    RemotePrinter record{invite.printerId,
                         RemoteWire::b64Url(invite.printerKey),
                         welcome.printerName,
                         welcome.serial,
                         welcome.until,
                         welcome.now,
                         now,
                         std::string(remoteVerdictName(welcome.verdict)),
                         now};
    // The record is complete before this check, so the exception can carry it and the caller can
    // pass it to keep() without opening another channel. With `confirmed` set the check is
    // skipped, and put() then replaces another joined printer that has the same 12-character
    // serial.
    if (!confirmed && !welcome.serial.empty() &&
        serialTaken(all(), invite.printerId, welcome.serial, localSerials))
        throw RemoteSerialTakenError(welcome.serial, record);
    keep(record);
    return record;
}

void keep(const RemotePrinter& record) {
    // put() throws when the write fails, so the line below is logged only for a printer that was
    // kept.
    put(record);
    Log::info("remote: joined printer " + record.id + " (" + Log::escaped(record.serial) + "), until " +
              (record.until == 0 ? std::string("forever") : std::to_string(record.until)));
}

// Only drops the copy in memory; the file is read at the next lookup or change.
void reread() {
    std::lock_guard guard(state().lock);
    state().cache.reset();
}

// Unlike the target in join(), this one has no invite code, as the printer is already joined.
RemoteTarget target(const RemotePrinter& record, std::shared_ptr<const RemoteIdentity> me,
                    std::string deviceName) {
    return RemoteTarget{record.id,       record.keyBytes(), std::move(me), std::move(deviceName),
                        RemoteKind::mac, std::nullopt};
}

} // namespace RemoteBook
} // namespace vantrel
