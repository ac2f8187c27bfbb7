// The app's controller: the job store, the job queues and the running jobs, the settings,
// the log and the notices. One instance lives as long as the app; all of its state lives on
// the main actor, and every member is called there unless it says otherwise.
//
// A job enters through `take` (a document from the CUPS backend via the spool server),
// `printTestSheet` or `enqueue`: its documents are filed in a folder of its own under the
// jobs folder, it is claimed in the store (so it survives a crash) and put on the queue of
// its printer and route. Each queue has one drain: it runs the head when nothing blocks it
// (intake paused, printer paused or held for a firmware update: it looks again every
// 200 ms on the clock) and goes on with the next when the run has ended. A run is handed
// out to a `JobRun`, which prints on its own thread and reports progress; the driver posts
// each report back to the main actor, persists what changed and, when the job printed,
// deletes its documents. Unfinished jobs of an earlier run are resumed at start-up.
//
// One driver at a time uses an app folder: it locks the folder before it opens anything in
// it. Build it before the spool server accepts: at start-up it removes the documents that
// no job names from the incoming folder (a hand-over that a crash broke off).
//
// A host stops it with `stopPrinting` while its main actor still runs (quit, logout, SIGTERM),
// so that the end of every run is on disk before the process ends, and then destroys it.
#pragma once

#include "Discovery/NetInterfaces.h"
#include "Discovery/OtaRestartWatch.h"
#include "Discovery/PrinterBook.h"
#include "Discovery/PrinterDirectory.h"
#include "Driver/AppFolders.h"
#include "Driver/AppLog.h"
#include "Driver/AppSettings.h"
#include "Driver/AppVersion.h"
#include "Driver/Backlog.h"
#include "Driver/FilePick.h"
#include "Driver/PrintChoice.h"
#include "Driver/PrintersFace.h"
#include "Driver/RemoteFace.h"
#include "Driver/RemoteInvites.h"
#include "Driver/SettingsFace.h"
#include "Driver/UsbWatch.h"
#include "Jobs/Intake.h"
#include "Jobs/JobRecord.h"
#include "Jobs/JobStore.h"
#include "Jobs/NoticeCenter.h"
#include "Jobs/PrintJob.h"
#include "Platform/SleepInhibitor.h"
#include "Raster/PageSource.h"
#include "Remote/NetKind.h"
#include "Remote/RemoteKeys.h"
#include "Remote/RemoteLooks.h"
#include "Runtime/Clock.h"
#include "Runtime/Executor.h"
#include "Runtime/Observable.h"
#include "Runtime/Signal.h"
#include "Runtime/Task.h"
#include "SpoolWire/SpoolWire.h"
#include "Status/BoardInfo.h"
#include "Status/MachineState.h"
#include "Vtl/VtlMessages.h"
#include "Vtl/VtlProtocol.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vantrel {

class Config;
class VtlClient;

// One job printed to its printer. `run` blocks on a thread of its own until the job has
// ended and leaves the outcome in the record; `changed` is called (from any thread) on
// every step of progress. `cancel` and `continueDuplex` come from the main actor while it runs.
class JobRun {
public:
    virtual ~JobRun() = default;
    virtual void run(const std::shared_ptr<JobRecord>& job, const std::shared_ptr<PageSource>& source,
                     const std::function<void()>& changed) = 0;
    virtual void cancel() = 0;
    // Whether the job was waiting for the turned stack and now goes on.
    virtual bool continueDuplex() = 0;
    // The run opens the job's document itself and ends the job when it cannot: `run` is
    // then given no source.
    virtual bool opensDocument() const { return false; }
    // The line that tells how the run ended ("job ID: printed - ..."), when the run holds it
    // back: the driver logs it once that end is stored, so the log never says "printed" of a
    // job that a crash then prints again. Empty when the run logged it itself. The main actor
    // reads it once `run` has returned.
    virtual std::string endLine() { return {}; }
};

class Driver {
public:
    struct Hooks {
        // Makes the run of a job for printer `serial` (the chosen printer's serial is `chosen`).
        // When not given: the USB run for a job on the cable, else a NetworkRun over the job
        // runner, wired with the hooks below.
        std::function<std::shared_ptr<JobRun>(const std::shared_ptr<JobRecord>& job,
                                              const std::string& serial, const std::string& chosen)>
            makeRun;
        // The serials of the printers on the USB cable (any thread). When not given: the USB watch's.
        std::function<std::vector<std::string>()> cableSerials;
        // Keeps the computer from idle sleep while a job runs: begin gives a token, end takes it
        // back. When not given: logind's idle inhibitor (SleepInhibitor).
        std::function<std::uint64_t()> beginActivity;
        std::function<void(std::uint64_t)> endActivity;
        // The machine's IPv4 interfaces, for the subnet sweep (any thread). When not given:
        // the system's list (NetInterfaces::system). Tests always give their own.
        std::function<std::vector<NetInterface>()> interfaces;
        // Network runs and the poll's search for the chosen printer (tools and tests): finds
        // printer `serial` in place of `resolve` (any thread, blocks), and replaces the TCP link
        // to the printer found (a known loopback port).
        std::function<std::optional<BoardInfo>(const std::string& serial)> resolve;
        std::function<PrintJob::Connect(const BoardInfo&)> connectTo;
        // Crash tests: called as a new job passes each step of its intake, "filed" (its
        // document is in its folder, the job not yet stored) and "claimed" (its record is on
        // disk, the job not yet queued).
        std::function<void(std::string_view step)> intakeStep;
        // Crash tests: called as a job's run passes each step of its end, "confirmed" (the
        // printer confirmed every page and that is stored, the end is not) and "ended" (a printed
        // job's end is on disk, its documents not yet removed).
        std::function<void(std::string_view step)> runStep;
        // The interfaces the network kind is read from (any thread). When not given: the
        // system's (NetKind::systemInterfaces).
        NetKind::Source netInterfaces;
    };

    struct Options {
        std::filesystem::path home; // the app's folder (AppFolders::home())
        std::shared_ptr<Defaults> defaults;
        Hooks hooks;
        std::string version = appVersion;
        std::shared_ptr<Clock> clock;           // Clock::current() when none
        bool installLog = true;                 // make the app's log writer the process's log sink
        UsbCable usb = UsbCable::system();      // the USB cable (tests: the printer emulator's USB front)
        int printerPort = VtlProtocol::tcpPort; // the printers' protocol port on the network
        int probePort = 80;                     // the port of the printers' status page (HTTP)

        // Takes the development values of `config` (Base/Config.h): "printerPort", "probePort",
        // and "sweep" as the only interface the printer search sweeps. Throws ConfigError naming
        // a malformed one; without them the options stay as they are.
        void configure(const Config& config);
    };

    static constexpr std::int64_t recheckMs = 200;
    static constexpr std::size_t maxUserName = 60;

    // Throws FolderInUseError, having touched nothing, when another driver uses the folder.
    explicit Driver(Options options);
    ~Driver();
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    // --- what the screens bind to: each a view of this driver with only the calls its screens make ---
    PrintersFace printersFace() { return PrintersFace(*this); } // the Printer tab
    RemoteFace remoteFace() { return RemoteFace(*this); }       // printing from outside
    SettingsFace settingsFace() { return SettingsFace(*this); } // the Settings and About screens

    // --- state ---
    const std::vector<std::shared_ptr<JobRecord>>& jobs() const { return jobs_; }
    std::int64_t rev() const { return rev_.get(); }
    std::int64_t printDefaultsRev() const { return printDefaultsRev_.get(); }
    const std::string& userName() const { return userName_; }
    AppSettings& settings() { return settings_; }
    AppLog& log() { return *log_; }
    JobStore& store() { return *store_; }
    NoticeCenter& notices() { return *notices_; }
    // The serials (upper case) of the printers whose jobs the user is looking at: the notice
    // centre makes their notices as read. Any thread, under its lock.
    struct WatchBox {
        std::mutex lock;
        std::set<std::string> v;
    };
    WatchBox& watchBox() { return *watchBox_; }
    Intake& intake() { return intake_; }
    const std::shared_ptr<Backlog>& backlog() const { return backlog_; }
    const std::filesystem::path& jobDir() const { return jobDir_; }
    const std::filesystem::path& incomingDir() const { return incomingDir_; }
    const Hooks& hooks() const { return hooks_; }
    // The printers' protocol port and status page port on the network (Options).
    int printerPort() const { return printerPort_; }
    int probePort() const { return probePort_; }
    // Expires when the driver goes: work posted from other threads checks it first.
    std::weak_ptr<bool> lifetime() const { return alive_; }
    // Calls into the driver from other threads (a run's printer look-up, a setting written into
    // a printer) pass this gate: they go in only while it is open, and the destructor, once it
    // has cancelled the runs and asked the calls to stop (`closing`), closes it and waits for
    // the calls under way to leave.
    struct Gate {
        std::shared_mutex lock;
        bool open = true;
        std::stop_source closing;
    };
    const std::shared_ptr<Gate>& gate() const { return gate_; }
    // Every job whose change signature changed, and every new job (the app shell listens).
    Signal<std::shared_ptr<JobRecord>> onJobChanged;

    // --- the USB cable ---
    UsbWatch& usbWatch() { return *usbWatch_; }
    // What is known of the printer on the cable, and our printers' serials there (published).
    const UsbState& usb() const { return usb_.get(); }
    const std::vector<std::string>& cableSerials() const { return cableSerials_; }
    // Every report of the USB watch, changed or not; then the firmware manager's turn.
    Signal<UsbState> onUsbChanged;
    Signal<> onUsbFirmware;
    // Starts the USB watch and, the first time, the poll loop and the network-kind monitor
    // (the app shell, once its windows exist).
    void startWatching();
    // The kind of network this computer is on, as the relay's path check reads it (any thread).
    std::string netKind() const { return netKind_->kind(); }
    // The printer protocol over the cable; see UsbWatch::openLink. Never on the main actor.
    static std::shared_ptr<UsbVtlLink> openLink(const UsbPrinterInfo& info, UsbWatch& watch,
                                                const PortWait& wait = {}) {
        return watch.openLink(info, wait);
    }
    // The run of a job over the USB cable.
    std::shared_ptr<JobRun> makeUsbRun(const std::shared_ptr<JobRecord>& job, const std::string& serial,
                                       const std::string& chosen);

    // "login @ computer", at most 60 characters.
    static std::string makeUserName(const std::string& login, const std::string& computer);
    // The computer's pretty name (/etc/machine-info), else its host name.
    static std::string computerName();

    // --- jobs changed ---
    void publishJobs();
    void jobChanged();
    // Stores a run's end, synced to disk; false (logged) when it could not be.
    bool storeEnd(const std::shared_ptr<JobRecord>& job);
    // Stores a record's line (`printed`: the pages it says the printer confirmed).
    void storeProgress(const std::shared_ptr<JobRecord>& job, const Json& snapshot, std::int64_t printed);
    static std::string changeSignature(const JobRecord& job);

    // --- intake and queues ---
    // From the spool server: the new job id once the document and the job's record are on
    // disk, or nothing when the job was refused (its id is taken). Throws StoreError (logged)
    // when the document or the record could not be stored: the file then stays where it was.
    // The job is published and queued by a post that follows, so the answer goes out first.
    std::optional<std::string> take(const SpoolWire::Header& header, const std::filesystem::path& file);
    // Files the document (copies of the files, or the files themselves), binds, claims and
    // queues a new job; false when it was refused or could not be stored (logged), and then
    // the caller's files are where they were.
    bool enqueue(const std::shared_ptr<JobRecord>& job, const JobDoc& doc, std::optional<std::string> serial,
                 bool copyFiles);
    // Files the document in a new folder of the job's own (files already in the jobs folder
    // stay where they are unless copied) and gives it with the filed paths, every file and
    // the folder synced to disk. Throws StoreError when a file cannot be filed, having put
    // back what it moved and removed what it made.
    JobDoc keep(const std::string& id, const JobDoc& doc, bool copy);
    static std::string newJobId(std::int64_t wallMs);
    // The job's printer, else the chosen one; upper case.
    std::string serialOf(const JobRecord& job) const;
    static std::string queueKey(const JobRecord& job);
    void dispatch(const std::shared_ptr<JobRecord>& job);
    void holdForFirmware(const std::string& serial, bool hold);
    void pauseIntake(const std::string& serial);
    void resumeIntake(const std::string& serial);
    bool printing(const std::string& serial) const;
    // Whether the job's run is going on (from its start until its end was handled).
    bool isRunning(const std::string& id) const { return runners_.contains(id); }
    bool jobsBusy() const;
    bool jobsActive() const;
    // Queue keys with waiting jobs or a drain still going.
    std::vector<std::string> queueKeys() const;

    // --- stopping (quit, logout, SIGTERM) ---
    // How long a stop lets the runs that print go on to their end.
    static constexpr std::int64_t stopLimitMs = 10000;
    // Stops printing before the driver goes, so that the end of every run is stored (synced)
    // before the process ends: no run starts any more (queued jobs wait for the next start); a
    // run whose job waits (for its printer, a busy printer) is cancelled at once, one that prints
    // may go on to its end for stopLimitMs and is cancelled then. A job that a run cut short by
    // the stop had not printed stays unfinished, with the pages the printer confirmed, and prints
    // again at the next start. Any thread; the future is ready once the end of every run is
    // handled (at once when none runs). The main actor must go on running its loop until then.
    std::future<void> stopPrinting();

    // --- job actions ---
    void cancel(const std::string& id);
    bool continueDuplex(const std::string& id);
    std::shared_ptr<JobRecord> flipJob() const;
    void dismiss(const std::string& id, bool keepDoc);
    void retry(const std::string& id);
    bool printLostSheets(const std::string& id);
    // Queues a finished job again; true (and nothing done) when its printer is out of reach and
    // its document kept, so the caller offers another printer (PrintAgain.cpp).
    bool printAgain(const std::string& id);
    void saveDefaultPrintOptions(const JobPrintOptions& options);

    // --- printers joined through the relay (RemotePrinters.cpp) ---
    // The health watcher of the joined printers, made on first use and kept (any thread).
    std::shared_ptr<RemoteLooks> remote();
    // Raised whenever the printers one can choose from changed.
    std::int64_t dirRev() const { return dirRev_.get(); }
    // After every look the watcher keeps: the lists redraw, and a chosen printer reached
    // only through the relay shows its latest look.
    void remoteChanged();
    // Joins the printer of an invitation and remembers it; with no printer chosen it becomes
    // the chosen one. Throws what the relay link throws, and RemoteSerialTakenError (nothing
    // stored) when the printer claims the serial of a printer this computer reaches itself or
    // of another joined one, until the user has `confirmed`. Blocks: call it from a task, whose
    // cancel (the driver going) ends it with CancellationError; a record the printer answered
    // is stored even then, only not yet chosen.
    RemotePrinter join(const RemoteWire::Invite& invite, bool confirmed = false);
    // Stores the printer of a join the user confirmed after RemoteSerialTakenError (its
    // `pending` record): the printer admitted this device already, so no second handshake.
    // Blocks as `join`.
    RemotePrinter keepJoined(const RemotePrinter& pending);
    // Makes a joined printer the chosen printer.
    void useCloud(const RemotePrinter& printer);
    // Starts one look at every joined printer (a look younger than a minute is reused).
    void lookOutside();
    // Forgets a joined printer on this computer; the choice stays as it is.
    void forgetRemote(const std::string& id);

    // A task of the driver's own (main actor): cancelled and waited for when the driver goes,
    // so work that calls into the driver from another thread never outlives it.
    TaskHandle<void> spawn(std::function<void()> fn);

    // --- one-off printer commands (RemoteOffice.cpp) ---
    // Runs `op` once on an authenticated session with printer `serial` (any case), which says
    // HELLO as `name`: over the cable when the printer is there, else over the local network
    // (never through the relay). The session is closed before the result comes back; every
    // error, the operation's own included, passes through unchanged. Blocks: call it from a
    // task, never on the main actor. Once the session is open the command runs to its end;
    // cancelling the calling task ends only the search and the wait for the USB port, which
    // gives up after PortGate::commandLimitMs. The driver going ends the command at once, its
    // session included (CancellationError), and waits for it to leave.
    template <class Op>
    auto office(const std::string& serial, const std::string& name, Op op)
        -> std::invoke_result_t<Op&, VtlClient&>;
    // The invitations made on this computer, following every published record.
    RemoteInvites& invites() { return *invites_; }
    // Tells the printer that paper was taken out of the bottom tray; its gate flag (true: still
    // closed). Throws RemoteOfficeError for a printer whose protocol is too old. Blocks as `office`.
    bool trayOk(const std::string& serial);
    // `trayOk` on a task of the driver's own; `done` comes back on the main actor with the failure
    // (none when the printer took it), unless the driver went first.
    void trayOkSoon(const std::string& serial, std::function<void(std::exception_ptr)> done);

    // --- the driver's own jobs ---
    // The picked document to each chosen printer (PrintFile.cpp); true when a job was queued.
    bool printFile(const FilePick& pick, const PrintChoice& choice);
    // The test sheet to the chosen printer over `route`; the job id, or nothing.
    std::optional<std::string> printTestSheet(SpoolWire::Route route);

    // --- printer choice (PrinterChoice.cpp) ---
    // The chosen printer's latest status record and what the screens show for it; written
    // only by `publish`.
    const std::optional<BoardInfo>& board() const { return board_.get(); }
    const MachineState& state() const { return state_.get(); }
    PrinterBook& book() { return *book_; }
    PrinterDirectory& directory() { return *directory_; }
    // Every published record, once board and state hold it (the firmware manager listens).
    Signal<std::optional<BoardInfo>> onPublish;

    // Finds printer `serial` (none: the chosen printer) on the local network: its live
    // record's or remembered address first, then a sweep of the subnets. Blocks: call it
    // from a task, never on the main actor (any other thread may). Cancelling the task
    // ends the probe or the sweep, which then finds nothing.
    std::optional<BoardInfo> resolve(std::optional<std::string> serial = std::nullopt);
    // Publishes the chosen printer's record (or none: not found) and the state shown for it.
    void publish(const std::optional<BoardInfo>& record);
    void choose(const BoardInfo& record);
    void chooseCable(const std::string& serial);
    // Drops the chosen printer and cancels its unfinished jobs.
    void forget();
    // The chosen printer is reached only through the relay.
    bool cloudOnly() const;
    // The printers a file can be sent to: the online ones of the directory, then the joined
    // remote printers that have answered a look.
    std::vector<PrinterDirectory::Entry> printTargets();
    // The addresses a full sweep probes (any thread).
    std::vector<std::string> scanTargets() const;
    static std::vector<std::string> scanTargets(const std::vector<NetInterface>& interfaces);

    // --- settings on the printer (BoardSettings.cpp) ---
    static constexpr const char* setClientName = "VANTREL-macOS-set";
    // Writes one setting into printer `serial` (its name, its alignment): over the cable when
    // it is there, else over the local network. `body` sends the one request on the open,
    // checked and authenticated session and gives the printer's answer, which is returned;
    // a done setting brings the app's picture of the printer up to date. Blocks: call it from
    // a task. Throws the session's errors, TransportError "printer <serial> not found",
    // PortWaitError when the cable stayed busy for 30 s, CancellationError at once on cancel
    // (the caller's, or the driver going, which waits for the setting to leave).
    VtlSetResult setOnPrinter(const std::string& serial, const std::function<VtlSetResult(VtlClient&)>& body);

    // --- printer polling (PrinterPolling.cpp) ---
    static constexpr std::int64_t pollFastMs = 1000;
    static constexpr std::int64_t pollSlowMs = 15000;
    static constexpr std::int64_t searchEveryMs = 15000;
    static constexpr std::int64_t lanHoldMs = 60000;
    // How often the network kind is read again once watching started.
    static constexpr std::int64_t netKindEveryMs = 5000;
    // One poll of the chosen printer, ending with one publish. Blocks: call it from a task.
    void refresh(bool force);
    // A refresh on a task of its own.
    void refreshSoon(bool force = false);
    // One pass of the poll loop: a refresh, then the relay watch started, kept or stopped.
    // Blocks: call it from a task.
    void pollOnce();
    // Poll every second while the window shows (else every 15 s) and watch a relay-only printer.
    void setPollFast(bool fast) { pollFast_ = fast; }
    bool pollFast() const { return pollFast_; }
    // The joined printer the relay watch follows; empty when none runs.
    const std::string& watchId() const { return watchId_; }

    // --- published values: listen here, read with the getters above (main actor) ---
    // Each tells its listeners only when it changed, once the driver's other fields are up to
    // date, with one exception: on a publish `board` changes before `state`, so a listener of
    // `state` sees both, and one of `board` reads the state from before.
    const Observable<std::int64_t>& revObservable() const { return rev_; }
    const Observable<std::int64_t>& dirRevObservable() const { return dirRev_; }
    const Observable<std::int64_t>& printDefaultsRevObservable() const { return printDefaultsRev_; }
    const Observable<std::optional<BoardInfo>>& boardObservable() const { return board_; }
    const Observable<MachineState>& stateObservable() const { return state_; }
    const Observable<UsbState>& usbObservable() const { return usb_; }

    // Another program holds the spool port, so the print queue's jobs do not reach this app
    // (set by the app as its spool server tells it; main actor).
    const Observable<bool>& printPortHeldObservable() const { return printPortHeld_; }
    bool printPortHeld() const { return printPortHeld_.get(); }
    void setPrintPortHeld(bool held) { printPortHeld_.set(held); }

private:
    static void bump(Observable<std::int64_t>& counter) { counter.set(counter.get() + 1); }
    void runOffice(const std::string& serial, const std::string& name,
                   const std::function<void(VtlClient&)>& op);
    // Finds the printer for a command and gives what opens the link to it (caller's thread).
    std::function<std::shared_ptr<VtlLink>()> officeLink(const std::string& wanted,
                                                         const std::stop_token& stop);
    // RemotePrinters.cpp: a stored join remembered in the printer book, chosen when none is.
    void adoptJoined(const RemotePrinter& printer);
    // RemoteOffice.cpp: the invitation tracker and its question to a printer.
    void makeInvites();
    // The serials of the printers this computer reaches itself (network, cable).
    std::vector<std::string> localSerials() const;
    void housekeep();
    // A document filed by `fileDocument`, and what was done to its files.
    struct Filing {
        JobDoc doc;
        std::filesystem::path folder;
        std::vector<std::pair<std::filesystem::path, std::filesystem::path>> moved; // from, to
        std::vector<std::filesystem::path> copies;
        std::vector<std::filesystem::path> copiedForMove; // sources to remove once the job is stored
    };
    Filing fileDocument(const std::string& id, const JobDoc& doc, bool copy);
    // Moves the moved files back and removes the copies and the folder.
    void giveBack(const Filing& filing);
    // `enqueue`, throwing StoreError (logged) when the document or the record cannot be stored.
    // With `answerFirst` it returns as soon as the job is stored, and the job is published and
    // queued by a post to the main actor (the spool server answers the backend in between).
    bool admit(const std::shared_ptr<JobRecord>& job, const JobDoc& doc, std::optional<std::string> serial,
               bool copyFiles, bool answerFirst = false);
    void logQueued(const JobRecord& job);
    void drain(const std::string& key);
    // The drain's loop: runs heads until the queue is empty, a head is blocked (a timer comes
    // back) or a run goes on (its end comes back).
    void drainNext(const std::string& key);
    // Starts the head's run; false when the drain goes on at once (nothing to wait for).
    bool runOne(const std::shared_ptr<JobRecord>& job, const std::string& key);
    void startRun(const std::shared_ptr<JobRecord>& job, const std::shared_ptr<JobRun>& run,
                  const std::shared_ptr<PageSource>& source, const std::string& key, std::uint64_t activity);
    void endRun(const std::shared_ptr<JobRecord>& job, const std::string& key, std::uint64_t activity);
    // Stores the end of a run that has returned, synced, then logs the run's last line; a printed
    // job's documents go once that is on disk. A job that a stop cut short (`cutShort`) and that
    // has not printed is stored unfinished instead. `tell`: onJobChanged hears of it.
    void storeRunEnd(const std::shared_ptr<JobRecord>& job, const std::shared_ptr<JobRun>& run, bool cutShort,
                     bool tell);
    // A run's end as one synced line (`unfinished`: the job as one that waits for the next
    // start, whatever the record says); false when it could not be stored (logged).
    bool settle(const std::shared_ptr<JobRecord>& job, bool unfinished = false);
    // The stop: cancels the runs it ends (each once): every one with `all`, else those whose
    // job waits; then fulfils the waiting stops once no run is left.
    void cutRunsShort(bool all);
    void stopWhenIdle();
    // Ends a job that never reached a run (no printer, no document, canceled first) with one line.
    void endHere(const std::shared_ptr<JobRecord>& job, JobState state, const std::string& key,
                 const std::string& message);
    // A thread of the driver's own for a job's run or a cancel: each ends by itself once its
    // run is cancelled; finished ones are joined as new ones start, the rest when the driver goes.
    void startThread(std::function<void()> fn);
    void joinThreads(bool all);
    void usbChanged(const UsbState& state, const std::vector<std::string>& serials);
    std::string chosenSerial() const { return settings_.printerSerial(); }
    // PrinterChoice.cpp: the book and the directory (at start-up), then their hooks.
    void makeDirectory();
    void hookDirectory();
    // Stores the address of a printer found again (the memory when it is the chosen one, the book).
    const BoardInfo& remember(const BoardInfo& record);
    // PrinterPolling.cpp: the relay watch of a relay-only printer, after each poll.
    void updateWatch();
    // Runs `fn` on the main actor and waits for it; false, without running it, when the calling
    // task is cancelled first or the driver is gone. On the main actor it runs at once.
    bool onMain(const std::function<void()>& fn);
    void stopTasks();
    // BoardSettings.cpp: setOnPrinter inside the gate.
    VtlSetResult writeSetting(const std::string& serial, const std::function<VtlSetResult(VtlClient&)>& body);
    std::int64_t nowMs() const { return clock_->wallMs(); }

    const std::shared_ptr<Clock> clock_;
    const std::filesystem::path home_;
    const FolderLock homeLock_; // taken before anything in the folder is touched
    const std::filesystem::path jobDir_;
    const std::filesystem::path incomingDir_;
    Hooks hooks_;
    AppSettings settings_;
    std::unique_ptr<AppLog> log_;
    std::shared_ptr<NoticeCenter> notices_;
    std::shared_ptr<WatchBox> watchBox_ = std::make_shared<WatchBox>();
    std::unique_ptr<JobStore> store_;
    Intake intake_;
    SleepInhibitor inhibitor_{"printing"};
    std::string userName_;
    bool installedLog_ = false;
    int printerPort_ = VtlProtocol::tcpPort;
    int probePort_ = 80;
    const std::shared_ptr<RemoteKeys> keys_ = std::make_shared<RemoteKeys>(home_);
    std::once_flag remoteOnce_;
    std::shared_ptr<RemoteLooks> remote_;
    std::unique_ptr<RemoteInvites> invites_;
    Connection invitesListen_;
    Observable<std::int64_t> dirRev_{0};

    std::vector<std::shared_ptr<JobRecord>> jobs_;
    Observable<std::int64_t> rev_{0};
    Observable<std::int64_t> printDefaultsRev_{0};
    std::map<std::string, std::string> persisted_;
    // The pages confirmed printed that the last stored line of a running job holds.
    std::map<std::string, std::int64_t> confirmedStored_;
    std::map<std::string, std::vector<std::shared_ptr<JobRecord>>> queues_;
    std::set<std::string> running_;
    std::map<std::string, std::shared_ptr<JobRun>> runners_;
    std::set<std::string> canceledBeforeStart_;
    // Stopping: no run starts any more; the runs the stop cancelled, and who waits for the stop.
    bool stopping_ = false;
    std::set<std::string> stopCanceled_;
    std::vector<std::shared_ptr<std::promise<void>>> stopWaiters_;
    std::optional<Executor::TimerId> stopTimer_;
    std::shared_ptr<Backlog> backlog_ = std::make_shared<Backlog>();
    std::shared_ptr<UsbWatch> usbWatch_;
    Observable<UsbState> usb_;
    Observable<bool> printPortHeld_{false};
    std::vector<std::string> cableSerials_;
    std::map<std::string, std::int64_t> pausedPrinters_;
    std::set<std::string> fwHeld_;

    // Printer choice.
    std::shared_ptr<PrinterBook> book_;
    std::shared_ptr<PrinterDirectory> directory_;
    OtaRestartWatch ota_;
    Observable<std::optional<BoardInfo>> board_;
    Observable<MachineState> state_{MachineState::offline()};

    // Printer polling: the monotonic times of the last search by serial and before which a joined
    // printer is not looked for on the local network (any task).
    std::atomic<std::int64_t> lastScan_{std::numeric_limits<std::int64_t>::min()};
    std::atomic<std::int64_t> lanRetryAt_{std::numeric_limits<std::int64_t>::min()};
    bool pollFast_ = false;
    std::optional<TaskHandle<void>> poller_;
    std::optional<TaskHandle<void>> watchTask_;
    std::string watchId_;
    std::vector<TaskHandle<void>> tasks_;
    struct OwnThread {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<OwnThread> threads_;
    // The network kind, read by the relay's path check; polled once watching started.
    std::shared_ptr<NetKind> netKind_;
    // Shared with posted work and timers, which do nothing once the driver is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

template <class Op>
auto Driver::office(const std::string& serial, const std::string& name, Op op)
    -> std::invoke_result_t<Op&, VtlClient&> {
    using Result = std::invoke_result_t<Op&, VtlClient&>;
    std::optional<Result> result;
    runOffice(serial, name, [&](VtlClient& client) { result.emplace(op(client)); });
    return std::move(*result);
}

} // namespace vantrel
