// Runs one asynchronous Asio operation to its end on the calling thread, so that
// blocking code can use Beast's deadlines (`tcp_stream::expires_at`) step by step:
//
//   asio::io_context io;   // private to the calling thread
//   auto ec = runStep(io, [&](auto done) { stream.async_connect(endpoints, done); });
//
// `done` takes the operation's error code (and ignores the rest). When `io` is
// stopped from another thread (a cancelled task calls `io.stop()`) before the step
// ends, it throws CancellationError; the abandoned operation dies with `io`.
#pragma once

#include "Runtime/CancellationError.h"

#include <boost/asio/io_context.hpp>
#include <boost/system/error_code.hpp>
#include <optional>

namespace vantrel {

template <class Start> boost::system::error_code runStep(boost::asio::io_context& io, Start start) {
    std::optional<boost::system::error_code> result;
    start([&result](boost::system::error_code ec, auto&&...) { result = ec; });
    io.restart();
    while (!result && io.run_one() > 0) {
    }
    if (!result)
        throw CancellationError();
    return *result;
}

} // namespace vantrel
