// The live list of the printers on the local network that the app can print to.
//
// It keeps the latest status record of each printer, keyed by the upper-cased
// serial. While at least one view holds a watch token, a refresh loop runs on a
// task of its own: a sweep at once, then a tick every `tickMs`: every 15th tick a
// full sweep, the others a re-probe of the printers on the list. A printer that
// misses 3 re-probes in a row is dropped. Records seen elsewhere come in through
// found(). Every printer seen is remembered in the printer book.
//
// The outside is reached only through the injected functions, so the directory
// runs without a network in tests.
//
// Threads: any thread may call it. The lock guards the fields below it and is
// held only for short steps that call nothing outside: never across a probe, a
// sweep, a call into the book or a callback, so the directory's lock and the
// book's are never held together. `tickMs`, `changed` and `seen` are set by the
// owner before the first token and read without the lock. The callbacks run on
// whichever thread delivered the record (the loop's task, the sweep's, or the
// caller of found()).
//
// A re-probe pass that is cancelled (the last token stopped while it ran) counts
// no misses for the printers it did not hear from: a cancelled probe says nothing
// about the printer.
#pragma once

#include "Discovery/PrinterBook.h"
#include "Runtime/Task.h"
#include "Status/BoardInfo.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

class PrinterDirectory : public std::enable_shared_from_this<PrinterDirectory> {
public:
    static constexpr int sweepEvery = 15;
    static constexpr int dropAfter = 3;
    // " · ": between a name and the tag that tells two printers of one name apart.
    static constexpr const char* nameSeparator = " \xC2\xB7 ";

    // Probe of one address; none when nothing (of this kind) answered.
    using Probe = std::function<std::optional<BoardInfo>(const std::string& ip)>;
    // Full sweep of the local subnets; calls the callback for each printer found.
    using Sweep = std::function<void(const std::function<void(const BoardInfo&)>& found)>;

    struct Entry {
        std::string serial; // upper case
        std::optional<BoardInfo> net;
        bool cable = false;
        std::string name; // with the tag when another printer has the same name
        bool operator==(const Entry&) const = default;
        bool online() const { return net.has_value() || cable; }
    };

    // A view's hold on the refresh loop. The last live token stops the loop;
    // destroying a token stops it too. Holds the directory weakly.
    class Watch {
    public:
        ~Watch() { stop(); }
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;
        void stop();

    private:
        friend class PrinterDirectory;
        explicit Watch(std::weak_ptr<PrinterDirectory> d) : d_(std::move(d)) {}
        std::weak_ptr<PrinterDirectory> d_;
        std::mutex lock_;
        bool done_ = false;
    };

    static std::shared_ptr<PrinterDirectory>
    make(std::shared_ptr<PrinterBook> book, Probe probe, Sweep sweep, std::function<std::string()> chosen,
         std::function<std::vector<std::string>()> cable,
         std::function<std::string(const std::string&)> fallbackName);
    ~PrinterDirectory();
    PrinterDirectory(const PrinterDirectory&) = delete;
    PrinterDirectory& operator=(const PrinterDirectory&) = delete;

    // Settable before the first token.
    std::int64_t tickMs = 2000;
    std::function<void()> changed;
    std::function<void(const BoardInfo&)> seen;

    std::unique_ptr<Watch> watch();
    // One full sweep, unless one runs; blocks the calling thread.
    void sweepNow();
    // One re-probe pass of the printers on the list, unless a pass or a sweep runs.
    void askKnown();
    // Takes in a record seen elsewhere: only a printer of this kind, not through the relay.
    void found(const BoardInfo& record);
    std::optional<BoardInfo> net(const std::string& serial) const;
    bool sweeping() const;

    // ---- names and order ----
    // The printers on the network and on the cable: the chosen one first, then by
    // name (the user's locale, case-insensitive), equal names by serial.
    std::vector<Entry> entries() const;
    // The shown name: the plain name, with " · " and the tag when another known
    // printer has the same name. `record` stands for the latest network record;
    // none looks up the directory's own.
    std::string nameOf(const std::string& serial, const std::optional<BoardInfo>& record) const;
    std::string plainNameOf(const std::string& serial, const std::optional<BoardInfo>& record) const;
    // The other known serials (network, cable, book) whose plain name is `name`
    // (NFC, spaces and tabs trimmed, case folded), sorted.
    std::vector<std::string> sameName(const std::string& name, const std::string& except) const;
    // Four characters that tell printers of one name apart.
    std::string tag(const std::string& serial, const std::optional<BoardInfo>& record) const;

private:
    PrinterDirectory(std::shared_ptr<PrinterBook> book, Probe probe, Sweep sweep,
                     std::function<std::string()> chosen, std::function<std::vector<std::string>()> cable,
                     std::function<std::string(const std::string&)> fallbackName);
    void unwatch();
    static void refreshLoop(const std::weak_ptr<PrinterDirectory>& weak, std::int64_t tickMs);
    void remember(const BoardInfo& record);

    const Probe probe_;
    const Sweep sweepAll_;
    const std::shared_ptr<PrinterBook> book_;
    const std::function<std::string()> chosen_;
    const std::function<std::vector<std::string>()> cable_;
    const std::function<std::string(const std::string&)> fallbackName_;

    mutable std::mutex lock_; // guards everything below
    std::map<std::string, BoardInfo> net_;
    std::map<std::string, int> misses_;
    int watchers_ = 0;
    int ticks_ = 0;
    bool asking_ = false;
    bool sweepingNow_ = false;
    std::optional<TaskHandle<void>> loop_;
};

} // namespace vantrel
