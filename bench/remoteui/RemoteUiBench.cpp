// Printer connections per minute while printing from outside is on screen: the card alone (its
// question every 5 s), the card with its details open (every 1.5 s), the share sheet waiting for a
// device (every 1.5 s), and the card off screen (none). Each run steps one minute of the test
// clock in 100 ms steps against the printer emulator; the counters are the sessions the emulator
// saw opened and the remote-office questions (RM_GET) it answered.
// The time per iteration is what that minute costs the machine.
#include "OfficeFixture.h"
#include "Remote/OfficeCardModel.h"
#include "Remote/ShareModel.h"

#include <benchmark/benchmark.h>

namespace {

using namespace vantrel;

// The tests' office fixture, set up and torn down by hand.
struct Rig : test::OfficeFixture {
    Rig() { SetUp(); }
    ~Rig() override { TearDown(); }
    void TestBody() override {}
};

enum class OnScreen { card, details, share, hidden };

void connectionsPerMinute(benchmark::State& state) {
    const auto what = static_cast<OnScreen>(state.range(0));
    double sessions = 0;
    double questions = 0;
    for (auto _ : state) {
        Rig rig;
        std::unique_ptr<OfficeCardModel> card;
        std::unique_ptr<ShareModel> share;
        if (what == OnScreen::share) {
            share = std::make_unique<ShareModel>(rig.driver->remoteFace(), Rig::board(), false);
            share->make();
            rig.settle([&] { return !share->link().empty(); });
        } else {
            card = std::make_unique<OfficeCardModel>(rig.driver->remoteFace(), Rig::board(),
                                                     [](bool) { return std::optional<bool>(false); });
            card->setShown(what != OnScreen::hidden);
            if (what == OnScreen::details)
                card->openDetails();
            rig.settle([&] { return !card->busy() && !card->asking(); });
        }
        const int before = rig.printer->sessionCount();
        const std::size_t asked = rig.count(test::EmuType::RM_GET);
        for (int step = 0; step < 600; ++step) {
            rig.step(100);
            rig.settle([&] { return card ? !card->busy() && !card->asking() : !share->polling(); });
        }
        sessions += rig.printer->sessionCount() - before;
        questions += static_cast<double>(rig.count(test::EmuType::RM_GET) - asked);
        card.reset();
        share.reset();
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["connections_per_min"] = benchmark::Counter(sessions / runs);
    state.counters["questions_per_min"] = benchmark::Counter(questions / runs);
}

} // namespace

BENCHMARK(connectionsPerMinute)
    ->ArgName("card0_details1_share2_hidden3")
    ->DenseRange(0, 3)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
