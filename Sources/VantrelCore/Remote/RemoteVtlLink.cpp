/*
 * Reaches a printer by trying the relay doors in rank order and wraps the first channel that
 * passes the handshake in a protocol client. connect goes through openChannel, which repeats a
 * whole pass while the printer is busy, and openOnce, which moves to the next door when one fails
 * but stops at an answer about the printer itself. Connector, door list, order and waits come from
 * one shared Settings object. A cancel request takes the same path over a second channel.
 */
#include "Remote/RemoteVtlLink.h"

#include "Base/FormatDouble.h"
#include "Base/Log.h"
#include "Remote/KelNet.h"
#include "Remote/RelayUrl.h"
#include "Runtime/CancellationError.h"
#include "Runtime/Clock.h"

#include <mutex>

namespace vantrel {

namespace {

// Tries IPv4 first and falls back to the system's choice of address. A URL that does not parse
// skips straight to the fallback.
std::shared_ptr<WsPipe> standardConnector(const std::string& url, const std::stop_token& stop) {
    const auto parsed = RelayUrl::parse(url);
    const std::string host = parsed ? parsed->host : std::string();
    if (parsed) {
        if (auto pipe = WsPipe::connectIPv4(url, RemoteVtlLink::settings().doorTimeoutMs,
                                            KelNet::ipv4ConnectS(), stop)) {
            KelNet::reached(host, "IPv4");
            return pipe;
        }
        // A stop can also be why no pipe came back. It is checked here because connectAny takes no
        // stop token.
        if (stop.stop_requested())
            throw CancellationError();
        if (!host.empty())
            KelNet::reached(host, "the system's choice (no IPv4 way)");
    }
    return WsPipe::connectAny(url);
}

// One pass over the doors in rank order.
RemoteVtlLink::Channel openOnce(const RemoteTarget& t, const std::stop_token& stop) {
    const auto& s = RemoteVtlLink::settings();
    const auto list = s.doors();
    // One ticket serves the whole pass. While joining it is made from the invitation code,
    // otherwise from this device's public key.
    const Bytes ticket = t.inviteCode ? RemoteWire::ticketInvite(t.printerId, *t.inviteCode)
                                      : RemoteWire::ticketDevice(t.printerId, t.me->publicKey());
    const auto order = s.order(list);
    if (order.empty())
        throw RemoteUnreachableError();
    std::exception_ptr last;
    for (const auto& door : order) {
        if (stop.stop_requested())
            throw CancellationError();
        try {
            // The pipe is declared before the stop callback, so the callback is gone before the
            // pointer it refers to. If the stop came while connecting, the callback runs as soon
            // as it is built.
            auto pipe = s.connector(RelayDoors::deviceUri(door, t.printerId, ticket), stop);
            // A stop aborts the pipe, which ends the wait for the printer's answer.
            std::stop_callback abortOnStop(stop, [&pipe] { pipe->abort(); });
            std::optional<ByteView> code;
            if (t.inviteCode)
                code = ByteView(*t.inviteCode);
            auto opened = RemoteStream::open(pipe, t.printerId, t.printerKey, *t.me, t.kind, t.deviceName,
                                             code, s.doorTimeoutMs);
            return {std::move(opened.stream), opened.welcome};
        } catch (const RemoteOfflineError&) {
            // Offline, refused and busy are answers about the printer, not the door, so the
            // remaining doors are not tried.
            throw;
        } catch (const RemoteRefusedError&) {
            throw;
        } catch (const RemoteBusyError&) {
            throw;
        } catch (const WsRefusedError& e) {
            // A throw from inside a handler is not caught by the handlers beside it, so this
            // reaches openChannel, which waits and tries again.
            if (e.status() == 429)
                throw RemoteBusyError();
            if (stop.stop_requested())
                throw CancellationError();
            Log::info("remote: door " + Log::escaped(door.host) + " - " + Log::escaped(e.description()));
            s.failed();
            last = std::current_exception();
        } catch (const std::exception& e) {
            // A stop aborts the pipe, which shows up here as an ordinary failure. Checking first
            // keeps it from being logged and reported as a failed door.
            if (stop.stop_requested())
                throw CancellationError();
            Log::info("remote: door " + Log::escaped(door.host) + " - " + Log::escaped(vantrel::describe(e)));
            s.failed();
            last = std::current_exception();
        }
    }
    // The last door's failure travels along as the cause, which describe puts in parentheses.
    throw RemoteUnreachableError(last);
}

} // namespace

RemoteVtlLink::Settings RemoteVtlLink::defaults() {
    Settings s;
    s.connector = standardConnector;
    s.doors = [] { return RelayDoors::shared().current(); };
    s.order = [](const RelayDoors::DoorList& list) { return RelayDoors::shared().inOrder(list); };
    s.failed = [] { RelayDoors::shared().failed(); };
    return s;
}

// Built on first use and handed out by reference, so a change made through it applies to later
// channels.
RemoteVtlLink::Settings& RemoteVtlLink::settings() {
    static Settings s = defaults();
    return s;
}

RemoteVtlLink::Channel RemoteVtlLink::openChannel(const RemoteTarget& t, const std::stop_token& stop) {
    const auto& s = settings();
    for (int attempt = 1;; ++attempt) {
        try {
            return openOnce(t, stop);
        } catch (const RemoteBusyError&) {
            // With busyTries at 3, the first two busy answers are followed by a wait and the third
            // is passed on. Other errors leave at once.
            if (attempt >= s.busyTries)
                throw;
        }
        Log::info("remote: printer " + t.printerId + " busy (every place in use) - again in " +
                  formatDouble(double(s.busyWaitMs) / 1000.0) + " s");
        // waitFor gives false when the stop ended the wait early.
        if (!Clock::current()->waitFor(s.busyWaitMs, stop))
            throw CancellationError();
    }
}

RemoteVtlLink::RemoteVtlLink(RemoteTarget target, Channel channel)
    : target_(std::move(target)),
      client_(std::make_unique<VtlClient>(std::make_shared<VtlConnection>(std::move(channel.stream)))),
      welcome_(std::move(channel.welcome)) {}

std::shared_ptr<RemoteVtlLink> RemoteVtlLink::connect(const RemoteTarget& target,
                                                      const std::stop_token& stop) {
    auto channel = openChannel(target, stop);
    return std::shared_ptr<RemoteVtlLink>(new RemoteVtlLink(target, std::move(channel)));
}

// Uses a connection of its own, so the request does not have to wait behind a job running on
// client_.
bool RemoteVtlLink::cancelOutOfBand(std::uint32_t job) {
    RemoteTarget joined = target_;
    // target_ may still hold the invitation it joined with. Without it, openOnce makes a device
    // ticket and sends no code.
    joined.inviteCode.reset();
    auto channel = openChannel(joined);
    VtlClient second(std::make_shared<VtlConnection>(std::move(channel.stream)));
    // Declared after second and so destroyed before it: the connection is closed even when hello,
    // auth or cancel throws.
    struct CloseAlways {
        VtlClient& c;
        ~CloseAlways() { c.close(); }
    } closing{second};
    second.hello("VANTREL-macOS-cancel");
    second.auth();
    return second.cancel(job);
}

std::string RemoteVtlLink::describe(const std::exception_ptr& error) {
    if (!error)
        return "no reason";
    // Rethrowing is how the type behind an exception_ptr is found. The specific handlers must stay
    // above the std::exception one, which would otherwise take their errors.
    try {
        std::rethrow_exception(error);
    } catch (const RemoteRefusedError& e) {
        return "refused (" + std::string(remoteVerdictName(e.welcome().verdict)) + ")";
    } catch (const RemoteOfflineError&) {
        return "the printer is not on the relay";
    } catch (const RemoteBusyError&) {
        return "busy";
    } catch (const RemoteUnreachableError& e) {
        // The cause is described by the same function. It is absent when there was no door to try,
        // and the parentheses are then left out.
        return "the relay could not be reached" +
               (e.cause() ? " (" + describe(e.cause()) + ")" : std::string());
    } catch (const std::exception& e) {
        return typeNameOf(e) + ": " + vantrel::describe(e);
    } catch (...) {
        return "unknown error";
    }
}

} // namespace vantrel
