#include "Discovery/BoardProbe.h"

#include "Base/Error.h"
#include "Base/Log.h"
#include "Base/UserAgent.h"
#include "Discovery/HttpResponseReader.h"
#include "Discovery/SocketBox.h"
#include "Runtime/Blocking.h"
#include "Runtime/Clock.h"

#include <algorithm>
#include <exception>
#include <map>
#include <memory>
#include <mutex>

namespace vantrel {

namespace {

// The socket with one deadline for the whole exchange: each read waits at most
// the time that is left.
class DeadlineStream : public VtlStream {
public:
    DeadlineStream(TcpSocket& socket, std::int64_t deadlineMs) : s_(socket), deadlineMs_(deadlineMs) {}

    std::size_t read(std::uint8_t* into, std::size_t max) override {
        const std::int64_t left = deadlineMs_ - Clock::current()->monotonicMs();
        if (left <= 0)
            throw TimeoutError();
        s_.setReadTimeout(static_cast<int>(std::min<std::int64_t>(left, INT32_MAX)));
        return s_.read(into, max);
    }
    void write(ByteView bytes) override { s_.write(bytes); }
    void close() override { s_.close(); }

private:
    TcpSocket& s_;
    std::int64_t deadlineMs_;
};

// A reported address other than the one that answered, logged once per host and
// address (the directory asks the same printers every two seconds).
void noteReportedAddress(const std::string& host, const std::string& reported) {
    static std::mutex lock;
    static std::map<std::string, std::string> logged; // host -> the address last logged for it
    constexpr std::size_t keepHosts = 1024;           // a sweep of a /22 at most; then it starts afresh
    {
        std::lock_guard guard(lock);
        auto it = logged.find(host);
        if (it != logged.end() && it->second == reported)
            return;
        if (it == logged.end() && logged.size() >= keepHosts)
            logged.clear();
        logged[host] = reported;
    }
    Log::warn("discovery: " + host + " reports the address \"" + Log::escaped(reported) +
              "\" - the address that answered is used");
}

std::optional<BoardInfo> exchange(TcpSocket& socket, const std::string& host, int timeoutMs) {
    socket.setReadTimeout(timeoutMs);
    socket.setWriteTimeout(timeoutMs);
    DeadlineStream stream(socket, Clock::current()->monotonicMs() + std::max(timeoutMs, 1));
    stream.write(view(BoardProbe::request(host)));
    HttpResponseReader reader(stream, BoardProbe::maxBody, BoardProbe::maxHead);
    const HttpHead head = reader.readStatusAndHeaders();
    if (head.statusCode != 200)
        return std::nullopt;
    BoardInfo info = BoardInfo::parse(reader.readBody(head));
    if (!info.looksLikeVantrel())
        return std::nullopt;
    if (!info.ip.empty() && info.ip != host)
        noteReportedAddress(host, info.ip);
    info.ip = host;
    return info;
}

} // namespace

std::string BoardProbe::request(const std::string& host) {
    return "GET /api/info HTTP/1.1\r\nHost: " + host +
           "\r\nConnection: close\r\nUser-Agent: " + Agent::userAgent() + "\r\n\r\n";
}

std::optional<BoardInfo> BoardProbe::probe(const std::string& host, int timeoutMs, int port) {
    if (Task::isCancelled())
        return std::nullopt; // not even a connection: a cancelled sweep ends quickly
    auto box = std::make_shared<SocketBox>();
    try {
        return blocking([box] { box->cancel(); },
                        [box, host, timeoutMs, port]() -> std::optional<BoardInfo> {
                            std::shared_ptr<TcpSocket> socket;
                            try {
                                socket = std::make_shared<TcpSocket>(host, port, timeoutMs);
                            } catch (const std::exception&) {
                                return std::nullopt;
                            }
                            box->set(socket); // closes it and throws when already cancelled
                            std::optional<BoardInfo> info;
                            try {
                                info = exchange(*socket, host, timeoutMs);
                            } catch (const std::exception&) {
                                info.reset();
                            }
                            socket->close();
                            return info;
                        });
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace vantrel
