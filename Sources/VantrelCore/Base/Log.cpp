/*
 * Passes log messages to one replaceable sink, with a level letter in front. The sink sits behind
 * a shared pointer that is loaded and stored atomically, so threads may log while another swaps
 * it; with no sink set, messages are dropped. The error calls add the text of an exception to the
 * message, and escaped() makes control characters visible.
 */
#include "Base/Log.h"

#include "Base/Error.h"

#include <atomic>
#include <mutex>

namespace vantrel {

namespace {
// The sink is swapped as a whole; each call takes its own reference so a sink
// replaced during a call stays alive until that call ends.
std::shared_ptr<const Log::Sink>& sinkSlot() {
    // Made on first use, so logging from another file's static initialisers finds a constructed
    // slot.
    static std::shared_ptr<const Log::Sink> slot;
    return slot;
}

std::shared_ptr<const Log::Sink> currentSink() {
    return std::atomic_load(&sinkSlot());
}

void emit(char level, const std::string& message) {
    if (auto sink = currentSink())
        (*sink)(level, message);
}
} // namespace

void Log::setSink(Sink sink) {
    // An empty function is stored as a null pointer, so hasSink() is false and no call reaches an
    // empty std::function.
    std::shared_ptr<const Sink> next;
    if (sink)
        next = std::make_shared<const Sink>(std::move(sink));
    std::atomic_store(&sinkSlot(), std::move(next));
}

bool Log::hasSink() {
    return currentSink() != nullptr;
}

Log::Sink Log::sink() {
    auto sink = currentSink();
    return sink ? *sink : Sink();
}

void Log::info(const std::string& message) {
    emit('I', message);
}
void Log::warn(const std::string& message) {
    emit('W', message);
}

// One reference serves both the test and the call, so a sink removed in between does no harm.
void Log::error(const std::string& message, const std::exception* error) {
    auto sink = currentSink();
    if (!sink)
        return;
    (*sink)('E', error ? message + ": " + describe(*error) : message);
}

void Log::error(const std::string& message, const std::exception_ptr& error) {
    if (!hasSink())
        return;
    // Without this test a null pointer would add ": unknown error" to the message.
    if (!error)
        return Log::error(message);
    Log::error(message + ": " + describe(error));
}

std::string Log::escaped(std::string_view text) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
        // The backslash is doubled so that a literal "\n" in the text stays distinct from an
        // escaped line break.
        case '\\':
            out += "\\\\";
            continue;
        case '\n':
            out += "\\n";
            continue;
        case '\r':
            out += "\\r";
            continue;
        case '\t':
            out += "\\t";
            continue;
        default:
            break;
        }
        if (c < 0x20 || c == 0x7f) {
            out += "\\u{";
            if (c >= 0x10)
                out += digits[c >> 4];
            out += digits[c & 0xf];
            out += '}';
            continue;
        }
        // C1 controls arrive in UTF-8 as C2 80..C2 9F.
        if (c == 0xc2 && i + 1 < text.size()) {
            auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9f) {
                out += "\\u{";
                out += digits[next >> 4];
                out += digits[next & 0xf];
                out += '}';
                // Steps over the second byte, which would otherwise be copied after its own
                // escape.
                ++i;
                continue;
            }
        }
        out += static_cast<char>(c);
    }
    return out;
}

} // namespace vantrel
