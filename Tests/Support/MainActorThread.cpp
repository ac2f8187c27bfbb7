/*
 * The loop is installed before its thread starts and taken out after the join, so its work runs
 * with a main actor in place.
 */
#include "Support/MainActorThread.h"

#include "Runtime/MainActor.h"

namespace vantrel::test {

MainActorThread::MainActorThread()
    : loop_(std::make_shared<RunLoop>(Clock::current(), /*bindToCreator=*/false)) {
    MainActor::install(loop_);
    thread_ = std::thread([loop = loop_] { loop->run(); });
}

MainActorThread::~MainActorThread() {
    loop_->stop();
    thread_.join();
    MainActor::install(nullptr);
}

} // namespace vantrel::test
