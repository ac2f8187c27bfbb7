/*
 * Carries out the steps on a shared job record that involve more than one field. markCanceling()
 * and setMessageKeyUnlessCanceling() test and write under one lock, while canRetry() and apply()
 * go through the accessors and lock anew for each field. apply() writes the final state before the
 * final key, an order that markCanceling() depends on.
 */
#include "Jobs/JobRecord.h"

#include "Base/Random.h"
#include "Runtime/Clock.h"

#include <utility>

namespace vantrel {

JobRecord::JobRecord(std::string id, std::string name, std::int64_t created)
    : id_(std::move(id)), name_(std::move(name)), created_(created), tag_(newTag()) {}

bool JobRecord::canRetry() const {
    auto s = state();
    if (s != JobState::failed && s != JobState::canceled) {
        return false;
    }
    // This is a copy, so the record's lock is free while exists() asks the file system.
    auto document = doc();
    return document && document->exists();
}

bool JobRecord::markCanceling() {
    std::lock_guard guard(lock_);
    // Reads the field directly: state() would lock the same mutex a second time on this thread.
    if (vantrel::isTerminal(state_))
        return false;
    messageKey_ = "job.canceling";
    return true;
}

void JobRecord::setMessageKeyUnlessCanceling(std::string key) {
    std::lock_guard guard(lock_);
    if (messageKey_ != "job.canceling")
        messageKey_ = std::move(key);
}

namespace {

std::pair<JobState, const char*> stateAndKey(const JobResult& result) {
    switch (result.outcome) {
    case JobOutcome::printed:
        return {JobState::printed, "job.printed"};
    case JobOutcome::partiallyPrinted:
        // Every sent page came out, yet the job ended short: the printer lost the rest.
        if (result.pagesSent > 0 && result.pagesPrinted >= result.pagesSent) {
            return {JobState::failed, "job.damaged"};
        }
        return {JobState::failed, "job.partial"};
    case JobOutcome::refused:
        return {JobState::failed, "job.refused"};
    case JobOutcome::busy:
        return {JobState::failed, "job.busytimeout"};
    case JobOutcome::failed:
        return {JobState::failed, "job.failed"};
    case JobOutcome::unreachable:
        return {JobState::failed, "job.unreachable"};
    case JobOutcome::canceled:
        return {JobState::canceled, "job.canceled"};
    }
    // Reached only by a value outside the enum.
    return {JobState::failed, "job.failed"};
}

} // namespace

void JobRecord::apply(const JobResult& result) {
    setPagesPrinted(result.pagesPrinted);
    setWireBytes(result.wireBytes);
    setMessage(result.message);
    auto [state, key] = stateAndKey(result);
    setState(state);
    setMessageKey(key);
    setFlipping(false);

    if (result.reprint && !result.reprint->empty()) {
        // Positions among the pages this run printed become the document's page numbers.
        auto document = doc();
        std::vector<std::int64_t> list;
        if (document && document->pages) {
            list = *document->pages;
        }
        std::vector<std::int64_t> pages;
        pages.reserve(result.reprint->size());
        for (auto i : *result.reprint) {
            // With document pages {4, 7, 9}, position 1 gives 7 + 1 = 8. Without a page list
            // position 1 gives page 2, and a position past the end of the list is treated the same
            // way.
            bool listed = i >= 0 && static_cast<std::size_t>(i) < list.size();
            pages.push_back(listed ? list[static_cast<std::size_t>(i)] + 1 : i + 1);
        }
        setReprint(std::move(pages));
        // Replaces the key chosen by outcome, so it has to come after it.
        setMessageKey("job.duplex.reprint");
    } else {
        // Clears the pages that an earlier run of the same record may have left.
        setReprint(std::nullopt);
        if (result.trayGate &&
            (result.outcome == JobOutcome::failed || result.outcome == JobOutcome::partiallyPrinted)) {
            setMessageKey("job.duplex.gate");
        }
    }
    setFinished(Clock::current()->wallMs());
}

std::uint32_t JobRecord::newTag() {
    return Random::below(0xFFFFFFFFu) + 1;
}

} // namespace vantrel
