// The pages after the first, coded ahead of the page going out by a few workers at once and
// handed out strictly in page order.
//
// Each worker codes one page at a time on a thread of its own with an encoder of its own (its
// line coder and its compressing thread). A worker's thread serves it from page to page, so
// the memory a page's coding takes from the system (the thread's stack, its share of the
// allocator, MuPDF's working memory) is already touched when the next page comes. While it
// codes a page the thread runs as a task of its own: cancelling the page cancels that task.
// The workers share the job's page source in turns,
// in page order, so the source still serves one page at a time and is asked for its pages
// in the order they go out. While page N goes out, pages N + 1 ... N + workers are coded:
// one buffer per worker and the one going out. Dropping the pages ahead (the destructor
// too) cancels every worker and waits for them.
//
// A single worker codes as the job's first page is coded, with no turns.
//
// One thread at a time (the job's) calls take(), fill() and drop().
#pragma once

#include "Raster/PageEncoder.h"
#include "Runtime/Outcome.h"
#include "Runtime/SerialQueue.h"
#include "Vtl/VtlPage.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <vector>

namespace vantrel {

class PageWorkers {
public:
    // Codes page `index` into `into` with `encoder`, its source calls inside `turn`;
    // `wake` must be called as the page is cancelled (it ends a wait for the turn). Runs on
    // the worker's thread, in a task that a drop() cancels.
    using Code = std::function<void(std::int64_t index, const PageEncoder& encoder, VtlPage& into,
                                    const PageEncoder::SourceTurn& turn, const std::function<void()>& wake)>;

    // `workers` (at least 1) pages at once; `first` serves as the first worker's encoder, the
    // others are made like it.
    PageWorkers(int workers, const PageEncoder& first, Code code);
    PageWorkers(const PageWorkers&) = delete;
    PageWorkers& operator=(const PageWorkers&) = delete;
    ~PageWorkers() { drop(); }

    // Page `index`: the first page ahead when it is that page, else (every page ahead
    // dropped) coded now. The coding's errors pass through. The page stays valid until the
    // next take() or drop().
    const VtlPage& take(std::int64_t index);
    // Starts coding the pages from `from` (the page after the one going out) up to `end`,
    // as many as there are workers; pages ahead that do not start at `from` are dropped.
    void fill(std::int64_t from, std::int64_t end);
    // Cancels every page ahead and waits for its worker.
    void drop();

    int workers() const { return static_cast<int>(encoders_.size()); }

private:
    // One page's coding: cancelled through `stop`, its outcome in `done`.
    struct Run {
        std::stop_source stop;
        OutcomeSlot<void> done;
        std::function<void()> body;
        // Codes the page on the calling thread as a task that `stop` cancels.
        void operator()();
    };

    struct Slot {
        std::int64_t index;
        std::size_t buffer;
        std::size_t encoder;
        std::shared_ptr<Run> run;
    };

    // The order in which the workers use the source: tickets given out in page order, each
    // one's turn when every earlier ticket has passed or given up.
    struct Turns {
        std::mutex mutex;
        std::condition_variable changed;
        std::int64_t next = 0;
        std::int64_t issued = 0;
        std::set<std::int64_t> givenUp;

        void pass(std::int64_t ticket);
        void run(std::int64_t ticket, const std::function<void()>& step, const std::function<bool()>& alive);
        void wake();
    };

    void start(std::int64_t index);

    std::vector<const PageEncoder*> encoders_;
    std::vector<std::unique_ptr<PageEncoder>> own_;
    std::deque<VtlPage> buffers_; // one per worker and the page going out; never moved
    std::vector<std::size_t> freeBuffers_;
    std::vector<std::size_t> freeEncoders_;
    std::deque<Slot> ahead_;
    std::size_t sending_;
    bool hasSending_ = false;
    std::shared_ptr<Turns> turns_ = std::make_shared<Turns>();
    Code code_;
    // One per encoder, started with its first page; they go first, once drop() has waited
    // for every page.
    std::vector<std::unique_ptr<SerialQueue>> threads_;
};

} // namespace vantrel
