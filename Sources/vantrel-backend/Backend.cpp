#include "vantrel-backend/Backend.h"

#include "Base/Utf8.h"
#include "SpoolWire/DescriptorIo.h"
#include "SpoolWire/LoopbackAddress.h"
#include "vantrel-backend/JobOptions.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace vantrel {

namespace {

constexpr std::size_t maxAnswer = 1024;
// What follows an exit for a retry: the printing system holds the job and runs the backend again
// later, until its retry limit (JobRetryLimit) aborts the job.
constexpr std::string_view triedAgain =
    "the printing system tries the job again later, up to its retry limit";
// The one buffer a document passes through, from its file to the socket.
constexpr std::size_t copyBuffer = std::size_t{256} << 10;

// An optional "+" or "-", then digits only, within the 64-bit range; else 1.
// The app holds copies between 1 and 99 itself.
std::int64_t copiesOf(const std::string& text) {
    std::string_view digits = text;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-'))
        digits.remove_prefix(1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return 1;
    std::string_view number = text;
    if (number[0] == '+')
        number.remove_prefix(1);
    std::int64_t copies = 1;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), copies);
    if (error != std::errc() || end != number.data() + number.size())
        return 1;
    return copies;
}

// A file of its own for the copy of standard input, gone once closed: in the
// printing system's temporary folder (TMPDIR), never named in a shared one.
int temporaryFile() {
    std::error_code error;
    const auto folder = std::filesystem::temp_directory_path(error);
    const std::string dir = error ? "/tmp" : folder.string();
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
        return fd;
    // A file system without unnamed files: a fresh name, removed at once.
    std::string name = dir + "/vantrel-XXXXXX";
    const int named = ::mkostemp(name.data(), O_CLOEXEC);
    if (named >= 0)
        ::unlink(name.c_str());
    return named;
}

bool isControl(std::string_view text, std::size_t i, std::size_t& length) {
    const auto c = static_cast<unsigned char>(text[i]);
    length = 1;
    if (c < 0x20 || c == 0x7f)
        return true;
    // U+0080...U+009F
    length = 2;
    return c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9f;
}

} // namespace

Backend::Document::~Document() {
    if (owned && fd >= 0)
        ::close(fd);
}

void Backend::defaultSleep(std::chrono::milliseconds pause) {
    std::this_thread::sleep_for(pause);
}

bool Backend::pollReady(int fd, short events, std::chrono::milliseconds limit) {
    pollfd entry{fd, events, 0};
    const auto ms = std::clamp<std::chrono::milliseconds::rep>(limit.count(), 0, INT_MAX);
    return ::poll(&entry, 1, static_cast<int>(ms)) > 0;
}

std::optional<uid_t> Backend::localAccount(const std::string& user) {
    if (user.empty())
        return std::nullopt;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
        return std::nullopt;
    }
    return found->pw_uid;
}

SocketOwner Backend::appEndOwner(const sockaddr_in& self, const sockaddr_in& app) {
    // The app's end of a fresh connection carries the owner of the listening
    // socket that took it, even before the app has accepted it.
    const auto table = TcpSocketTable::read();
    if (!table)
        return {SocketOwner::Found::unreadable};
    const auto* entry = table->find(app, self);
    if (!entry || entry->state != TcpSocketTable::established)
        return {};
    return SocketOwner::of(entry->uid);
}

std::string Backend::printable(std::string_view line) {
    const std::string text = repairUtf8(line);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = 1;
        if (isControl(text, i, length)) {
            i += length;
            continue;
        }
        out += text[i++];
    }
    return out;
}

void Backend::say(std::string_view line) const {
    writeAll(io_.err, printable(line) + "\n");
}

int Backend::run(const std::vector<std::string>& args, const std::optional<std::string>& deviceUri) {
    if (args.size() == 1) {
        writeAll(io_.out, "direct vantrel:/wifi \"KEL VANTREL\" \"KEL VANTREL - WIFI\"\n"
                          "direct vantrel:/usb \"KEL VANTREL\" \"KEL VANTREL - USB\"\n");
        return OK;
    }
    if (args.size() != 6 && args.size() != 7) {
        say("Usage: vantrel job-id user title copies options [file]");
        return FAILED;
    }

    Document doc;
    switch (openDocument(args, doc)) {
    case Read::unreadable:
        say("ERROR: cannot read " + doc.name);
        return CANCEL;
    case Read::tooLarge:
        say("ERROR: The document is larger than the KEL VANTREL app takes (2 GiB)");
        return CANCEL;
    case Read::cannotKeep:
        // A passing shortage: the printing system keeps the job and sends it again.
        say("ERROR: cannot keep standard input for sending (errno " + std::to_string(doc.error) +
            ") - is the temporary folder full? The printing system tries the job again later, up to its "
            "retry limit");
        return RETRY;
    case Read::ok:
        break;
    }
    if (doc.size == 0) {
        // Standard input is what the queue's filters made of the document: nothing at all when
        // one of them failed (a damaged PDF, a picture they cannot read). The job ends here with
        // this line, and the printing system takes this exit over the filter's, which would
        // leave the job stopped for good.
        if (args.size() == 6) {
            say("ERROR: Nothing to print - the printing system could not convert the document (damaged, "
                "or of a kind it cannot read)");
            return CANCEL;
        }
        say("INFO: empty document - nothing to print");
        return OK;
    }
    // The queue's filters hand over a PDF, or a picture the app reads itself; anything else
    // (a raw queue of an earlier version, a filter that failed) would only fail in the app
    // after "OK".
    const auto content = contentOf(doc);
    if (!content) {
        say("ERROR: The file " + std::string(SpoolWire::notPdfReason));
        return CANCEL;
    }

    SpoolWire::Header header;
    header.route = SpoolWire::routeOfDeviceUri(deviceUri);
    header.title = SpoolWire::cleanTitle(args[3]);
    header.user = repairUtf8(args[2]);
    header.copies = copiesOf(args[4]);
    header.cupsJob = repairUtf8(args[1]);
    header.size = doc.size;
    if (*content != SpoolWire::Content::pdf) {
        // A picture is laid out by the app: on the paper and in the turn the job asked for.
        const auto options = JobOptions::read(args[5]);
        header.paper = JobOptions::paperOf(options);
        header.turn = JobOptions::turnOf(options);
    }
    const std::string head = SpoolWire::encode(header);
    if (static_cast<std::int64_t>(head.size()) - 1 > SpoolWire::maxHeader) {
        // The app would only answer "ERR header too long": refuse here, for good.
        say("ERROR: The job's title, user name or number is too long for the KEL VANTREL app");
        return CANCEL;
    }

    // The document goes only to an app run by the job's own user. A user
    // without a local account has no app that may take it.
    const auto owner = hooks_.accountOf(args[2]);
    if (!owner) {
        say("ERROR: The job's user has no account on this computer - the KEL VANTREL app cannot take the "
            "job");
        return CANCEL;
    }

    // The app may not be running yet (its user has not logged in, or quit it), or not able to
    // store the document: the backend waits for it as long as it takes, as the printing system's
    // own backends wait for a printer that is off, and the job stays in the queue. A cancel ends
    // the wait at once (the printing system sends SIGTERM). Only a port held by another user's
    // program, which this job's app cannot take while it holds it, ends the wait after a limit:
    // the printing system then holds the job and the jobs behind it go on.
    Wait wait;
    for (;;) {
        const int socket = connectToApp(*owner, wait);
        if (socket < 0)
            return RETRY;
        Missed missed = Missed::none;
        const auto code = handOver(socket, head, doc, missed);
        ::close(socket);
        if (code) {
            if (wait.told != Missed::none)
                say("STATE: -connecting-to-device");
            return *code;
        }
        if (!waitAgain(missed, wait))
            return RETRY;
        if (::lseek(doc.fd, doc.start, SEEK_SET) != doc.start) {
            say("ERROR: cannot read " + doc.name + " again");
            return RETRY;
        }
    }
}

Backend::Read Backend::openDocument(const std::vector<std::string>& args, Document& doc) const {
    const bool named = args.size() == 7;
    doc.name = named ? args[6] : "standard input";
    doc.fd = named ? ::open(args[6].c_str(), O_RDONLY | O_CLOEXEC) : io_.in;
    doc.owned = named;
    if (doc.fd < 0)
        return Read::unreadable;
    struct stat info {};
    if (fstat(doc.fd, &info) != 0)
        return Read::unreadable;
    if (S_ISDIR(info.st_mode))
        return Read::unreadable;
    if (!S_ISREG(info.st_mode))
        return keepInTemporaryFile(doc.fd, doc);
    // A regular file is sent from where it stands: its size is known.
    const off_t position = ::lseek(doc.fd, 0, SEEK_CUR);
    doc.start = position > 0 ? position : 0;
    doc.size = info.st_size - doc.start;
    return doc.size > SpoolWire::maxSize ? Read::tooLarge : Read::ok;
}

std::optional<SpoolWire::Content> Backend::contentOf(const Document& doc) {
    std::string start(SpoolWire::pdfHeaderWindow, '\0');
    const off_t position = ::lseek(doc.fd, 0, SEEK_CUR);
    std::size_t have = 0;
    while (have < start.size()) {
        const ssize_t n = ::pread(doc.fd, start.data() + have, start.size() - have,
                                  (position > 0 ? position : 0) + static_cast<off_t>(have));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        have += static_cast<std::size_t>(n);
    }
    start.resize(have);
    return SpoolWire::contentOf(start);
}

Backend::Read Backend::keepInTemporaryFile(int in, Document& doc) {
    // A pipe tells its size only at its end, and the header comes first: copy
    // it into a file of our own, through one buffer.
    const int copy = temporaryFile();
    if (copy < 0) {
        doc.error = errno;
        return Read::cannotKeep;
    }
    if (doc.owned)
        ::close(doc.fd);
    doc.fd = copy;
    doc.owned = true;
    std::vector<char> buffer(copyBuffer);
    for (;;) {
        const ssize_t n = readSome(in, buffer.data(), buffer.size());
        if (n < 0)
            return Read::unreadable;
        if (n == 0)
            break;
        doc.size += n;
        if (doc.size > SpoolWire::maxSize)
            return Read::tooLarge;
        if (!writeAll(copy, std::string_view(buffer.data(), static_cast<std::size_t>(n)))) {
            doc.error = errno;
            return Read::cannotKeep;
        }
    }
    return ::lseek(copy, 0, SEEK_SET) == 0 ? Read::ok : Read::unreadable;
}

std::string Backend::waitingLine(Missed missed) const {
    const std::string port = "(127.0.0.1:" + std::to_string(hooks_.port) + ")";
    switch (missed) {
    case Missed::otherUser:
        return "INFO: Waiting for the KEL VANTREL app - its port " + port +
               " is held by another user's program";
    case Missed::ownerUnknown:
        return "INFO: Waiting for the KEL VANTREL app - cannot tell who holds its port " + port +
               ": the socket table cannot be read";
    case Missed::cannotStore:
        return "INFO: Waiting for the KEL VANTREL app - it cannot store the document now (is its disk "
               "full?); the job stays in the queue until it can";
    case Missed::none:
    case Missed::noListener:
        break;
    }
    return "INFO: Waiting for the KEL VANTREL app - open it to print; the job stays in the queue until then";
}

std::string Backend::givingUpLine(Missed missed) const {
    const std::string port = "(127.0.0.1:" + std::to_string(hooks_.port) + ")";
    if (missed == Missed::ownerUnknown) {
        return "ERROR: Cannot tell who holds the KEL VANTREL app's port " + port +
               ": the socket table cannot be read; " + std::string(triedAgain);
    }
    return "ERROR: Another user's program holds the KEL VANTREL app's port " + port + "; " +
           std::string(triedAgain);
}

int Backend::connectToApp(uid_t owner, Wait& wait) const {
    for (;;) {
        Missed missed = Missed::none;
        const int socket = attempt(owner, missed);
        if (socket >= 0) {
            // Connected: the app is there. A wait for its room goes on until it takes the job.
            if (wait.told != Missed::none && wait.told != Missed::cannotStore) {
                say("STATE: -connecting-to-device");
                wait.told = Missed::none;
            }
            wait.deadline.reset();
            return socket;
        }
        if (!waitAgain(missed, wait))
            return -1;
    }
}

bool Backend::waitAgain(Missed missed, Wait& wait) const {
    if (wait.told == Missed::none)
        say("STATE: +connecting-to-device");
    if (missed != wait.told) {
        // The reason shows as the printer's state message while the backend waits.
        say(waitingLine(missed));
        wait.told = missed;
    }
    // Another program on the port: the limit runs from when the backend first found it so.
    if (missed == Missed::otherUser || missed == Missed::ownerUnknown) {
        if (!wait.deadline)
            wait.deadline = hooks_.now() + hooks_.waitLimit;
        if (hooks_.now() > *wait.deadline) {
            say(givingUpLine(missed));
            return false;
        }
    } else {
        wait.deadline.reset();
    }
    hooks_.sleep(hooks_.retryPause);
    return true;
}

int Backend::attempt(uid_t owner, Missed& missed) const {
    missed = Missed::noListener;
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (socket < 0)
        return -1;
    const sockaddr_in app = loopbackAddress(hooks_.port);
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&app), sizeof app) != 0) {
        ::close(socket);
        return -1;
    }
    sockaddr_in self{};
    socklen_t length = sizeof self;
    const SocketOwner appOwner = getsockname(socket, reinterpret_cast<sockaddr*>(&self), &length) == 0
                                     ? hooks_.appOwner(self, app)
                                     : SocketOwner{SocketOwner::Found::unreadable};
    if (!appOwner.is(owner)) {
        missed = appOwner.found == SocketOwner::Found::unreadable ? Missed::ownerUnknown : Missed::otherUser;
        ::close(socket);
        return -1;
    }
    missed = Missed::none;
    return socket;
}

std::optional<int> Backend::handOver(int socket, const std::string& head, const Document& doc,
                                     Missed& missed) const {
    // One limit for the whole exchange, longer for a larger document.
    const auto limit =
        hooks_.exchangeLimit + std::chrono::milliseconds(doc.size * 1000 / hooks_.exchangeRate);
    const auto deadline = hooks_.now() + limit;
    const Sent sent = sendDocument(socket, head, doc, deadline);
    if (sent == Sent::documentShort) {
        say("ERROR: cannot read " + doc.name + " to its end");
        return CANCEL;
    }
    // Even after a failed send the app may have answered: a refusal sent
    // before the whole document arrived ends the job instead of retrying it.
    const Answer answer = readAnswer(socket, deadline);
    if (!answer.line) {
        if (sent == Sent::late || answer.late) {
            say("ERROR: The KEL VANTREL app did not answer within " +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + " s; " +
                std::string(triedAgain));
        } else {
            say(sent == Sent::all ? "ERROR: No answer from the KEL VANTREL app"
                                  : "ERROR: The KEL VANTREL app closed the connection");
        }
        return RETRY;
    }
    const std::string& line = *answer.line;
    if (line.starts_with("OK")) {
        say("INFO: Sent to the KEL VANTREL app (" + line.substr(SpoolWire::characterPrefixLength(line, 3)) +
            ")");
        return OK;
    }
    // The app could not store it (a full disk) or was closing: the backend waits and tries again
    // until the app takes the job, whatever the queue's error policy.
    if (SpoolWire::asksToTryAgain(line)) {
        missed = line == SpoolWire::cannotStoreAnswer ? Missed::cannotStore : Missed::noListener;
        return std::nullopt;
    }
    say("ERROR: The KEL VANTREL app refused the job: " + line);
    return CANCEL;
}

Backend::Sent Backend::sendDocument(int socket, std::string_view head, const Document& doc,
                                    Clock::time_point deadline) const {
    Sent sent = sendBefore(socket, head, deadline);
    std::vector<char> buffer(copyBuffer);
    for (std::int64_t left = doc.size; sent == Sent::all && left > 0;) {
        const ssize_t n = readSome(doc.fd, buffer.data(),
                                   static_cast<std::size_t>(std::min<std::int64_t>(left, copyBuffer)));
        if (n <= 0)
            return Sent::documentShort;
        left -= n;
        sent = sendBefore(socket, std::string_view(buffer.data(), static_cast<std::size_t>(n)), deadline);
    }
    return sent;
}

Backend::Sent Backend::sendBefore(int socket, std::string_view bytes, Clock::time_point deadline) const {
    while (!bytes.empty()) {
        if (!readyBefore(socket, POLLOUT, deadline))
            return Sent::late;
        const ssize_t n = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (n <= 0)
            return Sent::closed;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return Sent::all;
}

Backend::Answer Backend::readAnswer(int socket, Clock::time_point deadline) const {
    // A line feed ends the line; so do its 1024th byte, the end of the
    // connection and the deadline, each with what has come.
    Answer answer;
    std::string line;
    while (line.size() < maxAnswer) {
        if (!readyBefore(socket, POLLIN, deadline)) {
            answer.late = true;
            break;
        }
        char c = 0;
        const ssize_t n = receiveSome(socket, &c, 1, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (n <= 0)
            break;
        if (c == '\n') {
            answer.line = repairUtf8(line);
            return answer;
        }
        line += c;
    }
    if (!line.empty())
        answer.line = repairUtf8(line);
    return answer;
}

bool Backend::readyBefore(int fd, short events, Clock::time_point deadline) const {
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - hooks_.now());
        if (left <= std::chrono::milliseconds::zero()) // what is there already still counts
            return hooks_.waitReady(fd, events, std::chrono::milliseconds::zero());
        if (hooks_.waitReady(fd, events, left))
            return true;
    }
}

} // namespace vantrel
