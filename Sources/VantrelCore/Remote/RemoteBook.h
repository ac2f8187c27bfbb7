// The book of shared printers this device has joined through the relay, with what
// each printer said in its last answer. One JSON array in one file (remote.json
// in the app's folder), written whole, 0600, through a fresh file renamed into
// place: it holds the printers' keys, and a failed write leaves the old file whole.
//
// Every read is served from a copy in memory, filled on the first read and replaced
// by every write; the file is read again only after `setFile` or `reread`. A write that
// fails (a full disk, a folder that cannot be made) is logged and changes nothing: the copy
// in memory stays what the file holds, so a join that could not be stored never shows as
// joined. `put` and `remove` then throw RemoteBookWriteError, for the user to be told.
//
// Threads: any thread may call it. One recursive lock serialises the location, the
// copy and every read-modify-write of the file; `changed` runs on the calling thread
// after the lock is released, so it may read the book again.
#pragma once

#include "Base/Error.h"
#include "Base/Json.h"
#include "Remote/RemoteTarget.h"
#include "Remote/RemoteWire.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

// One joined remote printer. `until` and `printerNow` are seconds of the printer's
// clock; `lastAnswer` and `added` are this device's milliseconds since 1970.
struct RemotePrinter {
    std::string id;
    std::string key; // base64url of the 32-byte printer key
    std::string name;
    std::string serial;
    std::int64_t until = 0; // 0 = no end
    std::int64_t printerNow = 0;
    std::int64_t lastAnswer = 0;
    std::string lastVerdict;
    std::int64_t added = 0;

    // Empty when `key` does not decode.
    Bytes keyBytes() const;
    // Nothing when the membership has no end; else the time left, never below 0.
    // Values no printer sends (a hand-edited file) never overflow: they count as 0 left.
    std::optional<std::int64_t> leftMs(std::int64_t nowMs) const;
    bool expired(std::int64_t nowMs) const;
    // The printer no longer accepts this device.
    bool lost() const;

    Json toJson() const;
    // Nothing for a record without a valid id or a key of 32 bytes.
    static std::optional<RemotePrinter> fromJson(const Json& object);

    bool operator==(const RemotePrinter&) const = default;
};

// A join or a later welcome came from a printer that claims the serial of a local
// printer or of another joined one. Nothing was stored. For a join the printer has
// already admitted this device and spent its one-time code: the error carries the
// record the join would have stored (`pending`), which the app stores with `keep`
// once the user said yes, without a second handshake.
class RemoteSerialTakenError : public Error {
public:
    explicit RemoteSerialTakenError(std::string serial, std::optional<RemotePrinter> pending = std::nullopt)
        : Error("Another printer already has the serial " + serial), serial_(std::move(serial)),
          pending_(std::move(pending)) {}
    const std::string& serial() const noexcept { return serial_; }
    const std::optional<RemotePrinter>& pending() const noexcept { return pending_; }
    const char* typeName() const noexcept override { return "RemoteSerialTakenError"; }

private:
    std::string serial_;
    std::optional<RemotePrinter> pending_;
};

// The book could not be written: nothing changed, in memory or in the file. From `put` (and so
// from `join` and `keep`) the error carries the record that was to be stored: for a join the
// printer has admitted this device already and spent its one-time code, so the app may store
// the record later with `keep`, without a second handshake.
class RemoteBookWriteError : public Error {
public:
    explicit RemoteBookWriteError(const std::string& why, std::optional<RemotePrinter> record = std::nullopt)
        : Error("The joined printers could not be saved: " + why), record_(std::move(record)) {}
    const std::optional<RemotePrinter>& record() const noexcept { return record_; }
    const char* typeName() const noexcept override { return "RemoteBookWriteError"; }

private:
    std::optional<RemotePrinter> record_;
};

namespace RemoteBook {

std::optional<std::filesystem::path> file();
// Setting it (to anything) drops the copy in memory.
void setFile(std::optional<std::filesystem::path> file);
void setChanged(std::function<void()> changed);

std::vector<RemotePrinter> all();
// Exact comparison, case counts.
std::optional<RemotePrinter> find(std::string_view id);
// Nothing unless `serial` is 12 characters; then compared ignoring case.
std::optional<RemotePrinter> bySerial(std::string_view serial);
// Replaces every record with the same id, and every one with the same 12-character
// serial (a printer joined again under another id); the new record goes last. Both throw
// RemoteBookWriteError, having changed nothing, when the file cannot be written.
void put(const RemotePrinter& record);
void remove(std::string_view id);
// Records a welcome from printer `id`; nothing when no record has that id. The join's
// rule holds for every welcome: one that claims a serial other than the record's own,
// held by another joined printer or by one of `localSerials` (the printers on the
// local network and the cable), throws RemoteSerialTakenError and changes nothing. The
// updated record is returned even when the file cannot be written (logged); the book then
// keeps what it held.
std::optional<RemotePrinter> answered(std::string_view id, const RemoteWire::Welcome& welcome,
                                      const std::vector<std::string>& localSerials = {});
void reread();

// Joins the printer of an invitation (blocking, no lock held while the channel
// opens) and stores its new record. A cancel of the calling task ends the wait for the
// channel (CancellationError); once the printer has answered, the record is stored. Throws
// what opening the channel throws,
// RemoteSerialTakenError when the printer claims the serial of one of
// `localSerials` or of another joined printer and the user has not `confirmed`, or
// RemoteBookWriteError when the record cannot be stored; the book is unchanged then.
RemotePrinter join(const RemoteWire::Invite& invite, std::shared_ptr<const RemoteIdentity> me,
                   const std::string& deviceName, const std::vector<std::string>& localSerials = {},
                   bool confirmed = false);

// Stores the record of a join the user confirmed after RemoteSerialTakenError, or one that
// could not be stored before (RemoteBookWriteError); throws as `put`.
void keep(const RemotePrinter& record);

// The target that reaches a joined printer as a joined device (device ticket).
RemoteTarget target(const RemotePrinter& record, std::shared_ptr<const RemoteIdentity> me,
                    std::string deviceName);

} // namespace RemoteBook
} // namespace vantrel
