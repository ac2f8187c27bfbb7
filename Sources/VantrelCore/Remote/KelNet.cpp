/*
 * Fetches a URL with one blocking GET, over IPv4 first and over any address family second. Both
 * ways run through `exchange`, which uses an io_context of its own and goes through resolve,
 * connect, TLS, write and read as separate steps. Its outcome is an answer or a reason text, from
 * which the callers make a body or a TransportError. Threads share the connect limit, the
 * User-Agent and the last way per host, each atomic or under its own mutex.
 */
#include "Remote/KelNet.h"

#include "Base/Error.h"
#include "Base/Log.h"
#include "Remote/AsioStep.h"
#include "Remote/RelayTls.h"
#include "Runtime/Clock.h"
#include "Runtime/Task.h"

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <chrono>
#include <map>
#include <mutex>

namespace vantrel {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using SteadyTime = std::chrono::steady_clock::time_point;

constexpr std::size_t answerCap = 0x110000;
constexpr std::size_t readChunk = 65536;

std::atomic<int> connectLimitS{4};
std::mutex agentLock;
// Made on first use, under agentLock.
std::string& agent() {
    static std::string value = "VANTREL-macOS";
    return value;
}
std::mutex familyLock;
std::map<std::string, std::string> family;

SteadyTime after(double seconds) {
    return std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                  std::chrono::duration<double>(seconds));
}

// A port goes into the Host line just when the URL has one. `Connection: close` asks the server to
// end the connection after its answer, which is what completes a body that has neither a length
// nor chunks.
std::string request(const RelayUrl& url) {
    std::string host = url.hostForUrl();
    if (url.port)
        host += ":" + std::to_string(*url.port);
    return "GET " + url.target() + " HTTP/1.1\r\nHost: " + host +
           "\r\nUser-Agent: " + RemoteNet::userAgent() + "\r\nAccept: */*\r\nConnection: close\r\n\r\n";
}

// A stream past its expiry reports `beast::error::timeout`, while a resolve cancelled by its timer
// reports `operation_aborted`; both mean that time ran out.
bool isTimeout(const boost::system::error_code& ec) {
    return ec == beast::error::timeout || ec == asio::error::operation_aborted;
}

// One GET on a private io_context: resolve (IPv4 only or any family), connect
// within `connectS`, TLS for https, send, read until `HttpAnswer` has a complete
// answer or the connection ends. Never throws but CancellationError.
NwHttp::Outcome exchange(const RelayUrl& url, bool ipv4Only, double timeoutS, double connectS) {
    NwHttp::Outcome out;
    const bool tls = url.scheme == "https";
    const SteadyTime deadline = after(timeoutS);
    asio::io_context io;
    return withCancellationHandler(
        [&io] { io.stop(); },
        [&]() -> NwHttp::Outcome {
            Task::checkCancellation();
            tcp::resolver resolver(io);
            tcp::resolver::results_type endpoints;
            // The resolver has no expiry of its own, so a timer cancels it at the deadline.
            // Cancelling the timer after the resolve also calls this handler, with an error, and
            // the test on `ec` keeps that from cancelling the resolver.
            asio::steady_timer resolveLimit(io, deadline);
            resolveLimit.async_wait([&resolver](boost::system::error_code ec) {
                if (!ec)
                    resolver.cancel();
            });
            const std::string port = std::to_string(url.portOr(tls ? 443 : 80));
            auto ec = runStep(io, [&](auto done) {
                auto onResolved = [&endpoints, done](boost::system::error_code e,
                                                     tcp::resolver::results_type r) {
                    endpoints = std::move(r);
                    done(e);
                };
                if (ipv4Only)
                    resolver.async_resolve(tcp::v4(), url.host, port, tcp::resolver::numeric_service,
                                           onResolved);
                else
                    resolver.async_resolve(url.host, port, tcp::resolver::numeric_service, onResolved);
            });
            resolveLimit.cancel();
            if (ec) {
                out.reason = isTimeout(ec) ? "no connection in time" : ec.message();
                return out;
            }

            beast::tcp_stream stream(io);
            // The connect limit starts now, after the resolve, and cannot pass the overall
            // deadline. With `timeoutS` 10 and `connectS` 4, a resolve of 1 s lets the connect run
            // until second 5, and one of 8 s until second 10.
            const SteadyTime connectBy = std::min(deadline, after(connectS));
            stream.expires_at(connectBy);
            ec = runStep(io, [&](auto done) { stream.async_connect(endpoints, done); });
            if (ec) {
                // The fixed text is given when the overall deadline ended the connect. A shorter
                // connect limit yields the library's own message.
                out.reason = isTimeout(ec) && connectBy == deadline ? "no connection in time" : ec.message();
                return out;
            }
            stream.socket().set_option(tcp::no_delay(true), ec);

            auto context = RelayTls::clientContext();
            asio::ssl::stream<beast::tcp_stream&> secure(stream, *context);
            if (tls) {
                // The protocol list is in ALPN wire form, a length byte 8 and then the 8
                // characters of `http/1.1`, hence 9 bytes. It has to be set before the handshake,
                // which sends it.
                if (!RelayTls::prepare(secure.native_handle(), url, std::string_view("\x08http/1.1", 9))) {
                    out.reason = "TLS could not be set up";
                    return out;
                }
                // Replaces the connect limit, which would otherwise still run and could cut the
                // handshake short. Plain http skips this block and gets the same change before its
                // write.
                stream.expires_at(deadline);
                ec = runStep(
                    io, [&](auto done) { secure.async_handshake(asio::ssl::stream_base::client, done); });
                if (ec) {
                    out.reason = isTimeout(ec) ? "no connection in time" : ec.message();
                    return out;
                }
            }
            const std::int64_t readyMs = Clock::current()->monotonicMs();

            const std::string text = request(url);
            stream.expires_at(deadline);
            ec = runStep(io, [&](auto done) {
                if (tls)
                    asio::async_write(secure, asio::buffer(text), done);
                else
                    asio::async_write(stream, asio::buffer(text), done);
            });
            if (ec) {
                out.reason = isTimeout(ec) ? "no answer in time" : ec.message();
                return out;
            }

            Bytes received;
            std::uint8_t chunk[readChunk];
            while (true) {
                std::size_t got = 0;
                ec = runStep(io, [&](auto done) {
                    auto onRead = [&got, done](boost::system::error_code e, std::size_t n) {
                        got = n;
                        done(e);
                    };
                    if (tls)
                        secure.async_read_some(asio::buffer(chunk), onRead);
                    else
                        stream.async_read_some(asio::buffer(chunk), onRead);
                });
                received.insert(received.end(), chunk, chunk + got);
                if (received.size() > answerCap) {
                    out.reason = "answer too large";
                    return out;
                }
                // A timeout must leave before `parse`, since a true `final` would make a body
                // without a length count as complete although more may have been on its way.
                if (ec && isTimeout(ec)) {
                    out.reason = "no answer in time";
                    return out;
                }
                out.answer = HttpAnswer::parse(received, bool(ec));
                if (out.answer) {
                    out.ms = double(Clock::current()->monotonicMs() - readyMs);
                    return out;
                }
                // The connection has ended and the bytes still give no answer. The second text
                // also covers an HTTP answer that was cut short.
                if (ec) {
                    out.reason = received.empty() ? "closed before the answer" : "an answer that is not HTTP";
                    return out;
                }
            }
        });
}

} // namespace

namespace NwHttp {

Outcome get(const RelayUrl& url, double timeoutS, int ipv4ConnectS) {
    if (url.host.empty()) {
        Outcome out;
        out.reason = "no host";
        return out;
    }
    return exchange(url, true, timeoutS, double(ipv4ConnectS));
}

} // namespace NwHttp

namespace KelNet {

int ipv4ConnectS() {
    return connectLimitS.load();
}

void setIpv4ConnectS(int seconds) {
    connectLimitS.store(seconds);
}

// A valid https URL with a host gets the IPv4 attempt; others go straight to `systemGet`, which
// words the error for a bad one. A status such as 404 over IPv4 is thrown at once, without a
// second way, because the host did answer.
FetchResult get(const std::string& text, double timeoutS) {
    auto url = RelayUrl::parse(text);
    if (url && url->scheme == "https" && !url->host.empty()) {
        auto outcome = NwHttp::get(*url, timeoutS, ipv4ConnectS());
        if (outcome.answer) {
            reached(url->host, "IPv4");
            if (outcome.answer->status < 200 || outcome.answer->status > 299)
                throw TransportError("HTTP " + std::to_string(outcome.answer->status) + " from " +
                                     urlForLog(text));
            return {std::move(outcome.answer->body), outcome.ms};
        }
        reached(url->host, "the system's choice (IPv4: " + outcome.reason + ")");
    }
    // This time covers name lookup, connecting and TLS too, unlike `outcome.ms`, but leaves out
    // the failed IPv4 attempt.
    const std::int64_t start = Clock::current()->wallMs();
    Bytes body = RemoteNet::systemGet(text, timeoutS);
    return {std::move(body), double(Clock::current()->wallMs() - start)};
}

void reached(const std::string& host, const std::string& way) {
    std::optional<std::string> old;
    {
        std::lock_guard guard(familyLock);
        auto it = family.find(host);
        if (it != family.end())
            old = it->second;
        family[host] = way;
    }
    // `old` is empty for a host seen for the first time and so differs from any `way`, which logs
    // it. A new failure reason inside `way` counts as a change as well. Logging happens after the
    // lock is released.
    if (old == way)
        return;
    Log::info("net: " + Log::escaped(host) + " over " + Log::escaped(way));
}

} // namespace KelNet

namespace RemoteNet {

std::string userAgent() {
    std::lock_guard guard(agentLock);
    return agent();
}

void setUserAgent(std::string value) {
    std::lock_guard guard(agentLock);
    agent() = std::move(value);
}

Bytes get(const std::string& url, double timeoutS) {
    return KelNet::get(url, timeoutS).body;
}

Bytes systemGet(const std::string& text, double timeoutS) {
    auto url = RelayUrl::parse(text);
    if (!url || (url->scheme != "https" && url->scheme != "http") || url->host.empty())
        throw TransportError("bad URL " + urlForLog(text));
    // With `timeoutS` 10 the connect may take 10 s and the whole exchange 12 s. The two texts
    // compared below must stay equal to those `exchange` sets.
    auto outcome = exchange(*url, false, timeoutS + 2, timeoutS);
    if (!outcome.answer) {
        if (outcome.reason == "no connection in time" || outcome.reason == "no answer in time")
            throw TransportError("no answer from " + urlForLog(text) + " in time");
        throw TransportError(urlForLog(text) + ": " + outcome.reason);
    }
    if (outcome.answer->status < 200 || outcome.answer->status > 299)
        throw TransportError("HTTP " + std::to_string(outcome.answer->status) + " from " + urlForLog(text));
    return std::move(outcome.answer->body);
}

} // namespace RemoteNet

} // namespace vantrel
