/*
 * Sorts jobs into one group per printer for display and sums the groups up for the badge. build()
 * drops what listed() rejects, puts the rest into buckets by serial, has group() split each bucket
 * into live and failed jobs, and then orders the groups. header() sees the live jobs alone, so a
 * failed job counts for the badge but changes neither the heading nor the health of its group.
 */
#include "Jobs/JobGroups.h"

#include "Base/Ascii.h"

#include <algorithm>
#include <map>
#include <unicode/coll.h>
#include <unicode/locid.h>

namespace vantrel::JobGroups {

namespace {

// The first rule that fits wins: a key that needs a person, then a missing printer, then work
// under way, then a wait in the printer's line. With one job at "state.paper" and another at
// "state.jam" the heading is "state.jam", because handFirst is walked from the front.
std::pair<std::string, GroupHealth> header(const std::vector<std::shared_ptr<JobRecord>>& live) {
    for (auto key : handFirst) {
        if (std::any_of(live.begin(), live.end(), [&](const auto& job) { return job->stateKey() == key; })) {
            return {std::string(key), GroupHealth::hand};
        }
    }
    if (live.empty()) {
        return {"", GroupHealth::quiet};
    }
    auto anyKey = [&](std::string_view key) {
        return std::any_of(live.begin(), live.end(),
                           [&](const auto& job) { return job->messageKey() == key; });
    };
    if (anyKey("job.waitprinter")) {
        return {"state.offline", GroupHealth::offline};
    }
    bool running = std::any_of(live.begin(), live.end(), [](const auto& job) {
        auto s = job->state();
        return s == JobState::printing || s == JobState::sending || s == JobState::held;
    });
    if (running) {
        bool warming = std::any_of(live.begin(), live.end(),
                                   [](const auto& job) { return job->stateKey() == "state.warmup"; });
        return {warming ? "state.warmup" : "state.printing", GroupHealth::busy};
    }
    if (anyKey("job.inline")) {
        return {"state.waiting", GroupHealth::busy};
    }
    return {"", GroupHealth::quiet};
}

JobGroup group(const std::string& key, const std::vector<std::shared_ptr<JobRecord>>& bucket,
               const std::string& viewed) {
    std::vector<std::shared_ptr<JobRecord>> live;
    std::vector<std::shared_ptr<JobRecord>> failed;
    for (const auto& job : bucket) {
        if (!job->isTerminal()) {
            live.push_back(job);
        } else if (job->state() == JobState::failed) {
            failed.push_back(job);
        }
    }
    // Jobs that have left the queued state come first; within each half the oldest leads.
    std::stable_sort(live.begin(), live.end(), [](const auto& a, const auto& b) {
        bool aQueued = a->state() == JobState::queued;
        bool bQueued = b->state() == JobState::queued;
        if (aQueued != bQueued) {
            return !aQueued;
        }
        return a->created() < b->created();
    });
    std::stable_sort(failed.begin(), failed.end(), [](const auto& a, const auto& b) {
        // Newest failure first; a record without a finish time is placed by its creation time.
        return a->finished().value_or(a->created()) > b->finished().value_or(b->created());
    });
    // The heading has to be worked out before live is moved into the group below.
    auto [stateKey, health] = header(live);
    JobGroup g;
    g.serial = key;
    g.viewed = key == viewed;
    g.jobs = std::move(live);
    g.jobs.insert(g.jobs.end(), failed.begin(), failed.end());
    g.stateKey = std::move(stateKey);
    g.health = health;
    return g;
}

} // namespace

bool listed(const JobRecord& job) {
    auto s = job.state();
    return !isTerminal(s) || s == JobState::failed;
}

std::vector<JobGroup> build(const std::vector<std::shared_ptr<JobRecord>>& jobs, const std::string& viewed,
                            const std::function<std::string(const std::string&)>& nameOf,
                            const std::string& locale) {
    auto v = asciiUpper(viewed);
    std::vector<std::string> keys;
    std::map<std::string, std::vector<std::shared_ptr<JobRecord>>> buckets;
    for (const auto& job : jobs) {
        if (!listed(*job)) {
            continue;
        }
        auto serial = asciiUpper(job->printerSerial());
        // A serial that is not 12 characters long sends the job to the chosen printer's group.
        // With no printer chosen that key is empty, and the group still counts as the viewed one
        // because the two keys are equal.
        auto key = serial.size() == 12 ? serial : v;
        auto [it, added] = buckets.try_emplace(key);
        if (added) {
            keys.push_back(key);
        }
        it->second.push_back(job);
    }
    std::vector<JobGroup> groups;
    for (const auto& key : keys) {
        groups.push_back(group(key, buckets[key], v));
    }

    UErrorCode status = U_ZERO_ERROR;
    icu::Locale where = locale.empty() ? icu::Locale::getDefault() : icu::Locale(locale.c_str());
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(where, status));
    if (collator) {
        // Secondary strength ignores letter case but still tells accents apart. Without a collator
        // the names are compared byte by byte.
        collator->setStrength(icu::Collator::SECONDARY);
    }
    std::map<std::string, std::string> nameBySerial;
    // Names are looked up once per group here, so the comparison below never calls nameOf.
    for (const auto& g : groups) {
        nameBySerial[g.serial] = nameOf ? nameOf(g.serial) : g.serial;
    }
    std::stable_sort(groups.begin(), groups.end(), [&](const JobGroup& a, const JobGroup& b) {
        if (a.viewed != b.viewed) {
            return a.viewed;
        }
        if (a.viewed) {
            return false;
        }
        const auto& na = nameBySerial[a.serial];
        const auto& nb = nameBySerial[b.serial];
        UErrorCode err = U_ZERO_ERROR;
        auto order = collator ? collator->compareUTF8(na, nb, err)
                              : (na == nb ? UCOL_EQUAL : (na < nb ? UCOL_LESS : UCOL_GREATER));
        // Equal names or a failed comparison fall through to the serial, which no two groups
        // share, so the order is fully settled.
        if (U_SUCCESS(err) && order != UCOL_EQUAL) {
            return order == UCOL_LESS;
        }
        return a.serial < b.serial;
    });
    return groups;
}

Badge badge(const std::vector<JobGroup>& groups) {
    Badge b;
    for (const auto& g : groups) {
        b.count += static_cast<std::int64_t>(g.jobs.size());
        // An offline group does not ask for a person by itself. Two live jobs and one failed job
        // give a count of 3 and needsPerson true.
        b.needsPerson = b.needsPerson || g.health == GroupHealth::hand ||
                        std::any_of(g.jobs.begin(), g.jobs.end(),
                                    [](const auto& job) { return job->state() == JobState::failed; });
    }
    return b;
}

} // namespace vantrel::JobGroups
