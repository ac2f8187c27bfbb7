/*
 * Turns one JSON status answer into a `BoardInfo` and derives the names shown for a printer.
 * `parse` checks the top level, then fills the record field by field through small readers that
 * look a key up with `find` and replace a missing, mistyped or out-of-range value by an empty one.
 * One bad field therefore never costs the rest of the record. Numbers go through `num`, on which
 * the range-checking and yes/no readers build. Queue entries are read with the same helpers.
 */
#include "Status/BoardInfo.h"

#include "Base/Ascii.h"
#include "Base/Error.h"
#include "Base/Json.h"
#include "Base/Utf8.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vantrel {

namespace {

// A status answer is a flat object with one list of flat objects; anything much
// deeper or larger is not a printer talking.
constexpr JsonLimits statusLimits{.maxDepth = 16, .maxBytes = 1 << 20};

// The pointer refers into `object` and is valid only while that object lives unchanged; null means
// the key is absent.
const Json* find(const Json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::string str(const Json& object, const char* key) {
    const Json* v = find(object, key);
    return v && v->is_string() ? v->get<std::string>() : std::string();
}

// The number at `key` cut to an integer; booleans and strings count as absent.
std::optional<std::int64_t> num(const Json& object, const char* key) {
    const Json* v = find(object, key);
    if (!v || !v->is_number())
        return std::nullopt;
    return cutToInteger(*v);
}

std::int64_t integer(const Json& object, const char* key) {
    return num(object, key).value_or(0);
}

// Out-of-range numbers become 0 and are not clamped to the nearest limit: both -1 and 4294967296
// give 0.
std::int64_t unsigned32(const Json& object, const char* key) {
    auto n = num(object, key);
    return n && *n >= 0 && *n <= 0xFFFF'FFFFLL ? *n : 0;
}

// Any nonzero integer is true. The number is cut first, so 0.5 is false, and a JSON `true` is
// false too because `num` takes only numbers.
bool flag(const Json& object, const char* key) {
    return num(object, key).value_or(0) != 0;
}

// A 16-bit word sent as hexadecimal text, with or without "0x"; anything else is 0.
std::int64_t hex16(const Json& object, const char* key) {
    std::string text = str(object, key);
    std::string_view rest(text);
    if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X'))
        rest.remove_prefix(2);
    bool negative = false;
    if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
        negative = rest[0] == '-';
        rest.remove_prefix(1);
    }
    if (rest.empty())
        return 0;
    // "0x1F" gives 1 * 16 + 15 = 31. "12345" reaches 74565, which is past 0xFFFF, so the result is
    // 0 and not the low 16 bits.
    std::int64_t value = 0;
    for (char c : rest) {
        int digit = hexDigitValue(c);
        if (digit < 0)
            return 0;
        // Anything past 0xFFFF is out of range; stop growing but keep checking the digits.
        value = value > 0xFFFF ? value : value * 16 + digit;
    }
    // A minus sign leaves only -0 in range, which is 0 as well.
    return !negative && value <= 0xFFFF ? value : 0;
}

// Both elements must be readable, or the whole shift is absent; half a pair is never kept. Unlike
// `num`, booleans count here as 1 and 0, so [true, 12] gives x = 1, y = 12.
std::optional<BoardInfo::Cal> readCal(const Json& object) {
    const Json* v = find(object, "cal");
    if (!v || !v->is_array() || v->size() != 2)
        return std::nullopt;
    auto element = [](const Json& e) -> std::optional<std::int64_t> {
        if (e.is_boolean())
            return e.get<bool>() ? 1 : 0;
        if (e.is_number())
            return cutToInteger(e);
        return std::nullopt;
    };
    auto x = element((*v)[0]);
    auto y = element((*v)[1]);
    if (!x || !y)
        return std::nullopt;
    return BoardInfo::Cal{*x, *y};
}

QueuedJob readQueuedJob(const Json& entry) {
    std::string via = str(entry, "via");
    auto usbNumber = num(entry, "usb");
    // A nonzero "usb" settles it; when the number is 0 or absent, the text in "via" decides.
    bool usb = usbNumber && *usbNumber != 0 ? true : via == "usb";
    return QueuedJob(str(entry, "u"), str(entry, "n"), unsigned32(entry, "p"), usb, unsigned32(entry, "id"),
                     unsigned32(entry, "t"), flag(entry, "k"), via == "remote");
}

std::vector<QueuedJob> readQueue(const Json& object) {
    std::vector<QueuedJob> queue;
    const Json* v = find(object, "jq");
    if (!v || !v->is_array())
        return queue;
    // Entries that are not objects are skipped without ending the loop, so the result can be
    // shorter than the array while the order stays.
    for (const Json& entry : *v) {
        if (entry.is_object())
            queue.push_back(readQueuedJob(entry));
    }
    return queue;
}

} // namespace

BoardInfo BoardInfo::parse(ByteView json) {
    std::string_view text(reinterpret_cast<const char*>(json.data()), json.size());
    Json root = parseJson(text, statusLimits);
    // The reader takes only an object or an array at the top; a bare value is malformed text.
    if (!root.is_object() && !root.is_array()) {
        throw JsonError("malformed JSON: the top level is neither an object nor an array");
    }
    // Only an array can get here, since bare values were turned away above; the two cases throw
    // different error types.
    if (!root.is_object())
        throw TransportError("not a JSON object");

    BoardInfo b;
    b.serial = asciiUpper(str(root, "sn"));
    b.proto = integer(root, "proto");
    b.ip = str(root, "ip");
    b.host = std::string(cutUtf8(str(root, "host"), maxHostBytes));
    b.firmware = str(root, "fw");
    b.pagesPrinted = unsigned32(root, "pg");
    b.ready = flag(root, "ready");
    b.engineStatus = hex16(root, "est");
    b.engineId = hex16(root, "eid");
    // The number is kept as sent, even one without an enumerator such as 12; the enum's fixed
    // 64-bit type can hold it. Readers that need a named value pass it through `machineFaultOf`.
    b.machineFault = static_cast<MachineFault>(unsigned32(root, "mf"));
    b.jobPhase = static_cast<BoardJobPhase>(unsigned32(root, "jst"));
    b.jobId = unsigned32(root, "jid");
    b.jobVia = str(root, "jvia");
    b.jobEnd = str(root, "jend");
    b.jobPage = unsigned32(root, "jpg");
    b.jobPages = unsigned32(root, "jpgs");
    b.jobOwner = str(root, "jown");
    b.jobName = str(root, "jname");
    b.jobUser = str(root, "juser");
    b.queue = readQueue(root);
    auto total = num(root, "jqn");
    // Without "jqn" the total is the number of entries kept in `queue`, so that must be read
    // first. A negative total becomes 0.
    b.queueTotal = total ? std::max<std::int64_t>(*total, 0) : static_cast<std::int64_t>(b.queue.size());
    b.name = std::string(cutUtf8(str(root, "name"), maxNameBytes));
    b.cal = readCal(root);
    b.directNet = str(root, "dnet");
    b.duplex = flag(root, "dupx");
    b.trayGate = flag(root, "tray");
    b.flipSeconds = unsigned32(root, "jflip");
    b.lastJobFailed = flag(root, "jerr");
    b.rssi = integer(root, "rssi");
    b.channel = integer(root, "ch");
    b.linkWeak = flag(root, "weak");
    b.viaDirectAp = flag(root, "ap");
    b.uptimeSeconds = unsigned32(root, "up");
    b.ssid = str(root, "ssid");
    // Outside this range `ota` stays absent, which makes `updating`, `cableOnly` and `canOta` all
    // false. A 0 would instead claim an idle updater.
    if (auto ota = num(root, "ota"); ota && *ota >= -1 && *ota <= 0x7FFF'FFFFLL)
        b.ota = *ota;
    // Clamped, unlike the counters: 250 becomes 100 and -5 becomes 0.
    b.otaPercent = std::clamp<std::int64_t>(integer(root, "otap"), 0, 100);
    // Stays absent without a number, so "not reported" remains distinct from "off".
    if (auto rm = num(root, "rm"))
        b.remoteOn = *rm != 0;
    b.remoteLink = integer(root, "rml");
    b.remoteEvents = unsigned32(root, "rme");
    b.remoteId = str(root, "rid");
    return b;
}

// The suffix is compared before the upper-casing, so the result never depends on the changed case.
std::string BoardInfo::shortHost(std::string_view host) {
    constexpr std::string_view suffix = ".local";
    if (host.ends_with(suffix))
        host.remove_suffix(suffix.size());
    return asciiUpper(host);
}

std::string BoardInfo::displayName() const {
    if (!name.empty())
        return name;
    if (!host.empty())
        return shortHost(host);
    return serial;
}

// `parse` has already upper-cased the serial; a record filled in another way with lower-case
// digits fails this test.
bool BoardInfo::looksLikeVantrel() const {
    if (serial.size() != 12 || firmware.empty())
        return false;
    for (char c : serial) {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

} // namespace vantrel
