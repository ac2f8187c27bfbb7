// The process-wide log sink.
//
// The core never writes log files: it hands each event to one sink that the app
// installs at start-up. Until then every log call does nothing and builds no text.
// Outside text (printer messages, titles, names) must go through `escaped()`
// before it is put into a message.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vantrel {

namespace Log {

using Sink = std::function<void(char level, const std::string& message)>;

// Installs (or, with an empty function, removes) the sink. Install it once at
// start-up, before background threads log; it must be safe to call from many threads.
void setSink(Sink sink);
bool hasSink();
// The installed sink, or an empty function.
Sink sink();

void info(const std::string& message);
void warn(const std::string& message);
// With an error, the sink gets "message: <the error's description>".
void error(const std::string& message, const std::exception* error = nullptr);
void error(const std::string& message, const std::exception_ptr& error);

// Escapes control characters (C0, DEL, C1) and backslashes so that outside text
// stays on one log line: "\n" -> "\\n", other controls -> "\\u{1b}".
std::string escaped(std::string_view text);

} // namespace Log

} // namespace vantrel
