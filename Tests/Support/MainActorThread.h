// A main actor for tests whose own thread is busy elsewhere (for example
// blocked as a network client): a RunLoop on a thread of its own, installed as
// the main actor for the object's life.
#pragma once

#include <memory>
#include <thread>

#include "Runtime/RunLoop.h"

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
