// A main actor for tests whose own thread is busy elsewhere (for example
// blocked as a network client): a RunLoop on a thread of its own, installed as
// the main actor for the object's life.
#pragma once

#include "Runtime/RunLoop.h"

#include <memory>
#include <thread>

namespace vantrel::test {

class MainActorThread {
public:
    MainActorThread();
    ~MainActorThread();
    MainActorThread(const MainActorThread&) = delete;
    MainActorThread& operator=(const MainActorThread&) = delete;

private:
    std::shared_ptr<RunLoop> loop_;
    std::thread thread_;
};

} // namespace vantrel::test
