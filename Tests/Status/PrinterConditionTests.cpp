/*
 * Checks how a status record maps to a single printer condition. A running update comes first,
 * then a known fault, then the ready flag, and the job phase matters only when that flag is off.
 */
#include "Status/BoardInfo.h"
#include "Status/PrinterCondition.h"

#include <gtest/gtest.h>

using namespace vantrel;

namespace {
using C = PrinterCondition;
} // namespace

TEST(PrinterCondition, FromStatusRecord) {
    struct Case {
        std::optional<std::int64_t> ota;
        std::int64_t fault;
        bool ready;
        std::int64_t phase;
        std::optional<C> expected;
    };
    // Fault 2 has no matching condition and gives an empty result, while the unknown fault 10 is
    // ignored and leaves ready. Phase 3 gives printing without the ready flag, but ready with it.
    const Case cases[] = {
        {2, 3, true, 0, C::updating},       {1, 0, false, 2, C::updating},
        {-1, 0, true, 0, C::ready},         {4, 0, true, 0, C::ready},
        {{}, 1, true, 0, C::serviceError},  {{}, 2, true, 0, std::nullopt},
        {{}, 3, true, 0, C::jam},           {{}, 4, true, 0, C::coverOpen},
        {{}, 5, true, 0, C::noCartridge},   {{}, 6, true, 0, C::paperOut},
        {{}, 7, true, 0, C::paperReloaded}, {{}, 8, true, 0, C::warming},
        {{}, 9, true, 0, C::unsupported},   {{}, 10, true, 0, C::ready},
        {{}, 0, false, 0, C::warming},      {{}, 0, false, 3, C::printing},
        {{}, 0, true, 3, C::ready},
    };
    for (const Case& c : cases) {
        BoardInfo b;
        b.ota = c.ota;
        b.machineFault = static_cast<MachineFault>(c.fault);
        b.ready = c.ready;
        b.jobPhase = static_cast<BoardJobPhase>(c.phase);
        EXPECT_EQ(printerConditionOf(b), c.expected) << "fault " << c.fault << " phase " << c.phase;
    }
}
