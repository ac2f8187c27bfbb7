// The one live object that stands for a print job, from the moment the app takes
// it until it leaves the history.
//
// Records are shared between the main actor and the job's own threads. Each
// accessor takes the record's lock for that one field and releases it before it
// returns, so the record's lock is always the innermost lock (the job store and
// the notice centre take theirs first). No operation holds it over several fields:
// a reader may see a result partly taken in, and an increment through the
// accessors is a read and a write, not one step.
#pragma once

#include "Jobs/JobDoc.h"
#include "Jobs/JobResult.h"
#include "Jobs/JobState.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

class JobRecord {
public:
    // Times are wall-clock milliseconds since 1970-01-01 00:00 UTC.
    JobRecord(std::string id, std::string name, std::int64_t created);
    JobRecord(const JobRecord&) = delete;
    JobRecord& operator=(const JobRecord&) = delete;

    const std::string& id() const { return id_; }
    const std::string& name() const { return name_; }
    std::int64_t created() const { return created_; }

#define VANTREL_JOB_FIELD(Type, name, Name)                                                                  \
    Type name() const {                                                                                      \
        std::lock_guard guard(lock_);                                                                        \
        return name##_;                                                                                      \
    }                                                                                                        \
    void set##Name(Type value) {                                                                             \
        std::lock_guard guard(lock_);                                                                        \
        name##_ = std::move(value);                                                                          \
    }
    VANTREL_JOB_FIELD(JobState, state, State)
    VANTREL_JOB_FIELD(std::int64_t, pages, Pages)
    VANTREL_JOB_FIELD(std::int64_t, pagesSent, PagesSent)
    VANTREL_JOB_FIELD(std::int64_t, pagesPrinted, PagesPrinted)
    VANTREL_JOB_FIELD(std::int64_t, wireBytes, WireBytes)
    // A "job." key: the outcome, or the current reason for waiting.
    VANTREL_JOB_FIELD(std::string, messageKey, MessageKey)
    // The English detail that goes with the outcome.
    VANTREL_JOB_FIELD(std::string, message, Message)
    VANTREL_JOB_FIELD(std::int64_t, attempts, Attempts)
    VANTREL_JOB_FIELD(std::optional<std::int64_t>, finished, Finished)
    VANTREL_JOB_FIELD(std::optional<JobDoc>, doc, Doc)
    // The printer the job is bound to; empty: none chosen. Stored as given.
    VANTREL_JOB_FIELD(std::string, printerSerial, PrinterSerial)
    // Names the job in this computer's list of waiting jobs sent to the printer; never 0.
    VANTREL_JOB_FIELD(std::uint32_t, tag, Tag)
    // The printer's own id of the running job; 0 until it gave one.
    VANTREL_JOB_FIELD(std::uint32_t, boardId, BoardId)
    // "wifi" or "usb".
    VANTREL_JOB_FIELD(std::string, route, Route)
    // The "state." key the running job reports ("state.paper"); empty when none.
    VANTREL_JOB_FIELD(std::string, stateKey, StateKey)
    // The printer is reached through the relay.
    VANTREL_JOB_FIELD(bool, remote, Remote)
    // The route is chosen when the job starts.
    VANTREL_JOB_FIELD(bool, autoRoute, AutoRoute)
    // A two-sided job waits for the user to turn the stack.
    VANTREL_JOB_FIELD(bool, flipping, Flipping)
    // 1-based page numbers of the document to print again (sheets lost in two-sided printing).
    VANTREL_JOB_FIELD(std::optional<std::vector<std::int64_t>>, reprint, Reprint)
#undef VANTREL_JOB_FIELD

    bool isTerminal() const {
        return vantrel::isTerminal(state());
    }
    // Failed or canceled, with a document whose files all exist.
    bool canRetry() const;
    // Marks a cancel under way ("job.canceling") unless the job has ended; whether it did.
    // The state is read and the key written in one step, so a run that ends meanwhile (it
    // writes its final state before its final key) never keeps the mark.
    bool markCanceling();
    // Sets the message key unless a cancel is under way, in one step, so a cancel marked
    // meanwhile keeps its "job.canceling".
    void setMessageKeyUnlessCanceling(std::string key);
    // Takes the result of one print run in, one field at a time: counters, state and
    // message key by outcome, the pages to print again, the finish time (now).
    void apply(const JobResult& result);

    // Uniformly random in 1...4294967295.
    static std::uint32_t newTag();

private:
    const std::string id_;
    const std::string name_;
    const std::int64_t created_;
    mutable std::mutex lock_;
    JobState state_ = JobState::queued;
    std::int64_t pages_ = 0;
    std::int64_t pagesSent_ = 0;
    std::int64_t pagesPrinted_ = 0;
    std::int64_t wireBytes_ = 0;
    std::string messageKey_;
    std::string message_;
    std::int64_t attempts_ = 0;
    std::optional<std::int64_t> finished_;
    std::optional<JobDoc> doc_;
    std::string printerSerial_;
    std::uint32_t tag_;
    std::uint32_t boardId_ = 0;
    std::string route_ = "wifi";
    std::string stateKey_;
    bool remote_ = false;
    bool autoRoute_ = false;
    bool flipping_ = false;
    std::optional<std::vector<std::int64_t>> reprint_;
};

} // namespace vantrel
