#include "vantrel-backend/Backend.h"

#include "Base/Utf8.h"
#include "SpoolWire/LoopbackAddress.h"
#include "SpoolWire/TcpSocketTable.h"

#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace vantrel {

namespace {

constexpr std::size_t maxAnswer = 1024;
constexpr std::size_t readChunk = 1 << 20;

void writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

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

// Whether `fd` is a regular file with more than the spool limit left to read;
// such a document is refused without reading it.
bool tooLargeToRead(int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    const off_t position = lseek(fd, 0, SEEK_CUR);
    return info.st_size - (position > 0 ? position : 0) > SpoolWire::maxSize;
}

// Reads `fd` to its end into `doc`; false on a read error. Stops once the
// document has grown past the spool limit.
bool readToEnd(int fd, std::string& doc) {
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
        info.st_size <= SpoolWire::maxSize) {
        doc.reserve(static_cast<std::size_t>(info.st_size));
    }
    for (;;) {
        const std::size_t used = doc.size();
        doc.resize(used + readChunk);
        const ssize_t n = ::read(fd, doc.data() + used, readChunk);
        doc.resize(used + static_cast<std::size_t>(n > 0 ? n : 0));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0 || static_cast<std::int64_t>(doc.size()) > SpoolWire::maxSize)
            return true;
    }
}

} // namespace

void Backend::defaultSleep(std::chrono::milliseconds pause) {
    std::this_thread::sleep_for(pause);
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

std::optional<uid_t> Backend::appEndOwner(const sockaddr_in& self, const sockaddr_in& app) {
    // The app's end of a fresh connection carries the owner of the listening
    // socket that took it, even before the app has accepted it.
    const auto table = TcpSocketTable::read();
    if (!table)
        return std::nullopt;
    const auto* entry = table->find(app, self);
    if (!entry || entry->state != TcpSocketTable::established)
        return std::nullopt;
    return entry->uid;
}

void Backend::say(std::string_view line) const {
    std::string text(line);
    text += '\n';
    writeAll(io_.err, text);
}

int Backend::run(const std::vector<std::string>& args, std::optional<std::string> deviceUri) {
    if (args.size() == 1) {
        writeAll(io_.out, "direct vantrel:/wifi \"KEL VANTREL\" \"KEL VANTREL - WIFI\"\n"
                          "direct vantrel:/usb \"KEL VANTREL\" \"KEL VANTREL - USB\"\n");
        return OK;
    }
    if (args.size() != 6 && args.size() != 7) {
        say("Usage: vantrel job-id user title copies options [file]");
        return FAILED;
    }

    std::string doc;
    switch (readDocument(args, doc)) {
    case Read::unreadable:
        say("ERROR: cannot read " + (args.size() == 7 ? args[6] : std::string("standard input")));
        return FAILED;
    case Read::tooLarge:
        say("ERROR: The document is larger than the KEL VANTREL app takes (2 GiB)");
        return FAILED;
    case Read::ok:
        break;
    }
    if (doc.empty()) {
        say("INFO: empty document - nothing to print");
        return OK;
    }

    SpoolWire::Header header;
    header.route = SpoolWire::routeOfDeviceUri(deviceUri);
    header.title = SpoolWire::cleanTitle(args[3]);
    header.user = repairUtf8(args[2]);
    header.copies = copiesOf(args[4]);
    header.cupsJob = repairUtf8(args[1]);
    header.size = static_cast<std::int64_t>(doc.size());
    const std::string head = SpoolWire::encode(header);
    if (static_cast<std::int64_t>(head.size()) - 1 > SpoolWire::maxHeader) {
        // The app would only answer "ERR header too long": refuse here, for good.
        say("ERROR: The job's title, user name or number is too long for the KEL VANTREL app");
        return FAILED;
    }

    // The document goes only to an app run by the job's own user. A user
    // without a local account has no app that may take it.
    const auto owner = hooks_.accountOf(args[2]);
    if (!owner) {
        say("ERROR: The job's user has no account on this computer - the KEL VANTREL app cannot take the "
            "job");
        return FAILED;
    }

    const int socket = connectToApp(*owner);
    if (socket < 0)
        return RETRY;
    const int code = handOver(socket, head, doc);
    ::close(socket);
    return code;
}

Backend::Read Backend::readDocument(const std::vector<std::string>& args, std::string& doc) const {
    const bool named = args.size() == 7;
    const int fd = named ? ::open(args[6].c_str(), O_RDONLY | O_CLOEXEC) : io_.in;
    if (fd < 0)
        return Read::unreadable;
    Read result = Read::ok;
    if (tooLargeToRead(fd)) {
        result = Read::tooLarge;
    } else if (!readToEnd(fd, doc)) {
        result = Read::unreadable;
    } else if (static_cast<std::int64_t>(doc.size()) > SpoolWire::maxSize) {
        result = Read::tooLarge;
    }
    if (named)
        ::close(fd);
    return result;
}

int Backend::connectToApp(uid_t owner) const {
    const auto deadline = hooks_.now() + hooks_.waitLimit;
    bool said = false;
    bool toldOtherOwner = false;
    for (;;) {
        bool otherOwner = false;
        const int socket = attempt(owner, otherOwner);
        if (socket >= 0) {
            if (said)
                say("STATE: -connecting-to-device");
            return socket;
        }
        if (otherOwner && !toldOtherOwner) {
            say("DEBUG: the spool port is held by another user's program - waiting for the job owner's app");
            toldOtherOwner = true;
        }
        if (!said) {
            say("STATE: +connecting-to-device");
            say("INFO: Waiting for the KEL VANTREL app");
            said = true;
        }
        if (hooks_.now() > deadline) {
            say("ERROR: The KEL VANTREL app is not running - open it; the job will be sent again");
            return -1;
        }
        hooks_.sleep(hooks_.retryPause);
    }
}

int Backend::attempt(uid_t owner, bool& otherOwner) const {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (socket < 0)
        return -1;
    const timeval timeout{static_cast<time_t>(hooks_.socketTimeout.count()), 0};
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    const sockaddr_in app = loopbackAddress(hooks_.port);
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&app), sizeof app) != 0) {
        ::close(socket);
        return -1;
    }
    sockaddr_in self{};
    socklen_t length = sizeof self;
    const auto appOwner = getsockname(socket, reinterpret_cast<sockaddr*>(&self), &length) == 0
                              ? hooks_.appOwner(self, app)
                              : std::nullopt;
    if (appOwner != owner) {
        otherOwner = true;
        ::close(socket);
        return -1;
    }
    return socket;
}

int Backend::handOver(int socket, const std::string& head, const std::string& doc) const {
    const bool sent = sendAll(socket, head) && sendAll(socket, doc);
    // Even after a failed send the app may have answered: a refusal sent
    // before the whole document arrived ends the job instead of retrying it.
    const auto answer = readLine(socket);
    if (!answer) {
        say(sent ? "ERROR: No answer from the KEL VANTREL app"
                 : "ERROR: The KEL VANTREL app closed the connection");
        return RETRY;
    }
    if (answer->starts_with("OK")) {
        say("INFO: Sent to the KEL VANTREL app (" + answer->substr(std::min<std::size_t>(3, answer->size())) +
            ")");
        return OK;
    }
    say("ERROR: The KEL VANTREL app refused the job: " + *answer);
    return FAILED;
}

bool Backend::sendAll(int socket, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::optional<std::string> Backend::readLine(int socket) {
    std::string line;
    while (line.size() < maxAnswer) {
        char c = 0;
        const ssize_t n = ::recv(socket, &c, 1, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (c == '\n')
            return repairUtf8(line);
        line += c;
    }
    if (line.empty())
        return std::nullopt;
    return repairUtf8(line);
}

} // namespace vantrel
