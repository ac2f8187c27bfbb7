/*
 * Performs one HTTPS GET as a chain of asynchronous Asio steps that runStep drives one after
 * another, so the caller sees a plain blocking call. stream() looks up the host, connects, shakes
 * hands, sends the request, reads the header and then hands the body to a sink in chunks. A failed
 * step comes back as an error code and is turned into a TransportError. get() is stream() with a
 * sink that collects the body and enforces the cap. Each call has its own io_context and
 * connection, so calls share no state here.
 */
#include "Updates/ReleaseGet.h"

#include "Base/Error.h"
#include "Base/UserAgent.h"
#include "Remote/AsioStep.h"
#include "Remote/RelayTls.h"
#include "Remote/RelayUrl.h"
#include "Runtime/Task.h"
#include "Updates/FwManifest.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <chrono>

namespace vantrel::ReleaseGet {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// The error Beast reports when the deadline set with expires_after() passes; it gets its own
// message instead of the system's text.
bool timedOut(const boost::system::error_code& ec) {
    return ec == beast::error::timeout;
}

} // namespace

void stream(const std::string& url, std::size_t chunkSize, const ChunkSink& sink,
            std::int64_t idleTimeoutMs) {
    const std::optional<RelayUrl> parsed = RelayUrl::parse(url);
    if (!parsed || parsed->scheme != "https" || parsed->host.empty() || parsed->hasUserInfo)
        throw TransportError("bad URL " + urlForLog(url));
    const RelayUrl& u = *parsed;
    const std::string shown = urlForLog(url);
    // Zero or a negative limit becomes 1 ms.
    const auto idle = std::chrono::milliseconds(std::max<std::int64_t>(idleTimeoutMs, 1));
    // Throws on both paths, so no step goes on after a failure, with or without a "return" in
    // front of the call.
    const auto fail = [&](const std::string& what, const boost::system::error_code& ec) {
        if (timedOut(ec))
            throw TransportError("no answer from " + shown + " in time");
        throw TransportError(what + " " + shown + ": " + ec.message());
    };

    // Declared outside both lambdas, because the cancellation handler uses it as well as the
    // steps.
    asio::io_context io;
    withCancellationHandler(
        // A stop between two steps would be undone by the next step's restart: the posted stop
        // waits in the queue for it.
        [&io] {
            io.stop();
            asio::post(io, [&io] { io.stop(); });
        },
        [&] {
            Task::checkCancellation();
            tcp::resolver resolver(io);
            tcp::resolver::results_type endpoints;
            auto ec = runStep(io, [&](auto done) {
                resolver.async_resolve(
                    u.host, std::to_string(u.portOr(443)), tcp::resolver::numeric_service,
                    [&endpoints, done](boost::system::error_code e, tcp::resolver::results_type r) {
                        // Stored before done() ends the step, since the connect that follows reads
                        // it.
                        endpoints = std::move(r);
                        done(e);
                    });
            });
            if (ec)
                return fail("cannot find", ec);
            beast::tcp_stream stream(io);
            stream.expires_after(idle);
            ec = runStep(io, [&](auto done) { stream.async_connect(endpoints, done); });
            if (ec)
                return fail("cannot connect to", ec);

            auto context = RelayTls::clientContext();
            // Wraps the TCP stream by reference, so the deadlines set on `stream` also cover the
            // TLS reads and writes.
            asio::ssl::stream<beast::tcp_stream&> secure(stream, *context);
            // The protocol list has the ALPN wire form: one length byte, 8, then the 8 characters
            // of "http/1.1", 9 bytes in all. It must be set before the handshake that sends it.
            if (!RelayTls::prepare(secure.native_handle(), u, std::string_view("\x08http/1.1", 9)))
                throw TransportError("TLS could not be set up for " + shown);
            stream.expires_after(idle);
            ec =
                runStep(io, [&](auto done) { secure.async_handshake(asio::ssl::stream_base::client, done); });
            if (ec)
                return fail("TLS failed with", ec);

            std::string host = u.hostForUrl();
            // Only a port written in the URL goes into the Host header; the default 443 is left
            // out.
            if (u.port)
                host += ":" + std::to_string(*u.port);
            const std::string request =
                "GET " + u.target() + " HTTP/1.1\r\nHost: " + host + "\r\nUser-Agent: " + Agent::userAgent() +
                "\r\nAccept: */*\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n";
            stream.expires_after(idle);
            ec = runStep(io, [&](auto done) { asio::async_write(secure, asio::buffer(request), done); });
            if (ec)
                return fail("cannot ask", ec);

            // Shared by the header and body reads: the header read may already pull in the first
            // bytes of the body, which stay here for the next read.
            beast::flat_buffer buffer;
            http::response_parser<http::buffer_body> parser;
            parser.header_limit(16384);
            parser.body_limit(boost::none); // the cap is ours, checked chunk by chunk
            stream.expires_after(idle);
            ec = runStep(io, [&](auto done) { http::async_read_header(secure, buffer, parser, done); });
            if (ec)
                return fail("no answer from", ec);
            const unsigned status = parser.get().result_int();
            // Has its own type, so a caller can tell a file that is not there from a failed
            // request.
            if (status == 404)
                throw HttpNotFound(url);
            if (status != 200)
                throw TransportError("HTTP " + std::to_string(status) + " for " + shown);

            // At least one byte, since a buffer without room would keep the loop from getting
            // anywhere.
            Bytes chunk(std::max<std::size_t>(chunkSize, 1));
            std::size_t filled = 0;
            while (!parser.is_done()) {
                parser.get().body().data = chunk.data() + filled;
                parser.get().body().size = chunk.size() - filled;
                stream.expires_after(idle);
                ec = runStep(io, [&](auto done) { http::async_read(secure, buffer, parser, done); });
                // The parser leaves the unused room in size. With 16384 bytes and 10000 filled,
                // 6384 are offered; if 2384 remain, filled becomes 14000.
                filled = chunk.size() - parser.get().body().size;
                // Only says that the offered room is full, which is the normal end of a chunk.
                if (ec == http::error::need_buffer)
                    ec = {};
                // Accepted only when the header gave no length and no chunked coding. Otherwise
                // the cut is an error, as part of the body may be missing.
                if (ec == asio::ssl::error::stream_truncated && parser.need_eof()) {
                    // A body that runs to the end of the connection, closed without TLS's goodbye.
                    boost::system::error_code eof;
                    parser.put_eof(eof);
                    ec = eof;
                }
                if (ec) {
                    if (ec == http::error::partial_message || ec == asio::ssl::error::stream_truncated ||
                        ec == http::error::end_of_stream)
                        throw TransportError("the answer from " + shown + " ended early");
                    fail("the answer broke off from", ec);
                }
                if (filled == chunk.size()) {
                    sink(ByteView(chunk), false);
                    // The same buffer is filled again, so the sink must have used or copied the
                    // bytes before it returns.
                    filled = 0;
                }
            }
            // Reached only after a complete body. 40000 bytes in chunks of 16384 give two full
            // chunks and then 7232 bytes here; 32768 bytes give two and an empty one.
            sink(ByteView(chunk).first(filled), true);
        });
}

Bytes get(const std::string& url, std::int64_t cap, const std::function<void(std::int64_t)>& progress,
          std::int64_t idleTimeoutMs) {
    Bytes body;
    stream(
        url, chunkBytes,
        [&](ByteView data, bool last) {
            body.insert(body.end(), data.begin(), data.end());
            // A body of exactly the cap passes. With a cap of 65536, a fifth full chunk makes
            // 81920 and throws, which ends the request before progress hears of it.
            if (static_cast<std::int64_t>(body.size()) > cap)
                throw TransportError("answer larger than " + std::to_string(cap) + " bytes");
            if (progress)
                progress(static_cast<std::int64_t>(body.size()));
            (void)last;
        },
        idleTimeoutMs);
    return body;
}

} // namespace vantrel::ReleaseGet
