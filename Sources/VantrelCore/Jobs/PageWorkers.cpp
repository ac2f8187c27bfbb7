#include "Jobs/PageWorkers.h"

#include "Runtime/CancellationError.h"
#include "Runtime/Task.h"

#include <algorithm>
#include <utility>

namespace vantrel {

void PageWorkers::Turns::pass(std::int64_t ticket) {
    {
        const std::lock_guard lock(mutex);
        if (ticket >= next)
            givenUp.insert(ticket);
        while (givenUp.erase(next) != 0)
            ++next;
    }
    changed.notify_all();
}

void PageWorkers::Turns::run(std::int64_t ticket, const std::function<void()>& step,
                             const std::function<bool()>& alive) {
    struct Pass {
        Turns& turns;
        std::int64_t ticket;
        ~Pass() { turns.pass(ticket); }
    } const passing{*this, ticket};
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return next == ticket || (alive && !alive()); });
        if (next != ticket)
            throw CancellationError();
    }
    step();
}

void PageWorkers::Turns::wake() {
    // Under the lock, so that a worker between its look at `alive` and its wait still sees it.
    { const std::lock_guard lock(mutex); }
    changed.notify_all();
}

void PageWorkers::Run::operator()() {
    // What the page's coding holds goes before it counts as done.
    std::function<void()> coding = std::move(body);
    auto once = [&] {
        const Task::Scope asItsTask(stop.get_token());
        std::exchange(coding, nullptr)();
    };
    done.fill(once);
}

PageWorkers::PageWorkers(int workers, const PageEncoder& first, Code code) : code_(std::move(code)) {
    const auto count = static_cast<std::size_t>(std::max(workers, 1));
    encoders_.push_back(&first);
    for (std::size_t i = 1; i < count; ++i) {
        own_.push_back(std::make_unique<PageEncoder>(first.halftone(), first.placement(),
                                                     first.fullBleedFit(), first.fullBleedMarginMm()));
        encoders_.push_back(own_.back().get());
    }
    buffers_.resize(count + 1);
    for (std::size_t i = count + 1; i-- > 0;)
        freeBuffers_.push_back(i);
    for (std::size_t i = count; i-- > 0;)
        freeEncoders_.push_back(i);
}

const VtlPage& PageWorkers::take(std::int64_t index) {
    if (ahead_.empty() || ahead_.front().index != index) {
        drop();
        start(index);
    }
    Slot slot = std::move(ahead_.front());
    ahead_.pop_front();
    // The page that went out before is done with.
    if (hasSending_)
        freeBuffers_.push_back(sending_);
    sending_ = slot.buffer;
    hasSending_ = true;
    withCancellationHandler([run = slot.run] { run->stop.request_stop(); }, [&] { slot.run->done.wait(); });
    freeEncoders_.push_back(slot.encoder);
    slot.run->done.take();
    return buffers_[sending_];
}

void PageWorkers::fill(std::int64_t from, std::int64_t end) {
    if (!ahead_.empty() && ahead_.front().index != from)
        drop();
    std::int64_t next = ahead_.empty() ? from : ahead_.back().index + 1;
    while (ahead_.size() < encoders_.size() && next < end)
        start(next++);
}

void PageWorkers::drop() {
    for (const Slot& slot : ahead_)
        slot.run->stop.request_stop();
    for (const Slot& slot : ahead_) {
        slot.run->done.wait();
        freeBuffers_.push_back(slot.buffer);
        freeEncoders_.push_back(slot.encoder);
    }
    ahead_.clear();
    // Every ticket given out is done with: the next page starts the order afresh.
    const std::lock_guard lock(turns_->mutex);
    turns_->next = turns_->issued;
    turns_->givenUp.clear();
}

void PageWorkers::start(std::int64_t index) {
    // The encoder's thread first: when it cannot start, nothing is taken yet.
    if (threads_.size() < encoders_.size())
        threads_.resize(encoders_.size());
    std::unique_ptr<SerialQueue>& thread = threads_[freeEncoders_.back()];
    if (!thread)
        thread = std::make_unique<SerialQueue>("page-worker");
    std::int64_t ticket = 0;
    {
        const std::lock_guard lock(turns_->mutex);
        ticket = turns_->issued++;
    }
    const std::size_t buffer = freeBuffers_.back();
    freeBuffers_.pop_back();
    const std::size_t encoder = freeEncoders_.back();
    freeEncoders_.pop_back();
    VtlPage& into = buffers_[buffer];
    const PageEncoder& coder = *encoders_[encoder];
    auto turns = turns_;
    // A single worker has the source to itself: its pages go from the halftone to the coder row
    // by row, with no page of bits between them.
    PageEncoder::SourceTurn turn;
    if (encoders_.size() > 1)
        turn = [turns, ticket](const std::function<void()>& step, const std::function<bool()>& alive) {
            turns->run(ticket, step, alive);
        };
    std::function<void()> wake = [turns] { turns->wake(); };
    // A worker that never reaches its turn (cancelled before it runs) gives it up all the same.
    auto run = std::make_shared<Run>();
    run->body = [index, &into, &coder, code = code_, turn = std::move(turn), wake = std::move(wake), turns,
                 ticket] {
        struct GiveUp {
            Turns& turns;
            std::int64_t ticket;
            ~GiveUp() { turns.pass(ticket); }
        } const givingUp{*turns, ticket};
        code(index, coder, into, turn, wake);
    };
    thread->post([run] { (*run)(); });
    ahead_.push_back(Slot{index, buffer, encoder, std::move(run)});
}

} // namespace vantrel
