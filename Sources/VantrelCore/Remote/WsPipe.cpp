/*
 * Runs a TLS WebSocket on a network thread of its own while other threads send, take and abort.
 * `start` posts a chain of resolve, connect, `secure` and `upgrade`, where each completion handler
 * begins the next step or calls `openFailed`. Once open, `readNext` and `writeNext` start
 * themselves again, so at most one read and one write are pending. Callers share with that thread
 * the event queue, the byte counter and the opening state under its lock; other work is posted to
 * `io_`.
 */
#include "Remote/WsPipe.h"

#include "Remote/KelNet.h"
#include "Remote/RelayTls.h"
#include "Remote/RelayUrl.h"

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <thread>

namespace vantrel {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

std::exception_ptr transportError(const std::string& text) {
    return std::make_exception_ptr(TransportError(text));
}

// One door connection on its own network thread. Every member below `q_` except
// the opening state is touched only on that thread.
class BeastWsPipe final : public WsPipe {
public:
    BeastWsPipe(RelayUrl url, bool ipv4Only)
        : url_(std::move(url)), ipv4Only_(ipv4Only), tls_(RelayTls::clientContext()), resolver_(io_),
          ws_(io_, *tls_), work_(asio::make_work_guard(io_)) {
        // Started last, when every member exists. The work guard keeps `run` from returning while
        // nothing has been posted yet.
        thread_ = std::thread([this] { io_.run(); });
    }

    ~BeastWsPipe() override {
        // The order matters: wake any reader, stop the loop, then join, so that no handler runs
        // while members are destroyed. The last owner must let go on another thread, because a
        // thread cannot join itself.
        abort();
        work_.reset();
        io_.stop();
        thread_.join();
    }

    void start(std::chrono::milliseconds openLimit, std::chrono::milliseconds connectLimit) {
        asio::post(io_, [this, openLimit, connectLimit] { resolve(openLimit, connectLimit); });
    }

    // Waits until the pipe is open or has failed; one that is neither by then counts as failed.
    bool waitReady(std::int64_t waitMs) {
        std::unique_lock guard(stateLock_);
        stateChanged_.wait_for(guard, std::chrono::milliseconds(std::max<std::int64_t>(waitMs, 1)),
                               [this] { return state_ != State::pending; });
        // Marking the failure here keeps an opening that succeeds a moment later from turning the
        // state to ready after the caller was told otherwise.
        if (state_ == State::pending)
            state_ = State::failed;
        return state_ == State::ready;
    }

    // Ends a wait for the opening at once, as a failed opening.
    void giveUp() {
        {
            std::lock_guard guard(stateLock_);
            if (state_ == State::pending)
                state_ = State::failed;
        }
        stateChanged_.notify_all();
    }

    bool send(Bytes bytes) override {
        if (q_.isClosed())
            return false;
        // Counted before the post, so `queued` includes bytes that have not reached the outbox.
        // Returning true means accepted, not written.
        inflight_ += static_cast<std::int64_t>(bytes.size());
        asio::post(io_, [this, b = std::move(bytes)]() mutable {
            outbox_.push_back(std::move(b));
            // Before the opening, messages just collect in the outbox; `upgrade` starts the
            // writing.
            if (!writing_ && opened_)
                writeNext();
        });
        return true;
    }

    std::int64_t queued() const override { return inflight_.load(); }

    std::optional<WsEvent> take(std::int64_t timeoutMs) override { return q_.take(timeoutMs); }

    void abort() override {
        // Put from the calling thread, so a blocked reader wakes without waiting for the network
        // thread. As the first close wins, the errors of the operations cancelled next are not
        // recorded.
        q_.put(WsEvent::closed(std::nullopt, transportError("closed here")));
        asio::post(io_, [this] { closeSocket(); });
    }

private:
    enum class State { pending, ready, failed };

    void resolve(std::chrono::milliseconds openLimit, std::chrono::milliseconds connectLimit) {
        // One deadline covers the whole opening, so time spent in one step is missing from the
        // next.
        const auto openBy = std::chrono::steady_clock::now() + openLimit;
        auto onResolved = [this, openBy, connectLimit](error_code ec,
                                                       const tcp::resolver::results_type& endpoints) {
            if (ec)
                return openFailed(transportError(ec.message()));
            auto& tcpStream = beast::get_lowest_layer(ws_);
            // The earlier limit applies. With 60 s in all and 30 s for TCP, a lookup of 40 s
            // leaves 20 s to connect.
            tcpStream.expires_at(std::min(openBy, std::chrono::steady_clock::now() + connectLimit));
            tcpStream.async_connect(endpoints, [this, openBy](error_code e, const tcp::endpoint&) {
                if (e)
                    return openFailed(transportError(e.message()));
                error_code ignored;
                // Small messages go out without being held back to be joined. A failure costs only
                // delay, so it is ignored.
                beast::get_lowest_layer(ws_).socket().set_option(tcp::no_delay(true), ignored);
                secure(openBy);
            });
        };
        const std::string port = std::to_string(url_.portOr(443));
        if (ipv4Only_)
            resolver_.async_resolve(tcp::v4(), url_.host, port, tcp::resolver::numeric_service, onResolved);
        else
            resolver_.async_resolve(url_.host, port, tcp::resolver::numeric_service, onResolved);
    }

    void secure(std::chrono::steady_clock::time_point openBy) {
        // The protocol list has the ALPN form, a length byte of 8 and then the 8 characters, 9
        // bytes in all. It must be set before the handshake, whose first message carries it.
        if (!RelayTls::prepare(ws_.next_layer().native_handle(), url_, std::string_view("\x08http/1.1", 9)))
            return openFailed(transportError("TLS could not be set up"));
        // Replaces the limit for TCP, which may be shorter than what the whole opening still has.
        beast::get_lowest_layer(ws_).expires_at(openBy);
        ws_.next_layer().async_handshake(asio::ssl::stream_base::client, [this, openBy](error_code ec) {
            if (ec)
                return openFailed(transportError(ec.message()));
            upgrade(openBy);
        });
    }

    void upgrade(std::chrono::steady_clock::time_point openBy) {
        // The WebSocket stream keeps timeouts of its own, so the timer of the TCP layer below is
        // switched off first.
        beast::get_lowest_layer(ws_).expires_never();
        websocket::stream_base::timeout limits{};
        // The time left until the deadline, at least one clock tick so that it is never zero or
        // negative. After 12 of 60 s, 48 s remain.
        limits.handshake_timeout = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::max(openBy - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration(1)));
        // An open connection may stay silent for any length of time without being ended or pinged
        // from here.
        limits.idle_timeout = websocket::stream_base::none();
        limits.keep_alive_pings = false;
        ws_.set_option(limits);
        ws_.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
            request.set(beast::http::field::user_agent, RemoteNet::userAgent());
        }));
        ws_.read_message_max(maxMessage);
        std::string host = url_.hostForUrl();
        if (url_.port)
            host += ":" + std::to_string(*url_.port);
        ws_.async_handshake(response_, host, url_.target(), [this](error_code ec) {
            if (ec) {
                const unsigned status = response_.result_int();
                if (status != 0 && status != 101)
                    return openFailed(std::make_exception_ptr(WsRefusedError(int(status))));
                return openFailed(transportError(ec.message()));
            }
            ws_.binary(true);
            {
                std::lock_guard guard(stateLock_);
                // A wait that has already been given up stays failed, even though the handshake
                // succeeded.
                if (state_ == State::pending)
                    state_ = State::ready;
            }
            stateChanged_.notify_all();
            // From here `send` may start writes itself; messages that arrived earlier are flushed
            // below.
            opened_ = true;
            readNext();
            if (!outbox_.empty())
                writeNext();
        });
    }

    void openFailed(std::exception_ptr error) {
        {
            std::lock_guard guard(stateLock_);
            if (state_ == State::pending)
                state_ = State::failed;
        }
        // Releases a thread in `waitReady`; a caller that did not wait learns the reason from the
        // closed event.
        stateChanged_.notify_all();
        end(std::nullopt, std::move(error));
    }

    void readNext() {
        ws_.async_read(in_, [this](error_code ec, std::size_t) {
            if (ec) {
                if (ec == websocket::error::closed) {
                    const auto code = static_cast<int>(ws_.reason().code);
                    // 1005 stands for a close without a status, so it and 0 are reported as no
                    // code, while 4404 for example is passed on. A close by the peer carries no
                    // error.
                    return end(code == 0 || code == 1005 ? std::nullopt : std::optional<int>(code), nullptr);
                }
                return end(std::nullopt, transportError(ec.message()));
            }
            // Text messages are read and dropped.
            if (ws_.got_binary()) {
                auto data = in_.cdata();
                const auto* p = static_cast<const std::uint8_t*>(data.data());
                q_.put(WsEvent::message(Bytes(p, p + data.size())));
            }
            // Without this the next message would be appended to the one just delivered.
            in_.consume(in_.size());
            readNext();
        });
    }

    void writeNext() {
        if (outbox_.empty() || q_.isClosed()) {
            dropOutbox();
            return;
        }
        writing_ = true;
        // The buffer only refers to the front message, which therefore stays in the outbox until
        // the handler runs. Appending to a deque does not move it.
        ws_.async_write(asio::buffer(outbox_.front()), [this](error_code ec, std::size_t) {
            writing_ = false;
            inflight_ -= static_cast<std::int64_t>(outbox_.front().size());
            outbox_.pop_front();
            if (ec)
                return end(std::nullopt, transportError(ec.message()));
            writeNext();
        });
    }

    void dropOutbox() {
        // A running write still reads the front message. Its handler clears `writing_` and then
        // gets here again through `end` or `writeNext`.
        if (writing_)
            return;
        for (const auto& b : outbox_)
            inflight_ -= static_cast<std::int64_t>(b.size());
        outbox_.clear();
    }

    // The connection has ended: record it (the first close wins) and let go of the socket.
    void end(std::optional<int> code, std::exception_ptr error) {
        q_.put(WsEvent::closed(code, std::move(error)));
        closeSocket();
    }

    void closeSocket() {
        error_code ignored;
        resolver_.cancel();
        // Closes without a WebSocket close frame. Pending operations finish with an error, and the
        // further closed event they put is ignored by the queue.
        beast::get_lowest_layer(ws_).socket().close(ignored);
        dropOutbox();
    }

    RelayUrl url_;
    bool ipv4Only_;
    // Declared before the resolver, the stream and the work guard, which are built on it and must
    // be destroyed first.
    asio::io_context io_;
    std::shared_ptr<asio::ssl::context> tls_;
    tcp::resolver resolver_;
    websocket::stream<asio::ssl::stream<beast::tcp_stream>> ws_;
    beast::flat_buffer in_;
    websocket::response_type response_;
    std::deque<Bytes> outbox_;
    bool writing_ = false;
    bool opened_ = false;
    // Atomic because senders add to it while the network thread subtracts.
    std::atomic<std::int64_t> inflight_{0};
    WsEventQueue q_;

    std::mutex stateLock_;
    std::condition_variable stateChanged_;
    State state_ = State::pending;

    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::thread thread_;
};

std::optional<RelayUrl> doorUrl(const std::string& text) {
    auto url = RelayUrl::parse(text);
    // Only TLS addresses count as doors; plain "ws" is turned down like an unreadable URL.
    if (!url || url->scheme != "wss" || url->host.empty())
        return std::nullopt;
    return url;
}

} // namespace

std::shared_ptr<WsPipe> WsPipe::connectIPv4(const std::string& text, std::int64_t waitMs, int ipv4ConnectS,
                                            const std::stop_token& stop) {
    auto url = doorUrl(text);
    if (!url)
        return nullptr;
    auto pipe = std::make_shared<BeastWsPipe>(std::move(*url), true);
    pipe->start(std::chrono::milliseconds(std::max<std::int64_t>(waitMs, 1)),
                std::chrono::seconds(ipv4ConnectS));
    // If the stop was requested before this point, the callback runs right here and the wait below
    // returns at once.
    const std::stop_callback onStop(stop, [&pipe] { pipe->giveUp(); });
    if (!pipe->waitReady(waitMs)) {
        pipe->abort();
        return nullptr;
    }
    return pipe;
}

// Throws only for a bad URL and returns before the pipe is open. Messages may be sent at once, and
// a failed opening arrives through `take`.
std::shared_ptr<WsPipe> WsPipe::connectAny(const std::string& text) {
    auto url = doorUrl(text);
    if (!url)
        throw TransportError("bad door URL");
    auto pipe = std::make_shared<BeastWsPipe>(std::move(*url), false);
    // The opening has limits of its own: 30 s for TCP, 60 s in all.
    pipe->start(std::chrono::seconds(60), std::chrono::seconds(30));
    return pipe;
}

} // namespace vantrel
