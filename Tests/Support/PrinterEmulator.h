// A printer, as the printer protocol sees it, for tests and the demo.
//
// It serves sessions over TCP (any port on 127.0.0.x) and over in-memory pipes,
// answers GET /api/info over HTTP, and plays a printer that tests can script:
// the protocol level, serial, firmware and nonce of its HELLO answer, the
// status JSON, how job requests are answered (grant, wait in line, refuse),
// events, two-sided states, settings, the firmware upload and the
// remote-management messages. Faults come on demand: hooks can stay silent,
// answer late, send ERR or malformed bytes, or drop the connection.
//
// It shares no code with the client's protocol layer: it cuts frames itself,
// builds its answers itself, checks AUTH with OpenSSL's HMAC and inflates
// pages with zlib before decoding them into bitmaps (EmulatedPage).
#pragma once

#include "Base/Bytes.h"
#include "Support/EmulatedPage.h"
#include "Vtl/VtlStream.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace vantrel::test {

// The message types as the printer knows them (its own table, not the client's).
enum class EmuType : std::uint8_t {
    HELLO = 0x01,
    STATUS = 0x02,
    PING = 0x03,
    AUTH = 0x04,
    JOB_REQ = 0x10,
    PAGE_BEGIN = 0x11,
    PAGE_DATA = 0x12,
    PAGE_END = 0x13,
    JOB_END = 0x14,
    CANCEL = 0x15,
    QUEUE = 0x16,
    SET = 0x17,
    PASS_END = 0x18,
    FLIP_GO = 0x19,
    RESUME = 0x1A,
    TRAY_OK = 0x1B,
    FW_BEGIN = 0x20,
    FW_DATA = 0x21,
    RM_GET = 0x30,
    RM_SET = 0x31,
    RM_INVITE = 0x32,
    RM_DEVICE = 0x33,
    HELLO_OK = 0x81,
    STATUS_R = 0x82,
    PONG = 0x83,
    AUTH_OK = 0x84,
    JOB_OK = 0x90,
    JOB_WAIT = 0x91,
    JOB_NO = 0x92,
    JOB_EVENT = 0x93,
    JOB_DONE = 0x94,
    CANCEL_OK = 0x95,
    PAGE_GO = 0x96,
    PAGE_AGAIN = 0x97,
    SET_DONE = 0x98,
    DUP_EVENT = 0x99,
    FW_READY = 0xA0,
    FW_RESULT = 0xA1,
    RM_INFO = 0xB0,
    RM_INVITE_OK = 0xB1,
    RM_DONE = 0xB2,
    ERR = 0xFF,
};

// One frame as the emulator saw it.
struct EmuFrame {
    int session = 0;
    EmuType type{};
    Bytes payload;
    // When it arrived, in milliseconds of Clock::current() (a test's ManualClock steps it).
    std::int64_t atMs = 0;
};

// Builds the payload of one frame, little-endian, the emulator's own way.
class EmuPayload {
public:
    EmuPayload& u8(unsigned v);
    EmuPayload& u16(unsigned v);
    EmuPayload& u32(std::uint32_t v);
    EmuPayload& bytes(ByteView b);
    EmuPayload& str(std::string_view s); // length byte + bytes (at most 255)
    const Bytes& data() const { return b_; }
    operator ByteView() const { return b_; }

private:
    Bytes b_;
};

// A cursor over a payload the emulator received; reads past the end fail with std::out_of_range.
class EmuCursor {
public:
    explicit EmuCursor(const Bytes& b) : b_(b) {}
    unsigned u8();
    unsigned u16();
    std::uint32_t u32();
    Bytes bytes(std::size_t n);
    std::string str();
    std::size_t left() const { return b_.size() - at_; }

private:
    const Bytes& b_;
    std::size_t at_ = 0;
};

// Frames as raw bytes: the header the emulator writes, for tests that send odd bytes.
Bytes emuFrame(EmuType type, ByteView payload);

class PrinterEmulator;
class EmulatedUsbPipe;

// One connection of a client to the emulator.
class EmuSession {
public:
    int index() const { return index_; }
    // Sends one frame; ignored once the connection is gone.
    void send(EmuType type, ByteView payload = {});
    // Sends bytes as they are (bad magic, oversized headers, pieces of frames).
    void sendRaw(ByteView bytes);
    // Sends bytes in pieces of `piece` bytes with a pause between them.
    void sendSplit(ByteView bytes, std::size_t piece, int pauseMs);
    // Ends the connection at once.
    void drop();

    // Printer messages the tests push at any time.
    void jobEvent(std::uint32_t job, int phase, int sheetsOut, int pages, int hold,
                  std::string_view message = {});
    void jobDone(std::uint32_t job, int outcome, int sheetsOut, std::string_view message = {});
    void jobNo(int code, std::string_view message);
    // Asks for the pages from `page` again; PAGE_BEGIN of any other page goes unanswered until it comes.
    // Sent while PAGE_DATA comes in (from its hook), it throws that page away with the rest of its frames.
    void pageAgain(int page);
    void dupEvent(std::uint32_t job, int state, std::uint32_t token, bool gate = false,
                  const std::vector<int>& skipped = {}, int fronts = 0, int secondsLeft = 0);
    void err(int code, std::string_view message);
    bool dropped() const { return dropped_; }
    // The session's thread is done; the next session to open joins it.
    bool ended() const { return finished_; }
    std::string clientName() const;
    bool authed() const { return authed_; }
    PrinterEmulator& printer() { return emu_; }

private:
    friend class PrinterEmulator;
    EmuSession(PrinterEmulator& emu, int index, std::unique_ptr<VtlStream> stream);
    void run();

    PrinterEmulator& emu_;
    int index_;
    // The connection; released (and so closed) when the session ends.
    std::shared_ptr<VtlStream> stream() const;
    mutable std::mutex streamLock_; // guards stream_
    std::shared_ptr<VtlStream> stream_;
    std::mutex writeLock_;
    std::atomic<bool> dropped_{false};
    std::atomic<bool> authed_{false};
    bool helloDone_ = false;
    std::string clientName_;
    mutable std::mutex nameLock_;
    // The page being received on this session.
    std::optional<EmulatedPage> page_;
    // After PAGE_AGAIN: the page the printer waits for; other pages are ignored until it comes.
    std::atomic<int> awaiting_{0};
    std::atomic<bool> discard_{false};
    bool skipping_ = false;
    // The firmware being received.
    std::optional<Bytes> firmware_;
    std::uint32_t firmwareSize_ = 0;
    std::thread thread_;
    // Set as the last step of the session's thread: it may be joined at once.
    std::atomic<bool> finished_{false};
};

// A job request as the emulator received it.
struct EmuJobRequest {
    int session = 0;
    std::uint32_t ticket = 0;
    int pages = 0;
    std::string name;
    std::string user;
    std::optional<int> flags; // only from level-5 clients
};

// How the emulator answers a job request.
struct EmuJobAnswer {
    enum Kind { grant, wait, refuse, silent } kind = grant;
    std::uint32_t jobId = 0; // grant: 0 picks the next job id
    std::uint32_t ticket = 0;
    int position = 0;
    int retryMs = 0;
    int code = 0;
    std::string message;
};

// One QUEUE report.
struct EmuQueueReport {
    int session = 0;
    std::uint32_t source = 0;
    std::uint32_t head = 0;
    std::string who;
    struct Item {
        std::uint32_t tag;
        int pages;
        int route;
        bool operator==(const Item&) const = default;
    };
    std::vector<Item> items;
};

// The serial of the emulator people run by hand (scripts/run.sh, with files or the tray app):
// hexadecimal, as the app's look for printers on the network takes.
inline constexpr const char* runSerial = "A1B2C3D4E5F6";

class PrinterEmulator {
public:
    struct Options {
        int proto = 5;
        std::string firmware = "2.4.1";
        std::string serial = "VT24A0001234";
        std::string model = "VANTREL P1";
        // Exactly 32 bytes are sent; shorter is padded with '0', longer cut.
        Bytes nonce = toBytes("0123456789abcdef0123456789abcdef");
        // The 32-byte protocol key AUTH and FW_BEGIN proofs are checked against.
        Bytes key;
        std::string statusJson = R"({"state":"idle","serial":"VT24A0001234","paper":1,"toner":80})";
        // Answer PING with PONG.
        bool pong = true;
        // Send a JOB_EVENT after every page and JOB_DONE after JOB_END.
        bool events = true;
        // Read at most this many bytes at a time, pausing between reads (a slow printer).
        std::size_t readChunk = 0;
        int readPauseMs = 0;
        // Firmware version reported after an upload.
        std::string newFirmware = "2.5.0";
        // HTTP: the status of the GET /api/info answer (the body is sent only with 200).
        int httpStatus = 200;
        // HTTP: read the request and never answer (the client has to give up)...
        bool httpSilent = false;
        // ...or, when above 0, end the connection unanswered after this many ms.
        int httpHoldMs = 0;
    };

    // HTTP connections open at once, shared by every emulator a test hands it to.
    struct HttpGauge {
        std::mutex mutex;
        int open = 0;
        int most = 0; // the largest `open` seen
        int total = 0;
    };

    // Called for every frame before the built-in behaviour; true means handled.
    using Hook = std::function<bool(EmuSession&, const EmuFrame&)>;

    PrinterEmulator();
    explicit PrinterEmulator(Options options);
    ~PrinterEmulator();
    PrinterEmulator(const PrinterEmulator&) = delete;
    PrinterEmulator& operator=(const PrinterEmulator&) = delete;

    // Listens for protocol sessions; returns the port (0 picks a free one).
    int listen(const std::string& host = "127.0.0.1", int port = 0);
    // Closes the listening socket: new connections are refused, open sessions go on.
    void stopListening();
    // Serves GET /api/info with the status JSON; returns the port. May be called
    // again to listen on more addresses.
    int listenHttp(const std::string& host = "127.0.0.1", int port = 0);
    // Counts this emulator's HTTP connections in `gauge` (set before listenHttp).
    void countHttp(std::shared_ptr<HttpGauge> gauge) { httpGauge_ = std::move(gauge); }
    // The HTTP requests received so far (head only, as sent).
    std::vector<std::string> httpRequests() const;
    // A session over an in-memory pipe; the returned end is the client's.
    std::unique_ptr<VtlStream> connect();
    // A session over the emulated USB cable: the printer's bulk pipes and control requests.
    std::shared_ptr<EmulatedUsbPipe> connectUsb();

    Options& options() { return options_; }
    void on(EmuType type, Hook hook);
    // The status JSON of STATUS and GET /api/info. Both report the pages printed so far as
    // "pg" unless the JSON names that counter itself.
    void setStatusJson(std::string json);
    // Decides every job request; the default grants each at once.
    void script(std::function<EmuJobAnswer(const EmuJobRequest&)> jobScript);
    // A line of `ahead` jobs: the first request gets a ticket, each later request
    // with that ticket (on any session) moves one place up, and the request at
    // place 0 is granted. Tickets survive reconnection.
    void waitInLine(int ahead, int retryMs = 50);
    // The remote-management record sent for RM_GET.
    void setRmInfo(Bytes payload);

    // Observation (copies; safe from any thread).
    std::vector<EmuFrame> received() const;
    std::vector<EmuType> receivedTypes(int session = -1) const;
    // Every page received so far, decoded now (the emulator keeps them as they came).
    std::vector<EmulatedPage> pages() const;
    std::size_t pageCount() const;
    // Page `index` (from 0) of those, decoded; throws std::out_of_range beyond them.
    EmulatedPage page(std::size_t index) const;
    std::vector<EmuJobRequest> jobRequests() const;
    std::vector<EmuQueueReport> queues() const;
    std::vector<std::string> helloNames() const;
    std::vector<std::uint32_t> cancels() const;
    // Problems with what the client sent (limits, unknown types, bad proofs of AUTH, pages
    // that do not decode: those are found when pages or faults are asked for).
    std::vector<std::string> faults() const;
    Bytes firmwareReceived() const;
    int sessionCount() const;
    // Session threads started and not yet joined.
    int sessionThreads() const;
    // The session with that index (waits up to 5 s for it to open); nullptr when none came.
    EmuSession* session(int index);
    // Waits until `done()` holds, re-checking whenever something happens here
    // and every few milliseconds (for conditions on the client's side); false on time-out.
    bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000) const;
    // Waits until `count` frames of `type` have arrived.
    bool waitForType(EmuType type, int count = 1, int timeoutMs = 5000) const;

    // The emulator's own check of a proof (HMAC-SHA256 of domain + nonce + "|" + serial).
    Bytes proof(const std::string& domain) const;
    // The nonce as the client reads it: UTF-8 with invalid sequences replaced.
    std::string nonceText() const;

private:
    friend class EmuSession;
    void handle(EmuSession& s, const EmuFrame& f);
    void builtIn(EmuSession& s, const EmuFrame& f);
    void fault(const std::string& what);
    void checkPages() const;
    void noteFaults(std::span<const EmulatedPage> fresh) const;
    // Something changed: wakes every waitUntil.
    void bump();
    EmuSession& addSession(std::unique_ptr<VtlStream> stream);
    void acceptLoop(int fd, bool http);
    void serveHttp(int fd);
    std::uint32_t nextJobId();

    Options options_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::uint64_t generation_ = 0;
    std::map<EmuType, Hook> hooks_;
    std::function<EmuJobAnswer(const EmuJobRequest&)> jobScript_;
    std::vector<std::unique_ptr<EmuSession>> sessions_;
    int sessionThreads_ = 0;
    std::vector<EmuFrame> received_;
    std::vector<EmulatedPage> pages_; // as they came, not decoded
    // The first pages whose faults are known; guarded by `checkMutex_`, taken before `mutex_`.
    mutable std::mutex checkMutex_;
    mutable std::size_t pagesChecked_ = 0;
    std::vector<EmuJobRequest> jobRequests_;
    std::vector<EmuQueueReport> queues_;
    std::vector<std::string> helloNames_;
    std::vector<std::uint32_t> cancels_;
    mutable std::vector<std::string> faults_;
    std::set<std::uint32_t> knownJobs_;
    Bytes firmware_;
    Bytes rmInfo_;
    std::uint32_t lastJobId_ = 100;
    std::uint32_t currentJob_ = 0;
    int pagesDone_ = 0;

    int listenFd_ = -1;
    std::thread acceptThread_;
    std::vector<int> httpFds_;
    std::vector<std::thread> httpThreads_;
    std::vector<std::thread> httpWorkers_;
    std::set<int> httpOpen_; // answering connections, shut down when the emulator goes
    std::vector<std::string> httpRequests_;
    std::shared_ptr<HttpGauge> httpGauge_;
    std::atomic<bool> stopping_{false};
};

} // namespace vantrel::test
