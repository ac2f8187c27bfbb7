// One office command run for a view on the main actor: the command blocks a task of the driver's own
// (so it never outlives the driver), and its outcome comes back to the main actor, where `done`
// runs only while `owner` is still alive.
#pragma once

#include "Driver/Driver.h"
#include "Remote/OfficeRules.h"
#include "Runtime/MainActor.h"
#include "Runtime/Outcome.h"

#include <functional>
#include <memory>
#include <string>

namespace vantrel {

template <class R>
void officeTask(Driver& driver, const std::string& serial, std::function<R(VtlClient&)> op,
                const std::weak_ptr<void>& owner, std::function<void(Outcome<R>&)> done) {
    driver.spawn([&driver, serial, op = std::move(op), owner, done = std::move(done)]() mutable {
        auto outcome = std::make_shared<Outcome<R>>();
        auto work = [&] { return driver.office(serial, officeClientName, op); };
        outcome->capture(work);
        MainActor::tryPost([owner, outcome, done = std::move(done)] {
            if (owner.lock())
                done(*outcome);
        });
    });
}

// The same for any blocking work (a join through the relay).
template <class R>
void driverTask(Driver& driver, std::function<R()> work, const std::weak_ptr<void>& owner,
                std::function<void(Outcome<R>&)> done) {
    driver.spawn([work = std::move(work), owner, done = std::move(done)]() mutable {
        auto outcome = std::make_shared<Outcome<R>>();
        outcome->capture(work);
        MainActor::tryPost([owner, outcome, done = std::move(done)] {
            if (owner.lock())
                done(*outcome);
        });
    });
}

} // namespace vantrel
