// One office command run for a view on the main actor: the command blocks a task of the driver's own
// (so it never outlives the driver), and its outcome comes back to the main actor, where `done`
// runs only while `owner` is still alive.
#pragma once

#include "Driver/RemoteFace.h"
#include "Remote/OfficeRules.h"
#include "Runtime/MainActor.h"
#include "Runtime/Outcome.h"

#include <functional>
#include <memory>
#include <string>

namespace vantrel {

template <class R>
void officeTask(RemoteFace remote, const std::string& serial, std::function<R(VtlClient&)> op,
                const std::weak_ptr<void>& owner, std::function<void(Outcome<R>&)> done) {
    remote.spawn([remote, serial, op = std::move(op), owner, done = std::move(done)]() mutable {
        auto outcome = std::make_shared<Outcome<R>>();
        auto work = [&] { return remote.office(serial, officeClientName, op); };
        outcome->capture(work);
        MainActor::tryPost([owner, outcome, done = std::move(done)] {
            if (owner.lock())
                done(*outcome);
        });
    });
}

// The same for any blocking work (a join through the relay).
template <class R>
void driverTask(RemoteFace remote, std::function<R()> work, const std::weak_ptr<void>& owner,
                std::function<void(Outcome<R>&)> done) {
    remote.spawn([work = std::move(work), owner, done = std::move(done)]() mutable {
        auto outcome = std::make_shared<Outcome<R>>();
        outcome->capture(work);
        MainActor::tryPost([owner, outcome, done = std::move(done)] {
            if (owner.lock())
                done(*outcome);
        });
    });
}

} // namespace vantrel
